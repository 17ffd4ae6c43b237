// The array builtins against the standard library doing the same work: pushing one element at a time
// (linear, within a small factor of std::vector::push_back), sorting numbers and strings by direction
// (against std::sort of the same doubles and texts) and the cost of one compare through a builtin
// comparator.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "Files/Base/Random.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_Array.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/GCArrayThing.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

namespace {

// The caller must hand the value to FreeArray when done, as nothing here releases the array by
// itself.
RValue NewArrayValue() {
    RValue v;
    v.pArray = Array_Create();
    v.flags = 0;
    v.kind = VALUE_ARRAY;
    return v;
}

// Frees the array through the object that owns it. The value still holds the old pointer
// afterwards, so it must not be used again.
void FreeArray(RValue* v) {
    QxObjectBase::FreeToPool(v->pArray->m_pOwner, false);
}

// Runs a builtin with null for both instances. The result starts as undefined so that the destroy
// is valid even when the builtin leaves it untouched, and destroying it keeps repeated calls from
// piling up results.
void Call(BuiltinFunction f, RValue* args, int32_t argc) {
    RValue result;
    RValue_SetUndefined(&result);
    f(result, nullptr, nullptr, argc, args);
    RValue_Destroy(&result);
}

constexpr int kPushes = 1000000;
constexpr int kSorted = 100000;

// Creating and freeing the array fall inside the timing, just as the vector's construction and
// destruction do in the peer below.
void BM_ArrayPush_Builtin(benchmark::State& state) {
    for (auto _ : state) {
        RValue args[2] = {NewArrayValue(), {}};
        for (int i = 0; i < kPushes; ++i) {
            // A real owns no memory, so the slot can be overwritten for each push without a
            // destroy.
            RValue_SetReal(&args[1], i);
            Call(F_ArrayPush, args, 2);
        }
        benchmark::DoNotOptimize(args[0].pArray->m_pItems);
        FreeArray(&args[0]);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPushes);
}
BENCHMARK(BM_ArrayPush_Builtin)->Unit(benchmark::kMillisecond);

void BM_ArrayPush_StdVector(benchmark::State& state) {
    for (auto _ : state) {
        // No reserve, so the vector pays for its regrowth as it fills.
        std::vector<RValue> items;
        for (int i = 0; i < kPushes; ++i) {
            RValue v;
            RValue_SetReal(&v, i);
            items.push_back(v);
        }
        benchmark::DoNotOptimize(items.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kPushes);
}
BENCHMARK(BM_ArrayPush_StdVector)->Unit(benchmark::kMillisecond);

// Reseeding on each call gives the same values for the same n, so a builtin sort and its std::sort
// peer work on identical input. Dividing by 7 leaves most values with a fraction.
std::vector<double> Shuffled(int n) {
    Random_SetSeed(11);
    std::vector<double> values(size_t(n), 0.0);
    for (int i = 0; i < n; ++i) values[size_t(i)] = double(Random_Int(1 << 30)) / 7.0;
    return values;
}

// The quotient is cut to an integer: a draw of 100 gives 14.28..., hence "item14". The shared
// prefix makes each compare pass four equal characters first, and the order is textual, so "item9"
// sorts after "item14".
std::vector<std::string> Texts(int n) {
    std::vector<std::string> out;
    for (double d : Shuffled(n)) out.push_back("item" + std::to_string(int64_t(d)));
    return out;
}

// One array_sort by direction of a fresh array of the values (made and freed outside the timing).
template <typename T> void SortArrayOf(benchmark::State& state, const std::vector<T>& values, bool ascending) {
    for (auto _ : state) {
        state.PauseTiming();
        RValue args[2] = {NewArrayValue(), {}};
        for (size_t i = 0; i < values.size(); ++i) {
            RValue v;
            RValue_SetUndefined(&v);
            // Has to be decided at compile time, since a double has no c_str() and a string does
            // not convert to a real.
            if constexpr (std::is_same_v<T, double>)
                RValue_SetReal(&v, values[i]);
            else
                QxCreateString(&v, values[i].c_str());
            Array_SetElement(&args[0], &v, nullptr, int32_t(i));
            // Lets go of the local value; for texts, the array must hold its element independently
            // by now.
            RValue_Destroy(&v);
        }
        RValue_SetBool(&args[1], ascending);
        state.ResumeTiming();
        Call(F_ArraySort, args, 2);
        state.PauseTiming();
        FreeArray(&args[0]);
        state.ResumeTiming();
    }
}

// std::sort of a fresh copy of the values (copied outside the timing).
template <typename T, typename Less> void StdSortOf(benchmark::State& state, const std::vector<T>& values, Less less) {
    for (auto _ : state) {
        state.PauseTiming();
        // Sorting happens in place, so without a new copy every pass after the first would time
        // already sorted input.
        std::vector<T> copy = values;
        state.ResumeTiming();
        std::sort(copy.begin(), copy.end(), less);
        benchmark::DoNotOptimize(copy.data());
    }
}

void BM_ArraySort_Ascending(benchmark::State& state) {
    SortArrayOf(state, Shuffled(kSorted), true);
}
BENCHMARK(BM_ArraySort_Ascending)->Unit(benchmark::kMillisecond);

void BM_ArraySort_StdSort(benchmark::State& state) {
    StdSortOf(state, Shuffled(kSorted), std::less<double>());
}
BENCHMARK(BM_ArraySort_StdSort)->Unit(benchmark::kMillisecond);

void BM_ArraySort_Descending(benchmark::State& state) {
    SortArrayOf(state, Shuffled(kSorted), false);
}
BENCHMARK(BM_ArraySort_Descending)->Unit(benchmark::kMillisecond);

void BM_ArraySort_StdSortDescending(benchmark::State& state) {
    StdSortOf(state, Shuffled(kSorted), std::greater<double>());
}
BENCHMARK(BM_ArraySort_StdSortDescending)->Unit(benchmark::kMillisecond);

void BM_ArraySort_Strings(benchmark::State& state) {
    SortArrayOf(state, Texts(kSorted), true);
}
BENCHMARK(BM_ArraySort_Strings)->Unit(benchmark::kMillisecond);

void BM_ArraySort_StdSortStrings(benchmark::State& state) {
    StdSortOf(state, Texts(kSorted), std::less<std::string>());
}
BENCHMARK(BM_ArraySort_StdSortStrings)->Unit(benchmark::kMillisecond);

// Counts comparator calls; the benchmark below resets it before its loop.
int64_t g_compares = 0;

// Returns the difference as the order: 2 against 5 gives -3, so 2 goes first, and equal values
// give 0. It reads val directly, so both arguments must be reals.
void Ascending(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    ++g_compares;
    RValue_SetReal(&result, args[0].val - args[1].val);
}

// Reports the time per compare through a builtin comparator (a function index, as scripts pass it).
void BM_ArraySort_BuiltinComparator(benchmark::State& state) {
    // The library may run this function several times while settling on an iteration count, so the
    // comparator is registered just once. The second lookup fetches the index it was given.
    int32_t index = -1;
    if (!Code_Function_Find("array_bench_ascending", &index)) {
        Function_Add("array_bench_ascending", Ascending, 2, false);
        Code_Function_Find("array_bench_ascending", &index);
    }
    const std::vector<double> values = Shuffled(10000);
    // Reset on each run so the count covers the same iterations as the measured time. With 120,000
    // compares in 3 ms the counter reads 25 ns, a figure that includes the sort's own work around
    // each call.
    g_compares = 0;
    for (auto _ : state) {
        state.PauseTiming();
        RValue args[2] = {NewArrayValue(), {}};
        for (size_t i = 0; i < values.size(); ++i) {
            RValue v;
            RValue_SetReal(&v, values[i]);
            Array_SetElement(&args[0], &v, nullptr, int32_t(i));
        }
        // The second argument chooses the mode: a function index here, where the direction
        // benchmarks pass a bool.
        RValue_SetReal(&args[1], index);
        state.ResumeTiming();
        Call(F_ArraySort, args, 2);
        state.PauseTiming();
        FreeArray(&args[0]);
        state.ResumeTiming();
    }
    // An inverted rate of compares is the time per compare (printed with its unit, e.g. "29.5ns").
    state.counters["time_per_compare"] =
        benchmark::Counter(double(g_compares), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ArraySort_BuiltinComparator)->Unit(benchmark::kMillisecond);

} // namespace
