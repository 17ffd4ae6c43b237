/*
 * Hands a prepared game over to the main loop in a fixed order: game start, frame pacing, platform
 * messages, log lines, time base, profiler.
 */
#include "Files/Run/Run_Game.h"

#include "Files/Base/Console.h"
#include "Files/Debug/Profiler.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_FramePacing.h"
#include "Files/Run/Run_Room.h"
#include "Files/Runner/GameData_Header.h"
#include "Platform/PlatformServices.h"
#include "Platform/Timing.h"

void Run_Start() {
    // A game already marked running skips only this block; the rest still runs.
    if (!GameRunning) {
        GameRunning = true;
        Run_StartGame(false);
    }
    FramePacing_Start();
    Platform_ProcessMessages();
    g_MainConsole->Output("**********************************.\n");
    g_MainConsole->Output("Entering main loop.\n");
    g_MainConsole->Output("**********************************.\n");
    Platform_OnEnterMainLoop(0, "");
    // Taken after the work above, so its time stays out of the first delta_time.
    g_FrameTimeBase = Timing_NowMicros();
    if (g_GameHeader.debugByte == 0) {
        if (g_pProfileDumpFileName != nullptr)
            Profiler_Start(g_pProfileDumpFileName, g_ProfileDumpInterval);
        else
            Profiler_Start(nullptr, 0);
    }
}
