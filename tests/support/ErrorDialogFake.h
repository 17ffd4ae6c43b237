// A stand-in for the error dialog, installed through the error dialog's own seam
// (ErrorDialog_SetShowFunction): it records each call and answers as the test says, so that no
// window or person is needed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestErrorDialogCall {
    std::string text;
    bool ignoreAllowed;
};

// Puts the stand-in in place of the real dialog, with no calls recorded and the answer 1 (Abort).
void TestErrorDialog_Install();
// Puts the real dialog back.
void TestErrorDialog_Remove();
// The answer given through the callback: 0 Ignore, otherwise Abort; a negative answer does not call
// back (as when there is no display).
void TestErrorDialog_SetAnswer(int32_t answer);
const std::vector<TestErrorDialogCall>& TestErrorDialog_Calls();
void TestErrorDialog_Clear();
