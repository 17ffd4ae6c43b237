// Vertex buffers: the vertex data scripts build element by element (or copy in bulk) in the layout of
// a vertex format, and draw through the batch or, once frozen, from a GPU buffer. A script handle is
// a vertex-buffer reference holding the table index. Main thread only.
//
// The builtins that fill, submit and copy buffers are in Files/Function/Function_VertexBuffer.cpp;
// the buffer builtins read buffers here too.
#pragma once

#include <cstdint>

struct GLVertexBuffer;
struct VertexFormat;

struct VertexBuffer {
    uint8_t* data;           // memory manager; null once frozen
    uint32_t capacity;       // bytes of data, never above INT32_MAX; kept when frozen
    uint32_t writePosition;  // validating writers: the vertex being written; lean: the next element
    uint32_t elementCounter; // elements of the current vertex the lean writers wrote
    uint32_t elementsPerVertex;
    uint32_t writtenMask; // element bits of the current vertex the validating writers wrote
    uint32_t vertexCount; // complete vertices
    bool frozen;
    int32_t buildingFormatId; // the open vertex_begin's format, -1 when none is open
    int32_t formatId;         // the stored vertices' format, -1 until the first vertex_end or copy
    VertexFormat* buildingFormat;
    GLVertexBuffer* gpuBuffer; // null until frozen
};

// The table (null slots are free) and its length.
extern VertexBuffer** g_VertexBuffers;
extern int32_t g_VertexBufferCount;

// The largest data block a vertex buffer holds: sizes are int32 wherever they meet OpenGL and the
// buffers.
constexpr int64_t kVertexBufferMaxBytes = 0x7FFFFFFF;

// A new buffer of size zero-filled bytes in the first free slot (the table doubles, 32 at first, when
// none is free); its index. -1 for a size of 0 or above kVertexBufferMaxBytes.
int32_t VertexBuffer_Create(int64_t size);
// The record of index, or null outside the table or for a free slot.
VertexBuffer* VertexBuffer_Get(int32_t index);
// Frees the data, the GPU buffer and the record and frees the slot; false outside the table or for a
// free slot.
bool VertexBuffer_Delete(int32_t index);
// Deletes every buffer and the table (runner shutdown).
void VertexBuffer_FreeAll();
// Releases and deletes the GPU buffer of every vertex buffer, keeping the records (graphics shutdown).
void VertexBuffer_ReleaseGPUAll();
// The number of buffers; *last receives the highest index holding one (-1 when none) and *length the
// table's length (either may be null).
int32_t VertexBuffer_CountSlots(int32_t* last, int32_t* length);

// The vertices of stride bytes that can be read: the vertex count, held to the bytes behind it (the
// uploaded bytes once frozen), whatever the counters were left at.
int64_t VertexBuffer_HeldVertices(const VertexBuffer* vb, int32_t stride);

// Resizes the data block to bytes (growth zero-filled) and the capacity with it.
void VertexBuffer_Resize(VertexBuffer* vb, uint32_t bytes);
// Makes room for one more vertex of stride bytes at the write position: when it does not fit the
// capacity becomes stride + capacity + capacity / 2. False, with a script error naming the builtin
// and nothing changed, when that passes kVertexBufferMaxBytes.
bool VertexBuffer_Grow(VertexBuffer* vb, uint32_t stride, const char* builtin);

// Uploads the write position's bytes into a new GPU buffer for the format; on success the buffer is
// frozen, its data freed, and the result 0; otherwise the GPU object goes, nothing else changes, -1.
int32_t VertexBuffer_Freeze(VertexBuffer* vb);
// Draws count vertices (-1: all) from first of buffer index as primitive kind with the texture value
// (-1 none, a loaded texture's index, or a texture-page entry the texture table knows): a frozen
// buffer from its GPU buffer, another through the batch, in pieces where the batch's limits need.
// Strips and fans too large for one batch print a message and draw nothing. Errors are raised as
// script errors naming vertex_submit.
void VertexBuffer_Submit(int32_t index, int32_t kind, int64_t texture, int64_t first, int64_t count);
