/*
 * Checks the thrown error value from its creation to the report that ends the process when no
 * script catches it. RuntimeError builds the struct, and Unhandled passes a value to
 * VM_UnhandledException inside a death test's child, since that call exits: with status 1 by
 * default, or with the result of the handler in g_UnhandledExceptionHandler. Other tests follow
 * reference counts through RValue copies, above all the RValueCopies guard that holds a call's
 * arguments. The handler and the script and function tables are global, so the tests that fill the
 * tables empty them again.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Exception.h"
#include "Files/Code/JS_Exception.h"
#include "Files/Script/Script_Main.h"
#include "Files/Value/Array.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "support/ErrorStateFixture.h"
#include "support/ValueFactory.h"

namespace {

// Allocates with QX_MALLOC because QxMVLException_Create releases the stack lines it is given, so
// they must come from the same memory manager.
char* Copy(const char* text) {
    size_t n = strlen(text) + 1;
    char* p = static_cast<char*>(QX_MALLOC(n));
    memcpy(p, text, n);
    return p;
}

// Gives a marker for a null value, another kind or a string without text, so a missing member
// fails the comparison instead of crashing.
std::string Text(const RValue* v) {
    return v != nullptr && (v->kind & KIND_MASK) == VALUE_STRING && RValue_StringText(v)
               ? RValue_StringText(v)
               : "<none>";
}

class ExceptionTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        // Each test starts and ends without a handler, since one left behind would decide the exit
        // status of the next test.
        RValue_SetUndefined(&g_UnhandledExceptionHandler);
    }
    void TearDown() override {
        RValue_SetUndefined(&g_UnhandledExceptionHandler);
        ErrorStateFixture::TearDown();
    }

    // A runtime error's value, as the error raiser throws it.
    static RValue RuntimeError(const char* message, const char* longMessage, int32_t lines) {
        // Two lines are always allocated, but just the first `lines` of them are handed over.
        char* stack[2] = {Copy("inner (line 4)"), Copy("outer")};
        RValue v;
        QxMVLException_Create(&v, nullptr, nullptr, message, longMessage, "inner", 4, stack, lines);
        for (int32_t i = 0; i < 2; ++i) {
            if (i < lines) {
                EXPECT_EQ(stack[i], nullptr) << "handed-in lines are released and cleared";
            } else {
                // A line that was not handed over still belongs to this helper.
                QX_FREE(stack[i]);
            }
        }
        return v;
    }

    // Runs the unhandled-exception report in a child with its standard output on standard error, where
    // the death test reads it.
    static void Unhandled(const RValue* v) {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        VM_UnhandledException(v);
    }
};

TEST_F(ExceptionTest, RuntimeErrorStructHasItsClassPrototypeAndMembers) {
    RValue v = RuntimeError("msg", "long msg", 2);
    ASSERT_EQ(v.kind, VALUE_OBJECT);
    QxObjectBase* error = v.pObj;
    EXPECT_STREQ(error->m_pClassName, "QxMVLException");
    ASSERT_NE(error->m_pPrototype, nullptr);
    // The prototype carries the class name in double brackets, and "toString" is found there,
    // marked internal, while the message members are looked up on the error itself.
    EXPECT_STREQ(error->m_pPrototype->m_pClassName, "[[QxMVLException]]");
    EXPECT_EQ(error->m_pPrototype->m_objectKind, OBJECT_KIND_PROTOTYPE);
    RValue* toString = error->m_pPrototype->FindVariable("toString");
    ASSERT_NE(toString, nullptr);
    EXPECT_EQ(toString->kind, VALUE_OBJECT);
    EXPECT_EQ(toString->flags, PROPERTY_INTERNAL);

    EXPECT_EQ(Text(error->FindVariable("message")), "msg");
    EXPECT_EQ(Text(error->FindVariable("longMessage")), "long msg");
    EXPECT_EQ(Text(error->FindVariable("script")), "inner");
    RValue* line = error->FindVariable("line");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->kind, VALUE_REAL);
    EXPECT_EQ(line->val, 4.0);
    RValue* stack = error->FindVariable("stacktrace");
    ASSERT_NE(stack, nullptr);
    ASSERT_EQ(stack->kind, VALUE_ARRAY);
    ASSERT_EQ(Array_GetLength(stack->pArray), 2);
    EXPECT_EQ(Text(Array_GetElement(stack->pArray, 0)), "inner (line 4)");
    EXPECT_EQ(Text(Array_GetElement(stack->pArray, 1)), "outer");

    // With no lines handed over, stacktrace is the number 0, so a reader must check its kind
    // before using it as an array.
    RValue none = RuntimeError("m", "l", 0);
    RValue* zero = none.pObj->FindVariable("stacktrace");
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->kind, VALUE_REAL);
    EXPECT_EQ(zero->val, 0.0);
}

TEST_F(ExceptionTest, CopyWithRefTakesReferencesAndNeverCopiesOwnership) {
    RValue s;
    QxCreateString(&s, "shared");
    RValue copy;
    RValue_CopyWithRef(&copy, &s);
    // The string is shared, not duplicated: both values point at the same text, and its count
    // rises from 1 to 2.
    EXPECT_EQ(copy.pRefString, s.pRefString);
    EXPECT_EQ(s.pRefString->m_refCount.load(), 2);
    RValue_Destroy(&copy);
    RValue_Destroy(&s);

    int target = 0;
    RValue owned;
    owned.ptr = &target;
    // The copy loses the owned flag and keeps the writable one. If both values were marked as
    // owners, both would answer for the same memory.
    owned.flags = RVALUE_FLAG_OWNED | RVALUE_FLAG_WRITABLE;
    owned.kind = VALUE_PTR;
    RValue_CopyWithRef(&copy, &owned);
    EXPECT_EQ(copy.ptr, &target);
    EXPECT_EQ(copy.flags, RVALUE_FLAG_WRITABLE);

    RValue real;
    RValue_SetReal(&real, -2.5);
    real.flags = 5;
    RValue_CopyWithRef(&copy, &real);
    // A number is compared by its bits, and its flags come across unchanged.
    EXPECT_EQ(copy.v64, real.v64);
    EXPECT_EQ(copy.flags, 5);
    EXPECT_EQ(copy.kind, VALUE_REAL);
}

// A call's use of its argument copies: checks what the copies hold, then releases one copy and stores
// `stored` into another, as a callee may; then returns, or raises a script error with the copies held.
template <class Source>
void UseArgumentCopies(Source source, std::vector<RValue>& values, RValue* stored, bool raise) {
    const auto count = int32_t(values.size());
    // The guard takes one reference for each argument, so every string counts 2: the caller's and
    // the copy's.
    RValueCopies copies(source, count);
    RValue* got = copies.Get();
    for (int32_t i = 0; i < count; ++i) {
        EXPECT_EQ(got[i].kind, VALUE_STRING);
        EXPECT_EQ(got[i].pRefString, values[size_t(i)].pRefString);
        EXPECT_EQ(values[size_t(i)].pRefString->m_refCount.load(), 2) << "copy " << i << " holds a reference";
    }
    // The changes below need two slots, so the cases with 0 or 1 arguments just check the copies.
    if (count > 1) {
        RValue_Destroy(&got[0]);
        // The slot must stop naming the released string, or the guard would release it a second
        // time when the scope ends.
        RValue_SetUndefined(&got[0]);
        // Storing releases the argument copied into slot 1 and takes a reference to `stored`,
        // which is why the counts below are 1, 1 and 2.
        RValue_Assign(&got[1], stored);
        EXPECT_EQ(values[0].pRefString->m_refCount.load(), 1);
        EXPECT_EQ(values[1].pRefString->m_refCount.load(), 1);
        EXPECT_EQ(stored->pRefString->m_refCount.load(), 2);
    }
    if (raise) {
        QxMVLException e;
        RValue_SetReal(&e.m_value, 1);
        // Thrown while `copies` is alive, so the guard's destructor runs during unwinding.
        throw e;
    }
}

// The argument copies of a call hold their own references while the scope lasts; whatever the callee
// left in them is released when the scope ends, on return and when an error unwinds alike.
TEST_F(ExceptionTest, ArgumentCopiesHoldTheirOwnReferencesUntilTheScopeEnds) {
    // The counts 16 and 17 sit on either side of the guard's own space. Both ways of handing in
    // the arguments are tried across that border, with and without an error.
    struct Case {
        int32_t count; // 16 copies live in the guard, more in a block of their own
        bool pointers; // handed in as an array of pointers rather than an array of values
        bool raise;
    } cases[] = {
        {0, false, false},  {1, false, false}, {3, true, false},  {16, false, false}, {16, true, true},
        {17, false, false}, {17, true, false}, {40, false, true}, {40, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + (c.pointers ? " pointers" : " values") +
                     (c.raise ? ", raising" : ""));
        // Sized once and not grown later, so the pointers collected below stay valid.
        std::vector<RValue> values(size_t(c.count));
        std::vector<RValue*> pointers;
        for (RValue& v : values) {
            QxCreateString(&v, "argument");
            pointers.push_back(&v);
        }
        RValue stored;
        QxCreateString(&stored, "stored by the callee");
        bool raised = false;
        try {
            if (c.pointers)
                UseArgumentCopies(static_cast<RValue* const*>(pointers.data()), values, &stored, c.raise);
            else
                UseArgumentCopies(static_cast<const RValue*>(values.data()), values, &stored, c.raise);
        } catch (QxMVLException& e) {
            raised = true;
            // The guard is already gone when the handler runs; the thrown value is released here,
            // and the counts below show what the unwinding released.
            RValue_Destroy(&e.m_value);
        }
        EXPECT_EQ(raised, c.raise);
        for (RValue& v : values) {
            EXPECT_EQ(v.pRefString->m_refCount.load(), 1) << "the copy's reference is released";
            RValue_Destroy(&v);
        }
        EXPECT_EQ(stored.pRefString->m_refCount.load(), 1) << "what the callee stored is released";
        RValue_Destroy(&stored);
    }
}

TEST_F(ExceptionTest, UnhandledRuntimeErrorIsReportedBetweenRulesAndExitsWithOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RValue v = RuntimeError("msg", "ERROR in action number 1\nboom\n", 2);
    std::string rule(92, '#');
    // The text is used as a regular expression, hence the escaped brackets. The long message comes
    // between two rules of 92 "#", followed by the stack lines and an empty line.
    std::string expected = "ERROR!!! :: " + rule + "\nERROR in action number 1\nboom\n" + rule +
                           "\ninner \\(line 4\\)\nouter\n\n";
    EXPECT_EXIT(Unhandled(&v), testing::ExitedWithCode(1), "^" + expected + "$");
}

// A thrown value that is no error struct is printed as text without rules or stack: the number 5
// comes out as "5". The status is still 1.
TEST_F(ExceptionTest, UnhandledPlainValuesAreReportedAsText) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RValue five;
    RValue_SetReal(&five, 5);
    EXPECT_EXIT(Unhandled(&five), testing::ExitedWithCode(1), "^ERROR!!! :: 5\n\n$");
    RValue text;
    QxCreateString(&text, "thrown text");
    EXPECT_EXIT(Unhandled(&text), testing::ExitedWithCode(1), "^ERROR!!! :: thrown text\n\n$");
    RValue_Destroy(&text);
}

// With a handler set, its result becomes the exit status: 42 leads to 0, so an unhandled exception
// can even end the process with success, and 43 leads to 7.
TEST_F(ExceptionTest, TheGameHandlerDecidesTheExitStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The handler answers 0 for the value 42 and 7 for anything else.
    CScriptRef* function = JS_NewNativeFunction(
        [](RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
            // The checks on count and kind make the answer 0 prove that exactly the thrown number
            // arrived.
            const bool seen = argc == 1 && args[0].kind == VALUE_REAL && args[0].val == 42;
            RValue_SetReal(&result, seen ? 0.0 : 7.0);
        },
        1, false);
    g_UnhandledExceptionHandler.pObj = function;
    g_UnhandledExceptionHandler.flags = 0;
    g_UnhandledExceptionHandler.kind = VALUE_OBJECT;
    RValue value;
    RValue_SetReal(&value, 42);
    EXPECT_EXIT(Unhandled(&value), testing::ExitedWithCode(0), "");
    RValue_SetReal(&value, 43);
    EXPECT_EXIT(Unhandled(&value), testing::ExitedWithCode(7), "");
}

// Handlers given by index (a script compiled ahead of time, a builtin): each answers the thrown number
// less an offset of its own, so the exit status shows both that the value arrived and that the
// handler's result decided.
RValue& ScriptHandler(CInstance*, CInstance*, RValue& result, int32_t argc, RValue** args) {
    // Compiled scripts get their arguments as pointers, builtins as an array of values. An answer
    // of 99 means the thrown number did not arrive as the single argument.
    RValue_SetReal(&result, argc == 1 && args[0]->kind == VALUE_REAL ? args[0]->val - 40 : 99);
    return result;
}
void BuiltinHandler(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, argc == 1 && args[0].kind == VALUE_REAL ? args[0].val - 30 : 99);
}

TEST_F(ExceptionTest, AHandlerGivenByIndexGetsTheValueAndItsResultIsTheExitStatus) {
    // (A bytecode script as the handler runs in the virtual machine's exception tests.)
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both tables are emptied before anything is added, so the ids used below do not depend on
    // earlier tests.
    Script_Free();
    auto* script = new CScript("on_unhandled");
    // The script points at this local record, so the script must be freed before the test returns.
    CompiledFunctionRecord record = {"mvl_Script_on_unhandled", ScriptHandler, nullptr};
    script->m_pCompiledFunction = &record;
    // SCRIPT_ID_BASE keeps script ids apart from builtin indices, which start at 0; the same
    // handler call accepts either number.
    const int32_t scriptId = SCRIPT_ID_BASE + Script_Add(script);
    Function_FreeAll();
    Function_Add("builtin_handler", BuiltinHandler, 1, false);
    // Sets a handler through the script function and returns that function's result, which is the
    // handler that was set before.
    auto install = [](double index) {
        RValue argument;
        RValue_SetReal(&argument, index);
        RValue previous;
        RValue_SetUndefined(&previous);
        F_ExceptionUnhandledHandler(previous, nullptr, nullptr, 1, &argument);
        return previous;
    };

    RValue previous = install(scriptId);
    EXPECT_EQ(previous.kind, VALUE_UNDEFINED);
    ASSERT_EQ(g_UnhandledExceptionHandler.kind, VALUE_OBJECT);
    ASSERT_NE(g_UnhandledExceptionHandler.pObj, nullptr);
    // The index is not stored as a number: it is turned into a method value that refers to the
    // script.
    ASSERT_EQ(g_UnhandledExceptionHandler.pObj->m_objectKind, OBJECT_KIND_METHOD);
    EXPECT_EQ(static_cast<CScriptRef*>(g_UnhandledExceptionHandler.pObj)->m_pScript, script);
    RValue value;
    RValue_SetReal(&value, 42);
    // 42 less the script's offset of 40 gives 2, and 45 below gives 5.
    EXPECT_EXIT(Unhandled(&value), testing::ExitedWithCode(2), "");
    RValue_SetReal(&value, 45);
    EXPECT_EXIT(Unhandled(&value), testing::ExitedWithCode(5), "");

    // Builtin index 0: the method value made for it calls the builtin.
    RValue scriptHandler = install(0);
    ASSERT_EQ(scriptHandler.kind, VALUE_OBJECT) << "the script's handler is handed back";
    EXPECT_EQ(static_cast<CScriptRef*>(scriptHandler.pObj)->m_pScript, script);
    // 33 less the builtin's offset of 30 gives 3; the script's handler would have given another
    // status.
    RValue_SetReal(&value, 33);
    EXPECT_EXIT(Unhandled(&value), testing::ExitedWithCode(3), "");

    // Undoes the registrations while `record` is still alive.
    Function_FreeAll();
    Script_Free();
    Code_ShutdownHook();
}

// An error raised inside the handler replaces the first one in the report, and the process still
// ends with status 1 instead of calling the handler again without end.
TEST_F(ExceptionTest, AHandlerThatRaisesIsReportedTheDefaultWay) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CScriptRef* function = JS_NewNativeFunction(
        [](RValue&, CInstance*, CInstance*, int32_t, RValue*) { QxError("handler failed"); }, 1, false);
    g_UnhandledExceptionHandler.pObj = function;
    g_UnhandledExceptionHandler.flags = 0;
    g_UnhandledExceptionHandler.kind = VALUE_OBJECT;
    RValue value;
    RValue_SetReal(&value, 1);
    EXPECT_EXIT(Unhandled(&value), testing::ExitedWithCode(1), "handler failed");
}

TEST_F(ExceptionTest, TheTopLevelGuardReportsWhatEscapes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int ran = 0;
    // A body that raises nothing runs once, and the guard returns normally.
    VM_TopLevelGuard([&] { ++ran; });
    EXPECT_EQ(ran, 1);
    // The raise happens in the child, where the guard reports the escaped error and exits.
    // Standard output goes to standard error first, because a death test matches the latter.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            VM_TopLevelGuard([] { QxError("escaped"); });
        },
        testing::ExitedWithCode(1), "escaped");
}

} // namespace
