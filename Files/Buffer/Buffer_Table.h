// The process-wide buffer table: scripts and the rest of the runner name buffers by their index in it.
//
// The table starts empty and doubles when full (32 slots the first time); slots are reused lowest
// first and it never shrinks until Buffer_FreeAll. A slot being filled holds a reserved marker, which
// every lookup treats as free. Slot allocation, Buffer_Get and Buffer_Free take "Buffer_Alloc", so
// buffers may be created and freed from any thread; everything else done to a buffer belongs to the
// main thread.
#pragma once

#include <cstdint>

#include "Platform/Thread.h"

class IBuffer;
struct RValue;

// "Buffer_Alloc": guards the table's slots. Constant-initialised, so it exists before any thread.
extern Mutex g_BufferAllocMutex;

// A new zero-filled buffer of the type (fixed, grow, wrap, fast or vbuffer) in a free slot; its index.
// An unknown type raises "Unknown buffer type, should be one of buffer_fixed, buffer_grow,
// buffer_wrap, buffer_fast, buffer_vbuffer" and gives -1 without taking a slot; a size that does not
// fit gives -1.
int32_t Buffer_Create(int32_t size, int32_t type, int32_t alignment);
// A buffer over size bytes of memory, with a used size of size. A fast buffer copies the bytes (the
// caller keeps its block); any other type wraps the block itself, freeing it on destruction when owns
// is set. -1 (the block stays the caller's) for an unknown type, a negative size or null memory.
int32_t Buffer_CreateFromMemory(void* memory, int32_t size, bool owns, int32_t type, int32_t alignment);
// Stores a buffer the caller made into a free slot; the table owns it from then on. Its index.
int32_t Buffer_Store(IBuffer* buffer);
// The buffer of a slot, or null outside the table or for a free or reserved slot.
IBuffer* Buffer_Get(int32_t index);
// Destroys the slot's buffer (if any) and empties the slot, whatever its pending users.
void Buffer_Free(int32_t index);
// At shutdown: destroys every buffer and releases the table (capacity 0 again).
void Buffer_FreeAll();
// The number of live buffers; *highest receives the highest live index (-1 when none) and *capacity
// the table's capacity (either may be null).
int32_t Buffer_CountLive(int32_t* highest, int32_t* capacity);
// The buffer whose data is that pointer, or null.
IBuffer* Buffer_FindByData(const void* data);
// The table's capacity.
int32_t Buffer_TableSize();

// WriteRaw (u8) of count bytes to the slot's buffer, or -1 after raising "Illegal Buffer Index %d".
int32_t Buffer_WriteBytes(int32_t index, const void* memory, int32_t count);
// Write of one value, or -1 after raising "Illegal Buffer Index %d".
int32_t Buffer_WriteValue(int32_t index, int32_t dataType, const RValue* value);

// For native extensions. The size of the slot's buffer into *size; false when there is none.
bool Buffer_GetSizeByIndex(int32_t index, int32_t* size);
// Resizes a grow buffer; true when its size is now the one asked for. False for any other slot, and,
// after raising "Cannot resize buffer, it's in use by %d others", for a buffer with pending users
// (they read its block).
bool Buffer_ResizeByIndex(int32_t index, int32_t size);
// Under "Buffer_Alloc": the used bytes copied into a new memory-manager block that the caller frees
// (null and 0 for none); false (null and 0) when the slot holds no buffer.
bool Buffer_GetContent(int32_t index, void** block, int32_t* size);
// Under "Buffer_Alloc": size bytes copied to offset (growing a grow buffer when grow is set, around the
// end when wrap is set); the offset after the copy, or -1 when the slot holds no buffer or nothing fits.
int32_t Buffer_WriteContent(int32_t index, int32_t offset, const void* data, int32_t size, bool grow, bool wrap);
