// A texture-page entry drawn through the whole renderer (batcher, default program, a 2D view) onto a
// render target and read back with glReadPixels: the page of four coloured quadrants lands where
// the drawing routine's rotation puts it, counter-clockwise on the y-down screen; a background's part
// drawn through the same entry turns the same way about its top-left corner.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Background/Background_Class.h"
#include "Files/Graphics/TextureDraw.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Graphics/GR_Primitive.h"
#include "GraphicsFixture.h"

namespace texture_page_pixels_test {

namespace {

constexpr int kSide = 64;
constexpr uint32_t kRed = 0xFF0000FFu, kGreen = 0xFF00FF00u, kBlue = 0xFFFF0000u, kYellow = 0xFF00FFFFu;

class TexturePagePixelsTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartOnScreenTarget(kSide));
        g_RenderStateManager.SetAllSamplerFilters(false);
    }
    void TearDown() override {
        if (m_gl && m_gl->Current()) {
            Batch_Reset();
            GR_Texture_FreeAll();
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        GR_Draw_ResetState();
        g_DeviceWidth = g_DeviceHeight = 0;
        GraphicsTest::TearDown();
    }

    // A 16 x 16 page: red top-left, green top-right, blue bottom-left, yellow bottom-right; the
    // entry covers the whole page with no crop.
    void MakePage() {
        std::vector<uint32_t> pixels(16 * 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                pixels[size_t(y * 16 + x)] = y < 8 ? (x < 8 ? kRed : kGreen) : (x < 8 ? kBlue : kYellow);
        m_page = GR_Texture_CreateFromPixels(16, 16, pixels.data(), uint32_t(pixels.size() * 4), 6, 0);
        ASSERT_GE(m_page, 0);
        const int16_t fields[11] = {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, int16_t(m_page)};
        for (int i = 0; i < 11; ++i) {
            m_tpe[2 * i] = uint8_t(uint16_t(fields[i]) & 0xFF);
            m_tpe[2 * i + 1] = uint8_t(uint16_t(fields[i]) >> 8);
        }
    }

    // The target's pixel at screen (x, y), y counted down from the top: a render target keeps its
    // first row at the top of the image, which glReadPixels numbers 0.
    static uint32_t Pixel(int x, int y) {
        uint8_t p[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | 0xFF000000u;
    }

    // The page drawn with its origin (0, 0) at (32, 32), turned by degrees (the page routines take
    // radians).
    void Draw(float degrees) {
        GR_Draw_Clear(0xFF000000u);
        const float radians = degrees * 3.1415927f / 180.0f;
        ASSERT_TRUE(GR_TPE_Draw(m_tpe, 0xFFFFFF, 0, 0, 32, 32, 1, 1, radians, 1));
        Graphics::FlushBatch();
        glFinish();
    }

    int32_t m_page = -1;
    uint8_t m_tpe[22] = {};
};

TEST_F(TexturePagePixelsTest, ARotatedPageLandsWhereItsRotationPutsIt) {
    MakePage();
    struct Case {
        float angle;
        // The quadrant centres, in the screen's own y-down coordinates.
        int red[2], green[2], blue[2], yellow[2];
        int empty[2]; // where the unturned page would be, or the far side of the origin
    };
    const Case cases[] = {
        // Unturned: the page hangs right and down from its origin at (32, 32).
        {0, {36, 36}, {44, 36}, {36, 44}, {44, 44}, {28, 28}},
        // A quarter turn counter-clockwise about the origin: the page's right edge points up and
        // its bottom edge points right, so (dx, dy) goes to (dy, -dx).
        {90, {36, 28}, {36, 20}, {44, 28}, {44, 20}, {44, 44}},
        // Half a turn: up and to the left of the origin, each quadrant across from where it was.
        {180, {28, 28}, {20, 28}, {28, 20}, {20, 20}, {44, 44}},
    };
    for (const Case& c : cases) {
        Draw(c.angle);
        EXPECT_EQ(Pixel(c.red[0], c.red[1]), kRed) << c.angle;
        EXPECT_EQ(Pixel(c.green[0], c.green[1]), kGreen) << c.angle;
        EXPECT_EQ(Pixel(c.blue[0], c.blue[1]), kBlue) << c.angle;
        EXPECT_EQ(Pixel(c.yellow[0], c.yellow[1]), kYellow) << c.angle;
        EXPECT_EQ(Pixel(c.empty[0], c.empty[1]), 0xFF000000u) << c.angle;
    }
}

TEST_F(TexturePagePixelsTest, ABackgroundsPartTurnsAboutItsTopLeftCorner) {
    MakePage();
    CBackground background;
    background.m_width = background.m_height = 16;
    background.m_pEntry = m_tpe; // the test's own entry: not the background's to free
    GR_Draw_Clear(0xFF000000u);
    // The right half of the page (green over yellow), a quarter turn in degrees, its corner at (32, 32).
    ASSERT_TRUE(background.DrawPart(8, 0, 8, 16, 32, 32, 1, 1, 90, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 1));
    Graphics::FlushBatch();
    glFinish();
    background.m_pEntry = nullptr;
    // (dx, dy) from the corner goes to (dy, -dx): the part's top edge now runs up the screen.
    EXPECT_EQ(Pixel(36, 28), kGreen);
    EXPECT_EQ(Pixel(44, 28), kYellow);
    // The left half was not drawn, and nothing hangs below the corner.
    EXPECT_EQ(Pixel(36, 20), 0xFF000000u);
    EXPECT_EQ(Pixel(36, 36), 0xFF000000u);
}

} // namespace

} // namespace texture_page_pixels_test
