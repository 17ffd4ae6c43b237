// The room and game builtins of the Game family: room changes and the room order, game restart,
// save and load, sleeping and the scheduler's resolution. Room changes only set the pending room
// value for the end of the frame (the run commands); rooms are passed and answered as room
// references, the reference -1 standing for no room.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// room: Command_RoomGoto with its index (a room index without a room ends the game with "Unexisting
// room number: "); an argument outside the room table raises the bounded-reference error instead.
void F_RoomGoto(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Command_RoomPrevious, Command_RoomNext, Command_RoomRestart and Command_GameRestart.
void F_RoomGotoPrevious(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomGotoNext(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RoomRestart(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GameRestart(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// room: the room before it in the room order; no room when it does not exist or is the first. An
// argument outside the room table raises the bounded-reference error and sets no result.
void F_RoomPrevious(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// room: the room after it; no room when it does not exist or is the last.
void F_RoomNext(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// The save-game workers are not built yet: each reads its argument and raises
// "<builtin> :: <worker> not available yet" (Run_SaveGameToFile, Run_LoadGameFromFile,
// Run_SaveGameToBuffer, Run_LoadGameFromBuffer).
void F_GameSave(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GameLoad(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GameSaveBuffer(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_GameLoadBuffer(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// working directory, launch parameters: reads both strings; changing the game is not available on
// this platform, so nothing else happens.
void F_GameChange(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// milliseconds: Timing_Sleep of that many thousand microseconds (at most 3 seconds).
void F_Sleep(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Does nothing.
void F_SchedulerResolutionSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// -1.
void F_SchedulerResolutionGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
