// The collector's per-store and per-collection costs: the write barrier that follows every store of a
// reference, and collections over a live set of a given size with as much garbage again.
#include <benchmark/benchmark.h>

#include <string>

#include "Files/Code/Code_Runtime.h"
#include "Files/Value/GC.h"
#include "Files/Value/GCObjectContainer.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "support/BenchCollector.h"

namespace {

QxObjectBase* NewObject() {
    RValue v;
    RValue_NewObject(&v);
    return v.pObj;
}

void BM_WriteBarrier_SameGeneration(benchmark::State& state) {
    benchcode::LoadCollectorRoots();
    QxObjectBase* a = NewObject();
    QxObjectBase* b = NewObject();
    for (auto _ : state) {
        GC_WriteBarrier(a, b);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WriteBarrier_SameGeneration);

// A young object stored into the global object: the remembered sets of four generations are updated.
void BM_WriteBarrier_OldToYoung(benchmark::State& state) {
    benchcode::LoadCollectorRoots();
    QxObjectBase* young = NewObject();
    for (auto _ : state) {
        GC_WriteBarrier(g_GlobalObject, young);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WriteBarrier_OldToYoung);

// A full collection of generation 0 over n live objects (a list held by the global object) and n
// unreachable ones.
void BM_Collect_Generation0(benchmark::State& state) {
    benchcode::LoadCollectorRoots();
    const int32_t n = int32_t(state.range(0));
    QxObjectBase* head = NewObject();
    g_GlobalObject->AddObject("bList", head, 0);
    QxObjectBase* previous = head;
    for (int32_t i = 1; i < n; ++i) {
        QxObjectBase* next = NewObject();
        previous->AddObject("bNext", next, 0);
        previous = next;
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (int32_t i = 0; i < n; ++i) NewObject();
        state.ResumeTiming();
        GC_Collect(0);
    }
    RValue undefined;
    RValue_SetUndefined(&undefined);
    g_GlobalObject->AddRValue("bList", &undefined, 0);
    GC_Collect(4);
    state.SetItemsProcessed(state.iterations() * int64_t(n) * 2);
}
BENCHMARK(BM_Collect_Generation0)->Arg(1000)->Arg(10000);

} // namespace
