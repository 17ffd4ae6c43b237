#include "Files/Graphics_API/VertexBuffer.h"

VertexBufferRecord* VertexBuffer_Get(int32_t) {
    return nullptr;
}
