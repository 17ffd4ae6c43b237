// The builtins that compiled script code calls for language constructs (object and array literals,
// new, typeof, instanceof, delete, self, other, global, accessor properties, try/catch/finally/throw,
// the static structs of constructors), the test-harness output and failure builtins and
// exception_unhandled_handler: one registration block, in a fixed order.
//
// Main thread only.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Adds the 28 entries to the builtin function table, in their fixed order. The runner's builtin
// families call it at the end of the Quon family (Quon_Functions_Register).
void VMInternal_Functions_Register();

void F_JSNewMVLArray(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JSThis(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JSGlobal(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Writes argument 0's text to the main console as it stands.
void F_Print(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Raises argument 0's text as a runtime error, as it stands ("$FAIL", "$ERROR", "ERROR", "testFailed").
void F_Fail(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JSTypeof(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JSDelete(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JSInstanceof(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JSNull(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JSNullObject(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JSOther(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JSGetInstance(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_JSGlobalScope(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Name and value pairs: a new struct; a later pair naming the same member wins. An odd count or a
// name that is not a string is a script error.
void F_JSNewObject(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// (setter, getter): an accessor property value. Fewer than two arguments is a script error.
void F_JSNewProperty(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
