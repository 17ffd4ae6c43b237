// Surface pixels in and out of buffers: a surface's colour or depth texture appended to a buffer row
// by row, or written from a buffer's bytes. These live with the surfaces and reach buffers only
// through IBuffer, since neither the core nor the buffer folder can reach the surfaces.
#pragma once

#include <cstdint>

class IBuffer;

// Bytes per pixel of a texture format index: 4 for 6, 8 and 10; 2 for 9, 11 and 13; 8 for 14; 16 for
// 15; 1 for every other index.
int32_t Buffer_SurfaceBytesPerPixel(int32_t format);
// Appends height rows of width * bytesPerPixel bytes at the position with WriteRaw: a grow buffer
// grows, any other buffer skips the rows that do not fit.
void Buffer_AppendRows(IBuffer* buffer, const uint8_t* pixels, int32_t width, int32_t height, int32_t bytesPerPixel);

// The surface's colour pixels appended at the position; nothing when the surface or its texture is
// missing.
void Buffer_GetSurface(IBuffer* buffer, int32_t surface);
// The same with the depth texture; false when the surface, its depth texture or the read-back is
// missing.
bool Buffer_GetSurfaceDepth(IBuffer* buffer, int32_t surface);
// The buffer's bytes from offset written into the whole colour (depth) texture, when the buffer holds
// width * height * bytes per pixel bytes there; otherwise nothing. The depth form answers whether
// the pixels were written.
void Buffer_SetSurface(const IBuffer* buffer, int32_t surface, int32_t offset);
bool Buffer_SetSurfaceDepth(const IBuffer* buffer, int32_t surface, int32_t offset);
