// Keeps Mesa's DRI driver loaded until the test process ends.
//
// The GL library unloads the driver when the last display that used it closes. Allocations the
// driver keeps for the process (llvmpipe's rasteriser state after drawing into a framebuffer
// object) then lose their last reference and LeakSanitizer reports them, without a usable stack
// because the driver is gone. Pinned, they stay reachable and nothing of ours is hidden.
#pragma once

// Call with a GL context current (the driver is loaded then). Idempotent.
void Mesa_KeepDriverLoaded();
