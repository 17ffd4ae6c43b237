// launcher_test started as a user would, under the suite's Xvfb with a home of its own: its update
// address is a loopback server that takes the request and never answers, and its answer library says
// "yes" to the first retry question and "no" to the second. The console shows the two notices, two
// failed connections each followed by its question, then the installed program (a shell script in the
// save area) runs once without an argument and the launcher ends with status 0. The window shows the
// title centred in its first 16 rows and nothing below (no notes yet). A home whose name holds shell
// syntax changes nothing: no shell ever reads it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compiled_game/LauncherEvents.h"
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

// Only the test build reads a replacement address: the shipped launcher's program does not even hold
// the variable's name, while launcher_test's does.
TEST(LauncherBuilds, OnlyTheTestExecutableKnowsTheSourceVariable) {
    const std::string shipped = TestBuildDirectory() + "/launcher/launcher";
    const std::string test = QX_LAUNCHER_TEST_EXECUTABLE;
    for (const std::string& program : {shipped, test}) {
        const std::string bytes = ReadText(program);
        ASSERT_GT(bytes.size(), 1000u) << program;
        EXPECT_EQ(bytes.find("QX_LAUNCHER_SOURCE") != std::string::npos, program == test) << program;
        EXPECT_NE(bytes.find(Launcher_Source()), std::string::npos) << "the built-in address, in " << program;
    }
}

} // namespace launcher_process_test
