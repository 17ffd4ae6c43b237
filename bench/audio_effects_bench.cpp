// The bus effects over 60 s of stereo noise at 48 kHz in 1,024-frame blocks, beside the peer a reader
// would compare the low-pass with: a hand-written float biquad loop with the same coefficients (no
// bypass, no atomics). The "realtime" counter is seconds of audio per second of work. The reverb also
// runs on silence after noise, where flushed denormals keep it as cheap as on sound.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "QxAL/src/Effects/AudioEffect.h"
#include "QxAL/src/Effects/Biquad.h"
#include "QxAL/src/Effects/EQEffect.h"
#include "QxAL/src/Effects/LFO.h"
#include "QxAL/src/QxAL.h"
#include "support/BenchMain.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int32_t kChannels = 2;
constexpr int32_t kBlock = 1024;
constexpr int32_t kSeconds = 60;
constexpr int32_t kFrames = kRate * kSeconds;

const BenchSetUp kHost([] {
    QxAL_SetAllocatorFunctions(nullptr);
    QxAL_SetFileFunctions(nullptr);
    QxAL_SetLogFunction(nullptr);
    QxAL_SetMutexFunctions(nullptr);
    QxAL_SetThreadFunctions(nullptr);
});

const std::vector<float>& NoiseSignal() {
    static const std::vector<float> noise = [] {
        std::mt19937 random(1);
        std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
        std::vector<float> v(size_t(kFrames) * kChannels);
        for (float& x : v) x = uniform(random);
        return v;
    }();
    return noise;
}

// One pass of the signal through process(block, frames), one block at a time.
template <typename Process>
void RunSignal(const std::vector<float>& signal, std::vector<float>& block, Process process) {
    for (int32_t f = 0; f < kFrames; f += kBlock) {
        const int32_t frames = std::min(kBlock, kFrames - f);
        std::memcpy(block.data(), signal.data() + size_t(f) * kChannels, sizeof(float) * frames * kChannels);
        process(block.data(), frames);
        benchmark::DoNotOptimize(block.data());
    }
    benchmark::ClobberMemory();
}

void SetRealtime(benchmark::State& state) {
    state.counters["realtime"] =
        benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Effect(benchmark::State& state) {
    const int32_t type = int32_t(state.range(0));
    std::shared_ptr<AudioEffect> effect = AudioEffect_Create(type, nullptr, {kRate, kChannels});
    if (type == AudioEffectCode_EQ) { // an equaliser with four bands, as the game's struct attaches
        static std::shared_ptr<AudioEffect> bands[4];
        const int32_t codes[4] = {AudioEffectCode_HPF2, AudioEffectCode_LoShelf, AudioEffectCode_PeakEQ,
                                  AudioEffectCode_HiShelf};
        for (int i = 0; i < 4; ++i) {
            bands[i] = AudioEffect_Create(codes[i], nullptr, {kRate, kChannels});
            static_cast<EQEffect&>(*effect).SetBand(i, bands[i]);
        }
    }
    std::vector<float> block(size_t(kBlock) * kChannels);
    for (auto _ : state)
        RunSignal(NoiseSignal(), block, [&](float* x, int32_t n) { effect->Process(x, kChannels, n); });
    SetRealtime(state);
}
BENCHMARK(BM_Effect)->DenseRange(0, AudioEffectCode_Count - 1)->Unit(benchmark::kMillisecond);

// The peer: the low-pass's coefficients in a plain loop over float state.
void BM_HandWrittenBiquad(benchmark::State& state) {
    auto lpf = std::static_pointer_cast<BiquadEffect>(
        AudioEffect_Create(AudioEffectCode_LPF2, nullptr, {kRate, kChannels}));
    const BiquadCoefficients k = lpf->GetCoefficients();
    float x1[kChannels] = {}, x2[kChannels] = {}, y1[kChannels] = {}, y2[kChannels] = {};
    std::vector<float> block(size_t(kBlock) * kChannels);
    for (auto _ : state) {
        RunSignal(NoiseSignal(), block, [&](float* x, int32_t n) {
            for (int32_t f = 0; f < n; ++f, x += kChannels) {
                for (int32_t c = 0; c < kChannels; ++c) {
                    const double v = x[c];
                    const double y = k.b0 * v + k.b1 * x1[c] + k.b2 * x2[c] - k.a1 * y1[c] - k.a2 * y2[c];
                    x2[c] = x1[c];
                    x1[c] = float(v);
                    y2[c] = y1[c];
                    y1[c] = float(y);
                    x[c] = float(y);
                }
            }
        });
    }
    SetRealtime(state);
}
BENCHMARK(BM_HandWrittenBiquad)->Unit(benchmark::kMillisecond);

// The reverb on silence right after a second of noise: its tails decay into the denormal range.
void BM_ReverbSilenceAfterNoise(benchmark::State& state) {
    std::shared_ptr<AudioEffect> reverb =
        AudioEffect_Create(AudioEffectCode_Reverb1, nullptr, {kRate, kChannels});
    static const std::vector<float> silence(size_t(kFrames) * kChannels, 0.0f);
    std::vector<float> block(size_t(kBlock) * kChannels);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<float> warm(NoiseSignal().begin(), NoiseSignal().begin() + size_t(kRate) * kChannels);
        reverb->Process(warm.data(), kChannels, kRate);
        state.ResumeTiming();
        RunSignal(silence, block, [&](float* x, int32_t n) { reverb->Process(x, kChannels, n); });
    }
    SetRealtime(state);
}
BENCHMARK(BM_ReverbSilenceAfterNoise)->Unit(benchmark::kMillisecond);

} // namespace
