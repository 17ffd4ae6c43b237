// The runtime error dialog. It is not drawn yet: the text goes to the main console and the dialog
// answers Abort at once, so that no caller ever blocks and the failing game ends.
#include "Files/Base/Console.h"
#include "Linux/X11Dialog.h"
#include "Linux/X11Window.h"

void X11Dialog_ShowError(const char* text, X11DialogCallback callback, bool /*ignoreAllowed*/) {
    X11Dialog* dialog = g_X11.dialog;
    if (dialog == nullptr || dialog->display == nullptr) return;
    g_MainConsole->Output("Code Error...: %s\n", text != nullptr ? text : "");
    if (callback != nullptr) callback(1);
}
