// Multi-threaded tests: also built and run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

TEST(RWLockConcurrency, WritersExcludeAndReadersShare) {
    RWLock lock;
    RWLock_Init(&lock);
    int64_t counter = 0; // guarded by lock
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                RWLockWriteGuard g(&lock);
                ++counter;
            }
        });
    for (auto& w : writers) w.join();
    // 4 threads x 20000 additions. The counter is a plain int64_t, so two writers inside at once
    // could lose an addition and leave the total short.
    EXPECT_EQ(counter, 80000);

    RWLock_ReadLock(&lock);
    int second = -1;
    std::thread reader([&] {
        // The try calls return at once instead of waiting, so a wrong answer shows as a result
        // code and not as a hang. They run on other threads because this one already holds the
        // read lock.
        second = pthread_rwlock_tryrdlock(&lock.l);
        // Unlocked by the thread that took it, and only if it was taken. It is gone before the
        // writer tries, so the main thread's hold alone must keep the writer out.
        if (second == 0) RWLock_Unlock(&lock);
    });
    reader.join();
    int writer = -1;
    std::thread w([&] { writer = pthread_rwlock_trywrlock(&lock.l); });
    w.join();
    RWLock_Unlock(&lock);
    EXPECT_EQ(second, 0) << "a second reader gets in beside the first";
    EXPECT_EQ(writer, EBUSY) << "a writer is kept out while a reader holds the lock";
    RWLock_Destroy(&lock);
}

TEST(MutexConcurrency, CountsUnderTheMutexAreExact) {
    Mutex m;
    Mutex_Init(&m, "CountMutex");
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                MutexLock outer(&m);
                // The second lock by the same thread must succeed without waiting. inner is
                // destroyed first, so the mutex stays held until outer goes.
                MutexLock inner(&m); // recursive
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
    Mutex_Destroy(&m);
}

// Several threads allocate, check and free blocks of every class, and hand some of them to other
// threads to free. Ends after a fixed number of iterations.
TEST(MemoryManagerConcurrency, PoolsSurviveConcurrentAllocAndFree) {
    constexpr int kThreads = 4;
    constexpr int kIterations = 20000;
    std::mutex handoffMutex;
    std::vector<std::pair<uint8_t*, size_t>> handoff;
    std::atomic<int> corrupt{0};

    auto work = [&](int seed) {
        std::mt19937 rng{uint32_t(seed)};
        std::vector<std::pair<uint8_t*, size_t>> mine;
        for (int i = 0; i < kIterations; ++i) {
            size_t size = (rng() % 16 == 0) ? 16384 : 1 + rng() % 600;
            auto p = static_cast<uint8_t*>(MemoryManager::Alloc(size, __FILE__, __LINE__, false));
            uint8_t tag = uint8_t(rng());
            // One byte value fills the whole block, so memory given to two owners at once can show
            // up as mixed bytes in the check below.
            memset(p, tag, size);
            mine.emplace_back(p, size);
            // Past 64 blocks one is always released, which bounds what a thread holds; below that
            // it happens about one time in three.
            if (mine.size() > 64 || rng() % 3 == 0) {
                size_t k = rng() % mine.size();
                auto [q, n] = mine[k];
                mine[k] = mine.back();
                mine.pop_back();
                // Comparing with the first byte means the tag need not be kept beside the block.
                for (size_t j = 1; j < n; ++j)
                    if (q[j] != q[0]) {
                        corrupt++;
                        break;
                    }
                if (rng() % 4 == 0) {
                    std::lock_guard<std::mutex> g(handoffMutex);
                    handoff.emplace_back(q, n);
                } else {
                    MemoryManager::Free(q);
                }
            }
            if (rng() % 8 == 0) {
                std::pair<uint8_t*, size_t> got{nullptr, 0};
                {
                    std::lock_guard<std::mutex> g(handoffMutex);
                    if (!handoff.empty()) {
                        got = handoff.back();
                        handoff.pop_back();
                    }
                }
                // Freed after handoffMutex is released, so the mutex does not serialise the frees
                // of different threads.
                if (got.first != nullptr) MemoryManager::Free(got.first);
            }
        }
        for (auto& [q, n] : mine) MemoryManager::Free(q);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t + 1);
    for (auto& t : threads) t.join();
    // The workers have been joined, so handoff is read without its mutex.
    for (auto& [q, n] : handoff) MemoryManager::Free(q);
    EXPECT_EQ(corrupt.load(), 0);
    EXPECT_TRUE(MemoryManager::VerifyBuckets());
}

} // namespace
