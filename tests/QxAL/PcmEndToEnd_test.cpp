// Play queues and recording inputs against a sound server the test starts itself: the handles of
// recording inputs over the server's monitors, a tone fed into a "mic" sink and recorded back, and a
// play queue whose slices leave the server's sink without a gap. OpenAL and the output device connect
// once per process, so each test's work runs in a child process that reports into a shared directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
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

namespace pcm_end_to_end_test {

class PcmEndToEndTest : public QxALChildReportTest {
protected:
    PcmEndToEndTest() : QxALChildReportTest("QX_TEST_QXAL_PCM_DIR") {}
    // Two recording inputs besides the output's monitor: "mic" (16 kHz mono 16-bit, fed a 440 Hz tone
    // when play is set) and "mic2". Made by the parent; a death test's child finds them made.
    void MakeMicrophones(const PulseAudioServer& server, bool play) {
        if (InDeathTestChild()) return;
        server.Pactl("load-module module-null-sink sink_name=mic rate=16000 format=s16le channels=1 "
                     "sink_properties=device.description=Microphone");
        server.Pactl("load-module module-null-sink sink_name=mic2 rate=16000 format=s16le channels=1 "
                     "sink_properties=device.description=SecondMicrophone");
        const std::vector<int16_t> tone = SineSamples(440.0, 16000, 16000 * 30, 16384.0);
        std::ofstream(m_dir.File("tone.raw"), std::ios::binary)
            .write(reinterpret_cast<const char*>(tone.data()), std::streamsize(tone.size() * 2));
        if (play) m_player.emplace("mic", m_dir.File("tone.raw"), "s16le", 16000, 1);
    }
    // The index of the input device with that name, or -1.
    static int32_t InputIndex(const std::string& name) {
        int32_t count = 0;
        QxAL_InputGetCount(&count);
        for (int32_t i = 0; i < count; ++i) {
            const char* device = nullptr;
            if (QxAL_InputGetInfo(i, &device) == QxAL_Success && name == device) return i;
        }
        return -1;
    }
    // "result handle error" of one call; the error text without its newline, "-" on success.
    static std::string Outcome(QxALResult result, int32_t handle = -1) {
        std::string error = result == QxAL_Success ? "-" : QxAL_GetLastError();
        if (!error.empty() && error.back() == '\n') error.pop_back();
        return std::to_string(int(result)) + " " + std::to_string(handle) + " " + error;
    }

    std::optional<PulseAudioPlayer> m_player;
};

TEST_F(PcmEndToEndTest, InputHandlesAreRecycledPausedInputsRestartUnderTheirHandlesAndReadsAreChecked) {
    PulseAudioServer server;
    ASSERT_TRUE(server.Running());
    MakeMicrophones(server, false);
    RunInChild([&] {
        setenv("ALSOFT_DRIVERS", "pulse", 1);
        const int32_t a = InputIndex("Monitor of Microphone");
        const int32_t b = InputIndex("Monitor of SecondMicrophone");
        Report(a >= 0 && b >= 0 ? "devices found" : "devices missing");
        int32_t count = 0;
        QxAL_InputGetCount(&count);
        int32_t handle = -1;
        const char* name = nullptr;
        auto start = [&](int32_t index) {
            handle = -1;
            const QxALResult result = QxAL_InputStart(index, &handle);
            return Outcome(result, handle);
        };
        Report("start A " + start(a));
        Report("start B " + start(b));
        Report("start A again " + start(a));
        Report("stop A " + Outcome(QxAL_InputStop(0)));
        Report("start A after stop " + start(a));
        Report("start past the list " + start(count));
        Report("info past the list " + Outcome(QxAL_InputGetInfo(count, &name)));
        Report("stop unknown " + Outcome(QxAL_InputStop(9)));
        int16_t samples[4] = {};
        Report("read 3 " + Outcome(QxAL_InputRead(1, samples, 3)));
        Report("read -2 " + Outcome(QxAL_InputRead(1, samples, -2)));
        Report("read null " + Outcome(QxAL_InputRead(1, nullptr, 2)));
        QxAL_InputPause();
        Report("read paused " + Outcome(QxAL_InputRead(0, samples, 2)));
        Report("stop paused " + Outcome(QxAL_InputStop(0)));
        Report("start paused B " + start(b));
        QxAL_InputResume();
        int32_t bytes = -1;
        Report("available resumed A " + Outcome(QxAL_InputGetAvailableBytes(0, &bytes)));
        Report("read resumed A " + Outcome(QxAL_InputRead(0, samples, 2)));
        int32_t handles = 0;
        QxAL_InputGetHandleCount(&handles);
        Report("handles " + std::to_string(handles));
        Report("inputs open " + std::to_string(server.Pactl("list short source-outputs").size() > 0));
        // The library's shutdown lets every input go.
        QxAL_Quit();
        QxAL_InputGetHandleCount(&handles);
        Report("handles after quit " + std::to_string(handles));
        WaitForReal([&] { return server.Pactl("list short source-outputs").empty(); });
        Report("inputs after quit " + std::to_string(server.Pactl("list short source-outputs").size()));
    });
    EXPECT_EQ(ReportLines(),
              (std::vector<std::string>{
                  "devices found",
                  "start A 0 0 -",
                  "start B 0 1 -",
                  "start A again 4 -1 Audio input device is already active",
                  "stop A 0 -1 -",
                  "start A after stop 0 0 -",
                  "start past the list 5 -1 Index does not map to an existing audio input device",
                  "info past the list 5 -1 Index did not map to an existing audio input device",
                  "stop unknown 5 -1 Handle did not map to an active audio input",
                  "read 3 7 -1 Requested audio input data size must be a multiple of 2",
                  "read -2 7 -1 Requested audio input data size cannot be less than 0",
                  "read null 3 -1 A given parameter was nullptr",
                  "read paused 5 -1 Handle did not map to an active audio input",
                  "stop paused 1 -1 Failed to close audio input device",
                  "start paused B 0 1 -",
                  "available resumed A 0 -1 -",
                  "read resumed A 0 -1 -",
                  "handles 2",
                  "inputs open 1",
                  "handles after quit 0",
                  "inputs after quit 0",
              }));
}

TEST_F(PcmEndToEndTest, AToneFedIntoTheMicIsRecordedAtItsPitch) {
    PulseAudioServer server;
    ASSERT_TRUE(server.Running());
    MakeMicrophones(server, true);
    RunInChild([&] {
        setenv("ALSOFT_DRIVERS", "pulse", 1);
        int32_t handle = -1;
        const QxALResult started = QxAL_InputStart(InputIndex("Monitor of Microphone"), &handle);
        Report("started " + Outcome(started, handle));
        std::vector<int16_t> samples;
        WaitForReal([&] {
            int32_t bytes = 0;
            if (QxAL_InputGetAvailableBytes(handle, &bytes) != QxAL_Success || bytes == 0) return false;
            std::vector<int16_t> part(size_t(bytes / 2));
            if (QxAL_InputRead(handle, part.data(), bytes) != QxAL_Success) return false;
            samples.insert(samples.end(), part.begin(), part.end());
            return samples.size() >= 16000 + 4000;
        });
        QxAL_InputStop(handle);
        // One second after the stream settled.
        std::vector<float> mono;
        for (size_t i = 4000; i < samples.size() && mono.size() < 16000; ++i)
            mono.push_back(samples[i] / 32768.0f);
        std::ostringstream line;
        line << mono.size() << " "
             << RecordingAnalysis::ChannelFrequency(mono, 0, 0, mono.size(), 16000.0, 1);
        Report(line.str());
    });
    const std::vector<std::string> lines = ReportLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "started 0 0 -");
    std::istringstream in(lines[1]);
    size_t count = 0;
    double frequency = 0.0;
    in >> count >> frequency;
    EXPECT_EQ(count, 16000u);
    EXPECT_NEAR(frequency, 440.0, 2.0);
}

TEST_F(PcmEndToEndTest, AQueueOfThreeSlicesPlaysWithoutAGapAndReportsEachSlice) {
    PulseAudioServer server;
    ASSERT_TRUE(server.Running());
    // One continuous tone cut into three quarter-second slices: any gap between them is silence.
    const std::vector<int16_t> tone = SineSamples(1000.0, 48000, 3 * 12000, 12000.0);
    RunInChild([&] {
        QxAL_SetClockFunction(nullptr);
        Audio_SetOutputDeviceOpener(nullptr);
        StartLibrary();
        PulseAudioRecorder recorder(server);
        WaitForReal([&] { return !server.Pactl("list short source-outputs").empty(); });
        int32_t queue = -1;
        QxAL_QueueCreate(2, 48000, 0, true, &queue);
        int32_t instance = -1;
        for (int32_t slice = 0; slice < 3; ++slice)
            QxAL_QueueBuffer(queue, tone.data(), 50 + slice, int64_t(slice) * 24000, 24000, &instance);
        SoundPlayRequest request;
        request.sound = queue;
        QxAL_Tick();
        QxAL_AudioPlay(&request, &instance);
        std::vector<QxALQueueEvent> events;
        WaitForReal([&] {
            QxAL_Tick();
            QxALQueueEvent taken[4];
            int32_t written = 0;
            QxAL_QueueEventsTake(taken, 4, &written);
            events.insert(events.end(), taken, taken + written);
            return events.size() >= 3;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::vector<float> recording = recorder.Stop();
        std::ostringstream line;
        for (const QxALQueueEvent& event : events)
            line << event.queueId << "/" << event.bufferId << "/" << int(event.shutdown) << " ";
        Report(line.str());
        // A loaded machine can make the server play silence into a stream it was not fed in time;
        // that silence shifts what follows but leaves out nothing. So the sounding time adds up to
        // the three slices, and no silence of a millisecond (48 frames) falls where one slice ends.
        std::ostringstream runs;
        size_t sounding = 0;
        for (const auto& [runBegin, runEnd] : RecordingAnalysis::SoundingRuns(recording, 48)) {
            if (sounding > 0) runs << " gap@" << double(sounding) / 48.0;
            sounding += runEnd - runBegin;
        }
        Report(std::to_string(double(sounding) / 48.0) + runs.str());
        QxAL_QueueFree(queue);
        QxAL_Quit();
    });
    const std::vector<std::string> lines = ReportLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "200000/50/0 200000/51/0 200000/52/0 ");
    std::istringstream in(lines[1]);
    double milliseconds = 0.0;
    in >> milliseconds;
    EXPECT_NEAR(milliseconds, 750.0, 10.0) << lines[1];
    for (std::string gap; in >> gap;) {
        const double at = std::stod(gap.substr(4));
        EXPECT_GT(std::fabs(at - 250.0), 2.0) << "silence where the first slice ends: " << lines[1];
        EXPECT_GT(std::fabs(at - 500.0), 2.0) << "silence where the second slice ends: " << lines[1];
    }
}

} // namespace pcm_end_to_end_test
