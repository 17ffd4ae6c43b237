// The runner with a window (no -headless) on a game whose Create event raises an error nothing
// catches: the runner stops in its modal error dialog until the user answers, and Abort ends it.
#include <signal.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/RunnerProcessFixture.h"
#include "support/TempDir.h"
#include "support/XwdReader.h"

namespace {

class RunnerErrorDialogTest : public RunnerProcessFixture {
protected:
    // A helper program on the suite's display; its standard output. Not the runner's environment: under
    // the sanitizers that preloads their runtime, whose leak check would end an uninstrumented tool
    // before it wrote its answer.
    std::string Tool(const std::vector<std::string>& argv) const {
        return RunChild({.argv = argv,
                         .cwd = m_root,
                         .env = {{"DISPLAY", s_session->Display()}, {"LD_PRELOAD", std::nullopt}},
                         .timeoutSeconds = 20})
            .out;
    }
    // Red, green and blue of pixel (x, y) of the window as 0xRRGGBB; all ones when unreadable.
    uint32_t Pixel(const std::string& window, int x, int y) const {
        const std::string capture = m_root + "/dialog.xwd";
        Tool({"xwd", "-silent", "-id", window, "-out", capture});
        const std::vector<uint32_t> p = XwdPixel(ReadWholeFile(capture), x, y);
        return p.size() == 3 ? (p[0] << 16 | p[1] << 8 | p[2]) : 0xFFFFFFFFu;
    }
};

TEST_F(RunnerErrorDialogTest, AnUncaughtErrorWaitsInTheErrorDialogAndAbortEndsTheRunner) {
    const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
    ASSERT_NE(sources, nullptr);
    const std::string game = m_root + "/error.unx";
    ChildRun made = RunChild({.argv = {m_build + "/tools/qxgame",
                                       std::string(sources) + "/Linux/games/qxgame_error.qxs", "-o", game},
                              .timeoutSeconds = 20});
    ASSERT_EQ(made.status, 0) << made.out << made.err;

    struct Seen {
        std::string window;
        std::string geometry;
        bool aliveBeforeClick = false;
        bool errorLineBeforeClick = true;
        uint32_t abortFace = 0, ignoreSpot = 0;
    } seen;
    ChildOptions options = RunnerOptions({m_runner, "-game", game}, m_root, 120);
    options.watch = [&](const std::string& out, pid_t pid) {
        if (out.find("create\n") == std::string::npos) return true;
        std::string found = Tool({"xdotool", "search", "--name", "^Code Error\\.\\.\\.$"});
        if (found.empty()) return true;
        seen.window = found.substr(0, found.find('\n'));
        // Wait for the first painting: Abort's face in the button colour.
        for (int i = 0; i < 200 && seen.abortFace != 0xC0C0C0u; ++i) seen.abortFace = Pixel(seen.window, 35, 595);
        seen.ignoreSpot = Pixel(seen.window, 155, 595);
        seen.geometry = Tool({"xdotool", "getwindowgeometry", seen.window});
        seen.aliveBeforeClick = kill(pid, 0) == 0;
        seen.errorLineBeforeClick = out.find("ERROR!!! :: ") != std::string::npos;
        // Abort spans (30, 590)-(130, 630).
        Tool({"xdotool", "mousemove", "--window", seen.window, "80", "610", "click", "1"});
        return false;
    };
    ChildRun r = RunChild(options);
    EXPECT_FALSE(r.timedOut);
    ASSERT_FALSE(seen.window.empty()) << r.out << r.err;
    EXPECT_NE(seen.geometry.find("Geometry: 800x640"), std::string::npos) << seen.geometry;
    EXPECT_EQ(seen.abortFace, 0xC0C0C0u);
    EXPECT_EQ(seen.ignoreSpot, 0xE0E0E0u); // the error is fatal: no Ignore beside Abort
    EXPECT_TRUE(seen.aliveBeforeClick);
    EXPECT_FALSE(seen.errorLineBeforeClick);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("ERROR!!! :: "), std::string::npos) << r.out;
}

} // namespace
