// Stand-in for X11Dialog_ShowError, until it is part of the runtime.
#include "Files/Code/Code_String.h"
#include "Platform/PlatformDialogs.h"
#include "support/RuntimeErrorDoubles.h"

namespace {
// Passed to the callback as the user's answer; a negative value means the callback is not called.
int32_t s_dialogAnswer = 1;
std::vector<TestErrorDialogCall>& DialogCalls() {
    // Never deleted, so the list stays usable while static objects are being destroyed.
    static auto* calls = new std::vector<TestErrorDialogCall>();
    return *calls;
}
} // namespace

void TestX11Dialog_SetAnswer(int32_t answer) {
    s_dialogAnswer = answer;
}

const std::vector<TestErrorDialogCall>& TestX11Dialog_Calls() {
    return DialogCalls();
}

void TestX11Dialog_Clear() {
    DialogCalls().clear();
}

void X11Dialog_ShowError(const char* text, X11DialogCallback callback, bool ignoreAllowed) {
    // Recorded before the callback runs, so the call is listed even if the callback unwinds.
    DialogCalls().push_back({text, ignoreAllowed});
    if (s_dialogAnswer >= 0 && callback != nullptr) callback(s_dialogAnswer);
}
