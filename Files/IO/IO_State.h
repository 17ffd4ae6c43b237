// The input state scripts read, as one record, for the code that reads and writes it whole: the
// per-frame update and the two recorders. Everyone else goes through the queries of IO_Input.h.
// Main thread only.
#pragma once

#include <cstdint>

#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Mouse.h"

struct IOMouseState {
    int32_t currentButton, lastButton;
    uint8_t wheelUp, wheelDown;
    float wheelX, wheelY;
};

struct IOKeyboardState {
    uint8_t down[kKeyCodeCount];
    uint8_t pressed[kKeyCodeCount];
    uint8_t released[kKeyCodeCount];
    int32_t currentKey;
    int32_t lastKey;
    uint32_t lastChar;
    uint32_t text[kTypedTextCapacity + 1]; // 0-terminated; its length is the pending copy's
    IOAnyKeyFlags anyKey;
};

// This frame's copy. The devices' button bytes and positions are g_IOMouseDevices (IO_Mouse.h).
struct IOCurrentState {
    IOKeyboardState keys;
    IOMouseState mice[kMouseDeviceCount];
    // Device 0's position as last taken over (the mouse lock measures from it).
    int32_t rawX, rawY;
};
extern IOCurrentState g_IOState;
