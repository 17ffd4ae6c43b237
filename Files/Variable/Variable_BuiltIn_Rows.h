// The builtin variable rows: the getters and setters behind each name of the table in
// Variable_BuiltIn.h. They read every subsystem (rooms, sprites, audio, input, physics, the game state),
// so they sit above them, beside the builtin function families; the table reaches them only through
// g_VariableCalls. Main thread only.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// The registrars of the instance and the global rows, in that order. The global registrar records the
// count so far as the instance builtin count before its first row, and ends with the rows of the OS,
// rollback and wallpaper subsystems.
void Variable_BuiltIn_InitInstance();
void Variable_BuiltIn_InitGlobal();
// The rows as the table registers them (g_VariableCalls, Files/Variable/Variable_BuiltIn.h): the
// instance rows, then the global rows. Called right after Run_InstallHooks and Builtins_InstallRuntime
// by every program that installs the runtime's hooks; idempotent.
void VariableCalls_InstallRuntime();

// The transition_kind setter: room transitions are not drawn, so the kind is reported on the main
// console and set back to 0.
bool SV_TransitionKind(CInstance* self, int32_t arrayIndex, const RValue* value);

// Beside the physics rows: with needsWorld and no physics world in the current room reports "Can not
// set any physics properties as physics has not been in this room."; with needsBody and no physics
// object reports that physics is not enabled for the instance's object. False after a report.
bool Physics_CheckSettable(CInstance* self, bool needsBody, bool needsWorld);
