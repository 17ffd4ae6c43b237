// Assets by name: the lookup that turns a name into an asset index and kind, and back.
#pragma once

#include <cstdint>

// Asset kinds.
enum AssetKind : int32_t {
    ASSET_OBJECT = 0,
    ASSET_SPRITE = 1,
    ASSET_SOUND = 2,
    ASSET_ROOM = 3,
    ASSET_PATH = 4,
    ASSET_SCRIPT = 5, // scripts and builtin functions
    ASSET_FONT = 6,
    ASSET_TIMELINE = 7,
    ASSET_SHADER = 8,
    ASSET_SEQUENCE = 9,
    ASSET_ANIMCURVE = 10,
    ASSET_PARTICLE_SYSTEM = 11,
    ASSET_TILEMAP = 12,
    ASSET_TILESET = 13,
};

// The index of the first asset with that name (exact, case-sensitive) and its kind; -1 (kind left
// untouched) when none. The tables are searched in a fixed order: objects, sprites, sounds, tile sets,
// paths, fonts, timelines, scripts (id 100000 + index), builtin functions (their index), rooms, shaders,
// sequences, animation curves, particle systems; the first hit wins.
int32_t Asset_FindByName(const char* name, int32_t* kind);
// The asset's name, or null when there is no such asset. Kind 5: an index below 100000 is a builtin
// function's, from 100000 a script's id. Tile maps have no names.
const char* Asset_GetName(int32_t index, int32_t kind);
