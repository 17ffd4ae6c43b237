// Commands that scripts give the runner, carried out at the end of the frame.
#pragma once

#include <cstdint>

// Asks for a change to the room at the end of the frame. A room index that names no room ends the game
// ("Unexisting room number: %d"); while the game is ending the change is refused ("Unable to change
// room when exiting the game"). The transition kind is accepted and has no effect: room transitions
// are not drawn.
void Command_RoomGoto(int32_t room, int32_t transitionKind);

// The exit code game_end stores (0 at start), printed when the game ends.
extern int32_t g_GameEndExitCode;
// Set while the game-end scripts run; game_end called from them does nothing more.
extern bool g_GameEndScriptsRunning;
// Ends the game at the end of the frame: the first time, runs each game-end script of the game data
// once (global object as self and other), then asks for the game-end room change (-100).
void Command_GameEnd();
// Makes the game-end scripts runnable again (a new game in the same process).
void Command_GameEndReset();
