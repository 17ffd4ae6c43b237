/*
 * Applies gain, compression or bit reduction to interleaved blocks in place, one frame at a time.
 * Parameter changes are clamped and stored by SetParam; Process loads the plain settings once per
 * block and steps the gains and the mix inside its frame loop. State such as the compressor's
 * envelope and the bitcrusher's held values carries over from block to block and stays in motion
 * under bypass.
 */
#include "QxAL/src/Effects/Dynamics.h"

#include <algorithm>
#include <cmath>

GainEffect::GainEffect() {
    m_gain.SetBoth(1.0);
}

GainEffect::GainEffect(const double* params, const AudioDeviceFormat&) {
    SetBypass(params[0]);
    SetGain(params[1]);
}

void GainEffect::SetGain(double value) {
    m_gain.SetBoth(AudioEffect_Clamp(AudioEffectCode_Gain, 1, value));
}

void GainEffect::SetParam(uint32_t index, double value) {
    if (index == 0) {
        SetBypass(value);
    } else if (index == 1) {
        SetGain(value);
    }
}

// The gain steps once per frame even when nothing is multiplied, so it keeps its course through a
// bypass.
void GainEffect::Process(float* samples, int32_t channels, int32_t frames) {
    if (frames < 1) return;
    const bool bypass = GetBypass();
    for (int32_t f = 0; f < frames; ++f) {
        const double g = m_gain.Step();
        if (bypass || channels < 1) continue;
        for (int32_t c = 0; c < channels; ++c, ++samples) *samples = float(*samples * g);
    }
}

// With 48000 and 0.05 s the time spans 2400 frames and the result is about 0.99958; after those
// 2400 frames the old envelope still weighs 1/e, about 37 percent. A time of 0 at a positive rate
// gives 0, so the envelope follows at once.
double CompressorEffect::Coefficient(int32_t rate, double time) {
    return std::exp(-1.0 / (rate * time));
}

// The coefficients are made for 0.05 and 0.25 s, the initial values of m_attackTime and
// m_releaseTime. These must agree, because Process recomputes a coefficient only when its time
// differs from the remembered one.
CompressorEffect::CompressorEffect(const double* params, const AudioDeviceFormat& format)
    : m_rate(format.sampleRate), m_attackCoefficient(Coefficient(format.sampleRate, 0.05)),
      m_releaseCoefficient(Coefficient(format.sampleRate, 0.25)) {
    SetBypass(params[0]);
    for (uint32_t i = 2; i <= 5; ++i) SetParam(i, params[i]);
    // SetParam would only set the targets of the two gains, so they are set here with target and
    // current together.
    m_inGain.SetBoth(AudioEffect_Clamp(AudioEffectCode_Compressor, 1, params[1]));
    m_outGain.SetBoth(AudioEffect_Clamp(AudioEffectCode_Compressor, 6, params[6]));
}

void CompressorEffect::SetParam(uint32_t index, double value) {
    const double v = AudioEffect_Clamp(AudioEffectCode_Compressor, index, value);
    switch (index) {
    case 0:
        SetBypass(value);
        break;
    case 1:
        m_inGain.SetTarget(v);
        break;
    case 2:
        m_threshold.Store(v);
        break;
    case 3:
        m_ratio.Store(v);
        break;
    case 4:
        m_attack.Store(v);
        break;
    case 5:
        m_release.Store(v);
        break;
    case 6:
        m_outGain.SetTarget(v);
        break;
    default:
        break;
    }
}

void CompressorEffect::Process(float* samples, int32_t channels, int32_t frames) {
    if (frames < 1) return;
    const int32_t n = std::clamp(channels, int32_t{0}, kEffectMaxChannels);
    const bool bypass = GetBypass();
    const double thresholdDb = 20.0 * std::log10(m_threshold.Load());
    const double ratio = m_ratio.Load();
    const double attack = m_attack.Load(), release = m_release.Load();
    // The exponential is recomputed only after a change of time, and here rather than in SetParam,
    // so the coefficients belong to the mixing thread alone.
    if (attack != m_attackTime) {
        m_attackCoefficient = Coefficient(m_rate, attack);
        m_attackTime = attack;
    }
    if (release != m_releaseTime) {
        m_releaseCoefficient = Coefficient(m_rate, release);
        m_releaseTime = release;
    }
    for (int32_t f = 0; f < frames; ++f, samples += std::max(channels, int32_t{0})) {
        const double in = m_inGain.Step();
        double s[kEffectMaxChannels] = {};
        double peak = 0.0;
        for (int32_t c = 0; c < n; ++c) {
            s[c] = samples[c] * in;
            // The loudest channel decides for the whole frame. One common reduction keeps the
            // balance between channels, which is why the scaled samples wait in s until the peak
            // is known.
            peak = std::max(peak, std::fabs(s[c]));
        }
        // A silent frame is -inf dB, never over the threshold.
        const double level = 20.0 * std::log10(peak);
        const double over = level - thresholdDb > 0.0 ? level - thresholdDb : 0.0;
        // A rising level uses the attack weight, a falling or equal one the release weight. From
        // an envelope of 0 towards 12 dB with a weight of 0.9, the next value is 12 - 12 x 0.9 =
        // 1.2 dB.
        m_envelope =
            over + (m_envelope - over) * (over > m_envelope ? m_attackCoefficient : m_releaseCoefficient);
        if (bypass) continue;
        // An envelope of 12 dB at ratio 4 should leave 3 dB above the threshold, so the change is
        // 3 - 12 = -9 dB, a factor of about 0.355.
        const double reduction = std::pow(10.0, (m_envelope / ratio - m_envelope) / 20.0);
        const double out = m_outGain.Step();
        for (int32_t c = 0; c < n; ++c) samples[c] = float(s[c] * reduction * out);
    }
}

BitcrusherEffect::BitcrusherEffect(const double* params, const AudioDeviceFormat&) {
    SetBypass(params[0]);
    m_gain.SetBoth(AudioEffect_Clamp(AudioEffectCode_Bitcrusher, 1, params[1]));
    SetParam(2, params[2]);
    SetParam(3, params[3]);
    m_mix.Reset(float(AudioEffect_Clamp(AudioEffectCode_Bitcrusher, 4, params[4])));
}

void BitcrusherEffect::SetParam(uint32_t index, double value) {
    const double v = AudioEffect_Clamp(AudioEffectCode_Bitcrusher, index, value);
    switch (index) {
    case 0:
        SetBypass(value);
        break;
    case 1:
        m_gain.SetTarget(v);
        break;
    case 2:
        // The cast drops the fraction, so 4.7 holds each value for 4 frames.
        m_factor.Store(int32_t(v));
        break;
    case 3:
        m_resolution.Store(int32_t(v));
        break;
    case 4:
        m_mix.Set(float(v));
        break;
    default:
        break;
    }
}

void BitcrusherEffect::Process(float* samples, int32_t channels, int32_t frames) {
    if (frames < 1) return;
    const int32_t n = std::clamp(channels, int32_t{0}, kEffectMaxChannels);
    const bool bypass = GetBypass();
    // The counter is taken modulo this factor, so it must not be 0.
    const int32_t factor = std::max(m_factor.Load(), int32_t{1});
    const double scale = std::ldexp(1.0, m_resolution.Load() - 1);
    for (int32_t f = 0; f < frames; ++f, samples += std::max(channels, int32_t{0})) {
        const double g = m_gain.Step();
        const float m = m_mix.Step();
        for (int32_t c = 0; c < n; ++c) {
            const float input = samples[c];
            // A new value is taken only when the counter is 0, also under bypass. The gain acts on
            // this held value alone; the dry part of the mix uses the sample as it came.
            if (m_holdCounter == 0) m_held[c] = std::clamp(input * g, -1.0, 1.0);
            if (bypass) continue;
            // As with signed integers, the negative side has one step more: 8 bits give 128 steps
            // below zero and 127 above. A held 0.5 becomes round(63.5) / 127 = 64 / 127, about
            // 0.504.
            const double q = m_held[c] > 0.0 ? scale - 1.0 : scale;
            m_held[c] = std::round(m_held[c] * q) / q;
            samples[c] = float(m_held[c] * m + float(input * (1.0f - m)));
        }
        // One counter serves all channels, so they take new values on the same frame. After the
        // factor shrinks, the modulo brings a larger count back into range.
        m_holdCounter = (m_holdCounter + 1) % factor;
    }
}
