/*
 * Builds effects and test signals, and measures what comes out of them. An effect's parameter list
 * starts from the type's defaults and takes the overrides before the factory reads it. Signals are
 * interleaved floats, which the level measurement reads back one channel at a time as a linear
 * amplitude.
 */
#include "support/QxALEffects.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "QxAL/src/Effects/LFO.h"

// The base teardown counts live blocks and then clears the host functions, so the oscillator
// tables have to go first.
void QxALEffectTest::TearDown() {
    LFO::ReleaseTables();
    QxALHostTest::TearDown();
}

std::vector<double> EffectParams(int32_t type, std::initializer_list<ParamOverride> overrides) {
    std::vector<double> params;
    for (int32_t i = 0; i < AudioEffect_ParamCount(type); ++i)
        params.push_back(AudioEffect_ParamDefault(type, i));
    // An index past the last row throws from at() instead of writing outside the vector; for a
    // repeated index the last value stays.
    for (const ParamOverride& o : overrides) params.at(o.index) = o.value;
    return params;
}

std::shared_ptr<AudioEffect> MakeEffect(int32_t type, std::initializer_list<ParamOverride> overrides,
                                        AudioDeviceFormat format) {
    std::vector<double> params = EffectParams(type, overrides);
    return AudioEffect_Create(type, params.data(), format);
}

std::vector<float> Sine(double hz, double amplitude, int32_t channels, int32_t frames, int32_t rate) {
    std::vector<float> out(size_t(channels) * frames);
    for (int32_t f = 0; f < frames; ++f) {
        const float v = float(amplitude * std::sin(2.0 * std::numbers::pi * hz * f / rate));
        for (int32_t c = 0; c < channels; ++c) out[size_t(f) * channels + c] = v;
    }
    return out;
}

std::vector<float> Noise(uint32_t seed, double amplitude, int32_t channels, int32_t frames) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(float(-amplitude), float(amplitude));
    std::vector<float> out(size_t(channels) * frames);
    for (float& v : out) v = uniform(random);
    return out;
}

double Amplitude(const std::vector<float>& samples, int32_t channel, int32_t channels, double hz,
                 int32_t from, int32_t to, int32_t rate) {
    // The phase of the signal does not matter, since hypot joins both parts. A 1000 Hz sine of
    // amplitude 0.5 over 48 frames at 48000 sums to s = 12, c = 0, giving 2 x 12 / 48 = 0.5. The
    // window must not be empty.
    double s = 0.0, c = 0.0;
    for (int32_t f = from; f < to; ++f) {
        const double w = 2.0 * std::numbers::pi * hz * f / rate;
        const double v = samples[size_t(f) * channels + channel];
        s += v * std::sin(w);
        c += v * std::cos(w);
    }
    const double n = to - from;
    return 2.0 * std::hypot(s, c) / n;
}

double Decibels(double ratio) {
    return 20.0 * std::log10(ratio);
}

double BiquadMagnitude(double b0, double b1, double b2, double a1, double a2, double hz, double rate) {
    const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
    const std::complex<double> z2 = z1 * z1;
    return std::abs((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
}
