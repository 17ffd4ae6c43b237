// Dialog answers arriving from another thread while the main thread's pump walks the request list:
// every answer becomes exactly one Dialog event with its own text, and nothing races ("HttpMutex"
// guards both sides; the ThreadSanitizer build runs this).
#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Debug/InputQuery.h"
#include "Files/Debug/InputQuery_Async.h"
#include "Files/IO/AsyncRequest.h"
#include "support/DialogFake.h"

namespace input_query_mt_test {

TEST(InputQueryThreads, AnswersFromAnotherThreadWhileThePumpRunsArriveOnceEach) {
    Async_FreeAll();
    TestDialogs_Install();
    TestDialogEvents_Install();
    constexpr int32_t kRequests = 64;
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < kRequests; ++i) ids.push_back(InputQuery_GetStringAsync("C", "t", ""));

    std::atomic<bool> done{false};
    std::thread answerer([&] {
        for (int32_t i = 0; i < kRequests; ++i)
            InputQuery_Complete(ids[size_t(i)], 1, std::to_string(ids[size_t(i)]).c_str());
        done.store(true, std::memory_order_release);
    });
    while (!done.load(std::memory_order_acquire)) TestDialogs_Pump();
    answerer.join();
    TestDialogs_Pump();

    ASSERT_EQ(TestDialogEvents().size(), size_t(kRequests));
    std::set<std::string> seen;
    for (const TestDialogEvent& e : TestDialogEvents()) {
        EXPECT_EQ(e.subtype, ASYNC_EVENT_DIALOG);
        EXPECT_EQ(e.result, e.id); // each answer reached its own request
        EXPECT_EQ(e.status, "1");
        seen.insert(e.id);
    }
    EXPECT_EQ(seen.size(), size_t(kRequests));
    EXPECT_EQ(InputQuery_PendingCount(), 0);
    Async_FreeAll();
    TestDialogEvents_Remove();
    TestDialogs_Remove();
}

} // namespace input_query_mt_test
