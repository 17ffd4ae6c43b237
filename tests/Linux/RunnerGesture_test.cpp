// Gestures end to end: the runner plays a game made with qxgame under Xvfb while xdotool clicks its
// instance once, then twice quickly, as a player would; the game prints the taps its events saw.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/DisplayRequirement.h"
#include "support/TempDir.h"
#include "support/TextChecks.h"
#include "support/XvfbSession.h"

namespace runner_gesture_test {

namespace {

// Once the main loop runs: onto the instance (window point 40, 40; its box is 16..79 x 16..79), one
// click, a pause well past the game's double-tap time, then two clicks close together. Each click holds
// the button for a few steps: a press and release between two steps reach the game as a release only.
std::string ClickScript(const std::string& display) {
    return "{\nset -e\n"
           "export DISPLAY=" + display + "\n"
           "W=$(xdotool search --sync --onlyvisible --name '^qxgame gesture$' | head -n 1)\n"
           "xdotool windowfocus --sync \"$W\"\n"
           "xdotool mousemove --window \"$W\" 40 40\n"
           "sleep 0.3\n"
           "xdotool mousedown 1\nsleep 0.15\nxdotool mouseup 1\n"
           "sleep 1.5\n"
           "xdotool mousedown 1\nsleep 0.15\nxdotool mouseup 1\n"
           "sleep 0.1\n"
           "xdotool mousedown 1\nsleep 0.15\nxdotool mouseup 1\n"
           "echo done\n}";
}

class RunnerGestureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_session = new XvfbSession("1024x768x24"); }
    static void TearDownTestSuite() {
        delete s_session;
        s_session = nullptr;
    }
    void SetUp() override { m_available = DisplayAvailable(s_session->Running(), s_session->Problem()); }

    static inline XvfbSession* s_session = nullptr;
    bool m_available = false;
    TempDir m_dir;
};

TEST_F(RunnerGestureTest, AClickTapsAndTwoQuickClicksCountTwoTapsAndADoubleTap) {
    if (!m_available) return;
    ASSERT_EQ(access("/usr/bin/xdotool", X_OK), 0) << "xdotool is missing (scripts/setup.sh installs it)";
    const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
    ASSERT_NE(sources, nullptr);
    const std::string build = TestBuildDirectory();
    const std::string game = m_dir.File("gesture.unx");
    ChildRun made = RunChild({.argv = {build + "/tools/qxgame",
                                       std::string(sources) + "/Linux/games/qxgame_gesture.qxs", "-o", game},
                              .timeoutSeconds = 20});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const std::string home = m_dir.File("home");
    mkdir(home.c_str(), 0755);

    std::string driven;
    ChildOptions options;
    options.argv = {build + "/runner", "-game", game, "-noaudio"};
    options.cwd = m_dir.Path();
    options.env = RunnerEnvironment(home, s_session->Display());
    options.timeoutSeconds = 120;
    options.watch = [&](const std::string& out, pid_t) {
        if (out.find("Entering main loop.\n") == std::string::npos) return true;
        driven = RunCommand(ClickScript(s_session->Display()), 60.0);
        return false;
    };
    // The game ends itself at the double tap.
    ChildRun r = RunChild(options);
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
