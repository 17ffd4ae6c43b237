/*
 * Checks how script variables are found, read and written on structs, instances and numeric
 * targets such as self, other, all, an object index or an instance id. The tests create objects in
 * a small world, put values in their slots, go through the access functions and then look at the
 * result, the raw slot or the text of the script error. Fake builtin rows log their calls, which
 * shows whether an access went through the table or to an ordinary slot. Much of the state is
 * global: the not-found flag, the index error, the managed-object switches, the pending instance
 * lists, the current room and the running execution. The fixture resets part of it, and a test
 * that replaces the room, the global object or the execution puts it back itself.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "Files/Value/Array.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_StructMembers.h"
#include "Files/Code/VM.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Code_Variable.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Variable/Variable_Access.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Files/Variable/Variable_Global.h"
#include "Files/Variable/Variable_Managed.h"
#include "support/BuiltinVariableRows.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace {

// A value slot read back as a real, or NaN when it is not one.
double RealOf(const RValue* v) {
    // NaN compares unequal to every number, so an EXPECT_EQ on a missing slot or a slot of another
    // kind fails instead of passing by accident on zero.
    return v != nullptr && v->kind == VALUE_REAL ? v->val : __builtin_nan("");
}

// Holds the world and two variable ids shared by the tests. m_enemy is a child of m_player, so its
// instances also count as instances of object index 0.
class VariableAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        TestBuiltinRows_Register();
        Code_Variable_Init(0, 0, 0);
        // The order of these two lines matters: expected error texts below contain the ids as
        // numbers, 100000 for "hp" and 100001 for "label".
        m_score = Code_Variable_FindOrAdd("hp");
        m_name = Code_Variable_FindOrAdd("label");
        m_player = world.AddObject(0, "oPlayer");
        m_enemy = world.AddObject(1, "oEnemy", m_player);
        // Both are globals that a failed read in an earlier test may have left set, and several
        // tests check the flag right after a single call.
        g_VariableNotFound = false;
        IndexError.raised = false;
    }
    void TearDown() override {
        // Tests switch the managed checks on by plain assignment, so they are switched off here,
        // or the next test's writes would be checked too.
        g_ManagedObjectCheck = false;
        g_ManagedReadOnlyDepth = 0;
        g_ManagedReadOnlyReason = "No error";
        GlobalVars_Free();
    }

    // The value of a variable of one instance, straight from its slot.
    static double SlotValue(QxObjectBase* object, int32_t id) { return RealOf(object->FindSlot(id)); }

    // Writes through SetVariable, so setters and managed checks apply as for a script write. A
    // failed assertion leaves this helper only; the calling test carries on.
    static void Write(QxObjectBase* object, int32_t id, double value) {
        RValue v = Real(value);
        ASSERT_TRUE(object->SetVariable(id, ARRAY_INDEX_NONE, &v));
    }

    InstanceWorld world;
    CObject* m_player = nullptr;
    CObject* m_enemy = nullptr;
    int32_t m_score = -1;
    int32_t m_name = -1;
};

// Id 0 is x on an instance, but a struct has no rows, so the id is treated like that of any other
// member. The value starts at 9.0 to show that a failed read overwrites it with unset.
TEST_F(VariableAccessTest, AStructHasNoBuiltinVariables) {
    TestObject structure;
    RValue out = Real(9.0);
    EXPECT_FALSE(Variable_GetValue(structure.Get(), 0, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(out.kind, VALUE_UNSET);
    EXPECT_EQ(g_TestBuiltinRowLog.gets, 0);
    // Writing x on a struct makes an ordinary member.
    Write(structure.Get(), 0, 4.0);
    EXPECT_EQ(g_TestBuiltinRowLog.sets, 0);
    EXPECT_EQ(SlotValue(structure.Get(), 0), 4.0);
}

// The read passes element 3 on to the row unchanged, and the log proves which instance and index
// arrived. The write to row 1 reaches the setter and must leave no slot behind, because a slot
// would be a second copy of the builtin's value.
TEST_F(VariableAccessTest, AnInstanceServesItsBuiltinsThroughTheTable) {
    CInstance* instance = world.AddInstance(m_player, 100001);
    RValue out = Undefined();
    ASSERT_TRUE(Variable_GetValue(instance, 0, 3, &out, false, false));
    EXPECT_EQ(out.val, TestBuiltinRows_Value(0));
    EXPECT_EQ(g_TestBuiltinRowLog.self, instance);
    EXPECT_EQ(g_TestBuiltinRowLog.arrayIndex, 3);
    RValue v = Real(12.0);
    EXPECT_TRUE(instance->SetVariable(1, ARRAY_INDEX_NONE, &v));
    EXPECT_EQ(g_TestBuiltinRowLog.lastSet.val, 12.0);
    EXPECT_EQ(instance->FindSlot(1), nullptr);
    // Global rows are not instance variables: an instance keeps them as ordinary slots.
    int32_t fps = Variable_BuiltIn_Find("fps");
    Write(instance, fps, 30.0);
    EXPECT_EQ(SlotValue(instance, fps), 30.0);
}

// The same refused write is tried twice. Raised normally, the error unwinds out of SetVariable;
// with errors suppressed, the call returns false and the error is only noted. In neither case does
// a row setter run.
TEST_F(VariableAccessTest, AReadOnlyInstanceBuiltinRefusesTheWrite) {
    CInstance* instance = world.AddInstance(m_player, 100001);
    int32_t imageNumber = Variable_BuiltIn_Find("image_number");
    RValue v = Real(2.0);
    EXPECT_EQ(CaptureScriptError([&] { instance->SetVariable(imageNumber, ARRAY_INDEX_NONE, &v); }),
              "unable to set built in variable image_number\n");
    ScopedSuppressErrors suppressed;
    EXPECT_FALSE(instance->SetVariable(imageNumber, ARRAY_INDEX_NONE, &v));
    EXPECT_TRUE(suppressed.Raised());
    EXPECT_EQ(g_TestBuiltinRowLog.sets, 0);
}

// The child has no slot at first, so the read finds the prototype's 5. Writing 8 creates a slot on
// the child that hides the inherited one, and the prototype keeps its 5 for other objects that
// share it.
TEST_F(VariableAccessTest, ReadsFollowThePrototypeAndWritesStayOwn) {
    TestObject prototype, child;
    child.Get()->m_pPrototype = prototype.Get();
    Write(prototype.Get(), m_score, 5.0);
    RValue out = Undefined();
    ASSERT_TRUE(Variable_GetValue(child.Get(), m_score, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(out.val, 5.0);

    Write(child.Get(), m_score, 8.0);
    EXPECT_EQ(SlotValue(child.Get(), m_score), 8.0);
    EXPECT_EQ(SlotValue(prototype.Get(), m_score), 5.0);
    ASSERT_TRUE(Variable_GetValue(child.Get(), m_score, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(out.val, 8.0);
}

// With both flags false a miss returns false and creates nothing. With both true the same miss
// creates an array in the slot, so that a nested element write has something to land in; asking
// for index 2 gives it a length of 3.
TEST_F(VariableAccessTest, AMissingVariableIsUnsetUnlessAnArrayIsAskedFor) {
    TestObject structure;
    RValue out = Real(1.0);
    EXPECT_FALSE(Variable_GetValue(structure.Get(), m_score, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(out.kind, VALUE_UNSET);
    EXPECT_EQ(structure.Get()->FindSlot(m_score), nullptr);

    RValue element = Undefined();
    ASSERT_TRUE(Variable_GetValue(structure.Get(), m_score, 2, &element, true, true));
    RValue* slot = structure.Get()->FindSlot(m_score);
    ASSERT_NE(slot, nullptr);
    ASSERT_EQ(slot->kind, VALUE_ARRAY);
    EXPECT_EQ(slot->pArray->m_length, 3); // grown for the write the element is wanted for
    RValue_Free(&element);
}

// Property objects record what they were called with.
struct PropertyLog {
    CInstance* getSelf = nullptr;
    CInstance* setSelf = nullptr;
    double setValue = 0.0;
    int calls = 0;
} g_propertyLog;

// Returns a fixed 77, a value no test stores, so a read that yields 77 must have come through the
// getter.
RValue& PropertyGetter(CInstance* self, CInstance*, RValue& result, int32_t, RValue**) {
    g_propertyLog.getSelf = self;
    ++g_propertyLog.calls;
    RValue_SetReal(&result, 77.0);
    return result;
}

// The value being written arrives as the first argument.
RValue& PropertySetter(CInstance* self, CInstance*, RValue& result, int32_t, RValue** args) {
    g_propertyLog.setSelf = self;
    g_propertyLog.setValue = args[0]->val;
    ++g_propertyLog.calls;
    return result;
}

// When the prototype's slot holds a property, a write on the child calls the setter instead of
// creating a slot that would hide it. Both callbacks get the child as self, not the prototype that
// holds the property.
TEST_F(VariableAccessTest, APrototypePropertyIsWrittenThroughWithTheObjectAsOwner) {
    g_propertyLog = PropertyLog{};
    TestObject prototype, child;
    child.Get()->m_pPrototype = prototype.Get();
    RValue* inherited = prototype.Get()->GetOrCreateSlot(m_score);
    Property_CreateValue(inherited, nullptr, PropertyGetter, PropertySetter);
    // Remembered so that the test can tell the property was used and not replaced by the plain
    // 3.0.
    QxObjectBase* property = inherited->pObj;

    RValue v = Real(3.0);
    EXPECT_TRUE(child.Get()->SetVariable(m_score, ARRAY_INDEX_NONE, &v));
    // The callbacks take self as an instance pointer even though the object here is a plain
    // struct, so only the addresses are compared.
    EXPECT_EQ(g_propertyLog.setSelf, reinterpret_cast<CInstance*>(child.Get()));
    EXPECT_EQ(g_propertyLog.setValue, 3.0);
    EXPECT_EQ(child.Get()->FindSlot(m_score), nullptr); // nothing of its own
    EXPECT_EQ(prototype.Get()->FindSlot(m_score)->pObj, property);

    RValue out = Undefined();
    ASSERT_TRUE(Variable_GetValue(child.Get(), m_score, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(out.val, 77.0);
    EXPECT_EQ(g_propertyLog.getSelf, reinterpret_cast<CInstance*>(child.Get()));
}

// A running execution as variable access sees it: its code and its self.
struct RunningFrame {
    RunningFrame(CCode* code, QxObjectBase* self) : m_saved(g_CurrentVMExec) {
        // Zeroed as a whole so that the fields not set below read as null or zero instead of stack
        // leftovers.
        memset(static_cast<void*>(&m_exec), 0, sizeof m_exec);
        memset(static_cast<void*>(&m_frame), 0, sizeof m_frame);
        m_frame.marker = VM_FRAME_MARKER;
        m_frame.previousFrame = -1;
        m_frame.code = code; // the running frame's state is its record's
        m_exec.fp = &m_frame;
        m_exec.self = self;
        g_CurrentVMExec = &m_exec;
    }
    ~RunningFrame() { g_CurrentVMExec = m_saved; }
    VMExec m_exec;
    VMFrame m_frame;
    VMExec* m_saved;
};

// The orphan has no prototype, so the lookup falls back to the method prototype of the running
// code. That object has no "hp" either; the value 11 sits on its parent, which shows that the
// search goes on up the chain from there.
TEST_F(VariableAccessTest, AnObjectWithoutPrototypeReadsThroughTheRunningCodesMethodPrototype) {
    TestObject methodPrototype, parent, orphan;
    methodPrototype.Get()->m_pPrototype = parent.Get();
    Write(parent.Get(), m_score, 11.0);
    CCode code(7, 0);
    RunningFrame frame(&code, nullptr);
    RValue out = Undefined();
    EXPECT_FALSE(
        Variable_GetValue(orphan.Get(), m_score, ARRAY_INDEX_NONE, &out, false, false)); // none made yet
    code.m_pMethodPrototype = methodPrototype.Get();
    ASSERT_TRUE(Variable_GetValue(orphan.Get(), m_score, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(out.val, 11.0);
    // An object with a prototype of its own does not borrow.
    TestObject own, child;
    // Its prototype is empty, so the read fails even though the running code could have supplied
    // 11: having any prototype turns the fallback off.
    child.Get()->m_pPrototype = own.Get();
    EXPECT_FALSE(Variable_GetValue(child.Get(), m_score, ARRAY_INDEX_NONE, &out, false, false));
    // The code object is destroyed before the prototype it was lent, so the pointer is cleared
    // while both still exist.
    code.m_pMethodPrototype = nullptr;
}

// The message starts with the target, followed by the variable id and the element index. Outside a
// running frame self stays as the raw -1; inside one it is replaced by the id of the execution's
// self, 100009.
TEST_F(VariableAccessTest, AFailedReadOfSelfNamesTheRunningSelf) {
    CInstance* self = world.AddInstance(m_player, 100009);
    RValue out = Undefined();
    EXPECT_EQ(
        CaptureScriptError([&] { Variable_GetValueByTarget(TARGET_SELF, m_score, 2, &out, false, false); }),
        "Variable Get -1 (100000, 2)");
    CCode code(8, 0);
    RunningFrame frame(&code, self);
    EXPECT_EQ(
        CaptureScriptError([&] { Variable_GetValueByTarget(TARGET_SELF, m_score, 2, &out, false, false); }),
        "Variable Get 100009 (100000, 2)");
}

// The two entry points treat noone differently. Variable_GetValueForTarget returns false and sets
// the not-found flag, while Variable_GetValueByTarget reports success and writes undefined. The
// value is reset to 1.0 between them so that the second write can be seen.
TEST_F(VariableAccessTest, NooneFailsForTheVirtualMachineAndReadsUndefinedForBuiltins) {
    RValue out = Real(1.0);
    EXPECT_FALSE(Variable_GetValueForTarget(TARGET_NOONE, m_score, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_TRUE(g_VariableNotFound);
    out = Real(1.0);
    EXPECT_TRUE(Variable_GetValueByTarget(TARGET_NOONE, m_score, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(out.kind, VALUE_UNDEFINED);
}

// Looking up object 0 skips the deactivated instance and ends in an error, while its id 100001
// still reaches it and reads 6.
TEST_F(VariableAccessTest, ADeactivatedInstanceIsFoundByIdButNotByObject) {
    CInstance* instance = world.AddInstance(m_player, 100001, INSTANCE_FLAG_DEACTIVATED);
    Write(instance, m_score, 6.0);
    RValue out = Undefined();
    EXPECT_EQ(CaptureScriptError([&] { Variable_ReportGetError(0, m_score, ARRAY_INDEX_NONE, &out); }),
              "Unable to find any instance for object index '0' name 'oPlayer'");
    ASSERT_TRUE(Variable_ReportGetError(100001, m_score, ARRAY_INDEX_NONE, &out));
    EXPECT_EQ(out.val, 6.0);
    // The reporting read of builtins leaves the value as it was when an object has no instance.
    out = Real(-1.0);
    // Success is returned although nothing was written, so a caller has to preset the value it
    // wants to see when an object has no instance.
    EXPECT_TRUE(Variable_GetValueByTarget(0, m_score, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(out.val, -1.0);
}

// Each flag gets a world of its own, so the instance from the first pass cannot be found in the
// second. Unlike an unknown id, which raises an error, a write to a dead instance just returns
// false.
TEST_F(VariableAccessTest, DeletedAndDestroyedInstancesAreGoneForEveryRead) {
    for (uint32_t flags : {INSTANCE_FLAG_DELETED, INSTANCE_FLAG_DEFERRED_DESTROY}) {
        InstanceWorld local;
        CInstance* instance = local.AddInstance(nullptr, 100050, flags);
        // The write goes straight to the object and still works: the flags matter when an instance
        // is looked up by target, not when its slots are used.
        Write(instance, m_score, 1.0);
        RValue out = Undefined();
        EXPECT_FALSE(Variable_GetValueForTarget(100050, m_score, ARRAY_INDEX_NONE, &out, false, false))
            << flags;
        EXPECT_TRUE(g_VariableNotFound) << flags;
        EXPECT_FALSE(Variable_GetValueForTarget(TARGET_ALL, m_score, ARRAY_INDEX_NONE, &out, false, false))
            << flags;
        RValue v = Real(2.0);
        EXPECT_FALSE(Variable_SetOnTargets(100050, m_score, ARRAY_INDEX_NONE, &v)) << flags; // no message
        EXPECT_EQ(SlotValue(instance, m_score), 1.0) << flags;
    }
    // The local worlds replaced the current room and are gone by now, so the fixture's room is put
    // back.
    CurrentRoom = &world.m_room;
}

// Adds candidates in reverse order of priority, so each step shows one source winning over the
// next: the object's own list, then the relink list, then the deactivation list.
TEST_F(VariableAccessTest, ObjectReadsVisitTheOwnListThenThePendingLists) {
    CInstance* relinked = world.AddInstance(m_enemy, 100002, 0, false, false); // a child object's instance
    // Being reactivated: still on the room's deactivated list, off its object's lists.
    CInstance* deactivating = world.AddInstance(m_player, 100003, INSTANCE_FLAG_ON_INACTIVE_LIST, false, false);
    // Both instances are now candidates for object 0, the first as an instance of a child object.
    // The relink list is searched first, so the read gives 2 and not 3.
    InstanceList_Add(&g_PendingRelinkInstances, relinked);
    InstanceList_Add(&g_PendingDeactivationInstances, deactivating);
    Write(relinked, m_score, 2.0);
    Write(deactivating, m_score, 3.0);
    RValue out = Undefined();
    ASSERT_TRUE(Variable_GetFromObject(0, m_score, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(out.val, 2.0);
    // An inactive entry on a pending list is passed over, so the read moves on to the deactivation
    // list and gives 3.
    relinked->m_instanceFlags = INSTANCE_FLAG_DEACTIVATED;
    ASSERT_TRUE(Variable_GetFromObject(0, m_score, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(out.val, 3.0);
    // An instance on the object's own list wins over both pending lists, so the same read now
    // gives 1.
    CInstance* own = world.AddInstance(m_player, 100004);
    Write(own, m_score, 1.0);
    ASSERT_TRUE(Variable_GetFromObject(0, m_score, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(out.val, 1.0);
    // The pending lists match by ancestry: object 1's reads do not see object 0's instance.
    EXPECT_FALSE(Variable_GetFromObject(1, m_score, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_TRUE(g_VariableNotFound);
}

// The order is the reverse of the one for object reads: the deactivation list comes first, then
// the relink list, then the object's own list. A caller that mixes the two functions can therefore
// get different instances for the same object index.
TEST_F(VariableAccessTest, FindInstanceOfObjectPrefersThePendingLists) {
    CInstance* own = world.AddInstance(m_player, 100001);
    CInstance* relinked = world.AddInstance(m_player, 100002, 0, false, false);
    CInstance* deactivating = world.AddInstance(m_enemy, 100003, 0, false, false);
    EXPECT_EQ(Variable_FindInstanceOfObject(0), own);
    InstanceList_Add(&g_PendingRelinkInstances, relinked);
    EXPECT_EQ(Variable_FindInstanceOfObject(0), relinked);
    InstanceList_Add(&g_PendingDeactivationInstances, deactivating);
    EXPECT_EQ(Variable_FindInstanceOfObject(0), deactivating);
    // By id, whatever the flags.
    own->m_instanceFlags = INSTANCE_FLAG_DELETED;
    EXPECT_EQ(Variable_FindInstanceOfObject(100001), own);
    EXPECT_EQ(CaptureScriptError([] { Variable_FindInstanceOfObject(7); }),
              "Unable to find any instance for object index '7' name '(null)'");
    EXPECT_EQ(CaptureScriptError([] { Variable_FindInstanceOfObject(-3); }),
              "Unable to find any instance for object index '-3' name '(null)'");
    // Object 1 has no active instance on its own list: its index is then tried as an id.
    EXPECT_EQ(CaptureScriptError([] { Variable_FindInstanceOfObject(1); }),
              "Unable to find any instance for object index '1' name 'oEnemy'");
}

// An index error names the index and the array's length: writing element 1 makes a length of 2,
// and reading element 5 fails against it. The second read fails because the variable is missing
// and must not reuse that state. In its message the first 100001 is the instance and the second is
// the id of "label", with ARRAY_INDEX_NONE printed as a number.
TEST_F(VariableAccessTest, ABadElementIndexIsReportedWithItsBound) {
    CInstance* instance = world.AddInstance(m_player, 100001);
    RValue v = Real(1.0);
    ASSERT_TRUE(instance->SetVariable(m_score, 1, &v)); // an array of two
    RValue out = Undefined();
    EXPECT_EQ(CaptureScriptError([&] { Variable_GetValueByTarget(100001, m_score, 5, &out, false, false); }),
              "Variable Index [5] out of range [2] - 100001.100000(100000,5)");
    // A later failure of another kind is not reported as an index error.
    EXPECT_EQ(CaptureScriptError(
                  [&] { Variable_GetValueByTarget(100001, m_name, ARRAY_INDEX_NONE, &out, false, false); }),
              "Variable Get 100001 (100001, -2147483648)");
}

// Two cases look alike but differ. A room without active instances raises an error for a write to
// all, while having no room at all makes the write and the read return false without one.
TEST_F(VariableAccessTest, AllWithoutActiveInstancesIsAnError) {
    RValue v = Real(1.0);
    EXPECT_EQ(CaptureScriptError([&] { Variable_SetOnTargets(TARGET_ALL, m_score, ARRAY_INDEX_NONE, &v); }),
              "Unable to find any instance for object index '-3'");
    CurrentRoom = nullptr;
    EXPECT_FALSE(Variable_SetOnTargets(TARGET_ALL, m_score, ARRAY_INDEX_NONE, &v)); // no room: no message
    RValue out = Undefined();
    EXPECT_FALSE(Variable_GetValueByTarget(TARGET_ALL, m_score, ARRAY_INDEX_NONE, &out, false, false));
    // Restored before TearDown and the world's destructor run, since the test set the global to
    // null.
    CurrentRoom = &world.m_room;
}

// Covers one write per kind of target: an object index, all, an instance id, ids and indexes that
// match nothing, and noone. The value changes from 5 to 6 to 7, so each check shows which write
// reached the slot.
TEST_F(VariableAccessTest, WritesReachEveryInstanceTheTargetNames) {
    CInstance* a = world.AddInstance(m_player, 100001);
    CInstance* b = world.AddInstance(m_player, 100002, INSTANCE_FLAG_DEACTIVATED);
    CInstance* c = world.AddInstance(m_enemy, 100003);
    CInstance* pending = world.AddInstance(m_enemy, 100004, 0, false, false);
    InstanceList_Add(&g_PendingRelinkInstances, pending);
    RValue v = Real(5.0);
    EXPECT_TRUE(Variable_SetOnTargets(0, m_score, ARRAY_INDEX_NONE, &v));
    EXPECT_EQ(SlotValue(a, m_score), 5.0);
    EXPECT_EQ(b->FindSlot(m_score), nullptr);    // inactive
    EXPECT_EQ(SlotValue(c, m_score), 5.0);       // a child object's instance is one of object 0's
    EXPECT_EQ(SlotValue(pending, m_score), 5.0); // pending lists match by ancestry

    v = Real(6.0);
    // The deactivated instance is left out again: all covers active instances only, just as the
    // object index did.
    EXPECT_TRUE(Variable_SetOnTargets(TARGET_ALL, m_score, ARRAY_INDEX_NONE, &v));
    EXPECT_EQ(SlotValue(a, m_score), 6.0);
    EXPECT_EQ(SlotValue(c, m_score), 6.0);
    EXPECT_EQ(b->FindSlot(m_score), nullptr);

    v = Real(7.0);
    // An id names one instance directly, so being deactivated does not hide it.
    EXPECT_TRUE(Variable_SetOnTargets(100002, m_score, ARRAY_INDEX_NONE, &v)); // deactivated, by id
    EXPECT_EQ(SlotValue(b, m_score), 7.0);
    // An id that matches nothing gives a message without a name, whereas the small index 9 below
    // is reported as an object, with "(null)" for its name.
    EXPECT_EQ(CaptureScriptError([&] { Variable_SetOnTargets(100099, m_score, ARRAY_INDEX_NONE, &v); }),
              "Unable to find any instance for object index '100099'");
    EXPECT_EQ(CaptureScriptError([&] { Variable_SetOnTargets(9, m_score, ARRAY_INDEX_NONE, &v); }),
              "Unable to find any instance for object index '9' name '(null)'");
    // Noone is a valid way to name nothing, so the write returns false without raising an error.
    EXPECT_FALSE(Variable_SetOnTargets(TARGET_NOONE, m_score, ARRAY_INDEX_NONE, &v));
}

// The write stores nothing and returns false, yet raises no error, because meeting the inactive
// instance is enough to count the object as having one. Without that, deactivating the last
// instance of an object and then writing to it in the same step would raise an error.
TEST_F(VariableAccessTest, AnInactivePendingInstanceCountsAsFound) {
    // Deactivated this step: still on its object's lists until the deferred pass.
    CInstance* pending = world.AddInstance(m_player, 100004, INSTANCE_FLAG_DEACTIVATED, true, false);
    InstanceList_Add(&g_PendingDeactivationInstances, pending);
    RValue v = Real(5.0);
    // The return value is checked inside the captured call, so one write proves both that it
    // failed and that it stayed quiet.
    auto error =
        CaptureScriptError([&] { EXPECT_FALSE(Variable_SetOnTargets(0, m_score, ARRAY_INDEX_NONE, &v)); });
    EXPECT_FALSE(error.has_value());
    EXPECT_EQ(pending->FindSlot(m_score), nullptr);
}

// The managed check is on and the session is read-only, so an ordinary write to a managed instance
// would be refused. The direct store goes through, and it puts x in slot 0 instead of calling the
// row's setter.
TEST_F(VariableAccessTest, DirectStoresSkipSettersAndTheManagedCheck) {
    m_player->m_flags = COBJECT_FLAG_MANAGED;
    CInstance* a = world.AddInstance(m_player, 100001);
    CInstance* pendingDeactivation = world.AddInstance(m_player, 100002, 0, false, false);
    InstanceList_Add(&g_PendingDeactivationInstances, pendingDeactivation);
    g_ManagedObjectCheck = true;
    g_ManagedReadOnlyDepth = 1;
    RValue v = Real(4.0);
    EXPECT_TRUE(Variable_SetOnTargetsDirect(0, 0, ARRAY_INDEX_NONE, &v)); // id 0 is x
    EXPECT_EQ(g_TestBuiltinRowLog.sets, 0);
    EXPECT_EQ(SlotValue(a, 0), 4.0);
    EXPECT_EQ(pendingDeactivation->FindSlot(0), nullptr); // that list is not visited
    EXPECT_TRUE(Variable_SetOnTargetsDirect(TARGET_ALL, m_score, ARRAY_INDEX_NONE, &v));
    EXPECT_EQ(SlotValue(a, m_score), 4.0);
    // Other is not resolved by the direct store, so the call returns false.
    EXPECT_FALSE(Variable_SetOnTargetsDirect(TARGET_OTHER, m_score, ARRAY_INDEX_NONE, &v));
}

// The first value is written before the check is turned on, so there is a known 1.0 to compare
// with after the refused writes.
TEST_F(VariableAccessTest, ManagedInstancesAreReadOnlyWhileTheSessionSaysSo) {
    m_player->m_flags = COBJECT_FLAG_MANAGED;
    CInstance* instance = world.AddInstance(m_player, 100001, INSTANCE_FLAG_MANAGED);
    Write(instance, m_score, 1.0);
    g_ManagedObjectCheck = true;
    // The text given here ends up as the last part of the error message. The scope covers the rest
    // of the test, including the write to the unmanaged instance.
    ManagedReadOnlyScope readOnly("Managed object can't be changed during the draw event");
    RValue v = Real(2.0);
    EXPECT_EQ(
        CaptureScriptError([&] { instance->SetVariable(m_score, ARRAY_INDEX_NONE, &v); }),
        "Writing to variable 'hp' in managed object 'oPlayer' which is read-only. Managed object can't be "
        "changed during the draw event");
    {
        ScopedSuppressErrors suppressed;
        // A suppressed refusal still returns true, unlike a write to a read-only builtin, so the
        // return value does not tell whether anything was stored. The raised error and the
        // unchanged slot do.
        EXPECT_TRUE(instance->SetVariable(m_score, ARRAY_INDEX_NONE, &v));
        EXPECT_TRUE(suppressed.Raised());
    }
    EXPECT_EQ(SlotValue(instance, m_score), 1.0);
    // Unmanaged objects are not affected.
    CInstance* free = world.AddInstance(m_enemy, 100002);
    Write(free, m_score, 2.0);
    EXPECT_EQ(SlotValue(free, m_score), 2.0);
}

// Tries four references on the same managed instance. One to an unmanaged instance is refused, one
// to a managed instance is accepted, a sprite reference with the same number 100003 is accepted
// because its type differs, and the first is accepted once the check is off.
TEST_F(VariableAccessTest, AManagedInstanceMayNotReferToAnUnmanagedOne) {
    m_player->m_flags = COBJECT_FLAG_MANAGED;
    CInstance* managed = world.AddInstance(m_player, 100001, INSTANCE_FLAG_MANAGED);
    CInstance* otherManaged = world.AddInstance(m_player, 100002, INSTANCE_FLAG_MANAGED);
    world.AddInstance(m_enemy, 100003);
    g_ManagedObjectCheck = true;
    RValue ref;
    RValue_SetRef(&ref, REFTYPE_INSTANCE, 100003);
    EXPECT_EQ(
        CaptureScriptError([&] { managed->SetVariable(m_name, ARRAY_INDEX_NONE, &ref); }),
        "Writing reference to unmanaged object 'oEnemy' to variable 'label' in managed object 'oPlayer'.");
    // The refusal comes before the slot is created, so no empty "label" is left on the instance.
    EXPECT_EQ(managed->FindSlot(m_name), nullptr);
    RValue_SetRef(&ref, REFTYPE_INSTANCE, otherManaged->m_id);
    EXPECT_TRUE(managed->SetVariable(m_name, ARRAY_INDEX_NONE, &ref));
    // A reference of another type is not an instance, whatever its index.
    RValue_SetRef(&ref, REFTYPE_SPRITE, 100003);
    EXPECT_TRUE(managed->SetVariable(m_name, ARRAY_INDEX_NONE, &ref));
    // With the check off everything goes.
    g_ManagedObjectCheck = false;
    RValue_SetRef(&ref, REFTYPE_INSTANCE, 100003);
    EXPECT_TRUE(managed->SetVariable(m_name, ARRAY_INDEX_NONE, &ref));
}

// A target can be a real, an integer, a reference or an object. Reals lose their fraction, so
// 100002.9 selects instance 100002 and reads 2. A small number is an object index and reads the
// object's first instance, which holds 1.
TEST_F(VariableAccessTest, TargetValuesSelectTheInstance) {
    CInstance* a = world.AddInstance(m_player, 100001);
    CInstance* b = world.AddInstance(m_player, 100002);
    Write(a, m_score, 1.0);
    Write(b, m_score, 2.0);
    RValue ref;
    RValue_SetRef(&ref, REFTYPE_INSTANCE, 100002);
    RValue i32;
    RValue_SetInt32(&i32, 100001);
    struct Case {
        const char* what;
        RValue target;
        double expected;
    } cases[] = {{"real", Real(100002.9), 2.0},
                 {"int32", i32, 1.0},
                 {"ref", ref, 2.0},
                 {"object index", Real(0), 1.0}};
    for (const Case& c : cases) {
        RValue out = Undefined();
        ASSERT_TRUE(RValue_GetVariable(&c.target, m_score, ARRAY_INDEX_NONE, &out, false, false)) << c.what;
        EXPECT_EQ(out.val, c.expected) << c.what;
    }
    RValue v = Real(9.0);
    EXPECT_TRUE(RValue_SetVariable(&ref, m_score, ARRAY_INDEX_NONE, &v));
    EXPECT_EQ(SlotValue(b, m_score), 9.0);
    RValue text;
    QxCreateString(&text, "x");
    // A string cannot name a target; the write returns false and raises no error.
    EXPECT_FALSE(RValue_SetVariable(&text, m_score, ARRAY_INDEX_NONE, &v));
    RValue_Free(&text);

    TestObject structure;
    RValue object = structure.Value();
    EXPECT_TRUE(RValue_SetVariable(&object, m_score, ARRAY_INDEX_NONE, &v));
    RValue out = Undefined();
    ASSERT_TRUE(RValue_GetVariable(&object, m_score, ARRAY_INDEX_NONE, &out, false, false));
    EXPECT_EQ(out.val, 9.0);
    // The message contains the struct's address, which changes from run to run, so the expected
    // text is built here. It ends with a newline that is part of the comparison.
    char expected[128];
    snprintf(expected, sizeof expected, "Unable to get variable label from object %p\n",
             static_cast<void*>(structure.Get()));
    EXPECT_EQ(CaptureScriptError(
                  [&] { RValue_GetVariable(&object, m_name, ARRAY_INDEX_NONE, &out, false, false); }),
              expected);
}

// Self and other come from the two instances passed in, not from a running execution: -2 reads the
// other's 2 and -1 reads self's 1. Noone, -4, raises an error here instead of giving undefined.
TEST_F(VariableAccessTest, CheckedReadsMapSelfAndOther) {
    CInstance* self = world.AddInstance(m_player, 100001);
    CInstance* other = world.AddInstance(m_player, 100002);
    Write(self, m_score, 1.0);
    Write(other, m_score, 2.0);
    RValue out = Undefined();
    RValue target = Real(TARGET_OTHER);
    RValue_ReadVariableChecked(&target, m_score, ARRAY_INDEX_NONE, &out, self, other);
    EXPECT_EQ(out.val, 2.0);
    target = Real(TARGET_SELF);
    RValue_ReadVariableChecked(&target, m_score, ARRAY_INDEX_NONE, &out, self, other);
    EXPECT_EQ(out.val, 1.0);
    target = Real(TARGET_NOONE);
    EXPECT_EQ(CaptureScriptError(
                  [&] { RValue_ReadVariableChecked(&target, m_score, ARRAY_INDEX_NONE, &out, self, other); }),
              "Unable to find any instance for object index '-4' name '<undefined>'");
}

TEST_F(VariableAccessTest, TargetNames) {
    CInstance* self = world.AddInstance(m_player, 100001);
    CInstance* nameless = world.AddInstance(nullptr, 100002);
    TestObject plain, accessor(OBJECT_KIND_ACCESSOR);
    RValue function;
    RValue_NewScriptRef(&function);
    struct Case {
        const char* className;
        const char* expected;
    } classes[] = {{"___struct___", "struct"}, {"___struct___7", "struct"},  {"mvl_Script_Enemy", "Enemy"},
                   {"mvl_Script_", ""},        {"mvl_Script", "mvl_Script"}, {"Layer", "Layer"}};
    // Each class name is tried through the global target, which accepts any object. A name that
    // starts with the struct prefix becomes "struct" whatever follows it. The script prefix is cut
    // off and may leave an empty name, but it needs its last underscore: "mvl_Script" stays as it
    // is.
    for (const Case& c : classes) {
        plain.Get()->m_pClassName = c.className;
        g_GlobalObject = plain.Get();
        EXPECT_STREQ(Variable_GetTargetName(self, nullptr, TARGET_GLOBAL), c.expected) << c.className;
    }
    EXPECT_STREQ(Variable_GetTargetName(self, nullptr, TARGET_SELF), "oPlayer");
    EXPECT_STREQ(Variable_GetTargetName(self, nullptr, 0), "oPlayer");
    EXPECT_STREQ(Variable_GetTargetName(self, nullptr, 100001), "oPlayer");
    EXPECT_STREQ(Variable_GetTargetName(nullptr, nullptr, TARGET_OTHER), "<unknown_object>");
    // Objects of other kinds are named after their kind, so an accessor or a function needs no
    // class name.
    g_GlobalObject = accessor.Get();
    EXPECT_STREQ(Variable_GetTargetName(self, nullptr, TARGET_GLOBAL), "accessor");
    g_GlobalObject = function.pObj;
    EXPECT_STREQ(Variable_GetTargetName(self, nullptr, TARGET_GLOBAL), "function");
    plain.Get()->m_pClassName = nullptr;
    g_GlobalObject = plain.Get();
    // Four ways to have no name: no instance at all, an index without an object, a struct without
    // a class name and an instance without an object.
    for (int32_t target : {TARGET_NOONE, 5, TARGET_GLOBAL, nameless->m_id}) {
        // Cleared on each pass, so every target has to set the flag itself and cannot pass on the
        // one before.
        g_VariableNotFound = false;
        EXPECT_STREQ(Variable_GetTargetName(self, nullptr, target), "<unknown_object>") << target;
        EXPECT_TRUE(g_VariableNotFound) << target;
    }
    // The global pointed at objects local to this test, so it is cleared before they are
    // destroyed.
    g_GlobalObject = nullptr;
    // An object index reaches the instances of the objects that inherit from it.
    InstanceWorld local;
    CObject* base = local.AddObject(10, "oBase");
    CObject* derived = local.AddObject(11, "oDerived", base);
    local.AddInstance(derived, 100010);
    // The name is that of the instance's own object, not of the index asked for: index 10 is
    // "oBase", but the instance found belongs to "oDerived".
    EXPECT_STREQ(Variable_GetTargetName(nullptr, nullptr, 10), "oDerived");
    CurrentRoom = &world.m_room;
}

// The typed getters return the default or null for a member they cannot give, and the found flag
// says whether the member exists.
TEST_F(VariableAccessTest, StructMembersByName) {
    TestObject structure;
    structure.Get()->AddReal("size", 2.75, 7);
    structure.Get()->AddString("title", "menu", 7);
    RValue array = Undefined();
    RValue one = Real(1.0);
    // Storing index 0 into an undefined value turns it into an array of one element, hence the
    // length of 1 expected below.
    RValue_SetIndexed(&array, &one, nullptr, 0);
    structure.Get()->AddRValue("points", &array, 7);
    bool found = false;
    EXPECT_EQ(Struct_GetIntMember(structure.Get(), "size", -1, &found), 2); // truncated
    EXPECT_TRUE(found);
    EXPECT_EQ(Struct_GetFloatMember(structure.Get(), "size", -1.0f, &found), 2.75f);
    EXPECT_STREQ(Struct_GetStringMember(structure.Get(), "title", &found), "menu");
    RValueArray* points = Struct_GetArrayMember(structure.Get(), "points", &found);
    ASSERT_NE(points, nullptr);
    EXPECT_EQ(points->m_length, 1);
    // "size" exists but is not an array, so the result is null while found stays true. Found
    // therefore does not mean that the pointer can be used.
    EXPECT_EQ(Struct_GetArrayMember(structure.Get(), "size", &found), nullptr);
    EXPECT_TRUE(found);
    EXPECT_EQ(Struct_GetIntMember(structure.Get(), "missing", -1, &found), -1);
    EXPECT_FALSE(found);
    // A null struct is accepted and treated like a missing member, so callers need no check of
    // their own.
    EXPECT_EQ(Struct_GetStringMember(nullptr, "title", &found), nullptr);
    EXPECT_FALSE(found);
    // The found flag is optional and may be null.
    EXPECT_EQ(Struct_GetMember(structure.Get(), "missing", nullptr), nullptr);
    RValue_Free(&array);
}

// The count starts at -1 because 0 is a possible argument count; -1 left in place means that the
// method was not called.
struct MethodLog {
    CInstance* self = nullptr;
    int32_t argc = -1;
    double first = 0.0;
} g_methodLog;

// Reads the first argument only when there is one, so it can be called with an empty list.
void RecordingMethod(RValue& result, CInstance* self, CInstance*, int32_t argc, RValue* args) {
    g_methodLog.self = self;
    g_methodLog.argc = argc;
    g_methodLog.first = argc > 0 ? args[0].val : 0.0;
    RValue_SetReal(&result, 1.0);
}

TEST_F(VariableAccessTest, AMethodMemberIsCalledWithTheStructAsSelf) {
    g_methodLog = MethodLog{};
    TestObject structure;
    CScriptRef* method = JS_NewNativeFunction(RecordingMethod, 1, false);
    structure.Get()->AddObject("draw", method, 7);
    structure.Get()->AddReal("plain", 3.0, 7);
    RValue argument = Real(2.5);
    // The call takes an array of pointers to values, while the native function receives the values
    // themselves, side by side.
    RValue* args[1] = {&argument};
    Struct_CallMethodByName(structure.Get(), "draw", 1, args);
    EXPECT_EQ(g_methodLog.self, reinterpret_cast<CInstance*>(structure.Get()));
    EXPECT_EQ(g_methodLog.argc, 1);
    EXPECT_EQ(g_methodLog.first, 2.5);
    // Reset so that the three calls below can be seen to do nothing: a member that is not a
    // method, a missing member and a null struct. None of them raises an error, and the count
    // stays at -1.
    g_methodLog = MethodLog{};
    Struct_CallMethodByName(structure.Get(), "plain", 1, args);
    Struct_CallMethodByName(structure.Get(), "absent", 1, args);
    Struct_CallMethodByName(nullptr, "draw", 1, args);
    EXPECT_EQ(g_methodLog.argc, -1);
}

// Stands in for the builtin that tells whether a struct has a member. The first argument is the
// struct and the second the name; any other number of arguments gives false.
void FakeStructExists(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetBool(&result, argc == 2 && args[0].pObj->HasVariable(RValue_StringText(&args[1])));
}

void FakeStructGet(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_Assign(&result, args[0].pObj->FindVariable(RValue_StringText(&args[1])));
}

// The lookup calls the script builtins by name instead of reading the struct directly. Before they
// are registered, even the existing "size" gives undefined; afterwards it gives 4, and a missing
// member gives undefined again.
TEST_F(VariableAccessTest, MemberOrUndefinedGoesThroughTheVariableBuiltins) {
    TestObject structure;
    structure.Get()->AddReal("size", 4.0, 7);
    // Tests that register the builtin families may have run before: start with no builtins.
    Function_FreeAll();
    RValue out = Real(1.0);
    Struct_GetMemberOrUndefined(&out, structure.Get(), "size"); // not registered yet
    EXPECT_EQ(out.kind, VALUE_UNDEFINED);
    Function_Add("variable_struct_exists", FakeStructExists, 2, false);
    Function_Add("variable_struct_get", FakeStructGet, 2, false);
    Struct_GetMemberOrUndefined(&out, structure.Get(), "size");
    EXPECT_EQ(out.kind, VALUE_REAL);
    EXPECT_EQ(out.val, 4.0);
    Struct_GetMemberOrUndefined(&out, structure.Get(), "absent");
    EXPECT_EQ(out.kind, VALUE_UNDEFINED);
    // Removes the fakes, so that later tests do not find them under the builtins' names.
    Function_FreeAll();
}

// The counter is raised before it is returned, so 5 gives 6. After 0x7FFFFFFF the next serial is 0
// and counting goes on from there, so a serial does not turn negative. Serials repeat after a wrap
// and are unique only within one round.
TEST(EffectSerial, WrapsToZeroAfterTheLargestInt32) {
    g_EffectSerial = 5;
    EXPECT_EQ(Effect_NextSerial(), 6);
    g_EffectSerial = 0x7FFFFFFE;
    EXPECT_EQ(Effect_NextSerial(), 0x7FFFFFFF);
    EXPECT_EQ(Effect_NextSerial(), 0);
    EXPECT_EQ(Effect_NextSerial(), 1);
}

} // namespace
