/*
 * Moves whole surface textures to and from buffers, colour and depth sharing one path each way
 * through a flag. Both directions first ask for the texture's layout, whose format gives the bytes
 * per pixel. Reading then appends the pixels row by row; writing passes on a pointer into the
 * buffer once enough bytes are known to follow the offset.
 */
#include "Files/Graphics/Buffer_Surface.h"

#include "Files/Code/IBuffer.h"
#include "Files/Graphics/Surface.h"
#include "Platform/MemoryManager.h"

namespace {

bool ReadInto(IBuffer* buffer, int32_t surface, bool depth) {
    SurfacePixels layout;
    if (buffer == nullptr || !GR_Surface_Exists(surface) || !GR_Surface_GetPixels(surface, depth, &layout))
        return false;
    uint8_t* pixels = GR_Surface_ReadBack(surface, depth);
    if (pixels == nullptr) return false;
    Buffer_AppendRows(buffer, pixels, layout.width, layout.height, Buffer_SurfaceBytesPerPixel(layout.format));
    // The read-back block belongs to this function, and the rows have been handed over by now.
    QX_FREE(pixels);
    return true;
}

bool WriteFrom(const IBuffer* buffer, int32_t surface, int32_t offset, bool depth) {
    SurfacePixels layout;
    if (buffer == nullptr || offset < 0 || !GR_Surface_Exists(surface) ||
        !GR_Surface_GetPixels(surface, depth, &layout))
        return false;
    // Worked out in 64 bits so neither product nor sum wraps: 640 by 480 in format 6 is 1228800
    // bytes, so offset 16 needs a size of at least 1228816.
    const int64_t bytes = int64_t(layout.width) * layout.height * Buffer_SurfaceBytesPerPixel(layout.format);
    if (int64_t(buffer->m_size) < int64_t(offset) + bytes) return false;
    return GR_Surface_WriteBack(surface, depth, buffer->m_pData + offset);
}

} // namespace

int32_t Buffer_SurfaceBytesPerPixel(int32_t format) {
    switch (format) {
    case 6:
    case 8:
    case 10:
        return 4;
    case 9:
    case 11:
    case 13:
        return 2;
    case 14:
        return 8;
    case 15:
        return 16;
    default:
        return 1;
    }
}

void Buffer_AppendRows(IBuffer* buffer, const uint8_t* pixels, int32_t width, int32_t height, int32_t bytesPerPixel) {
    if (buffer == nullptr || pixels == nullptr || width <= 0 || height <= 0) return;
    const int64_t row = int64_t(width) * bytesPerPixel;
    // WriteRaw gets an int32 length; 268435456 pixels of 16 bytes would be cast to 0.
    if (row > INT32_MAX) return;
    for (int32_t y = 0; y < height; ++y) buffer->WriteRaw(BUFFER_U8, pixels + y * row, int32_t(row));
}

void Buffer_GetSurface(IBuffer* buffer, int32_t surface) {
    ReadInto(buffer, surface, false);
}

bool Buffer_GetSurfaceDepth(IBuffer* buffer, int32_t surface) {
    return ReadInto(buffer, surface, true);
}

void Buffer_SetSurface(const IBuffer* buffer, int32_t surface, int32_t offset) {
    WriteFrom(buffer, surface, offset, false);
}

bool Buffer_SetSurfaceDepth(const IBuffer* buffer, int32_t surface, int32_t offset) {
    return WriteFrom(buffer, surface, offset, true);
}
