// The sound server's output device and default-output watcher against a server each test starts
// itself (PulseAudioServer: a null sink, a private socket). The output device's connection is tried
// once per process, so each case that goes through it runs in a child process of its own (a death
// test of the "threadsafe" style) and leaves its report in the shared directory for the parent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QxAL/src/Mixer.h"
#include "QxAL/src/OutputDevice.h"
#include "QxAL/src/PulseAudioConnection.h"
#include "support/ChildReport.h"
#include "support/ChildProcess.h"
#include "support/DeathTestSharing.h"
#include "support/PulseAudioServer.h"
#include "support/QxALMixer.h"
#include "support/TempDir.h"
#include "support/TempHome.h"

using namespace QxOpenAL;

namespace pulse_audio_device_test {

class PulseAudioDeviceTest : public QxALMixerTest {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        QxALMixerTest::SetUp();
    }
    template <typename Condition> static bool WaitFor(Condition condition) { return WaitForReal(condition); }
    int SourceState(int id) {
        QxALLockGuard hold(m_context->lock);
        return Source(id)->state;
    }
    uint32_t ReadPosition(int id) {
        QxALLockGuard hold(m_context->lock);
        return Source(id)->readPosition;
    }
    bool Logged(const std::string& prefix) {
        for (const QxALLogLine& line : QxALRecordingHost::Lines())
            if (line.text.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // The child's report lines go to a file the parent reads.
    void Report(const std::string& line) { AppendReportLine(m_dir.File("report.txt"), line); }
    void ReportLog() {
        for (const QxALLogLine& line : QxALRecordingHost::TakeLines())
            Report("log " + std::to_string(line.level) + " " + line.text.substr(0, line.text.find('\n')));
    }
    std::vector<std::string> ReportLines() { return ReadReportLines(m_dir.File("report.txt")); }
    // A mono float tone of the given length, full scale.
    int Tone(double frequency, int frames) {
        std::vector<float> tone(size_t(frames), 0.0f);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = float(std::sin(2.0 * M_PI * frequency * double(i) / 48000.0));
        return MakeBuffer<float>(AL_FORMAT_MONO_FLOAT32, 48000, tone);
    }
    // A source of the buffer relative to the listener, at the origin, at gain 0.5, playing.
    int PlayAtHalfGain(int buffer, bool looping) {
        int id = GenSources(1)[0];
        alSourcei(id, AL_BUFFER, buffer);
        alSourcei(id, AL_SOURCE_RELATIVE, 1);
        alSourcei(id, AL_LOOPING, looping ? 1 : 0);
        alSourcef(id, AL_GAIN, 0.5f);
        alSourcePlay(id);
        return id;
    }

    // The buffer played as PlayAtHalfGain plays it, through the mixer on a test device, 60 blocks of
    // 480 frames mixed as a device mixes them.
    std::vector<float> RenderedAtHalfGain(int buffer) {
        PlayAtHalfGain(buffer, false);
        std::vector<float> rendered;
        for (int block = 0; block < 60; ++block) {
            const std::vector<float> part = Render(m_stereo, 480);
            rendered.insert(rendered.end(), part.begin(), part.end());
            AdvanceSources(&m_stereo, 480);
        }
        return rendered;
    }

    // A 24,000-frame 1 kHz tone played at half gain on the server's sink and recorded from its
    // monitor, from before it starts until 300 ms after it stopped; whilePlaying runs once the source
    // plays (given its id). The recording and the tone's buffer, for RenderedAtHalfGain.
    struct RecordedTone {
        std::vector<float> recording;
        int buffer;
    };
    template <typename WhilePlaying>
    RecordedTone RecordHalfGainTone(PulseAudioServer& server, WhilePlaying whilePlaying) {
        PulseAudioRecorder recorder(server);
        WaitFor([&] { return !server.Pactl("list short source-outputs").empty(); });
        ALCdevice_struct* device = OpenOutputDevice();
        const int buffer = Tone(1000.0, 24000);
        const int id = PlayAtHalfGain(buffer, false);
        whilePlaying(id);
        WaitFor([&] { return SourceState(id) == AL_STOPPED; });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        CloseOutputDevice(device);
        return RecordedTone{recorder.Stop(), buffer};
    }

    SharedTempDir m_dir{"QX_PULSE_DEVICE_TEST_DIR"};
};

// The value after "key" on the first line of text holding it, trimmed.
std::string Field(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const size_t end = text.find('\n', at);
    std::string value = text.substr(at + key.size(), end - at - key.size());
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
}

TEST_F(PulseAudioDeviceTest, TheServersDeviceIsChosenAndItsStreamIsTheRuntimesFloatStereoOutput) {
    PulseAudioServer server;
    ASSERT_TRUE(server.Running());
    auto child = [&] {
        QxALRecordingHost::TakeLines();
        ALCdevice_struct* device = OpenOutputDevice();
        Report(dynamic_cast<ALCdevice_pulseaudio*>(device) != nullptr ? "server device" : "another device");
        ReportLog();
        PlayAtHalfGain(Tone(1000.0, 48000), true);
        const std::string inputs = server.Pactl("list sink-inputs");
        Report("media " + Field(inputs, "media.name ="));
        Report("client " + Field(inputs, "application.name ="));
        Report("spec " + Field(inputs, "Sample Specification:"));
        Report("sink " + Field(inputs, "Sink:"));
        CloseOutputDevice(device);
        ReportLog();
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReportLines(), (std::vector<std::string>{
                                 "server device",
                                 "media \"mavrel-runtime-output\"",
                                 "client \"mavrel-runtime\"",
                                 "spec float32le 2ch 48000Hz",
                                 "sink 0",
                             }));
}

TEST_F(PulseAudioDeviceTest, ASecondStartAndAStopWithoutAStreamAreRejectedAndChangeNothing) {
    PulseAudioServer server;
    ASSERT_TRUE(server.Running());
    auto child = [&] {
        ALCdevice_pulseaudio device;
        Report("made " + std::to_string(alGetError()));
        QxALRecordingHost::TakeLines();
        device.Stop();
        device.Start();
        pa_stream* first = device.stream;
        Report(first != nullptr ? "stream open" : "no stream");
        device.Start();
        Report(device.stream == first ? "same stream" : "stream replaced");
        Report("start " + std::to_string(alGetError()));
        device.Stop();
        Report(device.stream == nullptr ? "closed" : "still open");
        ReportLog();
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReportLines(),
              (std::vector<std::string>{
                  "made 0",
                  "stream open",
                  "same stream",
                  "start 0",
                  "closed",
                  "log 3 Warning: Rejected attempt to close audio output stream: Stream has not been opened",
                  "log 3 Warning: Rejected attempt to open audio output stream: Stream is already open",
              }));
}

TEST_F(PulseAudioDeviceTest, AToneLeavesTheSinkAtItsLevelAndPitchForItsLength) {
    PulseAudioServer server;
    ASSERT_TRUE(server.Running());
    auto child = [&] {
        PulseAudioRecorder recorder(server);
        // The recorder is connected once the server lists its stream.
        WaitFor([&] { return !server.Pactl("list short source-outputs").empty(); });
        ALCdevice_struct* device = OpenOutputDevice();
        const int id = PlayAtHalfGain(Tone(1000.0, 48000), false);
        Report(WaitFor([&] { return SourceState(id) == AL_STOPPED; }) ? "stopped" : "still playing");
        // What was mixed last still has to leave the server.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        CloseOutputDevice(device);
        const std::vector<float> recording = recorder.Stop();
        // Every sample written once: the sounding time is the tone's length. A loaded machine may make
        // the server play a gap into the stream, so level and pitch are read on the longest run.
        const RecordingAnalysis::SoundingSummary summary = RecordingAnalysis::Summarise(recording);
        const size_t sounding = summary.frames, begin = summary.begin, end = summary.end;
        std::ostringstream values;
        values << "span " << double(sounding) / 48.0 << "\n";
        values << "rms " << RecordingAnalysis::ChannelRms(recording, 0, begin, end) << " "
               << RecordingAnalysis::ChannelRms(recording, 1, begin, end) << "\n";
        values << "frequency " << RecordingAnalysis::ChannelFrequency(recording, 0, begin, end, 48000.0)
               << " " << RecordingAnalysis::ChannelFrequency(recording, 1, begin, end, 48000.0) << "\n";
        values << "longest " << double(end - begin) / 48.0;
        Report(values.str());
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    const std::vector<std::string> lines = ReportLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "stopped");
    double span = 0.0;
    double rms[2] = {};
    double frequency[2] = {};
    std::istringstream(lines[1].substr(5)) >> span;
    std::istringstream(lines[2].substr(4)) >> rms[0] >> rms[1];
    std::istringstream(lines[3].substr(10)) >> frequency[0] >> frequency[1];
    double longest = 0.0;
    std::istringstream(lines[4].substr(8)) >> longest;
    EXPECT_NEAR(span, 1000.0, 20.0);
    EXPECT_GT(longest, 100.0) << "milliseconds of tone without a gap";
    for (int channel = 0; channel < 2; ++channel) {
        EXPECT_NEAR(rms[channel], 0.25, 0.0025) << "channel " << channel;
        EXPECT_NEAR(frequency[channel], 1000.0, 2.0) << "channel " << channel;
    }
}

TEST_F(PulseAudioDeviceTest, WithoutAServerTheChoiceFallsBackAndTheWatcherSaysSwitchingIsUnavailable) {
    // test_main names a socket that does not exist.
    TempHome home;
    auto child = [&] {
        setenv("ALSOFT_DRIVERS", "nosuchbackend", 1);
        QxALRecordingHost::TakeLines();
        ALCdevice_struct* device = OpenOutputDevice();
        Report(dynamic_cast<ALCdevice_null*>(device) != nullptr ? "null device" : "another device");
        Report(PulseAudio_OutputConnection() == nullptr ? "not ready" : "ready");
        CloseOutputDevice(device);
        ReportLog();
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(
        ReportLines(),
        (std::vector<std::string>{
            "null device",
            "not ready",
            "log 2 Error: PulseAudio context is in a failed state",
            "log 2 Error: PulseAudio context failed to connect: Connection refused",
            "log 3 Warning: Could not initialise audio output device. Attempting to initialise fallback "
            "device.",
            "log 2 Error: PulseAudio context is in a failed state",
            "log 2 Error: PulseAudio context failed to connect: Connection refused",
            "log 3 Warning: Automatic audio device switching is unavailable",
            "log 2 Error: AL::OpenDevice returned nullptr!",
            "log 3 Warning: Could not initialize audio output device. Falling back to dummy device.",
            "log 3 Note: No audio will be heard.",
        }));
}

TEST_F(PulseAudioDeviceTest, AStartThatFindsTheServerGoneIsAFailureTheDeviceChoiceSees) {
    PulseAudioServer server;
    ASSERT_TRUE(server.Running());
    auto child = [&] {
        ALCdevice_pulseaudio device;
        Report("made " + std::to_string(alGetError()));
        server.Kill();
        WaitFor([&] { return Logged("Error: PulseAudio context is in a failed state"); });
        device.Start();
        // Without a stream nothing would be mixed and no sound would ever end.
        Report("start " + std::to_string(alGetError()));
        // The dead context refuses either the stream or its connection, by when it noticed.
        Report(Logged("Error: Failed to create audio output stream: ") ||
                       Logged("Error: Failed to connect audio output stream to sink: ")
                   ? "stream refused"
                   : "stream made");
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReportLines(), (std::vector<std::string>{"made 0", "start 40964", "stream refused"}));
}

TEST_F(PulseAudioDeviceTest, AServerThatDiesWhileASourcePlaysFailsTheStreamAndTheDeviceStillCloses) {
    PulseAudioServer server;
    ASSERT_TRUE(server.Running());
    auto child = [&] {
        ALCdevice_struct* device = OpenOutputDevice();
        Report(dynamic_cast<ALCdevice_pulseaudio*>(device) != nullptr ? "server device" : "another device");
        const int id = PlayAtHalfGain(Tone(1000.0, 4800), true);
        Report(WaitFor([&] { return ReadPosition(id) > 0 || SourceState(id) != AL_PLAYING; })
                   ? "mixing"
                   : "never mixed");
        server.Kill();
        Report(WaitFor([&] { return Logged("Error: Audio output stream entered a failed state: "); })
                   ? "stream failed"
                   : "no failure seen");
        CloseOutputDevice(device);
        Report("closed");
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReportLines(),
              (std::vector<std::string>{"server device", "mixing", "stream failed", "closed"}));
}

TEST_F(PulseAudioDeviceTest, TheWatcherRequestsASwitchOnlyWhenTheDefaultOutputChanges) {
    PulseAudioServer server;
    ASSERT_TRUE(server.Running());
    DefaultSinkWatcher watcher;
    ASSERT_TRUE(watcher.IsAvailable());
    watcher.Check();
    EXPECT_FALSE(TakeDeviceSwitchRequest());
    server.Pactl("load-module module-null-sink sink_name=other");
    server.Pactl("set-default-sink other");
    watcher.Check();
    EXPECT_TRUE(TakeDeviceSwitchRequest());
    watcher.Check();
    EXPECT_FALSE(TakeDeviceSwitchRequest());
    EXPECT_EQ(QxALRecordingHost::Lines(), std::vector<QxALLogLine>{});
}

// The frames of the recording's sounding runs compared with the mixer's own rendering of the same
// source, each run where its first frames match the rendering, searched from the rendering's first
// sound (for the first run) or the end of the previous run: normally the first run starts with the
// rendering's first sample, but a loaded machine can make the server play a gap of silence into a
// stream it was not fed in time (and a sink that rewinds then drops what came too late, which the
// test server's does not). The largest difference over the runs, or -1 when a run matched nowhere.
double LargestDifference(const std::vector<float>& recording, const std::vector<float>& rendered) {
    const size_t renderedFrames = rendered.size() / 2;
    double largest = 0.0;
    size_t at = RecordingAnalysis::NonSilentSpan(rendered).first;
    for (const auto& run : RecordingAnalysis::SoundingRuns(recording)) {
        const size_t begin = run.first;
        const size_t frames = run.second - run.first;
        auto difference = [&](size_t offset, size_t count) {
            double most = 0.0;
            for (size_t f = 0; f < count; ++f)
                for (size_t c = 0; c < 2; ++c)
                    most = std::max(most, std::fabs(double(recording[(begin + f) * 2 + c]) -
                                                    rendered[(offset + f) * 2 + c]));
            return most;
        };
        while (at + frames <= renderedFrames && difference(at, std::min<size_t>(frames, 64)) > 1e-5) ++at;
        if (at + frames > renderedFrames) return -1.0;
        largest = std::max(largest, difference(at, frames));
        at += frames;
    }
    return largest;
}

TEST_F(PulseAudioDeviceTest, TheRecordingIsWhatTheMixerRendersForTheSameSource) {
    PulseAudioServer server;
    ASSERT_TRUE(server.Running());
    auto child = [&] {
        const RecordedTone tone = RecordHalfGainTone(server, [](int) {});
        const std::vector<float>& recording = tone.recording;
        const std::vector<float> rendered = RenderedAtHalfGain(tone.buffer);
        std::ostringstream values;
        values << LargestDifference(recording, rendered);
        Report(values.str());
        Report("sounding " + std::to_string(RecordingAnalysis::NonSilentSpan(recording).second > 0));
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    const std::vector<std::string> lines = ReportLines();
    ASSERT_EQ(lines.size(), 2u);
    double largest = -1.0;
    std::istringstream(lines[0]) >> largest;
    EXPECT_GE(largest, 0.0) << "a run of the recording is nowhere in the rendering";
    EXPECT_LE(largest, 1e-5);
    EXPECT_EQ(lines[1], "sounding 1");
}

// The frames of an interleaved stereo recording that sound on either channel (the threshold
// RecordingAnalysis takes for silence), in order: what is left of a recording without the gaps of
// silence a server played into it.
std::vector<float> SoundingFrames(const std::vector<float>& stereo) {
    std::vector<float> frames;
    for (size_t f = 0; f * 2 + 1 < stereo.size(); ++f) {
        if (std::fabs(stereo[f * 2]) > 1e-4f || std::fabs(stereo[f * 2 + 1]) > 1e-4f) {
            frames.push_back(stereo[f * 2]);
            frames.push_back(stereo[f * 2 + 1]);
        }
    }
    return frames;
}

TEST_F(PulseAudioDeviceTest, AStreamThatRanDryLeavesTheSinkEveryFrameInOrderAfterTheGap) {
    PulseAudioServer server;
    ASSERT_TRUE(server.Running());
    auto child = [&] {
        const RecordedTone tone = RecordHalfGainTone(server, [&](int id) {
            WaitFor([&] { return ReadPosition(id) > 4800; });
            // The server's write requests mix under the context's lock: held for far longer than the
            // 16.7 ms the stream keeps in the server, it makes the stream run dry as a loaded machine
            // does.
            QxALLockGuard hold(m_context->lock);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        });
        const std::vector<float>& recording = tone.recording;
        const std::vector<float> heard = SoundingFrames(recording);
        const std::vector<float> expected = SoundingFrames(RenderedAtHalfGain(tone.buffer));
        Report("runs " + std::to_string(RecordingAnalysis::SoundingRuns(recording).size()));
        Report("frames " + std::to_string(heard.size() / 2) + " of " + std::to_string(expected.size() / 2));
        double largest = heard.size() == expected.size() ? 0.0 : -1.0;
        for (size_t i = 0; largest >= 0.0 && i < heard.size(); ++i)
            largest = std::max(largest, std::fabs(double(heard[i]) - expected[i]));
        std::ostringstream values;
        values << largest;
        Report(values.str());
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    const std::vector<std::string> lines = ReportLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_GE(std::stoi(Field(lines[0], "runs")), 2) << "the stream never ran dry: no gap was played";
    // Every frame of the tone but the thousand on its zero crossings, which are 0.
    EXPECT_EQ(lines[1], "frames 23000 of 23000");
    double largest = -1.0;
    std::istringstream(lines[2]) >> largest;
    EXPECT_GE(largest, 0.0) << "the recording's sounding frames are not the rendering's";
    EXPECT_LE(largest, 1e-5);
}

// The first entry of `pactl list short` output (an index).
std::string FirstIndex(const std::string& list) {
    return list.substr(0, list.find_first_of(" \t\n"));
}

TEST_F(PulseAudioDeviceTest, AStreamMovedToAnotherOutputCatchesUpTheTimeTheMoveCost) {
    PulseAudioServer server;
    ASSERT_TRUE(server.Running());
    auto child = [&] {
        // The catch-up waits on the library's clock, which here is the real one.
        QxAL_SetClockFunction(nullptr);
        server.Pactl("load-module module-null-sink sink_name=other rate=48000 format=float32le channels=2");
        ALCdevice_struct* device = OpenOutputDevice();
        Report(dynamic_cast<ALCdevice_pulseaudio*>(device) != nullptr ? "server device" : "another device");
        const int id = PlayAtHalfGain(Tone(1000.0, 48000 * 20), true);
        WaitFor([&] { return ReadPosition(id) > 4800; });
        // A suspended output takes the stream but asks it for nothing: the move costs the second it
        // stays suspended, which the stream's first block after it must make up.
        server.Pactl("suspend-sink other 1");
        const auto before = std::chrono::steady_clock::now();
        const uint32_t start = ReadPosition(id);
        server.Pactl("move-sink-input " + FirstIndex(server.Pactl("list short sink-inputs")) + " other");
        // What the stream had been asked for before the move landed is mixed by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const uint32_t moved = ReadPosition(id);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const uint32_t held = ReadPosition(id);
        server.Pactl("suspend-sink other 0");
        WaitFor([&] { return ReadPosition(id) != held; });
        const auto after = std::chrono::steady_clock::now();
        const uint32_t end = ReadPosition(id);
        CloseOutputDevice(device);
        const double elapsed = std::chrono::duration<double>(after - before).count() * 48000.0;
        std::ostringstream values;
        values << "moved " << double(end - start) - elapsed << "\n";
        values << "held " << double(held - moved);
        Report(values.str());
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    const std::vector<std::string> lines = ReportLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "server device");
    const double moved = std::stod(Field(lines[1], "moved"));
    const double held = std::stod(Field(lines[2], "held"));
    // Frames beyond the time that passed: the rendering runs a buffer ahead, within a block or two.
    EXPECT_NEAR(moved, 0.0, 2400.0);
    EXPECT_LT(held, 2400.0) << "the suspended output asked for sound";
}

TEST_F(PulseAudioDeviceTest, TheOpenALDeviceAsksForASwitchWhenTheDefaultOutputChangesWhileItPlays) {
    PulseAudioServer server;
    ASSERT_TRUE(server.Running());
    auto child = [&] {
        setenv("ALSOFT_DRIVERS", "pulse", 1);
        server.Pactl("load-module module-null-sink sink_name=other rate=48000 format=float32le channels=2");
        ALCdevice_openal device;
        device.Open(nullptr);
        ConfigureOutput(&device);
        device.Start();
        Report("started " + std::to_string(alGetError()));
        Report(device.watcher->IsAvailable() ? "watching" : "not watching");
        const int id = PlayAtHalfGain(Tone(1000.0, 48000), true);
        // Refills have run, and with them the watcher's checks.
        WaitFor([&] { return ReadPosition(id) > 4800; });
        Report(TakeDeviceSwitchRequest() ? "switch before the change" : "no switch yet");
        server.Pactl("set-default-sink other");
        Report(WaitFor([] { return TakeDeviceSwitchRequest(); }) ? "switch requested" : "no switch");
        device.Stop();
        device.Close();
        ReportLog();
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReportLines(),
              (std::vector<std::string>{"started 0", "watching", "no switch yet", "switch requested"}));
}

} // namespace pulse_audio_device_test
