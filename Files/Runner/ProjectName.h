// The game's project name from the game data header. It names the save area and the cache
// directory, and the temporary directory of the next runner pass.
#pragma once

// Keeps a copy of name; null or "" forgets it. The header pass calls this. Main thread only.
void Game_SetProjectName(const char* name);
// The kept name, "" when the game has none. Main thread only.
const char* Game_GetProjectName();
