// The instance builtins: results as references, finding, destroying, copying, changing, activation and
// the refusals of bad arguments.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Run/Run_Commands.h"
#include "Files/Run/Run_Event.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Value/RValue.h"
#include "Files/Variable/Variable_Managed.h"
#include "support/BuiltinCall.h"
#include "support/CommandWorld.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace function_instance_test {

namespace {

RValue Num(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}
// The instance id a result refers to; -99 for anything that is no instance reference.
int32_t InstanceOf(RValue r) {
    // The kind is tested before the reference type, so the type and index are read only from a
    // value that is a reference. A plain number such as -4 therefore comes back as -99, while a
    // noone reference comes back as -4, and a test can tell the two apart.
    const int32_t id = RValue_Kind(&r) == VALUE_REF && RValue_RefType(&r) == REFTYPE_INSTANCE ? RValue_RefIndex(&r) : -99;
    // The parameter is this function's own copy of the value, released once the id is read, so a
    // builtin's result can be passed straight in and needs no cleanup by the caller.
    RValue_Destroy(&r);
    return id;
}

// Gives each test object 0 with three instances in a row at y 0: 100001 at x 0 (self), 100002 at x
// 50 and 100003 at x 100. The ids, places and order are used as literals throughout the tests, so
// changing the layout here changes their expected values.
class InstanceBuiltinTest : public CommandWorldTest {
protected:
    void SetUp() override {
        CommandWorldTest::SetUp();
        m_a = Object(0);
        m_self = Make(m_a, 100001, 0, 0);
        m_second = Make(m_a, 100002, 50, 0);
        m_third = Make(m_a, 100003, 100, 0);
        // Both flags are raised after the instances are made, so the cached active and inactive
        // lists count as out of date when a test begins.
        g_ActiveInstanceChanged = g_InactiveInstanceChanged = true;
    }
    CObject* m_a = nullptr;
    CInstance* m_self = nullptr;
    CInstance* m_second = nullptr;
    CInstance* m_third = nullptr;
};

TEST_F(InstanceBuiltinTest, FindGivesTheNthInIterationOrderAndNooneBeyond) {
    EXPECT_EQ(InstanceOf(CallBuiltin(F_InstanceFind, {Num(0), Num(2)}, m_self)), 100003);
    // Positions count from 0, so with three instances position 3 is one past the end. The answer
    // is still an instance reference, to -4, and not a plain number.
    EXPECT_EQ(InstanceOf(CallBuiltin(F_InstanceFind, {Num(0), Num(3)}, m_self)), -4);
    // The flag is set by hand, with no destroy call, so the instance is marked but not otherwise
    // taken apart. The search must skip it: position 1 moves on from 100002 to 100003.
    m_second->m_instanceFlags |= INSTANCE_FLAG_DELETED;
    EXPECT_EQ(InstanceOf(CallBuiltin(F_InstanceFind, {Num(0), Num(1)}, m_self)), 100003) << "live ones only";
}

TEST_F(InstanceBuiltinTest, ExistsIsFalseForSpritesArraysAndUndefined) {
    EXPECT_EQ(TakeReal(CallBuiltin(F_InstanceExists, {Ref(REFTYPE_OBJECT, 0)}, m_self)), 1.0);
    // The same index 0 was true as an object reference, so the answer depends on the type of the
    // reference and not on its index alone.
    EXPECT_EQ(TakeReal(CallBuiltin(F_InstanceExists, {Ref(REFTYPE_SPRITE, 0)}, m_self)), 0.0);
    RValue undefined;
    RValue_SetUndefined(&undefined);
    EXPECT_EQ(TakeReal(CallBuiltin(F_InstanceExists, {undefined}, m_self)), 0.0);
    EXPECT_EQ(TakeReal(CallBuiltin(F_InstanceExists, {Num(100002)}, m_self)), 1.0);
    EXPECT_EQ(TakeReal(CallBuiltin(F_InstanceExists, {Num(100009)}, m_self)), 0.0);
}

TEST_F(InstanceBuiltinTest, DestroyReadsNoneOneOrTwoArguments) {
    CallBuiltin(F_InstanceDestroy, {}, m_self);
    EXPECT_NE(m_self->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
    // Self was deleted by the call without arguments, so asking for -1 now counts nothing even
    // though the instance pointer is still passed.
    EXPECT_EQ(TakeReal(CallBuiltin(F_InstanceNumber, {Num(-1)}, m_self)), 0.0);
    CallBuiltin(F_InstanceDestroy, {Num(100002)}, m_self);
    EXPECT_NE(m_second->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
    // The second argument says whether events run. Object 0 has no event code in this fixture, so
    // only the deletion itself can be seen here.
    RValue no;
    RValue_SetBool(&no, false);
    CallBuiltin(F_InstanceDestroy, {Num(100003), no}, m_self);
    EXPECT_NE(m_third->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
    EXPECT_EQ(TakeReal(CallBuiltin(F_InstanceNumber, {Num(0)}, m_self)), 0.0);
}

TEST_F(InstanceBuiltinTest, NumberOfSelfOrOtherIsOneWhileItLivesElseZero) {
    struct Case {
        const char* name;
        int32_t target;
        CInstance* self;
        CInstance* other;
        uint32_t otherFlags;
        double count;
    };
    const std::vector<Case> cases = {
        {"self", -1, m_self, m_second, 0, 1},
        {"other", -2, m_self, m_second, 0, 1},
        {"other deleted", -2, m_self, m_second, INSTANCE_FLAG_DELETED, 0},
        {"other deactivated", -2, m_self, m_second, INSTANCE_FLAG_DEACTIVATED, 0},
        {"no self", -1, nullptr, m_second, 0, 0},
        {"no other", -2, m_self, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row replaces the inactive bits rather than adding to them. Otherwise the deleted
        // flag of the third row would still be set in the fourth, which is meant to test
        // deactivation alone.
        m_second->m_instanceFlags = (m_second->m_instanceFlags & ~INSTANCE_INACTIVE_MASK) | c.otherFlags;
        RValue arg = Num(c.target);
        RValue result;
        RValue_SetUndefined(&result);
        // Called directly because the rows need to choose the other instance as well as self,
        // including null for either one.
        F_InstanceNumber(result, c.self, c.other, 1, &arg);
        EXPECT_EQ(TakeReal(result), c.count);
    }
    m_second->m_instanceFlags &= ~INSTANCE_INACTIVE_MASK;
}

TEST_F(InstanceBuiltinTest, CopyWithoutEventsIsLinkedButNotCreated) {
    RValue no;
    // False asks for a copy without events.
    RValue_SetBool(&no, false);
    const int32_t id = InstanceOf(CallBuiltin(F_InstanceCopy, {no}, m_self));
    CInstance* copy = InstanceIdMap_Find(id);
    // A result that was no instance reference would arrive here as -99 and find no instance, so
    // the test stops before the copy is read.
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, m_self);
    EXPECT_EQ(copy->m_x, m_self->m_x);
    EXPECT_EQ(copy->m_instanceFlags & INSTANCE_FLAG_CREATED, 0u);
    bool onList = false;
    // Being found by id does not show that the copy belongs to the room, so the room's active list
    // is walked to see that it was linked there too.
    for (CInstance* i = m_world.m_room.m_pActiveFirst; i != nullptr; i = i->m_pRoomNext) onList = onList || i == copy;
    EXPECT_TRUE(onList);
    // With a null self there is nothing to copy, and the builtin raises a script error instead of
    // returning a reference.
    const auto raised = CaptureScriptError([] { RValue r = CallBuiltin(F_InstanceCopy, {Num(0)}, nullptr); RValue_Destroy(&r); });
    ASSERT_TRUE(raised.has_value());
    EXPECT_NE(raised->find("instance_copy : source is not an instance"), std::string::npos);
}

TEST_F(InstanceBuiltinTest, ChangingAManagedObjectUnderTheGuardIsRefused) {
    m_a->m_flags |= COBJECT_FLAG_MANAGED;
    // The target object has to exist, so that the refusal can only come from the managed object
    // and the guard.
    Object(1);
    // The lambda is called at once so that the guard covers just the change. It has ended by the
    // time the captured error is checked.
    const auto raised = [&] {
        ManagedReadOnlyScope guard("No error");
        return CaptureScriptError([&] {
            RValue r = CallBuiltin(F_InstanceChange, {Num(1), Num(0)}, m_self);
            RValue_Destroy(&r);
        });
    }();
    ASSERT_TRUE(raised.has_value());
    EXPECT_NE(raised->find("Unable to change managed object: "), std::string::npos) << *raised;
    // The refusal comes before anything is changed: self still belongs to object 0.
    EXPECT_EQ(m_self->m_objectIndex, 0);
}

TEST_F(InstanceBuiltinTest, DeactivateAllWithNotmeKeepsSelfAndMissesInstancesMadeAfterTheRefresh) {
    Instance_ActiveCache(nullptr, nullptr); // refreshed now
    // Made after the cache was filled, so this instance is in the room but not in the list that
    // the deactivation goes through.
    CInstance* late = Make(m_a, 100004, 200, 0);
    RValue yes;
    // True means that self is left out.
    RValue_SetBool(&yes, true);
    CallBuiltin(F_InstanceDeactivateAll, {yes}, m_self);
    EXPECT_EQ(m_self->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u);
    EXPECT_NE(m_second->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u);
    EXPECT_EQ(late->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u) << "not in the cache";
    // The target -3 stands for all instances, so the second comes back without being named.
    CallBuiltin(F_InstanceActivateObject, {Num(-3)}, m_self);
    EXPECT_EQ(m_second->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u);
    // Everything is active again after the previous call, so the third is put to sleep once more
    // to test activation by a single id.
    m_third->Deactivate();
    CallBuiltin(F_InstanceActivateObject, {Num(100003)}, m_self);
    EXPECT_EQ(m_third->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u);
}

// The four numbers are left, top, width and height: 40 + 30 gives the right edge 70 and -5 + 25
// the bottom edge 20. The flags that follow choose inside or outside and, for deactivation,
// whether self is spared.
TEST_F(InstanceBuiltinTest, RegionFormsTakeInsideOrOutside) {
    RValue yes, no;
    RValue_SetBool(&yes, true);
    RValue_SetBool(&no, false);
    // The region 40..70 x -5..20 touches only the second.
    CallBuiltin(F_InstanceDeactivateRegion, {Num(40), Num(-5), Num(30), Num(25), yes, no}, m_self);
    EXPECT_EQ(m_self->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u);
    EXPECT_NE(m_second->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u);
    EXPECT_EQ(m_third->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u);
    // Now the instances outside the region are taken. Self at x 0 is outside as well and would go
    // with the third, but the last argument spares it.
    CallBuiltin(F_InstanceDeactivateRegion, {Num(40), Num(-5), Num(30), Num(25), no, yes}, m_self);
    EXPECT_EQ(m_self->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u) << "notme";
    EXPECT_NE(m_third->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u);
    // The second is still asleep from the first call. Activating only what lies outside must wake
    // the third and leave the second as it is.
    CallBuiltin(F_InstanceActivateRegion, {Num(40), Num(-5), Num(30), Num(25), no}, m_self);
    EXPECT_EQ(m_third->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u) << "outside: activated";
    EXPECT_NE(m_second->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u) << "inside: left";
}

TEST_F(InstanceBuiltinTest, BadArgumentsAreReportedAndUseNothing) {
    const auto wrongRef = CaptureScriptError([&] {
        // A sprite reference cannot be a collision target. The number of its reference type ends
        // the message, which is why the expected text is built from the constant.
        RValue r = CallBuiltin(F_InstancePosition, {Num(5), Num(5), Ref(REFTYPE_SPRITE, 0)}, m_self);
        RValue_Destroy(&r);
    });
    ASSERT_TRUE(wrongRef.has_value());
    EXPECT_NE(wrongRef->find("instance_position being called with handle that isn't a tilemap, instance or object " +
                             std::to_string(REFTYPE_SPRITE)),
              std::string::npos);
    const auto notStruct = CaptureScriptError([&] {
        // The fifth argument is optional but has to be a struct when given, and here it is the
        // number 3.
        RValue r = CallBuiltin(F_InstanceCreateDepth, {Num(0), Num(0), Num(0), Num(0), Num(3)}, m_self);
        RValue_Destroy(&r);
    });
    ASSERT_TRUE(notStruct.has_value());
    EXPECT_NE(notStruct->find("argument 5 needs to be a struct"), std::string::npos);
    // The count is still the fixture's three, so the struct argument is refused before an instance
    // is made.
    EXPECT_EQ(Command_InstanceNumber(0), 3) << "nothing was made";
    const auto noList = CaptureScriptError([&] {
        // No list with the id 12345 was created. Only the raising of an error is checked, not its
        // wording.
        RValue r = CallBuiltin(F_InstancePlaceList, {Num(5), Num(5), Num(0), Num(12345), Num(0)}, m_self);
        RValue_Destroy(&r);
    });
    EXPECT_TRUE(noList.has_value());
}

TEST_F(InstanceBuiltinTest, ResultsAreInstanceReferencesAndListsCountTheirHits) {
    RValue r = CallBuiltin(F_InstancePosition, {Num(55), Num(5), Num(0)}, m_self);
    EXPECT_EQ(RValue_Kind(&r), VALUE_REF);
    // Compared with the literal number and not the constant, so a change to the numbering of
    // reference types would fail here.
    EXPECT_EQ(RValue_RefType(&r), 0x4000001);
    EXPECT_EQ(RValue_RefIndex(&r), 100002);
    EXPECT_EQ(InstanceOf(CallBuiltin(F_InstancePosition, {Num(500), Num(5), Num(0)}, m_self)), -4);
    const int32_t list = DsList_Create();
    RValue yes;
    RValue_SetBool(&yes, true);
    // Tested from x 55, the second at x 50 is 5 away and this one at x 62 is 7 away, which fixes
    // the expected order. The third at x 100 is out of reach.
    Make(m_a, 100004, 62, 0);
    // The target is all instances, yet the count is 2: self is not among its own hits. The last
    // argument asks for the list to be sorted by distance.
    EXPECT_EQ(TakeReal(CallBuiltin(F_InstancePlaceList, {Num(55), Num(0), Num(-3), Num(list), yes}, m_self)), 2.0);
    CDS_List* l = DsList_Get(list);
    ASSERT_EQ(l->Size(), 2);
    EXPECT_EQ(RValue_RefIndex(l->GetItem(0)), 100002) << "nearest first";
    EXPECT_EQ(RValue_RefIndex(l->GetItem(1)), 100004);
    // Self was only tried at x 55. Its real position must be the same after the call as before it.
    EXPECT_EQ(m_self->m_x, 0.0f);
    DsList_Destroy(list);
}

// What instance_number(-1) answered inside each event that ran, with the event's type.
struct Counted {
    int32_t type, id;
    double selfCount;
    bool operator==(const Counted&) const = default;
};
// Global because event bodies are plain function pointers, which cannot carry state of their own.
std::vector<Counted> g_counted;
// What the event body also does, when set.
std::function<void(CInstance* self)> g_alsoDo;

void CountSelf(CInstance* self, CInstance*) {
    // The record is made before the extra action runs, so events set off by that action are listed
    // after the one that caused them.
    g_counted.push_back({g_EventContext.type, self->m_id, TakeReal(CallBuiltin(F_InstanceNumber, {Num(-1)}, self))});
    if (g_alsoDo) g_alsoDo(self);
}

ScriptFunction Body(void (*f)(CInstance*, CInstance*)) {
    // The cast goes through a function pointer type without parameters because ScriptFunction has
    // another signature. The language allows the call only after the pointer is converted back to
    // its real type.
    return reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(f));
}

// The instance builtins with events: the first object's Destroy, CleanUp, Pre-Create and Create count
// self.
class InstanceEventBuiltinTest : public InstanceBuiltinTest {
protected:
    void SetUp() override {
        InstanceBuiltinTest::SetUp();
        g_counted.clear();
        g_alsoDo = nullptr;
        Code_SetCompiledFunctions(m_table, 1);
        m_code = new CCode(0, 0);
        // All four events share one code object, so the type in the event context is what tells
        // the records apart. The three instances exist before the events are attached, so their
        // making is not recorded.
        for (int32_t type : {EVENT_TYPE_DESTROY, EVENT_TYPE_CLEAN_UP, EVENT_TYPE_CREATE, EVENT_TYPE_PRE_CREATE})
            m_a->SetEventCode(type, 0, m_code);
    }
    void TearDown() override {
        // Cleared first, because the function may hold references to locals of a test that has
        // already returned.
        g_alsoDo = nullptr;
        InstanceBuiltinTest::TearDown();
        // The code is deleted only after the base has taken down the world whose object refers to
        // it, and the function table is withdrawn last.
        delete m_code;
        Code_SetCompiledFunctions(nullptr, 0);
    }
    const CompiledFunctionRecord m_table[1] = {{"mvl_count_self", Body(CountSelf), nullptr}};
    CCode* m_code = nullptr;
};

TEST_F(InstanceEventBuiltinTest, SelfStillCountsInsideItsOwnDestroyAndNotAfterAndASecondDestroyRunsNothing) {
    CallBuiltin(F_InstanceDestroy, {}, m_self);
    // Both events see self as still counted, so the instance is marked deleted only after Destroy
    // and then CleanUp have run. The check that follows finds it gone.
    EXPECT_EQ(g_counted, (std::vector<Counted>{{EVENT_TYPE_DESTROY, 100001, 1.0}, {EVENT_TYPE_CLEAN_UP, 100001, 1.0}}));
    EXPECT_EQ(TakeReal(CallBuiltin(F_InstanceNumber, {Num(-1)}, m_self)), 0.0);
    g_counted.clear();
    // Self already carries the deleted flag, and a second call must not run its events again.
    CallBuiltin(F_InstanceDestroy, {}, m_self);
    EXPECT_TRUE(g_counted.empty());
}

// Each Destroy destroys another instance of the room and makes a new one: the iteration over the
// target, and the queries after it, see only live memory (the sanitizer build checks the reads).
TEST_F(InstanceEventBuiltinTest, DestroyEventsThatDestroyAndCreateDuringTheLoopAreSafe) {
    int32_t made = 0;
    g_alsoDo = [&](CInstance* self) {
        // The same body also runs for CleanUp and the creation events, and those must not destroy
        // or create anything.
        if (g_EventContext.type != EVENT_TYPE_DESTROY) return;
        for (CInstance* i = m_world.m_room.m_pActiveFirst; i != nullptr; i = i->m_pRoomNext)
            if (i != self && (i->m_instanceFlags & INSTANCE_INACTIVE_MASK) == 0) {
                CallBuiltin(F_InstanceDestroy, {Num(i->m_id)}, self);
                // The nested destroy runs events that can change the room's list, so the walk
                // stops here and does not go on from this node.
                break;
            }
        // New instances belong to the same object and have the same Destroy event. Without this
        // limit each destruction could make another instance and the chain might not end.
        if (made >= 4) return;
        ++made;
        RValue r = CallBuiltin(F_InstanceCreateDepth, {Num(5), Num(5), Num(0), Num(0)}, self);
        RValue_Destroy(&r);
    };
    CallBuiltin(F_InstanceDestroy, {Num(0)}, m_self);
    EXPECT_EQ(made, 4);
    for (CInstance* i : {m_self, m_second, m_third}) {
        EXPECT_NE(i->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u) << i->m_id;
    }
    const int32_t left = Command_InstanceNumber(0);
    // How many of the new instances survive depends on which ones the nested destroys reach, so
    // only the bounds are checked: at most the four that were made.
    EXPECT_GE(left, 0);
    EXPECT_LE(left, 4);
    const int32_t list = DsList_Create();
    // Each new instance was made at 5,5 and covers the point 6,6, while the three original ones
    // are deleted. The hits must therefore equal the live count.
    EXPECT_EQ(TakeReal(CallBuiltin(F_InstancePositionList, {Num(6), Num(6), Num(0), Num(list), Num(1)}, m_self)),
              double(left));
    DsList_Destroy(list);
}

TEST_F(InstanceEventBuiltinTest, TheDirectEntriesBehaveAsTheBuiltins) {
    struct Case {
        const char* name;
        std::vector<RValue> args;
        std::vector<int32_t> destroyed; // ids
        bool events;
    };
    RValue no;
    RValue_SetBool(&no, false);
    // Each row destroys a different instance, so no row depends on a target that an earlier one
    // has already deleted.
    const std::vector<Case> cases = {
        {"no argument: self with events", {}, {100001}, true},
        {"a target", {Num(100002)}, {100002}, true},
        {"a target without events", {Ref(REFTYPE_INSTANCE, 100003), no}, {100003}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_counted.clear();
        std::vector<RValue*> pointers;
        // The direct entry takes pointers to the arguments. They are gathered from a copy that is
        // not resized afterwards, so the addresses stay valid during the call.
        std::vector<RValue> args = c.args;
        for (RValue& a : args) pointers.push_back(&a);
        Direct_instance_destroy(m_self, m_self, int32_t(args.size()), pointers.data());
        for (const int32_t id : c.destroyed) {
            EXPECT_NE(InstanceIdMap_Find(id)->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
        }
        bool destroyRan = false;
        for (const Counted& seen : g_counted) destroyRan = destroyRan || seen.type == EVENT_TYPE_DESTROY;
        // Only Destroy records decide this. The row without events makes no claim about CleanUp.
        EXPECT_EQ(destroyRan, c.events);
    }
    // The direct change refuses a managed object under the guard, as the builtin does, and else changes.
    TearDown();
    // The rows above have deleted all three instances, so the fixture is built anew. This gives a
    // live self and an empty record, and the framework's own TearDown at the end matches this
    // SetUp.
    SetUp();
    Object(1);
    m_a->m_flags |= COBJECT_FLAG_MANAGED;
    const auto raised = [&] {
        ManagedReadOnlyScope guard("No error");
        return CaptureScriptError([&] { Direct_instance_change(m_self, 1, false); });
    }();
    ASSERT_TRUE(raised.has_value());
    EXPECT_NE(raised->find("Unable to change managed object: "), std::string::npos);
    EXPECT_EQ(m_self->m_objectIndex, 0);
    // The object is still managed, but the guard has ended, so the same change now goes through.
    // The refused attempt left no records, so the count below belongs to this call alone.
    Direct_instance_change(m_self, 1, true);
    EXPECT_EQ(m_self->m_objectIndex, 1);
    EXPECT_EQ(g_counted.size(), 2u) << "Destroy and CleanUp of the old object; the new one has no events";
}

TEST_F(InstanceBuiltinTest, ActivateObjectTakesTheObjectAndItsDescendants) {
    CObject* child = Object(1, m_a);
    CObject* unrelated = Object(2);
    CInstance* young = Make(child, 100004, 0, 50);
    CInstance* stranger = Make(unrelated, 100005, 0, 90);
    // One instance of the object itself, one of its child and one of an unrelated object are put
    // to sleep, so a single call shows which of them the object reference reaches.
    for (CInstance* i : {m_second, young, stranger}) i->Deactivate();
    CallBuiltin(F_InstanceActivateObject, {Ref(REFTYPE_OBJECT, 0)}, m_self);
    EXPECT_EQ(m_second->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u);
    EXPECT_EQ(young->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u);
    EXPECT_NE(stranger->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED, 0u);
}

// The third at x 100 is what the point 103,3 hits, the second covers 53,3 and self 3,3. The only
// instance of object 1 is far off at 200,200, so it meets just the case for all.
TEST_F(InstanceBuiltinTest, PointMeetingTestsOneTargetInTheTreeOrByAWalk) {
    CObject* b = Object(1);
    Make(b, 100004, 200, 200);
    struct Case {
        const char* name;
        int32_t target;
        float x, y;
        bool meets;
    };
    const std::vector<Case> cases = {
        {"self by its id", -1, 3, 3, true},
        {"self elsewhere", -1, 53, 3, false},
        {"other", -2, 53, 3, true},
        {"an object in the tree", 0, 103, 3, true},
        {"another object", 1, 103, 3, false},
        {"all", -3, 203, 203, true},
        {"an id", 100003, 103, 3, true},
        {"no object", 9, 3, 3, false},
        {"noone", -4, 3, 3, false},
    };
    for (const bool walk : {false, true}) {
        g_AnyObjectManaged = walk;
        // The managed flag and the global switch are changed together. Every case then runs once
        // through the collision tree and once through a plain walk, and both must give the same
        // answer.
        for (CObject* o : {m_a, b})
            o->m_flags = walk ? (o->m_flags | COBJECT_FLAG_MANAGED) : (o->m_flags & ~COBJECT_FLAG_MANAGED);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (walk ? " walk" : " tree"));
            EXPECT_EQ(Instance_PointMeeting(m_self, m_second, c.target, c.x, c.y), c.meets);
        }
    }
    // A global outlives the fixture, so it is put back for the tests that follow.
    g_AnyObjectManaged = false;
    EXPECT_NE(m_a->m_flags & COBJECT_FLAG_COLLISION_QUERIED, 0u) << "the tree was used";
}

TEST_F(InstanceBuiltinTest, TheCheckedSpriteRoutineSetsSelfsSprite) {
    const int32_t other = Sprite_AddEmpty();
    CallBuiltin(F_InstanceSetSpriteChecked, {Num(other)}, m_self);
    EXPECT_EQ(m_self->m_spriteIndex, other);
    // No sprite has an index seven past the newest one. The refused call must leave the sprite set
    // before it in place.
    const auto raised = CaptureScriptError([&] { RValue r = CallBuiltin(F_InstanceSetSpriteChecked, {Num(other + 7)}, m_self); RValue_Destroy(&r); });
    ASSERT_TRUE(raised.has_value());
    EXPECT_NE(raised->find("Setting instance to non-existing sprite: " + std::to_string(other + 7)), std::string::npos);
    EXPECT_EQ(m_self->m_spriteIndex, other);
}

} // namespace

} // namespace function_instance_test
