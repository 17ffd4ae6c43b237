// The runner's own images: the particle shapes (images 1 to 14), the debug overlay's bitmap font
// (15), a small PNG (16) and image 0. The table is one block: int32 image count, then per image an
// {int32 byte size, int32 offset from the table start} pair, then the encoded image data ("RAW " or
// PNG, recognised by their headers). Textures made from it point into the block, so memory that
// BuiltinImage_Contains reports is never freed. Main thread only.
#pragma once

#include <cstdint>

// The table the runner carries (generated data, see tools/).
extern const uint8_t g_BuiltinImageTable[];
extern const uint32_t g_BuiltinImageTableSize;
// The overlay's bitmap font in image 15: {u, v, width, height} in pixels for codes 32 to 136.
extern const uint8_t g_BuiltinOverlayGlyphs[105][4];

// Remembers `table` (g_BuiltinImageTable at start-up; null forgets it) and the extent of its images.
// False, remembering nothing, when the count, a pair or an image lies outside `size` bytes.
bool BuiltinImage_InitTable(const uint8_t* table, uint32_t size);
int32_t BuiltinImage_Count();
// Image n's encoded bytes and byte size; null and 0 when n is not below the count.
const uint8_t* BuiltinImage_GetData(int32_t n);
uint32_t BuiltinImage_GetSize(int32_t n);
// A new texture from image n's bytes, which it keeps pointing at (-1 when n is not an image); the
// image is decoded when the texture is first used.
int32_t BuiltinImage_CreateTexture(int32_t n);
// True when p lies at or after the table start and before the end of its furthest image.
bool BuiltinImage_Contains(const void* p);
