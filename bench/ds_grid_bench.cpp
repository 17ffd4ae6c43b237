// The ds_grid beside its peer, a plain std::vector<double> of the same shape (row-major, width x
// height), in the same run: sorting whole rows by one column (the grid on gathered keys, and through
// the general value comparison for contrast; 1000 x 1000 and a tall 4 x 250000; the vector by std::stable_sort of row indices, then the
// rows moved), adding to a whole region, and summing one. Also the grid's write and read texts of a
// 1000 x 1000 grid of reals, in bytes of hex text per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "Files/Support/DS_SortKeys.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

// Compares operations on a grid of a million cells with plain loops over a vector filled from the
// same generated reals. Reals produces the data and Fill copies it into a grid; the sorts repeat
// that copy off the clock before each run, while the other benchmarks fill once. SortRows serves
// both grid sorts, which differ in a global switch that it sets and then puts back. Write and Read
// have no vector peer and report bytes of text.
constexpr int32_t kSide = 1000;

// The same pseudo-random reals for every benchmark.
std::vector<double> Reals(int64_t n) {
    std::vector<double> out;
    out.reserve(size_t(n));
    // The fixed start gives the same sequence on every call. It must not be zero, since the shift
    // and xor steps below turn zero into zero again.
    uint64_t x = 88172645463325252ull;
    for (int64_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The remainder is at most 1,000,000,006, so the values lie between 0 and about
        // 142,857,143.7; a remainder of 10 gives about 1.43.
        out.push_back(double(x % 1000000007u) / 7.0);
    }
    return out;
}

void Fill(CDS_Grid* grid, const std::vector<double>& data) {
    // Widened before the multiplication so the product cannot overflow 32 bits. The data must hold
    // at least this many values, as the loop does not check.
    const int64_t count = int64_t(grid->width) * grid->height;
    for (int64_t i = 0; i < count; ++i) RValue_SetReal(&grid->cells[i], data[size_t(i)]);
}

void SortRows(benchmark::State& state, bool keyPaths) {
    const int32_t width = int32_t(state.range(0));
    const int32_t height = int32_t(state.range(1));
    const std::vector<double> data = Reals(int64_t(width) * height);
    CDS_Grid grid(width, height);
    Ds_SetSortKeyPaths(keyPaths);
    for (auto _ : state) {
        // The last run left the rows sorted, so the original order is restored with the clock
        // stopped; otherwise later iterations would time a sorted grid.
        state.PauseTiming();
        Fill(&grid, data);
        state.ResumeTiming();
        grid.Sort(0, 1);
        benchmark::DoNotOptimize(grid.cells);
    }
    // The switch outlasts this call, so it goes back to true for the benchmarks that follow.
    Ds_SetSortKeyPaths(true);
    // Items are rows, not cells: both shapes hold 1,000,000 cells, but 1000 x 1000 counts 1,000
    // items per iteration and 4 x 250000 counts 250,000.
    state.SetItemsProcessed(state.iterations() * height);
}

void BM_DsGrid_SortRows(benchmark::State& state) {
    SortRows(state, true);
}
BENCHMARK(BM_DsGrid_SortRows)->Args({kSide, kSide})->Args({4, 250000})->Unit(benchmark::kMillisecond);

void BM_DsGrid_SortRowsGeneralPath(benchmark::State& state) {
    SortRows(state, false);
}
BENCHMARK(BM_DsGrid_SortRowsGeneralPath)->Args({kSide, kSide})->Args({4, 250000})->Unit(benchmark::kMillisecond);

void BM_Vector_SortRows(benchmark::State& state) {
    const size_t width = size_t(state.range(0));
    const int32_t height = int32_t(state.range(1));
    const std::vector<double> data = Reals(int64_t(width) * height);
    std::vector<double> cells, sorted(data.size());
    std::vector<int32_t> order(static_cast<size_t>(height));
    for (auto _ : state) {
        state.PauseTiming();
        cells = data;
        state.ResumeTiming();
        // Still holds the permutation of the last run, and a stable sort would keep equal rows in
        // that stale order, so it is reset.
        std::iota(order.begin(), order.end(), 0);
        // Sorts row indices by the value in column 0: keys 5, 2, 9 give the order 1, 0, 2.
        std::stable_sort(order.begin(), order.end(), [&cells, width](int32_t a, int32_t b) {
            return cells[size_t(a) * width] < cells[size_t(b) * width];
        });
        // Rows are gathered into a second buffer, because copying in place would overwrite rows
        // still to be read.
        for (int32_t i = 0; i < height; ++i)
            std::memcpy(&sorted[size_t(i) * width], &cells[size_t(order[size_t(i)]) * width], width * sizeof(double));
        // Makes cells the result without another copy; both buffers have the same size, so sorted
        // is ready for the next run.
        cells.swap(sorted);
        benchmark::DoNotOptimize(cells.data());
    }
    state.SetItemsProcessed(state.iterations() * height);
}
BENCHMARK(BM_Vector_SortRows)->Args({kSide, kSide})->Args({4, 250000})->Unit(benchmark::kMillisecond);

void BM_DsGrid_AddRegion(benchmark::State& state) {
    CDS_Grid grid(kSide, kSide);
    Fill(&grid, Reals(int64_t(kSide) * kSide));
    RValue one;
    RValue_SetReal(&one, 1.0);
    for (auto _ : state) {
        // The corners are inclusive, hence kSide - 1. The cells are not reset, so they grow by 1
        // with each iteration.
        grid.OperateRegion(CDS_Grid::OP_ADD, 0, 0, kSide - 1, kSide - 1, &one);
        benchmark::DoNotOptimize(grid.cells);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_DsGrid_AddRegion)->Unit(benchmark::kMillisecond);

void BM_Vector_AddRegion(benchmark::State& state) {
    std::vector<double> cells = Reals(int64_t(kSide) * kSide);
    for (auto _ : state) {
        // Column by column, as the grid walks its regions.
        for (int32_t x = 0; x < kSide; ++x)
            for (int32_t y = 0; y < kSide; ++y) cells[size_t(x) + size_t(y) * kSide] += 1.0;
        benchmark::DoNotOptimize(cells.data());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_Vector_AddRegion)->Unit(benchmark::kMillisecond);

void BM_DsGrid_GetSum(benchmark::State& state) {
    CDS_Grid grid(kSide, kSide);
    Fill(&grid, Reals(int64_t(kSide) * kSide));
    RValue sum;
    RValue_SetReal(&sum, 0.0);
    for (auto _ : state) {
        grid.GetSum(&sum, 0, 0, kSide - 1, kSide - 1);
        benchmark::DoNotOptimize(sum.val);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_DsGrid_GetSum)->Unit(benchmark::kMillisecond);

void BM_Vector_GetSum(benchmark::State& state) {
    const std::vector<double> cells = Reals(int64_t(kSide) * kSide);
    for (auto _ : state) {
        double sum = 0.0;
        for (int32_t x = 0; x < kSide; ++x)
            for (int32_t y = 0; y < kSide; ++y) sum += cells[size_t(x) + size_t(y) * kSide];
        // Without this the compiler could drop both loops, since sum is not used elsewhere.
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_Vector_GetSum)->Unit(benchmark::kMillisecond);

void BM_DsGrid_Write(benchmark::State& state) {
    CDS_Grid grid(kSide, kSide);
    Fill(&grid, Reals(int64_t(kSide) * kSide));
    int64_t bytes = 0;
    for (auto _ : state) {
        char* text = grid.Write();
        // Counts the text actually produced; the strlen is part of the timed work.
        bytes += int64_t(std::strlen(text));
        QX_FREE(text);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_DsGrid_Write)->Unit(benchmark::kMillisecond);

void BM_DsGrid_Read(benchmark::State& state) {
    CDS_Grid source(kSide, kSide);
    Fill(&source, Reals(int64_t(kSide) * kSide));
    char* text = source.Write();
    const int64_t length = int64_t(std::strlen(text));
    // Starts with no cells, so the size has to come from the text. Later iterations read into a
    // grid that already holds the previous result.
    CDS_Grid grid(0, 0);
    for (auto _ : state) {
        if (!grid.Read(text, false)) state.SkipWithError("the grid's own text did not read back");
        benchmark::DoNotOptimize(grid.cells);
    }
    // Freed after the loop, because all iterations parse the same buffer.
    QX_FREE(text);
    state.SetBytesProcessed(state.iterations() * length);
}
BENCHMARK(BM_DsGrid_Read)->Unit(benchmark::kMillisecond);

} // namespace
