/*
 * Passes runtime allocation requests to MemoryManager, so a block obtained here must go back
 * through it.
 */
#include "Files/Value/Allocation.h"
#include "Platform/MemoryManager.h"

void* QxAlloc(uint64_t size) {
    return MemoryManager::Alloc(size, "Files/Code/Code_Main", 2003, false);
}

void* QxRealloc(void* p, uint64_t size) {
    return MemoryManager::Realloc(p, size, "Files/Code/Code_Main", 2008);
}

void QxFree(void* p) {
    MemoryManager::Free(p);
}
