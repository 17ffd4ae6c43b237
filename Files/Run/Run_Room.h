// The start and end of the game and the room changes that scripts request. Scripts never switch
// rooms themselves: room_goto, game_end, game_restart and an aborted error only set PendingRoom, the
// frame winds down early, and Run_ProcessRoomChange carries the request out after the frame.
//
// The runtime has no room assets yet: starting a room makes no live copy of it and ending one frees
// none; what a room start and end do to the instances of the current room (its Room Start, Room End,
// Game Start and Game End events) runs on whatever room is current. Main thread only, inside the
// frame's buffer-mutex section.
#pragma once

#include <cstdint>

// Applies PendingRoom: -1 nothing; -100 and -400 clear GameRunning (the game is to end: true); -200
// ends the game and starts it again; -300 loads the pending saved game (none can be pending yet:
// "WARNING: Game load failed, null filename passed"); a room index queues "Room switch from %s to %s"
// for the debugger link (unless the header's debug byte is set), ends the current room and starts
// that one. False unless the game is to end.
bool Run_ProcessRoomChange();

// Starts the game (restart: after Run_EndGame, inside the running game): the extensions' initialisers
// run first ("Done Extension_Initialize"; one that fails stops the start there). A game already
// ending (PendingRoom -100 or -400, e.g. game_end in the global initialisation scripts) prints
// "Game ended before loading first room" and clears GameRunning. Otherwise the first room of the room
// order starts as a new game ("About to startroom"), or the room already pending; a game without rooms
// starts none. A room change that the first room's start requests is carried out at once, one level
// only.
void Run_StartGame(bool restart);

// Ends the game (before a restart and at shutdown): the current room ends with the Game End events,
// then the extensions' finalisers run, only when their initialisers ran (one that fails stops the end
// there); then the cursor is reset and the collector collects four generations. A script exception
// escaping it travels on to the caller's guard.
void Run_EndGame();

// The game's run state at preparation: the game speed from the header, score 0, lives -1, no cursor
// sprite, transition kind 0, and the window's cursor shown or hidden as the game options say.
void Game_Prepare();

// Starts the room: nothing pending any more (a new game also forgets the input of the old one); the
// room index becomes current; Game Start (new game) and Room Start run on the current room's instances.
void Run_StartRoom(int32_t index, bool newGame);
// Ends the current room: Room End, and Game End when the game is ending, reach every instance of the
// current room even though a room change is pending while they run. Nothing without a current room.
void Run_EndRoom(bool gameEnding);
