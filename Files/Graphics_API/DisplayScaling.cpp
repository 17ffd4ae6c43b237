/*
 * Maps between GUI coordinates and the window. GUI_BuildMatrices turns the GUI settings, or the
 * application surface's size where none is set, into a view matrix and its inverse, and
 * Display_GetGUIArea derives the rectangle covering the window from the same numbers.
 * Display_ApplyGUIView hands the results to the renderer and stores the inverse in g_GUIInverse.
 * The device-to-GUI conversions read that stored inverse, so they follow the last applied view,
 * not settings changed since.
 */
#include "Files/Graphics_API/DisplayScaling.h"

#include <cmath>
#include <cstring>

#include "Files/Base/Matrix.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Platform/PlatformWindow.h"

GuiSettings g_GuiSettings;
WindowMapping g_WindowMapping;
AppSurfaceState g_AppSurface;
float g_GUIInverse[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

namespace {
// Same value as the GuiSettings defaults; 2^31 is exact in a double, so comparing with == is
// reliable.
constexpr double kOffsetUnset = 2147483648.0;

void Identity(float* m) {
    for (int32_t i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}
} // namespace

void Display_ResetScaling() {
    g_GuiSettings = GuiSettings{};
    g_WindowMapping = WindowMapping{};
}

bool AppSurface_Exists() {
    return g_AppSurface.enabled && g_AppSurface.inUse && g_AppSurface.width > 0 && g_AppSurface.height > 0;
}

int32_t AppSurface_Width() {
    return AppSurface_Exists() ? g_AppSurface.width : GR_Window_GetWidth();
}

int32_t AppSurface_Height() {
    return AppSurface_Exists() ? g_AppSurface.height : GR_Window_GetHeight();
}

// The view scales first, then translates: a GUI x lands at x * sx + ox, measured from the window's
// centre. With a 1280-wide window, a 960-wide surface rectangle and a GUI width of 480, sx is 2
// and ox is -480, so GUI 0 to 480 spans the middle 960 pixels.
void GUI_BuildMatrices(float* view, float* inverse, float* sx, float* sy, float* ox, float* oy) {
    Identity(view);
    Identity(inverse);
    const float windowW = float(GR_Window_GetWidth());
    const float windowH = float(GR_Window_GetHeight());
    // A size of 0 would divide by 0: it follows the application surface as an unset one does.
    const float gw = float(g_GuiSettings.width > 0 ? g_GuiSettings.width : AppSurface_Width());
    const float gh = float(g_GuiSettings.height > 0 ? g_GuiSettings.height : AppSurface_Height());
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    GR_Window_GetAppSurfaceRect(&x1, &y1, &x2, &y2);
    if (g_GuiSettings.maximise) {
        // Offsets are in window pixels, since they are added after scaling.
        const double offX = g_GuiSettings.offsetX == kOffsetUnset ? -0.0 : g_GuiSettings.offsetX;
        const double offY = g_GuiSettings.offsetY == kOffsetUnset ? -0.0 : g_GuiSettings.offsetY;
        *ox = float(offX - std::floor(windowW * 0.5f));
        *oy = float(offY - std::floor(windowH * 0.5f));
        *sx = g_GuiSettings.scaleX != 0.0f ? g_GuiSettings.scaleX : 1.0f;
        *sy = g_GuiSettings.scaleY != 0.0f ? g_GuiSettings.scaleY : 1.0f;
    } else {
        *sx = gw > 0.0f ? float(x2 - x1) / gw : 1.0f;
        *sy = gh > 0.0f ? float(y2 - y1) / gh : 1.0f;
        // An empty surface rectangle gives 0, which the inverse below would divide by.
        if (*sx == 0.0f) *sx = 1.0f;
        if (*sy == 0.0f) *sy = 1.0f;
        *ox = -float(x2 - x1) * 0.5f;
        *oy = -float(y2 - y1) * 0.5f;
    }
    for (int32_t r = 0; r < 3; ++r) {
        view[r * 4 + 0] *= *sx;
        view[r * 4 + 1] *= *sy;
    }
    view[12] += *ox;
    view[13] += *oy;
    // Puts the GUI midway between the depth limits 1 and 32000 that Display_ApplyGUIMatrices uses.
    view[14] += 16000.0f;
    for (int32_t r = 0; r < 3; ++r) {
        inverse[r * 4 + 0] *= 1.0f / *sx;
        inverse[r * 4 + 1] *= 1.0f / *sy;
    }
    // Undoes the centring too: in the example above, window x 160 gives 160 * 0.5 - (640 - 480) /
    // 2 = 0.
    inverse[12] -= (windowW * 0.5f + *ox) / *sx;
    inverse[13] -= (windowH * 0.5f + *oy) / *sy;
    inverse[14] += -1.0f;
}

void Display_GetGUIArea(float* area, float* view, float* inverse) {
    float v[16], inv[16], sx = 1, sy = 1, ox = 0, oy = 0;
    GUI_BuildMatrices(v, inv, &sx, &sy, &ox, &oy);
    const float w = float(GR_Window_GetWidth());
    const float h = float(GR_Window_GetHeight());
    // Rounded outwards so the rectangle never falls short of the window's edges. The example above
    // gives (-640 + 480) / 2 = -80 and (640 + 480) / 2 = 560.
    area[0] = float(int32_t(std::floor((-w * 0.5f - ox) / sx)));
    area[2] = float(int32_t(std::ceil((w * 0.5f - ox) / sx)));
    area[1] = float(int32_t(std::floor((-h * 0.5f - oy) / sy)));
    area[3] = float(int32_t(std::ceil((h * 0.5f - oy) / sy)));
    if (view != nullptr) std::memcpy(view, v, sizeof v);
    if (inverse != nullptr) std::memcpy(inverse, inv, sizeof inv);
}

void Display_ApplyGUIView() {
    float area[4], view[16];
    Display_GetGUIArea(area, view, g_GUIInverse);
    Graphics::SetMatrix(MATRIX_VIEW, view);
    // area holds right and bottom, while g_ViewArea takes width and height.
    g_ViewArea[0] = area[0];
    g_ViewArea[1] = area[1];
    g_ViewArea[2] = area[2] - area[0];
    g_ViewArea[3] = area[3] - area[1];
    g_ViewArea[4] = 0.0f;
    GR_SetCullRectangle(area[0], area[1], area[2] - area[0], area[3] - area[1], 0.0f);
}

void Display_ApplyGUIMatrices() {
    const int32_t w = GR_Window_GetWidth();
    const int32_t h = GR_Window_GetHeight();
    GR_D3D_SetViewPort(0, 0, w, h);
    float projection[16];
    // An orientation of 1 gives a negative height and -1 a positive one, which flips y.
    Matrix_BuildOrtho(projection, float(w), -float(h) * float(GLFramebuffer_GetOrientation()), 1.0f, 32000.0f);
    Graphics::SetMatrix(MATRIX_PROJECTION, projection);
    Display_ApplyGUIView();
}

void GUI_DeviceToGUI(float x, float y, float* outX, float* outY) {
    const float* m = g_GUIInverse;
    *outX = x * m[0] + y * m[4] + m[12];
    *outY = x * m[1] + y * m[5] + m[13];
}

float GUI_DeviceToGUIX(float x, float y) {
    float gx = 0, gy = 0;
    GUI_DeviceToGUI(x, y, &gx, &gy);
    return gx;
}

float GUI_DeviceToGUIY(float x, float y) {
    float gx = 0, gy = 0;
    GUI_DeviceToGUI(x, y, &gx, &gy);
    return gy;
}
