// The vertex batcher, the hottest drawing path, without OpenGL: filled rectangles written by the
// game's rectangle drawing into the batch and flushed into a draw that does nothing (the batch's
// draw seam) and render-state sinks that only count. Reported per quad (items = quads). The peer
// copies the same bytes (six 24-byte vertices a quad) with memcpy, the floor of any CPU batcher.
//   - same blend: every rectangle joins one batch (a flush each 16,384 vertices);
//   - alternating blend: the blend switch changes every rectangle, so each one is its own batch.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/GLStates.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "support/NullBatch.h"

namespace {

constexpr int kQuads = 100000;
constexpr size_t kQuadBytes = 6 * 24;

void End(benchmark::State& state, const NullBatch& batch) {
    batch.Check(state, static_cast<int64_t>(state.iterations()) * kQuads * 6);
    state.SetItemsProcessed(state.iterations() * kQuads);
    state.SetBytesProcessed(state.iterations() * kQuads * static_cast<int64_t>(kQuadBytes));
}

void BM_Batcher_FilledRectangles_SameBlend(benchmark::State& state) {
    const NullBatch batch;
    for (auto _ : state) {
        for (int i = 0; i < kQuads; ++i) {
            const float x = static_cast<float>(i % 640), y = static_cast<float>(i % 480);
            GR_Draw_Rectangle(false, x, y, x + 15.0f, y + 15.0f);
        }
        Graphics::FlushBatch();
    }
    End(state, batch);
}
BENCHMARK(BM_Batcher_FilledRectangles_SameBlend)->Unit(benchmark::kMillisecond);

void BM_Batcher_FilledRectangles_AlternatingBlend(benchmark::State& state) {
    const NullBatch batch;
    for (auto _ : state) {
        for (int i = 0; i < kQuads; ++i) {
            const float x = static_cast<float>(i % 640), y = static_cast<float>(i % 480);
            g_RenderStateManager.SetRenderState(RS_BLEND_ENABLE, static_cast<uint32_t>(i & 1));
            GR_Draw_Rectangle(false, x, y, x + 15.0f, y + 15.0f);
        }
        Graphics::FlushBatch();
    }
    End(state, batch);
}
BENCHMARK(BM_Batcher_FilledRectangles_AlternatingBlend)->Unit(benchmark::kMillisecond);

// The peer: the same bytes, a quad at a time, into one growing-once buffer.
void BM_Memcpy_SameBytes(benchmark::State& state) {
    std::vector<uint8_t> source(kQuadBytes, 0x5A);
    std::vector<uint8_t> target(kQuadBytes * kQuads);
    for (auto _ : state) {
        uint8_t* out = target.data();
        for (int i = 0; i < kQuads; ++i) {
            std::memcpy(out, source.data(), kQuadBytes);
            out += kQuadBytes;
        }
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kQuads);
    state.SetBytesProcessed(state.iterations() * kQuads * static_cast<int64_t>(kQuadBytes));
}
BENCHMARK(BM_Memcpy_SameBytes)->Unit(benchmark::kMillisecond);

} // namespace
