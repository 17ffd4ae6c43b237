/*
 * Asks the user about an error through a replaceable show function, which reports the chosen
 * button by calling StoreResult before ErrorDialog_Show reads it.
 */
#include <cstdint>

#include "Files/Debug/InputQuery.h"
#include "Files/Value/Code_String.h"
#include "Platform/PlatformDialogs.h"

ErrorDialog g_ErrorDialog = {nullptr, false};

namespace {
// The chosen button; Abort until a dialog answers otherwise.
int32_t s_errorDialogResult = 1;

ErrorDialogShowFn s_show = X11Dialog_ShowError;

void StoreResult(int32_t result) {
    s_errorDialogResult = result;
}
} // namespace

void ErrorDialog_SetShowFunction(ErrorDialogShowFn show) {
    s_show = show != nullptr ? show : X11Dialog_ShowError;
}

void ErrorDialog_SetText(ErrorDialog* dialog, const char* text, bool ignoreAllowed) {
    // Copied before the old text is freed, so the dialog's present text may itself be passed in.
    char* copy = QxStrDup(text);
    QxFree(dialog->m_pText);
    dialog->m_pText = copy;
    dialog->m_ignoreAllowed = ignoreAllowed;
}

bool ErrorDialog_Show(ErrorDialog* dialog) {
    s_errorDialogResult = 1;
    s_show(dialog->m_pText != nullptr ? dialog->m_pText : "", StoreResult, dialog->m_ignoreAllowed);
    // False only when ignoring was allowed and 0 was reported.
    return !(dialog->m_ignoreAllowed && s_errorDialogResult == 0);
}
