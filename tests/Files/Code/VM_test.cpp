// The virtual machine's entry, loops, stack blocks, calls and returns, run on small bytecode programs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/ProfilerMarks.h"
#include "Files/Value/RValue.h"
#include "Files/Code/StackTrace.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_DebuggerState.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Value/Array.h"
#include "Files/Code/VM_Call.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Code/JS_Exception.h"
#include "Files/Code/JS_Function.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Code/VMInternal_Functions.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Option/GameOptions.h"
#include "Files/Script/Script_Main.h"
#include "Platform/MemoryManager.h"
#include "support/CaptureStdout.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"
#include "support/VMPrograms.h"
#include "support/ValueFactory.h"

namespace vm_test {

using namespace vmprog;

namespace {

// What the recording builtins saw.
struct Seen {
    int32_t calls = 0;
    int32_t argc = -1;
    std::vector<int32_t> kinds;
    std::vector<double> reals;
    int32_t currentArgCount = -1;
    std::vector<int32_t> currentKinds;
    int32_t depth = -1;
};
Seen g_seen;

void Echo(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc > 0) RValue_Assign(&result, &args[0]);
}

// Records its own arguments and the current argument base of the code that called it.
void Record(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    ++g_seen.calls;
    g_seen.argc = argc;
    g_seen.kinds.clear();
    g_seen.reals.clear();
    for (int32_t i = 0; i < argc; ++i) {
        g_seen.kinds.push_back(args[i].kind & KIND_MASK);
        g_seen.reals.push_back(args[i].kind == VALUE_REAL ? args[i].val : -1);
    }
    g_seen.currentArgCount = VM_CurrentArgCount();
    g_seen.currentKinds.clear();
    for (int32_t i = 0; i < VM_CurrentArgCount(); ++i) {
        RValue v = VM_LoadValue(reinterpret_cast<uint8_t*>(VM_CurrentArgs()) + i * 16);
        g_seen.currentKinds.push_back(v.kind & KIND_MASK);
    }
    g_seen.depth = g_CurrentVMExec != nullptr ? g_CurrentVMExec->depth : -1;
    RValue_SetReal(&result, 1000 + argc);
}

void AddOne(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, argc > 0 && args[0].kind == VALUE_REAL ? args[0].val + 1 : -1);
}

// The "message" of a runtime error's struct (the exception's reference is dropped).
std::string MessageOf(QxMVLException& e) {
    std::string text = "<not a runtime error>";
    if (e.m_value.kind == VALUE_OBJECT && e.m_value.pObj != nullptr) {
        RValue* m = e.m_value.pObj->FindVariable("message");
        if (m != nullptr && (m->kind & KIND_MASK) == VALUE_STRING && RValue_StringText(m))
            text = RValue_StringText(m);
    }
    RValue_Destroy(&e.m_value);
    return text;
}

void Raise(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    QxError("raised by a builtin");
}

// Releases its first argument and leaves it undefined (as @@delete@@ does), then raises when asked to
// by its second.
void ReleaseFirst(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_Destroy(&args[0]);
    RValue_SetUndefined(&args[0]);
    if (argc > 1 && args[1].kind == VALUE_REAL && args[1].val != 0) QxError("raised after releasing");
}

class VMTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        g_seen = Seen();
        m_echo = Builtin("test_echo", Echo);
        m_record = Builtin("test_record", Record);
        m_addOne = Builtin("test_add_one", AddOne);
        m_raise = Builtin("test_raise", Raise);
        Script_Free();
        m_poolUsed = VM_StackPool_UsedCount();
    }
    void TearDown() override {
        Script_Free();
        EXPECT_EQ(VM_StackPool_UsedCount(), m_poolUsed) << "every stack block is back in the pool";
        EXPECT_EQ(g_CurrentVMExec, nullptr);
        EXPECT_FALSE(g_JSException.unwinding);
        ErrorStateFixture::TearDown();
    }

    // Runs words as top-level code with the given arguments and returns the result.
    RValue Run(const std::vector<uint32_t>& words, std::vector<RValue> args = {}, int32_t argCount = 0,
               int32_t locals = 0) {
        CCode* code = MakeCode(words, argCount, locals);
        RValue result;
        RValue_SetUndefined(&result);
        struct Free {
            CCode* code;
            ~Free() { delete code; }
        } free{code};
        VM::Exec(code, nullptr, nullptr, &result, nullptr, int32_t(args.size()), args.data());
        return result;
    }

    int32_t m_echo = -1, m_record = -1, m_addOne = -1, m_raise = -1;
    int32_t m_poolUsed = 0;
};

TEST_F(VMTest, TheOutermostResultIsTheTopValue) {
    // push.e 7; conv.i.v; call echo,1; ret.v
    RValue r = Run({PushE(7), kConvIV, CallI(1), uint32_t(m_echo), kRetV});
    EXPECT_EQ(r.kind, VALUE_REAL) << "conv.i.v makes a number, not an int32";
    EXPECT_EQ(r.val, 7.0);
}

TEST_F(VMTest, RetAndExitAtDepthZeroEndTheExecution) {
    // Instructions after ret or exit never run: the record builtin would count a call.
    RValue r = Run({PushE(3), kConvIV, kRetV, CallI(0), uint32_t(m_record), kRetV});
    EXPECT_EQ(r.val, 3.0);
    RValue e = Run({PushE(3), kConvIV, kExit, CallI(0), uint32_t(m_record), kRetV});
    EXPECT_EQ(e.kind, VALUE_UNDEFINED) << "exit leaves an empty stack: the result is untouched";
    EXPECT_EQ(g_seen.calls, 0);
}

TEST_F(VMTest, BuiltinResultsTakeTheDeepestArgumentSlot) {
    // Handler level: the returned stack pointer says where the result went.
    CCode* code = MakeCode({kRetV});
    VMExec exec;
    memset(&exec, 0, sizeof exec);
    alignas(16) uint8_t stack[192 + sizeof(VMFrame)] = {};
    uint8_t* sp = stack + 128;
    exec.fp = reinterpret_cast<VMFrame*>(stack + 192); // the running code's values lie below it
    VM_FrameSetCode(exec.fp, code);
    RValue v;
    for (int32_t i = 0; i < 3; ++i) {
        RValue_SetReal(&v, 10 + i);
        VM_StoreValue(sp + i * 16, v);
    }
    const uint32_t words[2] = {CallI(3), uint32_t(m_record)};
    uint8_t* after = DoCallBuiltinFast(words[0], sp, &words[1], &exec);
    EXPECT_EQ(after, sp + 32) << "three arguments: sp rises by two slots";
    EXPECT_EQ(VM_LoadValue(after).val, 1003.0);
    EXPECT_EQ(g_seen.reals, (std::vector<double>{10, 11, 12})) << "argument 0 at sp";

    const uint32_t none[2] = {CallI(0), uint32_t(m_record)};
    after = DoCallBuiltinFast(none[0], sp, &none[1], &exec);
    EXPECT_EQ(after, sp - 16) << "no arguments: the result is pushed";
    EXPECT_EQ(VM_LoadValue(after).val, 1000.0);

    // An odd (4-byte aligned) stack pointer reaches the builtin as readable values all the same.
    uint8_t* odd = stack + 100;
    RValue_SetReal(&v, 5);
    VM_StoreValue(odd, v);
    after = DoCall((words[0] & ~0xFFFFu) | 1u, odd, &words[1], &exec);
    EXPECT_EQ(after, odd);
    EXPECT_EQ(g_seen.reals, (std::vector<double>{5}));
    EXPECT_EQ(g_CurrentVMExec, &exec) << "the call makes its execution current again";
    g_CurrentVMExec = nullptr;
    delete code;
}

TEST_F(VMTest, ScriptArgumentsArePaddedToTheDeclaredCountAndRestoredAfter) {
    // The script records what it was given, then returns.
    const int32_t script = AddScript("s", MakeCode({CallI(0), uint32_t(m_record), kRetV}, 3));
    struct Case {
        int32_t passed;
        std::vector<int32_t> kinds;
    } cases[] = {
        {1, {VALUE_REAL, VALUE_UNDEFINED, VALUE_UNDEFINED}},
        {5, {VALUE_REAL, VALUE_REAL, VALUE_REAL, VALUE_REAL, VALUE_REAL}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> words;
        for (int32_t i = 0; i < c.passed; ++i) {
            words.push_back(PushE(i));
            words.push_back(kConvIV);
        }
        words.push_back(CallI(c.passed));
        words.push_back(uint32_t(100000 + script));
        words.push_back(kPopzV);
        // After the call, the top-level code's own two arguments are current again.
        words.push_back(CallI(0));
        words.push_back(uint32_t(m_record));
        words.push_back(kRetV);
        RValue a[2];
        RValue_SetReal(&a[0], 1);
        RValue_SetReal(&a[1], 2);
        g_seen = Seen();
        Run(words, {a[0], a[1]});
        EXPECT_EQ(g_seen.calls, 2);
        EXPECT_EQ(g_seen.currentArgCount, 2) << "the caller's count is back after the call";
        EXPECT_EQ(g_seen.depth, 0);
        // The first call's view: rerun only the script's part.
        g_seen = Seen();
        std::vector<uint32_t> only(words.begin(), words.end() - 4);
        only.push_back(kRetV);
        Run(only);
        EXPECT_EQ(g_seen.currentKinds, c.kinds) << c.passed << " arguments";
        EXPECT_EQ(g_seen.depth, 1);
    }
}

// What a builtin that sets its own argument base sees, step by step: the running frame's count, the
// scope's while it is open, a nested execution's own inside it, the scope's again after that, and the
// frame's once it closes. Each entry: the count, and whether the base was the scope's values.
struct ScopeView {
    std::vector<int32_t> counts;
    std::vector<bool> scoped;
    CCode* nested = nullptr; // run inside the scope with two arguments
};
ScopeView g_scopeView;
void ScopedArguments(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue values[3];
    for (RValue& v : values) RValue_SetReal(&v, 9);
    auto note = [&] {
        g_scopeView.counts.push_back(VM_CurrentArgCount());
        g_scopeView.scoped.push_back(VM_CurrentArgs() == values);
    };
    note();
    {
        VMArgumentsScope scope(values, 3);
        note();
        RValue two[2];
        RValue_SetReal(&two[0], 4);
        RValue_SetReal(&two[1], 5);
        VM::Exec(g_scopeView.nested, nullptr, nullptr, nullptr, nullptr, 2, two);
        g_scopeView.counts.push_back(g_seen.currentArgCount);
        g_scopeView.scoped.push_back(false);
        note();
    }
    note();
    RValue_SetUndefined(&result);
}

TEST_F(VMTest, AnArgumentScopeHoldsAtTheExecutionItWasOpenedIn) {
    const int32_t scoped = Builtin("test_scoped_arguments", ScopedArguments);
    // The nested code has the record builtin note the argument count it sees.
    g_scopeView = ScopeView();
    g_scopeView.nested = MakeCode({CallI(0), uint32_t(m_record), kRetV});
    // The top-level code has two arguments, and calls a script of its own with one, which calls the
    // builtin: the running frame is the script's.
    const int32_t script = AddScript("s", MakeCode({CallI(0), uint32_t(scoped), kRetV}, 1));
    RValue a[2];
    RValue_SetReal(&a[0], 1);
    RValue_SetReal(&a[1], 2);
    Run({PushE(5), kConvIV, CallI(1), uint32_t(100000 + script), kPopzV, CallI(0), uint32_t(m_record), kRetV},
        {a[0], a[1]});
    EXPECT_EQ(g_scopeView.counts, (std::vector<int32_t>{1, 3, 2, 3, 1}));
    EXPECT_EQ(g_scopeView.scoped, (std::vector<bool>{false, true, false, true, false}));
    EXPECT_EQ(g_seen.calls, 2);
    EXPECT_EQ(g_seen.currentArgCount, 2) << "the top-level code's own count, after the script returned";
    EXPECT_EQ(VM_CurrentArgCount(), 0) << "no execution and no scope: no arguments";
    EXPECT_EQ(VM_CurrentArgs(), nullptr);
    delete g_scopeView.nested;
}

TEST_F(VMTest, ReturnsOfACalledScript) {
    struct Case {
        const char* what;
        std::vector<uint32_t> body;
        int32_t kind;
        double real;
    } cases[] = {
        {"runs off its end", {PushE(5)}, VALUE_REAL, 0.0},
        {"ret of type 15", {kRetE}, VALUE_UNDEFINED, 0.0},
        {"exit", {PushE(4), kConvIV, kExit}, VALUE_UNDEFINED, 0.0},
        {"ret.v", {PushE(9), kConvIV, kRetV}, VALUE_REAL, 9.0},
        {"ret.i gives a whole value", {PushE(6), kRetI}, VALUE_INT32, 0.0},
    };
    // Both loops: the pre-decoded one, and the opcode-indexed one used while a debugger is attached.
    for (bool attached : {false, true})
        for (const Case& c : cases) {
            g_DebuggerState.attached = attached;
            Script_Free();
            const int32_t s = AddScript("callee", MakeCode(c.body));
            // Two arguments go in; exactly one value comes back, which the caller echoes.
            RValue r = Run({PushE(1), kConvIV, PushE(2), kConvIV, CallI(2), uint32_t(100000 + s), CallI(1),
                            uint32_t(m_echo), kRetV});
            EXPECT_EQ(r.kind & KIND_MASK, c.kind) << c.what;
            if (c.kind == VALUE_REAL) {
                EXPECT_EQ(r.val, c.real) << c.what;
            }
            if (c.kind == VALUE_INT32) {
                EXPECT_EQ(r.v32, 6) << c.what;
            }
            g_DebuggerState.attached = false;
        }
}

// What the running code looked like to a builtin: its name, source text and line table.
struct SeenCode {
    std::vector<std::string> names;
    std::vector<const char*> sources;
    std::vector<const VMBuffer*> lineTables;
};
SeenCode g_seenCode;

void RecordCode(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    const VMExec* e = g_CurrentVMExec;
    g_seenCode.names.push_back(VM_ExecName(e) != nullptr ? VM_ExecName(e) : "<none>");
    g_seenCode.sources.push_back(VM_ExecSource(e));
    g_seenCode.lineTables.push_back(VM_ExecLineTable(e));
    RValue_SetUndefined(&result);
}

TEST_F(VMTest, AReturnGivesTheCallerBackItsNameSourceAndLineTable) {
    // Error reports read the running code's name, source and line table; the frame does not keep the
    // caller's, so the return must take them from the caller's code on both loops.
    const int32_t record = Builtin("test_record_code", RecordCode);
    static const char kOuterText[] = "outer text";
    static const char kInnerText[] = "inner text";
    for (bool attached : {false, true}) {
        g_DebuggerState.attached = attached;
        Script_Free();
        g_seenCode = {};
        CCode* inner = MakeCode({CallI(0), uint32_t(record), kPopzV, PushE(4), kConvIV, kRetV}, 0, 1, 0, "inner");
        inner->m_pText = kInnerText;
        auto* lines = static_cast<uint32_t*>(QX_MALLOC(8));
        lines[0] = 0;
        lines[1] = 1;
        inner->m_pVMDebugInfo = new VMBuffer(lines, 8, 0, 0);
        const int32_t s = AddScript("inner", inner);
        CCode* outer = MakeCode({CallI(0), uint32_t(100000 + s), kPopzV, CallI(0), uint32_t(record), kPopzV,
                                 CallI(0), uint32_t(100000 + s), kPopzV, CallI(0), uint32_t(record), kPopzV,
                                 PushE(1), kConvIV, kRetV},
                                0, 0, 0, "outer");
        outer->m_pText = kOuterText;
        RValue result;
        RValue_SetUndefined(&result);
        VM::Exec(outer, nullptr, nullptr, &result, nullptr, 0, nullptr);
        EXPECT_EQ(result.val, 1.0);
        const std::vector<std::string> names{"inner", "outer", "inner", "outer"};
        EXPECT_EQ(g_seenCode.names, names) << "attached " << attached;
        const std::vector<const char*> sources{kInnerText, kOuterText, kInnerText, kOuterText};
        EXPECT_EQ(g_seenCode.sources, sources) << "attached " << attached;
        const std::vector<const VMBuffer*> tables{inner->m_pVMDebugInfo, nullptr, inner->m_pVMDebugInfo, nullptr};
        EXPECT_EQ(g_seenCode.lineTables, tables) << "attached " << attached;
        g_DebuggerState.attached = false;
        delete outer;
    }
}

TEST_F(VMTest, Function499999CallsTheScriptNamedByItsFirstArgument) {
    for (int32_t i = 0; i < 4; ++i) {
        // Script i records and returns i.
        AddScript("s", MakeCode({CallI(0), uint32_t(m_record), kPopzV, PushE(i), kConvIV, kRetV}));
    }
    // The number 100003 comes from a builtin (push.e holds only 16 bits); one more argument below it.
    const int32_t id = Builtin("test_script_3", [](RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
        RValue_SetReal(&result, 100003);
    });
    RValue r = Run({PushE(42), kConvIV, CallI(0), uint32_t(id), CallI(2), 499999, kRetV});
    EXPECT_EQ(r.val, 3.0);
    EXPECT_EQ(g_seen.currentArgCount, 1) << "the id argument is dropped";
}

TEST_F(VMTest, BadCallsAndStackUnderflowsAreScriptErrors) {
    // Script 0 returns a value it never pushed.
    AddScript("empty_ret", MakeCode({kRetV}));
    struct Case {
        std::vector<uint32_t> words;
        const char* message;
    } cases[] = {
        {{CallI(0), 100007, kRetV}, "call to non-existent script"},
        {{CallI(0), 499999, kRetV}, "without a script argument"},
        {{PushE(12), kConvIV, CallI(1), 499999, kRetV}, "12 is not a script id"},
        {{CallI(0), 99998, kRetV}, "is not a builtin"},
        {{CallI(0), 500003, kRetV}, "names no extension function"},
        {{0x99000000u, kRetV}, "DoCall :: Execution Engine type error"},
        // Argument counts beyond what the code pushed never reach past its own stack.
        {{PushE(1), kConvIV, CallI(40), uint32_t(m_echo), kRetV}, "40 values called for, 1 on the stack"},
        {{CallI(3), 100000, kRetV}, "3 values called for, 0 on the stack"},
        {{CallV(0), kRetV}, "2 values called for, 0 on the stack"},
        {{kPopzV, kRetV}, "nothing on the stack to discard"},
        {{PushE(1), kPopzV, kRetV}, "nothing on the stack to discard"},
        {{CallI(0), 100000, kRetV}, "nothing on the stack to return"},
    };
    for (const Case& c : cases) {
        try {
            Run(c.words);
            ADD_FAILURE() << c.message << ": no error";
        } catch (QxMVLException& e) {
            const std::string message = MessageOf(e);
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
        }
    }
}

// A script whose start lies inside an instruction (on an operand word) is refused at every call,
// never run from a made-up instruction index; the same code started at an instruction runs.
TEST_F(VMTest, AScriptStartingInsideAnInstructionIsAScriptError) {
    CCode* inside = MakeCode({PushE(3), kConvIV, CallI(0), uint32_t(m_addOne), kRetV}, 0, 0, 0, "starts_inside");
    inside->m_offset = 12; // the call's operand word
    const int32_t bad = AddScript("starts_inside", inside);
    for (int round = 0; round < 2; ++round) {
        try {
            Run({CallI(0), uint32_t(100000 + bad), kRetV});
            ADD_FAILURE() << "round " << round << ": no error";
        } catch (QxMVLException& e) {
            EXPECT_NE(MessageOf(e).find("starts_inside starts at 12, inside an instruction"), std::string::npos)
                << MessageOf(e);
        }
    }
    CCode* atStart = MakeCode({PushE(3), kConvIV, PushE(4), kConvIV, kRetV});
    atStart->m_offset = 8; // the second push
    const int32_t good = AddScript("starts_later", atStart);
    for (int round = 0; round < 2; ++round) {
        const RValue r = Run({CallI(0), uint32_t(100000 + good), kRetV});
        EXPECT_EQ(r.kind, VALUE_REAL);
        EXPECT_EQ(r.val, 4.0) << "round " << round;
    }
}

// Script k of a chain calls script k + 1 with the argument k and adds one to what it returns; the
// last one checks every frame on the stack and returns 0.
struct ChainCheck {
    int32_t depth = -1;
    int32_t stackSize = 0;
    int32_t framesChecked = 0;
    bool argumentsIntact = true;
};
ChainCheck g_chain;

void CheckChain(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    VMExec* e = g_CurrentVMExec;
    g_chain.depth = e->depth;
    g_chain.stackSize = e->stackSize;
    // The running script's arguments, then each caller's, found through the frames' distances.
    uint8_t* args = VM_ExecArgs(e);
    EXPECT_EQ(args, reinterpret_cast<uint8_t*>(VM_CurrentArgs()));
    double expected = e->depth - 2;
    for (VMFrame* f = e->fp; f != nullptr; f = VM_PreviousFrame(f)) {
        VM_CheckFrame(f);
        VMFrame frame;
        VM_FrameLoad(&frame, f);
        if (frame.previousFrame < 0) break;
        RValue v = VM_LoadValue(args);
        if (v.kind != VALUE_REAL || v.val != expected) g_chain.argumentsIntact = false;
        ++g_chain.framesChecked;
        --expected;
        args = VM_FrameCallerArgs(f);
    }
    RValue_SetUndefined(&result);
}

TEST_F(VMTest, ADeepCallChainGrowsTheStackAndKeepsEveryFrame) {
    constexpr int32_t kDepth = 1000;
    const int32_t check = Builtin("test_check_chain", CheckChain);
    for (int32_t k = 0; k < kDepth; ++k) {
        std::vector<uint32_t> words;
        if (k + 1 < kDepth) {
            words = {PushE(k),           kConvIV, CallI(1), uint32_t(100000 + k + 1), CallI(1),
                     uint32_t(m_addOne), kRetV};
        } else {
            words = {CallI(0), uint32_t(check), kPopzV, PushE(0), kConvIV, kRetV};
        }
        AddScript("chain", MakeCode(words));
    }
    CCode* top = MakeCode({PushE(-1), kConvIV, CallI(1), 100000, kRetV});
    RValue result;
    RValue_SetUndefined(&result);
    // A first run prepares every code's tables (which stay with the code).
    VM::Exec(top, nullptr, nullptr, &result, nullptr, 0, nullptr);
    g_chain = ChainCheck();
    const MemoryManager::Stats before = MemoryManager::GetStats();
    VM::Exec(top, nullptr, nullptr, &result, nullptr, 0, nullptr);
    const MemoryManager::Stats after = MemoryManager::GetStats();
    delete top;
    EXPECT_EQ(result.val, kDepth - 1) << "every returned value came back through the moves";
    EXPECT_EQ(g_chain.depth, kDepth);
    EXPECT_EQ(g_chain.framesChecked, kDepth);
    EXPECT_TRUE(g_chain.argumentsIntact);
    EXPECT_GT(g_chain.stackSize, VM_STACK_START);
    EXPECT_EQ(g_chain.stackSize % VM_STACK_STEP, 0) << "grown in 16,384-byte steps";
    EXPECT_EQ(after.liveBlocks, before.liveBlocks) << "grown blocks are freed";
}

TEST_F(VMTest, AnErrorLeavingTheExecutionRestoresTheRunningState) {
    // The error comes from two calls deep; both scripts own Locals objects and hold string arguments.
    // (A plain thrown value: a runtime error's struct would add objects of its own.)
    const int32_t thrower = Builtin("test_throw", [](RValue&, CInstance*, CInstance*, int32_t, RValue*) {
        QxMVLException e;
        RValue_SetReal(&e.m_value, 13);
        throw e;
    });
    const int32_t inner = AddScript("inner", MakeCode({CallI(0), uint32_t(thrower), kRetV}, 1, 2));
    const int32_t outer =
        AddScript("outer", MakeCode({PushE(1), kConvIV, CallI(1), uint32_t(100000 + inner), kRetV}, 0, 3));
    CCode* top = MakeCode({CallI(0), uint32_t(100000 + outer), kRetV}, 1, 1);
    RValue text;
    QxCreateString(&text, "held by the arguments");
    RValue sentinel;
    RValue_SetReal(&sentinel, 5);
    {
        VMArgumentsScope outside(&sentinel, 77);
        const int32_t objects = g_ObjectTable.m_count;
        try {
            VM::Exec(top, nullptr, nullptr, nullptr, nullptr, 1, &text);
            ADD_FAILURE() << "the error should leave the execution";
        } catch (QxMVLException& e) {
            EXPECT_EQ(e.m_value.val, 13.0);
        }
        EXPECT_EQ(g_CurrentVMExec, nullptr);
        EXPECT_EQ(VM_CurrentArgs(), &sentinel);
        EXPECT_EQ(VM_CurrentArgCount(), 77);
        EXPECT_EQ(g_ObjectTable.m_count, objects) << "every owned Locals object is freed";
        EXPECT_EQ(text.pRefString->m_refCount.load(), 1);
    }
    RValue_Destroy(&text);
    delete top;
}

// A try record on the running frame of the current execution, as the try hook of compiled try
// blocks makes one: catch at the given code offset, the stack restarting where the call's arguments
// began.
int32_t g_catchOffset = -1;
void TryHook(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    VMExec* e = g_CurrentVMExec;
    uint8_t* top = VM_StackTop(e);
    auto* record = new JSTryRecord{VM_FrameGetTry(e->fp),
                                   e->self,
                                   e->other,
                                   int32_t(top - reinterpret_cast<uint8_t*>(args)),
                                   g_catchOffset,
                                   -1,
                                   VM_CurrentArgCount(),
                                   int32_t(top - reinterpret_cast<uint8_t*>(VM_CurrentArgs())),
                                   0};
    VM_FrameSetTry(e->fp, record);
    RValue_SetUndefined(&result);
}

CCode* g_nestedCode = nullptr;
int32_t g_afterNested = 0;
void RunNested(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    VM::Exec(g_nestedCode, nullptr, nullptr, &result, nullptr, 0, nullptr);
    if (JS_ResumePending()) return;
    ++g_afterNested;
}

TEST_F(VMTest, AnErrorInANestedExecutionResumesInTheOuterTry) {
    const int32_t hook = Builtin("test_try_hook", TryHook);
    const int32_t nested = Builtin("test_run_nested", RunNested);
    // The nested code: a script call, then the raising builtin.
    const int32_t s = AddScript("raiser", MakeCode({CallI(0), uint32_t(m_raise), kRetV}));
    g_nestedCode = MakeCode({CallI(0), uint32_t(100000 + s), kRetV});
    //  0 call hook; 8 popz; 12 call nested; 20 popz; 24 push 1; 28 conv; 32 ret.v; 36 catch: ret.v
    g_catchOffset = 36;
    g_afterNested = 0;
    RValue r = Run({CallI(0), uint32_t(hook), kPopzV, CallI(0), uint32_t(nested), kPopzV, PushE(1), kConvIV,
                    kRetV, kRetV});
    ASSERT_EQ(r.kind, VALUE_OBJECT) << "the catch block sees the caught value on the stack";
    ASSERT_NE(r.pObj, nullptr);
    EXPECT_STREQ(r.pObj->m_pClassName, "QxMVLException");
    EXPECT_EQ(g_afterNested, 0) << "the builtin stopped at once";
    RValue_Destroy(&r);
    g_JSException.pending = false;
    RValue_Destroy(&g_JSException.exception);
    RValue_SetUndefined(&g_JSException.exception);
    delete g_nestedCode;
}

TEST_F(VMTest, ConstructorScriptsRunOnlyUnderNew) {
    const int32_t s =
        AddScript("ctor", MakeCode({PushE(8), kConvIV, kRetV}, 0, 0, CODE_FLAG_CONSTRUCTOR), true);
    const std::vector<uint32_t> call = {CallI(0), uint32_t(100000 + s), kRetV};
    g_JSConstructorCounter = 0;
    try {
        Run(call);
        ADD_FAILURE() << "a direct call of a constructor is an error";
    } catch (QxMVLException& e) {
        EXPECT_EQ(MessageOf(e),
                  "calling a constructor directly - constructors should only be called using new");
    }
    g_JSConstructorCounter = 1;
    EXPECT_EQ(Run(call).val, 8.0);
    EXPECT_EQ(g_JSConstructorCounter, 1);
    g_JSConstructorCounter = 0;
}

TEST_F(VMTest, TraceLinesPerExecutionAndScriptCall) {
    const int32_t s = AddScript("traced_script", MakeCode({PushE(1), kConvIV, kRetV}));
    CCode* top = MakeCode({CallI(0), uint32_t(100000 + s), kRetV}, 0, 0, 0, "traced_top");
    const bool saved = g_bScriptTrace;
    g_bScriptTrace = true;
    CaptureStdout capture;
    VM::Exec(top, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    const std::string out = capture.Finish();
    g_bScriptTrace = saved;
    delete top;
    EXPECT_NE(out.find("script = traced_top\n"), std::string::npos) << out;
    EXPECT_NE(out.find("script call = traced_script\n"), std::string::npos) << out;
}

void CorruptFrame(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    const uint32_t junk = 0x12345678;
    memcpy(static_cast<void*>(g_CurrentVMExec->fp), &junk, sizeof junk);
}

TEST_F(VMTest, ACorruptFrameMarkerStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int32_t corrupt = Builtin("test_corrupt_frame", CorruptFrame);
    const int32_t s = AddScript("victim", MakeCode({CallI(0), uint32_t(corrupt), kRetV}));
    EXPECT_DEATH(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            Run({CallI(0), uint32_t(100000 + s), kRetV});
        },
        "stack corruption");
}

RValue g_heldString;
void GiveString(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_Assign(&result, &g_heldString);
}

TEST_F(VMTest, ASuppressedErrorPopsTheFramesItAbandons) {
    const int32_t give = Builtin("test_give_string", GiveString);
    // The failing call (an index past the builtins) sits two frames deep, under a string argument and
    // two owned Locals objects.
    const int32_t inner = AddScript("inner", MakeCode({CallI(0), 99990, kRetV}, 1, 2));
    const int32_t outer = AddScript(
        "outer", MakeCode({CallI(0), uint32_t(give), CallI(1), uint32_t(100000 + inner), kRetV}, 0, 2));
    QxCreateString(&g_heldString, "kept by the test");
    const int32_t objects = g_ObjectTable.m_count;
    g_ErrorsSuppressed = true;
    g_seen = Seen();
    Run({CallI(0), uint32_t(100000 + outer), CallI(0), uint32_t(m_record), kRetV});
    g_ErrorsSuppressed = false;
    EXPECT_TRUE(g_ErrorRaised);
    EXPECT_EQ(g_seen.calls, 0) << "the execution ended: nothing after the error ran";
    EXPECT_EQ(g_heldString.pRefString->m_refCount.load(), 1) << "the abandoned frame's argument is released";
    EXPECT_EQ(g_ObjectTable.m_count, objects) << "the abandoned frames' Locals objects are freed";
    RValue_Destroy(&g_heldString);
}

void ThrowThirteen(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    QxMVLException e;
    RValue_SetReal(&e.m_value, 13);
    throw e;
}

CCode* g_innermostCode = nullptr;
void RunInnermost(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    VM::Exec(g_innermostCode, nullptr, nullptr, &result, nullptr, 0, nullptr);
}

TEST_F(VMTest, AResumeForAnOuterTryUnwindsTheCalledFramesOfTheExecutionsBetween) {
    const int32_t hook = Builtin("test_try_hook", TryHook);
    const int32_t nested = Builtin("test_run_nested", RunNested);
    const int32_t give = Builtin("test_give_string", GiveString);
    const int32_t thrower = Builtin("test_throw_13", ThrowThirteen);
    const int32_t innermost = Builtin("test_run_innermost", RunInnermost);
    // A plain thrown value: a runtime error's struct would add objects of its own.
    g_innermostCode = MakeCode({CallI(0), uint32_t(thrower), kRetV});
    struct Case {
        const char* what;
        int32_t raiser; // what the script inside the middle execution calls
    } cases[] = {
        {"the middle execution's script raises", thrower},
        {"an execution nested below the middle one raises", innermost},
    };
    for (bool attached : {false, true})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (attached ? ", debug loop" : ", plain loop"));
            g_DebuggerState.attached = attached;
            Script_Free();
            // The middle execution is inside a script that owns a Locals object and holds a string
            // argument when the error comes; nothing after the raising call may run.
            const int32_t script = AddScript(
                "middle_script",
                MakeCode({CallI(0), uint32_t(c.raiser), kPopzV, CallI(0), uint32_t(m_record), kRetV}, 1, 2));
            g_nestedCode = MakeCode({CallI(0), uint32_t(give), CallI(1), uint32_t(100000 + script), CallI(0),
                                     uint32_t(m_record), kPopzV, kPopzV, kRetV});
            QxCreateString(&g_heldString, "held by the middle script");
            const int32_t objects = g_ObjectTable.m_count;
            g_seen = Seen();
            g_afterNested = 0;
            //  0 call hook; 8 popz; 12 call nested; 20 popz; 24 push 1; 28 conv; 32 ret.v; 36 catch: ret.v
            g_catchOffset = 36;
            RValue r = Run({CallI(0), uint32_t(hook), kPopzV, CallI(0), uint32_t(nested), kPopzV, PushE(1),
                            kConvIV, kRetV, kRetV});
            g_DebuggerState.attached = false;
            EXPECT_EQ(r.kind, VALUE_REAL) << "the catch block sees the thrown value";
            EXPECT_EQ(r.val, 13.0);
            EXPECT_EQ(g_seen.calls, 0) << "no instruction after the raising call ran";
            EXPECT_EQ(g_afterNested, 0);
            EXPECT_EQ(g_heldString.pRefString->m_refCount.load(), 1) << "the script's argument is released";
            EXPECT_EQ(g_ObjectTable.m_count, objects) << "the script's Locals object is freed";
            RValue_Destroy(&r);
            RValue_Destroy(&g_heldString);
            g_JSException.pending = false;
            RValue_Destroy(&g_JSException.exception);
            RValue_SetUndefined(&g_JSException.exception);
            delete g_nestedCode;
        }
    delete g_innermostCode;
}

void Nest(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    VM::Exec(g_nestedCode, nullptr, nullptr, &result, nullptr, 0, nullptr);
}

TEST_F(VMTest, RunawayRecursionIsAScriptError) {
    // Bytecode recursion grows the VM stack up to its cap.
    const int32_t self = AddScript("forever", MakeCode({CallI(0), 100000, kRetV}));
    ASSERT_EQ(self, 0);
    try {
        Run({CallI(0), 100000, kRetV});
        ADD_FAILURE() << "no error";
    } catch (QxMVLException& e) {
        EXPECT_NE(MessageOf(e).find("stack overflow"), std::string::npos);
    }
    // Executions nested through a builtin use the native stack: their depth is capped.
    const int32_t nest = Builtin("test_nest", Nest);
    g_nestedCode = MakeCode({CallI(0), uint32_t(nest), kRetV});
    try {
        VM::Exec(g_nestedCode, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        ADD_FAILURE() << "no error";
    } catch (QxMVLException& e) {
        EXPECT_NE(MessageOf(e).find("nested more than"), std::string::npos);
    }
    EXPECT_EQ(VM::NestingDepth(), 0);
    delete g_nestedCode;
}

// A value handed to the program through a builtin (bytecode has no constants for these).
RValue g_pushed;
void PushValue(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    result = g_pushed;
}

// What a called script saw: its self, other and arguments.
struct CalleeView {
    QxObjectBase* self = nullptr;
    QxObjectBase* other = nullptr;
    std::vector<double> reals; // -1 for an argument that is not a number, -2 for undefined
};
CalleeView g_callee;
void SeeCallee(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    g_callee = CalleeView();
    g_callee.self = g_CurrentVMExec->self;
    g_callee.other = g_CurrentVMExec->other;
    for (int32_t i = 0; i < VM_CurrentArgCount(); ++i) {
        RValue v = VM_LoadValue(reinterpret_cast<uint8_t*>(VM_CurrentArgs()) + i * 16);
        g_callee.reals.push_back(v.kind == VALUE_REAL ? v.val : v.kind == VALUE_UNDEFINED ? -2 : -1);
    }
    RValue_SetUndefined(&result);
}

// A builtin's own view of the self and other it was called with.
void SeeNativeCallee(RValue& result, CInstance* self, CInstance* other, int32_t, RValue*) {
    g_callee = CalleeView();
    g_callee.self = self;
    g_callee.other = other;
    RValue_SetUndefined(&result);
}

// The self value of a callv, when a test gives one.
RValue g_pushedSelf;
void PushSelfValue(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    result = g_pushedSelf;
}

class CallValueTest : public VMTest {
protected:
    void SetUp() override {
        VMTest::SetUp();
        m_push = Builtin("test_push_value", PushValue);
        m_pushSelf = Builtin("test_push_self_value", PushSelfValue);
        m_see = Builtin("test_see_callee", SeeCallee);
        m_seeNative = Builtin("test_see_native_callee", SeeNativeCallee);
        RValue_SetUndefined(&g_pushed);
        RValue_SetUndefined(&g_pushedSelf);
    }
    // callv of g_pushed with the given numbers and the self value -1 (a number: the running self), or
    // g_pushedSelf when selfValue is set.
    RValue CallPushed(std::vector<int32_t> args, QxObjectBase* self = nullptr, QxObjectBase* other = nullptr,
                      bool selfValue = false) {
        std::vector<uint32_t> words;
        for (auto it = args.rbegin(); it != args.rend(); ++it) {
            words.push_back(PushE(*it));
            words.push_back(kConvIV);
        }
        if (selfValue)
            words.insert(words.end(), {CallI(0), uint32_t(m_pushSelf)});
        else
            words.insert(words.end(), {PushE(-1), kConvIV});
        words.insert(words.end(), {CallI(0), uint32_t(m_push), CallV(int32_t(args.size())), kRetV});
        CCode* code = MakeCode(words);
        RValue result;
        RValue_SetUndefined(&result);
        struct Free {
            CCode* code;
            ~Free() { delete code; }
        } free{code};
        VM::Exec(code, reinterpret_cast<CInstance*>(self), reinterpret_cast<CInstance*>(other), &result,
                 nullptr, 0, nullptr);
        return result;
    }
    int32_t m_push = -1, m_pushSelf = -1, m_see = -1, m_seeNative = -1;
};

TEST_F(CallValueTest, BadTargets) {
    TestObject plain;
    RValue emptyFunction;
    RValue_NewScriptRef(&emptyFunction);
    RValue unset = {{0.0}, 0, VALUE_UNSET};
    RValue minusFive;
    RValue_SetReal(&minusFive, -5);
    struct Case {
        RValue callee;
        const char* message;
    } cases[] = {
        {minusFive, "attempting to call invalid function with script index -5"},
        {plain.Value(), "Invalid callv target #2"},
        {emptyFunction, "Invalid callv target #1"},
        {unset, "Unable to find a handler for exception"},
    };
    for (const Case& c : cases) {
        g_pushed = c.callee;
        try {
            CallPushed({});
            ADD_FAILURE() << c.message << ": no error";
        } catch (QxMVLException& e) {
            EXPECT_NE(MessageOf(e).find(c.message), std::string::npos) << c.message;
        }
    }
    // The unset callee was thrown as a ReferenceError before it became an error report.
    const RValue& thrown = g_JSException.exception;
    ASSERT_EQ(thrown.kind, VALUE_OBJECT);
    RValue* name = thrown.pObj->FindVariable("name");
    RValue* message = thrown.pObj->FindVariable("message");
    ASSERT_TRUE(name != nullptr && message != nullptr);
    EXPECT_STREQ(RValue_StringText(name), "ReferenceError");
    EXPECT_STREQ(RValue_StringText(message), "Invalid callv target");
    g_JSException.pending = false;
    RValue_SetUndefined(&g_JSException.exception);
}

TEST_F(CallValueTest, ScriptsAndBuiltinsByNumber) {
    const int32_t s =
        AddScript("by_number", MakeCode({CallI(0), uint32_t(m_see), kPopzV, PushE(21), kConvIV, kRetV}));
    RValue_SetReal(&g_pushed, 100000 + s);
    EXPECT_EQ(CallPushed({4}).val, 21.0);
    EXPECT_EQ(g_callee.reals, (std::vector<double>{4}));
    RValue_SetReal(&g_pushed, m_addOne);
    EXPECT_EQ(CallPushed({4}).val, 5.0) << "a builtin index runs the builtin";
}

TEST_F(CallValueTest, FunctionObjectsPadToLengthBindSelfAndPrependBoundArguments) {
    const int32_t s = AddScript("method_body", MakeCode({CallI(0), uint32_t(m_see), kRetV}));
    TestObject caller, callerOther, bound;
    RValue fn;
    RValue_NewScriptRef(&fn);
    auto* function = static_cast<CScriptRef*>(fn.pObj);
    function->m_pScript = Script_Get(s);
    function->AddReal("length", 3, 0);
    g_pushed = fn;

    CallPushed({7}, caller.Get(), callerOther.Get());
    EXPECT_EQ(g_callee.reals, (std::vector<double>{7, -2, -2})) << "padded to \"length\"";
    EXPECT_EQ(g_callee.self, caller.Get()) << "a number self value: the running self";
    EXPECT_EQ(g_callee.other, callerOther.Get());

    function->m_boundSelf = bound.Value();
    CallPushed({7}, caller.Get(), callerOther.Get());
    EXPECT_EQ(g_callee.self, bound.Get());
    EXPECT_EQ(g_callee.other, callerOther.Get());
    g_OptionBoundMethodSeesCaller = true;
    CallPushed({7}, caller.Get(), callerOther.Get());
    g_OptionBoundMethodSeesCaller = false;
    EXPECT_EQ(g_callee.self, bound.Get());
    EXPECT_EQ(g_callee.other, caller.Get()) << "with the option a bound method sees its caller as other";

    // "[[BoundArgs]]": an object whose second slot holds the values that go first.
    TestArray values;
    RValue array = values.Get() != nullptr ? values.Value() : RValue{};
    RValue v;
    RValue_SetReal(&v, 1);
    RValue_SetIndexed(&array, &v, nullptr, 0);
    RValue_SetReal(&v, 2);
    RValue_SetIndexed(&array, &v, nullptr, 1);
    QxObjectBase* holder = QxObjectBase_Alloc(2, VALUE_UNSET, OBJECT_KIND_PLAIN, true);
    holder->m_pSlots[1] = array;
    function->AddObject("[[BoundArgs]]", holder, 0);
    function->AddReal("length", 0, 0);
    CallPushed({7, 8}, caller.Get(), callerOther.Get());
    EXPECT_EQ(g_callee.reals, (std::vector<double>{1, 2, 7, 8}));
    holder->m_pSlots[1].kind = VALUE_UNDEFINED;
}

int32_t g_objectsInCallee = -1;
void CountObjects(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    g_objectsInCallee = g_ObjectTable.m_count;
    RValue_SetUndefined(&result);
}

TEST_F(CallValueTest, AFunctionObjectsCallMakesALocalsObjectOnlyWhenSomethingHoldsIt) {
    // The callee keeps a number in a local across a call of a builtin that counts the objects alive.
    // A call whose Locals object nothing else would hold makes none; one whose object links to a
    // captured scope makes it at the call, as the link must be there. Either way the local keeps its
    // value and the object goes with the frame.
    const int32_t count = Builtin("test_count_objects", CountObjects);
    constexpr uint32_t kLocal = 0xA0000000u | 100000u; // local 100000, whole, by name
    const int32_t s =
        AddScript("keeps_a_local", MakeCode({PushE(5), kConvIV, 0x4555FFF9u, kLocal, CallI(0),
                                             uint32_t(count), kPopzV, 0xC1050000u, kLocal, kRetV},
                                            0, 1));
    TestObject scope;
    struct Case {
        const char* what;
        bool captured;
        int32_t made; // objects made for the call
    } cases[] = {{"nothing holds it", false, 0}, {"a captured scope", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RValue fn;
        RValue_NewScriptRef(&fn);
        auto* function = static_cast<CScriptRef*>(fn.pObj);
        function->m_pScript = Script_Get(s);
        if (c.captured) function->m_capturedScope = scope.Value();
        g_pushed = fn;
        const int32_t before = g_ObjectTable.m_count;
        g_objectsInCallee = -1;
        RValue r = CallPushed({});
        EXPECT_EQ(r.kind, VALUE_REAL);
        EXPECT_EQ(r.val, 5.0);
        EXPECT_EQ(g_objectsInCallee - before, c.made);
        EXPECT_EQ(g_ObjectTable.m_count, before) << "the frame's Locals object went with it";
    }
}

TEST_F(CallValueTest, AReferenceSelfValueNamesTheInstanceTheCalleeRunsOn) {
    InstanceWorld world;
    CObject* three = world.AddObject(3, "obj_three");
    world.AddInstance(three, 100002, INSTANCE_FLAG_DELETED);
    CInstance* live = world.AddInstance(three, 100001);
    TestObject caller, callerOther;
    const int32_t script =
        FUNCTION_ID_SCRIPT_BASE + AddScript("on_instance", MakeCode({CallI(0), uint32_t(m_see), kRetV}));
    auto ref = [](int32_t type, int32_t index) {
        RValue v;
        RValue_SetRef(&v, type, index);
        return v;
    };
    struct Case {
        const char* what;
        RValue selfValue;
        QxObjectBase* instance; // null: the reference names none
    } cases[] = {
        {"an instance", ref(REFTYPE_INSTANCE, 100001), live},
        {"an object: its first live instance", ref(REFTYPE_OBJECT, 3), live},
        {"a destroyed instance", ref(REFTYPE_INSTANCE, 100002), nullptr},
        {"no instance", ref(REFTYPE_INSTANCE, 100099), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_pushedSelf = c.selfValue;

        // A script runs on the instance, or on the running self when there is none.
        RValue_SetReal(&g_pushed, script);
        g_callee = CalleeView();
        CallPushed({}, caller.Get(), callerOther.Get(), true);
        EXPECT_EQ(g_callee.self, c.instance != nullptr ? c.instance : caller.Get());
        EXPECT_EQ(g_callee.other, callerOther.Get());

        // A builtin runs on the instance with the caller as other; no instance is an error.
        RValue_SetReal(&g_pushed, m_seeNative);
        g_callee = CalleeView();
        const std::string index = std::to_string(RValue_RefIndex(&c.selfValue));
        std::string message = "<no error>";
        try {
            CallPushed({}, caller.Get(), callerOther.Get(), true);
        } catch (QxMVLException& e) {
            message = MessageOf(e);
        }
        if (c.instance != nullptr) {
            EXPECT_EQ(message, "<no error>");
            EXPECT_EQ(g_callee.self, c.instance);
            EXPECT_EQ(g_callee.other, caller.Get());
        } else {
            EXPECT_NE(message.find("Unable to get object for index " + index), std::string::npos) << message;
            // With errors suppressed the builtin still runs, without a self.
            g_callee.self = caller.Get();
            {
                ScopedSuppressErrors suppressed;
                CallPushed({}, caller.Get(), callerOther.Get(), true);
                EXPECT_TRUE(suppressed.Raised());
            }
            EXPECT_EQ(g_callee.self, nullptr);
            EXPECT_EQ(g_callee.other, caller.Get());
        }
    }

    // A bound method keeps its self; with the option on, the reference names its other instead.
    TestObject bound;
    RValue makeArgs[2] = {bound.Value(), {}};
    RValue_SetReal(&makeArgs[1], script);
    RValue method;
    RValue_SetUndefined(&method);
    F_Method(method, nullptr, nullptr, 2, makeArgs);
    g_pushed = method;
    struct OptionOn {
        OptionOn() { g_OptionBoundMethodSeesCaller = true; }
        ~OptionOn() { g_OptionBoundMethodSeesCaller = false; }
    } option;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("bound, ") + c.what);
        g_pushedSelf = c.selfValue;
        g_callee = CalleeView();
        CallPushed({}, caller.Get(), callerOther.Get(), true);
        EXPECT_EQ(g_callee.self, bound.Get());
        EXPECT_EQ(g_callee.other, c.instance != nullptr ? c.instance : caller.Get());
    }
}

// What the callee of a function object saw of its frame: its code's name, the call depth and whether
// the caller's frame lies below its own.
struct FrameView {
    std::string name;
    int32_t depth = -1;
    bool callerFrame = false;
};
FrameView g_frameView;
void SeeFrame(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    const VMExec* e = g_CurrentVMExec;
    g_frameView.name = VM_ExecName(e) != nullptr ? VM_ExecName(e) : "<none>";
    g_frameView.depth = e->depth;
    g_frameView.callerFrame = e->fp != nullptr && VM_PreviousFrame(e->fp) != nullptr;
    RValue_SetUndefined(&result);
}

TEST_F(CallValueTest, AFunctionObjectRunningAScriptCallsTheSameOnBothLoops) {
    // The release loop runs the common call of a script's function object in place; the debug loop
    // always takes the handler. Both must give the callee the same self, other, arguments and frame,
    // and the caller the same result in the same slot (the value pushed before the call stays below).
    const int32_t seeFrame = Builtin("test_see_frame", SeeFrame);
    const int32_t oneArg = AddScript(
        "plain_method",
        MakeCode({CallI(0), uint32_t(m_see), kPopzV, CallI(0), uint32_t(seeFrame), kPopzV, PushE(21), kConvIV,
                  kRetV},
                 1, 0, 0, "plain_method"));
    const int32_t twoArgs = AddScript(
        "two_arg_method",
        MakeCode({CallI(0), uint32_t(m_see), kPopzV, CallI(0), uint32_t(seeFrame), kPopzV, PushE(22), kConvIV,
                  kRetV},
                 2, 0, 0, "two_arg_method"));
    TestObject caller, callerOther, bound, named;
    struct Case {
        const char* what;
        int32_t script;
        bool bind;
        bool option;
        bool namedSelf; // the self value names an object (else a number: the running self)
        QxObjectBase* self;
        QxObjectBase* other;
        std::vector<double> reals;
        double result;
    } cases[] = {
        {"a number self value", oneArg, false, false, false, caller.Get(), callerOther.Get(), {7}, 21},
        {"an object self value", oneArg, false, false, true, named.Get(), callerOther.Get(), {7}, 21},
        {"unbound, the option on", oneArg, false, true, true, named.Get(), caller.Get(), {7}, 21},
        {"bound", oneArg, true, false, true, bound.Get(), callerOther.Get(), {7}, 21},
        {"bound, the option on", oneArg, true, true, true, bound.Get(), named.Get(), {7}, 21},
        {"bound, the option on, a number", oneArg, true, true, false, bound.Get(), caller.Get(), {7}, 21},
        {"fewer arguments than it takes", twoArgs, true, false, false, bound.Get(), callerOther.Get(), {7, -2},
         22},
    };
    g_pushedSelf = named.Value();
    for (const Case& c : cases) {
        for (bool attached : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (attached ? ", debug loop" : ", release loop"));
            RValue fn;
            RValue_NewScriptRef(&fn);
            auto* function = static_cast<CScriptRef*>(fn.pObj);
            function->m_pScript = Script_Get(c.script);
            if (c.bind) function->m_boundSelf = bound.Value();
            g_pushed = fn;
            g_OptionBoundMethodSeesCaller = c.option;
            g_DebuggerState.attached = attached;
            g_callee = CalleeView();
            g_frameView = FrameView();
            // push 100; push 7; self value; callee; callv 1; add the result to the 100 below; ret
            std::vector<uint32_t> words{PushE(100), kConvIV, PushE(7), kConvIV};
            if (c.namedSelf)
                words.insert(words.end(), {CallI(0), uint32_t(m_pushSelf)});
            else
                words.insert(words.end(), {PushE(-1), kConvIV});
            words.insert(words.end(), {CallI(0), uint32_t(m_push), CallV(1), kAddVV, kRetV});
            CCode* code = MakeCode(words);
            RValue result;
            RValue_SetUndefined(&result);
            VM::Exec(code, reinterpret_cast<CInstance*>(caller.Get()), reinterpret_cast<CInstance*>(callerOther.Get()),
                     &result, nullptr, 0, nullptr);
            delete code;
            g_DebuggerState.attached = false;
            g_OptionBoundMethodSeesCaller = false;
            EXPECT_EQ(result.kind, VALUE_REAL);
            EXPECT_EQ(result.val, 100 + c.result);
            EXPECT_EQ(g_callee.self, c.self);
            EXPECT_EQ(g_callee.other, c.other);
            EXPECT_EQ(g_callee.reals, c.reals);
            EXPECT_EQ(g_frameView.name, c.script == oneArg ? "plain_method" : "two_arg_method");
            EXPECT_EQ(g_frameView.depth, 1);
            EXPECT_TRUE(g_frameView.callerFrame) << "the caller's frame is on the stack";
        }
    }
}

TEST_F(CallValueTest, AnErrorInAFunctionObjectsScriptNamesItAndUnwindsItsFrame) {
    // The script's frame is the running one when it raises: the report names its code, and the
    // frame goes with the error on either loop.
    const int32_t s = AddScript("raising_method", MakeCode({CallI(0), uint32_t(m_raise), kRetV}, 0, 0, 0,
                                                             "raising_method"));
    TestObject caller;
    for (bool attached : {false, true}) {
        SCOPED_TRACE(attached ? "debug loop" : "release loop");
        RValue fn;
        RValue_NewScriptRef(&fn);
        static_cast<CScriptRef*>(fn.pObj)->m_pScript = Script_Get(s);
        g_pushed = fn;
        g_DebuggerState.attached = attached;
        std::string script = "<no error>";
        try {
            CallPushed({}, caller.Get());
        } catch (QxMVLException& e) {
            RValue* where = e.m_value.kind == VALUE_OBJECT ? e.m_value.pObj->FindVariable("script") : nullptr;
            script = where != nullptr && RValue_StringText(where) != nullptr ? RValue_StringText(where) : "<none>";
            RValue_Destroy(&e.m_value);
        }
        g_DebuggerState.attached = false;
        EXPECT_EQ(script, "raising_method");
    }
}

TEST_F(VMTest, CallableValues) {
    const int32_t s = AddScript("callable", MakeCode({kRetV}));
    TestObject plain, method(OBJECT_KIND_METHOD);
    auto number = [](double d) {
        RValue v;
        RValue_SetReal(&v, d);
        return v;
    };
    RValue scriptRef, spriteRef, text;
    RValue_SetRef(&scriptRef, REFTYPE_SCRIPT, 100000 + s);
    RValue_SetRef(&spriteRef, REFTYPE_SPRITE, 0);
    QxCreateString(&text, "0");
    struct Case {
        RValue value;
        bool callable;
    } cases[] = {
        {method.Value(), true},
        {plain.Value(), false},
        {number(m_echo), true},
        {number(-1), false},
        {number(g_BuiltinFunctionTable.m_count), false},
        {number(100000 + s), true},
        {number(100000 + s + 1), false},
        {scriptRef, true},
        {spriteRef, false},
        {text, false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
        EXPECT_EQ(Code_IsCallable(&cases[i].value), cases[i].callable) << "case " << i;
    RValue_Destroy(&text);
}

TEST_F(VMTest, MethodValuesCalledFromCompiledCode) {
    const int32_t s = AddScript("method_script",
                                MakeCode({CallI(0), uint32_t(m_record), kPopzV, PushE(30), kConvIV, kRetV}));
    RValue arg;
    RValue_SetReal(&arg, 9);
    RValue* args[1] = {&arg};
    RValue result;
    RValue_SetUndefined(&result);

    RValue id;
    RValue_SetReal(&id, 100000 + s);
    Code_CallMethodValue(nullptr, nullptr, &result, 1, &id, args);
    EXPECT_EQ(result.val, 30.0) << "a script id";
    EXPECT_EQ(g_seen.currentArgCount, 1);

    RValue builtin;
    RValue_SetReal(&builtin, m_addOne);
    Code_CallMethodValue(nullptr, nullptr, &result, 1, &builtin, args);
    EXPECT_EQ(result.val, 10.0) << "a builtin index";

    RValue fn;
    RValue_NewScriptRef(&fn);
    static_cast<CScriptRef*>(fn.pObj)->m_pScript = Script_Get(s);
    Code_CallMethodValue(nullptr, nullptr, &result, 1, &fn, args);
    EXPECT_EQ(result.val, 30.0) << "a function object";

    RValue text;
    QxCreateString(&text, "not a method");
    RValue_SetReal(&result, 55);
    try {
        Code_CallMethodValue(nullptr, nullptr, &result, 1, &text, args);
        ADD_FAILURE() << "no error";
    } catch (QxMVLException& e) {
        EXPECT_EQ(MessageOf(e), "argument is not a method, unable to call");
    }
    EXPECT_EQ(result.val, 55.0) << "the result is left as it was";
    RValue_Destroy(&text);
}

TEST_F(VMTest, CompiledCodeCallsBuiltinsAndExtensions) {
    RValue a, b;
    RValue_SetReal(&a, 41);
    QxCreateString(&b, "kept");
    RValue* args[2] = {&a, &b};
    RValue result;
    QxCreateString(&result, "released before the call");
    QxCallBuiltin(nullptr, nullptr, &result, 2, m_addOne, args);
    EXPECT_EQ(result.val, 42.0);
    EXPECT_EQ(g_CurrentBuiltin, nullptr) << "restored after the call";
    try {
        QxCallBuiltin(nullptr, nullptr, &result, 0, g_BuiltinFunctionTable.m_count, args);
        ADD_FAILURE() << "an index past the builtins is an error";
    } catch (QxMVLException& e) {
        EXPECT_NE(MessageOf(e).find("is not a builtin"), std::string::npos);
    }
    // No extension package is loaded: nothing is called, the copies are released.
    RValue_SetReal(&result, 3);
    QxCallExtension(nullptr, nullptr, &result, 2, 500000, args);
    EXPECT_EQ(result.val, 3.0);
    EXPECT_EQ(b.pRefString->m_refCount.load(), 1);
    RValue_Destroy(&b);
}

TEST_F(VMTest, CompiledCodeGetsBackWhatTheBuiltinMadeOfItsArguments) {
    const int32_t releaseFirst = Builtin("test_release_first", ReleaseFirst);
    for (const bool raise : {false, true}) {
        SCOPED_TRACE(raise ? "an error unwinds the call" : "the call returns");
        RValue text, flag, result;
        QxCreateString(&text, "released by the builtin");
        RValue_SetReal(&flag, raise ? 1 : 0);
        RValue_SetUndefined(&result);
        RValue* args[2] = {&text, &flag};
        try {
            QxCallBuiltin(nullptr, nullptr, &result, 2, releaseFirst, args);
            EXPECT_FALSE(raise);
        } catch (QxMVLException& e) {
            EXPECT_TRUE(raise);
            EXPECT_EQ(MessageOf(e), "raised after releasing");
        }
        // The caller's value is the released one, not a second owner of the freed string.
        EXPECT_EQ(text.kind & KIND_MASK, VALUE_UNDEFINED);
        EXPECT_EQ(flag.val, raise ? 1.0 : 0.0);
        RValue_Destroy(&text);
    }
}

TEST_F(VMTest, AnUncaughtErrorReachesTheTopLevelGuardAndEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int32_t s = AddScript("deep", MakeCode({CallI(0), uint32_t(m_raise), kRetV}));
    CCode* top = MakeCode({CallI(0), uint32_t(100000 + s), kRetV}, 0, 0, 0, "guarded_top");
    const std::string rule(92, '#');
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            VM_TopLevelGuard([&] { VM::Exec(top, nullptr, nullptr, nullptr, nullptr, 0, nullptr); });
        },
        testing::ExitedWithCode(1), rule + "\n(.|\n)*raised by a builtin(.|\n)*" + rule);
    delete top;
}

TEST_F(VMTest, BuiltinCallStateIsRestoredWhenAnErrorUnwinds) {
    // The stack-trace chain is in use (as in a game with compiled code): the builtin's record is
    // linked while it runs and unlinked however it ends.
    StackTraceRecord* head = nullptr;
    g_ppStackTraceHead = &head;
    static std::string s_seen;
    const int32_t look =
        Builtin("test_look_at_chain", [](RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
            s_seen = std::string(StackTrace_Head() != nullptr ? StackTrace_Head()->name : "<none>") + " " +
                     (g_CurrentBuiltin != nullptr ? g_CurrentBuiltin->m_name : "<none>");
            QxError("after looking");
            RValue_SetUndefined(&result);
        });
    try {
        Run({CallI(0), uint32_t(look), kRetV});
        ADD_FAILURE() << "no error";
    } catch (QxMVLException& e) {
        EXPECT_EQ(MessageOf(e), "after looking");
    }
    EXPECT_EQ(s_seen, "test_look_at_chain test_look_at_chain");
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(g_CurrentBuiltin, nullptr);
}

TEST_F(VMTest, ProfiledCallsCountTheirMarks) {
    const int32_t s = AddScript("profiled", MakeCode({CallI(0), uint32_t(m_echo), kRetV}));
    Profiler_ClearMarks();
    g_ProfilerEnabled = true;
    Run({CallI(0), uint32_t(100000 + s), kPopzV, CallI(0), uint32_t(100000 + s), kRetV});
    g_ProfilerEnabled = false;
    EXPECT_EQ(Profiler_GetTotals(PROFILER_BUILTIN, m_echo).calls, 2);
    EXPECT_EQ(Profiler_Depth(), 0) << "every mark that opened closed";
    Profiler_ClearMarks();
}

// What a fixed-count builtin found: the argc it was given and the kinds (and numbers) of the values it
// read without counting them.
struct FixedView {
    int32_t calls = 0;
    int32_t argc = -1;
    std::vector<int32_t> kinds;
    std::vector<double> reals;
};
FixedView g_fixed;
template <int32_t N> void ReadFixed(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    ++g_fixed.calls;
    g_fixed.argc = argc;
    for (int32_t i = 0; i < N; ++i) {
        g_fixed.kinds.push_back(args[i].kind & KIND_MASK);
        g_fixed.reals.push_back(args[i].kind == VALUE_REAL ? args[i].val : -1);
    }
    RValue_SetReal(&result, 100 + argc);
}

// Expects one call that was given argc and found the numbers 1 .. argc, then undefined up to n.
void ExpectPadded(int32_t argc, int32_t n) {
    EXPECT_EQ(g_fixed.calls, 1);
    EXPECT_EQ(g_fixed.argc, argc) << "the builtin keeps the call's own count";
    ASSERT_EQ(int32_t(g_fixed.kinds.size()), n);
    for (int32_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_fixed.kinds[size_t(i)], i < argc ? VALUE_REAL : VALUE_UNDEFINED);
        if (i < argc) {
            EXPECT_EQ(g_fixed.reals[size_t(i)], i + 1);
        }
    }
}

// A builtin registered with a fixed count reads that many values whatever the call passed: every road
// into it pads a short call with undefined values, and the builtin still sees the call's own argc.
TEST_F(CallValueTest, AShortCallOfAFixedCountBuiltinIsPaddedWithUndefinedOnEveryRoad) {
    const int32_t three = Builtin("test_read_three", ReadFixed<3>, 3);
    RValue index, noBinding, method, copy, property;
    RValue_SetReal(&index, three);
    RValue_SetUndefined(&noBinding);
    RValue_SetUndefined(&method);
    RValue_SetUndefined(&copy);
    RValue_SetUndefined(&property);
    // The function object `method` makes of the builtin, and the copy it makes of that.
    RValue makeArgs[2] = {noBinding, index};
    F_Method(method, nullptr, nullptr, 2, makeArgs);
    RValue copyArgs[2] = {noBinding, method};
    F_Method(copy, nullptr, nullptr, 2, copyArgs);
    // An accessor whose getter is the function object: getters get no argument block at all.
    RValue halves[2] = {noBinding, method};
    F_JSNewProperty(property, nullptr, nullptr, 2, halves);
    auto* function = static_cast<CScriptRef*>(method.pObj);

    // Each road passes argc numbers 1 .. argc, the native ones from a heap block of exactly argc
    // values (or pointers to them: a read past the block is caught by the sanitizer build), the
    // bytecode ones from the stack; the result goes to *result.
    using Road = std::function<void(int32_t argc, RValue * block, RValue * *pointers, RValue * result)>;
    auto callv = [&](const RValue& callee) -> Road {
        return [&, callee](int32_t argc, RValue*, RValue**, RValue* result) {
            g_pushed = callee;
            std::vector<int32_t> values;
            for (int32_t i = 1; i <= argc; ++i) values.push_back(i);
            *result = CallPushed(values);
        };
    };
    const struct {
        const char* road;
        int32_t most; // the largest argc the road passes
        Road call;
    } roads[] = {
        {"call.i", 2,
         [&](int32_t argc, RValue*, RValue**, RValue* result) {
             std::vector<uint32_t> words;
             for (int32_t i = argc; i >= 1; --i) words.insert(words.end(), {PushE(i), kConvIV});
             words.insert(words.end(), {CallI(argc), uint32_t(three), kRetV});
             *result = Run(words);
         }},
        {"callv of the builtin index", 2, callv(index)},
        {"callv of its function object", 2, callv(copy)},
        {"compiled code", 2,
         [&](int32_t argc, RValue*, RValue** pointers, RValue* result) {
             QxCallBuiltin(nullptr, nullptr, result, argc, three, pointers);
         }},
        {"compiled code calling the index as a method value", 2,
         [&](int32_t argc, RValue*, RValue** pointers, RValue* result) {
             Code_CallMethodValue(nullptr, nullptr, result, argc, &index, pointers);
         }},
        {"Method_Call of the copy", 2,
         [&](int32_t argc, RValue*, RValue** pointers, RValue* result) {
             Method_Call(nullptr, nullptr, result, &copy, argc, pointers);
         }},
        {"Method_Invoke", 2,
         [&](int32_t argc, RValue* block, RValue**, RValue* result) {
             Method_Invoke(nullptr, nullptr, result, function, argc, block);
         }},
        {"script_execute", 2,
         [&](int32_t argc, RValue* block, RValue**, RValue* result) {
             EXPECT_TRUE(Script_Execute(three, nullptr, nullptr, argc, result, block));
         }},
        {"an accessor's getter", 0,
         [&](int32_t, RValue*, RValue**, RValue* result) {
             Accessor_CallGetter(nullptr, result, &property);
         }},
    };
    for (const auto& road : roads) {
        for (int32_t argc = 0; argc <= road.most; ++argc) {
            SCOPED_TRACE(std::string(road.road) + " with " + std::to_string(argc));
            std::unique_ptr<RValue[]> block(new RValue[size_t(argc)]);
            std::unique_ptr<RValue*[]> pointers(new RValue*[size_t(argc)]);
            for (int32_t i = 0; i < argc; ++i) {
                RValue_SetReal(&block[size_t(i)], i + 1);
                pointers[size_t(i)] = &block[size_t(i)];
            }
            RValue result;
            RValue_SetUndefined(&result);
            g_fixed = FixedView();
            road.call(argc, block.get(), pointers.get(), &result);
            ExpectPadded(argc, 3);
            EXPECT_EQ(result.kind, VALUE_REAL);
            EXPECT_EQ(result.val, 100 + argc);
        }
    }
    // A call that passes the count, or more, hands its own values over as they are.
    g_fixed = FixedView();
    EXPECT_EQ(Run({PushE(4), kConvIV, PushE(3), kConvIV, PushE(2), kConvIV, PushE(1), kConvIV, CallI(4),
                   uint32_t(three), kRetV})
                  .val,
              104.0);
    ExpectPadded(4, 3);
}

// The padding goes below the values the caller pushed, and the result still takes the slot of the
// deepest of them: what was on the stack before the call is neither read nor disturbed, also when the
// padding needs a larger stack.
TEST_F(CallValueTest, PaddingOnTheStackLeavesTheCallersValuesAndGrowsTheStackWhenNeeded) {
    constexpr int32_t kMany = 2000; // more values than the first stack block holds
    const int32_t three = Builtin("test_read_three", ReadFixed<3>, 3);
    const int32_t many = Builtin("test_read_many", ReadFixed<kMany>, kMany);
    for (const int32_t id : {three, many}) {
        const int32_t n = id == three ? 3 : kMany;
        SCOPED_TRACE(n);
        g_fixed = FixedView();
        // 99 waits under the argument; the call's result is dropped and 99 returned.
        EXPECT_EQ(Run({PushE(99), kConvIV, PushE(1), kConvIV, CallI(1), uint32_t(id), kPopzV, kRetV}).val,
                  99.0);
        ExpectPadded(1, n);
        g_fixed = FixedView();
        EXPECT_EQ(Run({PushE(99), kConvIV, CallI(0), uint32_t(id), kPopzV, kRetV}).val, 99.0);
        ExpectPadded(0, n);

        RValue index, method, noBinding;
        RValue_SetReal(&index, id);
        RValue_SetUndefined(&noBinding);
        RValue_SetUndefined(&method);
        RValue makeArgs[2] = {noBinding, index};
        F_Method(method, nullptr, nullptr, 2, makeArgs);
        g_pushed = method;
        g_fixed = FixedView();
        EXPECT_EQ(CallPushed({1}).val, 101.0);
        ExpectPadded(1, n);
    }
}

// The running frame's state lives in its record, which the stack places only 4-byte aligned: read
// and written there at either alignment, and empty (null, 0) while the execution has no frame, when
// a write goes nowhere.
TEST(VMFrameStateTest, TheRunningFramesStateIsItsRecordsAndEmptyWithoutOne) {
    VMExec exec;
    memset(&exec, 0, sizeof exec);
    CCode code(0, 0);
    VMWriteBuffer buffer(64);
    VM_ExecSetArgc(&exec, 3);
    VM_ExecSetLocalsObject(&exec, nullptr);
    EXPECT_EQ(VM_ExecCode(&exec), nullptr);
    EXPECT_EQ(VM_ExecBuffer(&exec), nullptr);
    EXPECT_EQ(VM_ExecArgc(&exec), 0);
    EXPECT_EQ(VM_ExecLocalsBorrowed(&exec), 0);
    EXPECT_EQ(VM_ExecWords(&exec), nullptr);
    EXPECT_EQ(VM_ExecCodeSize(&exec), 0);
    EXPECT_EQ(VM_ExecArgs(&exec), nullptr);

    QxObjectBase* const locals = reinterpret_cast<QxObjectBase*>(&code); // never dereferenced
    for (size_t offset : {size_t(0), size_t(4), size_t(12)}) {
        SCOPED_TRACE(offset);
        alignas(16) uint8_t block[sizeof(VMFrame) + 16] = {};
        exec.fp = reinterpret_cast<VMFrame*>(block + offset);
        VM_ExecSetCode(&exec, &code);
        VM_ExecSetBuffer(&exec, &buffer);
        VM_ExecSetArgc(&exec, 5);
        VM_ExecSetLocalsBorrowed(&exec, VM_LOCALS_PENDING);
        VM_ExecSetLocalsObject(&exec, locals);
        EXPECT_EQ(VM_ExecCode(&exec), &code);
        EXPECT_EQ(VM_ExecBuffer(&exec), &buffer);
        EXPECT_EQ(VM_ExecCodeSize(&exec), 64);
        EXPECT_EQ(VM_ExecArgc(&exec), 5);
        EXPECT_EQ(VM_ExecLocalsBorrowed(&exec), VM_LOCALS_PENDING);
        EXPECT_EQ(VM_FrameLocalsObject(exec.fp), locals) << "the record holds the object";
        EXPECT_EQ(exec.locals, locals) << "and so does the execution's copy";
        EXPECT_EQ(VM_ExecArgs(&exec), block + offset + sizeof(VMFrame)) << "the arguments lie above it";
        VMFrame whole;
        VM_FrameLoad(&whole, exec.fp);
        EXPECT_EQ(whole.code, &code);
        EXPECT_EQ(whole.buffer, &buffer);
        EXPECT_EQ(whole.argc, 5);
        exec.locals = nullptr;
    }
}

} // namespace

} // namespace vm_test
