// The runner's own message, question, error, text-input and login dialogs as the rest of the runner
// asks for them. The platform layer's interface; the Linux layer draws them with Xlib in the game
// window's dialog window (Linux/X11Dialog.cpp, Linux/X11Dialog_ShowError.cpp).
//
// A modal call returns once the dialog is hidden (a button released, the window manager's close), or
// when the game is aborted or closed meanwhile; a call that is not modal returns at once and the
// callback runs later, from the main loop. A modal message or question that cannot be waited on
// (before the game runs, or while it ends) stays shown for the main loop and is printed on the main
// console as well. Every call does nothing without a window. When the server
// has no usable font the dialogs are disabled: each call prints its title and text on the main console
// and answers at once (1 for a message, 0 for a question, text input or login; the error dialog does
// not answer, which its caller takes as Abort). Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// Receives the result of the button that closed a dialog: 1 for "OK", "YES" and "Abort"; 0 for
// "Cancel", "NO", "Ignore" and the window manager's close.
typedef void (*X11DialogCallback)(int32_t result);

// The least capacity an editable buffer should have: the fields take up to 1,022 characters.
constexpr size_t kX11DialogTextCapacity = 1023;

// The message box: text under title, one button "OK". The callback may be null; null title and text
// read as "".
void X11Dialog_Message(const char* title, const char* text, X11DialogCallback callback, bool modal);
// The question: text centred under title, "YES" and "NO".
void X11Dialog_Question(const char* title, const char* text, X11DialogCallback callback, bool modal);
// The modal window titled "Code Error..." with the text, the button "Abort" and, when ignoring is
// allowed, "Ignore". Without a display, or with the dialogs disabled, it returns at once without
// calling back.
void X11Dialog_ShowError(const char* text, X11DialogCallback callback, bool ignoreAllowed);
// The text input: prompt over one field that edits the caller's buffer in place (capacity bytes with
// its terminator; characters are appended only within it and never past 1,022), "OK" and "Cancel".
// The buffer holds the edited text when the callback runs and must live until then. A null buffer or a
// capacity of 0 answers 0 at once.
void X11Dialog_InputString(const char* title, const char* prompt, char* buffer, size_t capacity,
                           X11DialogCallback callback, bool modal);
// The login dialog, never modal: a user field and a password field on the caller's buffers, edited in
// place as above. The password is drawn only as asterisks; the dialog keeps no copy of either buffer
// and never prints them. Null buffers or a capacity of 0 answer 0 at once.
void X11Dialog_ShowLogin(char* user, size_t userCapacity, char* password, size_t passwordCapacity,
                         X11DialogCallback callback);
