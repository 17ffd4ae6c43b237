// How many 16 x 16 textured quads a frame can hold at 60 frames a second, on a real GL context: the
// runtime's batcher (AllocVertices per quad, one FlushBatch a frame) beside a minimal hand-written
// GL 2.1 batcher (one client array filled a frame, one glDrawArrays for the one texture run) that
// draws with the same program object and the same texture. Each count is searched by doubling, then
// halving the step, timing 10 swapped and finished frames at swap interval 0, in three rounds of the
// pair back to back (support/GLWindowBench.h). Reported as counters: both median counts and the
// median ratio (batcher / hand-written), once with the pixels drawn and once ("collapsed_") with
// every quad on one point, timing the submission alone. Needs an X display (run it under
// xvfb-run); without one the benchmark is skipped with the reason.
#include <benchmark/benchmark.h>

#include "Files/Graphics_API/CommonOpenGL/DefaultPrograms.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "support/GLWindowBench.h"

#include <cstdint>
#include <vector>

namespace {

constexpr int kRounds = 3;

void BM_QuadsPerFrameAt60fps(benchmark::State& state) {
    glbench::Window window;
    if (!glbench::Start(state, window)) return;
    std::vector<uint32_t> texels(16 * 16, 0xFF40C0FFu);
    GLTextureInfo info;
    GLTexture* texture = Graphics::CreateTextureFromPixels(texels.data(), static_cast<uint32_t>(texels.size() * 4), 16,
                                                           16, &info, GLFORMAT_RGBA8, 0);

    auto batcher = [&](int n) {
        for (int i = 0; i < n; ++i)
            if (auto* v = static_cast<glbench::Vertex*>(Graphics::AllocVertices(PRIM_TRIANGLELIST, texture, 24, 6)))
                glbench::WriteQuad(v, i);
        Graphics::FlushBatch();
    };
    // One frame through the runtime first: the program then holds the matrices, and the texture
    // is uploaded, for the hand-written batcher to use as they are.
    batcher(1);
    glbench::HandWrittenBatcher handWritten(ShaderManager_GetProgram(g_DefaultPrograms.textured[0]), texture);
    glbench::CompareWithPeer(
        state, window, [&](int n) { handWritten.Draw(n); }, {{"batcher_quads", "ratio", batcher}}, kRounds);
    GLTexture::Free(texture);
    Batch_Reset();
    glbench::Stop();
}
BENCHMARK(BM_QuadsPerFrameAt60fps)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
