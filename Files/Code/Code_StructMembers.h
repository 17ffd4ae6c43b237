// By-name member access on structs, for the subsystems that take their settings as a struct (effect
// definitions, sound play requests, font effects) or call a struct's methods (layer effects). Reading
// a member as text or a number converts it as a builtin's argument is converted (a wrong kind raises
// that message); calling one runs script code, so these sit with the virtual machine. Null structs are
// allowed everywhere. Main thread only.
#pragma once

#include <cstdint>

class QxObjectBase;
struct RValue;
struct RValueArray;

RValue* Struct_GetMember(QxObjectBase* object, const char* name, bool* found);
const char* Struct_GetStringMember(QxObjectBase* object, const char* name, bool* found);
int32_t Struct_GetIntMember(QxObjectBase* object, const char* name, int32_t defaultValue, bool* found);
float Struct_GetFloatMember(QxObjectBase* object, const char* name, float defaultValue, bool* found);
RValueArray* Struct_GetArrayMember(QxObjectBase* object, const char* name, bool* found);
// Calls the member when it holds a function object, with the struct as self and the arguments
// given (argc pointers); the result is dropped. Anything else in the member: nothing happens.
void Struct_CallMethodByName(QxObjectBase* object, const char* name, int32_t argc, RValue** args);
// The member's value through the builtins variable_struct_exists and variable_struct_get; undefined
// when the struct has no such member (or the builtins are not registered).
void Struct_GetMemberOrUndefined(RValue* result, QxObjectBase* object, const char* name);
