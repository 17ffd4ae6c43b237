// The sequence and animation-curve chunks of the game data file. Each chunk body is a leading word,
// a record count and one file offset per record; a record offset of 0 gives an asset with its
// defaults in its slot. Every read goes through the bounds-checked image reader and every text kept
// is copied, so nothing refers into the image afterwards. A record, count, text or nested part that
// lies outside the image is a load error naming the chunk ("Error on load"), never a read outside it.
#pragma once

#include <cstdint>

struct GameDataReader;
class CAnimCurve;

// Reads the sequence chunk into the sequence table: record i takes slot i, marked as made in the
// game's project. False with the load error set when a record does not read.
bool SEQN_Load(uint32_t dataOffset, uint32_t dataSize);
// Reads the animation-curve chunk into the curve table the same way.
bool ACRV_Load(uint32_t dataOffset, uint32_t dataSize);

// Reads an embedded curve record (no name) at *pos and moves *pos past it; entered in the curve
// table when addToTable is set. Null with the load error set when it does not read.
CAnimCurve* AnimCurve_ReadEmbedded(const GameDataReader& reader, uint64_t* pos, bool addToTable);

// Installs the sprites' sequence calls (g_SpriteSequenceCalls): the sequence record a sprite record
// carries is read here, and the sprite reads its playback speed and origin and keeps it alive.
void Sequence_InstallSpriteCalls();
