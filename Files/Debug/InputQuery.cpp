/*
 * Runs the modal dialogs to their answer and forwards the asynchronous ones to InputQuery_Queue. A
 * modal call clears s_modalAnswer, shows its dialog through g_InputQueryDialogCalls and reads back
 * what StoreModalAnswer left there. The two text buffers are shared with the queued dialogs, so
 * their contents last only until the next dialog loads them.
 */
#include "Files/Debug/InputQuery.h"

#include <cstring>

#include "Files/Debug/InputQuery_Async.h"
#include "Files/Value/Code_String.h"

char g_DialogAnswer[kDialogAnswerBytes];
char g_DialogPassword[kDialogPasswordBytes];

namespace {

constexpr InputQueryDialogCalls kX11DialogCalls = {&X11Dialog_Message, &X11Dialog_Question,
                                                   &X11Dialog_InputString, &X11Dialog_ShowLogin};

// The answer of the last modal dialog.
int32_t s_modalAnswer = 0;

void StoreModalAnswer(int32_t result) {
    s_modalAnswer = result;
}

} // namespace

InputQueryDialogCalls g_InputQueryDialogCalls = kX11DialogCalls;

void InputQueryDialogCalls_Reset() {
    g_InputQueryDialogCalls = kX11DialogCalls;
}

// The capacity must be at least 1, since one byte is kept for the terminator: "hello" with
// capacity 4 becomes "hel". A null or empty text skips the copy and leaves "".
void InputQuery_LoadBuffer(char* buffer, size_t capacity, const char* text) {
    const size_t length = text != nullptr ? strnlen(text, capacity - 1) : 0;
    if (length > 0) memcpy(buffer, text, length);
    buffer[length] = '\0';
}

int32_t InputQuery_Question(const char* caption, const char* text) {
    // A dialog that cannot be shown never calls back: it must read as No, not as an earlier Yes.
    s_modalAnswer = 0;
    // Modal (true), because the answer is read as soon as the call returns.
    g_InputQueryDialogCalls.question(caption, text, &StoreModalAnswer, true);
    return s_modalAnswer;
}

bool InputQuery_GetString(const char* caption, const char* text, const char* defaultText, char** out) {
    s_modalAnswer = 0;
    InputQuery_LoadBuffer(g_DialogAnswer, sizeof g_DialogAnswer, defaultText);
    g_InputQueryDialogCalls.inputString(caption, text, g_DialogAnswer, sizeof g_DialogAnswer,
                                        &StoreModalAnswer, true);
    // The dialog edits within the capacity it was given; the terminator is ours to keep.
    g_DialogAnswer[sizeof g_DialogAnswer - 1] = '\0';
    *out = QxStrDup(g_DialogAnswer);
    // *out is set whatever the answer, so the caller has a string to free after Cancel too.
    return s_modalAnswer != 0;
}

// The default text stays with the request and enters g_DialogAnswer only when its dialog is shown,
// so it cannot disturb a dialog already open.
int32_t InputQuery_GetStringAsync(const char* caption, const char* text, const char* defaultText) {
    return InputQuery_Queue(DIALOG_REQ_STRING, caption, text, defaultText);
}

int32_t InputQuery_QuestionAsync(const char* caption, const char* text) {
    return InputQuery_Queue(DIALOG_REQ_QUESTION, caption, text, nullptr);
}

int32_t InputQuery_MessageAsync(const char* caption, const char* text) {
    return InputQuery_Queue(DIALOG_REQ_MESSAGE, caption, text, nullptr);
}

int32_t InputQuery_LoginAsync(const char* userName, const char* password) {
    return InputQuery_Queue(DIALOG_REQ_LOGIN, userName, password, nullptr);
}
