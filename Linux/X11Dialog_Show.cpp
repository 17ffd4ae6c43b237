// The show functions of the message, question, text-input and login dialogs, on the window's dialog
// object, and what they do while the dialogs are disabled.
#include "Files/Base/Console.h"
#include "Linux/X11Dialog.h"
#include "Linux/X11Window.h"
#include "Platform/WindowCaption.h"

namespace {

constexpr int32_t kWidth = 480;
constexpr int32_t kHeight = 240;

const char* OrEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// The window's dialog when it can draw; null when there is no window or the dialogs are disabled. A
// disabled dialog prints the request and answers it at once (answer -1: no callback), so that an
// asynchronous request is never left waiting.
X11Dialog* Usable(const char* title, const char* text, X11DialogCallback callback, int32_t answer) {
    X11Dialog* dialog = g_X11.dialog;
    if (dialog == nullptr) return nullptr;
    if (dialog->disabled) {
        g_MainConsole->Output("%s: %s\n", OrEmpty(title), OrEmpty(text));
        if (callback != nullptr && answer >= 0) callback(answer);
        return nullptr;
    }
    return dialog->display != nullptr ? dialog : nullptr;
}

// A modal dialog that is still shown when the pump returned was never waited on: the game is not
// running yet (a start-up failure) or is ending. The text goes to the main console too, so that it is
// not lost with a runner that is about to stop.
void KeepUnansweredText(const X11Dialog* dialog, bool modal, const char* title, const char* text) {
    if (modal && dialog->shown) g_MainConsole->Output("%s: %s\n", OrEmpty(title), OrEmpty(text));
}

} // namespace

bool X11Dialog_Active() {
    return g_X11.dialog != nullptr && g_X11.dialog->shown;
}

void X11Dialog_Message(const char* title, const char* text, X11DialogCallback callback, bool modal) {
    X11Dialog* dialog = Usable(title, text, callback, 1);
    if (dialog == nullptr) return;
    X11Dialog_Reset(dialog, kWidth, kHeight);
    X11Dialog_AddLabel(dialog, OrEmpty(text), 20, 40, false);
    X11Dialog_AddButton(dialog, "OK", dialog->width / 2, dialog->height - 30, 1);
    X11Dialog_Show(dialog, title, callback, modal);
    KeepUnansweredText(dialog, modal, title, text);
}

void X11Dialog_ShowMessage(const char* text) {
    X11Dialog_Message(Window_GetCaption(), text, nullptr, true);
}

void X11Dialog_Question(const char* title, const char* text, X11DialogCallback callback, bool modal) {
    X11Dialog* dialog = Usable(title, text, callback, 0);
    if (dialog == nullptr) return;
    X11Dialog_Reset(dialog, kWidth, kHeight);
    const int32_t w = dialog->width, h = dialog->height;
    X11Dialog_AddLabel(dialog, OrEmpty(text), w / 2, 40, true);
    X11Dialog_AddButton(dialog, "YES", int32_t(w * 0.25), h - 40, 1);
    X11Dialog_AddButton(dialog, "NO", int32_t(w * 0.75), h - 40, 0);
    X11Dialog_Show(dialog, title, callback, modal);
    KeepUnansweredText(dialog, modal, title, text);
}

void X11Dialog_InputString(const char* title, const char* prompt, char* buffer, size_t capacity,
                           X11DialogCallback callback, bool modal) {
    if (buffer == nullptr || capacity == 0) {
        if (callback != nullptr) callback(0);
        return;
    }
    X11Dialog* dialog = Usable(title, prompt, callback, 0);
    if (dialog == nullptr) return;
    X11Dialog_Reset(dialog, kWidth, kHeight);
    const int32_t w = dialog->width, h = dialog->height;
    X11Dialog_AddLabel(dialog, OrEmpty(prompt), 20, int32_t(h * 0.25), false);
    X11Dialog_AddTextField(dialog, buffer, capacity, 20, int32_t(h * 0.35), w - 40, false);
    X11Dialog_AddButton(dialog, "OK", int32_t(w * 0.25), h - 40, 1);
    X11Dialog_AddButton(dialog, "Cancel", int32_t(w * 0.75), h - 40, 0);
    X11Dialog_Show(dialog, title, callback, modal);
}

void X11Dialog_ShowLogin(char* user, size_t userCapacity, char* password, size_t passwordCapacity,
                         X11DialogCallback callback) {
    if (user == nullptr || userCapacity == 0 || password == nullptr || passwordCapacity == 0) {
        if (callback != nullptr) callback(0);
        return;
    }
    // Only the title is printed while disabled: the user name and the password stay private.
    X11Dialog* dialog = Usable("Login", "", callback, 0);
    if (dialog == nullptr) return;
    X11Dialog_Reset(dialog, kWidth, kHeight);
    const int32_t w = dialog->width, h = dialog->height;
    X11Dialog_AddLabel(dialog, "Username", 20, 60, false);
    X11Dialog_AddLabel(dialog, "Password", 20, 100, false);
    X11Dialog_AddTextField(dialog, user, userCapacity, 110, 40, w - 130, false);
    X11Dialog_AddTextField(dialog, password, passwordCapacity, 110, 80, w - 130, true);
    X11Dialog_AddButton(dialog, "OK", int32_t(w * 0.25), h - 40, 1);
    X11Dialog_AddButton(dialog, "Cancel", int32_t(w * 0.75), h - 40, 0);
    X11Dialog_Show(dialog, "Login", callback, false);
}
