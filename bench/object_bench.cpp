// The object and array paths every script statement takes: element reads and writes, member
// lookups by variable id (own map and prototype), and struct allocation through the pools.
#include <benchmark/benchmark.h>

#include "Files/Code/Array.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/GCArrayThing.h"
#include "Files/Instance/QxObjectBase.h"

namespace {

// An array slot of n numbers owned by the current scope.
RValue NumberArray(int32_t n) {
    RValue slot;
    RValue_SetUndefined(&slot);
    for (int32_t i = 0; i < n; ++i) {
        RValue v;
        RValue_SetReal(&v, i);
        RValue_SetIndexed(&slot, &v, nullptr, i);
    }
    return slot;
}

void BM_Array_ReadElement(benchmark::State& state) {
    RValue slot = NumberArray(1024);
    RValue result;
    RValue_SetUndefined(&result);
    int32_t i = 0;
    for (auto _ : state) {
        RValue_GetIndexed(&result, &slot, nullptr, i, false, false);
        benchmark::DoNotOptimize(result);
        i = (i + 1) & 1023;
    }
    RValue_Destroy(&slot);
}
BENCHMARK(BM_Array_ReadElement);

void BM_Array_WriteElementInPlace(benchmark::State& state) {
    RValue slot = NumberArray(1024);
    RValue v;
    RValue_SetReal(&v, 3.0);
    int32_t i = 0;
    for (auto _ : state) {
        RValue_SetIndexed(&slot, &v, nullptr, i);
        i = (i + 1) & 1023;
    }
    benchmark::DoNotOptimize(slot.pArray->m_pItems[5]);
    RValue_Destroy(&slot);
}
BENCHMARK(BM_Array_WriteElementInPlace);

// Appending one element at a time: every growth reallocates to exactly the new length.
void BM_Array_Append(benchmark::State& state) {
    const int32_t n = int32_t(state.range(0));
    for (auto _ : state) {
        RValue slot = NumberArray(n);
        benchmark::DoNotOptimize(slot.pArray->m_length);
        RValue_Destroy(&slot);
        QxObjectBase::FreeToPool(slot.pArray->m_pOwner, false);
    }
}
BENCHMARK(BM_Array_Append)->Arg(16)->Arg(256);

void BM_Member_OwnLookup(benchmark::State& state) {
    QxObjectBase* o = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    const char* names[] = {"bm0", "bm1", "bm2", "bm3", "bm4", "bm5", "bm6", "bm7"};
    int32_t ids[8];
    for (int32_t i = 0; i < 8; ++i) {
        o->AddReal(names[i], i, 0);
        ids[i] = Code_Variable_FindOrAdd(names[i]);
    }
    int32_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(o->GetVariableRef(ids[k]));
        k = (k + 1) & 7;
    }
    QxObjectBase::FreeToPool(o, false);
}
BENCHMARK(BM_Member_OwnLookup);

void BM_Member_InheritedLookup(benchmark::State& state) {
    QxObjectBase* base = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    QxObjectBase* o = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    o->m_pPrototype = base;
    o->AddReal("bmOwn", 1, 0);
    base->AddReal("bmInherited", 2, 0);
    const int32_t id = Code_Variable_FindOrAdd("bmInherited");
    for (auto _ : state) benchmark::DoNotOptimize(o->GetVariableRef(id));
    QxObjectBase::FreeToPool(o, false);
    QxObjectBase::FreeToPool(base, false);
}
BENCHMARK(BM_Member_InheritedLookup);

// A struct with three members made and freed: the pools give back the record and the slots.
void BM_Struct_AllocateAndFree(benchmark::State& state) {
    for (auto _ : state) {
        QxObjectBase* o = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
        o->AddReal("bmX", 1, 0);
        o->AddReal("bmY", 2, 0);
        o->AddReal("bmZ", 3, 0);
        QxObjectBase::FreeToPool(o, false);
    }
}
BENCHMARK(BM_Struct_AllocateAndFree);

} // namespace
