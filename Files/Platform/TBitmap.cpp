/*
 * Converts images between header-and-pixels blocks and plain 32-bit pixel arrays. A TBitmap owns
 * one block, made by the first Lock or taken over through Assign or Attach; a CBitmap32 owns a
 * tightly packed array without a header, which its Init methods fill by way of Allocate. Loading
 * runs from a bitmap's locked rows into that array and ends in AfterLoad, where background removal
 * and edge smoothing happen. ToTBitmap goes the other way, and a BitmapLoader keeps one block and
 * hands out copies of it as bitmaps.
 */
#include "Files/Platform/TBitmap.h"

#include <cstring>

#include "Files/Graphics_API/PNG_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/ByteOrder.h"

namespace {

// Alpha is the top byte of a pixel, with the three colour bytes below it.
constexpr uint32_t kAlphaMask = 0xFF000000u;

// Zero passes, so code that needs at least one pixel tests for that itself, as Allocate and Resize
// do.
bool SideFits(int64_t side) {
    return side >= 0 && side <= kImageMaxSide;
}

// Lowest byte first whatever the machine's own order, to match ReadLE32: 40 is stored as 28 00 00
// 00 in hex.
void WriteU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Fills the 52-byte header of a block made here: pixels right after it.
void WriteHeader(uint8_t* block, int32_t width, int32_t height, int32_t bits) {
    // Assign and Attach read these fields back: the pixel offset at 8, the width at 16 and the
    // height at 20; Assign also takes the bit count at 26.
    std::memset(block, 0, kBitmapHeaderSize);
    WriteU32(block + 8, static_cast<uint32_t>(kBitmapHeaderSize));
    WriteU32(block + 12, 40);
    WriteU32(block + 16, static_cast<uint32_t>(width));
    WriteU32(block + 20, static_cast<uint32_t>(height));
    block[24] = 1;
    block[26] = static_cast<uint8_t>(bits);
    block[27] = static_cast<uint8_t>(bits >> 8);
}

// Bytes per row, unpadded; 15-bit pixels take two bytes.
int32_t StrideOf(int32_t format, int32_t width) {
    if (!SideFits(width)) return 0; // a refused width has no rows to lay out
    switch (format) {
    case 1:
        return width / 8;
    case 2:
        return width / 2;
    case 3:
        return width;
    case 4:
    case 5:
        return width * 2;
    case 6:
        return width * 3;
    default:
        return width * 4;
    }
}

// True exactly when alpha is 0: 0x00FFFFFF is transparent, 0x01000000 is not.
bool IsTransparent(uint32_t p) {
    return p <= 0xFFFFFFu;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TBitmap

int32_t TBitmap_BitsPerPixel(int32_t format) {
    switch (format) {
    case 1:
        return 1;
    case 2:
        return 4;
    case 3:
        return 8;
    case 4:
        return 15;
    case 5:
        return 16;
    case 6:
        return 24;
    default:
        return 32;
    }
}

// Inverse of TBitmap_BitsPerPixel; a bit count not listed here is taken as 32-bit, format 7.
int32_t TBitmap_FormatForBits(int32_t bits) {
    switch (bits) {
    case 1:
        return 1;
    case 4:
        return 2;
    case 8:
        return 3;
    case 15:
        return 4;
    case 16:
        return 5;
    case 24:
        return 6;
    default:
        return 7;
    }
}

TBitmap* TBitmap_Create() {
    return new TBitmap();
}

TBitmap::~TBitmap() {
    if (data != nullptr) QX_FREE(data);
}

void TBitmap::RecomputeStride() {
    stride = StrideOf(format, width);
}

// Size and format must be set before the first Lock, which lays out the block from them; the
// setters do not rebuild a block that already exists.
void TBitmap::SetWidth(int32_t w) {
    width = w;
    RecomputeStride();
    ++changeCount;
}

void TBitmap::SetHeight(int32_t h) {
    height = h;
    RecomputeStride();
    ++changeCount;
}

void TBitmap::SetFormat(int32_t f) {
    format = f;
    RecomputeStride();
    ++changeCount;
}

// The return value is the start of the pixels whatever row is asked for; the row itself comes back
// through rowPointer, which stays null when the row is out of range.
uint8_t* TBitmap::Lock(int32_t row, uint8_t** rowPointer, int32_t* strideOut) {
    if (rowPointer != nullptr) *rowPointer = nullptr;
    if (strideOut != nullptr) *strideOut = stride;
    // Later locks reuse the block made here. For 10 x 4 pixels in format 7 the stride is 40, so
    // the block takes 52 + 160 = 212 bytes.
    if (data == nullptr) {
        if (!SideFits(width) || !SideFits(height)) return nullptr;
        size_t size = kBitmapHeaderSize + static_cast<size_t>(height) * static_cast<size_t>(stride);
        data = static_cast<uint8_t*>(QX_CALLOC(size));
        dataSize = size;
        WriteHeader(data, width, height, TBitmap_BitsPerPixel(format));
        pixelStart = data + kBitmapHeaderSize;
        ++changeCount;
    }
    if (rowPointer != nullptr && row >= 0 && row < height) {
        *rowPointer = pixelStart + static_cast<size_t>(row) * static_cast<size_t>(stride);
    }
    return pixelStart;
}

void TBitmap::FreeData() {
    if (data != nullptr) QX_FREE(data);
    data = nullptr;
    pixelStart = nullptr;
    dataSize = 0;
    ++changeCount;
}

bool TBitmap::Assign(IBitmap* otherBitmap) {
    // The old block goes before anything is tested, so a false return leaves no block here.
    FreeData();
    TBitmap* other = dynamic_cast<TBitmap*>(otherBitmap);
    if (other == nullptr || other == this) return false;
    width = other->width;
    height = other->height;
    RecomputeStride();
    // A source that was never locked has no pixels to copy; passing on its size counts as success.
    if (other->data == nullptr) return true;
    if (other->dataSize < kBitmapHeaderSize) return false;
    const uint8_t* h = other->data;
    // A file's offset of 54 gives a start of 52, while an offset of 52 is used unchanged.
    uint32_t offset = ReadLE32(h + 8);
    // A BMP file's offset counts the two signature bytes this block lacks; the runner's own
    // blocks store the offset of their pixels as it is.
    size_t start = offset == kBitmapHeaderSize ? kBitmapHeaderSize : static_cast<size_t>(offset) - 2;
    int32_t w = static_cast<int32_t>(ReadLE32(h + 16));
    int32_t ht = static_cast<int32_t>(ReadLE32(h + 20));
    int32_t f = TBitmap_FormatForBits(h[26] | h[27] << 8);
    // Offset and start both need the test: an offset of 0 or 1 wraps start to a huge number that
    // passes the second check, and 53 passes the first but gives a start of 51.
    if (offset < kBitmapHeaderSize || start < kBitmapHeaderSize || !SideFits(w) || !SideFits(ht)) return false;
    uint64_t need = start + static_cast<uint64_t>(StrideOf(f, w)) * static_cast<uint64_t>(ht);
    if (need > other->dataSize) return false;
    data = static_cast<uint8_t*>(QX_MALLOC(other->dataSize));
    std::memcpy(data, other->data, other->dataSize);
    dataSize = other->dataSize;
    pixelStart = data + start;
    // Size and format now come from the copied header, since that is what describes these bytes.
    width = w;
    height = ht;
    format = f;
    RecomputeStride();
    return true;
}

// On true the bitmap owns the block and frees it later; on false the caller still owns it. The
// pixels are taken as 32-bit without reading the header's bit count, and the offset is used as it
// stands, with no signature bytes taken off.
bool TBitmap::Attach(uint8_t* block, size_t size) {
    if (block == nullptr || size < kBitmapHeaderSize) return false;
    uint32_t offset = ReadLE32(block + 8);
    int32_t w = static_cast<int32_t>(ReadLE32(block + 16));
    int32_t h = static_cast<int32_t>(ReadLE32(block + 20));
    if (offset < kBitmapHeaderSize || !SideFits(w) || !SideFits(h)) return false;
    if (static_cast<uint64_t>(offset) + static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4 > size) return false;
    // Only after all checks, so a refused block leaves the current one in place.
    FreeData();
    data = block;
    dataSize = size;
    pixelStart = block + offset;
    width = w;
    height = h;
    format = 7;
    RecomputeStride();
    return true;
}

// ---------------------------------------------------------------------------------------------
// CBitmap32

CBitmap32::~CBitmap32() {
    FreePixels();
}

// Pixels, valid and the sizes change together: an invalid bitmap has null pixels and sizes of 0.
void CBitmap32::FreePixels() {
    if (pixels != nullptr) QX_FREE(pixels);
    pixels = nullptr;
    valid = false;
    width = height = byteSize = 0;
}

// The old pixels are gone even when the new size is refused. The new ones are not set here; each
// caller fills them.
bool CBitmap32::Allocate(int32_t w, int32_t h) {
    FreePixels();
    if (w < 1 || h < 1 || !SideFits(w) || !SideFits(h)) return false;
    byteSize = w * h * 4; // at most 16384 x 16384 x 4: fits
    pixels = static_cast<uint32_t*>(QX_MALLOC(static_cast<uint64_t>(byteSize)));
    width = w;
    height = h;
    valid = true;
    return true;
}

void CBitmap32::InitSolid(int32_t w, int32_t h, uint32_t colour) {
    // Sides below 1 are raised to 1, so asking for 0 x 0 still gives one pixel.
    if (!Allocate(w < 1 ? 1 : w, h < 1 ? 1 : h)) return;
    // Swaps the lowest and third colour bytes and makes the pixel opaque: 0x112233 becomes
    // 0xFF332211.
    uint32_t value = kAlphaMask | (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF);
    for (int32_t i = 0; i < width * height; ++i) pixels[i] = value;
}

void CBitmap32::InitCopy(const CBitmap32& other) {
    if (&other == this) return;
    FreePixels();
    if (!other.valid || !Allocate(other.width, other.height)) return;
    std::memcpy(pixels, other.pixels, static_cast<size_t>(byteSize));
}

void CBitmap32::Assign(const CBitmap32& other) {
    if (&other == this) return;
    if (!other.valid) {
        FreePixels();
        return;
    }
    // Only the pixel count has to match for the buffer to be reused: a 4 x 6 picture fits into the
    // buffer of an 8 x 3 one.
    if (!valid || width * height != other.width * other.height) {
        InitCopy(other);
        return;
    }
    width = other.width;
    height = other.height;
    byteSize = other.byteSize;
    std::memcpy(pixels, other.pixels, static_cast<size_t>(byteSize));
}

void CBitmap32::InitSubRect(const CBitmap32& source, int32_t x, int32_t y, int32_t w, int32_t h) {
    // Freeing our pixels would free the source's as well.
    if (&source == this) return;
    FreePixels();
    if (!source.valid || x < 0 || y < 0 || w < 1 || h < 1) return;
    // A rectangle that sticks out is not clipped; the bitmap stays empty. The sums are 64-bit so
    // that a large x or y cannot overflow past the test.
    if (static_cast<int64_t>(x) + w > source.width || static_cast<int64_t>(y) + h > source.height) return;
    if (!Allocate(w, h)) return;
    for (int32_t row = 0; row < h; ++row) {
        std::memcpy(pixels + static_cast<size_t>(row) * w,
                    source.pixels + static_cast<size_t>(y + row) * source.width + x, static_cast<size_t>(w) * 4);
    }
}

// Smoothing depends on the transparent pixels that background removal makes, so smooth alone does
// nothing.
void CBitmap32::AfterLoad(bool removeBackground, bool smooth) {
    if (!removeBackground) return;
    RemoveBackground();
    if (smooth) SmoothEdges();
}

// Keeps the source's alpha, and therefore accepts 32-bit bitmaps only; for others the result is
// empty.
void CBitmap32::InitFromBitmap(IBitmap* bitmap, bool removeBackground, bool smooth) {
    FreePixels();
    if (bitmap == nullptr || TBitmap_BitsPerPixel(bitmap->GetFormat()) != 32) return;
    int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
    uint8_t* row = nullptr;
    int32_t stride = 0;
    if (bitmap->Lock(0, &row, &stride) == nullptr || stride < w * 4 || !Allocate(w, h)) {
        bitmap->Unlock();
        FreePixels();
        return;
    }
    // Going row by row drops any bytes beyond w * 4 in the source's stride, as the array here has
    // no padding.
    for (int32_t y = 0; y < h; ++y) {
        bitmap->Lock(y, &row, &stride);
        std::memcpy(pixels + static_cast<size_t>(y) * w, row, static_cast<size_t>(w) * 4);
    }
    bitmap->Unlock();
    AfterLoad(removeBackground, smooth);
}

void CBitmap32::InitConverted(IBitmap* bitmap, bool removeBackground, bool smooth) {
    FreePixels();
    if (bitmap == nullptr) return;
    int32_t bits = TBitmap_BitsPerPixel(bitmap->GetFormat());
    if (bits != 24 && bits != 32) return;
    int32_t bytes = bits / 8;
    int32_t w = bitmap->GetWidth(), h = bitmap->GetHeight();
    uint8_t* row = nullptr;
    int32_t stride = 0;
    if (bitmap->Lock(0, &row, &stride) == nullptr || stride < w * bytes || !Allocate(w, h)) {
        bitmap->Unlock();
        FreePixels();
        return;
    }
    for (int32_t y = 0; y < h; ++y) {
        bitmap->Lock(y, &row, &stride);
        uint8_t* out = reinterpret_cast<uint8_t*>(pixels + static_cast<size_t>(y) * w);
        for (int32_t x = 0; x < w; ++x) {
            // The source step is 3 or 4 bytes: in a 24-bit row pixel 2 starts at byte 6.
            const uint8_t* p = row + static_cast<size_t>(x) * bytes;
            out[x * 4 + 0] = p[0];
            out[x * 4 + 1] = p[1];
            out[x * 4 + 2] = p[2];
            // Every pixel becomes opaque, so a 32-bit source loses its own alpha.
            out[x * 4 + 3] = 255;
        }
    }
    bitmap->Unlock();
    AfterLoad(removeBackground, smooth);
}

void CBitmap32::InitFromBitmapFlags(IBitmap* bitmap, bool removeBackground, bool smooth) {
    FreePixels();
    if (bitmap == nullptr) return;
    int32_t f = bitmap->GetFormat();
    if (f == 6 || f == 7) {
        InitConverted(bitmap, removeBackground, smooth);
        return;
    }
    // When the source has a block, the copy's format comes from the header in it, and
    // InitConverted still leaves this bitmap empty unless that means 24 or 32 bits.
    TBitmap copy;
    if (!copy.Assign(bitmap)) return;
    InitConverted(&copy, removeBackground, smooth);
}

void CBitmap32::InitFromTBitmap(IBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha) {
    if (keepAlpha) {
        InitFromBitmap(bitmap, removeBackground, smooth);
    } else {
        InitFromBitmapFlags(bitmap, removeBackground, smooth);
    }
}

void CBitmap32::RemoveBackground() {
    if (!valid) return;
    // The key is the colour of the first pixel in the last stored row, with its alpha ignored.
    uint32_t key = pixels[static_cast<size_t>(height - 1) * width] & 0xFFFFFFu;
    for (int32_t i = 0; i < width * height; ++i) {
        // Storing the bare key clears alpha and keeps the colour: with key 0xFF00FF, 0xFFFF00FF
        // becomes 0x00FF00FF. This hits matching pixels anywhere in the picture, not just those
        // joined to the corner.
        if ((pixels[i] & 0xFFFFFFu) == key) pixels[i] = key;
    }
    FillTransparentColours();
}

void CBitmap32::FillTransparentColours() {
    if (!valid) return;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint32_t& p = pixels[static_cast<size_t>(y) * width + x];
            if (!IsTransparent(p)) continue;
            // Neighbours are tried left, right, previous row, next row, and the first that is not
            // transparent gives its colour.
            const int32_t dx[4] = {-1, 1, 0, 0};
            const int32_t dy[4] = {0, 0, -1, 1};
            for (int i = 0; i < 4; ++i) {
                int32_t nx = x + dx[i], ny = y + dy[i];
                if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
                uint32_t q = pixels[static_cast<size_t>(ny) * width + nx];
                if (IsTransparent(q)) continue;
                // Alpha stays 0, so a pixel filled here is not a source for the next one and
                // colour spreads by a single pixel only.
                p = (p & kAlphaMask) | (q & 0xFFFFFFu);
                break;
            }
        }
    }
}

void CBitmap32::SmoothEdges() {
    if (!valid) return;
    size_t n = static_cast<size_t>(width) * height;
    bool* transparent = static_cast<bool*>(QX_MALLOC(n));
    // The mask is taken before any alpha changes. Otherwise a pixel of alpha 32 lowered to 0
    // during the pass would count as transparent and fade its own neighbours.
    for (size_t i = 0; i < n; ++i) transparent[i] = IsTransparent(pixels[i]);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (!transparent[static_cast<size_t>(y) * width + x]) continue;
            for (int32_t ny = y - 1; ny <= y + 1; ++ny) {
                for (int32_t nx = x - 1; nx <= x + 1; ++nx) {
                    if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
                    uint32_t& q = pixels[static_cast<size_t>(ny) * width + nx];
                    uint32_t alpha = q >> 24;
                    // Each transparent pixel among the eight around q costs it 32. On a straight
                    // edge three of them take 255 down to 159; with all eight, seven steps reach
                    // 31 and the last is skipped, so alpha never wraps below 0.
                    if (alpha >= 32) q = (q & 0xFFFFFFu) | (alpha - 32) << 24;
                }
            }
        }
    }
    QX_FREE(transparent);
}

void CBitmap32::SetAlpha(uint8_t alpha) {
    if (!valid) return;
    for (int32_t i = 0; i < width * height; ++i) pixels[i] = (pixels[i] & 0xFFFFFFu) | static_cast<uint32_t>(alpha) << 24;
}

// Uses the other picture's brightness as a mask over the area both share, counted from pixel (0,
// 0); its alpha is not read.
void CBitmap32::ApplyAlphaFrom(const CBitmap32& other) {
    if (!valid || !other.valid) return;
    int32_t w = width < other.width ? width : other.width;
    int32_t h = height < other.height ? height : other.height;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint32_t o = other.pixels[static_cast<size_t>(y) * other.width + x];
            uint32_t average = ((o & 0xFF) + (o >> 8 & 0xFF) + (o >> 16 & 0xFF)) / 3;
            uint32_t& p = pixels[static_cast<size_t>(y) * width + x];
            // Alpha is only ever lowered: colour bytes 255, 0 and 0 average 85, which cuts an
            // alpha of 255 to 85 but leaves one of 40 alone.
            if (average < (p >> 24)) p = (p & 0xFFFFFFu) | average << 24;
        }
    }
}

void CBitmap32::Resize(int32_t newWidth, int32_t newHeight) {
    if (!valid || (newWidth == width && newHeight == height)) return;
    // A refused size leaves the picture as it was.
    if (newWidth < 1 || newHeight < 1 || !SideFits(newWidth) || !SideFits(newHeight)) return;
    size_t count = static_cast<size_t>(newWidth) * newHeight;
    uint32_t* out = static_cast<uint32_t*>(QX_MALLOC(count * 4));
    for (int32_t y = 0; y < newHeight; ++y) {
        // Takes the nearest source pixel, rounding down, without blending: going from 4 columns to
        // 2 reads columns 0 and 2. The result stays below the old side because y is below the new
        // one.
        int64_t sy = static_cast<int64_t>(y) * height / newHeight;
        for (int32_t x = 0; x < newWidth; ++x) {
            int64_t sx = static_cast<int64_t>(x) * width / newWidth;
            out[static_cast<size_t>(y) * newWidth + x] = pixels[static_cast<size_t>(sy) * width + sx];
        }
    }
    // The old pixels can go only now, as the loop above reads them.
    QX_FREE(pixels);
    pixels = out;
    width = newWidth;
    height = newHeight;
    byteSize = static_cast<int32_t>(count * 4);
}

// Right and bottom are the last columns and rows that hold a visible pixel, not one past them: 2
// to 5 spans four columns. All four are 0 for an empty picture, and also when the only visible
// pixel is at (0, 0).
void CBitmap32::GetBoundingBox(float* left, float* top, float* right, float* bottom) const {
    *left = *top = *right = *bottom = 0.0f;
    if (!valid) return;
    // Starting inside out lets the first visible pixel set all four sides, and x1 still at -1
    // means there was none.
    int32_t x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            if (IsTransparent(pixels[static_cast<size_t>(y) * width + x])) continue;
            if (x < x0) x0 = x;
            if (x > x1) x1 = x;
            if (y < y0) y0 = y;
            if (y > y1) y1 = y;
        }
    }
    if (x1 < 0) return;
    *left = static_cast<float>(x0);
    *top = static_cast<float>(y0);
    *right = static_cast<float>(x1);
    *bottom = static_cast<float>(y1);
}

// The caller owns the new bitmap; null when this one holds no pixels.
TBitmap* CBitmap32::ToTBitmap() const {
    if (!valid) return nullptr;
    TBitmap* out = TBitmap_Create();
    out->SetFormat(7);
    out->SetWidth(width);
    out->SetHeight(height);
    uint8_t* first = out->Lock(0, nullptr, nullptr);
    // One copy is enough because a format 7 stride is width * 4, the same packing as the array
    // here.
    if (first != nullptr) std::memcpy(first, pixels, static_cast<size_t>(byteSize));
    out->Unlock();
    return out;
}

// ---------------------------------------------------------------------------------------------
// BitmapLoader

BitmapLoader::~BitmapLoader() {
    if (block != nullptr) QX_FREE(block);
}

IBitmap* BitmapLoader::GetBitmap(int32_t index) {
    // The index is only checked against count; the same block is copied for each valid index.
    if (index < 0 || index >= count || block == nullptr) return nullptr;
    // Attach takes its block over, so every bitmap needs a copy of its own, independent of the
    // loader's lifetime. The caller deletes the bitmap.
    uint8_t* copy = static_cast<uint8_t*>(QX_MALLOC(blockSize));
    std::memcpy(copy, block, blockSize);
    TBitmap* bitmap = TBitmap_Create();
    if (!bitmap->Attach(copy, blockSize)) {
        QX_FREE(copy);
        delete bitmap;
        return nullptr;
    }
    return bitmap;
}

// Refused input still returns a loader, one with no block made for it. The pixels are copied, so
// the caller's buffer may go afterwards.
BitmapLoader* BitmapLoader_CreateFromPixels(const void* pixels, int32_t width, int32_t height) {
    BitmapLoader* loader = new BitmapLoader();
    if (pixels == nullptr || width < 1 || height < 1 || !SideFits(width) || !SideFits(height)) return loader;
    size_t bytes = static_cast<size_t>(width) * height * 4;
    // A 2 x 2 picture takes 52 + 16 = 68 bytes, just the size Attach later asks for.
    loader->blockSize = kBitmapHeaderSize + bytes;
    loader->block = static_cast<uint8_t*>(QX_MALLOC(loader->blockSize));
    WriteHeader(loader->block, width, height, 32);
    std::memcpy(loader->block + kBitmapHeaderSize, pixels, bytes);
    loader->count = 1;
    return loader;
}
