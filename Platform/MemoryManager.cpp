#include "Platform/MemoryManager.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Platform/Bucket.h"
#include "Platform/PlatformOutput.h"
#include "Platform/Thread.h"

CBucketBase* g_pValueSlotPool = nullptr;
CBucketBase* g_pVMStackBlockPool = nullptr;

int32_t CBucketBase::GetFreeCount() {
    m_lock.Lock();
    int32_t n = m_free;
    m_lock.Unlock();
    return n;
}

int32_t CBucketBase::GetUsedCount() {
    m_lock.Lock();
    int32_t n = m_used;
    m_lock.Unlock();
    return n;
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
constinit RWLock g_largeLock = QX_RWLOCK_INITIALIZER;
constinit RWLock g_registryLock = QX_RWLOCK_INITIALIZER;
std::atomic<bool> g_started{false};

// Large-block statistics, guarded by g_largeLock.
uint64_t g_bytesNow = 0;
uint64_t g_peakBytes = 0;
int32_t g_liveBlocks = 0;
uint64_t g_totalBytes64 = 0;
int32_t g_totalBytes32 = 0;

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
    RWLockWriteGuard guard(&g_largeLock);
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

CBucketBase* BucketForSize(uint64_t size) {
    if (size <= 8) return &g_bucket8;
    if (size <= 16) return &g_bucket16;
    if (size <= 32) return &g_bucket32;
    if (size <= 64) return &g_bucket64;
    if (size <= 128) return &g_bucket128;
    if (size <= 256) return &g_bucket256;
    if (size <= 512) return &g_bucket512;
    if (size == 16384) return &g_bucket16k;
    return nullptr;
}

void* PoolAlloc(CBucketBase* b, bool clear) {
    // Dispatch without a virtual call: the element size names the pool.
    switch (b->GetElementSize()) {
    case 8:
        return g_bucket8.AllocSlot(clear);
    case 16:
        return g_bucket16.AllocSlot(clear);
    case 32:
        return g_bucket32.AllocSlot(clear);
    case 64:
        return g_bucket64.AllocSlot(clear);
    case 128:
        return g_bucket128.AllocSlot(clear);
    case 256:
        return g_bucket256.AllocSlot(clear);
    case 512:
        return g_bucket512.AllocSlot(clear);
    default:
        return g_bucket16k.AllocSlot(clear);
    }
}

// Allocation core: pools for small sizes once started, else a large block. Reports a failure.
void* AllocCore(uint64_t size, bool clear) {
    if (g_started.load(std::memory_order_relaxed)) {
        EnsureRegistry();
        if (CBucketBase* b = BucketForSize(size)) return PoolAlloc(b, clear);
    }
    void* p = LargeAlloc(size, clear);
    if (p == nullptr) MemoryManager::ReportAllocFailure(size);
    return p;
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
    RWLockWriteGuard guard(&g_largeLock);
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
    RWLockWriteGuard guard(&g_largeLock);
    g_systemAlloc = allocFn;
    g_systemFree = freeFn;
}

void NoteChunkAlloc(uint64_t) {}

void* AllocChunk(uint64_t size) {
    return LargeAlloc(size, false);
}

void RegisterChunk(void* first, void* last) {
    RWLockWriteGuard guard(&g_registryLock);
    std::atomic<uintptr_t>* arr = g_registry.load(std::memory_order_acquire);
    if (arr == nullptr) arr = NewRegistryArray(16);
    const int32_t count = g_registryCount.load(std::memory_order_acquire);
    int32_t capacity = int32_t(arr[0].load(std::memory_order_acquire));
    const auto f = reinterpret_cast<uintptr_t>(first);
    const auto l = reinterpret_cast<uintptr_t>(last);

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

CBucketBase* FindBucket(const void* p) {
    if (p == nullptr) return nullptr;
    const auto q = reinterpret_cast<uintptr_t>(p);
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
        uintptr_t chunk = (lo < 2 * n && (lo & 1) == 1) ? arr[lo].load(std::memory_order_acquire) : 0;
        if (g_registrySeq.load(std::memory_order_acquire) != seq) continue;
        if (chunk == 0) return nullptr;
        return *reinterpret_cast<CBucketBase* const*>(chunk + 8);
    }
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
    if (size == 0) return nullptr;
    return AllocCore(size, clear);
}

void Free(void* p, bool /*skipStripeLock*/) {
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
        owner->FreeSlot(p);
    } else {
        FreeLarge(p);
    }
}

void* Realloc(void* p, uint64_t size, const char* file, int line) {
    if (p == nullptr) {
        if (size == 0) return nullptr;
        return AllocCore(size, true);
    }
    uint64_t oldSize;
    if (CBucketBase* owner = FindBucket(p)) {
        oldSize = owner->GetElementSize();
    } else if (uint32_t dist = AlignedDistance(p); dist != 0 && HasHeader(static_cast<uint8_t*>(p) - dist)) {
        oldSize = HeaderSize(HeaderOf(static_cast<uint8_t*>(p) - dist)) - dist;
    } else if (HasHeader(p)) {
        oldSize = HeaderSize(HeaderOf(p));
    } else {
        Platform_Print("Why are we reallocing a block that we didn't alloc?!\n");
        abort();
    }
    if (oldSize == size) return p;
    if (size == 0) {
        Free(p, true);
        return nullptr;
    }
    void* q = AllocCore(size, true);
    if (q == nullptr) return nullptr;
    memcpy(q, p, size_t(std::min(oldSize, size)));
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
    if (g_started.load(std::memory_order_relaxed)) {
        EnsureRegistry();
        if (CBucketBase* b = BucketForSize(want))
            p = PoolAlloc(b, false);
        else
            p = LargeAlloc(want, false);
    } else {
        p = LargeAlloc(want, false);
    }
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
    RWLockWriteGuard guard(&g_largeLock);
    if (candidate > g_peakBytes) g_peakBytes = candidate;
    return g_peakBytes;
}

Stats GetStats() {
    RWLockWriteGuard guard(&g_largeLock);
    return Stats{g_bytesNow, g_peakBytes, g_liveBlocks, g_totalBytes64, g_totalBytes32};
}

bool VerifyBuckets() {
    bool agree = true;
    for (CBucketBase* b : g_buckets) {
        if (b->Verify()) continue;
        agree = false;
        Platform_Print("Memory manager: the free count of the %u-byte pool (%d) disagrees with its free list\n",
                       b->GetElementSize(), b->GetFreeCount());
    }
    return agree;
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
    return AllocCore(size == 0 ? 1 : size, true);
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
