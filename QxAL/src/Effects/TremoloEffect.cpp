/*
 * Modulates interleaved samples in place, with a separate oscillator for each channel. Rate,
 * offset and shape go straight into the oscillators, while intensity only sets a target. Process
 * loads that target once per block and glides m_current towards it frame by frame, so a change
 * made mid-block is heard from the next one.
 */
#include "QxAL/src/Effects/TremoloEffect.h"

#include <algorithm>
#include <cmath>

TremoloEffect::TremoloEffect(const double* params, const AudioDeviceFormat& format) {
    Prepare(format);
    SetBypass(params[0]);
    SetRate(params[1]);
    SetOffset(params[3]);
    SetShape(params[4]);
    const double intensity = AudioEffect_Clamp(AudioEffectCode_Tremolo, 2, params[2]);
    // Target and current start equal, so the first block opens at the set intensity instead of
    // gliding up from 0.
    m_target.Store(intensity);
    m_current = intensity;
}

void TremoloEffect::SetRate(double value) {
    const double rate = AudioEffect_Clamp(AudioEffectCode_Tremolo, 1, value);
    for (LFO& lfo : m_lfos) lfo.SetFrequency(rate);
}

void TremoloEffect::SetOffset(double value) {
    const double offset = AudioEffect_Clamp(AudioEffectCode_Tremolo, 3, value);
    for (int32_t c = 1; c < kEffectMaxChannels; c += 2) m_lfos[c].SetOffset(offset);
}

void TremoloEffect::SetShape(double value) {
    // Truncated toward zero; the oscillators hold it to 0 to 4 (NaN and huge values included).
    const double shape = std::isnan(value) ? 0.0 : std::clamp(std::trunc(value), -1.0, 5.0);
    for (LFO& lfo : m_lfos) lfo.SetShape(int32_t(shape));
}

void TremoloEffect::Prepare(const AudioDeviceFormat& format) {
    for (LFO& lfo : m_lfos) lfo.SetSampleRate(format.sampleRate);
    // Read before the loop, since SetPhase on oscillator 0 may change the value the others must
    // share.
    const double x = m_lfos[0].Phase();
    for (LFO& lfo : m_lfos) lfo.SetPhase(x, true);
}

void TremoloEffect::SetParam(uint32_t index, double value) {
    switch (index) {
    case 0:
        SetBypass(value);
        break;
    case 1:
        SetRate(value);
        break;
    case 2:
        m_target.Store(AudioEffect_Clamp(AudioEffectCode_Tremolo, 2, value));
        break;
    case 3:
        SetOffset(value);
        break;
    case 4:
        SetShape(value);
        break;
    default:
        break;
    }
}

void TremoloEffect::Process(float* samples, int32_t channels, int32_t frames) {
    if (frames < 1) return;
    const double target = m_target.Load();
    // Channels past kEffectMaxChannels have no oscillator and keep their samples; the stride still
    // uses the full channel count.
    const int32_t n = std::min(channels, kEffectMaxChannels);
    if (n < 1) {
        for (int32_t f = 0; f < frames; ++f) m_current = m_current * kSmoothFeedback + target * kSmoothInput;
        return;
    }
    const bool bypass = GetBypass();
    for (int32_t f = 0; f < frames; ++f, samples += channels) {
        m_current = m_current * kSmoothFeedback + target * kSmoothInput;
        const double s = m_current;
        for (int32_t c = 0; c < n; ++c) {
            // Advanced even under bypass, so the channels stay in step and the tremolo resumes
            // mid-cycle.
            const double l = m_lfos[c].Next();
            if (bypass) continue;
            const double v = samples[c];
            // With v 0.8, s 0.5 and l 0.25 this gives 0.4 + 0.1 = 0.5.
            samples[c] = float(float(v * (1.0 - s)) + l * v * s);
        }
    }
}
