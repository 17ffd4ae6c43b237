// Array-chain stores of the virtual machine under the collector: a young struct stored through the
// chain push and popaf into an old array while an incremental collection is marking must survive it.
#include <gtest/gtest.h>

#include <string>

#include "Files/Value/RValue.h"
#include "Files/Code/VM.h"
#include "Files/Value/GC.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Variable/Variable_Global.h"
#include "CollectorFixture.h"
#include "qxgame/QxGame.h"
#include "qxvm/QxVm.h"
#include "support/VMPrograms.h"

namespace {

QxObjectBase* g_made = nullptr;

// A new struct, remembered for the test.
void MakeStruct(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_NewObject(&result);
    QxStruct_Init(&result);
    g_made = result.pObj;
}

class VMPushCollectorTest : public collector_test::CollectorTest {
protected:
    void SetUp() override {
        CollectorTest::SetUp();
        m_make = std::to_string(vmprog::Builtin("vmpush_make_struct", MakeStruct, 0));
    }
    void TearDown() override {
        qxvm::Unload();
        CollectorTest::TearDown();
    }
    void Run(int32_t index) {
        RValue result;
        RValue_SetUndefined(&result);
        VM::Exec(qxvm::Loaded().codes.at(size_t(index)), nullptr, nullptr, &result, nullptr, 0, nullptr);
        RValue_Destroy(&result);
    }
    std::string m_make;
    qxgame::Image m_image;
};

TEST_F(VMPushCollectorTest, AChainStoreIntoAnOldArrayDuringMarkingKeepsTheStoredStruct) {
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(
        ".option 29\n"
        // a[1] becomes an array: the chain push makes a and a[1].
        ".code build\n push.i 1\n push.v global.$a$:b\n popz.v\n"
        // a[1][2] = a new struct, through the chain push and popaf.
        ".code store\n call.i " +
            m_make +
            " 0\n push.i 1\n push.v global.$a$:b\n push.i 2\n popaf\n"
            // the element read back through pushaf.
            ".code read\n push.v global.$a$\n push.i 1\n pushaf\n push.i 2\n pushaf\n ret.v\n",
        &m_image, &error))
        << error;
    ASSERT_TRUE(qxvm::Load(m_image.game.data(), uint32_t(m_image.game.size()), nullptr, 0, &error)) << error;

    // The arrays are made old; the struct stored later is young.
    g_GCAllocGeneration = 4;
    Run(0);
    g_GCAllocGeneration = 0;

    // Enough live objects that marking spans several calls. The chain hangs from a root, not from a
    // global by name: loading the program started a new variable-name table, so a new name could take
    // the id under which the global already holds the root container.
    QxObjectBase* previous = NewStruct();
    QxObjectBase* const head = previous;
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
    Run(1);
    ASSERT_NE(g_made, nullptr);
    AliveWatch stored(g_made);
    for (int32_t call = 0; call < 500 && GC_GetState() == GC_STATE_MARKING; ++call) GC_Collect(-1);
    ASSERT_EQ(GC_GetState(), GC_STATE_IDLE);
    GC_SetClock(nullptr);
    GC_Collect(0);
    EXPECT_TRUE(stored.Alive()) << "the old array's new reference reached the collector";

    RValue result;
    RValue_SetUndefined(&result);
    VM::Exec(qxvm::Loaded().codes.at(2), nullptr, nullptr, &result, nullptr, 0, nullptr);
    EXPECT_EQ(result.kind, VALUE_OBJECT);
    EXPECT_EQ(result.pObj, g_made);
    RValue_Destroy(&result);
    g_made = nullptr;
    GC_RemoveRoot(head);
}

} // namespace
