#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"

#include <cmath>

#include "Files/Base/Matrix.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Platform/PlatformWindow.h"

int32_t g_DeviceWidth = 0;
int32_t g_DeviceHeight = 0;
int32_t g_Viewport[4] = {0, 0, 0, 0};
float g_ViewArea[5] = {0, 0, 0, 0, 0};
float g_CullRect[4] = {0, 0, 0, 0};

namespace {
constexpr float kDegToRad = 0.017453292f;
}

bool GR_D3D_Init(void* window, int width, int height, uint32_t optionFlags) {
    g_DeviceWidth = width < GR_Display_GetWidth() ? width : GR_Display_GetWidth();
    g_DeviceHeight = height < GR_Display_GetHeight() ? height : GR_Display_GetHeight();
    bool ok = Graphics::InitDevice(window, g_DeviceWidth, g_DeviceHeight, optionFlags);
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Graphics::SetMatrix(MATRIX_WORLD, identity);
    g_RenderStateManager.Init();
    GR_D3D_ResetStates();
    Graphics::Clear(0, 0, CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL, 1.0f);
    int32_t screenW = GR_Window_GetWidth();
    int32_t screenH = GR_Window_GetHeight();
    if (g_GraphicsDevice.deviceReady) {
        Graphics::FlushBatch();
        g_Viewport[0] = 0;
        g_Viewport[1] = 0;
        g_Viewport[2] = screenW;
        g_Viewport[3] = screenH;
        Graphics::SetViewport(0, 0, screenW, screenH);
    }
    GR_D3D_SetViewArea(0.0f, 0.0f, static_cast<float>(screenW), static_cast<float>(screenH), 0.0f);
    Graphics::ResetTargetSize(screenW, screenH);
    return ok;
}

void GR_SetCullRectangle(float x, float y, float w, float h, float angle) {
    if (std::fabs(angle) < 0.001f) {
        g_CullRect[0] = x - 0.999f;
        g_CullRect[1] = y - 0.999f;
        g_CullRect[2] = x + w + 0.999f;
        g_CullRect[3] = y + h + 0.999f;
        return;
    }
    float s = std::fabs(std::sin(angle * kDegToRad));
    float c = std::fabs(std::cos(angle * kDegToRad));
    float bw = s * h + c * w;
    float bh = c * h + s * w;
    g_CullRect[0] = x + (w - bw) / 2.0f;
    g_CullRect[2] = x + (w + bw) / 2.0f;
    g_CullRect[1] = y + (h - bh) / 2.0f;
    g_CullRect[3] = y + (h + bh) / 2.0f;
}

void GR_D3D_SetViewArea(float x, float y, float w, float h, float angle) {
    g_ViewArea[0] = x;
    g_ViewArea[1] = y;
    g_ViewArea[2] = w;
    g_ViewArea[3] = h;
    g_ViewArea[4] = angle;
    GR_SetCullRectangle(x, y, w, h, angle);
    float radians = -angle * kDegToRad;
    float eye[3] = {x + w / 2.0f, y + h / 2.0f, -16000.0f};
    float target[3] = {x + w / 2.0f, y + h / 2.0f, 0.0f};
    float up[3] = {std::sin(radians), std::cos(radians), 0.0f};
    float view[16];
    float projection[16];
    Matrix_BuildLookAt(view, eye, target, up);
    Matrix_BuildOrtho(projection, w, -(static_cast<float>(GLFramebuffer_GetOrientation()) * h), 1.0f,
                      32000.0f);
    Graphics::SetMatrix(MATRIX_VIEW, view);
    Graphics::SetMatrix(MATRIX_PROJECTION, projection);
}

bool GR_D3D_StartFrame() {
    if (!g_GraphicsDevice.deviceReady) return false;
    Graphics::BeginScene();
    return true;
}

bool GR_D3D_EndFrame(bool present) {
    if (!g_GraphicsDevice.deviceReady) return false;
    Graphics::EndScene();
    if (present) Graphics::RequestPresent();
    return true;
}

void GR_DisplayResetTick() {}

bool GR_DisplayReset() {
    GR_DisplayResetHook();
    GraphicsResetM();
    Graphics::Clear(0, 0, CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL, 1.0f);
    // The new back buffer may have lost the context's state: everything is sent again.
    g_RenderStateManager.ForceApplyAll();
    return true;
}

bool GR_PresentFrame() {
    Graphics::BeginScene();
    Graphics::EndScene();
    Graphics::RequestPresent();
    return true;
}
