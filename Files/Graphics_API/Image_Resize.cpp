// Halving of decoded pixels: integer 16.16 stepping, no floating point, and safe in place.
#include <cstdint>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/JPEG_Main.h"

namespace {

// Each destination pixel averages the 2 x 2 source pixels at its position. All four are read
// before the pixel is written, so a destination that is the source (for a size no larger) works:
// every write lies at or before the reads still to come.
void Resample(int32_t dw, int32_t dh, uint8_t* dst, int32_t sw, int32_t sh, const uint8_t* src, int channels) {
    if (dst == nullptr || src == nullptr || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    uint64_t stepX = (static_cast<uint64_t>(sw) << 16) / static_cast<uint64_t>(dw);
    uint64_t stepY = (static_cast<uint64_t>(sh) << 16) / static_cast<uint64_t>(dh);
    size_t srcStride = static_cast<size_t>(sw) * channels;
    for (int32_t dy = 0; dy < dh; ++dy) {
        int64_t y0 = static_cast<int64_t>((dy * stepY) >> 16);
        if (y0 > sh - 1) y0 = sh - 1;
        int64_t y1 = y0 + 1 < sh ? y0 + 1 : y0;
        const uint8_t* row0 = src + static_cast<size_t>(y0) * srcStride;
        const uint8_t* row1 = src + static_cast<size_t>(y1) * srcStride;
        uint8_t* out = dst + static_cast<size_t>(dy) * dw * channels;
        for (int32_t dx = 0; dx < dw; ++dx) {
            int64_t x0 = static_cast<int64_t>((dx * stepX) >> 16);
            if (x0 > sw - 1) x0 = sw - 1;
            int64_t x1 = x0 + 1 < sw ? x0 + 1 : x0;
            uint32_t sum[4] = {0, 0, 0, 0};
            for (int c = 0; c < channels; ++c) {
                sum[c] = row0[x0 * channels + c] + row0[x1 * channels + c] + row1[x0 * channels + c] +
                         row1[x1 * channels + c];
            }
            for (int c = 0; c < channels; ++c) out[static_cast<size_t>(dx) * channels + c] = static_cast<uint8_t>(sum[c] >> 2);
        }
    }
}

} // namespace

void Image_ResizeBilinear(int32_t dstWidth, int32_t dstHeight, void* dst, int32_t srcWidth, int32_t srcHeight,
                          const void* src) {
    Resample(dstWidth, dstHeight, static_cast<uint8_t*>(dst), srcWidth, srcHeight, static_cast<const uint8_t*>(src),
             4);
}

void HalfTextureRGB(int32_t dstWidth, int32_t dstHeight, uint8_t* dst, int32_t srcWidth, int32_t srcHeight,
                    const uint8_t* src) {
    g_MainConsole->Output("HalfTextureRGB( %d, %d, 0x%X, %d,%d, 0x%X\n", dstWidth, dstHeight,
                          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dst)), srcWidth, srcHeight,
                          static_cast<uint32_t>(reinterpret_cast<uintptr_t>(src)));
    Resample(dstWidth, dstHeight, dst, srcWidth, srcHeight, src, 3);
}
