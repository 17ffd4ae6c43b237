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

BENCHMARK(BM_PoolAllocFree)->RangeMultiplier(4)->Range(8, 512)->Threads(1)->Threads(4);
BENCHMARK(BM_MallocFree)->RangeMultiplier(4)->Range(8, 512)->Threads(1)->Threads(4);
