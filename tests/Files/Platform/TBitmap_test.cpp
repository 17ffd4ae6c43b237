/*
 * Checks pixel operations on CBitmap32, header and block handling in TBitmap, and the loader that
 * hands out bitmaps, using images of a few pixels whose results can be worked out by hand. Fill
 * and Bitmap build the inputs from literal data, and PixelsOf copies the result out so that a
 * whole image is compared at once. CBitmap32 pixels are written as 0xAARRGGBB words while TBitmap
 * data is written as bytes, so expectations that cross between the two assume a little-endian
 * machine.
 */
#include "Files/Platform/TBitmap.h"

#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/MemoryManager.h"

namespace {

constexpr uint32_t kMagenta = 0xFFFF00FF;

// A valid w x h bitmap with the given pixel values, row by row.
void Fill(CBitmap32& b, int32_t w, int32_t h, const std::vector<uint32_t>& px) {
    // InitSolid sizes the buffer first, so the same bitmap can be filled again with another size.
    // A failed ASSERT here returns from Fill only; the calling test carries on.
    b.InitSolid(w, h, 0);
    ASSERT_TRUE(b.valid);
    // The copy below takes its length from px, so a list longer than w * h would write past the
    // buffer. The cast comes first to make the product a size_t.
    ASSERT_EQ(px.size(), static_cast<size_t>(w) * h);
    std::memcpy(b.pixels, px.data(), px.size() * 4);
}

// Reads width * height pixels from the buffer, so call it on a valid bitmap only.
std::vector<uint32_t> PixelsOf(const CBitmap32& b) {
    return std::vector<uint32_t>(b.pixels, b.pixels + static_cast<size_t>(b.width) * b.height);
}

// A TBitmap of the given format whose rows are the given bytes.
std::unique_ptr<TBitmap> Bitmap(int32_t format, int32_t w, int32_t h, const std::vector<uint8_t>& bytes) {
    // SetFormat, SetWidth and SetHeight must all come before Lock, because the stride and the size
    // of the pixel block follow from them.
    std::unique_ptr<TBitmap> t(TBitmap_Create());
    t->SetFormat(format);
    t->SetWidth(w);
    t->SetHeight(h);
    uint8_t* first = t->Lock(0, nullptr, nullptr);
    EXPECT_NE(first, nullptr);
    // The bytes must cover each row's full stride. For format 6, two pixels wide and one high,
    // that is 6 bytes.
    EXPECT_EQ(bytes.size(), static_cast<size_t>(t->stride) * h);
    if (first != nullptr) std::memcpy(first, bytes.data(), bytes.size());
    t->Unlock();
    return t;
}

} // namespace

// The colour argument has red in its low byte: 0x123456 is red 0x56, green 0x34, blue 0x12 and is
// stored as 0xFF563412. Its top byte is dropped, so 0xAB123456 gives the same pixel, and alpha is
// 0xFF in each case. Sides below 1 are raised to 1, so -5 x 1 becomes 1 x 1.
TEST(CBitmap32, InitSolidStoresTheColourAsBlueGreenRedAlpha) {
    struct Case {
        int32_t w, h;
        uint32_t colour;
        int32_t wantW, wantH;
        uint32_t pixel;
    };
    const Case cases[] = {
        {0, 0, 0x0000FF, 1, 1, 0xFFFF0000},  {2, 3, 0x00FF00, 2, 3, 0xFF00FF00}, {-5, 1, 0xFF0000, 1, 1, 0xFF0000FF},
        {1, 1, 0x123456, 1, 1, 0xFF563412},  {1, 1, 0xAB123456, 1, 1, 0xFF563412},
    };
    for (const Case& c : cases) {
        CBitmap32 b;
        b.InitSolid(c.w, c.h, c.colour);
        ASSERT_TRUE(b.valid);
        EXPECT_EQ(b.width, c.wantW);
        EXPECT_EQ(b.height, c.wantH);
        EXPECT_EQ(b.byteSize, c.wantW * c.wantH * 4);
        EXPECT_EQ(PixelsOf(b), std::vector<uint32_t>(static_cast<size_t>(c.wantW) * c.wantH, c.pixel)) << c.colour;
        uint8_t bytes[4];
        std::memcpy(bytes, b.pixels, 4);
        EXPECT_EQ(bytes[3], 0xFF); // alpha is the last byte in memory
    }
    CBitmap32 huge;
    // This image would need only 65540 bytes, yet it is refused. The refusal shows in the valid
    // flag, which callers have to check before using the pixels.
    huge.InitSolid(16385, 1, 0);
    EXPECT_FALSE(huge.valid);
}

TEST(CBitmap32, RemoveBackgroundKeysOnTheBottomLeftPixel) {
    CBitmap32 b;
    // Row 0: red, magenta, green; row 1: magenta, blue, magenta (bottom-left is magenta).
    Fill(b, 3, 2, {0xFFFF0000, kMagenta, 0xFF00FF00, kMagenta, 0xFF0000FF, kMagenta});
    // The key colour is read from index 3, the start of the last row. The order of neighbours
    // matters at index 3, which has red above but takes blue from its right, and at index 5, which
    // has green above but takes blue from its left.
    b.RemoveBackground();
    // Each magenta pixel is transparent and takes its first opaque neighbour's colour (left,
    // right, above, below).
    EXPECT_EQ(PixelsOf(b), (std::vector<uint32_t>{0xFFFF0000, 0x00FF0000, 0xFF00FF00, 0x000000FF, 0xFF0000FF,
                                                  0x000000FF}));
}

TEST(CBitmap32, FillTransparentColoursLeavesIsolatedPixelsAndAlpha) {
    CBitmap32 b;
    // Both pixels have alpha 0, so neither can lend its colour to the other and both keep what
    // they had.
    Fill(b, 2, 1, {0x00123456, 0x00654321});
    b.FillTransparentColours();
    EXPECT_EQ(PixelsOf(b), (std::vector<uint32_t>{0x00123456, 0x00654321}));
    // A neighbour counts as opaque with any alpha above zero, here 0x80. The middle pixel gains a
    // colour but keeps alpha 0, so it does not pass that colour on to the first pixel.
    Fill(b, 3, 1, {0x00000000, 0x00000000, 0x80ABCDEF});
    b.FillTransparentColours();
    // The middle pixel takes its right neighbour's colour; the first finds no opaque neighbour.
    EXPECT_EQ(PixelsOf(b), (std::vector<uint32_t>{0x00000000, 0x00ABCDEF, 0x80ABCDEF}));
}

// Each transparent pixel among the surrounding ones costs 32 alpha: two of them take 0xFF (255) to
// 191, which is 0xBF, and one takes it to 0xDF. The colour bytes stay as they are, and positions
// outside the image do not count, as the case with nothing transparent shows.
TEST(CBitmap32, SmoothEdgesTakes32AlphaPerTransparentNeighbour) {
    struct Case {
        const char* name;
        int32_t w, h;
        std::vector<uint32_t> in, out;
    };
    const Case cases[] = {
        {"two transparent neighbours", 3, 1, {0x00000000, 0xFF112233, 0x00000000},
         {0x00000000, 0xBF112233, 0x00000000}},
        {"diagonal neighbours count", 2, 2, {0x00000000, 0xFF000001, 0xFF000002, 0xFF000003},
         {0x00000000, 0xDF000001, 0xDF000002, 0xDF000003}},
        {"alpha below 32 is left", 2, 1, {0x00000000, 0x1F000001}, {0x00000000, 0x1F000001}},
        {"a pixel reaching zero does not spread", 3, 1, {0x00000000, 0x20000001, 0xFF000002},
         {0x00000000, 0x00000001, 0xFF000002}},
        {"nothing transparent", 2, 1, {0xFF000001, 0x40000002}, {0xFF000001, 0x40000002}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBitmap32 b;
        Fill(b, c.w, c.h, c.in);
        // Neighbours are judged by their alpha before the pass. In the 0x20 case the middle pixel
        // drops to 0, but the pixel on its right still keeps 0xFF.
        b.SmoothEdges();
        EXPECT_EQ(PixelsOf(b), c.out);
    }
}

TEST(CBitmap32, InitSubRectIsValidOnlyInsideTheSource) {
    CBitmap32 source;
    std::vector<uint32_t> px(16);
    // Each pixel carries its own index in the colour bits, so a copy from the wrong place shows
    // which source pixel it took.
    for (uint32_t i = 0; i < 16; ++i) px[i] = 0xFF000000 | i;
    Fill(source, 4, 4, px);
    struct Case {
        int32_t x, y, w, h;
        bool valid;
    };
    // A rectangle that sticks out is refused, not clipped, and so is an empty or negative size. In
    // the last case x + w does not fit in 32 bits, so a plain signed sum could wrap and appear to
    // lie inside.
    const Case cases[] = {{1, 1, 2, 3, true},  {0, 0, 4, 4, true},  {3, 0, 2, 1, false}, {0, 3, 1, 2, false},
                          {-1, 0, 1, 1, false}, {0, -1, 1, 1, false}, {0, 0, -1, 1, false}, {0, 0, 1, 0, false},
                          {0x7FFFFFFF, 0, 2, 1, false}};
    for (const Case& c : cases) {
        CBitmap32 sub;
        sub.InitSubRect(source, c.x, c.y, c.w, c.h);
        EXPECT_EQ(sub.valid, c.valid) << c.x << "," << c.y << " " << c.w << "x" << c.h;
        if (!c.valid) continue;
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x)
                EXPECT_EQ(sub.pixels[y * c.w + x], px[(c.y + y) * 4 + c.x + x]);
    }
    CBitmap32 invalid, sub;
    // A CBitmap32 that was never initialised is invalid, and a sub-rectangle of it is invalid too.
    sub.InitSubRect(invalid, 0, 0, 1, 1);
    EXPECT_FALSE(sub.valid);
}

TEST(CBitmap32, ResizeIsNearestNeighbour) {
    CBitmap32 b;
    std::vector<uint32_t> px(16);
    for (uint32_t i = 0; i < 16; ++i) px[i] = 0xFF000000 | i;
    Fill(b, 4, 4, px);
    // Halving the size picks source columns 0 and 2 of rows 0 and 2, which are indices 0, 2, 8 and
    // 10. Nothing is averaged.
    b.Resize(2, 2);
    EXPECT_EQ(PixelsOf(b), (std::vector<uint32_t>{px[0], px[2], px[8], px[10]}));
    EXPECT_EQ(b.GetPixelBuffer().byteSize, 16);
    // The buffer description has to follow the resize; a stale pointer or byte size would describe
    // the old 4 x 4 image.
    EXPECT_EQ(b.GetPixelBuffer().pixels, b.pixels);
    // Works on the 2 x 2 result above. Going from two columns to three, x * 2 / 3 rounds down to
    // 0, 0 and 1, so the first column appears twice.
    b.Resize(3, 1);
    EXPECT_EQ(PixelsOf(b), (std::vector<uint32_t>{px[0], px[0], px[2]}));
    EXPECT_EQ(b.byteSize, 12);
    CBitmap32 invalid;
    invalid.Resize(2, 2);
    EXPECT_FALSE(invalid.valid);
}

TEST(CBitmap32, AlphaOperationsAndBoundingBox) {
    CBitmap32 b, mask;
    Fill(b, 2, 2, {0xFF102030, 0x80102030, 0x00000000, 0xFF000000});
    Fill(mask, 3, 1, {0xFF303030, 0xFFFFFFFF, 0xFF000000});
    // The mask is 3 x 1 and the bitmap 2 x 2, so two pixels of row 0 are touched. The first
    // becomes min(0xFF, 0x30) = 0x30; the second keeps 0x80 because the white mask allows up to
    // 0xFF.
    b.ApplyAlphaFrom(mask);
    // Only the shared row and columns change: min(alpha, average of the mask's colour bytes).
    EXPECT_EQ(PixelsOf(b), (std::vector<uint32_t>{0x30102030, 0x80102030, 0x00000000, 0xFF000000}));
    float l, t, r, bottom;
    // The box holds the first and last column and row with alpha above zero, both inclusive. A
    // single pixel at (1, 1) therefore gives 1, 1, 1, 1.
    b.GetBoundingBox(&l, &t, &r, &bottom);
    EXPECT_EQ(std::vector<float>({l, t, r, bottom}), std::vector<float>({0, 0, 1, 1}));
    Fill(b, 3, 3, {0, 0, 0, 0, 0x01000000, 0, 0, 0, 0});
    b.GetBoundingBox(&l, &t, &r, &bottom);
    EXPECT_EQ(std::vector<float>({l, t, r, bottom}), std::vector<float>({1, 1, 1, 1}));
    b.SetAlpha(0);
    // With no visible pixel the box is all zeros, the same answer as for one visible pixel at the
    // origin, so the box alone cannot tell a caller that the image is empty.
    b.GetBoundingBox(&l, &t, &r, &bottom);
    EXPECT_EQ(std::vector<float>({l, t, r, bottom}), std::vector<float>({0, 0, 0, 0}));
    b.SetAlpha(0x7F);
    EXPECT_EQ(b.pixels[4], 0x7F000000u);
}

TEST(CBitmap32, CopiesKeepValidityAndPixels) {
    CBitmap32 a, b, c;
    Fill(a, 2, 1, {1, 0xFF000002});
    b.InitCopy(a);
    EXPECT_TRUE(b.valid);
    EXPECT_EQ(PixelsOf(b), PixelsOf(a));
    // The copy has a buffer of its own, so changing one bitmap leaves the other alone.
    EXPECT_NE(b.pixels, a.pixels);
    Fill(c, 1, 2, {7, 8});
    uint32_t* kept = c.pixels;
    // 1 x 2 and 2 x 1 both hold two pixels, so the pointer stays while width and height change.
    c.Assign(a); // same pixel count: the buffer is reused
    EXPECT_EQ(c.pixels, kept);
    EXPECT_EQ(c.width, 2);
    EXPECT_EQ(PixelsOf(c), PixelsOf(a));
    CBitmap32 invalid;
    // Assigning an invalid bitmap drops the old pixels as well, so pointers taken from c earlier
    // must not be used after this.
    c.Assign(invalid);
    EXPECT_FALSE(c.valid);
    EXPECT_EQ(c.pixels, nullptr);
}

TEST(CBitmap32, FromTBitmapsByFormat) {
    // 24-bit pixels become (b0, b1, b2, 255); 32-bit ones keep their bytes or get alpha 255.
    auto rgb = Bitmap(6, 2, 1, {1, 2, 3, 4, 5, 6});
    auto rgba = Bitmap(7, 2, 1, {1, 2, 3, 4, 5, 6, 7, 8});
    auto grey = Bitmap(3, 2, 1, {1, 2});
    struct Case {
        const char* name;
        TBitmap* bitmap;
        bool keepAlpha;
        bool valid;
        std::vector<uint32_t> pixels;
    };
    // With keepAlpha the source must already have 32 bits per pixel: the 24-bit bitmap loads
    // without the flag and is refused with it. The pixel list is left empty for refused cases and
    // is not compared.
    const Case cases[] = {
        {"24-bit converted", rgb.get(), false, true, {0xFF030201, 0xFF060504}},
        {"32-bit converted", rgba.get(), false, true, {0xFF030201, 0xFF070605}},
        {"32-bit kept", rgba.get(), true, true, {0x04030201, 0x08070605}},
        {"24-bit with alpha kept is refused", rgb.get(), true, false, {}},
        {"8-bit is refused", grey.get(), false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CBitmap32 b;
        b.InitFromTBitmap(c.bitmap, false, false, c.keepAlpha);
        EXPECT_EQ(b.valid, c.valid);
        if (c.valid) {
            EXPECT_EQ(PixelsOf(b), c.pixels);
        }
    }
    // Background removal (and smoothing with it) runs after the load.
    auto keyed = Bitmap(7, 2, 1, {0xFF, 0, 0xFF, 0xFF, 1, 2, 3, 0xFF});
    CBitmap32 b;
    // The first pixel is 0xFFFF00FF, the bottom-left key colour. Removal makes it transparent with
    // its right neighbour's colour, 0x00030201, and smoothing then takes 32 from that neighbour's
    // alpha, giving 0xDF. Smoothing first would find nothing transparent.
    b.InitFromBitmap(keyed.get(), true, true);
    ASSERT_TRUE(b.valid);
    EXPECT_EQ(PixelsOf(b), (std::vector<uint32_t>{0x00030201, 0xDF030201}));
}

TEST(CBitmap32, ToTBitmapAndBack) {
    CBitmap32 a;
    Fill(a, 3, 2, {1, 2, 3, 4, 5, 6});
    // ToTBitmap returns a new object that the caller has to delete, or null when the bitmap is
    // invalid.
    std::unique_ptr<TBitmap> t(a.ToTBitmap());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetFormat(), 7);
    EXPECT_EQ(t->GetWidth(), 3);
    EXPECT_EQ(t->stride, 12);
    CBitmap32 back;
    // The pixels 1 to 6 have alpha 0 and come back unchanged, so InitFromBitmap keeps the alpha of
    // a 32-bit source.
    back.InitFromBitmap(t.get(), false, false);
    EXPECT_EQ(PixelsOf(back), PixelsOf(a));
    CBitmap32 invalid;
    EXPECT_EQ(invalid.ToTBitmap(), nullptr);
}

TEST(TBitmap, StridesHeaderAndChangeCount) {
    struct Case {
        int32_t format, width, stride, bits;
    };
    // Rows are packed to whole bytes with no padding to four: 5 pixels of 8 bits take 5 bytes, and
    // 6 pixels of 4 bits take 3. Format 4 has 15 bits but uses two bytes a pixel.
    const Case cases[] = {{1, 16, 2, 1}, {2, 6, 3, 4},   {3, 5, 5, 8},   {4, 3, 6, 15},
                          {5, 3, 6, 16}, {6, 3, 9, 24}, {7, 3, 12, 32}, {9, 3, 12, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        std::unique_ptr<TBitmap> t(TBitmap_Create());
        EXPECT_EQ(t->changeCount, -1);
        EXPECT_EQ(t->GetFormat(), 7);
        t->SetFormat(c.format);
        t->SetWidth(c.width);
        t->SetHeight(2);
        // The count starts at -1 and each of the three setters adds one.
        EXPECT_EQ(t->changeCount, 2);
        EXPECT_EQ(t->stride, c.stride);
        uint8_t* row1 = nullptr;
        int32_t stride = 0;
        // Lock returns the first row whichever row is asked for; the requested row comes back
        // through the second argument.
        uint8_t* first = t->Lock(1, &row1, &stride);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(row1, first + c.stride);
        EXPECT_EQ(stride, c.stride);
        EXPECT_EQ(first, t->data + kBitmapHeaderSize);
        EXPECT_EQ(t->dataSize, kBitmapHeaderSize + 2u * c.stride);
        const uint8_t* h = t->data;
        // Header fields are little-endian: pixel offset at 8, header length at 12, width at 16,
        // height at 20, planes at 24 and bits per pixel at 26. Reading a single byte is enough
        // here because the values are below 256.
        EXPECT_EQ(h[8], 52);
        EXPECT_EQ(h[12], 40);
        EXPECT_EQ(h[16], c.width);
        EXPECT_EQ(h[20], 2);
        EXPECT_EQ(h[24], 1);
        EXPECT_EQ(h[26] | h[27] << 8, c.bits);
        uint8_t* outside = first;
        // Row 2 is one past the end of a two-row bitmap. The pointer starts out non-null so that
        // the null proves Lock wrote it.
        t->Lock(2, &outside, &stride);
        EXPECT_EQ(outside, nullptr);
        EXPECT_EQ(t->GetAux(), 0u);
    }
}

TEST(TBitmap, AssignTakesTheHeadersFormatAndRefusesBadBlocks) {
    // A runner block (offset 52) of format 3.
    auto grey = Bitmap(3, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    TBitmap copy;
    ASSERT_TRUE(copy.Assign(grey.get()));
    EXPECT_EQ(copy.GetFormat(), 3);
    EXPECT_EQ(copy.GetWidth(), 4);
    EXPECT_EQ(std::vector<uint8_t>(copy.pixelStart, copy.pixelStart + 8), std::vector<uint8_t>({1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_NE(copy.data, grey->data);
    // A BMP file's offset (54, counting the signature) lands on the same pixels.
    grey->data[8] = 54;
    ASSERT_TRUE(copy.Assign(grey.get()));
    EXPECT_EQ(copy.pixelStart, copy.data + 52);

    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
    };
    // The block has 8 pixel bytes after its 52-byte header. Three rows of 4 would need 12, and a
    // width of 100000 far more, so both are refused before anything is copied.
    const Case cases[] = {
        {"offset inside the header", 8, 40},  {"offset past the block", 8, 1000}, {"negative width", 16, 0xFFFFFFFF},
        {"height beyond the block", 20, 3},   {"huge width", 16, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto bad = Bitmap(3, 4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
        for (int i = 0; i < 4; ++i) bad->data[c.at + i] = static_cast<uint8_t>(c.value >> (8 * i));
        TBitmap t;
        EXPECT_FALSE(t.Assign(bad.get()));
        // A refused Assign leaves the target without a block.
        EXPECT_EQ(t.data, nullptr);
    }
}

TEST(TBitmap, AttachTakesAValidBlockOnly) {
    auto make = [](uint32_t offset, int32_t w, int32_t h, size_t size) {
        // The block is zeroed and the bit count is not filled in, yet the attached bitmap reports
        // format 7. Sizes passed here must be at least 24, since the height field ends at byte 23.
        uint8_t* block = static_cast<uint8_t*>(QX_CALLOC(size));
        for (int i = 0; i < 4; ++i) {
            block[8 + i] = static_cast<uint8_t>(offset >> (8 * i));
            block[16 + i] = static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i));
            block[20 + i] = static_cast<uint8_t>(static_cast<uint32_t>(h) >> (8 * i));
        }
        return block;
    };
    struct Case {
        const char* name;
        uint32_t offset;
        int32_t w, h;
        size_t size;
        bool ok;
    };
    // At 4 bytes a pixel, 2 x 2 needs 16 bytes after the offset: 68 in all is accepted and 67 is
    // not.
    const Case cases[] = {
        {"exact", 52, 2, 2, 52 + 16, true},        {"pixels past the block", 52, 2, 2, 52 + 15, false},
        {"offset past the block", 100, 1, 1, 60, false}, {"offset in the header", 10, 1, 1, 60, false},
        {"negative height", 52, 1, -1, 60, false},  {"shorter than a header", 52, 0, 0, 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t* block = make(c.offset, c.w, c.h, c.size);
        TBitmap t;
        // On success the bitmap takes over the block itself, without copying, and the caller must
        // not free it.
        EXPECT_EQ(t.Attach(block, c.size), c.ok);
        if (c.ok) {
            EXPECT_EQ(t.GetFormat(), 7);
            EXPECT_EQ(t.GetWidth(), c.w);
            EXPECT_EQ(t.pixelStart, block + c.offset);
        } else {
            QX_FREE(block); // still the caller's
        }
    }
}

TEST(BitmapLoader, HoldsOneImageAndHandsOutCopies) {
    const uint32_t px[2] = {0x11223344, 0x55667788};
    std::unique_ptr<BitmapLoader> loader(BitmapLoader_CreateFromPixels(px, 2, 1));
    EXPECT_EQ(loader->GetCount(), 1);
    EXPECT_EQ(loader->GetStatus(), 0);
    EXPECT_EQ(loader->GetBitmap(1), nullptr);
    EXPECT_EQ(loader->GetBitmap(-1), nullptr);
    // Each GetBitmap call makes a separate object that the caller owns, which is why a and b lock
    // different memory below.
    std::unique_ptr<IBitmap> a(loader->GetBitmap(0));
    std::unique_ptr<IBitmap> b(loader->GetBitmap(0));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetFormat(), 7);
    EXPECT_EQ(a->GetWidth(), 2);
    EXPECT_EQ(a->GetHeight(), 1);
    uint8_t* row = nullptr;
    int32_t stride = 0;
    uint8_t* first = a->Lock(0, &row, &stride);
    EXPECT_EQ(std::memcmp(first, px, 8), 0);
    EXPECT_NE(first, b->Lock(0, &row, &stride));
    // Null pixels still give a loader object, one with no images, so callers check the count and
    // not the pointer.
    std::unique_ptr<BitmapLoader> empty(BitmapLoader_CreateFromPixels(nullptr, 2, 1));
    EXPECT_EQ(empty->GetCount(), 0);
    EXPECT_EQ(empty->GetBitmap(0), nullptr);
}
