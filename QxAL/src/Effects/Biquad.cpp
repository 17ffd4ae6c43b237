/*
 * Second-order filters for low pass, high pass, shelves and peak, run in place on interleaved
 * samples. Each effect type passes its design function to BiquadEffect, which limits and stores
 * the settings and turns them into five coefficients in Update. The constructor, Prepare and
 * SetParam all go through Update after a change that affects the design. Process then loads the
 * coefficients once per block and runs the recursion, carrying each channel's last two inputs and
 * outputs from block to block.
 */
#include "QxAL/src/Effects/Biquad.h"

#include <algorithm>
#include <cmath>

namespace {

// Divides by a0 so that the recursion needs no division per sample; a0 must not be 0. The result
// is ordered b0, b1, b2, a1, a2.
BiquadCoefficients Normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

} // namespace

// The gain is unnamed and ignored; it is there so that all designs share one signature. At rate
// 48000, frequency 12000 and q 0.5, cs is about 0 and alpha 1, giving b = 0.25, 0.5, 0.25 with a1
// and a2 about 0: gain 1 at 0 Hz, 0 at half the rate.
BiquadCoefficients Biquad_LowPass(double rate, double frequency, double q, double) {
    const double w0 = kTwoPiSingle * frequency / rate;
    const double cs = std::cos(w0), alpha = std::sin(w0) / (2.0 * q);
    return Normalised((1.0 - cs) / 2.0, 1.0 - cs, (1.0 - cs) / 2.0, 1.0 + alpha, -2.0 * cs, 1.0 - alpha);
}

// Same denominator as the low pass. The b terms sum to zero, so a constant input fades to silence,
// while the gain at half the rate is 1.
BiquadCoefficients Biquad_HighPass(double rate, double frequency, double q, double) {
    const double w0 = kTwoPiSingle * frequency / rate;
    const double cs = std::cos(w0), alpha = std::sin(w0) / (2.0 * q);
    return Normalised((1.0 + cs) / 2.0, -(1.0 + cs), (1.0 + cs) / 2.0, 1.0 + alpha, -2.0 * cs, 1.0 - alpha);
}

// The gain is a linear factor, not decibels. A gain of 4 makes A = 2: high frequencies approach A
// * A = 4 times their level, and 0 Hz stays at 1.
BiquadCoefficients Biquad_HighShelf(double rate, double frequency, double q, double gain) {
    const double A = std::sqrt(gain), w0 = kTwoPiSingle * frequency / rate;
    const double cs = std::cos(w0), alpha = std::sin(w0) / (2.0 * q), sa = 2.0 * std::sqrt(A) * alpha;
    return Normalised(A * ((A + 1) + (A - 1) * cs + sa), -2.0 * A * ((A - 1) + (A + 1) * cs),
                      A * ((A + 1) + (A - 1) * cs - sa), (A + 1) - (A - 1) * cs + sa,
                      2.0 * ((A - 1) - (A + 1) * cs), (A + 1) - (A - 1) * cs - sa);
}

// Mirror of the high shelf, with the signs of the cs terms swapped: 0 Hz gets the full gain and
// half the rate stays at 1.
BiquadCoefficients Biquad_LowShelf(double rate, double frequency, double q, double gain) {
    const double A = std::sqrt(gain), w0 = kTwoPiSingle * frequency / rate;
    const double cs = std::cos(w0), alpha = std::sin(w0) / (2.0 * q), sa = 2.0 * std::sqrt(A) * alpha;
    return Normalised(A * ((A + 1) - (A - 1) * cs + sa), 2.0 * A * ((A - 1) - (A + 1) * cs),
                      A * ((A + 1) - (A - 1) * cs - sa), (A + 1) + (A - 1) * cs + sa,
                      -2.0 * ((A - 1) + (A + 1) * cs), (A + 1) + (A - 1) * cs - sa);
}

// The gain applies in full at the centre frequency and falls to 1 at 0 Hz and half the rate. It
// must be above 0, because alpha / A divides by its root. With a gain of 1 numerator and
// denominator match, and the signal passes unchanged.
BiquadCoefficients Biquad_Peak(double rate, double frequency, double q, double gain) {
    const double A = std::sqrt(gain), w0 = kTwoPiSingle * frequency / rate;
    const double cs = std::cos(w0), alpha = std::sin(w0) / (2.0 * q);
    return Normalised(1.0 + alpha * A, -2.0 * cs, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * cs,
                      1.0 - alpha / A);
}

// params must hold three values, or four when hasGain is set. Update comes last because it reads
// all the stored settings.
BiquadEffect::BiquadEffect(int32_t type, Design design, bool hasGain, const double* params,
                           const AudioDeviceFormat& format)
    : m_type(type), m_design(design), m_hasGain(hasGain), m_sampleRate(format.sampleRate) {
    SetBypass(params[0]);
    m_frequency.Store(AudioEffect_LimitFrequency(m_type, 1, params[1], format.sampleRate));
    m_q.Store(AudioEffect_Clamp(m_type, 2, params[2]));
    if (m_hasGain) m_gain.Store(AudioEffect_Clamp(m_type, 3, params[3]));
    Update();
}

void BiquadEffect::Update() {
    const int32_t rate = m_sampleRate.Load();
    BiquadCoefficients c;
    // The designs divide by the rate, so without a positive one the default coefficients are
    // stored instead.
    if (rate > 0) c = m_design(rate, m_frequency.Load(), m_q.Load(), m_gain.Load());
    m_b0.Store(c.b0);
    m_b1.Store(c.b1);
    m_b2.Store(c.b2);
    m_a1.Store(c.a1);
    m_a2.Store(c.a2);
}

BiquadCoefficients BiquadEffect::GetCoefficients() const {
    return {m_b0.Load(), m_b1.Load(), m_b2.Load(), m_a1.Load(), m_a2.Load()};
}

void BiquadEffect::Prepare(const AudioDeviceFormat& format) {
    // The stored frequency is kept as it is, even above 0.45 x a lower new rate.
    m_sampleRate.Store(format.sampleRate);
    // The coefficients depend on frequency over rate: a set made for 1000 Hz at 48000 would act at
    // 2000 Hz at 96000.
    Update();
}

void BiquadEffect::SetParam(uint32_t index, double value) {
    switch (index) {
    case 0:
        SetBypass(value);
        // Bypass does not enter the design, so the coefficients are left alone.
        return;
    case 1:
        m_frequency.Store(AudioEffect_LimitFrequency(m_type, 1, value, m_sampleRate.Load()));
        break;
    case 2:
        m_q.Store(AudioEffect_Clamp(m_type, 2, value));
        break;
    case 3:
        // For types without a gain, index 3 is treated like an unknown one.
        if (!m_hasGain) return;
        m_gain.Store(AudioEffect_Clamp(m_type, 3, value));
        break;
    default:
        return;
    }
    Update();
}

namespace {

// One block over N channels (all channels of the frame when N matches, else the first n of them): the
// channels' recursions are independent, so running them side by side frame by frame overlaps their
// latencies. The history lives in locals for the block: written through samples, members could alias.
template <int32_t N, bool Write>
void RunBiquad(const BiquadCoefficients& k, float* samples, int32_t n, int32_t stride, int32_t frames,
               float* x1s, float* x2s, float* y1s, float* y2s) {
    // N = 0 means the count is known only at run time; a fixed N gives the compiler a constant
    // loop bound.
    const int32_t count = N > 0 ? N : n;
    float x1[kEffectMaxChannels], x2[kEffectMaxChannels], y1[kEffectMaxChannels], y2[kEffectMaxChannels];
    for (int32_t c = 0; c < count; ++c) x1[c] = x1s[c], x2[c] = x2s[c], y1[c] = y1s[c], y2[c] = y2s[c];
    for (int32_t f = 0; f < frames; ++f, samples += stride) {
        for (int32_t c = 0; c < count; ++c) {
            const double v = samples[c];
            // Computed in double from float history. Each channel uses only its own history, and
            // stepping by stride leaves further channels in the frame untouched.
            const double y = k.b0 * v + k.b1 * x1[c] + k.b2 * x2[c] - k.a1 * y1[c] - k.a2 * y2[c];
            // The older value must be moved before the newer one is overwritten, or both would
            // hold the same sample.
            x2[c] = x1[c];
            x1[c] = float(v);
            y2[c] = y1[c];
            y1[c] = float(y);
            if constexpr (Write) samples[c] = y1[c];
        }
    }
    // Saved so that the next block continues the recursion without a break at the boundary.
    for (int32_t c = 0; c < count; ++c) x1s[c] = x1[c], x2s[c] = x2[c], y1s[c] = y1[c], y2s[c] = y2[c];
}

// Picks the fixed-size loops for mono and stereo; other counts use the run-time one.
template <bool Write>
void RunBiquad(const BiquadCoefficients& k, float* samples, int32_t n, int32_t stride, int32_t frames,
               float* x1, float* x2, float* y1, float* y2) {
    switch (n) {
    case 1:
        return RunBiquad<1, Write>(k, samples, n, stride, frames, x1, x2, y1, y2);
    case 2:
        return RunBiquad<2, Write>(k, samples, n, stride, frames, x1, x2, y1, y2);
    default:
        return RunBiquad<0, Write>(k, samples, n, stride, frames, x1, x2, y1, y2);
    }
}

} // namespace

void BiquadEffect::Process(float* samples, int32_t channels, int32_t frames) {
    if (channels < 1 || frames < 1) return;
    const int32_t n = std::min(channels, kEffectMaxChannels);
    // One copy serves the whole block, so a parameter change made during it is heard from the next
    // block on.
    const BiquadCoefficients k = GetCoefficients();
    // The recursion also runs while bypassed, without writing samples, so the history follows the
    // input and switching bypass off does not resume from stale values.
    if (GetBypass()) {
        RunBiquad<false>(k, samples, n, channels, frames, m_x1, m_x2, m_y1, m_y2);
    } else {
        RunBiquad<true>(k, samples, n, channels, frames, m_x1, m_x2, m_y1, m_y2);
    }
}

// The five types differ only in parameter rows, design function and whether they take a gain.
LPF2Effect::LPF2Effect(const double* params, const AudioDeviceFormat& format)
    : BiquadEffect(AudioEffectCode_LPF2, Biquad_LowPass, false, params, format) {}
HPF2Effect::HPF2Effect(const double* params, const AudioDeviceFormat& format)
    : BiquadEffect(AudioEffectCode_HPF2, Biquad_HighPass, false, params, format) {}
HiShelfEffect::HiShelfEffect(const double* params, const AudioDeviceFormat& format)
    : BiquadEffect(AudioEffectCode_HiShelf, Biquad_HighShelf, true, params, format) {}
LoShelfEffect::LoShelfEffect(const double* params, const AudioDeviceFormat& format)
    : BiquadEffect(AudioEffectCode_LoShelf, Biquad_LowShelf, true, params, format) {}
PeakEQEffect::PeakEQEffect(const double* params, const AudioDeviceFormat& format)
    : BiquadEffect(AudioEffectCode_PeakEQ, Biquad_Peak, true, params, format) {}
