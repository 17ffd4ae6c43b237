#include "Files/IO/IO_Input.h"

#include <cstring>

#include "Files/Base/UTF8.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/VirtualKey.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformWindow.h"

namespace {

struct MouseState {
    int32_t currentButton, lastButton;
    uint8_t wheelUp, wheelDown;
    float wheelX, wheelY;
};

struct KeyboardState {
    uint8_t down[kKeyCodeCount];
    uint8_t pressed[kKeyCodeCount];
    uint8_t released[kKeyCodeCount];
    int32_t currentKey;
    int32_t lastKey;
    uint32_t lastChar;
    uint32_t text[kTypedTextCapacity + 1]; // 0-terminated; its length is the pending copy's
    IOAnyKeyFlags anyKey;
};

MouseState s_mice[kMouseDeviceCount] = {};
KeyboardState s_keys = {};
// Up to 4 bytes per code point and the terminator.
char s_keyboardStringUtf8[kTypedTextCapacity * 4 + 1];
// Device 0's position as last taken over (the mouse lock measures from it).
int32_t s_rawX = 0, s_rawY = 0;
// The first hand-over takes what was set before it into the pending copy, so that it is not lost.
bool s_pendingSeeded = false;

MouseState* Mouse(int32_t device) {
    return device >= 0 && device < kMouseDeviceCount ? &s_mice[device] : nullptr;
}

bool KeyByte(const uint8_t (&bytes)[kKeyCodeCount], int32_t code) {
    return code >= 0 && code < kKeyCodeCount && bytes[code] != 0;
}

void SeedPending() {
    IOPendingKeyboard& k = g_IOPendingKeyboard;
    k.lastChar = int32_t(s_keys.lastChar);
    for (int32_t i = 0; i <= kTypedTextCapacity; ++i) k.text[i] = int32_t(s_keys.text[i]);
    k.lastKey = s_keys.lastKey;
    k.currentKey = s_keys.currentKey;
    memcpy(k.down, s_keys.down, sizeof k.down);
    memcpy(k.released, s_keys.released, sizeof k.released);
    memcpy(k.pressed, s_keys.pressed, sizeof k.pressed);
    IOPendingMouse& m = g_IOPendingMouse;
    const MouseState& mouse = s_mice[0];
    const IOMouseDevice& device = g_IOMouseDevices[0];
    m.lastButton = mouse.lastButton;
    m.currentButton = mouse.currentButton;
    memcpy(m.down, device.down, sizeof m.down);
    memcpy(m.pressed, device.pressed, sizeof m.pressed);
    memcpy(m.released, device.released, sizeof m.released);
    m.wheelUp = mouse.wheelUp;
    m.wheelDown = mouse.wheelDown;
    m.wheelX = mouse.wheelX;
    m.wheelY = mouse.wheelY;
}

// The left and right forms of shift, control and alt also hold, press and release the generic key.
void FoldModifiers(IOPendingKeyboard& k) {
    static constexpr int32_t kModifiers[][3] = {{160, 161, 16}, {162, 163, 17}, {164, 165, 18}};
    for (const auto& triple : kModifiers) {
        const int32_t left = IO_MapKey(triple[0]), right = IO_MapKey(triple[1]);
        const int32_t generic = IO_MapKey(triple[2]);
        // A map may send a code outside the table; such a triple has nothing to fold.
        if (left < 0 || left >= kKeyCodeCount || right < 0 || right >= kKeyCodeCount || generic < 0 ||
            generic >= kKeyCodeCount) {
            continue;
        }
        k.pressed[generic] = uint8_t(k.pressed[left] != 0 || k.pressed[right] != 0);
        k.released[generic] = uint8_t(k.released[left] != 0 || k.released[right] != 0);
        k.down[generic] = uint8_t(k.down[left] != 0 || k.down[right] != 0);
    }
}

// The hand-over of the pending state to this frame's copy.
void Latch() {
    if (!s_pendingSeeded) {
        s_pendingSeeded = true;
        SeedPending();
    }
    g_IOMouseDevices[0].windowX = s_rawX = g_MousePosX;
    g_IOMouseDevices[0].windowY = s_rawY = g_MousePosY;
    IOPendingKeyboard& k = g_IOPendingKeyboard;
    FoldModifiers(k);
    s_keys.lastChar = uint32_t(k.lastChar);
    for (int32_t i = 0; i <= kTypedTextCapacity; ++i) s_keys.text[i] = uint32_t(k.text[i]);
    s_keys.lastKey = k.lastKey;
    s_keys.currentKey = k.currentKey;
    memcpy(s_keys.down, k.down, sizeof s_keys.down);
    for (int32_t code = 0; code < kKeyCodeCount; ++code) {
        if (k.pressed[code] != 0) s_keys.pressed[code] = 1;
        if (k.released[code] != 0) s_keys.released[code] = 1;
    }

    IOPendingMouse& m = g_IOPendingMouse;
    MouseState& mouse = s_mice[0];
    IOMouseDevice& device = g_IOMouseDevices[0];
    mouse.lastButton = m.lastButton;
    mouse.currentButton = m.currentButton;
    memcpy(device.down, m.down, sizeof device.down);
    mouse.wheelUp = m.wheelUp;
    mouse.wheelDown = m.wheelDown;
    mouse.wheelX = m.wheelX;
    mouse.wheelY = m.wheelY;
    for (int32_t b = 0; b < kMouseButtonCount; ++b) {
        if (m.pressed[b] != 0) device.pressed[b] = 1;
        if (m.released[b] != 0) device.released[b] = 1;
    }

    memset(m.pressed, 0, sizeof m.pressed);
    memset(m.released, 0, sizeof m.released);
    memset(k.pressed, 0, sizeof k.pressed);
    memset(k.released, 0, sizeof k.released);
    m.wheelUp = m.wheelDown = 0;
    m.wheelX = m.wheelY = 0.0f;
}

// This frame's pointer motion: none in the first frame after the lock switched; else from the
// window's centre while locked (and the pointer goes back there while the window has the focus), or
// from the last frame's position while not.
void MeasureMotion() {
    IOMouseLockState& lock = g_MouseLockState;
    const int32_t cx = Window_GetClientWidth() / 2, cy = Window_GetClientHeight() / 2;
    if (lock.skip > 0) {
        lock.deltaX = lock.deltaY = 0;
        --lock.skip;
    } else if (lock.locked) {
        lock.deltaX = s_rawX - cx;
        lock.deltaY = s_rawY - cy;
    } else {
        lock.deltaX = s_rawX - lock.previousX;
        lock.deltaY = s_rawY - lock.previousY;
    }
    if (lock.locked && Platform_WindowHasFocus()) Platform_WarpPointer(cx, cy);
    lock.previousX = s_rawX;
    lock.previousY = s_rawY;
}

} // namespace

void IO_SampleLive() {
    Latch();
    MeasureMotion();
    Gamepad_Update();
    VirtualKey_Update();
}

void IO_SetCurrentKeyState(int32_t code, bool down, bool pressed, bool released) {
    if (code < 0 || code >= kKeyCodeCount) return;
    if (down) s_keys.down[code] = 1;
    if (pressed) s_keys.pressed[code] = 1;
    if (released) s_keys.released[code] = 1;
}

void IO_ReleaseCurrentKey(int32_t code) {
    if (code < 0 || code >= kKeyCodeCount) return;
    s_keys.down[code] = 0;
    s_keys.released[code] = 1;
}

int32_t IO_GetRawMouseX() {
    return s_rawX;
}

int32_t IO_GetRawMouseY() {
    return s_rawY;
}

void IO_ClearKey(int32_t code) {
    if (code < 0 || code >= kKeyCodeCount) return;
    s_keys.down[code] = s_keys.pressed[code] = s_keys.released[code] = 0;
    IOPendingKeyboard& k = g_IOPendingKeyboard;
    k.down[code] = k.pressed[code] = k.released[code] = 0;
}

void IO_ClearMouseButton(int32_t button, int32_t device) {
    if (device < 0 || device >= kMouseDeviceCount || button < 1 || button > kMouseButtonCount) return;
    IOMouseDevice& d = g_IOMouseDevices[device];
    d.down[button - 1] = d.pressed[button - 1] = d.released[button - 1] = 0;
    if (device != 0) return;
    IOPendingMouse& m = g_IOPendingMouse;
    m.down[button - 1] = m.pressed[button - 1] = m.released[button - 1] = 0;
}

void IO_Update() {
    memset(s_keys.released, 0, sizeof s_keys.released);
    memset(s_keys.pressed, 0, sizeof s_keys.pressed);
    for (int32_t i = 0; i < kMouseDeviceCount; ++i) {
        memset(g_IOMouseDevices[i].pressed, 0, sizeof g_IOMouseDevices[i].pressed);
        memset(g_IOMouseDevices[i].released, 0, sizeof g_IOMouseDevices[i].released);
        s_mice[i].wheelUp = s_mice[i].wheelDown = 0;
    }
    IO_SampleLive();
}

bool IO_KeyDown(int32_t code) {
    return KeyByte(s_keys.down, code);
}

bool IO_KeyPressed(int32_t code) {
    return KeyByte(s_keys.pressed, code);
}

bool IO_KeyReleased(int32_t code) {
    return KeyByte(s_keys.released, code);
}

IOAnyKeyFlags IO_GetAnyKeyFlags() {
    return s_keys.anyKey;
}

int32_t IO_GetCurrentButton(int32_t device) {
    MouseState* m = Mouse(device);
    return m != nullptr ? m->currentButton : 0;
}

int32_t IO_GetLastButton(int32_t device) {
    MouseState* m = Mouse(device);
    return m != nullptr ? m->lastButton : 0;
}

void IO_SetCurrentButton(int32_t value, int32_t device) {
    MouseState* m = Mouse(device);
    if (m != nullptr && value >= 1 && value <= 5) m->currentButton = value;
}

void IO_SetLastButton(int32_t value, int32_t device) {
    MouseState* m = Mouse(device);
    if (m != nullptr && value >= 1 && value <= 5) m->lastButton = value;
}

bool IO_MouseWheelUp(int32_t device) {
    MouseState* m = Mouse(device);
    return m != nullptr && m->wheelUp != 0;
}

bool IO_MouseWheelDown(int32_t device) {
    MouseState* m = Mouse(device);
    return m != nullptr && m->wheelDown != 0;
}

float IO_GetMouseWheelX(int32_t device) {
    MouseState* m = Mouse(device);
    return m != nullptr ? m->wheelX : 0.0f;
}

float IO_GetMouseWheelY(int32_t device) {
    MouseState* m = Mouse(device);
    return m != nullptr ? m->wheelY : 0.0f;
}

int32_t IO_GetCurrentKey() {
    return s_keys.currentKey;
}

int32_t IO_GetLastKey() {
    return s_keys.lastKey;
}

void IO_SetCurrentKey(int32_t key) {
    if (key >= 0 && key <= 255) s_keys.currentKey = key;
}

void IO_SetLastKey(int32_t key) {
    s_keys.lastKey = key;
    g_IOPendingKeyboard.lastKey = key;
    g_IOPendingKeyboard.currentKey = 0;
}

uint32_t IO_GetLastChar() {
    return s_keys.lastChar;
}

void IO_SetLastChar(uint8_t c) {
    s_keys.lastChar = c;
    g_IOPendingKeyboard.lastChar = c;
}

const char* IO_GetKeyboardString() {
    char* out = s_keyboardStringUtf8;
    for (const uint32_t* p = s_keys.text; *p != 0; ++p) Utf8_EncodeChar(&out, *p);
    *out = '\0';
    return s_keyboardStringUtf8;
}

void IO_SetKeyboardString(const char* text) {
    int32_t length = 0;
    const char* cursor = text != nullptr ? text : "";
    while (length < IO_KEYBOARD_STRING_MAX) {
        const uint32_t c = Utf8_DecodeChar(&cursor);
        if (c == 0) break;
        s_keys.text[length++] = c;
    }
    s_keys.text[length] = 0;
    IOPendingKeyboard& k = g_IOPendingKeyboard;
    for (int32_t i = 0; i <= length; ++i) k.text[i] = int32_t(s_keys.text[i]);
    k.textLength = length;
}

void IO_ClearCurrentInput() {
    s_keys.text[0] = 0;
    s_keys.lastKey = 0;
    s_keys.currentKey = 0;
    s_keys.lastChar = 0;
    memset(s_keys.down, 0, sizeof s_keys.down);
    memset(s_keys.pressed, 0, sizeof s_keys.pressed);
    memset(s_keys.released, 0, sizeof s_keys.released);
    s_keys.anyKey = {};
    MouseState& mouse = s_mice[0];
    mouse.lastButton = 0;
    mouse.currentButton = 0;
    mouse.wheelUp = 0;
    mouse.wheelDown = 0;
}
