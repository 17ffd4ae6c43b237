// Pool allocation against the C library's malloc and against mimalloc for small blocks, on one and
// four threads, every allocator doing the same pattern: 64 blocks taken, then the 64 freed. Large
// blocks (a free the pools do not own) and a growing realloc beside the same peers.
//
// mimalloc's shared library defines malloc and free as well; it is loaded with its symbols kept to
// itself and called through its own entry points, so that malloc stays the C library's for the whole
// process (our large blocks and the C library's peer included), as in the runner.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Platform/MemoryManager.h"
#include "support/BenchMain.h"

namespace {

void* (*s_miMalloc)(size_t) = nullptr;
void (*s_miFree)(void*) = nullptr;
void* (*s_miRealloc)(void*, size_t) = nullptr;

template <class F>
void LoadEntry(void* library, const char* name, F* entry) {
    *entry = reinterpret_cast<F>(dlsym(library, name));
    if (*entry == nullptr) {
        fprintf(stderr, "memory_bench: %s has no %s\n", QX_MIMALLOC_LIBRARY, name);
        exit(1);
    }
}

const BenchSetUp kPeerAllocator([] {
    void* library = dlopen(QX_MIMALLOC_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        fprintf(stderr, "memory_bench: cannot load the peer allocator: %s\n", dlerror());
        exit(1);
    }
    LoadEntry(library, "mi_malloc", &s_miMalloc);
    LoadEntry(library, "mi_free", &s_miFree);
    LoadEntry(library, "mi_realloc", &s_miRealloc);
    // The process's malloc must still be the C library's, or the C library's figures are not its.
    Dl_info where{};
    if (dladdr(reinterpret_cast<void*>(&malloc), &where) == 0 || where.dli_fname == nullptr ||
        strstr(where.dli_fname, "libc.so") == nullptr) {
        fprintf(stderr, "memory_bench: malloc is not the C library's\n");
        exit(1);
    }
});

struct PoolAllocator {
    static void* Alloc(size_t size) { return MemoryManager::Alloc(size, __FILE__, __LINE__, false); }
    static void Free(void* p) { MemoryManager::Free(p); }
    static void* Realloc(void* p, size_t size) { return MemoryManager::Realloc(p, size, __FILE__, __LINE__); }
};

struct LibcAllocator {
    static void* Alloc(size_t size) { return malloc(size); }
    static void Free(void* p) { free(p); }
    static void* Realloc(void* p, size_t size) { return realloc(p, size); }
};

struct MiAllocator {
    static void* Alloc(size_t size) { return s_miMalloc(size); }
    static void Free(void* p) { s_miFree(p); }
    static void* Realloc(void* p, size_t size) { return s_miRealloc(p, size); }
};

template <class A>
void BM_AllocFree(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    std::vector<void*> live(64);
    for (auto _ : state) {
        for (auto& p : live) p = A::Alloc(size);
        for (auto p : live) A::Free(p);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 64);
}

// A block grown by 4 KiB steps to 1 MiB, as a buffer filled a piece at a time; each step writes its
// new bytes, so an allocator that leaves them unwritten is not spared the pages.
template <class A>
void BM_ReallocGrow(benchmark::State& state) {
    constexpr size_t kStep = 4096, kEnd = 1 << 20;
    for (auto _ : state) {
        auto* p = static_cast<uint8_t*>(A::Alloc(kStep));
        for (size_t size = 2 * kStep; size <= kEnd; size += kStep) {
            p = static_cast<uint8_t*>(A::Realloc(p, size));
            memset(p + size - kStep, 1, kStep);
        }
        benchmark::DoNotOptimize(p);
        A::Free(p);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kEnd / kStep - 1));
}

// The block sizes the runtime asks for most, on one thread and on four threads sharing the pools.
void SmallSizes(benchmark::internal::Benchmark* b) {
    for (int64_t size : {8, 16, 32, 64, 128, 256, 512}) b->Arg(size);
    b->Threads(1)->Threads(4)->UseRealTime();
}

// Blocks the pools do not serve: every free of them asks whether a pool owns the pointer first.
void LargeSizes(benchmark::internal::Benchmark* b) {
    for (int64_t size : {1024, 4096, 65536}) b->Arg(size);
    b->Threads(1)->UseRealTime();
}

} // namespace

BENCHMARK(BM_AllocFree<PoolAllocator>)->Name("BM_PoolAllocFree")->Apply(SmallSizes);
BENCHMARK(BM_AllocFree<LibcAllocator>)->Name("BM_MallocFree")->Apply(SmallSizes);
BENCHMARK(BM_AllocFree<MiAllocator>)->Name("BM_MimallocFree")->Apply(SmallSizes);
BENCHMARK(BM_AllocFree<PoolAllocator>)->Name("BM_PoolAllocFreeLarge")->Apply(LargeSizes);
BENCHMARK(BM_AllocFree<LibcAllocator>)->Name("BM_MallocFreeLarge")->Apply(LargeSizes);
BENCHMARK(BM_AllocFree<MiAllocator>)->Name("BM_MimallocFreeLarge")->Apply(LargeSizes);
BENCHMARK(BM_ReallocGrow<PoolAllocator>)->Name("BM_PoolReallocGrow");
BENCHMARK(BM_ReallocGrow<LibcAllocator>)->Name("BM_MallocReallocGrow");
BENCHMARK(BM_ReallocGrow<MiAllocator>)->Name("BM_MimallocReallocGrow");
