/*
 * Checks the audio effects through their public calls: what the factory makes, how parameters are
 * clamped, and what processing does to interleaved float samples. Filter responses are measured by
 * running a sine through an effect and comparing the level with a magnitude computed independently
 * from Cookbook. Other tests compare whole buffers against the untouched input or against a second
 * effect fed the same samples. Effects carry state from one Process call to the next, so the tests
 * make new ones where earlier samples would disturb the result. Parameters are set by index: 0 is
 * bypass, and for the biquads 1 is frequency, 2 is Q and 3 is gain.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "QxAL/src/AudioMixer.h"
#include "QxAL/src/Effects/Biquad.h"
#include "QxAL/src/Effects/DelayReverb.h"
#include "QxAL/src/Effects/Dynamics.h"
#include "QxAL/src/Effects/EQEffect.h"
#include "QxAL/src/Effects/TremoloEffect.h"
#include "support/QxALEffects.h"

namespace effects_filters_test {

namespace {

class EffectFilterTest : public QxALEffectTest {};

// NaN compares false with every number, so a plain pair of less-than and greater-than checks would
// let it through. The tests below expect it to land on a parameter's minimum, or on "off" for
// bypass.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The cookbook's normalised coefficients, written out here from the formulas with 2 pi in single
// precision, to compare the filters' response with.
struct Expected {
    // There is no a0 because the other five are already divided by it.
    double b0, b1, b2, a1, a2;
};
// The gain is a linear factor on amplitude, not decibels, and A is its square root. For the peak
// at f0 the response reduces to (alpha * A) / (alpha / A) = A * A, so a gain of 4 gives A = 2 and
// a peak of 4. The pass filters compute A but do not use it.
Expected Cookbook(int32_t type, double rate, double f0, double q, double gain) {
    const double w0 = 6.2831854820251465 * f0 / rate, cs = std::cos(w0), alpha = std::sin(w0) / (2 * q);
    const double A = std::sqrt(gain), sa = 2 * std::sqrt(A) * alpha;
    double b0, b1, b2, a0, a1, a2;
    switch (type) {
    case AudioEffectCode_LPF2:
        b0 = (1 - cs) / 2, b1 = 1 - cs, b2 = (1 - cs) / 2, a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
        break;
    case AudioEffectCode_HPF2:
        b0 = (1 + cs) / 2, b1 = -(1 + cs), b2 = (1 + cs) / 2, a0 = 1 + alpha, a1 = -2 * cs, a2 = 1 - alpha;
        break;
    case AudioEffectCode_HiShelf:
        b0 = A * ((A + 1) + (A - 1) * cs + sa), b1 = -2 * A * ((A - 1) + (A + 1) * cs);
        b2 = A * ((A + 1) + (A - 1) * cs - sa), a0 = (A + 1) - (A - 1) * cs + sa;
        a1 = 2 * ((A - 1) - (A + 1) * cs), a2 = (A + 1) - (A - 1) * cs - sa;
        break;
    case AudioEffectCode_LoShelf:
        b0 = A * ((A + 1) - (A - 1) * cs + sa), b1 = 2 * A * ((A - 1) - (A + 1) * cs);
        b2 = A * ((A + 1) - (A - 1) * cs - sa), a0 = (A + 1) + (A - 1) * cs + sa;
        a1 = -2 * ((A - 1) + (A + 1) * cs), a2 = (A + 1) + (A - 1) * cs - sa;
        break;
    default: // the peaking equaliser
        b0 = 1 + alpha * A, b1 = -2 * cs, b2 = 1 - alpha * A, a0 = 1 + alpha / A, a1 = -2 * cs,
        a2 = 1 - alpha / A;
        break;
    }
    // Dividing by a0 puts the values in the same form as the effect's own coefficients, which lets
    // tests compare b0 directly as well as the response.
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// Runs a two-second stereo sine through the effect in 1,024-frame blocks and measures the second
// second of channel 1.
double MeasuredGainDb(AudioEffect& effect, double hz) {
    // At 48,000 Hz the first 48,000 frames give the filter time to settle. Measuring from the
    // start would mix the transient into the steady level.
    const int32_t frames = 96000;
    std::vector<float> signal = Sine(hz, 0.5, 2, frames);
    // 96,000 is not a multiple of 1,024: after 93 full blocks, 768 frames remain, and std::min
    // keeps the last call inside the buffer. The filter must carry its state across these calls,
    // or each block edge would disturb the sine.
    for (int32_t f = 0; f < frames; f += 1024)
        effect.Process(signal.data() + size_t(f) * 2, 2, std::min(1024, frames - f));
    // Dividing by the input amplitude of 0.5 turns the measured level into a gain, so an unchanged
    // sine reads 0 dB.
    return Decibels(Amplitude(signal, 1, 2, hz, 48000, 96000) / 0.5);
}

} // namespace

TEST_F(EffectFilterTest, TheFactoryMakesEachTypeItsClassTakingTheNextIdAndNothingOutsideTheCodes) {
    // Indexed by type code, so the order must follow the codes. A new code needs an entry here, or
    // the loop below reads past the end of the table.
    const std::type_info* classes[] = {
        &typeid(BitcrusherEffect), &typeid(DelayEffect),   &typeid(GainEffect),    &typeid(HPF2Effect),
        &typeid(LPF2Effect),       &typeid(Reverb1Effect), &typeid(TremoloEffect), &typeid(PeakEQEffect),
        &typeid(HiShelfEffect),    &typeid(LoShelfEffect), &typeid(EQEffect),      &typeid(CompressorEffect),
    };
    // The ids made before this test are unknown, so one effect is created just to learn where the
    // counter stands. From here on, any other effect created in between would break the +1 checks.
    int32_t previous = MakeEffect(AudioEffectCode_Gain)->GetId();
    for (int32_t type = 0; type < AudioEffectCode_Count; ++type) {
        SCOPED_TRACE(type);
        std::shared_ptr<AudioEffect> effect = MakeEffect(type);
        ASSERT_NE(effect, nullptr);
        // typeid gives the dynamic type when applied to a reference to a polymorphic object, so
        // this names the derived class and not AudioEffect.
        const AudioEffect& made = *effect;
        EXPECT_EQ(typeid(made), *classes[type]);
        EXPECT_EQ(effect->GetId(), previous + 1);
        EXPECT_FALSE(effect->GetBypass());
        previous = effect->GetId();
    }
    double params[8] = {};
    EXPECT_EQ(AudioEffect_Create(12, params, {48000, 2}), nullptr);
    EXPECT_EQ(AudioEffect_Create(-1, params, {48000, 2}), nullptr);
    {
        AudioBus bus(0, nullptr); // its gain stage is an effect too
        EXPECT_EQ(bus.GetGainStage().GetId(), previous + 1) << "refused types took no id";
        previous = bus.GetGainStage().GetId();
    }
    std::shared_ptr<AudioEffect> fromDefaults = AudioEffect_Create(AudioEffectCode_LPF2, nullptr, {48000, 2});
    ASSERT_NE(fromDefaults, nullptr);
    EXPECT_EQ(fromDefaults->GetId(), previous + 1);
    EXPECT_DOUBLE_EQ(static_cast<BiquadEffect&>(*fromDefaults).GetFrequency(), 500.0)
        << "null params: the defaults";
}

TEST_F(EffectFilterTest, EachBiquadSettlesToTheCookbookMagnitudeBelowAtAndAboveItsCorner) {
    struct Case {
        int32_t type;
        double corner, q, gain;
    };
    // The corner values are easy to check by hand. A pass filter's magnitude there equals Q, so
    // 1.5 is about +3.5 dB. A shelf is halfway in decibels: gain 0.25 gives a factor of 0.5, about
    // -6 dB. The peak reaches its full gain of 4, about +12 dB.
    const Case cases[] = {
        {AudioEffectCode_LPF2, 1000, 1.5, 1},     {AudioEffectCode_HPF2, 1000, 1.5, 1},
        {AudioEffectCode_HiShelf, 2000, 1, 0.25}, {AudioEffectCode_LoShelf, 500, 1, 0.1},
        {AudioEffectCode_PeakEQ, 1500, 2, 4},
    };
    for (const Case& c : cases) {
        for (double hz : {c.corner / 4, c.corner, c.corner * 4}) {
            SCOPED_TRACE(testing::Message() << "type " << c.type << " at " << hz << " Hz");
            // A new effect for each frequency keeps the previous sine's tail out of the
            // measurement.
            std::shared_ptr<AudioEffect> effect = MakeEffect(c.type, {{1, c.corner}, {2, c.q}});
            effect->SetParam(3, c.gain); // ignored by the pass filters
            const Expected k = Cookbook(c.type, 48000, c.corner, c.q, c.gain);
            const double expected = Decibels(BiquadMagnitude(k.b0, k.b1, k.b2, k.a1, k.a2, hz, 48000));
            EXPECT_NEAR(MeasuredGainDb(*effect, hz), expected, 0.05);
        }
    }
}

TEST_F(EffectFilterTest, ShelvesAtGainOnePassTheSignalAndTheDefaultLowShelfCutsFortyDecibels) {
    for (int32_t type : {AudioEffectCode_LoShelf, AudioEffectCode_HiShelf}) {
        SCOPED_TRACE(type);
        std::shared_ptr<AudioEffect> flat = MakeEffect(type, {{3, 1.0}});
        std::vector<float> noise = Noise(7, 0.9, 2, 4096);
        std::vector<float> out = noise;
        flat->Process(out.data(), 2, 4096);
        // With gain 1, A is 1 and the shelf's numerator and denominator become equal, so the
        // filter is an identity on paper. The tolerance leaves room for rounding in the recursive
        // arithmetic.
        for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], noise[i], 4e-7) << i;
    }
    std::shared_ptr<AudioEffect> cut = MakeEffect(AudioEffectCode_LoShelf);
    // -40 dB is an amplitude factor of 0.01. 20 Hz is low enough to be on the shelf's floor, not
    // on its slope.
    EXPECT_NEAR(MeasuredGainDb(*cut, 20), -40.0, 0.2);
}

TEST_F(EffectFilterTest, FrequenciesAreHeldToPointFourFiveOfTheRateAndTheRowMinimumButNotReheldByPrepare) {
    struct Case {
        double asked;
        int32_t rate;
        double kept;
    };
    // The upper limit depends on the rate: 0.45 * 48,000 = 21,600 and 0.45 * 22,050 = 9,922.5. 5
    // is raised to the minimum of 10, NaN ends there too, and 15,000 lies inside the range and is
    // kept.
    const Case cases[] = {
        {30000, 48000, 21600}, {30000, 22050, 9922.5}, {5, 48000, 10},
        {kNaN, 48000, 10},     {15000, 48000, 15000},
    };
    for (int32_t type : {AudioEffectCode_LPF2, AudioEffectCode_HPF2, AudioEffectCode_HiShelf,
                         AudioEffectCode_LoShelf, AudioEffectCode_PeakEQ}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "type " << type << " asked " << c.asked << " at " << c.rate);
            auto made = std::static_pointer_cast<BiquadEffect>(MakeEffect(type, {{1, c.asked}}, {c.rate, 2}));
            EXPECT_DOUBLE_EQ(made->GetFrequency(), c.kept);
            // The same request goes in a second way, through SetParam after creation, because both
            // routes must clamp alike.
            auto set = std::static_pointer_cast<BiquadEffect>(MakeEffect(type, {}, {c.rate, 2}));
            set->SetParam(1, c.asked);
            EXPECT_DOUBLE_EQ(set->GetFrequency(), c.kept);
        }
    }
    // 20,000 is below the 21,600 limit at 48,000 Hz, so it is stored as asked. The later Prepare
    // lowers the limit to 9,922.5 but must change only the rate and the coefficients.
    auto lpf = std::static_pointer_cast<BiquadEffect>(MakeEffect(AudioEffectCode_LPF2, {{1, 20000}}));
    lpf->Prepare({22050, 2});
    EXPECT_DOUBLE_EQ(lpf->GetFrequency(), 20000.0) << "kept although above 0.45 x 22,050";
    EXPECT_EQ(lpf->GetSampleRate(), 22050);
    const Expected k = Cookbook(AudioEffectCode_LPF2, 22050, 20000, 1.5, 1);
    EXPECT_DOUBLE_EQ(lpf->GetCoefficients().b0, k.b0) << "recomputed at the new rate";
}

TEST_F(EffectFilterTest, NaNAndOutOfRangeParametersEndInTheRowAndUnknownIndicesChangeNothing) {
    auto peak = std::static_pointer_cast<BiquadEffect>(MakeEffect(AudioEffectCode_PeakEQ));
    const BiquadCoefficients before = peak->GetCoefficients();
    peak->SetParam(4, 123.0);
    // Read as a signed number this index is -1, so a range check done on signed values with only
    // an upper bound would accept it.
    peak->SetParam(0xffffffffu, 5.0);
    const BiquadCoefficients after = peak->GetCoefficients();
    // Comparing bytes is stricter than comparing values: even a recomputation that differed in the
    // last bit would show.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    EXPECT_FALSE(peak->GetBypass());
    peak->SetParam(2, kNaN);
    EXPECT_EQ(peak->GetQ(), 1.0);
    peak->SetParam(2, 1e9);
    EXPECT_EQ(peak->GetQ(), 100.0);
    peak->SetParam(3, kNaN);
    EXPECT_EQ(peak->GetGain(), 0.000001);
    // Infinity is clamped to the largest finite double, so the stored gain stays finite.
    peak->SetParam(3, std::numeric_limits<double>::infinity());
    EXPECT_EQ(peak->GetGain(), std::numeric_limits<double>::max());

    auto lpf = std::static_pointer_cast<BiquadEffect>(MakeEffect(AudioEffectCode_LPF2));
    const BiquadCoefficients lpfBefore = lpf->GetCoefficients();
    lpf->SetParam(3, 0.5); // a pass filter has no gain row
    const BiquadCoefficients lpfAfter = lpf->GetCoefficients();
    EXPECT_EQ(std::memcmp(&lpfBefore, &lpfAfter, sizeof lpfBefore), 0);
}

TEST_F(EffectFilterTest, ABiquadWithoutARateYetPassesTheSignalUntilPrepared) {
    // At rate 0 the upper limit is 0.45 * 0 = 0, which is below the minimum of 10, and the minimum
    // wins. The asked 2,000 is not remembered, which is why the coefficients after Prepare are
    // those of 10 Hz.
    auto lpf = std::static_pointer_cast<BiquadEffect>(MakeEffect(AudioEffectCode_LPF2, {{1, 2000}}, {0, 0}));
    std::vector<float> signal = Noise(3, 1.0, 2, 256), out = signal;
    lpf->Process(out.data(), 2, 256);
    EXPECT_EQ(out, signal);
    lpf->Prepare({48000, 2});
    const Expected k = Cookbook(AudioEffectCode_LPF2, 48000, 10, 1.5, 1);
    EXPECT_DOUBLE_EQ(lpf->GetCoefficients().b0, k.b0)
        << "made at rate 0, the frequency was held to the minimum";
}

TEST_F(EffectFilterTest, BypassLeavesSamplesBitIdenticalWhileStateRunsOnForEveryType) {
    const int32_t frames = 4096, half = 2048;
    std::vector<float> signal = Noise(11, 0.8, 2, frames);
    for (int32_t type = 0; type < AudioEffectCode_Count; ++type) {
        SCOPED_TRACE(type);
        std::shared_ptr<AudioEffect> bypassed = MakeEffect(type, {{0, 0.3}});
        // The twin gets the same input and the same block sizes, and differs only in not being
        // bypassed for the first half.
        std::shared_ptr<AudioEffect> twin = MakeEffect(type);
        ASSERT_TRUE(bypassed->GetBypass()) << "0.3 counts as on";
        if (type == AudioEffectCode_EQ) { // with a band that changes the samples
            auto band = MakeEffect(AudioEffectCode_Gain, {{1, 0.25}});
            static_cast<EQEffect&>(*bypassed).SetBand(3, band);
            static_cast<EQEffect&>(*twin).SetBand(3, band);
            // One band object runs in both: the twin's result is what the band gives.
        }
        std::vector<float> a = signal, b = signal;
        bypassed->Process(a.data(), 2, half);
        twin->Process(b.data(), 2, half);
        EXPECT_EQ(std::memcmp(a.data(), signal.data(), sizeof(float) * half * 2), 0) << "bit-identical";
        bypassed->SetParam(0, 0.0);
        EXPECT_FALSE(bypassed->GetBypass());
        // The offset counts floats, not frames: 2,048 frames of two channels are 4,096 samples. If
        // bypass had frozen the state during the first half, filters, delays and the compressor
        // would start this half from a different point than the twin.
        bypassed->Process(a.data() + half * 2, 2, half);
        twin->Process(b.data() + half * 2, 2, half);
        if (type == AudioEffectCode_EQ) continue; // the shared band was stepped twice
        EXPECT_EQ(std::memcmp(a.data() + half * 2, b.data() + half * 2, sizeof(float) * half * 2), 0)
            << "from the switch on, the same samples as a twin never bypassed";
        bypassed->SetParam(0, kNaN);
        EXPECT_FALSE(bypassed->GetBypass()) << "NaN is off";
    }
}

TEST_F(EffectFilterTest, TheEqualiserRunsItsLiveBandsInOrderAndRestoresTheDryInputWhenBypassed) {
    auto eq = std::static_pointer_cast<EQEffect>(MakeEffect(AudioEffectCode_EQ));
    std::vector<float> signal = Noise(5, 0.5, 2, 512);
    std::vector<float> out = signal;
    eq->Process(out.data(), 2, 512);
    EXPECT_EQ(out, signal) << "empty slots leave the samples";

    // A slot does not keep its effect alive, so these pointers must outlive the Process calls that
    // are meant to use the bands.
    std::shared_ptr<AudioEffect> half = MakeEffect(AudioEffectCode_Gain, {{1, 0.5}});
    std::shared_ptr<AudioEffect> quarter = MakeEffect(AudioEffectCode_Gain, {{1, 0.25}});
    eq->SetBand(0, half);
    eq->SetBand(7, quarter);
    // Clamping 8 to the last slot would replace quarter with half, and the total factor would be
    // 0.25 instead of the expected 0.125.
    eq->SetBand(8, half);  // outside the slots
    eq->SetBand(-1, half); // likewise
    out = signal;
    eq->Process(out.data(), 2, 512);
    // Each band writes floats back before the next one reads them, hence the two casts. The
    // factors are powers of two, so exact equality is a fair demand.
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], float(float(signal[i] * 0.5) * 0.25)) << i;

    eq->SetParam(0, 1);
    out = signal;
    eq->Process(out.data(), 2, 512);
    EXPECT_EQ(out, signal) << "bypassed: the dry input, though the bands changed the samples";

    eq->SetParam(0, 0);
    // This was the only owner, so the slot now reads as empty and the chain falls back to half's
    // factor of 0.5 without any SetBand call.
    quarter.reset(); // the band's effect is released
    EXPECT_EQ(eq->GetBand(7), nullptr);
    out = signal;
    eq->Process(out.data(), 2, 512);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], float(signal[i] * 0.5)) << i;
    EXPECT_EQ(eq->GetBand(0), half);
}

TEST_F(EffectFilterTest, PerChannelStateCoversEightChannelsAndFurtherSamplesOfAFrameAreLeftAlone) {
    const int32_t channels = 10, frames = 256;
    for (int32_t type : {AudioEffectCode_LPF2, AudioEffectCode_HPF2, AudioEffectCode_PeakEQ,
                         AudioEffectCode_Compressor, AudioEffectCode_Bitcrusher, AudioEffectCode_Tremolo}) {
        SCOPED_TRACE(type);
        std::shared_ptr<AudioEffect> effect = MakeEffect(type, {}, {48000, channels});
        if (type == AudioEffectCode_Tremolo) effect->SetParam(1, 20); // moving
        std::vector<float> signal = Noise(9, 1.0, channels, frames), out = signal;
        effect->Process(out.data(), channels, frames);
        int32_t changed = 0;
        for (int32_t f = 0; f < frames; ++f) {
            for (int32_t c = 0; c < channels; ++c) {
                // Samples are interleaved by frame: with ten channels, frame 2 of channel 8 is at
                // 2 * 10 + 8 = 28. The stride stays ten although only eight channels are
                // processed.
                const size_t i = size_t(f) * channels + c;
                if (c >= 8) {
                    ASSERT_EQ(out[i], signal[i]) << "channel " << c << " frame " << f;
                }
                changed += out[i] != signal[i];
            }
        }
        // One channel holds 256 samples, so more than 256 changes cannot come from a single
        // channel.
        EXPECT_GT(changed, frames) << "the first eight were processed";
        std::vector<float> none = signal;
        effect->Process(none.data(), 0, frames);
        effect->Process(none.data(), 2, 0);
        // Both arguments are negative, so their product is +3. A check on the sample count alone
        // would take this for a real block.
        effect->Process(none.data(), -3, -1);
        EXPECT_EQ(none, signal) << "no channels or frames: nothing";
    }
}

TEST_F(EffectFilterTest, NoChannelsOrNoFramesLeaveTheSamplesOfEveryType) {
    const std::vector<float> signal = Noise(13, 1.0, 2, 64);
    for (int32_t type = 0; type < AudioEffectCode_Count; ++type) {
        SCOPED_TRACE(type);
        // Bypass is set off explicitly, so unchanged samples must come from the empty block and
        // not from the bypass path.
        std::shared_ptr<AudioEffect> effect = MakeEffect(type, {{0, 0}});
        std::vector<float> out = signal;
        // Here only one argument is invalid in each call, so the channel check and the frame check
        // are each tested alone.
        effect->Process(out.data(), 0, 64);
        effect->Process(out.data(), -3, 64);
        effect->Process(out.data(), 2, 0);
        effect->Process(out.data(), 2, -1);
        EXPECT_EQ(out, signal);
    }
}

} // namespace effects_filters_test
