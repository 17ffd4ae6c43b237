/*
 * Forwards the caller's three output pointers unchanged to the memory manager.
 */
#include "Files/Debug/Debug_Memory.h"

#include "Platform/MemoryManager.h"

void Debug_GetMemoryUsage(int64_t* used, int64_t* freeBytes, int64_t* peak) {
    MemoryManager::GetUsage(used, freeBytes, peak);
}
