// The value comparison shared by the data structures, the array searches, compiled switch statements,
// compiled code's comparisons and the value operations themselves.
#pragma once

#include <cmath>
#include <cstdint>

struct RValue;

// RValue_Compare of two reals or bools, by their doubles: 0 within epsilon (two infinities of one
// sign are equal), 1 for a NaN against anything else (0 when epsilon is 0), else the sign of the
// difference. The sorts' all-numbers paths call it too, so they order exactly as the general path.
inline int32_t DS_CompareReals(double lhs, double rhs, double epsilon) {
    double d = lhs - rhs;
    if (std::isnan(d)) d = std::isinf(lhs) && std::isinf(rhs) ? 0.0 : 2.0 * epsilon;
    if (std::isnan(d)) return 1;
    if (std::fabs(d) <= epsilon) return 0;
    return d < 0 ? -1 : 1;
}

// -1 less, 0 equal (numbers within epsilon), 1 greater or not equal, -2 for an undefined value
// against a number or object. raiseErrors lets string conversions and array use raise script errors;
// comparing an unset value always raises "Cannot compare unset variables".
int32_t RValue_Compare(const RValue* lhs, const RValue* rhs, bool raiseErrors, double epsilon);
