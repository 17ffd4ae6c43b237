// Gain, pitch, listener mask, playback position and loop points of assets and sound instances, as
// their sources receive them.
#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>

#include "QxAL/src/AudioAsset.h"
#include "QxAL/src/AudioEngine.h"
#include "QxAL/src/QxAL_Audio.h"
#include "support/OggVorbisFixtures.h"
#include "support/QxALLibrary.h"

using namespace QxOpenAL;

namespace sound_properties_test {

// Exercises the gain, pitch, mask, position and loop calls on two ready-made assets: a one-second
// uncompressed tone and a two-second streamed Ogg sine. The tests play instances of them, call the
// public setters with either an asset id or an instance id, then read the value back both through
// the matching getter and from the OpenAL source. Asset values combine with or are copied into
// their instances, so several tests change the asset first and look at the instance afterwards.
// Many case tables run in order on the same asset or instance, so a row may depend on what the
// rows before it left behind.
class SoundPropertiesTest : public QxALLibraryTest {
protected:
    void SetUp() override {
        QxALLibraryTest::SetUp();
        // 48000 samples at 48000 Hz make exactly 1.0 second, the duration that the position and
        // loop cases below use as their limit.
        m_tone = AddWavAsset("snd_tone", SineSamples(440.0, 48000, 48000), 48000);
        OggSine sine;
        sine.rate = 48000;
        sine.channels = 1;
        sine.frames = 48000 * 2;
        // The encoded bytes stay in a member because the seek test decodes them again for its
        // reference signal.
        m_ogg = EncodeOggSine(sine);
        m_stream = AddAsset("snd_ogg", 102, m_ogg, 2.0f);
        StartLibrary();
    }
    // Takes an instance id, not an asset id. The voice is dereferenced without a check, so the
    // instance must still hold one.
    int Source(int32_t instance) { return VoiceOf(instance)->source; }

    std::vector<uint8_t> m_ogg;
    int32_t m_tone = -1;
    int32_t m_stream = -1;
};

TEST_F(SoundPropertiesTest, GainsAreStoredAsGivenOrZeroAndReachTheSourceAsTheirProduct) {
    const int32_t id = Play(m_tone);
    struct Case {
        float given, stored;
    };
    // Negative and NaN gains become 0, while gains above 1 are kept: 3.0 is stored as 3.0.
    const Case cases[] = {{0.25f, 0.25f}, {-1.0f, 0.0f}, {std::nanf(""), 0.0f}, {0.0f, 0.0f}, {3.0f, 3.0f}};
    for (const Case& c : cases) {
        // The same setter and getter serve both kinds of id, so each value is tried on the asset
        // and on its instance.
        for (int32_t target : {m_tone, id}) {
            ASSERT_EQ(QxAL_AudioSetGain(target, 0.0, c.given), QxAL_Success);
            float gain = -1.0f;
            EXPECT_EQ(QxAL_AudioGetGain(target, &gain), QxAL_Success);
            EXPECT_EQ(gain, c.stored) << c.given << " on " << target;
        }
    }
    // Effective gain: asset x instance x group, at once for a time of 0.
    ASSERT_EQ(QxAL_GroupSetGain(0, 0.0, 0.5f), QxAL_Success);
    // The loop above left both the asset and the instance at 3.0, so both get new values before
    // the product is checked: 0.5 x 0.8 x 0.5 = 0.2.
    ASSERT_EQ(QxAL_AudioSetGain(id, 0.0, 0.8f), QxAL_Success);
    ASSERT_EQ(QxAL_AudioSetGain(m_tone, 0.0, 0.5f), QxAL_Success);
    EXPECT_FLOAT_EQ(SourceTargetGain(Source(id)), 0.5f * 0.8f * 0.5f);
    EXPECT_EQ(QxAL_AudioGetGain(id, nullptr), QxAL_InvalidParameter);
    // The id alone decides which error comes back: 4242 is looked up as an asset index, 999999 as
    // a sound instance.
    EXPECT_EQ(QxAL_AudioSetGain(4242, 0.0, 1.0f), QxAL_InvalidIndex);
    EXPECT_STREQ(QxAL_GetLastError(), "Index did not map to an existing audio asset\n");
    EXPECT_EQ(QxAL_AudioSetGain(999999, 0.0, 1.0f), QxAL_InvalidInstance);
    EXPECT_STREQ(QxAL_GetLastError(), "Index did not map to an existing sound instance\n");
}

TEST_F(SoundPropertiesTest, ATimedAssetGainReachesItsInstancesOneStepPerTickOverTheTime) {
    const int32_t a = Play(m_tone);
    const int32_t b = Play(m_tone);
    ASSERT_EQ(QxAL_AudioSetGain(m_tone, 1000.0, 0.0f), QxAL_Success);
    EXPECT_EQ(SourceTargetGain(Source(a)), 1.0f) << "nothing moves before the tick";
    // Ten equal clock steps cover the whole ramp time of 1000, so each tick lowers the gain by a
    // tenth: after tick 3 both instances are at 0.7.
    for (int tick = 1; tick <= 10; ++tick) {
        QxALTestClock::Advance(100000000);
        QxAL_Tick();
        const float expected = 1.0f - 0.1f * float(tick);
        EXPECT_NEAR(SourceTargetGain(Source(a)), expected, 1e-5f) << tick;
        EXPECT_NEAR(SourceTargetGain(Source(b)), expected, 1e-5f) << tick;
    }
    // Compared exactly, unlike the steps before: the ramp has to land on its target with no
    // rounding remainder, or a faded sound would stay faintly audible.
    EXPECT_EQ(SourceTargetGain(Source(a)), 0.0f);
    float gain = -1.0f;
    EXPECT_EQ(QxAL_AudioGetGain(m_tone, &gain), QxAL_Success);
    EXPECT_EQ(gain, 0.0f);
}

TEST_F(SoundPropertiesTest, PitchesAreHeldAboveZeroAndClippedAtTheSourceWithTheirWarnings) {
    const int32_t id = Play(m_tone);
    const int32_t streamed = Play(m_stream);
    // Throws away what starting and playing logged, so that the first case is compared with its
    // own lines only.
    QxALRecordingHost::TakeLines();
    // The stored pitch and the pitch at the source are kept apart because clipping happens only at
    // the source: 300 is still read back as 300 while the source gets 256. The target is the id
    // being set and the instance is the one whose source is inspected; they differ only in the
    // asset case.
    struct Case {
        const char* what;
        int32_t target;
        int32_t instance;
        float given, stored, atSource;
        std::vector<QxALLogLine> lines;
    };
    // The order matters. The last case sets the asset to 0.5 and expects 0.5 x 300 = 150 at the
    // source, which holds only because "too high" left the instance at 300; 150 is below 256, so
    // nothing is logged. The lower limit of 1/256 is 0.00390625, printed as 0.003906.
    const Case cases[] = {
        {"zero",
         id,
         id,
         0.0f,
         FLT_MIN,
         1.0f / 256.0f,
         {{3, "Warning: Source pitch was clipped to 0.003906\n"}}},
        {"NaN",
         id,
         id,
         std::nanf(""),
         FLT_MIN,
         1.0f / 256.0f,
         {{3, "Warning: Source pitch was clipped to 0.003906\n"}}},
        {"in range", id, id, 2.0f, 2.0f, 2.0f, {}},
        {"too high",
         id,
         id,
         300.0f,
         300.0f,
         256.0f,
         {{3, "Warning: Source pitch was clipped to 256.000000\n"}}},
        {"streamed too high",
         streamed,
         streamed,
         8.0f,
         8.0f,
         4.0f,
         {{3, "Warning: Source pitch was clipped to 4.000000\n"},
          {4, "Note: Compressed sounds have a lower pitch limit than uncompressed sounds\n"}}},
        {"asset", m_tone, id, 0.5f, 0.5f, 0.5f * 300.0f, {}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(QxAL_AudioSetPitch(c.target, c.given), QxAL_Success) << c.what;
        float pitch = -1.0f;
        EXPECT_EQ(QxAL_AudioGetPitch(c.target, &pitch), QxAL_Success);
        EXPECT_EQ(pitch, c.stored) << c.what;
        EXPECT_EQ(SourceFloat(Source(c.instance), AL_PITCH), c.atSource) << c.what;
        EXPECT_EQ(QxALRecordingHost::TakeLines(), c.lines) << c.what;
    }
}

TEST_F(SoundPropertiesTest, ListenerMasksAndLoopStatesTakeInstanceIdsOnly) {
    const int32_t id = Play(m_tone);
    // A marker value: the getter returns success for an asset id too, so only an unchanged 77
    // shows that nothing was written.
    int32_t mask = 77;
    EXPECT_EQ(QxAL_AudioGetListenerMask(m_tone, &mask), QxAL_Success);
    EXPECT_EQ(mask, 77) << "an asset id leaves the mask alone";
    EXPECT_EQ(QxAL_AudioSetListenerMask(m_tone, 2), QxAL_InvalidInstance);
    EXPECT_EQ(QxAL_AudioSetListenerMask(id, 6), QxAL_Success);
    EXPECT_EQ(QxAL_AudioGetListenerMask(id, &mask), QxAL_Success);
    EXPECT_EQ(mask, 6);
    {
        // The source map is read with the context locked, and the inner scope gives the lock back
        // before the next library calls.
        QxALLockGuard hold(GetCurrentContext()->lock);
        EXPECT_EQ(GetCurrentContext()->sourceById.at(Source(id))->listenerMask, 6u);
    }

    // Starts as true so that the false expected from the new instance proves the getter wrote it.
    bool looping = true;
    EXPECT_EQ(QxAL_LoopSetState(m_tone, true), QxAL_InvalidInstance);
    EXPECT_EQ(QxAL_LoopGetState(m_tone, &looping), QxAL_InvalidInstance);
    EXPECT_EQ(QxAL_LoopGetState(id, &looping), QxAL_Success);
    EXPECT_FALSE(looping);
    EXPECT_EQ(QxAL_LoopSetState(id, true), QxAL_Success);
    EXPECT_EQ(QxAL_LoopGetState(id, &looping), QxAL_Success);
    EXPECT_TRUE(looping);
    int loopingAtSource = 0;
    alGetSourcei(Source(id), AL_LOOPING, &loopingAtSource);
    EXPECT_EQ(loopingAtSource, 1);
    EXPECT_EQ(QxAL_LoopGetState(id, nullptr), QxAL_InvalidParameter);
}

TEST_F(SoundPropertiesTest,
       PlaybackPositionsOfAssetsStayBelowTheDurationAndPendingInstancesReportTheirOffset) {
    struct Case {
        const char* what;
        int32_t id;
        float seconds;
        QxALResult result;
        const char* error;
    };
    // Puts a bare asset into the queue table and builds its id from the queue base plus its index
    // there, which makes the library treat the id as a queue.
    auto& queues = Audio_Table(AudioTable_Queues);
    queues.push_back(new AudioAsset);
    const int32_t queue = kAudioQueueBase + int32_t(queues.size() - 1);
    int32_t unknown = AddAsset("snd_unknown", 0, {}, -1.0f);
    // The limit itself is refused: 1.0 on the one-second tone fails just as 5.0 does. The unknown
    // asset has a duration of -1, so even 0.1 lies beyond it. The accepted case comes last and
    // leaves the tone at 0.5 for the reads that follow.
    const Case cases[] = {
        {"at the duration", m_tone, 1.0f, QxAL_InvalidValue,
         "Audio playback position cannot be greater than its duration\n"},
        {"beyond", m_tone, 5.0f, QxAL_InvalidValue,
         "Audio playback position cannot be greater than its duration\n"},
        {"unknown duration", unknown, 0.1f, QxAL_InvalidValue,
         "Audio playback position cannot be greater than its duration\n"},
        {"queue", queue, 0.1f, QxAL_InvalidIndex, "Audio queues do not support seek operations\n"},
        {"missing", 4242, 0.1f, QxAL_InvalidIndex, "Index did not map to an existing audio asset\n"},
        {"no instance", 999999, 0.1f, QxAL_InvalidInstance,
         "Index did not map to an existing sound instance\n"},
        {"inside", m_tone, 0.5f, QxAL_Success, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QxAL_AudioSetPlaybackPosition(c.id, c.seconds), c.result) << c.what;
        if (c.error != nullptr) {
            EXPECT_STREQ(QxAL_GetLastError(), c.error) << c.what;
        }
    }
    float seconds = -1.0f;
    EXPECT_EQ(QxAL_AudioGetPlaybackPosition(m_tone, &seconds), QxAL_Success);
    EXPECT_EQ(seconds, 0.5f);
    EXPECT_EQ(QxAL_AudioGetPlaybackPosition(-4, &seconds), QxAL_InvalidInstance);
    EXPECT_EQ(QxAL_AudioGetPlaybackPosition(4242, &seconds), QxAL_InvalidIndex);
    EXPECT_EQ(QxAL_AudioSetPlaybackPosition(m_tone, -3.0f), QxAL_Success);
    EXPECT_EQ(QxAL_AudioGetPlaybackPosition(m_tone, &seconds), QxAL_Success);
    EXPECT_EQ(seconds, 0.0f) << "negative positions are 0";
    // Undoes the clamp to 0 so that the next plays have a non-zero asset position to inherit.
    ASSERT_EQ(QxAL_AudioSetPlaybackPosition(m_tone, 0.5f), QxAL_Success);

    const int32_t asAsset = Play(m_tone);
    // An offset given with the play wins over the asset's position: 0.25 here, against the
    // inherited 0.5 of the other instance.
    const int32_t requested = Play(m_tone, 0.0, false, 0.25);
    EXPECT_EQ(QxAL_AudioGetPlaybackPosition(asAsset, &seconds), QxAL_Success);
    EXPECT_EQ(seconds, 0.5f);
    EXPECT_EQ(QxAL_AudioGetPlaybackPosition(requested, &seconds), QxAL_Success);
    EXPECT_EQ(seconds, 0.25f);
    // Once playing, the source's own offset.
    Render(4800);
    // 4800 frames at 48 kHz are 0.1 seconds, so the sound that began at 0.25 is now at 0.35.
    EXPECT_EQ(QxAL_AudioGetPlaybackPosition(requested, &seconds), QxAL_Success);
    EXPECT_NEAR(seconds, 0.35f, 1e-4f);
    EXPECT_EQ(QxAL_AudioSetPlaybackPosition(requested, 0.75f), QxAL_Success);
    EXPECT_EQ(QxAL_AudioGetPlaybackPosition(requested, &seconds), QxAL_Success);
    EXPECT_NEAR(seconds, 0.75f, 1e-4f);
    EXPECT_EQ(QxAL_AudioGetPlaybackPosition(requested, nullptr), QxAL_InvalidParameter);
}

TEST_F(SoundPropertiesTest, AssetLoopPointsAreClippedWithTheirWarningsAndRefusedWithoutADuration) {
    auto& queues = Audio_Table(AudioTable_Queues);
    queues.push_back(new AudioAsset);
    const int32_t queue = kAudioQueueBase + int32_t(queues.size() - 1);
    const int32_t unknown = AddAsset("snd_unknown", 0, {}, -1.0f);
    QxALRecordingHost::TakeLines();
    struct Case {
        const char* what;
        // Held as a callable so that each call runs inside the loop, after the previous case has
        // been checked, and not while the table is being built.
        std::function<QxALResult()> call;
        QxALResult result;
        const char* error;
        double start, end;
        std::vector<QxALLogLine> lines;
    };
    // Each row starts from the points the row before left on the tone. A start of 0.25 is accepted
    // while the end is 0, so an end of 0 does not limit the start; once the end is 1.0, a start of
    // 2.0 is clipped to it. A NaN start becomes 0 with a warning, a NaN end becomes 0 without one.
    const Case cases[] = {
        {"end below 0",
         [&] { return QxAL_LoopSetEnd(m_tone, -2.0); },
         QxAL_Success,
         nullptr,
         0.0,
         0.0,
         {{3, "Warning: Loop end (-2.000000) was clipped to 0.000000 as it cannot be less than the loop "
              "start (0.000000)\n"}}},
        {"start", [&] { return QxAL_LoopSetStart(m_tone, 0.25); }, QxAL_Success, nullptr, 0.25, 0.0, {}},
        {"end below start",
         [&] { return QxAL_LoopSetEnd(m_tone, 0.1); },
         QxAL_Success,
         nullptr,
         0.25,
         0.25,
         {{3, "Warning: Loop end (0.100000) was clipped to 0.250000 as it cannot be less than the loop start "
              "(0.250000)\n"}}},
        {"end beyond",
         [&] { return QxAL_LoopSetEnd(m_tone, 3.0); },
         QxAL_Success,
         nullptr,
         0.25,
         1.0,
         {{3, "Warning: Loop end (3.000000) was clipped to 1.000000 as it cannot be greater than the "
              "duration\n"}}},
        {"start beyond end",
         [&] { return QxAL_LoopSetStart(m_tone, 2.0); },
         QxAL_Success,
         nullptr,
         1.0,
         1.0,
         {{3, "Warning: Loop start (2.000000) was clipped to 1.000000 as it cannot be greater than the loop "
              "end (1.000000)\n"}}},
        {"negative start",
         [&] { return QxAL_LoopSetStart(m_tone, -1.0); },
         QxAL_Success,
         nullptr,
         0.0,
         1.0,
         {{3, "Warning: Loop start was clipped to 0.000000 as it cannot be negative (-1.000000)\n"}}},
        {"unknown duration",
         [&] { return QxAL_LoopSetStart(unknown, 0.5); },
         QxAL_Failure,
         "Audio asset did not have a valid duration\n",
         0.0,
         1.0,
         {}},
        {"queue",
         [&] { return QxAL_LoopSetEnd(queue, 0.5); },
         QxAL_InvalidIndex,
         "Audio queues do not support looping operations\n",
         0.0,
         1.0,
         {}},
        {"missing",
         [&] { return QxAL_LoopSetStart(4242, 0.5); },
         QxAL_InvalidIndex,
         "Index did not map to an existing audio asset\n",
         0.0,
         1.0,
         {}},
        {"NaN start",
         [&] { return QxAL_LoopSetStart(m_tone, std::nan("")); },
         QxAL_Success,
         nullptr,
         0.0,
         1.0,
         {{3, "Warning: Loop start was clipped to 0.000000 as it cannot be negative (nan)\n"}}},
        {"NaN end",
         [&] { return QxAL_LoopSetEnd(m_tone, std::nan("")); },
         QxAL_Success,
         nullptr,
         0.0,
         0.0,
         {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.result) << c.what;
        if (c.error != nullptr) {
            EXPECT_STREQ(QxAL_GetLastError(), c.error) << c.what;
        }
        // The points are read from the tone whichever asset the call named, so the refused calls
        // also show that they left it alone.
        double start = -1.0, end = -1.0;
        EXPECT_EQ(QxAL_LoopGetStart(m_tone, &start), QxAL_Success);
        EXPECT_EQ(QxAL_LoopGetEnd(m_tone, &end), QxAL_Success);
        EXPECT_EQ(start, c.start) << c.what;
        EXPECT_EQ(end, c.end) << c.what;
        EXPECT_EQ(QxALRecordingHost::TakeLines(), c.lines) << c.what;
    }
    // New instances copy the asset's points; instance points are their own.
    const int32_t id = Play(m_tone);
    double start = -1.0;
    EXPECT_EQ(QxAL_LoopGetStart(id, &start), QxAL_Success);
    EXPECT_EQ(start, 0.0);
    // The instance copied an end of 0 from the asset, so 0.5 is accepted. The asset's start must
    // still read 0 afterwards.
    EXPECT_EQ(QxAL_LoopSetStart(id, 0.5), QxAL_Success);
    EXPECT_EQ(QxAL_LoopGetStart(id, &start), QxAL_Success);
    EXPECT_EQ(start, 0.5);
    EXPECT_EQ(QxAL_LoopGetStart(m_tone, &start), QxAL_Success);
    EXPECT_EQ(start, 0.0);
    EXPECT_EQ(QxAL_LoopGetEnd(999999, &start), QxAL_InvalidInstance);
}

TEST_F(SoundPropertiesTest, AStreamedInstancesLoopChangesReachItsDecodeTaskAsCommandsAfterClipping) {
    const int32_t id = Play(m_stream);
    ASSERT_GE(id, 400001);
    // While the workers wait, what is posted stays in their message queues.
    QxAL_Suspend();
    QxALRecordingHost::TakeLines();
    EXPECT_EQ(QxAL_LoopSetState(id, true), QxAL_Success);
    EXPECT_EQ(QxAL_LoopSetStart(id, 0.5), QxAL_Success);
    EXPECT_EQ(QxAL_LoopSetEnd(id, 9.0), QxAL_Success);
    EXPECT_EQ(QxAL_AudioSetPlaybackPosition(id, 1.0f), QxAL_Success);
    // Comparing the whole list also catches reordered or extra commands. The loop end is posted as
    // 2.0, the stream's duration, not as the 9.0 that was given.
    EXPECT_EQ(AudioEngine_GetDecoder()->PendingCommands(id),
              (std::vector<DecodeCommand>{{DecodeCommand_Loop, 1},
                                          DecodeCommand::Seconds(DecodeCommand_LoopStart, 0.5),
                                          DecodeCommand::Seconds(DecodeCommand_LoopEnd, 2.0),
                                          DecodeCommand::Seconds(DecodeCommand_Seek, 1.0)}));
    EXPECT_EQ(QxALRecordingHost::TakeLines(),
              (std::vector<QxALLogLine>{{3, "Warning: Loop end (9.000000) was clipped to 2.000000 as it "
                                            "cannot be greater than the duration\n"}}));
    bool looping = false;
    double end = 0.0;
    EXPECT_EQ(QxAL_LoopGetState(id, &looping), QxAL_Success);
    EXPECT_TRUE(looping);
    EXPECT_EQ(QxAL_LoopGetEnd(id, &end), QxAL_Success);
    EXPECT_EQ(end, 2.0);
    // The checks since the suspend are not fatal ones, so this line is reached even when they fail
    // and the workers run again before teardown.
    QxAL_Unsuspend();
}

TEST_F(SoundPropertiesTest, ASeekOnAPlayingStreamDropsItsQueuedDataAndContinuesAtTheNewPosition) {
    const std::vector<int16_t> whole = ReferenceDecode(m_ogg);
    // Two seconds at 48 kHz. The comparison below indexes this decode by frame, so its length has
    // to match the stream's timeline exactly.
    ASSERT_EQ(whole.size(), 96000u);
    const int32_t id = Play(m_stream);
    ASSERT_GE(id, 400001);
    // Wait until the stream's data reached the source and it plays.
    for (int i = 0; i < 60000 && SourceState(Source(id)) != AL_PLAYING; ++i) {
        Render(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(SourceState(Source(id)), AL_PLAYING);
    // The workers wait while the seek is given, so that none decodes between the drop and the seek.
    QxAL_Suspend();
    ASSERT_EQ(QxAL_AudioSetPlaybackPosition(id, 1.25f), QxAL_Success);
    // The state changes within the call: with its queued data dropped, the source waits until the
    // decoder delivers from the new position.
    EXPECT_EQ(SourceState(Source(id)), SOURCE_WAITING);
    QxAL_Unsuspend();
    // Rendering one frame at a time lets the source start while moving it hardly at all, which
    // keeps the position within the 0.001 seconds, or 48 frames, allowed below.
    for (int i = 0; i < 60000 && SourceState(Source(id)) != AL_PLAYING; ++i) {
        Render(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(SourceState(Source(id)), AL_PLAYING);
    float seconds = 0.0f;
    EXPECT_EQ(QxAL_AudioGetPlaybackPosition(id, &seconds), QxAL_Success);
    ASSERT_NEAR(seconds, 1.25f, 0.001f);
    // The first block may still ramp the gain; the second is compared with the whole decode from the
    // frame the source reports, at the one gain that fits best.
    const size_t from = size_t(std::lround(seconds * 48000.0)) + 256;
    // Rendered only to get past a possible gain ramp; the 256 added to the reference index
    // accounts for these frames.
    Render(256);
    const std::vector<float> block = Render(256);
    // A least-squares fit: the gain that brings the reference closest to the block is the sum of
    // their products divided by the reference's energy. Output is interleaved stereo, so i * 2 is
    // the left sample, and 32768 scales 16-bit samples to the mixer's float range.
    double cross = 0.0, energy = 0.0;
    for (size_t i = 0; i < 256; ++i) {
        const double expected = whole[from + i] / 32768.0;
        cross += block[i * 2] * expected;
        energy += expected * expected;
    }
    // A silent stretch of the reference would make the division below meaningless.
    ASSERT_GT(energy, 0.0);
    const double gain = cross / energy;
    // Without this lower bound a silent block would pass: the fitted gain would be 0 and so would
    // every difference.
    EXPECT_GT(gain, 0.3) << "the stream sounds";
    double worst = 0.0;
    for (size_t i = 0; i < 256; ++i) {
        worst = std::max(worst, std::abs(block[i * 2] - gain * whole[from + i] / 32768.0));
        EXPECT_NEAR(block[i * 2], block[i * 2 + 1], 1e-5) << i;
    }
    EXPECT_LT(worst, 0.01);
}

} // namespace sound_properties_test
