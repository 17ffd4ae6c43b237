// The particle tables as the rest of the runner sees them: their sizes, which bound a particle type
// or particle system argument, whether a system exists, and the particle side of room changes. The
// particle systems and types are not built yet: until they are there is no table and no slot.
#pragma once

#include <cstdint>

// The number of particle type slots.
int32_t ParticleType_Count();
// The number of particle system slots.
int32_t ParticleSystem_Count();
// True when index names a slot that holds a particle system.
bool ParticleSystem_Exists(int32_t index);

// Room changes: the systems that outlive a room are detached from its layers at room end and
// attached to the new room's layers at room start; ParticleEffects_Clear ends the one-shot effects
// (effect_create_*) of the room being left. Without systems there is nothing to move or end.
void ParticleSystems_OnRoomEnd();
void ParticleSystems_OnRoomStart();
void ParticleEffects_Clear();
