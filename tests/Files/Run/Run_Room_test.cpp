// The game's start and end and the room changes applied after a frame: which events reach the
// current room's instances, in which order, what the pending room becomes, and what is printed.
// Event bodies are compiled event functions that note what they saw.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/RunnerState.h"
#include "Files/Debug/DebugMessages.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Object/Object.h"
#include "Files/Option/GameOptions.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/TimeSource.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Script/Script_Main.h"
#include "Linux/WindowControl.h"
#include "Platform/Timing.h"
#include "support/CaptureStdout.h"
#include "support/CollectorGame.h"
#include "support/ErrorStateFixture.h"
#include "Files/Instance/GC.h"
#include "support/InstanceWorld.h"

namespace {

// The "other" events of the game's and the rooms' start and end.
constexpr int32_t kGameStart = 2, kGameEnd = 3, kRoomStart = 4, kRoomEnd = 5;

struct Seen {
    int32_t subtype;
    int32_t pendingRoom;
    int32_t roomIndex;
};
std::vector<Seen> g_seen;
// What the next Room Start event asks for (-1: nothing); each request is used once.
std::vector<int32_t> g_requests;

void Note(CInstance*, CInstance*) {
    g_seen.push_back(Seen{g_EventContext.subtype, PendingRoom, g_CurrentRoomIndex});
}

void NoteAndRequest(CInstance* self, CInstance* other) {
    Note(self, other);
    if (!g_requests.empty()) {
        PendingRoom = g_requests.front();
        g_requests.erase(g_requests.begin());
    }
}

ScriptFunction Body(void (*f)(CInstance*, CInstance*)) {
    return reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(f));
}

class RoomChangeTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        // Ending the game collects every generation: only what this test makes, not what earlier
        // tests left (the shared prototypes among it, which later loads would still use).
        CollectorGame_ForgetLeftovers();
        // The watching instance belongs to the test's world, which frees it; no collection at the game
        // end may free it first (the room roots its instances only in a game with a root container).
        m_savedCollectorEnabled = GC_IsEnabled();
        GC_SetEnabled(false);
        // As the game's preparation leaves it: the start states saved once.
        g_RenderStateManager = RenderStateManager();
        g_RenderStateManager.PushState();
        g_seen.clear();
        g_requests.clear();
        Code_SetCompiledFunctions(m_table, 2);
        m_note = new CCode(0, 0);
        m_request = new CCode(1, 0);
        m_object = m_world.AddObject(3, "obj_watch");
        m_world.AddInstance(m_object, 100001, INSTANCE_FLAG_CREATED);
        for (int32_t subtype : {kGameStart, kGameEnd, kRoomEnd})
            m_object->SetEventCode(EVENT_TYPE_OTHER, subtype, m_note);
        m_object->SetEventCode(EVENT_TYPE_OTHER, kRoomStart, m_request);
        m_savedRooms = g_Rooms;
        g_Rooms = {3, m_slots, m_names};
        m_savedOrder = g_RoomOrder;
        g_RoomOrder = {0, nullptr};
        m_savedIndex = g_CurrentRoomIndex;
        g_CurrentRoomIndex = 0;
        m_savedRunning = GameRunning;
        GameRunning = true;
        m_savedDebugByte = g_GameHeader.debugByte;
        g_GameHeader.debugByte = 0;
        Debug_ClearMessages();
        PendingRoom = ROOM_PENDING_NONE;
    }
    void TearDown() override {
        Debug_ClearMessages();
        g_GameHeader.debugByte = m_savedDebugByte;
        GameRunning = m_savedRunning;
        g_CurrentRoomIndex = m_savedIndex;
        g_RoomOrder = m_savedOrder;
        g_Rooms = m_savedRooms;
        delete m_note;
        delete m_request;
        Code_SetCompiledFunctions(nullptr, 0);
        GC_SetEnabled(m_savedCollectorEnabled);
        ErrorStateFixture::TearDown();
    }
    std::vector<int32_t> Subtypes() const {
        std::vector<int32_t> s;
        for (const Seen& seen : g_seen) s.push_back(seen.subtype);
        return s;
    }

    const CompiledFunctionRecord m_table[2] = {
        {"mvl_Object_obj_watch_note", Body(Note), nullptr},
        {"mvl_Object_obj_watch_request", Body(NoteAndRequest), nullptr},
    };
    int m_slot = 0;
    CRoom* m_slots[3] = {reinterpret_cast<CRoom*>(&m_slot), reinterpret_cast<CRoom*>(&m_slot),
                         reinterpret_cast<CRoom*>(&m_slot)};
    const char* m_names[3] = {"rm_first", "rm_second", "rm_third"};
    CCode* m_note = nullptr;
    CCode* m_request = nullptr;
    InstanceWorld m_world;
    bool m_savedCollectorEnabled = true;
    CObject* m_object = nullptr;
    RoomTable m_savedRooms{};
    RoomOrder m_savedOrder{};
    int32_t m_savedIndex = -1;
    bool m_savedRunning = false;
    uint8_t m_savedDebugByte = 0;
};

TEST_F(RoomChangeTest, EachPendingValueHasItsOwnEffect) {
    const struct {
        int32_t pending;
        bool ends;
        int32_t pendingAfter;
        const char* printed;
    } cases[] = {
        {ROOM_PENDING_NONE, false, ROOM_PENDING_NONE, ""},
        {ROOM_PENDING_GAME_END, true, ROOM_PENDING_GAME_END, ""},
        {ROOM_PENDING_FATAL_END, true, ROOM_PENDING_FATAL_END, ""},
        {ROOM_PENDING_LOAD_GAME, false, ROOM_PENDING_NONE,
         "WARNING: Game load failed, null filename passed\n"},
        {-7, false, ROOM_PENDING_NONE, ""},
    };
    for (const auto& c : cases) {
        GameRunning = true;
        g_seen.clear();
        PendingRoom = c.pending;
        CaptureStdout capture;
        EXPECT_EQ(Run_ProcessRoomChange(), c.ends) << c.pending;
        EXPECT_EQ(capture.Finish(), c.printed) << c.pending;
        EXPECT_EQ(GameRunning, !c.ends) << c.pending;
        EXPECT_EQ(PendingRoom, c.pendingAfter) << c.pending;
        EXPECT_TRUE(g_seen.empty()) << c.pending << ": no room ends or starts";
        EXPECT_EQ(g_CurrentRoomIndex, 0) << c.pending;
    }
}

TEST_F(RoomChangeTest, ARoomIndexEndsTheRoomWithItsEventsSeeingNoChangePendingThenStartsTheNewOne) {
    PendingRoom = 2;
    EXPECT_FALSE(Run_ProcessRoomChange());
    ASSERT_EQ(g_seen.size(), 2u);
    // Room End reaches the instance although the change is pending, and sees no change pending.
    EXPECT_EQ(g_seen[0].subtype, kRoomEnd);
    EXPECT_EQ(g_seen[0].pendingRoom, ROOM_PENDING_NONE);
    EXPECT_EQ(g_seen[0].roomIndex, 0);
    EXPECT_EQ(g_seen[1].subtype, kRoomStart);
    EXPECT_EQ(g_seen[1].roomIndex, 2);
    EXPECT_EQ(PendingRoom, ROOM_PENDING_NONE);
    EXPECT_EQ(g_CurrentRoomIndex, 2);
    EXPECT_TRUE(GameRunning);
    int32_t type = 0;
    ASSERT_EQ(Debug_MessageCount(), 1);
    EXPECT_STREQ(Debug_MessageAt(0, &type), "Room switch from rm_first to rm_third");
    EXPECT_EQ(type, 2);
}

TEST_F(RoomChangeTest, AHeaderThatDisablesTheDebuggerQueuesNoSwitchMessage) {
    g_GameHeader.debugByte = 1;
    PendingRoom = 1;
    EXPECT_FALSE(Run_ProcessRoomChange());
    EXPECT_EQ(Debug_MessageCount(), 0);
    EXPECT_EQ(g_CurrentRoomIndex, 1);
}

TEST_F(RoomChangeTest, AGameEndingBeforeItsFirstRoomStartsNoRoomAndStopsRunning) {
    for (int32_t pending : {ROOM_PENDING_GAME_END, ROOM_PENDING_FATAL_END}) {
        int32_t order[] = {1};
        g_RoomOrder = {1, order};
        GameRunning = true;
        PendingRoom = pending;
        CaptureStdout capture;
        Run_StartGame(false);
        EXPECT_EQ(capture.Finish(),
                  "Done g_EffectsManager.Init()\nDone RenderStateManager\nDone ObjectLists\n"
                  "Done Extension_Initialize\nGame ended before loading first room\n")
            << pending;
        EXPECT_FALSE(GameRunning);
        EXPECT_EQ(PendingRoom, pending);
        EXPECT_TRUE(g_seen.empty());
        EXPECT_EQ(g_CurrentRoomIndex, 0);
    }
}

// Whatever the preparation's scripts set, each game start begins from the states saved before
// them, and keeps that level saved for the next start.
TEST_F(RoomChangeTest, AGameStartRestoresTheStatesSavedAtPreparationAndSavesThemAgain) {
    g_RenderStateManager.SetRenderState(12, 0);
    g_RenderStateManager.SetSamplerState(2, 9, 1);
    PendingRoom = ROOM_PENDING_GAME_END;
    for (int start = 0; start < 2; ++start) {
        CaptureStdout capture;
        Run_StartGame(false);
        EXPECT_EQ(capture.Finish().find("GPU state stack"), std::string::npos);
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

TEST_F(RoomChangeTest, AGameWithoutRoomsStartsNone) {
    CaptureStdout capture;
    Run_StartGame(false);
    const std::string out = capture.Finish();
    EXPECT_EQ(out.find("About to startroom"), std::string::npos) << out;
    EXPECT_EQ(out.find("Game ended"), std::string::npos) << out;
    EXPECT_TRUE(GameRunning);
    EXPECT_EQ(PendingRoom, ROOM_PENDING_NONE);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(g_CurrentRoomIndex, 0);
}

TEST_F(RoomChangeTest, TheFirstRoomOfTheOrderStartsAsANewGame) {
    int32_t order[] = {2, 0};
    g_RoomOrder = {2, order};
    CaptureStdout capture;
    Run_StartGame(false);
    EXPECT_NE(capture.Finish().find("Done Extension_Initialize\nAbout to startroom\n"), std::string::npos);
    EXPECT_EQ(Subtypes(), (std::vector<int32_t>{kGameStart, kRoomStart}));
    EXPECT_EQ(g_seen[0].roomIndex, 2);
    EXPECT_EQ(g_CurrentRoomIndex, 2);
    EXPECT_EQ(PendingRoom, ROOM_PENDING_NONE);
    EXPECT_TRUE(GameRunning);
}

TEST_F(RoomChangeTest, ARoomRequestedByTheFirstRoomsStartIsEnteredAtOnceOneLevelOnly) {
    int32_t order[] = {0};
    g_RoomOrder = {1, order};
    g_requests = {1, 2};
    CaptureStdout capture;
    Run_StartGame(false);
    capture.Finish();
    EXPECT_EQ(Subtypes(), (std::vector<int32_t>{kGameStart, kRoomStart, kRoomEnd, kRoomStart}));
    EXPECT_EQ(g_CurrentRoomIndex, 1);
    // The second room's own request waits for the end of the frame.
    EXPECT_EQ(PendingRoom, 2);
    ASSERT_EQ(Debug_MessageCount(), 1);
    EXPECT_STREQ(Debug_MessageAt(0, nullptr), "Room switch from rm_first to rm_second");
}

TEST_F(RoomChangeTest, ARestartEndsTheGameAndStartsItAgainInTheFirstRoom) {
    int32_t order[] = {1};
    g_RoomOrder = {1, order};
    g_CurrentRoomIndex = 2;
    PendingRoom = ROOM_PENDING_RESTART;
    CaptureStdout capture;
    EXPECT_FALSE(Run_ProcessRoomChange());
    capture.Finish();
    EXPECT_EQ(Subtypes(), (std::vector<int32_t>{kRoomEnd, kGameEnd, kGameStart, kRoomStart}));
    // The ending game's events see no change pending.
    EXPECT_EQ(g_seen[1].pendingRoom, ROOM_PENDING_NONE);
    EXPECT_EQ(g_CurrentRoomIndex, 1);
    EXPECT_EQ(PendingRoom, ROOM_PENDING_NONE);
    EXPECT_TRUE(GameRunning);
}

TEST_F(RoomChangeTest, EndingTheGameRunsRoomEndAndGameEndAndKeepsThePendingEnd) {
    PendingRoom = ROOM_PENDING_GAME_END;
    RValue method;
    RValue_NewScriptRef(&method); // a function object: what a call_later needs
    TimeSource_CallLater(TIME_SOURCE_FRAMES, &method, true, 1);
    TimeSource_CallLater(TIME_SOURCE_SECONDS, &method, false, 5);
    const int32_t created = TimeSource_Create(TIME_SOURCE_GAME_INDEX, TIME_SOURCE_FRAMES, &method, nullptr, 1, 1, 1);
    Run_EndGame();
    EXPECT_EQ(Subtypes(), (std::vector<int32_t>{kRoomEnd, kGameEnd}));
    EXPECT_EQ(g_seen[0].pendingRoom, ROOM_PENDING_NONE);
    EXPECT_EQ(PendingRoom, ROOM_PENDING_GAME_END);
    EXPECT_EQ(g_CurrentRoomIndex, -1);
    EXPECT_EQ(TimeSource_CallLaterRoot()->m_children.m_count, 0) << "the call-laters end with the game";
    EXPECT_TRUE(TimeSource_Exists(created)) << "sources made by scripts stay";
    TimeSource_Destroy(created);
}

TEST_F(RoomChangeTest, WithoutACurrentRoomNothingEnds) {
    CRoom* room = g_CurrentRoom;
    g_CurrentRoom = nullptr;
    PendingRoom = 1;
    EXPECT_FALSE(Run_ProcessRoomChange());
    g_CurrentRoom = room;
    EXPECT_TRUE(g_seen.empty()) << "no room to end, none made to start";
    EXPECT_EQ(g_CurrentRoomIndex, 1);
    EXPECT_EQ(PendingRoom, ROOM_PENDING_NONE);
}

TEST(GamePrepare, ResetsTheRunStateAndTakesTheHeaderSpeed) {
    const GameState savedState = g_GameState;
    const double savedRate = g_GameHeader.frameRate;
    const bool savedCursor = g_GameOptions.showCursor;
    g_GameState.score = 77;
    g_GameState.lives = 3;
    g_GameState.cursorSprite = 4;
    g_GameState.transitionKind = 2;
    g_GameHeader.frameRate = 30.0;
    g_GameOptions.showCursor = false;
    Game_Prepare();
    EXPECT_EQ(g_GameState.score, 0);
    EXPECT_EQ(g_GameState.lives, -1);
    EXPECT_EQ(g_GameState.cursorSprite, -1);
    EXPECT_EQ(g_GameState.transitionKind, 0);
    EXPECT_EQ(GameSpeed_GetFPS(), 30.0);
    EXPECT_EQ(GR_Window_GetCursor(), -1);
    g_GameOptions.showCursor = true;
    Game_Prepare();
    EXPECT_EQ(GR_Window_GetCursor(), 0);

    g_GameOptions.showCursor = savedCursor;
    g_GameHeader.frameRate = savedRate;
    GameSpeed_SetFPS(0.0);
    g_GameState = savedState;
}

} // namespace
