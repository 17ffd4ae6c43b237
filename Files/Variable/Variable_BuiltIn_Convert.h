// Conversions shared by the builtin variable rows: the number a setter takes, and the roundings it
// stores.
#pragma once

#include <cmath>
#include <cstdint>

#include "Files/Value/Conversions.h"
#include "Files/Value/RValue.h"

namespace builtin_rows {

// A real is taken as it is; any other kind through the value-to-real conversion (and its error).
inline double Number(const RValue* value) {
    return RValue_Kind(value) == VALUE_REAL ? value->val : RValue_ToReal(value);
}

// A double to int32 without undefined behaviour: values beyond the range saturate, NaN gives the
// lowest value (what the processor's conversion gives).
inline int32_t Saturate32(double d) {
    if (!(d >= -2147483648.0)) return INT32_MIN;
    if (d >= 2147483647.0) return INT32_MAX;
    return int32_t(d);
}

// Round to nearest, ties to even.
inline int32_t Round32(double d) {
    return Saturate32(std::nearbyint(d));
}
inline int32_t RoundNumber(const RValue* value) {
    return Round32(Number(value));
}
// Rounded through a 32-bit float.
inline int32_t RoundFloatNumber(const RValue* value) {
    return Round32(double(float(Number(value))));
}
inline float FloatNumber(const RValue* value) {
    return float(Number(value));
}

inline void SetFlag(uint32_t* flags, uint32_t bit, bool on) {
    if (on)
        *flags |= bit;
    else
        *flags &= ~bit;
}

} // namespace builtin_rows
