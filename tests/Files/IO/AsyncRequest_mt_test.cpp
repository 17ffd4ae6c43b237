// Producers on several threads while the main thread pumps: every result is delivered exactly once
// and nothing is left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Files/IO/AsyncRequest.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"

namespace {

constexpr int kThreads = 4;
constexpr int kPerThread = 300;
constexpr int kResults = kThreads * kPerThread * 2;

std::vector<int> g_delivered; // per result number, how often it arrived (main thread only)

int32_t MapNumber(int32_t map) {
    DsMutexLock lock;
    CDS_Map* m = DsMap_Get(map);
    if (m == nullptr) return -1;
    RValue key;
    QxCreateString(&key, "n");
    RValueRelease release(&key);
    DsMapElement* e = m->Find(&key);
    return e != nullptr ? int32_t(e->value.val) : -1;
}

// The broadcast's first step sees every delivered map.
void CountDelivery(int32_t, int32_t) {
    const int32_t n = MapNumber(g_AsyncLoadMap);
    if (n >= 0 && n < kResults) ++g_delivered[size_t(n)];
}

// A request made on a worker and completed there, outside the lock; its result is map n.
int32_t CompleteNumbered(HTTP_REQ_CONTEXT*, void* userData, int32_t* map) {
    *map = DsMap_CreateFromPairs(1, "n", double(reinterpret_cast<intptr_t>(userData)), nullptr);
    return ASYNC_EVENT_SAVE_LOAD;
}

int32_t LiveMaps() {
    DsMutexLock lock;
    int32_t used = 0;
    CDS_Map** maps = DsMap_GetPool(&used);
    int32_t live = 0;
    for (int32_t i = 0; i < used; ++i) live += maps[i] != nullptr;
    return live;
}

TEST(AsyncRequestThreadsTest, EveryResultPostedFromFourThreadsIsDeliveredOnceAndNothingIsLeft) {
    Async_FreeAll();
    const int32_t liveBefore = LiveMaps();
    g_delivered.assign(kResults, 0);
    g_AsyncCalls.sequenceRoomEvent = &CountDelivery;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &running] {
            for (int i = 0; i < kPerThread; ++i) {
                const int n = (t * kPerThread + i) * 2;
                CreateAsyncEventWithDSMap(DsMap_CreateFromPairs(1, "n", double(n), nullptr), ASYNC_EVENT_HTTP);
                auto* request = new HTTP_REQ_CONTEXT(nullptr, 64, &CompleteNumbered, nullptr,
                                                     reinterpret_cast<void*>(intptr_t(n + 1)), i % 2 == 0);
                request->data[0] = char(n); // the producer's own work before it completes
                request->SetStatus(HTTP_STATUS_COMPLETE);
            }
            running.fetch_sub(1);
        });
    }
    while (running.load() > 0) Http_ProcessCompleted();
    for (std::thread& t : threads) t.join();
    Http_ProcessCompleted();

    int wrong = 0;
    for (int n = 0; n < kResults; ++n) wrong += g_delivered[size_t(n)] != 1;
    EXPECT_EQ(wrong, 0) << "results delivered other than once";
    {
        HttpMutexLock lock;
        EXPECT_EQ(HttpRequestList, nullptr);
    }
    EXPECT_EQ(LiveMaps(), liveBefore) << "maps left";
    EXPECT_EQ(g_AsyncLoadMap, -1);
    AsyncCalls_Reset();
}

} // namespace
