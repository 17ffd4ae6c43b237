// The tile map builtins of the layer family: finding, making and destroying tile map elements, their
// fields, reading and writing cells by cell and by room pixel, resizing, the two masks, drawing a
// whole map or one tile, and the tile-word builtins that work on a word alone. The layer family's
// registration (Function_Layer_Register) binds them in its rows.
//
// Each sets its default result, then checks its exact argument count (a script error; when the error
// is ignored it returns with the default), then finds its map: an element of kind 5 with the id of
// argument 0 (a tilemap handle gives its index) in Layer_GetTargetRoom. A map whose cells still lie
// encoded in the game data has them decoded before any cell is read or written. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

#define TILEMAP_BUILTIN(Name)                                                                                \
    void Name(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args)
TILEMAP_BUILTIN(F_LayerTilemapGetId);
TILEMAP_BUILTIN(F_LayerTilemapExists);
TILEMAP_BUILTIN(F_LayerTilemapCreate);
TILEMAP_BUILTIN(F_LayerTilemapDestroy);
TILEMAP_BUILTIN(F_TilemapTileset);
TILEMAP_BUILTIN(F_TilemapX);
TILEMAP_BUILTIN(F_TilemapY);
TILEMAP_BUILTIN(F_TilemapSet);
TILEMAP_BUILTIN(F_TilemapSetAtPixel);
TILEMAP_BUILTIN(F_TilemapGetTileset);
TILEMAP_BUILTIN(F_TilemapGetTileWidth);
TILEMAP_BUILTIN(F_TilemapGetTileHeight);
TILEMAP_BUILTIN(F_TilemapGetWidth);
TILEMAP_BUILTIN(F_TilemapGetHeight);
TILEMAP_BUILTIN(F_TilemapSetWidth);
TILEMAP_BUILTIN(F_TilemapSetHeight);
TILEMAP_BUILTIN(F_TilemapGetX);
TILEMAP_BUILTIN(F_TilemapGetY);
TILEMAP_BUILTIN(F_TilemapGet);
TILEMAP_BUILTIN(F_TilemapGetAtPixel);
TILEMAP_BUILTIN(F_TilemapGetCellXAtPixel);
TILEMAP_BUILTIN(F_TilemapGetCellYAtPixel);
TILEMAP_BUILTIN(F_TilemapClear);
TILEMAP_BUILTIN(F_DrawTilemap);
TILEMAP_BUILTIN(F_DrawTile);
TILEMAP_BUILTIN(F_TilemapSetGlobalMask);
TILEMAP_BUILTIN(F_TilemapGetGlobalMask);
TILEMAP_BUILTIN(F_TilemapSetMask);
TILEMAP_BUILTIN(F_TilemapGetMask);
TILEMAP_BUILTIN(F_TilemapGetFrame);
TILEMAP_BUILTIN(F_TileSetEmpty);
TILEMAP_BUILTIN(F_TileSetIndex);
TILEMAP_BUILTIN(F_TileSetFlip);
TILEMAP_BUILTIN(F_TileSetMirror);
TILEMAP_BUILTIN(F_TileSetRotate);
TILEMAP_BUILTIN(F_TileGetEmpty);
TILEMAP_BUILTIN(F_TileGetIndex);
TILEMAP_BUILTIN(F_TileGetFlip);
TILEMAP_BUILTIN(F_TileGetMirror);
TILEMAP_BUILTIN(F_TileGetRotate);
#undef TILEMAP_BUILTIN
