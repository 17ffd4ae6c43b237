// Method calls: a struct's method (a bytecode script held in a member) called in a loop, beside the
// same loop over a Lua 5.4 table method (embedded), so that their ratio can be read off one report.
//
// Two forms: the call alone (Method_CallSelf on the function value), and the member read that finds
// the method on the struct followed by the call, which is what a method call in script code does.
// Items processed = calls.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/RValue.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Instance/CScriptRef.h"
#include "Files/Instance/JS_Function.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Instance/ScriptMethod.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"

#include "support/LuaTwin.h"

namespace {

constexpr int32_t kCalls = 1000;

constexpr uint32_t PushE(int32_t v) { // push.i: the int16 immediate as an int32
    return 0x840F0000u | (uint32_t(v) & 0xFFFF);
}
constexpr uint32_t kConvIV = 0x07520000u;
constexpr uint32_t kRetV = 0x9C050000u;
// The bytecode loop's words: locals i (id 0) and s (id 1) in the Locals object's slot array.
constexpr uint32_t kVarI = 0xA0000000u, kVarS = 0xA0000001u;
constexpr uint32_t kPushLocal = 0xC105FFF9u, kPopLocal = 0x4555FFF9u, kPushStacktop = 0xC005FFF7u;
constexpr uint32_t kAddIV = 0x0C520000u, kSetLtIV = 0x15520100u, kCallV1 = 0x99050001u, kPopzV = 0x9E050000u;
constexpr uint32_t Branch(uint32_t opcode, int32_t words) {
    return (opcode << 24) | (uint32_t(words) & 0x7FFFFF);
}

// A struct with member "step" holding a method (one argument, returns a number).
class MethodStruct {
public:
    MethodStruct() {
        m_script = Script_Add(new CScript("bench_step"));
        CCode* code = new CCode(0x7FFFFFF, 0);
        const uint32_t words[] = {PushE(2), kConvIV, kRetV};
        auto* copy = static_cast<uint32_t*>(QX_MALLOC(sizeof words));
        memcpy(copy, words, sizeof words);
        code->m_pVM = new VMBuffer(copy, int32_t(sizeof words), 0, 1);
        code->m_argCount = 1;
        code->m_pName = "bench_step";
        Script_Get(m_script)->m_pCode = code;

        RValue_SetUndefined(&m_struct);
        JS_NewObject(m_struct, nullptr, nullptr, 0, nullptr);
        RValue args[2];
        RValue_SetUndefined(&args[0]);
        RValue_SetReal(&args[1], 100000 + m_script);
        RValue_SetUndefined(&m_method);
        F_Method(m_method, nullptr, nullptr, 2, args);
        Struct_SetProperty(m_struct.pObj, &m_method, "step", false);
    }
    ~MethodStruct() {
        QxObjectBase::FreeToPool(m_method.pObj, false);
        QxObjectBase::FreeToPool(m_struct.pObj, false);
        Script_Free();
    }
    MethodStruct(const MethodStruct&) = delete;
    MethodStruct& operator=(const MethodStruct&) = delete;

    QxObjectBase* Struct() { return m_struct.pObj; }
    RValue* Method() { return &m_method; }

private:
    int32_t m_script = -1;
    RValue m_struct;
    RValue m_method;
};

void BM_Method_Call(benchmark::State& state) {
    MethodStruct s;
    RValue argument;
    RValue_SetReal(&argument, 1);
    RValue* args[1] = {&argument};
    RValue result;
    for (auto _ : state) {
        for (int32_t i = 0; i < kCalls; ++i) {
            RValue_SetUndefined(&result);
            Method_CallSelf(s.Struct(), &result, s.Method(), 1, args);
        }
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_Method_Call);

void BM_Method_ReadAndCall(benchmark::State& state) {
    MethodStruct s;
    RValue argument;
    RValue_SetReal(&argument, 1);
    RValue* args[1] = {&argument};
    RValue result;
    RValue method;
    RValue_SetUndefined(&method);
    for (auto _ : state) {
        for (int32_t i = 0; i < kCalls; ++i) {
            Struct_GetPropertyFromChain(s.Struct(), &method, "step");
            RValue_SetUndefined(&result);
            Method_CallSelf(s.Struct(), &result, &method, 1, args);
        }
        benchmark::DoNotOptimize(result);
    }
    RValue_Destroy(&method);
    state.SetItemsProcessed(state.iterations() * kCalls);
}
BENCHMARK(BM_Method_ReadAndCall);

// The loop in bytecode: i = 0; while (i < 1000) { s.step(1); i = i + 1; } return i -- the method read
// from the struct held in local s and called with callv, as compiled script code calls it.
void BM_VM_MethodLoop(benchmark::State& state) {
    MethodStruct s;
    const uint32_t stepRef = 0xA0000000u | uint32_t(Code_Variable_FindOrAdd("step"));
    const std::vector<uint32_t> words = {
        PushE(0),
        kConvIV,
        kPopLocal,
        kVarI, // 0
        kPushLocal,
        kVarI,
        PushE(kCalls),
        kSetLtIV,
        Branch(0xB8, 26 - 8), // 4: loop
        PushE(1),
        kConvIV,
        kPushLocal,
        kVarS,
        kPushLocal,
        kVarS,
        kPushStacktop, // 9
        stepRef,
        kCallV1,
        kPopzV, // 16
        kPushLocal,
        kVarI,
        PushE(1),
        kAddIV,
        kPopLocal,
        kVarI,
        Branch(0xB6, 4 - 25), // 19
        kPushLocal,
        kVarI,
        kRetV, // 26: end
    };
    CCode* code = new CCode(0x7FFFFFF, 0);
    auto* copy = static_cast<uint32_t*>(QX_MALLOC(words.size() * 4));
    memcpy(copy, words.data(), words.size() * 4);
    code->m_pVM = new VMBuffer(copy, int32_t(words.size() * 4), 2, 0);
    code->m_localsCount = 2;
    code->m_pName = "bench_method_loop";
    QxObjectBase* locals = Code_CreateLocals(2);
    RValue structValue;
    structValue.pObj = s.Struct();
    structValue.flags = 0;
    structValue.kind = VALUE_OBJECT;
    locals->SetRValueById(1, &structValue, 0);
    RValue result;
    for (auto _ : state) {
        RValue_SetUndefined(&result);
        VM::Exec(code, nullptr, nullptr, &result, locals, 0, nullptr);
        if (result.kind != VALUE_REAL || result.val != kCalls) {
            state.SkipWithError("the loop did not run to its end");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
    Code_FreeLocals(locals);
    delete code;
}
BENCHMARK(BM_VM_MethodLoop);

// ---------------------------------------------------------------------------------------------
// The same loops over a Lua table method.

void RunLua(benchmark::State& state, const char* loop) {
    const char* prelude = "local s = { step = function(self, x) return 2 end }\n"
                          "local step = s.step\n"
                          "return function(n) local r for i = 1, n do ";
    LuaTwin twin{std::string(prelude) + loop + " end return r end\n", kCalls};
    twin.functionArgument = kCalls; // the loop's count
    Lua_TimeTwin(state, twin);
}

void BM_Lua_Method_Call(benchmark::State& state) {
    RunLua(state, "r = step(s, 1)");
}
BENCHMARK(BM_Lua_Method_Call);

void BM_Lua_Method_ReadAndCall(benchmark::State& state) {
    RunLua(state, "r = s:step(1)");
}
BENCHMARK(BM_Lua_Method_ReadAndCall);

} // namespace
