// The runner executable run as a user runs it: a child process started from the build, or from a copy
// of the executable in a directory of its own. Under the sanitizer build the child is instrumented
// too, so a clean standard error also means start-up, shutdown and relaunch leak nothing.
#include <GL/gl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/MinimalGame.h"
#include "support/PngWriter.h"
#include "qxgame/QxGame.h"
#include "support/RunnerProcessFixture.h"
#include "support/TempDir.h"
#include "support/TextChecks.h"

namespace {

using Strings = std::vector<std::string>;

// How long one run of the runner may take before it is killed (the sanitizer build is slow).
constexpr double kRunLimitSeconds = 120.0;

const std::string kBanner =
    "\n***************************************\n*     Quon Games Linux Runner V1.3    *\n"
    "***************************************\t \n";
// The loading lines of a game without global initialisation output.
const std::string kLoadingLines =
    "Variable_Global_Init()\nPrepareGame()\nAudio_Init()\nGAMEPAD: Initialising Ubuntu support\nAttempting to set gamepadcount to 32\nGame_Prepare()\n"
    "Script_Prepare() \nTimeLine_Prepare() \nObject_Prepare() \nRoom_Prepare() \n"
    "Finished PrepareGame() \nRun_Start\n";
// The demo greets in its global initialisation code.
const std::string kDemoLoadingLines =
    "Variable_Global_Init()\nPrepareGame()\nAudio_Init()\nGAMEPAD: Initialising Ubuntu support\nAttempting to set gamepadcount to 32\nGame_Prepare()\n"
    "Script_Prepare() \nHello from the Mavrel demo\nTimeLine_Prepare() \n"
    "Object_Prepare() \nRoom_Prepare() \nFinished PrepareGame() \nRun_Start\n";
// The same with the debug console shown too: object preparation counts the demo's objects.
const std::string kDemoDebugLoadingLines =
    "Variable_Global_Init()\nPrepareGame()\nAudio_Init()\nGAMEPAD: Initialising Ubuntu support\nAttempting to set gamepadcount to 32\nGame_Prepare()\n"
    "Script_Prepare() \nHello from the Mavrel demo\nTimeLine_Prepare() \n"
    "Object_Prepare() \nPreparing 15 objects:\nRoom_Prepare() \nFinished PrepareGame() \nRun_Start\n";

// The demo's display name, its window's title; and the title of a game that names none.
const std::string kDemoTitle = "Mavrel Demo";
const std::string kDefaultTitle = "Made with Mavrel";

class RunnerProcessTest : public RunnerProcessFixture {
protected:
    void SetUp() override {
        RunnerProcessFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        m_closer = m_build + "/tools/x11close";
        ASSERT_EQ(access(m_closer.c_str(), X_OK), 0) << m_closer;
        m_elsewhere = m_root + "/elsewhere";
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

    // Runs program with args in directory cwd, with HOME set to the test's home and the suite's
    // display (display overrides it). Each time a pass enters its main loop, the window titled
    // title is asked to close, as a user would close it; watch, when given, sees the output first
    // and may take over by returning false.
    ChildRun RunProgram(const std::string& program, const Strings& args, const std::string& cwd,
                        const std::string& title = kDemoTitle, const std::string& display = "",
                        std::function<bool(const std::string&, pid_t)> watch = nullptr) {
        Strings argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildOptions options = RunnerOptions(argv, cwd, kRunLimitSeconds, display);
        size_t closed = 0;
        options.watch = [&](const std::string& out, pid_t pid) {
            if (watch && !watch(out, pid)) return true;
            if (CountOf(out, "Entering main loop.\n") > closed &&
                RunChild({.argv = {m_closer, title}, .timeoutSeconds = 20}).status == 0)
                ++closed;
            return true;
        };
        ChildRun r = RunChild(options);
        EXPECT_FALSE(r.timedOut) << "killed after " << kRunLimitSeconds << " s:\n" << r.out << r.err;
        return r;
    }

    std::string m_closer, m_elsewhere;
};

} // namespace

TEST_F(RunnerProcessTest, APlainRunPlaysTheDemoBesideTheRunnerAndEndsCleanly) {
    ChildRun r = RunProgram(m_runner, {}, m_elsewhere);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, kBanner.size() + 14), kBanner + "CommandLine: \n");
    EXPECT_TRUE(InOrder(WithoutAudioStartLines(r.out),
                        {"MemoryManager allocated: ", "-game not provided, defaulting to game.unx\n",
                         "Game path: " + m_build + "/assets/game.unx\n", kDemoLoadingLines}));
    EXPECT_EQ(CountOf(r.out, "MemoryManager allocated: "), 1u);
    // The debug console is silent without -debugoutput.
    EXPECT_EQ(CountOf(r.out, "Create Error Form"), 0u);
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
        ChildRun r = RunProgram(bin + "/runner", {}, m_elsewhere);
        // Without a game there is nothing to load: the run ends with status 1 before loading.
        EXPECT_EQ(r.status, c.withGame ? 0 : 1) << c.withGame;
        EXPECT_EQ(r.err, "") << c.withGame;
        EXPECT_TRUE(InOrder(
            WithoutAudioStartLines(r.out),
            {"-game not provided, defaulting to game.unx\n", "ExeName= " + bin + "/runner\n", c.expected,
             c.withGame ? kDemoLoadingLines : std::string("ShowMessage: Unable to find game!!: ")}))
            << c.withGame;
    }
}

TEST_F(RunnerProcessTest, ARelaunchRunsTheExitGameAfterAnOrderlyShutdown) {
    const std::string demo = m_build + "/assets/game.unx";
    const std::string next = m_root + "/next \"game\" dir/game b.unx";
    std::filesystem::create_directories(m_root + "/next \"game\" dir");
    std::filesystem::copy_file(demo, next);
    ChildRun r = RunProgram(m_runner, {"-game", demo, "-exit", next, "-noaudio"}, m_elsewhere);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Each pass opens the display and makes its window again.
    EXPECT_TRUE(InOrder(WithoutAudioStartLines(r.out),
                        {"CommandLine: -game " + demo + " -exit \"" + next + "\" -noaudio \n",
                         "MemoryManager allocated: ", "Game path: " + demo + "\n", "display=0x",
                         "Creating window of width ", kDemoLoadingLines,
                         "MemoryManager allocated: ", "Game path: " + next + "\n", "display=0x",
                         "Creating window of width ", kDemoLoadingLines}));
    EXPECT_EQ(CountOf(r.out, "MemoryManager allocated: "), 2u);
    EXPECT_EQ(CountOf(r.out, "display=0x"), 2u);
    EXPECT_EQ(CountOf(r.out, "-game not provided"), 0u);
}

TEST_F(RunnerProcessTest, DebugOutputShowsTheTracedStartUpAndAppendsToTheLog) {
    const std::string log = m_root + "/run log.txt";
    for (size_t run = 1; run <= 2; ++run) {
        ChildRun r = RunProgram(m_runner, {"-debugoutput", log}, m_elsewhere);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(InOrder(WithoutAudioStartLines(r.out),
                            {"Create Error Form\n", "*     Quon Games Runner v2024.0(999)[r32908]    *\n",
                             "IO Init\n", "Do The Work\n", kDemoDebugLoadingLines}));
        EXPECT_EQ(CountOf(ReadWholeFile(log), "Do The Work\n"), run);
    }
}

TEST_F(RunnerProcessTest, TheWindowIsMadeAndTheGraphicsStartOnIt) {
    ChildRun r = RunProgram(m_runner, {}, m_elsewhere);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(InOrder(WithoutAudioStartLines(r.out),
                        {"Game path: ", "display=0x", "Display Size(Pixels): 1280,1024\n",
                         "CreateDesktopWindow 640,480\n", "Got Doublebuffered Visual!\n", "glX-Version ",
                         "Root window ", "Creating window of width 640, height 480\n", "Depth 24\n",
                         "Display mode: 1280x1024@", "OpenGL: version string ",
                         "OpenGL GLSL: version string ", "OpenGL version - detected ", kDemoLoadingLines}));
    EXPECT_EQ(CountOf(r.out, "Congrats, you have Direct Rendering!\n") +
                  CountOf(r.out, "Sorry, no Direct Rendering possible!\n"),
              1u)
        << r.out;
}

TEST_F(RunnerProcessTest, ADisplayThatNamesNoServerIsAClearErrorAndExitOne) {
    ChildRun r = RunProgram(m_runner, {}, m_elsewhere, kDemoTitle, ":4242");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Cannot open X Display\n");
    // The game was read; nothing after the window's step ran.
    EXPECT_TRUE(InOrder(WithoutAudioStartLines(r.out), {"Game path: "}));
    EXPECT_EQ(CountOf(r.out, "display=0x"), 0u);
    EXPECT_EQ(CountOf(r.out, "Variable_Global_Init()"), 0u);
}

// A screen wider than the largest texture the driver makes (a very wide display): the game asks for
// all of it, the window gets it, and the screen texture cannot be made.
TEST_F(RunnerProcessTest, AScreenThatCannotBeMadeEndsTheRunInOrderWithStatus255) {
    constexpr int kWide = 16400;
    XvfbServer wide(std::to_string(kWide) + "x16x24");
    ASSERT_TRUE(wide.Running()) << wide.Problem();
    {
        XvfbGLContext gl;
        ASSERT_TRUE(gl.Current()) << gl.Problem();
        GLint largest = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
        if (largest >= kWide) GTEST_SKIP() << "the driver makes textures of " << largest << " pixels";
    }
    const std::string game = m_root + "/wide.unx";
    WriteWholeFile(game, MinimalGameData(kWide, 16));
    ChildRun r = RunProgram(m_runner, {"-game", game, "-debugoutput", m_root + "/trace.txt"}, m_elsewhere,
                            kDefaultTitle, wide.Display());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "");
    const std::string size = std::to_string(kWide) + " x 16";
    EXPECT_TRUE(
        InOrder(WithoutAudioStartLines(r.out),
                {"Creating window of width " + std::to_string(kWide) + ", height 16\n", "Init Graphics\n",
                 "Unable to create a screen that is " + size + " - please ensure settings are correct\n"}));
    // The remaining start-up steps do not run, and no game is loaded.
    EXPECT_EQ(CountOf(r.out, "IO Init\n"), 0u);
    EXPECT_EQ(CountOf(r.out, "Do The Work\n"), 0u);
    EXPECT_EQ(CountOf(r.out, "Variable_Global_Init()"), 0u);
}

// The window as other X clients see it while the game runs: its title (the display name options.ini
// gives, over the header's, else the default), its size (the header's, clamped to the screen), its
// size hints (fixed unless the header's info flags make it resizable) and its icon; then the close
// request a window manager sends ends the run in order.
TEST_F(RunnerProcessTest, OtherClientsSeeTheGamesWindowUntilTheyCloseIt) {
    struct Case {
        const char* header;  // the assembly's header lines
        const char* ini;     // options.ini, "" for none
        std::string title;   // the window's expected title
        int width, height;   // its expected size
        bool fixedSize;      // min = max = the size
        bool icon;           // an icon.png beside the game
    };
    const Case cases[] = {
        {".display \"Header Name\"\n.window 4000 3000\n", "", "Header Name", 1280, 1024, true, true},
        {".display \"Header Name\"\n.window 300 200\n.info 0x40\n", "[Linux]\nDisplayName=Ini Name\n",
         "Ini Name", 300, 200, false, false},
        {".window 320 240\n", "", kDefaultTitle, 320, 240, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TempDir dir;
        qxgame::Image image;
        std::string error;
        ASSERT_TRUE(qxgame::Assemble(c.header, &image, &error)) << error;
        ASSERT_TRUE(qxgame::WriteFile(dir.File("game.unx"), image.game, &error)) << error;
        if (c.ini[0] != '\0') WriteWholeFile(dir.File("options.ini"), c.ini);
        // Red, then green, in the decoder's byte order (red first).
        if (c.icon) WriteWholeFile(dir.File("icon.png"), EncodePNG_RGBA(2, 1, {255, 0, 0, 255, 0, 255, 0, 255}));

        std::string info, hints, icon;
        bool seen = false;
        ChildRun r = RunProgram(m_runner, {"-game", dir.File("game.unx")}, m_elsewhere, c.title, "",
                                [&](const std::string& out, pid_t) {
                                    if (seen) return true;
                                    if (out.find("Entering main loop.\n") == std::string::npos) return false;
                                    const std::string name = "-name '" + c.title + "'";
                                    info = RunCommand("xwininfo " + name);
                                    hints = RunCommand("xprop " + name + " WM_NORMAL_HINTS");
                                    icon = RunCommand("xprop " + name + " -f _NET_WM_ICON 32c '=$0+\\n' _NET_WM_ICON");
                                    seen = true;
                                    return true;
                                });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(seen) << r.out;
        EXPECT_NE(info.find("Width: " + std::to_string(c.width) + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Height: " + std::to_string(c.height) + "\n"), std::string::npos) << info;
        EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
        const std::string size = std::to_string(c.width) + " by " + std::to_string(c.height);
        EXPECT_EQ(hints.find("program specified minimum size: " + size) != std::string::npos, c.fixedSize)
            << hints;
        EXPECT_EQ(hints.find("program specified maximum size: " + size) != std::string::npos, c.fixedSize)
            << hints;
        if (c.icon) {
            // Width, height, then opaque red and opaque green as 0xAARRGGBB.
            const std::string pixels = std::to_string(0xFFFF0000u) + ", " + std::to_string(0xFF00FF00u);
            EXPECT_NE(icon.find("_NET_WM_ICON(CARDINAL)=2, 1, " + pixels + "\n"), std::string::npos) << icon;
        } else {
            EXPECT_EQ(icon.find("_NET_WM_ICON(CARDINAL)="), std::string::npos) << icon;
        }
        // The close request ends the run in order.
        EXPECT_TRUE(InOrder(WithoutAudioStartLines(r.out),
                            {"Creating window of width " + std::to_string(c.width) + ", height " +
                                 std::to_string(c.height) + "\n",
                             kLoadingLines, "Entering main loop.\n", "Window closed\n"}));
    }
}

// An interrupt (Ctrl+C) ends the running game as closing its window does: each pass shuts down in
// order, and the game named by -exit still runs after the first.
TEST_F(RunnerProcessTest, AnInterruptEndsEachPassInOrder) {
    const std::string game = m_root + "/endless.unx";
    WriteWholeFile(game, MinimalGameData()); // no rooms, never ends itself
    size_t interrupted = 0;
    ChildRun r = RunProgram(m_runner, {"-game", game, "-exit", game}, m_elsewhere, kDefaultTitle, "",
                            [&](const std::string& out, pid_t pid) {
                                for (; interrupted < CountOf(out, "Entering main loop.\n"); ++interrupted)
                                    kill(pid, SIGINT);
                                return false; // the window is not closed
                            });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(interrupted, 2u);
    EXPECT_TRUE(InOrder(WithoutAudioStartLines(r.out),
                        {"Game path: " + game + "\n", "Entering main loop.\n",
                         "MemoryManager allocated: ", "Game path: " + game + "\n", "Entering main loop.\n"}));
    EXPECT_EQ(CountOf(r.out, "Window closed\n"), 0u);
}

// The runner as a user starts it on a game made with the qxgame executable: the global
// initialisation code's debug messages and game_end come during "Script_Prepare() ", the game start
// finds the game ended, and the runner leaves without running a frame. Standard output from the
// loading lines on must equal the checked-in golden text; the lines before it carry machine values
// (paths, memory figures, the display).
namespace {
std::string WithoutFigures(const std::string& out);
} // namespace

TEST_F(RunnerProcessTest, AGameMadeWithQxgamePrintsItsGoldenOutputAndEndsWithItsExitCode) {
    const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
    ASSERT_NE(sources, nullptr);
    const std::string game = m_root + "/hello.unx";
    ChildRun made = RunChild({.argv = {m_build + "/tools/qxgame",
                                       std::string(sources) + "/Linux/games/qxgame_hello.qxs", "-o", game},
                              .timeoutSeconds = 20});
    ASSERT_EQ(made.status, 0) << made.out << made.err;

    ChildRun r = RunProgram(m_runner, {"-game", game}, m_elsewhere, "qxgame hello");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const size_t at = r.out.find("Variable_Global_Init()\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(WithoutAudioStartLines(WithoutFigures(r.out.substr(at))),
              ReadWholeFile(std::string(sources) + "/Linux/golden/qxgame_hello.stdout"));
}

namespace {

// Lines whose figures change from run to run (times, memory) keep their text and lose their figures.
std::string WithoutFigures(const std::string& out) {
    static const char* const kFigureLines[] = {"Total memory used", "Free memory", "Peak memory used",
                                               "Collision Event time", "CreateColPairs took"};
    std::string result;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        end = end == std::string::npos ? out.size() : end + 1;
        std::string line = out.substr(start, end - start);
        for (const char* prefix : kFigureLines) {
            if (line.rfind(prefix, 0) == 0) {
                line = std::string(prefix) + " = <figures>" + (line.back() == '\n' ? "\n" : "");
                break;
            }
        }
        result += line;
        start = end;
    }
    return result;
}

} // namespace

// The first room of a game made with qxgame runs as a player sees it: its one placed instance is
// created (its creation code after its Create event), the room's creation code and Room Start run
// before the main loop, the Step event counts three frames and ends the game, and Room End and Game
// End come at shutdown. Standard output from "Run_Start" on must equal the golden text.
TEST_F(RunnerProcessTest, AOneRoomGameRunsItsRoomsEventsInOrderAndEndsItselfAtTheThirdStep) {
    const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
    ASSERT_NE(sources, nullptr);
    const std::string game = m_root + "/room.unx";
    ChildRun made = RunChild({.argv = {m_build + "/tools/qxgame",
                                       std::string(sources) + "/Linux/games/qxgame_room.qxs", "-o", game},
                              .timeoutSeconds = 20});
    ASSERT_EQ(made.status, 0) << made.out << made.err;

    // The game ends itself: nobody closes its window.
    ChildRun r = RunProgram(m_runner, {"-game", game}, m_elsewhere, "qxgame room", "",
                            [](const std::string&, pid_t) { return false; });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const size_t at = r.out.find("Run_Start\n");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(WithoutFigures(r.out.substr(at)),
              ReadWholeFile(std::string(sources) + "/Linux/golden/qxgame_room.stdout"));
}

namespace {

// The builtin variables the identity game prints, in order: the game's folder and identity, then the
// game globals, which it changes before it ends.
const char* const kIdentityRows[] = {"working_directory",
                                     "game_id",
                                     "game_display_name",
                                     "debug_mode",
                                     "score",
                                     "lives",
                                     "health",
                                     "show_score",
                                     "show_lives",
                                     "show_health",
                                     "caption_score",
                                     "caption_lives",
                                     "caption_health"};
// What the game globals read at every game start, as printed.
const std::string kGameGlobalStartValues = "0\n-1\n100\n1\n0\n0\nScore: '\nLives: \nHealth: \n";

// A game whose global initialisation code prints every identity row, changes every game global, and
// ends the game with endCode.
std::string IdentityGame(int gameId, const std::string& displayName, int debugByte, int endCode) {
    std::string source = ".project \"identity\"\n.gameid " + std::to_string(gameId) + "\n.display \"" +
                         displayName + "\"\n.debugbyte " + std::to_string(debugByte) +
                         "\n.code GlobalScript_Identity\n";
    for (const char* row : kIdentityRows)
        source += std::string(" push.v builtin.$") + row + "$\n call.i show_debug_message 1\n popz.v\n";
    const struct {
        const char* row;
        const char* push;
    } changes[] = {{"score", "push.i.e 50\n conv.i.v"},          {"lives", "push.i.e 2\n conv.i.v"},
                   {"health", "push.d 10.5\n conv.d.v"},         {"show_score", "push.i.e 0\n conv.i.v"},
                   {"show_lives", "push.i.e 1\n conv.i.v"},      {"show_health", "push.i.e 1\n conv.i.v"},
                   {"caption_score", "push.s \"S\"\n conv.s.v"}, {"caption_lives", "push.s \"L\"\n conv.s.v"},
                   {"caption_health", "push.s \"H\"\n conv.s.v"}};
    for (const auto& c : changes)
        source += std::string(" ") + c.push + "\n pop.v.v builtin.$" + c.row + "$\n";
    source += " push.i.e " + std::to_string(endCode) +
              "\n conv.i.v\n call.i game_end 1\n popz.v\n exit.i\n.glob GlobalScript_Identity\n";
    return source;
}

} // namespace

// A game relaunches another with -exit in the same process. Each game's code reads its own folder as
// working_directory (with the trailing separator), its own id, display name and debug mode from its
// header, and the game globals' start values, although the first game changed them all. The process
// ends with the last game's own end code.
TEST_F(RunnerProcessTest, EachGameOfARelaunchReadsItsOwnFolderAndHeaderAndStartsFromTheStartValues) {
    const struct {
        std::string directory;
        int gameId;
        std::string displayName;
        int debugByte;
        const char* debugMode;
        int endCode;
    } games[] = {{m_root + "/first", 4321, "First Game", 0, "1", 0},
                 {m_root + "/second \"game\" dir", 77, "Second Game", 1, "0", 3}};
    for (const auto& g : games) {
        std::filesystem::create_directories(g.directory);
        qxgame::Image image;
        std::string error;
        ASSERT_TRUE(
            qxgame::Assemble(IdentityGame(g.gameId, g.displayName, g.debugByte, g.endCode), &image, &error))
            << error;
        ASSERT_TRUE(qxgame::WriteFile(g.directory + "/game.unx", image.game, &error)) << error;
    }
    ChildRun r = RunProgram(
        m_runner, {"-game", games[0].directory + "/game.unx", "-exit", games[1].directory + "/game.unx"},
        m_elsewhere, games[0].displayName);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "");
    Strings expected;
    for (const auto& g : games) {
        expected.push_back("Game path: " + g.directory + "/game.unx\n");
        expected.push_back("Script_Prepare() \n" + g.directory + "/\n" + std::to_string(g.gameId) + "\n" +
                           g.displayName + "\n" + g.debugMode + "\n" + kGameGlobalStartValues +
                           "###game_end###" + std::to_string(g.endCode) + "\n");
    }
    EXPECT_TRUE(InOrder(WithoutAudioStartLines(r.out), expected));
    EXPECT_EQ(CountOf(r.out, "###game_end###"), 2u);
}
