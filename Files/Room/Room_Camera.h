// The views of the running room each frame: their cameras' update with the view-to-window mapping the
// mouse goes through, and the window size a room asks for. Main thread only.
#pragma once

#include <cstdint>

// Per frame, before the views are drawn. Nothing without a current room; with views disabled only the
// mappings of views 0..7 are cleared. Otherwise each visible view's camera is updated with
// view_current holding the view's index, the mappings of the visible views are recorded, and the view
// scale becomes the application surface's size over the extent of the visible ports (1 on an axis
// whose extent is 0 or less).
void Room_UpdateViews();
// At room start: the window takes the size the room asks for (the largest port corner of the visible
// views, each at least 8, with views enabled; else the room's size), clamped to the display.
void Room_UpdateWindowSize();

struct RoomView;

// The part of the room a visible view shows, as the view events test it. With a camera (updated
// first when its view is stale) the quad holds the clip-space corners (-1, -1), (1, -1), (1, 1) and
// (-1, 1) taken back into the room through the camera's inverse view-projection, and the box is their
// bounding box truncated to whole numbers; without a camera there is no quad and the box is
// (0, 0, 0, 0).
struct RoomViewArea {
    bool hasQuad;
    float quadX[4];
    float quadY[4];
    float left, top, right, bottom;

    // True when every point lies strictly on the outer side of one and the same quad edge (a point on
    // an edge counts as inside). False without a quad.
    bool AllOutsideOneEdge(const float* xs, const float* ys, int32_t count) const;
    // True when some point lies strictly outside some edge.
    bool AnyOutside(const float* xs, const float* ys, int32_t count) const;
    // True when every edge has at least one of the points on its inner side (or on it).
    bool EveryEdgeReached(const float* xs, const float* ys, int32_t count) const;
};
void Room_GetViewArea(const RoomView& view, RoomViewArea* out);

// Installs what the camera manager reads of the rooms (g_CameraCalls): the current room's size and
// views, and the room's collector root for the manager's script instance.
void Room_InstallCameraCalls();
