/*
 * Holds the shared runner state and ends the process on demand.
 */
#include "Files/Value/RunnerState.h"

#include <unistd.h>

#include <cstdio>

bool GameRunning = false;
int32_t PendingRoom = ROOM_PENDING_NONE;
int32_t g_ExitCode = 0;

void Runner_ExitProcess(int32_t code) {
    g_ExitCode = code;
    // _exit does not flush stdio buffers, so pending output would be lost without this.
    fflush(nullptr);
    _exit(code);
}
