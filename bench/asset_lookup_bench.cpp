// Finding an asset by name (what `asset_get_index` and every by-name reference do) against a
// std::unordered_map<std::string, int> lookup of the same names in the same run. 10,000 assets are
// spread over the object, path, time line, script and room tables beside the whole builtin table.
// The distinct-names pair asks for every one of the 10,000 names in a shuffled order; the
// last-registered pair asks for one name, a room's, whose table is searched after all the others;
// the every-table run moves the index generation before each lookup, so each one searches the
// tables' own indexes in turn (what a lookup costs right after assets were added).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Builtins.h"
#include "Files/Run/Run_Startup.h"
#include "Files/Function/Function_Asset.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Path/Path.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/AssetNameIndex.h"
#include "Files/TimeLine/TimeLine_Table.h"
#include "support/BenchMain.h"

namespace {

constexpr int kPerTable = 2000;

std::vector<std::string>& Names() {
    static std::vector<std::string> names;
    return names;
}

std::string Numbered(const char* prefix, int i) {
    char text[64];
    snprintf(text, sizeof text, "%s%d", prefix, i);
    return text;
}

const BenchSetUp kAssets([] {
    InitMVLFunctions();
    Object_InitTable();
    Path_InitTable();
    TimeLine_InitTable();
    std::vector<std::string>& names = Names();
    for (int i = 0; i < kPerTable; ++i) {
        names.push_back(Numbered("obj_enemy_", i));
        Object_AddOwned(new CObject(i, names.back().c_str()));
    }
    for (int i = 0; i < kPerTable; ++i) names.push_back(Path_GetName(Path_Add()));
    for (int i = 0; i < kPerTable; ++i) names.push_back(TimeLine_GetName(TimeLine_Add()));
    // A script keeps its name's text: the strings live in their own list, never moved.
    static std::vector<std::string> scriptNames;
    scriptNames.reserve(kPerTable);
    for (int i = 0; i < kPerTable; ++i) {
        scriptNames.push_back(Numbered("scr_action_", i));
        Script_Add(new CScript(scriptNames.back().c_str()));
        names.push_back(scriptNames.back());
    }
    for (int i = 0; i < kPerTable; ++i) names.push_back(Room_GetName(Room_Add()));
});

// The names in one shuffled order (a fixed seed), the same for both of a pair.
const std::vector<const std::string*>& ShuffledNames() {
    static const std::vector<const std::string*> order = [] {
        std::vector<const std::string*> o;
        for (const std::string& name : Names()) o.push_back(&name);
        std::shuffle(o.begin(), o.end(), std::mt19937(12345));
        return o;
    }();
    return order;
}

void BM_AssetFindByName_DistinctNames(benchmark::State& state) {
    const std::vector<const std::string*>& order = ShuffledNames();
    int32_t kind = -1;
    for (const std::string* name : order) {
        if (Asset_FindByName(name->c_str(), &kind) < 0) {
            state.SkipWithError("a registered name is not found");
            return;
        }
    }
    for (auto _ : state)
        for (const std::string* name : order)
            benchmark::DoNotOptimize(Asset_FindByName(name->c_str(), &kind));
    state.SetItemsProcessed(state.iterations() * int64_t(order.size()));
}
BENCHMARK(BM_AssetFindByName_DistinctNames)->Iterations(200);

// The same after a change of the tables before each pass: the lookups search the tables until they
// have been quiet long enough to pay for the directory's rebuild, then use it.
void BM_AssetFindByName_DistinctNamesAfterAChange(benchmark::State& state) {
    const std::vector<const std::string*>& order = ShuffledNames();
    int32_t kind = -1;
    for (auto _ : state) {
        AssetNameIndex::NoteChange();
        for (const std::string* name : order)
            benchmark::DoNotOptimize(Asset_FindByName(name->c_str(), &kind));
    }
    state.SetItemsProcessed(state.iterations() * int64_t(order.size()));
}
BENCHMARK(BM_AssetFindByName_DistinctNamesAfterAChange)->Iterations(50);

void BM_UnorderedMap_DistinctNames(benchmark::State& state) {
    std::unordered_map<std::string, int> map;
    const std::vector<std::string>& names = Names();
    for (int i = 0; i < int(names.size()); ++i) map.emplace(names[size_t(i)], i);
    for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i)
        map.emplace(g_BuiltinFunctionTable.m_entries[i].m_name, i);
    const std::vector<const std::string*>& order = ShuffledNames();
    for (auto _ : state)
        for (const std::string* name : order) benchmark::DoNotOptimize(map.find(*name));
    state.SetItemsProcessed(state.iterations() * int64_t(order.size()));
}
BENCHMARK(BM_UnorderedMap_DistinctNames)->Iterations(200);

void BM_AssetFindByName_LastRegistered(benchmark::State& state) {
    const std::string& name = Names().back();
    int32_t kind = -1;
    if (Asset_FindByName(name.c_str(), &kind) < 0 || kind != ASSET_ROOM) {
        state.SkipWithError("the last room is not found");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(Asset_FindByName(name.c_str(), &kind));
}
BENCHMARK(BM_AssetFindByName_LastRegistered)->Iterations(1000000);

// The same name with the cache of earlier answers emptied before each lookup: the search asks each
// table's own name index in turn.
void BM_AssetFindByName_EveryTable(benchmark::State& state) {
    const std::string& name = Names().back();
    int32_t kind = -1;
    for (auto _ : state) {
        AssetNameIndex::NoteChange();
        benchmark::DoNotOptimize(Asset_FindByName(name.c_str(), &kind));
    }
}
BENCHMARK(BM_AssetFindByName_EveryTable)->Iterations(1000000);

void BM_UnorderedMap_LastRegistered(benchmark::State& state) {
    std::unordered_map<std::string, int> map;
    const std::vector<std::string>& names = Names();
    for (int i = 0; i < int(names.size()); ++i) map.emplace(names[size_t(i)], i);
    for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i)
        map.emplace(g_BuiltinFunctionTable.m_entries[i].m_name, i);
    const std::string& name = names.back();
    for (auto _ : state) benchmark::DoNotOptimize(map.find(name));
}
BENCHMARK(BM_UnorderedMap_LastRegistered)->Iterations(1000000);

} // namespace
