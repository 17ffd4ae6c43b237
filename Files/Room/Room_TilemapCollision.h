// Collision tests against tile maps: a point, a rectangle, an ellipse, a line or an instance's mask
// against the cells of one tile-map element, named by its handle (the element id with the tile-map
// type). The collision and place builtins call them for tile-map targets.
//
// Every test starts alike. The room is the one the layer functions act on (Layer_GetTargetRoom); the
// element must exist there, be a tile map, have a layer and decoded cells, else the test is false.
// Its tile set must exist, else "<test>() - could not find tileset for this map" is raised (QxError)
// and the test is false; the tile set's sprite must exist and have frames, and the tile size must be
// above 0, else false. Cell (i, j) covers [origin x + i x tile width, + tile width) by the same in y,
// the origin being the element's position plus its layer's offset. Cell ranges are clamped to the map
// before any cell is read; a NaN or infinite coordinate reaches no cell.
//
// A cell's word, AND-ed with the map's mask and g_TilemapGlobalMask: bits 0..18 the tile index (0
// empty), bit 28 mirror, bit 29 flip, bits 30..31 a rotation (1, 2, 3). The index is resolved through
// the tile set's animation table, entry (int)(map frame) + index x frames per tile; an index at or
// above the tile count, an entry outside the table, or a resolved 0 is empty. The resolved tile lies
// in the tile set's sprite at column resolved mod (sprite width / tile width), row resolved div it.
//
// Precise tests read the tile set sprite's first mask through the tile quad (Tilemap_TileQuad).
// Each test appends the handle (as passed) to the list on a hit when a list is given. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Sprite/Sprite_Main.h"

class CBackground;
class CDS_List;
class CInstance;
class CRoom;
struct CLayerTilemapElement;
struct RValue;

// The tile of the cell word after the masks and the animation table; 0 when empty.
int32_t Tilemap_ResolveTile(const CLayerTilemapElement* map, const CBackground* tileset, uint32_t word);

// The image quad of a resolved tile in the tile set's sprite (tile width tw, height th, columns per
// sprite row), corners top-left, top-right, bottom-right, bottom-left, turned by the word's bits:
// mirror swaps the first two corners and the last two, flip the first and last and the middle two;
// then rotation 1 takes (3, 0, 1, 2) of that quad, rotation 2 (2, 3, 0, 1), rotation 3 (1, 2, 3, 0).
void Tilemap_TileQuad(int32_t resolved, uint32_t word, int32_t tw, int32_t th, int32_t columns, SpritePoint* quad);

// The point test; precise whenever the tile set's sprite uses a precise mask (prec is not read).
bool Tilemap_PointPlace(const RValue* handle, CDS_List* list, bool prec, float x, float y);
// The rectangle (corners in any order).
bool Tilemap_CollisionRect(const RValue* handle, CDS_List* list, bool prec, float x1, float y1, float x2, float y2);
// The ellipse inscribed in the box (corners in any order); missing tile sets are reported with the
// rectangle test's name.
bool Tilemap_CollisionEllipse(const RValue* handle, CDS_List* list, bool prec, float x1, float y1, float x2,
                              float y2);
// The line between the two points.
bool Tilemap_CollisionLine(const RValue* handle, CDS_List* list, bool prec, float x1, float y1, float x2, float y2);
// The instance's mask placed at (x, y). The instance ends at the position and with the box it had
// before the call, whatever the answer (also when an error is raised).
bool Tilemap_InstancePlace(CInstance* instance, const RValue* handle, CDS_List* list, bool prec, float x, float y);
