// The Misc group of builtins, registered as one run: the flexpanel builtins, the event family, the
// native external functions (here), the window handle and device, the debug family, the call stack, the
// GIF writer, then the alarm, variable (with deep copies) and collector families, the clipboard, and the
// date, game-speed and extension families, each in its own module.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Registers the group's builtins in their fixed order (a builtin's index is its place). With g_bSteam
// (-steam, or the game header's no-externals flag) the three external_ builtins are left out.
void Function_Misc_Register();

// external_define (library, function, call type, result kind, n, then n argument kinds): binds a
// function of a native library through DLL_Define and gives its id. Raises "Wrong number of arguments
// to external_define()" unless exactly n kinds follow, "DLL functions can have at most 16 arguments"
// for n above 16, "DLL functions with more than 4 arguments cannot have string arguments" for a non-zero
// kind when n is above 4, and "Error defining an external function." when the native layer refused it
// (after its own line); the result is then -1. Kind 1 is a string, any other a number.
void F_ExternalDefine(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// external_call (id, arguments...): -1 for a negative id without calling anything; otherwise DLL_Call's
// result (0 when it called nothing: a freed library, a wrong argument count).
void F_ExternalCall(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// external_free (library): DLL_Free; the ids stay and then give 0.
void F_ExternalFree(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
