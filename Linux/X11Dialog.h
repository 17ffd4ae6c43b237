// The runner's own modal dialogs, drawn with Xlib in a second top-level window that the window
// creation makes hidden, and the dialog object that owns that window.
//
// Messages are not drawn yet: X11Dialog_Message prints the text on the main console and answers at
// once with "OK", so no caller ever blocks.
#pragma once

#include <cstdint>

// Xlib's types, declared as Xlib declares them, so that this header does not bring Xlib's macros.
typedef struct _XDisplay Display;
typedef union _XEvent XEvent;

// Receives the result of the button that closed a dialog.
typedef void (*X11DialogCallback)(int32_t result);

struct X11Dialog {
    Display* display = nullptr; // null: dialogs disabled
    unsigned long window = 0;   // the dialog window (an X Window id)
    int32_t width = 0;
    int32_t height = 0;
    bool shown = false;
};

// Keeps the display, window and size in dialog.
void X11Dialog_Init(X11Dialog* dialog, Display* display, unsigned long window, int32_t width, int32_t height);
// The message box of the window's dialog object: text under title, answered 1 ("OK") through the
// callback (which may be null). Nothing without a window.
void X11Dialog_Message(const char* title, const char* text, X11DialogCallback callback, bool modal);
// ShowMessage's dialog (installed while the window's dialog object exists): the modal message box
// with the window's caption as title and the text, returning when it closes.
void X11Dialog_ShowMessage(const char* text);
// The modal window titled "Code Error..." with the text, the button "Abort" and, when ignoring is
// allowed, "Ignore"; the callback receives a result other than 0 for Abort and 0 for Ignore. Without
// a display it returns at once without calling back.
void X11Dialog_ShowError(const char* text, X11DialogCallback callback, bool ignoreAllowed);
// Every event of the dialog window.
void X11Dialog_HandleEvent(X11Dialog* dialog, XEvent* event);
// Runs each pass of the main loop while a dialog is shown.
void X11Dialog_Step(X11Dialog* dialog);
