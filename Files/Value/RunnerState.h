// Runner state that the core reads and writes as well as the runner: whether the game runs, the
// pending room change and the exit code. The runner (Files/Run) drives it; the error path ends the
// game through it and the object runtime and the global scripts read it. Main thread only.
#pragma once

#include <cstdint>

// True while the game runs: the main loop runs while it is set. Set when the game starts; cleared by
// game end, a fatal end and the window's close request.
extern bool GameRunning;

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
