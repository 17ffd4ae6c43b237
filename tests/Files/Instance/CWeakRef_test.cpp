/*
 * Checks weak references between script objects from both sides: the reference points at its
 * target, the target keeps a list of the references to it, and script code reads the target
 * through the member "ref". WeakTo joins the two sides and ReadRef reads as a script would. The
 * tests then collect, in one go or in budgeted steps, to see when the link is cut. Nothing in
 * WeakTo keeps either object alive, so a test that collects first roots or stores what has to
 * survive.
 */
#include <gtest/gtest.h>

#include "CollectorFixture.h"
#include "Files/Code/Code_Main.h"
#include "support/ScriptErrors.h"

namespace {

using collector_test::CollectorTest;
using collector_test::UseFakeClock;

// Made the way weak_ref_create makes one.
CWeakRef* WeakTo(QxObjectBase* target) {
    auto* weak = new CWeakRef();
    weak->SetTarget(target);
    // SetTarget fills in only the reference's own side; the target's count stays as it was until
    // this call enters the reference in its list.
    target->AddWeakRef(weak);
    return weak;
}

// What script code reads from the member "ref".
RValue ReadRef(CWeakRef* weak) {
    RValue* read = weak->GetVariableRef(Code_Variable_FindOrAdd("ref"));
    RValue copy = *read;
    return copy;
}

class WeakRefTest : public CollectorTest {};

TEST_F(WeakRefTest, AWeakReferenceIsAWeakRefStructWithAReadOnlyRefMember) {
    QxObjectBase* target = NewStruct();
    CWeakRef* weak = WeakTo(target);
    EXPECT_EQ(weak->m_objectKind, OBJECT_KIND_WEAKREF);
    EXPECT_STREQ(weak->m_pClassName, "WeakRef");
    EXPECT_NE(weak->m_flags & OBJECT_FLAG_STRUCT, 0u);
    EXPECT_GE(weak->m_tableIndex, 0);
    // FindVariable gives the member as stored, a property object, while ReadRef goes through
    // GetVariableRef and gets the target that the property yields.
    const RValue* member = weak->FindVariable("ref");
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->kind, VALUE_OBJECT);
    EXPECT_EQ(member->flags, 0);
    EXPECT_EQ(member->pObj->m_objectKind, OBJECT_KIND_PROPERTY);
    const RValue read = ReadRef(weak);
    EXPECT_EQ(read.kind, VALUE_OBJECT);
    EXPECT_EQ(read.pObj, target);
    GC_AddRoot(weak);
    KeepInGlobal("tTarget", target);
    GC_Collect(0); // the property object and the prototype survive with the weak reference
    EXPECT_EQ(ReadRef(weak).pObj, target);
}

TEST_F(WeakRefTest, BothWeakReferencesSeeTheTargetUntilItIsFreedAndNothingAfter) {
    QxObjectBase* target = NewStruct();
    CWeakRef* first = WeakTo(target);
    CWeakRef* second = WeakTo(target);
    GC_AddRoot(first);
    GC_AddRoot(second);
    // These globals give marking enough work to be unfinished after one call, which the
    // GC_STATE_MARKING assertion below depends on.
    for (int32_t i = 0; i < 300; ++i) KeepInGlobal(("tFill" + std::to_string(i)).c_str(), NewStruct());
    EXPECT_EQ(target->m_numWeakRefs, 2u);

    // Marking under way, nothing else reaching the target: "ref" still gives it.
    UseFakeClock(1000);
    GC_SetHintUse(false);
    GC_SetTarget(0);
    GC_Collect(-1);
    ASSERT_EQ(GC_GetState(), GC_STATE_MARKING);
    EXPECT_EQ(ReadRef(first).pObj, target);
    EXPECT_EQ(ReadRef(second).pObj, target);
    // The limit of 500 calls turns marking that does not finish into a failed assertion on the
    // next line instead of an endless loop.
    for (int32_t call = 0; call < 500 && GC_GetState() == GC_STATE_MARKING; ++call) GC_Collect(-1);
    ASSERT_EQ(GC_GetState(), GC_STATE_IDLE);

    EXPECT_EQ(first->m_pTarget, nullptr);
    EXPECT_EQ(second->m_pTarget, nullptr);
    EXPECT_EQ(ReadRef(first).kind, VALUE_UNDEFINED);
    EXPECT_EQ(ReadRef(second).kind, VALUE_UNDEFINED);
}

TEST_F(WeakRefTest, PointingAtANewTargetLeavesTheOldListAndJoinsTheNewOneOnlyThroughAddWeakRef) {
    QxObjectBase* oldTarget = NewStruct();
    QxObjectBase* newTarget = NewStruct();
    CWeakRef* moving = WeakTo(oldTarget);
    CWeakRef* staying = WeakTo(oldTarget);
    moving->SetTarget(newTarget);
    EXPECT_EQ(oldTarget->m_numWeakRefs, 1u);
    EXPECT_EQ(oldTarget->m_pWeakRefs[0], staying);
    EXPECT_EQ(newTarget->m_numWeakRefs, 0u);
    // "ref" already gives the new target although the new list is still empty: reading follows the
    // reference's own pointer and does not consult the list.
    EXPECT_EQ(ReadRef(moving).pObj, newTarget);
    newTarget->AddWeakRef(moving);
    ASSERT_EQ(newTarget->m_numWeakRefs, 1u);
    EXPECT_EQ(newTarget->m_pWeakRefs[0], moving);
    moving->SetTarget(newTarget); // the same target: nothing taken off
    EXPECT_EQ(newTarget->m_numWeakRefs, 1u);
}

TEST_F(WeakRefTest, ReadingRefWithAnIndexIsAnError) {
    QxObjectBase* target = NewStruct();
    CWeakRef* weak = WeakTo(target);
    RValue* member = weak->FindVariable("ref");
    RValue result;
    RValue_SetUndefined(&result);
    const auto error = CaptureScriptError([&] { RValue_GetIndexed(&result, member, weak, 0, false, false); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "trying to index a property which is not an array");
}

TEST_F(WeakRefTest, AWeakReferenceFreedBeforeItsTargetLeavesTheTargetsList) {
    QxObjectBase* target = NewStruct();
    KeepInGlobal("tTarget", target);
    CWeakRef* kept = WeakTo(target);
    GC_AddRoot(kept);
    {
        CWeakRef* dropped = WeakTo(target);
        EXPECT_EQ(target->m_numWeakRefs, 2u);
        // Only the target reaches the dropped weak reference, so it stays as long as the target.
        GC_Collect(0);
        EXPECT_EQ(target->m_numWeakRefs, 2u);
        // Called by hand while the object still exists, so both sides can be inspected: m_pTarget
        // becomes null and the target's count goes from 2 to 1.
        dropped->ReleaseWeakRefs(); // what freeing it does first
        EXPECT_EQ(dropped->m_pTarget, nullptr);
    }
    ASSERT_EQ(target->m_numWeakRefs, 1u);
    EXPECT_EQ(target->m_pWeakRefs[0], kept);
    // Target and every weak reference only it reaches go in one collection.
    CWeakRef* onlyThroughTarget = WeakTo(target);
    (void)onlyThroughTarget;
    // The watch is set up while the target exists, because the pointer itself may not be followed
    // after the collection.
    AliveWatch watch(target);
    DropFromGlobal("tTarget");
    GC_Collect(-1);
    EXPECT_FALSE(watch.Alive());
    EXPECT_EQ(kept->m_pTarget, nullptr);
}

} // namespace
