// Where the game data file of a pass is. Main thread only.
#pragma once

// Settles the game data file at the start of a pass. On the first pass when no -game was given:
// prints "-game not provided, defaulting to game.unx\n", takes "assets/game.unx" and changes to the
// executable's directory ("Error changing directory to %s: %s\n" when that fails; the pass goes
// on). Then resolves the game path with realpath: "Game path: %s\n" and the absolute path replaces
// the game path, whose directory becomes the game directory (Platform_SetGameDirectory); or
// "Error resolving game path: %s\n" and the game directory "assets/".
void Runner_SettleGamePath(bool firstPass);
// The same with the executable's path given (null: Platform_GetExePath, asked only when needed).
void Runner_SettleGamePathFrom(bool firstPass, const char* exePath);
