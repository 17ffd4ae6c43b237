/*
 * Drives the mixer from a clock held in an atomic nanosecond count, which tests set directly or a
 * replacement thread sleep moves forward. SetUp installs that clock and a fresh bus graph before
 * anything plays; MakeBufferBytes and Play then put a source in place, and Render mixes one block
 * into a vector. TearDown detaches the graph before the mixer goes.
 */
#include "support/QxALMixer.h"

#include <atomic>

namespace {

std::atomic<int64_t> g_now{0};
std::atomic<int64_t> g_slept{0};

void SleepOnClock(int milliseconds) {
    if (milliseconds <= 0) return;
    g_slept.fetch_add(milliseconds);
    // Widened before multiplying, since 3000 ms is already 3000000000 ns, too large for a 32-bit
    // int.
    g_now.fetch_add(int64_t(milliseconds) * 1000000);
}

std::atomic<int64_t> g_sleeps{0};

void CountedSleep(int milliseconds) {
    g_sleeps.fetch_add(1);
    // Calls the default table's sleep directly, because the installed one is this function.
    QxAL_DefaultThreadFunctions().Sleep(milliseconds);
}

} // namespace

namespace QxALTestClock {

int64_t Now() {
    return g_now.load();
}
void Set(int64_t nanoseconds) {
    g_now.store(nanoseconds);
}
void Advance(int64_t nanoseconds) {
    g_now.fetch_add(nanoseconds);
}

void SleepAdvancesClock() {
    QxALThreadFunctions table = QxAL_DefaultThreadFunctions();
    table.Sleep = SleepOnClock;
    // Only the slept total restarts; the clock keeps its reading.
    g_slept = 0;
    EXPECT_EQ(QxAL_SetThreadFunctions(&table), QxAL_Success);
}

int64_t SleptMilliseconds() {
    return g_slept.load();
}

void SleepCounts() {
    QxALThreadFunctions table = QxAL_DefaultThreadFunctions();
    table.Sleep = CountedSleep;
    g_sleeps = 0;
    EXPECT_EQ(QxAL_SetThreadFunctions(&table), QxAL_Success);
}

int64_t Sleeps() {
    return g_sleeps.load();
}

} // namespace QxALTestClock

QxALTestDevice::QxALTestDevice(uint32_t format, std::vector<int32_t> speakers) {
    Format = format;
    // Runs after Format is set but before the channel count and speakers, so that the test's
    // values are the last written.
    ConfigureOutput(this);
    ChannelCount = uint32_t(speakers.size());
    for (size_t j = 0; j < speakers.size() && j < kSpeakerChannels; ++j) SpeakerOrder[j] = speakers[j];
}

void QxALMixerTest::SetUp() {
    QxALHostTest::SetUp();
    ResetDeviceSwitching();
    QxALTestClock::Set(1000000000000);
    QxAL_SetClockFunction(QxALTestClock::Now);
    Mixer_ResetLastMixTime();
    m_mixer = std::make_unique<AudioMixer>();
    Mixer_SetBusGraph(m_mixer.get());
}

void QxALMixerTest::TearDown() {
    // Clears the mixer's pointer to the graph before reset destroys the graph.
    Mixer_SetBusGraph(nullptr);
    Mixer_SetSoundEndRegistry(nullptr);
    m_mixer.reset();
    ResetDeviceSwitching();
    QxALHostTest::TearDown();
}

int QxALMixerTest::MakeBufferBytes(int format, int rate, std::vector<uint8_t> bytes) {
    // m_data owns the bytes, so the pointer passed to alBufferData stays valid after this call.
    m_data.push_back(std::make_shared<std::vector<uint8_t>>(std::move(bytes)));
    int id = GenBuffers(1)[0];
    QxOpenAL::alBufferData(id, format, m_data.back()->data(), int(m_data.back()->size()), rate);
    EXPECT_EQ(QxOpenAL::alGetError(), QxOpenAL::AL_NO_ERROR);
    return id;
}

int QxALMixerTest::Play(int buffer, bool direct) {
    int id = GenSources(1)[0];
    QxOpenAL::alSourcei(id, QxOpenAL::AL_BUFFER, buffer);
    QxOpenAL::alSourcei(id, QxOpenAL::SOURCE_DIRECT, direct ? 1 : 0);
    QxOpenAL::alSourcePlay(id);
    EXPECT_EQ(QxOpenAL::alGetError(), QxOpenAL::AL_NO_ERROR);
    return id;
}

std::vector<float> QxALMixerTest::Render(ALCdevice_struct& device, uint32_t frames) {
    // Sized by the format's channels, not ChannelCount: 256 stereo frames need 512 floats. A
    // remaining -99 shows a sample the mixer did not write.
    std::vector<float> out(size_t(QxOpenAL::FormatChannels(int(device.Format))) * frames, -99.0f);
    MixData(&device, out.data(), frames, true);
    return out;
}
