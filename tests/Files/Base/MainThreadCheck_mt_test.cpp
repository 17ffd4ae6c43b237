/*
 * Checks that CheckMainThread prints its error for a call from a worker thread, stays silent on
 * the marked thread, and returns to its caller in both cases.
 */
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Files/Base/MainThreadCheck.h"
#include "Platform/Thread.h"
#include "support/CaptureStdout.h"

TEST(CheckMainThread, WarnsOnlyOffTheMainThreadAndReturnsEitherWay) {
    MainThread_SetMarker();
    bool workerReturned = false;
    CaptureStdout capture;
    CheckMainThread("x");
    std::thread worker([&] {
        CheckMainThread("x");
        workerReturned = true;
    });
    // Joining first makes the flag and the worker's output complete before they are read.
    worker.join();
    CheckMainThread("on main again");
    EXPECT_EQ(capture.Finish(),
              "THREAD SAFETY ERROR, this code can only be executed on the main thread:\nx\n");
    EXPECT_TRUE(workerReturned);
}
