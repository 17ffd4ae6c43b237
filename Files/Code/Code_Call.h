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
