#include "Files/Function/Function_Game.h"

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Run/Run_Commands.h"

namespace {

void EndGame(const RValue* exitCode) {
    if (exitCode != nullptr) g_GameEndExitCode = QxGetInt32(exitCode, 0);
    if (g_GameEndScriptsRunning) return;
    Command_GameEnd();
    g_MainConsole->Output("###game_end###%d\n", g_GameEndExitCode);
}

} // namespace

void F_GameEnd(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    EndGame(argc >= 1 ? args : nullptr);
}

void Game_EndDirect(int32_t argc, RValue** args) {
    EndGame(argc >= 1 && args != nullptr ? args[0] : nullptr);
}

void Function_Game_Register() {
    Function_Add("game_end", F_GameEnd, -1, true);
}
