// The loaded game data image and the debug image beside it.
//
// The game data file is read whole and stays in memory for the run; loaders keep pointers into it
// rather than copying. Main thread only.
#pragma once

#include <cstdint>

// Records the loaded image (null forgets it). The image is not owned.
void GameData_SetImage(uint8_t* base, uint32_t size);
uint8_t* GameData_ImageBase();
uint32_t GameData_ImageSize();
// True when base <= p <= base + size of the loaded image (the end address included); no side effects.
bool GameData_Contains(const void* p);

// The debug image (the ".qxdebug" file beside the game data), not owned; null forgets it.
void GameData_SetDebugImage(uint8_t* base, uint32_t size);
// True when p lies in the debug image, end address included.
bool GameData_DebugContains(const void* p);
