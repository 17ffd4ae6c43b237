// Text through the whole renderer onto a render target, read back with glReadPixels: draw_text with
// the built-in font lights pixels only inside the box string_width and string_height measure, centred
// text moves that box by half its width, and a layer text element whose wrapped text overflows its
// frame is clipped to the frame by the stencil buffer (the pixels outside stay exactly as they were),
// nested clips narrow each other, and the render states the clip changes come back.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Function/Function_Text.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Graphics/GR_Primitive.h"
#include "Files/Room/Room_DrawText.h"
#include "Files/Room/Room_Layers.h"
#include "GraphicsFixture.h"
#include "support/BuiltinCall.h"
#include "support/GLReadback.h"
#include "support/ValueMakers.h"

namespace text_pixels_test {

namespace {

// Image::At uses this as the row stride as well, so the readback and the target must share the
// same side.
constexpr int kSide = 128;
// Lit counts any pixel that is not exactly this word as drawn, so a clear must read back bit for
// bit the same, top byte included.
constexpr uint32_t kBackground = 0xFF402010u;

// The pixels of the target, row 0 at the top.
struct Image {
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[size_t(y * kSide + x)]; }
};

// The box of the pixels that differ from the background; empty (left > right) when none.
struct Box {
    // The box starts inside out so that the first lit pixel sets all four edges through min and
    // max. The edges are inclusive: a lone pixel at (5, 7) gives left = right = 5 and top = bottom
    // = 7.
    int left = kSide, top = kSide, right = -1, bottom = -1;
    bool Empty() const { return left > right; }
};

class TextPixelsTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the failure has
        // to be looked for here before the renderer is used.
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartOnScreenTarget(kSide));
        // The clipped cases draw through the stencil the renderer gives its colour targets.
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        g_RenderStateManager.SetAllSamplerFilters(false);
        GR_Text_ResetState();
        GR_Draw_SetColour(0xFFFFFF);
        GR_Draw_ClearExt(true, kBackground, true, true, 0, 1.0f);
    }
    void TearDown() override {
        // TearDown runs even when SetUp stopped early, so the calls that need a GL context are
        // made only while one is current. The plain globals below are put back either way, as they
        // outlive the test.
        if (m_gl && m_gl->Current()) {
            GR_Text_Shutdown();
            Font_EmptyTable();
            Batch_Reset();
            GR_Texture_FreeAll();
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        GR_Draw_ResetState();
        g_DeviceWidth = g_DeviceHeight = 0;
        GraphicsTest::TearDown();
    }

    static Image Read() { return Image{GL_ReadOpaquePixels(kSide, kSide)}; }
    static Box Lit(const Image& image) {
        Box b;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                if (image.At(x, y) != kBackground) {
                    b.left = std::min(b.left, x);
                    b.right = std::max(b.right, x);
                    b.top = std::min(b.top, y);
                    b.bottom = std::max(b.bottom, y);
                }
        return b;
    }
    static double Measure(BuiltinFunction f, const char* text) {
        return TakeReal(CallBuiltin(f, {Str(text)}));
    }
    static void DrawText(float x, float y, const char* text) {
        RValue r = CallBuiltin(F_DrawText, {Real(x), Real(y), Str(text)});
        RValue_Destroy(&r);
    }
    // A white rectangle over the whole target.
    static void Fill() {
        // The corners come in Z order (top-left, top-right, bottom-left, bottom-right), so that
        // four vertices cover the square as two triangles sharing a diagonal.
        GR_Draw_PrimitiveBegin(5, -1);
        GR_Draw_VertexColour(0xFFFFFF, 0, 0, 1.0);
        GR_Draw_VertexColour(0xFFFFFF, kSide, 0, 1.0);
        GR_Draw_VertexColour(0xFFFFFF, 0, kSide, 1.0);
        GR_Draw_VertexColour(0xFFFFFF, kSide, kSide, 1.0);
        GR_Draw_PrimitiveEnd();
        Graphics::FlushBatch();
    }

    std::vector<uint32_t> ClipStates() {
        std::vector<uint32_t> v;
        // The order is fixed, so two snapshots can be compared with ==. A state that a clip
        // changes but that is not in this list would go unnoticed.
        for (int s : {30, 25, 29, 28, 24, 4, 5, 10, 11}) v.push_back(g_RenderStateManager.GetRenderState(s));
        return v;
    }
};

TEST_F(TextPixelsTest, DrawTextLightsOnlyItsMeasuredBox) {
    if (!Ready()) return;
    const char* text = "Hello, Wg!";
    const int w = int(Measure(F_StringWidth, text)), h = int(Measure(F_StringHeight, text));
    ASSERT_GT(w, 20);
    ASSERT_GT(h, 5);
    DrawText(20, 30, text);
    const Box b = Lit(Read());
    ASSERT_FALSE(b.Empty());
    // One pixel of the glyphs' border either way.
    EXPECT_GE(b.left, 20 - 1);
    EXPECT_GE(b.top, 30 - 1);
    EXPECT_LE(b.right, 20 + w);
    EXPECT_LE(b.bottom, 30 + h);
    // And the text fills most of it.
    EXPECT_LE(b.left, 22);
    EXPECT_GE(b.right, 20 + w - 4);
}

TEST_F(TextPixelsTest, CentredTextMovesItsBoxByHalfItsWidth) {
    if (!Ready()) return;
    const char* text = "Mid";
    const int w = int(Measure(F_StringWidth, text));
    // The left-aligned text starts at x = 64 and has to end before the edge at 128. If it were cut
    // off there, its box could not be compared with the centred one.
    ASSERT_LT(64 + w, kSide);
    DrawText(64, 40, text);
    const Box left = Lit(Read());
    // Without this clear the second box would also take in the pixels of the first text.
    GR_Draw_ClearExt(true, kBackground, true, true, 0, 1.0f);
    RValue r = CallBuiltin(F_DrawSetHAlign, {Real(1)});
    RValue_Destroy(&r);
    DrawText(64, 40, text);
    const Box centred = Lit(Read());
    ASSERT_FALSE(left.Empty());
    ASSERT_FALSE(centred.Empty());
    // The centred box lies further left, so the differences are positive. The tolerance of 1 takes
    // up the integer halving: a width of 25 gives 12 where the true half is 12.5.
    EXPECT_NEAR(left.left - centred.left, w / 2, 1);
    EXPECT_NEAR(left.right - centred.right, w / 2, 1);
    EXPECT_EQ(left.top, centred.top);
}

// A text element of three lines in a 100 x 20 frame at (10, 10).
CLayerTextElement ThreeLines(bool wrap) {
    CLayerTextElement e;
    e.m_type = LayerElementKind_Text;
    e.m_x = 10;
    e.m_y = 10;
    e.m_frameWidth = 100;
    e.m_frameHeight = 20;
    e.m_wrap = wrap;
    // Static storage keeps the pointer good after the return. It is not a heap block the element
    // could own, so the tests set m_pText back to null before their element is destroyed.
    static char text[] = "first line\nsecond line\nthird line";
    e.m_pText = text;
    return e;
}

TEST_F(TextPixelsTest, AWrappedTextElementIsClippedToItsFrame) {
    if (!Ready()) return;
    const Image before = Read();
    const std::vector<uint32_t> states = ClipStates();
    CLayerTextElement e = ThreeLines(true);
    const float rect[4] = {0, 0, kSide, kSide};
    Layer_DrawText(rect, nullptr, &e);
    const Image after = Read();
    int changedInside = 0, changedOutside = 0;
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) {
            // The bounds are inclusive, x from 10 to 111 and y from 10 to 31. The exact frame
            // would end at 109 and 29, so up to two pixels more are allowed on the right and
            // bottom.
            const bool inside = x >= 10 && x <= 10 + 101 && y >= 10 && y <= 10 + 21;
            if (after.At(x, y) == before.At(x, y)) continue;
            (inside ? changedInside : changedOutside) += 1;
        }
    // Shows that text was drawn at all; with nothing drawn, the check for no changes outside would
    // pass without proving anything.
    EXPECT_GT(changedInside, 20);
    EXPECT_EQ(changedOutside, 0);
    EXPECT_EQ(ClipStates(), states);
    EXPECT_EQ(TextClip_Depth(), 0);
    e.m_pText = nullptr;
}

TEST_F(TextPixelsTest, WithoutWrappingTheElementIsNotClipped) {
    if (!Ready()) return;
    CLayerTextElement e = ThreeLines(false);
    const float rect[4] = {0, 0, kSide, kSide};
    Layer_DrawText(rect, nullptr, &e);
    const Box b = Lit(Read());
    ASSERT_FALSE(b.Empty());
    // The limit is row 36, five rows below the last one the clipped case allows. It shows that the
    // text really is taller than the frame, so the clip is what holds it in the wrapped case.
    EXPECT_GT(b.bottom, 10 + 21 + 5);
    e.m_pText = nullptr;
}

TEST_F(TextPixelsTest, AnUnboundedFrameHeightIsNotClipped) {
    if (!Ready()) return;
    CLayerTextElement e = ThreeLines(true);
    // Only the height differs from the clipped case. Wrapping stays on, and the text still has to
    // keep within the right-hand limit checked below.
    e.m_frameHeight = -1;
    const float rect[4] = {0, 0, kSide, kSide};
    Layer_DrawText(rect, nullptr, &e);
    const Box b = Lit(Read());
    ASSERT_FALSE(b.Empty());
    EXPECT_GT(b.bottom, 10 + 21 + 5);
    EXPECT_LE(b.right, 10 + 101);
    e.m_pText = nullptr;
}

TEST_F(TextPixelsTest, NestedClipsNarrowEachOtherAndUnwindToTheRememberedStates) {
    if (!Ready()) return;
    const std::vector<uint32_t> states = ClipStates();
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The 40 is the x translation, so a clip made under this matrix begins at x = 40.
    float moved[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 40, 0, 0, 1};
    {
        TextClipScope outer(99, 19); // (0, 0)..(100, 20)
        Graphics::SetMatrix(MATRIX_WORLD, moved);
        {
            TextClipScope inner(19, 99); // (40, 0)..(60, 100)
            // The matrix is needed only while the inner clip is made. Left in place, it would
            // shift the filled rectangle by 40 as well.
            Graphics::SetMatrix(MATRIX_WORLD, identity);
            EXPECT_EQ(TextClip_Depth(), 2);
            Fill();
            const Box b = Lit(Read());
            // The result is the overlap of both clips: columns 0 to 99 with 40 to 59 leave 40 to
            // 59, and rows 0 to 19 with 0 to 99 leave 0 to 19. A size of 19 covers 20 pixels.
            EXPECT_EQ(b.left, 40);
            EXPECT_EQ(b.right, 59);
            EXPECT_EQ(b.top, 0);
            EXPECT_EQ(b.bottom, 19);
            // Puts back the matrix the inner clip was made under, so that its destructor at the
            // closing brace runs with the same one.
            Graphics::SetMatrix(MATRIX_WORLD, moved);
        }
        Graphics::SetMatrix(MATRIX_WORLD, identity);
        EXPECT_EQ(TextClip_Depth(), 1);
        // The two flags after the colour are off here, unlike in SetUp: the colour is wiped, but
        // the outer clip must survive for the next fill to be cut by it.
        GR_Draw_ClearExt(true, kBackground, false, false, 0, 1.0f);
        Fill();
        const Box b = Lit(Read());
        EXPECT_EQ(b.left, 0);
        EXPECT_EQ(b.right, 99);
        EXPECT_EQ(b.bottom, 19);
    }
    EXPECT_EQ(TextClip_Depth(), 0);
    EXPECT_EQ(ClipStates(), states);
    // No clear is needed first. The earlier fill reached only column 99 and row 19, so edges at
    // 127 can come only from a fill that is no longer clipped.
    Fill();
    const Box all = Lit(Read());
    EXPECT_EQ(all.right, kSide - 1);
    EXPECT_EQ(all.bottom, kSide - 1);
}

TEST_F(TextPixelsTest, AnErrorUnwindingThroughAClipPutsTheStatesBack) {
    if (!Ready()) return;
    const std::vector<uint32_t> states = ClipStates();
    try {
        TextClipScope clip(10, 10);
        // Makes sure the clip did change at least one of the states; otherwise finding them equal
        // at the end would prove nothing.
        EXPECT_NE(ClipStates(), states);
        // The scope's destructor runs during unwinding, before the handler is entered, so the
        // depth and states are already back when they are checked below.
        throw std::runtime_error("unwinding");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(TextClip_Depth(), 0);
    EXPECT_EQ(ClipStates(), states);
}

} // namespace

} // namespace text_pixels_test
