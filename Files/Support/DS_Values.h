// Values stored in data structures: the value comparison shared by the data structures, the array
// searches, compiled switch statements and compiled code's comparisons.
#pragma once

#include <cstdint>

struct RValue;

// -1 less, 0 equal (numbers within epsilon), 1 greater or not equal, -2 for an undefined value
// against a number or object. raiseErrors lets string conversions and array use raise script errors;
// comparing an unset value always raises "Cannot compare unset variables".
int32_t RValue_Compare(const RValue* lhs, const RValue* rhs, bool raiseErrors, double epsilon);
