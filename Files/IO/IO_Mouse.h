// The mouse devices as scripts read them: per device the buttons held, pressed and released this
// frame, and the pointer's position in window pixels (room points are computed when read). The
// input handling fills them once per frame (device 0 from the window's pending state).
// Main thread only.
#pragma once

#include <cstdint>

#include "Files/IO/IO_Main.h"

constexpr int32_t kMouseDeviceCount = 10;

struct IOMouseDevice {
    uint8_t down[kMouseButtonCount];
    uint8_t pressed[kMouseButtonCount];
    uint8_t released[kMouseButtonCount];
    int32_t windowX;
    int32_t windowY;
};
extern IOMouseDevice g_IOMouseDevices[kMouseDeviceCount];

// The button tests for mouse_check_button and its pressed and released forms, on one device: button
// -1 any of 1 to 5, 0 none of them, 1 to 5 that button; any other button or device false.
bool MouseCheckButton(int32_t button, int32_t device);
bool MouseCheckButtonPressed(int32_t button, int32_t device);
bool MouseCheckButtonReleased(int32_t button, int32_t device);
// Buttons 1 to 5 of device 0 to 9 held, pressed or released this frame; false for anything else.
bool IO_MouseButtonDown(int32_t button, int32_t device);
bool IO_MouseButtonPressed(int32_t button, int32_t device);
bool IO_MouseButtonReleased(int32_t button, int32_t device);
// The device's position in window pixels; 0 for a device outside 0 to 9.
int32_t IO_GetMouseWindowX(int32_t device);
int32_t IO_GetMouseWindowY(int32_t device);
// The device's position in the room: its window position through the views (GR_Window_ScreenToRoom);
// 0 for a device outside 0 to 9.
int32_t GR_Window_MouseRoomX(int32_t device);
int32_t GR_Window_MouseRoomY(int32_t device);
// Device 0's position in the room through view n alone (GR_Window_ScreenToRoomView); 0 when the view
// has no mapping.
int32_t GR_Window_ViewMouseX(int32_t view);
int32_t GR_Window_ViewMouseY(int32_t view);
// Device 0's position in window pixels.
int32_t GR_Window_MouseWindowX();
int32_t GR_Window_MouseWindowY();
// Forgets every device's button state (held, pressed, released); positions stay. Part of IO_Clear.
void IO_ClearMouseDeviceButtons();
// Forgets every device's state.
void IO_ResetMouseDevices();
