#include "Linux/X11Dialog.h"

#include "Files/Base/Console.h"
#include "Platform/WindowCaption.h"
#include "Linux/X11Window.h"

void X11Dialog_Init(X11Dialog* dialog, Display* display, unsigned long window, int32_t width, int32_t height) {
    dialog->display = display;
    dialog->window = window;
    dialog->width = width;
    dialog->height = height;
    dialog->shown = false;
}

void X11Dialog_Message(const char* title, const char* text, X11DialogCallback callback, bool /*modal*/) {
    X11Dialog* dialog = g_X11.dialog;
    if (dialog == nullptr || dialog->display == nullptr) return;
    g_MainConsole->Output("%s: %s\n", title != nullptr ? title : "", text != nullptr ? text : "");
    if (callback != nullptr) callback(1);
}

void X11Dialog_ShowMessage(const char* text) {
    X11Dialog_Message(Window_GetCaption(), text, nullptr, true);
}

void X11Dialog_HandleEvent(X11Dialog* /*dialog*/, XEvent* /*event*/) {
    // Nothing is shown, so no event of the dialog window needs an answer.
}

void X11Dialog_Step(X11Dialog* /*dialog*/) {}
