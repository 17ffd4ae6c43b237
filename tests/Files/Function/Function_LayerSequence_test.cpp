// The sequence-element builtins, called through the entries the layer family registered, over a
// current room and a room asset (the target room while no room runs) that each hold a layer "seq",
// two table sequences of 60 and 30 frames, and the sequence side's own element hooks: an element in
// the current room gets its sequence instance at once, one in the asset does not. The sequences'
// event functions are native methods that note which event ran.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Files/Code/Code_Runtime.h"
#include "Files/Function/Function_Layer.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_Main.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sequence/Sequence_Instance.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Sequence/Sequence_Object.h"
#include "Files/Value/Code_String.h"
#include "support/BuiltinCall.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/RecordingConsoles.h"
#include "support/RegisteredBuiltins.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace function_layer_sequence_test {

namespace {

// Log shared by the native event functions below, in the order they run. Those functions receive
// no pointer to the fixture, so the log lives at namespace scope. Tests clear it just before the
// step they measure, because creating an element in the current room already adds "create".
std::vector<std::string> g_events;

// The three Note functions hand back the caller's result slot untouched, so an event run leaves
// nothing but its name in the log.
RValue& NoteCreate(CInstance*, CInstance*, RValue& result, int32_t, RValue**) {
    g_events.push_back("create");
    return result;
}
RValue& NoteDestroy(CInstance*, CInstance*, RValue& result, int32_t, RValue**) {
    g_events.push_back("destroy");
    return result;
}
RValue& NoteCleanUp(CInstance*, CInstance*, RValue& result, int32_t, RValue**) {
    g_events.push_back("clean_up");
    return result;
}

// The flags under which the event methods are added to a sequence, as ordinary members that can be
// listed, reconfigured and overwritten.
constexpr int32_t kMemberFlags = RVALUE_FLAG_ENUMERABLE | RVALUE_FLAG_CONFIGURABLE | RVALUE_FLAG_WRITABLE;

// Wraps a native routine in a method object and adds it to the sequence under the event's member
// name, which is how these tests attach events without any compiled script. The local value is
// made undefined first, so the wrapping call writes into an initialised value.
void BindEvent(CSequence* sequence, const char* member, ScriptFunction routine) {
    RValue method;
    RValue_SetUndefined(&method);
    Method_FromScriptFunction(&method, routine, nullptr);
    sequence->AddObject(member, method.pObj, kMemberFlags);
}

// Adds a sequence to the global table with all three events bound to the logging functions. The
// name is duplicated on the heap, so the sequence doesn't hold the caller's literal. Tests refer
// to the result through m_index, the place the table gave it.
CSequence* TableSequence(const char* name, float length) {
    CSequence* sequence = Sequence_Add();
    sequence->m_pName = QxStrDup(name);
    sequence->m_length = length;
    BindEvent(sequence, "event_create", &NoteCreate);
    BindEvent(sequence, "event_destroy", &NoteDestroy);
    BindEvent(sequence, "event_clean_up", &NoteCleanUp);
    return sequence;
}

// Sets up two rooms with the same layer name, so one builtin call can be aimed at either by
// switching g_LayerTargetRoom. The globals it replaces are saved first and put back in TearDown,
// since other tests in the same program share them.
class LayerSequenceTest : public ErrorStateFixture, protected FamilyCalls<Function_Layer_Register> {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        m_savedCalls = g_LayerElementCalls;
        m_savedTarget = g_LayerTargetRoom;
        m_savedRooms = g_Rooms;
        // The hooks must be in place before an element is made: creation in the current room is
        // expected to return with an instance already there.
        g_LayerElementCalls.createSequenceInstance = &SequenceElement_CreateInstance;
        g_LayerElementCalls.destroySequenceInstance = &SequenceElement_DestroyInstance;
        // With -1 the builtins work on the current room, which is m_world's. UseAsset switches to
        // slot 0 of the one-entry table set below, which is m_asset.
        g_LayerTargetRoom = -1;
        g_Rooms = RoomTable{1, m_slots, nullptr};
        // Empties the sequence table before the two sequences are added, so it holds exactly these
        // two. The error text that says "max is 2" depends on it.
        Sequence_Shutdown();
        g_events.clear();
        m_long = TableSequence("seq_long", 60.0f);
        m_short = TableSequence("seq_short", 30.0f);
        // Both rooms get a layer of the same name and depth, so a difference between them in a
        // test comes from the room and not from its layer.
        Layer_Create(&m_world.m_room, 100, "seq", LayerKind_Room);
        Layer_Create(&m_asset, 100, "seq", LayerKind_Room);
    }
    void TearDown() override {
        // The elements' instances go while the hooks that made them are still there.
        m_world.m_room.FreeLayers();
        m_asset.FreeLayers();
        // The sequences go after the elements' instances, which refer to them by index.
        Sequence_Shutdown();
        g_Rooms = m_savedRooms;
        g_LayerTargetRoom = m_savedTarget;
        g_LayerElementCalls = m_savedCalls;
        Layer_FreeQueuedLayers();
        // Freeing the rooms may have run events of its own, so the log is emptied last.
        g_events.clear();
        ErrorStateFixture::TearDown();
    }

    // A sequence element made by the builtin on "seq" of the target room, playing the sequence.
    int32_t Create(CSequence* sequence, double x = 0, double y = 0) {
        return int32_t(
            CallReal("layer_sequence_create", {Str("seq"), Real(x), Real(y), Real(sequence->m_index)}));
    }
    // Checks the kind before the downcast. Null therefore means either that the room has no
    // element of this id or that the element is of another kind.
    static CLayerSequenceElement* Element(CRoom* room, int32_t id) {
        CLayerElement* e = Layer_FindElementByID(room, id, nullptr);
        return e != nullptr && e->m_type == LayerElementKind_Sequence ? static_cast<CLayerSequenceElement*>(e)
                                                                      : nullptr;
    }
    // Searches only the current room, so an element made after UseAsset isn't found here. The
    // instance is looked up again from its index at each call, which lets a test see that it has
    // gone.
    CSequenceInstance* InstanceOf(int32_t id) {
        CLayerSequenceElement* e = Element(&m_world.m_room, id);
        return e != nullptr ? SequenceInstance_Get(e->m_instanceIndex) : nullptr;
    }
    // Index 0 is the only slot of the room table. A test that needs the current room again has to
    // set the target back to -1 itself.
    void UseAsset() { g_LayerTargetRoom = 0; }

    InstanceWorld m_world; // its room is the current room
    CRoom m_asset;
    // The table installed in SetUp points into this array, so it is valid only while the fixture
    // lives; TearDown takes the table out before that ends.
    CRoom* m_slots[1] = {&m_asset};
    CSequence* m_long = nullptr;
    CSequence* m_short = nullptr;

private:
    // The values of the replaced globals, held from SetUp until TearDown.
    LayerElementCalls m_savedCalls{};
    int32_t m_savedTarget = -1;
    RoomTable m_savedRooms{};
};

// ---- Creating and destroying ----

TEST_F(LayerSequenceTest, CreateGivesAnInstanceAtOnceOnlyInTheCurrentRoom) {
    // 12.75 and -3.5 have exact float forms, so the position can be compared for equality after
    // its trip from double to float.
    const int32_t id = Create(m_long, 12.75, -3.5);
    CLayerSequenceElement* e = Element(&m_world.m_room, id);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_sequenceIndex, m_long->m_index);
    EXPECT_EQ(e->m_x, 12.75f);
    EXPECT_EQ(e->m_y, -3.5f);
    EXPECT_EQ(e->m_pName, nullptr);
    CSequenceInstance* instance = SequenceInstance_Get(e->m_instanceIndex);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->m_sequenceIndex, m_long->m_index);
    EXPECT_EQ(instance->m_speedScale, 1.0f);
    EXPECT_EQ(instance->m_headPosition, 0.0f);
    // One creation runs the create event exactly once, before the builtin returns.
    EXPECT_EQ(g_events, std::vector<std::string>{"create"});
    EXPECT_EQ(m_world.m_room.m_sequenceElementCount, 1);

    // The second half repeats the creation in the room asset. The log must be emptied first, or
    // the "create" from above would hide whether this one ran an event.
    g_events.clear();
    UseAsset();
    const int32_t waiting = Create(m_long);
    CLayerSequenceElement* w = Element(&m_asset, waiting);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->m_instanceIndex, -1) << "it waits for its room";
    EXPECT_FALSE(w->m_initialised);
    EXPECT_TRUE(g_events.empty());
    // The count follows elements that were set up in a room, not elements that merely exist: the
    // asset holds one and still counts 0.
    EXPECT_EQ(m_asset.m_sequenceElementCount, 0);
}

// A name, a table index and the sequence struct itself must all end as the same kind of table
// index on the element. The two sequences alternate over the cases, so a lookup that kept giving
// the first one would fail.
TEST_F(LayerSequenceTest, CreateFindsTheSequenceByNameIndexOrStruct) {
    RValue byStruct = ObjectOf(m_short);
    struct Case {
        RValue sequence;
        int32_t index;
    } cases[] = {{Str("seq_short"), m_short->m_index},
                 {Real(m_long->m_index), m_long->m_index},
                 {byStruct, m_short->m_index}};
    for (Case& c : cases) {
        const int32_t id =
            int32_t(CallReal("layer_sequence_create", {Str("seq"), Real(0), Real(0), c.sequence}));
        ASSERT_NE(Element(&m_world.m_room, id), nullptr) << c.index;
        EXPECT_EQ(Element(&m_world.m_room, id)->m_sequenceIndex, c.index);
    }
}

TEST_F(LayerSequenceTest, CreateRaisesForAMissingLayerOrSequence) {
    // The value kept here is the element id that Create returns, which is what InstanceOf takes.
    // The instance behind it serves as a struct that is an object but not a sequence.
    const int32_t instanceIndex = Create(m_long);
    CSequenceInstance* notASequence = InstanceOf(instanceIndex);
    ASSERT_NE(notASequence, nullptr);
    struct Case {
        RValue layer, sequence;
        const char* error;
    } cases[] = {
        {Str("nowhere"), Real(m_long->m_index),
         "layer_sequence_create() - could not find specified layer in current room"},
        {Str("seq"), Str("no_such_sequence"), "layer_sequence_create() - couldn't find specified sequence\n"},
        // An index beyond the table is the reference accessor's to report.
        {Str("seq"), Real(99),
         "layer_sequence_create argument 4 invalid reference to (sequence) - requested 99 max is 2"},
        // A struct of another kind is no sequence, and says nothing of its own.
        {Str("seq"), ObjectOf(notASequence), "layer_sequence_create() - couldn't find specified sequence\n"},
    };
    for (Case& c : cases) {
        // The element made above already counts, so each case compares with the count just before
        // it and not with 0.
        const int32_t before = m_world.m_room.m_sequenceElementCount;
        EXPECT_EQ(ErrorOf("layer_sequence_create", {c.layer, Real(0), Real(0), c.sequence}), c.error);
        EXPECT_EQ(m_world.m_room.m_sequenceElementCount, before) << "nothing was made";
    }
    // One argument where four are needed: the count is reported although the layer given does
    // exist.
    EXPECT_EQ(ErrorOf("layer_sequence_create", {Str("seq")}),
              "layer_sequence_create() - wrong number of arguments");
}

TEST_F(LayerSequenceTest, DestroyRunsDestroyThenCleanUpAndTakesTheElementAway) {
    const int32_t id = Create(m_long);
    // Read before the destroy, because the element that holds the index is gone afterwards and the
    // index is still needed to show that the instance went too.
    const int32_t instanceIndex = Element(&m_world.m_room, id)->m_instanceIndex;
    g_events.clear();
    EXPECT_EQ(CallReal("layer_sequence_destroy", {Real(id)}), -1);
    EXPECT_EQ(g_events, (std::vector<std::string>{"destroy", "clean_up"}));
    EXPECT_EQ(Layer_FindElementByID(&m_world.m_room, id, nullptr), nullptr);
    EXPECT_EQ(SequenceInstance_Get(instanceIndex), nullptr);
    EXPECT_EQ(m_world.m_room.m_sequenceElementCount, 0);

    // An element that never had an instance runs neither.
    UseAsset();
    const int32_t waiting = Create(m_long);
    g_events.clear();
    CallReal("layer_sequence_destroy", {Real(waiting)});
    EXPECT_TRUE(g_events.empty());
    EXPECT_EQ(Layer_FindElementByID(&m_asset, waiting, nullptr), nullptr);
}

// A Destroy event that destroys its own element again (the element it names in g_selfElement), up to
// a depth that only a destroy running itself again would reach.
int32_t g_selfElement = -1;
// Counts how deeply the event function is nested. It is raised on entry and lowered on exit, so it
// is back at 0 after each complete destroy.
int32_t g_destroyDepth = 0;
// Asks for its own element to be destroyed while that destroy is running. If the builtin started
// the event again, calls at depths 1, 2 and 3 would each nest once more and depth 4 would stop,
// leaving four "destroy" entries and not an endless recursion. The expected log has one entry, so
// the nested call must return without running anything.
RValue& DestroySelfAgain(CInstance*, CInstance*, RValue& result, int32_t, RValue**) {
    g_events.push_back("destroy");
    if (++g_destroyDepth <= 3) {
        RValue again =
            FamilyCalls<Function_Layer_Register>::Call("layer_sequence_destroy", {Real(g_selfElement)});
        // The nested call's result belongs to this function, so it is released here and never
        // reaches the caller's result.
        RValue_Free(&again);
    }
    --g_destroyDepth;
    return result;
}

TEST_F(LayerSequenceTest, DestroyFromItsOwnDestroyEventRunsTheEventOnce) {
    CSequence* selfDestroying = Sequence_Add();
    selfDestroying->m_length = 10.0f;
    BindEvent(selfDestroying, "event_destroy", &DestroySelfAgain);
    BindEvent(selfDestroying, "event_clean_up", &NoteCleanUp);
    // The id must be in the global before the destroy starts, since the event function reads it
    // from there. This sequence has no create event, so creation runs nothing that could use the
    // old value.
    g_selfElement = Create(selfDestroying);
    const int32_t instanceIndex = Element(&m_world.m_room, g_selfElement)->m_instanceIndex;
    g_events.clear();
    CallReal("layer_sequence_destroy", {Real(g_selfElement)});
    EXPECT_EQ(g_events, (std::vector<std::string>{"destroy", "clean_up"}));
    EXPECT_EQ(Layer_FindElementByID(&m_world.m_room, g_selfElement, nullptr), nullptr);
    EXPECT_EQ(SequenceInstance_Get(instanceIndex), nullptr);
    EXPECT_EQ(m_world.m_room.m_sequenceElementCount, 0);

    // The mark goes with the destroy that set it: another element is destroyed as usual.
    const int32_t other = Create(m_short);
    g_events.clear();
    CallReal("layer_sequence_destroy", {Real(other)});
    EXPECT_EQ(g_events, (std::vector<std::string>{"destroy", "clean_up"}));
    EXPECT_EQ(Layer_FindElementByID(&m_world.m_room, other, nullptr), nullptr);
    g_selfElement = -1;
}

// ---- The transform ----

TEST_F(LayerSequenceTest, TransformSettersWriteTheirFieldAndLeaveTheirMark) {
    // Each row pairs a setter with its getter, the field it writes and the change bit it sets. x
    // and y share the position bit and the two scales share the scale bit, while the angle has its
    // own.
    struct Case {
        const char* setter;
        const char* getter;
        float CLayerSequenceElement::*field;
        uint64_t mark;
    } cases[] = {
        {"layer_sequence_x", "layer_sequence_get_x", &CLayerSequenceElement::m_x,
         SEQUENCE_ELEMENT_CHANGED_POSITION},
        {"layer_sequence_y", "layer_sequence_get_y", &CLayerSequenceElement::m_y,
         SEQUENCE_ELEMENT_CHANGED_POSITION},
        {"layer_sequence_angle", "layer_sequence_get_angle", &CLayerSequenceElement::m_angle,
         SEQUENCE_ELEMENT_CHANGED_ANGLE},
        {"layer_sequence_xscale", "layer_sequence_get_xscale", &CLayerSequenceElement::m_xscale,
         SEQUENCE_ELEMENT_CHANGED_SCALE},
        {"layer_sequence_yscale", "layer_sequence_get_yscale", &CLayerSequenceElement::m_yscale,
         SEQUENCE_ELEMENT_CHANGED_SCALE},
    };
    const int32_t id = Create(m_long);
    CLayerSequenceElement* e = Element(&m_world.m_room, id);
    for (const Case& c : cases) {
        // Cleared for each row, so the equality check below proves that the setter leaves its own
        // bit and no other.
        e->m_changed = 0;
        EXPECT_EQ(CallReal(c.setter, {Real(id), Real(-2.5)}), -1) << c.setter;
        EXPECT_EQ(e->*c.field, -2.5f) << c.setter;
        EXPECT_EQ(e->m_changed, c.mark) << c.setter;
        EXPECT_EQ(CallReal(c.getter, {Real(id)}), -2.5) << c.getter;
        // The getters need no instance: they read the element of a room that is not running too.
        UseAsset();
        // A fresh element in the asset shows the starting values: both scales are 1, while x, y
        // and angle are 0.
        const int32_t waiting = Create(m_long);
        EXPECT_EQ(CallReal(c.getter, {Real(waiting)}),
                  c.field == &CLayerSequenceElement::m_xscale || c.field == &CLayerSequenceElement::m_yscale
                      ? 1.0
                      : 0.0)
            << c.getter;
        // The next row uses the element of the current room again; with the asset still as target,
        // its setter would not find that id.
        g_LayerTargetRoom = -1;
    }
}

// Two ids are tried: one that no element has, and one of a sprite on the same layer. The transform
// setters must treat both alike, print their own name and still return -1.
TEST_F(LayerSequenceTest, TransformSettersNameThemselvesForAMissingElementTheRestAreSilent) {
    RecordingConsoles consoles;
    CLayerSpriteElement* sprite = Layer_AllocSpriteElement();
    const int32_t spriteId =
        Layer_AddElement(&m_world.m_room, Layer_FindByName(&m_world.m_room, "seq"), sprite);
    for (const double id : {987654.0, double(spriteId)}) {
        for (const char* name : {"layer_sequence_x", "layer_sequence_y", "layer_sequence_angle",
                                 "layer_sequence_xscale", "layer_sequence_yscale"}) {
            consoles.Clear();
            EXPECT_EQ(CallReal(name, {Real(id), Real(3)}), -1) << name;
            EXPECT_EQ(consoles.Text(), std::string(name) + "() - invalid sequence element specified\n");
        }
        // Emptied once for both loops that follow, so a single check afterwards proves that none
        // of these calls printed anything.
        consoles.Clear();
        for (const char* name :
             {"layer_sequence_headpos", "layer_sequence_headdir", "layer_sequence_speedscale"})
            EXPECT_EQ(CallReal(name, {Real(id), Real(3)}), -1) << name;
        for (const char* name : {"layer_sequence_pause", "layer_sequence_play", "layer_sequence_destroy"})
            EXPECT_EQ(CallReal(name, {Real(987654)}), -1) << name;
        EXPECT_EQ(consoles.Text(), "");
    }
    // The sprite is still in the room, so calls meant for sequence elements that were given its id
    // didn't remove it.
    EXPECT_NE(Layer_FindElementByID(&m_world.m_room, spriteId, nullptr), nullptr);
}

// ---- Steering the instance ----

TEST_F(LayerSequenceTest, HeadPositionIsClampedToTheLengthAndMarksOnlyAChange) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float head, last, given, expected;
        bool marked;
    } cases[] = {
        {10, 10, -5, 0, true},   {10, 10, 75, 60, true},  {10, 10, 60, 60, true},
        {20, 20, 20, 20, false}, {20, 18, 20, 20, true},  {20, 20, NAN, 20, false},
        {20, 20, inf, 60, true}, {20, 20, -inf, 0, true}, {20, 20, 59.5f, 59.5f, true},
    };
    const int32_t id = Create(m_long);
    CLayerSequenceElement* e = Element(&m_world.m_room, id);
    CSequenceInstance* instance = InstanceOf(id);
    for (const Case& c : cases) {
        // Written straight into the instance, since the builtin moves both heads together and
        // could not produce the row where they differ.
        instance->m_headPosition = c.head;
        instance->m_previousHeadPosition = c.last;
        e->m_changed = 0;
        EXPECT_EQ(CallReal("layer_sequence_headpos", {Real(id), Real(c.given)}), -1);
        EXPECT_EQ(instance->m_headPosition, c.expected) << c.given;
        // A marked change sets the previous head to the new one as well; an unmarked call leaves
        // it alone.
        EXPECT_EQ(instance->m_previousHeadPosition, c.marked ? c.expected : c.last) << c.given;
        EXPECT_EQ(e->m_changed, c.marked ? SEQUENCE_ELEMENT_CHANGED_HEAD : 0u) << c.given;
        EXPECT_EQ(CallReal("layer_sequence_get_headpos", {Real(id)}), double(c.expected));
    }
}

// The stored direction is only ever 1 or -1 in these rows: 0.2 gives 1 and -3 gives -1, so the
// size of the number is dropped. Zero keeps whichever direction was there, shown from both sides,
// and NAN leaves -1 as it was.
TEST_F(LayerSequenceTest, HeadDirectionTakesOnlyTheSign) {
    struct Case {
        float before;
        double given;
        float after;
    } cases[] = {{-1, 0, -1}, {1, 0, 1}, {-1, 0.2, 1}, {1, -3, -1}, {-1, NAN, -1}};
    const int32_t id = Create(m_long);
    CSequenceInstance* instance = InstanceOf(id);
    for (const Case& c : cases) {
        instance->m_headDirection = c.before;
        CallReal("layer_sequence_headdir", {Real(id), Real(c.given)});
        EXPECT_EQ(instance->m_headDirection, c.after) << c.given;
        EXPECT_EQ(CallReal("layer_sequence_get_headdir", {Real(id)}), double(c.after));
    }
}

// Play on a finished instance moves the head to where that direction starts: 0 going forwards, and
// 59 going backwards, one less than the length of 60. An instance that was only paused goes on
// from its head, 30 in both directions.
TEST_F(LayerSequenceTest, PlayRestartsAFinishedInstanceFromTheEndItLeaves) {
    struct Case {
        bool finished;
        float direction, head, expected;
    } cases[] = {{true, -1, 5, 59}, {true, 1, 40, 0}, {false, -1, 30, 30}, {false, 1, 30, 30}};
    const int32_t id = Create(m_long);
    CSequenceInstance* instance = InstanceOf(id);
    for (const Case& c : cases) {
        instance->m_finished = c.finished;
        instance->m_headDirection = c.direction;
        instance->m_headPosition = instance->m_previousHeadPosition = c.head;
        // Pausing first gives play something to undo, and the next two checks show that paused and
        // finished are separate flags: pausing doesn't alter the second.
        CallReal("layer_sequence_pause", {Real(id)});
        EXPECT_EQ(CallReal("layer_sequence_is_paused", {Real(id)}), 1);
        EXPECT_EQ(CallReal("layer_sequence_is_finished", {Real(id)}), c.finished ? 1 : 0);
        CallReal("layer_sequence_play", {Real(id)});
        EXPECT_FALSE(instance->m_paused);
        EXPECT_FALSE(instance->m_finished);
        EXPECT_EQ(instance->m_headPosition, c.expected) << c.finished << " " << c.direction;
        EXPECT_EQ(instance->m_previousHeadPosition, c.expected);
    }
}

// Negative and zero scales are stored as given, with no clamping. All four values have exact float
// forms, so the getter's double equals the one passed in.
TEST_F(LayerSequenceTest, SpeedScaleTakesAnyValue) {
    const int32_t id = Create(m_long);
    for (const double scale : {-2.0, 0.0, 0.5, 3.0}) {
        CallReal("layer_sequence_speedscale", {Real(id), Real(scale)});
        EXPECT_EQ(InstanceOf(id)->m_speedScale, float(scale));
        EXPECT_EQ(CallReal("layer_sequence_get_speedscale", {Real(id)}), scale);
    }
}

// ---- Reading ----

TEST_F(LayerSequenceTest, GettersOfAnElementWithoutAnInstanceGiveTheirDefaults) {
    UseAsset();
    const int32_t waiting = Create(m_long);
    // Nearly all of these answer -1 when there is nothing to read, but the head direction answers
    // 1. An id that no element has and an element still waiting for its room must give the same
    // result.
    struct Case {
        const char* name;
        double notFound;
    } cases[] = {
        {"layer_sequence_get_headpos", -1},    {"layer_sequence_get_headdir", 1},
        {"layer_sequence_get_sequence", -1},   {"layer_sequence_get_instance", -1},
        {"layer_sequence_is_paused", -1},      {"layer_sequence_is_finished", -1},
        {"layer_sequence_get_speedscale", -1}, {"layer_sequence_get_length", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Result(c.name, {Real(987654)}), DescribeResult(Real(c.notFound))) << c.name << " missing";
        EXPECT_EQ(Result(c.name, {Real(waiting)}), DescribeResult(Real(c.notFound))) << c.name << " waiting";
    }
    EXPECT_EQ(ErrorOf("layer_sequence_get_headdir", {}),
              "layer_sequence_get_headdir() - wrong number of arguments");
}

TEST_F(LayerSequenceTest, SequenceInstanceAndLengthOfAPlayingElement) {
    const int32_t id = Create(m_short);
    RValue sequence = Call("layer_sequence_get_sequence", {Real(id)});
    // Compares object addresses: the builtin hands out the table's own sequence struct, not a
    // copy, and the next check shows the same for the instance.
    EXPECT_EQ(SequenceProperty_Object(&sequence), m_short);
    RValue instance = Call("layer_sequence_get_instance", {Real(id)});
    EXPECT_EQ(SequenceProperty_Object(&instance), InstanceOf(id));
    EXPECT_EQ(CallReal("layer_sequence_get_length", {Real(id)}), 30);
    // A sequence that went leaves the element's instance without one.
    InstanceOf(id)->m_sequenceIndex = 77;
    EXPECT_EQ(Result("layer_sequence_get_sequence", {Real(id)}), "-1");
    EXPECT_EQ(CallReal("layer_sequence_get_length", {Real(id)}), -1);
}

TEST_F(LayerSequenceTest, ExistsNeedsASequenceElementOnThatLayerAndNeverReadsAnUndefinedId) {
    const int32_t id = Create(m_long);
    CLayerSpriteElement* sprite = Layer_AllocSpriteElement();
    const int32_t spriteId =
        Layer_AddElement(&m_world.m_room, Layer_FindByName(&m_world.m_room, "seq"), sprite);
    // A layer with no elements on it. Asking it for the sequence element's id must give 0, which
    // shows that the search is limited to the named layer.
    Layer_Create(&m_world.m_room, 50, "other", LayerKind_Room);
    // Only the first row has the right layer, the right kind and a usable id; each other row
    // spoils one of these.
    struct Case {
        const char* layer;
        RValue id;
        double exists;
    } cases[] = {{"seq", Real(id), 1},
                 {"seq", Real(spriteId), 0},
                 {"other", Real(id), 0},
                 {"nowhere", Real(id), 0},
                 {"seq", Undefined(), 0}};
    for (Case& c : cases) {
        // Each row is called twice, first for its error text and then for its result, so a 0 that
        // came with an error would not pass.
        const std::string error = ErrorOf("layer_sequence_exists", {Str(c.layer), c.id});
        EXPECT_EQ(error, "") << c.layer;
        EXPECT_EQ(CallReal("layer_sequence_exists", {Str(c.layer), c.id}), c.exists) << c.layer;
    }
}

TEST_F(LayerSequenceTest, SequenceInstanceExistsOnlyForWhatAnInitialisedElementPlays) {
    Create(m_long);
    struct Case {
        bool asset;
        // The argument is a sequence index, not an element id. The second sequence exists in the
        // table but no element plays it, so it answers false just as -1 does.
        int32_t sequence;
        bool exists;
    } cases[] = {{false, m_long->m_index, true},
                 {false, m_short->m_index, false},
                 {false, -1, false},
                 {true, m_long->m_index, false}};
    UseAsset();
    Create(m_long); // in a room never entered: not listed
    for (const Case& c : cases) {
        // Chosen anew for each row. In the last one the asset does hold an element with the long
        // sequence, but it was never initialised, so the answer is false.
        g_LayerTargetRoom = c.asset ? 0 : -1;
        EXPECT_EQ(Result("sequence_instance_exists", {Real(c.sequence)}), c.exists ? "true" : "false")
            << c.asset << " " << c.sequence;
    }
}

} // namespace

} // namespace function_layer_sequence_test
