// The game's start and end and the room changes applied after a frame, on real rooms: a small room
// table whose rooms place instances of watching objects. Event bodies, creation codes and room codes
// are compiled functions that append what they saw to one transcript.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/RunnerState.h"
#include "Files/Debug/DebugMessages.h"
#include "Files/Extension/Extension_Class.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Function/Function_Ini.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/IO/VirtualKey.h"
#include "Files/Instance/CScriptRef.h"
#include "Files/Instance/Collision_Trees.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Object/Object.h"
#include "Files/Option/GameOptions.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Live.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/TimeSource.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Run/Run_Collision.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Support/IniFile.h"
#include "Linux/WindowControl.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"
#include "support/CaptureStdout.h"
#include "support/CollectorGame.h"
#include "support/ErrorStateFixture.h"
#include "support/FileAreas.h"
#include "support/TextChecks.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"
#include "uilayer/UILayer.h"

namespace {

std::vector<std::string> g_transcript;
// Room requests made by events: the event label ("create", "roomstart") that makes the next one.
struct Request {
    std::string label;
    int32_t room;
};
std::vector<Request> g_requests;
// PendingRoom as each Room End and Game End event saw it.
std::vector<int32_t> g_pendingSeen;
// The first virtual key's flags as each Room End event saw them (when there is a key table).
std::vector<int32_t> g_keyFlagsSeen;
// Set: each Game End event writes key "gameend" of section "s" into the open ini.
bool g_writeIniOnGameEnd = false;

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

void Record(const std::string& label, CInstance* self) {
    if (label == "roomend" || label == "gameend") g_pendingSeen.push_back(PendingRoom);
    if (label == "roomend" && VirtualKey_GetTable() != nullptr) g_keyFlagsSeen.push_back(VirtualKey_GetTable()[0].flags);
    g_transcript.push_back(label + " " + std::to_string(self->m_id));
    if (label == "gameend" && g_writeIniOnGameEnd && Ini_Current() != nullptr)
        Ini_Current()->WriteString("s", "gameend", std::to_string(self->m_id).c_str());
    if (!g_requests.empty() && g_requests.front().label == label) {
        PendingRoom = g_requests.front().room;
        g_requests.erase(g_requests.begin());
    }
}

void OnEvent(CInstance* self, CInstance*) {
    Record(EventLabel(), self);
}
void PreCreationCode(CInstance* self, CInstance*) {
    Record("precode", self);
}
void CreationCode(CInstance* self, CInstance*) {
    Record("code", self);
}
void RoomCode(CInstance*, CInstance*) {
    const EventContext& e = g_EventContext;
    g_transcript.push_back("roomcode " + std::to_string(e.type) + " " + std::to_string(e.subtype) + " " +
                           std::to_string(e.objectIndex));
}

// The room_start and room_end methods of a layer effect's implementation.
void EffectRoomStart(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    g_transcript.push_back("fx room_start");
}
void EffectRoomEnd(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    g_transcript.push_back("fx room_end");
}

ScriptFunction Body(void (*f)(CInstance*, CInstance*)) {
    return reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(f));
}

constexpr int32_t kRoomCount = 3;

class RoomChangeTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        // Ending the game collects every generation: only what this test makes, not what earlier
        // tests left (the shared prototypes among it, which later loads would still use).
        CollectorGame_ForgetLeftovers();
        m_savedCollectorEnabled = GC_IsEnabled();
        GC_SetEnabled(false);
        // As the game's preparation leaves it: the start states saved once.
        g_RenderStateManager = RenderStateManager();
        g_RenderStateManager.PushState();
        g_transcript.clear();
        g_requests.clear();
        g_pendingSeen.clear();
        g_keyFlagsSeen.clear();
        g_writeIniOnGameEnd = false;
        Code_SetCompiledFunctions(m_table, 4);
        m_savedCodes = g_CodeTable;
        for (int32_t i = 0; i < 4; ++i) m_codes[i] = new CCode(i, 0);
        g_CodeTable = {m_codes, 4, 4};
        m_object = m_world.AddObject(3, "obj_watch");
        for (int32_t type : {EVENT_TYPE_CREATE, EVENT_TYPE_CLEAN_UP})
            m_object->SetEventCode(type, 0, m_codes[kOnEvent]);
        for (int32_t subtype : {2, 3, 4, 5}) m_object->SetEventCode(EVENT_TYPE_OTHER, subtype, m_codes[kOnEvent]);

        m_savedFirstCopied = g_RoomFirstCopied;
        g_RoomFirstCopied = true;
        m_savedLastId = Room_GetLastInstanceId();
        Room_SetLastInstanceId(100000);
        for (int32_t r = 0; r < kRoomCount; ++r) {
            m_rooms[r] = new CRoom();
            m_rooms[r]->CreateRecord();
            m_slots[r] = m_rooms[r];
        }
        m_savedRooms = g_Rooms;
        g_Rooms = {kRoomCount, m_slots, m_names};
        m_savedOrder = g_RoomOrder;
        g_RoomOrder = {0, nullptr};
        // No room runs until a test starts one.
        CurrentRoom = nullptr;
        m_savedIndex = CurrentRoomIndex;
        CurrentRoomIndex = -1;
        m_savedRunning = GameRunning;
        GameRunning = true;
        m_savedDebugByte = g_GameHeader.debugByte;
        g_GameHeader.debugByte = 0;
        Debug_ClearMessages();
        PendingRoom = ROOM_PENDING_NONE;
    }
    void TearDown() override {
        // The game ends as at shutdown; its instances and carried instances go with it.
        {
            CaptureStdout quiet;
            Run_EndGame();
            Run_PersistentFree();
            quiet.Finish();
        }
        if (m_madeSprite) Sprite_FreeAll();
        Debug_ClearMessages();
        g_GameHeader.debugByte = m_savedDebugByte;
        GameRunning = m_savedRunning;
        CurrentRoomIndex = m_savedIndex;
        CurrentRoom = &m_world.m_room;
        g_RoomOrder = m_savedOrder;
        g_Rooms = m_savedRooms;
        for (CRoom* room : m_rooms) delete room;
        Room_SetLastInstanceId(m_savedLastId);
        g_RoomFirstCopied = m_savedFirstCopied;
        g_CodeTable = m_savedCodes;
        for (CCode* code : m_codes) delete code;
        Code_SetCompiledFunctions(nullptr, 0);
        GC_SetEnabled(m_savedCollectorEnabled);
        ErrorStateFixture::TearDown();
    }

    // A placed instance of the watching object in the room; its id is returned.
    int32_t Place(int32_t room, int32_t creationCode = -1, int32_t preCreateCode = -1) {
        const int32_t id = m_rooms[room]->AddInstanceRecord(m_object->m_index, 10.0f, 20.0f);
        RoomInstanceRecord* record = m_rooms[room]->InstanceRecord(m_rooms[room]->InstanceRecordCount() - 1);
        record->creationCode = creationCode;
        record->preCreateCode = preCreateCode;
        return id;
    }
    void Order(std::vector<int32_t> order) {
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
        Run_StartRoom(room, false);
        g_transcript.clear();
    }
    static std::string Line(const char* label, int32_t id) { return std::string(label) + " " + std::to_string(id); }
    static bool OnObjectList(const CObject* object, const CInstance* instance) {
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
            element->m_instanceId = Place(0);
            Layer_AddElement(m_rooms[0], layer, element);
        }
        for (int32_t k = 0; k < 3; ++k) Layer_AddElement(m_rooms[0], layer, Layer_AllocSpriteElement());
        return layer;
    }
    // The watching object gets a 10 by 10 box and a Collision event with itself.
    void CollideWithItself() {
        const int32_t sprite = Sprite_AddEmpty();
        m_madeSprite = true;
        CSprite* s = Sprite_Get(sprite);
        s->m_width = s->m_height = 10;
        s->m_bboxRight = s->m_bboxBottom = 9.0f;
        s->m_frameCount = 1;
        s->m_maskKind = SPRITE_MASK_RECTANGLE;
        m_object->m_spriteIndex = sprite;
        m_object->m_flags |= COBJECT_FLAG_COLLISIONS_ENABLED | COBJECT_FLAG_COLLISION_EVENTS;
        m_object->SetEventCode(EVENT_TYPE_COLLISION, m_object->m_index, m_codes[kOnEvent]);
    }
    static bool InActiveList(const CRoom* room, const CInstance* instance) {
        for (const CInstance* i = room->m_pActiveFirst; i != nullptr; i = i->m_pRoomNext)
            if (i == instance) return true;
        return false;
    }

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
    const int32_t a = Place(0, kCode, kPreCode);
    const int32_t b = Place(0, -1, -1);
    const int32_t c = Place(0, kCode, -1);
    m_rooms[0]->m_pCode = m_codes[kRoomCode];
    m_object->SetEventCode(EVENT_TYPE_PRE_CREATE, 0, m_codes[kOnEvent]);
    Order({0});
    const std::string out = StartGame();
    EXPECT_NE(out.find("Done Extension_Initialize\nAbout to startroom\n"), std::string::npos) << out;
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
    EXPECT_EQ(LiveRoomTable.size(), size_t(kRoomCount));
    EXPECT_EQ(CurrentRoom->m_instanceCount, 3);
    EXPECT_EQ(CurrentRoom->m_creationOrderCount, 0) << "the creation order is spent";
    for (int32_t id : {a, b, c}) {
        CInstance* instance = InstanceIdMap_Find(id);
        ASSERT_NE(instance, nullptr) << id;
        EXPECT_NE(instance->m_instanceFlags & INSTANCE_FLAG_CREATED, 0u) << id;
    }
    EXPECT_EQ(m_rooms[0]->m_instanceCount, 0) << "the asset keeps only its records";
}

TEST_F(RoomChangeTest, ASwitchEndsTheOldRoomBeforeTheNewRoomsCreatesAndQueuesItsMessage) {
    const int32_t a = Place(0);
    const int32_t b = Place(2, kCode);
    Enter(0);
    PendingRoom = 2;
    EXPECT_FALSE(Run_ProcessRoomChange());
    EXPECT_EQ(g_transcript, (Transcript{Line("roomend", a), Line("cleanup", a), Line("create", b), Line("code", b),
                                        Line("roomstart", b)}));
    EXPECT_EQ(PendingRoom, ROOM_PENDING_NONE);
    EXPECT_EQ(CurrentRoomIndex, 2);
    EXPECT_EQ(LiveRoomTable_Get(0), nullptr) << "a room that is not persistent is freed";
    EXPECT_EQ(InstanceIdMap_Find(a), nullptr);
    EXPECT_TRUE(GameRunning);
    int32_t type = 0;
    ASSERT_EQ(Debug_MessageCount(), 1);
    EXPECT_STREQ(Debug_MessageAt(0, &type), "Room switch from rm_first to rm_third");
    EXPECT_EQ(type, 2);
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
    EXPECT_EQ(g_pendingSeen, (std::vector<int32_t>{ROOM_PENDING_NONE, ROOM_PENDING_NONE}));
    EXPECT_EQ(CurrentRoomIndex, 1);
}

// Virtual keys belong to the room they were made in: its Room End events still see them, and every
// slot is free once the room has ended.
TEST_F(RoomChangeTest, RoomEndFreesEveryVirtualKeyAfterTheRoomEndEvents) {
    const bool hadTable = VirtualKey_GetTable() != nullptr;
    if (!hadTable) VirtualKey_InitAll();
    Place(0);
    Enter(0);
    VirtualKey* keys = VirtualKey_GetTable();
    ASSERT_NE(keys, nullptr);
    keys[0].flags = VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_VISIBLE;
    keys[kVirtualKeyCapacity - 1].flags = VIRTUAL_KEY_IN_USE;
    PendingRoom = 1;
    EXPECT_FALSE(Run_ProcessRoomChange());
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
    carried->SetPosition(55.0f, 66.0f);
    // It stands on a named layer of its own at depth 50.
    CLayer* actors = Layer_Create(CurrentRoom, 50, "Actors", LayerKind_Room);
    ASSERT_NE(actors, nullptr);
    Layer_RemoveInstance(CurrentRoom, carried);
    Layer_AddInstance(CurrentRoom, actors, carried, 0);

    Run_SwitchRoom(1);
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
    EXPECT_FALSE(landed->m_dynamic);
    EXPECT_EQ(carried->m_layerId, landed->m_id);
    EXPECT_EQ(carried->m_depth, 50.0f);
    EXPECT_EQ(CarriedInstances.m_count, 0);

    // It travels on to the next room in the same way and is never created again.
    g_transcript.clear();
    Run_SwitchRoom(2);
    EXPECT_EQ(g_transcript, (Transcript{Line("roomend", p), Line("roomend", q), Line("cleanup", q),
                                        Line("roomstart", p)}));
    EXPECT_EQ(InstanceIdMap_Find(p), carried);
}

TEST_F(RoomChangeTest, AKeptRoomIsOutOfTheWorldWhileAwayAndRunsOnlyRoomStartOnReturn) {
    const int32_t a = Place(0, kCode);
    const int32_t b = Place(1);
    m_rooms[0]->m_persistent = true;
    m_rooms[0]->m_pCode = m_codes[kRoomCode];
    Order({0});
    StartGame();
    CInstance* kept = InstanceIdMap_Find(a);
    ASSERT_NE(kept, nullptr);
    CRoom* keptRoom = CurrentRoom;
    kept->SetPosition(7.0f, 8.0f);

    Run_SwitchRoom(1);
    EXPECT_EQ(LiveRoomTable_Get(0), keptRoom) << "a persistent room keeps its copy";
    EXPECT_TRUE(InActiveList(keptRoom, kept));
    EXPECT_EQ(InstanceIdMap_Find(a), nullptr) << "while away its instances are out of the id map";
    EXPECT_FALSE(OnObjectList(m_object, kept)) << "and out of their objects' lists";

    g_transcript.clear();
    Run_SwitchRoom(0);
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
    CInstance* ui = CurrentRoom->CreateInstance(m_object->m_index, 0.0f, 0.0f);
    ui->m_instanceFlags |= INSTANCE_FLAG_UI_LAYER;
    const int32_t u = ui->m_id;
    g_transcript.clear();

    PendingRoom = ROOM_PENDING_RESTART;
    CaptureStdout capture;
    EXPECT_FALSE(Run_ProcessRoomChange());
    const std::string out = capture.Finish();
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
    const std::string written = "[s]\r\nk=\"v\"\r\ngameend=\"" + std::to_string(a) + "\"\r\n";

    PendingRoom = ROOM_PENDING_RESTART;
    {
        CaptureStdout capture;
        EXPECT_FALSE(Run_ProcessRoomChange());
    }
    EXPECT_EQ(areas.ReadSave("prefs.ini"), written);
    EXPECT_EQ(Ini_Current(), ini);
    EXPECT_FALSE(ini->Dirty());

    // The next restart finds it unchanged: the file, changed meanwhile, stays as it is.
    g_writeIniOnGameEnd = false;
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
    g_requests = {{"create", 2}, {"create", 1}};
    StartGame();
    // The first room's remaining events wait: a change is pending. The second room's own request waits
    // for the end of the frame.
    EXPECT_EQ(g_transcript, (Transcript{Line("create", a), Line("roomend", a), Line("cleanup", a),
                                        Line("create", b)}));
    EXPECT_EQ(CurrentRoomIndex, 2);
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
    EXPECT_TRUE(GameRunning);
}

TEST_F(RoomChangeTest, AGameEndingBeforeItsFirstRoomStartsNoRoomAndStopsRunning) {
    Place(1);
    for (int32_t pending : {ROOM_PENDING_GAME_END, ROOM_PENDING_FATAL_END}) {
        Order({1});
        GameRunning = true;
        PendingRoom = pending;
        EXPECT_EQ(WithoutPairTimes(StartGame()),
                  "Done g_EffectsManager.Init()\nDone RenderStateManager\n"
                  "CreateColPairs took <time> for 0 object types obj_col_numb=0 physobjcount=0 resizes 0 final size 0\n"
                  "Done ObjectLists\nDone Extension_Initialize\nGame ended before loading first room\n")
            << pending;
        EXPECT_FALSE(GameRunning);
        EXPECT_EQ(PendingRoom, pending);
        EXPECT_TRUE(g_transcript.empty());
        EXPECT_EQ(CurrentRoomIndex, -1);
    }
}

// Whatever the preparation's scripts set, each game start begins from the states saved before
// them, and keeps that level saved for the next start.
TEST_F(RoomChangeTest, AGameStartRestoresTheStatesSavedAtPreparationAndSavesThemAgain) {
    g_RenderStateManager.SetRenderState(12, 0);
    g_RenderStateManager.SetSamplerState(2, 9, 1);
    PendingRoom = ROOM_PENDING_GAME_END;
    for (int start = 0; start < 2; ++start) {
        EXPECT_EQ(StartGame().find("GPU state stack"), std::string::npos);
        EXPECT_EQ(g_RenderStateManager.GetRenderState(12), 1u);
        EXPECT_EQ(g_RenderStateManager.GetSamplerState(2, 9), 2u);
        EXPECT_EQ(g_RenderStateManager.StackCount(), 1);
        g_RenderStateManager.SetRenderState(12, 0);
    }
}

TEST_F(RoomChangeTest, TheGameEndPutsTheStatesBackToTheirDefaultsWithEverythingPending) {
    g_RenderStateManager.SetRenderState(24, 3);
    g_RenderStateManager.ApplyDirty();
    CaptureStdout capture;
    Run_EndGame();
    EXPECT_EQ(g_RenderStateManager.GetRenderState(24), 15u);
    EXPECT_EQ(g_RenderStateManager.RenderDirty(), ~uint64_t{0});
}

TEST_F(RoomChangeTest, TheGameEndEmptiesTheCollisionTrees) {
    const int32_t a = Place(0);
    Enter(0);
    CInstance* instance = InstanceIdMap_Find(a);
    for (int32_t c = 0; c < COLLISION_CLASS_COUNT; ++c)
        Collision_GetTree(c)->Insert(CollisionTree::Rect{{0, 0}, {8, 8}}, instance);
    CaptureStdout capture;
    Run_EndGame();
    for (int32_t c = 0; c < COLLISION_CLASS_COUNT; ++c) {
        const CollisionTree::Rect extent = Collision_GetTree(c)->Extent();
        EXPECT_EQ(extent.max[0] - extent.min[0], 0) << "class " << c << " still holds an entry";
        EXPECT_EQ(extent.max[1] - extent.min[1], 0) << "class " << c;
    }
}

TEST_F(RoomChangeTest, AGameWithoutRoomsStartsNone) {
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
    InstanceIdMap_Find(a)->m_instanceFlags |= INSTANCE_FLAG_PERSISTENT;
    PendingRoom = ROOM_PENDING_GAME_END;
    RValue method;
    RValue_NewScriptRef(&method); // a function object: what a call_later needs
    TimeSource_CallLater(TIME_SOURCE_FRAMES, &method, true, 1);
    TimeSource_CallLater(TIME_SOURCE_SECONDS, &method, false, 5);
    const int32_t created = TimeSource_Create(TIME_SOURCE_GAME_INDEX, TIME_SOURCE_FRAMES, &method, nullptr, 1, 1, 1);
    Run_EndGame();
    EXPECT_EQ(g_transcript, (Transcript{Line("roomend", a), Line("gameend", a), Line("cleanup", a)}));
    EXPECT_EQ(g_pendingSeen, (std::vector<int32_t>{ROOM_PENDING_NONE, ROOM_PENDING_NONE}));
    EXPECT_EQ(PendingRoom, ROOM_PENDING_GAME_END);
    EXPECT_EQ(CurrentRoomIndex, -1);
    EXPECT_EQ(CurrentRoom, nullptr);
    EXPECT_TRUE(LiveRoomTable.empty());
    EXPECT_EQ(TimeSource_CallLaterRoot()->m_children.m_count, 0) << "the call-laters end with the game";
    EXPECT_TRUE(TimeSource_Exists(created)) << "sources made by scripts stay";
    TimeSource_Destroy(created);
}

TEST_F(RoomChangeTest, WithoutACurrentRoomNothingEnds) {
    Place(1);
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
    CarriedInstances_Reset(1);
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
    const bool savedActive = g_GCActive;
    for (bool active : {false, true}) {
        g_GCActive = active;
        const int32_t p = Place(0);
        Enter(0);
        InstanceIdMap_Find(p)->m_instanceFlags |= INSTANCE_FLAG_PERSISTENT;
        Run_EndRoom(false);
        ASSERT_EQ(CarriedInstances.m_count, 1) << active;
        Run_PersistentFree();
        EXPECT_EQ(CarriedInstances.m_count, 0) << active;
        EXPECT_EQ(CarriedInstances.m_pItems, nullptr) << active;
        EXPECT_EQ(CarriedInstances.m_pLayerNames, nullptr) << active;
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
    Layer_RemoveInstance(CurrentRoom, carried);
    Layer_AddInstance(CurrentRoom, actors, carried, 0);

    Run_SwitchRoom(1);
    ASSERT_NE(CurrentRoom, m_rooms[1]);
    int32_t named = 0;
    const CLayer* landed = nullptr;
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
    EXPECT_EQ(Layer_FindByID(m_rooms[1], landed->m_id), assetLayer) << "the copy keeps the asset's layer id";
    EXPECT_EQ(assetLayer->m_pElementFirst, nullptr) << "the asset's own layer is untouched";
}

TEST_F(RoomChangeTest, LayerEffectsHearRoomStartAfterRoomStartEventsAndRoomEndBeforeRoomEndEvents) {
    const int32_t a = Place(0);
    TestObject impl;
    impl.Get()->AddObject("room_start", JS_NewNativeFunction(EffectRoomStart, 0, false), 7);
    impl.Get()->AddObject("room_end", JS_NewNativeFunction(EffectRoomEnd, 0, false), 7);
    EffectInstance* effect = g_EffectsManager.MakeInstance(impl.Get());
    CLayer* layer = Layer_Create(m_rooms[0], 10, "effect_layer", LayerKind_Room);
    const RValue value = ObjectOf(effect);
    layer->SetEffect(&value);
    m_rooms[0]->AddEffectLayer(layer->m_id);
    Order({0});

    StartGame();
    EXPECT_TRUE(g_EffectsManager.m_initialised);
    EXPECT_EQ(g_transcript, (Transcript{Line("create", a), Line("gamestart", a), Line("roomstart", a),
                                        "fx room_start"}));
    g_transcript.clear();
    Run_SwitchRoom(1);
    EXPECT_EQ(g_transcript, (Transcript{"fx room_end", Line("roomend", a), Line("cleanup", a)}));

    // The game end takes every layer's effect away and lets the manager start again.
    {
        CaptureStdout quiet;
        Run_EndGame();
    }
    EXPECT_FALSE(g_EffectsManager.m_initialised);
    EXPECT_EQ(layer->m_effect.kind, VALUE_UNDEFINED);
    EXPECT_EQ(m_rooms[0]->m_effectLayerCount, 0);
    effect->Free(false);
}

TEST_F(RoomChangeTest, TheFirstRoomStartMakesTheUiLayersRoomLayersOnce) {
    Place(0);
    Order({0});
    StartGame();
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
    g_ppExtensionPackages = static_cast<CExtensionPackage**>(QX_CALLOC(sizeof(CExtensionPackage*)));
    g_ppExtensionPackages[0] = package;
    g_ExtensionPackageCount = 1;
    const int32_t savedExit = g_ExitCode;

    const auto raised = CaptureScriptError([this] { StartGame(); });
    ASSERT_TRUE(raised.has_value());
    EXPECT_EQ(*raised, "Could not locate initialization function not_there");
    EXPECT_EQ(CurrentRoom, nullptr);

    g_ExitCode = 0;
    GameRunning = true;
    std::string out;
    {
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
    g_GameOptions.showCursor = true;
    Game_Prepare();
    EXPECT_EQ(GR_Window_GetCursor(), 0);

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
    const std::vector<int32_t> stored = ElementIds(asset);
    Order({0});
    StartGame();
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
    CurrentRoom->UpdateActiveLists();
    g_PendingDeactivationInstances.m_count = 0;
    const std::vector<int32_t> before = ElementIds(live);
    ASSERT_EQ(before.size(), 6u);
    for (int32_t visit = 1; visit <= 3; ++visit) {
        SCOPED_TRACE(visit);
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
    CollideWithItself();
    const int32_t a = Place(0), b = Place(0), c = Place(1), d = Place(1);
    m_rooms[0]->m_persistent = true;
    Order({0});
    const std::string collision = "event " + std::to_string(EVENT_TYPE_COLLISION) + " " +
                                  std::to_string(m_object->m_index);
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
        g_transcript.clear();
        Collision_ProcessEvents();
        Transcript seen;
        for (const std::string& line : g_transcript)
            if (line.rfind(collision, 0) == 0) seen.push_back(line);
        EXPECT_EQ(seen.size(), 2u);
        for (int32_t id : {k.first, k.second})
            EXPECT_NE(std::find(seen.begin(), seen.end(), collision + " " + std::to_string(id)), seen.end()) << id;
    }
}

} // namespace
