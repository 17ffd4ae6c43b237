// The capture ring, the capture device's slots and the qxalc entry points; recording itself against a
// sound server each test starts (PulseAudioServer) with a second null sink "mic" whose monitor is the
// default input, fed a tone by pacat. OpenAL reads its driver list once per process, so each case
// that records runs in a child process of its own (a death test of the "threadsafe" style) and
// leaves its report in the shared directory for the parent.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QxAL/src/CaptureDevice.h"
#include "QxAL/src/CaptureRingBuffer.h"
#include "support/ChildReport.h"
#include "support/ChildProcess.h"
#include "support/DeathTestSharing.h"
#include "support/PulseAudioServer.h"
#include "support/QxALHost.h"

namespace capture_device_test {

using CaptureRingTest = QxALHostTest;

// One transfer of a ring case: a write of count bytes taken from the running byte stream, or a read
// of count bytes that must give back the stream's next bytes; expected is what it returns.
struct RingStep {
    bool write;
    uint32_t count;
    uint32_t expected;
};

struct RingCase {
    const char* name;
    uint64_t capacity;
    std::vector<RingStep> steps;
    uint32_t readable;
    uint32_t readIndex;
    uint32_t writeIndex;
};

TEST_F(CaptureRingTest, TransfersMoveWholeSamplesWrapAtTheEndAndKeepTheIndicesInsideTheRing) {
    const std::vector<RingCase> cases = {
        {"a read of more than is there copies what there is",
         64000,
         {{true, 2000, 2000}, {false, 3000, 2000}},
         0,
         2000,
         2000},
        {"a write that reaches the end continues at the start",
         100,
         {{true, 90, 90}, {false, 90, 90}, {true, 40, 40}},
         40,
         90,
         30},
        {"a read that reaches the end continues at the start",
         100,
         {{true, 90, 90}, {false, 80, 80}, {true, 40, 40}, {false, 60, 50}},
         0,
         30,
         30},
        {"a full ring holds whole samples only",
         64000,
         {{true, 64000, 63998}, {true, 2, 0}},
         63998,
         0,
         63998},
        {"an odd count is rounded down to whole samples", 100, {{true, 7, 6}, {false, 5, 4}}, 2, 4, 6},
        {"an empty ring gives nothing", 100, {{false, 10, 0}}, 0, 0, 0},
        {"a ring of one sample takes none", 2, {{true, 2, 0}}, 0, 0, 0},
    };
    for (const RingCase& c : cases) {
        SCOPED_TRACE(c.name);
        CaptureRingBuffer ring(c.capacity);
        ASSERT_TRUE(ring.Valid());
        uint8_t written = 0;
        uint8_t read = 0;
        for (const RingStep& step : c.steps) {
            std::vector<uint8_t> bytes(step.count + 16, 0xEE);
            if (step.write) {
                for (uint32_t i = 0; i < step.count; ++i) bytes[i] = uint8_t(written + i);
                const uint32_t n = ring.Write(bytes.data(), step.count);
                EXPECT_EQ(n, step.expected);
                written = uint8_t(written + n);
            } else {
                const uint32_t n = ring.Read(bytes.data(), step.count);
                EXPECT_EQ(n, step.expected);
                for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(bytes[i], uint8_t(read + i)) << "byte " << i;
                // What was not read stays as the caller left it.
                for (size_t i = n; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0xEE) << "byte " << i;
                read = uint8_t(read + n);
            }
        }
        EXPECT_EQ(ring.Readable(), c.readable);
        EXPECT_EQ(ring.ReadIndex(), c.readIndex);
        EXPECT_EQ(ring.WriteIndex(), c.writeIndex);
        EXPECT_LT(ring.ReadIndex(), ring.Capacity());
        EXPECT_LT(ring.WriteIndex(), ring.Capacity());
    }
}

TEST_F(CaptureRingTest, ARampWrittenPastAFullRingReadsBackAsARamp) {
    // Blocks of 1,024 samples as the capture thread writes them: the 32nd does not fit whole. Were the
    // ring to keep an odd byte count there, every later sample would be made of two halves.
    CaptureRingBuffer ring(64000);
    uint16_t next = 0;
    auto writeBlock = [&] {
        std::vector<uint16_t> block(1024);
        for (uint16_t& sample : block) sample = next++;
        return ring.Write(block.data(), uint32_t(block.size() * 2));
    };
    for (int block = 0; block < 31; ++block) ASSERT_EQ(writeBlock(), 2048u);
    EXPECT_EQ(writeBlock(), 510u);
    EXPECT_EQ(ring.Readable() / 2, 31999u);
    std::vector<uint16_t> samples;
    auto readAll = [&](uint32_t count) {
        std::vector<uint16_t> part(count);
        const uint32_t n = ring.Read(part.data(), count * 2);
        part.resize(n / 2);
        samples.insert(samples.end(), part.begin(), part.end());
    };
    readAll(1000);
    EXPECT_EQ(writeBlock(), 2000u);
    readAll(40000);
    ASSERT_EQ(samples.size(), 31999u + 1000u);
    // The samples dropped leave a jump; every sample kept is one that was written, in order.
    for (size_t i = 1; i < samples.size(); ++i) ASSERT_LT(samples[i - 1], samples[i]) << "sample " << i;
    EXPECT_EQ(samples[31998], 31998u);
    EXPECT_EQ(samples[31999], 32 * 1024u);
    EXPECT_EQ(samples.back(), 32 * 1024u + 999u);
}

class CaptureDeviceTest : public QxALHostTest {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        QxALHostTest::SetUp();
    }
    // The child's report lines go to a file the parent reads.
    void Report(const std::string& line) { AppendReportLine(m_dir.File("report.txt"), line); }
    std::vector<std::string> ReportLines() { return ReadReportLines(m_dir.File("report.txt")); }
    template <typename Condition> static bool WaitFor(Condition condition) { return WaitForReal(condition); }
    // The server with its "mic" input (16 kHz mono 16-bit) as the default input, fed a 440 Hz tone at
    // half scale when play is set. The parent makes it; a death test's child finds it made.
    void MakeMicrophone(const PulseAudioServer& server, bool play) {
        if (InDeathTestChild()) return;
        server.Pactl("load-module module-null-sink sink_name=mic rate=16000 format=s16le channels=1");
        server.Pactl("set-default-source mic.monitor");
        std::vector<int16_t> tone(16000 * 30);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = int16_t(std::lround(16384.0 * std::sin(2.0 * M_PI * 440.0 * double(i) / 16000.0)));
        std::ofstream(m_dir.File("tone.raw"), std::ios::binary)
            .write(reinterpret_cast<const char*>(tone.data()), std::streamsize(tone.size() * 2));
        if (play) m_player.emplace("mic", m_dir.File("tone.raw"), "s16le", 16000, 1);
    }
    size_t Inputs(const PulseAudioServer& server) {
        const std::string list = server.Pactl("list short source-outputs");
        return size_t(std::count(list.begin(), list.end(), '\n'));
    }
    // Takes samples from the device until at least count have arrived, or a minute passed.
    std::vector<int16_t> Collect(ALCdevice_struct* device, size_t count) {
        std::vector<int16_t> samples;
        WaitFor([&] {
            int waiting = 0;
            qxalcGetIntegerv(device, kQxALC_CaptureSamples, 1, &waiting);
            std::vector<int16_t> part(size_t(std::max(waiting, 0)));
            const uint32_t bytes = qxalcCaptureSamples(device, part.data(), uint32_t(part.size()));
            samples.insert(samples.end(), part.begin(), part.begin() + bytes / 2);
            return samples.size() >= count;
        });
        return samples;
    }

    // Runs body(server) in a child process that records through OpenAL from the test's server, whose
    // "mic" is the default input (fed the tone when play is set).
    template <typename Body> void RecordInChild(bool play, Body body) {
        PulseAudioServer server;
        ASSERT_TRUE(server.Running());
        MakeMicrophone(server, play);
        auto child = [&] {
            setenv("ALSOFT_DRIVERS", "pulse", 1);
            Baseline();
            body(server);
            std::_Exit(0);
        };
        EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    }
    // The blocks and mutexes the library holds beyond those it held at the last Baseline.
    std::string Held() {
        return "blocks " + std::to_string(QxALRecordingHost::LiveBlocks() - m_blocks) + " mutexes " +
               std::to_string(QxALRecordingHost::LiveMutexes() - m_mutexes);
    }
    void Baseline() {
        m_blocks = QxALRecordingHost::LiveBlocks();
        m_mutexes = QxALRecordingHost::LiveMutexes();
    }

    SharedTempDir m_dir{"QX_CAPTURE_DEVICE_TEST_DIR"};
    std::optional<PulseAudioPlayer> m_player;
    int64_t m_blocks = 0;
    int64_t m_mutexes = 0;
};

TEST_F(CaptureDeviceTest, TheDeviceReadsWhatTheRingHoldsAndCloseAndStopAreSafeToRepeat) {
    ALCdevice_capture_openal device(nullptr);
    device.CaptureStart();
    EXPECT_FALSE(device.IsCapturing()) << "a device that is not open does not capture";
    device.CaptureOpen(16000, 32000);
    ASSERT_TRUE(device.IsOpen());
    ASSERT_NE(device.ring, nullptr);
    EXPECT_EQ(device.ring->Capacity(), 64000u);
    std::vector<int16_t> thousand(1000);
    for (size_t i = 0; i < thousand.size(); ++i) thousand[i] = int16_t(i * 7 - 3000);
    ASSERT_EQ(device.ring->Write(thousand.data(), 2000), 2000u);
    EXPECT_EQ(device.CaptureAvailable(), 1000u);
    std::vector<int16_t> out(1500, int16_t(0x5A5A));
    EXPECT_EQ(device.CaptureRead(out.data(), 1500), 2000u);
    EXPECT_TRUE(std::equal(thousand.begin(), thousand.end(), out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + 1000, out.end(), [](int16_t s) { return s == 0x5A5A; }));
    device.CaptureStop();
    EXPECT_FALSE(device.IsCapturing());
    device.CaptureClose();
    device.CaptureClose();
    EXPECT_FALSE(device.IsOpen());
    EXPECT_EQ(device.ring, nullptr);
    EXPECT_EQ(device.thread, nullptr);
    EXPECT_EQ(device.CaptureAvailable(), 0u);
    EXPECT_EQ(device.CaptureRead(out.data(), 10), 0u);
    EXPECT_EQ(QxALRecordingHost::Lines(), std::vector<QxALLogLine>{});
}

TEST_F(CaptureDeviceTest, QueriesAnswerTheirParametersAndLogTheRestAsUnsupported) {
    ALCdevice_struct device;
    struct StringCase {
        ALCdevice_struct* device;
        int parameter;
        const char* answer;
        std::vector<QxALLogLine> log;
    };
    const std::vector<StringCase> strings = {
        {nullptr, 0x1005, nullptr, {}},
        {&device, 0x1005, "QxOpenAL Device", {}},
        {&device,
         0x310,
         nullptr,
         {{1, "QxOpenAl qxalcGetString currently does not support getting the name of a device\n"}}},
        {nullptr,
         0x1234,
         nullptr,
         {{1, "QxOpenAl qxalcGetIntegerv currently does not support parameter 4660\n"}}},
    };
    for (const StringCase& c : strings) {
        SCOPED_TRACE(c.parameter);
        const char* answer = qxalcGetString(c.device, c.parameter);
        if (c.answer == nullptr) {
            EXPECT_EQ(answer, nullptr);
        } else {
            EXPECT_STREQ(answer, c.answer);
        }
        EXPECT_EQ(QxALRecordingHost::TakeLines(), c.log);
    }
    struct IntegerCase {
        int parameter;
        int size;
        std::vector<QxALLogLine> log;
    };
    const std::vector<IntegerCase> integers = {
        {0x312, 0, {}},
        {0x312, 1, {}}, // not a capture device that is open: nothing to answer
        {0x311, 1, {{1, "QxOpenAl qxalcGetIntegerv currently does not support parameter 785\n"}}},
    };
    for (const IntegerCase& c : integers) {
        SCOPED_TRACE(c.parameter);
        int out[2] = {-7, -7};
        qxalcGetIntegerv(&device, c.parameter, c.size, out);
        EXPECT_EQ(out[0], -7);
        EXPECT_EQ(out[1], -7);
        EXPECT_EQ(QxALRecordingHost::TakeLines(), c.log);
    }
    // Only devices that the entry points made and have not freed are closed.
    EXPECT_EQ(qxalcCaptureCloseDevice(&device), 0);
    EXPECT_EQ(qxalcCaptureCloseDevice(nullptr), 0);
}

TEST_F(CaptureDeviceTest, AToneFedIntoTheInputArrivesAtItsPitchAndClosingLetsTheInputGo) {
    RecordInChild(true, [&](const PulseAudioServer& server) {
        ALCdevice_struct* device = qxalcCaptureOpenDevice(nullptr, 44100, 0x1101, 4096);
        Report(device != nullptr ? "opened" : "not opened");
        qxalcCaptureStart(device);
        Report("inputs " + std::to_string(Inputs(server)));
        const std::vector<int16_t> samples = Collect(device, 20000);
        Report(samples.size() >= 20000 ? "20000 samples" : "only " + std::to_string(samples.size()));
        // The tone from its first sound on: the input starts with the silence before pacat's first block.
        std::vector<float> tone;
        for (int16_t sample : samples)
            if (!tone.empty() || sample != 0) tone.push_back(float(sample) / 32768.0f);
        std::ostringstream frequency;
        frequency << "frequency " << RecordingAnalysis::ChannelFrequency(tone, 0, 0, tone.size(), 16000.0, 1);
        Report(frequency.str());
        Report("close " + std::to_string(qxalcCaptureCloseDevice(device)));
        Report("inputs " + std::to_string(Inputs(server)));
        Report("close again " + std::to_string(qxalcCaptureCloseDevice(device)));
        Report(Held());
    });
    const std::vector<std::string> lines = ReportLines();
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "opened");
    EXPECT_EQ(lines[1], "inputs 1");
    EXPECT_EQ(lines[2], "20000 samples");
    double frequency = 0.0;
    std::istringstream(lines[3].substr(10)) >> frequency;
    EXPECT_NEAR(frequency, 440.0, 2.0);
    EXPECT_EQ(lines[4], "close 1");
    EXPECT_EQ(lines[5], "inputs 0") << "the input stays open after recording";
    EXPECT_EQ(lines[6], "close again 0");
    EXPECT_EQ(lines[7], "blocks 0 mutexes 0");
}

TEST_F(CaptureDeviceTest, TwoInputsEachKeepTheirOwnHandleSoClosingOneLeavesTheOtherRecording) {
    RecordInChild(true, [&](const PulseAudioServer& server) {
        ALCdevice_struct* first = qxalcCaptureOpenDevice(nullptr, 16000, 0x1101, 4096);
        ALCdevice_struct* second = qxalcCaptureOpenDevice(nullptr, 16000, 0x1101, 4096);
        Report(first != nullptr && second != nullptr ? "both opened" : "not opened");
        qxalcCaptureStart(first);
        qxalcCaptureStart(second);
        Report("inputs " + std::to_string(Inputs(server)));
        Report("close " + std::to_string(qxalcCaptureCloseDevice(first)));
        Report("inputs " + std::to_string(Inputs(server)));
        const std::vector<int16_t> samples = Collect(second, 8000);
        Report(samples.size() >= 8000 ? "second records" : "second silent");
        Report("close " + std::to_string(qxalcCaptureCloseDevice(second)));
        Report("inputs " + std::to_string(Inputs(server)));
    });
    EXPECT_EQ(ReportLines(), (std::vector<std::string>{"both opened", "inputs 2", "close 1", "inputs 1",
                                                       "second records", "close 1", "inputs 0"}));
}

TEST_F(CaptureDeviceTest, TheInputListNamesTheServersSourcesAndAnUnknownInputOpensNothing) {
    RecordInChild(false, [&](const PulseAudioServer& server) {
        const char* list = qxalcGetString(nullptr, kQxALC_CaptureDeviceSpecifier);
        // Each name ends with a NUL; an empty name ends the list.
        for (const char* name = list; name != nullptr && *name != '\0'; name += std::strlen(name) + 1)
            Report(std::string(name).rfind("Monitor of ", 0) == 0 ? "monitor" : std::string("other ") + name);
        ALCdevice_struct* device = qxalcCaptureOpenDevice("no such input", 16000, 0x1101, 4096);
        Report(device == nullptr ? "unknown refused" : "unknown opened");
        Report("inputs " + std::to_string(Inputs(server)));
        Report(Held());
    });
    // The sinks "out" and "mic" each have a monitor.
    EXPECT_EQ(ReportLines(), (std::vector<std::string>{"monitor", "monitor", "unknown refused", "inputs 0",
                                                       "blocks 0 mutexes 0"}));
}

} // namespace capture_device_test
