// The smallest game data file the runner loads: a FORM holding one header chunk (version 17, a
// 640 x 480 window, no rooms, 60 frames a second).
#pragma once

#include <string>

std::string MinimalGameData();

// Writes MinimalGameData() to <directory>/game.unx and makes it the game path (g_pGameFileName).
void InstallMinimalGame(const std::string& directory);
