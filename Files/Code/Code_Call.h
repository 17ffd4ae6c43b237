// Calls of code held in values.
#pragma once

struct RValue;

// True for a function object, and for a number, int32, int64, bool or script reference whose int32
// value names a builtin or an existing script.
bool Code_IsCallable(const RValue* value);
