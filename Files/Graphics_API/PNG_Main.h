// PNG decoding into 32-bit RGBA pixels (red in the low byte) through libpng.
//
// Decoding happens at full size; halving for a reduced texture scale arrives with the texture
// loader. Main thread only: DecodePNG and FreeDecodedPNG share one decoder.
#pragma once

#include <cstddef>
#include <cstdint>

// Decodes data (size bytes). The pixels stay owned by the shared decoder until FreeDecodedPNG;
// while it holds an image, that image is returned again without decoding. Null, with both sizes
// -1, for data that is not a complete PNG (printed on the main console).
uint8_t* DecodePNG(const void* data, size_t size, int32_t* width, int32_t* height, bool allowHalving);
// Decodes data into pixels the caller owns (memory manager); callable from any thread, nothing is
// printed. Null, with both sizes -1, for data that is not a complete PNG or a side above maxSide.
uint8_t* DecodePNG_Owned(const void* data, size_t size, int32_t* width, int32_t* height, int32_t maxSide);
// Releases the shared decoder and its pixels; nothing when there is none.
void FreeDecodedPNG();
// Width and height from the header alone; false (printed) when the data is no readable PNG.
bool PNG_ReadSize(const void* data, size_t size, int32_t* width, int32_t* height);
