/*
 * Keeps a growable array of GL vertex buffer pointers so that one call can release the GPU side of
 * them all. Registering adds a pointer once; unregistering closes the gap and frees the array
 * along with its last entry. The look-up by index and the slot count are fixed answers: null and
 * no slots.
 */
#include "Files/Graphics_API/VertexBuffer.h"

#include <cstring>

#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Platform/MemoryManager.h"

VertexBufferRecord* VertexBuffer_Get(int32_t) {
    return nullptr;
}

int32_t VertexBuffer_CountSlots(int32_t* last, int32_t* allocated) {
    if (last != nullptr) *last = -1;
    if (allocated != nullptr) *allocated = 0;
    return 0;
}

namespace {
GLVertexBuffer** s_buffers = nullptr; // memory manager
int32_t s_count = 0;
int32_t s_capacity = 0;
} // namespace

void VertexBuffer_Register(GLVertexBuffer* vb) {
    if (vb == nullptr) return;
    for (int32_t i = 0; i < s_count; ++i)
        if (s_buffers[i] == vb) return;
    if (s_count == s_capacity) {
        // Room doubles from 16, so the 17th buffer grows the array to 32.
        const int32_t capacity = s_capacity == 0 ? 16 : s_capacity * 2;
        s_buffers = static_cast<GLVertexBuffer**>(
            QX_REALLOC(s_buffers, sizeof(GLVertexBuffer*) * static_cast<uint64_t>(capacity)));
        s_capacity = capacity;
    }
    s_buffers[s_count++] = vb;
}

void VertexBuffer_Unregister(GLVertexBuffer* vb) {
    for (int32_t i = 0; i < s_count; ++i) {
        if (s_buffers[i] == vb) {
            // Later pointers move down one, which keeps registration order; for the last entry the
            // length is 0.
            std::memmove(&s_buffers[i], &s_buffers[i + 1], sizeof(GLVertexBuffer*) * size_t(s_count - i - 1));
            --s_count;
            break;
        }
    }
    if (s_count == 0 && s_buffers != nullptr) {
        QX_FREE(s_buffers);
        s_buffers = nullptr;
        s_capacity = 0;
    }
}

int32_t VertexBuffer_Count() {
    return s_count;
}

void VertexBuffer_ReleaseGPUAll() {
    // The pointers are used here, so a buffer has to be unregistered before its record is freed.
    for (int32_t i = 0; i < s_count; ++i) GLVertexBuffer_Release(s_buffers[i]);
}
