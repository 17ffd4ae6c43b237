// Calls of function objects, "Arguments" objects, and construction with `new` and static structs,
// driven through the runtime's own calls on small bytecode scripts.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Exception.h"
#include "Files/Code/JS_Construct.h"
#include "Files/Code/JS_Exception.h"
#include "Files/Code/JS_Function.h"
#include "Files/Code/ProfilerMarks.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMBuffer.h"
#include "Files/Code/VM_Quick.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Script/Script_Main.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Code_Variable.h"
#include "Files/Value/Error.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "support/ErrorStateFixture.h"
#include "support/ScriptErrors.h"
#include "support/VMPrograms.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

using namespace vmprog;

namespace {

// What a probe builtin saw of the code that called it.
struct Probe {
    int32_t calls = 0;
    QxObjectBase* self = nullptr;
    QxObjectBase* other = nullptr;
    QxObjectBase* locals = nullptr;
    QxObjectBase* scope = nullptr; // the Locals object's scope link
    std::vector<int32_t> kinds; // of the running code's arguments
    std::vector<double> reals;
    int32_t counter = -99; // the constructor permission counter
};
Probe s_probe;

void ProbeBuiltin(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    ++s_probe.calls;
    const VMExec* exec = g_CurrentVMExec;
    s_probe.self = exec->self;
    s_probe.other = exec->other;
    s_probe.locals = exec->locals;
    s_probe.scope = exec->locals != nullptr ? exec->locals->m_pPrev : nullptr;
    s_probe.kinds.clear();
    s_probe.reals.clear();
    for (int32_t i = 0; i < VM_CurrentArgCount(); ++i) {
        RValue v = VM_LoadValue(reinterpret_cast<uint8_t*>(VM_CurrentArgs()) + i * 16);
        s_probe.kinds.push_back(v.kind & KIND_MASK);
        s_probe.reals.push_back((v.kind & KIND_MASK) == VALUE_REAL ? v.val : -1);
    }
    s_probe.counter = g_JSConstructorCounter;
    RValue_SetReal(&result, 42);
}

// Gives the function value the test put in s_callee (for callv, which takes its callee from the stack).
RValue s_callee;
void Callee(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    result = s_callee;
}

// Asks the running frame for its Locals object (which makes it when it waits to be made).
void AskLocals(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    ++s_probe.calls;
    s_probe.locals = VM_FrameLocals(g_CurrentVMExec);
    s_probe.scope = s_probe.locals != nullptr ? s_probe.locals->m_pPrev : nullptr;
    RValue_SetReal(&result, 1);
}

// Stores 77 into the running call's first argument, as a builtin that writes "argument0" by its name
// does, and gives 0.
void WriteFirstArgument(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    if (VM_CurrentArgCount() > 0) {
        RValue value;
        RValue_SetReal(&value, 77);
        memcpy(static_cast<void*>(VM_CurrentArgs()), &value, sizeof value);
    }
    RValue_SetReal(&result, 0);
}

void Raise(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    QxError("raised inside the call");
}

void Unwind(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    ++s_probe.calls;
    g_JSException.unwinding = true; // what a throw to an outer handler leaves behind
}

void NativeConstructor(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue*) {
    ++s_probe.calls;
    s_probe.self = reinterpret_cast<QxObjectBase*>(self);
    s_probe.other = reinterpret_cast<QxObjectBase*>(other);
    s_probe.counter = g_JSConstructorCounter;
    s_probe.kinds.assign(size_t(argc), 0);
    RValue_SetReal(&result, 7); // discarded by new
}

RValue ObjectValue(QxObjectBase* object) {
    RValue v;
    v.pObj = object;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

std::string Text(const RValue& v) {
    const char* t = RValue_StringText(&v);
    return t != nullptr ? t : "<null>";
}

class FunctionCallTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        s_probe = Probe();
        Script_Free();
        m_probe = Builtin("test_call_probe", ProbeBuiltin);
        m_raise = Builtin("test_call_raise", Raise);
        m_callee = Builtin("test_call_callee", Callee);
        m_newObject = Builtin("@@NewMVLObject@@", F_JSNewMVLObject);
        m_copyStatic = Builtin("@@CopyStatic@@", F_JSCopyStatic);
        m_setStatic = Builtin("@@SetStatic@@", F_JSSetStatic);
        m_savedGlobal = g_GlobalObject;
        g_GlobalObject = m_global.Get();
        g_JSConstructorCounter = 0;
    }
    void TearDown() override {
        g_GlobalObject = m_savedGlobal;
        g_JSException.unwinding = false;
        Script_Free();
        EXPECT_EQ(g_CurrentVMExec, nullptr);
        EXPECT_EQ(g_JSConstructorCounter, 0);
        ErrorStateFixture::TearDown();
    }

    // A script whose code calls the probe and returns its result; index into the script table.
    int32_t ProbeScript(const char* name, int32_t codeFlags = 0, int32_t locals = 0,
                        bool constructor = false) {
        return AddScript(name, MakeCode({CallI(0), uint32_t(m_probe), kRetV}, 0, locals, codeFlags, name),
                         constructor);
    }
    // The method value of a script, bound to object when given (the builtin `method`).
    RValue Method(int32_t scriptIndex, QxObjectBase* bound = nullptr) {
        RValue args[2];
        if (bound != nullptr)
            args[0] = ObjectValue(bound);
        else
            RValue_SetUndefined(&args[0]);
        args[1] = Real(100000 + scriptIndex);
        RValue result;
        RValue_SetUndefined(&result);
        F_Method(result, nullptr, nullptr, 2, args);
        return result;
    }
    CScriptRef* Function(const RValue& v) { return static_cast<CScriptRef*>(v.pObj); }

    TestObject m_global;
    QxObjectBase* m_savedGlobal = nullptr;
    int32_t m_probe = -1, m_raise = -1, m_callee = -1, m_newObject = -1, m_copyStatic = -1, m_setStatic = -1;
};

TEST_F(FunctionCallTest, MissingArgumentsArePaddedToTheFunctionsLengthAndReachTheArgumentsObject) {
    const int32_t s = ProbeScript("padded", CODE_FLAG_USES_ARGUMENTS);
    RValue f = Method(s);
    Function(f)->AddReal("length", 3, 0);
    TestObject self, other;
    RValue args[1];
    QxCreateString(&args[0], "first");
    RValue result;
    RValue_SetUndefined(&result);
    EXPECT_EQ(Method_Invoke(self.Get(), other.Get(), &result, Function(f), 1, args), METHOD_DONE);
    EXPECT_EQ(result.val, 42.0);
    EXPECT_EQ(s_probe.kinds, (std::vector<int32_t>{VALUE_STRING, VALUE_UNDEFINED, VALUE_UNDEFINED}));
    EXPECT_EQ(s_probe.self, self.Get());
    EXPECT_EQ(s_probe.other, other.Get());

    // The code asked for an "Arguments" object: slot 0 of its Locals object holds it.
    ASSERT_NE(s_probe.locals, nullptr);
    const RValue* held = s_probe.locals->GetOrCreateSlotById(LOCALS_ARGUMENTS_SLOT);
    ASSERT_EQ(held->kind, VALUE_OBJECT);
    QxObjectBase* arguments = held->pObj;
    EXPECT_STREQ(arguments->m_pClassName, "Arguments");
    RValue out;
    JS_GetProperty(arguments, &out, "length");
    EXPECT_EQ(out.val, 3.0);
    EXPECT_EQ(out.flags, PROPERTY_INTERNAL);
    JS_GetProperty(arguments, &out, "callee");
    EXPECT_EQ(out.pObj, f.pObj);
    EXPECT_EQ(out.flags, PROPERTY_INTERNAL);
    const char* names[] = {"0", "1", "2", "3"};
    const int32_t kinds[] = {VALUE_STRING, VALUE_UNDEFINED, VALUE_UNDEFINED, VALUE_UNSET};
    for (int32_t i = 0; i < 4; ++i) {
        JS_GetProperty(arguments, &out, names[i]);
        EXPECT_EQ(out.kind, kinds[i]) << names[i];
    }
    JS_GetProperty(arguments, &out, "0");
    EXPECT_EQ(Text(out), "first");
    // The item holds its own reference; the caller's value is the caller's again.
    EXPECT_EQ(args[0].pRefString->m_refCount.load(), 2);
    EXPECT_EQ(Text(args[0]), "first");
    RValue_Destroy(&args[0]);
}

TEST_F(FunctionCallTest, ArgumentsObjectsReadWriteAndDeleteTheirItems) {
    const int32_t s = ProbeScript("items");
    RValue f = Method(s);
    RValue args[2] = {Real(10), Real(11)};
    RValue arguments;
    RValue_SetUndefined(&arguments);
    JS_CreateArgumentsObject(&arguments, Function(f), 2, args);
    QxObjectBase* o = arguments.pObj;

    RValue out;
    JS_GetProperty(o, &out, "5");
    EXPECT_EQ(out.kind, VALUE_UNSET) << "beyond the items: the own member, absent here";
    o->AddReal("5", 55, PROPERTY_DEFAULT);
    JS_GetProperty(o, &out, "5");
    EXPECT_EQ(out.val, 55.0);
    JS_GetProperty(o, &out, "1");
    EXPECT_EQ(out.val, 11.0);

    // Assignment of an item stores into the items, keeping the item's attributes.
    RValue v = Real(20);
    Struct_SetProperty(o, &v, "0", true);
    JS_GetProperty(o, &out, "0");
    EXPECT_EQ(out.val, 20.0);
    EXPECT_EQ(out.flags, PROPERTY_DEFAULT);
    Struct_SetProperty(o, &v, "named", true);
    EXPECT_EQ(o->FindVariable("named")->val, 20.0);

    struct Case {
        const char* name;
        bool deleted;
        int32_t kindAfter;
    } cases[] = {{"2", false, VALUE_UNSET}, {"0", true, VALUE_UNDEFINED}};
    for (const Case& c : cases) {
        RValue answer;
        JS_DefaultDelete(o, &answer, c.name, false);
        EXPECT_EQ(answer.val != 0, c.deleted) << c.name;
        JS_GetProperty(o, &out, c.name);
        EXPECT_EQ(out.kind, c.kindAfter) << c.name;
    }
    JS_GetProperty(o, &out, "1");
    EXPECT_EQ(out.val, 11.0);
}

TEST_F(FunctionCallTest, BoundFunctionsRunWithTheirBoundSelfAndTheCallerAsOther) {
    TestObject bound, a, b;
    RValue f = Method(ProbeScript("bound"), bound.Get());
    RValue result;
    RValue_SetUndefined(&result);
    EXPECT_EQ(Method_Call(a.Get(), b.Get(), &result, &f, 0, nullptr), METHOD_DONE);
    EXPECT_EQ(s_probe.self, bound.Get());
    EXPECT_EQ(s_probe.other, a.Get());
    EXPECT_EQ(Method_CallSelf(a.Get(), &result, &f, 0, nullptr), METHOD_DONE);
    EXPECT_EQ(s_probe.other, a.Get());

    RValue plain = Method(ProbeScript("unbound"));
    EXPECT_EQ(Method_Call(a.Get(), b.Get(), &result, &plain, 0, nullptr), METHOD_DONE);
    EXPECT_EQ(s_probe.self, a.Get());
    EXPECT_EQ(s_probe.other, b.Get());

    s_probe.calls = 0;
    RValue notAFunction = ObjectValue(a.Get());
    RValue number = Real(100000);
    EXPECT_EQ(Method_Call(a.Get(), b.Get(), &result, &notAFunction, 0, nullptr), METHOD_NOT_CALLABLE);
    EXPECT_EQ(Method_CallSelf(a.Get(), &result, &number, 0, nullptr), METHOD_NOT_CALLABLE);
    EXPECT_EQ(s_probe.calls, 0);
}

// Method_Call runs a script that keeps no Locals object and asks for no "Arguments" object straight
// through the virtual machine's entry; Method_Invoke runs every script through its general road. Both
// give the same answer, result, self and other, arguments and error for each case.
TEST_F(FunctionCallTest, PlainScriptCallsGiveWhatTheGeneralCallGives) {
    const int32_t unwind = Builtin("test_call_unwind", Unwind);
    // Words of a local's push and pop, local id 0 of the code's Locals object.
    constexpr uint32_t kPushLocal = 0xC105FFF9u, kPopLocal = 0x4555FFF9u, kLocal0 = 0xA0000000u;
    struct Case {
        const char* name;
        int32_t script;
        int32_t argc; // of 10, 11 and a string
        double length; // the function's "length" member (0: none)
        int32_t answer; // -1: none
        int32_t resultKind;
        double resultReal;
        const char* error; // null: none
    } cases[] = {
        {"probe", ProbeScript("plain_probe"), 2, 0, METHOD_DONE, VALUE_REAL, 42, nullptr},
        {"no arguments", ProbeScript("plain_none"), 0, 0, METHOD_DONE, VALUE_REAL, 42, nullptr},
        {"string argument", ProbeScript("plain_string"), 3, 0, METHOD_DONE, VALUE_REAL, 42, nullptr},
        {"padded to its argument count",
         AddScript("plain_padded", MakeCode({CallI(0), uint32_t(m_probe), kRetV}, 3, 0, 0, "plain_padded")), 1, 0,
         METHOD_DONE, VALUE_REAL, 42, nullptr},
        {"padded to its length", ProbeScript("plain_length"), 1, 3, METHOD_DONE, VALUE_REAL, 42, nullptr},
        {"a local", AddScript("plain_local", MakeCode({PushE(5), kConvIV, kPopLocal, kLocal0, kPushLocal, kLocal0, kRetV}, 0, 1, 0, "plain_local")),
         1, 0, METHOD_DONE, VALUE_REAL, 5, nullptr},
        {"ends without a return", AddScript("plain_end", MakeCode({PushE(5), kConvIV, kPopzV}, 0, 0, 0, "plain_end")), 0,
         0, METHOD_DONE, VALUE_UNDEFINED, 0, nullptr},
        {"raises", AddScript("plain_raise", MakeCode({CallI(0), uint32_t(m_raise), kRetV}, 0, 0, 0, "plain_raise")), 1,
         0, -1, VALUE_UNDEFINED, 0, "raised inside the call"}, // (no answer: the error leaves the call)
        {"unwinds", AddScript("plain_unwind", MakeCode({CallI(0), uint32_t(unwind), kRetV}, 0, 0, 0, "plain_unwind")), 1,
         0, METHOD_UNWINDING, VALUE_UNDEFINED, 0, nullptr},
    };
    TestObject self, other;
    // What one call left: the probe's record, the answer, the result, the error, the caller's values.
    struct Seen {
        Probe probe;
        int32_t answer = -1;
        int32_t resultKind = -1;
        double resultReal = 0;
        std::string error;
        std::vector<std::string> args;
    };
    const int32_t poolUsed = VM_StackPool_UsedCount();
    for (const Case& c : cases) {
        RValue f = Method(c.script);
        if (c.length > 0) Function(f)->AddReal("length", c.length, 0);
        // The plain road also runs with the profiler recording: the call then sits inside one marker
        // of its code, closed however the call ends. Its first call notes the code's entry; the calls
        // after it take the entry's noted road, which must give what the first one gave.
        enum Road { kPlain, kGeneral, kPlainProfiled, kPlainNoted };
        auto call = [&](Road road) {
            const bool general = road == kGeneral;
            s_probe = Probe();
            if (road == kPlainProfiled) {
                Profiler_ClearMarks();
                g_ProfilerEnabled = true;
            }
            RValue values[3] = {Real(10), Real(11), Real(0)};
            QxCreateString(&values[2], "third");
            RValue* pointers[3] = {&values[0], &values[1], &values[2]};
            RValue result;
            RValue_SetUndefined(&result);
            Seen seen;
            const std::optional<std::string> error = CaptureScriptError([&] {
                seen.answer = general ? Method_Invoke(self.Get(), other.Get(), &result, Function(f), c.argc, values)
                                      : Method_Call(self.Get(), other.Get(), &result, &f, c.argc, pointers);
            });
            g_JSException.unwinding = false;
            if (road == kPlainProfiled) {
                g_ProfilerEnabled = false;
                EXPECT_EQ(Profiler_GetTotals(PROFILER_SCRIPT, Script_Get(c.script)->m_pCode->m_index).calls, 1)
                    << c.name;
                EXPECT_EQ(Profiler_Depth(), 0) << c.name << ": the call's marker is closed";
                Profiler_FreeMarks();
            }
            seen.error = error.value_or("");
            seen.probe = s_probe;
            seen.resultKind = result.kind & KIND_MASK;
            seen.resultReal = seen.resultKind == VALUE_REAL ? result.val : 0;
            for (RValue& v : values) {
                const int32_t kind = v.kind & KIND_MASK;
                seen.args.push_back(std::to_string(kind) + ":" +
                                    (kind == VALUE_STRING ? Text(v) : kind == VALUE_REAL ? std::to_string(v.val) : ""));
            }
            for (RValue& v : values) RValue_Destroy(&v);
            RValue_Destroy(&result);
            EXPECT_EQ(g_CurrentVMExec, nullptr) << c.name;
            EXPECT_EQ(VM::NestingDepth(), 0) << c.name;
            EXPECT_EQ(VM_StackPool_UsedCount(), poolUsed) << c.name << ": every stack block is back";
            return seen;
        };
        const Seen plain = call(kPlain);
        const Seen general = call(kGeneral);
        const Seen profiled = call(kPlainProfiled);
        const Seen noted = call(kPlainNoted);
        EXPECT_EQ(noted.answer, general.answer) << c.name;
        EXPECT_EQ(noted.resultKind, general.resultKind) << c.name;
        EXPECT_EQ(noted.resultReal, general.resultReal) << c.name;
        EXPECT_EQ(noted.error, general.error) << c.name;
        EXPECT_EQ(noted.args, general.args) << c.name << ": the caller's values after the noted call";
        EXPECT_EQ(noted.probe.calls, general.probe.calls) << c.name;
        EXPECT_EQ(noted.probe.self, general.probe.self) << c.name;
        EXPECT_EQ(noted.probe.other, general.probe.other) << c.name;
        EXPECT_EQ(noted.probe.kinds, general.probe.kinds) << c.name;
        EXPECT_EQ(noted.probe.reals, general.probe.reals) << c.name;
        EXPECT_EQ(profiled.answer, plain.answer) << c.name;
        EXPECT_EQ(profiled.resultKind, plain.resultKind) << c.name;
        EXPECT_EQ(profiled.resultReal, plain.resultReal) << c.name;
        EXPECT_EQ(profiled.error, plain.error) << c.name;
        EXPECT_EQ(profiled.args, plain.args) << c.name;
        EXPECT_EQ(profiled.probe.calls, plain.probe.calls) << c.name;
        EXPECT_EQ(plain.answer, c.answer) << c.name;
        EXPECT_EQ(plain.resultKind, c.resultKind) << c.name;
        EXPECT_EQ(plain.resultReal, c.resultReal) << c.name;
        EXPECT_EQ(plain.error, c.error != nullptr ? c.error : "") << c.name;
        EXPECT_EQ(plain.answer, general.answer) << c.name;
        EXPECT_EQ(plain.resultKind, general.resultKind) << c.name;
        EXPECT_EQ(plain.resultReal, general.resultReal) << c.name;
        EXPECT_EQ(plain.error, general.error) << c.name;
        EXPECT_EQ(plain.args, general.args) << c.name << ": the caller's values after the call";
        EXPECT_EQ(plain.probe.calls, general.probe.calls) << c.name;
        EXPECT_EQ(plain.probe.self, general.probe.self) << c.name;
        EXPECT_EQ(plain.probe.other, general.probe.other) << c.name;
        EXPECT_EQ(plain.probe.kinds, general.probe.kinds) << c.name;
        EXPECT_EQ(plain.probe.reals, general.probe.reals) << c.name;
        if (plain.probe.counter != Probe().counter) { // the probe ran
            EXPECT_EQ(plain.probe.self, self.Get()) << c.name;
            EXPECT_EQ(plain.probe.other, other.Get()) << c.name;
        }
    }
}

// A plain call from native code gives its caller back what the code stored into the arguments,
// whichever way it stored them, on the road the first call noted as on the first; only code whose every
// instruction keeps them (VM_CodeKeepsArguments) is noted as keeping them, and leaves the caller's
// values as they were.
TEST_F(FunctionCallTest, APlainCallGivesBackTheArgumentsItsCodeWrote) {
    constexpr uint32_t kPopArgument = 0x4555FFF1u; // pop.v.v into an argument named by its reference
    const uint32_t argument0 = 0xA0000000u | uint32_t(g_InstanceBuiltinVariableCount + 2);
    const int32_t write = Builtin("test_call_write_argument", WriteFirstArgument);
    const struct {
        const char* name;
        std::vector<uint32_t> words; // each returns 2
        bool keeps;
        double first; // the caller's first value afterwards (10 before)
    } cases[] = {
        {"keeps_constant", {PushE(2), kConvIV, kRetV}, true, 10},
        {"writes_by_name", {PushE(9), kConvIV, kPopArgument, argument0, PushE(2), kConvIV, kRetV}, false, 9},
        {"writes_through_builtin", {CallI(0), uint32_t(write), kPopzV, PushE(2), kConvIV, kRetV}, false, 77},
    };
    for (const auto& c : cases) {
        const int32_t script = AddScript(c.name, MakeCode(c.words, 1, 0, 0, c.name));
        RValue f = Method(script);
        // (The first call notes the entry; the later ones take the noted road.)
        for (int32_t round = 1; round <= 3; ++round) {
            RValue values[2] = {Real(10), Real(11)};
            RValue* pointers[2] = {&values[0], &values[1]};
            RValue result;
            RValue_SetUndefined(&result);
            EXPECT_EQ(Method_CallSelf(nullptr, &result, &f, 2, pointers), METHOD_DONE) << c.name;
            EXPECT_EQ(result.val, 2.0) << c.name << ", round " << round;
            EXPECT_EQ(values[0].val, c.first) << c.name << ", round " << round;
            EXPECT_EQ(values[1].val, 11.0) << c.name << ", round " << round;
        }
        const VMBuffer* buffer = Script_Get(script)->m_pCode->m_pVM;
        EXPECT_GE(buffer->m_provenNativeArgcMax, 2) << c.name << ": the native entry is noted";
        EXPECT_EQ(buffer->m_entryKeepsArguments, c.keeps) << c.name;
    }
}

// The plain road makes no Locals object for a script whose locals live in the frame's values until
// something asks for one (the general road hands the script one made for the call); asked for, the
// object is made then, holding the local's value, with no scope link (the function has no scope).
TEST_F(FunctionCallTest, APlainScriptCallMakesNoLocalsObjectUntilAskedFor) {
    constexpr uint32_t kPushLocal = 0xC105FFF9u, kPopLocal = 0x4555FFF9u, kLocal0 = 0xA0000000u;
    const int32_t ask = Builtin("test_call_ask_locals", AskLocals);
    // local = 5; the builtin; return local
    auto script = [&](const char* name, int32_t builtin) {
        return Method(AddScript(name, MakeCode({PushE(5), kConvIV, kPopLocal, kLocal0, CallI(0), uint32_t(builtin),
                                                kPopzV, kPushLocal, kLocal0, kRetV},
                                               0, 1, 0, name)));
    };
    RValue f = script("plain_with_local", m_probe);
    RValue result;
    RValue_SetUndefined(&result);
    // (The second round takes the road the first call noted for the code's entry.)
    for (int32_t round = 1; round <= 2; ++round) {
        s_probe = Probe();
        EXPECT_EQ(Method_CallSelf(nullptr, &result, &f, 0, nullptr), METHOD_DONE);
        EXPECT_EQ(s_probe.calls, 1) << round;
        EXPECT_EQ(s_probe.locals, nullptr) << "the plain road, round " << round;
        EXPECT_EQ(result.val, 5.0) << round;
    }
    EXPECT_EQ(Method_Invoke(nullptr, nullptr, &result, Function(f), 0, nullptr), METHOD_DONE);
    EXPECT_NE(s_probe.locals, nullptr) << "the general road";
    EXPECT_EQ(result.val, 5.0);

    RValue asking = script("plain_asking", ask);
    for (int32_t round = 1; round <= 2; ++round) {
        s_probe = Probe();
        RValue_SetUndefined(&result);
        EXPECT_EQ(Method_CallSelf(nullptr, &result, &asking, 0, nullptr), METHOD_DONE);
        EXPECT_EQ(s_probe.calls, 1) << round;
        EXPECT_NE(s_probe.locals, nullptr) << round;
        EXPECT_EQ(s_probe.scope, nullptr) << round;
        EXPECT_EQ(result.val, 5.0) << "the local went into the object made for it, round " << round;
    }
}

// Once a plain script's entry is noted, a call by pointers still leaves to the general entry what the
// noted road does not run: a Locals object handed in (the code's locals go into it), and more
// arguments than the starting stack block holds (a block of their own).
TEST_F(FunctionCallTest, ACallByPointersAfterTheEntryIsNotedStillTakesTheGeneralRoadWhenItMust) {
    constexpr uint32_t kPushLocal = 0xC105FFF9u, kPopLocal = 0x4555FFF9u, kLocal0 = 0xA0000000u;
    // local = 5; return local
    const int32_t local = AddScript(
        "noted_local", MakeCode({PushE(5), kConvIV, kPopLocal, kLocal0, kPushLocal, kLocal0, kRetV}, 0, 1, 0,
                                "noted_local"));
    RValue f = Method(local);
    RValue result;
    RValue_SetUndefined(&result);
    EXPECT_EQ(Method_CallSelf(nullptr, &result, &f, 0, nullptr), METHOD_DONE); // notes the entry
    EXPECT_EQ(result.val, 5.0);
    QxObjectBase* locals = Code_CreateLocals(1);
    RValue_SetUndefined(&result);
    VM::ExecByPointers(Script_Get(local)->m_pCode, nullptr, nullptr, &result, locals, 0, nullptr);
    EXPECT_EQ(result.val, 5.0);
    const RValue* held = VMQuick::SlotOf(locals, 0, false);
    ASSERT_NE(held, nullptr) << "the local went into the Locals object handed in";
    EXPECT_EQ(held->kind & KIND_MASK, VALUE_REAL);
    EXPECT_EQ(held->val, 5.0);
    Code_FreeLocals(locals);

    // Each call passes 0, 1, 2, ... up to a count that needs a larger block than an execution starts on.
    RValue many = Method(ProbeScript("noted_many"));
    const int32_t poolUsed = VM_StackPool_UsedCount();
    for (const int32_t count : {2, VM_STACK_START / 16 - 16, VM_STACK_START / 16 + 64}) {
        std::vector<RValue> values(static_cast<size_t>(count));
        std::vector<RValue*> pointers(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) {
            RValue_SetReal(&values[size_t(i)], i);
            pointers[size_t(i)] = &values[size_t(i)];
        }
        for (int32_t round = 1; round <= 2; ++round) {
            s_probe = Probe();
            RValue_SetUndefined(&result);
            EXPECT_EQ(Method_CallSelf(nullptr, &result, &many, count, pointers.data()), METHOD_DONE);
            EXPECT_EQ(result.val, 42.0) << count;
            ASSERT_EQ(s_probe.reals.size(), size_t(count)) << count;
            for (int32_t i = 0; i < count; ++i) ASSERT_EQ(s_probe.reals[size_t(i)], i) << count;
            for (int32_t i = 0; i < count; ++i) ASSERT_EQ(values[size_t(i)].val, i) << count;
        }
        EXPECT_EQ(VM_StackPool_UsedCount(), poolUsed) << count << ": every stack block is back";
    }
}

// The slim road trusts a note only for code that is proven as it is called: code whose proof went
// while its entry's note stood (a note is per buffer) goes through the general entry, which checks
// it again before it runs, and both give the same answer.
TEST_F(FunctionCallTest, ACallByPointersIntoCodeThatLostItsProofTakesTheGeneralEntry) {
    const int32_t index =
        AddScript("noted_unproven", MakeCode({PushE(7), kConvIV, kRetV}, 1, 0, 0, "noted_unproven"));
    CCode* const code = Script_Get(index)->m_pCode;
    RValue f = Method(index);
    RValue argument;
    RValue_SetReal(&argument, 1);
    RValue* args[1] = {&argument};
    RValue result;
    for (int32_t round = 1; round <= 2; ++round) { // the first call notes the entry, the second takes it
        RValue_SetUndefined(&result);
        EXPECT_EQ(Method_CallSelf(nullptr, &result, &f, 1, args), METHOD_DONE);
        EXPECT_EQ(result.val, 7.0) << round;
    }
    ASSERT_EQ(code->m_pVM->m_provenMethodArgc, 1) << "the entry is noted";
    ASSERT_GE(code->m_maxStackDepth, 0);
    code->m_maxStackDepth = -1;
    code->m_stackChecked = false;
    RValue_SetUndefined(&result);
    EXPECT_EQ(Method_CallSelf(nullptr, &result, &f, 1, args), METHOD_DONE);
    EXPECT_EQ(result.val, 7.0);
    EXPECT_TRUE(code->m_stackChecked) << "checked again before it ran";
    EXPECT_GE(code->m_maxStackDepth, 0);
    EXPECT_EQ(argument.val, 1.0);
}

// A script with locals and a captured scope takes the general road: its Locals object links to the
// scope, where an enclosed function's reads go on.
TEST_F(FunctionCallTest, AScriptWithLocalsAndACapturedScopeKeepsItsScopeLink) {
    RValue f = Method(ProbeScript("scoped", 0, 2));
    TestObject scope;
    Function(f)->m_capturedScope = ObjectValue(scope.Get());
    RValue result;
    RValue_SetUndefined(&result);
    EXPECT_EQ(Method_CallSelf(nullptr, &result, &f, 0, nullptr), METHOD_DONE);
    ASSERT_NE(s_probe.locals, nullptr);
    EXPECT_EQ(s_probe.scope, scope.Get());
    RValue_SetUndefined(&Function(f)->m_capturedScope);
}

// Reads of a method member as a call makes them, while the struct and the name tables change.
TEST_F(FunctionCallTest, AMethodMemberIsReadAsTheStructHoldsItNow) {
    RValue f = Method(ProbeScript("member"));
    RValue made;
    RValue_SetUndefined(&made);
    JS_NewObject(made, nullptr, nullptr, 0, nullptr);
    QxObjectBase* s = made.pObj;
    char name[16] = "memberStep"; // one buffer for every name: its text decides, not its place
    RValue read;
    RValue_SetUndefined(&read);
    auto readAndCall = [&]() {
        Struct_GetPropertyFromChain(s, &read, name);
        RValue result;
        RValue_SetUndefined(&result);
        s_probe.calls = 0;
        const int32_t answer = Method_CallSelf(s, &result, &read, 0, nullptr);
        return answer == METHOD_DONE ? s_probe.calls : -1;
    };
    EXPECT_EQ(readAndCall(), -1) << "no member yet";
    Struct_SetProperty(s, &f, name, false);
    EXPECT_EQ(readAndCall(), 1) << "the member added";
    EXPECT_EQ(s_probe.self, s);
    RValue answer;
    JS_DefaultDelete(s, &answer, name, false);
    EXPECT_EQ(readAndCall(), -1) << "the member deleted";
    strcpy(name, "memberStop");
    EXPECT_EQ(readAndCall(), -1) << "another name in the same buffer";
    Struct_SetProperty(s, &f, name, false);
    EXPECT_EQ(readAndCall(), 1);
    strcpy(name, "memberStep");
    EXPECT_EQ(readAndCall(), -1) << "the first name again, still deleted";
    // Inherited: a prototype gains the member.
    RValue proto;
    RValue_SetUndefined(&proto);
    JS_NewObject(proto, nullptr, nullptr, 0, nullptr);
    QxObjectBase* savedPrototype = s->m_pPrototype;
    s->m_pPrototype = proto.pObj;
    proto.pObj->m_pPrototype = savedPrototype;
    Struct_SetProperty(proto.pObj, &f, name, false);
    EXPECT_EQ(readAndCall(), 1) << "found on the prototype";
    EXPECT_EQ(s_probe.self, s) << "and called on the struct";
    s->m_pPrototype = savedPrototype;
    RValue_Destroy(&read);
    QxObjectBase::FreeToPool(proto.pObj, false);
    QxObjectBase::FreeToPool(s, false);
}

TEST_F(FunctionCallTest, AThrowingCalleeEndsTheCallWithItsResourcesGiven) {
    // A thrown value on its way to an outer handler: the call answers 2.
    CScriptRef* unwinding = JS_NewNativeFunction(Unwind, 0, false);
    RValue result;
    RValue_SetUndefined(&result);
    EXPECT_EQ(Method_Invoke(nullptr, nullptr, &result, unwinding, 0, nullptr), METHOD_UNWINDING);
    g_JSException.unwinding = false;

    // An error unwinding natively through a padded script call with Locals and an "Arguments"
    // object: the padding block and the Locals go (the sanitizer's leak check sees the rest).
    const int32_t s =
        AddScript("raising", MakeCode({CallI(0), uint32_t(m_raise), kRetV}, 0, 2, CODE_FLAG_USES_ARGUMENTS));
    RValue f = Method(s);
    Function(f)->AddReal("length", 4, 0);
    RValue args[1];
    QxCreateString(&args[0], "kept");
    EXPECT_EQ(CaptureScriptError([&] { Method_Invoke(nullptr, nullptr, &result, Function(f), 1, args); }),
              "raised inside the call");
    EXPECT_EQ(Text(args[0]), "kept");
    RValue_Destroy(&args[0]);
    QxObjectBase::FreeToPool(unwinding, false);
}

TEST_F(FunctionCallTest, NewMakesTheScriptsMethodGlobalOnceAndDiscardsTheConstructorsResult) {
    const int32_t s = ProbeScript("mvl_Script_Point", CODE_FLAG_CONSTRUCTOR, 0, true);
    RValue args[2] = {Real(100000 + s), Real(5)};
    RValue first;
    RValue_SetUndefined(&first);
    F_JSNewMVLObject(first, nullptr, nullptr, 2, args);
    ASSERT_EQ(first.kind, VALUE_OBJECT) << "the new struct, not the constructor's 42";
    QxObjectBase* made = first.pObj;
    EXPECT_EQ(s_probe.self, made);
    EXPECT_EQ(s_probe.counter, 1) << "the constructor runs with permission";
    EXPECT_EQ(g_JSConstructorCounter, 0) << "and the permission ends with it";
    EXPECT_EQ(s_probe.reals, (std::vector<double>{5}));
    EXPECT_STREQ(made->m_pClassName, "mvl_Script_Point");
    ASSERT_NE(made->m_pPrototype, nullptr);
    EXPECT_EQ(made->m_pPrototype, Script_StaticStructOf(Script_Get(s)));
    EXPECT_STREQ(made->m_pPrototype->m_pClassName, "mvl_Script_Point");

    RValue* global = m_global.Get()->FindVariable("Point");
    ASSERT_NE(global, nullptr) << "named without the script prefix";
    ASSERT_EQ(global->kind, VALUE_OBJECT);
    EXPECT_EQ(global->flags, 0);
    QxObjectBase* method = global->pObj;
    RValue second;
    RValue_SetUndefined(&second);
    F_JSNewMVLObject(second, nullptr, nullptr, 2, args);
    EXPECT_EQ(m_global.Get()->FindVariable("Point")->pObj, method) << "the second new reuses it";
    EXPECT_NE(second.pObj, made);
    EXPECT_EQ(second.pObj->m_pPrototype, made->m_pPrototype);

    // Called directly the constructor is refused.
    EXPECT_EQ(CaptureScriptError([&] {
                  CCode* caller = MakeCode({CallI(0), uint32_t(100000 + s), kRetV});
                  struct Free {
                      CCode* code;
                      ~Free() { delete code; }
                  } free{caller};
                  VM::Exec(caller, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
              }),
              "calling a constructor directly - constructors should only be called using new");
}

TEST_F(FunctionCallTest, NewRefusesWhatIsNoConstructor) {
    TestObject plain;
    CScriptRef* native = JS_NewNativeFunction(NativeConstructor, 0, false);
    native->m_pNativeFunction = nullptr;
    native->m_pNativeObjectFunction = nullptr;
    RValue unset;
    unset.v64 = 0;
    unset.flags = 0;
    unset.kind = VALUE_UNSET;
    struct Case {
        const char* what;
        std::vector<RValue> args;
        std::string message;
    } cases[] = {
        {"no argument", {}, "@@NewMVLObject@@ :: expects the constructor as argument 0"},
        {"a plain struct", {ObjectValue(plain.Get())}, "Trying to construct something that isn't a function"},
        {"a number naming no script", {Real(100077)}, "Trying to construct something that isn't a function"},
        {"a function without the constructor flag",
         {ObjectValue(native)},
         "target function for 'new' must be a constructor"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        RValue result;
        RValue_SetUndefined(&result);
        EXPECT_EQ(CaptureScriptError([&] {
                      F_JSNewMVLObject(result, nullptr, nullptr, int32_t(c.args.size()), c.args.data());
                  }),
                  c.message);
    }
    // An unset constructor is a ReferenceError, thrown as a script value.
    RValue result;
    RValue_SetUndefined(&result);
    const auto message = CaptureScriptError([&] { F_JSNewMVLObject(result, nullptr, nullptr, 1, &unset); });
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find("Trying to find a constructor which does not exist"), std::string::npos)
        << *message;
    RValue_Destroy(&g_JSException.exception);
    RValue_SetUndefined(&g_JSException.exception);
    g_JSException.pending = false;

    // When the missing flag's error returns, the object is constructed all the same.
    native->m_pNativeFunction = NativeConstructor;
    TestObject self;
    RValue args[3] = {ObjectValue(native), Real(1), Real(2)};
    {
        ScopedSuppressErrors suppressed;
        RValue made;
        RValue_SetUndefined(&made);
        F_JSNewMVLObject(made, reinterpret_cast<CInstance*>(self.Get()), nullptr, 3, args);
        EXPECT_TRUE(suppressed.Raised());
        ASSERT_EQ(made.kind, VALUE_OBJECT);
        EXPECT_EQ(s_probe.self, made.pObj);
        EXPECT_EQ(s_probe.other, self.Get()) << "other is the caller's self";
        EXPECT_EQ(s_probe.counter, 1);
        EXPECT_EQ(s_probe.kinds.size(), 2u);
    }
    QxObjectBase::FreeToPool(native, false);
}

TEST_F(FunctionCallTest, NewOfNativeConstructorsGoesThroughTheConstructRoutine) {
    TestObject plain;
    CScriptRef* constructible = JS_NewNativeFunction(NativeConstructor, 0, true);
    CScriptRef* plainFunction = JS_NewNativeFunction(NativeConstructor, 0, false);
    RValue unset;
    unset.v64 = 0;
    unset.flags = 0;
    unset.kind = VALUE_UNSET;
    struct Case {
        const char* what;
        std::vector<RValue> args;
        std::string message;
    } cases[] = {
        {"no argument", {}, "Trying to construct something which isn't an object"},
        {"a number", {Real(3)}, "Trying to construct something which isn't an object"},
        {"a plain struct", {ObjectValue(plain.Get())}, "Trying to construct something that isn't a function"},
        {"no construct routine",
         {ObjectValue(plainFunction)},
         "Trying to construct something that does not have a constructor"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        RValue result;
        RValue_SetUndefined(&result);
        EXPECT_EQ(CaptureScriptError(
                      [&] { F_JSNew(result, nullptr, nullptr, int32_t(c.args.size()), c.args.data()); }),
                  c.message);
    }
    RValue result;
    RValue_SetUndefined(&result);
    const auto message = CaptureScriptError([&] { F_JSNew(result, nullptr, nullptr, 1, &unset); });
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find("Trying to find a constructor which does not exist"), std::string::npos)
        << *message;
    RValue_Destroy(&g_JSException.exception);
    RValue_SetUndefined(&g_JSException.exception);
    g_JSException.pending = false;

    RValue args[1] = {ObjectValue(constructible)};
    F_JSNew(result, nullptr, nullptr, 1, args);
    ASSERT_EQ(result.kind, VALUE_OBJECT);
    EXPECT_STREQ(result.pObj->m_pClassName, "Object");
    EXPECT_EQ(result.pObj->m_pPrototype, JS_GetObjectPrototype());
    EXPECT_EQ(s_probe.calls, 0) << "the construct routine makes the struct; the routine itself is not run";
    QxObjectBase::FreeToPool(constructible, false);
    QxObjectBase::FreeToPool(plainFunction, false);
}

TEST_F(FunctionCallTest, ChildConstructorsInheritTheParentsStatics) {
    const int32_t parent = ProbeScript("mvl_Script_Base", CODE_FLAG_CONSTRUCTOR, 0, true);
    Script_StaticStructOf(Script_Get(parent))->AddReal("baseStatic", 1, PROPERTY_DEFAULT);
    // push.e parent; conv.i.v; call @@CopyStatic@@,1; popz; call @@SetStatic@@,0; popz; call probe; ret
    const int32_t child =
        AddScript("mvl_Script_Child",
                  MakeCode({PushE(parent), kConvIV, CallI(1), uint32_t(m_copyStatic), kPopzV, CallI(0),
                            uint32_t(m_setStatic), kPopzV, CallI(0), uint32_t(m_probe), kRetV},
                           0, 0, CODE_FLAG_CONSTRUCTOR, "mvl_Script_Child"),
                  true);
    RValue args[1] = {Real(100000 + child)};
    RValue made;
    RValue_SetUndefined(&made);
    F_JSNewMVLObject(made, nullptr, nullptr, 1, args);
    ASSERT_EQ(made.kind, VALUE_OBJECT);
    QxObjectBase* statics = Script_StaticStructOf(Script_Get(child));
    EXPECT_EQ(made.pObj->m_pPrototype, statics);
    EXPECT_EQ(statics, Script_Get(child)->m_pCode->m_pMethodPrototype) << "script and code share it";
    EXPECT_EQ(statics->m_pPrototype, Script_StaticStructOf(Script_Get(parent)));
    RValue out;
    JS_GetProperty(made.pObj, &out, "baseStatic");
    EXPECT_EQ(out.val, 1.0);
}

TEST_F(FunctionCallTest, StaticBuiltinsOutsideRunningCodeOrWithAMissingScriptAreErrors) {
    TestObject self;
    RValue none;
    RValue_SetUndefined(&none);
    RValue missing = Real(100050);
    EXPECT_EQ(CaptureScriptError([&] { F_JSCopyStatic(none, nullptr, nullptr, 1, &missing); }),
              "@@CopyStatic@@ :: can only be called from running script code");
    EXPECT_EQ(CaptureScriptError([&] {
                  F_JSSetStatic(none, reinterpret_cast<CInstance*>(self.Get()), nullptr, 0, nullptr);
              }),
              "@@SetStatic@@ :: can only be called from running script code");
    EXPECT_EQ(self.Get()->m_pPrototype, nullptr);

    // Inside running code: a script that does not exist, and a script inheriting from itself.
    const int32_t s =
        AddScript("mvl_Script_Loop", MakeCode({PushE(0), kConvIV, CallI(1), uint32_t(m_copyStatic), kRetV}));
    CCode* code = MakeCode({PushE(77), kConvIV, CallI(1), uint32_t(m_copyStatic), kRetV});
    EXPECT_EQ(CaptureScriptError([&] { VM::Exec(code, nullptr, nullptr, nullptr, nullptr, 0, nullptr); }),
              "@@CopyStatic@@ :: script 77 does not exist");
    delete code;
    EXPECT_EQ(CaptureScriptError(
                  [&] { VM::Exec(Script_Get(s)->m_pCode, nullptr, nullptr, nullptr, nullptr, 0, nullptr); }),
              "@@CopyStatic@@ :: mvl_Script_Loop cannot inherit from itself");
}

TEST_F(FunctionCallTest, CallsFromBytecodeFindTheArgumentsObjectInTheSamePlace) {
    // push 5 (argument 0); push 0 (self value: the running self); call the callee maker; callv 1.
    const std::vector<uint32_t> caller = {PushE(5),           kConvIV,  PushE(0), kConvIV, CallI(0),
                                          uint32_t(m_callee), CallV(1), kRetV};
    const int32_t s = ProbeScript("by_callv", CODE_FLAG_USES_ARGUMENTS);
    RValue f = Method(s);
    Function(f)->AddReal("length", 2, 0);
    s_callee = f;
    CCode* code = MakeCode(caller);
    RValue result;
    RValue_SetUndefined(&result);
    VM::Exec(code, nullptr, nullptr, &result, nullptr, 0, nullptr);
    EXPECT_EQ(result.val, 42.0);
    EXPECT_EQ(s_probe.reals, (std::vector<double>{5, -1}));
    ASSERT_NE(s_probe.locals, nullptr);
    const RValue* held = s_probe.locals->FindSlot(LOCALS_ARGUMENTS_SLOT);
    if (s_probe.locals->m_pSlots != nullptr) held = &s_probe.locals->m_pSlots[LOCALS_ARGUMENTS_SLOT];
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(held->kind, VALUE_OBJECT);
    RValue out;
    JS_GetProperty(held->pObj, &out, "0");
    EXPECT_EQ(out.val, 5.0);
    JS_GetProperty(held->pObj, &out, "length");
    EXPECT_EQ(out.val, 2.0);

    // A constructor called through callv without new is refused, and its Locals object goes.
    const int32_t ctor =
        ProbeScript("ctor_by_callv", CODE_FLAG_CONSTRUCTOR | CODE_FLAG_USES_ARGUMENTS, 3, true);
    s_callee = Method(ctor);
    EXPECT_EQ(CaptureScriptError([&] { VM::Exec(code, nullptr, nullptr, &result, nullptr, 0, nullptr); }),
              "calling a constructor directly - constructors should only be called using new");
    delete code;
    RValue_SetUndefined(&s_callee);
}

} // namespace

namespace {

// A variable id looked up by name is kept while the name tables keep their serial, and looked up
// again once it moves (a new table may give the name another id); a name not found yet is looked up
// again on every use, so that it is found once added.
TEST(JSCachedVariableIdTest, KeepsAnIdWhileTheNameTablesKeepTheirSerial) {
    const char* const name = "js_cached_variable_id_test_name";
    JSVariableIdCache cache;
    if (Code_Variable_Find(name) < 0) {
        EXPECT_EQ(JS_CachedVariableId(&cache, name), -1);
    }
    const int32_t id = Code_Variable_FindOrAdd(name);
    ASSERT_GE(id, 0);
    EXPECT_EQ(JS_CachedVariableId(&cache, name), id);
    EXPECT_EQ(cache.serial, g_VariableNamesSerial);
    // Under the same serial the kept id is what the cache gives, without a lookup.
    JSVariableIdCache kept{id + 1, g_VariableNamesSerial};
    EXPECT_EQ(JS_CachedVariableId(&kept, name), id + 1);
    // Under another serial the name is looked up again.
    JSVariableIdCache stale{id + 1, g_VariableNamesSerial - 1};
    EXPECT_EQ(JS_CachedVariableId(&stale, name), id);
    EXPECT_EQ(stale.serial, g_VariableNamesSerial);
}

} // namespace
