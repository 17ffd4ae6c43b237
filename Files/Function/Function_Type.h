// The builtins that ask what a value is and turn it into another kind: the kind tests (is_real ...
// is_infinity), the conversions (real, bool, int64, ptr) and handle_parse, which reads the text form
// of a handle ("ref ds_map 3") back into a reference; then the names of kinds and classes (typeof,
// instanceof, is_instanceof) and the weak references (weak_ref_create, weak_ref_alive,
// weak_ref_any_alive).
//
// Every builtin has the shared builtin signature. The kind tests give a bool and never raise an
// error: is_nan and is_infinity read their argument as a real with reports suppressed and put the
// suppression state (and the raised flag) back however the read ends. The conversions raise the
// messages of the runtime's conversions ("REAL argument is unset", "unable to convert string \"abc\"
// to number", "I64 argument is unset", ...). handle_parse never raises: text that is not a handle
// leaves the result undefined, a handle whose object does not exist gets the index -1 (-4 for an
// instance).
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// ---- kind tests: one argument, a bool result ----

void F_IsBool(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_IsReal(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// A number, int32, int64, bool or reference (the kind's low 24 bits).
void F_IsNumeric(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_IsString(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_IsArray(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_IsUndefined(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_IsInt32(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_IsInt64(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_IsPtr(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// An object value holding an object that is not an instance (methods and weak references count).
void F_IsStruct(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// An object value holding a function object.
void F_IsMethod(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// What a call can run: a function object, or a value naming a builtin or an existing script
// (Code_IsCallable).
void F_IsCallable(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// A reference (the kind's low 24 bits).
void F_IsHandle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// A string that does not parse as a number, an array, undefined or an object: true; anything else
// read as a real that is NaN.
void F_IsNaN(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The value read as a real: a bool holding 1 for plus infinity, -1 for minus infinity (both count as
// true), 0 otherwise.
void F_IsInfinity(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// ---- conversions: one argument ----

// A number is copied; anything else goes through RValue_ToReal.
void F_Real(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Bool(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Int64(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Ptr(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// handle_parse (text): "ref <type name> <index>". The type name must be followed by a blank and be
// known to RefType_FromName; the index is a decimal integer, or for an asset type an asset name;
// otherwise the result stays undefined. An index outside int32 counts as no object.
void F_HandleParse(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Whether a reference of that type names an existing object, asking each table's owner: assets by
// their names, data structures by their pools, instances by the id counter (-4, noone, is valid),
// the runtime's handles by their tables' sizes, time sources by their table. A negative index names
// nothing (except the instance -4); a type no owner claims is valid.
bool Handle_IsValid(int32_t refType, int32_t index);

// ---- names of kinds and classes ----

// typeof (value): RValue_KindName; an unset value raises "typeof : argument is unset".
void F_Typeof(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// instanceof (value): the class of a struct (its constructor's name without "mvl_Script_", "struct"
// for a plain struct), or "instance", "accessor", "function", "weakref"; undefined for anything that
// is not an object. Other than one argument raises "too many arguments to instanceof".
void F_Instanceof(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// is_instanceof (value, constructor): whether a struct's prototype chain holds the constructor's
// class, an instance's object has its name, or another object kind is named by it.
void F_IsInstanceof(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// ---- weak references ----

// weak_ref_create (struct, instance or with-target): a new weak reference to it.
void F_WeakRefCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// weak_ref_alive (weak reference): whether its target is still there; undefined for anything else.
void F_WeakRefAlive(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// weak_ref_any_alive (array [, index [, length]]): whether any weak reference of the range is alive;
// undefined for an empty range or when the range holds anything but weak references.
void F_WeakRefAnyAlive(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// ---- direct forms for compiled code ----

// The value read as a real with error reports suppressed (0 when it cannot be read).
double Direct_real_quiet(const RValue* value);
// is_nan's test as a plain bool.
bool Direct_is_nan(const RValue* value);
// The text form of the value in a new zero-terminated block from the memory manager, which the
// caller frees (MemoryManager::Free).
char* Direct_string_new(const RValue* value);
