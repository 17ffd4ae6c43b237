// Variables by name or by hash: the global forms, the instance, struct and plain struct families (one
// routine each, registered under every name of the family), the hash forms, struct_foreach and the
// static struct behind a struct or a function. Deep copies (variable_clone) are in
// Function_Misc_Clone.h; this module registers them in their place.
//
// The first argument of the targeted builtins names what they work on (the target rule): an object
// value is that struct or instance; anything else is read as an int32 with-target (-1 self, -2 other,
// -3 all, -5 global, 100000 and up an instance id, else an object index with its children) and the
// target is the first object the instance iterator yields for it, instances that are deleted,
// deactivated or waiting for a deferred destroy left out. No target is no error: the builtins answer
// false, undefined, -1 or [] and write nothing.
//
// Names are looked up in the builtin variable table first, then in the variable name table; only the
// writers and variable_get_hash add a name that is new. Empty names and names that start with "@@"
// are refused by the writers before anything is written. Errors go through QxError and unwind.
// Main thread only.
#pragma once

#include <cstdint>

#include "Files/Value/RValue.h"

class CInstance;
class QxObjectBase;

// The compiled-code form of a targeted access: -1 self, -2 other, 100000 and above the instance with
// that id (null when there is none), any other value the first instance in the object list of that
// object index (null when the object does not exist or has none).
CInstance* Instance_ResolveTarget(int32_t target, CInstance* self, CInstance* other);

// The target rule above for one argument value; null when nothing matches.
QxObjectBase* Variable_ResolveTargetValue(const RValue* value, CInstance* self, CInstance* other);

void F_VariableGlobalExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VariableGlobalGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VariableGlobalSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// variable_instance_exists, variable_struct_exists, struct_exists.
void F_VariableExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// variable_instance_get, variable_struct_get, struct_get.
void F_VariableGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// variable_instance_set, variable_struct_set, struct_set.
void F_VariableSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VariableStructSetPre(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VariableStructSetPost(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// variable_instance_names_count, variable_struct_names_count, struct_names_count.
void F_VariableNamesCount(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// variable_instance_get_names, variable_struct_get_names, struct_get_names.
void F_VariableGetNames(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// variable_struct_remove, struct_remove.
void F_VariableRemove(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_VariableGetHash(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StructExistsFromHash(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StructGetFromHash(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// A negative hash names no variable: nothing is written (a stored id of -1 would share its map hash
// with id 0).
void F_StructSetFromHash(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StructRemoveFromHash(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Calls the function with (name, value) for every member in map order. The map is read afresh after
// every call, so members the callback adds or removes are seen or missed by their place, and the
// walk never holds on to a map the callback replaced; the callback gets copies, never the slots.
void F_StructForeach(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StaticGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_StaticSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Registers the variable builtins in their fixed order: the global forms and the variable_ families,
// variable_clone, then variable_get_hash, the struct_ family, the hash forms, struct_foreach and the
// static pair.
void Function_Variable_Register();
