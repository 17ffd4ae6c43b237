// The table of surfaces. The table is not built yet: until it is there are no surface slots.
#pragma once

#include <cstdint>

// The number of surface slots.
int32_t GR_Surface_CountSlots();
