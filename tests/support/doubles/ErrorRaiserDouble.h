// Stand-in for the error raiser until it is part of the runtime: QxError throws this when errors are
// not suppressed.
#pragma once

#include <string>

struct TestScriptError {
    std::string message;
};
