// The OpenAL output device against OpenAL Soft steered by its environment: its wave writer (a file in
// the test's directory, no sound card) or a driver list naming no backend. OpenAL Soft reads its
// configuration once per process, so each case runs in a child process of its own (a death test of
// the "threadsafe" style) and leaves its report and output in the shared directory for the parent.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QxAL/src/Mixer.h"
#include "QxAL/src/OutputDevice.h"
#include "support/ChildReport.h"
#include "support/DeathTestSharing.h"
#include "support/OpenALProbe.h"
#include "support/QxALMixer.h"

using namespace QxOpenAL;

namespace openal_device_test {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The interleaved samples of a 16-bit PCM or 32-bit float WAV file, as floats.
struct Wav {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;
};

bool ParseWav(const std::string& bytes, Wav* wav) {
    auto u16 = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8;
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0)
        return false;
    int tag = 0;
    int bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
        const std::string id = bytes.substr(at, 4);
        size_t size = u32(at + 4);
        if (id == "fmt " && at + 8 + 16 <= bytes.size()) {
            tag = int(u16(at + 8));
            wav->channels = int(u16(at + 10));
            wav->rate = int(u32(at + 12));
            bits = int(u16(at + 22));
            if (tag == 0xFFFE && at + 8 + 26 <= bytes.size()) tag = int(u16(at + 8 + 24));
        } else if (id == "data") {
            // The writer may stop before it corrects an open-ended size.
            size = std::min(size, bytes.size() - at - 8);
            const char* data = bytes.data() + at + 8;
            for (size_t i = 0; i + bits / 8 <= size; i += size_t(bits / 8)) {
                if (tag == 1 && bits == 16) {
                    int16_t value;
                    std::memcpy(&value, data + i, 2);
                    wav->samples.push_back(float(value) / 32768.0f);
                } else if (tag == 3 && bits == 32) {
                    float value;
                    std::memcpy(&value, data + i, 4);
                    wav->samples.push_back(value);
                } else {
                    return false;
                }
            }
            return wav->channels > 0;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

// The magnitude of one frequency over a span of a signal (a single DFT bin).
double Magnitude(const std::vector<float>& signal, double rate, double frequency) {
    double re = 0.0;
    double im = 0.0;
    for (size_t i = 0; i < signal.size(); ++i) {
        const double phase = 2.0 * M_PI * frequency * double(i) / rate;
        re += signal[i] * std::cos(phase);
        im += signal[i] * std::sin(phase);
    }
    return std::hypot(re, im);
}

class OpenALDeviceTest : public QxALMixerTest {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        QxALMixerTest::SetUp();
    }
    // In the child: OpenAL Soft writes 48 kHz output to out.wav, with the extra lines of configuration.
    void UseWaveWriter(const std::string& extra) {
        const std::string conf = m_dir.File("alsoft.conf");
        WriteFile(conf, "[general]\ndrivers = wave\nfrequency = 48000\nsample-type = int16\n" + extra +
                            "\n[wave]\nfile = " + m_dir.File("out.wav") + "\n");
        setenv("ALSOFT_CONF", conf.c_str(), 1);
        unsetenv("ALSOFT_DRIVERS");
    }
    template <typename Condition> static bool WaitFor(Condition condition) { return WaitForReal(condition); }
    bool WaitUntilStopped(int id) {
        return WaitFor([&] {
            QxALLockGuard hold(m_context->lock);
            return Source(id)->state == AL_STOPPED;
        });
    }
    uint32_t ReadPosition(int id) {
        QxALLockGuard hold(m_context->lock);
        return Source(id)->readPosition;
    }
    // The child's report lines go to a file the parent reads.
    void Report(const std::string& line) { AppendReportLine(m_dir.File("report.txt"), line); }
    void ReportLog() {
        for (const QxALLogLine& line : QxALRecordingHost::TakeLines())
            Report("log " + line.text.substr(0, line.text.size() - 1));
    }
    std::vector<std::string> ReportLines() { return ReadReportLines(m_dir.File("report.txt")); }

    SharedTempDir m_dir{"QX_OPENAL_DEVICE_TEST_DIR"};
};

TEST_F(OpenALDeviceTest, WithoutAnyOutputTheNullDeviceKeepsTimeByTheLibraryClock) {
    auto child = [this] {
        setenv("ALSOFT_DRIVERS", "nosuchbackend", 1);
        QxALTestClock::SleepCounts();
        int id =
            Play(MakeBuffer<float>(AL_FORMAT_MONO_FLOAT32, 48000, std::vector<float>(96000, 0.5f)), true);
        QxALRecordingHost::TakeLines();
        ALCdevice_struct* device = OpenOutputDevice();
        Report(dynamic_cast<ALCdevice_null*>(device) != nullptr ? "null device" : "another device");
        ReportLog();
        // Once the render thread sleeps it has read the clock, and the stall below counts from there.
        if (!WaitFor([] { return QxALTestClock::Sleeps() > 0; })) Report("the render thread never slept");
        QxALTestClock::Advance(1900000000);
        WaitFor([&] { return ReadPosition(id) >= 57 * 1600; });
        Report("at 1.9 s: " + std::to_string(ReadPosition(id)));
        QxALTestClock::Advance(100000000);
        Report(WaitUntilStopped(id) ? "stopped at 2 s" : "still playing");
        CloseOutputDevice(device);
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReportLines(),
              (std::vector<std::string>{
                  "null device",
                  // test_main names a sound server socket that does not exist.
                  "log Error: PulseAudio context is in a failed state",
                  "log Error: PulseAudio context failed to connect: Connection refused",
                  "log Warning: Could not initialise audio output device. Attempting to initialise fallback "
                  "device.",
                  "log Error: PulseAudio context is in a failed state",
                  "log Error: PulseAudio context failed to connect: Connection refused",
                  "log Warning: Automatic audio device switching is unavailable",
                  "log Error: AL::OpenDevice returned nullptr!",
                  "log Warning: Could not initialize audio output device. Falling back to dummy device.",
                  "log Note: No audio will be heard.",
                  "at 1.9 s: 91200",
                  "stopped at 2 s",
              }));
}

TEST_F(OpenALDeviceTest, AStartWithoutAnOpenALSourceIsAFailureTheDeviceChoiceSees) {
    auto child = [this] {
        UseWaveWriter("sources = 1");
        ALCdevice_openal device;
        device.Open("null");
        Report("open " + std::to_string(alGetError()));
        Report("probe " + std::to_string(OpenALProbe_GenSources(1))); // takes the only source
        device.Start();
        Report("start " + std::to_string(alGetError()));
        Report(device.thread == nullptr ? "no render thread" : "render thread");
        device.Stop();
        device.Close();
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReportLines(),
              (std::vector<std::string>{"open 0", "probe 0", "start 40964", "no render thread"}));
}

TEST_F(OpenALDeviceTest, ASinePlayedThroughOpenALReachesItsWaveWriter) {
    auto child = [this] {
        UseWaveWriter("");
        QxALRecordingHost::TakeLines();
        ALCdevice_struct* device = OpenOutputDevice();
        Report(dynamic_cast<ALCdevice_openal*>(device) != nullptr ? "OpenAL device" : "another device");
        ReportLog();
        std::vector<int16_t> sine(44100);
        for (size_t i = 0; i < sine.size(); ++i)
            sine[i] = int16_t(std::lround(32767.0 * std::sin(2.0 * M_PI * 1000.0 * double(i) / 44100.0)));
        int id = GenSources(1)[0];
        alSourcei(id, AL_BUFFER, MakeBuffer<int16_t>(AL_FORMAT_MONO16, 44100, sine));
        alSourcei(id, AL_SOURCE_RELATIVE, 1);
        alSourcef(id, AL_GAIN, 0.5f);
        alSourcePlay(id);
        Report(WaitUntilStopped(id) ? "stopped" : "still playing");
        // The four queued blocks still play out of OpenAL before it closes.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        CloseOutputDevice(device);
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReportLines(), (std::vector<std::string>{
                                 "OpenAL device",
                                 "log Error: PulseAudio context is in a failed state",
                                 "log Error: PulseAudio context failed to connect: Connection refused",
                                 "log Warning: Could not initialise audio output device. Attempting to "
                                 "initialise fallback device.",
                                 "log Error: PulseAudio context is in a failed state",
                                 "log Error: PulseAudio context failed to connect: Connection refused",
                                 "log Warning: Automatic audio device switching is unavailable",
                                 "stopped",
                             }));
    Wav wav;
    ASSERT_TRUE(ParseWav(ReadFile(m_dir.File("out.wav")), &wav));
    ASSERT_EQ(wav.rate, 48000);
    ASSERT_EQ(wav.channels, 2);
    const size_t frames = wav.samples.size() / 2;
    // The time that sounds: frames of runs of sound, quiet stretches of up to 1 ms (a sine's zero
    // crossings) bridged. A loaded machine can let the device write a block of silence into the middle
    // of the sound (its render thread late), which moves the last frame on but adds no sound.
    constexpr size_t kBridge = 48;
    std::vector<float> left;
    size_t lastLoud = frames;
    for (size_t i = 0; i < frames; ++i) {
        EXPECT_NEAR(wav.samples[i * 2], wav.samples[i * 2 + 1], 1.0f / 16384.0f) << "frame " << i;
        if (std::fabs(wav.samples[i * 2]) <= 0.01f) continue;
        const size_t from = lastLoud != frames && i - lastLoud <= kBridge ? lastLoud + 1 : i;
        for (size_t k = from; k <= i; ++k) left.push_back(wav.samples[k * 2]);
        lastLoud = i;
    }
    ASSERT_FALSE(left.empty());
    EXPECT_NEAR(double(left.size()) / 48000.0, 1.0, 0.02);
    double sum = 0.0;
    for (const float v : left) sum += double(v) * double(v);
    EXPECT_NEAR(std::sqrt(sum / double(left.size())), 0.25, 0.025);
    double best = 0.0;
    double peak = 0.0;
    for (double f = 900.0; f <= 1100.0; f += 1.0) {
        const double m = Magnitude(left, 48000.0, f);
        if (m > best) {
            best = m;
            peak = f;
        }
    }
    EXPECT_NEAR(peak, 1000.0, 2.0);
}

} // namespace openal_device_test
