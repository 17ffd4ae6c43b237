#include <cstring>

#include "Files/Base/UTF8.h"
#include "Files/IO/IO_Events.h"
#include "Files/IO/IO_Main.h"

IOPendingKeyboard g_IOPendingKeyboard = {};

namespace {

// Keysym ranges and single keysyms with their key codes; a range maps its first keysym to code and
// each following one to the next code.
struct KeyRange {
    unsigned long first;
    unsigned long last;
    int32_t code;
};
constexpr KeyRange kKeyTable[] = {
    {'a', 'z', 65},
    {'A', 'Z', 65},
    {' ', ' ', 32},
    {'#', '#', 222},
    {'\'', '\'', 192},
    {',', '/', 188}, // comma, minus, period, slash
    {';', ';', 186},
    {'=', '=', 187},
    {'[', ']', 219}, // bracketleft, backslash, bracketright
    {'`', '`', 223},
    {18, 18, 93},
    {0xFF67, 0xFF67, 93},          // Menu
    {0xFF08, 0xFF09, 8},           // BackSpace, Tab
    {0xFF0D, 0xFF0D, 13},          // Return
    {0xFF13, 0xFF13, 19},          // Pause
    {0xFF1B, 0xFF1B, 27},          // Escape
    {0xFF50, 0xFF54, 36},          // Home, Left, Up, Right, Down
    {0xFF55, 0xFF57, 33},          // Prior, Next, End
    {0xFF63, 0xFF63, 45},          // Insert
    {0xFFFF, 0xFFFF, 46},          // Delete
    {0xFFB0, 0xFFB9, 96},          // KP_0..KP_9
    {0xFF9E, 0xFF9E, 96},          // KP_Insert
    {0xFF9C, 0xFF9C, 97},          // KP_End
    {0xFF99, 0xFF99, 98},          // KP_Down
    {0xFF9B, 0xFF9B, 99},          // KP_Next
    {0xFF96, 0xFF96, 100},         // KP_Left
    {0xFF9D, 0xFF9D, 101},         // KP_Begin
    {0xFF98, 0xFF98, 102},         // KP_Right
    {0xFF95, 0xFF95, 103},         // KP_Home
    {0xFF97, 0xFF97, 104},         // KP_Up
    {0xFF9A, 0xFF9A, 105},         // KP_Prior
    {0xFFAA, 0xFFAB, 106},         // KP_Multiply, KP_Add
    {0xFFAD, 0xFFAD, 109},         // KP_Subtract
    {0xFFAF, 0xFFAF, 111},         // KP_Divide
    {0xFFAE, 0xFFAE, 110},         // KP_Decimal
    {0xFF9F, 0xFF9F, 110},         // KP_Delete
    {0xFFBE, 0xFFC7, 112},         // F1..F10
    {0xFFC8, 0xFFC9, 128},         // F11, F12
    {0xFFE1, 0xFFE2, 160},         // Shift_L, Shift_R
    {0xFFE3, 0xFFE4, 162},         // Control_L, Control_R
    {0xFFE9, 0xFFEA, 164},         // Alt_L, Alt_R
    {0xFE03, 0xFE03, 165},         // ISO_Level3_Shift
    {0xFFE5, 0xFFE5, 20},          // Caps_Lock
    {0xFFEB, 0xFFEC, 91},          // Super_L, Super_R
    {0x1008FF12, 0x1008FF12, 173}, // XF86AudioMute
    {0x1008FF11, 0x1008FF11, 174}, // XF86AudioLowerVolume
    {0x1008FF13, 0x1008FF13, 175}, // XF86AudioRaiseVolume
    {0x1008FF17, 0x1008FF17, 176}, // XF86AudioNext
    {0x1008FF16, 0x1008FF16, 177}, // XF86AudioPrev
    {0x1008FF15, 0x1008FF15, 178}, // XF86AudioStop
    {0x1008FF14, 0x1008FF14, 179}, // XF86AudioPlay
};

// The rows of a standard keyboard by hardware keycode, for keysyms the table does not name.
int32_t CodeOfKeycode(unsigned int keycode) {
    static const char kDigits[] = "1234567890";
    static const char kTopRow[] = "QWERTYUIOP";
    static const char kMiddleRow[] = "ASDFGHJKL";
    static const char kBottomRow[] = "ZXCVBNM";
    if (keycode >= 10 && keycode <= 19) return kDigits[keycode - 10];
    if (keycode >= 24 && keycode <= 33) return kTopRow[keycode - 24];
    if (keycode >= 38 && keycode <= 46) return kMiddleRow[keycode - 38];
    if (keycode >= 52 && keycode <= 58) return kBottomRow[keycode - 52];
    return 0;
}

int32_t s_keyMap[kKeyCodeCount];
bool s_keyMapReady = false;

void ResetKeyMap() {
    for (int32_t i = 0; i < kKeyCodeCount; ++i) s_keyMap[i] = i;
    s_keyMapReady = true;
}

} // namespace

int32_t IO_TranslateKey(unsigned long keysym, unsigned int keycode) {
    for (const KeyRange& r : kKeyTable) {
        if (keysym >= r.first && keysym <= r.last) return r.code + int32_t(keysym - r.first);
    }
    return CodeOfKeycode(keycode);
}

int32_t IO_MapKey(int32_t code) {
    if (code < 0 || code >= kKeyCodeCount) return code;
    if (!s_keyMapReady) ResetKeyMap();
    return s_keyMap[code];
}

void IO_KeyDownCode(int32_t code) {
    code = IO_MapKey(code);
    if (code < 0 || code >= kKeyCodeCount) return;
    IOPendingKeyboard& k = g_IOPendingKeyboard;
    if (k.currentKey != k.previousKey) k.previousKey = k.currentKey;
    k.lastKey = code;
    k.currentKey = code;
    if (!k.down[code]) k.pressed[code] = 1;
    k.down[code] = 1;
}

void IO_KeyUpCode(int32_t code) {
    code = IO_MapKey(code);
    if (code < 0 || code >= kKeyCodeCount) return;
    IOPendingKeyboard& k = g_IOPendingKeyboard;
    if (k.currentKey == code) {
        const int32_t previous = k.previousKey;
        const bool previousHeld =
            previous != code && previous > 0 && previous < kKeyCodeCount && k.down[previous];
        k.currentKey = previousHeld ? previous : 0;
    }
    // The pressed byte stays: a key tapped down and up between two frames shows both edges in the
    // next frame, or a quick tap would never read as pressed.
    k.down[code] = 0;
    k.released[code] = 1;
}

void IO_OnKeyDown(unsigned long keysym, unsigned int keycode) {
    IO_KeyDownCode(IO_TranslateKey(keysym, keycode));
}

void IO_OnKeyUp(unsigned long keysym, unsigned int keycode) {
    IO_KeyUpCode(IO_TranslateKey(keysym, keycode));
}

namespace {

// One typed character into the pending text; BackSpace takes the last one off instead.
void TypeCharacter(bool backspace, int32_t character) {
    IOPendingKeyboard& k = g_IOPendingKeyboard;
    if (character != 0) k.lastChar = character;
    if (k.textLength >= kTypedTextCapacity - 1) {
        k.text[0] = k.text[k.textLength - 1];
        k.textLength = 1;
    }
    if (backspace) {
        if (k.textLength > 0) --k.textLength;
    } else if (character != 0) {
        k.text[k.textLength++] = character;
    }
    k.text[k.textLength] = 0;
}

} // namespace

void IO_OnTextInput(unsigned long keysym, unsigned int keycode, const char* text) {
    const char* cursor = text != nullptr ? text : "";
    const int32_t character = cursor[0] != '\0' ? int32_t(Utf8_DecodeChar(&cursor)) : 0;
    TypeCharacter(IO_TranslateKey(keysym, keycode) == 8, character);
    if (g_InputOverlayCalls.addCharacter != nullptr) g_InputOverlayCalls.addCharacter(uint32_t(character));
}

void IO_InsertChar(int32_t code, int32_t character) {
    TypeCharacter(code == 8, character);
}

void IO_SetKeyMap(int32_t code, int32_t target) {
    if (code < 0 || code >= kKeyCodeCount) return;
    if (!s_keyMapReady) ResetKeyMap();
    s_keyMap[code] = target;
}

void IO_ResetKeyMap() {
    ResetKeyMap();
}

void IO_ResetKeyboard() {
    g_IOPendingKeyboard = IOPendingKeyboard{};
    ResetKeyMap();
}
