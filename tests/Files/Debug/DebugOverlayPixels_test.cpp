// The overlay's renderer on a real GL context: what its draw data puts on the screen, and that the
// game's matrices and states are as they were afterwards.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_ImGui.h"
#include "Files/Font/BuiltinImage.h"
#include "Files/Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Platform/PlatformServices.h"
#include "support/GLReadback.h"
#include "support/ImGuiDrawData.h"

namespace debug_overlay_pixels_test {

namespace {

constexpr int kSide = 64;

class OverlayPixelsTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartDevice(kSide, kSide));
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(g_GraphicsDevice.screenTexture->framebuffer));
        g_GLTarget.width = g_GLTarget.height = kSide;
        // Drawn as on the back buffer, where the overlay draws in the runner.
        g_GLTarget.orientation = 1;
        Graphics::SetViewport(0, 0, kSide, kSide);
        Window_SetClientSize(kSide, kSide);
        Window_SetDeviceSize(kSide, kSide);
        DebugOverlay_ImGuiInit();
    }
    void TearDown() override {
        Window_SetClientSize(0, 0);
        if (m_gl && m_gl->Current()) {
            Batch_Reset();
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        GraphicsTest::TearDown();
    }
};

// Row y of the window (top first) in a read-back whose first row is the framebuffer's bottom.
uint32_t At(const std::vector<uint32_t>& pixels, int x, int y) {
    return pixels[size_t((kSide - 1 - y) * kSide + x)] & 0xFFFFFFu;
}

TEST_F(OverlayPixelsTest, CommandsDrawInsideTheirClipAndTheGamesStateComesBack) {
    Graphics::Clear(0xFF000000u, 0, CLEAR_COLOUR, 1.0f);
    // The game's own state: a camera, culling, depth, lighting and fog.
    float world[16], view[16], projection[16];
    for (int i = 0; i < 16; ++i) {
        world[i] = i % 5 == 0 ? 1.0f : 0.0f;
        view[i] = i % 5 == 0 ? 2.0f : 0.0f;
        projection[i] = i % 5 == 0 ? 0.5f : float(i) * 0.01f;
    }
    Graphics::SetMatrices(world, view, projection);
    const int states[] = {RS_CULL_MODE, RS_DEPTH_TEST, RS_LIGHTING, RS_FOG_ENABLE};
    for (int s : states) g_RenderStateManager.SetRenderState(s, 1);

    HandDrawnImGui drawn(kSide, kSide);
    drawn.list.AddRectFilled(ImVec2(8, 8), ImVec2(24, 16), 0xFF0000FFu); // red (0xAABBGGRR)
    drawn.list.PushClipRect(ImVec2(40, 40), ImVec2(48, 48));
    drawn.list.AddRectFilled(ImVec2(32, 32), ImVec2(64, 64), 0xFF00FF00u); // green, clipped to 8 x 8
    drawn.list.PopClipRect();
    drawn.list.PushClipRect(ImVec2(50, 0), ImVec2(40, 10)); // inverted: nothing
    drawn.list.AddRectFilled(ImVec2(0, 0), ImVec2(64, 64), 0xFFFFFFFFu);
    drawn.list.PopClipRect();
    DebugOverlay_RenderDrawData(drawn.Data());

    const std::vector<uint32_t> pixels = GL_ReadOpaquePixels(kSide, kSide);
    int red = 0, green = 0, other = 0;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const uint32_t p = At(pixels, x, y);
            const bool inRed = x >= 8 && x < 24 && y >= 8 && y < 16;
            const bool inGreen = x >= 40 && x < 48 && y >= 40 && y < 48;
            red += p == 0x0000FFu;
            green += p == 0x00FF00u;
            other += p != (inRed ? 0x0000FFu : inGreen ? 0x00FF00u : 0u);
        }
    }
    EXPECT_EQ(red, 16 * 8);
    EXPECT_EQ(green, 8 * 8);
    EXPECT_EQ(other, 0);

    float now[16];
    Graphics::GetMatrix(MATRIX_VIEW, now);
    EXPECT_EQ(memcmp(now, view, sizeof now), 0);
    Graphics::GetMatrix(MATRIX_PROJECTION, now);
    EXPECT_EQ(memcmp(now, projection, sizeof now), 0);
    for (int s : states) EXPECT_EQ(g_RenderStateManager.GetRenderState(s), 1u) << s;
    EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_BLEND_ENABLE), 1u);
    const int32_t whole[4] = {0, 0, kSide, kSide};
    EXPECT_EQ(memcmp(g_GLTarget.scissor, whole, sizeof whole), 0);
}

TEST_F(OverlayPixelsTest, BitmapTextDrawsTheFontsGlyphsInWindowPixels) {
    ASSERT_TRUE(BuiltinImage_InitTable(g_BuiltinImageTable, g_BuiltinImageTableSize));
    Graphics::Clear(0xFF000000u, 0, CLEAR_COLOUR, 1.0f);
    DebugOverlay_BeginDraw();
    ASSERT_NE(DebugOverlay_BitmapFontTexture(), nullptr);
    const int32_t advance = DebugOverlay_DrawText(0xFFFFFFFFu, "AA", 2, 4.0f, 4.0f, 1.0f, 1.0f);
    DebugOverlay_EndDraw();
    const std::vector<uint32_t> pixels = GL_ReadOpaquePixels(kSide, kSide);
    int lit = 0, outside = 0;
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            if (At(pixels, x, y) == 0) continue;
            ++lit;
            outside += !(x >= 4 && x < 4 + advance && y >= 4 && y < 4 + DebugOverlay_LineHeight);
        }
    }
    EXPECT_EQ(advance, 2 * g_BuiltinOverlayGlyphs['A' - 32][2]);
    EXPECT_GT(lit, 20); // two capital A's worth of lit pixels
    EXPECT_EQ(outside, 0);
    // The font texture belongs to this test's context.
    GLTexture::ReleaseGPU(DebugOverlay_BitmapFontTexture());
}

} // namespace

} // namespace debug_overlay_pixels_test
