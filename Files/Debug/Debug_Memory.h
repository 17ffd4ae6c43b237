// Memory usage figures for the debug overlay.
#pragma once

#include <cstdint>

// The memory manager's usage figures (MemoryManager::GetUsage): used, free and peak bytes; asking
// raises the stored peak to the used figure.
void Debug_GetMemoryUsage(int64_t* used, int64_t* freeBytes, int64_t* peak);
