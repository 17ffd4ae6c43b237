// A sound on an emitter through the library's own start-up against a sound server the test starts
// itself: what leaves the server's sink is recorded, and its sides and level are measured. The output
// device's connection is tried once per process, so the playing runs in a child process of its own
// that reports into the shared directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QxAL/src/QxAL_Audio.h"
#include "support/ChildReport.h"
#include "support/DeathTestSharing.h"
#include "support/PulseAudioServer.h"
#include "support/QxALLibrary.h"
#include "support/TempDir.h"

namespace emitter_end_to_end_test {

class EmitterEndToEndTest : public QxALChildReportTest {
protected:
    EmitterEndToEndTest() : QxALChildReportTest("QX_TEST_QXAL_EMITTER_DIR") {}
};

TEST_F(EmitterEndToEndTest,
       AnEmitterToTheRightOfTheListenersFaceIsHeardLeftAtTheInverseLevelAndSwapsWhenMoved) {
    PulseAudioServer server;
    ASSERT_TRUE(server.Running());
    const std::vector<int16_t> tone = SineSamples(1000.0, 48000, 48000 * 2, 16384.0);
    // Inverse model, reference 50, distance 100: 50 / (50 + (100 - 50)).
    const double expectedLevel = SamplesRms(tone) * 0.5;

    auto child = [&] {
        const int32_t asset = AddWavAsset("snd_tone", tone, 48000);
        QxAL_SetClockFunction(nullptr);
        Audio_SetOutputDeviceOpener(nullptr);
        StartLibrary();
        int32_t emitter = -1;
        QxAL_EngineSetFalloffModel(1);
        QxAL_EmitterCreate(&emitter);
        QxAL_EmitterSetFalloff(emitter, 50.0f, 100000.0f, 1.0f);
        QxAL_EmitterSetPosition(emitter, 100.0f, 0.0f, 0.0f);
        PulseAudioRecorder recorder(server);
        WaitForReal([&] { return !server.Pactl("list short source-outputs").empty(); });
        SoundPlayRequest request;
        request.kind = 2;
        request.emitter = emitter;
        request.sound = asset;
        int32_t id = -1;
        // A frame has run before the sound starts, as in a game: the listener faces +z.
        QxAL_Tick();
        QxAL_AudioPlay(&request, &id);
        bool moved = false;
        std::vector<SoundEndRecord> records;
        WaitForReal([&] {
            float position = 0.0f;
            if (!moved && QxAL_AudioGetPlaybackPosition(id, &position) == QxAL_Success && position >= 1.0f) {
                QxAL_EmitterSetPosition(emitter, -100.0f, 0.0f, 0.0f);
                moved = true;
            }
            QxAL_Tick();
            for (const SoundEndRecord& record : PopEndRecords()) records.push_back(record);
            return !records.empty();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::vector<float> recording = recorder.Stop();
        Report(records.size() == 1 && records[0].soundId == id && !records[0].wasStopped ? "ended"
                                                                                         : "no end");
        const auto [begin, end] = RecordingAnalysis::NonSilentSpan(recording);
        // The sound's length is its sounding frames: a loaded machine can make the server play a gap of
        // silence into the stream, which would lengthen the span from first to last sound.
        size_t sounding = 0;
        for (const auto& [runBegin, runEnd] : RecordingAnalysis::SoundingRuns(recording))
            sounding += runEnd - runBegin;
        // Half a second well inside each half of the sound; levels are read over its sounding frames.
        const size_t firstBegin = begin + 4800, firstEnd = firstBegin + 24000;
        const size_t lastEnd = end > 4800 ? end - 4800 : 0, lastBegin = lastEnd > 24000 ? lastEnd - 24000 : 0;
        std::ostringstream line;
        line << double(sounding) / 48.0 << " "
             << RecordingAnalysis::SoundingChannelRms(recording, 0, firstBegin, firstEnd) << " "
             << RecordingAnalysis::SoundingChannelRms(recording, 1, firstBegin, firstEnd) << " "
             << RecordingAnalysis::SoundingChannelRms(recording, 0, lastBegin, lastEnd) << " "
             << RecordingAnalysis::SoundingChannelRms(recording, 1, lastBegin, lastEnd);
        Report(line.str());
        QxAL_Quit();
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    const std::vector<std::string> lines = ReportLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ended");
    std::istringstream in(lines[1]);
    double span = 0.0, firstLeft = 0.0, firstRight = 0.0, lastLeft = 0.0, lastRight = 0.0;
    in >> span >> firstLeft >> firstRight >> lastLeft >> lastRight;
    EXPECT_NEAR(span, 2000.0, 40.0);
    EXPECT_GT(firstLeft, 2.0 * firstRight) << "at x = +100 the sound comes from the listener's left";
    EXPECT_GT(lastRight, 2.0 * lastLeft) << "at x = -100 it comes from the right";
    EXPECT_NEAR(std::hypot(firstLeft, firstRight), expectedLevel, expectedLevel * 0.02);
    EXPECT_NEAR(std::hypot(lastLeft, lastRight), expectedLevel, expectedLevel * 0.02);
}

} // namespace emitter_end_to_end_test
