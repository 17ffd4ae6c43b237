// Tile map cells as the game data stores them: a run-length block that a tile map read with its room
// points at until a live copy (or a builtin) needs the cells themselves.
//
// Encoding: runs one after another. A control byte c with bit 7 set is a repeat run: the next 4 bytes
// (little-endian) are one tile word filling (c & 0x7F) + 1 cells. With bit 7 clear it is a literal run
// of (c & 0x7F) tile words, 4 bytes each; 0 is a one-byte run of no cells.
//
// Also the tile word every cell holds, the one cell limit of loaded, script-made and resized maps,
// and what the tile map builtins share below the builtin table: decoding a map in place, resizing it
// and finding the cell under a room pixel. Main thread only.
#pragma once

#include <cstdint>

class CBackground;
class CLayer;
struct CLayerTilemapElement;

// A tile word: bits 0..18 the tile index in the tile set (0 is the empty tile), bit 28 mirror, bit 29
// flip, bit 30 rotate; bits 19..27 and 31 are carried unchanged.
constexpr uint32_t kTileIndexMask = 0x0007FFFF;
constexpr uint32_t kTileMirror = 0x10000000;
constexpr uint32_t kTileFlip = 0x20000000;
constexpr uint32_t kTileRotate = 0x40000000;
// What bits 0..18 leave of a word: tile_set_index and tile_set_empty keep these.
constexpr uint32_t kTileFlagsMask = 0xFFF80000;

// The most cells a tile map may have, loaded or made or resized: its cells in bytes stay within int32.
constexpr int64_t kMaxTilemapCells = INT32_MAX / 4;

// How far the runs of a block reach when walked until cellCount cells are described (or the bytes
// end): the cells described and the bytes taken; complete when the runs described cellCount or more
// cells before the bytes ran out.
struct RunLengthExtent {
    int64_t cells;
    uint64_t bytes;
    bool complete;
};
RunLengthExtent Layer_MeasureRunLength(const uint8_t* block, uint64_t available, int64_t cellCount);

// The cells of the block decoded into a new owned array of cellCount words (memory manager), or null
// when cellCount is 0 or less. At most cellCount cells are written and nothing is read past the
// available bytes; cells the runs do not reach stay 0. Runs that describe more cells than cellCount
// print "size mismatch got %d expected %d - sz=%d\n" (cells described, cellCount, the negative
// remainder) on the main console, as do runs cut short by the end of the bytes (positive remainder).
uint32_t* Layer_DecodeRunLength(const uint8_t* block, uint64_t available, int64_t cellCount);

// The bytes of the loaded game data from p to its end; 0 when p is not inside it.
uint64_t Layer_ImageBytesFrom(const void* p);

// A map whose cells still point at their encoded block in the game-data image gets them decoded into
// an owned array (with the decoder's size-mismatch line); the image is never written. Owned or null
// cells are left alone.
void Tilemap_EnsureDecoded(CLayerTilemapElement* map);

// Gives the map width x height cells (each 0 or less taken as 1), keeping the cells the old and the
// new rectangle share and zeroing the rest; the current size keeps the same array. False, with the
// map untouched, when width x height exceeds kMaxTilemapCells. Encoded cells are decoded first.
bool Tilemap_Resize(CLayerTilemapElement* map, int32_t width, int32_t height);

// The cell under room pixel (x, y) of a map on layer (offsets added) with that tile set's tile size,
// all in single precision: the pixel relative to the map, then the reciprocal of the tile size
// first, floored. *cx and *cy are as computed (they can reach width or height at the far edge).
// False when the pixel is outside the map (NaN and infinities included) or the tile size is not
// positive.
bool Tilemap_CellAtPixel(const CLayerTilemapElement* map, const CLayer* layer, const CBackground* tileset,
                         float x, float y, int32_t* cx, int32_t* cy);
