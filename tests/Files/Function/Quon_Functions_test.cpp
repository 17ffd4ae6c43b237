/*
 * Runs OS_UpdatePauseEvent over a scripted series of frames. A true g_bFocusLost is a request: the
 * update consumes it, marks that frame paused and prints an announcement. The pause state is
 * global, so the fixture settles it before and after a test.
 */
#include <string>

#include <gtest/gtest.h>

#include "Files/Function/Quon_Functions.h"
#include "Linux/X11Events.h"
#include "support/CaptureStdout.h"

namespace {

const std::string kRegistered = "Pause event has been registered for this frame\n";
const std::string kUnregistered = "Pause event has been unregistered\n";

class PauseEventTest : public ::testing::Test {
protected:
    void SetUp() override { Settle(); }
    void TearDown() override { Settle(); }
    // No request pending and the last frame unpaused.
    static void Settle() {
        // The request must go before the update, which would otherwise start a new pause. If the
        // last frame was paused, this update announces the end, and quiet keeps that line out of
        // the test output.
        g_bFocusLost = false;
        CaptureStdout quiet;
        OS_UpdatePauseEvent();
    }
};

TEST_F(PauseEventTest, AFocusLossPausesTheNextFrameOnlyAndEachChangeIsAnnounced) {
    struct Frame {
        bool focusLostBefore;
        std::string printed;
        bool paused;
    };
    const Frame frames[] = {
        {false, "", false},
        {true, kRegistered, true},
        {false, kUnregistered, false},
        {false, "", false},
        // A second loss in the paused frame keeps the next frame paused too.
        {true, kRegistered, true},
        {true, kRegistered, true},
        {false, kUnregistered, false},
    };
    int n = 0;
    for (const Frame& f : frames) {
        if (f.focusLostBefore) g_bFocusLost = true;
        CaptureStdout capture;
        OS_UpdatePauseEvent();
        EXPECT_EQ(capture.Finish(), f.printed) << "frame " << n;
        EXPECT_EQ(OS_IsPausedThisFrame(), f.paused) << "frame " << n;
        EXPECT_FALSE(g_bFocusLost) << "frame " << n;
        ++n;
    }
}

} // namespace
