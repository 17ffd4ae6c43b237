#include "Files/Graphics_API/PNG_Main.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "Files/Base/Console.h"
#include "Platform/MemoryManager.h"

namespace {

// One decode: the input with a read cursor, and what the decode produced.
struct PngDecoder {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t offset = 0;
    int32_t width = -1;
    int32_t height = -1;
    uint8_t* pixels = nullptr;
    png_bytep* rows = nullptr;
    int32_t maxSide = 0; // 0: any
};

PngDecoder* s_shared = nullptr;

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

void ReleaseBuffers(PngDecoder* dec) {
    if (dec->pixels != nullptr) QX_FREE(dec->pixels);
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
    png_read_info(png, info);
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
        dec->pixels = static_cast<uint8_t*>(QX_MALLOC(rowBytes * h));
        dec->rows = static_cast<png_bytep*>(QX_MALLOC(sizeof(png_bytep) * h));
        for (png_uint_32 y = 0; y < h; ++y) dec->rows[y] = dec->pixels + rowBytes * y;
        png_read_image(png, dec->rows);
        png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

uint8_t* DecodePNG(const void* data, size_t size, int32_t* width, int32_t* height, bool /*allowHalving*/) {
    if (s_shared != nullptr) {
        *width = s_shared->width;
        *height = s_shared->height;
        return s_shared->pixels;
    }
    *width = -1;
    *height = -1;
    if (data == nullptr) return nullptr;
    PngDecoder* dec = new PngDecoder();
    dec->data = static_cast<const uint8_t*>(data);
    dec->size = size;
    if (!ReadPNG(dec, true, "ReadPNG :: a PNG error occured")) {
        ReleaseBuffers(dec);
        delete dec;
        return nullptr;
    }
    s_shared = dec;
    *width = dec->width;
    *height = dec->height;
    return dec->pixels;
}

void FreeDecodedPNG() {
    if (s_shared == nullptr) return;
    ReleaseBuffers(s_shared);
    delete s_shared;
    s_shared = nullptr;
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
