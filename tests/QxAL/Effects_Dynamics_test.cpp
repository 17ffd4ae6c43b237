/*
 * Runs interleaved float blocks through the gain, compressor, bitcrusher, delay, reverb and
 * tremolo effects and compares the output with worked-out values, an untouched copy or a twin
 * effect; the oscillator behind the tremolo is also read directly. MakeEffect builds an effect
 * from numbered parameters, for 48 kHz stereo unless a format is given, and SetParam then changes
 * it while it runs. Effects carry envelopes, delay lines and ramps from one Process call to the
 * next, so the order and length of the calls are part of what is tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "QxAL/src/Effects/DelayReverb.h"
#include "QxAL/src/Effects/Dynamics.h"
#include "QxAL/src/Effects/LFO.h"
#include "QxAL/src/Effects/TremoloEffect.h"
#include "support/QxALEffects.h"

namespace {

class EffectDynamicsTest : public QxALEffectTest {};

// In these tests a NaN setting ends at the low end of its range: gain 0, comb feedback 0.7,
// tremolo shape 0 and oscillator frequency 0.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<float> Constant(float value, int32_t channels, int32_t frames) {
    return std::vector<float>(size_t(channels) * frames, value);
}

} // namespace

TEST_F(EffectDynamicsTest, GainScalesEveryChannelFromTheFirstFrameAndHoldsNaNAtZero) {
    std::shared_ptr<AudioEffect> gain = MakeEffect(AudioEffectCode_Gain, {{1, 0.5}}, {48000, 3});
    std::vector<float> signal = Noise(1, 1.0, 3, 64), out = signal;
    gain->Process(out.data(), 3, 64);
    // The product is formed in double and then rounded to float, as the exact comparison requires.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], float(double(signal[i]) * 0.5)) << i;

    gain->SetParam(1, kNaN);
    EXPECT_EQ(static_cast<GainEffect&>(*gain).GetGain(), 0.0);
    out = signal;
    // One frame is enough, because a new gain is not ramped.
    gain->Process(out.data(), 3, 1);
    EXPECT_EQ(out[0], 0.0f) << "applied at once";
}

TEST_F(EffectDynamicsTest, TheCompressorSettlesAtTheRatiosReductionAndKeepsItsRateWhenTheDeviceChanges) {
    std::shared_ptr<AudioEffect> compressor = MakeEffect(AudioEffectCode_Compressor, {{2, 0.125}, {3, 4}});
    // One second of full scale gives the envelope time to settle; the last frame is then read on
    // both channels.
    std::vector<float> full = Constant(1.0f, 2, 48000);
    compressor->Process(full.data(), 2, 48000);
    // A threshold of 0.125 lies 18.06 dB below full scale. At a ratio of 4 only 4.52 dB of that
    // remains, so the level drops by 13.55 dB, a factor of about 0.21.
    const double over = 0.0 - 20.0 * std::log10(0.125);
    const double reduction = std::pow(10.0, (over / 4 - over) / 20.0);
    EXPECT_NEAR(reduction, 0.21, 0.002) << "the formula's own figure";
    EXPECT_NEAR(full.back(), reduction, 0.002);
    EXPECT_NEAR(full[full.size() - 2], reduction, 0.002);

    std::shared_ptr<AudioEffect> kept = MakeEffect(AudioEffectCode_Compressor);
    std::shared_ptr<AudioEffect> twin = MakeEffect(AudioEffectCode_Compressor);
    // Prepare with another rate does not recompute the attack and release coefficients, so the
    // output matches a twin that was never prepared again.
    kept->Prepare({44100, 2});
    std::vector<float> a = Noise(4, 1.0, 2, 8192), b = a;
    kept->Process(a.data(), 2, 8192);
    twin->Process(b.data(), 2, 8192);
    EXPECT_EQ(a, b) << "the 48 kHz coefficients stay";

    // A new attack time is taken at the made rate: the envelope follows faster.
    std::shared_ptr<AudioEffect> fast = MakeEffect(AudioEffectCode_Compressor, {{4, 0.001}});
    // 48 frames are one millisecond, the new attack time, so both envelopes are still on the move
    // when the last samples are compared.
    std::vector<float> step = Constant(1.0f, 2, 48);
    std::vector<float> slow = step;
    fast->Process(step.data(), 2, 48);
    MakeEffect(AudioEffectCode_Compressor)->Process(slow.data(), 2, 48);
    EXPECT_LT(step.back(), slow.back());
}

TEST_F(EffectDynamicsTest, TheBitcrusherQuantisesHoldsAndRampsItsMixOverSevenHundredTwentyFrames) {
    struct Case {
        float in, out;
    };
    // With parameter 3 at 2 there is one level above zero and two below: positive input is scaled
    // by 1, negative by 2, then rounded. So -0.3 becomes -0.6, rounds to -1 and comes out as -0.5,
    // while 1.7 is clamped to 1.
    const Case cases[] = {{0.4f, 0.0f},  {0.6f, 1.0f},   {1.7f, 1.0f},
                          {-0.2f, 0.0f}, {-0.3f, -0.5f}, {-0.8f, -1.0f}};
    std::shared_ptr<AudioEffect> crush = MakeEffect(AudioEffectCode_Bitcrusher, {{2, 1}, {3, 2}, {4, 1}});
    for (const Case& c : cases) {
        float frame[2] = {c.in, c.in};
        crush->Process(frame, 2, 1);
        EXPECT_EQ(frame[0], c.out) << c.in;
    }

    // The hold length of 3.9 is cut to 3 frames. Frame 5 thus repeats frame 5 - 5 % 3 = 3, within
    // one step of the 16-bit scale.
    std::shared_ptr<AudioEffect> hold = MakeEffect(AudioEffectCode_Bitcrusher, {{2, 3.9}, {3, 16}, {4, 1}});
    std::vector<float> ramp(12);
    for (int32_t f = 0; f < 12; ++f) ramp[f] = 0.01f * float(f + 1);
    std::vector<float> out = ramp;
    hold->Process(out.data(), 1, 12);
    for (int32_t f = 0; f < 12; ++f)
        EXPECT_NEAR(out[f], ramp[f - f % 3], 1.0 / 32767) << "held three frames: " << f;

    auto mixed =
        std::static_pointer_cast<BitcrusherEffect>(MakeEffect(AudioEffectCode_Bitcrusher, {{4, 0.8}}));
    // Changing the mix on a live effect starts a ramp from 0.8 down to 0 over 720 frames.
    mixed->SetParam(4, 0.0);
    std::vector<float> noise = Noise(2, 0.9, 2, 800);
    out = noise;
    mixed->Process(out.data(), 2, 719);
    EXPECT_GT(mixed->GetMix(), 0.0f);
    // Eight bytes are one stereo frame of floats; index 718 is the 719th frame.
    EXPECT_NE(std::memcmp(out.data() + 718 * 2, noise.data() + 718 * 2, 8), 0) << "still wet at frame 719";
    // The ramp goes on where the last block stopped, so the first frame here is the 720th and
    // already dry.
    mixed->Process(out.data() + 719 * 2, 2, 81);
    EXPECT_EQ(mixed->GetMix(), 0.0f);
    EXPECT_EQ(std::memcmp(out.data() + 719 * 2, noise.data() + 719 * 2, sizeof(float) * 81 * 2), 0)
        << "dry from frame 720 on";
}

TEST_F(EffectDynamicsTest, TheDelayReturnsAnImpulseAfterTimeTimesRatePlusOneFrames) {
    struct Case {
        double time;
        int32_t expected;
    };
    // 0.25 s gives 0.25 * 48000 + 1 = 12001 frames, and even a time of 0 delays by one. 9 s is
    // held to the limit of 5 s, hence 240001 again.
    const Case cases[] = {{0.25, 12001}, {0.0, 1}, {5.0, 240001}, {9.0, 240001}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        auto delay = std::static_pointer_cast<DelayEffect>(
            MakeEffect(AudioEffectCode_Delay, {{1, c.time}, {2, 0}, {3, 1}}));
        EXPECT_EQ(delay->Line().GetHeight(), 240001) << "five seconds at 48 kHz";
        const int32_t frames = c.expected + 16;
        std::vector<float> signal(size_t(frames) * 2, 0.0f);
        // The channels get different values and signs, so swapped or mixed channels would show.
        signal[0] = 1.0f;
        signal[1] = -0.5f;
        // The last block is shorter: 12017 frames are 11 blocks of 1024 and one of 753. The line
        // has to keep its position across the calls for the impulse to return at the right frame.
        for (int32_t f = 0; f < frames; f += 1024)
            delay->Process(signal.data() + size_t(f) * 2, 2, std::min(1024, frames - f));
        for (int32_t f = 0; f < frames; ++f) {
            // With the mix at 1 nothing of the dry signal is left, so frame 0 has to read zero as
            // well.
            const float expect0 = f == c.expected ? 1.0f : 0.0f, expect1 = f == c.expected ? -0.5f : 0.0f;
            ASSERT_EQ(signal[size_t(f) * 2], expect0) << f;
            ASSERT_EQ(signal[size_t(f) * 2 + 1], expect1) << f;
        }
    }
}

TEST_F(EffectDynamicsTest, TheDelayMixRampsAndExtraChannelsPastItsPreparedOnesAreLeftAlone) {
    auto delay = std::static_pointer_cast<DelayEffect>(MakeEffect(AudioEffectCode_Delay, {{3, 0.35}}));
    delay->SetParam(3, 1.0);
    std::vector<float> silence(2 * 720, 0.0f);
    delay->Process(silence.data(), 2, 719);
    EXPECT_LT(delay->GetMix(), 1.0f);
    delay->Process(silence.data(), 2, 1);
    // The last step lands on the target itself, so exact equality holds without rounding left over
    // from the ramp.
    EXPECT_EQ(delay->GetMix(), 1.0f) << "exactly, with the 720th frame";

    // Told four channels after a stereo Prepare: channels 2 and 3 pass, no write past the positions.
    std::vector<float> wide = Noise(8, 1.0, 4, 300), out = wide;
    delay->Process(out.data(), 4, 300);
    for (int32_t f = 0; f < 300; ++f) {
        ASSERT_EQ(out[size_t(f) * 4 + 2], wide[size_t(f) * 4 + 2]);
        ASSERT_EQ(out[size_t(f) * 4 + 3], wide[size_t(f) * 4 + 3]);
    }
    // The height is five seconds times the rate plus one, which leaves 1 for a rate of 0.
    delay->Prepare({0, 1});
    EXPECT_EQ(delay->Line().GetHeight(), 1) << "no rate: one frame";
    delay->Prepare({48000, 2});
    EXPECT_EQ(delay->Line().GetHeight(), 240001);
}

TEST_F(EffectDynamicsTest, TheReverbSetsItsFiltersFromSizeAndDampAndGrowsAndShrinksByChannel) {
    auto reverb = std::static_pointer_cast<Reverb1Effect>(
        MakeEffect(AudioEffectCode_Reverb1, {{1, 1}, {2, 0}}, {48000, 1}));
    // The feedback runs from 0.7 at size 0 to 0.98 at size 1. Damp1 is 0.4 times the damp setting
    // and Damp2 is 1 - Damp1.
    EXPECT_FLOAT_EQ(reverb->CombFeedback(), 0.98f);
    EXPECT_EQ(reverb->Damp1(), 0.0f);
    EXPECT_EQ(reverb->Damp2(), 1.0f);
    reverb->SetParam(2, 1.0);
    EXPECT_FLOAT_EQ(reverb->Damp1(), 0.4f);
    EXPECT_FLOAT_EQ(reverb->Damp2(), 0.6f);
    reverb->SetParam(1, kNaN);
    EXPECT_FLOAT_EQ(reverb->CombFeedback(), 0.7f);

    ASSERT_EQ(reverb->PreparedChannels(), 1);
    // The address is kept to prove later that adding a channel does not reallocate the filters of
    // the first.
    const float* even = reverb->CombBuffer(0, 0);
    EXPECT_NE(even, nullptr);
    EXPECT_EQ(reverb->CombBuffer(1, 0), nullptr);
    const int64_t blocksForOne = QxALRecordingHost::LiveBlocks();
    reverb->Prepare({48000, 2});
    EXPECT_EQ(reverb->CombBuffer(0, 0), even) << "the even channel keeps its filters";
    // Indexes 7 and 3 are the last comb and the last all-pass of a channel, so the new channel is
    // complete.
    EXPECT_NE(reverb->CombBuffer(1, 7), nullptr);
    EXPECT_NE(reverb->AllPassBuffer(1, 3), nullptr);
    EXPECT_EQ(QxALRecordingHost::LiveBlocks(), blocksForOne + 12) << "eight combs and four all-passes";
    reverb->Prepare({48000, 1});
    EXPECT_EQ(reverb->CombBuffer(1, 0), nullptr);
    EXPECT_EQ(QxALRecordingHost::LiveBlocks(), blocksForOne);
    // 40 channels are held to 8.
    reverb->Prepare({48000, 40});
    EXPECT_EQ(reverb->PreparedChannels(), 8);
}

TEST_F(EffectDynamicsTest, TheReverbRunsItsPreparedChannelsWhateverItIsToldAndEachFromItsOwnInput) {
    auto stereo = MakeEffect(AudioEffectCode_Reverb1, {{3, 1}});
    auto twin = MakeEffect(AudioEffectCode_Reverb1, {{3, 1}});
    std::vector<float> a(2 * 4000, 0.0f);
    a[0] = 1.0f; // an impulse on the left only
    std::vector<float> b = a;
    // The channel count passed here does not limit the work: the buffer needs room for the
    // prepared channels, or samples past its end would be touched.
    stereo->Process(a.data(), 1, 4000);
    twin->Process(b.data(), 2, 4000);
    EXPECT_EQ(a, b) << "told 1, it processed both prepared channels";
    double left = 0, right = 0;
    // Frame 0 holds the impulse and is left out, so that only the tail is summed.
    for (int32_t f = 1; f < 4000; ++f)
        left += std::fabs(a[size_t(f) * 2]), right += std::fabs(a[size_t(f) * 2 + 1]);
    EXPECT_GT(left, 0.0) << "a tail on the left";
    EXPECT_EQ(right, 0.0) << "no cross-feed to the right";

    // Silence after sound decays to exact zeros instead of lingering as denormals.
    std::vector<float> quiet(2 * 48000 * 4, 0.0f);
    stereo->Process(quiet.data(), 2, 48000 * 4);
    for (float v : quiet) ASSERT_TRUE(v == 0.0f || std::fpclassify(v) == FP_NORMAL) << v;
}

TEST_F(EffectDynamicsTest, TheTremoloSquareSilencesHalfOfEachSecondWithTheOddChannelsOffset) {
    // One cycle per second at full intensity, the odd channel half a cycle ahead, square shape.
    auto tremolo = MakeEffect(AudioEffectCode_Tremolo, {{1, 1}, {2, 1}, {3, 0.5}, {4, 3}});
    const int32_t frames = 96000;
    std::vector<float> signal = Noise(6, 1.0, 2, frames), out = signal;
    for (int32_t f = 0; f < frames; f += 1024)
        tremolo->Process(out.data() + size_t(f) * 2, 2, std::min(1024, frames - f));
    // Phase p of channel 0 is f / 48000; channel 1 runs half a cycle ahead. Near the square's edges the
    // table is interpolated, so a few frames each side are left out.
    auto silentAt = [](double p) { return p < 255.0 / 512 - 0.001; };
    // The table has 512 entries, low up to 255 and high from 256 to 511, so the stretches between
    // 255 and 256 and from 511 back to 0 are slopes. The margin of 0.001 cycle is 48 frames.
    auto passAt = [](double p) { return p > 256.0 / 512 + 0.001 && p < 511.0 / 512 - 0.001; };
    int32_t silent = 0, passed = 0;
    for (int32_t f = 0; f < frames; ++f) {
        for (int32_t c = 0; c < 2; ++c) {
            double p = std::fmod(f / 48000.0 + (c == 1 ? 0.5 : 0.0), 1.0);
            const size_t i = size_t(f) * 2 + c;
            if (silentAt(p)) {
                ASSERT_EQ(out[i], 0.0f) << "frame " << f << " channel " << c;
                ++silent;
            }
            if (passAt(p)) {
                ASSERT_EQ(out[i], signal[i]) << "frame " << f << " channel " << c;
                ++passed;
            }
        }
    }
    // About 95000 of the 192000 samples should fall under each test; these bounds keep the loop
    // from passing with hardly anything compared.
    EXPECT_GT(silent, 90000);
    EXPECT_GT(passed, 90000);
}

TEST_F(EffectDynamicsTest, TremoloIntensityZeroChangesNothingShapesAreHeldAndNoChannelsOnlyMoveTheSmoother) {
    auto still = MakeEffect(AudioEffectCode_Tremolo, {{2, 0}});
    std::vector<float> signal = Noise(12, 1.0, 2, 2048), out = signal;
    still->Process(out.data(), 2, 2048);
    EXPECT_EQ(out, signal);

    struct Case {
        double asked;
        int32_t kept;
    };
    // Shapes are cut to whole numbers and held to 0..4. 1e300 fits no int32_t, and converting it
    // unclamped is undefined in C++.
    for (const Case& c : {Case{-3, 0}, Case{4.9, 4}, Case{2.7, 2}, Case{kNaN, 0}, Case{1e300, 4}}) {
        auto tremolo =
            std::static_pointer_cast<TremoloEffect>(MakeEffect(AudioEffectCode_Tremolo, {{4, c.asked}}));
        EXPECT_EQ(tremolo->Oscillator(5).Shape(), c.kept) << c.asked;
        // The same value is given once at creation and once to the live effect, and different
        // channels' oscillators are read, so both routes are covered.
        tremolo->SetParam(4, c.asked);
        EXPECT_EQ(tremolo->Oscillator(0).Shape(), c.kept) << c.asked;
    }

    auto tremolo = std::static_pointer_cast<TremoloEffect>(MakeEffect(AudioEffectCode_Tremolo, {{2, 1}}));
    tremolo->SetParam(2, 0.0);
    const double phase = tremolo->Oscillator(0).Phase();
    out = signal;
    // With no channels there is nothing to write, yet the 38 frames still move the smoothed
    // intensity towards 0.
    tremolo->Process(out.data(), 0, 38);
    EXPECT_EQ(out, signal);
    EXPECT_EQ(tremolo->Oscillator(0).Phase(), phase) << "the oscillators stay";
    double s = 1.0;
    // One-pole smoothing, old value times a plus target times 1 - a. The target is 0, so s ends as
    // a to the 38th power, about 0.37.
    for (int i = 0; i < 38; ++i) s = s * 0.9741597840043463 + 0.0 * 0.02584021599565367;
    EXPECT_DOUBLE_EQ(tremolo->CurrentIntensity(), s);
    EXPECT_NEAR(tremolo->CurrentIntensity(), std::exp(-1.0), 0.01) << "63% of the step after 38 frames";
}

TEST_F(EffectDynamicsTest, TheOscillatorReadsItsTablesWithTheirWrapAndClampsItsSettings) {
    for (int32_t shape = 0; shape < 5; ++shape) {
        LFO lfo;
        lfo.SetShape(shape);
        const double first = lfo.Next();
        // At phase 0 the first shape starts from its top and the others from 0.
        EXPECT_EQ(first, shape == 0 ? 1.0 : 0.0) << shape;
        for (int i = 0; i < 5; ++i) EXPECT_EQ(lfo.Next(), first) << "no rate set: the same value";
    }
    LFO sine;
    sine.SetShape(2);
    sine.SetPhase(0.25, false);
    EXPECT_DOUBLE_EQ(sine.Next(), 0.5);

    LFO fast;
    fast.SetFrequency(25);
    EXPECT_EQ(fast.Frequency(), 20.0);
    // The increment is in cycles per frame and uses 48000 without a rate having been set; the 25
    // asked for was held to 20.
    EXPECT_EQ(fast.Increment(), 20.0 / 48000);
    fast.SetFrequency(kNaN);
    EXPECT_EQ(fast.Frequency(), 0.0);
    fast.SetShape(-2);
    EXPECT_EQ(fast.Shape(), 0);
    fast.SetShape(9);
    EXPECT_EQ(fast.Shape(), 4);

    LFO offset;
    offset.SetPhase(0.75, false);
    offset.SetOffset(0.5);
    // 0.75 + 0.5 = 1.25 wraps round to 0.25.
    EXPECT_DOUBLE_EQ(offset.Phase(), 0.25);

    LFO ramp;
    ramp.SetPhase(0.999, false);
    // The position is 511.488, past the last entry, so the value is blended with entry 0 instead
    // of reading beyond the table: 1/512 plus 0.488 of the way up to 1, about 0.489.
    const double p = 0.999 * 512, f = p - 511;
    const double* table = LFO::Table(0);
    ASSERT_NE(table, nullptr);
    EXPECT_DOUBLE_EQ(table[511], 1.0 / 512);
    EXPECT_DOUBLE_EQ(ramp.Next(), table[511] + (table[0] - table[511]) * f);
}

TEST_F(EffectDynamicsTest, AFailedTableAllocationGivesOneAndTheNextInitTriesAgain) {
    // The tables are shared by all oscillators. Unless they are released first, the new one would
    // find them built and allocate nothing.
    LFO::ReleaseTables();
    QxALAllocatorFunctions failing = QxALRecordingHost::Allocator();
    failing.Allocate = [](size_t) -> void* { return nullptr; };
    ASSERT_EQ(QxAL_SetAllocatorFunctions(&failing), QxAL_Success);
    LFO lfo;
    lfo.SetShape(1);
    lfo.SetPhase(0.5, false);
    EXPECT_EQ(LFO::Table(1), nullptr);
    // Without a table the oscillator gives 1 whatever its phase; with one, the same settings give
    // 0.5 below.
    EXPECT_EQ(lfo.Next(), 1.0);

    // The working allocator has to be back before Init, which then builds the missing tables. The
    // checks since the swap are EXPECT, so a failure there still reaches this line and later tests
    // are not left with the failing one.
    ASSERT_EQ(QxAL_SetAllocatorFunctions(&QxALRecordingHost::Allocator()), QxAL_Success);
    lfo.Init();
    lfo.SetShape(1);
    lfo.SetPhase(0.5, false);
    ASSERT_NE(LFO::Table(1), nullptr);
    EXPECT_DOUBLE_EQ(lfo.Next(), 0.5);
}
