// Costs of reading and writing builtin variables by index, as every access from code does: an instance
// field, a position write with its derived state, the argument rows and a room view.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "Files/Code/VM.h"
#include "Files/Instance/Collision_Trees.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Value/Array.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_BuiltIn.h"

namespace {

struct Table {
    Table() {
        Variable_BuiltIn_Init();
        instance = new CInstance(10.0f, 20.0f, 100001, -1, false);
    }
    ~Table() {
        delete instance;
        Collision_ResetTrees();
        GlobalVars_Free();
    }
    CInstance* instance;
};

void BM_Get_InstanceField(benchmark::State& state) {
    Table table;
    int32_t x = Variable_BuiltIn_Find("x");
    RValue out;
    for (auto _ : state) {
        Variable_BuiltIn_Get(table.instance, x, ARRAY_INDEX_NONE, &out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Get_InstanceField);

// A position write marks the bounding box and queues the collision refresh once.
void BM_Set_Position(benchmark::State& state) {
    Table table;
    int32_t x = Variable_BuiltIn_Find("x");
    RValue value;
    double v = 0.0;
    for (auto _ : state) {
        RValue_SetReal(&value, v += 1.0);
        benchmark::DoNotOptimize(Variable_BuiltIn_Set(table.instance, x, ARRAY_INDEX_NONE, &value));
    }
}
BENCHMARK(BM_Set_Position);

void BM_Get_Argument(benchmark::State& state) {
    Table table;
    RValue args[3];
    for (int i = 0; i < 3; ++i) RValue_SetReal(&args[i], i);
    VMArgumentsScope current(args, 3);
    int32_t argument2 = Variable_BuiltIn_Find("argument2");
    RValue out;
    out.kind = VALUE_UNDEFINED;
    for (auto _ : state) {
        Variable_BuiltIn_Get(nullptr, argument2, ARRAY_INDEX_NONE, &out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_Get_Argument);

void BM_Get_View(benchmark::State& state) {
    Table table;
    CRoom room;
    CRoom* saved = CurrentRoom;
    CurrentRoom = &room;
    int32_t view = Variable_BuiltIn_Find("view_xview");
    RValue out;
    for (auto _ : state) {
        Variable_BuiltIn_Get(nullptr, view, 3, &out);
        benchmark::DoNotOptimize(out);
    }
    CurrentRoom = saved;
}
BENCHMARK(BM_Get_View);

} // namespace
