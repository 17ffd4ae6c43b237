// GIF pages through giflib: the first image, on its logical screen.
//
// The file is read record by record rather than slurped whole: only the first image's raster is
// allocated (its sides checked first, against the size limit and against what the data left can
// produce), and later images are walked through without decoding, so a hostile header cannot make
// giflib allocate gigabytes.
#include <gif_lib.h>

#include <cstring>

#include "Files/Base/Console.h"
#include "Files/Graphics_API/JPEG_Main.h"
#include "Platform/MemoryManager.h"

namespace {

struct GifInput {
    const uint8_t* data;
    size_t size;
    size_t offset;
};

// Any read past the end of the data is refused whole.
int ReadFromMemory(GifFileType* gif, GifByteType* out, int count) {
    GifInput* in = static_cast<GifInput*>(gif->UserData);
    if (count < 0 || static_cast<size_t>(count) > in->size - in->offset) return 0;
    std::memcpy(out, in->data + in->offset, static_cast<size_t>(count));
    in->offset += static_cast<size_t>(count);
    return count;
}

GifFileType* Open(GifInput* in) {
    int error = 0;
    return DGifOpen(in, ReadFromMemory, &error);
}

void Close(GifFileType* gif) {
    int error = 0;
    DGifCloseFile(gif, &error);
}

// Skips the data sub-blocks of an extension; false on a read error.
bool SkipExtension(GifFileType* gif, GifByteType* block) {
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
    }
    return true;
}

// LZW codes are at most 12 bits wide and a code of width b stands for at most 2^b pixels, so a byte
// of image data yields at most 8 x 4096 / 12 pixels. A screen or image larger than the bytes left
// could produce is refused before its buffer is allocated.
bool DataCanCover(uint64_t width, uint64_t height, size_t bytesLeft) {
    return width * height * 12 / (8 * 4096) <= bytesLeft;
}

// What the first image gives: its raster (image width x height indices), placement and colours.
struct FirstImage {
    uint8_t* raster = nullptr;
    int32_t left = 0, top = 0, width = 0, height = 0;
    int transparent = -1;
    const ColorMapObject* colours = nullptr;
};

// Reads the image whose descriptor was just read into out->raster, rows in display order.
bool ReadRaster(GifFileType* gif, FirstImage* out) {
    const GifImageDesc& desc = gif->Image;
    if (desc.Width <= 0 || desc.Height <= 0 || desc.Width > kImageMaxSide || desc.Height > kImageMaxSide) {
        return false;
    }
    const GifInput* in = static_cast<const GifInput*>(gif->UserData);
    if (!DataCanCover(uint64_t(desc.Width), uint64_t(desc.Height), in->size - in->offset)) return false;
    out->left = desc.Left;
    out->top = desc.Top;
    out->width = desc.Width;
    out->height = desc.Height;
    out->raster = static_cast<uint8_t*>(QX_CALLOC(static_cast<uint64_t>(desc.Width) * desc.Height));
    auto row = [&](int32_t y) { return out->raster + static_cast<size_t>(y) * desc.Width; };
    if (desc.Interlace) {
        static const int32_t kStart[4] = {0, 4, 2, 1};
        static const int32_t kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int32_t y = kStart[pass]; y < desc.Height; y += kStep[pass]) {
                if (DGifGetLine(gif, row(y), desc.Width) != GIF_OK) return false;
            }
        }
    } else {
        for (int32_t y = 0; y < desc.Height; ++y) {
            if (DGifGetLine(gif, row(y), desc.Width) != GIF_OK) return false;
        }
    }
    return true;
}

// Walks the whole file: the graphics-control blocks before the first image, its raster, and every
// later record without decoding it. False when any part cannot be read.
bool ReadFile(GifFileType* gif, FirstImage* out) {
    bool haveImage = false;
    while (true) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK) return false;
        switch (type) {
        case IMAGE_DESC_RECORD_TYPE: {
            if (DGifGetImageDesc(gif) != GIF_OK) return false;
            if (!haveImage) {
                if (!ReadRaster(gif, out)) return false;
                haveImage = true;
                break;
            }
            int codeSize = 0;
            GifByteType* block = nullptr;
            if (DGifGetCode(gif, &codeSize, &block) != GIF_OK) return false;
            while (block != nullptr) {
                if (DGifGetCodeNext(gif, &block) != GIF_OK) return false;
            }
            break;
        }
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
            // block[0] is the length of the data that follows it.
            if (!haveImage && code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] == 4 &&
                (block[1] & 1) != 0) {
                out->transparent = block[4];
            }
            if (!SkipExtension(gif, block)) return false;
            break;
        }
        case TERMINATE_RECORD_TYPE:
            return haveImage;
        default:
            return false;
        }
    }
}

// Transparent pixels take the average colour of the opaque pixels among their eight neighbours;
// their alpha stays 0, so they never count as opaque themselves. Only pixels within one step of
// the image's rectangle [x0, x1) x [y0, y1) can have an opaque neighbour: the rest of the screen
// is left alone.
void FillTransparent(uint8_t* px, int32_t w, int32_t h, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    int32_t fromY = y0 - 1 > 0 ? y0 - 1 : 0, toY = y1 + 1 < h ? y1 + 1 : h;
    int32_t fromX = x0 - 1 > 0 ? x0 - 1 : 0, toX = x1 + 1 < w ? x1 + 1 : w;
    for (int32_t y = fromY; y < toY; ++y) {
        for (int32_t x = fromX; x < toX; ++x) {
            uint8_t* p = px + (static_cast<size_t>(y) * w + x) * 4;
            if (p[3] != 0) continue;
            uint32_t sum[3] = {0, 0, 0}, n = 0;
            for (int32_t ny = y - 1; ny <= y + 1; ++ny) {
                for (int32_t nx = x - 1; nx <= x + 1; ++nx) {
                    if (ny < 0 || ny >= h || nx < 0 || nx >= w) continue;
                    const uint8_t* q = px + (static_cast<size_t>(ny) * w + nx) * 4;
                    if (q[3] == 0) continue;
                    sum[0] += q[0];
                    sum[1] += q[1];
                    sum[2] += q[2];
                    ++n;
                }
            }
            if (n == 0) continue;
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(sum[c] / n);
        }
    }
}

} // namespace

uint8_t* ReadGIF(const void* data, size_t size, int32_t* width, int32_t* height, bool /*unused*/,
                 bool fillTransparent) {
    *width = -1;
    *height = -1;
    if (data == nullptr || size == 0) return nullptr;
    GifInput in{static_cast<const uint8_t*>(data), size, 0};
    GifFileType* gif = Open(&in);
    if (gif == nullptr) {
        g_MainConsole->Output("ReadGIF :: a GIF error occured\n");
        return nullptr;
    }
    int32_t w = gif->SWidth, h = gif->SHeight;
    FirstImage image;
    bool ok = w > 0 && h > 0 && w <= kImageMaxSide && h <= kImageMaxSide &&
              DataCanCover(uint64_t(w), uint64_t(h), in.size - in.offset) && ReadFile(gif, &image);
    if (!ok) {
        if (image.raster != nullptr) QX_FREE(image.raster);
        Close(gif);
        g_MainConsole->Output("ReadGIF :: a GIF error occured\n");
        return nullptr;
    }
    const ColorMapObject* colours = gif->SColorMap;
    if (colours == nullptr && gif->ImageCount > 0) colours = gif->SavedImages[0].ImageDesc.ColorMap;
    uint8_t* pixels = static_cast<uint8_t*>(QX_CALLOC(static_cast<uint64_t>(w) * h * 4));
    if (colours != nullptr) {
        // The image is placed at its offset and clipped to the screen.
        for (int32_t y = 0; y < image.height; ++y) {
            int32_t sy = image.top + y;
            if (sy < 0 || sy >= h) continue;
            for (int32_t x = 0; x < image.width; ++x) {
                int32_t sx = image.left + x;
                if (sx < 0 || sx >= w) continue;
                int index = image.raster[static_cast<size_t>(y) * image.width + x];
                uint8_t* p = pixels + (static_cast<size_t>(sy) * w + sx) * 4;
                if (index < colours->ColorCount) {
                    p[0] = colours->Colors[index].Red;
                    p[1] = colours->Colors[index].Green;
                    p[2] = colours->Colors[index].Blue;
                }
                p[3] = index == image.transparent ? 0 : 255;
            }
        }
        if (fillTransparent) {
            FillTransparent(pixels, w, h, image.left, image.top, image.left + image.width,
                            image.top + image.height);
        }
    }
    QX_FREE(image.raster);
    Close(gif);
    *width = w;
    *height = h;
    return pixels;
}

void FreeDecodedGIF(uint8_t* pixels) {
    if (pixels != nullptr) QX_FREE(pixels);
}

bool GIF_ReadHeader(const void* data, size_t size, int32_t* width, int32_t* height) {
    *width = -1;
    *height = -1;
    if (data == nullptr || size == 0) return false;
    GifInput in{static_cast<const uint8_t*>(data), size, 0};
    GifFileType* gif = Open(&in);
    if (gif == nullptr) return false;
    *width = gif->SWidth;
    *height = gif->SHeight;
    Close(gif);
    return true;
}
