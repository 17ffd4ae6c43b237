// The dialogs scripts and the error report ask the user through: the code-error dialog, the modal
// question and text query, and the asynchronous message, question, text and login requests
// (InputQuery_Async.h holds their queue). The dialogs are the runner's own (Platform/PlatformDialogs.h),
// reached through InputQueryDialogCalls so that tests answer them without a window. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/PlatformDialogs.h"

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

// The four dialogs the queries show, with the signatures of Platform/PlatformDialogs.h. Each may answer
// through its callback before it returns (modal, or a dialog that cannot be shown), later from the main
// loop, or never (no display).
struct InputQueryDialogCalls {
    void (*message)(const char* title, const char* text, X11DialogCallback callback, bool modal);
    void (*question)(const char* title, const char* text, X11DialogCallback callback, bool modal);
    void (*inputString)(const char* title, const char* prompt, char* buffer, size_t capacity,
                        X11DialogCallback callback, bool modal);
    void (*showLogin)(char* user, size_t userCapacity, char* password, size_t passwordCapacity,
                      X11DialogCallback callback);
};
// The runner's X11 dialogs until a test replaces them.
extern InputQueryDialogCalls g_InputQueryDialogCalls;
void InputQueryDialogCalls_Reset();

// The modal question: shows it and returns the answer (1 yes, 0 no). The stored answer is reset to 0
// first, so a dialog that could not be shown reads as No.
int32_t InputQuery_Question(const char* caption, const char* text);
// The modal text query: the default (null reads as "") is copied into the answer buffer, cut to fit
// its 8,194 bytes; *out receives a QxStrDup copy of the buffer as the dialog left it (the caller frees
// it). Returns whether the dialog closed with OK (false when it could not be shown).
bool InputQuery_GetString(const char* caption, const char* text, const char* defaultText, char** out);

// The asynchronous requests: each queues its dialog, shows it when nothing else is queued and returns
// the request id at once; the answer comes as a Dialog event (InputQuery_Async.h). Null texts read as "".
int32_t InputQuery_GetStringAsync(const char* caption, const char* text, const char* defaultText);
int32_t InputQuery_QuestionAsync(const char* caption, const char* text);
int32_t InputQuery_MessageAsync(const char* caption, const char* text);
// The login dialog on the default user name and password; its event gives "username", "password" and
// "status" (the user name's length + 1 after OK, 0 after Cancel). The password is never printed.
int32_t InputQuery_LoginAsync(const char* userName, const char* password);
