/*
 * Runs one encoded image through the header reader and, for PNG, JPEG, GIF and QOIF, the decoder
 * of the chosen format, and aborts when their results contradict each other. Those four and raw
 * data then go through the texture read-back with the sizes found, while DDS has its payload copy
 * checked instead. Everything works on one heap copy of the input, which the read-back only
 * borrows and which is freed last.
 */
#include "fuzz/ImageFuzzInput.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Platform/MemoryManager.h"

namespace {

// A decode that succeeded must have the size its header claims.
void Agree(bool headerOk, int32_t hw, int32_t hh, const uint8_t* pixels, int32_t w, int32_t h) {
    // A failed decode must report -1 by -1. In the second GIF pass w and h still hold the first
    // pass's result, so there the decoder has to set them itself.
    if (pixels == nullptr) {
        if (w != -1 || h != -1) std::abort();
        return;
    }
    // The check runs one way: a header may be accepted and its pixels refused, but pixels without
    // an accepted header abort.
    if (!headerOk || hw != w || hh != h || w <= 0 || h <= 0) std::abort();
    // Every pixel is readable (AddressSanitizer checks the block's size).
    volatile uint8_t sink = pixels[static_cast<size_t>(w) * h * 4 - 1];
    (void)sink;
}

// The texture read-back of a record never uploaded reads the same data from memory: whatever sizes
// the record claims, it reads nothing past the data, and what it returns holds the whole rectangle.
void ReadBackFromMemory(const uint8_t* data, size_t size, int32_t w, int32_t h) {
    GLTexture t;
    t.data = data;
    t.dataSize = size;
    // A size still at -1 after a refused header becomes 1, so the rectangle asked for is never
    // empty.
    t.width = w > 0 ? w : 1;
    t.height = h > 0 ? h : 1;
    uint8_t* pixels = Graphics::ReadTextureRect(&t, 0, 0, t.width, t.height);
    if (pixels != nullptr) {
        // Touches the last byte of the rectangle at four bytes a pixel: for 3 by 2 that is index
        // 23.
        volatile uint8_t sink = pixels[static_cast<size_t>(t.width) * t.height * 4 - 1];
        (void)sink;
        QX_FREE(pixels);
    }
    // Cleared before t goes out of scope, because the block stays the caller's to free.
    t.data = nullptr; // the caller's
}

} // namespace

bool ImageFuzz_FormatByName(const char* name, ImageFuzzFormat* format) {
    static const struct {
        const char* name;
        ImageFuzzFormat format;
    } kFormats[] = {{"png", ImageFuzzFormat::Png},   {"jpeg", ImageFuzzFormat::Jpeg}, {"gif", ImageFuzzFormat::Gif},
                    {"qoif", ImageFuzzFormat::Qoif}, {"dds", ImageFuzzFormat::Dds},   {"raw", ImageFuzzFormat::Raw}};
    for (const auto& f : kFormats) {
        if (std::strcmp(name, f.name) == 0) {
            *format = f.format;
            return true;
        }
    }
    // An unknown name leaves *format untouched, so the caller must look at the result first.
    return false;
}

bool ImageFuzz_OneInput(ImageFuzzFormat format, const uint8_t* data, size_t size) {
    // A copy of exactly size bytes: a read past the input is a read past the block.
    uint8_t* copy = static_cast<uint8_t*>(QX_MALLOC(size > 0 ? size : 1));
    // An empty input still gets a one-byte block, but nothing is copied, as data may then be null.
    if (size > 0) std::memcpy(copy, data, size);
    int32_t hw = -1, hh = -1, w = -1, h = -1;
    bool ok = false;
    switch (format) {
    case ImageFuzzFormat::Png: {
        bool header = PNG_ReadSize(copy, size, &hw, &hh);
        PngDecoder decoder;
        uint8_t* px = DecodePNGWith(&decoder, copy, size, &w, &h, false);
        Agree(header, hw, hh, px, w, h);
        ok = px != nullptr;
        // The pixels are not freed on their own here, so they are checked before the decoder is
        // released.
        PngDecoder_Release(&decoder, true);
        ReadBackFromMemory(copy, size, hw, hh);
        break;
    }
    case ImageFuzzFormat::Jpeg: {
        bool header = JPEG_ReadHeader(copy, size, &hw, &hh);
        uint8_t* px = DecodeJPEG_NoRaise(copy, size, &w, &h);
        Agree(header, hw, hh, px, w, h);
        ok = px != nullptr;
        FreeDecodedJPEG(px);
        ReadBackFromMemory(copy, size, hw, hh);
        break;
    }
    case ImageFuzzFormat::Gif: {
        bool header = GIF_ReadHeader(copy, size, &hw, &hh);
        // Both fill modes must agree with the same header; ok keeps the result of the last pass,
        // with fill on.
        for (bool fill : {false, true}) {
            uint8_t* px = ReadGIF(copy, size, &w, &h, false, fill);
            Agree(header, hw, hh, px, w, h);
            ok = px != nullptr;
            FreeDecodedGIF(px);
        }
        ReadBackFromMemory(copy, size, hw, hh);
        break;
    }
    case ImageFuzzFormat::Qoif: {
        bool header = QOIF_ReadHeader(copy, size, &hw, &hh);
        uint8_t* px = DecodeQOIF(copy, size, &w, &h, false);
        Agree(header, hw, hh, px, w, h);
        ok = px != nullptr;
        FreeDecodedQOIF(px);
        ReadBackFromMemory(copy, size, hw, hh);
        break;
    }
    case ImageFuzzFormat::Dds: {
        int32_t mips = 0, f = 0;
        uint32_t e1 = 0, e2 = 0;
        ok = DDS_ReadHeader(copy, size, &w, &h, &mips, &f, 0, &e1, &e2);
        size_t n = 0;
        uint8_t* payload = DDS_CopyPayload(copy, size, &n);
        // A payload needs an accepted header and is shorter than the file, since the header comes
        // before it; the next check wants it to run to the file's last byte.
        if (payload != nullptr && (!ok || n == 0 || n >= size)) std::abort();
        if (payload != nullptr && payload[n - 1] != copy[size - 1]) std::abort();
        DDS_FreePayload(payload);
        break;
    }
    case ImageFuzzFormat::Raw: {
        int32_t bpp = 0;
        ok = RAW_ReadHeader(copy, size, &w, &h, &bpp);
        // An accepted header's last pixel lies inside the data.
        if (ok) {
            // Pixels start at byte 16: for 2 by 3 at bpp 4 the last index is 16 + 24 - 1 = 39, so
            // the file needs at least 40 bytes.
            volatile uint8_t sink = copy[16 + static_cast<size_t>(w) * h * bpp - 1];
            (void)sink;
        }
        ReadBackFromMemory(copy, size, w, h);
        break;
    }
    }
    QX_FREE(copy);
    return ok;
}
