// The pixels a vector sprite brings with it: bitmap items decoded from their blobs, and the ramp
// textures of its gradient fills.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Files/Sprite/Vector_Data.h"
#include "Platform/MemoryManager.h"

namespace {

// Both ends count as valid. The formats that take their size from the caller test it here before
// computing any byte count or resizing, so those products start from positive, bounded sides.
bool ValidSide(int32_t side) {
    return side >= 1 && side <= kImageMaxSide;
}

// Pixels a decoder handed back (memory-manager block) into the caller's words.
bool TakeDecoded(uint8_t* decoded, int32_t w, int32_t h, std::vector<uint32_t>* pixels, int32_t* outWidth,
                 int32_t* outHeight) {
    // The decoder's block belongs to this function from here on, so each way out releases it. On
    // failure the caller's pixels and sizes stay as they were.
    if (decoded == nullptr || w <= 0 || h <= 0) {
        QX_FREE(decoded);
        return false;
    }
    // Each side is widened before multiplying, so the pixel count is not computed in 32-bit int.
    pixels->resize(size_t(w) * size_t(h));
    memcpy(pixels->data(), decoded, pixels->size() * 4);
    QX_FREE(decoded);
    *outWidth = w;
    *outHeight = h;
    return true;
}

bool DecodeJpeg(const uint8_t* data, uint64_t size, std::vector<uint32_t>* pixels, int32_t* w, int32_t* h) {
    // The sizes start at -1, so a decoder that leaves them unwritten is turned down by
    // TakeDecoded's test.
    int32_t dw = -1, dh = -1;
    uint8_t* decoded = DecodeJPEG_NoRaise(data, size_t(size), &dw, &dh);
    return TakeDecoded(decoded, dw, dh, pixels, w, h);
}

} // namespace

// *why is set only together with Refused; Decoded and NoImage leave it null. The sizes mean
// something only after Decoded: in format 2 they already hold the JPEG's size when the alpha then
// fails.
VectorBitmapResult SWF_DecodeBitmap(const VectorBlobs& blobs, int32_t format, int32_t width, int32_t height,
                                    std::vector<uint32_t>* pixels, int32_t* outWidth, int32_t* outHeight,
                                    const char** why) {
    *why = nullptr;
    const uint8_t* b1 = blobs.blob[0];
    const uint64_t n1 = blobs.blobSize[0];
    switch (format) {
    case 0: {
        // The block's tables go before the image's own data.
        if (blobs.tablesSize == 0)
            return DecodeJpeg(b1, n1, pixels, outWidth, outHeight) ? VectorBitmapResult::Decoded
                                                                   : VectorBitmapResult::NoImage;
        // The decoder takes one contiguous range, so tables and image are copied into a buffer
        // that lives until the decode returns.
        std::vector<uint8_t> joined(size_t(blobs.tablesSize + n1));
        memcpy(joined.data(), blobs.tables, size_t(blobs.tablesSize));
        // An empty blob may have a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (n1 != 0) memcpy(joined.data() + blobs.tablesSize, b1, size_t(n1));
        return DecodeJpeg(joined.data(), joined.size(), pixels, outWidth, outHeight)
                   ? VectorBitmapResult::Decoded
                   : VectorBitmapResult::NoImage;
    }
    case 1:
        return DecodeJpeg(b1, n1, pixels, outWidth, outHeight) ? VectorBitmapResult::Decoded
                                                               : VectorBitmapResult::NoImage;
    case 2: {
        // Colours come first because the decoded pixel count fixes how many alpha bytes are
        // expected.
        if (!DecodeJpeg(b1, n1, pixels, outWidth, outHeight)) return VectorBitmapResult::NoImage;
        // One alpha byte per pixel, inflated into exactly the image's size.
        const uLong count = uLong(pixels->size());
        std::vector<uint8_t> alpha(count);
        uLongf got = count;
        // got goes in as the room available and comes back as the bytes written. A 10 x 10 image
        // needs exactly 100: a longer stream does not fit and returns an error, a shorter one
        // leaves got below count.
        if (uncompress(alpha.data(), &got, blobs.blob[1], uLong(blobs.blobSize[1])) != Z_OK || got != count) {
            // The colours are already in place, so they are dropped rather than left behind
            // without their alpha.
            pixels->clear();
            return VectorBitmapResult::NoImage;
        }
        for (uLong i = 0; i < count; ++i)
            (*pixels)[i] = ((*pixels)[i] & 0x00FFFFFFu) | uint32_t(alpha[i]) << 24;
        return VectorBitmapResult::Decoded;
    }
    case 3: {
        int32_t w = -1, h = -1;
        uint8_t* decoded = DecodePNG_Owned(b1, size_t(n1), &w, &h, kImageMaxSide);
        return TakeDecoded(decoded, w, h, pixels, outWidth, outHeight) ? VectorBitmapResult::Decoded
                                                                       : VectorBitmapResult::NoImage;
    }
    case 4: {
        int32_t w = -1, h = -1;
        uint8_t* decoded = ReadGIF(b1, size_t(n1), &w, &h, false, false);
        bool ok = decoded != nullptr && w > 0 && h > 0;
        if (ok) {
            pixels->resize(size_t(w) * size_t(h));
            memcpy(pixels->data(), decoded, pixels->size() * 4);
            *outWidth = w;
            *outHeight = h;
        }
        // This block has its own release function, which is why the format does not go through
        // TakeDecoded. It is released after the copy, and also when the sizes were unusable.
        if (decoded != nullptr) FreeDecodedGIF(decoded);
        return ok ? VectorBitmapResult::Decoded : VectorBitmapResult::NoImage;
    }
    case 5:
    case 8: {
        if (!ValidSide(width) || !ValidSide(height)) {
            *why = "a palette bitmap's size";
            return VectorBitmapResult::Refused;
        }
        // Rounds the row up to a multiple of 4: width 5 gives 8, width 8 stays 8.
        const uint64_t stride = (uint64_t(width) + 3) & ~uint64_t(3);
        // The last row must be padded too: 5 x 3 pixels need 24 bytes, not 21.
        if (n1 < stride * uint64_t(height)) {
            *why = "a palette bitmap's pixels";
            return VectorBitmapResult::Refused;
        }
        // Only whole 4-byte entries count, so 10 bytes make 2 colours. With an empty palette the
        // first pixel is already refused.
        const uint64_t paletteSize = blobs.blobSize[2] / 4;
        pixels->resize(size_t(width) * size_t(height));
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t index = b1[uint64_t(y) * stride + uint64_t(x)];
                if (index >= paletteSize) {
                    // Earlier pixels may already be written; a refused bitmap hands back none.
                    pixels->clear();
                    *why = "a palette bitmap's index past its palette";
                    return VectorBitmapResult::Refused;
                }
                uint32_t colour = 0;
                // Copied bytewise because the palette need not be aligned for 32-bit reads.
                memcpy(&colour, blobs.blob[2] + 4 * uint64_t(index), 4);
                (*pixels)[size_t(y) * size_t(width) + size_t(x)] = colour;
            }
        *outWidth = width;
        *outHeight = height;
        return VectorBitmapResult::Decoded;
    }
    case 6:
    case 7:
    case 9: {
        if (!ValidSide(width) || !ValidSide(height)) {
            *why = "a raw bitmap's size";
            return VectorBitmapResult::Refused;
        }
        const uint64_t bytes = uint64_t(width) * uint64_t(height) * 4;
        // A longer blob is accepted and its excess ignored.
        if (n1 < bytes) {
            *why = "a raw bitmap's pixels";
            return VectorBitmapResult::Refused;
        }
        pixels->resize(size_t(width) * size_t(height));
        memcpy(pixels->data(), b1, size_t(bytes));
        *outWidth = width;
        *outHeight = height;
        return VectorBitmapResult::Decoded;
    }
    default:
        return VectorBitmapResult::NoImage;
    }
}

uint32_t Gradient_ColourAt(const std::vector<VectorGradientStop>& stops, int32_t ratio) {
    if (stops.empty()) return 0;
    ratio = std::clamp(ratio, 0, 255);
    if (ratio < stops.front().ratio) return stops.front().colour;
    if (ratio >= stops.back().ratio) return stops.back().colour;
    // Finds the first stop at or above ratio, given stops in ascending order. The test against the
    // last stop ensures one exists. With stops at 0, 128, 128 and 255, ratio 128 takes the first
    // 128's colour and 129 blends from the second, giving a hard edge.
    size_t k = 0;
    while (k < stops.size() && stops[k].ratio < ratio) ++k;
    // Ratio equals the first stop's, so there is no earlier stop to blend from.
    if (k == 0) return stops.front().colour;
    const VectorGradientStop& a = stops[k - 1];
    const VectorGradientStop& b = stops[k];
    const int32_t span = b.ratio - a.ratio;
    // The weight of b in 256ths. Between stops 0 and 255, ratio 100 gives 25600 / 255 = 100; a
    // ratio exactly on b gives 256, which yields b's colour unchanged.
    const uint32_t t = span != 0 ? uint32_t(((ratio - a.ratio) << 8) / span) : 0u;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t ca = (a.colour >> shift) & 0xFF, cb = (b.colour >> shift) & 0xFF;
        // Alpha is blended like the colours. Each product is truncated separately: at t = 100, 0
        // to 255 gives 99, and 255 to 255 gives 99 + 155 = 254.
        const uint32_t channel = ((t * cb) >> 8) + ((ca * (256 - t)) >> 8);
        out |= (channel & 0xFF) << shift;
    }
    return out;
}

bool Gradient_BuildRamp(const VectorFillStyle& fill, std::vector<uint32_t>* pixels, int32_t* width,
                        int32_t* height) {
    if (fill.gradientKind == VECTOR_GRADIENT_LINEAR) {
        pixels->resize(256);
        // One texel per ratio, so texel i is the colour at i.
        for (int32_t i = 0; i < 256; ++i) (*pixels)[size_t(i)] = Gradient_ColourAt(fill.stops, i);
        *width = 256;
        *height = 1;
        return true;
    }
    if (fill.gradientKind == VECTOR_GRADIENT_RADIAL) {
        pixels->resize(64 * 64);
        for (int32_t i = 0; i < 64; ++i)
            for (int32_t j = 0; j < 64; ++j) {
                const float dx = float(j - 31), dy = float(i - 31);
                // The centre is texel (31, 31) and ratio 255 lies 31 texels away. Ten texels out
                // gives 82.26, cut to 82; column 63 is 32 away and, like the corners, is held at
                // 255 by the min below.
                const float ratio = 255.0f * std::sqrt(dx * dx + dy * dy) / 31.0f;
                (*pixels)[size_t(i) * 64 + size_t(j)] =
                    Gradient_ColourAt(fill.stops, int32_t(std::min(ratio, 255.0f)));
            }
        *width = *height = 64;
        return true;
    }
    // Nothing has been written to the outputs for other kinds.
    return false;
}

int32_t Gradient_CreateTexture(const VectorFillStyle& fill) {
    std::vector<uint32_t> pixels;
    int32_t w = 0, h = 0;
    if (!Gradient_BuildRamp(fill, &pixels, &w, &h)) return -1;
    // The size is passed in bytes: 1024 for a linear ramp, 16384 for a radial one.
    return GR_Texture_CreateFromPixels(w, h, pixels.data(), uint32_t(pixels.size() * 4), 6, 0);
}
