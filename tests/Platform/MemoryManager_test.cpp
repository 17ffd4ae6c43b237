#include "Platform/MemoryManager.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Bucket.h"
#include "support/CaptureStdout.h"

namespace memory_manager_test {

namespace {

#if QX_MM_SYSTEM_MALLOC
constexpr bool kPools = false;
#else
constexpr bool kPools = true;
#endif

#define REQUIRE_POOLS()                                                                                      \
    do {                                                                                                     \
        if (!kPools) GTEST_SKIP() << "pools are off in this build (every block comes from malloc)";          \
    } while (0)

unsigned PoolOf(void* p) {
    CBucketBase* b = MemoryManager::FindBucket(p);
    return b != nullptr ? b->GetElementSize() : 0;
}

// The free count of the manager's pool that holds block; 0 when the block is no pool element (with
// the pools off no pool ever holds an element).
int32_t PoolFreeCount(void* block) {
    CBucketBase* b = MemoryManager::FindBucket(block);
    return b != nullptr ? b->GetFreeCount() : 0;
}

bool AllBytes(const void* p, size_t n, uint8_t value) {
    auto q = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i)
        if (q[i] != value) return false;
    return true;
}

TEST(MemoryManager, SizeClassesSelectTheirPool) {
    REQUIRE_POOLS();
    struct Case {
        uint64_t size;
        unsigned pool; // 0: a large block
    } cases[] = {{1, 8},   {8, 8},    {9, 16},    {16, 16},       {17, 32},   {32, 32},   {33, 64},
                 {64, 64}, {65, 128}, {128, 128}, {129, 256},     {256, 256}, {257, 512}, {512, 512},
                 {513, 0}, {4096, 0}, {16383, 0}, {16384, 16384}, {16385, 0}, {100000, 0}};
    for (const Case& c : cases) {
        void* p = MemoryManager::Alloc(c.size, __FILE__, __LINE__, false);
        ASSERT_NE(p, nullptr) << c.size;
        EXPECT_EQ(PoolOf(p), c.pool) << "size " << c.size;
        EXPECT_EQ(MemoryManager::IsAllocated(p), c.pool == 0) << "size " << c.size;
        if (c.pool != 0) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.pool, 0u) << "element aligned to its size";
        }
        memset(p, 0x5A, size_t(c.size));
        MemoryManager::Free(p);
    }
}

// Every request size up to a little past the largest cached pool, on both roads of the allocation:
// the first block of a size may come from a refill of the thread's cache, the second (after the
// first went back) from the cache itself. Both land in the smallest class that holds the size, and a
// cleared block is zero to its element's end; past 512 bytes a block is large.
TEST(MemoryManager, EverySizeTakesItsClassFromTheRefillAndFromTheCache) {
    REQUIRE_POOLS();
    for (uint64_t size = 1; size <= 520; ++size) {
        unsigned want = 8;
        while (want < size) want *= 2;
        if (size > 512) want = 0;
        for (int road = 0; road < 2; ++road) {
            auto p = static_cast<uint8_t*>(MemoryManager::Alloc(size, __FILE__, __LINE__, false));
            ASSERT_NE(p, nullptr) << size;
            EXPECT_EQ(PoolOf(p), want) << "size " << size << ", road " << road;
            memset(p, 0xA5, want != 0 ? want : size);
            MemoryManager::Free(p);
            auto q = static_cast<uint8_t*>(MemoryManager::Alloc(size, __FILE__, __LINE__, true));
            if (want != 0) {
                EXPECT_EQ(q, p) << "the block just freed comes back first, size " << size;
            }
            EXPECT_TRUE(AllBytes(q, want != 0 ? want : size, 0)) << "size " << size << ", road " << road;
            MemoryManager::Free(q);
        }
    }
}

// A thread that has not used the manager before frees blocks that another thread allocated: its
// chunk lookups start empty, so each free goes the slow road once and lands where it belongs (an
// element of a cached pool in this thread's cache, a 16 KiB element on its pool's list, a large block
// back to the system), and a second element of the same chunk then takes the fast road.
TEST(MemoryManager, FreesOnAFreshThreadFindTheirOwnersOnTheSlowRoad) {
    REQUIRE_POOLS();
    struct Case {
        uint64_t size;
        int32_t cached; // elements the freeing thread's cache gains per block
        int32_t listed; // elements the pool's free list gains per block
        int32_t large;  // large blocks released per block
    } cases[] = {{8, 1, 0, 0},   {16, 1, 0, 0},  {32, 1, 0, 0},  {64, 1, 0, 0},    {128, 1, 0, 0},
                 {256, 1, 0, 0}, {512, 1, 0, 0}, {513, 0, 0, 1}, {16384, 0, 1, 0}, {100000, 0, 0, 1}};
    for (const Case& c : cases) {
        void* blocks[2] = {MemoryManager::Alloc(c.size, __FILE__, __LINE__, false),
                           MemoryManager::Alloc(c.size, __FILE__, __LINE__, false)};
        CBucketBase* pool = MemoryManager::FindBucket(blocks[0]);
        const int32_t freeBefore = pool != nullptr ? pool->GetFreeCount() : 0;
        const int32_t liveBefore = MemoryManager::GetStats().liveBlocks;
        int32_t cachedAfter[3] = {-1, -1, -1};
        std::thread([&] {
            MemoryManager::Free(nullptr);
            cachedAfter[0] = MemoryManager::TestThreadCachedElements(unsigned(c.size));
            MemoryManager::Free(blocks[0]);
            cachedAfter[1] = MemoryManager::TestThreadCachedElements(unsigned(c.size));
            MemoryManager::Free(blocks[1]);
            cachedAfter[2] = MemoryManager::TestThreadCachedElements(unsigned(c.size));
        }).join();
        EXPECT_EQ(cachedAfter[0], 0) << c.size << ": a null free leaves the cache as it was";
        EXPECT_EQ(cachedAfter[1], c.cached) << c.size;
        EXPECT_EQ(cachedAfter[2], 2 * c.cached) << c.size;
        if (pool != nullptr) {
            // Both elements count as free, wherever the ended thread's cache put them back. (The
            // thread's own start-up block, taken here and freed there, nets to nothing.)
            EXPECT_EQ(pool->GetFreeCount(), freeBefore + 2 * (c.cached + c.listed)) << c.size;
        }
        EXPECT_EQ(MemoryManager::GetStats().liveBlocks, liveBefore - 2 * c.large) << c.size;
        EXPECT_TRUE(MemoryManager::VerifyBuckets()) << c.size;
    }
}

TEST(MemoryManager, ZeroSizeAndNullAreQuiet) {
    CaptureStdout out;
    EXPECT_EQ(MemoryManager::Alloc(0, __FILE__, __LINE__, true), nullptr);
    EXPECT_EQ(MemoryManager::CCalloc(0, 5), nullptr);
    EXPECT_EQ(MemoryManager::CCalloc(5, 0), nullptr);
    EXPECT_EQ(MemoryManager::AllocAligned(0, 64, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(MemoryManager::Realloc(nullptr, 0, __FILE__, __LINE__), nullptr);
    MemoryManager::Free(nullptr);
    MemoryManager::CFree(nullptr);
    EXPECT_EQ(out.Finish(), "");
}

// A private, unregistered pool shows the chunk layout without interference from the rest of the process.
// A pool keeps its chunks for the process, so a run after the first (a repeated test) first takes what
// the earlier runs gave back: the elements under test then come from a chunk of their own.
TEST(MemoryManager, FreshChunkIsFilledAndHandedOutTopDown) {
    static CBucket<64u, 4096u, false> pool;
    std::vector<void*> earlier;
    while (pool.GetFreeCount() > 0) earlier.push_back(pool.AllocSlot(false));
    auto a = static_cast<uint8_t*>(pool.AllocSlot(false));
    auto b = static_cast<uint8_t*>(pool.AllocSlot(false));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(b, a - 64) << "the second element lies one element below the first";
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
    EXPECT_TRUE(AllBytes(a + 8, 56, 0x78)) << "fresh chunk bytes past the free-list link are 0x78";
    EXPECT_EQ(pool.GetUsedCount(), int32_t(earlier.size()) + 2);
    EXPECT_EQ(pool.GetFreeCount(), 4096 / 64 - 2);

    memset(a, 0xAB, 64);
    EXPECT_TRUE(pool.FreeSlot(a));
    auto c = static_cast<uint8_t*>(pool.AllocSlot(true));
    EXPECT_EQ(c, a) << "a freed element is reused first";
    EXPECT_TRUE(AllBytes(c, 64, 0)) << "a cleared element is zero in all its bytes";

    int outside[16];
    EXPECT_FALSE(pool.FreeSlot(outside)) << "an unregistered pool refuses pointers outside its chunks";
    EXPECT_FALSE(pool.FreeSlot(a + 8)) << "and positions that are not elements";
    EXPECT_TRUE(pool.FreeSlot(b));
    EXPECT_TRUE(pool.FreeSlot(c));
    for (void* e : earlier) EXPECT_TRUE(pool.FreeSlot(e));
    EXPECT_TRUE(pool.Verify());
}

// Elements smaller than a cache line fill whole lines from a chunk's first element on, so that a
// run of them handed to one thread starts and ends on line boundaries; and every element of a chunk,
// its highest included, is one the pool's check accepts back.
template <unsigned ElementSize> void ExpectAFreshChunkFillsWholeLines() {
    static CBucket<ElementSize, 4096u, false> pool;
    std::vector<void*> earlier;
    while (pool.GetFreeCount() > 0) earlier.push_back(pool.AllocSlot(false));
    std::vector<void*> chunk(4096u / ElementSize);
    for (auto& p : chunk) p = pool.AllocSlot(false);
    const auto top = reinterpret_cast<uintptr_t>(chunk.front());
    const auto bottom = reinterpret_cast<uintptr_t>(chunk.back());
    EXPECT_EQ(top - bottom, 4096u - ElementSize) << ElementSize << ": one chunk, handed out top down";
    EXPECT_EQ((top + ElementSize) % 64, 0u) << ElementSize << ": the highest element ends a line";
    EXPECT_EQ(bottom % 64, 0u) << ElementSize << ": the lowest element starts one";
    for (void* p : chunk) EXPECT_TRUE(pool.FreeSlot(p)) << ElementSize;
    for (void* p : earlier) EXPECT_TRUE(pool.FreeSlot(p)) << ElementSize;
    EXPECT_TRUE(pool.Verify()) << ElementSize;
}

// Batches given back, single frees and takes in every order: each element goes out again in free-list
// order, a refill takes as many as it asks for while the list holds them, and the pool's check passes
// after each step. A list kept beside the pool says what its free list holds.
TEST(MemoryManager, BatchesGivenBackGoOutInFreeListOrder) {
    static CBucket<32u, 4096u, false> pool;
    struct Step {
        char op; // 'g': give back n in-use elements as one batch; 'f': free one alone; 'a': take one
                 // alone; 't': take a batch of up to n; 'c': take one from a fresh chunk (the list empty)
        int32_t n;
        int32_t times;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"whole batches", {{'g', 4, 2}, {'t', 4, 2}}},
        {"a smaller batch, then the front of the next", {{'g', 3, 1}, {'g', 5, 1}, {'t', 4, 2}}},
        {"a single free before the batches", {{'f', 1, 1}, {'g', 4, 1}, {'t', 4, 1}, {'t', 1, 1}}},
        {"single takes from a batch's front", {{'g', 4, 1}, {'a', 1, 2}, {'t', 4, 1}}},
        {"several batches in one take", {{'g', 2, 3}, {'t', 5, 1}, {'t', 5, 1}}},
        {"more batches than the pool records", {{'g', 1, 70}, {'t', 64, 1}, {'f', 1, 1}, {'t', 64, 1}}},
        {"a chunk's elements before a batch", {{'c', 1, 1}, {'t', 125, 1}, {'g', 4, 1}, {'t', 8, 1}}},
    };
    for (const Case& c : cases) {
        std::vector<void*> earlier;
        while (pool.GetFreeCount() > 0) earlier.push_back(pool.AllocSlot(false));
        std::vector<void*> inUse;
        for (int32_t i = 0; i < 4096 / 32; ++i) inUse.push_back(pool.AllocSlot(false));
        std::deque<void*> model;
        for (const Step& step : c.steps) {
            for (int32_t t = 0; t < step.times; ++t) {
                switch (step.op) {
                case 'g': {
                    void* head = nullptr;
                    void* last = nullptr;
                    for (int32_t i = 0; i < step.n; ++i) {
                        void* e = inUse.back();
                        inUse.pop_back();
                        if (last != nullptr) *static_cast<void**>(last) = e;
                        if (head == nullptr) head = e;
                        last = e;
                        model.push_back(e);
                    }
                    pool.GiveBatch(head, last, step.n);
                    break;
                }
                case 'f':
                    model.push_front(inUse.back());
                    ASSERT_TRUE(pool.FreeSlot(inUse.back())) << c.name;
                    inUse.pop_back();
                    break;
                case 'c': {
                    ASSERT_TRUE(model.empty()) << c.name;
                    auto top = static_cast<uint8_t*>(pool.AllocSlot(false));
                    inUse.push_back(top);
                    for (int32_t i = 1; i < 4096 / 32; ++i) model.push_back(top - 32 * i);
                    break;
                }
                case 'a': {
                    void* expected = model.empty() ? nullptr : model.front();
                    void* e = pool.AllocSlot(false);
                    if (expected != nullptr) {
                        EXPECT_EQ(e, expected) << c.name;
                        model.pop_front();
                    }
                    inUse.push_back(e);
                    break;
                }
                default: {
                    const int32_t expected = std::min<int32_t>(step.n, int32_t(model.size()));
                    int32_t taken = 0;
                    void* e = pool.TakeBatch(step.n, &taken);
                    EXPECT_EQ(taken, expected) << c.name;
                    int32_t walked = 0;
                    for (; e != nullptr; e = *static_cast<void**>(e), ++walked) {
                        ASSERT_FALSE(model.empty()) << c.name;
                        EXPECT_EQ(e, model.front()) << c.name << ": element " << walked;
                        model.pop_front();
                        inUse.push_back(e);
                    }
                    EXPECT_EQ(walked, taken) << c.name;
                    break;
                }
                }
                ASSERT_TRUE(pool.Verify()) << c.name << ": after '" << step.op << "' " << step.n;
                EXPECT_EQ(pool.GetListFreeCount(), int32_t(model.size())) << c.name;
            }
        }
        for (void* e : inUse) EXPECT_TRUE(pool.FreeSlot(e));
        for (void* e : earlier) EXPECT_TRUE(pool.FreeSlot(e));
        EXPECT_TRUE(pool.Verify()) << c.name;
    }
}

// A refill takes a batch that was given back by its recorded last element, without following the
// links inside it: a batch whose inner link skips an element still goes out whole, as given.
TEST(MemoryManager, ARefillTakesARecordedBatchWithoutWalkingIt) {
    static CBucket<32u, 4096u, false> pool;
    std::vector<void*> earlier;
    while (pool.GetFreeCount() > 0) earlier.push_back(pool.AllocSlot(false));
    void* e[4];
    for (void*& p : e) p = pool.AllocSlot(false);
    while (pool.GetFreeCount() > 0) earlier.push_back(pool.AllocSlot(false)); // the batch alone is free
    for (int i = 0; i < 3; ++i) *static_cast<void**>(e[i]) = e[i + 1];
    pool.GiveBatch(e[0], e[3], 4);
    *static_cast<void**>(e[1]) = e[3]; // a walk would now find three elements
    int32_t taken = 0;
    EXPECT_EQ(pool.TakeBatch(4, &taken), e[0]);
    EXPECT_EQ(taken, 4);
    EXPECT_EQ(pool.GetListFreeCount(), 0);
    for (void* p : e) EXPECT_TRUE(pool.FreeSlot(p));
    for (void* p : earlier) EXPECT_TRUE(pool.FreeSlot(p));
    EXPECT_TRUE(pool.Verify());
}

TEST(MemoryManager, ChunksOfSmallElementsFillWholeCacheLines) {
    ExpectAFreshChunkFillsWholeLines<8>();
    ExpectAFreshChunkFillsWholeLines<16>();
    ExpectAFreshChunkFillsWholeLines<32>();
    ExpectAFreshChunkFillsWholeLines<64>();
    ExpectAFreshChunkFillsWholeLines<128>();
}

TEST(MemoryManager, ClearedPoolAllocationIsZero) {
    auto p = static_cast<uint8_t*>(MemoryManager::Alloc(100, __FILE__, __LINE__, false));
    memset(p, 0xCD, 100);
    MemoryManager::Free(p);
    auto q = static_cast<uint8_t*>(MemoryManager::Alloc(100, __FILE__, __LINE__, true));
    EXPECT_TRUE(AllBytes(q, kPools ? 128 : 100, 0));
    MemoryManager::Free(q);
}

TEST(MemoryManager, ReallocWithinAndAcrossClasses) {
    REQUIRE_POOLS();
    auto p = static_cast<uint8_t*>(MemoryManager::Alloc(10, __FILE__, __LINE__, false));
    for (int i = 0; i < 16; ++i) p[i] = uint8_t(i + 1);
    EXPECT_EQ(MemoryManager::Realloc(p, 16, __FILE__, __LINE__), p) << "old size counts as the element size";
    auto q = static_cast<uint8_t*>(MemoryManager::Realloc(p, 12, __FILE__, __LINE__));
    ASSERT_NE(q, p) << "any change of size moves the block";
    for (int i = 0; i < 12; ++i) EXPECT_EQ(q[i], i + 1);
    auto r = static_cast<uint8_t*>(MemoryManager::Realloc(q, 300, __FILE__, __LINE__));
    EXPECT_EQ(PoolOf(r), 512u);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(r[i], i + 1);
    EXPECT_TRUE(AllBytes(r + 16, 300 - 16, 0)) << "the grown tail is cleared";
    auto s = static_cast<uint8_t*>(MemoryManager::Realloc(r, 4, __FILE__, __LINE__));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s[i], i + 1);
    EXPECT_EQ(MemoryManager::Realloc(s, 0, __FILE__, __LINE__), nullptr);
}

TEST(MemoryManager, ReallocOfLargeBlocks) {
    auto p = static_cast<uint8_t*>(MemoryManager::Alloc(2000, __FILE__, __LINE__, false));
    memset(p, 0x11, 2000);
    auto q = static_cast<uint8_t*>(MemoryManager::Realloc(p, 50000, __FILE__, __LINE__));
    EXPECT_TRUE(AllBytes(q, 2000, 0x11));
    EXPECT_TRUE(AllBytes(q + 2000, 48000, 0)) << "growing a large block zero-fills the new tail";
    EXPECT_EQ(MemoryManager::Realloc(q, 50000, __FILE__, __LINE__), q) << "same size keeps the block";
    auto n = static_cast<uint8_t*>(MemoryManager::Realloc(nullptr, 3000, __FILE__, __LINE__));
    EXPECT_TRUE(AllBytes(n, 3000, 0)) << "reallocating null is a cleared allocation";
    void* holder = n;
    EXPECT_EQ(MemoryManager::ReallocPtr(&holder, 6000, __FILE__, __LINE__), holder);
    EXPECT_TRUE(AllBytes(holder, 6000, 0));
    MemoryManager::Free(holder);
    MemoryManager::Free(q);
}

// A system allocator whose blocks sit 64 bytes into what it takes from malloc: the C library cannot
// resize them, so a reallocation that asked it to would stop the process.
int s_offsetAllocs = 0;
int s_offsetFrees = 0;
void* OffsetAlloc(size_t size, bool clear) {
    ++s_offsetAllocs;
    auto block = static_cast<uint8_t*>(clear ? calloc(1, size + 64) : malloc(size + 64));
    return block != nullptr ? block + 64 : nullptr;
}
void OffsetFree(void* block) {
    ++s_offsetFrees;
    free(static_cast<uint8_t*>(block) - 64);
}

// A large block resized to another size no pool serves keeps its live bytes, reads zero from the old
// end to the new, and moves the statistics by the difference; a shrink to a pool's size goes to the
// pool. The growths first free a block filled with 0xEE just above, so that a block grown in place
// into that room finds stale bytes there unless the tail is cleared.
TEST(MemoryManager, ReallocOfALargeBlockKeepsItsBytesAndClearsOnlyTheTail) {
    struct Case {
        uint64_t from;
        uint64_t to;
        unsigned pool; // of the result; 0: a large block
    } cases[] = {
        {4000, 100000, 0},        {100000, 4000, 0},     {600, 601, 0},        {20000, 16385, 0},
        {3000000, 9000000, 0},    {5000, 300, 512},      {5000, 16384, 16384}, {2000, 513, 0},
    };
    for (const Case& c : cases) {
        // The target size taken and given back first: a pool the result moves into has its chunk
        // already, so the figures move by the block alone however the test is run.
        MemoryManager::Free(MemoryManager::Alloc(c.to, __FILE__, __LINE__, false));
        auto p = static_cast<uint8_t*>(MemoryManager::Alloc(c.from, __FILE__, __LINE__, false));
        ASSERT_NE(p, nullptr);
        for (uint64_t i = 0; i < c.from; ++i) p[i] = uint8_t(i * 7 + 1);
        auto stale = static_cast<uint8_t*>(MemoryManager::Alloc(c.to + 4096, __FILE__, __LINE__, false));
        memset(stale, 0xEE, size_t(c.to + 4096));
        MemoryManager::Free(stale);
        const auto before = MemoryManager::GetStats();
        auto q = static_cast<uint8_t*>(MemoryManager::Realloc(p, c.to, __FILE__, __LINE__));
        ASSERT_NE(q, nullptr) << c.from << " -> " << c.to;
        const auto after = MemoryManager::GetStats();
        const uint64_t live = std::min(c.from, c.to);
        bool kept = true;
        for (uint64_t i = 0; i < live; ++i) kept = kept && q[i] == uint8_t(i * 7 + 1);
        EXPECT_TRUE(kept) << c.from << " -> " << c.to << ": the live bytes survive";
        EXPECT_TRUE(AllBytes(q + live, size_t(c.to - live), 0)) << c.from << " -> " << c.to << ": the tail is zero";
        EXPECT_EQ(PoolOf(q), kPools ? c.pool : 0u) << c.from << " -> " << c.to;
        const uint64_t nowLarge = PoolOf(q) == 0 ? c.to : 0;
        EXPECT_EQ(after.bytesNow, before.bytesNow - c.from + nowLarge) << c.from << " -> " << c.to;
        EXPECT_EQ(after.totalBytes64, before.totalBytes64 - c.from + nowLarge) << c.from << " -> " << c.to;
        EXPECT_EQ(after.totalBytes32, int32_t(uint32_t(before.totalBytes32) - uint32_t(c.from) + uint32_t(nowLarge)))
            << c.from << " -> " << c.to;
        EXPECT_EQ(after.liveBlocks, before.liveBlocks - (nowLarge == 0 ? 1 : 0)) << c.from << " -> " << c.to;
        EXPECT_GE(after.peakBytes, after.bytesNow);
        MemoryManager::Free(q);
    }
}

// With the system allocator replaced, a large block is moved through it (its blocks have no resize):
// one allocation and one free of its own, the live bytes copied and the tail cleared.
TEST(MemoryManager, ReallocThroughAReplacedSystemAllocatorMovesTheBlock) {
    REQUIRE_POOLS(); // without pools the replaced allocator would also take the test's own blocks
    for (uint64_t to : {uint64_t(90000), uint64_t(1500)}) {
        MemoryManager::SetSystemAllocator(OffsetAlloc, OffsetFree);
        auto p = static_cast<uint8_t*>(MemoryManager::Alloc(3000, __FILE__, __LINE__, false));
        ASSERT_NE(p, nullptr);
        memset(p, 0x42, 3000);
        s_offsetAllocs = 0;
        s_offsetFrees = 0;
        auto q = static_cast<uint8_t*>(MemoryManager::Realloc(p, to, __FILE__, __LINE__));
        const int allocs = s_offsetAllocs;
        const int frees = s_offsetFrees;
        MemoryManager::Free(q);
        MemoryManager::SetSystemAllocator(nullptr, nullptr);
        EXPECT_EQ(allocs, 1) << to;
        EXPECT_EQ(frees, 1) << to;
    }
    MemoryManager::SetSystemAllocator(OffsetAlloc, OffsetFree);
    auto p = static_cast<uint8_t*>(MemoryManager::Alloc(3000, __FILE__, __LINE__, false));
    memset(p, 0x42, 3000);
    auto q = static_cast<uint8_t*>(MemoryManager::Realloc(p, 90000, __FILE__, __LINE__));
    const bool kept = AllBytes(q, 3000, 0x42);
    const bool cleared = AllBytes(q + 3000, 87000, 0);
    MemoryManager::Free(q);
    MemoryManager::SetSystemAllocator(nullptr, nullptr);
    EXPECT_TRUE(kept);
    EXPECT_TRUE(cleared);
}

// Minor page faults taken by this thread so far.
long ThreadMinorFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

TEST(MemoryManager, ALargeBlockFreedAndTakenAgainUsesThePagesTheProcessKept) {
    REQUIRE_POOLS();
    // A block past the system allocator's default threshold for mapping blocks of their own made,
    // written and freed, then the same again, as a game's array or buffer built and dropped every
    // step, or a connection's block for a 16 MB packet with its header (cleared, as a socket's
    // carry block is made): the second takes no fresh pages from the system.
    struct Case {
        size_t size;
        bool clear;
    } cases[] = {{size_t(8) << 20, false}, {(size_t(16) << 20) + 12, true}, {size_t(24) << 20, false}};
    for (const Case& c : cases) {
        auto cycle = [&c] {
            auto p = static_cast<uint8_t*>(MemoryManager::Alloc(c.size, __FILE__, __LINE__, c.clear));
            ASSERT_NE(p, nullptr);
            for (size_t i = 0; i < c.size; i += 4096) p[i] = 1;
            MemoryManager::Free(p);
        };
        cycle();
        const long before = ThreadMinorFaults();
        cycle();
        EXPECT_LT(ThreadMinorFaults() - before, 256) << c.size << " bytes, " << c.size / 4096 << " pages";
    }
}

TEST(MemoryManagerDeathTest, ReallocOfForeignPointerStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    alignas(16) static uint8_t foreign[256] = {};
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            MemoryManager::Realloc(foreign + 128, 64, __FILE__, __LINE__);
        },
        "Why are we reallocing a block that we didn't alloc\\?!");
}

TEST(MemoryManager, IsAllocatedAndAlignedBlocks) {
    void* large = MemoryManager::Alloc(5000, __FILE__, __LINE__, false);
    EXPECT_TRUE(MemoryManager::IsAllocated(large));
    EXPECT_FALSE(MemoryManager::IsAllocated(nullptr));
    static uint8_t data[64] = {};
    EXPECT_FALSE(MemoryManager::IsAllocated(data + 32));
    if (kPools) {
        void* small = MemoryManager::Alloc(24, __FILE__, __LINE__, false);
        EXPECT_FALSE(MemoryManager::IsAllocated(small));
        MemoryManager::Free(small);
    }
    MemoryManager::Free(large);

    for (int32_t alignment = 16; alignment <= 4096; alignment *= 2) {
        for (uint64_t size : {uint64_t(1), uint64_t(100), uint64_t(600), uint64_t(20000)}) {
            auto p = static_cast<uint8_t*>(MemoryManager::AllocAligned(size, alignment, __FILE__, __LINE__));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % uint64_t(alignment), 0u) << alignment << " " << size;
            memset(p, 0x33, size_t(size));
            bool pooled = PoolOf(p) != 0;
            EXPECT_EQ(MemoryManager::IsAllocated(p), !pooled)
                << "large aligned blocks are found through their tag";
            auto grown = static_cast<uint8_t*>(MemoryManager::Realloc(p, size + 7000, __FILE__, __LINE__));
            EXPECT_TRUE(AllBytes(grown, size_t(size), 0x33)) << "an aligned block keeps its bytes when moved";
            MemoryManager::Free(grown);
        }
    }
    CaptureStdout out;
    EXPECT_EQ(MemoryManager::AllocAligned(64, 48, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(MemoryManager::AllocAligned(64, 0, __FILE__, __LINE__), nullptr);
    EXPECT_NE(out.Finish().find("not a power of two"), std::string::npos);
}

TEST(MemoryManager, AlignedFreeReleasesTheUnderlyingBlock) {
    auto before = MemoryManager::GetStats();
    void* p = MemoryManager::AllocAligned(10000, 4096, __FILE__, __LINE__);
    EXPECT_EQ(MemoryManager::GetStats().liveBlocks, before.liveBlocks + 1);
    MemoryManager::Free(p);
    auto after = MemoryManager::GetStats();
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.bytesNow, before.bytesNow);
}

TEST(MemoryManager, LargeBlockStatistics) {
    auto before = MemoryManager::GetStats();
    void* p = MemoryManager::Alloc(1000, __FILE__, __LINE__, false);
    // 1,000 bytes is a large block only before start or without pools; use a size no pool serves.
    MemoryManager::Free(p);
    void* q = MemoryManager::Alloc(1000000, __FILE__, __LINE__, false);
    auto during = MemoryManager::GetStats();
    EXPECT_EQ(during.bytesNow, before.bytesNow + 1000000);
    EXPECT_EQ(during.liveBlocks, before.liveBlocks + 1);
    EXPECT_EQ(during.totalBytes64, before.totalBytes64 + 1000000);
    MemoryManager::Free(q);
    auto after = MemoryManager::GetStats();
    EXPECT_EQ(after.bytesNow, before.bytesNow);
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.totalBytes64, before.totalBytes64);
    EXPECT_GE(after.peakBytes, before.bytesNow + 1000000) << "the peak stays raised";
}

TEST(MemoryManager, PoolMemoryRisesByElementSizeOnFree) {
    REQUIRE_POOLS();
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i) blocks.push_back(MemoryManager::Alloc(200, __FILE__, __LINE__, false));
    int64_t before = MemoryManager::GetPoolMemory();
    for (void* p : blocks) MemoryManager::Free(p);
    EXPECT_EQ(MemoryManager::GetPoolMemory(), before + 4 * 256);
}

// Enough blocks that the thread's cache of each pool fills, gives half back to the pool and refills
// while they come and go: the figures count a cached element as free wherever it sits.
TEST(MemoryManager, PoolFiguresStayExactWhileElementsMoveBetweenCacheAndPool) {
    REQUIRE_POOLS();
    for (unsigned size : {8u, 16u, 32u, 64u, 128u, 256u, 512u, 16384u}) {
        std::vector<void*> blocks;
        for (int i = 0; i < 700; ++i) blocks.push_back(MemoryManager::Alloc(size, __FILE__, __LINE__, false));
        CBucketBase* pool = MemoryManager::FindBucket(blocks[0]);
        ASSERT_NE(pool, nullptr) << size;
        const int32_t used = pool->GetUsedCount();
        const int32_t free = pool->GetFreeCount();
        const int64_t memory = MemoryManager::GetPoolMemory();
        for (size_t i = 0; i < blocks.size(); ++i) {
            MemoryManager::Free(blocks[i]);
            const auto n = int32_t(i + 1);
            ASSERT_EQ(pool->GetFreeCount(), free + n) << size << " after " << n << " frees";
            ASSERT_EQ(pool->GetUsedCount(), used - n) << size << " after " << n << " frees";
            ASSERT_EQ(MemoryManager::GetPoolMemory(), memory + int64_t(n) * size) << size;
        }
        if (size <= 512)
            EXPECT_GT(MemoryManager::TestThreadCachedElements(size), 0) << size << ": freed blocks wait in the cache";
        else
            EXPECT_EQ(MemoryManager::TestThreadCachedElements(size), 0) << "the 16 KiB pool is not cached";
        EXPECT_TRUE(MemoryManager::VerifyBuckets()) << size;
        // Taken again, the most recently freed block comes back first.
        void* again = MemoryManager::Alloc(size, __FILE__, __LINE__, false);
        EXPECT_EQ(again, blocks.back()) << size;
        EXPECT_EQ(pool->GetFreeCount(), free + int32_t(blocks.size()) - 1) << size;
        MemoryManager::Free(again);
    }
}

TEST(MemoryManager, UsageCountsPoolElementsFreedAsFreeAndKeepsThePeak) {
    REQUIRE_POOLS();
    void* blocks[4];
    for (void*& p : blocks) p = MemoryManager::Alloc(200, __FILE__, __LINE__, false);
    int64_t used = 0, freeBytes = 0, peak = 0;
    MemoryManager::GetUsage(&used, &freeBytes, &peak);
    EXPECT_GE(peak, used);
    EXPECT_GE(freeBytes, MemoryManager::GetPoolMemory());
    for (void* p : blocks) MemoryManager::Free(p);
    int64_t usedAfter = 0, freeAfter = 0, peakAfter = 0;
    MemoryManager::GetUsage(&usedAfter, &freeAfter, &peakAfter);
    // The pool keeps the elements: the C library's figures stay, the pools' free bytes grow.
    EXPECT_EQ(used - usedAfter, 4 * 256);
    EXPECT_EQ(freeAfter - freeBytes, 4 * 256);
    EXPECT_EQ(peakAfter, peak);
    EXPECT_EQ(MemoryManager::GetStats().peakBytes, uint64_t(peakAfter)) << "the peak is stored back";
}

struct Figures {
    std::map<std::string, int64_t> values;
};

TEST(MemoryManager, DumpUsageReportsAndPrintsTheSameFigures) {
    Figures f;
    CaptureStdout out;
    MemoryManager::DumpUsage([](void* user, const char* name,
                                int64_t value) { static_cast<Figures*>(user)->values[name] = value; },
                             &f, false);
    std::string text = out.Finish();
    ASSERT_TRUE(f.values.count("totalUsed"));
    ASSERT_TRUE(f.values.count("peakUsage"));
    int64_t used = f.values["totalUsed"];
    char expected[200];
    snprintf(expected, sizeof expected, "Total memory used = %lld (0x%08llx) bytes %.2fMB\n", (long long)used,
             (unsigned long long)used, double(float(used) * 0.0009765625f * 0.0009765625f));
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_NE(text.find("Peak memory used = "), std::string::npos);
    EXPECT_GE(f.values["peakUsage"], used);

    CaptureStdout quiet;
    MemoryManager::DumpUsage(nullptr, nullptr, true);
    EXPECT_EQ(quiet.Finish(), "");
}

void* FailingAlloc(size_t, bool) {
    return nullptr;
}

TEST(MemoryManager, FailedSystemAllocationIsReportedAfterTheUsageDump) {
    MemoryManager::SetSystemAllocator(FailingAlloc, nullptr);
    CaptureStdout out;
    void* p = MemoryManager::Alloc(1 << 20, __FILE__, __LINE__, false);
    bool threw = false;
    try {
        void* q = ::operator new(100000);
        ::operator delete(q);
    } catch (const std::bad_alloc&) {
        threw = true;
    }
    void* r = ::operator new(100000, std::nothrow);
    MemoryManager::SetSystemAllocator(nullptr, nullptr);
    std::string text = out.Finish();
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(threw) << "the throwing operator new throws std::bad_alloc";
    EXPECT_EQ(r, nullptr) << "the nothrow form returns null";
    size_t dump = text.find("Total memory used = ");
    size_t failure = text.find("Memory allocation failed: Attempting to allocate 1048576 bytes\n");
    ASSERT_NE(failure, std::string::npos) << text;
    EXPECT_LT(dump, failure);
    EXPECT_NE(text.find("Memory allocation failed: Attempting to allocate 100000 bytes\n"),
              std::string::npos);
}

// Blocks of 4 GiB and more keep their whole size. The "system allocator" here reserves address space
// without backing it, so the test touches only a few pages.
constexpr size_t kHuge = (size_t(1) << 32) + 100;
void* ReserveAlloc(size_t size, bool) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}
void ReserveFree(void* block) {
    munmap(block, kHuge + 32);
}

TEST(MemoryManager, BlocksOfFourGigabytesKeepTheirSize) {
    MemoryManager::SetSystemAllocator(ReserveAlloc, ReserveFree);
    auto before = MemoryManager::GetStats();
    auto p = static_cast<uint8_t*>(MemoryManager::Alloc(kHuge, __FILE__, __LINE__, false));
    MemoryManager::SetSystemAllocator(nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MemoryManager::GetStats().bytesNow, before.bytesNow + kHuge);
    for (int i = 0; i < 200; ++i) p[i] = uint8_t(i);
    MemoryManager::SetSystemAllocator(nullptr, ReserveFree);
    auto q = static_cast<uint8_t*>(MemoryManager::Realloc(p, 200, __FILE__, __LINE__));
    MemoryManager::SetSystemAllocator(nullptr, nullptr);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(q[i], uint8_t(i)) << "all 200 bytes survive the shrink";
    MemoryManager::Free(q);
    EXPECT_EQ(MemoryManager::GetStats().bytesNow, before.bytesNow);
}

TEST(MemoryManager, OperatorNewIsZeroedAndServesTheStandardLibrary) {
    auto p = static_cast<uint8_t*>(::operator new(300));
    EXPECT_TRUE(AllBytes(p, 300, 0));
    memset(p, 0xEE, 300);
    ::operator delete(p);
    auto q = static_cast<uint8_t*>(::operator new(300));
    EXPECT_TRUE(AllBytes(q, 300, 0)) << "a reused element is zeroed again";
    ::operator delete(q, size_t(300));

    void* zero1 = ::operator new(0);
    void* zero2 = ::operator new(0);
    EXPECT_NE(zero1, nullptr) << "callers of new rely on a distinct non-null block";
    EXPECT_NE(zero1, zero2);
    ::operator delete(zero1);
    ::operator delete(zero2);

    std::map<std::string, std::vector<int>> m;
    for (int i = 0; i < 1000; ++i) m["key" + std::to_string(i)].assign(size_t(i % 50), i);
    size_t total = 0;
    for (auto& [k, v] : m) total += v.size();
    EXPECT_EQ(total, 20 * (0 + 49) * 50 / 2);

    struct alignas(256) Wide {
        char c[300];
    };
    auto w = new Wide;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(w) % 256, 0u);
    delete w;
    // The zeroed bytes are checked on the block itself: to the compiler, the bytes of an object that a
    // new-expression made without an initialiser are indeterminate whatever the block held (clang folds
    // a read of them).
    void* block = ::operator new(sizeof(Wide), std::align_val_t(alignof(Wide)));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 256, 0u);
    EXPECT_TRUE(AllBytes(block, sizeof(Wide), 0));
    memset(block, 0xEE, sizeof(Wide));
    ::operator delete(block, std::align_val_t(alignof(Wide)));
    block = ::operator new(sizeof(Wide), std::align_val_t(alignof(Wide)));
    EXPECT_TRUE(AllBytes(block, sizeof(Wide), 0)) << "a reused aligned block is zeroed again";
    ::operator delete(block, sizeof(Wide), std::align_val_t(alignof(Wide)));
}

TEST(MemoryManager, CStyleEntryPoints) {
    auto c = static_cast<uint8_t*>(MemoryManager::CCalloc(10, 30));
    EXPECT_TRUE(AllBytes(c, 300, 0));
    char* d = MemoryManager::CStrdup("hello");
    EXPECT_STREQ(d, "hello");
    EXPECT_EQ(MemoryManager::CStrdup(nullptr), nullptr);
    auto r = static_cast<char*>(MemoryManager::CRealloc(d, 1000));
    EXPECT_STREQ(r, "hello");
    MemoryManager::CFree(r);
    MemoryManager::CFree(c);
    void* m = MemoryManager::CMalloc(40);
    EXPECT_NE(m, nullptr);
    MemoryManager::CFree(m);
    CaptureStdout out;
    EXPECT_EQ(MemoryManager::CCalloc(SIZE_MAX / 2, 4), nullptr) << "an overflowing product is a failure";
    EXPECT_NE(out.Finish().find("Memory allocation failed"), std::string::npos);
}

TEST(MemoryManagerDeathTest, FreeingAMisalignedPoolPointerStops) {
    REQUIRE_POOLS();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            auto p = static_cast<uint8_t*>(MemoryManager::Alloc(64, __FILE__, __LINE__, false));
            MemoryManager::Free(p + 8);
        },
        "inside a pool chunk but is no element");
}

// Elements given back are linked on after the element a pool records as its free list's end; a record
// that names a block in use instead would have the next batch written into that block.
TEST(MemoryManagerDeathTest, AFreeListWhoseRecordedEndIsNotItsEndStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    using Pool = CBucket<32u, 4096u, false>;
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            static Pool pool;
            void* inUse = pool.AllocSlot(false);
            if (!pool.Verify()) abort(); // healthy so far: the rest of the chunk is free
            pool.m_freeTail = inUse;
            pool.Verify();
        },
        "the free list of the 32-byte pool is corrupt");
}

// The same, once the thread has freed an element of the chunk (so the free's fast road knows the
// chunk): a position between elements of each cached pool still stops the process.
TEST(MemoryManagerDeathTest, FreeingAMisalignedPointerOfAChunkTheThreadKnowsStops) {
    REQUIRE_POOLS();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        uint64_t size;
        uintptr_t offset;
    } cases[] = {{8, 4}, {16, 8}, {64, 32}, {512, 8}, {512, 256}};
    for (const Case& c : cases) {
        EXPECT_DEATH(
            {
                dup2(STDERR_FILENO, STDOUT_FILENO);
                auto a = static_cast<uint8_t*>(MemoryManager::Alloc(c.size, __FILE__, __LINE__, false));
                auto b = static_cast<uint8_t*>(MemoryManager::Alloc(c.size, __FILE__, __LINE__, false));
                MemoryManager::Free(a);
                MemoryManager::Free(b + c.offset);
            },
            "inside a pool chunk but is no element")
            << c.size << " + " << c.offset;
    }
}

// The 16 KiB pool has no thread cache: its elements go straight back to its free list, also when the
// thread has met their chunk before.
TEST(MemoryManager, SixteenKilobyteElementsGoBackToTheirPoolNotACache) {
    REQUIRE_POOLS();
    void* a = MemoryManager::Alloc(16384, __FILE__, __LINE__, false);
    void* b = MemoryManager::Alloc(16384, __FILE__, __LINE__, false);
    CBucketBase* pool = MemoryManager::FindBucket(a);
    ASSERT_NE(pool, nullptr);
    MemoryManager::Free(a);
    const int32_t listed = pool->GetListFreeCount();
    MemoryManager::Free(b);
    EXPECT_EQ(pool->GetListFreeCount(), listed + 1);
    EXPECT_EQ(MemoryManager::TestThreadCachedElements(16384), 0);
    EXPECT_TRUE(MemoryManager::VerifyBuckets());
}

// Frees look a pointer up in the map of the granules the pools' chunks reach into before searching
// the registry: every element of every pool lies in a marked granule (chunks of several granules,
// their first and last elements included), and the inside of a block mapped on its own is unmarked.
TEST(MemoryManager, EveryPoolElementLiesInAGranuleTheFreeLookupKnows) {
    REQUIRE_POOLS();
    for (uint64_t size : {uint64_t(8), uint64_t(64), uint64_t(512), uint64_t(16384)}) {
        // More elements than two chunks hold, so whole chunks and their ends are covered.
        const size_t count = size_t((uint64_t(5) << 20) / size);
        std::vector<void*> taken(count);
        for (auto& p : taken) p = MemoryManager::Alloc(size, __FILE__, __LINE__, false);
        size_t unmarked = 0;
        for (void* p : taken) {
            if (!MemoryManager::TestNearAChunk(p)) ++unmarked;
            if (!MemoryManager::TestNearAChunk(static_cast<uint8_t*>(p) + size - 1)) ++unmarked;
        }
        for (void* p : taken) EXPECT_EQ(PoolOf(p), unsigned(size));
        for (void* p : taken) MemoryManager::Free(p);
        EXPECT_EQ(unmarked, 0u) << "elements of " << size << " bytes";
    }
    constexpr size_t kMapped = size_t(64) << 20; // past the threshold for blocks mapped on their own
    auto big = static_cast<uint8_t*>(MemoryManager::Alloc(kMapped, __FILE__, __LINE__, false));
    ASSERT_NE(big, nullptr);
    EXPECT_FALSE(MemoryManager::TestNearAChunk(big + kMapped / 2));
    EXPECT_EQ(PoolOf(big + kMapped / 2), 0u);
    EXPECT_TRUE(MemoryManager::IsAllocated(big));
    MemoryManager::Free(big);
}

TEST(MemoryManager, VerifyBucketsPassesOnHealthyPools) {
    std::vector<void*> v;
    for (int i = 1; i < 600; i += 7)
        v.push_back(MemoryManager::Alloc(uint64_t(i), __FILE__, __LINE__, false));
    for (size_t i = 0; i < v.size(); i += 2) MemoryManager::Free(v[i]);
    CaptureStdout capture;
    EXPECT_TRUE(MemoryManager::VerifyBuckets());
    EXPECT_EQ(capture.Finish(), "");
    for (size_t i = 1; i < v.size(); i += 2) MemoryManager::Free(v[i]);
}

TEST(MemoryManager, VerifyBucketsReportsEachPoolWhoseFreeCountDisagreesWithItsFreeList) {
    struct Case {
        unsigned pool;
        int32_t damage;
    } cases[] = {{8, 1}, {16, -1}, {32, 3}, {64, 1}, {128, -2}, {256, 1}, {512, 1}, {16384, 1}};
    for (const Case& c : cases) {
        // The pool is in use (with the pools on), so its free list holds elements.
        void* held = MemoryManager::Alloc(c.pool, __FILE__, __LINE__, false);
        const int32_t before = PoolFreeCount(held);
        MemoryManager::TestAdjustBucketFreeCount(c.pool, c.damage);
        std::string printed;
        bool agree;
        {
            CaptureStdout capture;
            agree = MemoryManager::VerifyBuckets();
            printed = capture.Finish();
        }
        MemoryManager::TestAdjustBucketFreeCount(c.pool, -c.damage);
        EXPECT_FALSE(agree) << c.pool;
        EXPECT_EQ(printed, "Memory manager: the free count of the " + std::to_string(c.pool) + "-byte pool (" +
                               std::to_string(before + c.damage) + ") disagrees with its free list\n");
        // Repaired, every pool agrees again and nothing is printed.
        CaptureStdout capture;
        EXPECT_TRUE(MemoryManager::VerifyBuckets()) << c.pool;
        EXPECT_EQ(capture.Finish(), "") << c.pool;
        MemoryManager::Free(held);
    }
    // Two damaged pools are both reported, smallest first.
    MemoryManager::TestAdjustBucketFreeCount(512, 1);
    MemoryManager::TestAdjustBucketFreeCount(16, 1);
    std::string printed;
    {
        CaptureStdout capture;
        EXPECT_FALSE(MemoryManager::VerifyBuckets());
        printed = capture.Finish();
    }
    MemoryManager::TestAdjustBucketFreeCount(512, -1);
    MemoryManager::TestAdjustBucketFreeCount(16, -1);
    const size_t sixteen = printed.find("the free count of the 16-byte pool");
    const size_t fiveTwelve = printed.find("the free count of the 512-byte pool");
    ASSERT_NE(sixteen, std::string::npos) << printed;
    ASSERT_NE(fiveTwelve, std::string::npos) << printed;
    EXPECT_LT(sixteen, fiveTwelve);
    EXPECT_TRUE(MemoryManager::VerifyBuckets());
}

} // namespace

} // namespace memory_manager_test
