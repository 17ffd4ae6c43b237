// The runner drives its audio library under Xvfb with a sound server of the test's own: the start-up
// status event reaches the game's Async System event, the main bus's gain reads back at the library's
// single precision, and with -noaudio the status says "unavailable". Both runs end with status 0. A
// sound instance's length, name and group are its sound's while it plays and none once it ended.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/PulseAudioServer.h"
#include "support/RunnerProcessFixture.h"
#include "support/TextChecks.h"

namespace audio_process_test {

class AudioProcessTest : public RunnerProcessFixture {};

TEST_F(AudioProcessTest, TheStatusEventAndTheMainBussGainReachTheGame) {
    PulseAudioServer server;
    ASSERT_TRUE(server.Running());
    const std::string game = AssembleGame("qxgame_audio");
    ASSERT_FALSE(game.empty());
    ChildOptions options = RunnerOptions({m_runner, "-game", game}, m_root, 120.0);
    options.env.emplace_back("PULSE_SERVER", server.Address());
    const ChildRun r = RunChild(options);
    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(InOrder(r.out, {"gain 0.10000000149011612\n", "audio_system_status available\n", "end\n"}));

    const ChildRun quiet = RunChild(RunnerOptions({m_runner, "-game", game, "-noaudio"}, m_root, 120.0));
    EXPECT_EQ(quiet.status, 0) << quiet.out << quiet.err;
    EXPECT_TRUE(InOrder(quiet.out, {"audio_system_status unavailable\n", "end\n"}));
    EXPECT_EQ(CountOf(quiet.out, "gain "), 0u);
}

TEST_F(AudioProcessTest, AnInstanceAnswersForItsSoundWhilePlayingAndAsNoneOnceEnded) {
    PulseAudioServer server;
    ASSERT_TRUE(server.Running());
    const std::string game = AssembleGame("qxgame_sound_instance");
    ASSERT_FALSE(game.empty());
    ChildOptions options = RunnerOptions({m_runner, "-game", game}, m_root, 120.0);
    options.env.emplace_back("PULSE_SERVER", server.Address());
    const ChildRun r = RunChild(options);
    EXPECT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // While it plays, the instance's length, name and group are its sound's, as the sound's own id
    // still gives them; once it ended, the instance names no sound.
    EXPECT_TRUE(
        InOrder(r.out, {"instance 1 snd_second 0\n", "asset 1 snd_second 0\n", "ended -1 <undefined> -1\n"}))
        << r.out;
    EXPECT_EQ(CountOf(r.out, "gave up"), 0u) << r.out;
}

} // namespace audio_process_test
