/*
 * Runs collections beside the real collector thread and checks who does which part of the work.
 * GC_Collect marks and unlinks on the main thread, the thread then breaks the unlinked objects
 * down into a release list, and GC_ProcessPendingFrees drops the listed values on the main thread.
 * Array holders stay on the list until the thread's next pass. The tests read the list after
 * GC_WaitForThread or GC_StopThread, because the thread may be filling it before that.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "CollectorFixture.h"
#include "support/CaptureStdout.h"
#include "support/ValueMakers.h"

namespace gc_mt_test {

namespace {

using collector_test::CollectorTest;
using collector_test::UseFakeClock;

int32_t Count(const RValue& s) {
    return s.pRefString->m_refCount.load();
}

// Collections whose marking always fits the budget, automatic, at generation 0.
class BackgroundTest : public CollectorTest {
protected:
    bool StartThread() const override { return true; }
    void SetUp() override {
        CollectorTest::SetUp();
        UseFakeClock(0);
        GC_SetHintUse(false);
        GC_SetTarget(0);
    }
    // Each stored string gains a reference: a string from Str has count 1 and has 2 once it is in
    // the array. The caller owns the returned array.
    static RValue ArrayOf(const std::vector<RValue>& items) {
        RValue array = ArrayValue(Array_Create());
        for (size_t i = 0; i < items.size(); ++i) RValue_SetIndexed(&array, &items[i], nullptr, int32_t(i));
        return array;
    }
};

TEST_F(BackgroundTest, StringsOfAFreedArrayAreReleasedOnTheMainThreadAndItsHolderGoesOnTheNextPass) {
    ASSERT_TRUE(GC_IsThreadRunning());
    RValue first = Str("first"), second = Str("second");
    RValue array = ArrayOf({first, second});
    // The watch must be set up while the array value still leads to its holder.
    AliveWatch holder(array.pArray->m_pOwner);
    RValue_Destroy(&array);
    ASSERT_EQ(Count(first), 2);

    GC_Collect(-1);
    EXPECT_TRUE(GC_GetBackgroundMode());
    EXPECT_FALSE(holder.Alive()); // unlinked at once; its weak references already forget it
    GC_WaitForThread();
    GCReleaseList* list = GC_GetReleaseList();
    EXPECT_EQ(list->m_valueCount, 2);
    EXPECT_EQ(list->m_holderCount, 1);
    EXPECT_EQ(Count(first), 2); // the thread leaves string releases to the main thread

    GC_ProcessPendingFrees();
    EXPECT_EQ(Count(first), 1);
    EXPECT_EQ(Count(second), 1);
    EXPECT_EQ(list->m_valueCount, 0);
    EXPECT_EQ(list->m_holderCount, 1); // the holder waits for the thread's next pass

    GC_Collect(-1); // hands the holder list over even with nothing new to free
    GC_WaitForThread();
    EXPECT_EQ(list->m_holderCount, 0);
    RValue_Destroy(&first);
    RValue_Destroy(&second);
}

std::atomic<bool> s_gate{true};
std::atomic<int32_t> s_passesEntered{0};

void HoldThePass() {
    s_passesEntered.fetch_add(1);
    while (!s_gate.load()) std::this_thread::yield();
}

TEST_F(BackgroundTest, MarkingThatEndsWhileTheThreadIsBusySweepsInALaterCall) {
    s_gate.store(false);
    s_passesEntered.store(0);
    GC_SetThreadPassHook(HoldThePass);
    // Unreachable at once, so the first collection has something to hand over and the thread
    // enters a pass.
    NewStruct();
    GC_Collect(-1); // hands the first object over; the thread's pass is held

    AliveWatch later(NewStruct());
    // Marking has finished, but the sweep needs the thread, so the state stays at marking and the
    // new garbage stays alive.
    for (int32_t call = 0; call < 3; ++call) {
        GC_Collect(-1);
        EXPECT_EQ(GC_GetState(), GC_STATE_MARKING);
        EXPECT_TRUE(later.Alive());
    }
    // The gate must open before the wait, or the held pass would never end and the wait would not
    // return.
    s_gate.store(true);
    GC_WaitForThread();
    EXPECT_GE(s_passesEntered.load(), 1);
    GC_Collect(-1);
    EXPECT_EQ(GC_GetState(), GC_STATE_IDLE);
    EXPECT_FALSE(later.Alive());
}

TEST_F(BackgroundTest, StoppingTheThreadDoesTheWorkItWasHanded) {
    RValue text = Str("handed over");
    RValue array = ArrayOf({text});
    RValue_Destroy(&array);
    QxObjectBase* o = NewStruct();
    o->AddRValue("tText", &text, 0);
    GC_Collect(-1);
    GC_StopThread();
    EXPECT_FALSE(GC_IsThreadRunning());
    GCReleaseList* list = GC_GetReleaseList();
    // The string has three references: the local one, the array's and the struct member's. The
    // last two are listed, so processing them brings the count back to 1.
    EXPECT_EQ(list->m_valueCount, 2);
    GC_ProcessPendingFrees();
    EXPECT_EQ(Count(text), 1);
    GC_Collect(-1); // without the thread, the holder left on the list is deleted here
    EXPECT_EQ(list->m_holderCount, 0);
    RValue_Destroy(&text);
}

TEST_F(BackgroundTest, FramesOfAllocationAndCollectionRunBesideTheThread) {
    GC_SetClock(nullptr);
    GC_SetBudget(50);
    RValue text = Str("shared");
    for (int32_t frame = 0; frame < 300; ++frame) {
        for (int32_t k = 0; k < 30; ++k) {
            QxObjectBase* o = NewStruct();
            o->AddRValue("tText", &text, 0);
            RValue array = ArrayOf({text, ObjectValue(o)});
            // Struct and array now refer to each other, so reference counts alone could not free
            // them.
            o->AddRValue("tSelf", &array, 0);
            RValue_Destroy(&array);
            // Seven names are reused in turn, so frame 7 overwrites what frame 0 stored and old
            // structs keep becoming garbage.
            if (k == 0) KeepInGlobal(("tFrame" + std::to_string(frame % 7)).c_str(), o);
        }
        GC_Collect(-1);
    }
    EXPECT_GE(GC_GetCollectionCounter(), 1);
    for (int32_t i = 0; i < 7; ++i) DropFromGlobal(("tFrame" + std::to_string(i)).c_str());
    GC_Collect(4);
    GC_WaitForThread();
    GC_ProcessPendingFrees();
    EXPECT_EQ(Count(text), 1);
    RValue_Destroy(&text);
}

TEST_F(BackgroundTest, AStoreOrCopyOffTheMainThreadWarnsAndProceeds) {
    QxObjectBase* young = NewStruct();
    const std::string warning = "THREAD SAFETY ERROR, this code can only be executed on the main thread:\n"
                                "You are copying a struct/array to another struct/array or a data structure "
                                "on a thread\n";
    CaptureStdout capture;
    std::thread worker([&] {
        GC_WriteBarrier(g_GlobalObject, young);
        RValue copy;
        RValue_SetUndefined(&copy);
        RValue value = ObjectValue(young);
        RValue_Assign(&copy, &value);
    });
    worker.join();
    const std::string out = capture.Finish();
    // One warning comes from the direct barrier call and one from the assignment.
    EXPECT_EQ(out, warning + warning);
    EXPECT_TRUE(InRememberedSet(0, young)); // the barrier did its work all the same

    CaptureStdout quiet;
    GC_WriteBarrier(g_GlobalObject, young);
    EXPECT_EQ(quiet.Finish(), "");
}

} // namespace

} // namespace gc_mt_test
