// Typed buffer writes and reads beside a hand-written little-endian append into a vector (the floor
// such code can reach), and wrap-buffer copies beside a two-piece memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Files/Buffer/Buffer.h"

namespace {

// Pushes ten million 32-bit values through a buffer and reads them back, then does the same with a
// byte vector, and separately times a copy that wraps round the end of its target. Each library
// benchmark has a peer that reports the same item or byte count, so their rates compare directly.
// The sums and the benchmark barriers keep the work from being optimised away.
constexpr int32_t kValues = 10'000'000;

void BM_Buffer_WriteReadU32(benchmark::State& state) {
    const int32_t type = int32_t(state.range(0));
    // The wrap buffer holds every value, so both kinds move the same bytes.
    const int32_t size = type == BUFFER_WRAP ? kValues * 4 : 0;
    for (auto _ : state) {
        // Created inside the timed loop, so allocation, and growth for the growing kind, are part
        // of the cost.
        std::unique_ptr<IBuffer> buffer(Buffer_New(size, type, 4));
        RValue value;
        for (int32_t i = 0; i < kValues; ++i) {
            RValue_SetReal(&value, double(i));
            buffer->Write(BUFFER_U32, &value);
        }
        // Back to the start, so that reading begins at the first value written.
        buffer->Seek(0, 0);
        int64_t sum = 0;
        RValue out;
        for (int32_t i = 0; i < kValues; ++i) {
            buffer->Read(BUFFER_U32, &out);
            sum += out.v64;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kValues);
}
BENCHMARK(BM_Buffer_WriteReadU32)->Arg(BUFFER_GROW)->Arg(BUFFER_WRAP)->Unit(benchmark::kMillisecond);

// Low byte first: 0x01020304 is stored as 04 03 02 01.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 24));
}

void BM_Vector_PutGetU32(benchmark::State& state) {
    for (auto _ : state) {
        // Starts empty with no reserve, so the peer pays for its growth too.
        std::vector<uint8_t> bytes;
        // The trip through double mirrors the real-valued RValue that the buffer is given.
        for (int32_t i = 0; i < kValues; ++i) PutU32(bytes, uint32_t(double(i)));
        // The total is 49,999,995,000,000, far beyond 32 bits.
        int64_t sum = 0;
        for (size_t at = 0; at + 4 <= bytes.size(); at += 4)
            sum += int64_t(bytes[at]) | int64_t(bytes[at + 1]) << 8 | int64_t(bytes[at + 2]) << 16 |
                   int64_t(bytes[at + 3]) << 24;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kValues);
}
BENCHMARK(BM_Vector_PutGetU32)->Unit(benchmark::kMillisecond);

constexpr int32_t kCopyBytes = 1 << 20;

void BM_Buffer_WrapCopy(benchmark::State& state) {
    std::unique_ptr<IBuffer> buffer(Buffer_New(kCopyBytes, BUFFER_WRAP, 1));
    std::vector<uint8_t> source(kCopyBytes, 7);
    for (auto _ : state) {
        // Starting halfway, the 1,048,576 bytes run past the end: 524,288 fill the upper half and
        // the rest wraps to the start.
        benchmark::DoNotOptimize(Buffer_CopyFromMemory(buffer.get(), source.data(), kCopyBytes, 0, -1,
                                                       kCopyBytes / 2, false, true, false));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kCopyBytes);
}
BENCHMARK(BM_Buffer_WrapCopy);

void BM_TwoPieceMemcpy(benchmark::State& state) {
    std::vector<uint8_t> target(kCopyBytes), source(kCopyBytes, 7);
    const size_t half = kCopyBytes / 2;
    for (auto _ : state) {
        // The first half of the source goes to the upper half of the target, the same layout as
        // the wrapped copy.
        std::memcpy(target.data() + half, source.data(), half);
        std::memcpy(target.data(), source.data() + half, half);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kCopyBytes);
}
BENCHMARK(BM_TwoPieceMemcpy);

} // namespace
