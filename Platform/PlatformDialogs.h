// The runner's own modal dialogs as the rest of the runner asks for them. The platform layer's
// interface; the Linux layer draws them with Xlib (Linux/X11Dialog.cpp, Linux/X11Dialog_ShowError.cpp).
//
// Messages are not drawn yet: X11Dialog_Message prints the text on the main console and answers at
// once with "OK", so no caller ever blocks.
#pragma once

#include <cstdint>

// Receives the result of the button that closed a dialog.
typedef void (*X11DialogCallback)(int32_t result);

// The message box of the window's dialog object: text under title, answered 1 ("OK") through the
// callback (which may be null). Nothing without a window.
void X11Dialog_Message(const char* title, const char* text, X11DialogCallback callback, bool modal);
// The modal window titled "Code Error..." with the text, the button "Abort" and, when ignoring is
// allowed, "Ignore"; the callback receives a result other than 0 for Abort and 0 for Ignore. Without
// a display it returns at once without calling back.
void X11Dialog_ShowError(const char* text, X11DialogCallback callback, bool ignoreAllowed);
