/*
 * Checks what the main and debug consoles send to stdout, to the debug log and to the output hook,
 * and how ShowMessage chooses between a dialog and the console. It also covers integer formatting
 * in any radix and the console that collects its text in memory. Tests on the global consoles use
 * the fixture that restores their settings, while the other two groups need no fixture.
 */
#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Base/Console.h"
#include "Files/Option/OutputOptions.h"
#include "ConsoleFixture.h"
#include "support/CaptureStdout.h"
#include "support/TempDir.h"

namespace {

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

} // namespace

TEST_F(ConsoleTest, MainConsoleNormalisesLineBreaksOnStdoutAndAppendsRawTextToTheLog) {
    std::string log = m_dir.File("debug.log");
    // Existing text in the log shows that messages are appended and the file is not truncated.
    WriteWholeFile(log, "earlier run\n");
    Option_SetDebugOutputFile(log.c_str());

    CaptureStdout capture;
    g_MainConsole->Output("a\r\nb\n\rc");
    // Each message is in the file as soon as Output returns: opened and closed per message.
    EXPECT_EQ(ReadWholeFile(log), "earlier run\na\r\nb\n\rc");
    g_MainConsole->Output("%s=%d\n", "x", 42);
    EXPECT_EQ(capture.Finish(), "a\nb\ncx=42\n");
    EXPECT_EQ(ReadWholeFile(log), "earlier run\na\r\nb\n\rcx=42\n");
}

TEST_F(ConsoleTest, OnlyCrLfAndLfCrPairsCollapse) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Pairs are taken from left to right and a used character is not looked at again. In "\n\r\n"
    // the first two form a pair and the last "\n" stands alone, giving two breaks; in "\r\r\n" the
    // first "\r" has no partner and passes through.
    const Case cases[] = {
        {"\r\n", "\n"},
        {"\n\r", "\n"},
        {"\r\r\n", "\r\n"},
        {"\n\n", "\n\n"},
        {"\r", "\r"},
        {"\n\r\n", "\n\n"},
        {"x\r\n\r\ny", "x\n\ny"},
        {"\r\n\r", "\n\r"},
        {"no breaks", "no breaks"},
        {"", ""},
    };
    for (const Case& c : cases) {
        CaptureStdout capture;
        g_MainConsole->Output("%s", c.in);
        EXPECT_EQ(capture.Finish(), c.out) << "input of " << std::strlen(c.in) << " bytes";
    }
}

TEST_F(ConsoleTest, LongMessageIsCutTo4095Characters) {
    std::string log = m_dir.File("debug.log");
    Option_SetDebugOutputFile(log.c_str());
    std::string message(5000, 'm');
    // Indexes count from 0, so the 4095th character is at 4094. Distinct letters on each side of
    // the cut make a limit that is off by one visible.
    message[4094] = 'L'; // last character kept
    message[4095] = 'X'; // first character cut

    CaptureStdout capture;
    g_MainConsole->Output("%s", message.c_str());
    std::string out = capture.Finish();
    EXPECT_EQ(out, message.substr(0, 4095));
    EXPECT_EQ(ReadWholeFile(log), message.substr(0, 4095));
}

TEST_F(ConsoleTest, DebugConsoleIsSilentUntilSwitchedThenWritesLikeTheMainConsole) {
    // -output names a file, but no console writes to it.
    std::string outputFile = m_dir.File("output.log");
    Option_SetOutputFile(outputFile.c_str());
    {
        // The scope ends this capture before the next one starts further down.
        CaptureStdout capture;
        g_DebugConsole->Output("trace line %d\r\n", 1);
        EXPECT_EQ(capture.Finish(), "");
    }
    EXPECT_FALSE(FileExists(outputFile));

    std::string log = m_dir.File("debug.log");
    // Naming a debug log is also what switches the debug console from silent to printing.
    Option_SetDebugOutputFile(log.c_str());
    CaptureStdout capture;
    g_DebugConsole->Output("trace line %d\r\n", 2);
    g_MainConsole->Output("main line\r\n");
    EXPECT_EQ(capture.Finish(), "trace line 2\nmain line\n");
    EXPECT_EQ(ReadWholeFile(log), "trace line 2\r\nmain line\r\n");
    EXPECT_FALSE(FileExists(outputFile));
}

TEST_F(ConsoleTest, LogFileThatCannotBeOpenedIsSkippedAndStdoutStillGetsTheMessage) {
    // The directory is never created, so opening the log fails.
    std::string log = m_dir.File("missing-dir/debug.log");
    Option_SetDebugOutputFile(log.c_str());
    CaptureStdout capture;
    g_MainConsole->Output("still here\n");
    EXPECT_EQ(capture.Finish(), "still here\n");
    EXPECT_FALSE(FileExists(log));
}

// Global, because the hook is a plain function that receives only the text and has nowhere else to
// store it.
std::vector<std::string> g_hookTexts;
void RecordHook(const char* text) {
    g_hookTexts.emplace_back(text);
}

TEST_F(ConsoleTest, OutputHookReceivesTheFormattedTextUnchanged) {
    g_hookTexts.clear();
    Console_SetOutputHook(&RecordHook);
    CaptureStdout capture;
    g_MainConsole->Output("n=%d\r\n", 7);
    g_DebugConsole->Output("silent debug line\n"); // the dummy console never formats
    EXPECT_EQ(capture.Finish(), "n=7\n");
    ASSERT_EQ(g_hookTexts.size(), 1u);
    EXPECT_EQ(g_hookTexts[0], "n=7\r\n");
}

TEST_F(ConsoleTest, ThePlatformLayersMessagesReachTheMainConsoleOnceInstalled) {
    // The fixture does not save these calls, so the test keeps a copy and restores it before
    // checking the results.
    PlatformOutputCalls saved = g_PlatformOutputCalls;
    PlatformOutput_ResetCalls();
    Console_InstallPlatformOutput();
    g_hookTexts.clear();
    Console_SetOutputHook(&RecordHook);
    CaptureStdout capture;
    // The percent sign arrives as an argument and so ends up in the formatted text. If that text
    // were used as a format string again on its way to the console, the sign would be misread.
    Platform_Print("Free memory = %d bytes %s\n", 12, "100%");
    std::string printed = capture.Finish();
    g_PlatformOutputCalls = saved;
    EXPECT_EQ(printed, "Free memory = 12 bytes 100%\n");
    EXPECT_EQ(g_hookTexts, std::vector<std::string>{"Free memory = 12 bytes 100%\n"});
}

std::vector<std::string> g_dialogCalls;
void RecordDialog(const char* text) {
    g_dialogCalls.emplace_back(text);
}

TEST_F(ConsoleTest, ShowMessageWithoutDialogPrintsOnTheMainConsole) {
    CaptureStdout capture;
    // The "%s" must come out as it is: the message is plain text and not a format.
    ShowMessage("Unable to load %s");
    EXPECT_EQ(capture.Finish(), "ShowMessage: Unable to load %s\n");
}

TEST_F(ConsoleTest, ShowMessageWithDialogShowsItThereAndPrintsNothingUntilTheDialogGoes) {
    g_dialogCalls.clear();
    ShowMessage_SetDialog(&RecordDialog);
    {
        CaptureStdout capture;
        ShowMessage("hello");
        ShowMessage(nullptr);
        EXPECT_EQ(capture.Finish(), "");
    }
    // The null message reached the dialog as an empty string, so a dialog function need not handle
    // null for it.
    EXPECT_EQ(g_dialogCalls, (std::vector<std::string>{"hello", ""}));

    ShowMessage_SetDialog(nullptr);
    CaptureStdout capture;
    ShowMessage("again");
    EXPECT_EQ(capture.Finish(), "ShowMessage: again\n");
    EXPECT_EQ(g_dialogCalls.size(), 2u);
}

TEST(IntToStringRadix, ConvertsInEveryRadixAndRejectsBadOnes) {
    struct Case {
        int32_t value;
        int32_t radix;
        const char* expected;
    };
    // INT_MIN is the hard case, since its magnitude 2147483648 does not fit in an int32_t. In
    // radix 2 it also gives the longest text: a sign and 32 digits, 33 characters before the
    // terminator. Radixes outside 2 to 36 give an empty string.
    const Case cases[] = {
        {255, 16, "ff"},
        {-255, 2, "-11111111"},
        {INT_MIN, 10, "-2147483648"},
        {INT_MIN, 2, "-10000000000000000000000000000000"},
        {INT_MAX, 36, "zik0zj"},
        {INT_MIN, 36, "-zik0zk"},
        {0, 10, "0"},
        {35, 36, "z"},
        {-35, 36, "-z"},
        {1234567, 10, "1234567"},
        {7, 37, ""},
        {7, 1, ""},
        {7, 0, ""},
        {7, -10, ""},
    };
    for (const Case& c : cases) {
        char buffer[kIntToStringRadixBufferSize];
        // The fill ensures that the empty result for a bad radix comes from a terminator the
        // function wrote, not from a zero that happened to be there.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(IntToStringRadix(c.value, buffer, c.radix), buffer);
        EXPECT_STREQ(buffer, c.expected) << c.value << " radix " << c.radix;
    }
}

TEST(TErrStreamConsole, StartsEmptyAndKeepsEveryPieceInOrderWhileGrowing) {
    TErrStreamConsole console;
    EXPECT_STREQ(console.Text(), "");
    EXPECT_EQ(console.Capacity(), TErrStreamConsole::kInitialCapacity);

    std::string expected;
    uint32_t grownTimes = 0;
    uint32_t lastCapacity = console.Capacity();
    for (int i = 0; expected.size() < 200 * 1024; ++i) {
        // Pieces of uneven length, each distinguishable, so a lost or reordered piece shows.
        std::string body(static_cast<size_t>(i * 37 % 3000), static_cast<char>('a' + i % 26));
        console.Output("[%d:%s]", i, body.c_str());
        expected += "[" + std::to_string(i) + ":" + body + "]";
        if (console.Capacity() != lastCapacity) {
            ++grownTimes;
            lastCapacity = console.Capacity();
        }
        // After each piece there must be space for the text and its terminator, with at least one
        // byte to spare.
        ASSERT_LT(console.Length() + 1, console.Capacity());
    }
    EXPECT_EQ(console.Length(), expected.size());
    EXPECT_EQ(std::string(console.Text()), expected);
    // Without this check the test could pass with a first buffer large enough for everything and
    // never exercise growth.
    EXPECT_GE(grownTimes, 1u);
}

TEST(TErrStreamConsole, PieceLongerThanItsFormatBufferIsCut) {
    TErrStreamConsole console;
    std::string big(20000, 'q');
    console.Output("%s", big.c_str());
    // One byte of the format buffer goes to the terminator, so a single piece keeps at most one
    // character less than its size, however much room the collected text has.
    EXPECT_EQ(std::string(console.Text()), big.substr(0, TErrStreamConsole::kMessageBufferSize - 1));
}
