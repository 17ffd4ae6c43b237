// PNG decoding into 32-bit RGBA pixels (bytes R, G, B, A; rows top to bottom, no gaps) through
// libpng, the global texture scale and the halving that applies it.
//
// DecodePNG and FreeDecodedPNG share one decoder and are main-thread only. DecodePNGWith and
// DecodePNGInto use a decoder or buffer of the caller's and may run on any thread.
//
// Sides above kImageMaxSide are refused by every decoder before anything is allocated, and so is a
// size that the file's data could not produce even at its format's largest compression ratio
// (the usual failure of a corrupt image: null, sizes -1).
#pragma once

#include <cstddef>
#include <cstdint>

struct GLTexture;

// The largest side any decoder accepts.
constexpr int32_t kImageMaxSide = 16384;

// One decode: the input with a read cursor, and what the decode produced. Zero-initialise it
// ({}) before its first use; PngDecoder_Release returns it to that state.
struct PngDecoder {
    uint8_t state = 0; // 0 empty, 1 header read, 2 pixels held
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t offset = 0;
    int32_t width = -1;
    int32_t height = -1;
    uint8_t* pixels = nullptr; // owned unless ownsPixels is false (a caller's buffer)
    size_t capacity = 0;       // bytes of a caller's buffer
    bool ownsPixels = true;
    uint8_t** rows = nullptr; // owned: one pointer per row into pixels
    int32_t maxSide = 0;      // a larger side is refused; 0: only libpng's own limit
};

// Decodes data (size bytes). The pixels stay owned by the shared decoder until FreeDecodedPNG;
// while it holds an image, that image is returned again without decoding. Null, with both sizes
// -1, for data that is not a complete PNG (printed on the main console). With allowHalving, the
// image is halved in place for the global texture scale (see Image_HalveForTextureScale).
uint8_t* DecodePNG(const void* data, size_t size, int32_t* width, int32_t* height, bool allowHalving);
// Decodes data into pixels the caller owns (memory manager); callable from any thread, nothing is
// printed. Null, with both sizes -1, for data that is not a complete PNG or a side above maxSide.
uint8_t* DecodePNG_Owned(const void* data, size_t size, int32_t* width, int32_t* height, int32_t maxSide);
// Releases the shared decoder and its pixels; nothing when there is none.
void FreeDecodedPNG();
// Decodes into the caller's buffer of capacity bytes, which must hold width x height x 4 bytes: a
// smaller buffer is refused (null, sizes -1) before any row is written. Returns pixels on success.
uint8_t* DecodePNGInto(const void* data, size_t size, int32_t* width, int32_t* height, uint8_t* pixels,
                       size_t capacity, bool allowHalving);
// Decodes with the caller's decoder, which keeps the pixels (free them with PngDecoder_Release, or
// take them: set decoder->pixels to null and free them with QX_FREE). On failure the decoder is left
// empty (not deleted), and null with sizes -1 is returned. An earlier image it held is released first.
uint8_t* DecodePNGWith(PngDecoder* decoder, const void* data, size_t size, int32_t* width, int32_t* height,
                       bool allowHalving);
// Frees what the decoder holds (its pixels too when freePixels and it owns them) and empties it.
void PngDecoder_Release(PngDecoder* decoder, bool freePixels);
// Width and height from the header alone; false (printed) when the data is no readable PNG.
bool PNG_ReadSize(const void* data, size_t size, int32_t* width, int32_t* height);
// For the PNG data a native texture holds: sets its width, height and format 6 from the header.
// False, printed ("Not a PNG" or "getTextureInfo :: a PNG error occured"), when it cannot be read.
bool getTextureInfo(GLTexture* texture);

// The global texture scale: a positive power of two, 1 (the default) meaning full size. The setter
// refuses anything else (false, unchanged). Any thread may read it.
bool Image_SetTextureGlobalScale(int32_t scale);
int32_t Image_GetTextureGlobalScale();
// Halves pixels (*width x *height RGBA) in place for the global texture scale: once for 2, and once
// more for every further doubling (4: twice, 8: three times). Halving stops as soon as a side is
// below 2. The sizes are updated.
void Image_HalveForTextureScale(uint8_t* pixels, int32_t* width, int32_t* height);
