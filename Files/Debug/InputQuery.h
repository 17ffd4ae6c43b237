// The code-error dialog that the runtime error report shows.
#pragma once

#include <cstdint>

struct ErrorDialog {
    char* m_pText;        // owned (memory manager); the composed report
    bool m_ignoreAllowed; // offer "Ignore" beside "Abort"
};
// The one error dialog object.
extern ErrorDialog g_ErrorDialog;

// Replaces the dialog's text with a copy of text.
void ErrorDialog_SetText(ErrorDialog* dialog, const char* text, bool ignoreAllowed);
// Shows the dialog (X11Dialog_ShowError) and returns true when the game is to stop: Abort was chosen,
// Ignore was not offered, or no answer came (no display).
bool ErrorDialog_Show(ErrorDialog* dialog);

// What ErrorDialog_Show calls to show the dialog: (text, callback receiving the chosen button,
// ignore allowed), the callback not called when nothing was shown. X11Dialog_ShowError unless another
// is set (tests answer the dialog themselves); null sets X11Dialog_ShowError again. Main thread only.
typedef void (*ErrorDialogShowFn)(const char* text, void (*callback)(int32_t result), bool ignoreAllowed);
void ErrorDialog_SetShowFunction(ErrorDialogShowFn show);
