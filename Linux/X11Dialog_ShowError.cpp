// The runtime error dialog: the report, "Abort" and, when the error may be ignored, "Ignore".
#include "Files/Base/Console.h"
#include "Linux/X11Dialog.h"
#include "Linux/X11Window.h"

void X11Dialog_ShowError(const char* text, X11DialogCallback callback, bool ignoreAllowed) {
    X11Dialog* dialog = g_X11.dialog;
    if (dialog == nullptr) return;
    const char* report = text != nullptr ? text : "";
    if (dialog->disabled) {
        // No answer: the caller takes that as Abort, as it does without a window.
        g_MainConsole->Output("Code Error...: %s\n", report);
        return;
    }
    if (dialog->display == nullptr) return;
    X11Dialog_Reset(dialog, 800, 640);
    const int32_t h = dialog->height;
    X11Dialog_AddLabel(dialog, report, 20, 0, false);
    X11Dialog_AddButton(dialog, "Abort", 30 + kX11DialogButtonWidth / 2, h - 50 + kX11DialogButtonHeight / 2, 1);
    if (ignoreAllowed)
        X11Dialog_AddButton(dialog, "Ignore", 150 + kX11DialogButtonWidth / 2, h - 50 + kX11DialogButtonHeight / 2, 0);
    X11Dialog_Show(dialog, "Code Error...", callback, true);
}
