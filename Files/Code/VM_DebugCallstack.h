// The script call stack as scripts and messages see it: the stack-trace chain of running compiled
// code, innermost first.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Depth debug_get_callstack reports without an argument.
constexpr int32_t kCallstackDefaultDepth = 100;

// debug_get_callstack ([maximum depth]): an array of min(maximum, depth) + 1 elements, element k the
// k-th record of the chain as "name" (no line) or "name:line+1", the last element the number 0. A
// negative maximum counts as 0.
void F_DebugGetCallstack(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The call stack text appended to messages: this runner adds none, so the empty text "".
const char* VM_GetCallstackText();
