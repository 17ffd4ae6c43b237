// The GUI space: the GUI matrices and rectangle built from the GUI size settings, the application
// surface and the window, and the window-to-GUI transform.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Files/Function/Quon_Functions.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformWindow.h"

namespace {

// A 640 x 480 window (device and client) and no application surface; everything back afterwards.
class GuiSpaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_width = GR_Window_GetWidth();
        m_height = GR_Window_GetHeight();
        m_clientWidth = Window_GetClientWidth();
        m_clientHeight = Window_GetClientHeight();
        m_keepAspect = g_GraphicsDevice.keepAspectRatio;
        m_appSurface = g_AppSurface;
        Window_SetDeviceSize(640, 480);
        Window_SetClientSize(640, 480);
        // With the aspect ratio not kept, the surface fills the window, so the expected scales are
        // plain quotients of window size and GUI size.
        g_GraphicsDevice.keepAspectRatio = false;
        g_AppSurface = AppSurfaceState{};
        Display_ResetScaling();
    }
    void TearDown() override {
        Window_SetDeviceSize(m_width, m_height);
        Window_SetClientSize(m_clientWidth, m_clientHeight);
        g_GraphicsDevice.keepAspectRatio = m_keepAspect;
        g_AppSurface = m_appSurface;
        Display_ResetScaling();
        // i % 5 == 0 picks entries 0, 5, 10 and 15, the diagonal, so the global inverse is left as
        // the identity whatever a test stored in it.
        for (int32_t i = 0; i < 16; ++i) g_GUIInverse[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    }
    // Changes the size alone; the other fields keep their values from the fresh AppSurfaceState of
    // SetUp. A size of 0 x 0 stands for having no surface.
    static void AppSurface(int32_t w, int32_t h) {
        g_AppSurface.width = w;
        g_AppSurface.height = h;
    }

private:
    int32_t m_width = 0, m_height = 0, m_clientWidth = 0, m_clientHeight = 0;
    bool m_keepAspect = false;
    AppSurfaceState m_appSurface;
};

// A GUI size or scale of 0 that reached a division would show up here as an infinity or a NaN.
bool AllFinite(const float* m) {
    for (int32_t i = 0; i < 16; ++i)
        if (!std::isfinite(m[i])) return false;
    return true;
}

TEST_F(GuiSpaceTest, TheGuiSizeDecidesScaleAndArea) {
    struct Case {
        const char* what;
        int32_t appW, appH;    // 0: no application surface
        int32_t guiW, guiH;    // the set size
        float sx, sy;          // expected scales
        float area[4];         // left, top, right, bottom
        // These can differ from the area: a set size of 0 is returned as 0 while the area falls
        // back to 640 x 480, whereas -1 returns the derived size.
        int32_t getW, getH;    // display_get_gui_width / height
    };
    // The scale is window size over GUI size, for each axis by itself: 640 / 320 = 2, and in the
    // last row 640 / 1280 = 0.5 across but 480 / 240 = 2 down. A 320 x 240 surface with size -1
    // makes a 320 x 240 GUI, which the window shows at scale 2.
    const Case cases[] = {
        {"320 x 240 over a 640 x 480 surface", 640, 480, 320, 240, 2, 2, {0, 0, 320, 240}, 320, 240},
        {"-1 follows the surface", 640, 480, -1, -1, 1, 1, {0, 0, 640, 480}, 640, 480},
        {"-1 follows a smaller surface", 320, 240, -1, -1, 2, 2, {0, 0, 320, 240}, 320, 240},
        {"no surface follows the window", 0, 0, -1, -1, 1, 1, {0, 0, 640, 480}, 640, 480},
        {"a size of 0 counts as unset", 640, 480, 0, 0, 1, 1, {0, 0, 640, 480}, 0, 0},
        {"a non-uniform size", 640, 480, 1280, 240, 0.5f, 2, {0, 0, 1280, 240}, 1280, 240},
    };
    for (const Case& k : cases) {
        // The cases share one fixture with no reset between them, so each sets both the surface
        // and the GUI size before building.
        AppSurface(k.appW, k.appH);
        GUI_SetSize(k.guiW, k.guiH);
        float view[16], inverse[16], sx = 0, sy = 0, ox = 0, oy = 0;
        GUI_BuildMatrices(view, inverse, &sx, &sy, &ox, &oy);
        EXPECT_FLOAT_EQ(sx, k.sx) << k.what;
        EXPECT_FLOAT_EQ(sy, k.sy) << k.what;
        EXPECT_TRUE(AllFinite(view) && AllFinite(inverse)) << k.what;
        float area[4];
        Display_GetGUIArea(area);
        for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(area[i], k.area[i]) << k.what << " edge " << i;
        EXPECT_EQ(GUI_GetWidth(), k.getW) << k.what;
        EXPECT_EQ(GUI_GetHeight(), k.getH) << k.what;
    }
}

TEST_F(GuiSpaceTest, MaximiseScalesAndOffsets) {
    struct Case {
        const char* what;
        // In order: x scale, y scale, x offset, y offset. The vector's length is passed as the
        // count, and values left out keep a scale of 1 and an offset of 0.
        std::vector<double> values;
        float sx, sy;
        float left, top;
        int32_t getW, getH;
    };
    // The derived size is the window divided by the scale and cut to a whole number: 640 / 3 =
    // 213.33 gives 213 and 480 / 7 = 68.57 gives 68. A single 4 gives 640 / 4 = 160 and leaves the
    // height at 480.
    const Case cases[] = {
        {"two -1 keep the scales at 1", {-1, -1}, 1, 1, 0, 0, 640, 480},
        {"2 and 2 halve the derived size", {2, 2}, 2, 2, 0, 0, 320, 240},
        {"3 and 7 truncate", {3, 7}, 3, 7, 0, 0, 213, 68},
        {"one value sets the x scale", {4}, 4, 1, 0, 0, 160, 480},
        {"an offset moves the origin", {1, 1, 10, 20}, 1, 1, -10, -20, 640, 480},
        {"a scale of 0 counts as 1", {0, 0}, 1, 1, 0, 0, 640, 480},
    };
    AppSurface(1024, 768); // maximising follows the window, not the surface
    for (const Case& k : cases) {
        GUI_SetMaximise(int32_t(k.values.size()), k.values.data());
        // Maximising works with an unset size, so the width has to read -1 here although the
        // getter below returns a derived number.
        EXPECT_EQ(g_GuiSettings.width, -1) << k.what;
        float view[16], inverse[16], sx = 0, sy = 0, ox = 0, oy = 0;
        GUI_BuildMatrices(view, inverse, &sx, &sy, &ox, &oy);
        EXPECT_FLOAT_EQ(sx, k.sx) << k.what;
        EXPECT_FLOAT_EQ(sy, k.sy) << k.what;
        EXPECT_TRUE(AllFinite(view) && AllFinite(inverse)) << k.what;
        float area[4];
        Display_GetGUIArea(area);
        EXPECT_EQ(area[0], k.left) << k.what << ": the origin is the window's top-left less the offset";
        EXPECT_EQ(area[1], k.top) << k.what;
        EXPECT_EQ(GUI_GetWidth(), k.getW) << k.what;
        EXPECT_EQ(GUI_GetHeight(), k.getH) << k.what;
    }
    // Even -1 counts as setting a size: it ends maximising, so the width changes from the window's
    // 640 to the surface's 1024.
    GUI_SetSize(-1, -1);
    EXPECT_FALSE(g_GuiSettings.maximise);
    EXPECT_EQ(GUI_GetWidth(), 1024) << "the size follows the surface again";
}

TEST_F(GuiSpaceTest, TheInverseTakesWindowPointsToGuiPoints) {
    AppSurface(640, 480);
    GUI_SetSize(320, 240);
    // The point transforms read g_GUIInverse, so the view has to be applied after the size is set
    // and before the first point is converted.
    Display_ApplyGUIView();
    struct Case {
        float wx, wy, gx, gy;
    };
    // At scale 2 a window point is halved: 100, 50 becomes 50, 25, and the far corner 640, 480
    // lands on the GUI's own corner 320, 240.
    for (const Case& k : {Case{0, 0, 0, 0}, Case{640, 480, 320, 240}, Case{100, 50, 50, 25}}) {
        EXPECT_FLOAT_EQ(GUI_DeviceToGUIX(k.wx, k.wy), k.gx);
        EXPECT_FLOAT_EQ(GUI_DeviceToGUIY(k.wx, k.wy), k.gy);
    }
    // The transform's own entries: m00, m10, m30 for x and m01, m11, m31 for y.
    for (int32_t i = 0; i < 16; ++i) g_GUIInverse[i] = 0.0f;
    // The six entries are different primes and the point has unequal coordinates, so a mixed-up
    // row and column changes the sums: x is 1 * 2 + 10 * 3 + 5 = 37 and y is 1 * 7 + 10 * 11 + 13
    // = 130.
    g_GUIInverse[0] = 2;  // m00
    g_GUIInverse[4] = 3;  // m10
    g_GUIInverse[12] = 5; // m30
    g_GUIInverse[1] = 7;  // m01
    g_GUIInverse[5] = 11; // m11
    g_GUIInverse[13] = 13; // m31
    float gx = 0, gy = 0;
    GUI_DeviceToGUI(1, 10, &gx, &gy);
    EXPECT_EQ(gx, 2 + 30 + 5);
    EXPECT_EQ(gy, 7 + 110 + 13);
}

TEST_F(GuiSpaceTest, ALetterboxedSurfaceScalesByItsRectangle) {
    g_GraphicsDevice.keepAspectRatio = true;
    AppSurface(320, 320); // square in a 640 x 480 window: 480 x 480 in the middle
    int32_t x1, y1, x2, y2;
    GR_Window_GetAppSurfaceRect(&x1, &y1, &x2, &y2);
    // The height limits the scale: 480 / 320 = 1.5 against 640 / 320 = 2. The square becomes 480
    // wide, and the remaining 160 is split into 80 on either side.
    EXPECT_EQ(x1, 80);
    EXPECT_EQ(y1, 0);
    EXPECT_EQ(x2, 560);
    EXPECT_EQ(y2, 480);
    // The GUI now follows the 320 x 320 surface. Its scale must come from the 480 wide rectangle,
    // 480 / 320 = 1.5; the full window width would give 2.
    GUI_SetSize(-1, -1);
    float view[16], inverse[16], sx = 0, sy = 0, ox = 0, oy = 0;
    GUI_BuildMatrices(view, inverse, &sx, &sy, &ox, &oy);
    EXPECT_FLOAT_EQ(sx, 1.5f);
    EXPECT_FLOAT_EQ(sy, 1.5f);
    // A surface out of use has no letterbox: the rectangle is the whole window although the aspect
    // ratio is still to be kept.
    g_AppSurface.inUse = false;
    GR_Window_GetAppSurfaceRect(&x1, &y1, &x2, &y2);
    EXPECT_EQ(x1, 0);
    EXPECT_EQ(x2, 640);
}

TEST_F(GuiSpaceTest, TheSystemTypeIsSix) {
    EXPECT_EQ(OS_GetType(), 6.0);
}

TEST_F(GuiSpaceTest, ApplicationSurfaceSwitches) {
    AppSurface(300, 200);
    AppSurface_Enable(0.4);
    EXPECT_FALSE(AppSurface_IsEnabled());
    EXPECT_EQ(g_AppSurface.comparedWidth, 300) << "an enabled surface's size is kept";
    // The size changes while the surface is off, so a size wrongly taken over by the enabling call
    // below would show as 100 instead of 300.
    AppSurface(100, 100);
    AppSurface_Enable(1);
    EXPECT_TRUE(AppSurface_IsEnabled());
    EXPECT_EQ(g_AppSurface.comparedWidth, 300) << "a disabled surface's size is not";
    // The number is a switch that is on above one half: 0.5 itself still means off, and 0.51 means
    // on.
    AppSurface_DrawEnable(0.5);
    EXPECT_FALSE(g_AppSurface.drawEnabled);
    AppSurface_DrawEnable(0.51);
    EXPECT_TRUE(g_AppSurface.drawEnabled);
}

} // namespace
