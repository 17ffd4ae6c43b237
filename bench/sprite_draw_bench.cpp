// Sprite drawing, the hottest drawing path.
//
// BM_SpriteDraw_*: nanoseconds per CSprite::Draw of a 16 x 16 bitmap sprite (unrotated, rotated, and
// culled off screen) through the runtime's batcher, with a null draw seam: the batch is filled and
// flushed, nothing reaches OpenGL. Native textures are bare records.
//
// BM_SpritesPerFrameAt60fps: on a real GL context, how many 16 x 16 sprites a frame can hold at 60
// frames a second through CSprite::Draw (unrotated and rotated) beside a minimal hand-written GL 2.1
// batcher (one client array filled a frame, one glDrawArrays) with the same program and texture.
// Counts are searched by doubling, then halving the step, timing 10 swapped and finished frames at
// swap interval 0, in five rounds of the peer and both sprite draws back to back
// (support/GLWindowBench.h). Reported as counters: the median counts and the median ratios
// (sprites / hand-written), once with the pixels drawn (under a software renderer its fill rate
// then decides) and once ("collapsed_") with every quad on one point, timing the submission alone.
// Needs an X display (run it under xvfb-run); without one the benchmark is skipped with the reason.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/DefaultPrograms.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "support/GLWindowBench.h"

namespace {

using glbench::kSide;
constexpr int kRounds = 5;

// A texture-page entry covering a whole 16 x 16 texture.
struct PageEntry {
    uint8_t bytes[22];
    explicit PageEntry(int16_t texture) {
        const int16_t f[11] = {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, texture};
        for (int i = 0; i < 11; ++i) {
            bytes[2 * i] = uint8_t(uint16_t(f[i]) & 0xFF);
            bytes[2 * i + 1] = uint8_t(uint16_t(f[i]) >> 8);
        }
    }
};

// A one-frame 16 x 16 sprite in the table showing the entry.
CSprite* MakeSprite(PageEntry* entry) {
    CSprite* s = Sprite_Get(Sprite_AddEmpty());
    s->m_width = 16;
    s->m_height = 16;
    s->m_xOrigin = 8;
    s->m_yOrigin = 8;
    s->m_frameCount = 1;
    s->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*)));
    s->m_ownsFrameArray = true;
    s->m_ppFrames[0] = entry->bytes;
    s->ComputeRadius();
    return s;
}

void NullDraw(int32_t, int32_t, int32_t, const void*, int32_t) {}

// The view of a kSide x kSide room for the culling test: left, right, top, bottom, near, far.
void SetRoomFrustum() {
    const float planes[6][4] = {{1, 0, 0, 0},      {-1, 0, 0, kSide}, {0, 1, 0, 0},
                                {0, -1, 0, kSide}, {0, 0, 1, 1e6f},   {0, 0, -1, 1e6f}};
    memcpy(g_FrustumPlanes, planes, sizeof planes);
    g_GraphicsDevice.frustumDirty = false;
    float* world = g_GraphicsDevice.matrices[MATRIX_WORLD];
    memset(world, 0, 16 * sizeof(float));
    world[0] = world[5] = world[10] = world[15] = 1.0f;
}

void SpriteDrawLoop(benchmark::State& state, float angle, float x) {
    GR_Texture_ClearTable();
    GR_Draw_ResetState();
    g_BatchCalls = BatchCalls{NullDraw};
    auto* native = new GLTexture();
    PageEntry entry(int16_t(GR_Texture_WrapNative(native, 16, 16)));
    CSprite* sprite = MakeSprite(&entry);
    SetRoomFrustum();
    const bool savedCull = g_SpriteCullEnabled;
    g_SpriteCullEnabled = true;
    int64_t n = 0;
    for (auto _ : state) {
        sprite->Draw(0xFFFFFF, 0.0f, x + float(n & 63), 100.0f, 1.0f, 1.0f, angle, 1.0f);
        ++n;
    }
    Graphics::FlushBatch();
    state.SetItemsProcessed(n);
    g_SpriteCullEnabled = savedCull;
    Sprite_ResetTable();
    Batch_ResetCalls();
    GR_Texture_FreeAll();
}

void BM_SpriteDraw_Unrotated(benchmark::State& state) {
    SpriteDrawLoop(state, 0.0f, 40.0f);
}
BENCHMARK(BM_SpriteDraw_Unrotated);

void BM_SpriteDraw_Rotated(benchmark::State& state) {
    SpriteDrawLoop(state, 30.0f, 40.0f);
}
BENCHMARK(BM_SpriteDraw_Rotated);

void BM_SpriteDraw_Culled(benchmark::State& state) {
    SpriteDrawLoop(state, 0.0f, -1000.0f);
}
BENCHMARK(BM_SpriteDraw_Culled);

void BM_SpritesPerFrameAt60fps(benchmark::State& state) {
    glbench::Window window;
    if (!glbench::Start(state, window)) return;
    g_SpriteCullEnabled = true;
    std::vector<uint32_t> texels(16 * 16, 0xFF40C0FFu);
    GLTextureInfo info;
    GLTexture* texture = Graphics::CreateTextureFromPixels(
        texels.data(), static_cast<uint32_t>(texels.size() * 4), 16, 16, &info, GLFORMAT_RGBA8, 0);
    PageEntry entry(int16_t(GR_Texture_WrapNative(texture, 16, 16)));
    CSprite* sprite = MakeSprite(&entry);

    // The sprites lie where the hand-written batcher puts its quads: the origin is the centre.
    auto sprites = [&](float angle) {
        return [sprite, angle](int n) {
            for (int i = 0; i < n; ++i)
                sprite->Draw(0xFFFFFF, 0.0f, glbench::QuadLeft(i) + 8, glbench::QuadTop(i) + 8, 1.0f, 1.0f, angle,
                             1.0f);
            Graphics::FlushBatch();
        };
    };
    // One frame through the runtime first: the program then holds the matrices, and the texture
    // is uploaded, for the hand-written batcher to use as they are.
    sprites(0.0f)(1);
    glbench::HandWrittenBatcher handWritten(ShaderManager_GetProgram(g_DefaultPrograms.textured[0]), texture);
    glbench::CompareWithPeer(state, window, [&](int n) { handWritten.Draw(n); },
                             {{"sprites_unrotated", "ratio_unrotated", sprites(0.0f)},
                              {"sprites_rotated", "ratio_rotated", sprites(30.0f)}},
                             kRounds);
    Sprite_ResetTable();
    Batch_Reset();
    GR_Texture_ClearTable();
    GLTexture::Free(texture);
    glbench::Stop();
}
BENCHMARK(BM_SpritesPerFrameAt60fps)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
