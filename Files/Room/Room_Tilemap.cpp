/*
 * Turns the run-length cell block of the game data into plain arrays of tile words, and resizes
 * and looks up maps built on them. A map's cell pointer tells its state by where it points: inside
 * the game-data image it is still encoded and not owned, elsewhere it is an array the map owns.
 * Code that indexes or frees the cells must have them decoded first, which Tilemap_Resize does for
 * itself.
 */
#include "Files/Room/Room_Tilemap.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "Files/Background/Background_Main.h"
#include "Files/Base/Console.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/GameImage.h"
#include "Files/Room/Room_Layers.h"
#include "Platform/MemoryManager.h"

namespace {

// One run at the front of the bytes: its cell count and length; false when its bytes are not all
// there.
bool ReadRun(const uint8_t* at, uint64_t left, int32_t* cells, uint64_t* length) {
    if (left < 1) return false;
    const uint8_t c = at[0];
    // 0x83 is a repeat run of 4 cells in 5 bytes; 0x03 is a literal run of 3 cells in 1 + 12 = 13
    // bytes.
    if ((c & 0x80) != 0) {
        *cells = (c & 0x7F) + 1;
        *length = 5;
    } else {
        *cells = c;
        *length = 1 + 4 * uint64_t(c);
    }
    // Checked against what is left, so a caller may read the whole run once this returns true.
    return *length <= left;
}

uint32_t Word(const uint8_t* at) {
    uint32_t w;
    memcpy(&w, at, 4);
    return w;
}

} // namespace

RunLengthExtent Layer_MeasureRunLength(const uint8_t* block, uint64_t available, int64_t cellCount) {
    RunLengthExtent extent{0, 0, cellCount <= 0};
    if (block == nullptr) return extent;
    // A run of no cells still takes one byte, so the walk ends even on a block of zeros.
    while (extent.cells < cellCount) {
        int32_t cells = 0;
        uint64_t length = 0;
        if (!ReadRun(block + extent.bytes, available - extent.bytes, &cells, &length)) return extent;
        extent.cells += cells;
        extent.bytes += length;
    }
    extent.complete = true;
    return extent;
}

uint32_t* Layer_DecodeRunLength(const uint8_t* block, uint64_t available, int64_t cellCount) {
    if (cellCount <= 0) return nullptr;
    // Literal runs are copied whole: their little-endian words are the host's.
    static_assert(std::endian::native == std::endian::little, "cells are stored little-endian");
    auto* cells =
        static_cast<uint32_t*>(MemoryManager::Alloc(uint64_t(cellCount) * 4, __FILE__, __LINE__, false));
    int64_t got = 0;
    uint64_t at = 0;
    while (got < cellCount && block != nullptr) {
        int32_t count = 0;
        uint64_t length = 0;
        if (!ReadRun(block + at, available - at, &count, &length)) break;
        const uint8_t* run = block + at;
        // A run reaching past the last cell is counted whole but written only up to it.
        const int64_t kept = std::min<int64_t>(count, cellCount - got);
        if ((run[0] & 0x80) != 0) {
            std::fill_n(cells + got, kept, Word(run + 1));
        } else {
            memcpy(cells + got, run + 1, size_t(kept) * 4);
        }
        // The full count is added although fewer cells may be written. With 10 cells wanted and 8
        // done, a run of 5 writes 2 and makes got 13, which ends the loop and prints a remainder
        // of -3.
        got += count;
        at += length;
    }
    // Cells the runs do not reach are empty.
    if (got < cellCount) memset(cells + got, 0, size_t(cellCount - got) * 4);
    if (got != cellCount)
        g_MainConsole->Output("size mismatch got %d expected %d - sz=%d\n", int32_t(got), int32_t(cellCount),
                              int32_t(cellCount - got));
    return cells;
}

uint64_t Layer_ImageBytesFrom(const void* p) {
    const uint8_t* base = GameData_ImageBase();
    if (base == nullptr || p == nullptr || !GameData_Contains(p)) return 0;
    return uint64_t(base + GameData_ImageSize() - static_cast<const uint8_t*>(p));
}

void Tilemap_EnsureDecoded(CLayerTilemapElement* map) {
    // After decoding, the pointer is outside the image, so a second call does nothing.
    if (map->m_pCells == nullptr || !GameData_Contains(map->m_pCells)) return;
    // A map without a positive size asks for 0 cells; the decoder then returns null, which
    // replaces the image pointer.
    const int64_t cells = map->m_width > 0 && map->m_height > 0 ? int64_t(map->m_width) * map->m_height : 0;
    const auto* encoded = reinterpret_cast<const uint8_t*>(map->m_pCells);
    map->m_pCells = Layer_DecodeRunLength(encoded, Layer_ImageBytesFrom(encoded), cells);
}

bool Tilemap_Resize(CLayerTilemapElement* map, int32_t width, int32_t height) {
    // This comes before decoding, so a call with the current size leaves encoded cells encoded.
    if (width == map->m_width && height == map->m_height) return true;
    width = std::max(width, 1);
    height = std::max(height, 1);
    // The limit is 536870911 cells: 32768 x 16384 is one more and is refused, before anything in
    // the map changes.
    if (int64_t(width) * height > kMaxTilemapCells) return false;
    // Must precede the copy and the free below: encoded bytes are not rows of cells, and the image
    // is not the map's to free.
    Tilemap_EnsureDecoded(map);
    auto* cells = static_cast<uint32_t*>(
        MemoryManager::Alloc(uint64_t(width) * uint64_t(height) * 4, __FILE__, __LINE__, true));
    if (map->m_pCells != nullptr) {
        // Old sizes are held at 0 or more, so a negative one cannot become a huge copy length.
        // Rows are copied singly because the stride changes: from width 3 to 5, row 1 moves from
        // word 3 to word 5.
        const int32_t rows = std::min(std::max(map->m_height, 0), height);
        const int32_t columns = std::min(std::max(map->m_width, 0), width);
        for (int32_t row = 0; row < rows; ++row)
            memcpy(cells + int64_t(row) * width, map->m_pCells + int64_t(row) * map->m_width,
                   size_t(columns) * 4);
        QxFree(map->m_pCells);
    }
    map->m_pCells = cells;
    map->m_width = width;
    map->m_height = height;
    return true;
}

namespace {

// floor(p x (1 / size)) in single precision; p is already known to lie in [0, size x count).
int32_t CellOf(float p, int32_t size) {
    // Multiplying by the rounded reciprocal can differ from a division in the last bit, so do not
    // swap one for the other.
    const float reciprocal = 1.0f / float(size);
    const float cell = std::floor(p * reciprocal);
    // Below 2^31 for every map within the cell limit; held there all the same.
    return cell < 2147483648.0f ? int32_t(cell) : INT32_MAX;
}

} // namespace

bool Tilemap_CellAtPixel(const CLayerTilemapElement* map, const CLayer* layer, const CBackground* tileset,
                         float x, float y, int32_t* cx, int32_t* cy) {
    const int32_t tw = tileset->m_tileWidth, th = tileset->m_tileHeight;
    if (tw <= 0 || th <= 0) return false;
    const float px = x - (map->m_x + layer->m_xoffset);
    const float py = y - (map->m_y + layer->m_yoffset);
    // Written so that NaN fails every test.
    if (!(px >= 0.0f && py >= 0.0f)) return false;
    // The far edge is exclusive: with 16-pixel tiles and a width of 10, 159.5 passes and 160 does
    // not.
    if (!(px < float(int64_t(tw) * map->m_width) && py < float(int64_t(th) * map->m_height))) return false;
    *cx = CellOf(px, tw);
    *cy = CellOf(py, th);
    return true;
}
