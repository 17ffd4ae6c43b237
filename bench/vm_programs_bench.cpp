// Whole programs on the virtual machine, each timed beside its Lua 5.4 twin (embedded) in the same
// run: recursive fib (its argument read directly, and kept in a local), a counting loop with local
// and global arithmetic, a loop of local and global real arithmetic with a modulo by an integer (and
// the same loop on globals alone), a string-building loop, a method of a struct called in a loop, an
// array of reals filled and then summed, and a loop calling a one-argument script beside the same
// loop without the call.
// The bytecode is assembled with qxgame and loaded with qxvm's loader, which binds the variable and
// function references as a game's are bound. Items processed: calls (fib) or loop iterations.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Value/RValue.h"
#include "Files/Code/VM.h"
#include "Files/Code/Exception.h"
#include "Files/Instance/Collision_Trees.h"
#include "Files/Value/GC.h"
#include "Files/Instance/Instance.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Run/Run_Hooks.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "qxgame/QxGame.h"
#include "qxvm/QxVm.h"
#include "support/BenchMain.h"
#include "support/LuaTwin.h"

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

constexpr int32_t kFibCalls = 21891; // the programs below compute fib(20) in 21,891 calls
constexpr int32_t kLoopCount = 100000;
constexpr int32_t kRealLoopCount = 10000000;
constexpr int32_t kStringLength = 1000;
constexpr int32_t kMethodCalls = 1000000;
constexpr int32_t kLoopCalls = 1000000;
constexpr int32_t kArrayLength = 100000;
constexpr int32_t kArrayReads = 10; // passes of reads over the filled array
constexpr int32_t kStructPasses = 5000;
constexpr int32_t kStructLength = 1000;
constexpr int32_t kInstances = 1000;

// fib(n) = n < 2 ? n : fib(n - 1) + fib(n - 2), the argument read as argument0.
const char* const kFib = R"(
.var argument0 builtin
.code fib args=1
    push.v arg.$argument0$
    push.i.e 2
    set.i.v lt
    bf recurse
    push.v arg.$argument0$
    ret.v
recurse:
    push.v arg.$argument0$
    push.i.e 1
    sub.i.v
    call.i fib 1
    push.v arg.$argument0$
    push.i.e 2
    sub.i.v
    call.i fib 1
    add.v.v
    ret.v
.code main
    push.i.e 20
    conv.i.v
    call.i fib 1
    ret.v
.script fib fib
)";

// The same fib with its argument kept in a local: every call makes and frees a Locals object.
const char* const kFibLocal = R"(
.var argument0 builtin
.var n local
.code fib args=1 locals=1
    push.v arg.$argument0$
    pop.v.v local.$n$
    push.l.v $n$
    push.i.e 2
    set.i.v lt
    bf recurse
    push.l.v $n$
    ret.v
recurse:
    push.l.v $n$
    push.i.e 1
    sub.i.v
    call.i fib 1
    push.l.v $n$
    push.i.e 2
    sub.i.v
    call.i fib 1
    add.v.v
    ret.v
.code main
    push.i.e 20
    conv.i.v
    call.i fib 1
    ret.v
.script fib fib
)";

// i = 0; total = 0 (global); while (i < 100000) { i += 1; total += i * 2; } return total
const char* const kCounting = R"(
.var i local
.var total global
.code main locals=1
    push.i.e 0
    conv.i.v
    pop.v.v local.$i$
    push.i.e 0
    conv.i.v
    pop.v.v global.$total$
loop:
    push.l.v $i$
    push.i 100000
    set.i.v lt
    bf done
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local.$i$
    push.g.v $total$
    push.l.v $i$
    push.i.e 2
    mul.i.v
    add.v.v
    pop.v.v global.$total$
    b loop
done:
    push.g.v $total$
    ret.v
)";

// x = 0; i = 0; total = 0 (global);
// while (i < 10000000) { x = x * 0.5 + i; total = (total + x) mod 7; i += 1 } return total
// The real constant and the integer divisor are raw operands beside whole values, as compiled
// expressions push them.
const char* const kRealArithmetic = R"(
.var x local
.var i local
.var total global
.code main locals=2
    push.i.e 0
    conv.i.v
    pop.v.v local.$x$
    push.i.e 0
    conv.i.v
    pop.v.v local.$i$
    push.i.e 0
    conv.i.v
    pop.v.v global.$total$
loop:
    push.l.v $i$
    push.i 10000000
    set.i.v lt
    bf done
    push.l.v $x$
    push.d 0.5
    mul.d.v
    push.l.v $i$
    add.v.v
    pop.v.v local.$x$
    push.g.v $total$
    push.l.v $x$
    add.v.v
    push.i.e 7
    mod.i.v
    pop.v.v global.$total$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local.$i$
    b loop
done:
    push.g.v $total$
    ret.v
)";

// The same loop with every variable a global: gx = 0; gi = 0; total = 0;
// while (gi < 10000000) { gx = gx * 0.5 + gi; total = (total + gx) mod 7; gi += 1 } return total
const char* const kGlobalArithmetic = R"(
.var gx global
.var gi global
.var total global
.code main
    push.i.e 0
    conv.i.v
    pop.v.v global.$gx$
    push.i.e 0
    conv.i.v
    pop.v.v global.$gi$
    push.i.e 0
    conv.i.v
    pop.v.v global.$total$
loop:
    push.g.v $gi$
    push.i 10000000
    set.i.v lt
    bf done
    push.g.v $gx$
    push.d 0.5
    mul.d.v
    push.g.v $gi$
    add.v.v
    pop.v.v global.$gx$
    push.g.v $total$
    push.g.v $gx$
    add.v.v
    push.i.e 7
    mod.i.v
    pop.v.v global.$total$
    push.g.v $gi$
    push.i.e 1
    add.i.v
    pop.v.v global.$gi$
    b loop
done:
    push.g.v $total$
    ret.v
)";

// s = ""; i = 0; while (i < 1000) { s += "x"; i += 1; } return s
const char* const kStringBuilding = R"(
.var s local
.var i local
.code main locals=2
    push.s ""
    conv.s.v
    pop.v.v local.$s$
    push.i.e 0
    conv.i.v
    pop.v.v local.$i$
loop:
    push.l.v $i$
    push.i.e 1000
    set.i.v lt
    bf done
    push.l.v $s$
    push.s "x"
    add.s.v
    pop.v.v local.$s$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local.$i$
    b loop
done:
    push.l.v $s$
    ret.v
)";

// p = {}; p.step = method(p, step); i = 0; while (i < 1000000) { r = p.step(i); i += 1 } return r
// step(x) returns x: each call reads the member off the struct and calls it with callv, the struct
// as self, as compiled script code calls a method.
const char* const kMethodCall = R"(
.var argument0 builtin
.var i local
.var p local
.var r local
.var step self
.code step args=1
    push.v arg.$argument0$
    ret.v
.code main locals=3
    call.i @@NewObject@@ 0
    pop.v.v local.$p$
    push.d 100000
    conv.d.v
    push.l.v $p$
    call.i method 2
    push.l.v $p$
    pop.v.v stacktop.$step$
    push.i.e 0
    conv.i.v
    pop.v.v local.$i$
loop:
    push.l.v $i$
    push.i 1000000
    set.i.v lt
    bf done
    push.l.v $i$
    push.l.v $p$
    push.l.v $p$
    push.v stacktop.$step$
    call.v 1
    pop.v.v local.$r$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local.$i$
    b loop
done:
    push.l.v $r$
    ret.v
.script step step
)";

// i = 0; while (i < 1000000) { r = id(i); i += 1 } return r, where id(x) returns its argument: a
// call and a return a round. Without the call (r = i), the same loop is its twin, so that the
// difference of the two (in time, or in instructions under callgrind) is what a call and its return
// cost.
std::string CallLoopSource(bool call) {
    return std::string(R"(
.var argument0 builtin
.var i local
.var r local
.code id args=1
    push.v arg.$argument0$
    ret.v
.code main locals=2
    push.i.e 0
    conv.i.v
    pop.v.v local.$i$
loop:
    push.l.v $i$
    push.i 1000000
    set.i.v lt
    bf done
    push.l.v $i$
)") + (call ? "    call.i id 1\n" : "") +
           R"(    pop.v.v local.$r$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local.$i$
    b loop
done:
    push.l.v $r$
    ret.v
.script id id
)";
}

// i = 0; while (i < 100000) { a[i] = i; i += 1 }
// s = 0; k = 0; while (k < 10) { i = 0; while (i < 100000) { s += a[i]; i += 1 } k += 1 } return s
const char* const kArrayFillSum = R"(
.var a local
.var i local
.var k local
.var s local
.code main locals=4
    push.i.e 0
    conv.i.v
    pop.v.v local.$i$
fill:
    push.l.v $i$
    push.i 100000
    set.i.v lt
    bf filled
    push.l.v $i$
    push.l.v $i$
    conv.v.i
    pop.v.v local.$a$:2
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local.$i$
    b fill
filled:
    push.i.e 0
    conv.i.v
    pop.v.v local.$s$
    push.i.e 0
    conv.i.v
    pop.v.v local.$k$
pass:
    push.l.v $k$
    push.i.e 10
    set.i.v lt
    bf done
    push.i.e 0
    conv.i.v
    pop.v.v local.$i$
read:
    push.l.v $i$
    push.i 100000
    set.i.v lt
    bf passed
    push.l.v $s$
    push.l.v $i$
    conv.v.i
    push.v local.$a$:2
    add.v.v
    pop.v.v local.$s$
    push.l.v $i$
    push.i.e 1
    add.i.v
    pop.v.v local.$i$
    b read
passed:
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local.$k$
    b pass
done:
    push.l.v $s$
    ret.v
)";

// A struct's members and an array's elements updated in a loop, 5,000 passes over 1,000 elements:
// arr[k] = arr[k] + s.b; s.a = s.a + k; the struct's members read and written through the struct
// pushed on the stack (stacktop), the elements through an int32 index. Returns s.a.
const char* const kStructArray = R"(
.var arr local
.var s local
.var k local
.var n local
.var a self
.var b self
.code main locals=4
    call.i @@NewObject@@ 0
    pop.v.v local.$s$
    push.i.e 0
    conv.i.v
    push.l.v $s$
    pop.v.v stacktop.$a$
    push.i.e 1
    conv.i.v
    push.l.v $s$
    pop.v.v stacktop.$b$
    push.i.e 0
    conv.i.v
    pop.v.v local.$k$
fill:
    push.l.v $k$
    push.i.e 1000
    set.i.v lt
    bf filled
    push.i.e 0
    conv.i.v
    push.l.v $k$
    conv.v.i
    pop.v.v local.$arr$:2
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local.$k$
    b fill
filled:
    push.i.e 0
    conv.i.v
    pop.v.v local.$n$
pass:
    push.l.v $n$
    push.i.e 5000
    set.i.v lt
    bf done
    push.i.e 0
    conv.i.v
    pop.v.v local.$k$
inner:
    push.l.v $k$
    push.i.e 1000
    set.i.v lt
    bf passed
    push.l.v $k$
    conv.v.i
    push.v local.$arr$:2
    push.l.v $s$
    push.v stacktop.$b$
    add.v.v
    push.l.v $k$
    conv.v.i
    pop.v.v local.$arr$:2
    push.l.v $s$
    push.v stacktop.$a$
    push.l.v $k$
    add.v.v
    push.l.v $s$
    pop.v.v stacktop.$a$
    push.l.v $k$
    push.i.e 1
    add.i.v
    pop.v.v local.$k$
    b inner
passed:
    push.l.v $n$
    push.i.e 1
    add.i.v
    pop.v.v local.$n$
    b pass
done:
    push.l.v $s$
    push.v stacktop.$a$
    ret.v
)";

// kRealArithmetic with its locals read by push.v in the local scope, the general form beside push.l.
const char* const kRealArithmeticPushV = R"(
.var x local
.var i local
.var total global
.code main locals=2
    push.i.e 0
    conv.i.v
    pop.v.v local.$x$
    push.i.e 0
    conv.i.v
    pop.v.v local.$i$
    push.i.e 0
    conv.i.v
    pop.v.v global.$total$
loop:
    push.v local.$i$
    push.i 10000000
    set.i.v lt
    bf done
    push.v local.$x$
    push.d 0.5
    mul.d.v
    push.v local.$i$
    add.v.v
    pop.v.v local.$x$
    push.g.v $total$
    push.v local.$x$
    add.v.v
    push.i.e 7
    mod.i.v
    pop.v.v global.$total$
    push.v local.$i$
    push.i.e 1
    add.i.v
    pop.v.v local.$i$
    b loop
done:
    push.g.v $total$
    ret.v
)";

// kStringBuilding with its locals read by push.v in the local scope.
const char* const kStringBuildingPushV = R"(
.var s local
.var i local
.code main locals=2
    push.s ""
    conv.s.v
    pop.v.v local.$s$
    push.i.e 0
    conv.i.v
    pop.v.v local.$i$
loop:
    push.v local.$i$
    push.i.e 1000
    set.i.v lt
    bf done
    push.v local.$s$
    push.s "x"
    add.s.v
    pop.v.v local.$s$
    push.v local.$i$
    push.i.e 1
    add.i.v
    pop.v.v local.$i$
    b loop
done:
    push.v local.$s$
    ret.v
)";

// An instance's Step: hspeed = hspeed * 0.99; x = x + hspeed; y = y + 1, its builtin variables read
// and written through self, run for each of 1,000 instances as the runner runs an event.
const char* const kInstanceStep = R"(
.var x self
.var y self
.var hspeed self
.code main
    push.v self.$hspeed$
    push.d 0.99
    mul.d.v
    pop.v.v self.$hspeed$
    push.v self.$x$
    push.v self.$hspeed$
    add.v.v
    pop.v.v self.$x$
    push.v self.$y$
    push.i.e 1
    add.i.v
    pop.v.v self.$y$
)";

// A game image loaded by qxvm's loader for the length of one benchmark.
class LoadedProgram {
public:
    LoadedProgram(const char* source, benchmark::State& state) {
        std::string error;
        if (!qxgame::Assemble(source, &m_image, &error) ||
            !qxvm::Load(m_image.game.data(), uint32_t(m_image.game.size()), nullptr, 0, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        m_objects = true;
        bool prepared = false;
        try {
            prepared = Script_Prepare();
        } catch (QxMVLException& e) {
            RValue_Destroy(&e.m_value);
        }
        if (!prepared) {
            state.SkipWithError("the scripts cannot be bound");
            return;
        }
        for (CCode* code : qxvm::Loaded().codes)
            if (code->m_pName != nullptr && std::string(code->m_pName) == "main") m_main = code;
        if (m_main == nullptr) state.SkipWithError("no main code");
    }
    ~LoadedProgram() {
        if (m_objects) qxvm::FreeObjects();
        qxvm::Unload();
    }
    LoadedProgram(const LoadedProgram&) = delete;
    LoadedProgram& operator=(const LoadedProgram&) = delete;

    CCode* Main() const { return m_main; }

private:
    qxgame::Image m_image;
    CCode* m_main = nullptr;
    bool m_objects = false;
};

// Runs main once and checks its result (a number, or a string of that length), then times it.
void RunProgram(benchmark::State& state, const char* source, int64_t items, double expected) {
    LoadedProgram program(source, state);
    if (program.Main() == nullptr) return;
    RValue result;
    try {
        RValue_SetUndefined(&result);
        VM::Exec(program.Main(), nullptr, nullptr, &result, nullptr, 0, nullptr);
        const double got = result.kind == VALUE_REAL     ? result.val
                           : result.kind == VALUE_STRING ? double(result.pRefString->Length())
                                                         : -1;
        RValue_Destroy(&result);
        if (got != expected) {
            state.SkipWithError("the program computed a wrong result");
            return;
        }
        for (auto _ : state) {
            RValue_SetUndefined(&result);
            VM::Exec(program.Main(), nullptr, nullptr, &result, nullptr, 0, nullptr);
            benchmark::DoNotOptimize(result);
            RValue_Destroy(&result);
            // The collection the runner makes at the end of every frame, timed with the run: the
            // garbage of a run (a program's array) is freed before the next, as in a game, rather
            // than piling up until something else collects it, each run then taking fresh pages
            // from the system. Lua's twin collects inside its runs as well.
            GC_Collect(-1);
        }
    } catch (QxMVLException& e) {
        // A program this runner cannot run yet is reported, not timed.
        RValue_Destroy(&e.m_value);
        state.SkipWithError("the program raised a script error");
    }
    state.SetItemsProcessed(state.iterations() * items);
}

void BM_VM_RecursiveFib(benchmark::State& state) {
    RunProgram(state, kFib, kFibCalls, 6765);
}
BENCHMARK(BM_VM_RecursiveFib);

void BM_VM_RecursiveFibLocal(benchmark::State& state) {
    RunProgram(state, kFibLocal, kFibCalls, 6765);
}
BENCHMARK(BM_VM_RecursiveFibLocal);

void BM_VM_CountingLoop(benchmark::State& state) {
    RunProgram(state, kCounting, kLoopCount, 10000100000.0);
}
BENCHMARK(BM_VM_CountingLoop);

void BM_VM_RealArithmetic(benchmark::State& state) {
    RunProgram(state, kRealArithmetic, kRealLoopCount, 4);
}
BENCHMARK(BM_VM_RealArithmetic);

void BM_VM_GlobalArithmetic(benchmark::State& state) {
    RunProgram(state, kGlobalArithmetic, kRealLoopCount, 4);
}
BENCHMARK(BM_VM_GlobalArithmetic);

void BM_VM_StringBuildingLoop(benchmark::State& state) {
    RunProgram(state, kStringBuilding, kStringLength, kStringLength);
}
BENCHMARK(BM_VM_StringBuildingLoop);

void BM_VM_MethodCall(benchmark::State& state) {
    // The runtime's builtin families do not list "method" yet; the program needs it by that name.
    int32_t id = -1;
    if (!Code_Function_Find("method", &id)) Function_Add("method", F_Method, 2, true);
    RunProgram(state, kMethodCall, kMethodCalls, kMethodCalls - 1);
}
BENCHMARK(BM_VM_MethodCall);

void BM_VM_CallLoop(benchmark::State& state) {
    RunProgram(state, CallLoopSource(true).c_str(), kLoopCalls, kLoopCalls - 1);
}
BENCHMARK(BM_VM_CallLoop);

void BM_VM_CallFreeLoop(benchmark::State& state) {
    RunProgram(state, CallLoopSource(false).c_str(), kLoopCalls, kLoopCalls - 1);
}
BENCHMARK(BM_VM_CallFreeLoop);

void BM_VM_ArrayFillSum(benchmark::State& state) {
    // 0 + 1 + ... + 99,999 read ten times.
    RunProgram(state, kArrayFillSum, int64_t(kArrayLength) * (1 + kArrayReads), 49999500000.0);
}
BENCHMARK(BM_VM_ArrayFillSum);

void BM_VM_StructArray(benchmark::State& state) {
    // s.a = 5,000 passes of 0 + 1 + ... + 999.
    RunProgram(state, kStructArray, int64_t(kStructPasses) * kStructLength, 5000.0 * 499500.0);
}
BENCHMARK(BM_VM_StructArray);

void BM_VM_RealArithmeticPushV(benchmark::State& state) {
    RunProgram(state, kRealArithmeticPushV, kRealLoopCount, 4);
}
BENCHMARK(BM_VM_RealArithmeticPushV);

void BM_VM_StringBuildingPushV(benchmark::State& state) {
    RunProgram(state, kStringBuildingPushV, kStringLength, kStringLength);
}
BENCHMARK(BM_VM_StringBuildingPushV);

void BM_VM_InstanceStep(benchmark::State& state) {
    LoadedProgram program(kInstanceStep, state);
    if (program.Main() == nullptr) return;
    const int32_t hspeed = Variable_BuiltIn_Find("hspeed");
    std::vector<CInstance*> instances;
    for (int32_t i = 0; i < kInstances; ++i) {
        auto* instance = new CInstance(float(i), 0.0f, 100001 + i, -1, false);
        RValue one;
        RValue_SetReal(&one, 1);
        Variable_BuiltIn_Set(instance, hspeed, ARRAY_INDEX_NONE, &one);
        instances.push_back(instance);
    }
    try {
        for (auto _ : state) {
            for (CInstance* instance : instances)
                VM::Exec(program.Main(), instance, instance, nullptr, nullptr, 0, nullptr);
        }
        // One pass and every pass after it: y counts the passes.
        RValue y;
        RValue_SetUndefined(&y);
        Variable_BuiltIn_Get(instances.front(), Variable_BuiltIn_Find("y"), ARRAY_INDEX_NONE, &y);
        if (y.kind != VALUE_REAL || y.val != double(state.iterations()))
            state.SkipWithError("the step did not run on every instance");
    } catch (QxMVLException& e) {
        RValue_Destroy(&e.m_value);
        state.SkipWithError("the step raised a script error");
    }
    for (CInstance* instance : instances) delete instance;
    Collision_ResetTrees();
    state.SetItemsProcessed(state.iterations() * kInstances);
}
BENCHMARK(BM_VM_InstanceStep);

// ---------------------------------------------------------------------------------------------
// The Lua twins.

void RunLua(benchmark::State& state, const char* source, int64_t items) {
    Lua_TimeTwin(state, LuaTwin{source, items});
}

void BM_Lua_RecursiveFib(benchmark::State& state) {
    RunLua(state,
           "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
           "return fib(20)\n",
           kFibCalls);
}
BENCHMARK(BM_Lua_RecursiveFib);

void BM_Lua_RecursiveFibLocal(benchmark::State& state) {
    RunLua(state,
           "local function fib(a) local n = a if n < 2 then return n end return fib(n - 1) + fib(n - 2) end\n"
           "return fib(20)\n",
           kFibCalls);
}
BENCHMARK(BM_Lua_RecursiveFibLocal);

void BM_Lua_CountingLoop(benchmark::State& state) {
    RunLua(state,
           "local i = 0\ntotal = 0\n"
           "while i < 100000 do i = i + 1 total = total + i * 2 end\n"
           "return total\n",
           kLoopCount);
}
BENCHMARK(BM_Lua_CountingLoop);

void BM_Lua_RealArithmetic(benchmark::State& state) {
    RunLua(state,
           "local x = 0\nlocal i = 0\ntotal = 0\n"
           "while i < 10000000 do x = x * 0.5 + i total = (total + x) % 7 i = i + 1 end\n"
           "return total\n",
           kRealLoopCount);
}
BENCHMARK(BM_Lua_RealArithmetic);

void BM_Lua_GlobalArithmetic(benchmark::State& state) {
    RunLua(state,
           "gx = 0\ngi = 0\ntotal = 0\n"
           "while gi < 10000000 do gx = gx * 0.5 + gi total = (total + gx) % 7 gi = gi + 1 end\n"
           "return total\n",
           kRealLoopCount);
}
BENCHMARK(BM_Lua_GlobalArithmetic);

void BM_Lua_StringBuildingLoop(benchmark::State& state) {
    RunLua(state,
           "local s = \"\"\nlocal i = 0\n"
           "while i < 1000 do s = s .. \"x\" i = i + 1 end\n"
           "return s\n",
           kStringLength);
}
BENCHMARK(BM_Lua_StringBuildingLoop);

void BM_Lua_MethodCall(benchmark::State& state) {
    RunLua(state,
           "local p = {}\np.step = function(self, x) return x end\n"
           "local i = 0\nlocal r\n"
           "while i < 1000000 do r = p:step(i) i = i + 1 end\n"
           "return r\n",
           kMethodCalls);
}
BENCHMARK(BM_Lua_MethodCall);

void BM_Lua_CallLoop(benchmark::State& state) {
    RunLua(state,
           "local function id(x) return x end\nlocal i = 0\nlocal r\n"
           "while i < 1000000 do r = id(i) i = i + 1 end\n"
           "return r\n",
           kLoopCalls);
}
BENCHMARK(BM_Lua_CallLoop);

void BM_Lua_CallFreeLoop(benchmark::State& state) {
    RunLua(state,
           "local i = 0\nlocal r\n"
           "while i < 1000000 do r = i i = i + 1 end\n"
           "return r\n",
           kLoopCalls);
}
BENCHMARK(BM_Lua_CallFreeLoop);

void BM_Lua_ArrayFillSum(benchmark::State& state) {
    // Lua's arrays start at 1; the values are those of the program above.
    RunLua(state,
           "local a = {}\nlocal i = 0\n"
           "while i < 100000 do a[i + 1] = i i = i + 1 end\n"
           "local s = 0\nlocal k = 0\n"
           "while k < 10 do i = 0 while i < 100000 do s = s + a[i + 1] i = i + 1 end k = k + 1 end\n"
           "return s\n",
           int64_t(kArrayLength) * (1 + kArrayReads));
}
BENCHMARK(BM_Lua_ArrayFillSum);

void BM_Lua_StructArray(benchmark::State& state) {
    RunLua(state,
           "local arr = {}\nlocal s = {a = 0, b = 1}\nlocal k = 0\n"
           "while k < 1000 do arr[k] = 0 k = k + 1 end\n"
           "local n = 0\n"
           "while n < 5000 do k = 0 while k < 1000 do arr[k] = arr[k] + s.b s.a = s.a + k k = k + 1 end "
           "n = n + 1 end\n"
           "return s.a\n",
           int64_t(kStructPasses) * kStructLength);
}
BENCHMARK(BM_Lua_StructArray);

void BM_Lua_RealArithmeticPushV(benchmark::State& state) {
    BM_Lua_RealArithmetic(state);
}
BENCHMARK(BM_Lua_RealArithmeticPushV);

void BM_Lua_StringBuildingPushV(benchmark::State& state) {
    BM_Lua_StringBuildingLoop(state);
}
BENCHMARK(BM_Lua_StringBuildingPushV);

void BM_Lua_InstanceStep(benchmark::State& state) {
    // The instances as tables with the same fields, a step function called for each.
    LuaTwin twin{"local objects = {}\n"
                 "for i = 1, 1000 do objects[i] = {x = i - 1, y = 0, hspeed = 1} end\n"
                 "local function step(self)\n"
                 "  self.hspeed = self.hspeed * 0.99\n"
                 "  self.x = self.x + self.hspeed\n"
                 "  self.y = self.y + 1\n"
                 "end\n"
                 "return function(n) for i = 1, n do step(objects[i]) end end\n",
                 kInstances};
    twin.functionArgument = kInstances;
    Lua_TimeTwin(state, twin);
}
BENCHMARK(BM_Lua_InstanceStep);

} // namespace

// Argument references bind to the builtin variables by name.
const BenchSetUp kBuiltinVariables([] {
    Variable_BuiltIn_Init();
    Variable_Global_Init();
});
