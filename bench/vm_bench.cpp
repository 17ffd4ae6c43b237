// The virtual machine's dispatch, builtin calls and script calls, each timed beside the same program
// in Lua 5.4 (embedded) in the same run, so that their ratio can be read off one report.
//
// The call programs are generated straight lines of 1,000 calls; the counting and string-building
// programs are loops of 1,000 iterations over locals (and so are their Lua twins). Items processed =
// calls or iterations.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Script/Script_Main.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

#include "support/BenchCode.h"
#include "support/LuaTwin.h"

extern "C" {
#include <lauxlib.h>
}

namespace {

constexpr int32_t kCalls = 1000;

using benchcode::CallI;
using benchcode::kConvIV;
using benchcode::kPopzV;
using benchcode::kRetV;
using benchcode::MakeCode;
using benchcode::PushE;

void AddOne(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, argc > 0 && args[0].kind == VALUE_REAL ? args[0].val + 1 : 0);
}

int32_t AddOneIndex() {
    static const int32_t index = [] {
        Function_Add("bench_add_one", AddOne, 1, false);
        return g_BuiltinFunctionTable.m_count - 1;
    }();
    return index;
}

CCode* CallLine(int32_t id) {
    return benchcode::CallLine(id, kCalls);
}

void RunCode(benchmark::State& state, CCode* code) {
    RValue result;
    for (auto _ : state) {
        RValue_SetUndefined(&result);
        VM::Exec(code, nullptr, nullptr, &result, nullptr, 0, nullptr);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_VM_BuiltinCalls(benchmark::State& state) {
    CCode* code = CallLine(AddOneIndex());
    RunCode(state, code);
    delete code;
}
BENCHMARK(BM_VM_BuiltinCalls);

void BM_VM_ScriptCalls(benchmark::State& state) {
    // The callee takes one argument and returns a number.
    const int32_t script = Script_Add(new CScript("bench_callee"));
    Script_Get(script)->m_pCode = MakeCode({PushE(2), kConvIV, kRetV}, 1);
    CCode* code = CallLine(100000 + script);
    RunCode(state, code);
    delete code;
    Script_Free();
}
BENCHMARK(BM_VM_ScriptCalls);

// The loops' words: locals i (id 0) and s (id 1), in the Locals object's slot array, read by push.l and
// written by the local pop.
constexpr uint32_t kVarI = 0xA0000000u, kVarS = 0xA0000001u;
constexpr uint32_t kPushLocal = 0xC105FFF9u, kPopLocal = 0x4555FFF9u;
constexpr uint32_t kAddIV = 0x0C520000u, kAddSV = 0x0C560000u, kSetLtIV = 0x15520100u;
constexpr uint32_t kConvIS = 0x07620000u, kConvSV = 0x07560000u;
constexpr uint32_t Branch(uint32_t opcode, int32_t words) {
    return (opcode << 24) | (uint32_t(words) & 0x7FFFFF);
}

void RunLoop(benchmark::State& state, const std::vector<uint32_t>& words) {
    CCode* code = MakeCode(words, 0);
    code->m_localsCount = 2;
    RValue result;
    for (auto _ : state) {
        RValue_SetUndefined(&result);
        VM::Exec(code, nullptr, nullptr, &result, nullptr, 0, nullptr);
        benchmark::DoNotOptimize(result);
        RValue_Destroy(&result);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
    delete code;
}

// i = 0; while (i < 1000) i = i + 1; return i
void BM_VM_CountingLoop(benchmark::State& state) {
    RunLoop(state, {
                       PushE(0),
                       kConvIV,
                       kPopLocal,
                       kVarI, // 0
                       kPushLocal,
                       kVarI,
                       PushE(kCalls),
                       kSetLtIV,
                       Branch(0xB8, 16 - 8), // 4: loop
                       kPushLocal,
                       kVarI,
                       PushE(1),
                       kAddIV,
                       kPopLocal,
                       kVarI,
                       Branch(0xB6, 4 - 15), // 9
                       kPushLocal,
                       kVarI,
                       kRetV, // 16: end
                   });
}
BENCHMARK(BM_VM_CountingLoop);

// s = "0"; i = 0; while (i < 1000) { s = s + string(7); i = i + 1; } return s
void BM_VM_StringBuilding(benchmark::State& state) {
    RunLoop(state, {
                       PushE(0),
                       kConvIS,
                       kConvSV,
                       kPopLocal,
                       kVarS,
                       PushE(0),
                       kConvIV,
                       kPopLocal,
                       kVarI, // 0
                       kPushLocal,
                       kVarI,
                       PushE(kCalls),
                       kSetLtIV,
                       Branch(0xB8, 28 - 13), // 9: loop
                       kPushLocal,
                       kVarS,
                       PushE(7),
                       kConvIS,
                       kAddSV,
                       kPopLocal,
                       kVarS, // 14
                       kPushLocal,
                       kVarI,
                       PushE(1),
                       kAddIV,
                       kPopLocal,
                       kVarI,
                       Branch(0xB6, 9 - 27), // 21
                       kPushLocal,
                       kVarS,
                       kRetV, // 28: end
                   });
}
BENCHMARK(BM_VM_StringBuilding);

// ---------------------------------------------------------------------------------------------
// The same lines in Lua.

int LuaAddOne(lua_State* L) {
    lua_pushnumber(L, luaL_checknumber(L, 1) + 1);
    return 1;
}

void RunLua(benchmark::State& state, const std::string& prelude, const char* call) {
    std::string source = prelude;
    for (int32_t i = 0; i < kCalls; ++i) source += call;
    source += "return 0\n";
    LuaTwin twin{source, kCalls};
    twin.globalName = "add_one";
    twin.global = LuaAddOne;
    Lua_TimeTwin(state, twin);
}

void BM_Lua_BuiltinCalls(benchmark::State& state) {
    RunLua(state, "local add_one = add_one\n", "add_one(1)\n");
}
BENCHMARK(BM_Lua_BuiltinCalls);

void BM_Lua_ScriptCalls(benchmark::State& state) {
    RunLua(state, "local function callee(x) return 2 end\n", "callee(1)\n");
}
BENCHMARK(BM_Lua_ScriptCalls);

void RunLuaLoop(benchmark::State& state, const char* source) {
    Lua_TimeTwin(state, LuaTwin{source, kCalls});
}

void BM_Lua_CountingLoop(benchmark::State& state) {
    RunLuaLoop(state, "local i = 0\nwhile i < 1000 do i = i + 1 end\nreturn i\n");
}
BENCHMARK(BM_Lua_CountingLoop);

void BM_Lua_StringBuilding(benchmark::State& state) {
    RunLuaLoop(state,
               "local s = \"0\"\nlocal i = 0\nwhile i < 1000 do s = s .. 7; i = i + 1 end\nreturn s\n");
}
BENCHMARK(BM_Lua_StringBuilding);

} // namespace
