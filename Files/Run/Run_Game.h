// The game's run state.
#pragma once

// True while the game runs: the main loop runs while it is set. Set when the game starts; cleared by
// game end, a fatal end and the window's close request. Main thread only.
extern bool GameRunning;
