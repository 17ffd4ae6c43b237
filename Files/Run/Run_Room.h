// The start and end of the game and the room changes that scripts request. Scripts never switch
// rooms themselves: room_goto, game_end, game_restart and an aborted error only set PendingRoom, the
// frame winds down early, and Run_ProcessRoomChange carries the request out after the frame.
//
// A room runs as a live copy of its room asset (LiveRoomTable, Files/Room/Room_Live.h), made when
// the room is entered and, for a persistent room, kept with its instances until the room is entered
// again. Persistent instances travel from room to room in CarriedInstances. Main thread only, inside
// the frame's buffer-mutex section; a script exception raised by an event travels on to the caller,
// with PendingRoom and the current event put back.
#pragma once

#include <cstdint>

class CInstance;

// Applies PendingRoom: -1 nothing; -100 and -400 clear GameRunning (the game is to end: true); -200
// ends the game and starts it again; -300 loads the pending saved game (none can be pending yet:
// "WARNING: Game load failed, null filename passed"); a room index is Run_SwitchRoom. False unless
// the game is to end.
bool Run_ProcessRoomChange();

// Queues "Room switch from %s to %s" for the debugger link (unless the header's debug byte is set),
// ends the current room and starts the room of that index.
void Run_SwitchRoom(int32_t index);

// Starts the game (restart: after Run_EndGame, inside the running game): the effects manager starts
// ("Done g_EffectsManager.Init()"), the render states saved at
// preparation are restored, the per-event object lists built and the extensions' initialisers run
// ("Done Extension_Initialize"). An initialiser that fails with errors suppressed ends the run with
// exit status 1. The live-room table gets one empty entry per room. Carried instances are let go
// (on a restart only the persistent ones: the UI-layer ones are carried into the first room). A game
// already ending (PendingRoom -100 or -400, e.g. game_end in the global initialisation scripts) prints
// "Game ended before loading first room" and clears GameRunning. Otherwise the first room of the room
// order starts as a new game ("About to startroom"), or the room already pending; a game without rooms
// starts none. A room change that the first room's start requests is carried out at once, one level
// only. The memory use is printed last.
void Run_StartGame(bool restart);

// Ends the game (before a restart and at shutdown): the current room ends with the Game End and
// CleanUp events, every live copy is deleted and no room is current, and the open ini (it stays open)
// is written back when changed; then the extensions' finalisers run, only when their initialisers ran
// (one that fails stops the end there); then the cursor is reset, the render states go back to their
// defaults, the layers lose their effects (the effects manager shuts down), the call-laters end and
// the collector collects four generations.
void Run_EndGame();

// The game's run state at preparation: the game speed from the header, score 0, lives -1, no cursor
// sprite, no frames drawn (the cursor sprite's image starts at 0), transition kind 0, and the window's
// cursor shown or hidden as the game options say.
void Game_Prepare();

// Starts the room of that index: nothing pending any more (a new game also forgets the input of the
// old one) and the one-shot particle effects end. A room entered for the first time (or whose copy was freed) becomes a live copy of its
// asset with its placed instances; a kept persistent room comes back with its instances. The
// surviving particle systems join it, and the first room start of the process makes the UI layers'
// room layers. Carried
// instances join it, each on the room's layer of its old layer's name (made at its depth when
// missing) and without a second Create. Then, for a fresh copy, each placed instance in creation order
// gets Pre-Create, its pre-creation code, Create and its creation code; a new game raises Game Start;
// a fresh copy runs the room's creation code (event type -1, subtype -2, object -1); Room Start runs
// on every instance, then "room_start" on the effects of the room's layers. An index naming no room prints "Cannot start room %d: the game has no such
// room" and leaves no room current.
void Run_StartRoom(int32_t index, bool newGame);

// Ends the current room: "room_end" on the effects of its layers, Room End, and when the game is ending
// Game End and the persistent instances' CleanUp, reach every instance even though a room change is
// pending while they run. The surviving particle systems leave the room. Persistent and
// UI-layer instances are carried out; a persistent room keeps its copy, whose other instances leave
// the id map and their objects' lists until it is entered again; any other room's copy is torn down
// (CleanUp on its instances) and no room is current. Nothing without a current room.
void Run_EndRoom(bool gameEnding);

// Appends the instance to CarriedInstances with the name of its layer when that is a layer of the
// current room that the system did not make.
void Run_AddCarriedInstance(CInstance* instance);

// Shutdown: the carried instances are deleted (unless the collector owns them) and the list freed.
void Run_PersistentFree();
