// The input state that window events write: the pending state of mouse device 0, handed over to
// what scripts read once per frame. Main thread only.
#pragma once

#include <cstdint>
#include <cstdio>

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

// Device 0's pending pointer position in window pixels, written by pointer events; the frame's
// update takes it over.
extern int32_t g_MousePosX;
extern int32_t g_MousePosY;

// The relative-motion mode: while locked, each frame's motion is measured from the window's centre
// and the pointer is put back there. Switching the lock either way makes the next frame report no
// motion (skip counts the frames left to report none).
struct IOMouseLockState {
    bool locked;
    int32_t skip;
    int32_t deltaX, deltaY; // this frame's motion
    int32_t previousX, previousY;
};
extern IOMouseLockState g_MouseLockState;
// Switches the lock; a change arms the skip counter.
void IO_SetMouseLocked(bool locked);

// A button from the window system: 1 to 3 the main buttons, 4 and 5 the wheel turning up and down,
// 8 and 9 the side buttons (4 and 5). Any other value is ignored. Down and up between two frames
// show pressed and released in the next frame, not held.
void IO_OnMouseButtonDown(int32_t button);
void IO_OnMouseButtonUp(int32_t button);

// The pending keyboard state that key events from the window system write.
constexpr int32_t kKeyCodeCount = 256;
// The most code points the typed text holds. Typing restarts it one short of this; an assigned
// keyboard_string may fill it, so the text arrays have one more entry for the terminator.
constexpr int32_t kTypedTextCapacity = 1024;
struct IOPendingKeyboard {
    uint8_t down[kKeyCodeCount];
    uint8_t pressed[kKeyCodeCount];
    uint8_t released[kKeyCodeCount];
    int32_t lastKey;     // the last key that went down
    int32_t currentKey;  // the key held now, 0 none
    int32_t previousKey; // the key that was current before it
    int32_t lastChar;    // the last character typed, 0 none
    int32_t textLength;  // code points in text (the current copy's text has the same length)
    int32_t text[kTypedTextCapacity + 1];
};
extern IOPendingKeyboard g_IOPendingKeyboard;

// The key code (0..255) of an X keysym, falling back to the hardware keycode for keysyms the key
// table does not name (the digit row and the letter rows of a standard keyboard); 0 when neither
// gives one.
int32_t IO_TranslateKey(unsigned long keysym, unsigned int keycode);
// A key code through the key map (identity until a game maps keys).
int32_t IO_MapKey(int32_t code);
// Makes key code map to target (codes outside 0..255 are ignored): from then on the platform key
// code raises target's state and events.
void IO_SetKeyMap(int32_t code, int32_t target);
// Every key maps to itself again.
void IO_ResetKeyMap();
// A key goes down or up (codes above 255 are ignored). Down: the current key becomes the code (the
// one it replaces is remembered as the previous key), the key is held and, when it was not held,
// pressed. Up: a current key falls back to a previous key that is still held, else 0; the key is
// released (a press not yet handed over stays, so a tap between two frames shows both edges).
void IO_KeyDownCode(int32_t code);
void IO_KeyUpCode(int32_t code);
// Key events from the window system: IO_KeyDownCode / IO_KeyUpCode of the translated code.
void IO_OnKeyDown(unsigned long keysym, unsigned int keycode);
void IO_OnKeyUp(unsigned long keysym, unsigned int keycode);
// The UTF-8 text a key produced (at most 4 bytes, "" when none): its first character becomes the last
// character and joins the typed text, and BackSpace takes the last one off. Text that reaches 1,023
// code points restarts with its last one.
void IO_OnTextInput(unsigned long keysym, unsigned int keycode, const char* text);

// A faked typed character (keyboard_key_press): as typing it, without the overlay seeing it; code 8
// is BackSpace and takes the last character off.
void IO_InsertChar(int32_t code, int32_t character);

// Empties the pending keyboard state and makes the key map the identity (start-up).
void IO_ResetKeyboard();

// Forgets input that arrived while a dialog was open or before a room change, in the pending and the
// current state: the typed text, the keys (the previous key stays) and device 0's buttons and wheel.
// Called when the error dialog closes, by io_clear and on room changes.
void IO_Clear();

// The platform's input hook object, made by the first start-up and kept for the process: later
// passes reuse it. This platform's hook has nothing to do, so it holds no state.
struct IOPlatformHook {};
// The hook object, null until the first start-up made it.
extern IOPlatformHook* g_pIOPlatformHook;
// Makes the hook object on the first call; later calls keep the one made then.
void IO_InitPlatformHook();

class IniFile;
// The options file's input settings (none: the defaults): "CLICK_ON_TAP" of "IPAD_OPTIONS" (a touch
// also clicks), kept in g_IOClickOnTap.
extern bool g_IOClickOnTap;
void IO_LoadIniOptions(const IniFile* ini);

// The debug key of the input handling (no key is bound to it on this platform): switches code
// execution off or on and says which ("VM DISABLED" / "VM ENABLED").
void Input_HandleDebugKeys();

// Start-up step "IO Init": clears the pending keyboard and mouse state and what IO_Clear forgets of
// the current state, makes the key map the identity, allocates the virtual keys and opens the raw
// recording file that -record or -playback named ("rb" for playback, which wins when both are set; "w+b" for recording;
// unbuffered). Called once per pass.
void IO_Init();
// Shutdown: frees the virtual keys and closes the raw recording file.
void IO_Shutdown();
// The open raw recording file, null when none is open.
FILE* IO_GetRawRecordingFile();
