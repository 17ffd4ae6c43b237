// Tremolo: each channel is multiplied by 1 - s + s x l, with l its own oscillator's value and s the
// intensity glided through the one-pole smoother (fixed per frame, whatever the rate). Parameters:
// 0 bypass, 1 rate (0 to 20 Hz, every oscillator), 2 intensity (0 to 1, the target), 3 offset (0 to 1,
// the phase offset of the odd channels), 4 shape (0 to 4, truncated).
#pragma once

#include "QxAL/src/Effects/AudioEffect.h"
#include "QxAL/src/Effects/LFO.h"

class TremoloEffect final : public AudioEffect {
public:
    TremoloEffect(const double* params, const AudioDeviceFormat& format);
    // Every oscillator takes the rate; then all are re-aligned to oscillator 0's phase plus their own
    // offset.
    void Prepare(const AudioDeviceFormat& format) override;
    // With fewer than 1 channel only the smoother moves.
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(uint32_t index, double value) override;

    double CurrentIntensity() const { return m_current; }
    double TargetIntensity() const { return m_target.Load(); }
    const LFO& Oscillator(int32_t channel) const { return m_lfos[channel]; }

private:
    void SetRate(double value);
    void SetOffset(double value);
    void SetShape(double value);

    Relaxed<double> m_target;
    double m_current = 0.0;
    LFO m_lfos[kEffectMaxChannels];
};
