// Costs of the operations every script statement and builtin call repeats: assigning, copying and
// releasing values, and reading builtin arguments of the kind they expect.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/GCArrayThing.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RValue_Arith.h"

namespace {

// Both operands are reals, which own no payload, so nothing is destroyed at the end. After the
// first pass a already equals 2.5, and later passes store the same value again.
void BM_Assign_Real(benchmark::State& state) {
    RValue a, b;
    RValue_SetReal(&a, 1.5);
    RValue_SetReal(&b, 2.5);
    for (auto _ : state) {
        RValue_Assign(&a, &b);
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_Assign_Real);

// A string assigned over a string: one release and one new reference per assignment.
void BM_Assign_StringOverString(benchmark::State& state) {
    RValue x, y, slot;
    QxCreateString(&x, "first");
    QxCreateString(&y, "second");
    // The assignment releases whatever its target held, so slot must have a kind that owns nothing
    // before it is first a target.
    slot.kind = VALUE_UNDEFINED;
    RValue_Assign(&slot, &x);
    bool flip = false;
    for (auto _ : state) {
        // slot starts with x and flip with false, so the first timed pass stores y, the next x,
        // and each pass replaces a different string.
        RValue_Assign(&slot, flip ? &x : &y);
        flip = !flip;
        benchmark::DoNotOptimize(slot);
    }
    // slot holds its own reference to one of the two strings, apart from those of x and y, so each
    // of the three values is destroyed once.
    RValue_Destroy(&slot);
    RValue_Destroy(&x);
    RValue_Destroy(&y);
}
BENCHMARK(BM_Assign_StringOverString);

void BM_CopyAndFree_String(benchmark::State& state) {
    RValue s, copy;
    QxCreateString(&s, "shared");
    for (auto _ : state) {
        // kind and flags are set by hand before the payload copy, and the free then goes by that
        // kind. s keeps its own reference throughout, so freeing the copy never drops the last
        // one.
        copy.kind = s.kind;
        copy.flags = s.flags;
        RValue_CopyPayload(&copy, &s);
        RValue_Free(&copy);
        benchmark::ClobberMemory();
    }
    RValue_Destroy(&s);
}
BENCHMARK(BM_CopyAndFree_String);

void BM_CopyAndFree_Array(benchmark::State& state) {
    RValueArray* record = Array_Create();
    RValue a, copy;
    a.pArray = record;
    a.flags = 0;
    a.kind = VALUE_ARRAY;
    for (auto _ : state) {
        copy.kind = a.kind;
        copy.flags = a.flags;
        RValue_CopyPayload(&copy, &a);
        RValue_Free(&copy);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyAndFree_Array);

// The sum carries over between passes (0, 3, 6, ...), so each addition depends on the result of
// the one before.
void BM_AddAssign_Int32(benchmark::State& state) {
    RValue a, b;
    RValue_SetInt32(&a, 0);
    RValue_SetInt32(&b, 3);
    for (auto _ : state) {
        RValue_AddAssign(&a, &b);
        benchmark::DoNotOptimize(a);
    }
}
BENCHMARK(BM_AddAssign_Int32);

// The accessors on the kinds builtins expect: a single dispatch, no allocation.
void BM_QxGetReal_Number(benchmark::State& state) {
    RValue args[4];
    // The arguments are 0.5, 1.5, 2.5 and 3.5, summing to 8. One iteration makes four reads, so
    // the reported time covers four calls.
    for (int i = 0; i < 4; ++i) RValue_SetReal(&args[i], i + 0.5);
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < 4; ++i) sum += QxGetReal(args, i);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_QxGetReal_Number);

void BM_QxGetInt32_Number(benchmark::State& state) {
    RValue args[4];
    // The fractions (0.25, 1000.25, ...) make each read a real conversion to integer.
    for (int i = 0; i < 4; ++i) RValue_SetReal(&args[i], i * 1000.0 + 0.25);
    for (auto _ : state) {
        int32_t sum = 0;
        for (int i = 0; i < 4; ++i) sum += QxGetInt32(args, i);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_QxGetInt32_Number);

void BM_QxGetBool_Bool(benchmark::State& state) {
    RValue arg;
    RValue_SetBool(&arg, true);
    for (auto _ : state) benchmark::DoNotOptimize(QxGetBool(&arg, 0));
}
BENCHMARK(BM_QxGetBool_Bool);

void BM_QxGetString_String(benchmark::State& state) {
    RValue arg;
    QxCreateString(&arg, "a string argument");
    for (auto _ : state) benchmark::DoNotOptimize(QxGetString(&arg, 0));
    RValue_Destroy(&arg);
}
BENCHMARK(BM_QxGetString_String);

void BM_QxGetRefIndex_Ref(benchmark::State& state) {
    RValue arg;
    RValue_SetRef(&arg, REFTYPE_DS_MAP, 12);
    // The type asked for matches the stored one, so only the matching case is timed.
    for (auto _ : state) benchmark::DoNotOptimize(QxGetRefIndex(&arg, 0, REFTYPE_DS_MAP, false));
}
BENCHMARK(BM_QxGetRefIndex_Ref);

// A number argument read as text: rendered into the nursery, reset once per "frame" of 1,000 reads.
void BM_QxGetString_Number(benchmark::State& state) {
    RValue arg;
    RValue_SetReal(&arg, 12345);
    int n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(QxGetString(&arg, 0));
        // Resetting every 1,000 reads bounds what the nursery holds, and the reset's cost is
        // spread over those reads.
        if (++n == 1000) {
            n = 0;
            QxNurseryReset();
        }
    }
    // Clears the remainder of a partial batch: 2,500 iterations would leave 500 reads since the
    // last reset.
    QxNurseryReset();
}
BENCHMARK(BM_QxGetString_Number);

} // namespace
