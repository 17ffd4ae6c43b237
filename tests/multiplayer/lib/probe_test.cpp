/*
 * Runs the probe program as a child process and judges the library from outside, by exit status,
 * output streams and log file. Each test works in its own temporary directory and takes the
 * process id from the probe's first output line, because the log file's name and the assertion
 * line both contain it.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/RollbackLibrary.h"
#include "support/DirectoryEntries.h"
#include "support/TempDir.h"

namespace probe_test {

// The probe is built from the rollback library alone (no runtime); it prints its process id first.
ChildRun RunProbe(const TempDir& dir, const std::vector<std::string>& args) {
    // The working directory is where the log file appears, and the two variables turn on logging
    // and logging to a file.
    ChildOptions options;
    options.argv = {QX_ROLLBACK_PROBE};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.cwd = dir.Path();
    options.env = {{"ggpo_log", "true"}, {"ggpo_log_file", "true"}};
    options.timeoutSeconds = 30;
    return RunChild(options);
}

TEST(RollbackLibraryProgram, LogsIntoItsProcessLogFile) {
    TempDir dir;
    const ChildRun run = RunProbe(dir, {});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string pid = run.out.substr(0, run.out.find('\n'));
    EXPECT_EQ(run.out, pid + "\n") << "nothing logged to standard output";
    ASSERT_EQ(FileNamesIn(dir.Path()), std::vector<std::string>{"log-" + pid + ".log"});
    const std::string logged = ReadWholeFile(dir.File("log-" + pid + ".log"));
    // rfind from position 0 tests for a prefix. The first log line carries 0.000 because the
    // clock's first reading is zero; later times vary, so they are stripped or matched by pattern.
    EXPECT_EQ(logged.rfind("0.000 : probe started\n", 0), 0u) << logged;
    EXPECT_NE(WithoutLogTimes(logged).find("adding input frame number (0, 0) to queue.\n"),
              std::string::npos);
    EXPECT_TRUE(std::regex_search(logged, std::regex("\n[0-9]+\\.[0-9]{3} : probe done\n$"))) << logged;
}

// The probe adds frame 0 and then frame 2, and 2 <= 0 + 1 fails. The source line is matched as any
// number, so edits to the input queue do not break the test.
TEST(RollbackLibraryProgram, AFailedCheckExitsWith70AndTheAssertionLine) {
    TempDir dir;
    const ChildRun run = RunProbe(dir, {"break"});
    EXPECT_EQ(run.status, 70);
    const std::string pid = run.out.substr(0, run.out.find('\n'));
    EXPECT_TRUE(std::regex_match(
        run.err,
        std::regex(
            "Assertion: input\\.frame <= _last_user_added_frame \\+ 1 @ multiplayer/lib/input_queue:[0-9]+ "
            "\\(pid:" +
            pid + "\\)\n")))
        << run.err;
    const std::string logged = WithoutLogTimes(ReadWholeFile(dir.File("log-" + pid + ".log")));
    EXPECT_NE(logged.find("(pid:" + pid + ")\n\n\n\n"), std::string::npos) << logged;
    // The process ends at the failed check, before the probe's last log call.
    EXPECT_EQ(logged.find("probe done"), std::string::npos);
}

} // namespace probe_test
