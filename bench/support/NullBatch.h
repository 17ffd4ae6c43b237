// A batch whose draws reach no GL: the vertex batcher and the render state run as in the runner, and
// each flushed draw only counts its vertices, so that a benchmark can check every vertex arrived.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>

#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLStates.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"

namespace null_batch {

inline int64_t s_drawnVertices = 0;

inline void CountingDraw(int32_t, int32_t count, int32_t, const void* data, int32_t) {
    benchmark::DoNotOptimize(data);
    s_drawnVertices += count;
}
inline void NullRender(int, uint32_t) {}
inline void NullSampler(int, int, uint32_t) {}

} // namespace null_batch

// Installs the counting draw and a render state with nothing behind it for its lifetime; the
// batcher and the render-state hooks are put back when it goes.
class NullBatch {
public:
    NullBatch() {
        g_BatchCalls = BatchCalls{null_batch::CountingDraw};
        g_RenderStateCalls = {null_batch::NullRender, null_batch::NullSampler};
        g_RenderStateManager.Init();
        g_RenderStateManager.ApplyDirty();
        GR_Draw_ResetState();
        null_batch::s_drawnVertices = 0;
    }
    ~NullBatch() {
        Batch_Reset();
        Batch_ResetCalls();
        RenderStateManager_ResetCalls();
    }
    NullBatch(const NullBatch&) = delete;
    NullBatch& operator=(const NullBatch&) = delete;

    int64_t DrawnVertices() const { return null_batch::s_drawnVertices; }
    // Marks the run an error unless exactly expected vertices were drawn.
    void Check(benchmark::State& state, int64_t expected, const char* what = "not every vertex reached the draw") const {
        if (DrawnVertices() != expected) state.SkipWithError(what);
    }
};
