#include "Files/IO/IO_Input.h"

#include <string>

namespace {

struct MouseButtons {
    int32_t currentButton, lastButton;
};
MouseButtons s_mice[kMouseDeviceCount] = {};
int32_t s_currentKey = 0;
int32_t s_lastKey = 0;
uint32_t s_lastChar = 0;
std::string* s_keyboardString = nullptr;

MouseButtons* Mouse(int32_t device) {
    return device >= 0 && device < kMouseDeviceCount ? &s_mice[device] : nullptr;
}

std::string& KeyboardString() {
    if (s_keyboardString == nullptr) s_keyboardString = new std::string();
    return *s_keyboardString;
}

} // namespace

int32_t IO_GetCurrentButton(int32_t device) {
    MouseButtons* m = Mouse(device);
    return m != nullptr ? m->currentButton : 0;
}

int32_t IO_GetLastButton(int32_t device) {
    MouseButtons* m = Mouse(device);
    return m != nullptr ? m->lastButton : 0;
}

void IO_SetCurrentButton(int32_t value, int32_t device) {
    MouseButtons* m = Mouse(device);
    if (m != nullptr && value >= 1 && value <= 5) m->currentButton = value;
}

void IO_SetLastButton(int32_t value, int32_t device) {
    MouseButtons* m = Mouse(device);
    if (m != nullptr && value >= 1 && value <= 5) m->lastButton = value;
}

int32_t IO_GetCurrentKey() {
    return s_currentKey;
}

int32_t IO_GetLastKey() {
    return s_lastKey;
}

void IO_SetCurrentKey(int32_t key) {
    if (key >= 0 && key <= 255) s_currentKey = key;
}

void IO_SetLastKey(int32_t key) {
    s_lastKey = key;
}

uint32_t IO_GetLastChar() {
    return s_lastChar;
}

void IO_SetLastChar(uint8_t c) {
    s_lastChar = c;
}

const char* IO_GetKeyboardString() {
    return KeyboardString().c_str();
}

void IO_SetKeyboardString(const char* text) {
    std::string& s = KeyboardString();
    s.clear();
    if (text == nullptr) return;
    // Characters, not bytes: a UTF-8 sequence's continuation bytes do not count.
    int32_t characters = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        bool starts = (uint8_t(*p) & 0xC0) != 0x80;
        if (starts && ++characters > IO_KEYBOARD_STRING_MAX) break;
        s.push_back(*p);
    }
}
