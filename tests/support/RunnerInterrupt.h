// Runs of the real runner end when it is interrupted, as a user ends it with Ctrl+C: a game that does
// not end itself runs frames until then.
#pragma once

#include <sys/types.h>

#include <string>

// Waits for the child runner, whose standard output goes to outFile. Each time the output shows the
// runner entering its main loop once more ("Entering main loop."), the child gets SIGINT, which ends
// that pass in order. A child still running after timeoutSeconds is killed. Returns the child's exit
// status; -1 when it did not exit normally or was killed for taking too long.
int WaitInterruptingEachMainLoop(pid_t pid, const std::string& outFile, int timeoutSeconds = 120);
