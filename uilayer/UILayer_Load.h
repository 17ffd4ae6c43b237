// The UI-layer chunk ("UILR"): a count and the offsets of the root nodes, one UI layer per root.
// Only the list is read so far; the layers are made when the UI layers themselves arrive.
#pragma once

#include <cstdint>

// Checks the root list (count and offsets inside the chunk, every root inside the game data) and
// keeps it. False (GameData_GetError) when it does not fit.
bool UILR_Load(uint32_t dataOffset, uint32_t size);
// The roots kept by the last load.
int32_t UILayer_RootCount();
void UILayer_FreeRoots();
