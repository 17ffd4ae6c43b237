/*
 * Turns the current room's views into camera updates, window mappings, a surface scale, a window
 * size and the quad a view covers. Room_UpdateViews runs the cameras first and reads their results
 * afterwards, so its two loops must stay in that order. Room_GetViewArea fills a RoomViewArea from
 * a camera's inverse matrix, and the struct's three tests compare points with that quad through
 * EdgeSide. Room_InstallCameraCalls gives the camera code its access to the current room.
 */
#include "Files/Room/Room_Camera.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_CollectorRoots.h"
#include "Platform/PlatformWindow.h"

namespace {

// view_current holds the view's index while its camera updates, and 0 again however that ends.
class ViewCurrentScope {
public:
    explicit ViewCurrentScope(int32_t view) { g_ViewCurrent = view; }
    ~ViewCurrentScope() { g_ViewCurrent = 0; }
    ViewCurrentScope(const ViewCurrentScope&) = delete;
    ViewCurrentScope& operator=(const ViewCurrentScope&) = delete;
};

// Takes 64 bits because a port's offset plus its size can pass INT32_MAX. A display size of 0 or
// less sets no limit: 2500 on a 1920 display gives 1920, on a display of 0 it stays 2500.
int32_t ClampToDisplay(int64_t size, int32_t display) {
    if (display > 0 && size > display) return display;
    return int32_t(std::min<int64_t>(size, INT32_MAX));
}

} // namespace

void Room_UpdateViews() {
    CRoom* room = CurrentRoom;
    if (room == nullptr) return;
    if (!room->m_viewsEnabled) {
        // Drops mappings left from when views were enabled; the window scale keeps its last value
        // on this path.
        for (int32_t v = 0; v < ROOM_VIEW_COUNT; ++v) GR_Window_ClearViewMapping(v);
        return;
    }
    for (int32_t v = 0; v < ROOM_VIEW_COUNT; ++v) {
        const RoomView& view = room->m_views[v];
        if (!view.visible) continue;
        ViewCurrentScope current(v);
        CCamera* camera = view.cameraId != -1 ? g_CameraManager.GetCamera(view.cameraId) : nullptr;
        if (camera != nullptr) camera->Update();
    }
    float minX = 999999.0f, maxX = -999999.0f, minY = 999999.0f, maxY = -999999.0f;
    for (int32_t v = 0; v < ROOM_VIEW_COUNT; ++v) {
        // Comes before the visibility test so that a view hidden since the last update loses its
        // old mapping.
        GR_Window_ClearViewMapping(v);
        const RoomView& view = room->m_views[v];
        if (!view.visible) continue;
        const CCamera* camera = view.cameraId != -1 ? g_CameraManager.GetCamera(view.cameraId) : nullptr;
        // A view without a camera, or whose id finds none, falls back to its own area and angle.
        const float vx = camera != nullptr ? camera->m_viewX : view.areaX;
        const float vy = camera != nullptr ? camera->m_viewY : view.areaY;
        const float vw = camera != nullptr ? camera->m_viewWidth : view.areaWidth;
        const float vh = camera != nullptr ? camera->m_viewHeight : view.areaHeight;
        const float angle = camera != nullptr ? camera->m_angle : view.angle;
        GR_Window_SetViewMapping(v, view.surfaceId, view.cameraId, view.portX, view.portY, view.portWidth,
                                 view.portHeight, vx, vy, vw, vh, angle);
        minX = std::min(minX, float(view.portX));
        maxX = std::max(maxX, float(view.portX) + float(view.portWidth));
        minY = std::min(minY, float(view.portY));
        maxY = std::max(maxY, float(view.portY) + float(view.portHeight));
    }
    // With no visible view the extent keeps its start values, and a port of no size has none: the
    // scale is then 1 rather than a division by 0 or by a negative extent.
    const float extentX = maxX - minX, extentY = maxY - minY;
    // Ports spanning 0 to 640 and 640 to 1280 give an extent of 1280; a surface 1920 wide then
    // scales by 1.5.
    g_WindowMapping.scaleX = extentX > 0.0f ? float(AppSurface_Width()) / extentX : 1.0f;
    g_WindowMapping.scaleY = extentY > 0.0f ? float(AppSurface_Height()) / extentY : 1.0f;
}

void Room_UpdateWindowSize() {
    const CRoom* room = CurrentRoom;
    if (room == nullptr) return;
    int64_t w = 0, h = 0;
    if (room->m_viewsEnabled) {
        // The size runs from 0, not from the leftmost port: a port at 100 with width 640 needs
        // 740. With no visible view it stays 8 x 8.
        w = h = 8;
        for (const RoomView& view : room->m_views) {
            if (!view.visible) continue;
            w = std::max<int64_t>(w, int64_t(view.portX) + int64_t(view.portWidth));
            h = std::max<int64_t>(h, int64_t(view.portY) + int64_t(view.portHeight));
        }
    } else {
        w = room->m_width;
        h = room->m_height;
    }
    const int32_t width = ClampToDisplay(w, GR_Display_GetWidth());
    const int32_t height = ClampToDisplay(h, GR_Display_GetHeight());
    if (width != g_DeviceWidth || height != g_DeviceHeight) GR_SetViewAreaForWindow(width, height);
}

namespace {

// Which side of edge i (from corner i to corner i + 1) the point lies on, made positive for the side
// the quad's centre is on.
float EdgeSide(const RoomViewArea& area, int32_t i, float x, float y) {
    const int32_t j = (i + 1) % 4;
    const float ex = area.quadX[j] - area.quadX[i], ey = area.quadY[j] - area.quadY[i];
    const float cx = (area.quadX[0] + area.quadX[1] + area.quadX[2] + area.quadX[3]) * 0.25f;
    const float cy = (area.quadY[0] + area.quadY[1] + area.quadY[2] + area.quadY[3]) * 0.25f;
    // Both values are cross products with the edge, so flipping by the centre's sign makes the
    // result independent of the corners' winding. For edge (0,0) to (10,0) with centre (5,5),
    // centre is 50 and the point (5,-2) gives -20, outside. A point on the edge's line gives 0.
    const float centre = ex * (cy - area.quadY[i]) - ey * (cx - area.quadX[i]);
    const float side = ex * (y - area.quadY[i]) - ey * (x - area.quadX[i]);
    return centre < 0.0f ? -side : side;
}

} // namespace

// True means the points' convex hull misses the quad. False does not prove an overlap, since a
// shape near a corner may lie beyond two edges without being wholly beyond either. With a quad, a
// count of 0 gives true.
bool RoomViewArea::AllOutsideOneEdge(const float* xs, const float* ys, int32_t count) const {
    if (!hasQuad) return false;
    for (int32_t e = 0; e < 4; ++e) {
        bool all = true;
        for (int32_t k = 0; k < count && all; ++k) all = EdgeSide(*this, e, xs[k], ys[k]) < 0.0f;
        if (all) return true;
    }
    return false;
}

bool RoomViewArea::AnyOutside(const float* xs, const float* ys, int32_t count) const {
    if (!hasQuad) return false;
    for (int32_t e = 0; e < 4; ++e)
        for (int32_t k = 0; k < count; ++k)
            if (EdgeSide(*this, e, xs[k], ys[k]) < 0.0f) return true;
    return false;
}

// With a quad this is the opposite of AllOutsideOneEdge for finite values, but without one both
// return false, so neither can replace the other by negation.
bool RoomViewArea::EveryEdgeReached(const float* xs, const float* ys, int32_t count) const {
    if (!hasQuad) return false;
    for (int32_t e = 0; e < 4; ++e) {
        bool reached = false;
        for (int32_t k = 0; k < count && !reached; ++k) reached = EdgeSide(*this, e, xs[k], ys[k]) >= 0.0f;
        if (!reached) return false;
    }
    return true;
}

void Room_GetViewArea(const RoomView& view, RoomViewArea* out) {
    *out = RoomViewArea{};
    CCamera* camera = view.cameraId != -1 ? g_CameraManager.GetCamera(view.cameraId) : nullptr;
    if (camera == nullptr) return;
    // The inverse matrix is read next, so pending camera changes must be applied first.
    if (camera->IsViewDirty()) camera->Update();
    const float* m = camera->GetInvViewProjMatrix();
    // The corners go round the square in order; EdgeSide relies on neighbours in the arrays
    // forming an edge.
    static constexpr float kCornersX[4] = {-1.0f, 1.0f, 1.0f, -1.0f};
    static constexpr float kCornersY[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
    out->hasQuad = true;
    float minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;
    for (int32_t k = 0; k < 4; ++k) {
        const float cx = kCornersX[k], cy = kCornersY[k];
        float x = cx * m[0] + cy * m[4] + m[12];
        float y = cx * m[1] + cy * m[5] + m[13];
        const float w = cx * m[3] + cy * m[7] + m[15];
        if (w != 0.0f && w != 1.0f) {
            x /= w;
            y /= w;
        }
        out->quadX[k] = x;
        out->quadY[k] = y;
        minX = k == 0 ? x : std::min(minX, x);
        maxX = k == 0 ? x : std::max(maxX, x);
        minY = k == 0 ? y : std::min(minY, y);
        maxY = k == 0 ? y : std::max(maxY, y);
    }
    // Truncation goes towards zero (10.9 becomes 10, -0.5 becomes 0), so the box can be slightly
    // smaller than the quad, whose corners stay exact.
    out->left = std::trunc(minX);
    out->top = std::trunc(minY);
    out->right = std::trunc(maxX);
    out->bottom = std::trunc(maxY);
}

void Room_InstallCameraCalls() {
    // On false the outputs are untouched. The views pointer refers to the room's own array and
    // must not outlive the room.
    g_CameraCalls.currentRoom = [](int32_t* width, int32_t* height, const RoomView** views) {
        if (CurrentRoom == nullptr) return false;
        *width = CurrentRoom->m_width;
        *height = CurrentRoom->m_height;
        *views = CurrentRoom->m_views;
        return true;
    };
    g_CameraCalls.setScriptInstanceRoot = [](QxObjectBase* instance) {
        Room_SetRunnerInstance(ROOM_RUNNER_CAMERA_MANAGER, instance);
    };
}
