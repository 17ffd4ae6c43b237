// The input state scripts read through the builtin variables and the key and button tests: the keys
// held, pressed and released this frame, the current and last key, the last character, the keyboard
// string, and per mouse device the current and last button and the wheel. Window events never write
// it: they write the pending state (IO_Main.h), which IO_Update hands over once per frame, so every
// script of one frame sees the same input. The devices' button bytes live in IO_Mouse.h.
// Main thread only.
#pragma once

#include <cstdint>

#include "Files/IO/IO_Mouse.h"

// The keyboard string keeps at most this many characters.
constexpr int32_t IO_KEYBOARD_STRING_MAX = kTypedTextCapacity;

// The frame's input update, run once per frame before the step: forgets the previous frame's key
// and button edges and wheel turns, then takes over the pending state. Edges of several events
// between two frames accumulate; held keys and buttons are as the pending state has them. While a
// -playback file is open its next record replaces the pending state; with -record the frame's state
// is then appended to the record file (IO_Recording.h).
void IO_Update();

// The live half of the update: takes over the pending state (device 0's position too), measures
// this frame's pointer motion (g_MouseLockState), updates the virtual keys, then records the frame
// into the input recorder or replays its next frame over it (InputRecorder.h).
void IO_SampleLive();
// Device 0's position in window pixels as last taken over.
int32_t IO_GetRawMouseX();
int32_t IO_GetRawMouseY();

// Clears a code's held, pressed and released bytes in this frame's copy and the pending one (codes
// outside 0..255 change nothing).
void IO_ClearKey(int32_t code);
// Clears button 1..5 of device 0..9 in this frame's copy, and for device 0 in the pending one too;
// anything else changes nothing.
void IO_ClearMouseButton(int32_t button, int32_t device);
// What a virtual key does to this frame's key bytes: sets the given bytes of a code 0..255, or
// releases it (held cleared, released set).
void IO_SetCurrentKeyState(int32_t code, bool down, bool pressed, bool released);
void IO_ReleaseCurrentKey(int32_t code);

// This frame's key bytes of a code 0 to 255 (false for any other code).
bool IO_KeyDown(int32_t code);
bool IO_KeyPressed(int32_t code);
bool IO_KeyReleased(int32_t code);

// Three flags that seed the any-key events (IO_Events.h) with a key held, pressed and released
// besides the keys themselves. Only the clears write them, so they read false until something
// replays recorded input into them.
struct IOAnyKeyFlags {
    bool held, pressed, released;
};
IOAnyKeyFlags IO_GetAnyKeyFlags();

// Buttons of device 0 to 9 (0 beyond). The setters take 1 to 5 only and set this frame's copy; the
// next update takes device 0's over from the pending state again.
int32_t IO_GetCurrentButton(int32_t device);
int32_t IO_GetLastButton(int32_t device);
void IO_SetCurrentButton(int32_t value, int32_t device);
void IO_SetLastButton(int32_t value, int32_t device);

// The wheel of device 0 to 9 this frame: whether it turned up or down, and by how much (y: +1 per
// turn up, -1 per turn down). False and 0 outside 0 to 9.
bool IO_MouseWheelUp(int32_t device);
bool IO_MouseWheelDown(int32_t device);
float IO_GetMouseWheelX(int32_t device);
float IO_GetMouseWheelY(int32_t device);

// Key codes. The current key takes 0 to 255 only and is this frame's alone. Setting the last key
// sets it in both copies and forgets the pending current key, so the current key reads 0 from the
// next frame until another key goes down.
int32_t IO_GetCurrentKey();
int32_t IO_GetLastKey();
void IO_SetCurrentKey(int32_t key);
void IO_SetLastKey(int32_t key);

// The last character: read as a code point, set as a byte (in both copies).
uint32_t IO_GetLastChar();
void IO_SetLastChar(uint8_t c);

// The keyboard string (UTF-8, in a buffer the next call overwrites). Setting it keeps the first
// 1,024 characters of the text (null empties it) and makes the pending copy the same, so typing
// goes on from it.
const char* IO_GetKeyboardString();
void IO_SetKeyboardString(const char* text);

// Forgets this frame's copy of what IO_Clear forgets: the keyboard string, the last and current key,
// the last character, the key bytes, the any-key flags, and device 0's buttons and wheel flags.
void IO_ClearCurrentInput();
