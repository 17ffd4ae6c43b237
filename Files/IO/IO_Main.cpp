#include "Files/IO/IO_Main.h"

IOPendingMouse g_IOPendingMouse = {};

namespace {

// The state index of a window-system button, -1 for none.
int32_t ButtonIndex(int32_t button) {
    switch (button) {
    case 1:
    case 2:
    case 3:
        return button - 1;
    case 8:
        return 3;
    case 9:
        return 4;
    default:
        return -1;
    }
}

} // namespace

void IO_OnMouseButtonDown(int32_t button) {
    IOPendingMouse& m = g_IOPendingMouse;
    if (button == 4) {
        m.wheelUp = 1;
        m.wheelY += 1.0f;
        return;
    }
    if (button == 5) {
        m.wheelDown = 1;
        m.wheelY -= 1.0f;
        return;
    }
    int32_t i = ButtonIndex(button);
    if (i < 0) return;
    m.lastButton = m.currentButton = i + 1;
    if (!m.down[i]) m.pressed[i] = 1;
    m.down[i] = 1;
}

void IO_OnMouseButtonUp(int32_t button) {
    int32_t i = ButtonIndex(button);
    if (i < 0) return;
    IOPendingMouse& m = g_IOPendingMouse;
    m.currentButton = 0;
    // As for keys, the pressed byte stays: a click whose press and release both come between two
    // frames (a touchpad's tap) shows pressed and released in the next frame.
    m.down[i] = 0;
    m.released[i] = 1;
}

int32_t g_MousePosX = 0;
int32_t g_MousePosY = 0;
IOMouseLockState g_MouseLockState = {};

void IO_SetMouseLocked(bool locked) {
    if (g_MouseLockState.locked == locked) return;
    g_MouseLockState.locked = locked;
    g_MouseLockState.skip = 1;
}
