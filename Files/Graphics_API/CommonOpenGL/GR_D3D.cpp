/*
 * Keeps the 2D camera, the viewport and the frame state in globals and hands the matching matrices
 * and commands to Graphics. Setting a view area stores it, derives the culling rectangle and sends
 * a view and projection; GR_ComputeViewMatrices goes the other way, from matrices back to a view
 * area, and sends nothing. The viewport setter and the StartFrame and EndFrame pair do nothing
 * while deviceReady is false. Work on textures, surfaces and vertex buffers goes through
 * g_DeviceResourceCalls, with each entry tested for null before its call.
 */
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"

#include <cmath>
#include <cstring>

#include "Files/Base/Matrix.h"
#include "Files/Code/ProfilerMarks.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Platform/PlatformWindow.h"
#include "Platform/Timing.h"

int32_t g_DeviceWidth = 0;
int32_t g_DeviceHeight = 0;
int32_t g_Viewport[4] = {0, 0, 0, 0};
float g_ViewArea[5] = {0, 0, 0, 0, 0};
float g_CullRect[4] = {0, 0, 0, 0};
float g_FrustumPlanes[6][4] = {{0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1},
                               {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}};
int32_t g_WhitePixelTexture = -1;
GLTexture* g_WhitePixelGLTexture = nullptr;
DeviceResourceCalls g_DeviceResourceCalls = {};
bool g_SpriteCullEnabled = true;
int64_t g_LastPresentMicros = 0;

ViewCalls g_ViewCalls;

namespace {
constexpr float kDegToRad = 0.017453292f;
constexpr float kTwoPi = 6.2831855f;

// Limits from above only: 2560 on a display 1920 wide gives 1920, and anything smaller comes back
// unchanged.
int32_t ClampToDisplay(int32_t v, int32_t display) {
    return v < display ? v : display;
}

void SetViewportNow(int32_t x, int32_t y, int32_t w, int32_t h) {
    // Primitives still queued belong to the old viewport; without the flush they would be drawn in
    // the new one.
    Graphics::FlushBatch();
    g_Viewport[0] = x;
    g_Viewport[1] = y;
    g_Viewport[2] = w;
    g_Viewport[3] = h;
    Graphics::SetViewport(x, y, w, h);
}

// The view and projection of a 2D view of (x, y, w, h) turned by angle degrees.
void Set2DMatrices(float x, float y, float w, float h, float angle) {
    float radians = -angle * kDegToRad;
    // The eye sits 16000 in front of the z = 0 plane at the centre of the area. With the near and
    // far distances of 1 and 32000 below, depths from -15999 to 16000 are in view.
    float eye[3] = {x + w / 2.0f, y + h / 2.0f, -16000.0f};
    float target[3] = {x + w / 2.0f, y + h / 2.0f, 0.0f};
    float up[3] = {std::sin(radians), std::cos(radians), 0.0f};
    float view[16];
    float projection[16];
    Matrix_BuildLookAt(view, eye, target, up);
    // The orientation multiplies the height, so its sign decides which way up the picture comes
    // out. It is read once here; a later change of orientation does not reach a projection already
    // sent.
    Matrix_BuildOrtho(projection, w, -(static_cast<float>(GLFramebuffer_GetOrientation()) * h), 1.0f,
                      32000.0f);
    Graphics::SetMatrix(MATRIX_VIEW, view);
    Graphics::SetMatrix(MATRIX_PROJECTION, projection);
}

// p x M for the point (px, py, 0, 1), keeping x, y and z.
void TransformPoint(const float* m, float px, float py, float* out) {
    // The third row drops out because z is 0, and the fourth row is the translation. There is no
    // divide by w, which holds because GR_ComputeViewMatrices has returned early for perspective
    // projections.
    for (int c = 0; c < 3; ++c) out[c] = px * m[c] + py * m[4 + c] + m[12 + c];
}

// Makes the white-pixel texture, or (after a second start-up without a shutdown, whose table
// clearing forgot its slot) gives the kept one a slot again.
void MakeWhitePixel() {
    if (g_WhitePixelTexture != -1) return;
    const uint32_t white = 0xFFFFFFFFu;
    const DeviceResourceCalls& calls = g_DeviceResourceCalls;
    if (calls.createTexture == nullptr) return;
    // Failure comes back as -1, the same value that means no texture yet, so a later start-up
    // tries again.
    g_WhitePixelTexture = calls.createTexture(1, 1, &white, 4, 6, 0);
    g_WhitePixelGLTexture = calls.nativeTexture != nullptr ? calls.nativeTexture(g_WhitePixelTexture) : nullptr;
}
} // namespace

bool GR_D3D_Init(void* window, int width, int height, uint32_t optionFlags) {
    g_DeviceWidth = ClampToDisplay(width, GR_Display_GetWidth());
    g_DeviceHeight = ClampToDisplay(height, GR_Display_GetHeight());
    bool ok = Graphics::InitDevice(window, g_DeviceWidth, g_DeviceHeight, optionFlags);
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Graphics::SetMatrix(MATRIX_WORLD, kIdentity);
    // The table starts empty before the game's pages are loaded, so they keep their slots; a white
    // pixel kept from an earlier start-up gets a slot again below.
    const DeviceResourceCalls& calls = g_DeviceResourceCalls;
    if (calls.clearTextures != nullptr) calls.clearTextures();
    // The old index means nothing once the table is cleared. Without a native texture or a
    // wrapTexture entry it becomes -1, and MakeWhitePixel below then makes a fresh pixel.
    if (g_WhitePixelTexture != -1)
        g_WhitePixelTexture = g_WhitePixelGLTexture != nullptr && calls.wrapTexture != nullptr
                                  ? calls.wrapTexture(g_WhitePixelGLTexture, 1, 1)
                                  : -1;
    g_RenderStateManager.Init();
    GR_D3D_ResetStates();
    Graphics::Clear(0, 0, CLEAR_COLOUR | CLEAR_DEPTH | CLEAR_STENCIL, 1.0f);
    int32_t screenW = GR_Window_GetWidth();
    int32_t screenH = GR_Window_GetHeight();
    if (g_GraphicsDevice.deviceReady) SetViewportNow(0, 0, screenW, screenH);
    GR_D3D_SetViewArea(0.0f, 0.0f, static_cast<float>(screenW), static_cast<float>(screenH), 0.0f);
    Graphics::ResetTargetSize(screenW, screenH);
    // Must follow clearTextures, which would otherwise drop the new slot.
    MakeWhitePixel();
    if (g_SceneOverlayCalls.reset != nullptr) g_SceneOverlayCalls.reset();
    return ok;
}

void GR_D3D_SetViewPort(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!g_GraphicsDevice.deviceReady) return;
    SetViewportNow(x, y, width, height);
}

void GR_SetCullRectangle(float x, float y, float w, float h, float angle) {
    // An unturned view is its own bounding box, widened by just under one unit a side: (0, 0, 640,
    // 480) gives -0.999, -0.999, 640.999, 480.999.
    if (std::fabs(angle) < 0.001f) {
        g_CullRect[0] = x - 0.999f;
        g_CullRect[1] = y - 0.999f;
        g_CullRect[2] = x + w + 0.999f;
        g_CullRect[3] = y + h + 0.999f;
        return;
    }
    // A turned view is culled by the upright box around it, sharing its centre. The absolute
    // values make every quadrant give a positive size. An area of 200 x 100 at (0, 0) turned by 90
    // degrees has bw = 100 and bh = 200, so the box runs from 50 to 150 across and from -50 to 150
    // down.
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
    Set2DMatrices(x, y, w, h, angle);
}

void GR_D3D_Set2DView(float x, float y, float w, float h, float angle) {
    Set2DMatrices(x, y, w, h, angle);
    // The culling rectangle still describes the earlier view area, so testing against it could
    // drop sprites that this view shows. GR_D3D_SetViewArea does not set the flag back to true.
    g_SpriteCullEnabled = false;
}

void GR_ComputeViewMatrices(const float* view, const float* projection, const float* inverseView,
                            const float* inverseViewProjection) {
    if (view == nullptr || projection == nullptr) return;
    // With row vectors this element feeds z into w, which a perspective projection does and an
    // orthographic one does not.
    if (projection[11] != 0.0f) {
        float w = 1.0f, h = 1.0f;
        // Both sizes are set again on failure, since a failed call may already have written to
        // them.
        if (g_ViewCalls.roomSize == nullptr || !g_ViewCalls.roomSize(&w, &h)) w = h = 1.0f;
        g_ViewArea[0] = 0.0f;
        g_ViewArea[1] = 0.0f;
        g_ViewArea[2] = w;
        g_ViewArea[3] = h;
        g_ViewArea[4] = 0.0f;
        g_CullRect[0] = -0.999f;
        g_CullRect[1] = -0.999f;
        g_CullRect[2] = w + 0.999f;
        g_CullRect[3] = h + 0.999f;
        return;
    }
    float invView[16];
    float invViewProjection[16];
    if (inverseView != nullptr) {
        std::memcpy(invView, inverseView, sizeof invView);
    } else {
        // Matrix_Invert works in place, so the caller's matrix is copied first.
        std::memcpy(invView, view, sizeof invView);
        Matrix_Invert(invView);
    }
    if (inverseViewProjection != nullptr) {
        std::memcpy(invViewProjection, inverseViewProjection, sizeof invViewProjection);
    } else {
        Matrix_Multiply(invViewProjection, view, projection);
        Matrix_Invert(invViewProjection);
    }
    float left[3], right[3], bottom[3], top[3];
    // Takes the midpoints of the four clip-space edges back into the room. The distance from left
    // to right is then the view's width and from bottom to top its height, whatever the turn.
    TransformPoint(invViewProjection, -1.0f, 0.0f, left);
    TransformPoint(invViewProjection, 1.0f, 0.0f, right);
    TransformPoint(invViewProjection, 0.0f, -1.0f, bottom);
    TransformPoint(invViewProjection, 0.0f, 1.0f, top);
    float w = std::sqrt((right[0] - left[0]) * (right[0] - left[0]) + (right[1] - left[1]) * (right[1] - left[1]) +
                        (right[2] - left[2]) * (right[2] - left[2]));
    float dx = top[0] - bottom[0], dy = top[1] - bottom[1], dz = top[2] - bottom[2];
    float h = std::sqrt(dx * dx + dy * dy + dz * dz);
    // The translation row of the inverse view is the camera position, which is the centre of the
    // area: a camera at x = 320 with w = 640 gives x = 0.
    float x = invView[12] - w / 2.0f;
    float y = invView[13] - h / 2.0f;
    // A camera whose vertical axis collapsed (a singular matrix) has no direction: angle 0 rather
    // than NaN in the view area and the culling rectangle.
    float angle = 0.0f;
    if (h > 0.0f && std::isfinite(h)) {
        float t = dy / h;
        // Rounding can push the cosine slightly past 1, where acos would return NaN.
        t = t < -1.0f ? -1.0f : (t > 1.0f ? 1.0f : t);
        float r = std::acos(t);
        // acos covers only half a turn, so the sign of dx picks the half: dy / h = 0 gives 90
        // degrees, or 270 when dx is negative.
        if (dx / h < 0.0f) r = kTwoPi - r;
        angle = r / kTwoPi * 360.0f;
    }
    g_ViewArea[0] = x;
    g_ViewArea[1] = y;
    g_ViewArea[2] = w;
    g_ViewArea[3] = h;
    g_ViewArea[4] = angle;
    GR_SetCullRectangle(x, y, w, h, angle);
}

void GR_SetViewAreaForWindow(int32_t width, int32_t height) {
    width = ClampToDisplay(width, GR_Display_GetWidth());
    height = ClampToDisplay(height, GR_Display_GetHeight());
    // Compared after clamping, so a window growing beyond a display it already fills changes
    // nothing.
    if (width == g_DeviceWidth && height == g_DeviceHeight) return;
    g_DeviceWidth = width;
    g_DeviceHeight = height;
    if (g_GraphicsDevice.deviceReady) SetViewportNow(0, 0, width, height);
    GR_D3D_SetViewArea(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f);
}

void GR_GetViewArea(int32_t* width, int32_t* height) {
    // Reports the device size rather than g_ViewArea; either pointer may be null.
    if (width != nullptr) *width = g_DeviceWidth;
    if (height != nullptr) *height = g_DeviceHeight;
}

const float* GR_D3D_GetFrustum() {
    GraphicsDeviceState& d = g_GraphicsDevice;
    // The result points at g_FrustumPlanes itself, so a later recompute changes the values a
    // caller still holds.
    if (!d.frustumDirty) return &g_FrustumPlanes[0][0];
    float m[16];
    Matrix_Multiply(m, d.matrices[MATRIX_VIEW], d.matrices[MATRIX_PROJECTION]);
    auto column = [&](int j, float* c) {
        // With row vectors each clip coordinate is the point times one column, so the planes are
        // built from columns.
        for (int r = 0; r < 4; ++r) c[r] = m[4 * r + j];
    };
    float c0[4], c1[4], c2[4], c3[4];
    column(0, c0);
    column(1, c1);
    column(2, c2);
    column(3, c3);
    for (int k = 0; k < 4; ++k) {
        // Inside the view -w <= x <= w, so x + w and w - x are both non-negative there; the other
        // planes follow the same way. The near plane is the z column alone because depth starts at
        // 0 rather than -w.
        g_FrustumPlanes[0][k] = c3[k] + c0[k];
        g_FrustumPlanes[1][k] = c3[k] - c0[k];
        g_FrustumPlanes[2][k] = c3[k] - c1[k];
        g_FrustumPlanes[3][k] = c3[k] + c1[k];
        g_FrustumPlanes[4][k] = c2[k];
        g_FrustumPlanes[5][k] = c3[k] - c2[k];
    }
    for (float* plane : g_FrustumPlanes) {
        float length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
        // Unit normals make a plane's value at a point a true distance. A plane without a normal
        // is left as it is to avoid dividing by zero.
        if (length > 0.0f)
            for (int k = 0; k < 4; ++k) plane[k] /= length;
    }
    d.frustumDirty = false;
    return &g_FrustumPlanes[0][0];
}

bool GR_D3D_StartFrame() {
    if (!g_GraphicsDevice.deviceReady) return false;
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_START_FRAME);
    Graphics::BeginScene();
    return true;
}

bool GR_D3D_EndFrame(bool present) {
    if (!g_GraphicsDevice.deviceReady) return false;
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_END_FRAME);
    Graphics::EndScene();
    if (present) {
        int64_t start = Timing_NowMicros();
        Graphics::RequestPresent();
        g_LastPresentMicros = Timing_NowMicros() - start;
    }
    return true;
}

void GR_DisplayResetTick() {}

bool GR_DisplayReset() {
    // Surfaces go before the size change, and the clear comes after it so that it falls on the new
    // back buffer.
    if (g_DeviceResourceCalls.freeSurfaces != nullptr) g_DeviceResourceCalls.freeSurfaces();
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

void GR_Shutdown() {
    const DeviceResourceCalls& calls = g_DeviceResourceCalls;
    if (calls.freeTexture != nullptr) calls.freeTexture(g_WhitePixelTexture);
    // Forgetting both the index and the record makes the next GR_D3D_Init create a pixel instead
    // of wrapping the freed one.
    g_WhitePixelTexture = -1;
    g_WhitePixelGLTexture = nullptr;
    if (calls.freeSurfaces != nullptr) calls.freeSurfaces();
    if (calls.releaseVertexBuffers != nullptr) calls.releaseVertexBuffers();
}

bool GR_GetTextureInterpolation() {
    return g_RenderStateManager.GetSamplerState(0, 0) == 1;
}
