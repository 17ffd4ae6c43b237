// In-place operators on script values used by compiled game code (the virtual machine has its own
// handlers). The left operand is changed in place, the right one only read. Kinds an operator does
// not accept raise a script error and leave the left operand as it was.
#pragma once

#include <cstdint>

struct RValue;

// Tolerance of the runtime's numeric comparisons (the virtual machine's compare handlers, value
// comparisons and the animation step); math_set_epsilon changes it.
extern double g_MathEpsilon;

RValue* RValue_AddAssign(RValue* left, const RValue* right);
RValue* RValue_MulAssign(RValue* left, const RValue* right);
RValue* RValue_DivAssign(RValue* left, const RValue* right);
// result = left * n and result = left / x. result must hold a valid value: what it held is released
// (result may be left itself).
RValue* RValue_MulInt(RValue* result, const RValue* left, int32_t n);
RValue* RValue_DivReal(RValue* result, const RValue* left, double x);
// left < n by the runtime's value comparison with the current math epsilon.
bool RValue_LessInt(const RValue* left, int32_t n);
// "invalid type for %s lhs=%s (type=%d), rhs=%s (type=%d)".
void RValue_RaiseTypeError(const char* op, const RValue* left, const RValue* right);
