// Binding the game's native libraries at start-up: the packages' functions bound to the libraries,
// the runner interface each library is handed, the files' initialisers and finalisers, and the
// pre-graphics libraries of options.ini. It reads files, paths and the async event queue of the
// subsystems, so it sits above the extension calls of the virtual machine (Extension_Main.h). The
// game data loader reaches it through its hook table (GameDataCalls). Main thread only.
#pragma once

#include <cstdint>

struct QxRunnerInterface;
// Fills every slot of a runner interface table.
void Extension_FillRunnerInterface(QxRunnerInterface* table);

// Binds every package's functions (except "QuonGames" packages and script files), makes the per-id
// tables and calls each library's QxExtensionInitialise with a fresh runner interface. Returns the
// package count.
int32_t Extension_LoadAll();
// Runs each file's initialisation (finalisation) function: a script "mvl_Script_<name>" when there is
// one, else the native function. A missing function raises a script error and stops the walk.
bool Extension_CallInitFunctions();
bool Extension_CallFinalFunctions();

// The pre-graphics hook of options.ini: the first piece of the '|'-separated list that exists as a
// regular file in the bundle is opened and its entry is called with the argument text. With none,
// prints "Failed to initialized extension, tried files: %s.\n".
void Extension_LoadFromFileList(const char* files, const char* entry, const char* argument);
