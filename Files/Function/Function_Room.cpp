/*
 * Turns the script calls for changing rooms, asking for a room's neighbours, saving, loading and
 * sleeping into calls on the run, room and timing modules. Each builtin reads its arguments with
 * the checked getters and passes them on; the module called does the work. The builtins that take
 * a room share one bounded reader, whose negative answer means the error is already raised and
 * nothing more should be done.
 */
#include "Files/Function/Function_Room.h"

#include <algorithm>

#include "Files/Code/Code_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Run/Run_Commands.h"
#include "Files/Run/Run_SaveGame.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Platform/Timing.h"

namespace {

// The room argument as an index, -1 (the error raised) when outside the room table.
int32_t RoomArg(const RValue* args) {
    // Room_Count is asked on each call, so rooms added while the game runs are within the bound at
    // once.
    return QxGetRefBounded(args, 0, REFTYPE_ROOM, Room_Count(), nullptr, false, false);
}

// Keeps both neighbour queries answering with the same kind of value, a room reference, also for
// -1.
void SetRoom(RValue& result, int32_t index) {
    RValue_SetRef(&result, REFTYPE_ROOM, index);
}

} // namespace

void F_RoomGoto(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t room = RoomArg(args);
    // Index 0 is a valid room, so the test is for negative values and not for zero.
    if (room >= 0) Command_RoomGoto(room);
}

void F_RoomGotoPrevious(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    Command_RoomPrevious();
}

void F_RoomGotoNext(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    Command_RoomNext();
}

void F_RoomRestart(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    Command_RoomRestart();
}

void F_GameRestart(RValue&, CInstance*, CInstance*, int32_t, RValue*) {
    Command_GameRestart();
}

void F_RoomPrevious(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t room = RoomArg(args);
    if (room < 0) return;
    // Existence is tested first, so Room_Previous is asked only about a real room that has one
    // before it. With the order 4, 7, 2, asking for 7 gives 4, and asking for 4 gives the
    // reference -1.
    SetRoom(result, Room_Exists(room) && room != Room_First() ? Room_Previous(room) : -1);
}

void F_RoomNext(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const int32_t room = RoomArg(args);
    if (room < 0) return;
    // Mirrors F_RoomPrevious at the other end: with the order 4, 7, 2, asking for 7 gives 2 and
    // asking for 2 gives -1.
    SetRoom(result, Room_Exists(room) && room != Room_Last() ? Room_Next(room) : -1);
}

void F_GameSave(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Run_SaveGameToFile(QxGetString(args, 0));
}

void F_GameLoad(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Run_LoadGameFromFile(QxGetString(args, 0));
}

void F_GameSaveBuffer(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Run_SaveGameToBuffer(QxGetRefIndex(args, 0, REFTYPE_BUFFER, false));
}

void F_GameLoadBuffer(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    Run_LoadGameFromBuffer(QxGetRefIndex(args, 0, REFTYPE_BUFFER, false));
}

void F_GameChange(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // The returned strings are dropped; the reads remain so that the arguments still pass through
    // the string getter.
    QxGetString(args, 0);
    QxGetString(args, 1);
}

void F_Sleep(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // Clamped first so that the microseconds cannot overflow; the sleep itself stops at 3 seconds.
    const int64_t ms = std::clamp<int64_t>(QxGetInt64(args, 0), -1000000, 1000000);
    // Milliseconds become microseconds: 250 gives 250000. The clamp bounds the product to
    // 1000000000 either way.
    Timing_Sleep(ms * 1000, false);
}

void F_SchedulerResolutionSet(RValue&, CInstance*, CInstance*, int32_t, RValue*) {}

void F_SchedulerResolutionGet(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, -1.0);
}
