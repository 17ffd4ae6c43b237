// The script vertex buffers' GL side as the renderer's shutdown sees it: every GL vertex buffer that
// exists is registered here, so their GPU buffers can be released together while the records stay.
// The vertex builtins register the buffers they make. Main thread only.
#pragma once

#include <cstdint>

struct GLVertexBuffer;

// Registers vb (once); Unregister forgets it (before it is freed).
void VertexBuffer_Register(GLVertexBuffer* vb);
void VertexBuffer_Unregister(GLVertexBuffer* vb);
int32_t VertexBuffer_Count();
// Releases and deletes the GPU buffer of every registered vertex buffer, keeping the records.
void VertexBuffer_ReleaseGPUAll();
