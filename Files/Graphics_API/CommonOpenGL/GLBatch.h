// Submission to OpenGL: the vertex batch, the draw of a batch or a vertex buffer, and the clear.
//
// Drawing code asks for room for n vertices of a primitive type, texture and layout, writes them in
// place and goes on; requests with the same type, texture and layout join one glDrawArrays. Anything
// that changes the draw (type, texture, layout, a render or sampler state, the program) flushes the
// batch first, so what was collected always draws with the state it was collected under.
// Main thread only.
#pragma once

#include <cstdint>

#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"

struct GLTexture;
struct ShaderAsset;
struct VertexFormat;

// Clear flags.
enum : uint32_t {
    CLEAR_COLOUR = 1,
    CLEAR_DEPTH = 2,
    CLEAR_STENCIL = 4,
};

// Primitive types (shared by all drawing code and the vertex builtins).
enum PrimitiveType : int32_t {
    PRIM_POINTLIST = 1,
    PRIM_LINELIST = 2,
    PRIM_LINESTRIP = 3,
    PRIM_TRIANGLELIST = 4,
    PRIM_TRIANGLESTRIP = 5,
    PRIM_TRIANGLEFAN = 6,
};

// The batch and its statistics.
struct BatchState {
    int32_t type = -1; // -1 while empty
    GLTexture* texture = nullptr;
    int32_t layout = 0;
    int32_t vertexSize = 0;
    uint8_t* buffer = nullptr; // memory manager; only grows
    int64_t capacityBytes = 0;
    int32_t capacityVertices = 0;
    int32_t count = 0;
    int32_t joinIndex = 0; // strip join pending at this vertex, 0 when none
    // Statistics.
    int32_t batchesDrawn = 0;
    int32_t largestBatch = 0;
    int32_t pointsDrawn = 0;
    int32_t trianglesDrawn = 0;
    int32_t stripsDrawn = 0;
    int32_t fansDrawn = 0;
    int32_t clears = 0;
    uint32_t clearColour = 0;
};

extern BatchState g_Batch;

// The draw every flushed batch ends in: Graphics::DrawPrimitives. Tests and benchmarks replace it
// (a draw that does nothing times the batcher alone); Batch_ResetCalls puts it back.
struct BatchCalls {
    void (*drawPrimitives)(int32_t type, int32_t count, int32_t first, const void* data, int32_t layout);
};
extern BatchCalls g_BatchCalls;
void Batch_ResetCalls();

// The game's shader selection lives above the device, which sees a shader only as an opaque
// pointer. The clear by drawing draws its quad with the default programs and then gives the game
// its shader back through these, so the shader gets the device's matrices and lights again; the
// shader side installs them at start-up. Unset, the device saves and restores its own pending
// program and base-texture stage instead.
struct ShaderSelectCalls {
    // The shader the game asked for last; null for the default programs.
    ShaderAsset* (*pending)();
    // Asks for shader (null: the default programs) and applies it at once when that is a change.
    void (*select)(ShaderAsset* shader);
};
extern ShaderSelectCalls g_ShaderSelectCalls;

// The texture stage on which each batch's texture is bound: the active shader asset's base-texture
// stage, 0 under the default programs and after a state reset. A stage outside 0..7 binds on 0.
extern int32_t g_BaseTextureStage;

// The GL side of a script vertex buffer.
struct GLVertexBuffer {
    int32_t layout = 0;
    int32_t vertexSize = 0;
    uint32_t usage = 0;
    int32_t writePosition = 0;
    uint32_t name = 0; // GL buffer name, 0 for none
};

namespace Graphics {
constexpr int32_t kMaxBatchVertices = 0x4000;
constexpr int32_t kMaxBatchBytes = 0x90000;
// Callers that draw long runs split their work by these.
inline int32_t MaxBatchVertices() {
    return kMaxBatchVertices;
}
inline int32_t MaxBatchBytes() {
    return kMaxBatchBytes;
}
inline bool UseVertexBufferObjects() {
    return true;
}

// Room for n vertices of type with texture (null: the white texture) and layout (a stride of 16, 24
// or 36, or a vertex-format id); *first (may be null) receives the index of the first. The caller
// fills all n before the next call into the batch. Null, with nothing drawn or written, for a
// vertex-format id that names no format ("Invalid vertex format: 0x%x\n"), a layout that is neither
// a stride nor a format, or a negative or oversized n.
void* AllocVertices(int32_t type, GLTexture* texture, int32_t layout, int32_t n, int32_t* first = nullptr);
// AllocVertices for n vertices of a triangle list in a stride layout (16, 24 or 36), for the hot
// drawing paths: while the batch already collects that texture and stride, has room, and no state
// or program change waits, the room is taken here with a pointer compare and a count check;
// otherwise AllocVertices decides. Same result as AllocVertices in every case.
inline void* AllocTriangleList(GLTexture* texture, int32_t stride, int32_t n) {
    BatchState& b = g_Batch;
    if (b.type == PRIM_TRIANGLELIST && b.texture == texture && b.layout == stride && n >= 0 &&
        int64_t(b.count) + n <= int64_t(b.capacityVertices) - 3 && g_RenderStateManager.AnyDirty() == 0 &&
        !g_ShaderManager.pendingChanged) {
        uint8_t* v = b.buffer + int64_t(b.count) * b.vertexSize;
        b.count += n;
        return v;
    }
    return AllocVertices(PRIM_TRIANGLELIST, texture, stride, n);
}
// Takes back the last n vertices handed out.
void ReleaseVertices(int32_t n);
// Draws what is pending, then applies dirty render and sampler states and a pending program change.
void FlushBatch();
// Draws count vertices from first of the data (a pointer, or an offset into the bound GL buffer)
// in layout; nothing when no program fits the layout.
void DrawPrimitives(int32_t type, int32_t count, int32_t first, const void* data, int32_t layout);
// Clears the current target's colour (colour word, red in the low byte), depth (z in -1..1 becomes
// z x 0.5 + 0.5) and stencil as the flags say, within the scissor unless the viewport covers the
// whole target. Nothing with flags 0 or before the device is ready. The manager's states are as
// they were afterwards.
void Clear(uint32_t colour, int32_t stencil, uint32_t flags, float depth);
} // namespace Graphics

// Forgets the batch's primitive type, vertices and strip join (end of every frame), and advances the
// frame number.
void Batch_Reset();
// Frames ended since start: what glyph caches compare to know whether a cell was drawn this frame.
extern uint32_t g_BatchFrameNumber;
// Zeroes the counts of points, triangles, strips and fans drawn (end of every frame).
void Batch_ResetPrimitiveCounts();

// Vertex buffers. Init stores the layout and its vertex size and (re)makes the GL buffer; false
// when there is none (or the layout names no format).
bool GLVertexBuffer_Init(GLVertexBuffer* vb, int32_t layout, int32_t size, uint32_t usage);
// Usage bit 1: GL_DYNAMIC_DRAW, else GL_STATIC_DRAW.
void GLVertexBuffer_Upload(GLVertexBuffer* vb, const void* data, int32_t bytes);
bool GLVertexBuffer_IsValid(const GLVertexBuffer* vb);
void GLVertexBuffer_Release(GLVertexBuffer* vb);
// Nothing for a count of 0 or less or a buffer without a GL name.
void GLVertexBuffer_Draw(int32_t type, int32_t count, int32_t byteOffset, int32_t layout, GLTexture* texture,
                         const GLVertexBuffer* vb);

// The GL element table of a finished format: type 1-4 GL_FLOAT with 1-4 components, 5 four
// normalised unsigned bytes, 6 four unsigned bytes, any other float4; usage index = earlier
// elements of the same usage.
void VertexFormat_BuildGLTable(VertexFormat* format);
void VertexFormat_FreeGLTable(VertexFormat* format);
