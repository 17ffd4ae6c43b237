// Keeps Mesa's DRI driver loaded until the test process ends.
//
// The GL library unloads the driver when the last display that used it closes. Allocations the
// driver keeps for the process (llvmpipe's rasteriser state after drawing into a framebuffer
// object) then lose their last reference and LeakSanitizer reports them, without a usable stack
// because the driver is gone. Pinned, they stay reachable and nothing of ours is hidden.
#pragma once

#include <string>

// Call with a GL context current (the driver is loaded then). Idempotent.
void Mesa_KeepDriverLoaded();

// The software GL driver that Mesa loads for the tests' X servers, "" when it is not where Mesa looks.
std::string Mesa_SoftwareDriverPath();

// Loads the software driver for the rest of the process before any context exists, for test
// processes whose code under test makes and closes its own displays (runner passes run in
// process). False when there is no such driver or it could not be loaded.
bool Mesa_PinSoftwareDriver();
