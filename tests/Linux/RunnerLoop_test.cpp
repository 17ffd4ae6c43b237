// The passes of the runner process, each run in a child process: they change process-wide state
// (options, working directory, consoles) that the other tests must not see. The child is a fresh run
// of the test program (the "threadsafe" death test style), not a fork of this one: a fork would
// inherit whatever X connection and GL driver state earlier tests of this process left (the driver
// stays loaded, its threads do not survive a fork), and the runner's own window would start on that.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Game.h"
#include "Linux/RunnerLoop.h"
#include "Platform/PlatformPaths.h"
#include "support/GameImage.h"
#include "support/MinimalGame.h"
#include "support/TempDir.h"
#include "support/TextChecks.h"
#include "support/XvfbSession.h"

namespace runner_loop_test {

namespace {

using Strings = std::vector<std::string>;

std::string RealPath(const std::string& path) {
    char* r = realpath(path.c_str(), nullptr);
    std::string out = r != nullptr ? r : "";
    std::free(r);
    return out;
}

std::string ExeDirectory() {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string exe(buffer, n > 0 ? size_t(n) : 0);
    return exe.substr(0, exe.rfind('/'));
}

// The child: runs the runner as main would, with standard output in outFile, in directory cwd;
// exits (through exit, so leak checking runs) with the runner's status.
[[noreturn]] void RunRunner(const Strings& args, const std::string& cwd, const std::string& outFile) {
    // A child that does not end is ended by the alarm (and the test fails) rather than waited for.
    alarm(120);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) std::_Exit(99);
    // The minimal game never ends itself: in place of its first frame the game ends, as closing the
    // window would end it, so every pass reaches the main loop and shuts down in order.
    Run_SetFrameHook([](void*) { GameRunning = false; });
    Platform_ForgetPaths(); // as in a fresh process, whatever earlier tests of this one kept
    std::fflush(stdout);
    int fd = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::_Exit(98);
    dup2(fd, STDOUT_FILENO);
    close(fd);
    std::vector<char*> argv;
    std::string program = "runner";
    argv.push_back(program.data());
    Strings copies = args;
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    int status = Runner_Main(int(argv.size()) - 1, argv.data());
    std::fflush(stdout);
    std::exit(status);
}

// Each pass makes the game window: a display for the suite, which the children share, as they share
// the test's directory.
class RunnerPassesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_session = new XvfbSession(); }
    static void TearDownTestSuite() {
        delete s_session;
        s_session = nullptr;
    }
    void SetUp() override {
        if (!DisplayAvailable(s_session->Running(), s_session->Problem())) return;
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        m_root = RealPath(m_dir.Path());
        m_out = m_root + "/stdout.txt";
        WriteWholeFile(m_root + "/a.unx", MinimalGameData());
    }
    std::string Out() { return ReadWholeFile(m_out); }

    SharedTempDir m_dir{"QX_RUNNER_PASSES_DIR"};
    std::string m_root;
    std::string m_out;
    static inline XvfbSession* s_session = nullptr;
};

const Strings kTraceLines = {
    "Create Error Form\n",
    "\n***************************************\n*     Quon Games Runner v2024.0(999)[r32908]    *\n"
    "***************************************\t \n",
    "Get Resolution\n",
    "Create Window\n",
    "Init Graphics\n",
    "GR_D3D_Init()\n",
    "Tileset_InitTextures()\n",
    "Sprite_InitTextures()\n",
    "IO Init\n",
    "Process Messages\n",
    "Splash!\n",
    "Start Frame\n",
    "Part Create Textures\n",
    "Debug Init Remote Interface\n",
    "VM Init\n",
    "Create Load Form\n",
    "Do The Work\n",
};

const std::string kLoopLoadingLines =
    "Variable_Global_Init()\nPrepareGame()\nAudio_Init()\nGAMEPAD: Initialising Ubuntu support\nAttempting to set gamepadcount to 32\nGame_Prepare()\n"
    "Script_Prepare() \nTimeLine_Prepare() \nObject_Prepare() \nRoom_Prepare() \n"
    "Finished PrepareGame() \nRun_Start\n";

} // namespace

TEST_F(RunnerPassesTest, WithoutArgumentsTheFirstPassLooksBesideTheExecutable) {
    EXPECT_EXIT(RunRunner({}, m_root, m_out), ::testing::ExitedWithCode(1), "");
    std::string exeDir = ExeDirectory();
    std::string expectedStart =
        "\n***************************************\n*     Quon Games Linux Runner V1.3    *\n"
        "***************************************\t \nCommandLine: \nMemoryManager allocated: ";
    std::string out = WithoutAudioStartLines(Out());
    EXPECT_EQ(out.substr(0, expectedStart.size()), expectedStart);
    // No game beside the test program: the fallback game directory.
    EXPECT_TRUE(InOrder(out, {"-game not provided, defaulting to game.unx\n", "ExeName= " + exeDir + "/",
                              "Error resolving game path: No such file or directory\n",
                              "ShowMessage: Unable to find game!!: "}));
    EXPECT_EQ(CountOf(out, "MemoryManager allocated: "), 1u);
    EXPECT_EQ(CountOf(out, "Variable_Global_Init()"), 0u);
}

TEST_F(RunnerPassesTest, AnExitGameRunsASecondPassWithItsPathIntact) {
    std::string b = m_root + "/dir with blanks/b \"quoted\".unx";
    mkdir((m_root + "/dir with blanks").c_str(), 0755);
    WriteWholeFile(b, MinimalGameData());
    EXPECT_EXIT(RunRunner({"-game", "a.unx", "-exit", b}, m_root, m_out), ::testing::ExitedWithCode(0), "");
    std::string out = WithoutAudioStartLines(Out());
    EXPECT_TRUE(InOrder(out, {"CommandLine: -game a.unx -exit \"" + b + "\" \n", "MemoryManager allocated: ",
                              "Game path: " + m_root + "/a.unx\n", kLoopLoadingLines,
                              "MemoryManager allocated: ", "Game path: " + b + "\n", kLoopLoadingLines}));
    EXPECT_EQ(CountOf(out, "MemoryManager allocated: "), 2u);
    EXPECT_EQ(CountOf(out, "-game not provided"), 0u);
}

TEST_F(RunnerPassesTest, AVeryLongExitPathSurvivesTheRelaunch) {
    std::string longPath;
    while (longPath.size() < 5000) longPath += "./";
    longPath += "a.unx";
    EXPECT_EXIT(RunRunner({"-game", "a.unx", "-exit", longPath}, m_root, m_out), ::testing::ExitedWithCode(0),
                "");
    std::string out = WithoutAudioStartLines(Out());
    EXPECT_EQ(CountOf(out, "Game path: " + m_root + "/a.unx\n"), 2u) << out;
}

TEST_F(RunnerPassesTest, TheNextGameRunsOnlyOnce) {
    EXPECT_EXIT(RunRunner({"-game", "a.unx", "-exit", "a.unx"}, m_root, m_out), ::testing::ExitedWithCode(0),
                "");
    EXPECT_EQ(CountOf(Out(), "MemoryManager allocated: "), 2u);
}

TEST_F(RunnerPassesTest, DebugOutputTracesTheStartUpToStandardOutputAndTheLog) {
    std::string log = m_root + "/trace log.txt";
    for (int run = 1; run <= 2; ++run) {
        EXPECT_EXIT(RunRunner({"-debugoutput", log, "-game", "a.unx"}, m_root, m_out),
                    ::testing::ExitedWithCode(0), "");
        std::string out = WithoutAudioStartLines(Out());
        EXPECT_TRUE(InOrder(out, kTraceLines));
        Strings bothRuns = kTraceLines;
        if (run == 2) bothRuns.insert(bothRuns.end(), kTraceLines.begin(), kTraceLines.end());
        std::string logged = ReadWholeFile(log);
        EXPECT_TRUE(InOrder(logged, bothRuns)) << "run " << run;
        EXPECT_EQ(CountOf(logged, "Create Error Form\n"), size_t(run));
    }
}

TEST_F(RunnerPassesTest, WithoutDebugOutputNoTraceLineAppears) {
    EXPECT_EXIT(RunRunner({"-game", "a.unx"}, m_root, m_out), ::testing::ExitedWithCode(0), "");
    std::string out = WithoutAudioStartLines(Out());
    for (const std::string& line : kTraceLines) EXPECT_EQ(CountOf(out, line), 0u) << line;
    EXPECT_EQ(CountOf(out, "Game..Math.."), 0u);
}

TEST_F(RunnerPassesTest, TheLoadingLinesAreExact) {
    EXPECT_EXIT(RunRunner({"-game", "a.unx"}, m_root, m_out), ::testing::ExitedWithCode(0), "");
    std::string out = WithoutAudioStartLines(Out());
    size_t at = out.find("Variable_Global_Init()");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at, kLoopLoadingLines.size()), kLoopLoadingLines);
}

TEST_F(RunnerPassesTest, ManyAndLongArgumentsAreCarriedWhole) {
    Strings args;
    for (int i = 0; i < 500; ++i) args.push_back("-unknown" + std::to_string(i));
    args.push_back(std::string(20000, 'x'));
    args.push_back("-game");
    args.push_back("a.unx");
    EXPECT_EXIT(RunRunner(args, m_root, m_out), ::testing::ExitedWithCode(0), "");
    std::string out = WithoutAudioStartLines(Out());
    EXPECT_TRUE(InOrder(out, {"-unknown499 " + std::string(20000, 'x') + " -game a.unx \n",
                              "Game path: " + m_root + "/a.unx\n"}));
}

// The game is prepared (its speed from the header) before its global initialisation code runs, and
// the exit code it gives game_end becomes the process's status.
TEST_F(RunnerPassesTest, TheGamesOwnExitCodeEndsTheProcess) {
    struct Case {
        const char* endCall; // the global initialisation code's call of game_end
        int status;
    };
    const Case cases[] = {
        {" call.i game_end 0\n", 0},
        {" push.i.e 3\n conv.i.v\n call.i game_end 1\n", 3},
    };
    for (const Case& c : cases) {
        WriteWholeFile(m_root + "/a.unx",
                       AssembledGameData(std::string(".fps 30\n.code G\n push.i.e 0\n conv.i.v\n"
                                                     " call.i game_get_speed 1\n call.i show_debug_message 1\n"
                                                     " popz.v\n") +
                                         c.endCall + " popz.v\n exit.i\n.glob G\n"));
        EXPECT_EXIT(RunRunner({"-game", "a.unx"}, m_root, m_out), ::testing::ExitedWithCode(c.status), "")
            << c.endCall;
        EXPECT_TRUE(InOrder(Out(), {"Game_Prepare()\nScript_Prepare() \n30\n###game_end###" +
                                        std::to_string(c.status) + "\nTimeLine_Prepare() \n",
                                    "Run_Start\n", "Game ended before loading first room\n"}))
            << c.endCall;
    }
}

// A game that ended itself leaves no room change pending for the game of the next pass: that game's
// global code runs, and its exit code, the last one given, is the process's status.
TEST_F(RunnerPassesTest, TheNextGameStartsAfterAGameThatEndedItself) {
    auto game = [](const char* text, int exitCode) {
        return AssembledGameData(std::string(".code G\n push.s \"") + text +
                                 "\"\n conv.s.v\n call.i show_debug_message 1\n popz.v\n push.i.e " +
                                 std::to_string(exitCode) + "\n conv.i.v\n call.i game_end 1\n popz.v\n exit.i\n" +
                                 ".glob G\n");
    };
    WriteWholeFile(m_root + "/a.unx", game("first game", 2));
    WriteWholeFile(m_root + "/b.unx", game("second game", 5));
    EXPECT_EXIT(RunRunner({"-game", "a.unx", "-exit", "b.unx"}, m_root, m_out), ::testing::ExitedWithCode(5), "");
    EXPECT_TRUE(InOrder(Out(), {"Script_Prepare() \nfirst game\n###game_end###2\n",
                                "Game ended before loading first room\n", "Game path: " + m_root + "/b.unx\n",
                                "Script_Prepare() \nsecond game\n###game_end###5\n",
                                "Game ended before loading first room\n"}));
}

} // namespace runner_loop_test
