/*
 * The room and game commands leave a request in PendingRoom, which holds either a room index or
 * one of the ROOM_PENDING codes, so a later writer replaces an earlier one. Away from the ends of
 * the room order, the relative moves go through Command_RoomGoto, which refuses to replace a
 * pending end. Restarting and ending the game write without that check. The latch over the
 * game-end scripts stays set until Command_GameEndReset, which must run before another game in the
 * same process.
 */
#include "Files/Run/Run_Commands.h"

#include "Files/Base/Console.h"
#include "Files/Code/CCode.h"
#include "Files/Debug/DebugMessages.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Runner/GameData.h"
#include "Files/Runner/GameData_Header.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RunnerState.h"

int32_t g_GameEndExitCode = 0;
bool g_GameEndScriptsRunning = false;

namespace {
// The game-end scripts run only once.
bool g_gameEndScriptsSpent = false;
} // namespace

namespace {

// A pending restart is not one of the two codes tested, so a room asked for after a restart
// replaces it.
bool GameEnding() {
    if (PendingRoom != ROOM_PENDING_GAME_END && PendingRoom != ROOM_PENDING_FATAL_END) return false;
    g_MainConsole->Output("Unable to change room when exiting the game\n");
    return true;
}

// The game ends after the frame; the end is asked for before the error is raised, so that a script
// that catches the error leaves no room index pending that names no room.
void EndWithError(const char* message, int32_t room, bool withRoom) {
    PendingRoom = ROOM_PENDING_FATAL_END;
    if (withRoom)
        QxError("%s%d", message, room);
    else
        QxError("%s", message);
}

} // namespace

void Command_RoomGoto(int32_t room) {
    if (GameEnding()) return;
    // Set before the room is checked, so a bad index resets it too.
    g_GameState.transitionKind = 0;
    if (!Room_Exists(room)) {
        EndWithError("Unexisting room number: ", room, true);
        return;
    }
    PendingRoom = room;
}

void Command_RoomPrevious() {
    if (CurrentRoomIndex == Room_First()) {
        EndWithError("Moving to previous room before the first room.", 0, false);
        return;
    }
    Command_RoomGoto(Room_Previous(CurrentRoomIndex));
}

void Command_RoomNext() {
    if (CurrentRoomIndex == Room_Last()) {
        EndWithError("Moving to next room after the last room.", 0, false);
        return;
    }
    Command_RoomGoto(Room_Next(CurrentRoomIndex));
}

void Command_RoomRestart() {
    Command_RoomGoto(CurrentRoomIndex);
}

void Command_GameRestart() {
    PendingRoom = ROOM_PENDING_RESTART;
    if (g_GameHeader.debugByte == 0) Debug_QueueMessage(2, "Game restarted");
}

void Command_GameEnd() {
    if (!g_gameEndScriptsSpent) {
        // Set before the loop: a game_end called from one of the scripts skips this block and only
        // sets PendingRoom, instead of running the scripts again from inside themselves.
        g_gameEndScriptsSpent = true;
        // Cleared however the scripts end (a script error unwinds through here).
        struct Running {
            Running() { g_GameEndScriptsRunning = true; }
            ~Running() { g_GameEndScriptsRunning = false; }
        } running;
        auto* global = reinterpret_cast<CInstance*>(g_GlobalObject);
        const int32_t count = GameData_GameEndScriptCount();
        for (int32_t i = 0; i < count; ++i) {
            CCode code(GameData_GetGameEndScript(i), 0);
            RValue result;
            RValue_SetUndefined(&result);
            RValueRelease release{&result};
            Code_Execute(global, global, &code, &result, 0);
        }
    }
    // Written after the scripts, so a room one of them asked for gives way to the end.
    PendingRoom = ROOM_PENDING_GAME_END;
}

void Command_GameEndReset() {
    g_gameEndScriptsSpent = false;
    g_GameEndScriptsRunning = false;
    g_GameEndExitCode = 0;
}
