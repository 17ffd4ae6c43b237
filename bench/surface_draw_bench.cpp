// Drawing a surface from a script: draw_surface_ext through its builtin entry (argument reading, the
// surface reference check, the existence check) beside GR_Surface_DrawExt called directly with the
// same values, 10,000 draws of a 16 x 16 surface into the batch per round, the two back to back in
// each of 41 rounds. The batch's draw seam is a null one, so nothing reaches OpenGL and only the
// drawing path is timed. Reported as counters: nanoseconds per draw of each and the median of the
// rounds' ratios (builtin / direct). Needs an X display with GLX for the surface's texture (run it
// under xvfb-run); without one the benchmark is skipped with the reason.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Surface.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Value/RValue.h"
#include "support/GLWindowBench.h"

namespace {

constexpr int kDraws = 10000;
// Rounds of both, back to back, in the one run the window allows; the ratio is their median.
constexpr int kRounds = 41;

void NullDraw(int32_t, int32_t, int32_t, const void*, int32_t) {}

const BuiltinFunctionEntry* DrawSurfaceExtEntry() {
    int32_t id = -1;
    if (!Code_Function_Find("draw_surface_ext", &id)) {
        Function_Surface_Register();
        if (!Code_Function_Find("draw_surface_ext", &id)) return nullptr;
    }
    return &g_BuiltinFunctionTable.m_entries[id];
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_SurfaceDrawExt_BuiltinBesideDirect(benchmark::State& state) {
    glbench::Window window;
    if (!glbench::Start(state, window)) return;
    const BuiltinFunctionEntry* entry = DrawSurfaceExtEntry();
    const int32_t surface = GR_Surface_Create(16, 16, -1, 6);
    if (entry == nullptr || surface < 0) {
        state.SkipWithError(entry == nullptr ? "draw_surface_ext is not registered" : "no surface was made");
        for (auto _ : state) {
        }
        glbench::Stop();
        return;
    }
    g_BatchCalls = BatchCalls{NullDraw};
    std::vector<RValue> args(8);
    RValue_SetRef(&args[0], REFTYPE_SURFACE, surface);
    const double values[7] = {40, 60, 1, 1, 0, 0xFFFFFF, 1};
    for (int i = 0; i < 7; ++i) RValue_SetReal(&args[size_t(i) + 1], values[i]);

    double builtinSeconds = 0, directSeconds = 0;
    std::vector<double> ratios;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kDraws; ++i) {
            RValue result;
            RValue_SetUndefined(&result);
            args[1].val = 40 + (i & 63);
            entry->m_function(result, nullptr, nullptr, 8, args.data());
        }
        Graphics::FlushBatch();
        const double builtin = Seconds(start);
        builtinSeconds += builtin;
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kDraws; ++i)
            GR_Surface_DrawExt(surface, 0xFFFFFF, float(40 + (i & 63)), 60.0f, 1.0f, 1.0f, 0.0f, 1.0f);
        Graphics::FlushBatch();
        const double direct = Seconds(start);
        directSeconds += direct;
        ratios.push_back(builtin / direct);
        }
    }
    const double draws = double(ratios.size()) * kDraws;
    std::sort(ratios.begin(), ratios.end());
    state.counters["builtin_ns"] = builtinSeconds * 1e9 / draws;
    state.counters["direct_ns"] = directSeconds * 1e9 / draws;
    state.counters["median_ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
    state.SetItemsProcessed(int64_t(draws) * 2);
    Batch_ResetCalls();
    GR_Surface_FreeAll();
    glbench::Stop();
}
BENCHMARK(BM_SurfaceDrawExt_BuiltinBesideDirect)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
