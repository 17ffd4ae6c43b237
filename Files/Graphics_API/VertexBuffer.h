// Vertex buffers as the buffer builtins see them: the record of a vertex buffer index.
//
// Vertex buffers are not part of this runtime yet: no index names one, so VertexBuffer_Get answers
// null and the builtins that copy vertices report a missing vertex buffer.
#pragma once

#include <cstdint>

struct VertexBufferRecord {
    uint8_t* data;       // the vertex bytes
    int32_t vertexCount; // vertices written
    bool frozen;         // uploaded and no longer readable
    int32_t format;      // vertex format id, -1 when none
};

// The record of a vertex buffer index, or null outside the table or for a free slot.
VertexBufferRecord* VertexBuffer_Get(int32_t index);

// The number of vertex buffers; *last receives the highest index holding one (-1 when none) and
// *allocated the number of vertex-format slots (either may be null).
int32_t VertexBuffer_CountSlots(int32_t* last, int32_t* allocated);

// The GL side as the renderer's shutdown sees it: every GL vertex buffer that exists is registered
// here, so their GPU buffers can be released together while the records stay. The vertex builtins
// register the buffers they make. Main thread only.
struct GLVertexBuffer;

// Registers vb (once); Unregister forgets it (before it is freed).
void VertexBuffer_Register(GLVertexBuffer* vb);
void VertexBuffer_Unregister(GLVertexBuffer* vb);
int32_t VertexBuffer_Count();
// Releases and deletes the GPU buffer of every registered vertex buffer, keeping the records.
void VertexBuffer_ReleaseGPUAll();
