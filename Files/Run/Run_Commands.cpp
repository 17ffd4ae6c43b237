#include "Files/Run/Run_Commands.h"

#include "Files/Base/Console.h"
#include "Files/Code/CCode.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RunnerState.h"
#include "Files/Instance/GC.h"
#include "Files/Room/Room_Main.h"
#include "Files/Runner/GameData.h"

int32_t g_GameEndExitCode = 0;
bool g_GameEndScriptsRunning = false;

namespace {
// The game-end scripts run only once.
bool g_gameEndScriptsSpent = false;
} // namespace

void Command_RoomGoto(int32_t room, int32_t) {
    if (PendingRoom == ROOM_PENDING_GAME_END || PendingRoom == ROOM_PENDING_FATAL_END) {
        g_MainConsole->Output("Unable to change room when exiting the game\n");
        return;
    }
    if (!Room_Exists(room)) {
        g_MainConsole->Output("Unexisting room number: %d\n", room);
        PendingRoom = ROOM_PENDING_FATAL_END;
        return;
    }
    PendingRoom = room;
}

void Command_GameEnd() {
    if (!g_gameEndScriptsSpent) {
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
    PendingRoom = ROOM_PENDING_GAME_END;
}

void Command_GameEndReset() {
    g_gameEndScriptsSpent = false;
    g_GameEndScriptsRunning = false;
    g_GameEndExitCode = 0;
}
