// What the grid's own files share.
#pragma once

#include <cstdint>

// The cells covered from coordinate a to coordinate b (either order, each truncated to a whole
// number first): trunc((low - origin) / size) to trunc((high - origin) / size), cut to 0 .. count - 1.
// False when the span is then empty or a coordinate is not finite; nothing reaches an integer
// conversion before it is known to lie in the grid.
bool MotionGrid_Span(double a, double b, int32_t origin, int32_t size, int32_t count, int32_t* first,
                     int32_t* last);
