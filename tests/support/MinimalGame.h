// The smallest game data file the runner loads: a FORM holding one header chunk (version 17, a
// window of width x height, 640 x 480 unless given, no rooms, 60 frames a second).
#pragma once

#include <cstdint>
#include <string>

std::string MinimalGameData(int32_t width = 640, int32_t height = 480);

// Writes MinimalGameData() to <directory>/game.unx and makes it the game path (g_pGameFileName).
void InstallMinimalGame(const std::string& directory, int32_t width = 640, int32_t height = 480);
