// Whether a test whose X server (Xvfb) could not be started is skipped or fails.
//
// Run by hand, such a test is skipped with the reason, so that a machine without Xvfb can still run
// the rest. The test command sets QX_REQUIRE_DISPLAY=1 (any value but "" or "0"): there the same test
// fails with the reason, so that a missing or broken Xvfb cannot leave the window, GL and runner
// tests silently untested. Every test that needs a display decides through this one helper.
//
//   void SetUp() override {
//       if (!DisplayAvailable(s_session->Running(), s_session->Problem())) return;
//       ...
//   }
#pragma once

#include <string>

// The name of the variable that turns a missing display into a failure.
constexpr const char* kRequireDisplayVariable = "QX_REQUIRE_DISPLAY";

// True when QX_REQUIRE_DISPLAY asks for a display.
bool DisplayRequired();

// Call from a fixture's SetUp (or a test body). True when running; otherwise the current test is
// marked skipped, or, with QX_REQUIRE_DISPLAY set, failed fatally (so its body does not run), with
// `problem` as the reason, and false is returned: the caller returns at once.
bool DisplayAvailable(bool running, const std::string& problem);
