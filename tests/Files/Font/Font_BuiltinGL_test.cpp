// The built-in font's glyph image and a built-in particle shape drawn on a real GL context (Xvfb,
// llvmpipe) and read back with glReadPixels.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Font/BuiltinImage.h"
#include "Files/Font/Font_BuiltinData.h"
#include "Files/Font/Font_Main.h"
#include "Files/Graphics/TextureDraw.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/PNG_Main.h"
#include "Platform/MemoryManager.h"

namespace {

// Draws built-in images onto a 64 x 64 screen target and compares the pixels read back with the
// source image or with known points. The fixture prepares the target, texture table and image
// table, then clears to opaque black; ReadRed flushes the draws and returns one byte per pixel.
// White drawn over black leaves a red value equal to the image's alpha, so one channel is enough
// to check a shape.
constexpr int kSide = 64;

class BuiltinFontGLTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // An ASSERT that fails in the base SetUp only leaves that function, so the failure has to
        // be tested for here. Without a usable context the tests also return early.
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartOnScreenTarget(kSide));
        GR_Texture_ClearTable();
        ASSERT_TRUE(BuiltinImage_InitTable(g_BuiltinImageTable, g_BuiltinImageTableSize));
        Graphics::Clear(0xFF000000u, 0, CLEAR_COLOUR, 1.0f);
    }
    void TearDown() override {
        Font_FreeBuiltin();
        // TearDown runs even when SetUp stopped early, so the context may be missing.
        if (m_gl && m_gl->Current()) {
            Batch_Reset();
            // Textures made from the built-in images must leave the table's bytes alone.
            GR_Texture_FreeAll();
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        // The table goes after the textures, so BuiltinImage_Contains still knows its bytes while
        // GR_Texture_FreeAll runs.
        BuiltinImage_InitTable(nullptr, 0);
        GR_Draw_ResetState();
        g_DeviceWidth = g_DeviceHeight = 0;
        GraphicsTest::TearDown();
    }
    // Red channel of the whole target; the screen target's first row is the room's top.
    std::vector<uint8_t> ReadRed() {
        // Draws are batched; without the flush the last ones would be missing from the pixels read
        // below.
        Graphics::FlushBatch();
        std::vector<uint8_t> rgba(size_t(kSide) * kSide * 4);
        glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        std::vector<uint8_t> red(size_t(kSide) * kSide);
        for (size_t i = 0; i < red.size(); ++i) red[i] = rgba[i * 4];
        return red;
    }
};

TEST_F(BuiltinFontGLTest, AGlyphDrawnFromTheFontsPageEntryMatchesItsImage) {
    if (!Ready()) return;
    CFontMV* font = Font_GetBuiltin();
    ASSERT_NE(font, nullptr);
    const FontGlyph* g = font->GetGlyph('W', true);
    ASSERT_NE(g, nullptr);
    int32_t w = 0, h = 0;
    uint8_t* image = DecodePNG_Owned(g_BuiltinFontPng, g_BuiltinFontPngSize, &w, &h, 0);
    ASSERT_NE(image, nullptr);
    // The glyph box with its one-pixel border, white, at (10, 12).
    const int x0 = 10, y0 = 12;
    GR_TPE_DrawPart(const_cast<uint8_t*>(font->pageEntry), 0xFFFFFF, float(g->x - 1), float(g->y - 1),
                    float(g->w + 2), float(g->h + 2), float(x0), float(y0), 1, 1, 0, 1);
    const std::vector<uint8_t> red = ReadRed();
    int lit = 0;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            // Maps a target pixel back to the glyph image at scale 1: x = 10 gives g->x - 1, the
            // left border column.
            const int gx = x - x0 + g->x - 1, gy = y - y0 + g->y - 1;
            const bool inside = x >= x0 && y >= y0 && x < x0 + g->w + 2 && y < y0 + g->h + 2;
            // The image is only indexed inside the box, where gx and gy are valid. Every pixel
            // outside it must stay black.
            const int expected = inside ? image[(size_t(gy) * w + size_t(gx)) * 4 + 3] : 0;
            const int got = red[size_t(y) * kSide + size_t(x)];
            // One step of tolerance allows for rounding in the blend.
            EXPECT_NEAR(got, expected, 1) << x << "," << y;
            lit += got > 0 ? 1 : 0;
        }
    }
    // A blank glyph would match a blank image everywhere, so some pixels must really be lit.
    EXPECT_GT(lit, 20);
    QX_FREE(image);
}

TEST_F(BuiltinFontGLTest, ABuiltinParticleShapeDrawsFromTheTable) {
    if (!Ready()) return;
    const int32_t disk = BuiltinImage_CreateTexture(2);
    ASSERT_GE(disk, 0);
    // The shape is 64 x 64 and drawn at the origin, so image and target pixels coincide and (32,
    // 32) is the centre. The disk still covers 24 pixels to the right of it, but not 30.
    GR_Texture_DrawSimple(disk, 0, 0);
    const std::vector<uint8_t> red = ReadRed();
    EXPECT_EQ(red[size_t(32) * kSide + 32], 255);
    EXPECT_EQ(red[size_t(32) * kSide + 32 + 24], 255);
    EXPECT_EQ(red[size_t(32) * kSide + 32 + 30], 0);
    EXPECT_EQ(red[0], 0);
}

} // namespace
