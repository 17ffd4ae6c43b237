// The second-order filters of the Audio EQ Cookbook: low-pass, high-pass, high shelf, low shelf and
// peaking equaliser. Parameters: 0 bypass, 1 frequency (hertz, at most 0.45 x the rate), 2 q, and for
// the shelves and the peak 3 gain (a linear amplitude, 1.0 is flat).
//
// Each sample is computed in double from single-precision history; the history runs on while
// bypassed, so switching bypass off continues without a jump. Coefficients are recomputed only when a
// parameter or the rate changes, never per sample; a rate of 0 or less (no device yet) passes the
// signal unchanged until Prepare gives a rate.
#pragma once

#include "QxAL/src/Effects/AudioEffect.h"

struct BiquadCoefficients {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0; // divided by a0
};

class BiquadEffect : public AudioEffect {
public:
    void Prepare(const AudioDeviceFormat& format) override;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(uint32_t index, double value) override;

    int32_t GetSampleRate() const { return m_sampleRate.Load(); }
    double GetFrequency() const { return m_frequency.Load(); }
    double GetQ() const { return m_q.Load(); }
    double GetGain() const { return m_gain.Load(); }
    BiquadCoefficients GetCoefficients() const;

protected:
    using Design = BiquadCoefficients (*)(double rate, double frequency, double q, double gain);
    // type: the effect's code, for its parameter rows; hasGain: the shelves and the peak.
    BiquadEffect(int32_t type, Design design, bool hasGain, const double* params,
                 const AudioDeviceFormat& format);

private:
    void Update();

    const int32_t m_type;
    const Design m_design;
    const bool m_hasGain;
    Relaxed<int32_t> m_sampleRate;
    Relaxed<double> m_frequency;
    Relaxed<double> m_q;
    Relaxed<double> m_gain{1.0};
    Relaxed<double> m_b0{1.0}, m_b1, m_b2, m_a1, m_a2;
    float m_x1[kEffectMaxChannels] = {};
    float m_x2[kEffectMaxChannels] = {};
    float m_y1[kEffectMaxChannels] = {};
    float m_y2[kEffectMaxChannels] = {};
};

// The coefficient formulas, for the filters and for tests that compare with them.
BiquadCoefficients Biquad_LowPass(double rate, double frequency, double q, double gain);
BiquadCoefficients Biquad_HighPass(double rate, double frequency, double q, double gain);
BiquadCoefficients Biquad_HighShelf(double rate, double frequency, double q, double gain);
BiquadCoefficients Biquad_LowShelf(double rate, double frequency, double q, double gain);
BiquadCoefficients Biquad_Peak(double rate, double frequency, double q, double gain);

class LPF2Effect final : public BiquadEffect {
public:
    LPF2Effect(const double* params, const AudioDeviceFormat& format);
};
class HPF2Effect final : public BiquadEffect {
public:
    HPF2Effect(const double* params, const AudioDeviceFormat& format);
};
class HiShelfEffect final : public BiquadEffect {
public:
    HiShelfEffect(const double* params, const AudioDeviceFormat& format);
};
class LoShelfEffect final : public BiquadEffect {
public:
    LoShelfEffect(const double* params, const AudioDeviceFormat& format);
};
class PeakEQEffect final : public BiquadEffect {
public:
    PeakEQEffect(const double* params, const AudioDeviceFormat& format);
};
