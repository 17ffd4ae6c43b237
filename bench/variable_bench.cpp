// Variables by name and deep copies, each beside the peer a user would compare with in the same run:
// variable_clone of a tree of 100,000 structs and arrays against json-c's json_object_deep_copy of
// the same tree (the copy should stay within twice json-c), and struct_get / struct_set by name over
// a struct of 1,000 members against std::unordered_map<std::string, double> (within three times).
#include <benchmark/benchmark.h>

#include <json-c/json.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Code/Array.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Function/Function_Misc_Clone.h"
#include "Files/Function/Function_Misc_Variable.h"
#include "Files/Instance/GCArrayThing.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Support/Json.h"

namespace {

// 25,000 records of two structs and two arrays each: 100,000 containers (plus the top array).
const std::string& TreeText() {
    // Built once, on the first call, and then shared, so both clone benchmarks parse identical
    // text and pay for it before their timed loops.
    static const std::string text = [] {
        std::string t = "[";
        for (int32_t i = 0; i < 25000; ++i) {
            if (i > 0) t += ",";
            // For i = 7 this appends {"id":7,"name":"node
            // 7","pos":[7,2.5],"child":{"a":1,"b":[1,2,3],"on":true}}: the record and child are
            // the structs, pos and b the arrays.
            t += "{\"id\":" + std::to_string(i) + ",\"name\":\"node " + std::to_string(i) +
                 "\",\"pos\":[" + std::to_string(i) + ",2.5],\"child\":{\"a\":1,\"b\":[1,2,3],\"on\":true}}";
        }
        return t + "]";
    }();
    return text;
}

// Frees a tree of arrays and structs (no sharing, no cycles) the way the collector would.
void FreeTree(RValue* v) {
    // An explicit stack of shallow RValue copies takes the place of recursion. Each container is
    // on it once, which holds only because the tree has no sharing; a container reached twice
    // would be freed twice.
    std::vector<RValue> pending{*v};
    while (!pending.empty()) {
        // Copied out rather than referenced, since the pop and the pushes below would leave a
        // reference dangling.
        RValue at = pending.back();
        pending.pop_back();
        if (RValue_Kind(&at) == VALUE_ARRAY && at.pArray != nullptr) {
            RValueArray* array = at.pArray;
            for (int32_t i = 0; i < array->m_length; ++i) {
                // The child is queued before its slot is cleared, because the slot holds the
                // pointer to it. Once cleared, the slot no longer leads from the freed array to a
                // child still waiting on the stack.
                if (Kind_IsObjectLike(array->m_pItems[i].kind)) pending.push_back(array->m_pItems[i]);
                RValue_SetUndefined(&array->m_pItems[i]);
            }
            QxObjectBase::FreeToPool(array->m_pOwner, false);
        } else if (RValue_Kind(&at) == VALUE_OBJECT && at.pObj != nullptr) {
            if (at.pObj->m_pVariables != nullptr) {
                at.pObj->m_pVariables->ForEach([&](VariableMap::Entry& e) {
                    if (Kind_IsObjectLike(e.value->kind)) {
                        pending.push_back(*e.value);
                        RValue_SetUndefined(e.value);
                    }
                });
            }
            QxObjectBase::FreeToPool(at.pObj, false);
        }
    }
    // The loop worked on a copy of *v, so the caller's value still points at the freed root until
    // it is cleared here.
    RValue_SetUndefined(v);
}

void BM_JsonC_DeepCopy(benchmark::State& state) {
    json_object* tree = json_tokener_parse(TreeText().c_str());
    for (auto _ : state) {
        // json_object_deep_copy requires the destination pointer to be null on entry, so it is
        // reset each iteration.
        json_object* copy = nullptr;
        json_object_deep_copy(tree, &copy, nullptr);
        benchmark::DoNotOptimize(copy);
        // Releasing the copy is kept out of the timing, as in BM_VariableClone, so the two compare
        // copying alone.
        state.PauseTiming();
        json_object_put(copy);
        state.ResumeTiming();
    }
    json_object_put(tree);
    // 25,000 records x 4 containers; the top array is not counted.
    state.SetItemsProcessed(int64_t(state.iterations()) * 100000);
}
BENCHMARK(BM_JsonC_DeepCopy)->Unit(benchmark::kMillisecond);

void BM_VariableClone(benchmark::State& state) {
    RValue tree;
    RValue_SetUndefined(&tree);
    Json_Parse(&tree, TreeText().c_str());
    for (auto _ : state) {
        RValue copy;
        RValue_SetUndefined(&copy);
        F_VariableClone(copy, nullptr, nullptr, 1, &tree);
        benchmark::DoNotOptimize(copy);
        state.PauseTiming();
        FreeTree(&copy);
        state.ResumeTiming();
    }
    FreeTree(&tree);
    state.SetItemsProcessed(int64_t(state.iterations()) * 100000);
}
BENCHMARK(BM_VariableClone)->Unit(benchmark::kMillisecond);

constexpr int32_t kMembers = 1000;

std::vector<std::string> MemberNames() {
    std::vector<std::string> names;
    for (int32_t i = 0; i < kMembers; ++i) names.push_back("bench_member_" + std::to_string(i));
    return names;
}

void BM_UnorderedMap_GetSet(benchmark::State& state) {
    const std::vector<std::string> names = MemberNames();
    std::unordered_map<std::string, double> map;
    // Every name looked up later is inserted here, which is why the timed loop can dereference the
    // result of find without comparing it with end().
    for (int32_t i = 0; i < kMembers; ++i) map[names[size_t(i)]] = i;
    for (auto _ : state) {
        double sum = 0;
        for (const std::string& name : names) {
            auto found = map.find(name);
            sum += found->second;
            // Storing the running sum makes each write depend on the reads before it. Starting
            // from 0, 1, 2, 3 the first pass stores 0, 1, 3, 6.
            found->second = sum;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kMembers);
}
BENCHMARK(BM_UnorderedMap_GetSet);

void BM_StructGetSet(benchmark::State& state) {
    RValue s;
    RValue_SetUndefined(&s);
    JS_NewObject(s, nullptr, nullptr, 0, nullptr);
    const std::vector<std::string> names = MemberNames();
    // Member i owns the three slots from i * 3: struct, name, value. The getter takes the first
    // two and the setter all three, so the name strings are made once, outside the timed loop.
    std::vector<RValue> args(size_t(kMembers) * 3);
    for (int32_t i = 0; i < kMembers; ++i) {
        RValue* a = &args[size_t(i) * 3];
        a[0] = s;
        QxCreateString(&a[1], names[size_t(i)].c_str());
        RValue_SetReal(&a[2], i);
        RValue ignored;
        RValue_SetUndefined(&ignored);
        F_VariableSet(ignored, nullptr, nullptr, 3, a);
    }
    for (auto _ : state) {
        double sum = 0;
        for (int32_t i = 0; i < kMembers; ++i) {
            RValue* a = &args[size_t(i) * 3];
            RValue got;
            RValue_SetUndefined(&got);
            F_VariableGet(got, nullptr, nullptr, 2, a);
            // The payload is read without checking the kind; every member was set to a real above
            // and is only ever overwritten with reals.
            sum += got.val;
            RValue_SetReal(&a[2], sum);
            F_VariableSet(got, nullptr, nullptr, 3, a);
        }
        benchmark::DoNotOptimize(sum);
    }
    // Only the name slots are destroyed, such as index 7 for member 2. Slot 0 of every triple
    // refers to the same struct, which FreeTree releases once below.
    for (int32_t i = 0; i < kMembers; ++i) RValue_Destroy(&args[size_t(i) * 3 + 1]);
    FreeTree(&s);
    state.SetItemsProcessed(int64_t(state.iterations()) * kMembers);
}
BENCHMARK(BM_StructGetSet);

} // namespace
