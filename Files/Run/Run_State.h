// Runner state that the error path reads and writes: the pending room change and the exit code.
#pragma once

#include <cstdint>

// Pending room change: -1 none, a room index, or one of these.
constexpr int32_t ROOM_PENDING_NONE = -1;
constexpr int32_t ROOM_PENDING_GAME_END = -100;
constexpr int32_t ROOM_PENDING_RESTART = -200;
constexpr int32_t ROOM_PENDING_LOAD_GAME = -300;
constexpr int32_t ROOM_PENDING_FATAL_END = -400;
extern int32_t PendingRoom;

// The status the runner ends the process with.
extern int32_t g_ExitCode;
// Stores the exit code and ends the process at once: output already written is flushed, nothing of
// the runner is shut down (the fatal paths use it).
[[noreturn]] void Runner_ExitProcess(int32_t code);
