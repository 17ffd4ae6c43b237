// Tile map cells as the game data stores them: a run-length block that a tile map read with its room
// points at until a live copy (or a builtin) needs the cells themselves.
//
// Encoding: runs one after another. A control byte c with bit 7 set is a repeat run: the next 4 bytes
// (little-endian) are one tile word filling (c & 0x7F) + 1 cells. With bit 7 clear it is a literal run
// of (c & 0x7F) tile words, 4 bytes each; 0 is a one-byte run of no cells. Main thread only.
#pragma once

#include <cstdint>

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
