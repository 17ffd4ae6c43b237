// Input end to end: the runner plays a game made with qxgame under Xvfb while xdotool types into its
// window and clicks its instance, as a player would; the game prints what its events saw.
#include <string>

#include <gtest/gtest.h>

#include "support/RunnerProcessFixture.h"
#include "support/TextChecks.h"

namespace {

// What xdotool does once the game's main loop runs: focus the window, type "a", Shift+1 and
// BackSpace away from the instance, move onto the instance (window point 40, 40; the instance's box
// is 16..79 x 16..79), hold the left button for a moment, then leave the instance.
// Each step is its own xdotool call: "type" and "key" take every argument after them as input. Their
// messages join the script's output.
const char* const kInputScript =
    "W=$(xdotool search --sync --onlyvisible --name '^qxgame input$' | head -n 1)\n"
    "xdotool windowfocus --sync \"$W\"\n"
    "xdotool mousemove --window \"$W\" 300 220\n"
    "sleep 0.3\n"
    "xdotool type --delay 80 a\n"
    "xdotool key --delay 80 shift+1 BackSpace\n"
    "sleep 0.3\n"
    "xdotool mousemove --window \"$W\" 40 40\n"
    "sleep 0.3\n"
    "xdotool mousedown 1\n"
    "sleep 0.4\n"
    "xdotool mouseup 1\n"
    "sleep 0.3\n"
    "xdotool mousemove --window \"$W\" 300 220\n"
    "echo done\n";

using RunnerInputTest = RunnerProcessFixture;

TEST_F(RunnerInputTest, TypedKeysAndAClickOnTheInstanceReachTheGamesEvents) {
    if (m_runner.empty()) return;
    const std::string game = AssembleGame("qxgame_input");
    ASSERT_FALSE(game.empty());
    std::string driven;
    // The game ends itself when the pointer leaves the instance.
    ChildRun r = RunDrivenByScript(game, kInputScript, &driven);
    ASSERT_FALSE(r.timedOut) << r.out << r.err << driven;
    EXPECT_EQ(driven, "done\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // The keys were typed before the click: "!" was removed by BackSpace, the last key BackSpace (8).
    EXPECT_TRUE(InOrder(r.out, {"ready\n", "Entering main loop.\n", "mouse 10\n", "mouse 4\n",
                                "keyboard_string=a\n", "lastkey=8\n"}))
        << r.out;
    // The press frame: instance left pressed, global left pressed, instance left button, global left
    // button; then the release pair, and Leave last.
    const size_t press = r.out.find("mouse 4\n");
    ASSERT_NE(press, std::string::npos) << r.out;
    EXPECT_TRUE(InOrder(r.out.substr(press), {"mouse 4\n", "mouse 53\n", "mouse 0\n", "mouse 50\n",
                                              "mouse 7\n", "mouse 56\n", "mouse 11\n"}))
        << r.out;
    EXPECT_EQ(CountOf(r.out, "mouse 10\n"), 1u) << r.out;
    EXPECT_EQ(CountOf(r.out, "mouse 11\n"), 1u) << r.out;
    EXPECT_LT(r.out.find("mouse 10\n"), r.out.find("mouse 11\n")) << "Mouse Enter comes before any Leave";
    EXPECT_EQ(CountOf(r.out, "mouse 4\n"), 1u) << r.out;
    EXPECT_EQ(CountOf(r.out, "mouse 7\n"), 1u) << r.out;
    EXPECT_EQ(CountOf(r.out, "pressed in the same step=0\n"), 1u) << "a held click is released later:\n"
                                                                  << r.out;
}

// A click whose press and release follow each other with no delay, as a touchpad's tap gives them,
// lands between two frames: one step raises the instance's and the global press, button (pressed
// counts as held for that step) and release events, and no later step finds the button held.
const char* const kTapScript =
    "W=$(xdotool search --sync --onlyvisible --name '^qxgame input$' | head -n 1)\n"
    "xdotool windowfocus --sync \"$W\"\n"
    "xdotool mousemove --window \"$W\" 40 40\n"
    "sleep 0.3\n"
    "xdotool mousedown 1 mouseup 1\n"
    "sleep 0.3\n"
    "xdotool mousemove --window \"$W\" 300 220\n"
    "echo done\n";

TEST_F(RunnerInputTest, AClickTappedBetweenTwoFramesIsPressedAndReleasedInOneStep) {
    if (m_runner.empty()) return;
    const std::string game = AssembleGame("qxgame_input");
    ASSERT_FALSE(game.empty());
    std::string driven;
    ChildRun r = RunDrivenByScript(game, kTapScript, &driven);
    ASSERT_FALSE(r.timedOut) << r.out << r.err << driven;
    EXPECT_EQ(driven, "done\n");
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t press = r.out.find("mouse 4\n");
    ASSERT_NE(press, std::string::npos) << "the tap was never pressed:\n" << r.out;
    EXPECT_TRUE(
        InOrder(r.out.substr(press), {"mouse 4\n", "mouse 53\n", "mouse 0\n", "mouse 50\n", "mouse 7\n",
                                      "pressed in the same step=1\n", "mouse 56\n", "mouse 11\n"}))
        << r.out;
    for (const char* line : {"mouse 4\n", "mouse 53\n", "mouse 0\n", "mouse 50\n", "mouse 7\n", "mouse 56\n"})
        EXPECT_EQ(CountOf(r.out, line), 1u) << line << r.out;
}

} // namespace
