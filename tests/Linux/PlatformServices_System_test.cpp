/*
 * Runs the OS version, machine id and opener calls against stub scripts and small files handed in
 * through Platform_SetServicePaths, and the language call against a locale set for the test. Where
 * an opener is started, the test makes itself a subreaper around the call, inherits the detached
 * process, waits for it and then reads what the stub wrote. Only after that wait are the exit
 * status and the argument file final. NoChildrenLeft then shows that no child was left behind.
 */
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "Files/Value/Code_String.h"
#include "Platform/PlatformServices.h"
#include "PlatformServicesFixture.h"
#include "support/CaptureStdout.h"

namespace {

// Takes over the text: it is copied and then released with QxFree, so the caller must not use the
// pointer again.
std::string Take(char* text) {
    if (text == nullptr) return "<null>";
    std::string s(text);
    QxFree(text);
    return s;
}

// True when this process has no child left, running or ended.
bool NoChildrenLeft() {
    // Cleared so that an ECHILD left by an earlier call cannot pass for this one's result.
    errno = 0;
    // With WNOHANG a running child gives 0 and an ended one gives its pid, so only -1 with ECHILD
    // means none.
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Exit handlers must never run in the processes the opener forks: this one leaves a marker file
// when it runs in any process but the test's own.
pid_t s_testPid = 0;
// A plain array has no destructor, so the handler can read it however late in the exit it runs. An
// empty path switches the handler off.
char s_markerPath[4096] = "";
void MarkForeignExit() {
    if (getpid() != s_testPid && s_markerPath[0] != '\0') {
        int fd = open(s_markerPath, O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
    }
}

} // namespace

using OSVersionTest = PlatformServicesTest;
using MachineIdTest = PlatformServicesTest;
using OpenUrlTest = PlatformServicesTest;

TEST_F(OSVersionTest, ReadsTheLastLineOfLsbReleaseElseOsReleaseElseMinusOne) {
    std::string osRelease = m_dir.File("os-release");
    WriteWholeFile(osRelease, "NAME=\"Test\"\nVERSION_ID=\"11.5\"\nID=test\n");
    std::string osReleaseBare = m_dir.File("os-release-bare");
    WriteWholeFile(osReleaseBare, "VERSION_ID=7\n");
    std::string osReleaseNone = m_dir.File("os-release-none");
    WriteWholeFile(osReleaseNone, "NAME=rolling\n");
    std::string missing = m_dir.File("missing");
    // The stub insists on being called as "lsb_release -r".
    std::string plain =
        Script("lsb12", "[ \"$1\" = -r ] && [ $# = 1 ] || exit 3\nprintf 'Release:\\t12\\n'\n");
    std::string lines = Script("lsbLines", "printf 'No LSB modules are available.\\nRelease:\\t10.4\\n'\n");
    // Prints a usable number but ends with 1: the exit status must outweigh the output, so 99 is
    // never the result.
    std::string failing = Script("lsbFail", "printf 'Release:\\t99\\n'\nexit 1\n");
    std::string silent = Script("lsbSilent", "exit 0\n");

    struct Case {
        const char* lsb;
        const char* osRelease;
        double expected;
    };
    // Only a successful lsb_release that printed something wins. The failing and the silent stub
    // both fall through to the os-release file and give its 11.5, with or without quotes around
    // the value; when that has no VERSION_ID either, -1 is left.
    const Case cases[] = {
        {plain.c_str(), missing.c_str(), 12.0},         {lines.c_str(), missing.c_str(), 10.4},
        {missing.c_str(), osRelease.c_str(), 11.5},     {missing.c_str(), osReleaseBare.c_str(), 7.0},
        {failing.c_str(), osRelease.c_str(), 11.5},     {silent.c_str(), osRelease.c_str(), 11.5},
        {missing.c_str(), osReleaseNone.c_str(), -1.0}, {missing.c_str(), missing.c_str(), -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lsb) + " / " + c.osRelease);
        PlatformServicePaths paths{};
        paths.lsbRelease = c.lsb;
        paths.osRelease[0] = c.osRelease;
        // The second place is filled too, so that the host's own file cannot answer for the rows
        // that expect -1.
        paths.osRelease[1] = missing.c_str();
        Platform_SetServicePaths(&paths);
        EXPECT_DOUBLE_EQ(Platform_GetOSVersion(), c.expected);
    }
    EXPECT_TRUE(NoChildrenLeft());
}

TEST_F(MachineIdTest, KeepsTheFileAsStoredUpTo256BytesWithAFallback) {
    std::string first = m_dir.File("machine-id");
    WriteWholeFile(first, "0123456789abcdef\n");
    std::string second = m_dir.File("dbus-machine-id");
    WriteWholeFile(second, "fedcba\n");
    std::string longId = m_dir.File("long-id");
    WriteWholeFile(longId, std::string(300, 'z'));
    std::string empty = m_dir.File("empty-id");
    WriteWholeFile(empty, "");
    std::string missing = m_dir.File("missing");

    struct Case {
        const char* first;
        const char* second;
        std::string expected;
    };
    // The trailing newline stays part of the id, and 300 characters are cut to 256. An empty file
    // still counts as found: the result is "" and not the second file's "fedcba".
    const Case cases[] = {
        {first.c_str(), second.c_str(), "0123456789abcdef\n"},
        {missing.c_str(), second.c_str(), "fedcba\n"},
        {longId.c_str(), second.c_str(), std::string(256, 'z')},
        {empty.c_str(), second.c_str(), ""},
        {missing.c_str(), missing.c_str(), "NOT YET SUPPORTED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        PlatformServicePaths paths{};
        paths.machineId[0] = c.first;
        paths.machineId[1] = c.second;
        Platform_SetServicePaths(&paths);
        char* out = nullptr;
        OS_GetMachineId(&out);
        EXPECT_EQ(Take(out), c.expected);
    }
}

TEST_F(OpenUrlTest, RefusesAnythingButWebAndMailAddressesWithoutStartingAProcess) {
    std::string args = m_dir.File("args");
    // The stub's only effect is this file, so its absence at the end shows that no opener ran.
    std::string opener = Script("xdg-open", "echo \"$@\" > '" + args + "'\n");
    PlatformServicePaths paths{};
    paths.xdgOpen = opener.c_str();
    Platform_SetServicePaths(&paths);

    // Near misses are included: a scheme with nothing after it, a single slash, a leading space
    // and a line break inside an otherwise good address. The entries starting with a dash could be
    // read as options by the opener.
    const char* refused[] = {
        nullptr,
        "",
        "-x",
        "--help",
        "file:///etc/passwd",
        "/etc/passwd",
        "javascript:alert(1)",
        "ftp://example.com/",
        "http://",
        "https://example.com/\nsecond",
        "http:/example.com",
        " http://example.com",
    };
    for (const char* url : refused) {
        SCOPED_TRACE(url != nullptr ? url : "<null>");
        CaptureStdout capture;
        EXPECT_EQ(Platform_OpenURL(url), -1);
        std::string out = capture.Finish();
        // rfind with position 0 is a test for the prefix only; how the address is printed after it
        // is left open.
        EXPECT_EQ(out.rfind("url_open: refusing to open \"", 0), 0u) << out;
        EXPECT_TRUE(NoChildrenLeft());
    }
    EXPECT_FALSE(std::ifstream(args).good());
}

TEST_F(OpenUrlTest, StartsTheOpenerWithTheAddressAloneAndLeavesNoZombie) {
    std::string args = m_dir.File("args");
    // The shell's printf repeats its format for each argument, so the file holds the argument
    // count and then the arguments. An address split at its space would give "2|" instead of "1|".
    std::string opener = Script("xdg-open", "printf '%s|' \"$#\" \"$@\" > '" + args + "'\n");
    PlatformServicePaths paths{};
    paths.xdgOpen = opener.c_str();
    Platform_SetServicePaths(&paths);

    const char* accepted[] = {"https://example.com/a?b=c d", "HTTP://example.com",
                              "mailto:someone@example.com"};
    for (const char* url : accepted) {
        SCOPED_TRACE(url);
        std::remove(args.c_str());
        // As a subreaper this process inherits the opener once its parent has gone, and can see how
        // it ended; the intermediate child is reaped inside Platform_OpenURL.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        EXPECT_EQ(Platform_OpenURL(url), 0);
        int status = 0;
        pid_t opener = waitpid(-1, &status, 0);
        // Switched back before the assertions that may leave the test, so a failure does not keep
        // the process a subreaper.
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
        ASSERT_GT(opener, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(NoChildrenLeft());
        EXPECT_EQ(ReadWholeFile(args), std::string("1|") + url + "|");
    }
}

TEST_F(OpenUrlTest, AMissingOpenerEndsWith127WithoutRunningExitHandlers) {
    // An exit handler cannot be unregistered, so it is added once even when the test is repeated
    // in the same process.
    static bool registered = false;
    s_testPid = getpid();
    std::string marker = m_dir.File("exit-handler-ran");
    // Must be set before the call, because the forked processes see the copy of memory made at the
    // fork.
    std::snprintf(s_markerPath, sizeof s_markerPath, "%s", marker.c_str());
    if (!registered) {
        std::atexit(MarkForeignExit);
        registered = true;
    }
    std::string missing = m_dir.File("no-opener");
    PlatformServicePaths paths{};
    paths.xdgOpen = missing.c_str();
    Platform_SetServicePaths(&paths);

    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // Still 0: the exec fails in the detached process, where the caller no longer sees it. 127 is
    // the shell's usual status for a command that was not found.
    EXPECT_EQ(Platform_OpenURL("https://example.com/"), 0);
    int status = 0;
    pid_t opener = waitpid(-1, &status, 0);
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
    s_markerPath[0] = '\0';
    ASSERT_GT(opener, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 127) << status;
    EXPECT_TRUE(NoChildrenLeft());
    struct stat st;
    // Had the child ended through exit instead of _exit, MarkForeignExit would have run there and
    // created the marker.
    EXPECT_NE(stat(marker.c_str(), &st), 0) << "an exit handler ran in a forked copy of the runner";
}

// A local file opens as one file:// address of its absolute path: every byte but the unreserved
// characters and "/" percent-encoded, so the path stays one path whatever it holds.
TEST_F(OpenUrlTest, ALocalFileOpensAsAFileAddressOfItsAbsolutePath) {
    std::string args = m_dir.File("args");
    std::string opener = Script("xdg-open", "printf '%s|' \"$#\" \"$@\" > '" + args + "'\n");
    PlatformServicePaths paths{};
    paths.xdgOpen = opener.c_str();
    Platform_SetServicePaths(&paths);

    const struct {
        const char* path;
        const char* url;
    } accepted[] = {
        {"/home/a/b.txt", "file:///home/a/b.txt"},
        {"/tmp/My File+#?%.txt", "file:///tmp/My%20File%2B%23%3F%25.txt"},
        {"/x/\xC3\xA9-_.~", "file:///x/%C3%A9-_.~"},
        {"/a\nb", "file:///a%0Ab"},
    };
    // Encoding goes byte by byte: the two UTF-8 bytes C3 A9 become %C3%A9, and a line break
    // becomes %0A.
    for (const auto& c : accepted) {
        SCOPED_TRACE(c.path);
        std::remove(args.c_str());
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        EXPECT_EQ(Platform_OpenLocalFile(c.path), 0);
        int status = 0;
        pid_t started = waitpid(-1, &status, 0);
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
        ASSERT_GT(started, 0);
        EXPECT_EQ(ReadWholeFile(args), std::string("1|") + c.url + "|");
    }
    // Removes what the last accepted path wrote, or the final check would find that file.
    std::remove(args.c_str());
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // compile.
    for (const char* refused : {static_cast<const char*>(nullptr), "", "relative.txt", "-x"}) {
        SCOPED_TRACE(refused != nullptr ? refused : "<null>");
        CaptureStdout capture;
        EXPECT_EQ(Platform_OpenLocalFile(refused), -1);
        EXPECT_EQ(capture.Finish().rfind("url_open: refusing", 0), 0u);
        EXPECT_TRUE(NoChildrenLeft());
    }
    EXPECT_FALSE(std::ifstream(args).good());
}

TEST(PlatformLanguage, TakesTheFirstTwoCharactersOfTheTimeLocale) {
    // Kept as a copy, since a later setlocale call may overwrite the text it returned.
    std::string saved = std::setlocale(LC_TIME, nullptr);
    struct Case {
        const char* locale;
        const char* language;
    };
    // "C" has a single character, so the result must stop at its end instead of taking a second
    // one.
    const Case cases[] = {{"C.utf8", "C."}, {"C", "C"}};
    for (const Case& c : cases) {
        ASSERT_NE(std::setlocale(LC_TIME, c.locale), nullptr) << c.locale;
        EXPECT_STREQ(Platform_GetLanguage(), c.language) << c.locale;
    }
    std::setlocale(LC_TIME, saved.c_str());
    EXPECT_STREQ(Platform_GetRegion(), "us");
}
