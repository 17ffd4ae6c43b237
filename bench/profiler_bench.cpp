// The profiler's cost: a Begin/End pair on a three-deep tree against three runner-clock readings (what
// a pair cost when the marks read that clock) and against the four time-stamp counter readings a pair
// takes now (two around each bracket's own work: the floor a pair cannot go below), a marker scope
// with the profiler off against the same loop without it, and a virtual-machine program profiled and
// not: the profiled frame time reported with the profiler's overhead taken off (as the report shows
// it), and once more as the wall clock saw it; the frame's builtin is a small one (argument 0) or one
// that takes 2, 8 or 32 square roots in a chain.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/ProfilerMarks.h"
#include "Files/Code/VM.h"
#include "Files/Value/RValue.h"
#include "Platform/TickClock.h"
#include "Platform/Timing.h"
#include "support/BenchCode.h"

namespace {

// ---- a pair of brackets against its clock readings ----

void BM_Profiler_BeginEndOnThreeDeepTree(benchmark::State& state) {
    g_ProfilerEnabled = true;
    Profiler_ClearMarks();
    Profiler_Begin(PROFILER_FRAME_PHASES, PROFILER_PHASE_DO_A_STEP);
    Profiler_Begin(PROFILER_FRAME_PHASES, PROFILER_PHASE_HANDLE_STEP);
    for (auto _ : state) {
        Profiler_Begin(PROFILER_BUILTIN, 7);
        Profiler_End();
    }
    Profiler_End();
    Profiler_End();
    g_ProfilerEnabled = false;
    Profiler_FreeMarks();
}
BENCHMARK(BM_Profiler_BeginEndOnThreeDeepTree)->Iterations(10000000);

void BM_Peer_ThreeClockReadings(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(Timing_NowMicros());
        benchmark::DoNotOptimize(Timing_NowMicros());
        benchmark::DoNotOptimize(Timing_NowMicros());
    }
}
BENCHMARK(BM_Peer_ThreeClockReadings)->Iterations(10000000);

void BM_Peer_FourCounterReadings(benchmark::State& state) {
    Profiler_CalibrateClock();
    for (auto _ : state) {
        benchmark::DoNotOptimize(TickClock_Now());
        benchmark::DoNotOptimize(TickClock_Now());
        benchmark::DoNotOptimize(TickClock_Now());
        benchmark::DoNotOptimize(TickClock_Now());
    }
}
BENCHMARK(BM_Peer_FourCounterReadings)->Iterations(10000000);

// ---- the off path: one flag test ----

[[gnu::noinline]] int64_t Work(int64_t v) {
    return v * 3 + 1;
}

void BM_Profiler_ScopeOff(benchmark::State& state) {
    g_ProfilerEnabled = false;
    int64_t v = 1;
    for (auto _ : state) {
        ProfilerMarkScope mark(PROFILER_BUILTIN, 7);
        v = Work(v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_Profiler_ScopeOff)->Iterations(10000000);

void BM_Peer_NoScope(benchmark::State& state) {
    int64_t v = 1;
    for (auto _ : state) {
        v = Work(v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_Peer_NoScope)->Iterations(10000000);

// ---- a virtual-machine program, profiled and not ----

constexpr int32_t kCalls = 1000;

void AddOne(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, argc > 0 && args[0].kind == VALUE_REAL ? args[0].val + 1 : 0);
}

// Square roots each call of the working builtin takes in turn, each needing the last (the benchmark's
// argument): 0 for the frame of small builtins, more for builtins that do some work, which the
// processor can otherwise overlap with the calls around them.
int32_t s_sqrtSteps = 0;

void SquareRoots(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    double x = argc > 0 && args[0].kind == VALUE_REAL ? args[0].val + 1 : 0;
    for (int32_t k = 0; k < s_sqrtSteps; ++k) x = __builtin_sqrt(x + 1.0);
    RValue_SetReal(&result, x);
}

// kCalls builtin calls (AddOne, or SquareRoots with steps to take), then 0 returned: one "frame" of
// the program.
CCode* Program() {
    if (s_sqrtSteps > 0)
        Function_Add("bench_profiled_square_roots", SquareRoots, 1, false);
    else
        Function_Add("bench_profiled_add_one", AddOne, 1, false);
    return benchcode::CallLine(g_BuiltinFunctionTable.m_count - 1, kCalls, "bench_profiled");
}

// Each iteration is one frame: the tree starts afresh (as a new pass would), the program runs, and the
// time reported is the frame's less the profiler's overhead in it. The median frame is reported too
// (median_frame_us), which a busy machine's preemptions move less than the mean.
void RunFrames(benchmark::State& state, bool profiled, bool overheadOff = true) {
    s_sqrtSteps = int32_t(state.range(0));
    CCode* code = Program();
    RValue result;
    Profiler_CalibrateClock();
    g_ProfilerEnabled = profiled;
    std::vector<double> frames;
    for (auto _ : state) {
        Profiler_ClearMarks();
        const auto start = std::chrono::steady_clock::now();
        RValue_SetUndefined(&result);
        VM::Exec(code, nullptr, nullptr, &result, nullptr, 0, nullptr);
        const auto end = std::chrono::steady_clock::now();
        const double overhead = overheadOff ? double(Profiler_TakeOverhead()) * 1e-6 : 0.0;
        const double frame = std::chrono::duration<double>(end - start).count() - overhead;
        state.SetIterationTime(frame);
        frames.push_back(frame);
    }
    if (!frames.empty()) {
        std::nth_element(frames.begin(), frames.begin() + ptrdiff_t(frames.size() / 2), frames.end());
        state.counters["median_frame_us"] = frames[frames.size() / 2] * 1e6;
    }
    g_ProfilerEnabled = false;
    Profiler_FreeMarks();
    state.SetItemsProcessed(state.iterations() * kCalls);
    delete code;
}

void BM_VM_FrameProfiled(benchmark::State& state) {
    RunFrames(state, true);
}
BENCHMARK(BM_VM_FrameProfiled)->UseManualTime()->Arg(0)->Arg(2)->Arg(8)->Arg(32);

void BM_VM_FrameProfiledWallClock(benchmark::State& state) {
    RunFrames(state, true, false);
}
BENCHMARK(BM_VM_FrameProfiledWallClock)->UseManualTime()->Arg(0)->Arg(2)->Arg(8)->Arg(32);

void BM_VM_FrameUnprofiled(benchmark::State& state) {
    RunFrames(state, false);
}
BENCHMARK(BM_VM_FrameUnprofiled)->UseManualTime()->Arg(0)->Arg(2)->Arg(8)->Arg(32);

} // namespace
