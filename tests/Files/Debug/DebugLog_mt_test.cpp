// Console output reaches the overlay's log from any thread while the main thread draws the log.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Debug/DebugLog.h"
#include "Platform/Thread.h"

namespace debug_log_mt_test {

// Has four threads append numbered lines to the log while the main thread keeps reading it, then
// checks that no line was torn or mixed with another. Each line carries its thread, its number and
// a closing word, so damage shows up when it is parsed. The final text is examined only after the
// writers have been joined.
TEST(DebugLogThreads, LinesFromFourThreadsStayWholeWhileTheLogIsRead) {
    DebugLog_Clear();
    // 100,000 lines of 25 bytes make 2,500,000 bytes, far past the limit, so old lines are dropped
    // while others are being added.
    constexpr int kThreads = 4, kLines = 25000;
    std::atomic<int> running{kThreads};
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t, &running] {
            char line[64];
            for (int i = 0; i < kLines; ++i) {
                snprintf(line, sizeof line, "thread %d line %06d end\n", t, i);
                DebugOverlay_LogHook(line);
            }
            --running;
        });
    }
    // The main thread reads the text in place, as the log window draws it.
    size_t reads = 0;
    // The second condition forces one read of non-empty text even if the writers finish first.
    while (running.load() > 0 || reads == 0) {
        // Held for the whole callback, because it is given pointers into the live text.
        MutexLock lock(DebugLog_Mutex());
        DebugLog_With([](const char* begin, const char* end,
                         void* count) { *static_cast<size_t*>(count) += size_t(end - begin) > 0 ? 1 : 0; },
                      &reads);
    }
    for (std::thread& w : writers) w.join();
    const std::string text = DebugLog_Text();
    ASSERT_FALSE(text.empty());
    EXPECT_LT(text.size(), kDebugLogLimit);
    size_t start = 0;
    int lines = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "the log ends with a whole line";
        const std::string line = text.substr(start, end - start);
        int thread = -1, number = -1;
        char tail[8] = {};
        EXPECT_EQ(sscanf(line.c_str(), "thread %d line %d %3s", &thread, &number, tail), 3) << line;
        EXPECT_STREQ(tail, "end") << line;
        start = end + 1;
        ++lines;
    }
    EXPECT_GT(lines, 100);
    DebugLog_Clear();
}

} // namespace debug_log_mt_test
