/*
 * Holds the pending room and exit status, and ends the process.
 */
#include "Files/Run/Run_State.h"

#include <unistd.h>

#include <cstdio>

int32_t PendingRoom = ROOM_PENDING_NONE;
int32_t g_ExitCode = 0;

void Runner_ExitProcess(int32_t code) {
    g_ExitCode = code;
    fflush(nullptr);
    _exit(code);
}
