// The game's running state that the rest of the runtime reads.
#pragma once

// Set when the game starts running (entering the main loop); cleared at game end, restart and
// room changes. Collected objects' dispose methods are looked up only while it is set.
extern bool g_GameRunning;
