// A room's view: the part of the room it shows (the area), where on the screen it shows it (the port),
// how it follows an object, and the surface and camera it draws with. The rooms hold eight; the
// camera manager makes a camera from a view and takes each view's camera. Plain data.
#pragma once

#include <cstdint>

constexpr int32_t ROOM_VIEW_COUNT = 8;

struct RoomView {
    bool visible = false;
    float areaX = 0.0f;
    float areaY = 0.0f;
    float areaWidth = 640.0f;
    float areaHeight = 480.0f;
    int32_t portX = 0;
    int32_t portY = 0;
    int32_t portWidth = 640;
    int32_t portHeight = 480;
    float angle = 0.0f;
    int32_t horizontalBorder = 32;
    int32_t verticalBorder = 32;
    int32_t horizontalSpeed = -1;
    int32_t verticalSpeed = -1;
    int32_t followedObject = -1;
    int32_t surfaceId = -1;
    int32_t cameraId = -1;
};
