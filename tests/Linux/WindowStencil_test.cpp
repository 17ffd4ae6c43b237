// The game window's stencil: the visual is chosen with an 8-bit stencil first and without one only
// when the server has none (logged), keeping double buffering over the stencil; and in the real
// window under Xvfb a layer text element whose wrapped text overflows its frame lights pixels only
// inside the frame, read back from the window's back buffer.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Font/Font_Main.h"
#include "Files/Font/Font_Text.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Room/Room_DrawText.h"
#include "Files/Room/Room_Layers.h"
#include "X11WindowFixture.h"
#include "support/CaptureStdout.h"
#include "support/GLReadback.h"

namespace window_stencil_test {

namespace {

// A server for GLX_ChooseVisual: it offers a visual for every list that asks for nothing it lacks,
// and keeps the lists it was asked.
struct FakeServer {
    bool doubleBuffer = true;
    bool stencil = true;
    std::vector<std::vector<int>> asked;
};
FakeServer s_server;
XVisualInfo s_visual;

XVisualInfo* FakeChoose(Display*, int, int* attributes) {
    std::vector<int> list;
    bool refused = false;
    for (int* a = attributes; *a != None; ++a) {
        list.push_back(*a);
        if (*a == GLX_DOUBLEBUFFER) {
            refused = refused || !s_server.doubleBuffer;
            continue;
        }
        if (*a == GLX_RGBA) continue;
        ++a;
        list.push_back(*a);
        if (a[-1] == GLX_STENCIL_SIZE) refused = refused || !s_server.stencil;
    }
    s_server.asked.push_back(list);
    return refused ? nullptr : &s_visual;
}

// The value a list asks for an attribute with a value; -1 when it does not name it.
int Asked(const std::vector<int>& list, int attribute) {
    for (size_t i = 0; i + 1 < list.size(); ++i) {
        if (list[i] == GLX_RGBA || list[i] == GLX_DOUBLEBUFFER) continue;
        if (list[i] == attribute) return list[i + 1];
        ++i;
    }
    return -1;
}

bool Has(const std::vector<int>& list, int attribute) {
    for (int a : list)
        if (a == attribute) return true;
    return false;
}

} // namespace

TEST(GLXChooseVisual, AsksForAStencilFirstAndDropsItBeforeDoubleBuffering) {
    struct Case {
        bool doubleBuffer, stencil;
        size_t calls;          // lists asked, the last one chosen
        bool chosenDouble;     // the double-buffered flag afterwards
        int chosenStencil;     // GLX_STENCIL_SIZE of the chosen list, -1 for none
        const char* buffering; // the buffering line logged
        bool stencilLine;      // the missing stencil is logged
    };
    const Case cases[] = {
        {true, true, 1, true, 8, "Got Doublebuffered Visual!\n", false},
        {true, false, 2, true, -1, "Got Doublebuffered Visual!\n", true},
        {false, true, 3, false, 8, "Only Singlebuffered Visual!\n", false},
        {false, false, 4, false, -1, "Only Singlebuffered Visual!\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "double " << c.doubleBuffer << " stencil " << c.stencil);
        s_server = FakeServer{c.doubleBuffer, c.stencil, {}};
        bool doubleBuffered = !c.chosenDouble;
        CaptureStdout capture;
        XVisualInfo* vi = GLX_ChooseVisual(nullptr, 0, FakeChoose, &doubleBuffered);
        const std::string log = capture.Finish();
        EXPECT_EQ(vi, &s_visual);
        EXPECT_EQ(doubleBuffered, c.chosenDouble);
        ASSERT_EQ(s_server.asked.size(), c.calls);
        const std::vector<int>& chosen = s_server.asked.back();
        EXPECT_EQ(Has(chosen, GLX_DOUBLEBUFFER), c.chosenDouble);
        EXPECT_EQ(Asked(chosen, GLX_STENCIL_SIZE), c.chosenStencil);
        EXPECT_EQ(Asked(chosen, GLX_DEPTH_SIZE), c.chosenDouble ? 24 : 16);
        EXPECT_EQ(Asked(chosen, GLX_RED_SIZE), 4);
        EXPECT_NE(log.find(c.buffering), std::string::npos) << log;
        EXPECT_EQ(log.find("No stencil buffer: text frames and masks do not clip\n") != std::string::npos,
                  c.stencilLine)
            << log;
    }
    // A server without any GL visual gives none, and the window is not double-buffered.
    s_server = FakeServer{};
    bool doubleBuffered = true;
    CaptureStdout capture;
    EXPECT_EQ(GLX_ChooseVisual(
                  nullptr, 0, [](Display*, int, int*) -> XVisualInfo* { return nullptr; }, &doubleBuffered),
              nullptr);
    capture.Finish();
    EXPECT_FALSE(doubleBuffered);
}

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr uint32_t kBackground = 0xFF402010u;

// The bound framebuffer's pixels by game row (row 0 at the top): the window keeps GL's rows
// bottom-up, a surface keeps them in game order.
struct ReadBack {
    std::vector<uint32_t> pixels;
    int width, height;
    bool bottomUp;
    uint32_t At(int x, int y) const { return pixels[size_t((bottomUp ? height - 1 - y : y) * width + x)]; }
};

// The frame (x..x + width + 1, y..y + height + 1) of the element below.
constexpr int kFrameX = 20, kFrameY = 20, kFrameWidth = 100, kFrameHeight = 20;

bool InFrame(int x, int y) {
    return x >= kFrameX && x <= kFrameX + kFrameWidth + 1 && y >= kFrameY && y <= kFrameY + kFrameHeight + 1;
}

} // namespace

class WindowStencilTest : public X11WindowTest {
protected:
    void TearDown() override {
        {
            CaptureStdout quiet;
            GR_Surface_FreeAll();
        }
        g_AppSurface = AppSurfaceState();
        GR_Text_Shutdown();
        Font_EmptyTable();
        GR_Draw_ResetState();
        g_RenderStateManager = RenderStateManager();
        X11WindowTest::TearDown();
    }

    // Draws three lines in the frame, wrapped (clipped, as they overflow it) or not, over the
    // cleared target (the window's back buffer, or a surface of width x height); counts the lit
    // pixels inside and outside the frame.
    void DrawLines(bool wrap, int* inside, int* outside, bool window = true, int width = kWidth,
                   int height = kHeight) {
        GR_Draw_ClearExt(true, kBackground, true, true, 0, 1.0f);
        static char text[] = "first line\nsecond line\nthird line";
        CLayerTextElement e;
        e.m_type = LayerElementKind_Text;
        e.m_x = kFrameX;
        e.m_y = kFrameY;
        e.m_frameWidth = kFrameWidth;
        e.m_frameHeight = kFrameHeight;
        e.m_wrap = wrap;
        e.m_pText = text;
        const float rect[4] = {0, 0, float(width), float(height)};
        Layer_DrawText(rect, nullptr, &e);
        e.m_pText = nullptr;
        const ReadBack b{GL_ReadOpaquePixels(width, height), width, height, window};
        *inside = *outside = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (b.At(x, y) != kBackground) ++(InFrame(x, y) ? *inside : *outside);
    }
};

TEST_F(WindowStencilTest, WrappedTextIsClippedToItsFrameInTheWindow) {
    Create(kWidth, kHeight, 0, "Stencil Game");
    EXPECT_EQ(m_log.find("No stencil buffer"), std::string::npos) << m_log;
    {
        CaptureStdout quiet;
        ASSERT_TRUE(GR_D3D_Init(nullptr, kWidth, kHeight, 0));
    }
    ASSERT_TRUE(GR_D3D_StartFrame());
    GLint framebuffer = -1, stencilBits = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    ASSERT_EQ(framebuffer, 0) << "the text must go to the window's own framebuffer";
    glGetIntegerv(GL_STENCIL_BITS, &stencilBits);
    EXPECT_GE(stencilBits, 8);
    GR_Text_ResetState();
    GR_Draw_SetColour(0xFFFFFF);

    // Unwrapped, the lines run below the frame: the frame does cut the text.
    int inside = 0, outside = 0;
    DrawLines(false, &inside, &outside);
    EXPECT_GT(inside, 20);
    EXPECT_GT(outside, 20);

    DrawLines(true, &inside, &outside);
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
    EXPECT_EQ(TextClip_Depth(), 0);
    ASSERT_TRUE(GR_D3D_EndFrame(true));
}

// In a real run the room draws into the application surface, not into the window: the surface's
// framebuffer has its own depth and stencil, also after the surface was resized.
TEST_F(WindowStencilTest, WrappedTextIsClippedToItsFrameInTheApplicationSurface) {
    Create(kWidth, kHeight, 0, "Stencil Game");
    {
        CaptureStdout quiet;
        ASSERT_TRUE(GR_D3D_Init(nullptr, kWidth, kHeight, 0));
    }
    ASSERT_TRUE(GR_D3D_StartFrame());
    GR_Text_ResetState();
    GR_Draw_SetColour(0xFFFFFF);
    g_AppSurface.id = -1;
    const int32_t id = GR_Surface_Create(kWidth, kHeight, -1, 6);
    ASSERT_GE(id, 0);
    g_AppSurface.id = id;

    struct Size {
        int width, height;
    };
    const Size sizes[] = {{kWidth, kHeight}, {kWidth + 40, kHeight + 30}, {kWidth - 20, kHeight - 10}};
    bool first = true;
    for (const Size& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        if (!first) {
            ASSERT_TRUE(GR_Surface_Resize(id, size.width, size.height));
        }
        first = false;
        ASSERT_TRUE(GR_Surface_SetTarget(0, id, -1));
        GLint framebuffer = 0, stencilBits = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
        ASSERT_NE(framebuffer, 0) << "the text must go to the surface's framebuffer";
        EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT,
                                              GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE, &stencilBits);
        EXPECT_GE(stencilBits, 8);

        int inside = 0, outside = 0;
        DrawLines(false, &inside, &outside, false, size.width, size.height);
        EXPECT_GT(inside, 20);
        EXPECT_GT(outside, 20);
        DrawLines(true, &inside, &outside, false, size.width, size.height);
        EXPECT_GT(inside, 20);
        EXPECT_EQ(outside, 0);
        EXPECT_EQ(TextClip_Depth(), 0);
        ASSERT_TRUE(GR_Surface_ResetTarget());
    }
    ASSERT_TRUE(GR_D3D_EndFrame(true));
}

} // namespace window_stencil_test
