// The software mixer with 128 looping voices (half 44.1 kHz stereo 16-bit, half 44.1 kHz mono float;
// half at pitch 1.0, half at 1.37) rendered by MixData and AdvanceSources into 48 kHz stereo float in
// 1,024-frame blocks, 60 s of audio, beside the peer a reader would compare it with: a hand-written
// straight loop doing the same 14-bit fixed-point linear interpolation and per-channel gain (no locks,
// ramps, gain computation or bus graph). "realtime" is seconds of audio per second of work;
// "allocations" counts host allocations during the timed blocks (steady state: 0). A second benchmark
// times one CalcSourceGains call for each of the nine distance models.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "QxAL/src/AudioMixer.h"
#include "QxAL/src/Mixer.h"
#include "QxAL/src/OutputDevice.h"
#include "QxAL/src/QxAL.h"
#include "QxAL/src/QxOpenAL/QxOpenAL.h"
#include "support/BenchMain.h"

namespace {

// Times a full mixing path against a plain loop over the same voices. Both mixing benchmarks take
// pitch and gain from one voice list and samples from two cached sine tables. The library path
// needs a device, a current context, a bus graph, filled buffers and playing sources, in that
// order, before it mixes one untimed block and enters the timed loop. Host allocations go through
// counting functions into one shared counter, read before and after that loop.
constexpr int kVoices = 128;
constexpr uint32_t kBlock = 1024;
constexpr int kSeconds = 60;
constexpr uint32_t kRate = 48000;
// Rounded up so that the last partial block is rendered too: 2,880,000 frames / 1,024 is 2,812.5,
// which gives 2,813 blocks.
constexpr uint32_t kBlocks = (kRate * kSeconds + kBlock - 1) / kBlock;
constexpr int kSourceRate = 44100;
constexpr int kSourceFrames = 44100; // one second, looped

// The count is not reset between benchmarks, so each one takes the difference of two readings.
std::atomic<int64_t> g_allocations{0};

void* CountingAllocate(size_t size) {
    g_allocations.fetch_add(1);
    return calloc(1, size);
}
void* CountingAllocateAligned(size_t alignment, size_t size) {
    g_allocations.fetch_add(1);
    // aligned_alloc wants a size that is a multiple of the alignment: 20 bytes at alignment 16
    // become 32.
    return aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

const BenchSetUp kHost([] {
    // Static, so the table outlives this lambda if its pointer is kept. Plain free can release
    // blocks from both calloc and aligned_alloc.
    static const QxALAllocatorFunctions allocator = {CountingAllocate, CountingAllocateAligned, free};
    QxAL_SetAllocatorFunctions(&allocator);
    QxAL_SetFileFunctions(nullptr);
    QxAL_SetLogFunction(nullptr);
    QxAL_SetMutexFunctions(nullptr);
    QxAL_SetThreadFunctions(nullptr);
});

struct BenchDevice : ALCdevice_struct {
    BenchDevice() {
        // Set before ConfigureOutput, which is handed this device and so finds the format in
        // place.
        Format = QxOpenAL::AL_FORMAT_STEREO_FLOAT32;
        ConfigureOutput(this);
    }
};

struct Voice {
    bool stereo;
    float pitch;
    float gain[2];
};

std::vector<Voice> Voices() {
    std::vector<Voice> voices;
    for (int v = 0; v < kVoices; ++v) {
        // One share is 0.5 / 128 = 1/256, and voices get 1, 2 or 3 shares in turn. The 128 values
        // of g add up to 255/256, which keeps the sum of all voices within -1 to 1.
        const float g = 0.5f / float(kVoices) * float(1 + v % 3);
        // Kind changes every voice and pitch every second voice, so the four combinations repeat
        // every four voices, 32 voices each.
        voices.push_back({v % 2 == 0, (v / 2) % 2 == 0 ? 1.0f : 1.37f, {g, g * 0.75f}});
    }
    return voices;
}

// One second of a sine per voice kind.
const std::vector<int16_t>& StereoData() {
    // Filled on the first call and kept for the whole run, so the sines are computed outside the
    // timed loops and raw pointers into the data stay valid.
    static const std::vector<int16_t> data = [] {
        std::vector<int16_t> v(size_t(kSourceFrames) * 2);
        for (int i = 0; i < kSourceFrames; ++i) {
            v[size_t(i) * 2] = int16_t(12000.0 * std::sin(i * 0.05));
            v[size_t(i) * 2 + 1] = int16_t(12000.0 * std::sin(i * 0.07));
        }
        return v;
    }();
    return data;
}
const std::vector<float>& MonoData() {
    static const std::vector<float> data = [] {
        std::vector<float> v(kSourceFrames);
        for (int i = 0; i < kSourceFrames; ++i) v[size_t(i)] = float(0.4 * std::sin(i * 0.03));
        return v;
    }();
    return data;
}

void SetCounters(benchmark::State& state, int64_t allocations) {
    // kIsRate divides the value by the measured time: iterations of 0.2 s each report 60 / 0.2 =
    // 300.
    state.counters["realtime"] =
        benchmark::Counter(double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
    // A plain total over all iterations, not an average per iteration.
    state.counters["allocations"] = double(allocations);
}

void BM_MixData(benchmark::State& state) {
    using namespace QxOpenAL;
    BenchDevice device;
    ALCcontext_struct* context = CreateContext(&device);
    // The al* calls below act on the current context, so this must come before them.
    MakeContextCurrent(context);
    auto mixer = std::make_unique<AudioMixer>();
    Mixer_SetBusGraph(mixer.get());
    int buffers[2];
    alGenBuffers(2, buffers);
    // Sizes are in bytes: 88,200 samples of 2 bytes here and 44,100 of 4 bytes for the mono
    // buffer, 176,400 each.
    alBufferData(buffers[0], AL_FORMAT_STEREO16, StereoData().data(), int(StereoData().size() * 2),
                 kSourceRate);
    alBufferData(buffers[1], AL_FORMAT_MONO_FLOAT32, MonoData().data(), int(MonoData().size() * 4),
                 kSourceRate);
    std::vector<int> sources(kVoices);
    alGenSources(kVoices, sources.data());
    const std::vector<Voice> voices = Voices();
    for (int v = 0; v < kVoices; ++v) {
        alSourcei(sources[size_t(v)], AL_BUFFER, buffers[voices[size_t(v)].stereo ? 0 : 1]);
        alSourcei(sources[size_t(v)], AL_LOOPING, 1);
        alSourcei(sources[size_t(v)], SOURCE_DIRECT, 1);
        alSourcef(sources[size_t(v)], AL_PITCH, voices[size_t(v)].pitch);
        alSourcef(sources[size_t(v)], AL_GAIN, voices[size_t(v)].gain[0]);
        alSourcePlay(sources[size_t(v)]);
    }
    std::vector<float> out(size_t(kBlock) * 2);
    // Warm-up: the sources start and the buffers reach their size.
    MixData(&device, out.data(), kBlock, true);
    AdvanceSources(&device, kBlock);
    // Read after the warm-up, so that set-up allocations stay out of the result.
    const int64_t before = g_allocations.load();
    for (auto _ : state) {
        for (uint32_t b = 0; b < kBlocks; ++b) {
            MixData(&device, out.data(), kBlock, true);
            // Takes the same frame count as the mix, so the sources move on by exactly the block
            // just rendered.
            AdvanceSources(&device, kBlock);
            benchmark::DoNotOptimize(out.data());
        }
    }
    // Taken before the teardown, whose host calls must not count.
    SetCounters(state, g_allocations.load() - before);
    alSourceStopv(kVoices, sources.data());
    // The graph pointer is cleared before the mixer it points to is destroyed.
    Mixer_SetBusGraph(nullptr);
    mixer.reset();
    DestroyContext(context);
}
BENCHMARK(BM_MixData)->Unit(benchmark::kMillisecond);

// The peer: the same interpolation and gains, written straight.
void BM_HandWrittenMixLoop(benchmark::State& state) {
    const std::vector<Voice> voices = Voices();
    struct Cursor {
        uint32_t frame = 0;
        uint32_t fraction = 0;
        uint32_t step = 0;
    };
    std::vector<Cursor> cursors(kVoices);
    // The step is source frames per output frame in units of 1/16384, truncated: pitch 1.0 gives
    // 15,052 (15,052.8) and pitch 1.37 gives 20,622.
    for (int v = 0; v < kVoices; ++v)
        cursors[size_t(v)].step =
            uint32_t(voices[size_t(v)].pitch * float(kSourceRate) / float(kRate) * 16384.0f);
    std::vector<float> out(size_t(kBlock) * 2);
    const int16_t* stereo = StereoData().data();
    const float* mono = MonoData().data();
    const int64_t before = g_allocations.load();
    for (auto _ : state) {
        for (uint32_t b = 0; b < kBlocks; ++b) {
            // Voices are added with +=, so each block must start from silence.
            std::fill(out.begin(), out.end(), 0.0f);
            for (int v = 0; v < kVoices; ++v) {
                const Voice& voice = voices[size_t(v)];
                Cursor& c = cursors[size_t(v)];
                for (uint32_t i = 0; i < kBlock; ++i) {
                    // After the last frame, 44,099, the neighbour is frame 0, so the loop seam is
                    // interpolated like any other pair.
                    const uint32_t next = c.frame + 1 == uint32_t(kSourceFrames) ? 0 : c.frame + 1;
                    const float f = float(c.fraction) * (1.0f / 16384.0f);
                    if (voice.stereo) {
                        const float l =
                            (stereo[next * 2] * f + stereo[c.frame * 2] * (1.0f - f)) * (1.0f / 32768.0f);
                        const float r = (stereo[next * 2 + 1] * f + stereo[c.frame * 2 + 1] * (1.0f - f)) *
                                        (1.0f / 32768.0f);
                        out[i * 2] += l * voice.gain[0];
                        out[i * 2 + 1] += r * voice.gain[0];
                    } else {
                        const float s = mono[next] * f + mono[c.frame] * (1.0f - f);
                        out[i * 2] += s * voice.gain[0];
                        out[i * 2 + 1] += s * voice.gain[0];
                    }
                    // The low 14 bits stay as the fraction and the rest moves the frame: 15,000 +
                    // 20,622 = 35,622 advances 2 frames and leaves 2,854.
                    const uint32_t t = c.fraction + c.step;
                    c.fraction = t & 16383u;
                    c.frame = (c.frame + (t >> 14)) % uint32_t(kSourceFrames);
                }
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    SetCounters(state, g_allocations.load() - before);
}
BENCHMARK(BM_HandWrittenMixLoop)->Unit(benchmark::kMillisecond);

// One gain computation per distance model, for a source off to the side and ahead of the listener.
void BM_CalcSourceGains(benchmark::State& state) {
    using namespace QxOpenAL;
    // Indexed by the benchmark argument, so the entries must match the inclusive range 0 to 8
    // registered below.
    static const int kModels[] = {0,      0xD001, AL_INVERSE_DISTANCE_CLAMPED, 0xD003, 0xD004, 0xD005,
                                  0xD006, 0xD007, EXPONENT_DISTANCE_FADED};
    BenchDevice device;
    ALCcontext_struct context;
    ALsource source;
    source.distanceModel = kModels[state.range(0)];
    source.position[0] = 3.0f;
    source.position[2] = -7.0f;
    source.velocity[2] = 5.0f;
    source.maxDistance = 50.0f;
    SourceGains gains;
    for (auto _ : state) {
        CalcSourceGains(&source, &context, &device, &gains, true, 0.8f);
        benchmark::DoNotOptimize(gains);
        // Changes the input on each pass, so the result can't be reused. At 3.0 the increment is
        // about four float steps, large enough not to be rounded away.
        source.position[0] += 1e-6f;
    }
}
BENCHMARK(BM_CalcSourceGains)->DenseRange(0, 8);

} // namespace
