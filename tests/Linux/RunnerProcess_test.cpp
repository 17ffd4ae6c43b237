// The runner executable run as a user runs it: a child process started from the build, or from a copy
// of the executable in a directory of its own. Under the sanitizer build the child is instrumented
// too, so a clean standard error also means start-up, shutdown and relaunch leak nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RunnerInterrupt.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

using Strings = std::vector<std::string>;

std::string RealPath(const std::string& path) {
    char* r = realpath(path.c_str(), nullptr);
    std::string out = r != nullptr ? r : "";
    std::free(r);
    return out;
}

// The build's top directory: the test executables are in its tests/ folder.
std::string BuildDirectory() {
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string path(exe, n > 0 ? size_t(n) : 0);
    return RealPath(path.substr(0, path.rfind('/')) + "/..");
}

size_t Count(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

::testing::AssertionResult InOrder(const std::string& text, const Strings& fragments) {
    size_t at = 0;
    for (const std::string& fragment : fragments) {
        size_t found = text.find(fragment, at);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure()
                   << "\"" << fragment.substr(0, 200) << "\" missing after offset " << at << " in:\n"
                   << text.substr(0, 4000);
        }
        at = found + fragment.size();
    }
    return ::testing::AssertionSuccess();
}

struct RunResult {
    int status = -1; // exit status, -1 when the child did not exit normally
    std::string out;
    std::string err;
};

// Runs program with args in directory cwd, HOME set to home and no display; interrupts each game it
// starts once that enters its main loop, and waits for it.
RunResult RunProgram(const std::string& program, const Strings& args, const std::string& cwd,
                     const std::string& home) {
    TempDir capture;
    const std::string outFile = capture.File("out"), errFile = capture.File("err");
    Strings argStrings = {program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    Strings envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        if (entry.rfind("HOME=", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0) continue;
        envStrings.push_back(entry);
    }
    envStrings.push_back("HOME=" + home);
    std::vector<char*> envp;
    for (std::string& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);

    RunResult result;
    pid_t pid = fork();
    if (pid == 0) {
        int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || chdir(cwd.c_str()) != 0) _exit(97);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(96);
    }
    // The demo runs frames until it is interrupted.
    result.status = WaitInterruptingEachMainLoop(pid, outFile);
    result.out = ReadWholeFile(outFile);
    result.err = ReadWholeFile(errFile);
    return result;
}

const std::string kBanner =
    "\n***************************************\n*     Quon Games Linux Runner V1.3    *\n"
    "***************************************\t \n";
const std::string kLoadingLines =
    "Variable_Global_Init()\nPrepareGame()\nAudio_Init()\nGame_Prepare()\n"
    "Script_Prepare() \nTimeLine_Prepare() \nObject_Prepare() \nRoom_Prepare() \n"
    "Finished PrepareGame() \nRun_Start\n";

class RunnerProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_build = BuildDirectory();
        m_runner = m_build + "/runner";
        ASSERT_EQ(access(m_runner.c_str(), X_OK), 0) << m_runner;
        m_root = RealPath(m_dir.Path());
        m_home = m_root + "/home";
        m_elsewhere = m_root + "/elsewhere";
        mkdir(m_home.c_str(), 0755);
        mkdir(m_elsewhere.c_str(), 0755);
    }
    // A copy of the runner alone in <root>/bin, with a copy of the demo as assets/game.unx if asked.
    std::string CopyRunner(bool withGame) {
        namespace fs = std::filesystem;
        const std::string bin = m_root + "/bin";
        fs::create_directories(bin);
        fs::copy_file(m_runner, bin + "/runner", fs::copy_options::overwrite_existing);
        if (withGame) {
            fs::create_directories(bin + "/assets");
            fs::copy_file(m_build + "/assets/game.unx", bin + "/assets/game.unx");
        }
        return bin;
    }

    TempDir m_dir;
    std::string m_build, m_runner, m_root, m_home, m_elsewhere;
};

} // namespace

TEST_F(RunnerProcessTest, APlainRunPlaysTheDemoBesideTheRunnerAndEndsCleanly) {
    RunResult r = RunProgram(m_runner, {}, m_elsewhere, m_home);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, kBanner.size() + 14), kBanner + "CommandLine: \n");
    EXPECT_TRUE(InOrder(r.out, {"MemoryManager allocated: ", "-game not provided, defaulting to game.unx\n",
                                "Game path: " + m_build + "/assets/game.unx\n", kLoadingLines}));
    EXPECT_EQ(Count(r.out, "MemoryManager allocated: "), 1u);
    // The debug console is silent without -debugoutput.
    EXPECT_EQ(Count(r.out, "Create Error Form"), 0u);
}

TEST_F(RunnerProcessTest, ACopyLooksForItsGameBesideItselfWhereverItIsStarted) {
    struct Case {
        bool withGame;
        std::string expected;
    };
    const Case cases[] = {
        {true, "Game path: " + m_root + "/bin/assets/game.unx\n"},
        {false, "Error resolving game path: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove_all(m_root + "/bin");
        const std::string bin = CopyRunner(c.withGame);
        RunResult r = RunProgram(bin + "/runner", {}, m_elsewhere, m_home);
        // Without a game there is nothing to load: the run ends with status 1 before loading.
        EXPECT_EQ(r.status, c.withGame ? 0 : 1) << c.withGame;
        EXPECT_EQ(r.err, "") << c.withGame;
        EXPECT_TRUE(InOrder(
            r.out,
            {"-game not provided, defaulting to game.unx\n", "ExeName= " + bin + "/runner\n", c.expected,
             c.withGame ? kLoadingLines : std::string("ShowMessage: Unable to find game!!: ")}))
            << c.withGame;
    }
}

TEST_F(RunnerProcessTest, ARelaunchRunsTheExitGameAfterAnOrderlyShutdown) {
    const std::string demo = m_build + "/assets/game.unx";
    const std::string next = m_root + "/next \"game\" dir/game b.unx";
    std::filesystem::create_directories(m_root + "/next \"game\" dir");
    std::filesystem::copy_file(demo, next);
    RunResult r = RunProgram(m_runner, {"-game", demo, "-exit", next, "-noaudio"}, m_elsewhere, m_home);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(InOrder(r.out, {"CommandLine: -game " + demo + " -exit \"" + next + "\" -noaudio \n",
                                "MemoryManager allocated: ", "Game path: " + demo + "\n", kLoadingLines,
                                "MemoryManager allocated: ", "Game path: " + next + "\n", kLoadingLines}));
    EXPECT_EQ(Count(r.out, "MemoryManager allocated: "), 2u);
    EXPECT_EQ(Count(r.out, "-game not provided"), 0u);
}

TEST_F(RunnerProcessTest, DebugOutputShowsTheTracedStartUpAndAppendsToTheLog) {
    const std::string log = m_root + "/run log.txt";
    for (size_t run = 1; run <= 2; ++run) {
        RunResult r = RunProgram(m_runner, {"-debugoutput", log}, m_elsewhere, m_home);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(
            InOrder(r.out, {"Create Error Form\n", "*     Quon Games Runner v2024.0(999)[r32908]    *\n",
                            "IO Init\n", "Do The Work\n", kLoadingLines}));
        EXPECT_EQ(Count(ReadWholeFile(log), "Do The Work\n"), run);
    }
}
