// The unhandled-exception handler, the runtime's ReferenceError and instanceof's missing operands,
// called directly as bytecode calls them, with the collector present.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "CollectorFixture.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Exception.h"
#include "Files/Code/JS_Exception.h"
#include "Files/Code/VM.h"
#include "Files/Code/VMInternal_Functions.h"
#include "Files/Value/Array.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/RValue.h"
#include "support/CaptureStdout.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace {

using collector_test::CollectorTest;

std::string TextOf(const RValue& v) {
    const char* t = RValue_StringText(&v);
    return t != nullptr ? t : "<null>";
}

// The handler and the pending exception are globals, so each test has to leave them empty.
// TearDown releases each value first and then sets it to undefined, so that no released reference
// stays behind in a global.
class ExceptionBuiltinsTest : public CollectorTest {
protected:
    void TearDown() override {
        RValue_Destroy(&g_UnhandledExceptionHandler);
        RValue_SetUndefined(&g_UnhandledExceptionHandler);
        g_JSException.pending = false;
        g_JSException.unwinding = false;
        RValue_Destroy(&g_JSException.exception);
        RValue_SetUndefined(&g_JSException.exception);
        Function_FreeAll();
        CollectorTest::TearDown();
    }
    // Calls the builtin as bytecode would; the arguments are released however the call ends.
    static RValue Call(BuiltinFunction f, std::vector<RValue> args) {
        // Releases the arguments from a destructor because the builtin may leave by a C++
        // exception, as the throw test below relies on. It refers to the caller's vector by
        // reference, so args must outlive it, which a parameter of the same function does.
        struct Release {
            std::vector<RValue>& args;
            ~Release() {
                for (RValue& a : args) RValue_Destroy(&a);
            }
        } release{args};
        RValue result;
        RValue_SetUndefined(&result);
        f(result, nullptr, nullptr, int32_t(args.size()), args.empty() ? nullptr : args.data());
        return result;
    }
};

TEST_F(ExceptionBuiltinsTest, InstanceofWithANullConstructorIsFalseAndAMissingOperandAReferenceError) {
    // The constructor comes first and the value under test second, the reverse of the order in
    // script. The first argument here is an object value whose pointer is null, and that answers
    // false without an error.
    RValue result = Call(F_JSInstanceof, {OfKind(VALUE_OBJECT), ObjectValue(NewStruct())});
    EXPECT_EQ(result.kind, VALUE_BOOL);
    EXPECT_EQ(result.val, 0.0);
    std::optional<std::string> lhs = CaptureScriptError([] {
        // An unset second argument stands for a left operand that does not exist. Its error comes
        // before the null constructor could make the answer false.
        RValue r = Call(F_JSInstanceof, {OfKind(VALUE_OBJECT), OfKind(VALUE_UNSET)});
        RValue_Destroy(&r);
    });
    ASSERT_TRUE(lhs.has_value()) << "no handler anywhere: the ReferenceError is raised";
    EXPECT_NE(lhs->find("lhs of instanceof does not exist"), std::string::npos) << *lhs;
}

TEST_F(ExceptionBuiltinsTest, TheRuntimesReferenceErrorHasItsMembersAndNoPrototype) {
    RValue message = Str("gone");
    RValue error;
    RValue_SetUndefined(&error);
    JS_NewError("ReferenceError", nullptr, &error, 1, &message);
    RValue_Destroy(&message);
    ASSERT_EQ(error.kind, VALUE_OBJECT);
    QxObjectBase* e = error.pObj;
    EXPECT_STREQ(e->m_pClassName, "Error");
    EXPECT_EQ(e->m_pPrototype, nullptr);
    // Each member must be a string with no property flags set, on the error struct itself or
    // nowhere, as it has no prototype to inherit from.
    for (const char* member : {"message", "name", "callstack"}) {
        RValue* slot = e->FindVariable(member);
        ASSERT_NE(slot, nullptr) << member;
        EXPECT_EQ(RValue_Kind(slot), VALUE_STRING) << member;
        EXPECT_EQ(slot->flags, 0) << member;
    }
    EXPECT_EQ(TextOf(*e->FindVariable("message")), "gone");
    EXPECT_EQ(TextOf(*e->FindVariable("name")), "ReferenceError");
}

TEST_F(ExceptionBuiltinsTest, TheUnhandledExceptionHandlerIsARootWhileInstalled) {
    QxObjectBase* function = JS_NewNativeFunction(F_JSNull, 0, false);
    AliveWatch watch(function);
    RValue previous = Call(F_ExceptionUnhandledHandler, {ObjectValue(function)});
    EXPECT_EQ(previous.kind, VALUE_UNDEFINED);
    // Call has released its argument by now, so the installed handler is what keeps the function
    // alive through this collection.
    GC_Collect(4);
    EXPECT_TRUE(watch.Alive()) << "the installed handler is kept";
    RValue returned = Call(F_ExceptionUnhandledHandler, {OfKind(VALUE_UNDEFINED)});
    ASSERT_EQ(returned.kind, VALUE_OBJECT);
    EXPECT_EQ(returned.pObj, function) << "undefined returns the previous handler";
    EXPECT_EQ(g_UnhandledExceptionHandler.kind, VALUE_UNDEFINED) << "and clears it";
    // The returned value is given up before collecting, so that the earlier installation is the
    // only thing that could still hold the function.
    RValue_Destroy(&returned);
    GC_Collect(4);
    EXPECT_FALSE(watch.Alive()) << "a replaced handler is no longer a root";
}

TEST_F(ExceptionBuiltinsTest, AnUnusableHandlerIsRefused) {
    struct Row {
        RValue value;
        const char* message;
    };
    // Numbers are taken as script indices and refused when no such script exists, with the number
    // quoted as it was passed in: 100000 + 12345 is reported as 112345. Other values, a plain
    // struct among them, are refused for not being callable.
    const std::vector<Row> rows = {
        {Real(-1), "attempting to call invalid function with script index -1"},
        {Real(100000 + 12345), "attempting to call invalid function with script index 112345"},
        {Str("f"), "argument needs to be callable"},
        {OfKind(VALUE_NULL), "argument needs to be callable"},
        {ObjectValue(NewStruct()), "argument needs to be callable"},
    };
    for (const Row& row : rows) {
        RValue value = row.value;
        std::optional<std::string> message = CaptureScriptError([&] {
            RValue r = Call(F_ExceptionUnhandledHandler, {value});
            RValue_Destroy(&r);
        });
        ASSERT_TRUE(message.has_value()) << row.message;
        EXPECT_NE(message->find(row.message), std::string::npos) << *message;
    }
    // Checked after all rows: a refused value must not have reached the global, even for a moment
    // that outlasts its error.
    EXPECT_EQ(g_UnhandledExceptionHandler.kind, VALUE_UNDEFINED) << "nothing was installed";
}

TEST_F(ExceptionBuiltinsTest, TryHooksWithoutARunningExecutionDoNothing) {
    VMExec* saved = g_CurrentVMExec;
    // With no current execution there is no frame to record a try in, so both hooks must return
    // without touching one. The saved pointer goes back before the checks.
    g_CurrentVMExec = nullptr;
    RValue hook = Call(F_JSTryHook, {Real(8), Real(-1)});
    RValue unhook = Call(F_JSTryUnhook, {});
    g_CurrentVMExec = saved;
    EXPECT_EQ(hook.kind, VALUE_UNDEFINED);
    EXPECT_EQ(unhook.kind, VALUE_UNDEFINED);
}

// A runtime error's struct that no try takes is not turned into text: it leaves as the native
// exception carrying that same struct, for the top-level guard to report.
TEST_F(ExceptionBuiltinsTest, AThrownRuntimeErrorThatNothingCatchesLeavesAsItself) {
    RValue error;
    QxMVLException_Create(&error, nullptr, nullptr, "boom", "long boom", "script", 3, nullptr, 0);
    QxObjectBase* thrown = error.pObj;
    VMExec* saved = g_CurrentVMExec;
    // Without a running execution no try block can take the value, which forces the throw onto its
    // native road.
    g_CurrentVMExec = nullptr;
    // Stays empty when nothing is caught, which tells a throw that simply returned from one that
    // carried a wrong value.
    std::optional<RValue> left;
    try {
        RValue r = Call(F_JSThrow, {error});
        RValue_Destroy(&r);
    } catch (QxMVLException& e) {
        // Copied out because the exception object ends with this handler, while the checks come
        // after it.
        left = e.m_value;
    }
    g_CurrentVMExec = saved;
    ASSERT_TRUE(left.has_value()) << "no native exception left the throw";
    EXPECT_EQ(left->kind, VALUE_OBJECT);
    // The same pointer, not just equal members: the struct must pass through unconverted.
    EXPECT_EQ(left->pObj, thrown);
    // That flag announces a throw on its way to an outer script handler; here the native exception
    // does the carrying, so it must stay clear.
    EXPECT_FALSE(g_JSException.unwinding);
    RValue_Destroy(&*left);
}

} // namespace
