// The per-thread allocation caches of the memory manager's pools, under several threads: no element
// goes to two holders at once, a thread that ends gives back every element its cache held, and a
// thread's fresh blocks share no cache line with blocks another thread is using.
// Also built and run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <cstring>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "Platform/Bucket.h"
#include "Platform/MemoryManager.h"

namespace {

#if QX_MM_SYSTEM_MALLOC
constexpr bool kPools = false;
#else
constexpr bool kPools = true;
#endif

constexpr unsigned kCachedSizes[] = {8, 16, 32, 64, 128, 256, 512};

// The manager's pool that serves blocks of size (allocates one to find it).
CBucketBase* PoolFor(unsigned size) {
    void* probe = MemoryManager::Alloc(size, __FILE__, __LINE__, false);
    CBucketBase* pool = MemoryManager::FindBucket(probe);
    MemoryManager::Free(probe);
    return pool;
}

// Elements of pool that live threads other than this one hold in their caches.
int32_t CachedByOtherThreads(CBucketBase* pool) {
    return pool->GetFreeCount() - pool->GetListFreeCount() -
           MemoryManager::TestThreadCachedElements(pool->GetElementSize());
}

// Each round, every thread takes blocks of each cached size and stamps them with its own mark; once
// all have done so, each checks that its blocks still carry its mark (an element handed to two
// threads would carry the other's) and the addresses of all live blocks are compared. Then each
// thread frees its neighbour's blocks, so elements move between the threads' caches.
TEST(MemoryCacheConcurrency, NoElementIsHandedOutTwice) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 6;
    constexpr int kBlocksPerSize = 300; // more than a cache holds: refills and spills happen
    std::vector<std::vector<uint8_t*>> held(kThreads);
    std::vector<int> overwritten(kThreads, 0);
    std::vector<uint8_t*> everyBlock;
    int duplicates = 0;
    std::barrier sync(kThreads, [&]() noexcept {
        // Runs on one thread while the others wait: every block is live here.
        everyBlock.clear();
        for (auto& blocks : held) everyBlock.insert(everyBlock.end(), blocks.begin(), blocks.end());
        std::sort(everyBlock.begin(), everyBlock.end());
        if (std::adjacent_find(everyBlock.begin(), everyBlock.end()) != everyBlock.end()) ++duplicates;
    });
    auto work = [&](int me) {
        for (int round = 0; round < kRounds; ++round) {
            const auto mark = uint8_t(1 + me + kThreads * round);
            for (unsigned size : kCachedSizes)
                for (int i = 0; i < kBlocksPerSize; ++i) {
                    auto p = static_cast<uint8_t*>(MemoryManager::Alloc(size, __FILE__, __LINE__, false));
                    memset(p, mark, size);
                    held[me].push_back(p);
                }
            sync.arrive_and_wait();
            for (uint8_t* p : held[me])
                if (p[0] != mark || p[7] != mark) ++overwritten[me];
            sync.arrive_and_wait();
            // Free the neighbour's blocks; it frees ours.
            const int neighbour = (me + 1) % kThreads;
            for (uint8_t* p : held[neighbour]) MemoryManager::Free(p);
            sync.arrive_and_wait();
            held[me].clear(); // the previous thread freed them
            sync.arrive_and_wait();
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
    for (auto& t : threads) t.join();
    EXPECT_EQ(duplicates, 0) << "an address was live in two places at once";
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(overwritten[t], 0) << "thread " << t;
    EXPECT_TRUE(MemoryManager::VerifyBuckets());
}

// Threads end while their caches hold elements of every cached pool; afterwards no cache of theirs
// is counted, the pools' free and used counts account for every element, and the pools verify.
TEST(MemoryCacheConcurrency, AThreadThatEndsGivesBackWhatItsCacheHeld) {
    if (!kPools) GTEST_SKIP() << "pools are off in this build (every block comes from malloc)";
    constexpr int kThreads = 4;
    constexpr int kBlocks = 200;
    struct Before {
        CBucketBase* pool;
        int32_t othersCached;
        int32_t used;
        int32_t free;
    };
    // Every container is sized before the counts are taken: its own blocks must not move them.
    constexpr size_t kSizes = std::size(kCachedSizes);
    std::vector<Before> before;
    before.reserve(kSizes);
    std::vector<std::vector<void*>> kept(kThreads);
    std::vector<std::vector<void*>> mine(kThreads);
    std::vector<std::vector<int32_t>> cachedAtEnd(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        kept[size_t(t)].reserve(kSizes * kBlocks);
        mine[size_t(t)].resize(kBlocks);
        cachedAtEnd[size_t(t)].resize(kSizes);
    }
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (unsigned size : kCachedSizes) {
        CBucketBase* pool = PoolFor(size);
        ASSERT_NE(pool, nullptr) << size;
        before.push_back({pool, CachedByOtherThreads(pool), pool->GetUsedCount(), pool->GetFreeCount()});
    }

    // Each thread keeps half of its blocks for this thread to free and frees the other half, which
    // stay in its cache when it ends.
    // (The threads' own start-up blocks are taken here and freed by the threads as they end.)
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (size_t k = 0; k < kSizes; ++k) {
                const unsigned size = kCachedSizes[k];
                for (auto& p : mine[size_t(t)]) p = MemoryManager::Alloc(size, __FILE__, __LINE__, true);
                for (int i = 0; i < kBlocks; ++i) {
                    if (i % 2 == 0)
                        kept[size_t(t)].push_back(mine[size_t(t)][size_t(i)]);
                    else
                        MemoryManager::Free(mine[size_t(t)][size_t(i)]);
                }
                cachedAtEnd[size_t(t)][k] = MemoryManager::TestThreadCachedElements(size);
            }
        });
    for (auto& t : threads) t.join();

    for (size_t k = 0; k < before.size(); ++k) {
        const Before& b = before[k];
        const unsigned size = kCachedSizes[k];
        for (int t = 0; t < kThreads; ++t)
            EXPECT_GT(cachedAtEnd[size_t(t)][k], 0) << size << ": thread " << t << " ended holding cached elements";
        EXPECT_EQ(CachedByOtherThreads(b.pool), b.othersCached) << size << ": no ended thread's cache is counted";
        EXPECT_EQ(b.pool->GetUsedCount(), b.used + kThreads * kBlocks / 2) << size << ": only the kept blocks are in use";
    }
    EXPECT_TRUE(MemoryManager::VerifyBuckets());

    for (auto& blocks : kept)
        for (void* p : blocks) MemoryManager::Free(p);
    for (size_t k = 0; k < before.size(); ++k) {
        const Before& b = before[k];
        EXPECT_EQ(b.pool->GetUsedCount(), b.used) << kCachedSizes[k];
        EXPECT_GE(b.pool->GetFreeCount(), b.free) << kCachedSizes[k] << ": every element is free again";
    }
    EXPECT_TRUE(MemoryManager::VerifyBuckets());
}

// Runs work on a thread of its own. The thread's start-up record (made here, freed by the thread) is
// padded past the sizes under test, so that it neither takes one of their blocks nor leaves one here.
template <class F> void RunOnAThreadOfItsOwn(F work) {
    struct Padded {
        F work;
        char room[64];
        void operator()() { work(); }
    };
    std::thread(Padded{work, {}}).join();
}

// Blocks smaller than a cache line, allocated by one thread, half of them freed there and half handed
// to this thread, which frees them too: those now head this thread's cache, the next blocks it hands
// out, while their neighbours in the same lines went back to the pool when the first thread ended.
// The next thread to refill must not be handed those neighbours ahead of the pool's other free
// elements, or its writes and this thread's would share lines. The pool's list and this thread's
// cache are emptied first, so that what follows the given-back elements on the list is known: a
// fresh chunk.
TEST(MemoryCacheConcurrency, AFreshThreadsBlocksShareNoCacheLineWithBlocksAnotherThreadFreed) {
    if (!kPools) GTEST_SKIP() << "pools are off in this build (every block comes from malloc)";
    constexpr int kBlocks = 64;
    for (unsigned size : {8u, 16u, 32u}) {
        CBucketBase* pool = PoolFor(size);
        ASSERT_NE(pool, nullptr) << size;
        std::vector<void*> drained;
        drained.reserve(size_t(pool->GetListFreeCount() + MemoryManager::TestThreadCachedElements(size)) +
                        256);
        while (pool->GetListFreeCount() > 0 || MemoryManager::TestThreadCachedElements(size) > 0)
            drained.push_back(MemoryManager::Alloc(size, __FILE__, __LINE__, false));

        std::vector<void*> handed;
        handed.reserve(kBlocks / 2);
        RunOnAThreadOfItsOwn([&] {
            void* blocks[kBlocks];
            for (auto& p : blocks) p = MemoryManager::Alloc(size, __FILE__, __LINE__, false);
            for (int i = 0; i < kBlocks; ++i) {
                if (i % 2 == 0)
                    handed.push_back(blocks[i]);
                else
                    MemoryManager::Free(blocks[i]);
            }
        });
        for (void* p : handed) MemoryManager::Free(p);

        uintptr_t fresh[kBlocks];
        RunOnAThreadOfItsOwn([&] {
            void* blocks[kBlocks];
            for (auto& p : blocks) p = MemoryManager::Alloc(size, __FILE__, __LINE__, false);
            for (int i = 0; i < kBlocks; ++i) fresh[i] = reinterpret_cast<uintptr_t>(blocks[i]);
            for (void* p : blocks) MemoryManager::Free(p);
        });

        std::set<uintptr_t> linesHeldHere;
        for (void* p : handed) linesHeldHere.insert(reinterpret_cast<uintptr_t>(p) / 64);
        int shared = 0;
        for (uintptr_t q : fresh) shared += int(linesHeldHere.count(q / 64));
        EXPECT_EQ(shared, 0) << size << "-byte blocks of the fresh thread in lines this thread's cache heads";
        for (void* p : drained) MemoryManager::Free(p);
        EXPECT_TRUE(MemoryManager::VerifyBuckets()) << size;
    }
}

} // namespace
