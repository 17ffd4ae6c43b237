// The builtin `method`: what its first argument binds (nothing, an object, or the instance a number
// or reference names), and that a method bound to an instance runs with that instance as self.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Files/Code/Code_Function.h"
#include "Files/Value/RValue.h"
#include "Files/Code/VM.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Instance/Instance.h"
#include "Files/Code/JS_Function.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Script/Script_Main.h"
#include "Files/Variable/Variable_Global.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"
#include "support/VMPrograms.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

using namespace vmprog;

namespace {

// The self that the code running a method saw: a script's execution, or a builtin's own argument.
QxObjectBase* s_seenSelf = nullptr;
// Tells a method that ran once from one that never ran or ran twice, which the recorded self alone
// would not show.
int32_t s_calls = 0;

// Called by the compiled script body, not bound itself. It ignores its own self argument and reads
// the running execution's, so it may be called only while the VM is executing a script.
void SeeScriptSelf(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    ++s_calls;
    s_seenSelf = g_CurrentVMExec->self;
    RValue_SetUndefined(&result);
}

// A bound builtin has no script execution of its own, so the self it receives as an argument is
// what there is to record.
void SeeBuiltinSelf(RValue& result, CInstance* self, CInstance*, int32_t, RValue*) {
    ++s_calls;
    s_seenSelf = self;
    RValue_SetUndefined(&result);
}

// Carries the id as a typed reference instead of a plain number, so F_Method is tested with both
// kinds of argument.
RValue InstanceRef(int32_t id) {
    RValue v;
    RValue_SetRef(&v, REFTYPE_INSTANCE, id);
    return v;
}

class MethodBuiltinTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        // Clears the script table first, so that the script added below does not join leftovers
        // from another test.
        Script_Free();
        s_seenSelf = nullptr;
        s_calls = 0;
        m_seeBuiltin = Builtin("test_method_see_builtin_self", SeeBuiltinSelf);
        const int32_t seeScript = Builtin("test_method_see_script_self", SeeScriptSelf);
        // A script is passed to method as its index plus this base, while a builtin is passed by
        // its plain function id. The body calls the recording builtin without arguments and
        // returns its result, so that builtin has to be registered before the code is made.
        m_script = FUNCTION_ID_SCRIPT_BASE +
                   AddScript("method_body", MakeCode({CallI(0), uint32_t(seeScript), kRetV}));
        // m_global dies with the fixture, so the pointer saved here has to be put back in TearDown
        // or g_GlobalObject would dangle.
        m_savedGlobal = g_GlobalObject;
        g_GlobalObject = m_global.Get();

        CObject* three = m_world.AddObject(3, "obj_three");
        m_world.AddObject(7, "obj_seven"); // an object without instances
        // The deleted instance is added before the live one, so a lookup by object index 3 has to
        // look past it to reach m_live.
        m_gone = m_world.AddInstance(three, 100002, INSTANCE_FLAG_DELETED);
        m_live = m_world.AddInstance(three, 100001);
        // Both callers belong to no object, so no object index in these tests can select them by
        // accident.
        m_caller = m_world.AddInstance(nullptr, 100010);
        m_callerOther = m_world.AddInstance(nullptr, 100011);
    }
    void TearDown() override {
        g_GlobalObject = m_savedGlobal;
        Script_Free();
        ErrorStateFixture::TearDown();
    }

    // method(target, function) called by m_caller with m_callerOther as other; the error it raised,
    // if any, and the result in *out (undefined when nothing was made).
    std::optional<std::string> MakeMethod(const RValue& target, int32_t function, RValue* out) {
        // The function travels as a real number, the id of either a script or a builtin.
        RValue args[2] = {target, Real(function)};
        RValue_SetUndefined(out);
        return CaptureScriptError([&] { F_Method(*out, m_caller, m_callerOther, 2, args); });
    }

    InstanceWorld m_world;
    TestObject m_global;
    QxObjectBase* m_savedGlobal = nullptr;
    CInstance* m_live = nullptr;
    CInstance* m_gone = nullptr;
    CInstance* m_caller = nullptr;
    CInstance* m_callerOther = nullptr;
    int32_t m_seeBuiltin = -1;
    int32_t m_script = -1;
};

TEST_F(MethodBuiltinTest, ANumberOrReferenceBindsTheInstanceItNames) {
    struct Case {
        const char* what;
        RValue target;
        CInstance* bound; // null: unbound
    } cases[] = {
        {"an instance id", Real(100001), m_live},
        {"an instance reference", InstanceRef(100001), m_live},
        {"an object index: its first live instance", Real(3), m_live},
        {"-1: the caller's self", Real(-1), m_caller},
        {"-2: the caller's other", Real(-2), m_callerOther},
        {"-16: no instance, and no error", Real(-16), nullptr},
    };
    for (const Case& c : cases) {
        // Each target is tried with both kinds of function, because a script and a builtin receive
        // their self in different ways.
        for (int32_t function : {m_script, m_seeBuiltin}) {
            SCOPED_TRACE(std::string(c.what) + (function == m_script ? ", a script" : ", a builtin"));
            RValue method;
            EXPECT_EQ(MakeMethod(c.target, function, &method), std::nullopt);
            ASSERT_EQ(method.kind, VALUE_OBJECT);
            // These have to be ASSERTs: the cast to CScriptRef below is valid only for a method
            // object.
            ASSERT_EQ(method.pObj->m_objectKind, OBJECT_KIND_METHOD);
            const RValue& boundSelf = static_cast<CScriptRef*>(method.pObj)->m_boundSelf;
            if (c.bound == nullptr) {
                // An unbound method is only required to hold no object; which other kind it holds
                // is left open.
                EXPECT_NE(boundSelf.kind, VALUE_OBJECT);
            } else {
                ASSERT_EQ(boundSelf.kind, VALUE_OBJECT);
                EXPECT_EQ(boundSelf.pObj, c.bound);
            }

            // Called by m_caller, the method runs on its bound instance (an unbound one on the caller).
            s_calls = 0;
            // Reset for each pass, so that a self recorded by the previous call cannot satisfy the
            // check below.
            s_seenSelf = nullptr;
            RValue result;
            RValue_SetUndefined(&result);
            EXPECT_EQ(Method_Call(m_caller, m_callerOther, &result, &method, 0, nullptr), METHOD_DONE);
            EXPECT_EQ(s_calls, 1);
            // For -1 and for -16 the expected self is m_caller either way, so only the check of
            // m_boundSelf above tells a method bound to the caller from an unbound one.
            EXPECT_EQ(s_seenSelf, c.bound != nullptr ? c.bound : m_caller);
        }
    }
}

TEST_F(MethodBuiltinTest, AnIdOfNoInstanceIsAnErrorAndMakesNothing) {
    // Instance 100002 exists in the world but is flagged deleted, and has to fail just like
    // 100099, which was never added. -4 raises as well, although -16 in the test above gives an
    // unbound method without an error.
    struct Case {
        RValue target;
        const char* message;
    } cases[] = {
        {Real(100099), "Unable to find instance for id 100099"},
        {Real(100002), "Unable to find instance for id 100002"}, // destroyed
        {InstanceRef(100002), "Unable to find instance for id 100002"},
        {Real(7), "Unable to find instance for id 7"}, // an object without instances
        {Real(-4), "Unable to find instance for id -4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RValue method;
        EXPECT_EQ(MakeMethod(c.target, m_script, &method), std::optional<std::string>(c.message));
        // MakeMethod sets the result to undefined before the call, so this shows that the failing
        // call stored nothing in it.
        EXPECT_EQ(method.kind, VALUE_UNDEFINED);
    }
}

} // namespace
