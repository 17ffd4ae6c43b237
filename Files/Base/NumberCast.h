// Conversions from double whose C++ casts are undefined for NaN, infinities and values out of range.
// They give what the x86-64 conversion instructions give, computed explicitly.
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
// to an infinity as IEEE 754 rounding to nearest does.
inline float Double_ToFloat(double d) {
    double magnitude = std::fabs(d);
    if (std::isfinite(d) && magnitude > double(FLT_MAX)) {
        constexpr double kOverflow = 0x1.ffffffp127; // FLT_MAX plus half a unit in the last place
        float f = magnitude >= kOverflow ? INFINITY : FLT_MAX;
        return d < 0 ? -f : f;
    }
    return float(d);
}
