// Pool allocation against the C library's malloc for small blocks, on one and several threads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "Platform/MemoryManager.h"

static void BM_PoolAllocFree(benchmark::State& state) {
    const uint64_t size = uint64_t(state.range(0));
    std::vector<void*> live(64);
    for (auto _ : state) {
        for (auto& p : live) p = MemoryManager::Alloc(size, __FILE__, __LINE__, false);
        for (auto p : live) MemoryManager::Free(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}

static void BM_MallocFree(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    std::vector<void*> live(64);
    for (auto _ : state) {
        for (auto& p : live) p = malloc(size);
        for (auto p : live) free(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}

// The block sizes the runtime asks for most, on one thread and on four threads sharing the pools.
static void SmallSizes(benchmark::internal::Benchmark* b) {
    for (int64_t size : {8, 16, 64, 256, 512}) b->Arg(size);
    b->Threads(1)->Threads(4)->UseRealTime();
}

BENCHMARK(BM_PoolAllocFree)->Apply(SmallSizes);
BENCHMARK(BM_MallocFree)->Apply(SmallSizes);
