// Dialogs end to end: the runner plays a game made with qxgame under Xvfb whose Create event asks for a
// name with get_string_async and whose Async Dialog event prints the answer and asks
// show_message_async; xdotool presses OK in each dialog as a player would, and the game prints what
// its Dialog events saw, in order.
#include <sys/types.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/RunnerProcessFixture.h"
#include "support/TextChecks.h"

namespace runner_dialog_test {

// Waits for the dialog window (the only visible 480 x 240 window: the game's is 320 x 240), then
// presses and releases the left button at (x, y) in it. Prints the window, or "none" when no dialog
// showed in time.
std::string PressInDialog(const std::string& display, int x, int y) {
    return "{\nexport DISPLAY=" + display + "\n" +
           "for i in $(seq 1 400); do\n"
           "  for W in $(xdotool search --onlyvisible --name '' 2>/dev/null); do\n"
           "    if xdotool getwindowgeometry \"$W\" 2>/dev/null | grep -q 'Geometry: 480x240'; then\n"
           "      xdotool mousemove --window \"$W\" " +
           std::to_string(x) + " " + std::to_string(y) +
           " click 1\n"
           "      echo \"$W\"\n"
           "      exit 0\n"
           "    fi\n"
           "  done\n"
           "  sleep 0.05\n"
           "done\n"
           "echo none\n}";
}

class RunnerDialogTest : public RunnerProcessFixture {};

TEST_F(RunnerDialogTest, AnsweredDialogsReachTheGamesDialogEventsOneAfterTheOther) {
    if (m_runner.empty()) return; // no display: the fixture has said so
    ASSERT_EQ(access("/usr/bin/xdotool", X_OK), 0) << "xdotool is missing (scripts/setup.sh installs it)";
    const std::string game = AssembleGame("qxgame_dialog");
    ASSERT_FALSE(game.empty());

    std::string textDialog, messageDialog;
    ChildOptions options = RunnerOptions({m_runner, "-game", game, "-noaudio"}, m_root, 120);
    options.watch = [&](const std::string& out, pid_t) {
        if (textDialog.empty()) {
            if (out.find("Entering main loop.\n") == std::string::npos) return true;
            // The text query keeps its default "bob"; OK is centred at (120, 200).
            textDialog = RunCommand(PressInDialog(s_session->Display(), 120, 200), 60.0);
            return true;
        }
        if (out.find("id=0 result=bob status=1\n") == std::string::npos) return true;
        // The message's one OK is centred at (240, 210).
        messageDialog = RunCommand(PressInDialog(s_session->Display(), 240, 210), 60.0);
        return false;
    };
    ChildRun r = RunChild(options);
    ASSERT_FALSE(r.timedOut) << r.out << r.err << textDialog << messageDialog;
    EXPECT_NE(textDialog, "none\n");
    EXPECT_NE(messageDialog, "none\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(InOrder(r.out, {"Entering main loop.\n", "id=0 result=bob status=1\n", "status=1\n"}))
        << r.out;
    EXPECT_EQ(CountOf(r.out, "status=1\n"), 2u) << r.out; // the answer's line, then the message's
}

} // namespace runner_dialog_test
