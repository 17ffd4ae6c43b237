// Memory usage figures for the usage dump and the debug overlay.
#pragma once

#include <cstdint>

// used: the C library's in-use bytes less what the pools hold free; free: the C library's free bytes
// plus the pools' free bytes; peak: the larger of the stored peak and used (stored back).
void Debug_GetMemoryUsage(int64_t* used, int64_t* freeBytes, int64_t* peak);
