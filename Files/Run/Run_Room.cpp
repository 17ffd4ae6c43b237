#include "Files/Run/Run_Room.h"

#include "Files/Base/Console.h"
#include "Files/Code/RunnerState.h"
#include "Files/Debug/DebugMessages.h"
#include "Files/Extension/Extension_Interface.h"
#include "Files/Extension/Extension_Main.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/IO/IO_Main.h"
#include "Files/Instance/GC.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Option/GameOptions.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Game.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Run/TimeSource.h"
#include "Files/Runner/GameData_Header.h"
#include "Platform/PlatformWindow.h"
#include "Platform/Timing.h"

namespace {

// The "other" events of the game's and the rooms' start and end.
constexpr int32_t kOtherGameStart = 2;
constexpr int32_t kOtherGameEnd = 3;
constexpr int32_t kOtherRoomStart = 4;
constexpr int32_t kOtherRoomEnd = 5;

// Set once the extensions' initialisers ran for this game; their finalisers run only then.
bool s_extensionsInitialised = false;

bool DebuggerMessagesOn() {
    return g_GameHeader.debugByte == 0;
}

void SwitchRoom(int32_t index) {
    if (DebuggerMessagesOn())
        Debug_QueueMessage(2, "Room switch from %s to %s", Room_GetName(g_CurrentRoomIndex),
                           Room_GetName(index));
    Run_EndRoom(false);
    Run_StartRoom(index, false);
}

} // namespace

bool Run_ProcessRoomChange() {
    switch (PendingRoom) {
    case ROOM_PENDING_NONE:
        return false;
    case ROOM_PENDING_GAME_END:
    case ROOM_PENDING_FATAL_END:
        GameRunning = false;
        return true;
    case ROOM_PENDING_RESTART:
        Run_EndGame();
        Run_StartGame(true);
        return false;
    case ROOM_PENDING_LOAD_GAME:
        PendingRoom = ROOM_PENDING_NONE;
        IO_Clear();
        // Saved games are not loaded yet, so no file name can be pending.
        g_MainConsole->Output("WARNING: Game load failed, null filename passed\n");
        return false;
    default:
        // Other negative values are never stored; a stray one is dropped rather than entered as a room.
        if (PendingRoom < 0) {
            PendingRoom = ROOM_PENDING_NONE;
            return false;
        }
        SwitchRoom(PendingRoom);
        return false;
    }
}

void Run_StartGame(bool restart) {
    // Steps whose subsystems the runtime does not have yet (effects) only
    // print their line; each step's work joins its line as its subsystem arrives.
    g_MainConsole->Output("Done g_EffectsManager.Init()\n");
    // The level saved when the game was prepared is restored and saved again, so every game (and
    // every restart) begins from the same states with one level saved.
    g_RenderStateManager.PopState(false);
    g_RenderStateManager.PushState();
    g_MainConsole->Output("Done RenderStateManager\n");
    ObjectLists_Init();
    g_MainConsole->Output("Done ObjectLists\n");
    if (!Extension_CallInitFunctions()) return;
    s_extensionsInitialised = true;
    g_MainConsole->Output("Done Extension_Initialize\n");
    // No room end has carried instances yet, so there are no persistent instances to release.
    (void)restart;

    if (PendingRoom == ROOM_PENDING_GAME_END || PendingRoom == ROOM_PENDING_FATAL_END) {
        g_MainConsole->Output("Game ended before loading first room\n");
        GameRunning = false;
        return;
    }
    if (PendingRoom == ROOM_PENDING_NONE || PendingRoom == ROOM_PENDING_RESTART) PendingRoom = Room_First();
    // A game without rooms starts none, and runs on without a room.
    if (PendingRoom < 0) {
        PendingRoom = ROOM_PENDING_NONE;
        return;
    }
    g_MainConsole->Output("About to startroom\n");
    Run_StartRoom(PendingRoom, true);
    if (PendingRoom >= 0) SwitchRoom(PendingRoom);
}

void Run_EndGame() {
    Run_EndRoom(true);
    g_CurrentRoomIndex = -1;
    if (s_extensionsInitialised) {
        s_extensionsInitialised = false;
        if (!Extension_CallFinalFunctions()) return;
    }
    GR_Window_SetCursor(0);
    g_RenderStateManager.Init();
    TimeSource_ClearCallLaters();
    GC_Collect(4);
}

void Game_Prepare() {
    GameSpeed_SetFPS(g_GameHeader.frameRate);
    g_GameState.score = 0;
    g_GameState.lives = -1;
    g_GameState.cursorSprite = -1;
    g_GameState.transitionKind = 0;
    GR_Window_SetCursor(g_GameOptions.showCursor ? 0 : -1);
}

void Run_StartRoom(int32_t index, bool newGame) {
    PendingRoom = ROOM_PENDING_NONE;
    if (newGame) IO_Clear();
    g_CurrentRoomIndex = index;
    if (newGame) PerformEventOnAll(EVENT_TYPE_OTHER, kOtherGameStart);
    PerformEventOnAll(EVENT_TYPE_OTHER, kOtherRoomStart);
}

void Run_EndRoom(bool gameEnding) {
    if (g_CurrentRoom == nullptr) return;
    // The room's last events reach every instance although a change is pending while they run.
    struct KeepPending {
        int32_t saved = PendingRoom;
        KeepPending() { PendingRoom = ROOM_PENDING_NONE; }
        ~KeepPending() { PendingRoom = saved; }
    } keep;
    PerformEventOnAll(EVENT_TYPE_OTHER, kOtherRoomEnd);
    if (gameEnding) PerformEventOnAll(EVENT_TYPE_OTHER, kOtherGameEnd);
}
