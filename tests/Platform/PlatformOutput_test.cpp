/*
 * Tests the route of a message from Platform_Print or Platform_RaiseError to the function pointers
 * in g_PlatformOutputCalls, or to standard error when no print call is set. Two recording
 * functions stand in for the real calls and append what they receive to static lists, which the
 * tests then compare.
 */
#include "Platform/PlatformOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The installed calls are plain function pointers that receive only the text, so the record has to
// live in static storage. It outlasts a test, which is why SetUp clears it.
std::vector<std::string>& Printed() {
    static std::vector<std::string> texts;
    return texts;
}
std::vector<std::string>& Raised() {
    static std::vector<std::string> texts;
    return texts;
}
void RecordPrint(const char* text) {
    Printed().push_back(text);
}
void RecordRaise(const char* text) {
    Raised().push_back(text);
}

// Every test starts with no calls installed and gets back the ones the test main installed.
class PlatformOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before the reset; the other way round TearDown would put back nulls.
        m_saved = g_PlatformOutputCalls;
        PlatformOutput_ResetCalls();
        Printed().clear();
        Raised().clear();
    }
    void TearDown() override { g_PlatformOutputCalls = m_saved; }

private:
    PlatformOutputCalls m_saved = {};
};

TEST_F(PlatformOutputTest, ResetLeavesEveryCallNull) {
    g_PlatformOutputCalls = {&RecordPrint, &RecordRaise};
    PlatformOutput_ResetCalls();
    EXPECT_EQ(g_PlatformOutputCalls.print, nullptr);
    EXPECT_EQ(g_PlatformOutputCalls.raiseError, nullptr);
}

TEST_F(PlatformOutputTest, PrintHandsTheFormattedMessageToTheInstalledCall) {
    g_PlatformOutputCalls.print = &RecordPrint;
    testing::internal::CaptureStderr();
    Platform_Print("Job %lld ended with an exception: %s\n", 42LL, "boom");
    // The percent sign comes in as an argument and must arrive unchanged, so the finished message
    // may not be formatted a second time.
    Platform_Print("%s", "100%");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Printed(), (std::vector<std::string>{"Job 42 ended with an exception: boom\n", "100%"}));
}

TEST_F(PlatformOutputTest, ALongMessageIsCutToTheBuffer) {
    g_PlatformOutputCalls.print = &RecordPrint;
    std::string longText(5000, 'x');
    Platform_Print("%s", longText.c_str());
    // ASSERT, because the next line indexes the first entry. 4095 characters are what a 4096-byte
    // buffer holds beside its terminator.
    ASSERT_EQ(Printed().size(), 1u);
    EXPECT_EQ(Printed()[0], std::string(4095, 'x'));
}

TEST_F(PlatformOutputTest, WithoutAPrintCallMessagesGoToStandardError) {
    testing::internal::CaptureStderr();
    Platform_Print("Memory allocation failed: Attempting to allocate %llu bytes\n", 1048576ULL);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Memory allocation failed: Attempting to allocate 1048576 bytes\n");
}

TEST_F(PlatformOutputTest, RaiseErrorUsesTheInstalledRaiserElseItPrints) {
    struct Case {
        bool raiserInstalled;
        std::vector<std::string> raised;
        std::vector<std::string> printed;
    };
    const Case cases[] = {
        {true, {"token 3 doesn't exist %d\n"}, {}},
        {false, {}, {"token 3 doesn't exist %d\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raiserInstalled ? "raiser installed" : "no raiser");
        Printed().clear();
        Raised().clear();
        // The print recorder is installed in both rows, so the first also shows that a raised
        // error is not printed as well.
        g_PlatformOutputCalls = {&RecordPrint, c.raiserInstalled ? &RecordRaise : nullptr};
        // The text is passed on as it is, never read as a format.
        Platform_RaiseError("token 3 doesn't exist %d\n");
        EXPECT_EQ(Raised(), c.raised);
        EXPECT_EQ(Printed(), c.printed);
    }
}

} // namespace
