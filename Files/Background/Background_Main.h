// The background table: the game's tile sets (the background itself is Background_Class.h), read
// from the BGND chunk's record list, and their textures made when graphics start. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Background/Background_Class.h"

struct BackgroundTable {
    int32_t count;
    CBackground** items; // count entries, null for an empty slot
};
extern BackgroundTable g_Backgrounds;

// The tile set, or null outside the table or for an empty slot.
CBackground* Background_Get(int32_t index);

// True when index names a background.
bool Background_Exists(int32_t index);
int32_t Background_Count();
// Reads the BGND chunk's checked record list (kept by the chunk pass): count u32 offsets, 0 for an
// empty slot. The table is replaced; false (the error set) when a record is outside the image, with
// the table left empty. No list: an empty table, true.
bool BGND_Load();
// Every background's texture made anew and its texture-page entry prepared.
void Tileset_InitTextures();
// Deletes every background and empties the table.
void Background_FreeAll();
