/*
 * Keeps a table of growable vertex buffers, addressed by slot index, and draws ranges of them. An
 * unfrozen buffer holds its bytes in main memory, and a submit copies them into the shared batch.
 * Freezing uploads the bytes to a GL buffer and drops the memory copy, after which submits draw
 * from the GL buffer directly. Both routes limit the range by VertexBuffer_HeldVertices, and both
 * need formatId to name a usable vertex format, which creation leaves at -1.
 */
#include "Files/Graphics/VertexBuffer.h"

#include <algorithm>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/VertexFormat.h"
#include "Files/Value/Error.h"
#include "Platform/MemoryManager.h"

// A null pointer marks a free slot. The count is the table's length, free slots included, not the
// number of live buffers.
VertexBuffer** g_VertexBuffers = nullptr;
int32_t g_VertexBufferCount = 0;

namespace {

// The table still points at the record afterwards, so the caller must clear the slot. The GL
// object comes from new and the rest from the memory manager, hence the two ways of freeing.
void FreeRecord(VertexBuffer* vb) {
    MemoryManager::Free(vb->data);
    if (vb->gpuBuffer != nullptr) {
        GLVertexBuffer_Release(vb->gpuBuffer);
        delete vb->gpuBuffer;
    }
    MemoryManager::Free(vb);
}

// The texture a submit's value names; false (after the script error) for a value that names none.
bool TextureOfValue(int64_t value, GLTexture** texture) {
    *texture = nullptr;
    // -1 asks for an untextured draw: success with a null texture.
    if (value == -1) return true;
    int64_t index = -1;
    // The range is tested before the cast; otherwise 4294967297 would be cut to 1 and taken for
    // page 1.
    if (value >= 0 && value <= INT32_MAX &&
        GR_Texture_EnsureLoaded(int32_t(value), false, false, false, true)) {
        index = value;
    } else if (const uint8_t* entry = GR_Texture_FindPageEntry(value)) {
        // Only an entry the texture table knows is read; any other number is never followed.
        index = GR_Texture_ReadPageEntry(entry).texture;
    } else {
        QxError("vertex_submit: trying to use a texture that does not exist");
        return false;
    }
    // A null entry still counts as success, so the draw goes on without a texture. A borrowing
    // entry gives the fallback's texture.
    const TextureEntry* entry = GR_Texture_Get(int32_t(index), false, false, false, true);
    *texture = entry != nullptr ? entry->native : nullptr;
    return true;
}

// The most vertices of kind one batch may take at stride: the batch's limits, rounded down to whole
// primitives.
int32_t PieceVertices(int32_t kind, int32_t stride) {
    // With room for 1000 vertices, a triangle list gets 1000 - 1000 % 3 = 999. A stride larger
    // than the batch's byte limit gives 0, which the caller must handle.
    int32_t n = std::min(Graphics::MaxBatchVertices(), Graphics::MaxBatchBytes() / stride);
    if (kind == PRIM_LINELIST) n -= n % 2;
    if (kind == PRIM_TRIANGLELIST) n -= n % 3;
    return n;
}

// Copies count vertices from bytes into the batch, joining what it already collects.
void CopyIntoBatch(int32_t kind, GLTexture* texture, int32_t formatId, const uint8_t* bytes, int32_t count,
                   int32_t stride) {
    void* out = Graphics::AllocVertices(kind, texture, formatId, count);
    if (out != nullptr) std::memcpy(out, bytes, size_t(count) * size_t(stride));
}

} // namespace

int32_t VertexBuffer_Create(int64_t size) {
    if (size <= 0 || size > kVertexBufferMaxBytes) return -1;
    if (g_VertexBufferCount != 0 && g_VertexBuffers == nullptr) {
        QxError("g_VertexBufferCount set without g_VertexBuffers\n");
        return -1;
    }
    // The lowest free slot is reused, so the index of a deleted buffer can later name a new one.
    int32_t slot = 0;
    while (slot < g_VertexBufferCount && g_VertexBuffers[slot] != nullptr) ++slot;
    if (slot == g_VertexBufferCount) {
        // A full table doubles, from 32 to 64 say, and slot 32, the first new one, is taken.
        const int32_t length = g_VertexBufferCount == 0 ? 32 : g_VertexBufferCount * 2;
        g_VertexBuffers = static_cast<VertexBuffer**>(MemoryManager::Realloc(
            g_VertexBuffers, sizeof(VertexBuffer*) * uint64_t(length), __FILE__, __LINE__));
        for (int32_t i = g_VertexBufferCount; i < length; ++i) g_VertexBuffers[i] = nullptr;
        g_VertexBufferCount = length;
    }
    auto* vb =
        static_cast<VertexBuffer*>(MemoryManager::Alloc(sizeof(VertexBuffer), __FILE__, __LINE__, true));
    vb->data = static_cast<uint8_t*>(MemoryManager::Alloc(uint64_t(size), __FILE__, __LINE__, true));
    vb->capacity = uint32_t(size);
    vb->buildingFormatId = -1;
    vb->formatId = -1;
    g_VertexBuffers[slot] = vb;
    return slot;
}

// Null for an index out of range and for a free slot alike.
VertexBuffer* VertexBuffer_Get(int32_t index) {
    if (index < 0 || index >= g_VertexBufferCount) return nullptr;
    return g_VertexBuffers[index];
}

bool VertexBuffer_Delete(int32_t index) {
    VertexBuffer* vb = VertexBuffer_Get(index);
    if (vb == nullptr) return false;
    // The batch may still hold nothing of it (submits copy), but a frozen draw is done at once.
    FreeRecord(vb);
    g_VertexBuffers[index] = nullptr;
    return true;
}

void VertexBuffer_FreeAll() {
    for (int32_t i = 0; i < g_VertexBufferCount; ++i) VertexBuffer_Delete(i);
    MemoryManager::Free(g_VertexBuffers);
    g_VertexBuffers = nullptr;
    g_VertexBufferCount = 0;
}

// The records stay and keep their frozen flag. A frozen buffer has no memory copy left, so it then
// holds 0 vertices and submits of it draw nothing.
void VertexBuffer_ReleaseGPUAll() {
    for (int32_t i = 0; i < g_VertexBufferCount; ++i) {
        VertexBuffer* vb = g_VertexBuffers[i];
        if (vb == nullptr || vb->gpuBuffer == nullptr) continue;
        GLVertexBuffer_Release(vb->gpuBuffer);
        delete vb->gpuBuffer;
        vb->gpuBuffer = nullptr;
    }
}

// last receives -1 when no slot is used; either pointer may be null.
int32_t VertexBuffer_CountSlots(int32_t* last, int32_t* length) {
    int32_t used = 0;
    int32_t highest = -1;
    for (int32_t i = 0; i < g_VertexBufferCount; ++i) {
        if (g_VertexBuffers[i] == nullptr) continue;
        ++used;
        highest = i;
    }
    if (last != nullptr) *last = highest;
    if (length != nullptr) *length = g_VertexBufferCount;
    return used;
}

// The recorded count is capped by the bytes really there: 10 vertices of stride 20 in a capacity
// of 150 give 150 / 20 = 7.
int64_t VertexBuffer_HeldVertices(const VertexBuffer* vb, int32_t stride) {
    if (stride <= 0) return 0;
    const int64_t bytes =
        vb->frozen ? (vb->gpuBuffer != nullptr ? vb->gpuBuffer->writePosition : 0) : vb->capacity;
    return std::min<int64_t>(vb->vertexCount, bytes / stride);
}

void VertexBuffer_Resize(VertexBuffer* vb, uint32_t bytes) {
    if (bytes == vb->capacity) return;
    vb->data = static_cast<uint8_t*>(MemoryManager::Realloc(vb->data, bytes, __FILE__, __LINE__));
    vb->capacity = bytes;
}

// Makes room for one more vertex at writePosition. The block may move, so pointers into data must
// be fetched again.
bool VertexBuffer_Grow(VertexBuffer* vb, uint32_t stride, const char* builtin) {
    if (uint64_t(vb->writePosition) + stride <= vb->capacity) return true;
    // Capacity 100, writePosition 90 and stride 20 give max(20 + 100 + 50, 110) = 170. The second
    // operand matters when a resize has left the capacity below writePosition.
    const uint64_t capacity = std::max<uint64_t>(uint64_t(stride) + vb->capacity + vb->capacity / 2,
                                                 uint64_t(vb->writePosition) + stride);
    if (capacity > uint64_t(kVertexBufferMaxBytes)) {
        QxError("%s: vertex buffer cannot grow beyond 2 GiB", builtin);
        return false;
    }
    VertexBuffer_Resize(vb, uint32_t(capacity));
    return true;
}

int32_t VertexBuffer_Freeze(VertexBuffer* vb) {
    if (vb == nullptr || vb->frozen || !VertexFormat_Usable(VertexFormat_Get(vb->formatId))) return -1;
    auto* gpu = new GLVertexBuffer();
    // On failure the record is untouched and the buffer stays unfrozen.
    if (!GLVertexBuffer_Init(gpu, vb->formatId, int32_t(vb->vertexCount), 0)) {
        GLVertexBuffer_Release(gpu);
        delete gpu;
        return -1;
    }
    GLVertexBuffer_Upload(gpu, vb->data, int32_t(vb->writePosition));
    // Draws are held to what was uploaded.
    gpu->writePosition = int32_t(vb->writePosition);
    if (vb->gpuBuffer != nullptr) {
        GLVertexBuffer_Release(vb->gpuBuffer);
        delete vb->gpuBuffer;
    }
    vb->gpuBuffer = gpu;
    vb->frozen = true;
    MemoryManager::Free(vb->data);
    vb->data = nullptr;
    return 0;
}

void VertexBuffer_Submit(int32_t index, int32_t kind, int64_t textureValue, int64_t first, int64_t count) {
    VertexBuffer* vb = VertexBuffer_Get(index);
    if (vb == nullptr) {
        QxError("Vertex Submit being passed an invalid buffer index");
        return;
    }
    const VertexFormat* format = VertexFormat_Get(vb->formatId);
    if (!VertexFormat_Usable(format)) {
        QxError("vertex_submit: vertex format invalid");
        return;
    }
    const int64_t stride = format->stride;
    const int64_t n = VertexBuffer_HeldVertices(vb, format->stride);
    // With 10 vertices held, first 4 and count -1 become 10, then 6. A first of 12 gives -2 and
    // draws nothing.
    if (count == -1) count = n;
    if (first < 0) return;
    if (first + count > n) count = n - first;
    if (count < 1) return;
    GLTexture* texture = nullptr;
    if (!TextureOfValue(textureValue, &texture)) return;

    if (vb->frozen) {
        if (!GLVertexBuffer_IsValid(vb->gpuBuffer)) return;
        // Vertices already collected must be drawn before this direct draw, or the drawing order
        // would change.
        Graphics::FlushBatch();
        GLVertexBuffer_Draw(kind, int32_t(count), int32_t(first * stride), vb->formatId, texture,
                            vb->gpuBuffer);
        return;
    }
    const uint8_t* from = vb->data + first * stride;
    if (count < Graphics::MaxBatchVertices() && count * stride < Graphics::MaxBatchBytes()) {
        CopyIntoBatch(kind, texture, vb->formatId, from, int32_t(count), int32_t(stride));
        return;
    }
    // Only lists can be cut into pieces, since strips and fans share vertices across the cut.
    if (kind != PRIM_POINTLIST && kind != PRIM_LINELIST && kind != PRIM_TRIANGLELIST) {
        g_MainConsole->Output("vertex_submit()::size exceeds maximum allowable size\n");
        return;
    }
    const int32_t piece = PieceVertices(kind, int32_t(stride));
    // A piece of 0 would never reduce count, and the loop would not end.
    if (piece < 1) return;
    // With pieces of 999, 2400 triangle-list vertices go out as 999, 999 and 402.
    while (count > 0) {
        const int32_t n = int32_t(std::min<int64_t>(count, piece));
        // Each piece is a batch of its own, so that none passes the batch's limits.
        Graphics::FlushBatch();
        CopyIntoBatch(kind, texture, vb->formatId, from, n, int32_t(stride));
        from += int64_t(n) * stride;
        count -= n;
    }
}
