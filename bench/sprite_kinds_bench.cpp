// Nine-slice drawing through the runtime's batcher with a null draw seam (the batch is filled and
// flushed, nothing reaches OpenGL; the texture is a bare record), each beside its peer in the same run:
//
// BM_NineSlice_Stretched: one stretched panel (a 32 x 32 frame with borders of 10 drawn 100 x 50, its
// 54 vertices placed and written straight into the batch), beside BM_NineSlice_HandQuads: the same
// nine quads written by hand from a precomputed grid (the positions moved by the pivot, as the panel's
// are), into the same batch.
//
// BM_NineSlice_Tiled: one tiled panel at a fixed size (every cell repeated; the triangles were built
// by the first draw and are only moved and coloured), beside BM_NineSlice_TiledMemcpy: memcpy of a
// vertex block of the same size into the batch.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Platform/MemoryManager.h"

namespace {

struct TexVertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

void NullDraw(int32_t, int32_t, int32_t, const void*, int32_t) {}

// A 32 x 32 one-frame sprite on its own page, and nine-slice settings with borders of 10.
class Panel {
public:
    explicit Panel(bool tiled) {
        GR_Texture_ClearTable();
        g_BatchCalls = BatchCalls{NullDraw};
        m_native = new GLTexture();
        const int16_t f[11] = {
            0, 0, 32, 32, 0, 0, 32, 32, 32, 32, int16_t(GR_Texture_WrapNative(m_native, 32, 32))};
        for (int i = 0; i < 11; ++i) {
            m_entry[2 * i] = uint8_t(uint16_t(f[i]) & 0xFF);
            m_entry[2 * i + 1] = uint8_t(uint16_t(f[i]) >> 8);
        }
        sprite = Sprite_Get(Sprite_AddEmpty());
        sprite->m_width = sprite->m_height = 32;
        sprite->m_frameCount = 1;
        sprite->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*)));
        sprite->m_ownsFrameArray = true;
        sprite->m_ppFrames[0] = m_entry;
        settings = new CNineSliceData();
        settings->m_left = settings->m_top = settings->m_right = settings->m_bottom = 10;
        settings->m_enabled = true;
        if (tiled)
            for (int32_t& mode : settings->m_tileMode) mode = NINESLICE_REPEAT;
    }
    ~Panel() {
        Graphics::FlushBatch();
        delete settings;
        Sprite_ResetTable();
        Batch_ResetCalls();
        GR_Texture_FreeAll();
    }
    Panel(const Panel&) = delete;
    Panel& operator=(const Panel&) = delete;
    GLTexture* Native() const { return m_native; }

    CSprite* sprite = nullptr;
    CNineSliceData* settings = nullptr;

private:
    GLTexture* m_native = nullptr;
    uint8_t m_entry[22] = {};
};

constexpr float kWidth = 100.0f, kHeight = 50.0f;

void BM_NineSlice_Stretched(benchmark::State& state) {
    Panel panel(false);
    int64_t n = 0;
    for (auto _ : state) {
        panel.settings->Draw(panel.sprite, 0, 0xFFFFFF, false, float(n & 63), 100.0f, kWidth, kHeight, 0.0f,
                             1.0f);
        ++n;
    }
    state.SetItemsProcessed(n);
}
BENCHMARK(BM_NineSlice_Stretched);

void BM_NineSlice_HandQuads(benchmark::State& state) {
    Panel panel(false);
    const float xs[4] = {0, 10, 90, 100}, ys[4] = {0, 10, 40, 50};
    const float us[4] = {0, 10.0f / 32, 22.0f / 32, 1}, vs[4] = {0, 10.0f / 32, 22.0f / 32, 1};
    const int corner[6][2] = {{0, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 1}};
    int64_t n = 0;
    for (auto _ : state) {
        const float px = float(n & 63), py = 100.0f;
        auto* v = static_cast<TexVertex*>(Graphics::AllocTriangleList(panel.Native(), 24, 54));
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                for (const auto& k : corner) {
                    v->u = us[c + k[0]];
                    v->v = vs[r + k[1]];
                    v->colour = 0xFFFFFFFFu;
                    v->x = px + xs[c + k[0]];
                    v->y = py + ys[r + k[1]];
                    v->z = 0.0f;
                    ++v;
                }
            }
        }
        benchmark::ClobberMemory();
        ++n;
    }
    state.SetItemsProcessed(n);
}
BENCHMARK(BM_NineSlice_HandQuads);

void BM_NineSlice_Tiled(benchmark::State& state) {
    Panel panel(true);
    int64_t n = 0;
    for (auto _ : state) {
        panel.settings->Draw(panel.sprite, 0, 0xFFFFFF, false, float(n & 63), 100.0f, kWidth, kHeight, 0.0f,
                             1.0f);
        ++n;
    }
    state.SetItemsProcessed(n);
    state.counters["vertices"] = double(panel.settings->m_vertexCount);
}
BENCHMARK(BM_NineSlice_Tiled);

void BM_NineSlice_TiledMemcpy(benchmark::State& state) {
    Panel panel(true);
    panel.settings->Draw(panel.sprite, 0, 0xFFFFFF, false, 0.0f, 100.0f, kWidth, kHeight, 0.0f, 1.0f);
    const int32_t count = panel.settings->m_vertexCount;
    const std::vector<TexVertex> block(size_t(count), TexVertex{0.5f, 0.5f, 0xFFFFFFFFu, 1.0f, 2.0f, 0.0f});
    int64_t n = 0;
    for (auto _ : state) {
        void* v = Graphics::AllocTriangleList(panel.Native(), 24, count);
        memcpy(v, block.data(), size_t(count) * sizeof(TexVertex));
        benchmark::ClobberMemory();
        ++n;
    }
    state.SetItemsProcessed(n);
    state.counters["vertices"] = double(count);
}
BENCHMARK(BM_NineSlice_TiledMemcpy);

} // namespace
