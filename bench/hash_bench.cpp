// Robin-hood maps against std::unordered_map on the operations the runtime repeats most: finding
// ids, pointers and names that are present, and filling a fresh map.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Hash.h"

namespace {

// Times lookups that always hit, one per iteration, and the building of a map from nothing. The
// find benchmarks fill their container before the timed loop and then walk the keys in insertion
// order, starting over at the end. Integer keys come from Ids, evenly spaced by three (100000,
// 100003, 100006), so both map types see the same keys; the string benchmarks likewise generate
// identical names.
std::vector<int32_t> Ids(int n) {
    std::vector<int32_t> ids;
    for (int i = 0; i < n; ++i) ids.push_back(100000 + i * 3);
    return ids;
}

void BM_IdHashMap_Find(benchmark::State& state) {
    const auto ids = Ids(static_cast<int>(state.range(0)));
    IdHashMap<int32_t> map;
    for (int32_t id : ids) map.Insert(id, id);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.Find(ids[i]));
        // Wrapping by comparison keeps a division out of the timed loop. With 64 ids, i goes from
        // 63 to 64 and straight back to 0.
        if (++i == ids.size()) i = 0;
    }
}
BENCHMARK(BM_IdHashMap_Find)->Arg(64)->Arg(100000);

void BM_UnorderedMap_FindInt(benchmark::State& state) {
    const auto ids = Ids(static_cast<int>(state.range(0)));
    std::unordered_map<int32_t, int32_t> map;
    for (int32_t id : ids) map[id] = id;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(ids[i]));
        if (++i == ids.size()) i = 0;
    }
}
BENCHMARK(BM_UnorderedMap_FindInt)->Arg(64)->Arg(100000);

void BM_IdHashMap_Fill(benchmark::State& state) {
    const auto ids = Ids(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The map lives inside the loop, so its growth from empty and its destruction are timed
        // along with the 1000 insertions.
        IdHashMap<int32_t> map;
        for (int32_t id : ids) map.Insert(id, id);
        benchmark::DoNotOptimize(map.Count());
    }
}
BENCHMARK(BM_IdHashMap_Fill)->Arg(1000);

void BM_UnorderedMap_Fill(benchmark::State& state) {
    const auto ids = Ids(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::unordered_map<int32_t, int32_t> map;
        for (int32_t id : ids) map[id] = id;
        benchmark::DoNotOptimize(map.size());
    }
}
BENCHMARK(BM_UnorderedMap_Fill)->Arg(1000);

void BM_PtrSet_Contains(benchmark::State& state) {
    std::vector<char*> objects;
    // The blocks stay allocated until the loop ends, which keeps the 10000 addresses distinct; a
    // freed block's address could be handed out again. Their contents are never read here.
    for (int i = 0; i < 10000; ++i) objects.push_back(new char[64]);
    PtrSet<char> set(16);
    for (char* p : objects) PtrSet_Insert(&set, p);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(PtrSet_Contains(&set, objects[i]));
        if (++i == objects.size()) i = 0;
    }
    for (char* p : objects) delete[] p;
}
BENCHMARK(BM_PtrSet_Contains);

void BM_StrIntHashMap_Find(benchmark::State& state) {
    std::vector<std::string> names;
    char buf[32];
    for (int i = 0; i < 2000; ++i) {
        std::snprintf(buf, sizeof buf, "spr_enemy_%d", i);
        names.emplace_back(buf);
    }
    StrIntHashMap map;
    // The names are complete before the first c_str() is taken, since a growing vector may move
    // its strings and invalidate such pointers.
    for (size_t n = 0; n < names.size(); ++n) StrIntHashMap_Insert(&map, names[n].c_str(), int32_t(n));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(StrIntHashMap_Find(&map, names[i].c_str()));
        if (++i == names.size()) i = 0;
    }
}
BENCHMARK(BM_StrIntHashMap_Find);

void BM_UnorderedMap_FindString(benchmark::State& state) {
    std::vector<std::string> names;
    char buf[32];
    for (int i = 0; i < 2000; ++i) {
        std::snprintf(buf, sizeof buf, "spr_enemy_%d", i);
        names.emplace_back(buf);
    }
    std::unordered_map<std::string, int32_t> map;
    for (size_t n = 0; n < names.size(); ++n) map[names[n]] = int32_t(n);
    size_t i = 0;
    for (auto _ : state) {
        // The key is already a std::string, so no temporary is built per lookup and the length is
        // known, while the C string lookup above receives a bare pointer.
        benchmark::DoNotOptimize(map.find(names[i]));
        if (++i == names.size()) i = 0;
    }
}
BENCHMARK(BM_UnorderedMap_FindString);

} // namespace
