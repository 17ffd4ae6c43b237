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
//
// BM_Vector_Frame: a vector frame of one shape, a 250 x 200 grid of 50,000 fill vertices (99,102
// triangles) with an anti-aliasing fringe around its edge, drawn at a turn and a scale, beside
// BM_Vector_StraightLoop: a straight loop that transforms the same vertices by the same matrix into
// the same batch runs, triangle by triangle and fringe edge by fringe edge, with one colour.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Vector_Data.h"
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

// A kind-1 sprite whose one frame places the grid shape, with its first frame on a bare page.
class VectorGrid {
public:
    static constexpr int kColumns = 250, kRows = 200;
    VectorGrid() {
        GR_Texture_ClearTable();
        g_BatchCalls = BatchCalls{NullDraw};
        m_native = new GLTexture();
        const int16_t f[11] = {0, 0, 1, 1, 0, 0, 1, 1, 1, 1, int16_t(GR_Texture_WrapNative(m_native, 1, 1))};
        for (int i = 0; i < 11; ++i) {
            m_entry[2 * i] = uint8_t(uint16_t(f[i]) & 0xFF);
            m_entry[2 * i + 1] = uint8_t(uint16_t(f[i]) >> 8);
        }
        sprite = Sprite_Get(Sprite_AddEmpty());
        sprite->m_kind = SPRITE_KIND_VECTOR;
        sprite->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*)));
        sprite->m_ownsFrameArray = true;
        sprite->m_ppFrames[0] = m_entry;
        auto* items = new VectorItems();
        items->frameEntries = 1;
        items->items.resize(1);
        items->items[0].type = VECTOR_ITEM_SHAPE;
        VectorSubshape sub;
        VectorFillStyle solid;
        solid.kind = VECTOR_FILL_SOLID;
        solid.colour = 0xFF3366CCu;
        sub.fillStyles.push_back(solid);
        VectorPart part;
        part.fillStyle = 0;
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c) {
                part.fillVertices.push_back(float(c) * 40.0f);
                part.fillVertices.push_back(float(r) * 40.0f);
                // Offsets away from the middle; only the edge's are used.
                part.fillFringeOffsets.push_back(c == 0 ? -1.0f : c == kColumns - 1 ? 1.0f : 0.0f);
                part.fillFringeOffsets.push_back(r == 0 ? -1.0f : r == kRows - 1 ? 1.0f : 0.0f);
            }
        auto at = [](int c, int r) { return uint16_t(r * kColumns + c); };
        for (int r = 0; r + 1 < kRows; ++r)
            for (int c = 0; c + 1 < kColumns; ++c)
                part.fillTriangles.insert(part.fillTriangles.end(), {at(c, r), at(c + 1, r), at(c, r + 1), at(c + 1, r),
                                                                     at(c + 1, r + 1), at(c, r + 1)});
        auto edge = [&](uint16_t a, uint16_t b) { part.fillFringeEdges.insert(part.fillFringeEdges.end(), {a, b}); };
        for (int c = 0; c + 1 < kColumns; ++c) {
            edge(at(c, 0), at(c + 1, 0));
            edge(at(c + 1, kRows - 1), at(c, kRows - 1));
        }
        for (int r = 0; r + 1 < kRows; ++r) {
            edge(at(0, r + 1), at(0, r));
            edge(at(kColumns - 1, r), at(kColumns - 1, r + 1));
        }
        sub.parts.push_back(std::move(part));
        items->items[0].shape.subshapes.push_back(std::move(sub));
        auto* timeline = new VectorTimeline();
        timeline->frameCount = 1;
        timeline->frames.resize(1);
        timeline->frames[0].objects.resize(1);
        timeline->frames[0].objects[0].present = 1;
        sprite->m_pVectorItems = items;
        sprite->m_pVectorTimeline = timeline;
        sprite->m_vectorItemCount = 1;
        sprite->m_frameCount = 1;
        Vector_SetSWFAntiAlias(true);
    }
    ~VectorGrid() {
        Graphics::FlushBatch();
        Vector_SetSWFAntiAlias(false);
        Sprite_ResetTable();
        Batch_ResetCalls();
        GR_Texture_FreeAll();
    }
    VectorGrid(const VectorGrid&) = delete;
    VectorGrid& operator=(const VectorGrid&) = delete;
    const VectorPart& Part() const {
        return static_cast<const VectorItems*>(sprite->m_pVectorItems)->items[0].shape.subshapes[0].parts[0];
    }

    CSprite* sprite = nullptr;

private:
    GLTexture* m_native = nullptr;
    uint8_t m_entry[22] = {};
};

constexpr float kVectorAngle = 30.0f, kVectorScale = 0.5f;

void BM_Vector_Frame(benchmark::State& state) {
    VectorGrid grid;
    int64_t n = 0;
    for (auto _ : state) {
        grid.sprite->DrawSWFFrame(0, 0xFFFFFF, 0.0f, 0.0f, float(n & 63), 100.0f, kVectorScale, kVectorScale,
                                  kVectorAngle, 1.0f);
        ++n;
    }
    state.SetItemsProcessed(n);
    state.counters["vertices"] = double(grid.Part().fillVertices.size() / 2);
}
BENCHMARK(BM_Vector_Frame);

struct Vertex16 {
    float x, y, z;
    uint32_t colour;
};

void BM_Vector_StraightLoop(benchmark::State& state) {
    VectorGrid grid;
    const VectorPart& part = grid.Part();
    const float* xy = part.fillVertices.data();
    const float* off = part.fillFringeOffsets.data();
    int64_t n = 0;
    for (auto _ : state) {
        // The frame's matrix: twips to pixels, scale, turn, move.
        const float k = 0.05f * kVectorScale, radians = kVectorAngle * 3.1415927f / 180.0f;
        const float c = std::cos(radians) * k, s = std::sin(radians) * k, tx = float(n & 63), ty = 100.0f;
        auto put = [&](Vertex16* v, uint32_t i, bool outer) {
            float x = xy[2 * i], y = xy[2 * i + 1];
            if (outer) {
                x += off[2 * i];
                y += off[2 * i + 1];
            }
            v->x = x * c + y * s + tx;
            v->y = -x * s + y * c + ty;
            v->z = 0.0f;
            v->colour = outer ? 0x00CC6633u : 0xFFCC6633u;
        };
        const size_t edges = part.fillFringeEdges.size() / 2, edgeRun = size_t(Graphics::MaxBatchVertices() / 6);
        for (size_t first = 0; first < edges; first += edgeRun) {
            const size_t count = std::min(edgeRun, edges - first);
            auto* v = static_cast<Vertex16*>(Graphics::AllocTriangleList(nullptr, 16, int32_t(count * 6)));
            for (size_t e = first; e < first + count; ++e, v += 6) {
                const uint32_t a = part.fillFringeEdges[2 * e], b = part.fillFringeEdges[2 * e + 1];
                put(v, a, false);
                put(v + 1, b, false);
                put(v + 2, a, true);
                put(v + 3, a, true);
                put(v + 4, b, false);
                put(v + 5, b, true);
            }
        }
        const size_t indices = part.fillTriangles.size(), run = size_t(Graphics::MaxBatchVertices() / 3) * 3;
        for (size_t first = 0; first < indices; first += run) {
            const size_t count = std::min(run, indices - first);
            auto* v = static_cast<Vertex16*>(Graphics::AllocTriangleList(nullptr, 16, int32_t(count)));
            for (size_t i = 0; i < count; ++i) put(v + i, part.fillTriangles[first + i], false);
        }
        benchmark::ClobberMemory();
        ++n;
    }
    state.SetItemsProcessed(n);
    state.counters["vertices"] = double(part.fillVertices.size() / 2);
}
BENCHMARK(BM_Vector_StraightLoop);

} // namespace
