// Effects that change level or resolution frame by frame: gain, a peak compressor with an attack and
// release envelope, and a bitcrusher (sample-and-hold rate reduction with quantisation and a dry/wet
// mix). Their Prepare does nothing: the compressor keeps the rate it was made with.
#pragma once

#include "QxAL/src/Effects/AudioEffect.h"

// Parameters: 0 bypass, 1 gain (0 up, a linear factor, applied at once). Multiplies every channel it
// is given. The bus's own gain stage is one, made without parameters at 1.0.
class GainEffect final : public AudioEffect {
public:
    GainEffect();
    GainEffect(const double* params, const AudioDeviceFormat& format);
    void Prepare(const AudioDeviceFormat&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(uint32_t index, double value) override;

    // Target and current together, clamped to the gain row.
    void SetGain(double value);
    double GetGain() const { return m_gain.Target(); }

private:
    SmoothedGain m_gain;
};

// Parameters: 0 bypass, 1 in-gain, 2 threshold, 3 ratio, 4 attack (s), 5 release (s), 6 out-gain.
class CompressorEffect final : public AudioEffect {
public:
    CompressorEffect(const double* params, const AudioDeviceFormat& format);
    void Prepare(const AudioDeviceFormat&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(uint32_t index, double value) override;

    double GetEnvelope() const { return m_envelope; }

private:
    // exp(-1 / (rate x time)): the weight of the old envelope per frame.
    static double Coefficient(int32_t rate, double time);

    SmoothedGain m_inGain;
    Relaxed<double> m_threshold, m_ratio, m_attack, m_release;
    SmoothedGain m_outGain;
    double m_envelope = 0.0; // decibels above the threshold
    // The follower, on the mixing thread only: coefficients and the times they were made for.
    int32_t m_rate;
    double m_attackCoefficient, m_releaseCoefficient;
    double m_attackTime = 0.05, m_releaseTime = 0.25;
};

// Parameters: 0 bypass, 1 gain, 2 factor (frames each value is held), 3 resolution (bits), 4 mix.
class BitcrusherEffect final : public AudioEffect {
public:
    BitcrusherEffect(const double* params, const AudioDeviceFormat& format);
    void Prepare(const AudioDeviceFormat&) override {}
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(uint32_t index, double value) override;

    float GetMix() const { return m_mix.Current(); }

private:
    SmoothedGain m_gain;
    Relaxed<int32_t> m_factor, m_resolution;
    LinearRamp m_mix;
    double m_held[kEffectMaxChannels] = {};
    int32_t m_holdCounter = 0;
};
