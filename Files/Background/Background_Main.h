// The background table: the game's tile sets (the background itself is Background_Class.h), read
// from the BGND chunk's record list, with a parallel array of their names (owned copies, kept by the
// loader beside the table), and their textures made when graphics start. A table installed from
// elsewhere (g_Backgrounds set directly) reads as nameless. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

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
// The background's name, "<undefined>" when the index is out of range, the slot is empty or the
// background has no name.
const char* Background_GetName(int32_t index);
// The lowest index whose background has exactly that name (bytes, case-sensitive); -1 when none.
int32_t Background_FindByName(const char* name);
// The same, for a caller that already holds the name's `HashCString`.
int32_t Background_FindByName(const char* name, uint32_t hash);
// Hands visit(context, name) every name the lookup above can answer to (for the asset search's
// directory of every table's names).
void Background_ForEachName(void (*visit)(void* context, const char* name), void* context);
// Appends, in ascending order, the index of every slot that holds a background.
void Background_GetIds(std::vector<int32_t>* ids);
// Reads the BGND chunk's checked record list (kept by the chunk pass): count u32 offsets, 0 for an
// empty slot. The table is replaced; each background keeps a copy of the name its record's first
// word points at (0: none). False (the error set) when a record or its name is outside the image,
// with the table left empty. No list: an empty table, true.
bool BGND_Load();
// Every background's texture made anew and its texture-page entry prepared.
void Tileset_InitTextures();
// Deletes every background (its texture too) and empties the table with its names.
void Background_FreeAll();
// Game end, after the texture table's shutdown released every texture: the names and the backgrounds
// (bitmap, own texture-page entry) are freed without touching their textures, and the table emptied.
void Background_Shutdown();
