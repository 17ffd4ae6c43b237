// The runner's memory manager: every allocation of the runtime goes through here.
//
// Small requests (1..512 bytes and exactly 16,384 bytes) are served from eight size-class pools of
// fixed-size elements, through a per-thread cache of free elements for the pools up to 512 bytes; everything else is a "large block" from the system allocator with a 32-byte
// header in front of it. The global operator new/delete are replaced so that objects take the same
// road. Build option QX_MM_SYSTEM_MALLOC turns the pools off so that AddressSanitizer sees every block.
#pragma once

#include <cstddef>
#include <cstdint>

struct RWLock;

// Called once per pass of the runner's restart loop; from then on small requests use the pools.
void MemoryManager_Start();

// Frames counted once per pass of frame pacing (MemoryManager_CountFrame), from 0 at process start,
// wrapping at 2^32. The job manager takes the worker it reaps from it. Main thread only.
void MemoryManager_CountFrame();
uint32_t MemoryManager_GetFrameCount();

// Callback of DumpUsage: (user data, figure name, value).
typedef void (*MemoryUsageCallback)(void* user, const char* name, int64_t value);

class CBucketBase;

namespace MemoryManager {

// size 0 gives null without any report; clear zero-fills the block.
void* Alloc(uint64_t size, const char* file, int line, bool clear);
// skipStripeLock is accepted for callers that pass it; frees need no lock beyond the pool's own.
void Free(void* p, bool skipStripeLock = false);
void* Realloc(void* p, uint64_t size, const char* file, int line);
// Reallocates the block held in *pp and stores the result back.
void* ReallocPtr(void** pp, uint64_t size, const char* file, int line);
// alignment must be a power of two; the block is not cleared; free it with Free.
void* AllocAligned(uint64_t size, int32_t alignment, const char* file, int line);
// True only for a large block (found directly or through an aligned tag).
bool IsAllocated(const void* p);
void DumpUsage(MemoryUsageCallback callback, void* user, bool quiet);
// Bytes held free in the pools, the elements in the threads' allocation caches included.
int64_t GetPoolMemory();
// The usage figures of the usage dump and the debug overlay. used: the C library's in-use bytes less
// what the pools and the value-slot pool hold free; free: the C library's free bytes plus those pool
// bytes; peak: the larger of the stored peak and used (stored back).
void GetUsage(int64_t* used, int64_t* freeBytes, int64_t* peak);

CBucketBase* FindBucket(const void* p);
// Checks the free list of each of the eight pools, smallest first. A free element outside every
// chunk of its pool, or a list whose last element is not the one its pool records as its end, stops
// the process (ReportBucketCorruption); a pool whose free count differs
// from the length of its free list is reported on the main console, and the walk goes on to the
// next pool. The calling thread's own allocation cache of each pool is checked the same way (other
// threads' caches are theirs alone while those threads live). True when every count agrees.
bool VerifyBuckets();
// Test hook: adds delta to the free count of the pool whose elements are elementSize bytes (no
// pool of that size: nothing), so that a test can damage a pool's bookkeeping and repair it.
void TestAdjustBucketFreeCount(unsigned elementSize, int32_t delta);
// Test hook: the elements of the elementSize-byte pool that the calling thread holds in its
// allocation cache (0 for a size that is not cached).
int32_t TestThreadCachedElements(unsigned elementSize);
void NoteChunkAlloc(uint64_t size);

// malloc-style entry points for C libraries.
void* CCalloc(size_t count, size_t size);
void* CMalloc(size_t size);
void CFree(void* p);
char* CStrdup(const char* s);
void* CRealloc(void* p, size_t size);

// Test hook: replaces the system allocator behind large blocks (nulls restore malloc/calloc/free).
// The free function receives the blocks that the allocation function handed out.
typedef void* (*SystemAllocFn)(size_t size, bool clear);
typedef void (*SystemFreeFn)(void* block);
void SetSystemAllocator(SystemAllocFn allocFn, SystemFreeFn freeFn);

// Large-block statistics.
struct Stats {
    uint64_t bytesNow;
    uint64_t peakBytes;
    int32_t liveBlocks;
    uint64_t totalBytes64; // running totals read by the debug overlay's memory view
    int32_t totalBytes32;
};
Stats GetStats();
// Raises the stored peak to candidate when that is larger; returns the peak.
uint64_t RaisePeak(uint64_t candidate);

} // namespace MemoryManager

#define QX_MALLOC(size) MemoryManager::Alloc((size), __FILE__, __LINE__, false)
#define QX_CALLOC(size) MemoryManager::Alloc((size), __FILE__, __LINE__, true)
#define QX_REALLOC(p, size) MemoryManager::Realloc((p), (size), __FILE__, __LINE__)
#define QX_FREE(p) MemoryManager::Free((p))
