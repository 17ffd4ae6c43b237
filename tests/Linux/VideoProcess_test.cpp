// Video playback in the real runner under Xvfb with a sound server of the test's own: a game opens a
// clip at its start and draws it every step. The game sees "video_start", status 0 for about the
// clip's three seconds, "video_end" once and then status -2; the clip's 440 Hz tone leaves the
// server's sink at that pitch, resampled on the way to 44,100 Hz and then to the device's rate.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"
#include "support/PulseAudioServer.h"
#include "support/RunnerProcessFixture.h"
#include "support/TextChecks.h"
#include "support/VideoClips.h"

namespace video_process_test {

class VideoProcessTest : public RunnerProcessFixture {};

TEST_F(VideoProcessTest, AGameSeesItsVideoStartPlayForThreeSecondsAndEndWithItsSound) {
    VideoClips clips;
    ASSERT_EQ(clips.Problem(), "");
    PulseAudioServer server;
    ASSERT_TRUE(server.Running());
    const std::string game = AssembleGame("qxgame_video");
    ASSERT_FALSE(game.empty());
    std::filesystem::copy_file(clips.Folder() + "/" + VideoClips::kClip, m_root + "/" + VideoClips::kClip);

    ChildOptions options = RunnerOptions({m_runner, "-game", game}, m_root, 120.0);
    options.env.emplace_back("PULSE_SERVER", server.Address());
    PulseAudioRecorder recorder(server);
    const ChildRun r = RunChild(options);
    const std::vector<float> recording = recorder.Stop();
    ASSERT_FALSE(r.timedOut) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    EXPECT_TRUE(InOrder(
        r.out, {"open 0\n", "event video_start\n", "draw [ 0,", "event video_end\n", "draw [ -2,", "end\n"}))
        << r.out;
    EXPECT_EQ(CountOf(r.out, "event video_end\n"), 1u);
    EXPECT_EQ(CountOf(r.out, "event video_start\n"), 1u);
    // The pictures came for about the clip's three seconds (by the game's clock, in milliseconds);
    // every step after the end saw status -2.
    const std::regex playingLine("draw \\[ 0,[^\n]* ([0-9]+)\n");
    std::vector<double> times;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), playingLine);
         it != std::sregex_iterator(); ++it)
        times.push_back(std::stod((*it)[1]));
    ASSERT_GE(times.size(), 2u) << r.out;
    EXPECT_NEAR(times.back() - times.front(), 3000.0, 400.0) << r.out;
    EXPECT_EQ(CountOf(r.out, "draw [ -2,"), 30u) << r.out;
    // The queue was made without events: no play-queue event reached the game.
    EXPECT_EQ(CountOf(r.out, "audio queue event"), 0u);

    const RecordingAnalysis::SoundingSummary sound = RecordingAnalysis::Summarise(recording);
    ASSERT_GT(sound.frames, 48000u) << "recorded " << recording.size() / 2 << " frames";
    EXPECT_NEAR(RecordingAnalysis::ChannelFrequency(recording, 0, sound.begin, sound.end, 48000.0), 440.0,
                2.0);
}

} // namespace video_process_test
