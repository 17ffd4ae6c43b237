// Where the runner, the game and the game's saves are: the platform layer's interface, which the
// Linux layer (Linux/PlatformPaths.cpp) implements. Main thread only.
#pragma once

#include <cstddef>

// The executable's path from the link "/proc/self/exe", read once and kept for the process
// ("ExeName= %s\n" on the main console). "" when the link cannot be read whole (after perror).
const char* Platform_GetExePath();
// Reads the symbolic link into a buffer of bufferSize bytes: a QxStrDup copy of its target, printing
// "ExeName= %s\n". A failure, or a target that fills the buffer (it may have been cut), calls perror
// with the link's name and gives a copy of "". Platform_GetExePath uses 4,096 bytes.
char* Platform_ReadExeLink(const char* linkPath, size_t bufferSize);
// The directory of the runner's executable with its trailing "/"; "" when unknown.
const char* Platform_GetProgramDirectory();

// The directory of the game data file with its trailing separator; "" until the runner settles the
// game file (Runner_SettleGamePath) and keeps its directory with Platform_SetGameDirectory. Null
// forgets it.
const char* Platform_GetGameDirectory();
void Platform_SetGameDirectory(const char* directory);

// The save-area prefix "$HOME/.config/<game name>//" (the name reduced to one safe path
// component), created with its parents and printed as "SavePrePend %s \n" on first use, then kept.
// "" and nothing kept while HOME or the game name is missing or empty, or the path would be too long.
const char* Platform_GetSaveDirectory();
// Forgets the kept save prefix, so that the next game of a relaunch gets its own.
void Platform_ForgetSaveDirectory();

// Forgets the kept executable path and save prefix (tests change HOME and the game name).
void Platform_ForgetPaths();
