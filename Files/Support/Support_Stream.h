// Memory streams: a growable byte buffer with one read/write position.
//
// The data structures save and load their contents through streams as hexadecimal text, and sprite
// loading reads typed values and zlib-compressed sections from them. Stored forms are little-endian:
// int32 and bool take 4 bytes (a bool is its byte and three zeros), int64 and double 8, a text is a
// uint32 length followed by its bytes without terminator, and a nested stream or compressed section
// is a uint32 length followed by that many bytes.
//
// Stream contents usually come from data files, so every read is bounded by the bytes left: a typed
// read that needs more than remains returns 0 without moving, and lengths read from the data never
// reach past the end. A stream belongs to one thread at a time; nothing here locks.
#pragma once

#include <cstdint>

struct Stream {
    bool borrowed;    // the data belongs to someone else: never freed or reallocated by this stream
    int64_t size;     // bytes held (growth makes it larger than what was written; the extra is zero)
    int64_t position; // where the next read or write happens
    uint8_t* data;
};

// Not borrowed, position 0; size bytes of zeroed data (null data when size is 0 or less).
void Stream_Init(Stream* s, int64_t size);
// Frees the data unless borrowed; data null and size 0 afterwards.
void Stream_Free(Stream* s);
// Frees the data unless borrowed, then the stream object itself (made with new).
void Stream_Delete(Stream* s);
// Makes the stream a borrowed view of the given memory, position 0. Data the stream owned before is
// freed.
void Stream_Wrap(Stream* s, void* data, int64_t size);

int32_t Stream_GetSize(const Stream* s);
int64_t Stream_GetPosition(const Stream* s);
void Stream_SetPosition(Stream* s, int64_t position);
uint8_t* Stream_GetData(const Stream* s);

// origin 0: from the start, 1: from the position, 2: from the size; any other origin leaves the
// position. The position never goes below 0. Returns the new position.
int64_t Stream_Seek(Stream* s, int64_t offset, int origin);

// Writes grow the data first (to the larger of twice the size and position + bytes needed, the new
// part zero-filled). A borrowed stream that has to grow copies its data into memory of its own and
// stops being borrowed. Each write returns the bytes written, 0 when growth failed (nothing stored).
int64_t Stream_WriteBytes(Stream* s, const void* bytes, int64_t n);
int64_t Stream_Reserve(Stream* s, int64_t n);
int64_t Stream_WriteInt32(Stream* s, int32_t value);
int64_t Stream_WriteInt64(Stream* s, int64_t value);
int64_t Stream_WriteDouble(Stream* s, double value);
int64_t Stream_WriteBool(Stream* s, bool value);
// A null text is written as length 0.
int64_t Stream_WriteString(Stream* s, const char* text);

// Copies min(n, bytes left) bytes and advances; returns the count.
int64_t Stream_ReadBytes(Stream* s, void* buffer, int64_t n);
int32_t Stream_ReadInt32(Stream* s);
int64_t Stream_ReadInt64(Stream* s);
double Stream_ReadDouble(Stream* s);
bool Stream_ReadBool(Stream* s);
// A new zero-terminated text (free with MemoryManager::Free) holding min(length, bytes left) bytes;
// null for a length of 0 or when no length can be read.
char* Stream_ReadString(Stream* s);
// Reads a uint32 length and moves past that many bytes (never past the size). Returns the position.
int64_t Stream_SkipBlock(Stream* s);

// n = 0: appends the source's whole data at the stream's position and moves the source to its end.
// n > 0 with borrow: the stream becomes a borrowed view of the next n bytes of the source (at most
// what the source has left); without borrow: copies that many bytes. Returns the bytes taken.
int64_t Stream_CopyFrom(Stream* s, Stream* source, int64_t n, bool borrow);
// Reads a uint32 length and copies that many bytes (at most what is left) into a new owning stream
// at position 0 (free with Stream_Delete).
Stream* Stream_ReadStream(Stream* s);

// Reads a compressed section (uint32 length, then zlib data) and returns a new stream at position 0
// holding the inflated bytes, or null when the section is truncated or corrupt.
Stream* Stream_ZDecompress(Stream* s);
// Deflates the source's whole data and appends it to the destination as a compressed section.
// The source's position is kept. False when compression or growth failed.
bool Stream_ZCompress(Stream* destination, Stream* source);

// Writes the stream's data to the path ("wb"). False without data or when the file cannot be written.
bool Stream_SaveFile(const Stream* s, const char* path);
// Replaces the data (freeing the old unless borrowed) with the bytes of the named file after its
// first skip bytes, read from the save area, else from the bundle; position 0. A missing file, or
// one no longer than skip, leaves the stream without data. Returns whether data was loaded. Defined
// in Support_Stream_File.cpp, with the file subsystems whose save-area and bundle lookup it uses.
bool Stream_LoadFile(Stream* s, const char* name, int64_t skip);

// Upper-case hexadecimal text of the bytes before the position (free with MemoryManager::Free);
// null when the position is 0 or less.
char* Stream_ToHex(const Stream* s);
// Replaces the data with the bytes of the leading complete pairs of hexadecimal digits of the text;
// position 0. An empty or null text changes nothing. False when memory could not be had.
bool Stream_FromHex(Stream* s, const char* text);
