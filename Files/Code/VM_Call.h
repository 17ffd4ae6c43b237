// Calls of code held in values.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// True for a function object, and for a number, int32, int64, bool or script reference whose int32
// value names a builtin or an existing script.
bool Code_IsCallable(const RValue* value);
// Calls a method object, a script id or a builtin index held in a value with argc arguments (an
// array of pointers to values); result is released and receives the call's result.
RValue* Code_CallMethodValue(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue* method,
                             RValue** args);
// Compiled code's call of builtin index with argc arguments (pointers to values): the builtin borrows
// bit-for-bit copies, which go back to the caller's values afterwards (a builtin may have released
// one); result is released first and receives the builtin's result.
RValue* QxCallBuiltin(CInstance* self, CInstance* other, RValue* result, int32_t argc, int32_t index,
                      RValue** args);
// Compiled code's call of extension function id (500,000 and up): by the call kind the extension table
// records for it, the native library function or the builtin-style routine; any other kind calls
// nothing. The callee gets copies holding references, released afterwards.
RValue* QxCallExtension(CInstance* self, CInstance* other, RValue* result, int32_t argc, int32_t id,
                        RValue** args);
