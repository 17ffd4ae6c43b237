// Texture groups: the game data sorts its texture pages into groups. The default group ("__Qx__")
// and any group of load type 0 live inside the game file; a dynamic group (load type 1) keeps its
// pages in files of their own, named after the group, that are read, decoded and uploaded only when
// asked for (the texture-load manager).
//
// The group chunk ("TGIN") is read once per loaded game: u32 version (above 1: the chunk is not used
// and the table stays empty), u32 group count, one u32 offset per group to a record of eight u32
// {name, directory (0: none), extension (0: none), load type, texture list, sprite list, font list,
// tile-set list}; each list is a u32 count then that many int32 indices. Every offset, text and list
// is checked against the image before anything is kept: a fault is a load error naming the chunk.
//
// A group's texture list names pages in page order until the page chunk has been read, then texture
// slots (GR_TextureGroup_RemapTextureIds). Main thread only.
#pragma once

#include <cstdint>

struct TextureGroup {
    const char* name = nullptr;      // in the game data; compared without regard to case
    const char* directory = nullptr; // of its page files, null or empty for none
    const char* extension = nullptr; // of its page files, null for none
    int32_t loadType = 0;            // 0: inside the game file; 1: dynamic (separate page files)
    bool loaded = true;              // every page of the group is resident
    bool fetched = false;            // ... and uploaded
    bool failed = false;             // reading or decoding some page's file failed
    int32_t textureCount = 0;
    int32_t spriteCount = 0;
    int32_t fontCount = 0;
    int32_t tilesetCount = 0;
    int32_t* textures = nullptr;       // own copy (memory manager); texture slots once remapped
    const int32_t* sprites = nullptr;  // in the game data (unaligned reads: use TextureGroup_ListEntry)
    const int32_t* fonts = nullptr;    // in the game data
    const int32_t* tilesets = nullptr; // in the game data
};

struct TextureGroupTable {
    TextureGroup* items = nullptr; // count groups (memory manager, or a test's own array)
    int32_t count = 0;
};
extern TextureGroupTable g_TextureGroups;

// Reads the group chunk at dataOffset (dataSize bytes) of the loaded image; false, with the load
// error set, for counts, offsets, texts or lists outside the image. When the pages were read already
// the lists are remapped and the pages told their group at once.
bool TGIN_Load(uint32_t dataOffset, uint32_t dataSize);
// Frees the table that TGIN_Load made (a table installed by a test is only forgotten).
void TextureGroup_Free();

// After the page chunk: every texture-list entry naming a page (0 .. page count - 1) becomes that
// page's texture slot. Runs once per loaded table.
void GR_TextureGroup_RemapTextureIds();
// After the remap: every listed page learns its group (groupIndex), and pages of groups whose name
// starts with "__Qx__" are marked as of the default group.
void TextureGroup_AssignTextures();

// The group of index, null outside the table.
TextureGroup* TextureGroup_Get(int32_t index);
// The first group whose name equals name regardless of letter case (its index into *index when not
// null), null when none or for a null name.
TextureGroup* TextureGroup_FindByName(const char* name, int32_t* index);
// The first group whose texture list holds the texture slot, null when none.
TextureGroup* TextureGroup_FindByTexture(int32_t texture);
// Whether the group's texture list names the texture slot.
bool TextureGroup_Lists(const TextureGroup& group, int32_t texture);
// Entry i of a list that may lie unaligned in the game data.
int32_t TextureGroup_ListEntry(const int32_t* list, int32_t i);

// Recomputes loaded, fetched and failed from the group's pages. A list entry that names no texture
// in use marks the group failed as well as not loaded: no load could ever complete it.
void TextureGroup_RefreshStatus(int32_t index);
// -1 for a bad index; 3 fetched; 2 loaded; 1 while a group request for it is pending; else 0.
// Without a load manager: -1 unless fetched.
int32_t TextureGroup_GetStatus(int32_t index);
// Whether name is that of a default group (its name starts "__Qx__").
bool TextureGroup_IsDefaultName(const char* name);
