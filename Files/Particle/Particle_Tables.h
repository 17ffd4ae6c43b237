// The sizes of the particle tables, which bound a particle type or particle system argument. The
// particle systems and types are not built yet: until they are there is no table and no slot.
#pragma once

#include <cstdint>

// The number of particle type slots.
int32_t ParticleType_Count();
// The number of particle system slots.
int32_t ParticleSystem_Count();
