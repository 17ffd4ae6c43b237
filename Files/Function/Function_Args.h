// Inline argument readers for the hottest builtins (drawing): a plain real converts in place and only
// other values go through the general accessors, which raise the same errors in the same order.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "Files/Base/NumberCast.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/RValue.h"

// Numbers a builtin reads, in the order it reads them (which shows only in the argument an error
// names first).
template <int Count> struct BuiltinFloatBlock { float v[Count]; };

// A real within float's range converts as it is; every other value (other kinds, NaN, infinities,
// numbers beyond float's range) goes through the accessor.
[[gnu::always_inline]] inline float BuiltinFloat(const RValue* a, int32_t i) {
    const RValue& v = a[i];
    if ((v.kind & KIND_MASK) == VALUE_REAL && std::fabs(v.val) <= double(std::numeric_limits<float>::max()))
        return float(v.val);
    return QxGetFloat(a, i);
}

template <int Count>
[[gnu::noinline, gnu::cold]] BuiltinFloatBlock<Count> BuiltinFloatsSlow(const RValue* a, int32_t first) {
    BuiltinFloatBlock<Count> f;
    for (int32_t i = 0; i < Count; ++i) f.v[i] = BuiltinFloat(a, first + i);
    return f;
}

[[gnu::always_inline]] inline bool BuiltinPlainReal(const RValue& v) {
    return ((v.kind & KIND_MASK) == VALUE_REAL) &
           (std::fabs(v.val) <= double(std::numeric_limits<float>::max()));
}

template <int Count, size_t... I>
[[gnu::always_inline]] inline BuiltinFloatBlock<Count> BuiltinFloatsUnrolled(const RValue* a, int32_t first,
                                                                             std::index_sequence<I...>) {
    if (__builtin_expect(!(int(BuiltinPlainReal(a[first + int32_t(I)])) & ...), 0))
        return BuiltinFloatsSlow<Count>(a, first);
    return BuiltinFloatBlock<Count>{{float(a[first + int32_t(I)].val)...}};
}

// Inlined so the numbers stay in registers (a returned block read back at once stalls the load).
// All plain reals (the usual call) take one branch for the lot; any other value sends the whole
// block through the accessors, one by one in order, so that errors name the same argument.
template <int Count>
[[gnu::always_inline]] inline BuiltinFloatBlock<Count> BuiltinFloats(const RValue* a, int32_t first = 0) {
    return BuiltinFloatsUnrolled<Count>(a, first, std::make_index_sequence<size_t(Count)>());
}

// A flag: a real (the usual literal) answers inline, as the accessor would.
[[gnu::always_inline]] inline bool BuiltinBool(const RValue* a, int32_t i) {
    const RValue& v = a[i];
    if ((v.kind & KIND_MASK) == VALUE_REAL) return v.val > 0.5;
    return QxGetBool(a, i);
}

template <size_t... I>
[[gnu::always_inline]] inline bool BuiltinRealsUnrolled(const RValue* a, int32_t first,
                                                        std::index_sequence<I...>) {
    static_assert(VALUE_REAL == 0, "the kinds are or-ed together");
    return ((a[first + int32_t(I)].kind | ...) & KIND_MASK) == VALUE_REAL;
}

// True when the Count values from first on are all reals (VALUE_REAL is 0, so one test covers them).
// Reals read without running script code; another kind may convert through a struct's own methods.
template <int Count> [[gnu::always_inline]] inline bool BuiltinReals(const RValue* a, int32_t first) {
    return BuiltinRealsUnrolled(a, first, std::make_index_sequence<size_t(Count)>());
}

// A real read as a whole number, as the accessor reads it: the low 32 bits of its 64-bit truncation.
[[gnu::always_inline]] inline int32_t BuiltinRealToInt32(double val) {
    return int32_t(uint32_t(uint64_t(Double_TruncToInt64(val))));
}

// A whole number such as a colour: a real truncates inline (BuiltinRealToInt32); other kinds go
// through the accessor.
[[gnu::always_inline]] inline int32_t BuiltinInt32(const RValue* a, int32_t i) {
    const RValue& v = a[i];
    if ((v.kind & KIND_MASK) == VALUE_REAL) return BuiltinRealToInt32(v.val);
    return QxGetInt32(a, i);
}

// The index of a resource argument: a reference of the expected type answers inline; every other
// value (plain numbers, other types, undefined) goes through the validated accessor without a
// validator, which converts or refuses it with the same messages.
[[gnu::always_inline]] inline int32_t BuiltinRef(const RValue* a, int32_t i, int32_t refType) {
    const RValue& v = a[i];
    if ((v.kind & KIND_MASK) == VALUE_REF && RValue_RefType(&v) == refType) return RValue_RefIndex(&v);
    return QxGetRefValidated(a, i, refType, nullptr, false, false);
}
