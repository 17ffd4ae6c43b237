// Controls of the stand-ins for what the error report and the unhandled-exception report call but
// that is not part of the runtime yet: the X11 error dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Files/Code/RValue.h"

// The error dialog double: records each call; answers with `answer` through the callback (0 Ignore,
// otherwise Abort), or does not call back when `answer` is negative (no display).
struct TestErrorDialogCall {
    std::string text;
    bool ignoreAllowed;
};
void TestX11Dialog_SetAnswer(int32_t answer);
const std::vector<TestErrorDialogCall>& TestX11Dialog_Calls();
void TestX11Dialog_Clear();
