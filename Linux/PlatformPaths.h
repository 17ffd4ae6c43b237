// Where the runner, the game and the game's saves are.
#pragma once

// The executable's path, read once from /proc/self/exe; "" when it cannot be read.
const char* Platform_GetExePath();
// The directory of the runner's executable with its trailing "/"; "" when unknown.
const char* Platform_GetProgramDirectory();

// The directory of the game data file with its trailing separator; "" until the runner settles the
// game file and keeps its directory with Platform_SetGameDirectory.
const char* Platform_GetGameDirectory();
void Platform_SetGameDirectory(const char* directory);

// The save-area prefix "$HOME/.config/<game name>//" (the name reduced to one safe path
// component), created with its parents and printed as "SavePrePend %s \n" on first use, then kept.
// "" and nothing kept while HOME or the game name is missing or empty, or the path would be too long.
const char* Platform_GetSaveDirectory();

// Forgets the kept executable path and save prefix (tests change HOME and the game name).
void Platform_ForgetPaths();
