// try, catch, finally and throw in assembled games: the compiled form calls the exception builtins,
// the virtual machine resumes at the handler with the caught value on the stack.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Value/Code_Variable.h"
#include "Files/Value/Error.h"
#include "Files/Code/Exception.h"
#include "Files/Code/JS_Function.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Code/ScriptTable.h"
#include "Files/Code/VM.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Instance/Instance.h"
#include "Files/Code/JS_Conversion.h"
#include "Files/Value/JS_Object.h"
#include "Files/Code/JS_Exception.h"
#include "Files/Code/VMInternal_Functions.h"
#include "VMOpsFixture.h"
#include "Files/Variable/Variable_Global.h"
#include "support/InstanceWorld.h"
#include "support/ValueFactory.h"

namespace vm_exception_game_test {

namespace {

// argument count * 100 + argument 0, as the running code sees them.
void ArgsProbe(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    const double first =
        VM_CurrentArgCount() > 0 && VM_CurrentArgs()[0].kind == VALUE_REAL ? VM_CurrentArgs()[0].val : -1;
    RValue_SetReal(&result, VM_CurrentArgCount() * 100 + first);
}

// A struct whose valueOf throws 5, made fresh for each call.
void ThrowFive(RValue& result, CInstance* self, CInstance* other, int32_t, RValue*) {
    RValue five;
    RValue_SetReal(&five, 5);
    F_JSThrow(result, self, other, 1, &five);
}
std::vector<QxObjectBase*> g_madeStructs;
void MakeThrowingStruct(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    JS_NewObject(result, nullptr, nullptr, 0, nullptr);
    CScriptRef* valueOf = JS_NewNativeFunction(ThrowFive, 0, false);
    result.pObj->AddObject("valueOf", valueOf, 7);
    g_madeStructs.push_back(result.pObj);
    g_madeStructs.push_back(valueOf);
}
// JS_ToNumber of argument 0; the status it gave is kept.
int32_t g_toNumberStatus = -1;
void ToNumber(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    g_toNumberStatus = JS_ToNumber(&result, &args[0], false);
}

// The game's unhandled-exception handler reads its argument as the running script sees it: a runtime
// error's "message" gives the number written in it ("boom 7" gives 7), anything else 99.
void StatusFromError(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    int32_t status = 99;
    const RValue* error = VM_CurrentArgCount() == 1 ? &VM_CurrentArgs()[0] : nullptr;
    if (error != nullptr && error->kind == VALUE_OBJECT && error->pObj != nullptr &&
        strcmp(error->pObj->m_pClassName, "QxMVLException") == 0) {
        const RValue* message = error->pObj->FindVariable("message");
        const char* text = message != nullptr ? RValue_StringText(message) : nullptr;
        const char* digits = text != nullptr ? strpbrk(text, "0123456789") : nullptr;
        if (digits != nullptr) status = atoi(digits);
    }
    RValue_SetReal(&result, status);
}

// The abandoned-expression programs: rounds left to run, the depth of the running frame's stack at
// each probe, and an array the test holds whose references the programs push.
int32_t g_roundsLeft = 0;
std::vector<int64_t> g_depths;
RValue g_keptArray = {{0.0}, 0, VALUE_UNDEFINED};
void NextRound(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, g_roundsLeft-- > 0 ? 1 : 0);
}
// Called with no arguments, so args is the stack pointer.
void DepthProbe(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    g_depths.push_back(reinterpret_cast<uint8_t*>(g_CurrentVMExec->fp) - reinterpret_cast<uint8_t*>(args));
    RValue_SetUndefined(&result);
}
void KeptArray(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_Assign(&result, &g_keptArray);
}
void Raise(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    QxError("raised in the middle of an expression");
}

class VMExceptionGameTest : public vmops::VMOpsFixture {
protected:
    void SetUp() override {
        VMOpsFixture::SetUp();
        LoadedGame(true);
        vmprog::Builtin("@@try_hook@@", F_JSTryHook, 2);
        vmprog::Builtin("@@try_unhook@@", F_JSTryUnhook, 0);
        vmprog::Builtin("@@throw@@", F_JSThrow, 1);
        vmprog::Builtin("@@finish_catch@@", F_JSFinishCatch, 0);
        vmprog::Builtin("@@finish_finally@@", F_JSFinishFinally, 0);
        vmprog::Builtin("@@This@@", F_JSThis, 0);
        vmprog::Builtin("$FAIL", F_Fail, 1);
        vmprog::Builtin("args_probe", ArgsProbe, 0);
        vmprog::Builtin("throwing_struct", MakeThrowingStruct, 0);
        vmprog::Builtin("to_number", ToNumber, 1);
    }
    void TearDown() override {
        g_JSException.pending = false;
        g_JSException.unwinding = false;
        g_JSException.handler = nullptr;
        RValue_Destroy(&g_JSException.exception);
        RValue_SetUndefined(&g_JSException.exception);
        for (QxObjectBase* o : g_madeStructs) QxObjectBase::FreeToPool(o, false);
        g_madeStructs.clear();
        VMOpsFixture::TearDown();
    }
};

// try { throw "text" } catch (e) { return e }: the value reaches the catch and the throw's argument
// on the stack is released (the sanitizer build sees a leak otherwise).
TEST_F(VMExceptionGameTest, AThrownStringReachesTheCatch) {
    Load(R"(
.code main
    push.i -1
    conv.i.v
    push.i catch
    conv.i.v
    call.i @@try_hook@@ 2
    popz.v
    push.s "thrown text"
    conv.s.v
    call.i @@throw@@ 1
    popz.v
    push.i.e 0
    conv.i.v
    ret.v
catch:
    call.i @@finish_catch@@ 0
    popz.v
    ret.v
)");
    RValue r = Execute(0);
    ASSERT_EQ(RValue_Kind(&r), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&r), "thrown text");
    RValue_Destroy(&r);
}

// try { throw 5 } catch (e) { return e }
TEST_F(VMExceptionGameTest, AThrowResumesInTheCatchWithTheValue) {
    Load(R"(
.code main
    push.i -1
    conv.i.v
    push.i catch
    conv.i.v
    call.i @@try_hook@@ 2
    popz.v
    push.i.e 5
    conv.i.v
    call.i @@throw@@ 1
    popz.v
    call.i @@try_unhook@@ 0
    popz.v
    push.i.e 0
    conv.i.v
    ret.v
catch:
    call.i @@try_unhook@@ 0
    popz.v
    call.i @@finish_catch@@ 0
    popz.v
    ret.v
)");
    RValue r = Execute(0);
    EXPECT_EQ(RValue_ToInt32(&r), 5);
    EXPECT_FALSE(g_JSException.pending) << "the catch block completed the exception";
    EXPECT_FALSE(g_JSException.unwinding);
}

// try { try { throw 5 } finally { } } catch (e) { return e }: the finally runs, then the same value
// goes on to the outer catch.
TEST_F(VMExceptionGameTest, AFinallyPassesThePendingValueOnToTheOuterHandler) {
    Load(R"(
.var ran global
.code main
    push.i -1
    conv.i.v
    push.i outer
    conv.i.v
    call.i @@try_hook@@ 2
    popz.v
    push.i finally
    conv.i.v
    push.i -1
    conv.i.v
    call.i @@try_hook@@ 2
    popz.v
    push.i.e 5
    conv.i.v
    call.i @@throw@@ 1
    popz.v
    push.i.e 0
    conv.i.v
    ret.v
finally:
    popz.v
    call.i @@try_unhook@@ 0
    popz.v
    push.i.e 1
    conv.i.v
    pop.v.v global.$ran$
    call.i @@finish_finally@@ 0
    popz.v
    push.i.e 99
    conv.i.v
    ret.v
outer:
    call.i @@try_unhook@@ 0
    popz.v
    call.i @@finish_catch@@ 0
    popz.v
    push.g.v $ran$
    add.v.v
    ret.v
)");
    TestObject global;
    QxObjectBase* saved = g_GlobalObject;
    g_GlobalObject = global.Get();
    RValue r = Execute(0);
    g_GlobalObject = saved;
    EXPECT_EQ(RValue_ToInt32(&r), 6) << "5 caught after the finally block set ran = 1";
    EXPECT_FALSE(g_JSException.pending);
}

// A throw two calls deep pops the callees' frames and their try records and resumes in the caller,
// whose argument base and count come back.
TEST_F(VMExceptionGameTest, AThrowInACalleeResumesInTheCallersCatchWithItsArguments) {
    Load(R"(
.code deeper
    push.i.e 5
    conv.i.v
    call.i @@throw@@ 1
    popz.v
    push.i.e -1
    conv.i.v
    ret.v
.code deep args=3
    call.i deeper 0
    ret.v
.code caller args=1
    push.i -1
    conv.i.v
    push.i catch
    conv.i.v
    call.i @@try_hook@@ 2
    popz.v
    push.i.e 3
    conv.i.v
    push.i.e 2
    conv.i.v
    push.i.e 1
    conv.i.v
    call.i deep 3
    popz.v
    push.i.e 0
    conv.i.v
    ret.v
catch:
    call.i @@try_unhook@@ 0
    popz.v
    call.i @@finish_catch@@ 0
    popz.v
    popz.v
    call.i args_probe 0
    ret.v
.code main
    push.i.e 7
    conv.i.v
    call.i caller 1
    ret.v
.script deeper deeper
.script deep deep
.script caller caller
)");
    ASSERT_TRUE(Script_Prepare()) << "the scripts get their code";
    RValue r = Execute(3);
    EXPECT_EQ(r.kind, VALUE_REAL);
    EXPECT_EQ(r.val, 107.0) << "one argument, 7, as the caller had them";
}

// with (obj) { throw 5 } inside a try: the catch, and the rest of the code, run with the try's self,
// not the with-block's instance.
TEST_F(VMExceptionGameTest, TheCatchOfAThrowInsideAWithBlockRunsWithTheTrysSelf) {
    Load(R"(
.code main
    push.i -1
    conv.i.v
    push.i catch
    conv.i.v
    call.i @@try_hook@@ 2
    popz.v
    push.i 100001
    pushenv body_end
body:
    push.i.e 5
    conv.i.v
    call.i @@throw@@ 1
    popz.v
body_end:
    popenv body
    push.i.e 0
    conv.i.v
    ret.v
catch:
    popz.v
    call.i @@finish_catch@@ 0
    popz.v
    call.i @@This@@ 0
    ret.v
)");
    InstanceWorld world;
    CObject* obj = world.AddObject(0, "obj");
    CObject* caller = world.AddObject(1, "caller");
    CInstance* self = world.AddInstance(caller, 100000, INSTANCE_FLAG_CREATED);
    CInstance* inside = world.AddInstance(obj, 100001, INSTANCE_FLAG_CREATED);
    RValue r = Execute(0, self);
    ASSERT_EQ(r.kind, VALUE_OBJECT);
    EXPECT_EQ(r.pObj, static_cast<QxObjectBase*>(self));
    EXPECT_NE(r.pObj, static_cast<QxObjectBase*>(inside));
}

TEST_F(VMExceptionGameTest, AThrowThatNothingCatchesIsRaised) {
    const std::string fail = std::to_string(vmprog::Builtin("$FAIL", F_Fail, 1));
    Load(R"(
.code main
    push.i.e 5
    conv.i.v
    call.i @@throw@@ 1
    popz.v
    push.i.e 0
    conv.i.v
    ret.v
.code fails
    push.i -1
    conv.i.v
    push.i catch
    conv.i.v
    call.i @@try_hook@@ 2
    popz.v
    push.s "boom"
    conv.s.v
    call.i )" +
         fail + R"( 1
    popz.v
    push.i.e 0
    conv.i.v
    ret.v
catch:
    call.i @@finish_catch@@ 0
    popz.v
    ret.v
)");
    const std::optional<std::string> message = ErrorOf(0);
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find("Unable to find a handler for exception 5\n"), std::string::npos) << *message;

    // A runtime error inside a try is caught as its struct.
    RValue r = Execute(1);
    ASSERT_EQ(r.kind, VALUE_OBJECT);
    ASSERT_NE(r.pObj, nullptr);
    EXPECT_STREQ(r.pObj->m_pClassName, "QxMVLException");
    for (const char* member : {"message", "longMessage", "script", "line", "stacktrace"})
        EXPECT_TRUE(r.pObj->HasVariable(member)) << member;
    RValue* text = r.pObj->FindVariable("message");
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(RValue_Kind(text), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(text), "boom");
}

// try { n = real(struct) } catch (e) { return e } where the struct's valueOf throws 5: the conversion
// gives 2 and the value reaches the catch.
TEST_F(VMExceptionGameTest, AValueOfThatThrowsReachesTheHandler) {
    Load(R"(
.code main
    push.i -1
    conv.i.v
    push.i catch
    conv.i.v
    call.i @@try_hook@@ 2
    popz.v
    call.i throwing_struct 0
    call.i to_number 1
    popz.v
    push.i.e 0
    conv.i.v
    ret.v
catch:
    call.i @@finish_catch@@ 0
    popz.v
    ret.v
)");
    g_toNumberStatus = -1;
    RValue r = Execute(0);
    EXPECT_EQ(g_toNumberStatus, 2) << "the conversion stops on the thrown value";
    EXPECT_EQ(RValue_ToInt32(&r), 5);
}

// The try builtin reached under another name (as a function value or an index reaches it) escapes
// the load-time check of its targets: a target that is not an instruction, and arguments that are not
// on the running frame's stack, are errors of the try itself, and a throw after it still lands safely
// in the caller's try.
void TryFromArray(RValue& result, CInstance* self, CInstance* other, int32_t, RValue*) {
    RValue targets[2];
    RValue_SetReal(&targets[0], 0);
    RValue_SetReal(&targets[1], -1);
    F_JSTryHook(result, self, other, 2, targets);
}

TEST_F(VMExceptionGameTest, ATryReachedWithoutTheLoadCheckIsCheckedWhenItRuns) {
    vmprog::Builtin("try_alias", F_JSTryHook, 2);
    vmprog::Builtin("try_from_array", TryFromArray, 0);
    // Offsets: 0 push.i, 8 conv, 12 push.i, 20 conv, 24 the call, ...; 4 and 16 are operands.
    struct Case {
        const char* target;
        const char* expected;
    };
    const Case cases[] = {
        {"4", "names target 4, which is not an instruction of the code"},
        {"-8", "names target -8, which is not an instruction of the code"},
        {"100000", "names target 100000, which is not an instruction of the code"},
        {"2", "names target 2, which is not an instruction of the code"},
    };
    for (const Case& c : cases) {
        Load(std::string(R"(
.code main
    push.i -1
    conv.i.v
    push.i )") + c.target + R"(
    conv.i.v
    call.i try_alias 2
    popz.v
    push.i.e 5
    conv.i.v
    call.i @@throw@@ 1
    popz.v
    push.i.e 0
    conv.i.v
    ret.v
)");
        const std::optional<std::string> message = ErrorOf(0);
        ASSERT_TRUE(message.has_value()) << c.target;
        EXPECT_NE(message->find(c.expected), std::string::npos) << *message;
    }

    // Arguments from an array: the try makes no record; the caller's own try takes the error.
    Load(R"(
.code main
    push.i -1
    conv.i.v
    push.i catch
    conv.i.v
    call.i @@try_hook@@ 2
    popz.v
    call.i try_from_array 0
    popz.v
    push.i.e 5
    conv.i.v
    call.i @@throw@@ 1
    popz.v
    push.i.e 0
    conv.i.v
    ret.v
catch:
    call.i @@finish_catch@@ 0
    popz.v
    ret.v
)");
    RValue r = Execute(0);
    ASSERT_EQ(r.kind, VALUE_OBJECT);
    ASSERT_NE(r.pObj, nullptr);
    RValue* text = r.pObj->FindVariable("message");
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(RValue_Kind(text), VALUE_STRING);
    EXPECT_NE(std::string(RValue_StringText(text)).find("must be the two values just pushed"), std::string::npos)
        << RValue_StringText(text);
    RValue_Destroy(&r);

    // A valid target under the other name still catches.
    Load(R"(
.code main
    push.i -1
    conv.i.v
    push.i catch
    conv.i.v
    call.i try_alias 2
    popz.v
    push.i.e 5
    conv.i.v
    call.i @@throw@@ 1
    popz.v
    push.i.e 0
    conv.i.v
    ret.v
catch:
    call.i @@finish_catch@@ 0
    popz.v
    ret.v
)");
    r = Execute(0);
    EXPECT_EQ(RValue_ToInt32(&r), 5);
    RValue_Destroy(&r);
}

// exception_unhandled_handler given a script's index: an error that nothing catches reaches the
// top-level guard, the script is called with the error's value and what it returns is the exit
// status.
TEST_F(VMExceptionGameTest, AHandlerScriptGetsTheUncaughtValueAndItsResultIsTheExitStatus) {
    vmprog::Builtin("exception_unhandled_handler", F_ExceptionUnhandledHandler, 1);
    vmprog::Builtin("status_from_error", StatusFromError, 0);
    Load(R"(
.code handler args=1
    call.i status_from_error 0
    ret.v
.code fails
    push.i 100000
    conv.i.v
    call.i exception_unhandled_handler 1
    popz.v
    push.s "boom 7"
    conv.s.v
    call.i $FAIL 1
    popz.v
    push.i.e 0
    conv.i.v
    ret.v
.code throws
    push.i 100000
    conv.i.v
    call.i exception_unhandled_handler 1
    popz.v
    push.i.e 5
    conv.i.v
    call.i @@throw@@ 1
    popz.v
    push.i.e 0
    conv.i.v
    ret.v
.script handler handler
)");
    ASSERT_TRUE(Script_Prepare());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto run = [this](int32_t code) {
        VM_TopLevelGuard([&] {
            RValue r = Execute(code);
            RValue_Destroy(&r);
        });
    };
    EXPECT_EXIT(run(1), testing::ExitedWithCode(7), "") << "the runtime error's struct reached the script";
    EXPECT_EXIT(run(2), testing::ExitedWithCode(5), "")
        << "a plain 5 arrives as the error \"Unable to find a handler for exception 5\"";
}

// A caught error abandons the expression it was in: the values that expression (and every frame
// between the raise and the catch) had pushed are released, so the stack holds no reference when the
// catch runs. Each program runs its shape in a loop of try and catch; a probe takes the stack's
// depth before each try and after each catch; the test's own references of an array and a string
// are the only ones left afterwards.
TEST_F(VMExceptionGameTest, ACaughtErrorReleasesWhatTheAbandonedExpressionPushed) {
    vmprog::Builtin("next_round", NextRound, 0);
    vmprog::Builtin("depth_probe", DepthProbe, 0);
    vmprog::Builtin("kept_array", KeptArray, 0);
    vmprog::Builtin("raise", Raise, 0);
    const std::string keptString = Operand("m:kept:held text");
    struct Case {
        const char* name;
        std::string body;    // runs inside the try on an empty stack; what it raises is caught
        std::string scripts; // further code entries, declared as scripts
        int32_t rounds;
    };
    const std::string scripts = R"(
.code thrower
    push.i.e 5
    conv.i.v
    call.i @@throw@@ 1
    popz.v
    push.i.e 0
    conv.i.v
    ret.v
.code middle
)" + keptString + R"(
    push.s "a string reference"
    call.i thrower 0
    popz.v
    popz.s
    popz.v
    push.i.e 0
    conv.i.v
    ret.v
.code middle_raises
    call.i kept_array 0
    push.i.e 7
)" + keptString + R"(
    call.i raise 0
    popz.v
    popz.v
    popz.i
    popz.v
    push.i.e 0
    conv.i.v
    ret.v
.script thrower thrower
.script middle middle
.script middle_raises middle_raises
)";
    const Case cases[] = {
        // [1, 2] + f(), f throwing.
        {"array and a throwing call", R"(
    call.i kept_array 0
    call.i thrower 0
    add.v.v
    popz.v
)", scripts, 3},
        // o.m(kept, raise(), s): the arguments pushed last first, the second one's builtin raises.
        {"method call whose second argument raises", keptString + R"(
    call.i raise 0
    call.i kept_array 0
    call.i @@This@@ 0
    push.i.e 0
    conv.i.v
    call.v 3
    popz.v
)", scripts, 3},
        // The throw two frames down, past a frame holding a string value and a string reference.
        {"throw two frames down", R"(
    call.i kept_array 0
    push.d 1.5
    call.i middle 0
    popz.v
    popz.d
    popz.v
)", scripts, 3},
        // A runtime error raised by a builtin one frame down, whose frame holds a raw number too.
        {"builtin error one frame down", R"(
    call.i kept_array 0
    call.i middle_raises 0
    add.v.v
    popz.v
)", scripts, 3},
        // The throw in the try's own frame, on top of what it pushed.
        {"throw in the try's frame", R"(
    call.i kept_array 0
)" + keptString + R"(
    push.i.e 5
    conv.i.v
    call.i @@throw@@ 1
    popz.v
    popz.v
    popz.v
)", scripts, 3},
        // with (obj) { x = kept + f() }, below a value pushed before the block.
        {"throw inside a with-block", keptString + R"(
    push.i 100001
    pushenv body_end
body:
    call.i kept_array 0
    call.i thrower 0
    add.v.v
    popz.v
body_end:
    popenv body
    popz.v
)", scripts, 3},
        // Many rounds: the references come back every time.
        {"ten thousand rounds", R"(
    call.i kept_array 0
    call.i middle 0
    add.v.v
    popz.v
)", scripts, 10000},
    };
    InstanceWorld world;
    CObject* obj = world.AddObject(0, "obj");
    world.AddInstance(obj, 100001, INSTANCE_FLAG_CREATED);
    g_keptArray.pArray = Array_Create();
    g_keptArray.flags = 0;
    g_keptArray.kind = VALUE_ARRAY;
    struct DropArray {
        ~DropArray() {
            RValue_Destroy(&g_keptArray);
            RValue_SetUndefined(&g_keptArray);
        }
    } dropArray;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(R"(
.code main
loop:
    call.i next_round 0
    conv.v.b
    bf done
    call.i depth_probe 0
    popz.v
    push.i -1
    conv.i.v
    push.i catch
    conv.i.v
    call.i @@try_hook@@ 2
    popz.v
)" + c.body + R"(
    call.i @@try_unhook@@ 0
    popz.v
    b loop
catch:
    call.i @@try_unhook@@ 0
    popz.v
    call.i @@finish_catch@@ 0
    popz.v
    popz.v
    call.i depth_probe 0
    popz.v
    b loop
done:
    push.i.e 0
    conv.i.v
    ret.v
)" + c.scripts);
        ASSERT_TRUE(Script_Prepare());
        g_roundsLeft = c.rounds;
        g_depths.clear();
        RValue r = Execute(0);
        RValue_Destroy(&r);
        ASSERT_EQ(g_depths.size(), size_t(c.rounds) * 2) << "every round reached its catch";
        for (size_t i = 1; i < g_depths.size(); ++i) ASSERT_EQ(g_depths[i], g_depths[0]) << "probe " << i;
        EXPECT_EQ(g_keptArray.pArray->m_refCount.load(), 1) << "the stack kept references of the array";
        // (Made by the first program that pushes it.)
        if (vmops::g_kept != nullptr) {
            EXPECT_EQ(vmops::g_kept->m_refCount.load(), 1) << "the stack kept references of the string";
        }
    }
}

// A method called from native code whose try catches a throw in its own first frame, then reports the
// arguments it sees there: the call that notes the entry, the calls that take it and the general entry
// all see the one argument handed in, and leave it as it was (the sanitizer build sees a leak if an
// argument or a slot were lost on the way out).
TEST_F(VMExceptionGameTest, AMethodCalledFromNativeCodeCatchesInItsFirstFrameOnEveryRoad) {
    Load(R"(
.code step args=1
    push.i -1
    conv.i.v
    push.i catch
    conv.i.v
    call.i @@try_hook@@ 2
    popz.v
    push.i.e 5
    conv.i.v
    call.i @@throw@@ 1
    popz.v
    push.i.e 0
    conv.i.v
    ret.v
catch:
    call.i @@try_unhook@@ 0
    popz.v
    call.i @@finish_catch@@ 0
    popz.v
    popz.v
    call.i args_probe 0
    ret.v
.code main
    push.i.e 0
    conv.i.v
    ret.v
.script step step
)");
    ASSERT_TRUE(Script_Prepare());
    const int32_t script = Script_FindIndex("step");
    ASSERT_GE(script, 0);
    RValue made[2];
    RValue_SetUndefined(&made[0]);
    RValue_SetReal(&made[1], 100000 + script);
    RValue method;
    RValue_SetUndefined(&method);
    F_Method(method, nullptr, nullptr, 2, made);
    ASSERT_EQ(method.kind, VALUE_OBJECT);
    RValue argument;
    RValue_SetReal(&argument, 30);
    RValue* pointers[1] = {&argument};
    // (The first call notes the entry; the others take the noted road.)
    for (int32_t round = 1; round <= 3; ++round) {
        RValue result;
        RValue_SetUndefined(&result);
        EXPECT_EQ(Method_CallSelf(nullptr, &result, &method, 1, pointers), METHOD_DONE) << round;
        EXPECT_EQ(result.kind, VALUE_REAL) << round;
        EXPECT_EQ(result.val, 130.0) << "one argument, 30, round " << round;
        EXPECT_EQ(argument.kind, VALUE_REAL) << round;
        EXPECT_EQ(argument.val, 30.0) << round;
    }
    RValue general;
    RValue_SetUndefined(&general);
    VM::Exec(Script_Get(script)->m_pCode, nullptr, nullptr, &general, nullptr, 1, &argument);
    EXPECT_EQ(general.kind, VALUE_REAL);
    EXPECT_EQ(general.val, 130.0) << "the general entry";
    EXPECT_FALSE(g_JSException.unwinding);
    QxObjectBase::FreeToPool(method.pObj, false);
}

} // namespace

} // namespace vm_exception_game_test
