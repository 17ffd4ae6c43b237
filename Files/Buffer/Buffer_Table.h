// The table of the buffers scripts create. The table is not built yet: until it is there are no
// buffers and no slots.
#pragma once

#include <cstdint>

// The number of live buffers; *last receives the highest index holding one (-1 when none) and
// *allocated the number of slots (either may be null).
int32_t Buffer_CountLive(int32_t* last, int32_t* allocated);
