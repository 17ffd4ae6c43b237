// The pacing of an empty game at 60 frames per second on the real clock, each pass running the
// runtime's frame (no room: the phases, the removal passes and the per-frame collection) as the
// runner does: the interval between frame starts over 600 frames (mean and 99th-percentile
// deviation from 1,000,000 / 60 microseconds) and the share of one core the process used meanwhile
// (the wait should be spent asleep).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <vector>

#include "Files/Run/Run_FramePacing.h"
#include "Files/Run/Run_Hooks.h"
#include "Platform/Timing.h"

namespace {

constexpr int kFrames = 600;
constexpr double kFrameMicros = 1000000.0 / 60.0;

int64_t CpuMicros() {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void BM_FramePacing_EmptyGameAt60(benchmark::State& state) {
    Timing_InitBase();
    GameSpeed_SetFPS(60.0);
    FramePacing_Start();
    std::vector<int64_t> starts;
    starts.reserve(kFrames + 1);
    double mean = 0.0;
    double p99 = 0.0;
    double cpuShare = 0.0;
    for (auto _ : state) {
        starts.clear();
        Run_FramePacing(); // the first frame measures from the start, not from a previous frame
        const int64_t wall0 = Timing_NowMicros();
        const int64_t cpu0 = CpuMicros();
        for (int i = 0; i <= kFrames; ++i) {
            Run_FramePacing();
            starts.push_back(g_FramePacing.frameStartTime);
        }
        const int64_t wall = Timing_NowMicros() - wall0;
        const int64_t cpu = CpuMicros() - cpu0;
        std::vector<double> deviations;
        double sum = 0.0;
        for (int i = 1; i <= kFrames; ++i) {
            const double interval = double(starts[i] - starts[i - 1]);
            sum += interval;
            deviations.push_back(std::fabs(interval - kFrameMicros));
        }
        std::sort(deviations.begin(), deviations.end());
        mean = sum / kFrames;
        p99 = deviations[size_t(kFrames * 99 / 100)];
        cpuShare = wall > 0 ? double(cpu) / double(wall) : 0.0;
    }
    state.counters["mean_interval_us"] = mean;
    state.counters["p99_deviation_us"] = p99;
    state.counters["cpu_share"] = cpuShare;
    GameSpeed_SetFPS(0.0);
}
BENCHMARK(BM_FramePacing_EmptyGameAt60)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
