/*
 * Gathers vertices from successive requests into one growing memory block and draws them together
 * for as long as type, texture, layout and states stay the same. Callers reserve room with
 * AllocVertices and fill it; FlushBatch later binds the texture and hands the block to
 * DrawPrimitives, which selects the program, points its attributes and issues the GL call. g_Batch
 * is shared by all of this, and a type of -1 in it means no batch is open. Clears and GPU buffer
 * draws flush first, so drawing order is kept. The GL tables that describe vertex formats are also
 * built here.
 */
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"

#include <algorithm>
#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/DefaultPrograms.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLCapabilities.h"
#include "Files/Graphics_API/CommonOpenGL/GLStates.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/ShaderManager.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Base/Console.h"
#include "Platform/MemoryManager.h"

BatchState g_Batch;
int32_t g_BaseTextureStage = 0;
// FlushBatch draws through this pointer, so a replacement sees the batches; GLVertexBuffer_Draw
// calls DrawPrimitives directly.
BatchCalls g_BatchCalls = {&Graphics::DrawPrimitives};
// Empty until shader selection is installed; the clear by drawing then falls back to
// UseDeviceProgram.
ShaderSelectCalls g_ShaderSelectCalls = {};

void Batch_ResetCalls() {
    g_BatchCalls = BatchCalls{&Graphics::DrawPrimitives};
}

namespace {

// A single request larger than this is refused rather than grown into.
constexpr int64_t kMaxRequestBytes = int64_t{1} << 30;
// The first growth makes room for a frame's worth of small sprites at once.
constexpr uint64_t kMinBufferBytes = 0x10000;

GLenum GLMode(int32_t type) {
    switch (type) {
    case PRIM_POINTLIST: return GL_POINTS;
    case PRIM_LINELIST: return GL_LINES;
    case PRIM_LINESTRIP: return GL_LINE_STRIP;
    case PRIM_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case PRIM_TRIANGLEFAN: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLES;
    }
}

// The vertex size of a layout; 0 when it is neither a format that exists nor a stride.
bool IsFormatId(int32_t layout) {
    // The sign test matters: a negative layout such as -1 has the format bit set as well.
    return layout > 0 && (layout & kVertexFormatBit) != 0;
}

// Any positive stride is accepted here, though DrawPrimitives draws plain strides of 16, 24 and 36
// only.
int32_t LayoutSize(int32_t layout) {
    if (IsFormatId(layout)) {
        const VertexFormat* f = VertexFormat_Get(layout);
        return f != nullptr && f->stride > 0 ? f->stride : 0;
    }
    return layout > 0 ? layout : 0;
}

void ReportBadLayout(int32_t layout) {
    if (IsFormatId(layout))
        g_MainConsole->Output("Invalid vertex format: 0x%x\n", static_cast<unsigned>(layout));
    else
        g_MainConsole->Output("Invalid vertex layout: %d\n", layout);
}

// Uses the vertex size of the open batch, so it must run before g_Batch takes on another layout.
void CopyVertex(int32_t from, int32_t to) {
    BatchState& b = g_Batch;
    size_t size = static_cast<size_t>(b.vertexSize);
    std::memmove(b.buffer + static_cast<size_t>(to) * size, b.buffer + static_cast<size_t>(from) * size, size);
}

// The degenerate vertices between two strips: the old strip's last vertex and the new strip's
// first, repeated, so the triangles between them have no area.
void WriteJoin() {
    // The join can be written only once the caller has filled the new strip, so AllocVertices
    // reserves the slots and the next request or flush fills them. With 4 old vertices, slots 4
    // and 5 copy vertices 3 and 6. With 5, slots 5, 6 and 7 copy vertices 4, 8 and 8. Either way
    // the new strip starts at an even index, which keeps its winding.
    BatchState& b = g_Batch;
    int32_t j = b.joinIndex;
    if (b.type != PRIM_TRIANGLESTRIP || j <= 0) return;
    CopyVertex(j - 1, j);
    if ((j & 1) == 0) {
        CopyVertex(j + 2, j + 1);
    } else {
        CopyVertex(j + 3, j + 1);
        CopyVertex(j + 3, j + 2);
    }
    b.joinIndex = 0;
}

int32_t BaseStage() {
    return g_BaseTextureStage >= 0 && g_BaseTextureStage < kTextureStages ? g_BaseTextureStage : 0;
}

// Two slots after an even count, three after an odd one; WriteJoin fills exactly this many.
int32_t JoinLength(int32_t j) {
    return (j & 1) == 0 ? 2 : 3;
}

uint64_t NextPowerOfTwo(uint64_t v) {
    uint64_t p = 1;
    while (p < v) p <<= 1;
    return p;
}

void PointAt(int32_t location, GLint size, GLenum type, bool normalised, GLsizei stride, const uint8_t* base,
             int32_t offset) {
    // The program does not have this attribute.
    if (location < 0) return;
    // With a vertex buffer bound the base is null and the "pointer" is a byte offset into that buffer,
    // which pointer arithmetic on null may not make: it is added as an integer.
    const uintptr_t at = reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(offset);
    glVertexAttribPointer(static_cast<GLuint>(location), size, type, normalised ? GL_TRUE : GL_FALSE, stride,
                          reinterpret_cast<const void*>(at));
}

int32_t UsageLocation(const ShaderProgram* p, int32_t usage) {
    switch (usage) {
    case USAGE_POSITION: return p->attribPosition;
    case USAGE_COLOUR: return p->attribColour;
    case USAGE_NORMAL: return p->attribNormal;
    case USAGE_TEXCOORD: return p->attribTexCoord;
    default: return -1;
    }
}

// Must reach the same locations SelectProgram enabled. The element's type comes from glTable and
// its offset from elements, two arrays with the same indices.
void PointFormat(const ShaderProgram* p, const VertexFormat* f, const uint8_t* base) {
    GLsizei stride = f->stride;
    auto point = [&](int32_t location, int32_t e) {
        const VertexFormatGLElement& g = f->glTable[e];
        PointAt(location, g.components, g.glType, g.normalised, stride, base, f->elements[e].offset);
    };
    if (p->attribCount == 0) {
        // Last to first, so the first element of a usage is the one left bound.
        for (int32_t e = f->elementCount - 1; e >= 0; --e) point(UsageLocation(p, f->glTable[e].usage), e);
    } else if (p->attribUsages != nullptr) {
        for (int32_t a = 0; a < p->attribCount; ++a) {
            for (int32_t e = 0; e < f->elementCount; ++e) {
                if (f->glTable[e].usage == p->attribUsages[a] && f->glTable[e].usageIndex == p->attribUsageIndices[a]) {
                    point(p->attribLocations[a], e);
                    break;
                }
            }
        }
    } else {
        // With no usages to compare, attributes and elements are paired by position, and the
        // surplus of the longer list is ignored.
        int32_t n = p->attribCount < f->elementCount ? p->attribCount : f->elementCount;
        for (int32_t i = 0; i < n; ++i) point(p->attribLocations[i], i);
    }
}

// Binds again the recorded texture of every stage the program samples whose binding something
// else disturbed.
void RebindDisturbed(const ShaderProgram* p) {
    // Stages outside the table are skipped before the disturbed flags are indexed.
    auto rebind = [](int32_t stage) {
        if (stage >= 0 && stage < kTextureStages && g_TextureStages.disturbed[stage])
            Graphics::SetTexture(stage, g_RenderStateManager.GetTextureRecord(stage));
    };
    if (p->uniforms[SU_BASE_TEXTURE] != -1) rebind(0);
    for (int32_t s = 0; s < p->samplerCount; ++s) rebind(p->samplers[s].stage);
}

// The counters add up vertices, not primitives: a four-vertex strip adds 4 to stripsDrawn. Line
// lists and line strips are not counted.
void CountPrimitives(int32_t type, int32_t count) {
    BatchState& b = g_Batch;
    switch (type) {
    case PRIM_POINTLIST: b.pointsDrawn += count; break;
    case PRIM_TRIANGLELIST: b.trianglesDrawn += count; break;
    case PRIM_TRIANGLESTRIP: b.stripsDrawn += count; break;
    case PRIM_TRIANGLEFAN: b.fansDrawn += count; break;
    default: break;
    }
}

// The device's own program switch, as the game's shader selection makes it: the batch collected so
// far draws with the old program and stage first.
void UseDeviceProgram(int32_t programId, int32_t baseTextureStage) {
    Graphics::FlushBatch();
    ShaderManager_SetPending(programId);
    ShaderManager_ApplyPending();
    g_BaseTextureStage = baseTextureStage;
}

// Puts back what the drawing clear changed, however it ends.
class DrawClearGuard {
public:
    // Records the shader, program, stage and matrices before the clear replaces them, so it must
    // be constructed ahead of the first change.
    DrawClearGuard()
        : m_shader(g_ShaderSelectCalls.pending != nullptr ? g_ShaderSelectCalls.pending() : nullptr),
          m_programId(g_ShaderManager.pendingId), m_baseTextureStage(g_BaseTextureStage) {
        Graphics::GetMatrix(MATRIX_WORLD, m_world);
        Graphics::GetMatrix(MATRIX_VIEW, m_view);
        Graphics::GetMatrix(MATRIX_PROJECTION, m_projection);
        g_RenderStateManager.PushState();
    }
    ~DrawClearGuard() {
        // The matrices go back before the shader is selected, so that selection works with the
        // restored ones.
        g_RenderStateManager.PopState(false);
        Graphics::SetMatrices(m_world, m_view, m_projection);
        // Through the shader road, so the game's shader gets its matrices and lights back.
        if (g_ShaderSelectCalls.select != nullptr)
            g_ShaderSelectCalls.select(m_shader);
        else
            UseDeviceProgram(m_programId, m_baseTextureStage);
    }
    // A copy would pop the state stack a second time.
    DrawClearGuard(const DrawClearGuard&) = delete;
    DrawClearGuard& operator=(const DrawClearGuard&) = delete;

private:
    ShaderAsset* m_shader;
    int32_t m_programId;
    int32_t m_baseTextureStage;
    float m_world[16];
    float m_view[16];
    float m_projection[16];
};

// Covers the render states alone, which is enough for ClearByGL: it changes neither matrices nor
// shader.
class PushGuard {
public:
    PushGuard() { g_RenderStateManager.PushState(); }
    ~PushGuard() { g_RenderStateManager.PopState(false); }
    PushGuard(const PushGuard&) = delete;
    PushGuard& operator=(const PushGuard&) = delete;
};

// Clears by drawing a rectangle over the whole viewport with the depth, stencil and colour writes
// set to match the flags. The guard restores everything when the function returns.
void ClearByDrawing(uint32_t colour, int32_t stencil, uint32_t flags, float depthValue) {
    DrawClearGuard guard;
    RenderStateManager& m = g_RenderStateManager;
    if (g_ShaderSelectCalls.select != nullptr)
        g_ShaderSelectCalls.select(nullptr);
    else
        UseDeviceProgram(-1, 0);
    m.SetRenderState(RS_BLEND_ENABLE, 0);
    m.SetRenderState(RS_ALPHA_TEST, 0);
    m.SetRenderState(RS_LIGHTING, 0);
    m.SetRenderState(RS_CULL_MODE, 0);
    // Without the colour flag the rectangle is still drawn, for its depth or stencil effect, but
    // writes no colour.
    m.SetRenderState(RS_COLOUR_WRITE, (flags & CLEAR_COLOUR) != 0 ? 15 : 0);
    if ((flags & CLEAR_DEPTH) != 0) {
        m.SetRenderState(RS_DEPTH_WRITE, 1);
        // GL writes no depth while the depth test is off, so it has to be on even though nothing
        // is to be rejected.
        m.SetRenderState(RS_DEPTH_TEST, 1);
        m.SetRenderState(RS_DEPTH_FUNC, 8);
    } else {
        m.SetRenderState(RS_DEPTH_TEST, 0);
        m.SetRenderState(RS_DEPTH_WRITE, 0);
    }
    if ((flags & CLEAR_STENCIL) != 0) {
        m.SetRenderState(RS_STENCIL_ENABLE, 1);
        m.SetRenderState(RS_STENCIL_FUNC, 8);
        m.SetRenderState(RS_STENCIL_READ_MASK, 0xFFFFFFFFu);
        m.SetRenderState(RS_STENCIL_WRITE_MASK, 0xFFFFFFFFu);
        m.SetRenderState(RS_STENCIL_PASS, 3);
        m.SetRenderState(RS_STENCIL_REF, static_cast<uint32_t>(stencil));
    } else {
        m.SetRenderState(RS_STENCIL_ENABLE, 0);
    }
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // With identity matrices the positions are clip coordinates, and -1 to 1 spans the viewport.
    Graphics::SetMatrices(kIdentity, kIdentity, kIdentity);

    struct Vertex {
        float x, y, z;
        uint32_t colour;
    };
    // Undoes the mapping made in Graphics::Clear, because the viewport transform applies it again:
    // 0.5 becomes 0 and 1 stays 1.
    float z = 2.0f * depthValue - 1.0f;
    // The stride of 16 is the size of Vertex: three floats and a packed colour. Opening the batch
    // also flushes, which applies the states set above before the rectangle is drawn.
    auto* v = static_cast<Vertex*>(Graphics::AllocVertices(PRIM_TRIANGLESTRIP, nullptr, 16, 4));
    if (v != nullptr) {
        v[0] = Vertex{-1.0f, -1.0f, z, colour};
        v[1] = Vertex{-1.0f, 1.0f, z, colour};
        v[2] = Vertex{1.0f, -1.0f, z, colour};
        v[3] = Vertex{1.0f, 1.0f, z, colour};
    }
    // Must come before the guard is destroyed, or the rectangle would be drawn with the restored
    // states.
    Graphics::FlushBatch();
}

// glClear obeys the write masks, so the mask of each buffer to be cleared is opened first and the
// changes are applied before the call.
void ClearByGL(uint32_t colour, int32_t stencil, uint32_t flags, float depthValue) {
    PushGuard guard;
    RenderStateManager& m = g_RenderStateManager;
    GLbitfield bits = 0;
    if ((flags & CLEAR_COLOUR) != 0) {
        g_Batch.clearColour = colour;
        // Red is in the lowest byte and alpha in the highest: 0xFF0000FF is opaque red.
        glClearColor(static_cast<float>(colour & 0xFF) / 255.0f, static_cast<float>((colour >> 8) & 0xFF) / 255.0f,
                     static_cast<float>((colour >> 16) & 0xFF) / 255.0f,
                     static_cast<float>((colour >> 24) & 0xFF) / 255.0f);
        m.SetRenderState(RS_COLOUR_WRITE, 15);
        m.SetRenderState(RS_BLEND_ENABLE, 0);
        bits |= GL_COLOR_BUFFER_BIT;
    } else {
        m.SetRenderState(RS_COLOUR_WRITE, 0);
    }
    if ((flags & CLEAR_DEPTH) != 0) {
        glClearDepth(depthValue);
        m.SetRenderState(RS_DEPTH_WRITE, 1);
        bits |= GL_DEPTH_BUFFER_BIT;
    } else {
        m.SetRenderState(RS_DEPTH_WRITE, 0);
    }
    if ((flags & CLEAR_STENCIL) != 0) {
        glClearStencil(stencil);
        m.SetRenderState(RS_STENCIL_WRITE_MASK, 0xFFFFFFFFu);
        m.SetRenderState(RS_STENCIL_ENABLE, 1);
        bits |= GL_STENCIL_BUFFER_BIT;
    } else {
        m.SetRenderState(RS_STENCIL_ENABLE, 0);
    }
    // The states set above are only recorded until this sends them to GL.
    m.ApplyDirty();

    const GLTargetState& t = g_GLTarget;
    const int32_t* vp = t.viewport;
    // The viewport counts as whole with its sides swapped too: 720 by 1280 on a target of 1280 by
    // 720 passes.
    bool whole = vp[0] == 0 && vp[1] == 0 && (vp[2] == t.width || t.width == vp[3]) &&
                 (vp[3] == t.height || vp[2] == t.height);
    // glClear is limited by the scissor rectangle and not by the viewport, so a full clear lifts
    // the scissor test for the call. A partial one leaves it on.
    if (whole) glDisable(GL_SCISSOR_TEST);
    glClear(bits);
    if (whole) glEnable(GL_SCISSOR_TEST);
}

} // namespace

// Returns room for n vertices that the caller must fill, or hand back with ReleaseVertices, before
// the next request or flush. The pointer does not outlive the next request, which may move the
// block. A null result means nothing was reserved.
void* Graphics::AllocVertices(int32_t type, GLTexture* texture, int32_t layout, int32_t n, int32_t* first) {
    BatchState& b = g_Batch;
    int32_t size = LayoutSize(layout);
    if (size == 0 || n < 0 || static_cast<int64_t>(n) * size > kMaxRequestBytes) {
        // Nothing may be written: a write of the caller's own stride into a buffer sized otherwise
        // would run past it.
        FlushBatch();
        if (size == 0) ReportBadLayout(layout);
        return nullptr;
    }
    int32_t c0 = b.count;
    int64_t reserve = c0;
    // Line strips and fans cannot be joined, so each request starts its own batch. The 3 vertices
    // held back are the longest possible strip join. Pending state or program changes also end the
    // batch, since they must not affect vertices already collected.
    if (type != b.type || texture != b.texture || layout != b.layout || type == PRIM_LINESTRIP ||
        type == PRIM_TRIANGLEFAN || static_cast<int64_t>(c0) + n > static_cast<int64_t>(b.capacityVertices) - 3 ||
        g_RenderStateManager.AnyDirty() != 0 || g_ShaderManager.pendingChanged) {
        FlushBatch();
        b.type = type;
        b.texture = texture;
        b.layout = layout;
        b.vertexSize = size;
        b.capacityVertices = static_cast<int32_t>(b.capacityBytes / size);
        // A request that overflowed the buffer makes it grow to hold the old batch as well, so
        // later batches can be longer. At 24 bytes, 65536 bytes hold 2730 vertices; 2700 collected
        // plus 60 need 66240 bytes, and the block becomes 131072. Past kMaxBatchVertices just the
        // request itself is provided for.
        reserve = static_cast<int64_t>(c0) + n > b.capacityVertices ? c0 : 0;
        if (reserve + n > kMaxBatchVertices) reserve = 0;
    }
    // The previous strip has been filled by now, so its join is written before joinIndex is reused
    // for the next.
    if (b.type == PRIM_TRIANGLESTRIP) WriteJoin();
    if (b.type == PRIM_TRIANGLESTRIP && b.count > 0) {
        b.joinIndex = b.count;
        int32_t grow = JoinLength(b.count);
        b.count += grow;
        reserve += grow;
    }
    int64_t needed = (reserve + n) * b.vertexSize;
    if (static_cast<int64_t>(b.count + n) * b.vertexSize > needed) needed = static_cast<int64_t>(b.count + n) * b.vertexSize;
    if (needed > b.capacityBytes) {
        uint64_t bytes = NextPowerOfTwo(std::max(static_cast<uint64_t>(needed), kMinBufferBytes));
        // Vertices already collected are kept, but the block may move, so pointers from earlier
        // requests are no longer valid.
        b.buffer = static_cast<uint8_t*>(MemoryManager::Realloc(b.buffer, bytes, __FILE__, __LINE__));
        b.capacityBytes = static_cast<int64_t>(bytes);
        b.capacityVertices = static_cast<int32_t>(b.capacityBytes / b.vertexSize);
    }
    int32_t c = b.count;
    // The index counts the join: after 4 strip vertices the new ones start at 6.
    if (first != nullptr) *first = c;
    b.count = c + n;
    return b.buffer + static_cast<size_t>(c) * static_cast<size_t>(b.vertexSize);
}

// Gives back the last n vertices reserved; asking for more than the batch holds empties it. After
// a flush no batch is open and nothing happens.
void Graphics::ReleaseVertices(int32_t n) {
    BatchState& b = g_Batch;
    if (n <= 0 || b.type == -1) return;
    b.count = n >= b.count ? 0 : b.count - n;
    // A strip taken back whole leaves no join to write.
    if (b.joinIndex > 0 && b.count <= b.joinIndex + JoinLength(b.joinIndex)) {
        b.count = b.joinIndex;
        b.joinIndex = 0;
    }
}

void Graphics::FlushBatch() {
    BatchState& b = g_Batch;
    if (b.type != -1) {
        if (b.count > b.largestBatch) b.largestBatch = b.count;
        // The last strip added may still have its join pending, and the draw needs it filled.
        WriteJoin();
        // Bound even when the batch was emptied by releases; only the draw itself is skipped for a
        // count of 0.
        SetTexture(BaseStage(), b.texture);
        if (b.count > 0) g_BatchCalls.drawPrimitives(b.type, b.count, 0, b.buffer, b.layout);
        b.type = -1;
        b.count = 0;
        b.joinIndex = 0;
        ++b.batchesDrawn;
    }
    // States and programs changed while vertices were pending apply to the next batch.
    g_RenderStateManager.ApplyDirty();
    ShaderManager_ApplyPending();
}

// Data is the vertex block, or null when a GPU buffer is bound and the attributes are offsets into
// it. An unusable layout returns before SelectProgram, so no attribute array is left enabled.
void Graphics::DrawPrimitives(int32_t type, int32_t count, int32_t first, const void* data, int32_t layout) {
    if (count <= 0 || first < 0) return;
    GLenum mode = GLMode(type);
    // Counted before the layout and program checks, so a draw dropped below is included.
    CountPrimitives(type, count);
    const VertexFormat* format = nullptr;
    if (IsFormatId(layout)) {
        format = VertexFormat_Get(layout);
        if (format == nullptr || format->glTable == nullptr) return;
    } else if (layout != 16 && layout != 24 && layout != 36) {
        return;
    }
    ShaderProgram* p = SelectProgram(layout);
    if (p == nullptr) return;

    const auto* base = static_cast<const uint8_t*>(data);
    if (format != nullptr) {
        PointFormat(p, format, base);
    } else if (layout == 16) {
        // Position at 0, colour at 12. PointAt skips attributes the program does not have.
        PointAt(p->attribPosition, 3, GL_FLOAT, false, 16, base, 0);
        PointAt(p->attribColour, 4, GL_UNSIGNED_BYTE, true, 16, base, 12);
    } else if (layout == 24) {
        // This layout starts with the texture coordinate: colour follows at 8 and position at 12.
        PointAt(p->attribTexCoord, 2, GL_FLOAT, false, 24, base, 0);
        PointAt(p->attribColour, 4, GL_UNSIGNED_BYTE, true, 24, base, 8);
        PointAt(p->attribPosition, 3, GL_FLOAT, false, 24, base, 12);
    } else {
        PointAt(p->attribPosition, 3, GL_FLOAT, false, 36, base, 0);
        PointAt(p->attribNormal, 3, GL_FLOAT, false, 36, base, 12);
        PointAt(p->attribColour, 4, GL_UNSIGNED_BYTE, true, 36, base, 24);
        PointAt(p->attribTexCoord, 2, GL_FLOAT, false, 36, base, 28);
    }
    // Comes after program selection because the program decides which stages are sampled.
    RebindDisturbed(p);
    glDrawArrays(mode, first, count);
    DisableAttributes();
}

uint32_t g_BatchFrameNumber = 0;

// Discards collected vertices without drawing them; the memory block is kept for the next batch.
void Batch_Reset() {
    ++g_BatchFrameNumber;
    g_Batch.type = -1;
    g_Batch.count = 0;
    g_Batch.joinIndex = 0;
}

void Batch_ResetPrimitiveCounts() {
    g_Batch.pointsDrawn = 0;
    g_Batch.trianglesDrawn = 0;
    g_Batch.stripsDrawn = 0;
    g_Batch.fansDrawn = 0;
}

void Graphics::Clear(uint32_t colour, int32_t stencil, uint32_t flags, float depth) {
    if ((flags & (CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL)) == 0 || !g_GraphicsDevice.deviceReady) return;
    // Maps a depth from -1 to 1 onto the 0 to 1 that glClearDepth takes: 0 becomes 0.5.
    float depthValue = depth * 0.5f + 0.5f;
    // Vertices collected so far belong before the clear and must be drawn first.
    FlushBatch();
    if (g_bIntelClear)
        ClearByDrawing(colour, stencil, flags, depthValue);
    else
        ClearByGL(colour, stencil, flags, depthValue);
    // The states the clear changed are sent back at once, so GL is as the game left it.
    g_RenderStateManager.ApplyDirty();
    ++g_Batch.clears;
}

// Creates the GL name without storage; the bytes arrive with GLVertexBuffer_Upload. The name field
// must already be 0 or a live buffer, because a nonzero one is deleted before a new name is made.
bool GLVertexBuffer_Init(GLVertexBuffer* vb, int32_t layout, int32_t /*size*/, uint32_t usage) {
    if (vb == nullptr) return false;
    vb->layout = layout;
    vb->usage = usage;
    vb->writePosition = 0;
    vb->vertexSize = LayoutSize(layout);
    if (vb->vertexSize == 0) {
        ReportBadLayout(layout);
        // Draws of a buffer whose layout names nothing are dropped, not read at a guessed stride.
        return false;
    }
    if (!g_GLCapabilities.vbo) return false;
    if (vb->name != 0) GLVertexBuffer_Release(vb);
    GLuint name = 0;
    glGenBuffers(1, &name);
    vb->name = name;
    return name != 0;
}

void GLVertexBuffer_Upload(GLVertexBuffer* vb, const void* data, int32_t bytes) {
    if (vb == nullptr || vb->name == 0 || bytes < 0) return;
    glBindBuffer(GL_ARRAY_BUFFER, vb->name);
    // Bit 0 of usage marks a buffer whose contents are expected to change.
    glBufferData(GL_ARRAY_BUFFER, bytes, data, (vb->usage & 1u) != 0 ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
    // Left bound, the buffer would turn the memory pointers of the next batch into offsets.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

bool GLVertexBuffer_IsValid(const GLVertexBuffer* vb) {
    return vb != nullptr && g_GLCapabilities.vbo && vb->name != 0;
}

void GLVertexBuffer_Release(GLVertexBuffer* vb) {
    if (vb == nullptr || vb->name == 0) return;
    GLuint name = vb->name;
    glDeleteBuffers(1, &name);
    // Makes a second release do nothing and later draws return early; the structure itself is not
    // freed.
    vb->name = 0;
}

void GLVertexBuffer_Draw(int32_t type, int32_t count, int32_t byteOffset, int32_t layout, GLTexture* texture,
                         const GLVertexBuffer* vb) {
    if (count <= 0 || vb == nullptr || vb->name == 0 || vb->vertexSize <= 0 || byteOffset < 0) return;
    Graphics::FlushBatch();
    // Set after the flush, which binds the batch's own texture to the same stage.
    Graphics::SetTexture(BaseStage(), texture);
    glBindBuffer(GL_ARRAY_BUFFER, vb->name);
    // The offset becomes a vertex index: 240 bytes at 24 per vertex start at vertex 10. It should
    // be a multiple of the vertex size, since a remainder is dropped.
    Graphics::DrawPrimitives(type, count, byteOffset / vb->vertexSize, nullptr, layout);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Translates each element into the GL type, component count and usage that PointFormat reads. Must
// run again when the elements change. A format without elements is left with no table, and
// DrawPrimitives then skips its draws.
void VertexFormat_BuildGLTable(VertexFormat* format) {
    if (format == nullptr) return;
    VertexFormat_FreeGLTable(format);
    if (format->elementCount <= 0 || format->elements == nullptr) return;
    auto* table = static_cast<VertexFormatGLElement*>(MemoryManager::Alloc(
        sizeof(VertexFormatGLElement) * static_cast<uint64_t>(format->elementCount), __FILE__, __LINE__, true));
    for (int32_t i = 0; i < format->elementCount; ++i) {
        const VertexFormatElement& e = format->elements[i];
        // Four plain floats are the starting point, and they remain for types the switch does not
        // name.
        VertexFormatGLElement g{GL_FLOAT, 4, false, e.usage, 0};
        switch (e.type) {
        case VERTEX_FLOAT1: g.components = 1; break;
        case VERTEX_FLOAT2: g.components = 2; break;
        case VERTEX_FLOAT3: g.components = 3; break;
        // Colour bytes reach the shader scaled to 0 to 1, while VERTEX_UBYTE4 below keeps its
        // values from 0 to 255.
        case VERTEX_COLOUR: g.glType = GL_UNSIGNED_BYTE; g.normalised = true; break;
        case VERTEX_UBYTE4: g.glType = GL_UNSIGNED_BYTE; break;
        default: break;
        }
        // Numbers repeated usages in order: position, texture coordinate, texture coordinate get
        // 0, 0 and 1.
        for (int32_t k = 0; k < i; ++k)
            if (format->elements[k].usage == e.usage) ++g.usageIndex;
        table[i] = g;
    }
    format->glTable = table;
}

void VertexFormat_FreeGLTable(VertexFormat* format) {
    if (format == nullptr || format->glTable == nullptr) return;
    MemoryManager::Free(format->glTable);
    // Cleared so that a rebuild or second call does not free the table twice.
    format->glTable = nullptr;
}
