// Structs pushed from locals onto the VM stack for a method call, under the collector: the stack is no
// container (collections run between frames, when no script holds values on it), so the pushes record
// nothing, and once the frame is gone nothing keeps the structs.
#include <gtest/gtest.h>

#include <string>

#include "CollectorFixture.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Code/VM.h"
#include "Files/Script/Script_Main.h"
#include "Files/Value/GC.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_Global.h"
#include "qxgame/QxGame.h"
#include "qxvm/QxVm.h"
#include "support/VMPrograms.h"

namespace gc_vmstruct_push_test {

namespace {

QxObjectBase* g_made[2] = {nullptr, nullptr};
int32_t g_madeCount = 0;

// A new struct, remembered for the test (the first call's, then the second's).
void MakeStruct(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_NewObject(&result);
    QxStruct_Init(&result);
    if (g_madeCount < 2) g_made[g_madeCount++] = result.pObj;
}

// p and q are new structs held only by locals; q.step = method(q, store); q.step(p) returns 7. Every push of p and q is a push.l of a struct: q twice for the
// member read and the self of call.v, p once as the argument. The result is the call's.
std::string Program(const std::string& make) {
    return ".var argument0 builtin\n"
           ".var p local\n"
           ".var q local\n"
           ".var step self\n"
           ".code store args=1\n"
           "    push.i.e 7\n"
           "    conv.i.v\n"
           "    ret.v\n"
           ".code main locals=2\n"
           "    call.i " + make + " 0\n"
           "    pop.v.v local.$p$\n"
           "    call.i " + make + " 0\n"
           "    pop.v.v local.$q$\n"
           "    push.d 100000\n"
           "    conv.d.v\n"
           "    push.l.v $q$\n"
           "    call.i method 2\n"
           "    push.l.v $q$\n"
           "    pop.v.v stacktop.$step$\n"
           "    push.l.v $p$\n"
           "    push.l.v $q$\n"
           "    push.l.v $q$\n"
           "    push.v stacktop.$step$\n"
           "    call.v 1\n"
           "    ret.v\n"
           ".script store store\n";
}

class VMStructPushCollectorTest : public collector_test::CollectorTest {
protected:
    void SetUp() override {
        CollectorTest::SetUp();
        g_made[0] = g_made[1] = nullptr;
        g_madeCount = 0;
        m_make = std::to_string(vmprog::Builtin("vmstructpush_make", MakeStruct, 0));
        int32_t id = -1;
        if (!Code_Function_Find("method", &id)) Function_Add("method", F_Method, 2, true);
    }
    void TearDown() override {
        qxvm::Unload();
        CollectorTest::TearDown();
    }
    std::string m_make;
    qxgame::Image m_image;
};

struct PushCase {
    const char* name;
    bool marking;        // an incremental collection is marking while the script runs
    bool globalContext;  // the script runs with the global object as the top write context
};

const PushCase kCases[] = {
    {"idle collector, no context", false, false},
    {"idle collector, global context", false, true},
    {"marking, no context", true, false},
    {"marking, global context", true, true},
};

TEST_F(VMStructPushCollectorTest, AStructPushedForAMethodCallLivesByWhatHoldsItNotByTheStack) {
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(Program(m_make).c_str(), &m_image, &error)) << error;
    ASSERT_TRUE(qxvm::Load(m_image.game.data(), uint32_t(m_image.game.size()), nullptr, 0, &error)) << error;
    ASSERT_TRUE(Script_Prepare()); // binds the method's script
    CCode* main = nullptr;
    for (CCode* code : qxvm::Loaded().codes)
        if (code->m_pName != nullptr && std::string(code->m_pName) == "main") main = code;
    ASSERT_NE(main, nullptr);

    for (const PushCase& c : kCases) {
        SCOPED_TRACE(c.name);
        g_made[0] = g_made[1] = nullptr;
        g_madeCount = 0;
        QxObjectBase* head = nullptr;
        if (c.marking) {
            // Enough live objects that marking spans several calls. The chain hangs from a root, not
            // from a global by name: loading the program started a new variable-name table, so a new
            // name could take the id under which the global already holds the root container.
            QxObjectBase* previous = NewStruct();
            head = previous;
            GC_AddRoot(head);
            for (int32_t i = 0; i < 400; ++i) {
                QxObjectBase* next = NewStruct();
                previous->AddObject("tNext", next, 0);
                previous = next;
            }
            collector_test::UseFakeClock(1000);
            GC_SetHintUse(false);
            GC_SetTarget(0);
            GC_Collect(-1);
            ASSERT_EQ(GC_GetState(), GC_STATE_MARKING);
        }

        RValue result;
        RValue_SetUndefined(&result);
        {
            GCWriteContextScope context(c.globalContext ? g_GlobalObject : nullptr);
            VM::Exec(main, nullptr, nullptr, &result, nullptr, 0, nullptr);
        }
        EXPECT_EQ(result.kind, VALUE_REAL);
        EXPECT_EQ(result.val, 7.0);
        RValue_Destroy(&result);
        ASSERT_EQ(g_madeCount, 2);
        QxObjectBase* const p = g_made[0];
        QxObjectBase* const q = g_made[1];
        AliveWatch first(p);
        AliveWatch second(q);

        for (int32_t call = 0; call < 500 && GC_GetState() == GC_STATE_MARKING; ++call) GC_Collect(-1);
        ASSERT_EQ(GC_GetState(), GC_STATE_IDLE);
        GC_SetClock(nullptr);
        GC_Collect(0);
        // Both were held by the frame alone: a push that recorded the top context as their holder
        // would have kept them.
        EXPECT_FALSE(first.Alive()) << "a push onto the stack left the argument remembered";
        EXPECT_FALSE(second.Alive()) << "a push onto the stack left the self remembered";
        if (head != nullptr) GC_RemoveRoot(head);
        GC_Collect(4);
    }
}

} // namespace

} // namespace gc_vmstruct_push_test
