#include "Files/Graphics_API/PNG_Main.h"

#include <png.h>

#include <atomic>
#include <csetjmp>
#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Platform/MemoryManager.h"

namespace {

PngDecoder* s_shared = nullptr;
std::atomic<int32_t> s_textureScale{1};

constexpr size_t kSignatureSize = 8;

// Reads past the end of the data are refused, so a truncated file fails instead of reading beyond
// the buffer.
void ReadFromMemory(png_structp png, png_bytep out, png_size_t count) {
    PngDecoder* dec = static_cast<PngDecoder*>(png_get_io_ptr(png));
    if (count > dec->size - dec->offset) png_error(png, "read past the end of the data");
    std::memcpy(out, dec->data + dec->offset, count);
    dec->offset += count;
}

// libpng's own handlers print to standard error; failures are reported by the callers instead.
void OnPngError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}

// Deflate yields at most 1032 bytes per byte it reads (a 258-byte match coded in two bits).
constexpr uint64_t kDeflateMaxRatio = 1032;

// Whether the bytes from the first image-data chunk to the end of the data (which hold every
// image-data chunk) can inflate to the rows the header announces: every pixel's bits, and a filter
// byte per row when the image is not interlaced. A header that claims more is refused before the
// pixels are allocated; a highly compressible image of that size still fits.
bool DataCanHoldRows(png_structp png, png_infop info, size_t remaining) {
    const uint64_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    const uint64_t bits = uint64_t(png_get_channels(png, info)) * png_get_bit_depth(png, info);
    uint64_t rows = (w * h * bits + 7) / 8;
    if (png_get_interlace_type(png, info) == PNG_INTERLACE_NONE) rows += h;
    return rows / kDeflateMaxRatio <= remaining;
}

void ReleaseBuffers(PngDecoder* dec) {
    if (dec->pixels != nullptr && dec->ownsPixels) QX_FREE(dec->pixels);
    if (dec->rows != nullptr) QX_FREE(dec->rows);
    dec->pixels = nullptr;
    dec->rows = nullptr;
}

// Reads the header (and, with full, every row as 8-bit RGBA) of dec's data.
bool ReadPNG(PngDecoder* dec, bool full, const char* errorText) {
    if (dec->size < kSignatureSize || png_sig_cmp(dec->data, 0, kSignatureSize) != 0) {
        if (errorText != nullptr) g_MainConsole->Output("Not a PNG\n");
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        ReleaseBuffers(dec);
        if (errorText != nullptr) g_MainConsole->Output("%s\n", errorText);
        return false;
    }
    dec->offset = kSignatureSize;
    png_set_read_fn(png, dec, ReadFromMemory);
    png_set_sig_bytes(png, kSignatureSize);
    // Larger sides are refused by libpng itself, before any row is allocated.
    png_set_user_limits(png, kImageMaxSide, kImageMaxSide);
    png_read_info(png, info);
    if (!DataCanHoldRows(png, info, dec->size - dec->offset)) png_error(png, "image data too short for its size");
    png_uint_32 w = png_get_image_width(png, info);
    png_uint_32 h = png_get_image_height(png, info);
    int colourType = png_get_color_type(png, info);
    int bitDepth = png_get_bit_depth(png, info);

    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        if (bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
        png_set_gray_to_rgb(png);
    }
    if (bitDepth == 16) png_set_strip_16(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    dec->width = static_cast<int32_t>(w);
    dec->height = static_cast<int32_t>(h);
    if (dec->maxSide > 0 && (w > png_uint_32(dec->maxSide) || h > png_uint_32(dec->maxSide)))
        png_error(png, "image too large");
    if (full) {
        size_t rowBytes = png_get_rowbytes(png, info);
        // libpng limits each side to a million pixels; the product still needs checking.
        if (rowBytes != static_cast<size_t>(w) * 4 || h == 0 || rowBytes > SIZE_MAX / h) {
            png_error(png, "unexpected row layout");
        }
        if (!dec->ownsPixels) {
            // A caller's buffer too small for the image is refused before a row is written.
            if (dec->pixels == nullptr || dec->capacity < rowBytes * h) png_error(png, "buffer too small");
        } else {
            dec->pixels = static_cast<uint8_t*>(QX_MALLOC(rowBytes * h));
        }
        dec->rows = static_cast<png_bytep*>(QX_MALLOC(sizeof(png_bytep) * h));
        for (png_uint_32 y = 0; y < h; ++y) dec->rows[y] = dec->pixels + rowBytes * y;
        png_read_image(png, dec->rows);
        png_read_end(png, nullptr);
        dec->state = 2;
    } else {
        dec->state = 1;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Decodes dec's data in full, halving when asked; the sizes are -1 on failure.
uint8_t* DecodeWith(PngDecoder* dec, const void* data, size_t size, int32_t* width, int32_t* height,
                    bool allowHalving) {
    *width = -1;
    *height = -1;
    if (data == nullptr) return nullptr;
    dec->data = static_cast<const uint8_t*>(data);
    dec->size = size;
    if (!ReadPNG(dec, true, "ReadPNG :: a PNG error occured")) {
        ReleaseBuffers(dec);
        dec->state = 0;
        dec->width = -1;
        dec->height = -1;
        return nullptr;
    }
    if (allowHalving) Image_HalveForTextureScale(dec->pixels, &dec->width, &dec->height);
    *width = dec->width;
    *height = dec->height;
    return dec->pixels;
}

} // namespace

uint8_t* DecodePNG(const void* data, size_t size, int32_t* width, int32_t* height, bool allowHalving) {
    if (s_shared != nullptr) {
        *width = s_shared->width;
        *height = s_shared->height;
        return s_shared->pixels;
    }
    PngDecoder* dec = new PngDecoder();
    uint8_t* pixels = DecodeWith(dec, data, size, width, height, allowHalving);
    if (pixels == nullptr) {
        delete dec;
        return nullptr;
    }
    s_shared = dec;
    return pixels;
}

void FreeDecodedPNG() {
    if (s_shared == nullptr) return;
    ReleaseBuffers(s_shared);
    delete s_shared;
    s_shared = nullptr;
}

uint8_t* DecodePNGInto(const void* data, size_t size, int32_t* width, int32_t* height, uint8_t* pixels,
                       size_t capacity, bool allowHalving) {
    PngDecoder dec;
    dec.pixels = pixels;
    dec.capacity = capacity;
    dec.ownsPixels = false;
    uint8_t* out = DecodeWith(&dec, data, size, width, height, allowHalving);
    ReleaseBuffers(&dec);
    return out;
}

uint8_t* DecodePNGWith(PngDecoder* decoder, const void* data, size_t size, int32_t* width, int32_t* height,
                       bool allowHalving) {
    *width = -1;
    *height = -1;
    if (decoder == nullptr) return nullptr;
    PngDecoder_Release(decoder, true);
    return DecodeWith(decoder, data, size, width, height, allowHalving);
}

void PngDecoder_Release(PngDecoder* decoder, bool freePixels) {
    if (decoder == nullptr) return;
    if (!freePixels) decoder->pixels = nullptr;
    ReleaseBuffers(decoder);
    *decoder = PngDecoder();
}

bool PNG_ReadSize(const void* data, size_t size, int32_t* width, int32_t* height) {
    *width = -1;
    *height = -1;
    if (data == nullptr) return false;
    PngDecoder dec;
    dec.data = static_cast<const uint8_t*>(data);
    dec.size = size;
    if (!ReadPNG(&dec, false, "a PNG error occured")) return false;
    *width = dec.width;
    *height = dec.height;
    return true;
}

bool getTextureInfo(GLTexture* texture) {
    if (texture == nullptr || texture->data == nullptr) return false;
    PngDecoder dec;
    dec.data = texture->data;
    dec.size = texture->dataSize;
    if (!ReadPNG(&dec, false, "getTextureInfo :: a PNG error occured")) return false;
    texture->width = dec.width;
    texture->height = dec.height;
    texture->format = GLFORMAT_RGBA8;
    return true;
}

bool Image_SetTextureGlobalScale(int32_t scale) {
    if (scale < 1 || (scale & (scale - 1)) != 0) return false;
    s_textureScale.store(scale, std::memory_order_relaxed);
    return true;
}

int32_t Image_GetTextureGlobalScale() {
    return s_textureScale.load(std::memory_order_relaxed);
}

void Image_HalveForTextureScale(uint8_t* pixels, int32_t* width, int32_t* height) {
    int32_t scale = Image_GetTextureGlobalScale();
    if (pixels == nullptr || scale <= 1) return;
    uint32_t* p = reinterpret_cast<uint32_t*>(pixels);
    // Once for the first doubling, then once for each further one.
    for (bool first = true; first || scale >= 4; first = false) {
        if (!first) scale >>= 1;
        if (*width < 2 || *height < 2) return;
        int32_t w = *width / 2, h = *height / 2;
        Image_ResizeBilinear(w, h, p, *width, *height, p);
        *width = w;
        *height = h;
    }
}

uint8_t* DecodePNG_Owned(const void* data, size_t size, int32_t* width, int32_t* height, int32_t maxSide) {
    *width = -1;
    *height = -1;
    if (data == nullptr) return nullptr;
    PngDecoder dec;
    dec.data = static_cast<const uint8_t*>(data);
    dec.size = size;
    dec.maxSide = maxSide;
    if (!ReadPNG(&dec, true, nullptr)) {
        ReleaseBuffers(&dec);
        return nullptr;
    }
    if (dec.rows != nullptr) QX_FREE(dec.rows);
    *width = dec.width;
    *height = dec.height;
    return dec.pixels;
}
