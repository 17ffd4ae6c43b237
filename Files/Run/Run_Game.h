// The game's run state and its entry into the main loop.
#pragma once

// GameRunning, the flag the main loop runs by, lives with the rest of the runner state.
#include "Files/Value/RunnerState.h"

// The entry into the main loop, called once the game is loaded and prepared. A game not running yet
// is marked running and started (its first room). Then frames are no longer suspended, the frame and
// the counting second start now with the frame counters at 0, "Entering main loop." is announced
// between two lines of stars, the frame time base (from which the first delta_time counts) is set,
// and, unless the game data's header disables the debugger, the profiler starts with the
// -profiledump file and its interval in seconds (none and 0 without them).
void Run_Start();
