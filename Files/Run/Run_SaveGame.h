// Saving and loading the running game: the game state, globals, cameras, every live room with its
// instances and the virtual keys written into a buffer, and read back at the start of a later frame.
// A save happens at once, inside the calling event; a load is only queued, so that it never replaces
// instances while events of the current frame still run on them. Main thread only, inside the frame's
// buffer-mutex section.
#pragma once

#include <cstdint>

class IBuffer;

// The first word of every save; a save with another is refused.
constexpr int32_t SAVE_GAME_VERSION = 854;

// Writes the save at the buffer's position. False, with nothing written, when the id names no buffer
// or a live room has a physics world (which raises "ERROR: game_save unavailable for rooms using
// physics" first). Queues the debugger message (2, "Save game") unless the debugger is disabled.
bool Run_SaveGameToBuffer(int32_t bufferId);
// The same into a new grow buffer of alignment 1, written as the whole save-area file of the name; no
// file is written when the save is refused.
bool Run_SaveGameToFile(const char* fileName);

// Queues the script's buffer for the next frame's load; the script keeps it (the load reads it from
// its start and never frees it). False, with a console warning, when the queue holds a file's load
// already or the id names no buffer; a second script buffer replaces the first.
bool Run_LoadGameFromBuffer(int32_t bufferId);
// Reads the file (the save area first, then the bundle) into a buffer the queue owns and frees once
// the load is applied. False, with a console warning, for a null name, a file in neither place, or
// when the queue holds a file's load already (the buffer just read is freed at once).
bool Run_LoadGameFromFile(const char* fileName);

// The frame's first step: applies the queued load, if any. The whole save is read and checked into
// staging before anything of the running game changes; a damaged save prints "WARNING: Game load
// failed, corrupt save data\n", and a save whose global count is not this game's (one cut before the
// count reads -3) prints "Save game format has changed\n"; either leaves globals, cameras, rooms,
// instances and virtual keys as they were. The refusal is a console line, not a raised error: no
// script runs at the frame's start to catch one. No Room End, Room Start or Create event runs; a
// saved pending room change is held back (Run_ReleaseLoadedRoomChange). A buffer the queue owns is
// freed either way.
bool Run_ApplyQueuedLoad();
// Forgets a queued load, freeing a buffer the queue owns, and a held room change (game end and
// relaunch).
void Run_ClearQueuedLoad();
// A save made while a room change was pending restores that change, but the frame that applies the
// load first runs its Begin Step in the loaded room: the load holds the change back, and the step
// calls this after its Begin Step phase, so that the change is pending from then on (the step returns
// at once and the change happens at the end of the frame). A change the Begin Step asked for stands.
// Nothing when no change is held.
void Run_ReleaseLoadedRoomChange();
// The version word of the last save the queue applied (0 before any).
int32_t Run_LastLoadedSaveVersion();
