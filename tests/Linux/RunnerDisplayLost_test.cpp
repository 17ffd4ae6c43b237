// The runner's X server going away while a game plays sound, with the runner executable run as a user
// runs it: the runner reports the broken connection, shuts down in order (the sound stopped before its
// buffers go, the ini the game left open written back) and exits with status 1, every time. Beside it,
// the same game's window closed by the user still ends with status 0 and the ini written.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/PulseAudioServer.h"
#include "support/RunnerProcessFixture.h"
#include "support/TempDir.h"
#include "support/TextChecks.h"
#include "support/XvfbFixture.h"

namespace runner_display_lost_test {

namespace {

// How long one run may take before it is killed (the sanitizer build is slow).
constexpr double kRunLimitSeconds = 60.0;
constexpr const char* kProject = "qxgame display lost";
constexpr const char* kBefore = "[s]\r\nk=\"before\"\r\n";
constexpr const char* kAfter = "[s]\r\nk=\"after\"\r\n";

class RunnerDisplayLostTest : public RunnerProcessFixture {
protected:
    void SetUp() override {
        RunnerProcessFixture::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_TRUE(m_sound.Running());
        m_game = AssembleGame("qxgame_display_lost");
        ASSERT_FALSE(m_game.empty());
    }
    std::string IniPath() const { return m_home + "/.config/" + kProject + "/prefs.ini"; }
    // The game's save area holds k="before" again.
    void ResetIni() const {
        std::filesystem::create_directories(m_home + "/.config/" + kProject);
        WriteWholeFile(IniPath(), kBefore);
    }
    // The game run on the display (the suite's for "") with sound; once it has played five frames,
    // whenPlaying runs, and the output is not watched after it.
    ChildRun RunGame(const std::string& display, const std::function<void()>& whenPlaying) const {
        ChildOptions options = RunnerOptions({m_runner, "-game", m_game}, m_root, kRunLimitSeconds, display);
        options.env.emplace_back("PULSE_SERVER", m_sound.Address());
        options.watch = [&](const std::string& out, pid_t) {
            if (out.find("playing ") == std::string::npos) return true;
            whenPlaying();
            return false;
        };
        return RunChild(options);
    }

    PulseAudioServer m_sound;
    std::string m_game;
};

} // namespace

TEST_F(RunnerDisplayLostTest, AStoppedXServerEndsTheRunInOrderWithStatusOneEveryTime) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ResetIni();
        auto xserver = std::make_unique<XvfbServer>("320x240x24");
        ASSERT_TRUE(xserver->Running()) << xserver->Problem();
        const std::string display = xserver->Display();
        const ChildRun r = RunGame(display, [&] { xserver.reset(); });
        ASSERT_FALSE(r.timedOut) << r.out << r.err;
        EXPECT_EQ(r.signal, 0) << r.out << r.err;
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(InOrder(r.out, {"playing 1\n"})) << r.out;
        EXPECT_TRUE(InOrder(r.err, {"X connection to " + display + " broken"})) << r.err;
        EXPECT_EQ(CountOf(r.err, "Assertion"), 0u) << r.err;
        EXPECT_EQ(CountOf(r.out + r.err, "OpenAL Error"), 0u) << r.out << r.err;
        EXPECT_EQ(ReadWholeFile(IniPath()), kAfter);
        if (HasFailure()) break;
    }
}

TEST_F(RunnerDisplayLostTest, AWindowClosedByTheUserStillEndsWithStatusZero) {
    ResetIni();
    const std::string closer = m_build + "/tools/x11close";
    const ChildRun r = RunGame("", [&] {
        EXPECT_EQ(RunChild({.argv = {closer, "DisplayLost"}, .timeoutSeconds = 20}).status, 0);
    });
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(InOrder(r.out, {"playing 1\n"})) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadWholeFile(IniPath()), kAfter);
}

} // namespace runner_display_lost_test
