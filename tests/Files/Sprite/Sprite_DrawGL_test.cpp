// Sprites of a game image drawn on a real GL context (Xvfb, llvmpipe) and read back with glReadPixels.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Code/GameImage.h"
#include "Files/Graphics/TexturePage_Load.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Sprite/Sprite_Main.h"
#include "support/GameImage.h"
#include "support/PngWriter.h"

namespace sprite_draw_gl_test {

namespace {

// The room target is kSide by kSide pixels, and both the readback buffer and At's indexing use
// that width.
constexpr int kSide = 64;

// Four single bytes with no padding, so an array of these can be handed straight to glReadPixels
// as RGBA bytes.
struct Rgba {
    uint8_t r, g, b, a;
};

// Frame 0: grey. Frame 1: quadrants red (top left), green (top right), blue (bottom left), yellow.
Rgba Texel(int frame, int x, int y) {
    if (frame == 0) return {128, 128, 128, 255};
    if (y < 8) return x < 8 ? Rgba{255, 0, 0, 255} : Rgba{0, 255, 0, 255};
    return x < 8 ? Rgba{0, 0, 255, 255} : Rgba{255, 255, 0, 255};
}

// Lays the two frames side by side: x / 16 picks the frame and x % 16 the column within it, so x =
// 20 is column 4 of frame 1.
std::string PagePng() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            const Rgba t = Texel(x / 16, x % 16, y);
            rgba.insert(rgba.end(), {t.r, t.g, t.b, t.a});
        }
    return EncodePNG_RGBA(32, 16, rgba);
}

// The bytes as a quoted qxgame text.
std::string Quoted(const std::string& bytes) {
    std::string out = "\"";
    // A backslash, an x, two hex digits and the terminating zero.
    char hex[5];
    // Unsigned matters here: a signed byte such as 0x89, the first of any PNG, would be
    // sign-extended and print as FFFFFF89.
    for (unsigned char c : bytes) {
        snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
    }
    return out + "\"";
}

class SpriteDrawGLTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // An ASSERT failing in the base SetUp returns only from that function, so it has to be
        // checked again here.
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartOnScreenTarget(kSide));
        GR_Texture_ClearTable();
        // A page of two 16 x 16 frames and a sprite showing them, origin at its centre.
        const std::string source = ".project \"pixels\"\n.texture 32 16 " + Quoted(PagePng()) +
                                   "\n.tpag 0 0 16 16 0 0 16 16 16 16 0\n.tpag 16 0 16 16 0 0 16 16 16 16 0\n"
                                   ".sprite quads 16 16 version=3 frames=0:1 origin=8:8\n";
        std::string error;
        ASSERT_TRUE(m_image.Load(source, &error)) << error;
        ASSERT_TRUE(TPAG_Load(m_image.Chunk("TPAG"), Size("TPAG"))) << GameData_GetError();
        ASSERT_TRUE(TXTR_Load(m_image.Chunk("TXTR"), Size("TXTR"))) << GameData_GetError();
        ASSERT_TRUE(SPRT_Load(m_image.Chunk("SPRT"), Size("SPRT"))) << GameData_GetError();
        m_sprite = Sprite_Get(Sprite_Find("quads"));
        ASSERT_NE(m_sprite, nullptr);
    }
    void TearDown() override {
        Sprite_ResetTable();
        // TearDown also runs after a SetUp that stopped early, so there may be no context to make
        // GL calls on. The base TearDown comes last for the same reason: the GL cleanup needs the
        // context still current.
        if (m_gl && m_gl->Current()) {
            Batch_Reset();
            GR_Texture_FreeAll();
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        TexturePage_Forget();
        GR_Draw_ResetState();
        g_DeviceWidth = g_DeviceHeight = 0;
        GraphicsTest::TearDown();
    }
    // Chunk gives the offset of a chunk's data; its length is the four bytes just before that.
    // memcpy avoids reading a possibly unaligned integer.
    uint32_t Size(const char* tag) const {
        uint32_t n;
        memcpy(&n, &m_image.game[m_image.Chunk(tag) - 4], 4);
        return n;
    }
    // The whole target; the screen target's first row is the room's top.
    std::vector<Rgba> ReadRoom() {
        // Draws are batched, so pending ones must be submitted before the pixels are read.
        Graphics::FlushBatch();
        std::vector<Rgba> room(size_t(kSide) * kSide);
        glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, room.data());
        return room;
    }
    // No bounds check: x and y must lie in 0..kSide - 1.
    static Rgba At(const std::vector<Rgba>& room, int x, int y) {
        return room[size_t(y) * kSide + size_t(x)];
    }

    TestGameImage m_image;
    CSprite* m_sprite = nullptr;
};

// Gives Rgba a form EXPECT_EQ can compare and print, alpha included; to_string shows the bytes as
// numbers, not characters.
std::string Describe(const Rgba& c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           std::to_string(c.a);
}

TEST_F(SpriteDrawGLTest, FrameOneShowsItsQuadrantsAtItsPlace) {
    Graphics::Clear(0xFF000000u, 0, CLEAR_COLOUR, 1.0f);
    // Origin (8, 8) at (48, 48): the frame covers 40..55.
    m_sprite->Draw(0xFFFFFF, 1, 48, 48, 1, 1, 0, 1);
    const std::vector<Rgba> room = ReadRoom();
    struct Probe {
        int x, y;
        Rgba colour;
    };
    // Four points one pixel inside the frame's corners, one per quadrant, then two just outside
    // its left and right edges that must keep the clear colour.
    const Probe probes[] = {{41, 41, {255, 0, 0, 255}}, {54, 41, {0, 255, 0, 255}},
                            {41, 54, {0, 0, 255, 255}}, {54, 54, {255, 255, 0, 255}},
                            {39, 41, {0, 0, 0, 255}},   {56, 54, {0, 0, 0, 255}}};
    for (const Probe& p : probes) {
        const Rgba got = At(room, p.x, p.y);
        EXPECT_EQ(Describe(got), Describe(p.colour)) << "at " << p.x << "," << p.y;
    }
}

TEST_F(SpriteDrawGLTest, AScaledTurnedHalfTransparentDrawBlendsTheExpectedTexels) {
    Graphics::Clear(0xFF000000u, 0, CLEAR_COLOUR, 1.0f);
    const float px = 32.0f, py = 32.0f, scale = 1.5f, angle = 90.0f;
    m_sprite->Draw(0xFFFFFF, 1, px, py, scale, scale, angle, 0.5f);
    const std::vector<Rgba> room = ReadRoom();
    int checked = 0;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            // Back from the pixel centre to the frame: a local (dx, dy) lands at (dy, -dx) at 90 degrees.
            const float sx = float(x) + 0.5f - px, sy = float(y) + 0.5f - py;
            // Inverts that mapping, which is written for 90 degrees only, so changing angle means
            // changing this line. Pixel (25, 25) has sx = sy = -6.5, giving dx = 6.5, dy = -6.5,
            // then u = 12.33, v = 3.67: the green quadrant, turned to the top left.
            const float dx = -sy, dy = sx;
            const float u = dx / scale + 8.0f, v = dy / scale + 8.0f;
            // Edge pixels (within a pixel of a frame or quadrant edge) are left out.
            const float margin = 1.0f / scale + 0.05f;
            // Takes a frame coordinate: 0 and 16 are the outer edges, 8 the line between
            // quadrants. At scale 1.5 a screen pixel is 0.67 of a texel, so margin is about 0.72.
            auto nearEdge = [&](float t) {
                return std::fabs(t) < margin || std::fabs(t - 8.0f) < margin || std::fabs(t - 16.0f) < margin;
            };
            if (nearEdge(u) || nearEdge(v)) continue;
            const Rgba got = At(room, x, y);
            Rgba want{0, 0, 0, 255};
            if (u > 0 && u < 16 && v > 0 && v < 16) {
                const Rgba t = Texel(1, int(u), int(v));
                // Half opacity over black leaves half the colour: 255 becomes 127.5, cut to 127
                // here, hence the tolerance of 1 below. Alpha is not compared.
                want = {uint8_t(t.r / 2), uint8_t(t.g / 2), uint8_t(t.b / 2), 255};
            }
            const bool close = std::abs(int(got.r) - int(want.r)) <= 1 &&
                               std::abs(int(got.g) - int(want.g)) <= 1 &&
                               std::abs(int(got.b) - int(want.b)) <= 1;
            EXPECT_TRUE(close) << "at " << x << "," << y << ": " << Describe(got) << " want "
                               << Describe(want);
            ++checked;
        }
    }
    // Guards against the margin skipping nearly everything. Each axis loses 6 of its 64 positions,
    // two per edge, leaving 58 * 58 = 3364 pixels.
    EXPECT_GT(checked, 3000);
}

} // namespace

} // namespace sprite_draw_gl_test
