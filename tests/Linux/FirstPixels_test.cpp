// The first pixels in a real window: the start-up, the batcher, the default programs and the
// primitive drawing together, read back from the back buffer and captured from the shown window.
#include <GL/gl.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Graphics/GR_Primitive.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Linux/X11Events.h"
#include "Platform/MemoryManager.h"
#include "X11WindowFixture.h"
#include "support/PngWriter.h"
#include "support/XwdReader.h"

namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 150;

// Red, green and blue of game pixel (x, y) of the back buffer (GL's rows run from the bottom).
std::vector<uint32_t> BackBufferPixel(int x, int y) {
    // The flip turns game row 15 into GL row 150 - 1 - 15 = 134. The read comes from the current
    // read buffer, so it has to happen before the buffers are swapped.
    uint8_t p[4] = {};
    glReadPixels(x, kHeight - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2]};
}

struct Probe {
    int x, y;
    uint32_t rgb[3];
    uint32_t tolerance;
};

} // namespace

class FirstPixelsTest : public X11WindowTest {
protected:
    // The drawing state and the render state manager are globals that outlive a test, so both go
    // back to their defaults here; otherwise the next test would start with this one's colour,
    // alpha and cached state.
    void TearDown() override {
        GR_Draw_ResetState();
        g_RenderStateManager = RenderStateManager();
        X11WindowTest::TearDown();
    }
};

TEST_F(FirstPixelsTest, ShapesAndATexturedQuadReachTheWindow) {
    Create(kWidth, kHeight, 0, "First Pixels");
    {
        // Output is captured only until this block closes, so later messages still print.
        CaptureStdout quiet;
        ASSERT_TRUE(GR_D3D_Init(nullptr, kWidth, kHeight, 0));
    }
    // A 2 x 2 PNG: red, green / blue, white.
    const std::string png = EncodePNG_RGBA(2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
    auto* data = static_cast<uint8_t*>(QX_MALLOC(png.size()));
    std::memcpy(data, png.data(), png.size());
    GLTextureInfo info;
    GLTexture* native = Graphics::CreateTextureFromImageData(data, png.size(), &info, 6, true);
    ASSERT_NE(native, nullptr);
    const int32_t texture = GR_Texture_WrapNative(native, 2, 2);

    ASSERT_TRUE(GR_D3D_StartFrame());
    GR_Draw_Clear(0xFF000000u);
    // Colours are packed with red in the low byte: 0x0000FF is red here and 0xFF0000 below is
    // blue.
    GR_Draw_SetColour(0x0000FF);
    GR_Draw_Rectangle(false, 10, 10, 19, 19);
    GR_Draw_LineColour(0x00FF00, 0x00FF00, 30, 60, 90, 60);
    GR_Draw_SetColour(0xFF0000);
    GR_Draw_Circle(false, 100, 100, 20);
    GR_Draw_SetAlpha(0.5);
    GR_Draw_SetColour(0x0000FF);
    GR_Draw_Rectangle(false, 40, 10, 49, 19);
    // Full alpha and white must be back before the quad, or its texels would be blended and
    // tinted.
    GR_Draw_SetAlpha(1.0);
    GR_Draw_SetColour(0xFFFFFF);
    // Four strip vertices make two triangles covering 40 x 40 pixels, so each texel fills 20 x 20:
    // (160, 30) is a quarter in both ways and lands on the red one.
    GR_Draw_PrimitiveBegin(PRIM_TRIANGLESTRIP, texture);
    GR_Draw_VertexTexture(150, 20, 0, 0);
    GR_Draw_VertexTexture(190, 20, 1, 0);
    GR_Draw_VertexTexture(150, 60, 0, 1);
    GR_Draw_VertexTexture(190, 60, 1, 1);
    GR_Draw_PrimitiveEnd();
    ASSERT_TRUE(GR_D3D_EndFrame(true));

    // The circle's radius is 20 around (100, 100), so (100, 85) lies inside and (100, 125)
    // outside.
    const Probe probes[] = {
        {15, 15, {255, 0, 0}, 0},   {25, 25, {0, 0, 0}, 0},      {100, 100, {0, 0, 255}, 0},
        {60, 60, {0, 255, 0}, 0},   {45, 15, {127, 0, 0}, 1},    {160, 30, {255, 0, 0}, 1},
        {180, 30, {0, 255, 0}, 1},  {160, 50, {0, 0, 255}, 1},   {180, 50, {255, 255, 255}, 1},
        {100, 85, {0, 0, 255}, 0},  {100, 125, {0, 0, 0}, 0},
    };
    // A failed ASSERT leaves only this lambda, so the remaining probes are still checked.
    auto check = [](const std::vector<uint32_t>& got, const Probe& p) {
        ASSERT_EQ(got.size(), 3u) << p.x << "," << p.y;
        for (int c = 0; c < 3; ++c) {
            // Half red over black reads 127 or 128.
            const uint32_t want = p.rgb[c];
            // The values are unsigned, so the smaller is taken from the larger; 126 - 127 would
            // wrap round to a huge number.
            EXPECT_LE(got[c] > want ? got[c] - want : want - got[c], p.tolerance)
                << "pixel " << p.x << "," << p.y << " channel " << c << " is " << got[c];
        }
    };
    for (const Probe& p : probes) check(BackBufferPixel(p.x, p.y), p);
    uint32_t colour = 0;
    EXPECT_TRUE(GR_Draw_GetPixel(15, 15, &colour));
    EXPECT_EQ(colour & 0xFFFFFFu, 0x0000FFu);

    ASSERT_TRUE(g_X11.doubleBuffered);
    // After a swap the back buffer's contents are undefined, which is why its probes ran first.
    // The two waits let the drawing reach the server before xwd, a separate client, captures the
    // window.
    glXSwapBuffers(g_X11.display, g_X11.window);
    glFinish();
    XSync(g_X11.display, False);
    const std::string capture = m_game.File("pixels.xwd");
    Run("xwd -silent -id " + WindowId(g_X11.window) + " -out " + capture);
    const std::string file = ReadWholeFile(capture);
    for (const Probe& p : probes) check(XwdPixel(file, p.x, p.y), p);
}
