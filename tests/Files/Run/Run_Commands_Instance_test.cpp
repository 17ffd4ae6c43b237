// The instance and room commands: creation with its events and struct, destroying, changing, the
// checked sprite, and the room requests.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/Exception.h"
#include "Files/Code/RunnerState.h"
#include "Files/Debug/DebugMessages.h"
#include "Files/Instance/CScriptRef.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Commands.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Script/Script_Main.h"
#include "Files/Support/Support_DS_Containers.h"
#include "support/CommandWorld.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"

namespace run_commands_instance_test {

namespace {

// One row for each event run. The object and the created flag are read during the event, because
// both can change between the events of a single command.
struct Seen {
    int32_t type, id, object;
    bool created;
    bool operator==(const Seen&) const = default;
};
std::vector<Seen> g_seen;

// What an event body also does, when set.
std::function<void(CInstance* self)> g_alsoDo;

// The row is added before g_alsoDo runs, so events that the extra action sets off are listed after
// the event that caused them.
void Note(CInstance* self, CInstance*) {
    g_seen.push_back({g_EventContext.type, self->m_id, self->m_objectIndex,
                      (self->m_instanceFlags & INSTANCE_FLAG_CREATED) != 0});
    if (g_alsoDo) g_alsoDo(self);
}

ScriptFunction Body(void (*f)(CInstance*, CInstance*)) {
    return reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(f));
}

class InstanceCommandTest : public CommandWorldTest {
protected:
    void SetUp() override {
        CommandWorldTest::SetUp();
        g_seen.clear();
        g_alsoDo = nullptr;
        Code_SetCompiledFunctions(m_table, 1);
        // One code object serves all four event types of both objects. The body tells them apart
        // by g_EventContext.type and the instance's object index.
        m_code = new CCode(0, 0);
        m_a = Object(0);
        m_b = Object(1);
        for (CObject* o : {m_a, m_b})
            for (int32_t type : {EVENT_TYPE_CREATE, EVENT_TYPE_DESTROY, EVENT_TYPE_CLEAN_UP, EVENT_TYPE_PRE_CREATE})
                o->SetEventCode(type, 0, m_code);
    }
    void TearDown() override {
        // Cleared before the base teardown: the function may refer to locals of a finished test,
        // and an event run from here on must not call it.
        g_alsoDo = nullptr;
        CommandWorldTest::TearDown();
        delete m_code;
        Code_SetCompiledFunctions(nullptr, 0);
    }
    // A struct value with a real member "hp".
    QxObjectBase* Struct() {
        RValue v;
        RValue_NewObject(&v);
        v.pObj->AddReal("hp", 7, 0);
        return v.pObj;
    }
    // Checks kind and value against what Struct writes, so it tells whether the struct's members
    // reached the instance. An absent variable gives false.
    static bool HasHp(CInstance* instance) {
        const RValue* hp = instance->FindVariable("hp");
        return hp != nullptr && RValue_Kind(hp) == VALUE_REAL && hp->val == 7.0;
    }

    const CompiledFunctionRecord m_table[1] = {{"mvl_note", Body(Note), nullptr}};
    CCode* m_code = nullptr;
    CObject* m_a = nullptr;
    CObject* m_b = nullptr;
};

// The created flag splits the two events: PreCreate sees it unset and Create sees it set. Code
// that asks for the flag can therefore tell an instance still being made from a finished one.
TEST_F(InstanceCommandTest, CreationRunsPreCreateThenSetsTheFlagThenRunsCreate) {
    CInstance* made = Command_InstanceCreate(0, 10, 20);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(g_seen, (std::vector<Seen>{{EVENT_TYPE_PRE_CREATE, made->m_id, 0, false},
                                         {EVENT_TYPE_CREATE, made->m_id, 0, true}}));
    g_seen.clear();
    // Any object will do here, since the test only checks that the same pointer ends up in
    // m_pSequenceInstance.
    QxObjectBase* sequence = Struct();
    CInstance* deep = Command_CreateInstanceDepth(1, 40, sequence, Struct(), 0, 0);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(g_seen.size(), 2u);
    EXPECT_TRUE(HasHp(deep));
    // Masking and comparing with the same value requires all three bits to be set and ignores the
    // other flags.
    EXPECT_EQ(deep->m_instanceFlags & 0x830000u, 0x830000u);
    EXPECT_EQ(deep->m_pSequenceInstance, sequence);
}

TEST_F(InstanceCommandTest, MissingObjectsAndLayersAreReportedAndGiveNull) {
    struct Case {
        const char* message;
        std::function<CInstance*()> create;
    };
    // A real layer exists, so the two layer cases fail because of the id 12345 and the name
    // "Nowhere", not because the room has no layers.
    Layer_Create(&m_world.m_room, 0, "Instances", 0);
    const std::vector<Case> cases = {
        {"Creating instance for non-existing object: 9", [] { return Command_InstanceCreate(9, 0, 0); }},
        {"Creating instance for non-existing object: -2",
         [] { return Command_CreateInstanceDepth(-2, 0, nullptr, nullptr, 0, 0); }},
        {"instance_create_layer :: specified layer (12345) does not exist",
         [] { return Command_CreateInstanceLayer(0, 12345, nullptr, nullptr, 0, 0); }},
        {"instance_create_layer :: specified layer \"Nowhere\" does not exist",
         [] { return Command_CreateInstanceLayerByName(0, "Nowhere", nullptr, nullptr, 0, 0); }},
    };
    // Each call is made twice. The first lets the error be raised and checks its text; the second
    // suppresses it, so the call returns and its null result can be seen.
    for (const Case& c : cases) {
        const auto raised = CaptureScriptError([&] { c.create(); });
        ASSERT_TRUE(raised.has_value()) << c.message;
        EXPECT_NE(raised->find(c.message), std::string::npos) << *raised;
        ScopedSuppressErrors suppressed;
        EXPECT_EQ(c.create(), nullptr);
        EXPECT_TRUE(suppressed.Raised());
    }
    // The same by-name call with the layer that exists must succeed, which shows that the lookup
    // itself works.
    EXPECT_NE(Command_CreateInstanceLayerByName(0, "Instances", nullptr, nullptr, 0, 0), nullptr);
}

// With room 3 pending, both forms still return an instance. The layer form stops before copying
// the struct and setting the created flag, while the depth form does both. Neither runs an event.
TEST_F(InstanceCommandTest, WhileARoomChangeIsPendingTheLayerFormSkipsTheRestButTheDepthFormDoesNot) {
    CLayer* layer = Layer_Create(&m_world.m_room, 0, "Instances", 0);
    PendingRoom = 3;
    CInstance* onLayer = Command_CreateInstanceLayer(0, layer->m_id, nullptr, Struct(), 0, 0);
    ASSERT_NE(onLayer, nullptr);
    EXPECT_FALSE(HasHp(onLayer));
    EXPECT_EQ(onLayer->m_instanceFlags & INSTANCE_FLAG_CREATED, 0u);
    CInstance* atDepth = Command_CreateInstanceDepth(0, 5, nullptr, Struct(), 0, 0);
    ASSERT_NE(atDepth, nullptr);
    EXPECT_TRUE(HasHp(atDepth));
    EXPECT_NE(atDepth->m_instanceFlags & INSTANCE_FLAG_CREATED, 0u);
    EXPECT_TRUE(g_seen.empty()) << "the guard withholds the events";
    PendingRoom = ROOM_PENDING_NONE;
}

// "act" is bound to the struct that holds it, so a plain copy would go on acting on the struct.
// The instance gets a new method bound to itself, while "plain", bound to nothing, keeps the same
// object.
TEST_F(InstanceCommandTest, AMethodBoundToTheStructIsBoundToTheNewInstance) {
    QxObjectBase* variables = Struct();
    RValue method;
    RValue_NewScriptRef(&method);
    auto* function = static_cast<CScriptRef*>(method.pObj);
    // The binding is written field by field; the kind must be VALUE_OBJECT for pObj to count as an
    // object.
    function->m_boundSelf.pObj = variables;
    function->m_boundSelf.flags = 0;
    function->m_boundSelf.kind = VALUE_OBJECT;
    variables->AddRValue("act", &method, 0);
    RValue other;
    RValue_NewScriptRef(&other); // bound to nothing: copied as it is
    variables->AddRValue("plain", &other, 0);
    CInstance* made = Command_CreateInstanceDepth(0, 0, nullptr, variables, 0, 0);
    ASSERT_NE(made, nullptr);
    const RValue* act = made->FindVariable("act");
    ASSERT_NE(act, nullptr);
    ASSERT_EQ(RValue_Kind(act), VALUE_OBJECT);
    EXPECT_NE(act->pObj, function) << "a new method";
    EXPECT_EQ(static_cast<CScriptRef*>(act->pObj)->m_boundSelf.pObj, made);
    EXPECT_EQ(function->m_boundSelf.pObj, variables) << "the struct's own method is untouched";
    EXPECT_EQ(made->FindVariable("plain")->pObj, other.pObj);
}

// Changing object 0 into 0 does nothing. Changing it into 1 runs Destroy and CleanUp as object 0,
// then PreCreate and Create as object 1. The same instance is kept, so its created flag is set
// throughout, unlike at a real creation.
TEST_F(InstanceCommandTest, ChangingRunsTheEventsAroundTheChangeAndNothingForItsOwnObject) {
    CInstance* instance = Make(m_a, 100001, 0, 0);
    Command_ChangeInstance(instance, 0, true);
    EXPECT_TRUE(g_seen.empty());
    Command_ChangeInstance(instance, 1, true);
    EXPECT_EQ(g_seen, (std::vector<Seen>{{EVENT_TYPE_DESTROY, 100001, 0, true},
                                         {EVENT_TYPE_CLEAN_UP, 100001, 0, true},
                                         {EVENT_TYPE_PRE_CREATE, 100001, 1, true},
                                         {EVENT_TYPE_CREATE, 100001, 1, true}}));
    g_seen.clear();
    // With the last argument false the object still changes, but no event runs.
    Command_ChangeInstance(instance, 0, false);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(instance->m_objectIndex, 0);
    const auto raised = CaptureScriptError([&] { Command_ChangeInstance(instance, 77, true); });
    ASSERT_TRUE(raised.has_value());
    EXPECT_NE(raised->find("Asking to change into non-existing object: 77"), std::string::npos);
}

// The second call adds no rows, so Destroy and CleanUp run once however often an instance is
// destroyed. The instance is only flagged, which is why the test can read it afterwards.
TEST_F(InstanceCommandTest, DestroyRunsDestroyOnceAndRefusesWhatIsNoInstance) {
    CInstance* instance = Make(m_a, 100001, 0, 0);
    Command_DestroyInstance(instance);
    Command_DestroyInstance(instance);
    EXPECT_EQ(g_seen, (std::vector<Seen>{{EVENT_TYPE_DESTROY, 100001, 0, true}, {EVENT_TYPE_CLEAN_UP, 100001, 0, true}}));
    EXPECT_NE(instance->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
    for (const auto& call : std::vector<std::function<void()>>{[] { Command_DestroyInstance(nullptr); },
                                                                [] { Command_ChangeInstance(nullptr, 0, false); }}) {
        const auto raised = CaptureScriptError(call);
        ASSERT_TRUE(raised.has_value());
        EXPECT_NE(raised->find("not an instance"), std::string::npos);
    }
}

// The instances at 0 and 5 cover the point (7, 7) and the one at 50 does not. The destroy call
// uses the same point, so it also shows that changed instances can still be found there.
TEST_F(InstanceCommandTest, PositionDestroyAndChangeTakeEveryInstanceAtThePoint) {
    CInstance* hit = Make(m_a, 100001, 0, 0);
    CInstance* alsoHit = Make(m_a, 100002, 5, 5);
    CInstance* missed = Make(m_a, 100003, 50, 50);
    m_b->m_spriteIndex = m_sprite; // the change takes the new object's sprite
    Command_PositionChange(1, false, 7, 7);
    EXPECT_EQ(hit->m_objectIndex, 1);
    EXPECT_EQ(alsoHit->m_objectIndex, 1);
    EXPECT_EQ(missed->m_objectIndex, 0);
    Command_PositionDestroy(7, 7);
    EXPECT_NE(hit->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
    EXPECT_NE(alsoHit->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
    EXPECT_EQ(missed->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
}

// The events of the instances at the point destroy the others there and make new ones there: the
// commands work from the instances found before any event ran, and touch only live memory (the
// sanitizer build checks the reads).
TEST_F(InstanceCommandTest, EventsThatDestroyAndCreateAtThePointDuringAPositionCommandAreSafe) {
    for (const bool change : {false, true}) {
        SCOPED_TRACE(change ? "change" : "destroy");
        // Rebuilds the world for each case. The framework has already called SetUp once and will
        // call TearDown at the end, so the calls stay paired.
        TearDown();
        SetUp();
        m_a->m_spriteIndex = m_sprite; // the new ones take it
        std::vector<CInstance*> found;
        // Six instances at (0, 0) to (5, 5), all covering (7, 7), so the command starts with six
        // to work through.
        for (int32_t i = 0; i < 6; ++i) found.push_back(Make(m_a, 100001 + i, float(i), float(i)));
        std::vector<CInstance*> made;
        // Each Destroy event destroys at most one other live instance and then makes a new one.
        // Destroying that one runs this function again inside the first call, so the set at the
        // point changes at several depths while the command is still running.
        g_alsoDo = [&](CInstance* self) {
            // Creating an instance below runs its PreCreate and Create events through this same
            // function; returning for them keeps a creation from setting off more destroying and
            // creating.
            if (g_EventContext.type != EVENT_TYPE_DESTROY) return;
            for (CInstance* i : found)
                if (i != self && (i->m_instanceFlags & INSTANCE_INACTIVE_MASK) == 0) {
                    Command_DestroyInstance(i);
                    break;
                }
            // The limit of four fixes how many new instances there are, and the counts below
            // depend on it.
            if (made.size() < 4) made.push_back(Command_InstanceCreate(0, 6, 6));
        };
        if (change)
            Command_PositionChange(1, true, 7, 7);
        else
            Command_PositionDestroy(7, 7);
        ASSERT_EQ(made.size(), 4u);
        for (CInstance* i : found) {
            // Both cases share this check: a found instance was either destroyed, by the command
            // or by another's event, or changed into object 1.
            EXPECT_TRUE((i->m_instanceFlags & INSTANCE_FLAG_DELETED) != 0 || i->m_objectIndex == 1) << i->m_id;
        }
        for (CInstance* i : made) {
            EXPECT_EQ(i->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u) << "made after the search";
            EXPECT_EQ(i->m_objectIndex, 0);
        }
        // The new instances are the only live ones of object 0 left, whether the old ones were
        // destroyed or changed.
        EXPECT_EQ(Command_InstanceNumber(0), 4);
        CDS_List list;
        EXPECT_EQ(Command_CollisionPoint(nullptr, -3, true, false, &list, 7, 7), nullptr);
        // Compares two separate ways of counting: a search at the point and the number of live
        // instances. A deleted instance still found, or a new one missed, would make them differ.
        EXPECT_EQ(list.Size(), Command_InstanceNumber(-3)) << "every live instance covers the point";
        CInstance* self = made[0];
        CDS_List placed;
        // Four new instances stand at (6, 6), and the one asking does not count itself, which
        // leaves three. Those changed into object 1 are not asked for.
        Command_InstancePlace(self, 0, &placed, 6, 6);
        EXPECT_EQ(placed.Size(), 3) << "the other new ones";
    }
}

// The refused call must leave the old sprite in place.
TEST_F(InstanceCommandTest, SetSpriteCheckedRefusesAMissingSprite) {
    CInstance* instance = Make(m_a, 100001, 0, 0);
    const auto raised = CaptureScriptError([&] { instance->SetSpriteChecked(m_sprite + 5); });
    ASSERT_TRUE(raised.has_value());
    EXPECT_NE(raised->find("Setting instance to non-existing sprite: " + std::to_string(m_sprite + 5)), std::string::npos);
    EXPECT_EQ(instance->m_spriteIndex, m_sprite);
    // Cleared first, because the instance already has m_sprite and a call that did nothing would
    // otherwise pass.
    instance->SetSpriteIndex(-1);
    instance->SetSpriteChecked(m_sprite);
    EXPECT_EQ(instance->m_spriteIndex, m_sprite);
}

// Three rooms in the order 0, 1, 2 with room 1 current.
class RoomCommandTest : public CommandWorldTest {
protected:
    void SetUp() override {
        CommandWorldTest::SetUp();
        m_savedRooms = g_Rooms;
        m_savedOrder = g_RoomOrder;
        m_savedCurrent = CurrentRoomIndex;
        // The room tables are swapped for ones that point into this fixture's arrays, so TearDown
        // must put the saved ones back before the fixture is destroyed.
        g_Rooms = RoomTable{3, m_slots, nullptr};
        g_RoomOrder = RoomOrder{3, m_order};
        CurrentRoomIndex = 1;
    }
    void TearDown() override {
        g_Rooms = m_savedRooms;
        g_RoomOrder = m_savedOrder;
        CurrentRoomIndex = m_savedCurrent;
        CommandWorldTest::TearDown();
    }
    CRoom m_rooms[3];
    CRoom* m_slots[3] = {&m_rooms[0], &m_rooms[1], &m_rooms[2]};
    int32_t m_order[3] = {0, 1, 2};
    RoomTable m_savedRooms{};
    RoomOrder m_savedOrder{};
    int32_t m_savedCurrent = -1;
};

// The requests only set PendingRoom; the current room stays 1. Next therefore gives 2, previous
// gives 0 and not 1, and restart gives 1.
TEST_F(RoomCommandTest, GotoAsksForTheRoomAndResetsTheTransition) {
    // A value other than 0, so that the reset by the goto can be seen.
    g_GameState.transitionKind = 5;
    Command_RoomGoto(2);
    EXPECT_EQ(PendingRoom, 2);
    EXPECT_EQ(g_GameState.transitionKind, 0);
    Command_RoomNext();
    EXPECT_EQ(PendingRoom, 2);
    Command_RoomPrevious();
    EXPECT_EQ(PendingRoom, 0);
    Command_RoomRestart();
    EXPECT_EQ(PendingRoom, 1);
}

// Room 9 is outside the three-room table, room 0 has nothing before it and room 2 nothing after
// it. The fatal end has to be pending before the error is raised, since nothing after the raise
// would run.
TEST_F(RoomCommandTest, AMissingRoomOrTheEndOfTheOrderEndsTheGameBeforeTheErrorIsRaised) {
    struct Case {
        const char* message;
        int32_t current;
        std::function<void()> call;
    };
    const std::vector<Case> cases = {
        {"Unexisting room number: 9", 1, [] { Command_RoomGoto(9); }},
        {"Moving to previous room before the first room.", 0, [] { Command_RoomPrevious(); }},
        {"Moving to next room after the last room.", 2, [] { Command_RoomNext(); }},
    };
    for (const Case& c : cases) {
        // The case before leaves the fatal end pending, and in that state a room request only
        // prints and raises no error.
        PendingRoom = ROOM_PENDING_NONE;
        CurrentRoomIndex = c.current;
        // Caught as a script's try would catch it: the game still ends, with no room index pending.
        const auto raised = CaptureScriptError(c.call);
        ASSERT_TRUE(raised.has_value()) << c.message;
        EXPECT_NE(raised->find(c.message), std::string::npos) << *raised;
        EXPECT_EQ(PendingRoom, ROOM_PENDING_FATAL_END) << c.message;
    }
}

TEST_F(RoomCommandTest, WhileTheGameEndsRoomRequestsOnlyPrint) {
    for (const int32_t ending : {ROOM_PENDING_GAME_END, ROOM_PENDING_FATAL_END}) {
        // Made anew for each ending, so the text holds only this round's two lines, one for the
        // goto and one for the restart.
        RecordingSlot console(g_MainConsole);
        PendingRoom = ending;
        Command_RoomGoto(2);
        Command_RoomRestart();
        EXPECT_EQ(PendingRoom, ending);
        EXPECT_EQ(console.Text(), "Unable to change room when exiting the game\nUnable to change room when exiting the game\n");
    }
}

TEST_F(RoomCommandTest, GameRestartAsksForTheRestartAndTellsTheDebuggerLink) {
    // Counted from here because earlier tests may have left messages; this number is also the
    // index of the next one.
    const int32_t before = Debug_MessageCount();
    Command_GameRestart();
    EXPECT_EQ(PendingRoom, ROOM_PENDING_RESTART);
    // An ASSERT, because the next lines read the message at that index and need it to exist.
    ASSERT_EQ(Debug_MessageCount(), before + 1);
    int32_t type = 0;
    EXPECT_STREQ(Debug_MessageAt(before, &type), "Game restarted");
    EXPECT_EQ(type, 2);
}

// The header byte silences the message only: the restart is still requested. The byte belongs to
// the global header, so it is put back at the end.
TEST_F(RoomCommandTest, GameRestartTellsNoDebuggerLinkWhenTheHeaderDisablesIt) {
    const uint8_t saved = g_GameHeader.debugByte;
    g_GameHeader.debugByte = 1;
    PendingRoom = ROOM_PENDING_NONE;
    const int32_t before = Debug_MessageCount();
    Command_GameRestart();
    EXPECT_EQ(PendingRoom, ROOM_PENDING_RESTART);
    EXPECT_EQ(Debug_MessageCount(), before);
    g_GameHeader.debugByte = saved;
    PendingRoom = ROOM_PENDING_NONE;
}

} // namespace

} // namespace run_commands_instance_test
