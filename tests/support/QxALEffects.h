// Helpers for the audio library's bus effects and bus graph: a fixture on the recording host tables
// that also lets go of the oscillator tables, the parameter rows' defaults, generated signals and the
// level of one frequency in a processed signal.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QxAL/src/Effects/AudioEffect.h"
#include "support/QxALHost.h"

class QxALEffectTest : public QxALHostTest {
protected:
    void TearDown() override;
};

// One value per row of the type's parameter table: its defaults, then the given (index, value) pairs.
struct ParamOverride {
    uint32_t index;
    double value;
};
std::vector<double> EffectParams(int32_t type, std::initializer_list<ParamOverride> overrides = {});
std::shared_ptr<AudioEffect> MakeEffect(int32_t type, std::initializer_list<ParamOverride> overrides = {},
                                        AudioDeviceFormat format = {48000, 2});

// channels x frames interleaved samples: amplitude x sin(2 pi hz t) on every channel.
std::vector<float> Sine(double hz, double amplitude, int32_t channels, int32_t frames, int32_t rate = 48000);
// Uniform noise in [-amplitude, amplitude] from a fixed seed.
std::vector<float> Noise(uint32_t seed, double amplitude, int32_t channels, int32_t frames);

// The amplitude of the hz component of one channel over frames [from, to), by correlation with a sine
// and a cosine: exact for a window of whole periods.
double Amplitude(const std::vector<float>& samples, int32_t channel, int32_t channels, double hz,
                 int32_t from, int32_t to, int32_t rate = 48000);
double Decibels(double ratio);

// |H| at hz of the biquad with these normalised coefficients.
double BiquadMagnitude(double b0, double b1, double b2, double a1, double a2, double hz, double rate);
