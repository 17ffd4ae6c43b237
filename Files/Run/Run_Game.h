// The game's run state and its entry into the main loop.
#pragma once

// True while the game runs: the main loop runs while it is set. Set when the game starts; cleared by
// game end, a fatal end and the window's close request. Main thread only.
extern bool GameRunning;

// The entry into the main loop, called once the game is loaded and prepared: announces
// "Entering main loop.". Starting the game itself (its first room, setting GameRunning) belongs to
// the game-start sequence, which the runtime does not have yet, so the game does not run and the
// main loop ends at once.
void Run_Start();
