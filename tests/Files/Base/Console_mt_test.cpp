/*
 * Runs several threads that print through the main and debug consoles at once, then checks that
 * stdout and the log file each hold every message whole and exactly once. Order between threads is
 * not checked, since it may differ from run to run.
 */
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Option/OutputOptions.h"
#include "ConsoleFixture.h"
#include "support/CaptureStdout.h"

namespace {

// Every line of text as a count per distinct line; a torn or interleaved message shows up as a
// line that was never printed.
std::map<std::string, int> CountLines(const std::string& text, const char* lineEnd) {
    std::map<std::string, int> counts;
    size_t start = 0;
    const size_t endLen = std::char_traits<char>::length(lineEnd);
    for (;;) {
        size_t pos = text.find(lineEnd, start);
        if (pos == std::string::npos) break;
        ++counts[text.substr(start, pos - start)];
        start = pos + endLen;
    }
    // Text after the last line end would be left out of the counts, so it is reported here
    // instead.
    EXPECT_EQ(start, text.size()) << "text does not end with a whole line";
    return counts;
}

} // namespace

using ConsoleMtTest = ConsoleTest;

TEST_F(ConsoleMtTest, ThreadsPrintingAtOnceEachWriteWholeMessages) {
    constexpr int kThreads = 6;
    constexpr int kMessages = 150;
    std::string log = m_dir.File("debug.log");
    Option_SetDebugOutputFile(log.c_str());

    CaptureStdout capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // A long body makes a torn write far more likely to be seen.
            std::string body(300, static_cast<char>('A' + t));
            for (int m = 0; m < kMessages; ++m) {
                // Alternating the two consoles checks them against each other too: both write to
                // the same stdout and the same log.
                tagIConsole& console = (m % 2 == 0) ? *g_MainConsole : *g_DebugConsole;
                console.Output("thread %d message %d %s\r\n", t, m, body.c_str());
            }
        });
    }
    for (std::thread& th : threads) th.join();
    std::string out = capture.Finish();

    std::map<std::string, int> expected;
    for (int t = 0; t < kThreads; ++t) {
        std::string body(300, static_cast<char>('A' + t));
        for (int m = 0; m < kMessages; ++m) {
            std::ostringstream line;
            line << "thread " << t << " message " << m << " " << body;
            expected[line.str()] = 1;
        }
    }
    // All 6 * 150 = 900 lines must occur once. Stdout has each "\r\n" reduced to "\n" while the
    // log keeps it, hence the two line ends.
    EXPECT_EQ(CountLines(out, "\n"), expected);
    EXPECT_EQ(CountLines(ReadWholeFile(log), "\r\n"), expected);
}
