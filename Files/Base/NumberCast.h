// Conversions from double to the narrower types, giving what the x86-64 conversion instructions give
// for every input. The integer casts are undefined for NaN, infinities and values out of range, so
// those results are computed explicitly.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

// Truncation toward zero; NaN and values outside the int64 range give INT64_MIN (the processor's
// "integer indefinite" result).
inline int64_t Double_TruncToInt64(double d) {
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return INT64_MIN;
    return int64_t(d);
}

// Truncation toward zero to 32 bits; NaN and values outside the int32 range give INT32_MIN.
inline int32_t Double_TruncToInt32(double d) {
    if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
    return int32_t(d);
}

// Rounding to single precision; finite values beyond the float range round to the largest float or
// to an infinity as IEEE 754 rounding to nearest does. The plain cast is that rounding for every value:
// both compilers take the float range to run from -infinity to +infinity and convert as IEEE 754 says
// (neither sanitizer reports it), and it is one instruction on the drawing builtins' paths, where a
// range test per number cost more than the conversion.
inline float Double_ToFloat(double d) {
    return float(d);
}
