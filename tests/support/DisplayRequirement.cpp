/*
 * Decides whether a test without an X server is skipped or fails, reading the environment afresh
 * on each call. A running display passes straight through.
 */
#include "support/DisplayRequirement.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// GTEST_SKIP and FAIL return from the function they are written in: each gets its own.
void Skip(const std::string& problem) {
    GTEST_SKIP() << problem << " (set " << kRequireDisplayVariable << "=1 to make this a failure)";
}

void Fail(const std::string& problem) {
    FAIL() << "this test needs an X display and " << kRequireDisplayVariable
           << " is set, but none could be started: " << problem;
}

} // namespace

bool DisplayRequired() {
    const char* value = std::getenv(kRequireDisplayVariable);
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

bool DisplayAvailable(bool running, const std::string& problem) {
    if (running) return true;
    // A caller with no explanation still gets a readable reason in the skip or failure message.
    const std::string reason = problem.empty() ? std::string("no X server") : problem;
    if (DisplayRequired()) {
        Fail(reason);
    } else {
        Skip(reason);
    }
    // Skip and Fail return only from themselves, so this false is what tells the caller to stop.
    return false;
}
