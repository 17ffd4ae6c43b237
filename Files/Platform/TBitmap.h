// Pixels in main memory: CBitmap32, a plain 32-bit buffer with the image operations sprite loading
// needs; IBitmap/TBitmap, a device-independent bitmap in a BMP-style memory block; IBitmapLoader/
// BitmapLoader, a source of TBitmaps; and the two PNG writers.
//
// CBitmap32 pixels are 32-bit values with alpha in bits 24..31; a colour value (red in bits 0..7,
// green 8..15, blue 16..23) is stored as 0xFF000000 | red << 16 | green << 8 | blue, so the bytes in
// memory are blue, green, red, alpha. A pixel is transparent when its value is at most 0xFFFFFF.
// Sides above kImageMaxSide are refused (the bitmap stays invalid or empty). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

class TBitmap;

// Abstract bitmap; TBitmap is the one implementation.
class IBitmap {
public:
    virtual ~IBitmap() = default;
    virtual void SetWidth(int32_t width) = 0;
    virtual int32_t GetWidth() = 0;
    virtual void SetHeight(int32_t height) = 0;
    virtual int32_t GetHeight() = 0;
    virtual void SetFormat(int32_t format) = 0;
    virtual int32_t GetFormat() = 0;
    // The first pixel row (allocating a cleared block when there is none); *rowPointer receives
    // row `row` (null outside the bitmap) and *stride the bytes per row. Null when the size is
    // refused.
    virtual uint8_t* Lock(int32_t row, uint8_t** rowPointer, int32_t* stride) = 0;
    virtual void Unlock() = 0;
    // Copies other's block (see TBitmap::Assign); false when it is refused.
    virtual bool Assign(IBitmap* other) = 0;
    virtual void FreeData() = 0;
    virtual uint64_t GetAux() = 0;
    // Takes ownership of a memory-manager block (see TBitmap::Attach); false, the block still the
    // caller's, when it is refused.
    virtual bool Attach(uint8_t* block, size_t size) = 0;
};

// Size of the block header: a BMP file header without its two signature bytes, then the 40-byte
// information header.
constexpr size_t kBitmapHeaderSize = 52;

// Formats: 1 (1 bit), 2 (4), 3 (8), 4 (15), 5 (16), 6 (24, bytes blue, green, red), 7 and any
// other (32). Strides are not padded (width x bits / 8).
class TBitmap : public IBitmap {
public:
    TBitmap() = default;
    ~TBitmap() override;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    void SetWidth(int32_t width) override;
    int32_t GetWidth() override { return width; }
    void SetHeight(int32_t height) override;
    int32_t GetHeight() override { return height; }
    void SetFormat(int32_t format) override;
    int32_t GetFormat() override { return format; }
    uint8_t* Lock(int32_t row, uint8_t** rowPointer, int32_t* stride) override;
    void Unlock() override {}
    // Frees the own data and takes other's size; when other has data, copies its block and takes
    // width, height and format from the header. The header's pixel offset counts the two missing
    // signature bytes (a BMP file's 54 is 52 here); the runner's own blocks store 52 itself. A
    // header whose sizes are negative or too large, or whose pixels do not fit in the block, is
    // refused: false, and this bitmap is left empty.
    bool Assign(IBitmap* other) override;
    void FreeData() override;
    uint64_t GetAux() override { return aux; }
    // Takes a block whose header's pixel offset is used as it is; 32-bit format, size from the
    // header. Refused when the block is shorter than its header or its pixels.
    bool Attach(uint8_t* block, size_t size) override;

    uint8_t* data = nullptr; // memory manager: header, then rows
    uint64_t aux = 0;
    uint8_t* pixelStart = nullptr;
    size_t dataSize = 0;
    int32_t format = 7;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int32_t changeCount = -1;

private:
    void RecomputeStride();
};

// An empty bitmap (format 7, size 0, no data); delete it when done.
TBitmap* TBitmap_Create();

// Bits per pixel of a format, and the format of a bit count (unknown counts give 7).
int32_t TBitmap_BitsPerPixel(int32_t format);
int32_t TBitmap_FormatForBits(int32_t bits);

class CBitmap32 {
public:
    CBitmap32() = default;
    virtual ~CBitmap32();
    CBitmap32(const CBitmap32&) = delete;
    CBitmap32& operator=(const CBitmap32&) = delete;

    struct PixelBuffer {
        int32_t byteSize;
        uint32_t* pixels;
    };

    // Width and height below 1 become 1; every pixel is the colour value with alpha 255.
    void InitSolid(int32_t width, int32_t height, uint32_t colour);
    void InitCopy(const CBitmap32& other);
    // As InitCopy, reusing the buffer when the size allows.
    void Assign(const CBitmap32& other);
    // The rectangle of source; invalid unless source is valid and the rectangle (non-negative
    // origin, positive size) lies inside it.
    void InitSubRect(const CBitmap32& source, int32_t x, int32_t y, int32_t width, int32_t height);
    // A 32-bit bitmap's rows as they are, then the optional background removal (and, with it,
    // smoothing). Other formats leave this invalid.
    void InitFromBitmap(IBitmap* bitmap, bool removeBackground, bool smooth);
    // 24-bit pixels become (b0, b1, b2, 255), 32-bit ones keep their first three bytes with alpha 255;
    // then the same optional steps. Other formats leave this invalid.
    void InitConverted(IBitmap* bitmap, bool removeBackground, bool smooth);
    // Formats 6 and 7 are converted; any other is first copied into a TBitmap by Assign.
    void InitFromBitmapFlags(IBitmap* bitmap, bool removeBackground, bool smooth);
    void InitFromTBitmap(IBitmap* bitmap, bool removeBackground, bool smooth, bool keepAlpha);

    // Pixels of the bottom-left pixel's colour become transparent, then take neighbours' colours.
    void RemoveBackground();
    // Each transparent pixel, in row order, takes the colour of its first opaque neighbour (left,
    // right, above, below); it stays transparent.
    void FillTransparentColours();
    // Every pixel within one step (3 x 3) of a transparent pixel loses 32 of alpha per such pixel,
    // while its alpha is at least 32. Transparency is judged before any change.
    void SmoothEdges();
    void SetAlpha(uint8_t alpha);
    // Over the rows and columns both have: alpha becomes the smaller of itself and the average of
    // other's three colour bytes.
    void ApplyAlphaFrom(const CBitmap32& other);
    // Nearest neighbour; nothing when invalid, already that size or a size is refused.
    void Resize(int32_t newWidth, int32_t newHeight);
    // The smallest box (inclusive pixel coordinates) of non-transparent pixels; all 0 when none.
    void GetBoundingBox(float* left, float* top, float* right, float* bottom) const;
    // A new 32-bit TBitmap with a copy of the pixels (delete it when done); null when invalid.
    TBitmap* ToTBitmap() const;
    int32_t GetWidth() const { return width; }
    int32_t GetHeight() const { return height; }
    PixelBuffer GetPixelBuffer() const { return {byteSize, pixels}; }
    void FreePixels();

    bool valid = false;
    int32_t width = 0;
    int32_t height = 0;
    int32_t byteSize = 0;
    uint32_t* pixels = nullptr; // memory manager

private:
    // A buffer of w x h pixels (uncleared); false when a side is refused.
    bool Allocate(int32_t w, int32_t h);
    void AfterLoad(bool removeBackground, bool smooth);
};

// Abstract source of bitmaps; BitmapLoader is the one implementation.
class IBitmapLoader {
public:
    virtual ~IBitmapLoader() = default;
    virtual int32_t GetStatus() = 0;
    virtual int32_t GetCount() = 0;
    // A new bitmap the caller deletes; null when index is not below the count.
    virtual IBitmap* GetBitmap(int32_t index) = 0;
};

class BitmapLoader : public IBitmapLoader {
public:
    BitmapLoader() = default;
    ~BitmapLoader() override;
    BitmapLoader(const BitmapLoader&) = delete;
    BitmapLoader& operator=(const BitmapLoader&) = delete;

    int32_t GetStatus() override { return 0; }
    int32_t GetCount() override { return count; }
    IBitmap* GetBitmap(int32_t index) override;

    uint8_t* block = nullptr; // header (32 bits per pixel) and width x height pixels
    size_t blockSize = 0;
    int32_t count = 0;
};

// A loader holding one image: a copy of width x height 32-bit pixels. An empty loader (count 0)
// for null pixels or a refused size.
BitmapLoader* BitmapLoader_CreateFromPixels(const void* pixels, int32_t width, int32_t height);

// Writes bitmap as an 8-bit RGBA PNG (pixel bytes as they lie in memory) to the save-area file of
// path. False, with a line on the main console, on any failure; nothing is leaked on any path.
bool write_png_file(const CBitmap32* bitmap, const char* path);
// Writes width x height 32-bit pixels (bytes R, G, B, A) as a PNG to the save-area file of name,
// creating its folders. False on any failure (a file that cannot be written prints nothing).
bool write_png_file_stream(const char* name, const void* pixels, int32_t width, int32_t height);
