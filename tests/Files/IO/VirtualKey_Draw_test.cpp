// The on-screen virtual keys as drawn: the vertices handed to the batch, and the pixels on a real GL
// context.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Debug/DebugOverlay.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/IO/VirtualKey.h"
#include "Platform/PlatformServices.h"

namespace {

// Mirrors the 16-byte vertex the batch hands over: three floats for the position and four bytes of
// colour.
struct Vertex16 {
    float x, y, z;
    uint32_t colour;
};

// The draw hook is a plain function pointer without user data, so what it captures has to live in
// globals.
std::vector<Vertex16> g_drawn;
int32_t g_drawType = 0;

// Replaces the batch's draw call and appends the vertices it is given. first counts vertices, not
// bytes: a value of 6 starts reading at byte 96. The layout check returns early, before data of
// another stride could be misread.
void CaptureDraw(int32_t type, int32_t count, int32_t first, const void* data, int32_t layout) {
    g_drawType = type;
    ASSERT_EQ(layout, 16);
    const auto* v = static_cast<const uint8_t*>(data) + size_t(first) * 16;
    for (int32_t i = 0; i < count; ++i) {
        Vertex16 vertex;
        memcpy(&vertex, v + size_t(i) * 16, sizeof vertex);
        g_drawn.push_back(vertex);
    }
}

// Writes straight into the key table, so right and bottom must be kept in step with the size here.
// They lie one past the last pixel: x 4 with width 8 gives right 12.
void PlaceKey(int32_t slot, int32_t x, int32_t y, int32_t w, int32_t h, int16_t flags) {
    VirtualKey& key = VirtualKey_GetTable()[slot];
    key.flags = flags;
    key.x = x;
    key.y = y;
    key.width = w;
    key.height = h;
    key.right = x + w;
    key.bottom = y + h;
    key.keyCode = 'A';
}

class VirtualKeyDrawTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // A fatal failure in the base setup only leaves that function, so it is checked here
        // before any GL call is made.
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartDevice(16, 16));
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(g_GraphicsDevice.screenTexture->framebuffer));
        // Target, viewport, client and device all measure 16 by 16, so one window pixel is one
        // framebuffer pixel.
        g_GLTarget.width = g_GLTarget.height = 16;
        g_GLTarget.orientation = -1;
        Graphics::SetViewport(0, 0, 16, 16);
        Window_SetClientSize(16, 16);
        Window_SetDeviceSize(16, 16);
        VirtualKey_InitAll();
        g_drawn.clear();
    }
    void TearDown() override {
        VirtualKey_FreeAll();
        g_GuiSettings = GuiSettings();
        // Puts back the draw function that a test may have replaced with CaptureDraw.
        Batch_ResetCalls();
        Window_SetClientSize(0, 0);
        // Teardown also runs after a setup that stopped early, so GL is touched only while a
        // context is current, and before the base class tears down.
        if (m_gl && m_gl->Current()) {
            Batch_Reset();
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        GraphicsTest::TearDown();
    }
};

TEST_F(VirtualKeyDrawTest, EachVisibleKeyIsTwoWhiteTrianglesInWindowPixels) {
    g_BatchCalls.drawPrimitives = &CaptureDraw;
    // GUI units at twice the window's pixels.
    g_GuiSettings.width = g_GuiSettings.height = 32;
    // Halved into window pixels, this key runs from (2, 4) to (6, 6).
    PlaceKey(0, 4, 8, 8, 4, VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_VISIBLE);
    PlaceKey(1, 0, 0, 32, 32, VIRTUAL_KEY_IN_USE);      // hidden
    PlaceKey(2, 0, 0, 32, 32, VIRTUAL_KEY_VISIBLE);     // not in use
    PlaceKey(3, 20, 0, 12, 2, VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_VISIBLE);
    VirtualKey_DrawAll();
    EXPECT_EQ(g_drawType, PRIM_TRIANGLELIST);
    // Each key goes top left, top right, bottom right, then bottom right, bottom left, top left.
    // Slot 3 spans 20 to 32 by 0 to 2 and so becomes 10 to 16 by 0 to 1.
    const float expected[][2] = {{2, 4}, {6, 4}, {6, 6}, {6, 6}, {2, 6}, {2, 4},
                                 {10, 0}, {16, 0}, {16, 1}, {16, 1}, {10, 1}, {10, 0}};
    ASSERT_EQ(g_drawn.size(), 12u);
    for (size_t i = 0; i < g_drawn.size(); ++i) {
        EXPECT_EQ(g_drawn[i].x, expected[i][0]) << i;
        EXPECT_EQ(g_drawn[i].y, expected[i][1]) << i;
        EXPECT_EQ(g_drawn[i].z, 0.5f) << i;
        EXPECT_EQ(g_drawn[i].colour, 0xFFFFFFFFu) << i;
    }

    g_drawn.clear();
    VirtualKey_ClearAll();
    VirtualKey_DrawAll();
    EXPECT_TRUE(g_drawn.empty());
}

TEST_F(VirtualKeyDrawTest, AKeysRectangleIsWhiteAndThePixelsBesideItAreUnchanged) {
    Graphics::Clear(0xFF000000u, 0, CLEAR_COLOUR, 1.0f);
    PlaceKey(0, 4, 2, 4, 3, VIRTUAL_KEY_IN_USE | VIRTUAL_KEY_VISIBLE);
    VirtualKey_DrawAll();
    // Drawn keys wait in the batch; without the flush the pixels could be read before they are
    // drawn.
    Graphics::FlushBatch();
    std::vector<uint8_t> pixels(16 * 16 * 4);
    glReadPixels(0, 0, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    int white = 0;
    for (int row = 0; row < 16; ++row) {
        for (int x = 0; x < 16; ++x) {
            const uint8_t* p = &pixels[size_t(row * 16 + x) * 4];
            // glReadPixels gives the bottom row first: window row y is row 15 - y.
            const int y = 15 - row;
            // The right and bottom edges are excluded, which leaves 4 columns by 3 rows, the 12
            // white pixels counted below.
            const bool inside = x >= 4 && x < 8 && y >= 2 && y < 5;
            const uint32_t rgb = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            EXPECT_EQ(rgb, inside ? 0xFFFFFFu : 0u) << x << "," << y;
            white += rgb == 0xFFFFFFu;
        }
    }
    EXPECT_EQ(white, 12);
}

} // namespace
