// Sorting a ds_list beside std::sort of the same data in a standard vector: 1M reals and 100k
// strings. The list sorts through the value comparison and an index merge sort that stays in bounds
// whatever the comparison answers; the goal is to stay within three times std::sort.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Files/Support/Support_DS_Containers.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"

namespace {

// Times pairs of benchmarks over the same generated data, one of each pair sorting a CDS_List and
// the other a std::vector. Reals runs a xorshift generator from a fixed seed, so repeated calls
// give the same numbers, and Texts derives its strings from them; both sides of a pair therefore
// sort equal input. The input is built before the loop, and the container is refilled with the
// clock paused, which leaves the sort as the timed work.
std::vector<double> Reals(int64_t n) {
    std::vector<double> out;
    out.reserve(size_t(n));
    uint64_t x = 88172645463325252ull;
    for (int64_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out.push_back(double(x % 1000000007u) / 7.0);
    }
    return out;
}

// The cast drops the fraction, so 12.71 gives "item12". The shared prefix makes a comparison pass
// four equal characters before it can decide, and the order is by character, not by number:
// "item100" sorts before "item12".
std::vector<std::string> Texts(int64_t n) {
    std::vector<std::string> out;
    for (double d : Reals(n)) out.push_back("item" + std::to_string(int64_t(d)));
    return out;
}

void BM_DsList_SortReals(benchmark::State& state) {
    const std::vector<double> data = Reals(state.range(0));
    CDS_List list;
    for (auto _ : state) {
        // The previous iteration left the list sorted, so it is emptied and refilled in generated
        // order; otherwise later iterations would time the sorting of sorted data.
        state.PauseTiming();
        list.Clear();
        for (double d : data) {
            RValue v;
            RValue_SetReal(&v, d);
            list.Add(&v);
        }
        state.ResumeTiming();
        list.Sort(true);
        benchmark::DoNotOptimize(list.items);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DsList_SortReals)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_StdSort_Reals(benchmark::State& state) {
    const std::vector<double> data = Reals(state.range(0));
    std::vector<double> v;
    for (auto _ : state) {
        state.PauseTiming();
        // Assigning over the sorted vector restores the generated order and can reuse its storage
        // from the second iteration on.
        v = data;
        state.ResumeTiming();
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdSort_Reals)->Arg(1000000)->Unit(benchmark::kMillisecond);

void BM_DsList_SortStrings(benchmark::State& state) {
    const std::vector<std::string> data = Texts(state.range(0));
    CDS_List list;
    for (auto _ : state) {
        state.PauseTiming();
        list.Clear();
        for (const std::string& t : data) {
            RValue v;
            RValue_SetUndefined(&v);
            QxCreateString(&v, t.c_str());
            list.Add(&v);
            // v is made anew for each text, so the loop gives up its own hold on the string here,
            // before the sort runs.
            RValue_Destroy(&v);
        }
        state.ResumeTiming();
        list.Sort(true);
        benchmark::DoNotOptimize(list.items);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DsList_SortStrings)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_StdSort_Strings(benchmark::State& state) {
    const std::vector<std::string> data = Texts(state.range(0));
    std::vector<std::string> v;
    for (auto _ : state) {
        state.PauseTiming();
        v = data;
        state.ResumeTiming();
        std::sort(v.begin(), v.end());
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdSort_Strings)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
