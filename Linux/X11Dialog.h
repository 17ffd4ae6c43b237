// The runner's own modal dialogs, drawn with Xlib in a second top-level window.
#pragma once

#include <cstdint>

// Receives the result of the button that closed a dialog.
typedef void (*X11DialogCallback)(int32_t result);

// The modal window titled "Code Error..." with the text, the button "Abort" and, when ignoring is
// allowed, "Ignore"; the callback receives a result other than 0 for Abort and 0 for Ignore. Without
// a display it returns at once without calling back.
void X11Dialog_ShowError(const char* text, X11DialogCallback callback, bool ignoreAllowed);
