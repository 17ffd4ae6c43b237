// Sounds played through the library's own start-up against a sound server the test starts itself:
// the library chooses the server's device, and what leaves the server's sink is recorded and
// measured. The output device's connection is tried once per process, so the playing runs in a child
// process of its own (a death test of the "threadsafe" style) that reports into the shared directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QxAL/src/OutputDevice.h"
#include "QxAL/src/QxAL_Audio.h"
#include "support/ChildReport.h"
#include "support/DeathTestSharing.h"
#include "support/OggVorbisFixtures.h"
#include "support/PulseAudioServer.h"
#include "support/QxALLibrary.h"
#include "support/TempDir.h"

using namespace QxOpenAL;

namespace playback_end_to_end_test {

class PlaybackEndToEndTest : public QxALChildReportTest {
protected:
    PlaybackEndToEndTest() : QxALChildReportTest("QX_TEST_QXAL_PLAYBACK_DIR") {}
    template <typename Condition> static bool WaitFor(Condition condition) { return WaitForReal(condition); }
    // Plays the asset while the sink's monitor records, ticking until its end record arrives; reports
    // the record and the recording's sounding time, level and pitch.
    void PlayAndMeasure(const PulseAudioServer& server, const char* what, int32_t asset) {
        PulseAudioRecorder recorder(server);
        WaitFor([&] { return !server.Pactl("list short source-outputs").empty(); });
        const int32_t id = Play(asset);
        std::vector<SoundEndRecord> records;
        WaitFor([&] {
            QxAL_Tick();
            for (const SoundEndRecord& record : PopEndRecords()) records.push_back(record);
            return !records.empty();
        });
        // What was mixed last still has to leave the server.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::vector<float> recording = recorder.Stop();
        std::ostringstream line;
        line << what << " records";
        for (const SoundEndRecord& record : records)
            line << " " << (record.soundId == id) << (record.assetId == asset) << record.wasStopped;
        Report(line.str());
        const RecordingAnalysis::SoundingSummary summary = RecordingAnalysis::Summarise(recording);
        const size_t sounding = summary.frames, begin = summary.begin, end = summary.end;
        std::ostringstream values;
        values << what << " " << double(sounding) / 48.0 << " " << double(end - begin) / 48.0 << " "
               << RecordingAnalysis::ChannelRms(recording, 0, begin, end) << " "
               << RecordingAnalysis::ChannelRms(recording, 1, begin, end) << " "
               << RecordingAnalysis::ChannelFrequency(recording, 0, begin, end, 48000.0) << " "
               << RecordingAnalysis::ChannelFrequency(recording, 1, begin, end, 48000.0);
        Report(values.str());
    }
};

TEST_F(PlaybackEndToEndTest, AWavAndAnOggToneLeaveTheServerAtTheirPitchLevelAndLengthAndReportTheirEnds) {
    PulseAudioServer server;
    ASSERT_TRUE(server.Running());
    const std::vector<int16_t> wav = SineSamples(1000.0, 48000, 48000, 16384.0);
    OggSine sine;
    sine.rate = 48000;
    sine.channels = 1;
    sine.frames = 48000;
    sine.frequency = 1000.0;
    const std::vector<uint8_t> ogg = EncodeOggSine(sine);
    // A centred sound reaches each of two speakers at 1 / sqrt(2) of its gain.
    const double wavRms = SamplesRms(wav) / std::sqrt(2.0);
    const double oggRms = SamplesRms(ReferenceDecode(ogg)) / std::sqrt(2.0);

    auto child = [&] {
        const int32_t wavAsset = AddWavAsset("snd_wav", wav, 48000);
        const int32_t oggAsset = AddAsset("snd_ogg", 102, ogg, 1.0f);
        // The library's own clock and device choice.
        QxAL_SetClockFunction(nullptr);
        Audio_SetOutputDeviceOpener(nullptr);
        StartLibrary();
        ALCdevice_struct* device = GetContextDevice(GetCurrentContext());
        Report(dynamic_cast<ALCdevice_pulseaudio*>(device) != nullptr ? "server device" : "another device");
        PlayAndMeasure(server, "wav", wavAsset);
        PlayAndMeasure(server, "ogg", oggAsset);
        QxAL_Quit();
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    const std::vector<std::string> lines = ReportLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "server device");
    EXPECT_EQ(lines[1], "wav records 110");
    EXPECT_EQ(lines[3], "ogg records 110");
    for (int which : {2, 4}) {
        std::istringstream in(lines[size_t(which)]);
        std::string what;
        double span = 0.0, longest = 0.0, rms[2] = {}, frequency[2] = {};
        in >> what >> span >> longest >> rms[0] >> rms[1] >> frequency[0] >> frequency[1];
        const double expectedRms = which == 2 ? wavRms : oggRms;
        EXPECT_NEAR(span, 1000.0, 20.0) << what;
        EXPECT_GT(longest, 100.0) << what << ": milliseconds of tone without a gap";
        for (int channel = 0; channel < 2; ++channel) {
            EXPECT_NEAR(rms[channel], expectedRms, expectedRms * 0.02) << what << " channel " << channel;
            EXPECT_NEAR(frequency[channel], 1000.0, 2.0) << what << " channel " << channel;
        }
    }
}

} // namespace playback_end_to_end_test
