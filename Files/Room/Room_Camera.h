// Cameras: each view of a room points a camera at the room. Only what the rooms need so far is here:
// a camera made from a view record and the copy a copied room takes; the view matrices, the update and
// the scripts come with the cameras themselves. Main thread only.
#pragma once

#include <cstdint>

struct RoomView;

class CCamera {
public:
    int32_t GetID() const { return m_id; }

    int32_t m_id = -1;
    float m_viewX = 0.0f;
    float m_viewY = 0.0f;
    float m_viewWidth = 0.0f;
    float m_viewHeight = 0.0f;
    float m_viewAngle = 0.0f;
    int32_t m_borderX = 0;
    int32_t m_borderY = 0;
    int32_t m_speedX = -1;
    int32_t m_speedY = -1;
    int32_t m_targetObject = -1;
    bool m_roomLocal = false; // destroyed when the room ends
};

// The cameras by id. The manager owns them; they are freed by Clear and at process exit.
class CCameraManager {
public:
    // The camera, null for -1 or an unknown id.
    static CCamera* GetCamera(int32_t id);
    // A camera with the view's rectangle, border, speed and target object; null without a view.
    static CCamera* CreateFromView(const RoomView* view);
    // A copy of the camera under a new id; null when there is no such camera.
    static CCamera* CloneCamera(int32_t id);
    // The number of cameras.
    static int32_t Count();
    // Deletes every camera.
    static void Clear();
};
