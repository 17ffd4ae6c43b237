// The runner's own modal dialogs (Platform/PlatformDialogs.h), drawn with Xlib in a second
// top-level window that the window creation makes hidden, and the dialog object that owns that
// window.
#pragma once

#include <cstdint>

#include "Platform/PlatformDialogs.h"

// Xlib's types, declared as Xlib declares them, so that this header does not bring Xlib's macros.
typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

struct X11Dialog {
    Display* display = nullptr; // null: dialogs disabled
    unsigned long window = 0;   // the dialog window (an X Window id)
    int32_t width = 0;
    int32_t height = 0;
    bool shown = false;
};

// Keeps the display, window and size in dialog.
void X11Dialog_Init(X11Dialog* dialog, Display* display, unsigned long window, int32_t width, int32_t height);
// ShowMessage's dialog (installed while the window's dialog object exists): the modal message box
// with the window's caption as title and the text, returning when it closes.
void X11Dialog_ShowMessage(const char* text);
// Every event of the dialog window.
void X11Dialog_HandleEvent(X11Dialog* dialog, XEvent* event);
// Runs each pass of the main loop while a dialog is shown.
void X11Dialog_Step(X11Dialog* dialog);
