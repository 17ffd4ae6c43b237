// The overlay's log keeps about the last 10,240 bytes of console output, dropping whole lines from its
// start; a line without its end is never cut.
#include <string>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Debug/DebugLog.h"

namespace debug_log_test {

namespace {

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override { DebugLog_Clear(); }
    void TearDown() override { DebugLog_Clear(); }
};

} // namespace

TEST_F(DebugLogTest, PastTheLimitWholeLinesGoFromTheStart) {
    struct Case {
        const char* name;
        std::string lineEnd;
    };
    const Case cases[] = {{"LF", "\n"}, {"CR", "\r"}, {"CR LF", "\r\n"}, {"LF CR", "\n\r"}};
    for (const Case& c : cases) {
        DebugLog_Clear();
        // Lines of 100 bytes each, the last of which crosses the limit.
        const std::string line = std::string(100 - c.lineEnd.size(), 'a') + c.lineEnd;
        for (int i = 0; i < 103; ++i) DebugOverlay_LogHook(line.c_str());
        const std::string text = DebugLog_Text();
        EXPECT_LT(text.size(), kDebugLogLimit) << c.name;
        EXPECT_EQ(text.size() % 100, 0u) << c.name << ": a pair of line-end bytes is one line end";
        EXPECT_EQ(text.substr(0, line.size()), line) << c.name << ": starts right after a line end";
    }
}

TEST_F(DebugLogTest, AnUnterminatedLongLineStaysWholeUntilALineEndAllowsACut) {
    DebugOverlay_LogHook("first\n");
    const std::string longLine(20000, 'z');
    DebugOverlay_LogHook(longLine.c_str());
    EXPECT_TRUE(DebugLog_Text() == "first\n" + longLine) << "nothing can be cut before the unterminated line";
    DebugOverlay_LogHook("\nafter\n");
    EXPECT_EQ(DebugLog_Text(), "after\n");
    // A log that is one terminated line too long empties.
    DebugLog_Clear();
    DebugOverlay_LogHook((std::string(12000, 'y') + "\n").c_str());
    EXPECT_EQ(DebugLog_Text(), "");
    DebugOverlay_LogHook(nullptr);
    EXPECT_EQ(DebugLog_Text(), "");
}

TEST_F(DebugLogTest, TheMainConsoleFeedsTheHookOnceInstalled) {
    const ConsoleOutputHook saved = Console_GetOutputHook();
    Console_SetOutputHook(&DebugOverlay_LogHook);
    g_MainConsole->Output("hello %d\n", 7);
    Console_SetOutputHook(saved);
    EXPECT_EQ(DebugLog_Text(), "hello 7\n");
}

} // namespace debug_log_test
