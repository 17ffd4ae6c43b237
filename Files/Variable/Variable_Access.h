// Reads and writes of named variables on one object or on the instances a target names. Instance
// builtin variables go to their getter and setter; everything else to the object's variable slots,
// along the prototype chain for reads. Main thread only.
//
// Targets: -1 self, -2 other, -3 all (the current room's instances), -4 noone, -5 global,
// 0..99,999 an object index (its instances), 100,000 and up an instance id.
//
// Every out value given to a read must hold a valid value: it is released before being overwritten.
// Reads and writes may raise script errors, which unwind.
#pragma once

#include <cstdint>

#include "Files/Instance/InstanceIterator.h" // the TARGET_* values
#include "Files/Value/RValue.h"

class CInstance;
class QxObjectBase;


// Set when no instance matched the target of the last read; readers clear it on entry.
extern bool g_VariableNotFound;

// Reads variable id (element arrayIndex; ARRAY_INDEX_NONE the whole value) of one object. False with
// out unset when the object and its prototypes lack it (unless makeArray creates it as an empty array
// in the object). flag is passed on to the element read.
bool Variable_GetValue(QxObjectBase* object, int32_t id, int32_t arrayIndex, RValue* out, bool makeArray,
                       bool flag);
// -3: the first active instance of the current room; an object index: Variable_GetFromObject; an
// instance id: that instance unless deleted or destroyed. Anything else: not found, false.
bool Variable_GetValueForTarget(int32_t target, int32_t id, int32_t arrayIndex, RValue* out, bool makeArray,
                                bool flag);
// Reads from the first instance of the object index: its active instances, then the matching active
// instances of the pending-relink and pending-deactivation lists. None: not found, false.
bool Variable_GetFromObject(int32_t objectIndex, int32_t id, int32_t arrayIndex, RValue* out, bool makeArray,
                            bool flag);
// The same, but no instance gives true with out unchanged.
bool Variable_GetFromObjectOrNone(int32_t objectIndex, int32_t id, int32_t arrayIndex, RValue* out,
                                  bool makeArray, bool flag);
// The reporting read: instance ids and object indices without an instance leave out unchanged and
// succeed, -5 reads the global object, -4 gives undefined, -3 the first active instance of the room.
// A failure raises "Variable Index [...] out of range", "Unable to find any instance for object
// index ..." or "Variable Get ..." and gives false.
bool Variable_GetValueByTarget(int32_t target, int32_t id, int32_t arrayIndex, RValue* out, bool makeArray,
                               bool flag);
// The target taken from a value: numbers and references as integer targets, an object read directly.
bool RValue_GetVariable(const RValue* target, int32_t id, int32_t arrayIndex, RValue* out, bool makeArray,
                        bool flag);
// Reads through Variable_ReportGetError for number-like targets (-2 and -1 become other's and self's
// instance ids) and directly from an object value; other kinds read nothing.
void RValue_ReadVariableChecked(const RValue* target, int32_t id, int32_t arrayIndex, RValue* out,
                                CInstance* self, CInstance* other);
// Reads with Variable_GetValueForTarget and raises the read error when that fails.
bool Variable_ReportGetError(int32_t target, int32_t id, int32_t arrayIndex, RValue* out);

// Writes variable id on every instance the target names (QxObjectBase::SetVariable on each).
bool Variable_SetOnTargets(int32_t target, int32_t id, int32_t arrayIndex, const RValue* value);
// Numbers and references as integer targets, an object written directly; other kinds false.
bool RValue_SetVariable(const RValue* target, int32_t id, int32_t arrayIndex, const RValue* value);
// Stores straight into the variable slots (no builtin setter, no managed check): -3 every active
// instance of the room, an instance id that instance, an object index its active instances and the
// matching ones of the pending-relink list. False only for other negative targets.
bool Variable_SetOnTargetsDirect(int32_t target, int32_t id, int32_t arrayIndex, const RValue* value);
// An object value: QxObjectBase::SetVariable; anything else: Variable_SetOnTargetsDirect.
bool RValue_SetVariableDirect(const RValue* target, int32_t id, int32_t arrayIndex, const RValue* value);

// The instance an object index or instance id stands for (see the definition); null after raising
// "Unable to find any instance for object index ...".
CInstance* Variable_FindInstanceOfObject(int32_t index);
// What error messages call the target of an access: an instance's object name, "function",
// "accessor", "struct", a class name, or "<unknown_object>" (which also sets g_VariableNotFound).
const char* Variable_GetTargetName(CInstance* self, CInstance* other, int32_t target);

// By-name member access on structs: Files/Code/Code_StructMembers.h.

// Copies the payload of a string, array or object value with its reference (RValue_CopyPayload).
inline void RValue_CopyShared(RValue* dst, const RValue* src) {
    RValue_CopyPayload(dst, src);
}

// The serial of the last effect instance.
extern int32_t g_EffectSerial;
// Advances the serial counter that numbers effect instances (2,147,483,647 is followed by 0) and
// returns the new serial.
int32_t Effect_NextSerial();
