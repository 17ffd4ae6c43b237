// draw_sprite_ext through the whole renderer onto a render target, read back with glReadPixels: the
// frame lands scaled and turned where the call puts it, multiplied by the blend colour and mixed
// over the black target by the alpha.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Files/Function/Function_SpriteDraw.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Sprite/Sprite_Main.h"
#include "GraphicsFixture.h"
#include "Platform/MemoryManager.h"
#include "support/BuiltinCall.h"
#include "support/ValueMakers.h"

namespace sprite_builtin_pixels_test {

constexpr int kSide = 64;

uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) {
    return 0xFF000000u | b << 16 | g << 8 | r;
}

class SpriteBuiltinPixelsTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartOnScreenTarget(kSide));
        g_RenderStateManager.SetAllSamplerFilters(false);
        m_savedCull = g_SpriteCullEnabled;
        g_SpriteCullEnabled = false;
    }
    void TearDown() override {
        if (m_gl && m_gl->Current()) {
            Sprite_ResetTable();
            Batch_Reset();
            GR_Texture_FreeAll();
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        g_SpriteCullEnabled = m_savedCull;
        GR_Draw_ResetState();
        g_DeviceWidth = g_DeviceHeight = 0;
        GraphicsTest::TearDown();
    }

    // A 16 x 16 sprite of one frame whose quadrants differ in red: 255 top-left, 128 top-right, 200
    // bottom-left, 64 bottom-right (green and blue vary too, and the red blend takes them away).
    int32_t MakeSprite() {
        std::vector<uint32_t> pixels(16 * 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                pixels[size_t(y * 16 + x)] = y < 8 ? (x < 8 ? Rgb(255, 255, 255) : Rgb(128, 255, 0))
                                                   : (x < 8 ? Rgb(200, 0, 255) : Rgb(64, 64, 64));
        const int32_t page = GR_Texture_CreateFromPixels(16, 16, pixels.data(), uint32_t(pixels.size() * 4), 6, 0);
        EXPECT_GE(page, 0);
        const int16_t fields[11] = {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, int16_t(page)};
        for (int i = 0; i < 11; ++i) {
            m_tpe[2 * i] = uint8_t(uint16_t(fields[i]) & 0xFF);
            m_tpe[2 * i + 1] = uint8_t(uint16_t(fields[i]) >> 8);
        }
        const int32_t index = Sprite_AddEmpty();
        CSprite* s = Sprite_Get(index);
        s->m_width = s->m_height = 16;
        s->m_frameCount = 1;
        s->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*)));
        s->m_ownsFrameArray = true;
        s->m_ppFrames[0] = m_tpe;
        s->ComputeRadius();
        return index;
    }

    // The target's pixel at screen (x, y), y counted down from the top.
    static uint32_t Pixel(int x, int y) {
        uint8_t p[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return Rgb(p[0], p[1], p[2]);
    }

    bool m_savedCull = false;
    uint8_t m_tpe[22] = {};
};

MATCHER_P(NearColour, expected, "") {
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = int(arg >> shift & 0xFF), b = int(expected >> shift & 0xFF);
        if (std::abs(a - b) > 1) return false;
    }
    return true;
}

TEST_F(SpriteBuiltinPixelsTest, AScaledTurnedBlendedHalfTransparentSpriteLandsAsExpected) {
    const int32_t sprite = MakeSprite();
    GR_Draw_Clear(0xFF000000u);
    // draw_sprite_ext(sprite, 0, 32, 32, 2, 2, 90, c_red, 0.5): origin (0, 0) at (32, 32).
    RValue result = CallBuiltin(F_DrawSpriteExt, {Ref(REFTYPE_SPRITE, sprite), Real(0), Real(32), Real(32), Real(2),
                                                  Real(2), Real(90), Real(0x0000FF), Real(0.5)});
    RValue_Destroy(&result);
    Graphics::FlushBatch();
    glFinish();
    // Each quadrant is 16 pixels across; a quarter turn counter-clockwise takes (dx, dy) to (dy, -dx).
    struct Probe {
        int x, y;
        uint32_t colour;
    };
    const Probe probes[] = {
        {40, 24, Rgb(128, 0, 0)}, // top-left quadrant, red 255 at half alpha
        {40, 8, Rgb(64, 0, 0)},   // top-right, 128
        {56, 24, Rgb(100, 0, 0)}, // bottom-left, 200
        {56, 8, Rgb(32, 0, 0)},   // bottom-right, 64
        {40, 40, Rgb(0, 0, 0)},   // where the unturned sprite would be
        {24, 24, Rgb(0, 0, 0)},   // left of the origin
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
        EXPECT_THAT(Pixel(p.x, p.y), NearColour(p.colour));
    }
}

} // namespace sprite_builtin_pixels_test
