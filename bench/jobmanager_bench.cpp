// The job manager's per-job cost: queueing and running through the main-thread queue (no thread
// involved), a token's life, and a round trip through a worker thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "Platform/JobManager.h"

namespace {

void Count(void* p) {
    static_cast<std::atomic<int64_t>*>(p)->fetch_add(1, std::memory_order_relaxed);
}

// Queue a batch on the main-thread queue, then drain it.
void BM_MainQueue_AddAndRun(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    std::atomic<int64_t> count{0};
    JobManager jm;
    jm.Init();
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) jm.AddJob(&Count, &count, true);
        jm.RunMainThreadJobs(int64_t(1) << 40);
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_MainQueue_AddAndRun)->Arg(1)->Arg(64);

// The texture-group pattern on the main-thread queue: parts holding a token and a follow-up.
void BM_MainQueue_TokenPattern(benchmark::State& state) {
    std::atomic<int64_t> count{0};
    JobManager jm;
    jm.Init();
    for (auto _ : state) {
        const int32_t token = jm.CreateTaskToken();
        for (int i = 0; i < 4; ++i) jm.AddJob(&Count, nullptr, &count, token, nullptr, 0, true);
        jm.ReleaseTaskToken(token);
        jm.AddJob(&Count, nullptr, &count, -1, &token, 1, true);
        jm.RunMainThreadJobs(int64_t(1) << 40);
    }
    state.SetItemsProcessed(state.iterations() * 5);
}
BENCHMARK(BM_MainQueue_TokenPattern);

// Jobs handed to the workers until all of a batch has run.
void BM_Workers_Throughput(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    std::atomic<int64_t> count{0};
    JobManager jm;
    jm.Init();
    int64_t expected = 0;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) jm.AddJob(&Count, &count, false);
        expected += batch;
        while (count.load() < expected) std::this_thread::yield();
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_Workers_Throughput)->Arg(256)->UseRealTime();

} // namespace
