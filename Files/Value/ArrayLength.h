// Changing an array's length in place, and taking an array for writing, for the array builtins.
#pragma once

#include <cstdint>

struct RValue;
struct RValueArray;

// The array held by slot, made writable by the running scope first: with copy-on-write on, an array
// of another scope that is shared is replaced in the slot by a clone of its own. Null for no array.
RValueArray* Array_ForWrite(RValue* slot);
// Sets the array's length. Growth reads as the number 0 and leaves room geometrically; a length past
// int32 or beyond memory raises a script error and leaves the array as it was (false). Shrinking
// releases the removed elements and keeps the block as room.
bool Array_Resize(RValueArray* array, int64_t newLength);
