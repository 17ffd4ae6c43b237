/*
 * Mixes short blocks from buffers with known samples and compares the output sample by sample. A
 * block takes two steps: MixData, mostly called through Render, reads the playing sources and
 * writes the output, and AdvanceSources then moves their read positions and stops those that have
 * ended. The tests usually pass both the same frame count, and state checked between the two is
 * still that of the old position. The gain tests skip the mixing and call CalcSourceGains on a
 * source directly. The last tests cover the listener calls and the record behind them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "QxAL/src/AudioEngine.h"
#include "QxAL/src/AudioMixer.h"
#include "QxAL/src/Audio_Listener.h"
#include "QxAL/src/Mixer.h"
#include "QxAL/src/OutputDevice.h"
#include "QxAL/src/SoundEndRegistry.h"
#include "support/QxALMixer.h"

using namespace QxOpenAL;

namespace mixer_test {

using MixerTest = QxALMixerTest;
using TestDevice = QxALTestDevice;

// The sample 16384 is 0.5 at full scale. Without a direction the power is shared by two speakers,
// so each gets 0.5 * 0.7071 = 0.35355.
TEST_F(MixerTest, ARelativeSourceAtTheListenerIsHeardEquallyOnBothChannels) {
    int id = Play(MakeBuffer<int16_t>(AL_FORMAT_MONO16, 48000, std::vector<int16_t>(64, 16384)), false);
    alSourcei(id, AL_SOURCE_RELATIVE, 1);
    std::vector<float> out = Render(m_stereo, 32);
    for (float sample : out) EXPECT_FLOAT_EQ(sample, 0.35355339f);
}

TEST_F(MixerTest, AHalfRateBufferIsInterpolatedHalfwayBetweenItsFrames) {
    std::vector<float> samples = {0.0f, 0.5f, -0.25f, 1.0f, 0.125f, 0.75f, 0.0f, 0.0f, 0.0f, 0.0f};
    int id = Play(MakeBuffer<float>(AL_FORMAT_MONO_FLOAT32, 24000, samples), true);
    // Steps are fixed point with 16384 to the frame, so 24000 Hz on a 48000 Hz device gives 8192,
    // half a frame.
    EXPECT_EQ(MixStep(Source(id), Buffer(Source(id)->currentBuffer->id), &m_stereo), 8192u);
    std::vector<float> out = Render(m_stereo, 10);
    for (int i = 0; i < 10; ++i) {
        // Even output frames fall on a source frame and odd ones halfway to the next. Output frame
        // 3 is (0.5 - 0.25) / 2 = 0.125.
        float expected = i % 2 == 0 ? samples[i / 2] : (samples[i / 2] + samples[i / 2 + 1]) * 0.5f;
        EXPECT_FLOAT_EQ(out[size_t(i) * 2], expected) << "frame " << i;
        EXPECT_FLOAT_EQ(out[size_t(i) * 2 + 1], expected) << "frame " << i;
    }
}

TEST_F(MixerTest, StereoSourcesReachTheSpeakersOfTheirSide) {
    struct Case {
        uint32_t format;
        std::vector<int32_t> speakers;
        std::vector<float> expected; // one frame of a source holding (0.5 left, -0.25 right)
    };
    // On one speaker the sides are added at 0.707 each: 0.707 * (0.5 - 0.25), about 0.177. On four
    // speakers the back pair repeats the front pair.
    const Case cases[] = {
        {AL_FORMAT_MONO_FLOAT32, {Speaker_FrontLeft}, {0.707f * 0.5f + 0.707f * -0.25f}},
        {AL_FORMAT_STEREO_FLOAT32, {Speaker_FrontLeft, Speaker_FrontRight}, {0.5f, -0.25f}},
        {AL_FORMAT_QUAD32,
         {Speaker_FrontLeft, Speaker_FrontRight, Speaker_BackLeft, Speaker_BackRight},
         {0.5f, -0.25f, 0.5f, -0.25f}},
    };
    int buffer =
        MakeBuffer<float>(AL_FORMAT_STEREO_FLOAT32, 48000, std::vector<float>{0.5f, -0.25f, 0.5f, -0.25f});
    for (const Case& c : cases) {
        TestDevice device(c.format, c.speakers);
        int id = Play(buffer, true);
        std::vector<float> out = Render(device, 1);
        ASSERT_EQ(out.size(), c.expected.size());
        for (size_t j = 0; j < out.size(); ++j)
            EXPECT_FLOAT_EQ(out[j], c.expected[j]) << c.speakers.size() << " " << j;
        // Ends this source before the next device is tried, or its samples would be added to that
        // block too.
        alSourceStop(id);
    }
}

TEST_F(MixerTest, SixteenBitDevicesReceiveClampedTruncatedSamples) {
    TestDevice device(AL_FORMAT_STEREO16, {Speaker_FrontLeft, Speaker_FrontRight});
    Play(MakeBuffer<float>(AL_FORMAT_MONO_FLOAT32, 48000,
                           std::vector<float>{1.0f, -1.0f, -1.5f, 0.5f, 0.99999f}),
         true);
    // Filled with 7, which is none of the expected values, so a sample left unwritten is noticed.
    std::vector<int16_t> out(10, 7);
    MixData(&device, out.data(), 5, true);
    // Full scale is 32768: 1.0 would be one too large and is held at 32767, -1.5 is held at
    // -32768, and 0.99999 gives 32767.67, which is cut to 32767.
    const int16_t expected[] = {32767, -32768, -32768, 16384, 32767};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(out[size_t(i) * 2], expected[i]) << i;
        EXPECT_EQ(out[size_t(i) * 2 + 1], expected[i]) << i;
    }
}

TEST_F(MixerTest, ASourcePlayedBetweenBlocksStartsPartWayIntoTheNext) {
    Render(m_stereo, 1024); // the last mix ends now
    // The clock counts nanoseconds. The play comes 10 ms after the last mix, which at 48000 Hz is
    // 480 frames of silence before the source starts.
    SetTickTime(QxALTestClock::Now() + 10000000);
    int id = Play(MakeBuffer<float>(AL_FORMAT_MONO_FLOAT32, 48000, std::vector<float>(2000, 0.25f)), true);
    std::vector<float> out = Render(m_stereo, 1024);
    for (int i = 0; i < 1024; ++i) EXPECT_EQ(out[size_t(i) * 2], i < 480 ? 0.0f : 0.25f) << i;
    // Only the 1024 - 480 = 544 frames that were heard count, and the read position moves by just
    // those.
    EXPECT_EQ(Source(id)->renderedFrames, 544u);
    AdvanceSources(&m_stereo, 1024);
    EXPECT_EQ(Source(id)->readPosition, 544u);
}

TEST_F(MixerTest, ALoopingSourceContinuesFromItsLoopStartWithoutAGap) {
    std::vector<float> v = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};
    int buffer = MakeBuffer<float>(AL_FORMAT_MONO_FLOAT32, 36000, v); // 0.75 frames per output frame
    Buffer(buffer)->loopStart = 2;
    // The loop end is exclusive: frames 2 to 9 repeat, a loop of 8 frames, while frames 0 and 1
    // are heard once.
    Buffer(buffer)->loopEnd = 10;
    int id = Play(buffer, true);
    alSourcei(id, AL_LOOPING, 1);
    std::vector<float> out = Render(m_stereo, 31);
    double p = 0.0;
    for (int i = 0; i < 31; ++i) {
        int frame = int(p);
        float f = float(p - frame);
        // The last frame of the loop is blended with the loop's first frame and not with frame 10,
        // which does not exist. That is what closes the gap.
        int following = frame + 1 == 10 ? 2 : frame + 1;
        EXPECT_FLOAT_EQ(out[size_t(i) * 2], v[size_t(following)] * f + v[size_t(frame)] * (1.0f - f)) << i;
        p += 0.75;
        if (p >= 10.0) p -= 8.0;
    }
    AdvanceSources(&m_stereo, 31);
    // 23.25 frames read: past the end at 10, on from 2 by 13.25 frames, wrapping once more.
    EXPECT_EQ(Source(id)->readPosition, 7u);
    // 2 + 13.25 - 8 = 7.25, so frame 7 and a quarter of 16384.
    EXPECT_EQ(Source(id)->fraction, 4096u);
    EXPECT_EQ(Source(id)->state, AL_PLAYING);
}

// Mixing does not change the source's state. It pads the block with silence after frame 99, and
// AdvanceSources then stops the source and passes the end to the registry.
TEST_F(MixerTest, AStaticSourceEndingMidBlockStopsAtTheNextAdvance) {
    std::vector<int> table = {0};
    SoundEndRegistry registry(&table);
    Mixer_SetSoundEndRegistry(&registry);
    int id = Play(MakeBuffer<float>(AL_FORMAT_MONO_FLOAT32, 48000, std::vector<float>(100, 0.5f)), true);
    // The registry was given a pointer to this table, so it sees an id that is filled in later.
    table[0] = id;
    registry.AddPlayRecord(0, 77, 5);
    std::vector<float> out = Render(m_stereo, 256);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(out[size_t(i) * 2], i < 100 ? 0.5f : 0.0f) << i;
    EXPECT_EQ(Source(id)->state, AL_PLAYING);
    AdvanceSources(&m_stereo, 256);
    EXPECT_EQ(Source(id)->state, AL_STOPPED);
    // The registry has taken the source over, so it does not appear on the context's own list as
    // well.
    EXPECT_TRUE(m_context->finished.empty());
    registry.PublishFinished();
    SoundEndRecord record{};
    ASSERT_TRUE(registry.PopFinished(&record));
    // The last field is false because the sound ran out without being marked as stopped.
    EXPECT_EQ(record, (SoundEndRecord{77, 5, false}));
}

TEST_F(MixerTest, AStreamingSourceMovesOnThroughItsQueueAndStopsAfterTheLast) {
    int first = MakeBuffer<float>(AL_FORMAT_MONO_FLOAT32, 48000, std::vector<float>(100, 0.25f));
    int second = MakeBuffer<float>(AL_FORMAT_MONO_FLOAT32, 48000, std::vector<float>(100, 0.75f));
    // A streaming source plays through a queue of buffers. One block may cross from one buffer to
    // the next without a gap as long as their formats match.
    int id = GenSources(1)[0];
    alSourcei(id, AL_SOURCE_TYPE, AL_STREAMING);
    const int queue[] = {first, second};
    alSourceQueueBuffers(id, 2, queue);
    alSourcei(id, SOURCE_DIRECT, 1);
    alSourcePlay(id);
    ASSERT_EQ(alGetError(), AL_NO_ERROR);
    std::vector<float> out = Render(m_stereo, 150);
    for (int i = 0; i < 150; ++i) EXPECT_EQ(out[size_t(i) * 2], i < 100 ? 0.25f : 0.75f) << i;
    AdvanceSources(&m_stereo, 150);
    EXPECT_EQ(Source(id)->state, AL_PLAYING);
    EXPECT_EQ(Source(id)->currentBuffer, Buffer(second));
    // 150 frames were played and the first buffer held 100, so the second stands at 50 and is the
    // only one still queued.
    EXPECT_EQ(Source(id)->readPosition, 50u);
    EXPECT_EQ(Source(id)->queuedCount, 1);
    // Just 50 frames are left, so this block drains the queue and the advance after it stops the
    // source.
    Render(m_stereo, 150);
    AdvanceSources(&m_stereo, 150);
    EXPECT_EQ(Source(id)->state, AL_STOPPED);
}

// The routine for reading samples is chosen per block from the current buffer's format. A queued
// buffer of a different format is therefore left for a later block, and the rest of this one is
// silent.
TEST_F(MixerTest, AQueuedBufferOfAnotherFormatWaitsForTheNextBlocksRoutine) {
    int first =
        MakeBuffer<float>(AL_FORMAT_STEREO_FLOAT32, 48000, std::vector<float>{0.5f, 0.5f, 0.25f, 0.25f});
    int second = MakeBuffer<uint8_t>(AL_FORMAT_MONO8, 48000, std::vector<uint8_t>{192, 192, 192, 192});
    int id = GenSources(1)[0];
    alSourcei(id, AL_SOURCE_TYPE, AL_STREAMING);
    const int queue[] = {first, second};
    alSourceQueueBuffers(id, 2, queue);
    alSourcei(id, SOURCE_DIRECT, 1);
    alSourcePlay(id);
    std::vector<float> out = Render(m_stereo, 4);
    // The last stereo frame interpolates towards itself; the bytes are never read as floats.
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0.5f, 0.25f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f}));
    // Advances 2 frames although 4 were mixed, which is exactly the length of the first buffer, so
    // the second starts at its first frame.
    AdvanceSources(&m_stereo, 2);
    EXPECT_EQ(Source(id)->currentBuffer, Buffer(second));
    out = Render(m_stereo, 2);
    // The byte 192 is 64 above the 8-bit midpoint of 128, and 64 / 128 = 0.5.
    EXPECT_EQ(out, (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));
}

TEST_F(MixerTest, AnEnormousPitchEndsOrWrapsTheSourceWithoutReadingPastItsData) {
    std::vector<float> samples(100, 0.5f);
    samples[0] = 0.25f;
    int buffer = MakeBuffer<float>(AL_FORMAT_MONO_FLOAT32, 48000, samples);
    int once = Play(buffer, true);
    int looping = Play(buffer, true);
    alSourcei(looping, AL_LOOPING, 1);
    for (int id : {once, looping}) alSourcef(id, AL_PITCH, 1e30f);
    // The step is limited to the largest signed 32-bit value, about 131072 frames per output
    // frame, so one step already leaves a buffer of 100 frames.
    EXPECT_EQ(MixStep(Source(once), Buffer(buffer), &m_stereo), 2147483647u);
    std::vector<float> out = Render(m_stereo, 16);
    // Only the first output frame is certain to be in the data: 0.25 from each of the two sources.
    EXPECT_EQ(out[0], 0.5f); // both sources' first frame
    AdvanceSources(&m_stereo, 16);
    EXPECT_EQ(Source(once)->state, AL_STOPPED);
    EXPECT_EQ(Source(looping)->state, AL_PLAYING);
    EXPECT_LT(Source(looping)->readPosition, 100u);
    // The valid edge: pitch 0 holds the source on its frame.
    alSourcef(looping, AL_PITCH, 0.0f);
    const uint32_t held = Source(looping)->readPosition;
    Render(m_stereo, 16);
    AdvanceSources(&m_stereo, 16);
    EXPECT_EQ(Source(looping)->readPosition, held);
}

TEST_F(MixerTest, AFadedStopRampsToSilenceOverOneBlock) {
    // The level is a constant 1.0, so the output is the gain itself.
    int id = Play(MakeBuffer<float>(AL_FORMAT_MONO_FLOAT32, 48000, std::vector<float>(1000, 1.0f)), true);
    Render(m_stereo, 100);
    AdvanceSources(&m_stereo, 100);
    bool stopped = true;
    // The flag comes back false because the source still has a block of fading to do.
    SourceStopFaded(id, &stopped);
    EXPECT_FALSE(stopped);
    std::vector<float> out = Render(m_stereo, 100);
    float g = 1.0f;
    const float d = -1.0f * (1.0f / 100.0f);
    // The gain is built up by repeated addition, like the mixer's own, because the samples are
    // compared exactly and 1 - i / 100 would round differently.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(out[size_t(i) * 2], g) << i;
        g += d;
    }
    EXPECT_EQ(Source(id)->currentGain, 0.0f);
    // The gain has reached 0 but the state changes only at the advance, so code that waits for the
    // stop must keep advancing.
    EXPECT_EQ(Source(id)->state, SOURCE_STOPPING);
    AdvanceSources(&m_stereo, 100);
    EXPECT_EQ(Source(id)->state, AL_STOPPED);
}

TEST_F(MixerTest, AGainChangeBelowTheRampThresholdIsNotRamped) {
    int id = Play(MakeBuffer<float>(AL_FORMAT_MONO_FLOAT32, 48000, std::vector<float>(1000, 1.0f)), true);
    Render(m_stereo, 100);
    // A change of 100 float epsilons, about 0.000012. The block after the change still plays at
    // the old gain, and the one after that takes the new value in a single step.
    const float below = 1.0f - 100.0f * 1.1920929e-7f;
    alSourcef(id, AL_GAIN, below);
    std::vector<float> out = Render(m_stereo, 100);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(out[size_t(i) * 2], 1.0f) << i;
    out = Render(m_stereo, 100);
    EXPECT_EQ(out[0], below);
    // Twice the change does ramp.
    alSourcef(id, AL_GAIN, below - 200.0f * 1.1920929e-7f);
    // A ramp begins at the old gain, so the first frame is unchanged while the last one, at index
    // 198, is already lower.
    out = Render(m_stereo, 100);
    EXPECT_EQ(out[0], below);
    EXPECT_LT(out[198], below);
}

TEST_F(MixerTest, AFormatWithoutAMixRoutineIsLoggedEveryBlockButStillAdvances) {
    std::vector<int16_t> samples(6 * 4000, 8000);
    int buffer = GenBuffers(1)[0];
    ALbuffer* record = Buffer(buffer);
    // The record is filled in by hand and points at the vector's memory, which the library did not
    // allocate. It must be taken out again before the buffer goes.
    record->data = samples.data();
    record->size = int(samples.size() * 2);
    record->format = AL_FORMAT_51CHN16;
    record->frequency = 48000;
    record->frameCount = 4000;
    record->loopEnd = 4000;
    int id = Play(buffer, true);
    QxALRecordingHost::TakeLines();
    for (int block = 0; block < 2; ++block) {
        std::vector<float> out = Render(m_stereo, 256);
        for (float sample : out) EXPECT_EQ(sample, 0.0f);
        AdvanceSources(&m_stereo, 256);
    }
    const QxALLogLine line = {QxALLog_Error, "no mixing function for 6 source channels 2 source bytes\n"};
    EXPECT_EQ(QxALRecordingHost::TakeLines(), (std::vector<QxALLogLine>{line, line}));
    // Two blocks of 256 frames: the source keeps its place in time although nothing of it is
    // heard.
    EXPECT_EQ(Source(id)->readPosition, 512u);
    alSourceStop(id);
    // The source is stopped first and then the pointer is cleared, so that nothing uses or frees
    // the vector's memory.
    record->data = nullptr;
}

// Neither linked source starts until both have data. The follower has no buffer at first, so the
// master waits too and the block is silent.
TEST_F(MixerTest, SourcesLinkedByASyncMasterStartInTheSameBlock) {
    int buffer = MakeBuffer<float>(AL_FORMAT_MONO_FLOAT32, 48000, std::vector<float>(1000, 0.25f));
    int master = GenSources(1)[0];
    int follower = GenSources(1)[0];
    alSourcei(master, AL_BUFFER, buffer);
    alSourcei(master, SOURCE_DIRECT, 1);
    alSourcei(follower, SOURCE_DIRECT, 1);
    alSourcei(follower, SOURCE_SYNC_MASTER, master);
    const int both[] = {master, follower};
    alSourcePlayv(2, both);
    std::vector<float> out = Render(m_stereo, 64);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(Source(master)->state, SOURCE_WAITING);
    int late = MakeBuffer<float>(AL_FORMAT_MONO_FLOAT32, 48000, std::vector<float>(1000, 0.5f));
    alSourceQueueBuffers(follower, 1, &late);
    out = Render(m_stereo, 64);
    // 0.25 from the master plus 0.5 from the follower, both from their first frame.
    EXPECT_EQ(out[0], 0.75f);
    EXPECT_EQ(Source(master)->state, AL_PLAYING);
    EXPECT_EQ(Source(follower)->state, AL_PLAYING);
}

TEST_F(MixerTest, NothingIsWrittenWithoutAContextOrABusGraph) {
    Play(MakeBuffer<float>(AL_FORMAT_MONO_FLOAT32, 48000, std::vector<float>(100, 0.5f)), true);
    // The filler -99 tells a block left alone from one written with silence.
    std::vector<float> out(64, -99.0f);
    Mixer_SetBusGraph(nullptr);
    MixData(&m_stereo, out.data(), 32, true);
    EXPECT_EQ(out, std::vector<float>(64, -99.0f));
    // The graph is put back before the context is taken away, so each is tried missing on its own.
    Mixer_SetBusGraph(m_mixer.get());
    MakeContextCurrent(nullptr);
    MixData(&m_stereo, out.data(), 32, true);
    AdvanceSources(&m_stereo, 32);
    EXPECT_EQ(out, std::vector<float>(64, -99.0f));
    MakeContextCurrent(m_context);
    // A block of no frames writes nothing even with everything in place.
    MixData(&m_stereo, out.data(), 0, true);
    EXPECT_EQ(out, std::vector<float>(64, -99.0f));
    // The valid edge: the same block with a context and a graph is mixed.
    MixData(&m_stereo, out.data(), 32, true);
    EXPECT_EQ(out[0], 0.5f);
}

TEST_F(MixerTest, SteadyBlocksAllocateNothingAndALargerBlockOnlyGrowsTheBuffers) {
    int id = Play(MakeBuffer<float>(AL_FORMAT_MONO_FLOAT32, 48000, std::vector<float>(100000, 0.5f)), true);
    alSourcei(id, AL_LOOPING, 1);
    // The first block may still size the mixing buffers, so the count is taken after it.
    Render(m_stereo, 256);
    AdvanceSources(&m_stereo, 256);
    const int64_t before = QxALRecordingHost::Allocations();
    // This vector has its own allocator, so making it does not count as a host allocation.
    std::vector<float> out(4096 * 2);
    for (int i = 0; i < 20; ++i) {
        MixData(&m_stereo, out.data(), 256, true);
        AdvanceSources(&m_stereo, 256);
    }
    EXPECT_EQ(QxALRecordingHost::Allocations(), before);
    MixData(&m_stereo, out.data(), 4096, true);
    EXPECT_EQ(out[4095 * 2], 0.5f);
    EXPECT_GE(m_mixer->GetBuffer().GetCapacityHeight(), 4096);
    const int64_t grown = QxALRecordingHost::Allocations();
    // After the large block the buffers keep their size, and a small block allocates nothing.
    MixData(&m_stereo, out.data(), 256, true);
    EXPECT_EQ(QxALRecordingHost::Allocations(), grown);
}

// The ramp covers 3 of the 8 frames: 0, 0.1 and 0.2, then 0.3 for the rest. From there the target
// itself is used, since the added steps might miss it by a rounding error. The second channel
// starts at its target and stays level.
TEST_F(MixerTest, AShortRampEndsExactlyAtItsTargetAndHoldsIt) {
    const float scratch[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const float start[8] = {0.0f, 1.0f};
    const float target[8] = {0.3f, 1.0f};
    std::vector<float> destination(16, 0.0f);
    MixVoiceIntoBus(&m_stereo, 1, scratch, 2, destination.data(), start, target, 3, 0, 8);
    float g = 0.0f;
    const float d = 0.3f * (1.0f / 3.0f);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(destination[size_t(i) * 2], i < 3 ? g : 0.3f) << i;
        EXPECT_EQ(destination[size_t(i) * 2 + 1], 1.0f) << i;
        g += d;
    }
}

TEST_F(MixerTest, InDebugModeEachBlockReachesTheDebugSignal) {
    ASSERT_NE(AudioEngine_Create(), nullptr);
    Play(MakeBuffer<float>(AL_FORMAT_MONO_FLOAT32, 48000, std::vector<float>{0.5f, -0.25f, 0.125f, 1.0f}),
         true);
    Render(m_stereo, 4);
    // Each acquire is paired with a release, also when the signal is empty.
    EXPECT_EQ(AudioEngine_AcquireDebugSignal()->GetWidth(), 0); // debug mode off: nothing written
    AudioEngine_ReleaseDebugSignal();
    AudioEngine_SetDebugMode(true);
    std::vector<float> out = Render(m_stereo, 4);
    const AudioBuffer* signal = AudioEngine_AcquireDebugSignal();
    ASSERT_EQ(signal->GetWidth(), 2);
    ASSERT_EQ(signal->GetHeight(), 4);
    // The signal holds the same interleaved samples that the device received.
    EXPECT_EQ(std::vector<float>(signal->GetData(), signal->GetData() + 8), out);
    AudioEngine_ReleaseDebugSignal();
    AudioEngine_Destroy();
}

// ---- Gains ----------------------------------------------------------------------------------------

class SourceGainsTest : public MixerTest {
protected:
    void SetUp() override {
        MixerTest::SetUp();
        // The listener looks along +z with +y up, so a positive z is ahead and +x lies to the
        // left, which explains the panning in the first two cases.
        const float initial[6] = {0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f};
        alListenerfv(AL_ORIENTATION, initial);
        m_id = GenSources(1)[0];
    }
    // Works out the gains of the one source without mixing, so a test can set the fields of the
    // record directly and call this again at once.
    SourceGains Gains(const ALCdevice_struct& device, float gain = 1.0f) {
        SourceGains out{};
        CalcSourceGains(Source(m_id), m_context, &device, &out, true, gain);
        return out;
    }
    int m_id = 0;
};

TEST_F(SourceGainsTest, DistanceModelsAndPanning) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        int model;
        float position[3];
        float maxDistance;
        float rolloff;
        float left, right;
    };
    const float centre = 0.70710677f;
    // The reference distance is 1, so distance 5 gives 1 / 5 = 0.2 and distance 10 gives 0.1. A
    // sound straight ahead puts 0.7071 of its gain on each side. The linear case comes to 1 - 2 =
    // -1 and is held at 0. A distance that is not finite, even one that only overflows when
    // squared, counts as being at the listener.
    const Case cases[] = {
        {"larger x pans left (row 384)", AL_INVERSE_DISTANCE_CLAMPED, {5, 0, 0}, 1e30f, 1, 0.2f, 0},
        {"smaller x pans right (row 128)", AL_INVERSE_DISTANCE_CLAMPED, {-5, 0, 0}, 1e30f, 1, 0, 0.2f},
        {"ahead at the reference distance", AL_LINEAR_DISTANCE_CLAMPED, {0, 0, 1}, 10, 1, centre, centre},
        {"inverse faded at max", INVERSE_DISTANCE_FADED, {0, 0, 10}, 10, 1, 0, 0},
        {"exponent faded at max", EXPONENT_DISTANCE_FADED, {0, 0, 10}, 10, 1, 0, 0},
        {"clamped inverse at max",
         AL_INVERSE_DISTANCE_CLAMPED,
         {0, 0, 10},
         10,
         1,
         0.1f * centre,
         0.1f * centre},
        {"clamped inverse beyond max",
         AL_INVERSE_DISTANCE_CLAMPED,
         {0, 0, 50},
         10,
         1,
         0.1f * centre,
         0.1f * centre},
        {"linear beyond max, rolloff 2", AL_LINEAR_DISTANCE, {0, 0, 20}, 10, 2, 0, 0},
        {"infinite position as at the listener", AL_INVERSE_DISTANCE, {inf, 0, 0}, 10, 1, centre, centre},
        {"NaN position as at the listener", AL_EXPONENT_DISTANCE, {nan, 1, 0}, 10, 1, centre, centre},
        {"overflowing distance as at the listener",
         AL_INVERSE_DISTANCE,
         {3e38f, 3e38f, 0},
         1e30f,
         1,
         centre,
         centre},
    };
    for (const Case& c : cases) {
        ALsource* source = Source(m_id);
        std::copy(c.position, c.position + 3, source->position);
        source->distanceModel = c.model;
        source->maxDistance = c.maxDistance;
        source->rolloffFactor = c.rolloff;
        SourceGains gains = Gains(m_stereo);
        EXPECT_NEAR(gains.channels[0], c.left, 1e-6f) << c.name;
        EXPECT_NEAR(gains.channels[1], c.right, 1e-6f) << c.name;
        EXPECT_EQ(gains.pitchFactor, 1.0f) << c.name;
    }
}

TEST_F(SourceGainsTest, ARelativeSourceAtTheOriginSpreadsEvenlyAndTheLowFrequencyChannelTakesItAll) {
    TestDevice device(AL_FORMAT_STEREO_FLOAT32,
                      {Speaker_FrontLeft, Speaker_FrontRight, Speaker_LowFrequency});
    Source(m_id)->relative = true;
    SourceGains gains = Gains(device, 0.5f);
    // Three channels share the power, so each takes 0.5 / 1.732, about 0.289. The low frequency
    // channel is then given the full gain and not its share.
    EXPECT_FLOAT_EQ(gains.channels[0], 0.5f / std::sqrt(3.0f));
    EXPECT_FLOAT_EQ(gains.channels[1], 0.5f / std::sqrt(3.0f));
    EXPECT_FLOAT_EQ(gains.channels[2], 0.5f);
}

TEST_F(SourceGainsTest, DopplerShiftsApproachingSourcesButNotDirectOnes) {
    ALsource* source = Source(m_id);
    source->relative = true;
    source->position[2] = -10.0f;
    source->velocity[2] = 100.0f;
    // The source is behind the listener and moves towards it at 100, so the pitch rises by 343.3 /
    // (343.3 - 100), about 1.41.
    EXPECT_FLOAT_EQ(Gains(m_stereo).pitchFactor, 343.3f / 243.3f);
    // A direct source skips the panning and the Doppler shift but not the distance attenuation.
    source->direct = true;
    SourceGains direct = Gains(m_stereo, 0.25f);
    EXPECT_EQ(direct.pitchFactor, 1.0f);
    EXPECT_FLOAT_EQ(direct.channels[0], 0.025f); // inverse clamped at 10: 0.1 of the gain, not panned
    EXPECT_FLOAT_EQ(direct.channels[1], 0.025f);
    source->direct = false;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    alListener3f(AL_VELOCITY, nan, 0, nan);
    source->relative = false;
    // A listener speed that is not a number leaves the pitch alone, so NaN does not reach the
    // mixing step.
    EXPECT_EQ(Gains(m_stereo).pitchFactor, 1.0f);
}

// ---- Listener -------------------------------------------------------------------------------------

TEST_F(MixerTest, ListenerCallsCheckTheirParameters) {
    alListenerf(AL_GAIN, -0.5f);
    EXPECT_EQ(alGetError(), AL_INVALID_VALUE);
    alListenerf(AL_POSITION, 1.0f);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    alListener3f(AL_GAIN, 1, 2, 3);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    // The property is checked before the values are looked at, so the null pointer gives an enum
    // error.
    alListenerfv(AL_PITCH, nullptr);
    EXPECT_EQ(alGetError(), AL_INVALID_ENUM);
    alListenerf(AL_GAIN, 0.0f); // the edge that stays valid
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(m_context->listenerGain, 0.0f);
}

// The record only stores position, velocity and orientation and marks itself dirty; Update sends
// them on and clears the mark. The gain goes straight to the context.
TEST_F(MixerTest, TheListenerRecordReachesTheContextOnUpdateAndItsGainAtOnce) {
    AudioListener listener;
    listener.SetPosition(1, 2, 3);
    listener.SetVelocity(4, 5, 6);
    listener.SetOrientation(0, 0, -1, 0, 1, 0);
    EXPECT_TRUE(listener.IsDirty());
    EXPECT_EQ(m_context->listenerPosition[0], 0.0f);
    listener.SetGain(0.25f);
    EXPECT_EQ(m_context->listenerGain, 0.25f);
    EXPECT_EQ(listener.GetGain(), 0.25f);
    listener.Update();
    EXPECT_FALSE(listener.IsDirty());
    EXPECT_EQ(std::vector<float>(m_context->listenerPosition, m_context->listenerPosition + 3),
              (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(std::vector<float>(m_context->listenerVelocity, m_context->listenerVelocity + 3),
              (std::vector<float>{4, 5, 6}));
    EXPECT_EQ(m_context->listenerAt[2], -1.0f);
    EXPECT_TRUE(QxALRecordingHost::Lines().empty());
}

} // namespace mixer_test
