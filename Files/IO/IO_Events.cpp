#include "Files/IO/IO_Events.h"

#include <cstdint>

#include "Files/Code/ProfilerMarks.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/CEvent.h"

namespace {

constexpr int32_t kProfilerIdMouseEvents = 9;

// Key event subtypes besides the key codes; codes below the first event key raise nothing.
constexpr int32_t kNoKey = 0;
constexpr int32_t kAnyKey = 1;
constexpr int32_t kFirstEventKey = 8;

// Global mouse event subtypes of the left button; the right and middle buttons follow it.
constexpr int32_t kGlobalButton = 50;
constexpr int32_t kGlobalPressed = 53;
constexpr int32_t kGlobalReleased = 56;
constexpr int32_t kWheelUp = 60;
constexpr int32_t kWheelDown = 61;
// Buttons 1 left, 2 right, 3 middle raise events; the side buttons do not.
constexpr int32_t kEventButtonCount = 3;
constexpr int32_t kDevice = 0;

void IO_RaiseEvent(int64_t pass, int32_t type, int32_t subtype) {
    if (g_IOEventCalls.raiseEventInPass != nullptr) g_IOEventCalls.raiseEventInPass(pass, type, subtype);
}

void IO_RaiseKeyEvent(int64_t pass, int32_t type, int32_t code) {
    IO_RaiseEvent(pass, type, code);
}

void IO_RaiseGlobalMouseEvent(int64_t pass, int32_t subtype) {
    IO_RaiseEvent(pass, EVENT_TYPE_MOUSE, subtype);
}

} // namespace

IOEventCalls g_IOEventCalls = {nullptr};

void IO_RunKeyboardEvents() {
    const int64_t pass = EventPass_Next();
    const IOAnyKeyFlags flags = IO_GetAnyKeyFlags();
    bool pressedAny = flags.pressed;
    bool heldAny = flags.held || pressedAny;
    bool releasedAny = flags.released;
    // Each test reads the key as the events before it left it.
    for (int32_t code = kFirstEventKey; code < kKeyCodeCount; ++code) {
        if (IO_KeyDown(code) || IO_KeyPressed(code)) {
            IO_RaiseKeyEvent(pass, EVENT_TYPE_KEYBOARD, code);
            heldAny = true;
        }
        if (IO_KeyPressed(code)) {
            IO_RaiseKeyEvent(pass, EVENT_TYPE_KEY_PRESS, code);
            pressedAny = true;
        }
        if (IO_KeyReleased(code)) {
            IO_RaiseKeyEvent(pass, EVENT_TYPE_KEY_RELEASE, code);
            releasedAny = true;
        }
    }
    IO_RaiseKeyEvent(pass, EVENT_TYPE_KEYBOARD, heldAny ? kAnyKey : kNoKey);
    IO_RaiseKeyEvent(pass, EVENT_TYPE_KEY_PRESS, pressedAny ? kAnyKey : kNoKey);
    IO_RaiseKeyEvent(pass, EVENT_TYPE_KEY_RELEASE, releasedAny ? kAnyKey : kNoKey);
}

void IO_RunMouseEvents() {
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, kProfilerIdMouseEvents);
    const int64_t pass = EventPass_Next();
    for (int32_t b = 0; b < kEventButtonCount; ++b) {
        if (MouseCheckButtonPressed(b + 1, kDevice)) IO_RaiseGlobalMouseEvent(pass, kGlobalPressed + b);
    }
    for (int32_t b = 0; b < kEventButtonCount; ++b) {
        if (MouseCheckButton(b + 1, kDevice) || MouseCheckButtonPressed(b + 1, kDevice))
            IO_RaiseGlobalMouseEvent(pass, kGlobalButton + b);
    }
    for (int32_t b = 0; b < kEventButtonCount; ++b) {
        if (MouseCheckButtonReleased(b + 1, kDevice)) IO_RaiseGlobalMouseEvent(pass, kGlobalReleased + b);
    }
    if (IO_MouseWheelUp(kDevice)) IO_RaiseGlobalMouseEvent(pass, kWheelUp);
    if (IO_MouseWheelDown(kDevice)) IO_RaiseGlobalMouseEvent(pass, kWheelDown);
}
