#include "Files/Run/Run_Game.h"

#include "Files/Run/Run_FramePacing.h"

#include "Files/Base/Console.h"
#include "Linux/PlatformServices.h"

bool GameRunning = false;

void Run_Start() {
    Platform_ProcessMessages();
    g_MainConsole->Output("**********************************.\n");
    g_MainConsole->Output("Entering main loop.\n");
    g_MainConsole->Output("**********************************.\n");
    Platform_OnEnterMainLoop(0, "");
    FramePacing_Start();
}
