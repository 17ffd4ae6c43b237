// The start-up and shutdown of one pass of the runner's restart loop: what calls into every
// subsystem before the game runs and after it ends. The state that carries between passes is in
// Files/Runner/Runner.h, included here. Main thread only.
#pragma once

#include "Files/Runner/Runner.h"

// Prepares process-wide tables before anything is loaded: the clock base, the CRC table, the
// temporary directory, the locale, the game globals' start values, the builtin variables. True when
// the runner can go on.
bool Runner_Init();
// The traced start-up sequence (its trace lines go to the debug console), ending with the loading
// and start of the game. A failure sets the exit code (g_ExitCode): kExitScreenFailed when the
// graphics device cannot start, 1 when the game cannot be loaded or prepared. A script exception that
// escapes it, like one escaping Runner_Init or Runner_FreeAll, is reported by VM_UnhandledException,
// which ends the process.
void Runner_StartUp();
// Loads the game and starts it: the main-console loading lines from "Variable_Global_Init()" to
// "Run_Start". False when loading or preparing failed.
bool Runner_LoadAndStartGame();
// The game's preparation steps with their main-console lines. False when one failed.
bool PrepareGame();
// Starts the graphics device on the game window with its trace lines (nothing to start while there is
// no window). False when it cannot start.
bool InitGraphics();
// Ends input at the end of a pass (the raw recording file is closed).
void Runner_EndIO();
// Releases every subsystem at the end of a pass.
void Runner_FreeAll();
// The end of a run that cannot go on (its X server is gone): what must not be lost or left behind of
// Runner_FreeAll, in its order and nothing else. The audio stops (its threads end before its buffers
// go), then the high scores, the files scripts left open and the open ini are written back, and the
// temporary directory goes. No game code runs, the window and GL are not touched and nothing else is
// freed: the caller ends the process at once (_exit), so that no static destructor runs beside
// threads of other subsystems. A step that fails, a script error included, is skipped. Main thread
// only.
void Runner_StopAndSaveForExit();
