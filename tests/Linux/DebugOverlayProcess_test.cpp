// The debug overlay in the real runner under Xvfb: started with -debug it shows its menu bar across
// the top of the window and the FPS window collapsed to its title bar, takes the clicks that land on
// the menu bar from the game, leaves the game the clicks that do not, and writes no settings file.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qxgame/QxGame.h"
#include "support/ChildProcess.h"
#include "support/RunnerProcessFixture.h"
#include "support/TextChecks.h"
#include "support/XwdReader.h"

namespace debug_overlay_process_test {

namespace {

constexpr const char* kTitle = "Overlay Run";
// The background layer's colour 0x3366CC (red in the low byte).
constexpr XwdRgb kBackground = {0xCC, 0x66, 0x33};

// One 1280 x 720 room with a coloured background; its instance prints "clicked" on every global left
// press and ends the game on a global right press (or after 1,800 steps).
std::string GameSource() {
    const std::string print =
        " push.s \"clicked\"\n conv.s.v\n call.i show_debug_message 1\n popz.v\n exit.i\n";
    return std::string(".project \"overlay run\"\n.display \"") + kTitle +
           "\"\n.window 1280 720\n.lastid 100001\n.var steps global\n.varcounts 1 0 0\n"
           ".code Create\n push.i.e 0\n conv.i.v\n pop.v.v global.$steps$\n exit.i\n"
           ".code Step\n push.v global.$steps$\n push.i.e 1\n conv.i.v\n add.v.v\n pop.v.v global.$steps$\n"
           " push.v global.$steps$\n push.i.e 1800\n conv.i.v\n set.v.v eq\n bf done\n call.i game_end 0\n"
           " popz.v\ndone:\n exit.i\n"
           ".code GlobalLeftPressed\n" +
           print +
           ".code GlobalRightPressed\n call.i game_end 0\n popz.v\n exit.i\n"
           ".object obj_clicks sprite=-1\n.event 0 0 Create\n.event 3 0 Step\n.event 6 53 GlobalLeftPressed\n"
           ".event 6 54 GlobalRightPressed\n"
           ".room rm_main width=1280 height=720 speed=60\n"
           ".instance 0 0 0 100001 -1 1 1 0 0 0xFFFFFFFF 0\n"
           ".layer Background 1 1 300\n.layerelement background 1 0 -1 0 0 0 0xFF3366CC 0 1 0\n"
           ".layer Instances 3 2 100\n.layerelement instance 100001\n"
           ".rooms 0\n";
}

// Once the main loop runs (each button held for a few frames): a left click on the menu bar (away from its
// menus), one in the game area, a capture of the window, and a right click that ends the game.
std::string Script(const std::string& capture) {
    return std::string("W=$(xdotool search --sync --onlyvisible --name '^") + kTitle +
           "$' | head -n 1)\n"
           "xdotool windowfocus --sync \"$W\"\n"
           "xdotool mousemove --window \"$W\" 700 6\n"
           "sleep 0.5\n"
           "xdotool mousedown 1\n"
           "sleep 0.3\n"
           "xdotool mouseup 1\n"
           "sleep 0.5\n"
           "xdotool mousemove --window \"$W\" 700 500\n"
           "sleep 0.5\n"
           "xdotool mousedown 1\n"
           "sleep 0.3\n"
           "xdotool mouseup 1\n"
           "sleep 0.5\n"
           "xwd -silent -id \"$W\" -out '" +
           capture +
           "'\n"
           "xdotool mousedown 3\n"
           "sleep 0.3\n"
           "xdotool mouseup 3\n"
           "echo done\n";
}

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class DebugOverlayProcessTest : public RunnerProcessFixture {
protected:
    // Runs the game, driven by Script; the capture's bytes.
    std::string Run(bool debug, ChildRun* run) {
        qxgame::Image image;
        std::string error;
        const std::string game = m_dir.File("overlay.unx");
        EXPECT_TRUE(qxgame::Assemble(GameSource(), &image, &error)) << error;
        EXPECT_TRUE(qxgame::WriteFile(game, image.game, &error)) << error;
        const std::string capture = m_dir.File(debug ? "debug.xwd" : "plain.xwd");
        // -debug counts only before the game is named.
        std::vector<std::string> argv = {m_runner};
        if (debug) argv.push_back("-debug");
        argv.insert(argv.end(), {"-game", game, "-noaudio"});
        ChildOptions options = RunnerOptions(argv, m_root, 120.0);
        std::string driven;
        const std::string script =
            "{\nset -e\nexport DISPLAY=" + s_session->Display() + "\n" + Script(capture) + "\n}";
        options.watch = [&](const std::string& out, pid_t) {
            if (out.find("Entering main loop.\n") == std::string::npos) return true;
            driven = RunCommand(script, 60.0);
            return false;
        };
        *run = RunChild(options);
        EXPECT_EQ(driven, "done\n");
        return ReadWholeFile(capture);
    }
};

TEST_F(DebugOverlayProcessTest, TheMenuBarTakesItsClicksAndTheGameKeepsTheRest) {
    if (m_runner.empty()) return;
    ChildRun run;
    const std::string capture = Run(true, &run);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    // The click on the menu bar reached only the overlay.
    EXPECT_EQ(CountOf(run.out, "clicked\n"), 1u) << run.out;

    // The menu bar's background across the top rows, and the FPS window's collapsed title bar where
    // a new window is placed (60, 60); the game's background below and beside them.
    for (const int x : {2, 640, 1277}) {
        const std::vector<uint32_t> bar = XwdPixel(capture, x, 3);
        ASSERT_EQ(bar.size(), 3u) << x;
        EXPECT_FALSE(XwdPixelIs(capture, x, 3, kBackground)) << x;
        EXPECT_EQ(bar[0], bar[1]) << "a grey at " << x;
        EXPECT_EQ(bar[1], bar[2]) << "a grey at " << x;
    }
    EXPECT_FALSE(XwdPixelIs(capture, 70, 66, kBackground));
    EXPECT_TRUE(XwdPixelIs(capture, 640, 400, kBackground));
    EXPECT_TRUE(XwdPixelIs(capture, 70, 120, kBackground)) << "the FPS window is only its title bar";

    // Nothing written beside the game or in the working directory.
    EXPECT_FALSE(Exists(m_dir.File("imgui.ini")));
    EXPECT_FALSE(Exists(m_root + "/imgui.ini"));
}

TEST_F(DebugOverlayProcessTest, WithoutTheOptionTheGameGetsEveryClickAndTheTopRowsAreItsOwn) {
    if (m_runner.empty()) return;
    ChildRun run;
    const std::string capture = Run(false, &run);
    ASSERT_FALSE(run.timedOut) << run.out << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(CountOf(run.out, "clicked\n"), 2u) << run.out;
    EXPECT_TRUE(XwdPixelIs(capture, 640, 3, kBackground));
    EXPECT_TRUE(XwdPixelIs(capture, 70, 66, kBackground));
}

} // namespace

} // namespace debug_overlay_process_test
