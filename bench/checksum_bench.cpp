// Throughput of the checksums and digests (hash keys, buffer checks and file digests run through
// them) and the cost of the plain and SSE matrix products.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Files/Base/CRC32.h"
#include "Files/Base/MD5.h"
#include "Files/Base/Matrix.h"
#include "Files/Base/SHA1.h"

namespace {

// Makes repeatable random input and times checksums, digests and matrix products on it. The
// generators have fixed seeds, so each run and each rival routine sees the same bytes or matrices.
// Input is built before the timed loop, while digest contexts are set up inside it because they
// carry state from one call to the next.
std::vector<uint8_t> Data(size_t n) {
    std::mt19937 rng(1);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

void BM_CRC32_Buffer(benchmark::State& state) {
    const auto data = Data(size_t(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(CRC32_Buffer(data.data(), int32_t(data.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CRC32_Buffer)->Arg(16)->Arg(256)->Arg(4096)->Arg(1 << 20);

// Short keys, as ds_map hashing sees them.
void BM_CRC32_String(benchmark::State& state) {
    // At 15 characters, this is close to the 16-byte case of the buffer benchmark above.
    const char* key = "player_score_12";
    for (auto _ : state) benchmark::DoNotOptimize(CRC32_String(key));
}
BENCHMARK(BM_CRC32_String);

// The byte-at-a-time table loop, for comparison with the library-backed CRC.
void BM_CRC32_TableBytewise(benchmark::State& state) {
    // The loop below reads CRC32Table directly, so the table must be filled first.
    CRC32_BuildTable();
    const auto data = Data(size_t(state.range(0)));
    for (auto _ : state) {
        uint32_t crc = 0xFFFFFFFFu;
        // The low byte of the register, mixed with the data byte, picks the entry: 0xFFFFFFFF with
        // 0x61 picks entry 0x9E.
        for (uint8_t b : data) crc = (crc >> 8) ^ CRC32Table[(crc ^ b) & 0xFF];
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CRC32_TableBytewise)->Arg(4096)->Arg(1 << 20);

void BM_MD5(benchmark::State& state) {
    const auto data = Data(size_t(state.range(0)));
    for (auto _ : state) {
        // A fresh context per pass, used in the order init, update, final; the digest is read only
        // after the final step.
        MD5Context ctx;
        MD5_Init(&ctx);
        MD5_Update(&ctx, data.data(), uint32_t(data.size()));
        MD5_Final(&ctx);
        benchmark::DoNotOptimize(ctx.digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
// Padding adds at least 9 bytes, so a 64-byte message takes two 64-byte blocks, while 4,096 bytes
// take 65. The small case therefore shows the fixed cost.
BENCHMARK(BM_MD5)->Arg(64)->Arg(4096)->Arg(1 << 20);

void BM_SHA1(benchmark::State& state) {
    const auto data = Data(size_t(state.range(0)));
    for (auto _ : state) {
        SHA1Context ctx;
        SHA1_Reset(&ctx);
        SHA1_Input(&ctx, data.data(), uint32_t(data.size()));
        SHA1_Result(&ctx);
        benchmark::DoNotOptimize(ctx.hash);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SHA1)->Arg(64)->Arg(4096)->Arg(1 << 20);

// Both products get equal inputs, since each benchmark builds its own copy from the same seed. The
// output is separate from the inputs, so they stay unchanged between passes.
struct Matrices {
    float a[16], b[16], out[16];
    Matrices() {
        std::mt19937 rng(2);
        std::uniform_real_distribution<float> d(-1, 1);
        for (int i = 0; i < 16; ++i) a[i] = d(rng), b[i] = d(rng);
    }
};

void BM_Matrix_Multiply(benchmark::State& state) {
    Matrices m;
    for (auto _ : state) {
        Matrix_Multiply(m.out, m.a, m.b);
        benchmark::DoNotOptimize(m.out);
        // Makes the compiler treat memory as changed, so the product is stored and computed again
        // on each pass.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Matrix_Multiply);

void BM_Matrix_MultiplySSE(benchmark::State& state) {
    Matrices m;
    for (auto _ : state) {
        Matrix_MultiplySSE(m.out, m.a, m.b);
        benchmark::DoNotOptimize(m.out);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Matrix_MultiplySSE);

} // namespace
