// The effects whose memory depends on the device format: a feedback delay of up to five seconds per
// channel, and a comb and all-pass reverb with the classic tunings (in frames, whatever the rate).
// Their buffers come from the host allocator when they are made or prepared, never while processing.
#pragma once

#include "QxAL/src/AudioBuffer.h"
#include "QxAL/src/Effects/AudioEffect.h"

// Interleaved delay memory with one write position per channel.
class DelayLine : public AudioBuffer {
public:
    ~DelayLine() override;
    // Channels and frames each at least 1. The positions are remade (all 0) when there were none or
    // the channel count grows past the buffer's; the memory is zeroed.
    void Resize(int32_t channels, int32_t frames) override;
    void SetRate(int32_t rate) { m_rate = rate; }
    // Advances the channel's position (mod frames) and stores the value there. Channels outside the
    // positions are ignored.
    void Write(int32_t channel, float value);
    // The sample rate x seconds behind the position, interpolated; read before the frame's write it
    // delays by that many frames plus one. Outside the positions: 0.
    float Read(int32_t channel, double seconds) const;
    int32_t PositionCount() const { return m_positionCount; }

private:
    int32_t* m_positions = nullptr; // host allocator
    int32_t m_positionCount = 0;
    int32_t m_rate = 0;
};

// Parameters: 0 bypass, 1 time (0 to 5 s), 2 feedback, 3 mix; each change ramps over 720 frames.
class DelayEffect final : public AudioEffect {
public:
    DelayEffect(const double* params, const AudioDeviceFormat& format);
    // Sizes the line for five seconds at the rate for the format's channels; clears the memory.
    void Prepare(const AudioDeviceFormat& format) override;
    // Runs the channels of the last Prepare that it is given; samples of further channels are left.
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(uint32_t index, double value) override;

    const DelayLine& Line() const { return m_line; }
    float GetMix() const { return m_mix.Current(); }

private:
    LinearRamp m_time, m_feedback, m_mix;
    DelayLine m_line;
};

// Parameters: 0 bypass, 1 size, 2 damp, 3 mix (ramped). Each channel's wet signal comes from that
// channel only. Process runs the prepared channel count (at most 8) whenever it is told 1 or more, so a
// caller hands it blocks of the prepared width.
class Reverb1Effect final : public AudioEffect {
public:
    static constexpr int32_t kCombs = 8;
    static constexpr int32_t kAllPasses = 4;

    Reverb1Effect(const double* params, const AudioDeviceFormat& format);
    ~Reverb1Effect() override;
    void Prepare(const AudioDeviceFormat& format) override;
    void Process(float* samples, int32_t channels, int32_t frames) override;
    void SetParam(uint32_t index, double value) override;

    int32_t PreparedChannels() const { return m_prepared; }
    // The filters' shared settings: comb feedback, damp1, damp2.
    float CombFeedback() const { return m_feedback.Load(); }
    float Damp1() const { return m_damp1.Load(); }
    float Damp2() const { return m_damp2.Load(); }
    const float* CombBuffer(int32_t channel, int32_t comb) const { return m_combs[channel][comb].buffer; }
    const float* AllPassBuffer(int32_t channel, int32_t pass) const {
        return m_allPasses[channel][pass].buffer;
    }

private:
    struct Filter {
        float* buffer = nullptr; // host allocator
        int32_t size = 0;
        int32_t position = 0;
        float store = 0.0f; // the comb's damping memory
    };
    void MakeChannel(int32_t channel);
    void FreeChannel(int32_t channel);
    void UpdateRoom();

    Filter m_combs[kEffectMaxChannels][kCombs];
    Filter m_allPasses[kEffectMaxChannels][kAllPasses];
    LinearRamp m_mix;
    Relaxed<float> m_roomSize, m_damping;
    Relaxed<float> m_feedback, m_damp1, m_damp2;
    int32_t m_prepared = 0;
};
