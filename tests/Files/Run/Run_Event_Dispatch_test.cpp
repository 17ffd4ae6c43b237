// Event dispatch: the nesting limit and what comes back after it, the current event of inherited
// events, the guards of the per-instance forms, the walk over the room and unwinding script errors.
// Event bodies are compiled event functions, the form a compiled game gives them.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "Files/Base/Console.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Exception.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Commands.h"
#include "Files/Run/Run_Event.h"
#include "Files/Script/Script_Main.h"
#include "Files/Value/Error.h"
#include "Files/Value/RunnerState.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"

namespace run_event_dispatch_test {

namespace {

// The exact text, without the line feed that the console output adds.
const char kRecursionMessage[] =
    "PerformEvent recursion depth failure - check for infinite loops, check objects for parenting";

// What an event body saw when it ran.
struct Seen {
    // The id is -1 when the event had no self.
    int32_t id;
    // The object is the one the event context names, which for an inherited event is the object
    // that defines it, not that of the instance.
    int32_t type, subtype, object;
    int32_t depth;
    bool argumentRelative;
};
std::vector<Seen> g_seen;

// The bodies call this before anything else, so the entries stand in order of entry: the outermost
// level first and the deepest at the back.
void Note(CInstance* self) {
    g_seen.push_back(Seen{self != nullptr ? self->m_id : -1, g_EventContext.type, g_EventContext.subtype,
                          g_EventContext.objectIndex, Event_GetDepth(), Code_GetArgumentRelative()});
}

// A user event that raises itself again, as event_user(0) would; the level at which the dispatcher
// refuses catches the error the way a script's try block does and checks what it finds.
int32_t g_catches = 0;
std::string g_caught;
// When false, the body does not catch, and the refusal travels out through all the levels.
bool g_catch = true;
// The dispatch state as the catching level finds it, to be compared with what the same level had
// on entry.
struct CatchState {
    int32_t depth, type, subtype, object;
    bool argumentRelative;
} g_atCatch{};

// Nests through the per-instance form with the guards in force. Each level runs one dispatch of
// its own event, up to the one that is refused.
void SelfRaising(CInstance* self, CInstance* other) {
    Note(self);
    if (!g_catch) {
        CInstance::PerformEvent(self, other, self->m_objectIndex, EVENT_TYPE_OTHER, EVENT_OTHER_USER0, false);
        return;
    }
    // All 32 levels have a capture open, but the error reaches the innermost one first and stops
    // there. The outer captures come back empty.
    std::optional<std::string> error = CaptureScriptError([&] {
        CInstance::PerformEvent(self, other, self->m_objectIndex, EVENT_TYPE_OTHER, EVENT_OTHER_USER0, false);
    });
    if (!error) return;
    ++g_catches;
    g_caught = *error;
    // Read after the error has left the refused dispatch but while this level's event still runs,
    // so it shows whether the refusal disturbed the level that asked.
    g_atCatch = CatchState{Event_GetDepth(), g_EventContext.type, g_EventContext.subtype,
                           g_EventContext.objectIndex, Code_GetArgumentRelative()};
}

void Plain(CInstance* self, CInstance*) {
    Note(self);
}

// Raises a room change from inside the event.
void RequestsRoom(CInstance* self, CInstance*) {
    Note(self);
    // Just the request is made. Nothing here carries the change out, so it stays pending until the
    // test clears it.
    PendingRoom = 2;
}

void Raises(CInstance* self, CInstance*) {
    Note(self);
    // The id in the message tells which instance raised it, as in "raised by 100001".
    QxError("raised by %d", self->m_id);
}

// Brings a two-argument event body into the pointer type that the table stores. The cast changes
// the type alone, so the function must still be called with the self and other pair it was written
// for.
ScriptFunction Body(void (*f)(CInstance*, CInstance*)) {
    return reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(f));
}

// An instance the test makes and owns outside the world, so that an event may delete it.
CInstance* LooseInstance(CRoom* room, CObject* object, int32_t id, uint32_t flags) {
    auto* instance = new CInstance(0.0f, 0.0f, id, object->m_index, false);
    // The constructor gets just the object's index, so the pointer is set by hand before the
    // instance joins the room.
    instance->m_pObject = object;
    instance->m_instanceFlags = flags;
    // The room's list takes the instance but nothing here frees it. A test that uses this has to
    // run DestroysItself on it.
    room->AddInstance(instance);
    return instance;
}

// Destroys the next instance (marked, as destroying does) and its own instance outright: taken off
// the room and deleted.
void DestroysItself(CInstance* self, CInstance*) {
    Note(self);
    // Done first, since the link to the next instance cannot be read once this one is deleted. The
    // neighbour is marked and not deleted because the world made it. The last instance in the room
    // has no neighbour.
    if (self->m_pRoomNext != nullptr) self->m_pRoomNext->m_instanceFlags |= INSTANCE_FLAG_DEFERRED_DESTROY;
    // The instance has to leave the room before it is deleted, or the list would keep a dangling
    // pointer.
    CurrentRoom->RemoveInstance(self, false, false, true);
    // From here on self is dangling, while the dispatcher and the walk are still on the stack.
    // This checks that neither needs the instance after its event.
    delete self;
}

// The order must match the rows of m_table, because SetUp makes code entry i for row i. A new body
// goes before kBodyCount in both places.
enum BodyIndex { kSelfRaising, kPlain, kRequestsRoom, kRaises, kDestroys, kBodyCount };

// Registers the event bodies, makes one code entry for each and places one instance of object 3 in
// a room. Tests attach the entries to whatever events they need, so one body can serve several
// objects.
class DispatchTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        g_seen.clear();
        g_catches = 0;
        g_caught.clear();
        g_catch = true;
        m_savedRelative = Code_GetArgumentRelative();
        // Starts from a known value. The value from before the test is kept and put back in
        // TearDown.
        Code_SetArgumentRelative(0);
        Code_SetCompiledFunctions(m_table, kBodyCount);
        for (int32_t i = 0; i < kBodyCount; ++i) m_codes[i] = new CCode(i, 0);
        m_object = m_world.AddObject(3, "obj_loop");
        // Marked as created because the Clean Up guard refuses an instance whose Create has not
        // run.
        m_self = m_world.AddInstance(m_object, 100001, INSTANCE_FLAG_CREATED);
    }
    void TearDown() override {
        m_world.m_room.m_persistent = false;
        for (CCode* code : m_codes) delete code;
        // The table is a member of the fixture, so it is unregistered before the fixture is
        // destroyed.
        Code_SetCompiledFunctions(nullptr, 0);
        Code_SetArgumentRelative(m_savedRelative ? 1 : 0);
        ErrorStateFixture::TearDown();
    }
    CCode* Code(BodyIndex i) { return m_codes[i]; }
    // The ids in the order their events ran, with repeats kept.
    std::vector<int32_t> SeenIds() const {
        std::vector<int32_t> ids;
        for (const Seen& s : g_seen) ids.push_back(s.id);
        return ids;
    }

    const CompiledFunctionRecord m_table[kBodyCount] = {
        {"mvl_Object_obj_loop_Other_10", Body(SelfRaising), nullptr},
        {"mvl_Object_obj_plain", Body(Plain), nullptr},
        {"mvl_Object_obj_room", Body(RequestsRoom), nullptr},
        {"mvl_Object_obj_raise", Body(Raises), nullptr},
        {"mvl_Object_obj_destroy", Body(DestroysItself), nullptr},
    };
    CCode* m_codes[kBodyCount] = {};
    InstanceWorld m_world;
    CObject* m_object = nullptr;
    CInstance* m_self = nullptr;
    bool m_savedRelative = false;
};

TEST_F(DispatchTest, ASelfRaisingEventRuns32LevelsAndTheCaughtErrorLeavesTheOuterLevelWhole) {
    m_object->SetEventCode(EVENT_TYPE_OTHER, EVENT_OTHER_USER0, Code(kSelfRaising));
    // The values are ones no event here uses, and type and subtype differ, so a wrong restore
    // cannot look right.
    g_EventContext = {-1, -2, 0, -1, -1};
    Code_SetArgumentRelative(1);

    PerformEvent(m_self, m_self, 3, EVENT_TYPE_OTHER, EVENT_OTHER_USER0);

    // Stops the test on a wrong size, because back() on an empty vector is undefined.
    ASSERT_EQ(g_seen.size(), size_t(EVENT_MAX_DEPTH));
    EXPECT_EQ(g_seen.back().depth, EVENT_MAX_DEPTH);
    EXPECT_EQ(g_catches, 1) << "the refused level raises once";
    EXPECT_EQ(g_caught, kRecursionMessage);
    // The level that caught the error finds its own dispatch as it was before the refused attempt.
    EXPECT_EQ(g_atCatch.depth, EVENT_MAX_DEPTH);
    EXPECT_EQ(g_atCatch.type, EVENT_TYPE_OTHER);
    EXPECT_EQ(g_atCatch.subtype, EVENT_OTHER_USER0);
    EXPECT_EQ(g_atCatch.object, 3);
    EXPECT_FALSE(g_atCatch.argumentRelative) << "an event runs with argument_relative cleared";
    // And outside every event all is as before.
    EXPECT_EQ(Event_GetDepth(), 0);
    EXPECT_EQ(g_EventContext.type, -1);
    EXPECT_EQ(g_EventContext.subtype, -2);
    EXPECT_EQ(g_EventContext.objectIndex, -1);
    EXPECT_TRUE(Code_GetArgumentRelative());

    // The counter stayed balanced: a second attempt gets as deep again.
    g_seen.clear();
    // A level leaked by the first run would make this one reach 31 instead of 32. The catch count
    // goes on from 1 and therefore ends at 2.
    PerformEvent(m_self, m_self, 3, EVENT_TYPE_OTHER, EVENT_OTHER_USER0);
    EXPECT_EQ(g_seen.size(), size_t(EVENT_MAX_DEPTH));
    EXPECT_EQ(g_catches, 2);
}

TEST_F(DispatchTest, AnUncaughtRecursionErrorUnwindsEveryLevelAndRestoresTheirState) {
    m_object->SetEventCode(EVENT_TYPE_OTHER, EVENT_OTHER_USER0, Code(kSelfRaising));
    g_catch = false;
    // Stands for a dispatch already under way, Step 1 of object 9. The unwinding has to bring back
    // these values and not some default.
    g_EventContext = {3, 1, 0, 9, -1};
    Code_SetArgumentRelative(1);
    std::optional<std::string> error = CaptureScriptError(
        [&] { CInstance::PerformEvent(m_self, m_self, 3, EVENT_TYPE_OTHER, EVENT_OTHER_USER0, false); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, kRecursionMessage);
    // The refused attempt did not run its body, so 32 entries are there even though the error
    // crossed all the levels.
    EXPECT_EQ(g_seen.size(), size_t(EVENT_MAX_DEPTH));
    EXPECT_EQ(Event_GetDepth(), 0);
    EXPECT_EQ(g_EventContext.type, 3);
    EXPECT_EQ(g_EventContext.subtype, 1);
    EXPECT_EQ(g_EventContext.objectIndex, 9);
    EXPECT_TRUE(Code_GetArgumentRelative());
}

TEST_F(DispatchTest, AShownRecursionErrorRunsNothingMoreAndTheDispatchGoesOn) {
    LoadedGame(false); // errors are shown, not thrown
    m_object->SetEventCode(EVENT_TYPE_OTHER, EVENT_OTHER_USER0, Code(kSelfRaising));
    g_catch = false;
    RecordingSlot console(g_MainConsole);
    // With the error shown, the refused call returns and all 32 bodies finish normally. None of
    // them retries, so the number of entries stays at the limit.
    PerformEvent(m_self, m_self, 3, EVENT_TYPE_OTHER, EVENT_OTHER_USER0);
    EXPECT_EQ(g_seen.size(), size_t(EVENT_MAX_DEPTH));
    // Searches for the message within the text, which may hold more than the message itself.
    EXPECT_NE(ErrorStateFixture::LastErrorText().find(kRecursionMessage), std::string::npos)
        << ErrorStateFixture::LastErrorText();
    EXPECT_EQ(Event_GetDepth(), 0);
}

TEST_F(DispatchTest, AnInheritedEventRunsWithItsDefiningObjectAsEventObject) {
    CObject* child = m_world.AddObject(4, "obj_child", m_object);
    // The chain is 5, then 4, then 3. The instance belongs to object 5, which defines nothing, so
    // what runs must come from an ancestor.
    CObject* grandchild = m_world.AddObject(5, "obj_grandchild", child);
    CInstance* instance = m_world.AddInstance(grandchild, 100002);
    m_object->SetEventCode(EVENT_TYPE_ALARM, 3, Code(kPlain));
    child->SetEventCode(EVENT_TYPE_STEP, 0, Code(kPlain));
    // Must still be in place after the four calls, two of which run an event and two of which find
    // none.
    g_EventContext = {8, 64, 0, 1, -1};

    PerformEvent(instance, instance, 5, EVENT_TYPE_ALARM, 3);
    PerformEvent(instance, instance, 5, EVENT_TYPE_STEP, 0);
    PerformEvent(instance, instance, 5, EVENT_TYPE_STEP, 1);   // defined nowhere: nothing
    PerformEvent(instance, instance, 77, EVENT_TYPE_ALARM, 3); // no such object: nothing
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].object, 3);
    // The dispatch asked for object 5, found the Alarm at object 3 and named 3 in the context. The
    // Step was found one link earlier, at object 4.
    EXPECT_EQ(g_seen[0].type, EVENT_TYPE_ALARM);
    EXPECT_EQ(g_seen[0].subtype, 3);
    EXPECT_EQ(g_seen[1].object, 4);
    EXPECT_EQ(g_EventContext.type, 8);
    EXPECT_EQ(g_EventContext.subtype, 64);
    EXPECT_EQ(g_EventContext.objectIndex, 1);

    // The child's own event wins over the ancestor's, and the owner follows.
    child->SetEventCode(EVENT_TYPE_ALARM, 3, Code(kPlain));
    PerformEvent(instance, instance, 5, EVENT_TYPE_ALARM, 3);
    EXPECT_EQ(g_seen.back().object, 4);
    // Removing the root's event must leave the nearer one alone: the grandchild still finds the
    // Alarm that object 4 owns.
    m_object->SetEventCode(EVENT_TYPE_ALARM, 3, nullptr);
    EXPECT_EQ(m_object->FindEvent(EVENT_TYPE_ALARM, 3), nullptr);
    EXPECT_EQ(grandchild->FindEvent(EVENT_TYPE_ALARM, 3)->m_owner, 4);
}

// Tries the four combinations of created or not and error flag set or not. Only the created
// instance with a clear flag gets its Clean Up.
TEST_F(DispatchTest, CleanUpRunsOnlyAfterCreateAndWhileTheErrorFlagIsClear) {
    m_object->SetEventCode(EVENT_TYPE_CLEAN_UP, 0, Code(kPlain));
    CInstance* fresh = m_world.AddInstance(m_object, 100002); // its Create has not run
    const struct {
        CInstance* instance;
        bool errorRaised;
        bool dispatched;
    } cases[] = {
        {m_self, false, true},
        {m_self, true, false},
        {fresh, false, false},
        {fresh, true, false},
    };
    for (const auto& c : cases) {
        g_seen.clear();
        g_ErrorRaised = c.errorRaised;
        // The last argument forces the event past the pending room guard, but it does not lift the
        // two conditions tested here.
        EXPECT_EQ(CInstance::PerformEvent(c.instance, c.instance, 3, EVENT_TYPE_CLEAN_UP, 0, true),
                  c.dispatched);
        EXPECT_EQ(PerformEventOnInstance(c.instance, c.instance, EVENT_TYPE_CLEAN_UP, 0), c.dispatched);
        // Both forms are called for a case, so an admitted one leaves two entries.
        EXPECT_EQ(g_seen.size(), c.dispatched ? 2u : 0u) << c.instance->m_id << " " << c.errorRaised;
    }
    // The flag is global and the last case leaves it set.
    g_ErrorRaised = false;
}

// While a change waits, an event needs two things: an instance that is persistent or stands in a
// persistent room, and one of the types 0, 1, 2, 7 and 14. The forced call passes regardless of
// both.
TEST_F(DispatchTest, APendingRoomChangeAdmitsOnlyPersistentInstancesAndFiveEventTypes) {
    CInstance* persistent =
        m_world.AddInstance(m_object, 100002, INSTANCE_FLAG_CREATED | INSTANCE_FLAG_PERSISTENT);
    for (int32_t type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14})
        m_object->SetEventCode(type, 0, Code(kPlain));
    PendingRoom = 2;
    for (int32_t type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14}) {
        const bool admitted = type == 0 || type == 1 || type == 2 || type == 7 || type == 14;
        // This instance is not persistent and neither is its room, so even the admitted types are
        // refused.
        EXPECT_FALSE(PerformEventOnInstance(m_self, m_self, type, 0)) << type;
        EXPECT_FALSE(CInstance::PerformEvent(m_self, m_self, 3, type, 0, false)) << type;
        EXPECT_TRUE(CInstance::PerformEvent(m_self, m_self, 3, type, 0, true)) << "forced " << type;
        EXPECT_EQ(PerformEventOnInstance(persistent, persistent, type, 0), admitted) << type;
        // A persistent room makes its ordinary instances count as persistent. Type 7 now runs on
        // m_self, while type 3 is still refused.
        m_world.m_room.m_persistent = true;
        EXPECT_EQ(PerformEventOnInstance(m_self, m_self, type, 0), admitted) << "persistent room " << type;
        // Put back so that the next type again starts with an ordinary room.
        m_world.m_room.m_persistent = false;
    }
    PendingRoom = ROOM_PENDING_NONE;
    // The same Step was refused in the loop, so the pending change and nothing else held it back.
    EXPECT_TRUE(PerformEventOnInstance(m_self, m_self, 3, 0));
}

TEST_F(DispatchTest, WithoutACurrentRoomNothingIsDispatched) {
    m_object->SetEventCode(EVENT_TYPE_OTHER, 4, Code(kPlain));
    CurrentRoom = nullptr;
    EXPECT_FALSE(PerformEventOnInstance(m_self, m_self, EVENT_TYPE_OTHER, 4));
    // Forcing does not help when there is no current room.
    EXPECT_FALSE(CInstance::PerformEvent(m_self, m_self, 3, EVENT_TYPE_OTHER, 4, true));
    PerformEventOnAll(EVENT_TYPE_OTHER, 4);
    EXPECT_TRUE(g_seen.empty());
    // With the room back, a null instance is refused on its own account, and the valid one after
    // it shows that the event itself was in order.
    CurrentRoom = &m_world.m_room;
    EXPECT_FALSE(PerformEventOnInstance(nullptr, m_self, EVENT_TYPE_OTHER, 4));
    EXPECT_TRUE(PerformEventOnInstance(m_self, m_self, EVENT_TYPE_OTHER, 4));
}

TEST_F(DispatchTest, ANonInstanceTargetRaisesAndGetsNothing) {
    m_object->SetEventCode(EVENT_TYPE_OTHER, 4, Code(kPlain));
    // A bare base object: it passes the parameter's type but has none of the fields of an
    // instance.
    QxObjectBase plain(0, 0);
    std::optional<std::string> error =
        CaptureScriptError([&] { CInstance::PerformEvent(&plain, m_self, 3, EVENT_TYPE_OTHER, 4, true); });
    EXPECT_EQ(error.value_or("(none)"), "Attempt to dispatch event on non-instance object");
    {
        // With errors suppressed, the call returns and its answer can be checked as well. Raised()
        // shows that the error was still noticed.
        ScopedSuppressErrors suppressed;
        EXPECT_FALSE(CInstance::PerformEvent(&plain, m_self, 3, EVENT_TYPE_OTHER, 4, true));
        EXPECT_TRUE(suppressed.Raised());
        EXPECT_FALSE(PerformEventOnInstance(&plain, m_self, EVENT_TYPE_OTHER, 4));
    }
    EXPECT_TRUE(g_seen.empty()) << "the dispatch never reads a non-instance as an instance";
}

TEST_F(DispatchTest, AnExceptionThroughTheGuardedFormsReachesTheCaller) {
    m_object->SetEventCode(EVENT_TYPE_OTHER, 4, Code(kRaises));
    // Values of an outer dispatch, which both unwound calls below must leave untouched.
    g_EventContext = {3, 2, 0, 8, -1};
    EXPECT_EQ(CaptureScriptError([&] {
                  CInstance::PerformEvent(m_self, m_self, 3, EVENT_TYPE_OTHER, 4, false);
              }).value_or("(none)"),
              "raised by 100001");
    // The walk over the room passes the exception on just as the direct call does, and it too must
    // leave depth and context balanced.
    EXPECT_EQ(CaptureScriptError([&] { PerformEventOnAll(EVENT_TYPE_OTHER, 4); }).value_or("(none)"),
              "raised by 100001");
    EXPECT_EQ(Event_GetDepth(), 0);
    EXPECT_EQ(g_EventContext.type, 3);
    EXPECT_EQ(g_EventContext.objectIndex, 8);
}

// Unlike the two forms in the test before, this one lets no exception reach its caller: the error
// is reported and the process exits with code 1.
TEST_F(DispatchTest, AnExceptionEscapingPerformEventOnInstanceEndsTheProcess) {
    // The threadsafe style starts the test program afresh for the child instead of going on from a
    // fork of the running process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    m_object->SetEventCode(EVENT_TYPE_OTHER, 4, Code(kRaises));
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            PerformEventOnInstance(m_self, m_self, EVENT_TYPE_OTHER, 4);
        },
        ::testing::ExitedWithCode(1), "raised by 100001");
}

// Instances run in the order they were added. 100004 takes itself off and marks 100005, which is
// then skipped, and the walk has to go on to 100006. 100008 does the same at the end of the list,
// where no next instance exists.
TEST_F(DispatchTest, TheWalkOverAllSkipsFlaggedInstancesAndSurvivesAnEventThatDestroysInstances) {
    CObject* doomed = m_world.AddObject(6, "obj_doomed");
    doomed->SetEventCode(EVENT_TYPE_OTHER, 4, Code(kDestroys));
    m_object->SetEventCode(EVENT_TYPE_OTHER, 4, Code(kPlain));
    CRoom* room = &m_world.m_room;
    m_world.AddInstance(m_object, 100002, INSTANCE_FLAG_DELETED);
    m_world.AddInstance(m_object, 100003, INSTANCE_FLAG_DEACTIVATED);
    // Made outside the world because its event deletes it; the world must not own it as well.
    LooseInstance(room, doomed, 100004, INSTANCE_FLAG_CREATED);
    m_world.AddInstance(m_object, 100005, INSTANCE_FLAG_CREATED); // destroyed by 100004
    m_world.AddInstance(m_object, 100006, INSTANCE_FLAG_CREATED);
    m_world.AddInstance(m_object, 100007, INSTANCE_FLAG_DEFERRED_DESTROY);
    LooseInstance(room, doomed, 100008, INSTANCE_FLAG_CREATED); // the last one goes too

    PerformEventOnAll(EVENT_TYPE_OTHER, 4);
    EXPECT_EQ(SeenIds(), (std::vector<int32_t>{100001, 100004, 100006, 100008}));
    for (const Seen& s : g_seen) {
        EXPECT_EQ(s.type, EVENT_TYPE_OTHER);
        // The walk starts the events one after another, so none is nested in another.
        EXPECT_EQ(s.depth, 1);
    }
    // Eight instances were in the room and two removed themselves. The flagged ones, 100005 among
    // them, are still counted.
    EXPECT_EQ(room->m_instanceCount, 6);
}

// 100001 runs first and asks for a room. From then on the pending guard applies to the rest of the
// same walk: 100002 is refused, and 100003 runs because it is persistent and type 7 is admitted.
TEST_F(DispatchTest, ARoomRequestDuringTheWalkLeavesTheRestToPersistentInstances) {
    m_object->SetEventCode(EVENT_TYPE_OTHER, 4, Code(kRequestsRoom));
    m_object->SetEventCode(EVENT_TYPE_STEP, 0, Code(kRequestsRoom));
    CObject* quiet = m_world.AddObject(7, "obj_quiet");
    quiet->SetEventCode(EVENT_TYPE_OTHER, 4, Code(kPlain));
    quiet->SetEventCode(EVENT_TYPE_STEP, 0, Code(kPlain));
    m_world.AddInstance(quiet, 100002, INSTANCE_FLAG_CREATED);
    m_world.AddInstance(quiet, 100003, INSTANCE_FLAG_CREATED | INSTANCE_FLAG_PERSISTENT);

    PerformEventOnAll(EVENT_TYPE_OTHER, 4);
    EXPECT_EQ(SeenIds(), (std::vector<int32_t>{100001, 100003}));
    // Even the persistent 100003 gets nothing here, though it ran under the same pending change a
    // moment ago: a walk begun with a change pending stops before its first instance.
    PerformEventOnAll(EVENT_TYPE_OTHER, 4); // with the change pending nothing runs at all
    EXPECT_EQ(g_seen.size(), 2u);

    // Needed for the next walk to start at all.
    PendingRoom = ROOM_PENDING_NONE;
    g_seen.clear();
    PerformEventOnAll(EVENT_TYPE_STEP, 0); // a Step is no type the pending guard admits
    // The first Step makes the request, after which 100003 is refused for the type although it is
    // persistent.
    EXPECT_EQ(SeenIds(), (std::vector<int32_t>{100001}));
}

TEST(RoomGoto, AsksForTheChangeUnlessTheGameEnds) {
    CRoom room;
    // Slot 0 holds a room and slot 1 is empty, so request 0 names a valid room.
    CRoom* slots[2] = {&room, nullptr};
    g_Rooms = RoomTable{2, slots, nullptr};
    RecordingSlot console(g_MainConsole);
    Command_RoomGoto(0);
    EXPECT_EQ(PendingRoom, 0);
    // With the game ending, the same request must change nothing but the console text.
    PendingRoom = ROOM_PENDING_GAME_END;
    Command_RoomGoto(0);
    EXPECT_EQ(PendingRoom, ROOM_PENDING_GAME_END);
    EXPECT_EQ(console.Text(), "Unable to change room when exiting the game\n");
    PendingRoom = ROOM_PENDING_NONE;
    // The table refers to locals of this test and must not outlive them.
    g_Rooms = RoomTable{0, nullptr, nullptr};
}

} // namespace

} // namespace run_event_dispatch_test
