/*
 * Replaces the error dialog with a function that logs each call and answers at once through the
 * callback. The answer and log are shared by the whole process, so installing resets both.
 */
#include "support/ErrorDialogFake.h"

#include "Files/Debug/InputQuery.h"

namespace {
int32_t s_answer = 1;
std::vector<TestErrorDialogCall>& Calls() {
    static auto* calls = new std::vector<TestErrorDialogCall>();
    return *calls;
}

void Show(const char* text, void (*callback)(int32_t result), bool ignoreAllowed) {
    // Recorded before the callback runs, so the call is in the log whatever the callback does.
    Calls().push_back({text, ignoreAllowed});
    if (s_answer >= 0 && callback != nullptr) callback(s_answer);
}
} // namespace

void TestErrorDialog_Install() {
    s_answer = 1;
    Calls().clear();
    ErrorDialog_SetShowFunction(Show);
}

void TestErrorDialog_Remove() {
    ErrorDialog_SetShowFunction(nullptr);
}

void TestErrorDialog_SetAnswer(int32_t answer) {
    s_answer = answer;
}

const std::vector<TestErrorDialogCall>& TestErrorDialog_Calls() {
    return Calls();
}

void TestErrorDialog_Clear() {
    Calls().clear();
}
