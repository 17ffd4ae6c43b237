// Shortest decimal text of doubles (the script conversion of numbers to strings).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "Files/Base/Dtoa.h"

namespace {

// Formats 1024 doubles from a fixed seed in a cycle, one per iteration, in one benchmark
// hundredths below 1000 and in the other arbitrary finite bit patterns.
std::vector<double> Values(bool small) {
    std::mt19937_64 random(7);
    std::vector<double> values(1024);
    for (double& d : values) {
        if (small) {
            d = double(random() % 100000) / 100.0;
        } else {
            // The mask clears the sign and the lowest exponent bit, so the exponent field reaches
            // at most 0x7FE and neither infinities nor NaNs occur.
            uint64_t bits = random() & 0x7FEFFFFFFFFFFFFFull;
            memcpy(&d, &bits, sizeof d);
        }
    }
    return values;
}

void BM_Dtoa_Shortest_Small(benchmark::State& state) {
    std::vector<double> values = Values(true);
    char buffer[256];
    size_t i = 0;
    for (auto _ : state) {
        // Masking with 1023 wraps the index because the table holds 1024 values, a power of two;
        // change both together.
        benchmark::DoNotOptimize(Dtoa_FormatShortest(buffer, &values[i++ & 1023], 0, sizeof buffer));
    }
}
BENCHMARK(BM_Dtoa_Shortest_Small);

void BM_Dtoa_Shortest_AnyBits(benchmark::State& state) {
    std::vector<double> values = Values(false);
    char buffer[256];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Dtoa_FormatShortest(buffer, &values[i++ & 1023], 0, sizeof buffer));
    }
}
BENCHMARK(BM_Dtoa_Shortest_AnyBits);

} // namespace
