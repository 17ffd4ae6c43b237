// Gestures end to end: the runner plays a game made with qxgame under Xvfb while xdotool clicks its
// instance once, then twice quickly, as a player would; the game prints the taps its events saw.
#include <string>

#include <gtest/gtest.h>

#include "support/RunnerProcessFixture.h"
#include "support/TextChecks.h"

namespace runner_gesture_test {

namespace {

// Once the main loop runs: onto the instance (window point 40, 40; its box is 16..79 x 16..79), one
// click, a pause well past the game's double-tap time, then two clicks close together. Each click holds
// the button for a few steps: a press and release between two steps reach the game as a release only.
const char* const kClickScript =
    "W=$(xdotool search --sync --onlyvisible --name '^qxgame gesture$' | head -n 1)\n"
    "xdotool windowfocus --sync \"$W\"\n"
    "xdotool mousemove --window \"$W\" 40 40\n"
    "sleep 0.3\n"
    "xdotool mousedown 1\nsleep 0.15\nxdotool mouseup 1\n"
    "sleep 1.5\n"
    "xdotool mousedown 1\nsleep 0.15\nxdotool mouseup 1\n"
    "sleep 0.1\n"
    "xdotool mousedown 1\nsleep 0.15\nxdotool mouseup 1\n"
    "echo done\n";

using RunnerGestureTest = RunnerProcessFixture;

TEST_F(RunnerGestureTest, AClickTapsAndTwoQuickClicksCountTwoTapsAndADoubleTap) {
    if (m_runner.empty()) return;
    const std::string game = AssembleGame("qxgame_gesture");
    ASSERT_FALSE(game.empty());
    std::string driven;
    // The game ends itself at the double tap.
    ChildRun r = RunDrivenByScript(game, kClickScript, &driven);
    ASSERT_FALSE(r.timedOut) << r.out << r.err << driven;
    EXPECT_EQ(driven, "done\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(InOrder(r.out, {"ready\n", "Entering main loop.\n", "tap 1\n", "tap 1\n", "tap 2\n", "double\n"}))
        << r.out;
    EXPECT_EQ(CountOf(r.out, "tap 1\n"), 2u) << r.out;
    EXPECT_EQ(CountOf(r.out, "tap 2\n"), 1u) << r.out;
    EXPECT_EQ(CountOf(r.out, "double\n"), 1u) << r.out;
}

} // namespace

} // namespace runner_gesture_test
