// The input state that window events write: the pending state of mouse device 0, handed over to
// what scripts read once per frame. Main thread only.
#pragma once

#include <cstdint>

// Mouse buttons 1 left, 2 right, 3 middle, 4 and 5 the side buttons (index button - 1).
constexpr int32_t kMouseButtonCount = 5;

struct IOPendingMouse {
    int32_t lastButton;    // the last button that went down
    int32_t currentButton; // the button held now, 0 none
    uint8_t down[kMouseButtonCount];
    uint8_t pressed[kMouseButtonCount];
    uint8_t released[kMouseButtonCount];
    uint8_t wheelUp;
    uint8_t wheelDown;
    float wheelX;
    float wheelY; // +1 per turn up, -1 per turn down
};
extern IOPendingMouse g_IOPendingMouse;

// A button from the window system: 1 to 3 the main buttons, 4 and 5 the wheel turning up and down,
// 8 and 9 the side buttons (4 and 5). Any other value is ignored.
void IO_OnMouseButtonDown(int32_t button);
void IO_OnMouseButtonUp(int32_t button);

// Forgets input that arrived while a dialog was open or before a room change: device 0's buttons and
// wheel. Called when the error dialog closes, by io_clear and on room changes.
void IO_Clear();
