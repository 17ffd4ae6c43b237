// The game's start and end, the room changes applied after a frame and saved games loaded at a frame's
// start, on real rooms: a small room table whose rooms place instances of watching objects. Event
// bodies, creation codes and room codes are compiled functions that append what they saw to one
// transcript.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Value/RunnerState.h"
#include "Files/Debug/DebugMessages.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_Ini.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/VirtualKey.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Instance/Collision_Trees.h"
#include "Files/Value/GC.h"
#include "Files/Value/JS_Object.h"
#include "Files/Object/Object.h"
#include "Files/Option/GameOptions.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Live.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_SaveGame.h"
#include "Files/Run/TimeSource.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Run/Run_Collision.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Support/IniFile.h"
#include "Files/Variable/Variable_Global.h"
#include "Linux/WindowControl.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "support/CaptureStdout.h"
#include "support/CollectorGame.h"
#include "support/ByteFields.h"
#include "support/ErrorStateFixture.h"
#include "support/FakeEvdev.h"
#include "support/FileAreas.h"
#include "support/TextChecks.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"
#include "uilayer/UILayer.h"

namespace run_room_test {

namespace {

// Most entries are a label and an instance id, such as "create 100001"; room code and layer
// effects write lines of their own. Whole transcripts are compared, so one event too many, too few
// or out of order fails a test.
std::vector<std::string> g_transcript;
// Room requests made by events: the event label ("create", "roomstart") that makes the next one.
struct Request {
    // The label must match what Record is given, so "precode" and "code" work here as well as
    // event names.
    std::string label;
    int32_t room;
};
// Requests are used up from the front. One whose label has not come up yet holds back those behind
// it.
std::vector<Request> g_requests;
// PendingRoom as each Room End and Game End event saw it.
std::vector<int32_t> g_pendingSeen;
// The first virtual key's flags as each Room End event saw them (when there is a key table).
std::vector<int32_t> g_keyFlagsSeen;
// Set: each Game End event writes key "gameend" of section "s" into the open ini.
bool g_writeIniOnGameEnd = false;

// The compiled functions get no event numbers, only self and other, so the label is read from the
// runner's event context. Events without a name here fall through to "event", type and subtype;
// the collision tests look for that form.
std::string EventLabel() {
    const EventContext& e = g_EventContext;
    switch (e.type) {
    case EVENT_TYPE_PRE_CREATE: return "precreate";
    case EVENT_TYPE_CREATE: return "create";
    case EVENT_TYPE_CLEAN_UP: return "cleanup";
    case EVENT_TYPE_OTHER:
        switch (e.subtype) {
        case 2: return "gamestart";
        case 3: return "gameend";
        case 4: return "roomstart";
        case 5: return "roomend";
        }
    }
    return "event " + std::to_string(e.type) + " " + std::to_string(e.subtype);
}

// The pending room is noted before this call's own request changes it, so g_pendingSeen shows what
// the runner had set when the event began.
void Record(const std::string& label, CInstance* self) {
    if (label == "roomend" || label == "gameend") g_pendingSeen.push_back(PendingRoom);
    if (label == "roomend" && VirtualKey_GetTable() != nullptr) g_keyFlagsSeen.push_back(VirtualKey_GetTable()[0].flags);
    g_transcript.push_back(label + " " + std::to_string(self->m_id));
    if (label == "gameend" && g_writeIniOnGameEnd && Ini_Current() != nullptr)
        Ini_Current()->WriteString("s", "gameend", std::to_string(self->m_id).c_str());
    // At most one request is made per call. With {"create", 2} and {"create", 1} the first Create
    // event asks for room 2 and the second for room 1.
    if (!g_requests.empty() && g_requests.front().label == label) {
        PendingRoom = g_requests.front().room;
        g_requests.erase(g_requests.begin());
    }
}

void OnEvent(CInstance* self, CInstance*) {
    Record(EventLabel(), self);
}
// Creation codes get fixed labels instead of the event context's, so the transcript tells them
// apart from the Pre-Create and Create events around them.
void PreCreationCode(CInstance* self, CInstance*) {
    Record("precode", self);
}
void CreationCode(CInstance* self, CInstance*) {
    Record("code", self);
}
// Room code is logged without an instance. It writes the three event context values in place of an
// id, which shows what context the runner sets while the code runs.
void RoomCode(CInstance*, CInstance*) {
    const EventContext& e = g_EventContext;
    g_transcript.push_back("roomcode " + std::to_string(e.type) + " " + std::to_string(e.subtype) + " " +
                           std::to_string(e.objectIndex));
}

// The room_start and room_end methods of a layer effect's implementation.
void EffectRoomStart(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    // The effect methods log no id, so a test can see just where among the instances' events they
    // were called.
    g_transcript.push_back("fx room_start");
}
void EffectRoomEnd(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    g_transcript.push_back("fx room_end");
}

ScriptFunction Body(void (*f)(CInstance*, CInstance*)) {
    // The casts change the type and not the function, which must still be called with two
    // CInstance pointers. The detour through void (*)() is the generic function type that
    // compilers accept in such conversions without a warning.
    return reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(f));
}

constexpr int32_t kRoomCount = 3;

// Runs the real start, switch and end of rooms on a table of three rooms built for each test.
// SetUp puts the test's own code table, room table and room order in place of the runner's globals
// after saving them; TearDown first ends the game while those still stand and then puts the old
// ones back. Tests place instances, start with StartGame or Enter, set PendingRoom or call the
// room functions, and compare the transcript.
class RoomChangeTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        // Ending the game collects every generation: only what this test makes, not what earlier
        // tests left (the shared prototypes among it, which later loads would still use).
        CollectorGame_ForgetLeftovers();
        m_savedCollectorEnabled = GC_IsEnabled();
        // No collection runs by itself during a test; the earlier setting comes back in TearDown.
        GC_SetEnabled(false);
        // As the game's preparation leaves it: the start states saved once.
        g_RenderStateManager = RenderStateManager();
        // A game start restores this saved level and saves it again, so one level must be on the
        // stack before the first StartGame.
        g_RenderStateManager.PushState();
        g_transcript.clear();
        g_requests.clear();
        g_pendingSeen.clear();
        g_keyFlagsSeen.clear();
        g_writeIniOnGameEnd = false;
        Code_SetCompiledFunctions(m_table, 4);
        m_savedCodes = g_CodeTable;
        // Code i refers to compiled function i, so m_codes, m_table and the enum must keep the
        // same order.
        for (int32_t i = 0; i < 4; ++i) m_codes[i] = new CCode(i, 0);
        g_CodeTable = {m_codes, 4, 4};
        // One object serves for all instances. Its events share one body, OnEvent, which finds out
        // from the event context which of them is running.
        m_object = m_world.AddObject(3, "obj_watch");
        for (int32_t type : {EVENT_TYPE_CREATE, EVENT_TYPE_CLEAN_UP})
            m_object->SetEventCode(type, 0, m_codes[kOnEvent]);
        // Game Start, Game End, Room Start and Room End in that order, as EventLabel names them.
        // Pre-Create is left out here, so a test that wants to see it has to set it.
        for (int32_t subtype : {2, 3, 4, 5}) m_object->SetEventCode(EVENT_TYPE_OTHER, subtype, m_codes[kOnEvent]);

        m_savedFirstCopied = g_RoomFirstCopied;
        g_RoomFirstCopied = true;
        m_savedLastId = Room_GetLastInstanceId();
        // Each test starts counting ids from the same point. Tests still take the ids from Place
        // and do not write them out.
        Room_SetLastInstanceId(100000);
        for (int32_t r = 0; r < kRoomCount; ++r) {
            // m_rooms owns the rooms and m_slots is what the runner's table points to. A test can
            // therefore empty a slot to make a room missing, and TearDown still deletes the room.
            m_rooms[r] = new CRoom();
            m_rooms[r]->CreateRecord();
            m_slots[r] = m_rooms[r];
        }
        m_savedRooms = g_Rooms;
        g_Rooms = {kRoomCount, m_slots, m_names};
        m_savedOrder = g_RoomOrder;
        // With an empty order StartGame starts no room, so a test that wants a first room must
        // call Order before it.
        g_RoomOrder = {0, nullptr};
        // No room runs until a test starts one.
        CurrentRoom = nullptr;
        m_savedIndex = CurrentRoomIndex;
        CurrentRoomIndex = -1;
        m_savedRunning = GameRunning;
        // Set by hand because the tests call the room functions without the runner's main loop.
        // Several of them then check whether an end cleared it.
        GameRunning = true;
        m_savedDebugByte = g_GameHeader.debugByte;
        // With 0 a room switch queues its debugger message; the tests that set 1 expect none.
        g_GameHeader.debugByte = 0;
        Debug_ClearMessages();
        PendingRoom = ROOM_PENDING_NONE;
    }
    // The order matters: the game ends while the test's rooms, codes and object are still in
    // place, since its last events run through them. Then the globals go back, and the rooms and
    // codes are deleted once no global table points to them.
    void TearDown() override {
        // The game ends as at shutdown; its instances and carried instances go with it.
        {
            CaptureStdout quiet;
            Run_EndGame();
            // Ending the game does not cover a test that left a room with persistent instances
            // waiting to be carried, so that list is freed here.
            Run_PersistentFree();
            quiet.Finish();
        }
        if (m_madeSprite) Sprite_FreeAll();
        Debug_ClearMessages();
        g_GameHeader.debugByte = m_savedDebugByte;
        GameRunning = m_savedRunning;
        CurrentRoomIndex = m_savedIndex;
        // Ending the game leaves no current room. The instance world's own room is put back
        // because m_world is destroyed after TearDown.
        CurrentRoom = &m_world.m_room;
        g_RoomOrder = m_savedOrder;
        g_Rooms = m_savedRooms;
        for (CRoom* room : m_rooms) delete room;
        Room_SetLastInstanceId(m_savedLastId);
        g_RoomFirstCopied = m_savedFirstCopied;
        g_CodeTable = m_savedCodes;
        for (CCode* code : m_codes) delete code;
        // The function table is a member of the fixture, so the runner must not keep a pointer to
        // it.
        Code_SetCompiledFunctions(nullptr, 0);
        GC_SetEnabled(m_savedCollectorEnabled);
        ErrorStateFixture::TearDown();
    }

    // A placed instance of the watching object in the room; its id is returned.
    int32_t Place(int32_t room, int32_t creationCode = -1, int32_t preCreateCode = -1) {
        // Every placed instance stands at (10, 20), so once the object has a box, those of one
        // room overlap. The collision tests rely on that, and tests that need different places set
        // them after the room has started.
        const int32_t id = m_rooms[room]->AddInstanceRecord(m_object->m_index, 10.0f, 20.0f);
        // A new record goes to the end of the list, so the last one is the one just added. A code
        // of -1 means that the instance has none.
        RoomInstanceRecord* record = m_rooms[room]->InstanceRecord(m_rooms[room]->InstanceRecordCount() - 1);
        record->creationCode = creationCode;
        record->preCreateCode = preCreateCode;
        return id;
    }
    void Order(std::vector<int32_t> order) {
        // g_RoomOrder points into this vector, which is why the order is kept in a member: it has
        // to outlive the call, and a later Order replaces both together.
        m_order = std::move(order);
        g_RoomOrder = {int32_t(m_order.size()), m_order.data()};
    }
    std::string StartGame(bool restart = false) {
        CaptureStdout capture;
        Run_StartGame(restart);
        return capture.Finish();
    }
    // Starts the room without a game start and forgets what that showed.
    void Enter(int32_t room) {
        // Goes straight to the room start, so no Game Start event runs and the room order is not
        // used. After it the transcript holds just what the test itself causes.
        Run_StartRoom(room, false);
        g_transcript.clear();
    }
    static std::string Line(const char* label, int32_t id) { return std::string(label) + " " + std::to_string(id); }
    static bool OnObjectList(const CObject* object, const CInstance* instance) {
        // Compares pointers and not ids, so it tells whether this very instance is listed.
        for (const CObjectInstanceNode* node = object->m_instances.m_pFirst; node != nullptr; node = node->m_pNext)
            if (node->m_pInstance == instance) return true;
        return false;
    }
    // The ids of the layer's elements in list order.
    static std::vector<int32_t> ElementIds(const CLayer* layer) {
        std::vector<int32_t> ids;
        for (const CLayerElement* e = layer->m_pElementFirst; e != nullptr; e = e->m_pNext) ids.push_back(e->m_id);
        return ids;
    }
    // A layer of room 0's asset holding an instance element for each of three placed instances, then
    // three sprite elements.
    CLayer* LayerWithSixElements() {
        CLayer* layer = Layer_Create(m_rooms[0], 0, "Things", LayerKind_Room);
        for (int32_t k = 0; k < 3; ++k) {
            CLayerInstanceElement* element = Layer_AllocInstanceElement();
            // In a room asset the element knows its instance by id alone; the instance itself
            // comes into being when the room starts.
            element->m_instanceId = Place(0);
            Layer_AddElement(m_rooms[0], layer, element);
        }
        for (int32_t k = 0; k < 3; ++k) Layer_AddElement(m_rooms[0], layer, Layer_AllocSpriteElement());
        return layer;
    }
    // The watching object gets a 10 by 10 box and a Collision event with itself.
    void CollideWithItself() {
        // The box runs from 0 to 9 inclusive, which makes it 10 wide. An instance collides through
        // its object's sprite, so the sprite is set on the object before the room starts.
        const int32_t sprite = Sprite_AddEmpty();
        // Tells TearDown to free the sprites, which it leaves alone in tests that made none.
        m_madeSprite = true;
        CSprite* s = Sprite_Get(sprite);
        s->m_width = s->m_height = 10;
        s->m_bboxRight = s->m_bboxBottom = 9.0f;
        s->m_frameCount = 1;
        s->m_maskKind = SPRITE_MASK_RECTANGLE;
        m_object->m_spriteIndex = sprite;
        // The event code alone is not enough: the object is also marked as taking part in
        // collisions and as having collision events.
        m_object->m_flags |= COBJECT_FLAG_COLLISIONS_ENABLED | COBJECT_FLAG_COLLISION_EVENTS;
        m_object->SetEventCode(EVENT_TYPE_COLLISION, m_object->m_index, m_codes[kOnEvent]);
    }
    static bool InActiveList(const CRoom* room, const CInstance* instance) {
        for (const CInstance* i = room->m_pActiveFirst; i != nullptr; i = i->m_pRoomNext)
            if (i == instance) return true;
        return false;
    }

    // These positions serve as indices into m_codes and m_table, and tests pass kPreCode and kCode
    // to Place as the codes of an instance.
    enum { kOnEvent, kPreCode, kCode, kRoomCode };
    const CompiledFunctionRecord m_table[4] = {
        {"mvl_Object_obj_watch_event", Body(OnEvent), nullptr},
        {"mvl_RoomCC_pre", Body(PreCreationCode), nullptr},
        {"mvl_RoomCC_code", Body(CreationCode), nullptr},
        {"mvl_RoomCC_room", Body(RoomCode), nullptr},
    };
    CCode* m_codes[4] = {};
    CodeTable m_savedCodes{};
    CRoom* m_rooms[kRoomCount] = {};
    CRoom* m_slots[kRoomCount] = {};
    const char* m_names[kRoomCount] = {"rm_first", "rm_second", "rm_third"};
    std::vector<int32_t> m_order;
    InstanceWorld m_world;
    bool m_savedCollectorEnabled = true;
    bool m_madeSprite = false;
    bool m_savedFirstCopied = false;
    int32_t m_savedLastId = 0;
    CObject* m_object = nullptr;
    RoomTable m_savedRooms{};
    RoomOrder m_savedOrder{};
    int32_t m_savedIndex = -1;
    bool m_savedRunning = false;
    uint8_t m_savedDebugByte = 0;
};

using Transcript = std::vector<std::string>;

TEST_F(RoomChangeTest, EachPendingValueHasItsOwnEffect) {
    Place(0);
    Enter(0);
    // The two ends answer true and leave their value standing. The other rows answer false and
    // come back to none, including -7, which names neither a room nor a request. A load request
    // without a file name prints its warning and is dropped.
    const struct {
        int32_t pending;
        bool ends;
        int32_t pendingAfter;
        const char* printed;
    } cases[] = {
        {ROOM_PENDING_NONE, false, ROOM_PENDING_NONE, ""},
        {ROOM_PENDING_GAME_END, true, ROOM_PENDING_GAME_END, ""},
        {ROOM_PENDING_FATAL_END, true, ROOM_PENDING_FATAL_END, ""},
        {ROOM_PENDING_LOAD_GAME, false, ROOM_PENDING_NONE, "WARNING: Game load failed, null filename passed\n"},
        {-7, false, ROOM_PENDING_NONE, ""},
    };
    for (const auto& c : cases) {
        // The two rows that end the game clear this, so it is set again for the next row.
        GameRunning = true;
        g_transcript.clear();
        PendingRoom = c.pending;
        CaptureStdout capture;
        EXPECT_EQ(Run_ProcessRoomChange(), c.ends) << c.pending;
        EXPECT_EQ(capture.Finish(), c.printed) << c.pending;
        EXPECT_EQ(GameRunning, !c.ends) << c.pending;
        EXPECT_EQ(PendingRoom, c.pendingAfter) << c.pending;
        EXPECT_TRUE(g_transcript.empty()) << c.pending << ": no room ends or starts";
        EXPECT_EQ(CurrentRoomIndex, 0) << c.pending;
    }
}

TEST_F(RoomChangeTest, TheFirstRoomCreatesItsInstancesInCreationOrderThenRunsGameStartRoomCodeAndRoomStart) {
    // Three kinds of instance: a has both codes, b neither and c just the creation code, so each
    // optional step is seen both present and absent.
    const int32_t a = Place(0, kCode, kPreCode);
    const int32_t b = Place(0, -1, -1);
    const int32_t c = Place(0, kCode, -1);
    m_rooms[0]->m_pCode = m_codes[kRoomCode];
    // The fixture does not set Pre-Create; it is added before the start because the rooms'
    // instances run it as they are made.
    m_object->SetEventCode(EVENT_TYPE_PRE_CREATE, 0, m_codes[kOnEvent]);
    Order({0});
    const std::string out = StartGame();
    EXPECT_NE(out.find("Done Extension_Initialize\nAbout to startroom\n"), std::string::npos) << out;
    // An instance finishes its own four steps, Pre-Create, pre-creation code, Create and creation
    // code, before the next one begins. Game Start, the room code and Room Start follow once all
    // three exist, so those may count on every placed instance being there.
    EXPECT_EQ(g_transcript, (Transcript{Line("precreate", a), Line("precode", a), Line("create", a),
                                        Line("code", a), Line("precreate", b), Line("create", b),
                                        Line("precreate", c), Line("create", c), Line("code", c),
                                        Line("gamestart", a), Line("gamestart", b), Line("gamestart", c),
                                        "roomcode -1 -2 -1", Line("roomstart", a), Line("roomstart", b),
                                        Line("roomstart", c)}));
    EXPECT_EQ(CurrentRoomIndex, 0);
    ASSERT_NE(CurrentRoom, nullptr);
    EXPECT_EQ(CurrentRoom, LiveRoomTable_Get(0));
    EXPECT_NE(CurrentRoom, m_rooms[0]) << "the room runs as a copy of its asset";
    // The live table has an entry for each room of the game, whether it has run or not; entries of
    // rooms that have not run are null.
    EXPECT_EQ(LiveRoomTable.size(), size_t(kRoomCount));
    EXPECT_EQ(CurrentRoom->m_instanceCount, 3);
    EXPECT_EQ(CurrentRoom->m_creationOrderCount, 0) << "the creation order is spent";
    for (int32_t id : {a, b, c}) {
        CInstance* instance = InstanceIdMap_Find(id);
        ASSERT_NE(instance, nullptr) << id;
        EXPECT_NE(instance->m_instanceFlags & INSTANCE_FLAG_CREATED, 0u) << id;
    }
    // Starting a room must leave the asset without live instances, since a later start copies it
    // again.
    EXPECT_EQ(m_rooms[0]->m_instanceCount, 0) << "the asset keeps only its records";
}

TEST_F(RoomChangeTest, ASwitchEndsTheOldRoomBeforeTheNewRoomsCreatesAndQueuesItsMessage) {
    const int32_t a = Place(0);
    const int32_t b = Place(2, kCode);
    Enter(0);
    PendingRoom = 2;
    // False means that the game goes on; true is kept for the two ends.
    EXPECT_FALSE(Run_ProcessRoomChange());
    // Clean Up comes after Room End and before the new room's first Create, so nothing of the old
    // room is left when the new one begins. Game Start is missing because this is a switch and not
    // a start.
    EXPECT_EQ(g_transcript, (Transcript{Line("roomend", a), Line("cleanup", a), Line("create", b), Line("code", b),
                                        Line("roomstart", b)}));
    EXPECT_EQ(PendingRoom, ROOM_PENDING_NONE);
    EXPECT_EQ(CurrentRoomIndex, 2);
    EXPECT_EQ(LiveRoomTable_Get(0), nullptr) << "a room that is not persistent is freed";
    EXPECT_EQ(InstanceIdMap_Find(a), nullptr);
    EXPECT_TRUE(GameRunning);
    int32_t type = 0;
    // The message is queued and not printed, so it is read from the debugger's list, with the
    // names of both rooms.
    ASSERT_EQ(Debug_MessageCount(), 1);
    EXPECT_STREQ(Debug_MessageAt(0, &type), "Room switch from rm_first to rm_third");
    EXPECT_EQ(type, 2);
}

TEST_F(RoomChangeTest, ASwitchReportsEveryConnectedGamepadAgain) {
    Place(0);
    Place(1);
    Enter(0);
    Gamepad_SetSlotCount(3);
    // All three slots get a device but just 0 and 2 are connected, so a report for slot 1 would be
    // an error.
    for (int32_t slot = 0; slot < 3; ++slot) Gamepad_SetDevice(slot, new GamepadDevice(16, 4));
    Gamepad_GetDevice(0)->SetConnected(true);
    Gamepad_GetDevice(2)->SetConnected(true);
    // Reading the log empties it. Without this the first reports would be counted together with
    // those of the switch.
    ConnectionEventLog().Pump(); // the connections themselves
    Run_SwitchRoom(1);
    EXPECT_EQ(ConnectionEventLog().Pump(),
              (std::vector<std::string>{"gamepad discovered 0", "gamepad discovered 2"}));
    // Takes the slots away again so that later tests find no gamepads.
    Gamepad_SetSlotCount(0);
}

TEST_F(RoomChangeTest, RoomEndReachesEveryInstanceAlthoughAChangeIsPending) {
    const int32_t a = Place(0);
    const int32_t b = Place(0);
    Enter(0);
    PendingRoom = 1;
    EXPECT_FALSE(Run_ProcessRoomChange());
    ASSERT_GE(g_transcript.size(), 2u);
    EXPECT_EQ(g_transcript[0], Line("roomend", a));
    EXPECT_EQ(g_transcript[1], Line("roomend", b));
    // The switch sets the pending value to none before it runs Room End. Events stop while a
    // change is pending, so otherwise b would not be reached.
    EXPECT_EQ(g_pendingSeen, (std::vector<int32_t>{ROOM_PENDING_NONE, ROOM_PENDING_NONE}));
    EXPECT_EQ(CurrentRoomIndex, 1);
}

// Virtual keys belong to the room they were made in: its Room End events still see them, and every
// slot is free once the room has ended.
TEST_F(RoomChangeTest, RoomEndFreesEveryVirtualKeyAfterTheRoomEndEvents) {
    // The table is made here when there is none, and freed at the end just in that case, so a
    // table that was there before stays.
    const bool hadTable = VirtualKey_GetTable() != nullptr;
    if (!hadTable) VirtualKey_InitAll();
    Place(0);
    Enter(0);
    VirtualKey* keys = VirtualKey_GetTable();
    ASSERT_NE(keys, nullptr);
    keys[0].flags = VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_VISIBLE;
    // The first and the last slot are in use, so clearing that stopped short of the end would
    // show.
    keys[kVirtualKeyCapacity - 1].flags = VIRTUAL_KEY_IN_USE;
    PendingRoom = 1;
    EXPECT_FALSE(Run_ProcessRoomChange());
    // The flags still stood when Room End ran; the loop below finds them gone. Clearing therefore
    // comes after the events.
    EXPECT_EQ(g_keyFlagsSeen, (std::vector<int32_t>{VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_VISIBLE}));
    for (int32_t i = 0; i < kVirtualKeyCapacity; ++i) EXPECT_EQ(keys[i].flags, 0) << "slot " << i;
    EXPECT_EQ(VirtualKey_FindFree(), &keys[0]);
    if (!hadTable) VirtualKey_FreeAll();
}

TEST_F(RoomChangeTest, APersistentInstanceIsCarriedOnItsLayersNameWithoutASecondCreate) {
    const int32_t p = Place(0);
    const int32_t q = Place(1);
    Enter(0);
    CInstance* carried = InstanceIdMap_Find(p);
    ASSERT_NE(carried, nullptr);
    carried->m_instanceFlags |= INSTANCE_FLAG_PERSISTENT;
    // A place other than the placed (10, 20) shows whether the instance itself is carried or made
    // again from its record.
    carried->SetPosition(55.0f, 66.0f);
    // It stands on a named layer of its own at depth 50.
    CLayer* actors = Layer_Create(CurrentRoom, 50, "Actors", LayerKind_Room);
    ASSERT_NE(actors, nullptr);
    // An instance stands on one layer at a time, so it leaves the layer the room gave it before it
    // joins the named one.
    Layer_RemoveInstance(CurrentRoom, carried);
    Layer_AddInstance(CurrentRoom, actors, carried, 0);

    Run_SwitchRoom(1);
    // p runs Room End but no Clean Up, and Room Start but no Create. It comes before q at Room
    // Start because carried instances go to the front of the active list, although q was created
    // before that event.
    EXPECT_EQ(g_transcript, (Transcript{Line("roomend", p), Line("create", q), Line("roomstart", p),
                                        Line("roomstart", q)}));
    EXPECT_EQ(InstanceIdMap_Find(p), carried);
    EXPECT_TRUE(InActiveList(CurrentRoom, carried));
    EXPECT_EQ(CurrentRoom->m_pActiveFirst, carried) << "carried instances go first";
    EXPECT_TRUE(OnObjectList(m_object, carried));
    EXPECT_EQ(carried->m_x, 55.0f);
    EXPECT_EQ(carried->m_y, 66.0f);
    // The new room had no such layer: one of that name is made at the instance's depth.
    CLayer* landed = Layer_FindByName(CurrentRoom, "Actors");
    ASSERT_NE(landed, nullptr);
    EXPECT_EQ(landed->m_depth, 50);
    // Carrying goes by layer name, and a dynamic layer gives none. The layer made here must count
    // as a named one, or the instance would lose its layer's name on the next switch.
    EXPECT_FALSE(landed->m_dynamic);
    EXPECT_EQ(carried->m_layerId, landed->m_id);
    EXPECT_EQ(carried->m_depth, 50.0f);
    EXPECT_EQ(CarriedInstances.m_count, 0);

    // It travels on to the next room in the same way and is never created again.
    g_transcript.clear();
    Run_SwitchRoom(2);
    // q is not persistent and gets Clean Up this time, while p goes on alone into a room that
    // places nothing.
    EXPECT_EQ(g_transcript, (Transcript{Line("roomend", p), Line("roomend", q), Line("cleanup", q),
                                        Line("roomstart", p)}));
    EXPECT_EQ(InstanceIdMap_Find(p), carried);
}

TEST_F(RoomChangeTest, AKeptRoomIsOutOfTheWorldWhileAwayAndRunsOnlyRoomStartOnReturn) {
    const int32_t a = Place(0, kCode);
    const int32_t b = Place(1);
    // The flag is set on the asset before the start, and the running copy takes it over.
    m_rooms[0]->m_persistent = true;
    m_rooms[0]->m_pCode = m_codes[kRoomCode];
    Order({0});
    StartGame();
    CInstance* kept = InstanceIdMap_Find(a);
    ASSERT_NE(kept, nullptr);
    CRoom* keptRoom = CurrentRoom;
    // Moved away from its placed position, so the x checked after the return tells the kept
    // instance from one made anew.
    kept->SetPosition(7.0f, 8.0f);

    Run_SwitchRoom(1);
    EXPECT_EQ(LiveRoomTable_Get(0), keptRoom) << "a persistent room keeps its copy";
    EXPECT_TRUE(InActiveList(keptRoom, kept));
    // The instance still stands in its kept room's own list, yet a lookup by id or a walk over the
    // object does not find it. The return has to put it back into both.
    EXPECT_EQ(InstanceIdMap_Find(a), nullptr) << "while away its instances are out of the id map";
    EXPECT_FALSE(OnObjectList(m_object, kept)) << "and out of their objects' lists";

    g_transcript.clear();
    Run_SwitchRoom(0);
    // Although a has creation code and the room has room code, neither runs again, nor does
    // Create: the room goes on from where it was left.
    EXPECT_EQ(g_transcript, (Transcript{Line("roomend", b), Line("cleanup", b), Line("roomstart", a)}));
    EXPECT_EQ(CurrentRoom, keptRoom);
    EXPECT_EQ(InstanceIdMap_Find(a), kept);
    EXPECT_TRUE(OnObjectList(m_object, kept));
    EXPECT_EQ(kept->m_x, 7.0f);
}

TEST_F(RoomChangeTest, ARestartEndsEverythingAndCarriesOnlyUiLayerInstancesIntoTheFirstRoom) {
    const int32_t p = Place(0);
    const int32_t q = Place(0);
    Order({0});
    StartGame();
    InstanceIdMap_Find(p)->m_instanceFlags |= INSTANCE_FLAG_PERSISTENT;
    // Made while the room is running, so the room asset has no record of it. After the restart it
    // can be there just because it was carried.
    CInstance* ui = CurrentRoom->CreateInstance(m_object->m_index, 0.0f, 0.0f);
    ui->m_instanceFlags |= INSTANCE_FLAG_UI_LAYER;
    const int32_t u = ui->m_id;
    g_transcript.clear();

    PendingRoom = ROOM_PENDING_RESTART;
    CaptureStdout capture;
    EXPECT_FALSE(Run_ProcessRoomChange());
    const std::string out = capture.Finish();
    // Room End and Game End reach all three. Clean Up then takes p and q: being persistent does
    // not save p from a restart, while the UI-layer instance is carried over. p and q are created
    // again with the ids of their records, and u comes first afterwards because carried instances
    // lead the list.
    EXPECT_EQ(g_transcript,
              (Transcript{Line("roomend", p), Line("roomend", q), Line("roomend", u), Line("gameend", p),
                          Line("gameend", q), Line("gameend", u), Line("cleanup", p), Line("cleanup", q),
                          Line("create", p), Line("create", q), Line("gamestart", u), Line("gamestart", p),
                          Line("gamestart", q), Line("roomstart", u), Line("roomstart", p), Line("roomstart", q)}));
    EXPECT_NE(out.find("Doing Persistent Instances\nDone Persistent Instances\n"), std::string::npos) << out;
    EXPECT_EQ(InstanceIdMap_Find(u), ui) << "the UI-layer instance is carried";
    EXPECT_TRUE(InActiveList(CurrentRoom, ui));
    EXPECT_EQ(CurrentRoomIndex, 0);
    EXPECT_EQ(PendingRoom, ROOM_PENDING_NONE);
    EXPECT_TRUE(GameRunning);
}

// A restart writes the open ini back as ini_close would, after the Game End events that may write to
// it; the restarted game still has it open. Left unchanged, it is not written again.
TEST_F(RoomChangeTest, ARestartWritesTheOpenIniAfterTheGameEndEventsAndKeepsItOpen) {
    FileAreas areas;
    // Locals are destroyed in reverse order, so this one, declared after the file areas, lets go
    // of the ini while its folder still exists, even when an assertion leaves the test early.
    struct Discard {
        ~Discard() { Ini_Discard(); } // before the save area goes
    } discard;
    const int32_t a = Place(0);
    Order({0});
    StartGame();
    Ini_Open("prefs.ini");
    IniFile* ini = Ini_Current();
    ASSERT_NE(ini, nullptr);
    ini->WriteString("s", "k", "v");
    g_writeIniOnGameEnd = true;
    // The gameend key is written during the Game End event, so finding it in the file shows that
    // the ini is saved after those events and not before them.
    const std::string written = "[s]\r\nk=\"v\"\r\ngameend=\"" + std::to_string(a) + "\"\r\n";

    PendingRoom = ROOM_PENDING_RESTART;
    {
        CaptureStdout capture;
        EXPECT_FALSE(Run_ProcessRoomChange());
    }
    EXPECT_EQ(areas.ReadSave("prefs.ini"), written);
    EXPECT_EQ(Ini_Current(), ini);
    // The write clears the mark for unsaved changes, which is what keeps the second restart from
    // writing again.
    EXPECT_FALSE(ini->Dirty());

    // The next restart finds it unchanged: the file, changed meanwhile, stays as it is.
    g_writeIniOnGameEnd = false;
    // Different text in the file makes a second write visible: it would put the ini's contents
    // back.
    areas.PutSave("prefs.ini", "changed elsewhere");
    PendingRoom = ROOM_PENDING_RESTART;
    {
        CaptureStdout capture;
        EXPECT_FALSE(Run_ProcessRoomChange());
    }
    EXPECT_EQ(areas.ReadSave("prefs.ini"), "changed elsewhere");
    EXPECT_EQ(Ini_Current(), ini);
}

TEST_F(RoomChangeTest, ARoomRequestedInTheFirstRoomsCreateStartsAtOnceOneLevelOnly) {
    const int32_t a = Place(0);
    const int32_t b = Place(2);
    Order({0});
    // The first entry is used by a's Create in room 0 and the second by b's Create in room 2.
    g_requests = {{"create", 2}, {"create", 1}};
    StartGame();
    // The first room's remaining events wait: a change is pending. The second room's own request waits
    // for the end of the frame.
    EXPECT_EQ(g_transcript, (Transcript{Line("create", a), Line("roomend", a), Line("cleanup", a),
                                        Line("create", b)}));
    EXPECT_EQ(CurrentRoomIndex, 2);
    // Still waiting for the next Run_ProcessRoomChange. One chained change per start keeps rooms
    // that keep asking for each other from going round without a frame between them.
    EXPECT_EQ(PendingRoom, 1);
    ASSERT_EQ(Debug_MessageCount(), 1);
    EXPECT_STREQ(Debug_MessageAt(0, nullptr), "Room switch from rm_first to rm_third");
}

TEST_F(RoomChangeTest, AHeaderThatDisablesTheDebuggerQueuesNoSwitchMessage) {
    g_GameHeader.debugByte = 1;
    Enter(0);
    PendingRoom = 1;
    EXPECT_FALSE(Run_ProcessRoomChange());
    EXPECT_EQ(Debug_MessageCount(), 0);
    EXPECT_EQ(CurrentRoomIndex, 1);
}

TEST_F(RoomChangeTest, AnIndexNamingNoRoomStartsNoneAndTouchesNoTable) {
    // A negative index, the first one past the table and one far beyond it.
    for (int32_t index : {-5, kRoomCount, 1000}) {
        CaptureStdout capture;
        Run_StartRoom(index, false);
        EXPECT_EQ(capture.Finish(), "Cannot start room " + std::to_string(index) + ": the game has no such room\n");
        EXPECT_EQ(CurrentRoom, nullptr) << index;
        EXPECT_EQ(CurrentRoomIndex, -1) << index;
        EXPECT_TRUE(LiveRoomTable.empty()) << index;
    }
    // A room order entry naming no room is taken as stored and starts nothing.
    m_slots[1] = nullptr;
    Order({1});
    const std::string out = StartGame();
    EXPECT_NE(out.find("About to startroom\nCannot start room 1: the game has no such room\n"), std::string::npos)
        << out;
    EXPECT_EQ(CurrentRoom, nullptr);
    // A start that finds no room is reported but does not stop the run.
    EXPECT_TRUE(GameRunning);
}

TEST_F(RoomChangeTest, AGameEndingBeforeItsFirstRoomStartsNoRoomAndStopsRunning) {
    Place(1);
    for (int32_t pending : {ROOM_PENDING_GAME_END, ROOM_PENDING_FATAL_END}) {
        Order({1});
        GameRunning = true;
        // Stands for an end asked for while the game was being prepared, before there is a room.
        PendingRoom = pending;
        // The whole output is compared, which shows how far the start gets: all its preparation
        // runs and just the room is left out. The measured time differs between runs, so
        // WithoutPairTimes replaces it with a fixed mark.
        EXPECT_EQ(WithoutPairTimes(StartGame()),
                  "Done g_EffectsManager.Init()\nDone RenderStateManager\n"
                  "CreateColPairs took <time> for 0 object types obj_col_numb=0 physobjcount=0 resizes 0 final size 0\n"
                  "Done ObjectLists\nDone Extension_Initialize\nGame ended before loading first room\n")
            << pending;
        EXPECT_FALSE(GameRunning);
        // The kind of end stays readable after the start has returned.
        EXPECT_EQ(PendingRoom, pending);
        EXPECT_TRUE(g_transcript.empty());
        EXPECT_EQ(CurrentRoomIndex, -1);
    }
}

// Whatever the preparation's scripts set, each game start begins from the states saved before
// them, and keeps that level saved for the next start.
TEST_F(RoomChangeTest, AGameStartRestoresTheStatesSavedAtPreparationAndSavesThemAgain) {
    // Both kinds of state are changed on top of the level saved in SetUp, so the start has
    // something to undo.
    g_RenderStateManager.SetRenderState(12, 0);
    g_RenderStateManager.SetSamplerState(2, 9, 1);
    PendingRoom = ROOM_PENDING_GAME_END;
    // The second round matters: a start that took the saved level off without saving it again
    // would leave the stack at 0, and the next start would have nothing to restore.
    for (int start = 0; start < 2; ++start) {
        EXPECT_EQ(StartGame().find("GPU state stack"), std::string::npos);
        EXPECT_EQ(g_RenderStateManager.GetRenderState(12), 1u);
        EXPECT_EQ(g_RenderStateManager.GetSamplerState(2, 9), 2u);
        EXPECT_EQ(g_RenderStateManager.StackCount(), 1);
        // Changes the state again, so the second round has to restore it afresh.
        g_RenderStateManager.SetRenderState(12, 0);
    }
}

TEST_F(RoomChangeTest, TheGameEndPutsTheStatesBackToTheirDefaultsWithEverythingPending) {
    g_RenderStateManager.SetRenderState(24, 3);
    // Sends the change first, so the marks checked below come from the end of the game and not
    // from setting state 24.
    g_RenderStateManager.ApplyDirty();
    CaptureStdout capture;
    Run_EndGame();
    EXPECT_EQ(g_RenderStateManager.GetRenderState(24), 15u);
    // All 64 bits are set: every state is to be sent again, whatever was last sent.
    EXPECT_EQ(g_RenderStateManager.RenderDirty(), ~uint64_t{0});
}

TEST_F(RoomChangeTest, TheGameEndEmptiesTheCollisionTrees) {
    const int32_t a = Place(0);
    Enter(0);
    CInstance* instance = InstanceIdMap_Find(a);
    // Each class has a tree of its own, and each gets an entry of 8 by 8 by hand.
    for (int32_t c = 0; c < COLLISION_CLASS_COUNT; ++c)
        Collision_GetTree(c)->Insert(CollisionTree::Rect{{0, 0}, {8, 8}}, instance);
    CaptureStdout capture;
    Run_EndGame();
    for (int32_t c = 0; c < COLLISION_CLASS_COUNT; ++c) {
        // An empty tree has an extent of no size; an entry left behind would make it 8 on both
        // axes.
        const CollisionTree::Rect extent = Collision_GetTree(c)->Extent();
        EXPECT_EQ(extent.max[0] - extent.min[0], 0) << "class " << c << " still holds an entry";
        EXPECT_EQ(extent.max[1] - extent.min[1], 0) << "class " << c;
    }
}

TEST_F(RoomChangeTest, AGameWithoutRoomsStartsNone) {
    // Order is not called, so the room order is empty. The start then neither tries a room nor
    // takes this for the end of the game.
    const std::string out = StartGame();
    EXPECT_EQ(out.find("About to startroom"), std::string::npos) << out;
    EXPECT_EQ(out.find("Game ended"), std::string::npos) << out;
    EXPECT_TRUE(GameRunning);
    EXPECT_EQ(PendingRoom, ROOM_PENDING_NONE);
    EXPECT_TRUE(g_transcript.empty());
    EXPECT_EQ(CurrentRoom, nullptr);
}

TEST_F(RoomChangeTest, EndingTheGameRunsRoomEndGameEndAndCleanUpAndKeepsThePendingEnd) {
    const int32_t a = Place(0);
    Enter(0);
    // At the end of the game persistence does not count: Clean Up runs for this instance too, as
    // the transcript below shows.
    InstanceIdMap_Find(a)->m_instanceFlags |= INSTANCE_FLAG_PERSISTENT;
    PendingRoom = ROOM_PENDING_GAME_END;
    RValue method;
    RValue_NewScriptRef(&method); // a function object: what a call_later needs
    // Two call-laters, one in frames and one in seconds, and beside them a source made with
    // TimeSource_Create. The end must tell the two kinds apart.
    TimeSource_CallLater(TIME_SOURCE_FRAMES, &method, true, 1);
    TimeSource_CallLater(TIME_SOURCE_SECONDS, &method, false, 5);
    const int32_t created = TimeSource_Create(TIME_SOURCE_GAME_INDEX, TIME_SOURCE_FRAMES, &method, nullptr, 1, 1, 1);
    Run_EndGame();
    EXPECT_EQ(g_transcript, (Transcript{Line("roomend", a), Line("gameend", a), Line("cleanup", a)}));
    // The events see none pending, so they reach all instances, and the value is put back
    // afterwards. The caller can still read that the game is ending.
    EXPECT_EQ(g_pendingSeen, (std::vector<int32_t>{ROOM_PENDING_NONE, ROOM_PENDING_NONE}));
    EXPECT_EQ(PendingRoom, ROOM_PENDING_GAME_END);
    EXPECT_EQ(CurrentRoomIndex, -1);
    EXPECT_EQ(CurrentRoom, nullptr);
    EXPECT_TRUE(LiveRoomTable.empty());
    EXPECT_EQ(TimeSource_CallLaterRoot()->m_children.m_count, 0) << "the call-laters end with the game";
    EXPECT_TRUE(TimeSource_Exists(created)) << "sources made by scripts stay";
    // This source outlives the end of the game, so the test has to destroy it itself.
    TimeSource_Destroy(created);
}

TEST_F(RoomChangeTest, WithoutACurrentRoomNothingEnds) {
    Place(1);
    // No room has been entered, so CurrentRoom is null and CurrentRoomIndex is -1 when the change
    // is applied.
    PendingRoom = 1;
    EXPECT_FALSE(Run_ProcessRoomChange());
    EXPECT_EQ(g_transcript.size(), 2u) << "no room to end; the new one creates and starts";
    EXPECT_EQ(CurrentRoomIndex, 1);
    EXPECT_EQ(PendingRoom, ROOM_PENDING_NONE);
}

TEST_F(RoomChangeTest, TheCarriedListKeepsNamesOnlyForLayersTheGameMade) {
    Place(0);
    Enter(0);
    CInstance* onNamed = CurrentRoom->CreateInstanceOnLayer(
        Layer_Create(CurrentRoom, 5, "Named", LayerKind_Room), m_object->m_index, 0.0f, 0.0f);
    CInstance* onDynamic = CurrentRoom->CreateInstanceAtDepth(9, m_object->m_index, 0.0f, 0.0f);
    ASSERT_NE(onNamed, nullptr);
    // Room for one entry makes the twelve additions below grow the list. Items and layer names are
    // separate arrays and must grow together, which the name at index 10 checks.
    CarriedInstances_Reset(1);
    // Even entries are the instance on the named layer, odd ones the instance on the layer made
    // for its depth.
    for (int32_t i = 0; i < 12; ++i) Run_AddCarriedInstance(i % 2 == 0 ? onNamed : onDynamic);
    ASSERT_EQ(CarriedInstances.m_count, 12);
    EXPECT_GE(CarriedInstances.m_capacity, 12);
    EXPECT_STREQ(CarriedInstances.m_pLayerNames[0], "Named");
    EXPECT_EQ(CarriedInstances.m_pLayerNames[1], nullptr) << "a layer the system made carries no name";
    EXPECT_STREQ(CarriedInstances.m_pLayerNames[10], "Named");
    CarriedInstances_Free();
}

// With the collector the carried instances are left to it; without, they are deleted. Either way the
// list is freed (LeakSanitizer holds both to leaving nothing behind).
TEST_F(RoomChangeTest, PersistentFreeFreesTheCarriedInstancesWithAndWithoutTheCollector) {
    // Whether the collector is active is a global of the runner, so it is put back once both
    // rounds are done.
    const bool savedActive = g_GCActive;
    for (bool active : {false, true}) {
        g_GCActive = active;
        const int32_t p = Place(0);
        Enter(0);
        InstanceIdMap_Find(p)->m_instanceFlags |= INSTANCE_FLAG_PERSISTENT;
        // Ending the room is what moves the persistent instance to the carried list; no room
        // follows to take it in.
        Run_EndRoom(false);
        ASSERT_EQ(CarriedInstances.m_count, 1) << active;
        Run_PersistentFree();
        EXPECT_EQ(CarriedInstances.m_count, 0) << active;
        EXPECT_EQ(CarriedInstances.m_pItems, nullptr) << active;
        EXPECT_EQ(CarriedInstances.m_pLayerNames, nullptr) << active;
        // Without this the next round would find the first round's record beside its own and start
        // the room with two instances.
        m_rooms[0]->ClearInstanceRecords();
    }
    g_GCActive = savedActive;
}

TEST_F(RoomChangeTest, ACarriedInstanceLandsOnTheCopiedRoomsLayerOfItsNameAndTakesItsDepth) {
    const int32_t p = Place(0);
    // The next room already has a layer of that name, at another depth, in its asset.
    CLayer* assetLayer = Layer_Create(m_rooms[1], 200, "Actors", LayerKind_Room);
    ASSERT_NE(assetLayer, nullptr);
    Enter(0);
    CInstance* carried = InstanceIdMap_Find(p);
    ASSERT_NE(carried, nullptr);
    carried->m_instanceFlags |= INSTANCE_FLAG_PERSISTENT;
    CLayer* actors = Layer_Create(CurrentRoom, 50, "Actors", LayerKind_Room);
    ASSERT_NE(actors, nullptr);
    // Moved from the layer the room gave it onto the named one, because the name is what the
    // carrying goes by.
    Layer_RemoveInstance(CurrentRoom, carried);
    Layer_AddInstance(CurrentRoom, actors, carried, 0);

    Run_SwitchRoom(1);
    ASSERT_NE(CurrentRoom, m_rooms[1]);
    int32_t named = 0;
    const CLayer* landed = nullptr;
    // Walks all layers instead of taking the first match, so a second layer of the same name would
    // be counted. Layers without a name are passed over before the comparison.
    for (const CLayer* layer = CurrentRoom->m_pLayerFirst; layer != nullptr; layer = layer->m_pNext) {
        if (layer->m_pName == nullptr || std::string(layer->m_pName) != "Actors") continue;
        ++named;
        landed = layer;
    }
    EXPECT_EQ(named, 1) << "no second layer of the name is made";
    ASSERT_NE(landed, nullptr);
    EXPECT_EQ(landed->m_depth, 200);
    EXPECT_EQ(carried->m_layerId, landed->m_id);
    EXPECT_EQ(carried->m_depth, 200.0f) << "it takes the depth of the layer it lands on";
    // Layer ids are the same in asset and copy, so the id leads to the asset's layer as well. That
    // one must stay empty, or the next start would copy the carried instance's element along.
    EXPECT_EQ(Layer_FindByID(m_rooms[1], landed->m_id), assetLayer) << "the copy keeps the asset's layer id";
    EXPECT_EQ(assetLayer->m_pElementFirst, nullptr) << "the asset's own layer is untouched";
}

TEST_F(RoomChangeTest, LayerEffectsHearRoomStartAfterRoomStartEventsAndRoomEndBeforeRoomEndEvents) {
    const int32_t a = Place(0);
    // Stands in for an effect written in script: an object whose room_start and room_end members
    // are native functions that write to the transcript.
    TestObject impl;
    impl.Get()->AddObject("room_start", JS_NewNativeFunction(EffectRoomStart, 0, false), 7);
    impl.Get()->AddObject("room_end", JS_NewNativeFunction(EffectRoomEnd, 0, false), 7);
    EffectInstance* effect = g_EffectsManager.MakeInstance(impl.Get());
    CLayer* layer = Layer_Create(m_rooms[0], 10, "effect_layer", LayerKind_Room);
    const RValue value = ObjectOf(effect);
    layer->SetEffect(&value);
    // Setting the effect on the layer is not enough; the room keeps its own list of layers with
    // effects, and the layer's id is entered there.
    m_rooms[0]->AddEffectLayer(layer->m_id);
    Order({0});

    StartGame();
    EXPECT_TRUE(g_EffectsManager.m_initialised);
    // The effect is called after the instances' Room Start, so it finds the room fully started.
    EXPECT_EQ(g_transcript, (Transcript{Line("create", a), Line("gamestart", a), Line("roomstart", a),
                                        "fx room_start"}));
    g_transcript.clear();
    Run_SwitchRoom(1);
    // At the end the order is turned round: the effect goes first, while the room's instances have
    // not yet run their Room End.
    EXPECT_EQ(g_transcript, (Transcript{"fx room_end", Line("roomend", a), Line("cleanup", a)}));

    // The game end takes every layer's effect away and lets the manager start again.
    {
        CaptureStdout quiet;
        Run_EndGame();
    }
    EXPECT_FALSE(g_EffectsManager.m_initialised);
    // It is the asset's layer that is checked here. Clearing the running copies alone would leave
    // the effect to be found by the next game.
    EXPECT_EQ(layer->m_effect.kind, VALUE_UNDEFINED);
    EXPECT_EQ(m_rooms[0]->m_effectLayerCount, 0);
    // The test made this effect and frees it itself, after the end of the game has taken it off
    // the layer.
    effect->Free(false);
}

TEST_F(RoomChangeTest, EveryRoomStartMakesTheUiLayersRoomLayersAndItsEndTakesThemAway) {
    Place(0);
    Order({0, 1});
    StartGame();
    EXPECT_TRUE(UILayer_RoomLayersMade());
    // Ends and starts the rooms separately, without Run_SwitchRoom, so the state between the two
    // can be seen.
    Run_EndRoom(false);
    EXPECT_FALSE(UILayer_RoomLayersMade());
    Run_StartRoom(1, false);
    EXPECT_TRUE(UILayer_RoomLayersMade());
}

// A missing initialiser raises its error to the top-level guard; with errors suppressed the start
// ends there, the run stops and the process is to exit with status 1, instead of looping without a
// room.
TEST_F(RoomChangeTest, AFailedExtensionInitialiserEndsTheRunBeforeAnyRoom) {
    Place(0);
    Order({0});
    // One package whose file names an initialiser that neither a script nor the package defines.
    Extension_Free();
    auto* package = new CExtensionPackage();
    package->SetName("main");
    package->ResizeFiles(1);
    package->GetFile(0)->SetFileName("init.so");
    package->GetFile(0)->SetInitFunction("not_there");
    // Puts the package into the runner's globals by hand, in place of a loaded list.
    // Extension_Free at the end of the test clears them again.
    g_ppExtensionPackages = static_cast<CExtensionPackage**>(QX_CALLOC(sizeof(CExtensionPackage*)));
    g_ppExtensionPackages[0] = package;
    g_ExtensionPackageCount = 1;
    const int32_t savedExit = g_ExitCode;

    // First without suppression: the error leaves StartGame, and its text can be read.
    const auto raised = CaptureScriptError([this] { StartGame(); });
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(*raised, "Could not locate initialization function not_there");
    EXPECT_EQ(CurrentRoom, nullptr);

    g_ExitCode = 0;
    // The status and the running flag are set to known values, so what is checked below comes from
    // the second start.
    GameRunning = true;
    std::string out;
    {
        // Now the error is raised but not shown, and StartGame returns. The missing "Done
        // Extension_Initialize" line shows that the start stopped at the extensions.
        ScopedSuppressErrors suppressed;
        out = StartGame();
        EXPECT_TRUE(suppressed.Raised());
    }
    EXPECT_EQ(out.find("Done Extension_Initialize"), std::string::npos) << out;
    EXPECT_FALSE(GameRunning);
    EXPECT_EQ(g_ExitCode, 1);
    EXPECT_EQ(CurrentRoom, nullptr);
    EXPECT_TRUE(g_transcript.empty());
    EXPECT_TRUE(LiveRoomTable.empty());

    g_ExitCode = savedExit;
    Extension_Free();
}

TEST(GamePrepare, ResetsTheRunStateAndTakesTheHeaderSpeed) {
    const GameState savedState = g_GameState;
    const double savedRate = g_GameHeader.frameRate;
    const bool savedCursor = g_GameOptions.showCursor;
    // Each field gets a value that preparing must change, so one left as it was would fail below.
    g_GameState.score = 77;
    g_GameState.lives = 3;
    g_GameState.cursorSprite = 4;
    g_GameState.transitionKind = 2;
    const int32_t savedDrawn = g_DrawnFrameCount;
    g_DrawnFrameCount = 12;
    g_GameHeader.frameRate = 30.0;
    g_GameOptions.showCursor = false;
    Game_Prepare();
    EXPECT_EQ(g_GameState.score, 0);
    EXPECT_EQ(g_GameState.lives, -1);
    EXPECT_EQ(g_GameState.cursorSprite, -1);
    EXPECT_EQ(g_GameState.transitionKind, 0);
    EXPECT_EQ(g_DrawnFrameCount, 0) << "the cursor sprite's image starts again";
    EXPECT_EQ(GameSpeed_GetFPS(), 30.0);
    EXPECT_EQ(GR_Window_GetCursor(), -1);
    // The cursor option is read while preparing, so it takes a second call to see it switched on:
    // -1 for a hidden cursor, 0 for the shown one.
    g_GameOptions.showCursor = true;
    Game_Prepare();
    EXPECT_EQ(GR_Window_GetCursor(), 0);

    // This test runs without the room fixture, so it puts back each global it changed.
    g_GameOptions.showCursor = savedCursor;
    g_GameHeader.frameRate = savedRate;
    g_DrawnFrameCount = savedDrawn;
    GameSpeed_SetFPS(0.0);
    g_GameState = savedState;
}

// The live room draws a layer's elements in the order the room asset holds them, at every start of
// the game.
TEST_F(RoomChangeTest, ALayersElementsKeepTheAssetsOrderThroughEveryRestart) {
    const CLayer* asset = LayerWithSixElements();
    // A copy of the ids, taken before the first start; every later order is compared with it and
    // not with the order of the restart before.
    const std::vector<int32_t> stored = ElementIds(asset);
    Order({0});
    StartGame();
    // Round 0 checks the first start and rounds 1 to 3 the restart made at the end of the round
    // before, so an order that flips on each restart could not pass by coming back every second
    // time.
    for (int32_t restart = 0; restart <= 3; ++restart) {
        SCOPED_TRACE(restart);
        const CLayer* live = Layer_FindByName(CurrentRoom, "Things");
        ASSERT_NE(live, nullptr);
        EXPECT_EQ(ElementIds(live), stored);
        PendingRoom = ROOM_PENDING_RESTART;
        CaptureStdout quiet;
        Run_ProcessRoomChange();
        quiet.Finish();
    }
}

// Deactivated instances wait at the tail of their layer in the order they went there, however often
// their kept room is left and entered again.
TEST_F(RoomChangeTest, AKeptRoomsDeactivatedInstancesKeepTheirLayerOrderOnEveryReturn) {
    LayerWithSixElements();
    m_rooms[0]->m_persistent = true;
    Enter(0);
    CLayer* live = Layer_FindByName(CurrentRoom, "Things");
    ASSERT_NE(live, nullptr);
    Layer_DeactivateInstances(live);
    // Deactivating a layer queues its instances and this call moves them out of the active list.
    // The queue is then emptied by hand, since no frame runs here to do it.
    CurrentRoom->UpdateActiveLists();
    g_PendingDeactivationInstances.m_count = 0;
    // Taken after deactivating, because that itself may move elements to the tail; the visits must
    // keep this order and not the asset's.
    const std::vector<int32_t> before = ElementIds(live);
    ASSERT_EQ(before.size(), 6u);
    for (int32_t visit = 1; visit <= 3; ++visit) {
        SCOPED_TRACE(visit);
        // Each visit leaves the kept room and comes back to it. Three rounds show an order that
        // would be turned round on one return and turned back on the next.
        Run_SwitchRoom(1);
        Run_SwitchRoom(0);
        live = Layer_FindByName(CurrentRoom, "Things");
        ASSERT_NE(live, nullptr);
        EXPECT_EQ(ElementIds(live), before);
    }
}

// Placed instances that overlap meet in the first collision pass of their room, however the room is
// entered.
TEST_F(RoomChangeTest, OverlappingPlacedInstancesMeetInTheirRoomsFirstCollisionPass) {
    // The sprite and the event must be on the object before the rooms start. All placed instances
    // stand at (10, 20), so a and b overlap, as do c and d.
    CollideWithItself();
    const int32_t a = Place(0), b = Place(0), c = Place(1), d = Place(1);
    m_rooms[0]->m_persistent = true;
    Order({0});
    // The form EventLabel gives to events without a name: "event", the type, and the index of the
    // object met, here the watching object itself.
    const std::string collision = "event " + std::to_string(EVENT_TYPE_COLLISION) + " " +
                                  std::to_string(m_object->m_index);
    // The rows build on each other: the game starts in room 0, switches to room 1, and returns to
    // room 0, which was kept because it is persistent.
    const struct {
        const char* how;
        int32_t room; // -1: the game starts
        int32_t first, second;
    } cases[] = {
        {"the first room of the game", -1, a, b},
        {"a room switched to", 1, c, d},
        {"a kept room entered again", 0, a, b},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.how);
        if (k.room < 0) {
            StartGame();
        } else {
            Run_SwitchRoom(k.room);
        }
        // Drops the Create and Room Start lines, so what is left comes from the collision pass.
        g_transcript.clear();
        Collision_ProcessEvents();
        Transcript seen;
        for (const std::string& line : g_transcript)
            if (line.rfind(collision, 0) == 0) seen.push_back(line);
        // One event for each instance of the pair. Four would mean that a pair was handled twice
        // or that instances of the room left behind still took part.
        EXPECT_EQ(seen.size(), 2u);
        for (int32_t id : {k.first, k.second})
            EXPECT_NE(std::find(seen.begin(), seen.end(), collision + " " + std::to_string(id)), seen.end()) << id;
    }
}

// ---- Saved games ----

constexpr const char* kCorrupt = "WARNING: Game load failed, corrupt save data\n";
constexpr const char* kFormatChanged = "Save game format has changed\n";

// Adds saving and loading to the room fixture. A load is queued by Run_LoadGameFromBuffer or
// Run_LoadGameFromFile and takes effect in Apply, which stands for the start of the next frame.
// Tests take a Look at the world before and after: a good load must bring back the saved one, a
// refused load must leave the running one as it was. The count of live buffers is compared at the
// end, so a buffer that a load or a save failed to free shows in any test.
class SavedGameTest : public RoomChangeTest {
protected:
    void SetUp() override {
        RoomChangeTest::SetUp();
        m_savedGameId = g_GameHeader.gameId;
        m_savedState = g_GameState;
        // Counted before the test makes any buffer, as the base for the checks on freed buffers.
        m_liveBuffers = Buffer_CountLive(nullptr, nullptr);
        // The runner's input start made the key table; a save carries it.
        m_madeKeyTable = VirtualKey_GetTable() == nullptr;
        if (m_madeKeyTable) VirtualKey_InitAll();
    }
    void TearDown() override {
        // A queued file load owns a buffer, so the queue is emptied and the test's own buffers are
        // freed before the count is compared.
        Run_ClearQueuedLoad();
        for (int32_t id : m_buffers) Buffer_Free(id);
        EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), m_liveBuffers) << "the load freed what it owned";
        g_GameHeader.gameId = m_savedGameId;
        g_GameState.score = m_savedState.score;
        g_GameState.lives = m_savedState.lives;
        g_GameState.transitionKind = m_savedState.transitionKind;
        RoomChangeTest::TearDown();
        // Comes after the base TearDown because ending the room there still clears the virtual
        // keys in this table.
        if (m_madeKeyTable) VirtualKey_FreeAll();
    }
    // A new script buffer of the test (freed when it ends) holding a save of the running game.
    int32_t SaveToNewBuffer() {
        const int32_t id = NewBuffer();
        // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
        // that returns the id cannot do.
        EXPECT_TRUE(Run_SaveGameToBuffer(id));
        return id;
    }
    int32_t NewBuffer() {
        const int32_t id = Buffer_Create(64, BUFFER_GROW, 1);
        // Buffers entered here are freed in TearDown. A test that frees one earlier and takes it
        // out of the list must do both, or the id would be freed twice.
        m_buffers.push_back(id);
        return id;
    }
    static std::vector<uint8_t> Bytes(int32_t id) {
        const IBuffer* buffer = Buffer_Get(id);
        // Copies the bytes written so far and not the size set aside, which may be larger in a
        // growing buffer.
        return std::vector<uint8_t>(buffer->Data(), buffer->Data() + buffer->UsedSize());
    }
    // A script buffer of the test holding exactly the bytes: a read past them fails, as one past the
    // end of a file's bytes does.
    int32_t BufferOf(const std::vector<uint8_t>& bytes) {
        // A buffer needs at least one byte of room even for a save cut to nothing; the size used
        // is still 0 then.
        const int32_t id = Buffer_Create(std::max<int32_t>(1, int32_t(bytes.size())), BUFFER_GROW, 1);
        m_buffers.push_back(id);
        Buffer_WriteBytes(id, bytes.data(), int32_t(bytes.size()));
        return id;
    }
    // Where a save of the running game holds its global count: the first byte at which a save made
    // for one more global differs.
    size_t GlobalCountOffset() {
        // Makes a save, copies its bytes and frees its buffer at once. The buffer is the last in
        // the list, so pop_back takes out the right one, and neither the list nor the count of
        // live buffers has grown afterwards.
        auto save = [this] {
            const int32_t id = SaveToNewBuffer();
            std::vector<uint8_t> bytes = Bytes(id);
            Buffer_Free(id);
            m_buffers.pop_back();
            return bytes;
        };
        const std::vector<uint8_t> saved = save();
        // Changed for the second save and put straight back. Adding 1 always changes the low byte,
        // which comes first, so the first difference marks the start of the count and not its
        // middle.
        ++g_GlobalVariableCount;
        const std::vector<uint8_t> more = save();
        --g_GlobalVariableCount;
        const auto [at, _] = std::mismatch(saved.begin(), saved.end(), more.begin(), more.end());
        return size_t(at - saved.begin());
    }
    // Applies the queued load; what it printed.
    static std::string Apply(bool* loaded = nullptr) {
        CaptureStdout capture;
        const bool ok = Run_ApplyQueuedLoad();
        if (loaded != nullptr) *loaded = ok;
        return capture.Finish();
    }
    // What a load must restore or, refused, leave alone.
    struct World {
        // live holds the pointers of the running rooms. A refused load must leave those same
        // rooms, while a load that succeeds builds new ones, so a test of a good load empties this
        // member before it compares.
        int32_t room;
        int32_t score;
        int32_t pending;
        std::vector<std::pair<int32_t, float>> active; // id and x, in list order
        std::vector<int32_t> mapped;                   // the id map, sorted
        int32_t onObject;
        std::vector<const CRoom*> live;
        // Compares all members, so a field added here is checked by every test that uses Look.
        bool operator==(const World&) const = default;
    };
    World Look() const {
        World w{CurrentRoomIndex, g_GameState.score, PendingRoom, {}, {}, 0, {}};
        if (CurrentRoom != nullptr)
            for (const CInstance* i = CurrentRoom->m_pActiveFirst; i != nullptr; i = i->m_pRoomNext)
                w.active.emplace_back(i->m_id, i->m_x);
        InstanceIdTable().ForEach([&](CHashMap<CInstance*>::Node& node) { w.mapped.push_back(node.key); });
        // The map hands out its entries in no useful order, so they are sorted to make two looks
        // comparable.
        std::sort(w.mapped.begin(), w.mapped.end());
        for (const CObjectInstanceNode* n = m_object->m_instances.m_pFirst; n != nullptr; n = n->m_pNext)
            ++w.onObject;
        w.live.assign(LiveRoomTable.begin(), LiveRoomTable.end());
        return w;
    }
    // Room 0 entered with three instances at x 10, 20 and 30, score 5; their ids.
    std::vector<int32_t> EnterThree() {
        const std::vector<int32_t> ids = {Place(0), Place(0), Place(0)};
        Enter(0);
        // Place puts all three at x 10. Different values make a mixed-up order or a lost position
        // visible in World::active.
        for (size_t k = 0; k < ids.size(); ++k) InstanceIdMap_Find(ids[k])->m_x = 10.0f * float(k + 1);
        g_GameState.score = 5;
        return ids;
    }

    int32_t m_savedGameId = 0;
    bool m_madeKeyTable = false;
    GameState m_savedState{};
    int32_t m_liveBuffers = 0;
    std::vector<int32_t> m_buffers;
};

TEST_F(SavedGameTest, ASaveBeginsWithItsVersionAndGameIdAtTheBuffersPositionAndTellsTheDebugger) {
    Place(0);
    Enter(0);
    g_GameHeader.gameId = 4242;
    const int32_t id = NewBuffer();
    // Ten foreign bytes move the write position, so the save must begin at 10 and not at 0.
    const std::vector<uint8_t> ten(10, 0xAB);
    Buffer_WriteBytes(id, ten.data(), 10);
    Debug_ClearMessages();
    ASSERT_TRUE(Run_SaveGameToBuffer(id));
    const std::vector<uint8_t> bytes = Bytes(id);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 10), ten) << "written after the position";
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 10, bytes.begin() + 14),
              (std::vector<uint8_t>{0x56, 0x03, 0, 0}));
    // From here the fields are 4 bytes each, counted from the save's own start at 10: the version
    // at 0, the game id at 4 and the current room at 8.
    EXPECT_EQ(FieldAt<int32_t>(bytes, 14), 4242);
    EXPECT_EQ(FieldAt<int32_t>(bytes, 18), 0) << "the current room";
    int32_t type = 0;
    ASSERT_EQ(Debug_MessageCount(), 1);
    EXPECT_STREQ(Debug_MessageAt(0, &type), "Save game");
    EXPECT_EQ(type, 2);

    // The load reads from the start, where these bytes hold no save.
    const World before = Look();
    Debug_ClearMessages();
    // True says that the load is queued. The contents are not looked at before Apply, which then
    // finds 0xAB bytes where the version belongs.
    EXPECT_TRUE(Run_LoadGameFromBuffer(id));
    ASSERT_EQ(Debug_MessageCount(), 1);
    EXPECT_STREQ(Debug_MessageAt(0, &type), "Load game");
    EXPECT_EQ(Apply(), kCorrupt);
    EXPECT_EQ(Look(), before);

    g_GameHeader.debugByte = 1;
    Debug_ClearMessages();
    EXPECT_TRUE(Run_SaveGameToBuffer(NewBuffer()));
    EXPECT_TRUE(Run_LoadGameFromBuffer(m_buffers.back()));
    EXPECT_EQ(Debug_MessageCount(), 0) << "a header that disables the debugger";
    // Takes the queued load off the queue, so the base count in TearDown holds.
    Apply();
    EXPECT_FALSE(Run_SaveGameToBuffer(-1));
    EXPECT_FALSE(Run_SaveGameToBuffer(999));
}

TEST_F(SavedGameTest, ALoadReplacesTheRunningGameWithoutAnyEventAndLeavesTheScriptsBufferAlone) {
    const std::vector<int32_t> ids = EnterThree();
    const int32_t other = Place(1);
    const int32_t save = SaveToNewBuffer();
    // Noted at the time of the save. The instance created below raises the running count, and the
    // load has to bring it back down.
    const int32_t lastId = Room_GetLastInstanceId();
    World saved = Look();
    EXPECT_EQ(saved.active.size(), 3u);

    // Everything changes: another room, another score, more instances.
    g_GameState.score = 9;
    PendingRoom = 1;
    Run_ProcessRoomChange();
    // Makes an instance that the save does not know, which must be gone after the load.
    CurrentRoom->CreateInstance(m_object->m_index, 1.0f, 1.0f);
    ASSERT_EQ(CurrentRoomIndex, 1);
    g_transcript.clear();

    ASSERT_TRUE(Run_LoadGameFromBuffer(save));
    EXPECT_EQ(CurrentRoomIndex, 1) << "nothing changes before the next frame starts";
    bool loaded = false;
    EXPECT_EQ(Apply(&loaded), "");
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(g_transcript.empty()) << "no Room End, Room Start or Create event";
    World now = Look();
    // Loading builds the rooms anew, so their addresses differ; all the other members must match.
    now.live = saved.live = {};
    EXPECT_EQ(now, saved);
    EXPECT_EQ(InstanceIdMap_Find(other), nullptr);
    EXPECT_EQ(LiveRoomTable_Get(0), CurrentRoom);
    for (int32_t id : ids) {
        const CInstance* instance = InstanceIdMap_Find(id);
        ASSERT_NE(instance, nullptr);
        EXPECT_NE(instance->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u) << "back on a layer";
    }
    // The ids given out after the save are free again, so the next instance takes the one right
    // after the saved last id.
    EXPECT_EQ(CurrentRoom->CreateInstance(m_object->m_index, 0.0f, 0.0f)->m_id, lastId + 1)
        << "new instances count up from the saved last id";
    EXPECT_NE(Buffer_Get(save), nullptr) << "the script's buffer is the script's";
    EXPECT_FALSE(Run_ApplyQueuedLoad()) << "the queue is empty again";
}

TEST_F(SavedGameTest, APendingRoomChangeOfTheSaveIsRestoredAndHappensAfterTheLoad) {
    const int32_t a = Place(0);
    const int32_t c = Place(2);
    Enter(0);
    PendingRoom = 2;
    const int32_t save = SaveToNewBuffer();
    // With nothing pending in the running game, a 2 seen after the load can come just from the
    // save.
    PendingRoom = ROOM_PENDING_NONE;
    Run_LoadGameFromBuffer(save);
    Apply();
    EXPECT_EQ(PendingRoom, ROOM_PENDING_NONE) << "held while the loaded room's Begin Step runs";
    EXPECT_EQ(CurrentRoomIndex, 0);
    // The pending room is at byte 12 of a save. PendingRoom reads none at this moment, so the 2
    // shows that a save also looks at the change being held.
    EXPECT_EQ(FieldAt<int32_t>(Bytes(SaveToNewBuffer()), 12), 2) << "a save meanwhile keeps it pending";
    // This call stands for the point after the loaded room's Begin Step; until then the change
    // does not stop its events.
    Run_ReleaseLoadedRoomChange();
    EXPECT_EQ(PendingRoom, 2);
    g_transcript.clear();
    Run_ProcessRoomChange();
    EXPECT_EQ(CurrentRoomIndex, 2);
    EXPECT_EQ(g_transcript,
              (Transcript{Line("roomend", a), Line("cleanup", a), Line("create", c), Line("roomstart", c)}));
}

// A room change that the loaded room's Begin Step asks for is the later request: it stands, and the
// held one is forgotten.
TEST_F(SavedGameTest, ARoomChangeAskedForBeforeTheHeldOneIsReleasedStands) {
    Place(0);
    Enter(0);
    PendingRoom = 2;
    const int32_t save = SaveToNewBuffer();
    PendingRoom = ROOM_PENDING_NONE;
    Run_LoadGameFromBuffer(save);
    Apply();
    // Stands for a request made by the loaded room's Begin Step, while room 2 is still being held.
    PendingRoom = 1;
    Run_ReleaseLoadedRoomChange();
    EXPECT_EQ(PendingRoom, 1);
    PendingRoom = ROOM_PENDING_NONE;
    // With the request cleared, a held change that had not been forgotten would come out now.
    Run_ReleaseLoadedRoomChange();
    EXPECT_EQ(PendingRoom, ROOM_PENDING_NONE) << "released once";
}

TEST_F(SavedGameTest, OfTwoScriptBuffersTheSecondLoadsAndABufferGoneBeforeTheFramePrintsSo) {
    EnterThree();
    const int32_t first = SaveToNewBuffer();
    g_GameState.score = 6;
    const int32_t second = SaveToNewBuffer();
    g_GameState.score = 7;
    EXPECT_TRUE(Run_LoadGameFromBuffer(first));
    // A script buffer may replace another one in the queue. The scores were 5 and 6 when the saves
    // were made, so 6 shows that the second was loaded.
    EXPECT_TRUE(Run_LoadGameFromBuffer(second));
    EXPECT_EQ(Apply(), "");
    EXPECT_EQ(g_GameState.score, 6);
    EXPECT_NE(Buffer_Get(first), nullptr);
    EXPECT_NE(Buffer_Get(second), nullptr);

    g_GameState.score = 8;
    const World before = Look();
    EXPECT_TRUE(Run_LoadGameFromBuffer(first));
    // The queue keeps the id and not the contents. A buffer freed before the frame starts is
    // therefore missed at Apply, and the running game stays.
    Buffer_Free(first);
    bool loaded = true;
    EXPECT_EQ(Apply(&loaded), "WARNING: No buffer available for " + std::to_string(first) + "\n");
    EXPECT_FALSE(loaded);
    EXPECT_EQ(Look(), before);
    CaptureStdout capture;
    // Asked for once it is already gone, the same buffer is refused at once and nothing is queued.
    EXPECT_FALSE(Run_LoadGameFromBuffer(first));
    EXPECT_EQ(capture.Finish(), "WARNING: No buffer available for " + std::to_string(first) + "\n");
}

TEST_F(SavedGameTest, FilesLoadFromTheSaveAreaOrTheBundleAndTheQueueTakesOneFileAtATime) {
    FileAreas areas;
    EnterThree();
    ASSERT_TRUE(Run_SaveGameToFile("slot.sav"));
    const std::string file = areas.ReadSave("slot.sav");
    ASSERT_GT(file.size(), 8u);
    // The length is given because the text holds zero bytes, at which a plain string would end.
    EXPECT_EQ(file.substr(0, 4), std::string("\x56\x03\x00\x00", 4));
    EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), m_liveBuffers) << "the save's own buffer is freed";
    g_GameState.score = 1;

    EXPECT_TRUE(Run_LoadGameFromFile("slot.sav"));
    // The file has been read into a buffer that the queue owns until the load is applied.
    EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), m_liveBuffers + 1);
    {
        CaptureStdout capture;
        EXPECT_FALSE(Run_LoadGameFromFile("slot.sav"));
        // A queued file blocks script buffers too, unlike a queued script buffer, which the next
        // one replaces.
        EXPECT_FALSE(Run_LoadGameFromBuffer(SaveToNewBuffer()));
        const std::string ignored = "WARNING: Load game being ignored due to load game already queued\n";
        EXPECT_EQ(capture.Finish(), ignored + ignored);
    }
    // One buffer belongs to the queued file and one to the save just made in the refused call. The
    // file refused before it has left none.
    EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), m_liveBuffers + 2)
        << "the second file's buffer went at once";
    EXPECT_EQ(Apply(), "");
    EXPECT_EQ(g_GameState.score, 5);
    EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), m_liveBuffers + 1)
        << "the file's buffer went after the load";

    g_GameState.score = 2;
    // This name exists in the bundle and not in the save area, so the load has to look further
    // than the first place.
    areas.PutBundle("only_here.sav", file);
    EXPECT_TRUE(Run_LoadGameFromFile("only_here.sav"));
    EXPECT_EQ(Apply(), "");
    EXPECT_EQ(g_GameState.score, 5) << "loaded from the bundle";

    CaptureStdout capture;
    EXPECT_FALSE(Run_LoadGameFromFile("nowhere.sav"));
    EXPECT_FALSE(Run_LoadGameFromFile(nullptr));
    EXPECT_EQ(capture.Finish(), "WARNING: Game load failed,  not found\n"
                                "WARNING: Game load failed, null filename passed\n");
}

// A save that cannot be written (a folder holds its name) is one console line naming the path; what
// was there is left as it was, and the save's own buffer is freed.
TEST_F(SavedGameTest, ASaveThatCannotBeWrittenIsReportedAndLeavesTheSaveAreaAlone) {
    FileAreas areas;
    EnterThree();
    // Writing a file below it makes taken.sav a folder, so no file of that name can be written.
    areas.PutSave("taken.sav/inside", "kept");
    CaptureStdout capture;
    EXPECT_FALSE(Run_SaveGameToFile("taken.sav"));
    EXPECT_EQ(capture.Finish(),
              "WARNING: Game save failed, " + areas.Save() + "taken.sav cannot be written\n");
    EXPECT_EQ(areas.ReadSave("taken.sav/inside"), "kept");
    EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), m_liveBuffers);
}

// A save cut anywhere, or naming a room, pending room or version that is not there, changes nothing,
// and a file's buffer is freed all the same.
TEST_F(SavedGameTest, ADamagedSaveIsRefusedWholeAndTheRunningGameGoesOn) {
    FileAreas areas;
    for (int32_t room : {0, 0, 0, 1, 2}) Place(room);
    // Room 1 is persistent, so it stays when the game moves on to room 0, while room 2 is freed as
    // it is left.
    m_rooms[1]->m_persistent = true;
    // Room 1 is kept and room 2's entry is empty again: the save holds rooms 0 and 1 of three entries.
    Enter(2);
    // Goes from room 2 to 1 and then to 0, so the save is made in room 0 with room 1 kept.
    for (int32_t room : {1, 0}) {
        PendingRoom = room;
        Run_ProcessRoomChange();
    }
    g_GameState.score = 5;
    const std::vector<uint8_t> whole = Bytes(SaveToNewBuffer());
    // Makes the running game differ from the save in instances and score, so even a load that took
    // effect in part would change what Look sees.
    CurrentRoom->CreateInstance(m_object->m_index, 3.0f, 3.0f);
    g_GameState.score = 11;
    const World before = Look();

    std::vector<std::pair<std::string, std::vector<uint8_t>>> damaged;
    // One damaged copy for each length from 0 to one byte short of the whole.
    for (size_t cut = 0; cut < whole.size(); ++cut)
        damaged.emplace_back("cut at " + std::to_string(cut),
                             std::vector<uint8_t>(whole.begin(), whole.begin() + cut));
    // The offsets are those of the version, the current room and the pending room, 4 bytes each. A
    // good save starts with 0x0356, which is 854, so 853 is one off. Room 3 is the first past a
    // table of three.
    const struct {
        const char* what;
        size_t offset;
        int32_t value;
    } patches[] = {
        {"another version", 0, 853},
        {"a room index past the rooms", 8, 7},
        {"a negative room index", 8, -1},
        {"a room that was not saved", 8, 2},
        {"a pending value naming nothing", 12, 55},
        {"a pending room past the table", 12, 3},
    };
    for (const auto& p : patches) {
        std::vector<uint8_t> bytes = whole;
        std::memcpy(bytes.data() + p.offset, &p.value, 4);
        damaged.emplace_back(p.what, bytes);
    }
    // A cut inside the global count leaves a count that reads -3: another format, not damage.
    const size_t countAt = GlobalCountOffset();
    for (const auto& [what, bytes] : damaged) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(Run_LoadGameFromBuffer(BufferOf(bytes)));
        bool loaded = true;
        // The count takes 4 bytes, so cuts at countAt and at the three bytes after it leave it
        // unreadable. A cut 4 bytes on has the whole count and fails later, as damage.
        const bool inCount =
            bytes.size() < whole.size() && bytes.size() >= countAt && bytes.size() < countAt + 4;
        if (inCount) {
            EXPECT_EQ(Apply(&loaded), kFormatChanged);
        } else {
            // Just the end is compared, because the reading of a damaged save may print other
            // lines before the refusal.
            EXPECT_THAT(Apply(&loaded), ::testing::EndsWith(kCorrupt));
        }
        EXPECT_FALSE(loaded);
        // Stops at the first difference: once a damaged save has changed the game, the copies
        // after it would be compared with a world that is already wrong.
        ASSERT_EQ(Look(), before);
        // There is one buffer for each byte of the save, so they are freed as the loop goes and
        // not at the end.
        Buffer_Free(m_buffers.back());
        m_buffers.pop_back();
    }

    areas.PutSave("half.sav", std::string(whole.begin(), whole.begin() + long(whole.size() / 2)));
    EXPECT_TRUE(Run_LoadGameFromFile("half.sav"));
    EXPECT_THAT(Apply(), ::testing::EndsWith(kCorrupt));
    EXPECT_EQ(Look(), before);
    EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), m_liveBuffers + 1) << "only the save's own buffer is left";

    // Comes last and shows that the many refusals spoiled neither the loader nor the running game.
    ASSERT_TRUE(Run_LoadGameFromBuffer(BufferOf(whole)));
    EXPECT_EQ(Apply(), "") << "the whole save still loads";
    EXPECT_EQ(CurrentRoomIndex, 0);
    EXPECT_EQ(g_GameState.score, 5);
    ASSERT_NE(LiveRoomTable_Get(1), nullptr) << "the kept room comes back";
    ASSERT_EQ(LiveRoomTable_Get(1)->m_instanceCount, 1);
    // Room 1 is not the current room, so its instance is restored as in a kept room that was left:
    // on its layer, but in neither the id map nor the object's list.
    const CInstance* away = LiveRoomTable_Get(1)->m_pActiveFirst;
    EXPECT_NE(away->m_instanceFlags & INSTANCE_FLAG_ON_LAYER, 0u) << "waiting on its layer";
    EXPECT_EQ(InstanceIdMap_Find(away->m_id), nullptr) << "and outside the id map";
    EXPECT_FALSE(OnObjectList(m_object, away));
}

// A save file whose global count is not the game's, by one either way or because the file ends where
// the count begins or inside it (a failed read gives -3), is refused as another format, changing
// nothing; a save of this game still loads whole.
TEST_F(SavedGameTest, ASaveForAnotherGlobalCountIsRefusedAsAnotherFormat) {
    FileAreas areas;
    EnterThree();
    const std::vector<uint8_t> whole = Bytes(SaveToNewBuffer());
    const size_t countAt = GlobalCountOffset();
    ASSERT_LT(countAt + 4, whole.size());
    // Checks that the offset found by comparing two saves really leads to the count before the
    // cases below change the bytes there.
    ASSERT_EQ(FieldAt<int32_t>(whole, countAt), g_GlobalVariableCount);
    CurrentRoom->CreateInstance(m_object->m_index, 3.0f, 3.0f);
    g_GameState.score = 11;
    const World before = Look();

    // Gives a copy of the good save in which nothing but the count differs, so a refusal can have
    // no other cause.
    auto withCount = [&](int32_t count) {
        std::string bytes(whole.begin(), whole.end());
        std::memcpy(bytes.data() + countAt, &count, 4);
        return bytes;
    };
    const struct {
        const char* what;
        std::string file;
    } cases[] = {
        {"one global more", withCount(g_GlobalVariableCount + 1)},
        {"one global fewer", withCount(g_GlobalVariableCount - 1)},
        {"cut where the count begins", std::string(whole.begin(), whole.begin() + long(countAt))},
        {"cut inside the count", std::string(whole.begin(), whole.begin() + long(countAt) + 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases use the same file name, so each one replaces the file of the case before.
        areas.PutSave("other.sav", c.file);
        ASSERT_TRUE(Run_LoadGameFromFile("other.sav"));
        bool loaded = true;
        EXPECT_EQ(Apply(&loaded), kFormatChanged);
        EXPECT_FALSE(loaded);
        EXPECT_EQ(Look(), before);
        // The test's own save is the one buffer in the list, since GlobalCountOffset takes out the
        // two it makes.
        EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), m_liveBuffers + int32_t(m_buffers.size()))
            << "the file's buffer is freed";
    }

    areas.PutSave("whole.sav", std::string(whole.begin(), whole.end()));
    ASSERT_TRUE(Run_LoadGameFromFile("whole.sav"));
    bool loaded = false;
    EXPECT_EQ(Apply(&loaded), "");
    EXPECT_TRUE(loaded);
    EXPECT_EQ(g_GameState.score, 5);
    // Three, and not the four of the running game: the instance created after the save is gone.
    EXPECT_EQ(Look().active.size(), 3u);
}

TEST_F(SavedGameTest, ARoomWithPhysicsRefusesTheSaveBeforeAnythingIsWritten) {
    FileAreas areas;
    Place(0);
    Enter(0);
    // A bare physics world put into the room is enough, since the save asks just whether the room
    // has one.
    CurrentRoom->m_pPhysicsWorld = new PhysicsWorld(0, 0.1f);
    const int32_t id = NewBuffer();
    const auto error = CaptureScriptError([&] { Run_SaveGameToBuffer(id); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("ERROR: game_save unavailable for rooms using physics"), std::string::npos)
        << *error;
    // The check comes before the first write, so the script's buffer is still empty and not left
    // with half a save.
    EXPECT_EQ(Buffer_Get(id)->UsedSize(), 0);
    // The error leaves the function early, and the buffer it had made for the file must be freed
    // on that way out as well.
    EXPECT_TRUE(CaptureScriptError([&] { Run_SaveGameToFile("p.sav"); }).has_value());
    EXPECT_EQ(areas.ReadSave("p.sav"), "<missing>");
    EXPECT_EQ(Buffer_CountLive(nullptr, nullptr), m_liveBuffers + 1) << "the file's buffer is freed";
    // The test made this world, so it deletes it and clears the pointer before the room ends.
    delete CurrentRoom->m_pPhysicsWorld;
    CurrentRoom->m_pPhysicsWorld = nullptr;
}

// The loaded instances are what the collision trees hold: overlapping ones meet in the next pass, and
// those of the room the game had moved on to do not.
TEST_F(SavedGameTest, TheLoadedInstancesAreWhatTheCollisionTreesHold) {
    CollideWithItself();
    const int32_t a = Place(0), b = Place(0);
    const int32_t c = Place(1), d = Place(1);
    Enter(0);
    const int32_t save = SaveToNewBuffer();
    // Moves on to room 1, so that the trees hold c and d at the time of the load.
    PendingRoom = 1;
    Run_ProcessRoomChange();
    Run_LoadGameFromBuffer(save);
    // The load replaces the instances without running any room start, so it has to fill the trees
    // itself.
    Apply();
    g_transcript.clear();
    Collision_ProcessEvents();
    const std::string collision =
        "event " + std::to_string(EVENT_TYPE_COLLISION) + " " + std::to_string(m_object->m_index) + " ";
    Transcript seen;
    // Keeps the id alone from each collision line, after cutting off the event's prefix.
    for (const std::string& line : g_transcript)
        if (line.rfind(collision, 0) == 0) seen.push_back(line.substr(collision.size()));
    std::sort(seen.begin(), seen.end());
    Transcript expected = {std::to_string(a), std::to_string(b)};
    // Both sides are sorted as text, so the test does not depend on which of the two instances is
    // handled first.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected) << c << " " << d;
}

} // namespace

} // namespace run_room_test
