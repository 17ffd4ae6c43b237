// The script, timeline and object resource builtins: whether a script, timeline or object exists and
// its name; calling a script, builtin or method indirectly with the call's own arguments or those of
// an array; adding, clearing and deleting timelines and editing their moments; reading and changing
// an object's sprite, mask, parent and flags. Resource arguments are references or indices, bounded by
// their table's slot count except in the _exists builtins (quiet), the _get_name builtins and the
// function of script_execute (unbounded). Registered by the Resource family; main thread only.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

class CInstance;

// Real 1 or 0; an identifier above 99999 is taken as 100000 + the script's index.
void F_ScriptExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// A method gives its script's name (found once through its compiled function, then kept in the
// method), or no result; an identifier gives "<undefined>" below 0, a builtin's name below the builtin
// count, "<unknown>" up to 99999 and the script's short name from 100000 on.
void F_ScriptGetName(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// (function, arguments...): a builtin index (0..99999 below the builtin count) calls that builtin as
// the running one, a script id runs the script; anything else raises "Trying to execute non-existing
// script." and calls nothing. Constructors may run for the length of the call only: the permission
// comes back however the call ends. Errors of the called function pass through unchanged.
void F_ScriptExecute(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// (function, [array], [offset], [count]): as script_execute with copies of the array's elements from
// the offset, at most count of them (none when count is negative). An offset outside 0..length raises
// "array base offset %d is out of range 0..%d", a second argument that is no array "script_execute_ext :
// argument 2 is not an array"; neither calls anything.
void F_ScriptExecuteExt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

void F_TimelineExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_TimelineGetName(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// A timeline reference to a new empty timeline.
void F_TimelineAdd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// 1 or 0; a missing timeline raises "Trying to delete non-existing timeline." and gives 0.
void F_TimelineDelete(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_TimelineMomentClear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_TimelineClear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// (timeline, time, script): the moment at exactly that time runs the script from now on; without one
// a moment is added in time order. A method gives its function index.
void F_TimelineMomentAddScript(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Moments; -1 for a missing timeline.
void F_TimelineSize(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The last moment's time, 0 without moments, -1 for a missing timeline.
void F_TimelineMaxMoment(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// A bool.
void F_ObjectExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectGetName(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Sprite references (to -1 for a missing object).
void F_ObjectGetSprite(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectGetMask(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// An object reference (to -1 for a missing object or one without a parent).
void F_ObjectGetParent(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Reals 1 or 0 (0 for a missing object).
void F_ObjectGetSolid(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectGetVisible(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectGetPersistent(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectGetPhysics(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// 1 when the second object is a parent, grandparent, ... of the first (an object is not its own); a
// chain of parents that loops ends with 0.
void F_ObjectIsAncestor(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The setters store as given: running instances keep their own copies.
void F_ObjectSetSprite(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectSetSolid(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectSetVisible(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectSetPersistent(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ObjectSetMask(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
