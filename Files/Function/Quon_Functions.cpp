#include "Files/Function/Quon_Functions.h"

#include "Files/Base/Console.h"
#include "Files/Code/RValue.h"
#include "Files/Graphics/DisplayScaling.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Variable/Variable_BuiltIn.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformWindow.h"

namespace {

// This platform's system type.
constexpr double kOSTypeLinux = 6.0;

bool s_pausedThisFrame = false;

bool GV_OSType(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, OS_GetType());
    return true;
}
bool GV_OSDevice(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, -1.0);
    return true;
}
bool GV_OSVersion(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, Platform_GetOSVersion());
    return true;
}
bool GV_OSBrowser(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, -1.0);
    return true;
}
bool GV_BrowserWidth(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, Window_GetClientWidth());
    return true;
}
bool GV_BrowserHeight(CInstance*, int32_t, RValue* out) {
    RValue_SetReal(out, Window_GetClientHeight());
    return true;
}

constexpr double kOffsetUnset = 2147483648.0;

// A new GUI size or maximise applies at once while the room drawing is in its GUI passes.
void ReapplyGUIView() {
    if (g_GuiSettings.applyView) Display_ApplyGUIView();
}

} // namespace

double OS_GetType() {
    return kOSTypeLinux;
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

float GR_ProjectX(float x, float y) {
    float m[16];
    Graphics::GetMatrix(MATRIX_VIEW, m);
    return x * m[0] + y * m[4] + m[12] + float(Window_GetClientWidth() / 2);
}

float GR_ProjectY(float x, float y) {
    float m[16];
    Graphics::GetMatrix(MATRIX_VIEW, m);
    return x * m[1] + y * m[5] + m[13] + float(Window_GetClientHeight() / 2);
}

void GUI_SetSize(int32_t width, int32_t height) {
    g_GuiSettings.width = width;
    g_GuiSettings.height = height;
    g_GuiSettings.maximise = false;
    g_GuiSettings.offsetX = g_GuiSettings.offsetY = kOffsetUnset;
    g_GuiSettings.scaleX = g_GuiSettings.scaleY = 1.0f;
    ReapplyGUIView();
}

void GUI_SetMaximise(int32_t count, const double* values) {
    g_GuiSettings.maximise = true;
    g_GuiSettings.offsetX = g_GuiSettings.offsetY = kOffsetUnset;
    g_GuiSettings.scaleX = g_GuiSettings.scaleY = 1.0f;
    g_GuiSettings.width = g_GuiSettings.height = -1;
    if (count == 2) {
        if (values[0] != -1.0 || values[1] != -1.0) {
            g_GuiSettings.scaleX = float(values[0]);
            g_GuiSettings.scaleY = float(values[1]);
        }
    } else {
        if (count >= 1) g_GuiSettings.scaleX = float(values[0]);
        if (count >= 2) g_GuiSettings.scaleY = float(values[1]);
        if (count >= 3) g_GuiSettings.offsetX = values[2];
        if (count >= 4) g_GuiSettings.offsetY = values[3];
    }
    ReapplyGUIView();
}

namespace {
int32_t GUIExtent(int32_t set, float scale, int32_t client, int32_t appSurface) {
    if (set >= 0) return set;
    const int32_t base = g_GuiSettings.maximise || !AppSurface_Exists() ? client : appSurface;
    return int32_t(double(base) / double(scale != 0.0f ? scale : 1.0f));
}
} // namespace

int32_t GUI_GetWidth() {
    return GUIExtent(g_GuiSettings.width, g_GuiSettings.scaleX, Window_GetClientWidth(), g_AppSurface.width);
}

int32_t GUI_GetHeight() {
    return GUIExtent(g_GuiSettings.height, g_GuiSettings.scaleY, Window_GetClientHeight(), g_AppSurface.height);
}

void AppSurface_Enable(double x) {
    if (g_AppSurface.enabled) {
        g_AppSurface.comparedWidth = g_AppSurface.width;
        g_AppSurface.comparedHeight = g_AppSurface.height;
    }
    g_AppSurface.enabled = x > 0.5;
}

void AppSurface_DrawEnable(double x) {
    g_AppSurface.drawEnabled = x > 0.5;
}

bool AppSurface_IsEnabled() {
    return g_AppSurface.enabled;
}

void OS_Variables_Register() {
    Variable_BuiltIn_Add("os_type", GV_OSType, nullptr, false);
    Variable_BuiltIn_Add("os_device", GV_OSDevice, nullptr, false);
    Variable_BuiltIn_Add("os_version", GV_OSVersion, nullptr, false);
    Variable_BuiltIn_Add("os_browser", GV_OSBrowser, nullptr, false);
    Variable_BuiltIn_Add("browser_width", GV_BrowserWidth, nullptr, false);
    Variable_BuiltIn_Add("browser_height", GV_BrowserHeight, nullptr, false);
}

void OS_UpdatePauseEvent() {
    Platform_PauseEventHook();
    if (Platform_TakeFocusLost()) {
        g_MainConsole->Output("Pause event has been registered for this frame\n");
        s_pausedThisFrame = true;
    } else if (s_pausedThisFrame) {
        g_MainConsole->Output("Pause event has been unregistered\n");
        s_pausedThisFrame = false;
    }
}

bool OS_IsPausedThisFrame() {
    return s_pausedThisFrame;
}
