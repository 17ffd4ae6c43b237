#include "Platform/MemoryManager.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include <malloc.h>
#include <pthread.h>

#include "Platform/Bucket.h"
#include "Platform/PlatformOutput.h"
#include "Platform/Thread.h"

CBucketBase* g_pValueSlotPool = nullptr;
CBucketBase* g_pVMStackBlockPool = nullptr;

int32_t CBucketBase::GetListFreeCount() {
    m_lock.Lock();
    int32_t n = m_free;
    m_lock.Unlock();
    return n;
}

int32_t CBucketBase::GetFreeCount() {
    return GetListFreeCount() + MemoryManager::CachedElements(this);
}

int32_t CBucketBase::GetUsedCount() {
    m_lock.Lock();
    int32_t n = m_used; // counts the elements that went into caches as well
    m_lock.Unlock();
    return n - MemoryManager::CachedElements(this);
}

namespace {

// Large-block header, 32 bytes in front of the caller's pointer. The size's high half sits in the
// spare bytes so that blocks of 4 GiB and more keep their true size.
constexpr uint32_t kMagic1 = 0xDEADC0DE;
constexpr uint32_t kMagic2 = 0xBAADB00B;
constexpr uint32_t kAlignedTag = 0x1234ABCD;
constexpr uint64_t kHeaderBytes = 32;

struct LargeHeader {
    uint64_t link;
    uint32_t sizeLow;
    uint32_t magic1;
    uint32_t magic2;
    uint32_t sizeHigh;
    uint8_t spare[8];
};
static_assert(sizeof(LargeHeader) == kHeaderBytes);

// Every lock and pool is constant-initialised: operator new runs during static construction, before
// any constructor of this file could.
// The large-block lock is only ever taken exclusively, around one system allocation or free and a
// few counter updates: a spin lock costs a fraction of a system read-write lock's write side there.
// The lock and the statistics it guards share a cache line of their own, which every large block's
// allocation and free writes: words that are only read (the start flag, the system allocator's
// entries, the registry's) stay off it, or every thread reading them would lose its copy of their
// line on every large block another thread makes or frees.
struct alignas(64) LargeBlockState {
    SpinLock lock;
    int32_t liveBlocks = 0;
    uint64_t bytesNow = 0;
    uint64_t peakBytes = 0;
    uint64_t totalBytes64 = 0;
    int32_t totalBytes32 = 0;
};
constinit LargeBlockState g_large;
constinit SpinLock& g_largeLock = g_large.lock;
constinit uint64_t& g_bytesNow = g_large.bytesNow;
constinit uint64_t& g_peakBytes = g_large.peakBytes;
constinit int32_t& g_liveBlocks = g_large.liveBlocks;
constinit uint64_t& g_totalBytes64 = g_large.totalBytes64;
constinit int32_t& g_totalBytes32 = g_large.totalBytes32;

constinit RWLock g_registryLock = QX_RWLOCK_INITIALIZER;
alignas(64) std::atomic<bool> g_started{false};
MemoryManager::SystemAllocFn g_systemAlloc = nullptr;
MemoryManager::SystemFreeFn g_systemFree = nullptr;

// Block-range registry: ascending {first, last} pairs of every registered chunk, so the flat array
// of pointers is ascending too. Entries are never removed. Writers (a pool adding a chunk) take the
// registry lock; readers (every Free) take no lock: they read under a sequence count and retry when a
// writer was active. Arrays replaced by growth stay allocated, since a reader may still be in one;
// growth is geometric, so they add up to less than twice the final array. Storage comes from the C
// library, not from the manager.
// Slot 0 of an array holds its capacity in pairs; pair i occupies slots 1 + 2i and 2 + 2i.
std::atomic<std::atomic<uintptr_t>*> g_registry{nullptr};
std::atomic<int32_t> g_registryCount{0};
std::atomic<uint32_t> g_registrySeq{0};

// The 64 KiB granules of the address space that a registered chunk reaches into, a bit each: leaves
// of 8 KiB of bits for 4 GiB of addresses each, under a table of the 2^15 leaves that 47-bit addresses
// need (256 KiB, untouched but for the entries of the leaves made). A free of a block no chunk reaches
// (a large block away from the pools' chunks, most of them) learns from two loads that no pool owns
// it, without the registry search. Leaves are made under the registry lock and never freed; a
// chunk's bits are set before it enters the registry, so any thread that can hold one of its elements
// sees them. Addresses above the table are searched as before.
constexpr unsigned kGranuleShift = 16;
constexpr unsigned kLeafShift = 32;
constexpr uintptr_t kGranuleLeaves = uintptr_t(1) << (47 - kLeafShift);
constexpr size_t kLeafWords = (size_t(1) << (kLeafShift - kGranuleShift)) / 64;
constinit std::atomic<std::atomic<uint64_t>*> g_granuleLeaves[kGranuleLeaves]{};

constinit CBucket<8u, 131072u, true> g_bucket8;
constinit CBucket<16u, 262144u, true> g_bucket16;
constinit CBucket<32u, 262144u, true> g_bucket32;
constinit CBucket<64u, 524288u, true> g_bucket64;
constinit CBucket<128u, 524288u, true> g_bucket128;
constinit CBucket<256u, 1048576u, true> g_bucket256;
constinit CBucket<512u, 2097152u, true> g_bucket512;
constinit CBucket<16384u, 262144u, true> g_bucket16k;

CBucketBase* const g_buckets[8] = {&g_bucket8,   &g_bucket16,  &g_bucket32,  &g_bucket64,
                                   &g_bucket128, &g_bucket256, &g_bucket512, &g_bucket16k};

// Per-thread allocation caches. Each thread keeps, for each pool of 8 to 512 bytes, a private list
// of free elements: allocation pops it and release pushes it with no lock and no shared write. An
// empty list is refilled with half a cache's worth of elements taken from the pool under its lock
// in one go, a full one gives half back the same way, so the pool lock is taken once per many
// operations instead of on each. The 16 KiB pool is not cached: its blocks are rare and a cache of
// them would hold too much memory per thread.
// A cache starts on its thread's first pool operation after start and is emptied back into the pools
// when the thread ends (a thread-specific key's destructor, which runs after the thread's C++
// thread_local destructors); anything the ending thread frees or allocates afterwards goes straight
// to the pools.
constexpr int kCachedPools = 7;

// Elements one cache may hold: 256, and 128 of the 512-byte pool, so at most 64 KiB of elements
// per pool and 190 KiB for all of a thread's caches. A cache holding twice a thread's working set
// of a size is what keeps a steady alloc/free pattern off the pool lock: elements that go through
// the pool migrate between threads, and every batch walks their link words, so each batch costs
// cache-line transfers as well as the lock.
constexpr int32_t CacheLimit(int pool) {
    int32_t n = int32_t(65536u >> (pool + 3));
    return n > 256 ? 256 : n;
}

enum : uint8_t { kCacheFresh = 0, kCacheOn = 1, kCacheEnded = 2 };

struct CacheList {
    void* head;                 // null-terminated, most recently freed first
    std::atomic<int32_t> count; // written by the owning thread only; the usage figures read it
    int32_t limit;              // 0 while the cache is off, which sends every push to the slow path
};

// lists[0] is no pool's: its limit stays 0 and its head null, so a free sent to it always takes the
// slow road. A chunk range of an uncached pool names it, which keeps the free's fast path to one
// test of the list's room. Pool i's list is lists[i + 1].
struct ThreadCache {
    CacheList lists[kCachedPools + 1];
    ThreadCache* prev; // the list of live caches, under g_cacheListLock
    ThreadCache* next;
    uint8_t state;
};

constinit thread_local ThreadCache t_cache{};
constinit SpinLock g_cacheListLock;
ThreadCache* g_cacheHead = nullptr;
pthread_key_t g_cacheKey;
pthread_once_t g_cacheKeyOnce = PTHREAD_ONCE_INIT;

// Chunk ranges this thread has looked up, so that most frees find their pool without searching the
// registry. Chunks are never released, so a range once found stays right for the whole process.
// A range also carries what the free's fast path needs, so that it pushes the element on the
// thread's cache without asking the pool anything: the list is this thread's own (the entries are
// too), lists[0] for an uncached pool. An empty entry spans no bytes, so it matches no pointer, null
// included. The pool is the owner word of the chunk's header.
struct RangeHit {
    uintptr_t first;      // the chunk's first byte
    uintptr_t bytes;      // the chunk's length; 0 for an empty entry
    CacheList* list;      // the pool's list in this thread's cache
    uint32_t elementMask; // element size - 1: an element's address has none of these bits
    uint32_t spare;
};
static_assert(sizeof(RangeHit) == 32, "entries are found by a shift");

inline CBucketBase* ChunkOwner(uintptr_t chunk) {
    return *reinterpret_cast<CBucketBase* const*>(chunk + 8);
}
constexpr int kRangeHits = 16;
constinit thread_local RangeHit t_rangeHits[kRangeHits]{};

void* SystemAlloc(uint64_t size, bool clear) {
    if (g_systemAlloc != nullptr) return g_systemAlloc(size_t(size), clear);
    return clear ? calloc(1, size_t(size)) : malloc(size_t(size));
}

void SystemFree(void* block) {
    if (g_systemFree != nullptr)
        g_systemFree(block);
    else
        free(block);
}

LargeHeader* HeaderOf(const void* p) {
    return reinterpret_cast<LargeHeader*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(p)) -
                                          kHeaderBytes);
}

bool HasHeader(const void* p) {
    const LargeHeader* h = HeaderOf(p);
    return h->magic1 == kMagic1 && h->magic2 == kMagic2;
}

uint64_t HeaderSize(const LargeHeader* h) {
    return uint64_t(h->sizeLow) | (uint64_t(h->sizeHigh) << 32);
}

// The distance an aligned allocation moved its pointer, or 0 when p carries no aligned tag.
uint32_t AlignedDistance(const void* p) {
    auto q = static_cast<const uint8_t*>(p);
    int32_t tag;
    uint32_t marker;
    memcpy(&tag, q - 4, 4);
    memcpy(&marker, q - 8, 4);
    if (tag < 0 && marker == kAlignedTag) return uint32_t(tag) & 0x7FFFFFFFu;
    return 0;
}

// Large block core; no failure report.
void* LargeAlloc(uint64_t size, bool clear) {
    if (size > UINT64_MAX - kHeaderBytes - 4096) return nullptr;
    SpinLockGuard guard(&g_largeLock);
    auto block = static_cast<uint8_t*>(SystemAlloc(size + kHeaderBytes, clear));
    if (block == nullptr) return nullptr;
    auto h = reinterpret_cast<LargeHeader*>(block);
    memset(h, 0, sizeof *h);
    h->sizeLow = uint32_t(size);
    h->sizeHigh = uint32_t(size >> 32);
    h->magic1 = kMagic1;
    h->magic2 = kMagic2;
    g_bytesNow += size;
    g_totalBytes64 += size;
    g_totalBytes32 += int32_t(size);
    if (g_bytesNow > g_peakBytes) g_peakBytes = g_bytesNow;
    ++g_liveBlocks;
    return block + kHeaderBytes;
}

std::atomic<uintptr_t>* NewRegistryArray(int32_t capacity) {
    auto arr = static_cast<std::atomic<uintptr_t>*>(
        malloc(sizeof(std::atomic<uintptr_t>) * (1 + 2 * size_t(capacity))));
    if (arr == nullptr) {
        Platform_Print("Memory manager: cannot grow the block-range registry\n");
        abort();
    }
    for (size_t i = 0; i < 1 + 2 * size_t(capacity); ++i) new (&arr[i]) std::atomic<uintptr_t>(0);
    arr[0].store(uintptr_t(capacity), std::memory_order_relaxed);
    return arr;
}

void EnsureRegistry() {
    if (g_registry.load(std::memory_order_acquire) != nullptr) return;
    RWLockWriteGuard guard(&g_registryLock);
    if (g_registry.load(std::memory_order_relaxed) == nullptr)
        g_registry.store(NewRegistryArray(16), std::memory_order_release);
}

// The pool index of a request of 1..512 bytes: 0 for 8 bytes, 6 for 512. Or-ing in 7 puts every
// request up to 8 bytes in pool 0 without a branch.
inline int PoolIndex(uint64_t size) {
    return (63 ^ __builtin_clzll((size - 1) | 7)) - 2;
}

void* PoolAllocDirect(int pool) {
    // Dispatch without a virtual call: the index names the pool.
    switch (pool) {
    case 0:
        return g_bucket8.AllocSlot(false);
    case 1:
        return g_bucket16.AllocSlot(false);
    case 2:
        return g_bucket32.AllocSlot(false);
    case 3:
        return g_bucket64.AllocSlot(false);
    case 4:
        return g_bucket128.AllocSlot(false);
    case 5:
        return g_bucket256.AllocSlot(false);
    case 6:
        return g_bucket512.AllocSlot(false);
    default:
        return g_bucket16k.AllocSlot(false);
    }
}

void* PoolTakeBatch(int pool, int32_t n, int32_t* taken) {
    switch (pool) {
    case 0:
        return g_bucket8.TakeBatch(n, taken);
    case 1:
        return g_bucket16.TakeBatch(n, taken);
    case 2:
        return g_bucket32.TakeBatch(n, taken);
    case 3:
        return g_bucket64.TakeBatch(n, taken);
    case 4:
        return g_bucket128.TakeBatch(n, taken);
    case 5:
        return g_bucket256.TakeBatch(n, taken);
    default:
        return g_bucket512.TakeBatch(n, taken);
    }
}

// Gives back the first n elements of list (n <= its length); returns what follows them.
void* GiveBack(int pool, void* list, int32_t n) {
    void* last = list;
    for (int32_t i = 1; i < n; ++i) last = *static_cast<void**>(last);
    void* rest = *static_cast<void**>(last);
    g_buckets[pool]->GiveBatch(list, last, n);
    return rest;
}

// Empties the ending thread's cache into the pools and takes it off the list of live caches.
void EndThreadCache(void* cache) {
    auto t = static_cast<ThreadCache*>(cache);
    for (int pool = 0; pool < kCachedPools; ++pool) {
        CacheList& c = t->lists[pool + 1];
        c.limit = 0;
        const int32_t n = c.count.load(std::memory_order_relaxed);
        if (n > 0) {
            // The count goes first: a figure read meanwhile misses these elements rather than
            // counting them twice.
            c.count.store(0, std::memory_order_relaxed);
            GiveBack(pool, c.head, n);
        }
        c.head = nullptr;
    }
    t->state = kCacheEnded;
    SpinLockGuard guard(&g_cacheListLock);
    if (t->prev != nullptr)
        t->prev->next = t->next;
    else
        g_cacheHead = t->next;
    if (t->next != nullptr) t->next->prev = t->prev;
    t->prev = t->next = nullptr;
}

void CreateCacheKey() {
    if (pthread_key_create(&g_cacheKey, EndThreadCache) != 0) {
        Platform_Print("Memory manager: cannot create the thread-end hook of the allocation caches\n");
        abort();
    }
}

// The calling thread's cache, started on first use; false when its thread has ended.
bool CacheOn(ThreadCache& t) {
    if (t.state == kCacheOn) return true;
    if (t.state == kCacheEnded) return false;
    pthread_once(&g_cacheKeyOnce, CreateCacheKey);
    pthread_setspecific(g_cacheKey, &t);
    {
        SpinLockGuard guard(&g_cacheListLock);
        t.prev = nullptr;
        t.next = g_cacheHead;
        if (g_cacheHead != nullptr) g_cacheHead->prev = &t;
        g_cacheHead = &t;
    }
    for (int pool = 0; pool < kCachedPools; ++pool) t.lists[pool + 1].limit = CacheLimit(pool);
    t.state = kCacheOn;
    return true;
}

// The cache of this pool is empty: refill it and hand out its first element.
__attribute__((noinline)) void* AllocRefill(int pool) {
    EnsureRegistry();
    ThreadCache& t = t_cache;
    if (!CacheOn(t)) return PoolAllocDirect(pool);
    CacheList& c = t.lists[pool + 1];
    int32_t taken = 0;
    void* head = PoolTakeBatch(pool, c.limit / 2, &taken);
    if (head == nullptr) return nullptr;
    c.head = *static_cast<void**>(head);
    c.count.store(taken - 1, std::memory_order_relaxed);
    return head;
}

// Pool element of a request of 1..512 bytes.
inline void* PoolAlloc(int pool, bool clear) {
    CacheList& c = t_cache.lists[pool + 1];
    void* e = c.head;
    if (__builtin_expect(e != nullptr, 1)) {
        c.head = *static_cast<void**>(e);
        c.count.store(c.count.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
    } else {
        e = AllocRefill(pool);
        if (e == nullptr) return nullptr;
    }
    if (clear) memset(e, 0, size_t(8) << pool);
    return e;
}

// The cache of this pool is full (or off): give half of it back, then keep p.
__attribute__((noinline)) void FreeSpill(int pool, CBucketBase* owner, void* p) {
    ThreadCache& t = t_cache;
    if (!CacheOn(t)) {
        owner->FreeSlot(p);
        return;
    }
    CacheList& c = t.lists[pool + 1];
    int32_t n = c.count.load(std::memory_order_relaxed);
    if (n >= c.limit) {
        const int32_t give = c.limit / 2;
        c.count.store(n - give, std::memory_order_relaxed);
        c.head = GiveBack(pool, c.head, give);
        n -= give;
    }
    *static_cast<void**>(p) = c.head;
    c.head = p;
    c.count.store(n + 1, std::memory_order_relaxed);
}

// Returns p, an element of owner, to the calling thread's cache.
inline void PoolFree(CBucketBase* owner, unsigned elementSize, void* p) {
    if (elementSize > 512) {
        owner->FreeSlot(p);
        return;
    }
    const int pool = __builtin_ctz(elementSize) - 3;
    CacheList& c = t_cache.lists[pool + 1];
    const int32_t n = c.count.load(std::memory_order_relaxed);
    if (__builtin_expect(n < c.limit, 1)) {
        *static_cast<void**>(p) = c.head;
        c.head = p;
        c.count.store(n + 1, std::memory_order_relaxed);
        return;
    }
    FreeSpill(pool, owner, p);
}

// Pool element for a request the pools serve (1..512 or 16,384 bytes); null for any other size.
inline void* PoolAllocForSize(uint64_t size, bool clear, bool* served) {
    *served = true;
    if (size <= 512) return PoolAlloc(PoolIndex(size), clear);
    if (size == 16384) {
        EnsureRegistry();
        return g_bucket16k.AllocSlot(clear);
    }
    *served = false;
    return nullptr;
}

// Allocation core: pools for small sizes once started, else a large block. Reports a failure.
__attribute__((noinline)) void* AllocCore(uint64_t size, bool clear) {
    if (g_started.load(std::memory_order_relaxed)) {
        bool served;
        void* p = PoolAllocForSize(size, clear, &served);
        if (served) return p;
    }
    void* p = LargeAlloc(size, clear);
    if (p == nullptr) MemoryManager::ReportAllocFailure(size);
    return p;
}

// The common case without a call: a request of 1..512 bytes whose pool list in the thread's cache
// holds an element. Everything else (0 bytes included) takes the allocation core. Before the start
// (and always with the pools off) every list is empty, since only the pools fill them, so the start
// needs no test here: the core makes it.
inline __attribute__((always_inline)) void* AllocFast(uint64_t size, bool clear) {
    if (__builtin_expect(size - 1 < 512, 1)) {
        const unsigned pool = unsigned(PoolIndex(size));
        CacheList& c = t_cache.lists[pool + 1];
        void* e = c.head;
        if (__builtin_expect(e != nullptr, 1)) {
            const int32_t n = c.count.load(std::memory_order_relaxed);
            void* const next = *static_cast<void**>(e);
            c.head = next;
            // The next element of a refilled list has mostly left every cache (a pool hands out its
            // oldest free elements first): asked for now, it is there when its own request comes.
            __builtin_prefetch(next, 1);
            c.count.store(n - 1, std::memory_order_relaxed);
            if (clear) memset(e, 0, size_t(8) << pool);
            return e;
        }
    }
    if (size == 0) return nullptr;
    return AllocCore(size, clear);
}

// True when a request of size (not 0) is served by a pool rather than as a large block.
bool PoolsServe(uint64_t size) {
    return g_started.load(std::memory_order_relaxed) && (size <= 512 || size == 16384);
}

// Resizes the large block p (not aligned) from oldSize to size bytes with the system allocator,
// keeping its header and statistics right. Null, with p untouched, when the system allocator is
// replaced (its blocks have no resize) or refuses; the caller then moves the block itself.
void* LargeResize(void* p, uint64_t oldSize, uint64_t size) {
    if (size > UINT64_MAX - kHeaderBytes - 4096) return nullptr;
    {
        SpinLockGuard guard(&g_largeLock);
        if (g_systemAlloc != nullptr || g_systemFree != nullptr) return nullptr;
    }
    // The resize runs outside the lock: it may copy megabytes, and the block is the caller's alone.
    auto block = static_cast<uint8_t*>(realloc(HeaderOf(p), size_t(size + kHeaderBytes)));
    if (block == nullptr) return nullptr;
    auto h = reinterpret_cast<LargeHeader*>(block);
    h->sizeLow = uint32_t(size);
    h->sizeHigh = uint32_t(size >> 32);
    SpinLockGuard guard(&g_largeLock);
    g_bytesNow += size - oldSize;
    g_totalBytes64 += size - oldSize;
    g_totalBytes32 = int32_t(uint32_t(g_totalBytes32) + uint32_t(size) - uint32_t(oldSize));
    if (g_bytesNow > g_peakBytes) g_peakBytes = g_bytesNow;
    return block + kHeaderBytes;
}

// Frees a block that no pool owns: a large block, an aligned large block, or system memory.
void FreeLarge(void* p) {
    auto q = static_cast<uint8_t*>(p);
    uint8_t* candidate = nullptr;
    if (uint32_t dist = AlignedDistance(p)) {
        candidate = q - dist; // the caller's pointer of the underlying block
    } else {
        candidate = q;
    }
    SpinLockGuard guard(&g_largeLock);
    if (HasHeader(candidate)) {
        LargeHeader* h = HeaderOf(candidate);
        uint64_t size = HeaderSize(h);
        g_bytesNow -= size;
        g_totalBytes64 -= size;
        g_totalBytes32 -= int32_t(size);
        --g_liveBlocks;
        h->magic1 = 0; // a second free of the same block then no longer looks like ours
        h->magic2 = 0;
        SystemFree(h);
    } else {
        free(p);
    }
}

} // namespace

void MemoryManager_Start() {
#if !QX_MM_SYSTEM_MALLOC
    // Large blocks come from the system allocator, and a game makes and drops large blocks all the
    // time (an array built up and freed in a step, a buffer per frame). With its default, sliding
    // thresholds the allocator hands such a block back to the system when it is freed (unmapping
    // it, or trimming the heap's top), and the next one of the same size takes fresh pages, each
    // a page fault and a clearing by the kernel: an array of 100,000 numbers filled every frame ran
    // about 20% slower for them. Fixed thresholds keep blocks up to 32 MB (the most the allocator
    // accepts) in the heap and up to 64 MB of freed room at its top, so they are used again. The
    // largest common network packet, 16 MB, needs a block a little over 16 MB with its headers:
    // mapped afresh for each such packet, its 4,096 pages cost far more than the read itself.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    g_started.store(true);
#endif
}

namespace {
uint32_t s_frameCount = 0;
} // namespace

void MemoryManager_CountFrame() {
    ++s_frameCount;
}

uint32_t MemoryManager_GetFrameCount() {
    return s_frameCount;
}

namespace MemoryManager {

void SetSystemAllocator(SystemAllocFn allocFn, SystemFreeFn freeFn) {
    SpinLockGuard guard(&g_largeLock);
    g_systemAlloc = allocFn;
    g_systemFree = freeFn;
}

void NoteChunkAlloc(uint64_t) {}

void* AllocChunk(uint64_t size) {
    return LargeAlloc(size, false);
}

namespace {

// Sets the granule bits of the chunk first..last; called under the registry lock.
void MarkGranules(uintptr_t first, uintptr_t last) {
    for (uintptr_t g = first >> kGranuleShift; g <= last >> kGranuleShift; ++g) {
        const uintptr_t leaf = g >> (kLeafShift - kGranuleShift);
        if (leaf >= kGranuleLeaves) return; // beyond the table: such addresses are always searched
        std::atomic<uint64_t>* bits = g_granuleLeaves[leaf].load(std::memory_order_relaxed);
        if (bits == nullptr) {
            // Storage from the C library, like the registry's.
            bits = static_cast<std::atomic<uint64_t>*>(calloc(kLeafWords, sizeof(std::atomic<uint64_t>)));
            if (bits == nullptr) {
                Platform_Print("Memory manager: cannot grow the chunk granule map\n");
                abort();
            }
            g_granuleLeaves[leaf].store(bits, std::memory_order_release);
        }
        const uintptr_t at = g & ((uintptr_t(1) << (kLeafShift - kGranuleShift)) - 1);
        bits[at / 64].fetch_or(uint64_t(1) << (at % 64), std::memory_order_release);
    }
}

// False when no registered chunk reaches the 64 KiB granule of q, so no pool owns q.
inline bool NearAChunk(uintptr_t q) {
    const uintptr_t leaf = q >> kLeafShift;
    if (leaf >= kGranuleLeaves) return true;
    const std::atomic<uint64_t>* bits = g_granuleLeaves[leaf].load(std::memory_order_acquire);
    if (bits == nullptr) return false;
    const uintptr_t at = (q >> kGranuleShift) & ((uintptr_t(1) << (kLeafShift - kGranuleShift)) - 1);
    return (bits[at / 64].load(std::memory_order_acquire) >> (at % 64)) & 1;
}

} // namespace

void RegisterChunk(void* first, void* last) {
    RWLockWriteGuard guard(&g_registryLock);
    std::atomic<uintptr_t>* arr = g_registry.load(std::memory_order_acquire);
    if (arr == nullptr) arr = NewRegistryArray(16);
    const int32_t count = g_registryCount.load(std::memory_order_acquire);
    int32_t capacity = int32_t(arr[0].load(std::memory_order_acquire));
    const auto f = reinterpret_cast<uintptr_t>(first);
    const auto l = reinterpret_cast<uintptr_t>(last);

    MarkGranules(f, l);

    // Sequence count odd while the array changes. Every store below is a release and every load a
    // reader makes an acquire, so a reader that sees any changed word also sees the odd count.
    g_registrySeq.fetch_add(1, std::memory_order_acq_rel);
    if (count + 1 >= capacity) {
        capacity = capacity * 3 / 2;
        std::atomic<uintptr_t>* grown = NewRegistryArray(capacity);
        for (int32_t i = 0; i < 2 * count; ++i)
            grown[1 + i].store(arr[1 + i].load(std::memory_order_relaxed), std::memory_order_release);
        arr = grown; // the old array stays readable for readers still inside it
    }
    int32_t at = 0;
    while (at < count && arr[1 + 2 * at].load(std::memory_order_acquire) < f) ++at;
    for (int32_t i = count; i > at; --i) {
        arr[1 + 2 * i].store(arr[2 * i - 1].load(std::memory_order_acquire), std::memory_order_release);
        arr[2 + 2 * i].store(arr[2 * i].load(std::memory_order_acquire), std::memory_order_release);
    }
    arr[1 + 2 * at].store(f, std::memory_order_release);
    arr[2 + 2 * at].store(l, std::memory_order_release);
    g_registry.store(arr, std::memory_order_release);
    g_registryCount.store(count + 1, std::memory_order_release);
    g_registrySeq.fetch_add(1, std::memory_order_release); // even again
}

namespace {

// The registry search: the owner of q, and the range of its chunk in *hit.
CBucketBase* SearchRegistry(uintptr_t q, RangeHit* hit) {
    for (;;) {
        const uint32_t seq = g_registrySeq.load(std::memory_order_acquire);
        if (seq & 1) {
            __builtin_ia32_pause();
            continue;
        }
        std::atomic<uintptr_t>* arr = g_registry.load(std::memory_order_acquire);
        if (arr == nullptr) return nullptr;
        int32_t n = g_registryCount.load(std::memory_order_acquire);
        const int32_t capacity = int32_t(arr[0].load(std::memory_order_acquire));
        if (n > capacity) n = capacity;
        // First of the 2n ascending pointers that is not below p; an odd position is a chunk's last
        // byte, so p lies in that chunk.
        int32_t lo = 0, hi = 2 * n;
        while (lo < hi) {
            int32_t mid = (lo + hi) / 2;
            if (arr[1 + mid].load(std::memory_order_acquire) < q)
                lo = mid + 1;
            else
                hi = mid;
        }
        const bool inside = lo < 2 * n && (lo & 1) == 1;
        const uintptr_t chunk = inside ? arr[lo].load(std::memory_order_acquire) : 0;
        const uintptr_t last = inside ? arr[1 + lo].load(std::memory_order_acquire) : 0;
        if (g_registrySeq.load(std::memory_order_acquire) != seq) continue;
        if (chunk == 0) return nullptr;
        // The owner word was written before the chunk was registered, under the registry lock.
        CBucketBase* owner = ChunkOwner(chunk);
        const unsigned size = owner->GetElementSize();
        const int index = __builtin_ctz(size) - 3;
        const bool cached = size <= 512 && g_buckets[index] == owner;
        *hit = RangeHit{chunk, last - chunk + 1, &t_cache.lists[cached ? index + 1 : 0], size - 1, 0};
        return owner;
    }
}

} // namespace

CBucketBase* FindBucket(const void* p) {
    if (p == nullptr) return nullptr;
    const auto q = reinterpret_cast<uintptr_t>(p);
    // Chunks are at least 128 KiB, so neighbouring chunks mostly fall on different entries.
    RangeHit& hit = t_rangeHits[(q >> 17) % kRangeHits];
    if (q - hit.first < hit.bytes) return ChunkOwner(hit.first);
    if (!NearAChunk(q)) return nullptr;
    RangeHit found{};
    CBucketBase* owner = SearchRegistry(q, &found);
    if (owner != nullptr) hit = found;
    return owner;
}

int32_t CachedElements(const CBucketBase* pool) {
    const unsigned size = const_cast<CBucketBase*>(pool)->GetElementSize();
    if (size > 512) return 0;
    const int index = __builtin_ctz(size) - 3;
    if (g_buckets[index] != pool) return 0; // a pool of the same size owned elsewhere: not cached
    int32_t n = 0;
    SpinLockGuard guard(&g_cacheListLock);
    for (ThreadCache* t = g_cacheHead; t != nullptr; t = t->next)
        n += t->lists[index + 1].count.load(std::memory_order_relaxed);
    return n;
}

void ReportAllocFailure(uint64_t size) {
    DumpUsage(nullptr, nullptr, false);
    Platform_Print("Memory allocation failed: Attempting to allocate %llu bytes\n", (unsigned long long)size);
}

void ReportBucketCorruption(unsigned elementSize) {
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true))
        Platform_Print("Memory manager: the free list of the %u-byte pool is corrupt\n", elementSize);
    abort();
}

void* Alloc(uint64_t size, const char* /*file*/, int /*line*/, bool clear) {
    return AllocFast(size, clear);
}

namespace {

__attribute__((noinline)) void FreeSlow(void* p) {
    if (p == nullptr) return;
    if (CBucketBase* owner = FindBucket(p)) {
        unsigned e = owner->GetElementSize();
        // Element positions are multiples of the element size; anything else inside a chunk is not
        // a block we handed out, and pushing it would corrupt the free list.
        if ((reinterpret_cast<uintptr_t>(p) & (e - 1)) != 0) {
            Platform_Print("Memory manager: freeing %p, which lies inside a pool chunk but is no element\n",
                           p);
            abort();
        }
        PoolFree(owner, e, p);
    } else {
        FreeLarge(p);
    }
}

} // namespace

void Free(void* p, bool /*skipStripeLock*/) {
    // The common case without a call: an element of a cached pool whose chunk this thread has met,
    // going back on the thread's cache while it has room. Null and everything else take the slow road:
    // null matches no range, and a range of an uncached pool names lists[0], which never has room.
    const auto q = reinterpret_cast<uintptr_t>(p);
    const RangeHit& hit = t_rangeHits[(q >> 17) % kRangeHits];
    if (__builtin_expect(q - hit.first < hit.bytes && (q & hit.elementMask) == 0, 1)) {
        CacheList& c = *hit.list;
        const int32_t n = c.count.load(std::memory_order_relaxed);
        if (__builtin_expect(n < c.limit, 1)) {
            *static_cast<void**>(p) = c.head;
            c.head = p;
            c.count.store(n + 1, std::memory_order_relaxed);
            return;
        }
    }
    FreeSlow(p);
}

// The old bytes up to the smaller size are kept and the rest of the block reads zero. A large block
// that stays large is resized by the system allocator (in place where its neighbour is free); a pool
// element moves on any change of size.
void* Realloc(void* p, uint64_t size, const char* file, int line) {
    if (p == nullptr) {
        if (size == 0) return nullptr;
        return AllocCore(size, true);
    }
    uint64_t oldSize;
    bool plainLarge = false; // a large block with its header right in front of p
    if (CBucketBase* owner = FindBucket(p)) {
        oldSize = owner->GetElementSize();
    } else if (uint32_t dist = AlignedDistance(p); dist != 0 && HasHeader(static_cast<uint8_t*>(p) - dist)) {
        oldSize = HeaderSize(HeaderOf(static_cast<uint8_t*>(p) - dist)) - dist;
    } else if (HasHeader(p)) {
        oldSize = HeaderSize(HeaderOf(p));
        plainLarge = true;
    } else {
        Platform_Print("Why are we reallocing a block that we didn't alloc?!\n");
        abort();
    }
    if (oldSize == size) return p;
    if (size == 0) {
        Free(p, true);
        return nullptr;
    }
    // Callers see the bytes a cleared block of the new size holds after the live bytes were copied
    // in: the old bytes up to the smaller size, zeros after them to the block's end (a pool element's
    // end, which a later reallocation copies as live). Only that tail is written, not the whole block.
    // (A pool element still moves on any change of size, as it always has.)
    const bool pooled = PoolsServe(size);
    const uint64_t capacity = pooled && size <= 512 ? uint64_t(8) << PoolIndex(size) : size;
    if (!pooled && plainLarge) {
        // A large block staying large: the system allocator resizes it in place where its neighbour
        // is free, and otherwise moves it without our having zeroed the whole of it first.
        if (void* q = LargeResize(p, oldSize, size)) {
            if (size > oldSize) memset(static_cast<uint8_t*>(q) + oldSize, 0, size_t(size - oldSize));
            return q;
        }
    }
    void* q = AllocCore(size, false);
    if (q == nullptr) return nullptr;
    const uint64_t live = std::min(oldSize, size);
    memcpy(q, p, size_t(live));
    memset(static_cast<uint8_t*>(q) + live, 0, size_t(capacity - live));
    Free(p, true);
    (void)file;
    (void)line;
    return q;
}

void* ReallocPtr(void** pp, uint64_t size, const char* file, int line) {
    *pp = Realloc(*pp, size, file, line);
    return *pp;
}

void* AllocAligned(uint64_t size, int32_t alignment, const char* /*file*/, int /*line*/) {
    if (size == 0) return nullptr;
    if (alignment <= 0 || (alignment & (alignment - 1)) != 0) {
        Platform_Print("Memory manager: alignment %d is not a power of two\n", alignment);
        return nullptr;
    }
    uint64_t want = size + uint64_t(alignment) - 1;
    void* p = nullptr;
    bool served = false;
    if (g_started.load(std::memory_order_relaxed)) p = PoolAllocForSize(want, false, &served);
    if (!served) p = LargeAlloc(want, false);
    if (p == nullptr) return nullptr;
    uintptr_t a = reinterpret_cast<uintptr_t>(p);
    uintptr_t aligned = (a + uintptr_t(alignment) - 1) & ~uintptr_t(alignment - 1);
    if (aligned != a) {
        auto r = reinterpret_cast<uint8_t*>(aligned);
        uint32_t tag = uint32_t(aligned - a) | 0x80000000u;
        memcpy(r - 4, &tag, 4);
        memcpy(r - 8, &kAlignedTag, 4);
    }
    return reinterpret_cast<void*>(aligned);
}

bool IsAllocated(const void* p) {
    if (p == nullptr || FindBucket(p) != nullptr) return false;
    if (uint32_t dist = AlignedDistance(p)) return HasHeader(static_cast<const uint8_t*>(p) - dist);
    return HasHeader(p);
}

int64_t GetPoolMemory() {
    int64_t total = 0;
    for (CBucketBase* b : g_buckets) total += int64_t(b->GetFreeCount()) * b->GetElementSize();
    if (g_pVMStackBlockPool != nullptr) total += int64_t(g_pVMStackBlockPool->GetFreeCount()) * 32768;
    return total;
}

void DumpUsage(MemoryUsageCallback callback, void* user, bool quiet) {
    // Pool figures are read without the large-block lock: a pool adding a chunk holds its own lock
    // while it takes the large-block lock, so taking them the other way round could deadlock.
    int64_t used = 0, freeBytes = 0, peak = 0;
    GetUsage(&used, &freeBytes, &peak);
    if (callback != nullptr) {
        if (used != 0) callback(user, "totalUsed", used);
        if (freeBytes != 0) callback(user, "free", freeBytes);
        if (peak != 0) callback(user, "peakUsage", peak);
    }
    if (quiet) return;
    const float kb = 0.0009765625f;
    if (used != 0)
        Platform_Print("Total memory used = %lld (0x%08llx) bytes %.2fMB\n", (long long)used,
                       (unsigned long long)used, double(float(used) * kb * kb));
    if (freeBytes != 0)
        Platform_Print("Free memory = %lld (0x%08llx) bytes %.2fMB\n", (long long)freeBytes,
                       (unsigned long long)freeBytes, double(float(freeBytes) * kb * kb));
    if (peak != 0)
        Platform_Print("Peak memory used = %lld (0x%08llx) bytes %.2fMB\n", (long long)peak,
                       (unsigned long long)peak, double(float(peak) * kb * kb));
}

uint64_t RaisePeak(uint64_t candidate) {
    SpinLockGuard guard(&g_largeLock);
    if (candidate > g_peakBytes) g_peakBytes = candidate;
    return g_peakBytes;
}

Stats GetStats() {
    SpinLockGuard guard(&g_largeLock);
    return Stats{g_bytesNow, g_peakBytes, g_liveBlocks, g_totalBytes64, g_totalBytes32};
}

bool VerifyBuckets() {
    bool agree = true;
    for (int index = 0; index < 8; ++index) {
        CBucketBase* b = g_buckets[index];
        if (!b->Verify()) {
            agree = false;
            Platform_Print("Memory manager: the free count of the %u-byte pool (%d) disagrees with its free list\n",
                           b->GetElementSize(), b->GetFreeCount());
        }
        // The calling thread's own cache of the pool: other threads' caches change under us.
        if (index >= kCachedPools) continue;
        const CacheList& c = t_cache.lists[index + 1];
        int32_t found = 0;
        for (void* e = c.head; e != nullptr; e = *static_cast<void**>(e)) {
            if (FindBucket(e) != b) ReportBucketCorruption(b->GetElementSize());
            ++found;
        }
        if (found != c.count.load(std::memory_order_relaxed)) {
            agree = false;
            Platform_Print("Memory manager: this thread's cache of the %u-byte pool holds %d elements, not %d\n",
                           b->GetElementSize(), found, c.count.load(std::memory_order_relaxed));
        }
    }
    return agree;
}

int32_t TestThreadCachedElements(unsigned elementSize) {
    for (int index = 0; index < kCachedPools; ++index)
        if (g_buckets[index]->GetElementSize() == elementSize)
            return t_cache.lists[index + 1].count.load(std::memory_order_relaxed);
    return 0;
}

bool TestNearAChunk(const void* p) {
    return NearAChunk(reinterpret_cast<uintptr_t>(p));
}

void TestAdjustBucketFreeCount(unsigned elementSize, int32_t delta) {
    for (CBucketBase* b : g_buckets) {
        if (b->GetElementSize() != elementSize) continue;
        b->m_lock.Lock();
        b->m_free += delta;
        b->m_lock.Unlock();
    }
}

void* CCalloc(size_t count, size_t size) {
    size_t total;
    if (__builtin_mul_overflow(count, size, &total)) {
        ReportAllocFailure(UINT64_MAX);
        return nullptr;
    }
    return Alloc(total, "Platform/MemoryManager", 0, true);
}

void* CMalloc(size_t size) {
    return Alloc(size, "Platform/MemoryManager", 0, false);
}

void CFree(void* p) {
    Free(p, false);
}

char* CStrdup(const char* s) {
    if (s == nullptr) return nullptr;
    size_t n = strlen(s) + 1;
    auto d = static_cast<char*>(Alloc(n, "Platform/MemoryManager", 0, true));
    if (d != nullptr) memcpy(d, s, n);
    return d;
}

void* CRealloc(void* p, size_t size) {
    return Realloc(p, size, "Platform/MemoryManager", 98);
}

} // namespace MemoryManager

// Global operator new/delete: every object allocation goes through the manager and starts zeroed.
// A zero-byte request still gets a distinct block, as callers of new rely on, and the throwing forms
// throw after the failure has been reported; only the nothrow forms return null.
namespace {
void* NewCore(size_t size) {
    return AllocFast(size == 0 ? 1 : size, true);
}
void* NewAlignedCore(size_t size, std::align_val_t al) {
    void* p = MemoryManager::AllocAligned(size == 0 ? 1 : size, int32_t(al), "new", 0);
    if (p != nullptr)
        memset(p, 0, size);
    else
        MemoryManager::ReportAllocFailure(size);
    return p;
}
} // namespace

void* operator new(size_t size) {
    void* p = NewCore(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size) {
    void* p = NewCore(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return NewCore(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return NewCore(size);
}
void* operator new(size_t size, std::align_val_t al) {
    void* p = NewAlignedCore(size, al);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](size_t size, std::align_val_t al) {
    void* p = NewAlignedCore(size, al);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new(size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return NewAlignedCore(size, al);
}
void* operator new[](size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return NewAlignedCore(size, al);
}
void operator delete(void* p) noexcept {
    MemoryManager::Free(p, false);
}
void operator delete[](void* p) noexcept {
    MemoryManager::Free(p, false);
}
void operator delete(void* p, size_t) noexcept {
    MemoryManager::Free(p, false);
}
void operator delete[](void* p, size_t) noexcept {
    MemoryManager::Free(p, false);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    MemoryManager::Free(p, false);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    MemoryManager::Free(p, false);
}
void operator delete(void* p, std::align_val_t) noexcept {
    MemoryManager::Free(p, false);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    MemoryManager::Free(p, false);
}
void operator delete(void* p, size_t, std::align_val_t) noexcept {
    MemoryManager::Free(p, false);
}
void operator delete[](void* p, size_t, std::align_val_t) noexcept {
    MemoryManager::Free(p, false);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    MemoryManager::Free(p, false);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    MemoryManager::Free(p, false);
}
