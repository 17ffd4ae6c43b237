#include "Files/Graphics_API/VertexBuffer.h"

VertexBufferRecord* VertexBuffer_Get(int32_t) {
    return nullptr;
}

int32_t VertexBuffer_CountSlots(int32_t* last, int32_t* allocated) {
    if (last != nullptr) *last = -1;
    if (allocated != nullptr) *allocated = 0;
    return 0;
}
