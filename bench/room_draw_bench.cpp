// Room drawing through the runtime's batcher with a null draw seam: the batch is filled and flushed,
// nothing reaches OpenGL, native textures are bare records.
//
// BM_TilemapDraw: Tilemap_Draw of a 1,000 x 1,000 map of 16-pixel tiles under a 1920 x 1080 view
// (121 x 69 cells visited), reported as nanoseconds per quad (items = quads). Its peer,
// BM_TilemapDraw_HandWritten, writes the same quads (same vertex layout, same texture coordinates)
// into a plain array with a minimal loop and no batcher: the ratio is what the culling, the cell
// decode and the batch reservations cost over writing the vertices.
//
// BM_RoomDraw: one Room_Draw of a room with 5 room layers and 2,000 instances showing a 16 x 16
// sprite (no Draw events), items = instances drawn; its peer BM_RoomDraw_SpritesOnly draws the same
// 2,000 sprites with CSprite::DrawInstance in a plain loop, so the ratio is the pass and layer walk
// overhead.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

namespace {

void NullDraw(int32_t, int32_t, int32_t, const void*, int32_t) {}

constexpr int32_t kMapSide = 1000;
const float kView[4] = {0.0f, 0.0f, 1920.0f, 1080.0f};

// A 256 x 256 tile set of 16-pixel tiles (16 to a row, 256 tiles, one frame each) on a bare texture,
// and a map whose cells cycle through tiles 1..255 with every transform bit.
struct TilemapFixture {
    TilemapFixture() {
        GR_Texture_ClearTable();
        g_BatchCalls = BatchCalls{NullDraw};
        g_SpriteCullEnabled = true;
        texture = GR_Texture_WrapNative(new GLTexture(), 256, 256);
        for (int32_t t = 0; t < 256; ++t) table[t] = t;
        tileset.m_width = tileset.m_height = 256;
        tileset.m_texture = texture;
        tileset.m_tileWidth = tileset.m_tileHeight = 16;
        tileset.m_columns = 16;
        tileset.m_tileCount = 256;
        tileset.m_tileAnimationLength = 1;
        tileset.m_pTiles = table;
        items[0] = &tileset;
        g_Backgrounds = BackgroundTable{1, items};
        cells.resize(size_t(kMapSide) * kMapSide);
        for (size_t i = 0; i < cells.size(); ++i) cells[i] = uint32_t(1 + i % 255) | uint32_t(i % 8) << 28;
        map.m_tilesetIndex = 0;
        map.m_width = map.m_height = kMapSide;
        map.m_pCells = cells.data();
    }
    ~TilemapFixture() {
        map.m_pCells = nullptr;
        tileset.m_texture = -1;
        tileset.m_pTiles = nullptr;
        g_Backgrounds = BackgroundTable{0, nullptr};
        Batch_ResetCalls();
        GR_Texture_FreeAll();
    }
    int32_t texture = -1;
    int32_t table[256];
    CBackground tileset;
    CBackground* items[1];
    std::vector<uint32_t> cells;
    CLayerTilemapElement map;
};

void BM_TilemapDraw(benchmark::State& state) {
    TilemapFixture f;
    int64_t quads = 0;
    for (auto _ : state) {
        quads += Tilemap_Draw(kView, &f.map, 0.0f, 0.0f, 0.0f);
        Graphics::FlushBatch();
    }
    state.SetItemsProcessed(quads);
}
BENCHMARK(BM_TilemapDraw);

struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

void BM_TilemapDraw_HandWritten(benchmark::State& state) {
    TilemapFixture f;
    const int32_t columns = 1920 / 16 + 1, rows = 1080 / 16 + 1;
    std::vector<Vertex> out(size_t(columns) * rows * 6);
    const float size = 1.0f / 16.0f;
    int64_t quads = 0;
    for (auto _ : state) {
        Vertex* v = out.data();
        for (int32_t row = 0; row < rows; ++row) {
            for (int32_t col = 0; col < columns; ++col) {
                const uint32_t word = f.cells[size_t(row) * kMapSide + size_t(col)];
                const int32_t tile = f.table[word & 0xFF];
                const float uA = float(tile % 16) * size, vA = float(tile / 16) * size;
                const float uB = uA + size, vB = vA + size;
                const float x = float(col * 16), y = float(row * 16);
                v[0] = {uA, vA, 0xFFFFFFFFu, x, y, 0.0f};
                v[1] = {uB, vA, 0xFFFFFFFFu, x + 16, y, 0.0f};
                v[2] = {uA, vB, 0xFFFFFFFFu, x, y + 16, 0.0f};
                v[3] = v[2];
                v[4] = v[1];
                v[5] = {uB, vB, 0xFFFFFFFFu, x + 16, y + 16, 0.0f};
                v += 6;
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        quads += int64_t(columns) * rows;
    }
    state.SetItemsProcessed(quads);
}
BENCHMARK(BM_TilemapDraw_HandWritten);

// A 640 x 480 room with 5 room layers (depths 0, 100, ... 400) sharing 2,000 instances of one object
// that shows a 16 x 16 sprite and has no Draw event.
struct RoomFixture {
    static constexpr int32_t kInstances = 2000;
    RoomFixture() {
        GR_Texture_ClearTable();
        g_BatchCalls = BatchCalls{NullDraw};
        g_SpriteCullEnabled = false;
        const int32_t texture = GR_Texture_WrapNative(new GLTexture(), 16, 16);
        const int16_t fields[11] = {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, int16_t(texture)};
        std::memcpy(entry, fields, sizeof entry);
        sprite = Sprite_Get(Sprite_AddEmpty());
        sprite->m_width = sprite->m_height = 16;
        sprite->m_frameCount = 1;
        sprite->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*)));
        sprite->m_ownsFrameArray = true;
        sprite->m_ppFrames[0] = entry;
        sprite->ComputeRadius();
        object = new CObject(0, "obj_bench");
        object->m_spriteIndex = sprite->m_index;
        Object_Add(object);
        ObjectLists_Init();
        CurrentRoom = &room;
        for (int32_t i = 0; i < kInstances; ++i) {
            auto* instance = new CInstance(float(i % 600), float(i / 600 * 20), 100001 + i, 0, false);
            instance->m_pObject = object;
            instance->m_instanceFlags |= INSTANCE_FLAG_CREATED | INSTANCE_FLAG_VISIBLE;
            instance->m_spriteIndex = sprite->m_index;
            instance->m_depth = float(100 * (i % 5));
            object->AddInstance(instance);
            room.AddInstance(instance);
            instances.push_back(instance);
        }
    }
    ~RoomFixture() {
        CurrentRoom = nullptr;
        room.FreeLayers();
        for (CInstance* i : instances) {
            room.RemoveInstance(i, false, true, true);
            object->RemoveInstance(i);
            delete i;
        }
        InstanceIdMap_Clear();
        ObjectLists_Free();
        Object_Clear();
        delete object;
        sprite->m_ppFrames[0] = nullptr;
        Sprite_ResetTable();
        Batch_ResetCalls();
        GR_Texture_FreeAll();
    }
    uint8_t entry[22];
    CSprite* sprite = nullptr;
    CObject* object = nullptr;
    CRoom room;
    std::vector<CInstance*> instances;
};

void BM_RoomDraw(benchmark::State& state) {
    RoomFixture f;
    for (auto _ : state) {
        Room_Draw();
        Graphics::FlushBatch();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * RoomFixture::kInstances);
    state.counters["layers"] = double(f.room.m_layerCount);
}
BENCHMARK(BM_RoomDraw);

void BM_RoomDraw_SpritesOnly(benchmark::State& state) {
    RoomFixture f;
    for (auto _ : state) {
        for (CInstance* i : f.instances) f.sprite->DrawInstance(i);
        Graphics::FlushBatch();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * RoomFixture::kInstances);
}
BENCHMARK(BM_RoomDraw_SpritesOnly);

} // namespace
