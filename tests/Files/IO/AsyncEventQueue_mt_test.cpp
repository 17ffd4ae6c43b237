// Asynchronous events queued by native libraries' own threads while the main thread takes them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Files/IO/AsyncEventQueue.h"

namespace {

TEST(AsyncEventsTest, EventsQueuedFromManyThreadsArriveOnceEachInTheirThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    AsyncEvent drained[64];
    // Empties the queue first, since events left by earlier tests would upset the counts below.
    while (AsyncEvents_Take(drained, 64) > 0) {
    }
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &running] {
            for (int i = 0; i < kPerThread; ++i) {
                // Even events carry no buffer and must arrive with -1. Event 3 of thread 2 arrives
                // with map 3, buffer 102 and subtype 2.
                if (i % 2 == 0)
                    CreateAsyncEventWithDSMap(i, t);
                else
                    CreateAsyncEventWithDSMapAndBuffer(i, 100 + t, t);
            }
            // Comes after the thread's last event, so once running reads 0 every event has been
            // queued.
            running.fetch_sub(1);
        });
    }
    std::vector<int> next(kThreads, 0);
    int taken = 0;
    auto drain = [&]() -> int32_t {
        AsyncEvent events[37];
        const int32_t n = AsyncEvents_Take(events, 37);
        for (int32_t k = 0; k < n; ++k) {
            const AsyncEvent& e = events[k];
            // Checked before subtype is used as an index into next.
            if (e.subtype < 0 || e.subtype >= kThreads) {
                ADD_FAILURE() << "subtype " << e.subtype;
                continue;
            }
            // The expected number advances even on a mismatch, so one lost event also fails the
            // later ones of its thread.
            EXPECT_EQ(e.map, next[size_t(e.subtype)]++) << "one thread's events keep their order";
            EXPECT_EQ(e.buffer, e.map % 2 == 0 ? -1 : 100 + e.subtype);
        }
        taken += n;
        return n;
    };
    while (running.load() > 0) drain();
    for (std::thread& t : threads) t.join();
    // Takes whatever was queued between the last take and running reaching 0.
    while (drain() > 0) {
    }
    EXPECT_EQ(taken, kThreads * kPerThread);
    EXPECT_EQ(AsyncEvents_Count(), 0);
}

} // namespace
