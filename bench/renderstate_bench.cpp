// The render state manager's costs: a million unchanged SetRenderState calls (drawing code sets
// states freely every frame, so an unchanged value must cost one compare), beside the floor of a
// plain store of the same values into an array; and one full ApplyDirty of all 38 render and 80
// sampler states into a sink that only counts (the GL calls themselves are not timed).
#include <benchmark/benchmark.h>

#include <cstdint>

#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"

namespace {

constexpr int kSets = 1000000;

int s_sent = 0;
void CountRender(int, uint32_t) {
    ++s_sent;
}
void CountSampler(int, int, uint32_t) {
    ++s_sent;
}

void BM_SetRenderState_Unchanged_1M(benchmark::State& state) {
    g_RenderStateCalls = {CountRender, CountSampler};
    RenderStateManager& m = g_RenderStateManager;
    m.Init();
    m.ApplyDirty();
    uint32_t values[kRenderStateCount];
    for (int i = 0; i < kRenderStateCount; ++i) values[i] = m.GetRenderState(i);
    for (auto _ : state) {
        for (int n = 0; n < kSets; ++n) {
            int i = n % kRenderStateCount;
            m.SetRenderState(i, values[i]);
        }
        benchmark::DoNotOptimize(m.AnyDirty());
    }
    if (m.AnyDirty() != 0) state.SkipWithError("an unchanged value made a state dirty");
    state.SetItemsProcessed(state.iterations() * kSets);
    RenderStateManager_ResetCalls();
}
BENCHMARK(BM_SetRenderState_Unchanged_1M)->Unit(benchmark::kMicrosecond);

// The peer: the same million values stored into an array with no compare and no bookkeeping.
void BM_PlainArrayStore_1M(benchmark::State& state) {
    uint32_t table[kRenderStateCount] = {};
    uint32_t values[kRenderStateCount];
    for (int i = 0; i < kRenderStateCount; ++i) values[i] = static_cast<uint32_t>(i * 7);
    for (auto _ : state) {
        for (int n = 0; n < kSets; ++n) {
            int i = n % kRenderStateCount;
            table[i] = values[i];
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(table);
    }
    state.SetItemsProcessed(state.iterations() * kSets);
}
BENCHMARK(BM_PlainArrayStore_1M)->Unit(benchmark::kMicrosecond);

void BM_ApplyDirty_Everything(benchmark::State& state) {
    g_RenderStateCalls = {CountRender, CountSampler};
    RenderStateManager& m = g_RenderStateManager;
    s_sent = 0;
    for (auto _ : state) {
        m.ForceApplyAll();
        benchmark::DoNotOptimize(s_sent);
    }
    if (s_sent != static_cast<int>(state.iterations()) * (kRenderStateCount + kSamplerStateTotal))
        state.SkipWithError("a full apply did not send every state once");
    state.SetItemsProcessed(state.iterations() * (kRenderStateCount + kSamplerStateTotal));
    RenderStateManager_ResetCalls();
}
BENCHMARK(BM_ApplyDirty_Everything);

} // namespace
