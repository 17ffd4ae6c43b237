// The built-in default font and the built-in image table, with the generated data behind them.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Font/BuiltinImage.h"
#include "Files/Font/Font_BuiltinData.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Platform/MemoryManager.h"

namespace {

// Checks the default font, the generated glyph data behind it and the table of built-in images,
// without drawing anything. The font is one shared object, built by Font_GetBuiltin and dropped by
// Font_FreeBuiltin, while BuiltinImage_InitTable selects the table that the other image calls
// read. Both are global state, so the fixtures reset them after each test. The data tests decode
// the glyph image or read table bytes directly and compare them with known sizes, boxes and
// pixels.
class BuiltinFontTest : public ::testing::Test {
protected:
    void TearDown() override { Font_FreeBuiltin(); }
};

TEST_F(BuiltinFontTest, IsBuiltOnFirstUseAndFreedAgain) {
    // Clears any font left from earlier use, so that the peek below starts from a known state.
    // Font_PeekBuiltin never builds the font; Font_GetBuiltin does.
    Font_FreeBuiltin();
    EXPECT_EQ(Font_PeekBuiltin(), nullptr);
    CFontMV* f = Font_GetBuiltin();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Font_PeekBuiltin(), f);
    EXPECT_EQ(Font_GetBuiltin(), f); // once
    EXPECT_STREQ(f->GetFontName(), "Roboto Mono");
    EXPECT_FLOAT_EQ(f->GetSize(), 11.0f);
    EXPECT_TRUE(f->IsBold());
    EXPECT_FALSE(f->IsItalic());
    EXPECT_EQ(f->charset, 1);
    EXPECT_EQ(f->antialias, 2);
    EXPECT_EQ(f->GetFirst(), 32);
    EXPECT_EQ(f->GetLast(), 127);
    EXPECT_FLOAT_EQ(f->scaleX, 1.0f);
    EXPECT_FLOAT_EQ(f->scaleY, 1.0f);
    // Codes 32 to 127 inclusive make 127 - 32 + 1 = 96 glyphs, and the glyph for a code sits at
    // index code - 32.
    ASSERT_EQ(f->glyphCount, 96);
    int32_t tallest = 0;
    for (int32_t i = 0; i < 96; ++i) {
        EXPECT_EQ(f->glyphs[i]->code, 32 + i);
        EXPECT_EQ(f->glyphs[i]->yoffset, 0);
        EXPECT_EQ(f->glyphs[i]->kerningCount, 0);
        tallest = std::max(tallest, int32_t(f->glyphs[i]->h));
    }
    // With every yoffset 0, the line height is simply the height of the tallest glyph.
    EXPECT_EQ(f->lineHeight, tallest);
    EXPECT_GT(f->lineHeight, 0);
    EXPECT_FALSE(Font_Exists(-1)); // not in the table

    // The glyph image: a page entry over the whole texture, known to the texture table.
    ASSERT_NE(f->pageEntry, nullptr);
    const TexturePageEntryFields e = GR_Texture_ReadPageEntry(f->pageEntry);
    EXPECT_EQ(e.x, 0);
    EXPECT_EQ(e.y, 0);
    EXPECT_EQ(e.w, 256);
    EXPECT_EQ(e.h, 128);
    EXPECT_EQ(e.cropWidth, 256);
    EXPECT_EQ(e.originalHeight, 128);
    EXPECT_NE(GR_Texture_GetEntry(e.texture), nullptr);
    EXPECT_EQ(f->imageWidth, 256);
    EXPECT_EQ(f->imageHeight, 128);
    // GetTexture gives a handle, and the texture table must lead from it back to this same page
    // entry.
    EXPECT_EQ(GR_Texture_FindPageEntry(f->GetTexture()), f->pageEntry);

    // Both ids are copied out first, because f and its page entry must not be read once the font
    // is freed.
    const int64_t entry = f->GetTexture();
    const int32_t texture = e.texture;
    Font_FreeBuiltin();
    EXPECT_EQ(Font_PeekBuiltin(), nullptr);
    // Freeing the font has to remove the page entry and the texture as well, or the table would
    // keep entries for a font that is gone.
    EXPECT_EQ(GR_Texture_FindPageEntry(entry), nullptr);
    EXPECT_EQ(GR_Texture_GetEntry(texture), nullptr);
    // Built again on the next use.
    EXPECT_NE(Font_GetBuiltin(), nullptr);
}

// The generated glyph image: every box (with the one-pixel border drawing samples) lies inside the
// image, boxes do not overlap, every lit pixel belongs to a box and every printable glyph lights some.
TEST(BuiltinFontDataTest, GlyphBoxesCoverExactlyTheLitPixels) {
    int32_t w = 0, h = 0;
    uint8_t* pixels = DecodePNG_Owned(g_BuiltinFontPng, g_BuiltinFontPngSize, &w, &h, 0);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(w, 256);
    ASSERT_EQ(h, 128);
    // Holds for each pixel the code of the glyph whose box covers it, or -1 for none.
    std::vector<int> owner(size_t(w) * size_t(h), -1);
    for (int32_t i = 0; i < kBuiltinFontGlyphCount; ++i) {
        const BuiltinGlyph& g = g_BuiltinFontGlyphs[i];
        EXPECT_EQ(g.code, 32 + i);
        EXPECT_GT(g.shift, 0);
        // These four must be asserts: the loops below index the image from one pixel before the
        // box to one pixel past it, so a box too near an edge would read outside the pixels.
        ASSERT_GE(g.x - 1, 0) << g.code;
        ASSERT_GE(g.y - 1, 0) << g.code;
        ASSERT_LE(g.x + g.w + 1, w) << g.code;
        ASSERT_LE(g.y + g.h + 1, h) << g.code;
        for (int y = g.y - 1; y < g.y + g.h + 1; ++y) {
            for (int x = g.x - 1; x < g.x + g.w + 1; ++x) {
                const bool border = x < g.x || y < g.y || x >= g.x + g.w || y >= g.y + g.h;
                if (border) {
                    // The border must be fully transparent, or sampling at the edge of a glyph
                    // would pick up its neighbour. Borders are not entered in owner, so those of
                    // two glyphs may share pixels.
                    EXPECT_EQ(pixels[(size_t(y) * w + size_t(x)) * 4 + 3], 0)
                        << g.code << " border " << x << "," << y;
                } else {
                    EXPECT_EQ(owner[size_t(y) * w + size_t(x)], -1) << g.code << " overlaps";
                    owner[size_t(y) * w + size_t(x)] = g.code;
                }
            }
        }
    }
    // Indexed directly by character code, hence 128 entries although the first 32 stay unused.
    std::vector<int> lit(128, 0);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = pixels + (size_t(y) * w + size_t(x)) * 4;
            if (p[3] == 0) continue;
            // Lit pixels are white and the coverage is in the alpha alone, so a draw colour can
            // tint them.
            EXPECT_EQ(p[0], 255);
            const int o = owner[size_t(y) * w + size_t(x)];
            // Must stop the test, because o is used as an index just below and -1 would become a
            // huge one.
            ASSERT_NE(o, -1) << "lit pixel outside every glyph at " << x << "," << y;
            ++lit[size_t(o)];
        }
    }
    // Runs over 33 to 126. The space must light nothing, and 127 is left unchecked.
    for (int code = 33; code < 127; ++code) EXPECT_GT(lit[size_t(code)], 0) << code;
    EXPECT_EQ(lit[32], 0);
    QX_FREE(pixels);
}

// ---- The built-in image table.

uint32_t Word(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

class BuiltinImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(BuiltinImage_InitTable(g_BuiltinImageTable, g_BuiltinImageTableSize));
    }
    void TearDown() override { BuiltinImage_InitTable(nullptr, 0); }
};

TEST_F(BuiltinImageTest, HoldsTheSeventeenImagesInTheirFormats) {
    ASSERT_EQ(BuiltinImage_Count(), 17);
    // Images 0 to 14 are 64 x 64 and image 15 is 256 x 128, all raw; image 16 is a PNG and is
    // checked apart.
    for (int32_t n = 0; n < 16; ++n) {
        const uint8_t* d = BuiltinImage_GetData(n);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(memcmp(d, "RAW ", 4), 0) << n;
        const uint32_t side = n < 15 ? 64 : 256;
        EXPECT_EQ(Word(d + 4), side) << n;
        EXPECT_EQ(Word(d + 8), n < 15 ? 64u : 128u) << n;
        // A raw image is a 16-byte header, with width at 4 and height at 8, followed by four bytes
        // per pixel. For 64 x 64 that is 16 + 16384 = 16400.
        EXPECT_EQ(BuiltinImage_GetSize(n), 16 + Word(d + 4) * Word(d + 8) * 4) << n;
    }
    EXPECT_EQ(BuiltinImage_GetSize(3), 16400u);
    EXPECT_EQ(memcmp(BuiltinImage_GetData(16), "\x89PNG", 4), 0);
    // 17 is the first number past the end. A bad number gives null, 0 or -1 depending on the call.
    for (int32_t n : {17, 100, -1}) {
        EXPECT_EQ(BuiltinImage_GetData(n), nullptr) << n;
        EXPECT_EQ(BuiltinImage_GetSize(n), 0u) << n;
        EXPECT_EQ(BuiltinImage_CreateTexture(n), -1) << n;
    }
}

// Alpha of pixel (x, y) of a 64 x 64 shape image (the shape index + 1).
int Alpha(int32_t image, int x, int y) {
    // Skips the 16-byte header and takes the fourth byte of the pixel: (33, 32) is pixel 32 * 64 +
    // 33 = 2081, so byte 16 + 8324 + 3 = 8343. The row length is fixed, so this does not fit image
    // 15.
    return BuiltinImage_GetData(image)[16 + (size_t(y) * 64 + size_t(x)) * 4 + 3];
}

TEST_F(BuiltinImageTest, ParticleShapesAreWhiteWithTheShapeInTheAlpha) {
    for (int32_t n = 1; n <= 14; ++n) {
        const uint8_t* px = BuiltinImage_GetData(n) + 16;
        for (int i = 0; i < 64 * 64; ++i) {
            // The AND of the three colour bytes is 255 only when each of them is 255.
            ASSERT_EQ(px[i * 4] & px[i * 4 + 1] & px[i * 4 + 2], 255) << n;
        }
    }
    struct Probe {
        int32_t image;
        // The alpha may lie anywhere from lo to hi. Equal bounds ask for one exact value, and
        // wider ones leave room on soft edges, such as 150 to 206 on the circle's ring.
        int x, y, lo, hi;
    };
    const Probe probes[] = {
        {1, 32, 32, 255, 255},      {1, 33, 32, 118, 118},
        {1, 34, 32, 26, 26},        {1, 40, 40, 0, 0}, // pixel
        {2, 32, 32, 255, 255},      {2, 32 + 24, 32, 255, 255},
        {2, 32 + 29, 32, 0, 0},     {2, 0, 0, 0, 0}, // disk
        {3, 4, 4, 255, 255},        {3, 59, 59, 255, 255},
        {3, 60, 30, 105, 105},      {3, 1, 1, 0, 0},             // square
        {4, 32, 31, 255, 255},      {4, 2, 32, 0, 0},            // line
        {6, 32 + 24, 32, 150, 206}, {6, 32, 32, 0, 0},           // circle
        {8, 32, 32, 230, 238},      {8, 32 + 31, 32, 0, 10},     // sphere
        {9, 32, 32, 255, 255},      {9, 32 + 10, 32, 80, 110},   // flare
        {14, 32, 32, 255, 255},     {14, 32 + 20, 32, 255, 255}, // snow flake arm
    };
    for (const Probe& p : probes) {
        const int a = Alpha(p.image, p.x, p.y);
        EXPECT_GE(a, p.lo) << p.image << " at " << p.x << "," << p.y;
        EXPECT_LE(a, p.hi) << p.image << " at " << p.x << "," << p.y;
    }
}

TEST_F(BuiltinImageTest, TheOverlayFontKeepsItsKnownCells) {
    auto cell = [](int code) {
        // Cells start at the space, so 'A' (65) is entry 33. The four numbers are x, y, width and
        // height.
        const uint8_t* c = g_BuiltinOverlayGlyphs[code - 32];
        return std::vector<int>{c[0], c[1], c[2], c[3]};
    };
    EXPECT_EQ(cell('!'), (std::vector<int>{7, 2, 7, 13}));
    EXPECT_EQ(cell('A'), (std::vector<int>{14, 32, 11, 13}));
    EXPECT_EQ(cell('a'), (std::vector<int>{11, 65, 9, 14}));
    EXPECT_EQ(cell('@')[3] + 2, 15); // the overlay's line height
    // Every cell, up to code 136, must end inside a sheet of 256 x 128, the size of image 15.
    for (int code = 32; code <= 136; ++code) {
        const std::vector<int> c = cell(code);
        EXPECT_LE(c[0] + c[2], 256) << code;
        EXPECT_LE(c[1] + c[3], 128) << code;
    }
}

TEST_F(BuiltinImageTest, ContainsCoversTheImagesAndTexturesLeaveThemAlone) {
    const uint8_t* start = g_BuiltinImageTable;
    const uint8_t* lastByte = BuiltinImage_GetData(16) + BuiltinImage_GetSize(16) - 1;
    // The range begins at the table's first byte, which holds the count, and ends with the last
    // byte of image 16.
    EXPECT_TRUE(BuiltinImage_Contains(start));
    EXPECT_TRUE(BuiltinImage_Contains(BuiltinImage_GetData(15) + 5));
    EXPECT_TRUE(BuiltinImage_Contains(lastByte));
    EXPECT_FALSE(BuiltinImage_Contains(lastByte + 1));
    EXPECT_FALSE(
        BuiltinImage_Contains(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(start) - 1)));
    EXPECT_FALSE(BuiltinImage_Contains(nullptr));

    // A copy of the header and the first 12 pixels, to compare with after the texture is freed.
    const std::vector<uint8_t> before(BuiltinImage_GetData(2), BuiltinImage_GetData(2) + 64);
    const int32_t t = BuiltinImage_CreateTexture(2);
    ASSERT_GE(t, 0);
    ASSERT_NE(GR_Texture_GetEntry(t), nullptr);
    EXPECT_EQ(GR_Texture_GetEntry(t)->width, 64);
    GR_Texture_Free(t); // must not free the table's bytes
    EXPECT_EQ(std::vector<uint8_t>(BuiltinImage_GetData(2), BuiltinImage_GetData(2) + 64), before);
}

TEST(BuiltinImageTableTest, TablesThatRunPastTheirSizeAreRefused) {
    // count, {size, offset} x 2, then 8 image bytes.
    std::vector<uint8_t> table(4 + 16 + 8, 0);
    // Two images: 3 bytes at offset 20 and 5 at offset 23. Offsets count from the table's start,
    // so the second image ends at 28, exactly the table's size.
    const uint32_t words[] = {2, 3, 20, 5, 23};
    memcpy(table.data(), words, sizeof words);
    EXPECT_TRUE(BuiltinImage_InitTable(table.data(), uint32_t(table.size())));
    EXPECT_EQ(BuiltinImage_Count(), 2);
    EXPECT_EQ(BuiltinImage_GetData(1), table.data() + 23);
    EXPECT_TRUE(BuiltinImage_Contains(table.data() + 27));
    EXPECT_FALSE(BuiltinImage_Contains(table.data() + 28));
    // One byte short of the last image; a count the pair list cannot hold; no room for the count.
    EXPECT_FALSE(BuiltinImage_InitTable(table.data(), uint32_t(table.size() - 1)));
    // A refused table also drops the one accepted before it, so the count falls from 2 to 0.
    EXPECT_EQ(BuiltinImage_Count(), 0);
    // At 8 bytes per pair this count needs 2^32 bytes, which wraps to 0 in 32 bits. A check that
    // multiplies in that width would accept it.
    const uint32_t many = 0x20000000;
    memcpy(table.data(), &many, 4);
    EXPECT_FALSE(BuiltinImage_InitTable(table.data(), uint32_t(table.size())));
    EXPECT_FALSE(BuiltinImage_InitTable(table.data(), 3));
    EXPECT_FALSE(BuiltinImage_Contains(table.data()));
    // The table is a local vector, so no pointer to it may stay behind when the test ends.
    BuiltinImage_InitTable(nullptr, 0);
}

} // namespace
