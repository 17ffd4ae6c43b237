// Buffers on disk: a buffer's bytes are the file, with no header. Saving writes into the save area;
// loading reads the save area first, then the bundle. These live with the files and reach buffers
// only through IBuffer, since the core cannot reach the file layer.
#pragma once

#include <cstdint>

class IBuffer;

// Writes the used range (offset clamped into the used bytes, a negative size meaning all of them, the
// size cut at the used size) as the save-area file of name; an empty range writes an empty file.
// True when the file was written.
bool Buffer_Save(const IBuffer* buffer, const char* name, int32_t offset, int32_t size);
// Reads the whole file of name (save area, else bundle) and copies count of its bytes (negative: all)
// from sourceOffset to destinationOffset: a grow buffer grows to hold them, a wrap buffer takes them
// around its end, any other buffer keeps its size and takes what fits. False, with the buffer
// untouched, for a null buffer or name, an "http://" or "https://" name or a file that cannot be read.
bool Buffer_Load(IBuffer* buffer, const char* name, int32_t sourceOffset, int32_t count, int32_t destinationOffset);
