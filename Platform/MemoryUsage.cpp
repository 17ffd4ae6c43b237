#include <malloc.h>

#include "Platform/Bucket.h"
#include "Platform/MemoryManager.h"

void MemoryManager::GetUsage(int64_t* used, int64_t* freeBytes, int64_t* peak) {
    struct mallinfo2 mi = mallinfo2();
    int64_t poolFree = GetPoolMemory();
    int64_t slotFree = g_pValueSlotPool != nullptr ? int64_t(g_pValueSlotPool->GetFreeCount()) * 16 : 0;
    int64_t libraryInUse = int64_t(mi.hblkhd + mi.uordblks);
    // Under a sanitizer the C library's heap is not the one in use and reports nothing; the
    // manager's own large-block figure is then the best measure there is.
    if (libraryInUse == 0) libraryInUse = int64_t(GetStats().bytesNow);
    int64_t inUse = libraryInUse - poolFree - slotFree;
    *used = inUse;
    *freeBytes = int64_t(mi.fordblks) + poolFree + slotFree;
    *peak = int64_t(RaisePeak(inUse > 0 ? uint64_t(inUse) : 0));
}
