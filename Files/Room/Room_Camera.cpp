#include "Files/Room/Room_Camera.h"

#include <algorithm>
#include <cstdint>

#include "Files/Graphics/DisplayScaling.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Room/Room.h"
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

int32_t ClampToDisplay(int64_t size, int32_t display) {
    if (display > 0 && size > display) return display;
    return int32_t(std::min<int64_t>(size, INT32_MAX));
}

} // namespace

void Room_UpdateViews() {
    CRoom* room = g_CurrentRoom;
    if (room == nullptr) return;
    if (!room->m_viewsEnabled) {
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
        GR_Window_ClearViewMapping(v);
        const RoomView& view = room->m_views[v];
        if (!view.visible) continue;
        const CCamera* camera = view.cameraId != -1 ? g_CameraManager.GetCamera(view.cameraId) : nullptr;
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
    g_WindowMapping.scaleX = extentX > 0.0f ? float(AppSurface_Width()) / extentX : 1.0f;
    g_WindowMapping.scaleY = extentY > 0.0f ? float(AppSurface_Height()) / extentY : 1.0f;
}

void Room_UpdateWindowSize() {
    const CRoom* room = g_CurrentRoom;
    if (room == nullptr) return;
    int64_t w = 0, h = 0;
    if (room->m_viewsEnabled) {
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
