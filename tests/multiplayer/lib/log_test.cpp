/*
 * Tests the library's log and its assertion failures from outside, by reading what reaches
 * standard output, standard error or the log file. RollbackLogSwitch sets the flags for a test,
 * the first line logged fixes them, and a fake clock makes the printed times exact where they
 * matter. The file tests run in a temporary working directory, since the log file is created
 * relative to it. Failed assertions end the process, so those tests provoke them in a child and
 * inspect its exit status and output.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "multiplayer/lib/input_queue.h"
#include "multiplayer/lib/log.h"
#include "multiplayer/lib/platform.h"
#include "support/CaptureStdout.h"
#include "support/RollbackLibrary.h"
#include "support/DirectoryEntries.h"
#include "support/TempDir.h"

namespace log_test {

using namespace rollback;

// The test's working directory is a fresh one while the object lives (the log file goes there).
class InTempWorkingDirectory {
public:
    // The old directory is read in the initialiser, before the body changes it.
    InTempWorkingDirectory() : m_saved(std::filesystem::current_path()) {
        std::filesystem::current_path(m_dir.Path());
    }
    // The destructor body runs before the members are destroyed, so the process has left the
    // temporary directory by the time m_dir goes away.
    ~InTempWorkingDirectory() { std::filesystem::current_path(m_saved); }
    const TempDir& Dir() const { return m_dir; }
    // Uses the id of the calling process, so it does not name the log file of a death test's
    // child.
    std::string LogFile() const { return m_dir.File("log-" + std::to_string(getpid()) + ".log"); }

private:
    TempDir m_dir;
    std::filesystem::path m_saved;
};

TEST(RollbackLog, SilentUnlessSwitchedOnWithTrue) {
    // No value at all is one of the cases. Other common ways of saying yes, such as 1, do not
    // switch the log on.
    const std::optional<std::string> values[] = {std::nullopt, "false", "1", "yes", ""};
    for (const auto& value : values) {
        RollbackLogSwitch log(value, "false");
        CaptureStdout capture;
        Log("line %d\n", 1);
        Log("line %d\n", 2);
        EXPECT_EQ(capture.Finish(), "") << (value ? *value : "(unset)");
    }
}

TEST(RollbackLog, LinesGoToStandardOutputWithTheTimeSinceTheFirst) {
    RollbackFakeClock clock;
    NowMs(); // the library's clock has been running before the log starts
    clock.Advance(500);
    RollbackLogSwitch log("TRUE");
    CaptureStdout capture;
    Log("first %s\n", "line");
    // Times are seconds with three decimals and no minutes, so 61234 ms prints as 61.234. The 500
    // ms that passed before the first line are not counted.
    clock.Advance(61234);
    Log("second\n");
    clock.Advance(1);
    Log("third\n");
    EXPECT_EQ(capture.Finish(), "0.000 : first line\n61.234 : second\n61.235 : third\n");
}

TEST(RollbackLog, TheFlagsAreReadOnceAtTheFirstLine) {
    RollbackLogSwitch log("true");
    CaptureStdout capture;
    Log("on\n");
    setenv("ggpo_log", "false", 1); // too late: the log has decided
    Log("still on\n");
    // This test uses the real clock, so the times differ from run to run and are stripped before
    // comparing.
    EXPECT_EQ(WithoutLogTimes(capture.Finish()), "on\nstill on\n");
}

TEST(RollbackLog, WithTheFileFlagLinesGoToTheProcessLogFileFlushedEachLine) {
    InTempWorkingDirectory cwd;
    RollbackFakeClock clock;
    RollbackLogSwitch log("true", "TRUE");
    CaptureStdout capture;
    Log("first\n");
    EXPECT_EQ(ReadWholeFile(cwd.LogFile()), "0.000 : first\n"); // flushed, not only at the end
    clock.Advance(2005);
    Log("second %d\n", 2);
    EXPECT_EQ(ReadWholeFile(cwd.LogFile()), "0.000 : first\n2.005 : second 2\n");
    EXPECT_EQ(capture.Finish(), "");
    // The log file is the only thing created in the directory.
    EXPECT_EQ(FileNamesIn(cwd.Dir().Path()),
              std::vector<std::string>{"log-" + std::to_string(getpid()) + ".log"});
}

TEST(RollbackLog, AnOldLogFileIsReplaced) {
    InTempWorkingDirectory cwd;
    WriteWholeFile(cwd.LogFile(), "an earlier run with the same process id\n");
    RollbackLogSwitch log("true", "true");
    Log("new\n");
    EXPECT_EQ(WithoutLogTimes(ReadWholeFile(cwd.LogFile())), "new\n");
}

TEST(RollbackLog, AFileThatCannotBeOpenedIsRetriedMeanwhileStandardOutput) {
    InTempWorkingDirectory cwd;
    // A directory of the log file's name: no one, not even root, can open it for writing.
    std::filesystem::create_directory(cwd.LogFile());
    RollbackLogSwitch log("true", "true");
    CaptureStdout capture;
    Log("while blocked\n");
    // The directory is empty, so this plain remove succeeds and frees the name for the next line's
    // attempt to open the file.
    std::filesystem::remove(cwd.LogFile());
    Log("once free\n");
    // Each line goes to one place only: the line printed while the file was blocked is not written
    // again to the file later.
    EXPECT_EQ(WithoutLogTimes(capture.Finish()), "while blocked\n");
    EXPECT_EQ(WithoutLogTimes(ReadWholeFile(cwd.LogFile())), "once free\n");
}

TEST(RollbackLog, ModulePathIsFromMultiplayerWithoutExtension) {
    // The path is cut at the later multiplayer directory when there are two, and kept whole when
    // there is none. Only a dot in the last component starts an extension, so /dotted.dir/name
    // stays as it is.
    const struct {
        const char* file;
        const char* expected;
    } cases[] = {
        {"/work/src/multiplayer/lib/input_queue.cpp", "multiplayer/lib/input_queue"},
        {"../../multiplayer/lib/backends/p2p.cpp", "multiplayer/lib/backends/p2p"},
        {"/home/multiplayer/repo/multiplayer/lib/sync.cpp", "multiplayer/lib/sync"},
        {"multiplayer/lib/network/udp_proto.h", "multiplayer/lib/network/udp_proto"},
        {"/other/place/thing.cpp", "/other/place/thing"},
        {"/dotted.dir/name", "/dotted.dir/name"},
    };
    for (const auto& c : cases) {
        char buffer[256];
        EXPECT_STREQ(ModulePath(c.file, buffer, sizeof buffer), c.expected) << c.file;
    }
    // Room for 11 characters and the terminator, which is exactly the word multiplayer: a result
    // that does not fit is cut but still terminated.
    char small[12];
    EXPECT_STREQ(ModulePath("/x/multiplayer/lib/game_input.cpp", small, sizeof small), "multiplayer");
}

// A check of the queue's own: an input that skips a frame.
void BreakAQueueInvariant() {
    InputQueue queue;
    queue.Init(0, 1);
    GameInput input;
    input.Init(nullptr, 1);
    input.generation = 0;
    input.frame = 0;
    queue.AddInput(input);
    // After frame 0 the next frame may be at most 1, so adding 2 fails the check and ends the
    // process. Call this function only inside a death test.
    input.frame = 2;
    queue.AddInput(input);
}

// A regular expression, so the dots, the plus and the parentheses of the message are escaped. The
// source line and process id are matched as digits because they vary.
constexpr const char* kQueueAssertion = "Assertion: input\\.frame <= _last_user_added_frame \\+ 1 @ "
                                        "multiplayer/lib/input_queue:[0-9]+ \\(pid:[0-9]+\\)";

TEST(RollbackAssertionDeathTest, FailedCheckWritesStandardErrorAndExitsWith70) {
    // The block runs in a child process. The anchors in the pattern require the message to be the
    // only text on its standard error.
    EXPECT_EXIT(
        {
            RollbackLogSwitch off(std::nullopt);
            BreakAQueueInvariant();
        },
        ::testing::ExitedWithCode(kAssertionExitStatus), std::string("^") + kQueueAssertion + "\n$");
}

TEST(RollbackAssertionDeathTest, WithTheLogOnTheMessageIsLoggedBeforeTheProcessEnds) {
    TempDir dir;
    // The directory change and the flags take effect in the child alone. The parent made the
    // directory and can still read it after the child has exited.
    EXPECT_EXIT(
        {
            std::filesystem::current_path(dir.Path());
            RollbackLogSwitch on("true", "true");
            Log("before\n");
            BreakAQueueInvariant();
        },
        ::testing::ExitedWithCode(70), kQueueAssertion);
    const std::vector<std::string> files = FileNamesIn(dir.Path());
    ASSERT_EQ(files.size(), 1u);
    // The name carries the child's process id, which the parent does not know, so it is matched by
    // pattern.
    EXPECT_TRUE(std::regex_match(files[0], std::regex("log-[0-9]+\\.log"))) << files[0];
    const std::string logged = WithoutLogTimes(ReadWholeFile(dir.File(files[0])));
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The second line comes from the queue accepting frame 0.
    EXPECT_EQ(logged.rfind("before\nadding input frame number (0, 0) to queue.\n", 0), 0u) << logged;
    // The message must start its own line and be the last text in the file, followed by four
    // newlines: it was written out before the process ended.
    EXPECT_TRUE(std::regex_search(logged, std::regex(std::string("\n") + kQueueAssertion + "\n\n\n\n$")))
        << logged;
}

} // namespace log_test
