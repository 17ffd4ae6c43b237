/*
 * Keeps the input of the current frame apart from the pending copy that collects input between
 * frames. Once per frame IO_Update clears the one-frame marks and then either reads a recorded
 * frame or calls IO_SampleLive, which latches the pending copy, measures pointer motion, and lets
 * gamepads, virtual keys and the recorder work on the result. The getters read only the frame
 * copy, so their answers hold still until something writes to it. A setter that changes only the
 * frame copy can be overruled by the next Latch, which is why some write both copies.
 */
#include "Files/IO/IO_Input.h"

#include <cstring>

#include "Files/Base/UTF8.h"
#include "Files/IO/Gamepad_Class.h"
#include "Files/IO/IO_Recording.h"
#include "Files/IO/InputRecorder.h"
#include "Files/IO/IO_State.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/IO/VirtualKey.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformWindow.h"

IOCurrentState g_IOState = {};

namespace {

// Up to 4 bytes per code point and the terminator.
char s_keyboardStringUtf8[kTypedTextCapacity * 4 + 1];
// The first hand-over takes what was set before it into the pending copy, so that it is not lost.
bool s_pendingSeeded = false;

// Null for a device outside the table; the getters then answer 0 or false and the setters do
// nothing.
IOMouseState* Mouse(int32_t device) {
    return device >= 0 && device < kMouseDeviceCount ? &g_IOState.mice[device] : nullptr;
}

bool KeyByte(const uint8_t (&bytes)[kKeyCodeCount], int32_t code) {
    return code >= 0 && code < kKeyCodeCount && bytes[code] != 0;
}

// The reverse of Latch, run once before the first one. Without it a value set only in the frame
// copy, such as by IO_SetCurrentButton, would be overwritten by the still empty pending copy.
void SeedPending() {
    IOPendingKeyboard& k = g_IOPendingKeyboard;
    k.lastChar = int32_t(g_IOState.keys.lastChar);
    // The bound is inclusive because the array has one more element for the terminator.
    for (int32_t i = 0; i <= kTypedTextCapacity; ++i) k.text[i] = int32_t(g_IOState.keys.text[i]);
    k.lastKey = g_IOState.keys.lastKey;
    k.currentKey = g_IOState.keys.currentKey;
    memcpy(k.down, g_IOState.keys.down, sizeof k.down);
    memcpy(k.released, g_IOState.keys.released, sizeof k.released);
    memcpy(k.pressed, g_IOState.keys.pressed, sizeof k.pressed);
    IOPendingMouse& m = g_IOPendingMouse;
    const IOMouseState& mouse = g_IOState.mice[0];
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
    // Each row is left, right, generic. The codes go through IO_MapKey first, so the fold works on
    // the mapped keys.
    static constexpr int32_t kModifiers[][3] = {{160, 161, 16}, {162, 163, 17}, {164, 165, 18}};
    for (const auto& triple : kModifiers) {
        const int32_t left = IO_MapKey(triple[0]), right = IO_MapKey(triple[1]);
        const int32_t generic = IO_MapKey(triple[2]);
        // A map may send a code outside the table; such a triple has nothing to fold.
        if (left < 0 || left >= kKeyCodeCount || right < 0 || right >= kKeyCodeCount || generic < 0 ||
            generic >= kKeyCodeCount) {
            continue;
        }
        // Assigned, not merged: the generic entry mirrors its two sides and falls to 0 when
        // neither is set, whatever was stored in it before.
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
    g_IOMouseDevices[0].windowX = g_IOState.rawX = g_MousePosX;
    g_IOMouseDevices[0].windowY = g_IOState.rawY = g_MousePosY;
    IOPendingKeyboard& k = g_IOPendingKeyboard;
    // Done on the pending copy before anything is copied, so the generic keys reach this frame
    // together with their left and right forms.
    FoldModifiers(k);
    g_IOState.keys.lastChar = uint32_t(k.lastChar);
    for (int32_t i = 0; i <= kTypedTextCapacity; ++i) g_IOState.keys.text[i] = uint32_t(k.text[i]);
    g_IOState.keys.lastKey = k.lastKey;
    g_IOState.keys.currentKey = k.currentKey;
    // Held state is replaced outright, while the pressed and released marks below are only added,
    // so marks already in the frame copy survive when IO_SampleLive runs without the clearing in
    // IO_Update.
    memcpy(g_IOState.keys.down, k.down, sizeof g_IOState.keys.down);
    for (int32_t code = 0; code < kKeyCodeCount; ++code) {
        if (k.pressed[code] != 0) g_IOState.keys.pressed[code] = 1;
        if (k.released[code] != 0) g_IOState.keys.released[code] = 1;
    }

    IOPendingMouse& m = g_IOPendingMouse;
    IOMouseState& mouse = g_IOState.mice[0];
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

    // The marks and the wheel are consumed, so each press or wheel step is handed over once. The
    // down arrays stay, since a held key must remain down in later frames.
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
    // Each skipped frame reports zero motion, which hides the jump between the two reference
    // points when the lock switches.
    if (lock.skip > 0) {
        lock.deltaX = lock.deltaY = 0;
        --lock.skip;
    } else if (lock.locked) {
        // With a client width of 800 the centre is 400, so a pointer at 412 gives a deltaX of 12.
        // The warp below comes after this measurement.
        lock.deltaX = g_IOState.rawX - cx;
        lock.deltaY = g_IOState.rawY - cy;
    } else {
        lock.deltaX = g_IOState.rawX - lock.previousX;
        lock.deltaY = g_IOState.rawY - lock.previousY;
    }
    if (lock.locked && Platform_WindowHasFocus()) Platform_WarpPointer(cx, cy);
    // Stored in every branch, also while locked or skipping, so that unlocked motion never starts
    // from a position several frames old.
    lock.previousX = g_IOState.rawX;
    lock.previousY = g_IOState.rawY;
}

} // namespace

// The order matters: MeasureMotion needs the raw position set by Latch, and Latch overwrites the
// down array, so keys that other sources add must come after it. The recorder runs last and sees
// the finished frame; recording takes precedence over playing.
void IO_SampleLive() {
    Latch();
    MeasureMotion();
    Gamepad_Update();
    VirtualKey_Update();
    if (g_InputRecorder.IsRecording()) {
        g_InputRecorder.RecordFrame();
    } else if (g_InputRecorder.IsPlaying()) {
        g_InputRecorder.PlayFrame();
    }
}

// Only sets entries; a false argument leaves the old value. The pending copy is untouched, so a
// key held this way must be set again after each Latch.
void IO_SetCurrentKeyState(int32_t code, bool down, bool pressed, bool released) {
    if (code < 0 || code >= kKeyCodeCount) return;
    if (down) g_IOState.keys.down[code] = 1;
    if (pressed) g_IOState.keys.pressed[code] = 1;
    if (released) g_IOState.keys.released[code] = 1;
}

void IO_ReleaseCurrentKey(int32_t code) {
    if (code < 0 || code >= kKeyCodeCount) return;
    g_IOState.keys.down[code] = 0;
    g_IOState.keys.released[code] = 1;
}

int32_t IO_GetRawMouseX() {
    return g_IOState.rawX;
}

int32_t IO_GetRawMouseY() {
    return g_IOState.rawY;
}

// Clears both copies, since a down entry left in the pending one would bring the key back at the
// next Latch.
void IO_ClearKey(int32_t code) {
    if (code < 0 || code >= kKeyCodeCount) return;
    g_IOState.keys.down[code] = g_IOState.keys.pressed[code] = g_IOState.keys.released[code] = 0;
    IOPendingKeyboard& k = g_IOPendingKeyboard;
    k.down[code] = k.pressed[code] = k.released[code] = 0;
}

// Buttons count from 1 but the arrays from 0. Only device 0 is fed from the pending copy, so the
// other devices are done after the first step.
void IO_ClearMouseButton(int32_t button, int32_t device) {
    if (device < 0 || device >= kMouseDeviceCount || button < 1 || button > kMouseButtonCount) return;
    IOMouseDevice& d = g_IOMouseDevices[device];
    d.down[button - 1] = d.pressed[button - 1] = d.released[button - 1] = 0;
    if (device != 0) return;
    IOPendingMouse& m = g_IOPendingMouse;
    m.down[button - 1] = m.pressed[button - 1] = m.released[button - 1] = 0;
}

// The one-frame marks must go before sampling, because Latch only adds to them and a press would
// otherwise last for more than one frame.
void IO_Update() {
    memset(g_IOState.keys.released, 0, sizeof g_IOState.keys.released);
    memset(g_IOState.keys.pressed, 0, sizeof g_IOState.keys.pressed);
    for (int32_t i = 0; i < kMouseDeviceCount; ++i) {
        memset(g_IOMouseDevices[i].pressed, 0, sizeof g_IOMouseDevices[i].pressed);
        memset(g_IOMouseDevices[i].released, 0, sizeof g_IOMouseDevices[i].released);
        g_IOState.mice[i].wheelUp = g_IOState.mice[i].wheelDown = 0;
    }
    // A played-back file replaces live input: window events change nothing while it plays.
    if (g_bInputPlayback && IO_GetRawRecordingFile() != nullptr) {
        IO_ReadRecordedFrame();
    } else {
        IO_SampleLive();
    }
    // Comes after sampling, so the record holds the frame as the game will see it. Playback wins
    // when both options are set.
    if (g_bInputRecord && !g_bInputPlayback) IO_WriteRecordedFrame();
}

bool IO_KeyDown(int32_t code) {
    return KeyByte(g_IOState.keys.down, code);
}

bool IO_KeyPressed(int32_t code) {
    return KeyByte(g_IOState.keys.pressed, code);
}

bool IO_KeyReleased(int32_t code) {
    return KeyByte(g_IOState.keys.released, code);
}

IOAnyKeyFlags IO_GetAnyKeyFlags() {
    return g_IOState.keys.anyKey;
}

int32_t IO_GetCurrentButton(int32_t device) {
    IOMouseState* m = Mouse(device);
    return m != nullptr ? m->currentButton : 0;
}

int32_t IO_GetLastButton(int32_t device) {
    IOMouseState* m = Mouse(device);
    return m != nullptr ? m->lastButton : 0;
}

// Values outside 1 to 5 are ignored. For device 0 a later Latch takes the button from the pending
// copy again.
void IO_SetCurrentButton(int32_t value, int32_t device) {
    IOMouseState* m = Mouse(device);
    if (m != nullptr && value >= 1 && value <= 5) m->currentButton = value;
}

void IO_SetLastButton(int32_t value, int32_t device) {
    IOMouseState* m = Mouse(device);
    if (m != nullptr && value >= 1 && value <= 5) m->lastButton = value;
}

bool IO_MouseWheelUp(int32_t device) {
    IOMouseState* m = Mouse(device);
    return m != nullptr && m->wheelUp != 0;
}

bool IO_MouseWheelDown(int32_t device) {
    IOMouseState* m = Mouse(device);
    return m != nullptr && m->wheelDown != 0;
}

float IO_GetMouseWheelX(int32_t device) {
    IOMouseState* m = Mouse(device);
    return m != nullptr ? m->wheelX : 0.0f;
}

float IO_GetMouseWheelY(int32_t device) {
    IOMouseState* m = Mouse(device);
    return m != nullptr ? m->wheelY : 0.0f;
}

int32_t IO_GetCurrentKey() {
    return g_IOState.keys.currentKey;
}

int32_t IO_GetLastKey() {
    return g_IOState.keys.lastKey;
}

void IO_SetCurrentKey(int32_t key) {
    if (key >= 0 && key <= 255) g_IOState.keys.currentKey = key;
}

// Writes both copies so that the value outlasts the next Latch. The pending current key is reset
// as well, while this frame's current key stays as it is.
void IO_SetLastKey(int32_t key) {
    g_IOState.keys.lastKey = key;
    g_IOPendingKeyboard.lastKey = key;
    g_IOPendingKeyboard.currentKey = 0;
}

uint32_t IO_GetLastChar() {
    return g_IOState.keys.lastChar;
}

void IO_SetLastChar(uint8_t c) {
    g_IOState.keys.lastChar = c;
    g_IOPendingKeyboard.lastChar = c;
}

// The result points to one shared buffer that the next call overwrites, so a caller that keeps the
// text must copy it.
const char* IO_GetKeyboardString() {
    char* out = s_keyboardStringUtf8;
    for (const uint32_t* p = g_IOState.keys.text; *p != 0; ++p) Utf8_EncodeChar(&out, *p);
    *out = '\0';
    return s_keyboardStringUtf8;
}

// Null counts as empty text, and anything beyond IO_KEYBOARD_STRING_MAX code points is cut off.
void IO_SetKeyboardString(const char* text) {
    int32_t length = 0;
    const char* cursor = text != nullptr ? text : "";
    while (length < IO_KEYBOARD_STRING_MAX) {
        const uint32_t c = Utf8_DecodeChar(&cursor);
        if (c == 0) break;
        g_IOState.keys.text[length++] = c;
    }
    g_IOState.keys.text[length] = 0;
    IOPendingKeyboard& k = g_IOPendingKeyboard;
    // Copies the terminator too: for "ab" the length is 2 and elements 0 to 2 are written. Without
    // the pending copy the next Latch would restore the old text.
    for (int32_t i = 0; i <= length; ++i) k.text[i] = int32_t(g_IOState.keys.text[i]);
    k.textLength = length;
}

// Clears the frame copy alone: keys still down in the pending copy return at the next Latch, and
// the button arrays in g_IOMouseDevices need IO_ClearMouseDeviceButtons. IO_Clear covers all of
// these.
void IO_ClearCurrentInput() {
    g_IOState.keys.text[0] = 0;
    g_IOState.keys.lastKey = 0;
    g_IOState.keys.currentKey = 0;
    g_IOState.keys.lastChar = 0;
    memset(g_IOState.keys.down, 0, sizeof g_IOState.keys.down);
    memset(g_IOState.keys.pressed, 0, sizeof g_IOState.keys.pressed);
    memset(g_IOState.keys.released, 0, sizeof g_IOState.keys.released);
    g_IOState.keys.anyKey = {};
    IOMouseState& mouse = g_IOState.mice[0];
    mouse.lastButton = 0;
    mouse.currentButton = 0;
    mouse.wheelUp = 0;
    mouse.wheelDown = 0;
}
