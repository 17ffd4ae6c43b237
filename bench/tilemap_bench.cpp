// Tile maps beside their peers, in the same run:
// - decoding the run-length cells of a 4,096 x 4,096 map (runs alternating between a repeat run of
//   128 cells and a literal run of 127) into a new array, beside memcpy of the same 64 MiB of cells
//   into an array made for it the same way; both in bytes of cells per second;
// - tilemap_get and tilemap_set through the builtin table on a 256 x 256 map of the current room,
//   beside ds_grid_get and ds_grid_set through the table on a 256 x 256 grid; every cell once per
//   iteration, in cells per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Tilemap.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "support/BenchMain.h"

namespace {

constexpr int64_t kDecodeSide = 4096;
constexpr int32_t kSide = 256;

// The encoded block: a repeat run of 128 cells, then a literal run of 127, and again, until the cells
// are described (the last run cut to what is left).
std::vector<uint8_t> EncodedCells(int64_t cells) {
    std::vector<uint8_t> out;
    uint32_t word = 1;
    for (int64_t left = cells; left > 0;) {
        const int64_t repeat = std::min<int64_t>(128, left);
        out.push_back(uint8_t(0x80 | (repeat - 1)));
        out.insert(out.end(), {uint8_t(word), uint8_t(word >> 8), 0, 0});
        left -= repeat;
        const int64_t literal = std::min<int64_t>(127, left);
        out.push_back(uint8_t(literal));
        for (int64_t i = 0; i < literal; ++i, ++word)
            out.insert(out.end(), {uint8_t(word), uint8_t(word >> 8), 0, 0});
        left -= literal;
    }
    return out;
}

void BM_Tilemap_DecodeRunLength(benchmark::State& state) {
    const int64_t cells = kDecodeSide * kDecodeSide;
    const std::vector<uint8_t> block = EncodedCells(cells);
    for (auto _ : state) {
        uint32_t* decoded = Layer_DecodeRunLength(block.data(), block.size(), cells);
        benchmark::DoNotOptimize(decoded);
        QxFree(decoded);
    }
    state.SetBytesProcessed(state.iterations() * cells * 4);
}
BENCHMARK(BM_Tilemap_DecodeRunLength)->Unit(benchmark::kMillisecond);

void BM_Memcpy_Cells(benchmark::State& state) {
    const int64_t cells = kDecodeSide * kDecodeSide;
    const std::vector<uint32_t> source(size_t(cells), 7u);
    for (auto _ : state) {
        auto* copy =
            static_cast<uint32_t*>(MemoryManager::Alloc(uint64_t(cells) * 4, __FILE__, __LINE__, false));
        memcpy(copy, source.data(), size_t(cells) * 4);
        benchmark::DoNotOptimize(copy);
        QxFree(copy);
    }
    state.SetBytesProcessed(state.iterations() * cells * 4);
}
BENCHMARK(BM_Memcpy_Cells)->Unit(benchmark::kMillisecond);

// ---- Cells through the builtin table ----

BuiltinFunction Builtin(const char* name) {
    int32_t id = -1;
    if (!Code_Function_Find(name, &id)) return nullptr;
    return g_BuiltinFunctionTable.m_entries[id].m_function;
}

// A current room with one layer, and a tile set of 16 tiles for the index test.
struct TilemapWorld {
    CRoom room;
    CBackground tileset;
    CBackground* tilesets[1] = {&tileset};
    int32_t map = -1;
    int32_t grid = -1;
};
TilemapWorld* g_world = nullptr;

const BenchSetUp kWorld([] {
    Function_Layer_Register();
    Function_Data_Structures_Register();
    Layer_InitPools();
    g_world = new TilemapWorld();
    g_world->tileset.m_tileWidth = g_world->tileset.m_tileHeight = 16;
    g_world->tileset.m_tileCount = 16;
    g_Backgrounds = BackgroundTable{1, g_world->tilesets};
    CLayer* layer = Layer_Create(&g_world->room, 0, "Tiles", LayerKind_Room);
    CurrentRoom = &g_world->room;
    RValue args[6], result;
    RValue_SetReal(&args[0], double(layer->m_id));
    for (int i = 1; i < 4; ++i) RValue_SetReal(&args[i], 0.0);
    RValue_SetReal(&args[4], kSide);
    RValue_SetReal(&args[5], kSide);
    RValue_SetUndefined(&result);
    Builtin("layer_tilemap_create")(result, nullptr, nullptr, 6, args);
    g_world->map = RValue_RefIndex(&result);
    Builtin("ds_grid_create")(result, nullptr, nullptr, 2, &args[4]);
    g_world->grid = int32_t(result.val);
});

// Every cell once, its column and row at arguments xArg and xArg + 1 after the target; the setters
// write the value 5 at valueArg.
void CallEveryCell(benchmark::State& state, const char* name, int32_t target, int32_t xArg,
                   int32_t valueArg) {
    const BuiltinFunction f = Builtin(name);
    const int32_t argc = valueArg < 0 ? 3 : 4;
    RValue args[4], result;
    RValue_SetReal(&args[0], target);
    if (valueArg >= 0) RValue_SetReal(&args[valueArg], 5.0);
    RValue_SetUndefined(&result);
    for (auto _ : state) {
        for (int32_t y = 0; y < kSide; ++y) {
            for (int32_t x = 0; x < kSide; ++x) {
                RValue_SetReal(&args[xArg], x);
                RValue_SetReal(&args[xArg + 1], y);
                f(result, nullptr, nullptr, argc, args);
            }
        }
        benchmark::DoNotOptimize(result.val);
    }
    RValue_Free(&result);
    state.SetItemsProcessed(state.iterations() * int64_t(kSide) * kSide);
}

void BM_Tilemap_Get(benchmark::State& state) {
    CallEveryCell(state, "tilemap_get", g_world->map, 1, -1);
}
BENCHMARK(BM_Tilemap_Get)->Unit(benchmark::kMicrosecond);

void BM_DsGrid_Get(benchmark::State& state) {
    CallEveryCell(state, "ds_grid_get", g_world->grid, 1, -1);
}
BENCHMARK(BM_DsGrid_Get)->Unit(benchmark::kMicrosecond);

void BM_Tilemap_Set(benchmark::State& state) {
    CallEveryCell(state, "tilemap_set", g_world->map, 2, 1);
}
BENCHMARK(BM_Tilemap_Set)->Unit(benchmark::kMicrosecond);

void BM_DsGrid_Set(benchmark::State& state) {
    CallEveryCell(state, "ds_grid_set", g_world->grid, 1, 3);
}
BENCHMARK(BM_DsGrid_Set)->Unit(benchmark::kMicrosecond);

} // namespace
