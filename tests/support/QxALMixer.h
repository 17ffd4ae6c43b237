// A fixture for rendering through the audio library's mixer: the recording host tables and a current
// context (QxALHostTest), a bus graph the mixer feeds, a clock the test moves by hand, and devices
// without threads through which the test renders block by block and compares samples.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QxAL/src/AudioMixer.h"
#include "QxAL/src/Mixer.h"
#include "QxAL/src/OutputDevice.h"
#include "support/QxALHost.h"

// The library clock while a QxALMixerTest runs: it moves only when the test (or SleepAdvancesClock)
// moves it.
namespace QxALTestClock {
int64_t Now();
void Set(int64_t nanoseconds);
void Advance(int64_t nanoseconds);
// Installs a thread table whose sleep moves the clock by the milliseconds asked and counts them,
// so that waits on the clock end without waiting.
void SleepAdvancesClock();
int64_t SleptMilliseconds();
// Installs a thread table whose sleep really sleeps and is counted: a test sees that a library thread
// has reached its first sleep.
void SleepCounts();
int64_t Sleeps();
} // namespace QxALTestClock

// A device of the given format, configured as an output device is, with its channel count and
// speakers then set to the test's.
struct QxALTestDevice : ALCdevice_struct {
    QxALTestDevice(uint32_t format, std::vector<int32_t> speakers);
};

class QxALMixerTest : public QxALHostTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A buffer holding the samples (any sample type) in the format at the rate; the test keeps the data.
    template <typename T> int MakeBuffer(int format, int rate, const std::vector<T>& samples) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(samples.data());
        return MakeBufferBytes(format, rate, std::vector<uint8_t>(bytes, bytes + samples.size() * sizeof(T)));
    }
    int MakeBufferBytes(int format, int rate, std::vector<uint8_t> bytes);
    // A new source playing the buffer; a direct source gets the same gain on every channel.
    int Play(int buffer, bool direct);
    // One float block from MixData, the output first filled with -99.
    std::vector<float> Render(ALCdevice_struct& device, uint32_t frames);

    QxALTestDevice m_stereo{QxOpenAL::AL_FORMAT_STEREO_FLOAT32, {Speaker_FrontLeft, Speaker_FrontRight}};
    std::unique_ptr<AudioMixer> m_mixer;
    std::vector<std::shared_ptr<std::vector<uint8_t>>> m_data;
};
