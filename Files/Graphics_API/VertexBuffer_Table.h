// The table of the vertex buffers scripts create. The table is not built yet: until it is there are
// no vertex buffers and no vertex-format slots.
#pragma once

#include <cstdint>

// The number of vertex buffers; *last receives the highest index holding one (-1 when none) and
// *allocated the number of vertex-format slots (either may be null).
int32_t VertexBuffer_CountSlots(int32_t* last, int32_t* allocated);
