// A script-made debug view in the real runner under Xvfb: a drag across its slider writes the game's
// variable, and is_mouse_over_debug_overlay follows the pointer over the view and away from it.
#include <cstdlib>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/RunnerProcessFixture.h"
#include "support/TextChecks.h"

namespace debug_views_process_test {

namespace {

// The view opens where ImGui puts a new window, (60, 60), 500 x 400: title bar, the sections' child,
// the "Default" section's header, then the slider in the second column. Two drags along rows through
// the slider (one is enough), the pointer over the view, then away from it, and a right click there
// that ends the game.
const char* const kScript =
    "W=$(xdotool search --sync --onlyvisible --name '^Debug Views$' | head -n 1)\n"
    "xdotool windowfocus --sync \"$W\"\n"
    "xdotool mousemove --window \"$W\" 1000 600\n"
    "sleep 0.5\n"
    "for Y in 114 122; do\n"
    "  xdotool mousemove --window \"$W\" 330 $Y\n"
    "  sleep 0.3\n"
    "  xdotool mousedown 1\n"
    "  sleep 0.2\n"
    "  for X in 380 430 480 530; do xdotool mousemove --window \"$W\" $X $Y; sleep 0.1; done\n"
    "  xdotool mouseup 1\n"
    "  sleep 0.3\n"
    "done\n"
    "xdotool mousemove --window \"$W\" 300 300\n"
    "sleep 0.5\n"
    "xdotool mousemove --window \"$W\" 1000 600\n"
    "sleep 0.5\n"
    "xdotool mousedown 3\n"
    "sleep 0.3\n"
    "xdotool mouseup 3\n"
    "echo done\n";

// The console opens where ImGui puts a new window, (60, 60), 500 x 400, its input line along the
// bottom: the window gets the X input focus, a click puts ImGui's focus in the line, and the command
// is typed and entered; a second command ends the game (its first Return takes the completion the
// popup offers for the name, the second enters the line). Return is held for a few frames, as the
// buttons are: a tap shorter than a frame can come and go between two frames.
const char* const kConsoleScript =
    "W=$(xdotool search --sync --onlyvisible --name '^Debug Console$' | head -n 1)\n"
    "xdotool windowfocus --sync \"$W\"\n"
    "xdotool mousemove --window \"$W\" 200 440\n"
    "sleep 0.5\n"
    "xdotool click 1\n"
    "sleep 0.5\n"
    "xdotool type --delay 60 'show_debug_message \"hi there\"'\n"
    "sleep 0.3\n"
    "xdotool keydown Return; sleep 0.15; xdotool keyup Return\n"
    "sleep 0.5\n"
    "xdotool type --delay 60 game_end\n"
    "sleep 0.3\n"
    "xdotool keydown Return; sleep 0.15; xdotool keyup Return\n"
    "sleep 0.3\n"
    "xdotool keydown Return; sleep 0.15; xdotool keyup Return\n"
    "echo done\n";

// The largest number printed after "speed " (0 when none was).
double LargestSpeed(const std::string& out) {
    std::istringstream lines(out);
    std::string line;
    double largest = 0;
    while (std::getline(lines, line))
        if (line.rfind("speed ", 0) == 0) largest = std::max(largest, std::atof(line.c_str() + 6));
    return largest;
}

class DebugViewsProcessTest : public RunnerProcessFixture {
protected:
    // The game of tests/Linux/games run to its end, driven by script; what it printed. Empty after a
    // failure the test has been told of.
    std::string Played(const char* name, const char* script) {
        const std::string game = AssembleGame(name);
        if (game.empty()) return "";
        std::string driven;
        const ChildRun run = RunDrivenByScript(game, script, &driven);
        EXPECT_FALSE(run.timedOut) << run.out << run.err;
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(driven, "done\n");
        return run.out;
    }
};

TEST_F(DebugViewsProcessTest, ADragAcrossTheSliderWritesTheVariableAndTheOverlayTakesThePointer) {
    if (m_runner.empty()) return;
    const std::string out = Played("qxgame_debug_views", kScript);
    EXPECT_GT(LargestSpeed(out), 0.0) << out;
    // Away at first, over the view while dragging and then, away again at the end.
    EXPECT_TRUE(InOrder(out, {"over 0\n", "over 1\n", "over 0\n"})) << out;
}

TEST_F(DebugViewsProcessTest, ACommandTypedIntoTheConsoleIsEchoedAndRun) {
    if (m_runner.empty()) return;
    const std::string out = Played("qxgame_debug_console", kConsoleScript);
    EXPECT_TRUE(InOrder(out, {"ready\n", ">show_debug_message \"hi there\"\n", "hi there\n"})) << out;
}

} // namespace

} // namespace debug_views_process_test
