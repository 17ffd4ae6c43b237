/*
 * Answers button and pointer queries from one shared table of device records, which the functions
 * here read or zero but never fill. A device number passed in is checked before it indexes the
 * table, so a bad one yields false or 0. One family of button tests accepts -1 and 0 as wildcards,
 * the other real button numbers only. Room positions are converted from window pixels on each
 * call, so they follow the views as they stand then.
 */
#include "Files/IO/IO_Mouse.h"

#include <cstring>

#include "Platform/PlatformWindow.h"

IOMouseDevice g_IOMouseDevices[kMouseDeviceCount] = {};

namespace {

bool ValidDevice(int32_t device) {
    return device >= 0 && device < kMouseDeviceCount;
}

// With only button 2 set the bytes are 0,1,0,0,0: button 2 and -1 give true, 0 and 3 give false.
bool Check(const uint8_t (&state)[kMouseButtonCount], int32_t button) {
    if (button >= 1 && button <= kMouseButtonCount) return state[button - 1] != 0;
    if (button != -1 && button != 0) return false;
    bool any = false;
    for (uint8_t b : state) any = any || b != 0;
    return button == -1 ? any : !any;
}

} // namespace

// The device test comes first so that && skips the indexing; button 0 on a bad device is therefore
// false, not true.
bool MouseCheckButton(int32_t button, int32_t device) {
    return ValidDevice(device) && Check(g_IOMouseDevices[device].down, button);
}

bool MouseCheckButtonPressed(int32_t button, int32_t device) {
    return ValidDevice(device) && Check(g_IOMouseDevices[device].pressed, button);
}

bool MouseCheckButtonReleased(int32_t button, int32_t device) {
    return ValidDevice(device) && Check(g_IOMouseDevices[device].released, button);
}

namespace {

// The device of a button test, null outside devices 0 to 9 and buttons 1 to 5.
const IOMouseDevice* ButtonDevice(int32_t button, int32_t device) {
    // A non-null result also guarantees that button - 1 is a valid index for the callers.
    return ValidDevice(device) && button >= 1 && button <= kMouseButtonCount ? &g_IOMouseDevices[device] : nullptr;
}

} // namespace

bool IO_MouseButtonDown(int32_t button, int32_t device) {
    const IOMouseDevice* d = ButtonDevice(button, device);
    return d != nullptr && d->down[button - 1] != 0;
}

bool IO_MouseButtonPressed(int32_t button, int32_t device) {
    const IOMouseDevice* d = ButtonDevice(button, device);
    return d != nullptr && d->pressed[button - 1] != 0;
}

bool IO_MouseButtonReleased(int32_t button, int32_t device) {
    const IOMouseDevice* d = ButtonDevice(button, device);
    return d != nullptr && d->released[button - 1] != 0;
}

int32_t IO_GetMouseWindowX(int32_t device) {
    return ValidDevice(device) ? g_IOMouseDevices[device].windowX : 0;
}

int32_t IO_GetMouseWindowY(int32_t device) {
    return ValidDevice(device) ? g_IOMouseDevices[device].windowY : 0;
}

int32_t GR_Window_MouseRoomX(int32_t device) {
    if (!ValidDevice(device)) return 0;
    int32_t x = 0, y = 0;
    GR_Window_ScreenToRoom(g_IOMouseDevices[device].windowX, g_IOMouseDevices[device].windowY, &x, &y);
    return x;
}

int32_t GR_Window_MouseRoomY(int32_t device) {
    if (!ValidDevice(device)) return 0;
    int32_t x = 0, y = 0;
    GR_Window_ScreenToRoom(g_IOMouseDevices[device].windowX, g_IOMouseDevices[device].windowY, &x, &y);
    return y;
}

int32_t GR_Window_ViewMouseX(int32_t view) {
    int32_t x = 0, y = 0;
    // The call finishes before x is read, and a false result gives 0 whatever x holds.
    return GR_Window_ScreenToRoomView(view, g_IOMouseDevices[0].windowX, g_IOMouseDevices[0].windowY, &x, &y) ? x : 0;
}

int32_t GR_Window_ViewMouseY(int32_t view) {
    int32_t x = 0, y = 0;
    return GR_Window_ScreenToRoomView(view, g_IOMouseDevices[0].windowX, g_IOMouseDevices[0].windowY, &x, &y) ? y : 0;
}

int32_t GR_Window_MouseWindowX() {
    return IO_GetMouseWindowX(0);
}

int32_t GR_Window_MouseWindowY() {
    return IO_GetMouseWindowY(0);
}

void IO_ClearMouseDeviceButtons() {
    for (IOMouseDevice& d : g_IOMouseDevices) {
        // The arrays are cleared one by one because windowX and windowY share the record and must
        // survive.
        memset(d.down, 0, sizeof d.down);
        memset(d.pressed, 0, sizeof d.pressed);
        memset(d.released, 0, sizeof d.released);
    }
}

void IO_ResetMouseDevices() {
    memset(g_IOMouseDevices, 0, sizeof g_IOMouseDevices);
}
