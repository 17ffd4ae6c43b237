// launcher_test started as a user would, under the suite's Xvfb with a home of its own: its update
// address is a loopback server that takes the request and never answers, and its answer library says
// "yes" to the first retry question and "no" to the second. The console shows the two notices, two
// failed connections each followed by its question, then the installed program (a shell script in the
// save area) runs once without an argument and the launcher ends with status 0. The window shows the
// title centred in its first 16 rows and nothing below (no notes yet). A home whose name holds shell
// syntax changes nothing: no shell ever reads it.
//
// The update flow runs against a loopback update server that serves signed updates: installs, an
// up-to-date program, the launcher-update question with its change log, a cut download retried, and
// archives the launcher must refuse, each ending with the installed or the old program started.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LauncherUpdate.h"
#include "compiled_game/LauncherEvents.h"
#include "compiled_game/LauncherInstall.h"
#include "support/ChildProcess.h"
#include "support/LoopbackHttpServer.h"
#include "support/RunnerProcessFixture.h"
#include "support/TextChecks.h"
#include "support/XwdReader.h"

namespace launcher_process_test {

namespace {

constexpr int kWidth = 320, kHeight = 64;

// The lit pixels' box: any pixel unlike the window's bottom-right corner (the background).
struct LitBox {
    int left = kWidth, right = -1, top = kHeight, bottom = -1, count = 0;
};
LitBox Lit(const std::string& capture) {
    LitBox box;
    const std::vector<uint32_t> background = XwdPixel(capture, kWidth - 1, kHeight - 1);
    if (background.size() != 3) return box;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (XwdPixel(capture, x, y) == background) continue;
            ++box.count;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    return box;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LauncherProcessTest : public RunnerProcessFixture {
protected:
    void SetUp() override {
        RunnerProcessFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        m_launcher = QX_LAUNCHER_TEST_EXECUTABLE;
        ASSERT_EQ(access(m_launcher.c_str(), X_OK), 0) << m_launcher;
        ASSERT_NE(m_server.Port(), 0) << "the loopback server could not start";
        m_server.Serve("/", {.stall = true});
        m_source = m_server.Url("/");
        m_answers = m_root + "/answers";
        std::ofstream(m_answers) << "yes\nno\n";
        m_marker = m_root + "/started";
    }

    // The installed program in that home's save area: a script that writes its arguments.
    void SeedProgram(const std::string& home) {
        const std::string folder = home + "/.config/Nelby Launcher/program";
        std::filesystem::create_directories(folder);
        const std::string program = folder + "/tarvo.appimage";
        std::ofstream(program) << "#!/bin/sh\nprintf 'argc %s\\n' \"$#\" > '" << m_marker << "'\n";
        ASSERT_EQ(chmod(program.c_str(), 0644), 0);
        m_program = program;
    }

    ChildRun RunLauncher(const std::string& home,
                         const std::function<bool(const std::string&, pid_t)>& watch) {
        ChildOptions options = RunnerOptions({m_launcher, "-noaudio"}, m_root, 120.0);
        for (auto& [name, value] : options.env)
            if (name == "HOME") value = home;
        options.env.emplace_back("QX_LAUNCHER_SOURCE", m_source);
        options.env.emplace_back("QX_LAUNCHER_ANSWERS", m_answers);
        options.watch = watch;
        return RunChild(options);
    }

    // The program runs detached: its marker may come a moment after the launcher has gone.
    std::string WaitForMarker() const {
        for (int i = 0; i < 1000 && !std::filesystem::exists(m_marker); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ReadText(m_marker);
    }

    LoopbackHttpServer m_server;
    std::string m_launcher, m_source, m_answers, m_marker, m_program;
};

} // namespace

TEST_F(LauncherProcessTest, RetriesOnceThenStartsTheInstalledProgramAndEnds) {
    if (IsSkipped()) return;
    SeedProgram(m_home);
    std::string capture;
    const std::string file = m_root + "/launcher.xwd";
    const ChildRun run = RunLauncher(m_home, [&](const std::string& out, pid_t) {
        if (out.find("Entering main loop.\n") == std::string::npos) return true;
        capture = XwdCaptureWhen("Nelby Launcher", file,
                                 [](const std::string& bytes) { return Lit(bytes).count > 20; });
        return false;
    });
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;

    const std::string failed = "Error: Connection failed to " + m_source + " !\n";
    const std::string question = "Cannot connect to source: " + m_source + "\nRetry?\n";
    EXPECT_TRUE(InOrder(
        run.out, {"Warning! Building for Linux, known issues.\n", "Issue: Cannot display download status.\n",
                  failed, "Question 1: " + question, failed, "Question 2: " + question, "###game_end###0"}));
    EXPECT_EQ(CountOf(run.out, failed), 2u);
    EXPECT_GE(m_server.RequestCount(), 1u);
    if (m_server.RequestCount() > 0) {
        EXPECT_EQ(m_server.Requests()[0].line, "GET / HTTP/1.1");
    }

    EXPECT_EQ(WaitForMarker(), "argc 0\n") << "started once, with no argument";
    struct stat info;
    ASSERT_EQ(stat(m_program.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // The window: the title centred on half the room's width within the first 16 rows, and nothing
    // below them while the notes are empty.
    ASSERT_FALSE(capture.empty()) << "the title never showed:\n" << run.out << run.err;
    const LitBox box = Lit(capture);
    EXPECT_GE(box.top, 0);
    EXPECT_LE(box.bottom, 15);
    EXPECT_GT(box.right - box.left, 100) << "the whole title, not a glyph";
    EXPECT_LE(std::abs((kWidth / 2 - box.left) - (box.right + 1 - kWidth / 2)), 2)
        << "left " << box.left << ", right " << box.right;
}

TEST_F(LauncherProcessTest, AHomeNamedWithShellSyntaxIsOnlyAName) {
    if (IsSkipped()) return;
    const std::string home = m_root + "/a b$(touch pwned)";
    ASSERT_TRUE(std::filesystem::create_directory(home));
    SeedProgram(home);
    const ChildRun run = RunLauncher(home, nullptr);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("###game_end###0"), std::string::npos) << run.out;
    EXPECT_EQ(WaitForMarker(), "argc 0\n");

    const std::string launcherDir = std::filesystem::path(m_launcher).parent_path();
    for (const std::string& dir : {m_root, launcherDir, std::filesystem::current_path().string()}) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
            EXPECT_NE(entry.path().filename(), "pwned") << entry.path();
    }
}

// The whole update against a loopback update server: its online check page, the launcher's and the
// program's version files (the program's signed with the test key), the change log and the archive.
// The launcher's xdg-open is a stub first on PATH that logs its arguments.
class LauncherUpdateFlowTest : public LauncherProcessTest {
protected:
    void SetUp() override {
        LauncherProcessTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        m_server.Serve("/", {200, "", "ok"});
        m_server.Serve("/launcher/version.ini",
                       {200, "", "[Version]\ncurrent_version=1.01\nnotes=Test notes\n"});
        m_server.Serve("//launcher/change_log.txt", {200, "", "1.02.03: test change\n"});
        m_archive = PyZip_Bytes(LauncherUpdate_Members());
        ServeUpdate(m_archive, LauncherUpdate_VersionFile("1.0203", m_archive));
        std::ofstream(m_answers) << "";
        m_bin = m_root + "/bin";
        ASSERT_TRUE(std::filesystem::create_directory(m_bin));
        m_xdgLog = m_root + "/xdg-open.log";
        LauncherUpdate_XdgOpenStub(m_bin, m_xdgLog);
    }

    void ServeUpdate(const std::string& archive, const std::string& versionFile) {
        m_server.Serve("/launcher/Tarvo/version.ini", {200, "", versionFile});
        m_server.Serve("/launcher/Tarvo/Tarvo-linux.zip", {200, "", archive});
    }
    // The save area as the launcher names it (game_save_id).
    static std::string SaveArea(const std::string& home) { return home + "/.config/Nelby Launcher//"; }
    // An installed program of version 1.01 (or the given one) that writes $HOME/old-ran.
    static void SeedInstalled(const std::string& home, const std::string& version) {
        const std::string folder = SaveArea(home) + "program";
        std::filesystem::create_directories(folder);
        std::ofstream(folder + "/version.ini") << "[Version]\ncurrent_version=" << version << "\n";
        std::ofstream(folder + "/tarvo.appimage") << "#!/bin/sh\nprintf 'old\\n' > \"$HOME/old-ran\"\n";
    }
    ChildRun Run(const std::string& home) {
        const std::optional<std::string> path = GetEnvText("PATH");
        ChildOptions options = RunnerOptions({m_launcher, "-noaudio"}, m_root, 120.0);
        for (auto& [name, value] : options.env)
            if (name == "HOME") value = home;
        options.env.emplace_back("QX_LAUNCHER_SOURCE", m_source);
        options.env.emplace_back("QX_LAUNCHER_ANSWERS", m_answers);
        options.env.emplace_back("PATH", m_bin + ":" + path.value_or("/usr/bin:/bin"));
        return RunChild(options);
    }
    static std::optional<std::string> GetEnvText(const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    }
    // The file a detached program writes, once it is there.
    static std::string WaitFor(const std::string& path) {
        for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return ReadText(path);
    }
    size_t Served(const std::string& path) const {
        size_t n = 0;
        for (const HttpRecordedRequest& r : m_server.Requests()) n += r.line == "GET " + path + " HTTP/1.1";
        return n;
    }
    std::string Record(const std::string& home) const {
        return ReadText(SaveArea(home) + "program/version.ini");
    }
    // A fresh install's checks: the files, the record, the program's run and each request once.
    void ExpectInstalled(const std::string& home, const ChildRun& run) {
        const std::string save = SaveArea(home);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        struct stat info;
        ASSERT_EQ(stat((save + "program/tarvo.appimage").c_str(), &info), 0) << run.out;
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_EQ(ReadText(save + "program/readme.txt"), "Tarvo 1.02.03\n");
        EXPECT_EQ(ReadText(save + "program/data/level1.dat"), "level one");
        EXPECT_NE(Record(home).find("current_version=1.0203"), std::string::npos) << Record(home);
        EXPECT_FALSE(std::filesystem::exists(save + "program/tarvo.zip"));
        EXPECT_FALSE(std::filesystem::exists(save + "program/latest.ini"));
        EXPECT_FALSE(std::filesystem::exists("/program"));
        EXPECT_EQ(WaitFor(home + "/tarvo-ran"), "ran \n");
    }

    std::string m_archive, m_bin, m_xdgLog;
};

TEST_F(LauncherUpdateFlowTest, AFreshInstallDownloadsVerifiesUnpacksAndStartsTheProgram) {
    if (IsSkipped()) return;
    const ChildRun run = Run(m_home);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_TRUE(InOrder(run.out, {"Warning! Building for Linux, known issues.\n",
                                  "Issue: Cannot display download status.\n",
                                  "Connected to source: " + m_source + "!\n", "Current Version: 1.01.00\n",
                                  "Latest Version: 1.01.00\n", "Program Current Version: 0.00\n",
                                  "Program Latest Version: 1.02.03\n", "New version is available\n",
                                  "h_zip_download\n", "Files downloaded!\n", "###game_end###0"}))
        << run.out;
    ExpectInstalled(m_home, run);
    for (const char* path :
         {"/launcher/version.ini", "/launcher/Tarvo/version.ini", "/launcher/Tarvo/Tarvo-linux.zip"})
        EXPECT_EQ(Served(path), 1u) << path;
}

TEST_F(LauncherUpdateFlowTest, AnUpToDateProgramStartsWithoutADownload) {
    if (IsSkipped()) return;
    SeedInstalled(m_home, "1.0203");
    const ChildRun run = Run(m_home);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(InOrder(run.out, {"Program Current Version: 1.02.03\n", "Program Latest Version: 1.02.03\n",
                                  "###game_end###0"}))
        << run.out;
    EXPECT_EQ(Served("/launcher/Tarvo/Tarvo-linux.zip"), 0u);
    EXPECT_EQ(WaitFor(m_home + "/old-ran"), "old\n");
}

TEST_F(LauncherUpdateFlowTest, ANewLauncherOpensTheUpdatePageAndTheChangeLog) {
    if (IsSkipped()) return;
    SeedInstalled(m_home, "1.0203");
    m_server.Serve("/launcher/version.ini", {200, "", "[Version]\ncurrent_version=1.02\nnotes=Test notes\n"});
    std::ofstream(m_answers) << "yes\n";
    const ChildRun run = Run(m_home);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(InOrder(run.out, {"Question 1: New Launcher is Available!\nWould you like to update?\n",
                                  "Attempting to get update change log\n", "###game_end###0"}))
        << run.out;
    const std::string save = SaveArea(m_home);
    EXPECT_EQ(ReadText(save + "change_log.txt"), "1.02.03: test change\n");
    // The change log or the up-to-date program ends the launcher, whichever comes first.
    const bool byChangeLog =
        run.out.find("Got update change log\n" + save + "change_log.txt\n") != std::string::npos;
    const std::string opened = WaitFor(m_xdgLog);
    if (byChangeLog) {
        // The two openers are processes started one after the other without waiting for either, so
        // either may write its line first.
        for (int i = 0; i < 1000 && CountOf(ReadText(m_xdgLog), "\n") < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string both = ReadText(m_xdgLog);
        const std::string page = m_source + "\n";
        const std::string changeLog = save + "change_log.txt\n";
        EXPECT_TRUE(both == page + changeLog || both == changeLog + page) << both;
    } else {
        EXPECT_EQ(opened.rfind(m_source + "\n", 0), 0u) << opened;
        EXPECT_EQ(WaitFor(m_home + "/old-ran"), "old\n") << run.out;
    }
}

TEST_F(LauncherUpdateFlowTest, ADownloadCutHalfwayIsRetriedAndOnlyTheGoodOneIsInstalled) {
    if (IsSkipped()) return;
    SeedInstalled(m_home, "1.01");
    m_server.Serve("/launcher/Tarvo/Tarvo-linux.zip", {200, "", m_archive, false, true},
                   {200, "", m_archive});
    std::ofstream(m_answers) << "yes\n";
    const ChildRun run = Run(m_home);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_TRUE(InOrder(
        run.out, {"Program Current Version: 1.01.00\n", "Download failed\n",
                  "Question 1: Cannot download update, retry?\n", "Connected to source: " + m_source + "!\n",
                  "Program Current Version: 1.01.00\n", "Files downloaded!\n", "###game_end###0"}))
        << run.out;
    EXPECT_EQ(CountOf(run.out, "Files downloaded!\n"), 1u) << run.out;
    EXPECT_EQ(Served("/launcher/Tarvo/Tarvo-linux.zip"), 2u);
    ExpectInstalled(m_home, run);
}

// A wrong signature or escaping names: what the archive holds is never trusted.
TEST_F(LauncherUpdateFlowTest, AWrongSignatureInstallsNothingAndAnsweringNoStartsTheOldProgram) {
    if (IsSkipped()) return;
    SeedInstalled(m_home, "1.01");
    std::string version = LauncherUpdate_VersionFile("1.0203", m_archive);
    const size_t at = version.find("signature=") + 10;
    version.replace(at, version.find('\n', at) - at, LauncherUpdate_Sign("something else"));
    ServeUpdate(m_archive, version);
    std::ofstream(m_answers) << "no\n";
    const ChildRun run = Run(m_home);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(
        InOrder(run.out, {"Launcher: update refused: the signature does not verify\n", "Download failed\n",
                          "Question 1: Cannot download update, retry?\n", "###game_end###0"}))
        << run.out;
    EXPECT_EQ(CountOf(run.out, "Files downloaded!"), 0u);
    const std::string save = SaveArea(m_home);
    EXPECT_FALSE(std::filesystem::exists(save + "program/readme.txt"));
    EXPECT_FALSE(std::filesystem::exists(save + "program/tarvo.zip"));
    EXPECT_NE(Record(m_home).find("current_version=1.01\n"), std::string::npos) << Record(m_home);
    EXPECT_EQ(WaitFor(m_home + "/old-ran"), "old\n");
    EXPECT_FALSE(std::filesystem::exists(m_home + "/tarvo-ran"));
}

// Archives that are not a good download, each signed so that only its transfer or its form fails:
// the retry question, answered "no", and the old program and record are kept.
TEST_F(LauncherUpdateFlowTest, AnArchiveThatIsNotAGoodDownloadKeepsTheOldProgram) {
    if (IsSkipped()) return;
    const struct {
        const char* name;
        HttpReply reply;
        const char* why; // printed before "Download failed" ("" nothing)
    } cases[] = {
        {"moved, not followed", {301, "Location: /elsewhere\r\n", "moved"}, ""},
        {"empty body", {200, "", ""}, "Launcher: update refused: the archive holds no files"},
        {"not a zip", {200, "", "this is not an archive"}, "Unable to open"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string home = m_root + "/home" + std::to_string(++n);
        ASSERT_TRUE(std::filesystem::create_directory(home));
        SeedInstalled(home, "1.01");
        m_server.Serve("/launcher/Tarvo/version.ini",
                       {200, "", LauncherUpdate_VersionFile("1.0203", c.reply.body)});
        m_server.Serve("/launcher/Tarvo/Tarvo-linux.zip", c.reply);
        std::ofstream(m_answers) << "no\n";
        const ChildRun run = Run(home);
        ASSERT_FALSE(run.timedOut) << run.out << run.err;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        std::vector<std::string> lines = {"h_zip_download\n", "Download failed\n",
                                          "Question 1: Cannot download update, retry?\n", "###game_end###0"};
        if (*c.why != '\0') lines.insert(lines.begin() + 1, c.why);
        EXPECT_TRUE(InOrder(run.out, lines)) << run.out;
        EXPECT_EQ(CountOf(run.out, "Files downloaded!"), 0u);
        EXPECT_NE(Record(home).find("current_version=1.01\n"), std::string::npos) << Record(home);
        EXPECT_FALSE(std::filesystem::exists(SaveArea(home) + "program/tarvo.zip"));
        EXPECT_EQ(WaitFor(home + "/old-ran"), "old\n");
    }
}

TEST_F(LauncherUpdateFlowTest, EscapingEntriesAreSkippedAndTheRestInstalls) {
    if (IsSkipped()) return;
    const std::string archive = PyZip_Bytes(
        LauncherUpdate_Members({{"../escape.txt", "x"}, {"..\\escape2.txt", "x"}, {"/abs.txt", "x"}}));
    ServeUpdate(archive, LauncherUpdate_VersionFile("1.0203", archive));
    const ChildRun run = Run(m_home);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(CountOf(run.out, "UNZIP: Suspicious zip entry file will be ignored: "), 3u) << run.out;
    ExpectInstalled(m_home, run);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root))
        EXPECT_EQ(entry.path().filename().string().find("escape"), std::string::npos) << entry.path();
    EXPECT_FALSE(std::filesystem::exists(SaveArea(m_home) + "abs.txt"));
    EXPECT_FALSE(std::filesystem::exists("/abs.txt"));
}

TEST_F(LauncherUpdateFlowTest, AHomeNamedWithShellSyntaxInstallsAndRunsAsUsual) {
    if (IsSkipped()) return;
    const std::string home = m_root + "/a b$(touch pwned)";
    ASSERT_TRUE(std::filesystem::create_directory(home));
    const ChildRun run = Run(home);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_NE(run.out.find("Files downloaded!\n"), std::string::npos) << run.out;
    ExpectInstalled(home, run);
    for (const std::string& dir : {m_root, std::filesystem::current_path().string()})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
            EXPECT_NE(entry.path().filename(), "pwned") << entry.path();
}

// Only the test build reads a replacement address and checks updates with the test key: the shipped
// launcher's program holds neither the variable's name nor that key, while launcher_test's does.
TEST(LauncherBuilds, OnlyTheTestExecutableKnowsTheSourceVariable) {
    const std::string shipped = TestBuildDirectory() + "/launcher/launcher";
    const std::string test = QX_LAUNCHER_TEST_EXECUTABLE;
    for (const std::string& program : {shipped, test}) {
        const std::string bytes = ReadText(program);
        ASSERT_GT(bytes.size(), 1000u) << program;
        EXPECT_EQ(bytes.find("QX_LAUNCHER_SOURCE") != std::string::npos, program == test) << program;
        EXPECT_NE(bytes.find(Launcher_Source()), std::string::npos) << "the built-in address, in " << program;
        // Only the test build holds the test key; both hold the built-in one.
        EXPECT_EQ(bytes.find(QX_LAUNCHER_TEST_PUBLIC_KEY) != std::string::npos, program == test) << program;
        EXPECT_NE(bytes.find(Launcher_PublicKey()), std::string::npos) << "the built-in key, in " << program;
    }
}

} // namespace launcher_process_test
