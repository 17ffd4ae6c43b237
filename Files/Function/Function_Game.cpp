/*
 * Lets a script end the game; the exit code is stored before the test for running game-end
 * scripts, so a call from those scripts can still change it.
 */
#include "Files/Function/Function_Game.h"

#include "Files/Base/Console.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_Instance.h"
#include "Files/Run/Run_Commands.h"

void F_GameEnd(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc >= 1) g_GameEndExitCode = QxGetInt32(args, 0);
    if (g_GameEndScriptsRunning) return;
    Command_GameEnd();
    g_MainConsole->Output("###game_end###%d\n", g_GameEndExitCode);
}

void Function_Game_Register() {
    Function_Instance_Register();
    Function_Add("game_end", F_GameEnd, -1, true);
}
