// Whether a value can be called as a function.
#pragma once

struct RValue;

// True for an object value holding a function object (object kind 3); false for numbers, strings,
// undefined, int32, int64, null, bool, refs, other objects and unset; any other kind raises
// "unhandled type for JS_IsCallable %d" and gives false.
bool JS_IsCallable(const RValue* value);
