// The input state scripts read through the builtin variables: the current and last mouse button of
// each mouse device, the current and last key, the last character and the keyboard string. The
// frame's input update hands the pending window-event state over to it. Main thread only.
#pragma once

#include <cstdint>

#include "Files/IO/IO_Mouse.h"

// The keyboard string keeps at most this many characters.
constexpr int32_t IO_KEYBOARD_STRING_MAX = 1024;

// Buttons of device 0 to 9 (0 beyond). The setters take 1 to 5 only.
int32_t IO_GetCurrentButton(int32_t device);
int32_t IO_GetLastButton(int32_t device);
void IO_SetCurrentButton(int32_t value, int32_t device);
void IO_SetLastButton(int32_t value, int32_t device);

// Key codes. The current key takes 0 to 255 only; setting the last key also forgets which keys the
// tracking saw go down.
int32_t IO_GetCurrentKey();
int32_t IO_GetLastKey();
void IO_SetCurrentKey(int32_t key);
void IO_SetLastKey(int32_t key);

// The last character: read as a code point, set as a byte.
uint32_t IO_GetLastChar();
void IO_SetLastChar(uint8_t c);

// The keyboard string (UTF-8). Null empties it; a longer text keeps its first 1,024 characters.
const char* IO_GetKeyboardString();
void IO_SetKeyboardString(const char* text);
