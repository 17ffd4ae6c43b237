/*
 * Compares two tagged values by testing their pair of kinds against a chain of cases, the first
 * match deciding. Unset values come first, then number pairs, strings against numbers, strings,
 * arrays, undefined values and pointers, with a fixed answer for pairs left over. Pairs with a
 * real use the epsilon, while integer pairs compare exactly. A result of 1 may mean just "not
 * equal", so swapping the operands does not always flip the sign.
 */
#include "Files/Value/RValue_Compare.h"

#include <cmath>
#include <cstring>

#include "Files/Base/NumberCast.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

namespace {

// 0 when |d| <= epsilon, else the sign of d; a NaN difference gives 1.
int32_t EpsilonRule(double d, double epsilon) {
    if (std::isnan(d)) return 1;
    // The bound is inclusive: with epsilon 0.5, a difference of -0.5 gives 0 and -0.75 gives -1.
    if (std::fabs(d) <= epsilon) return 0;
    return d < 0 ? -1 : 1;
}

// Compares instead of subtracting, so extreme integers cannot overflow: -2147483648 against 1 is
// -1.
template <typename T> int32_t Order(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// Both kinds keep their number in val, which lets them be compared as doubles directly.
bool IsRealOrBool(int32_t k) {
    return k == VALUE_REAL || k == VALUE_BOOL;
}
bool IsInt32OrRef(int32_t k) {
    return k == VALUE_INT32 || k == VALUE_REF;
}
bool IsIntegral(int32_t k) {
    return k == VALUE_INT32 || k == VALUE_REF || k == VALUE_INT64;
}
// Kinds that an unset value cannot be compared with, and kinds that an array or undefined value
// meets as "a number or object".
bool IsUnsetPartner(int32_t k) {
    // String, ptr and undefined are not listed, so an unset value against one of them raises
    // nothing and reaches the final return of RValue_Compare.
    return k == VALUE_REAL || k == VALUE_ARRAY || k == VALUE_OBJECT || k == VALUE_INT32 || k == VALUE_INT64 ||
           k == VALUE_BOOL || k == VALUE_REF || k == VALUE_UNSET;
}
bool IsScalarOrObject(int32_t k) {
    return k == VALUE_REAL || k == VALUE_OBJECT || k == VALUE_INT32 || k == VALUE_INT64 || k == VALUE_BOOL ||
           k == VALUE_REF;
}

// A ref contributes only its v32 here, sign-extended to 64 bits.
int64_t IntegralValue(const RValue* v) {
    return (v->kind & KIND_MASK) == VALUE_INT64 ? v->v64 : int64_t(v->v32);
}

const char* Text(const RValue* v) {
    return RValue_StringText(v);
}

// String against a number; the string's number stands in the string's place. Returns the result,
// with sign already oriented for (lhs, rhs).
int32_t CompareStringWithNumber(const RValue* str, const RValue* num, bool stringOnLeft, bool raiseErrors,
                                double epsilon) {
    // A null text is parsed as the empty string.
    const char* text = Text(str) != nullptr ? Text(str) : "";
    int32_t numKind = num->kind & KIND_MASK;
    bool failed = false;
    if (numKind == VALUE_REAL) {
        double parsed = String_ToFloat(text, raiseErrors, &failed);
        // A failed conversion gives 1 whichever side the string is on, meaning "not equal" rather
        // than "greater".
        if (failed) return 1;
        double l = stringOnLeft ? parsed : num->val;
        double r = stringOnLeft ? num->val : parsed;
        double d = l - r;
        // Infinities of opposite sign subtract to an infinity, so a NaN from two infinities means
        // they have the same sign and are equal.
        if (std::isnan(d) && std::isinf(l) && std::isinf(r)) d = 0;
        return EpsilonRule(d, epsilon);
    }
    if (numKind == VALUE_BOOL) {
        bool parsed = String_ToBool(text, raiseErrors, &failed);
        if (failed) return 1;
        // Both sides are reduced to integers and compared exactly; epsilon plays no part for a
        // bool.
        int64_t b = Double_TruncToInt64(num->val);
        int64_t s = parsed ? 1 : 0;
        return stringOnLeft ? Order(s, b) : Order(b, s);
    }
    int64_t parsed = String_ToInt64(text, raiseErrors, &failed);
    if (failed) return 1;
    if (numKind == VALUE_INT64) return stringOnLeft ? Order(parsed, num->v64) : Order(num->v64, parsed);
    // For int32 and ref only the low 32 bits of the parsed number count: 4294967297 becomes 1 and
    // equals int32 1.
    int32_t s = int32_t(uint32_t(uint64_t(parsed)));
    return stringOnLeft ? Order(s, num->v32) : Order(num->v32, s);
}

} // namespace

int32_t RValue_Compare(const RValue* lhs, const RValue* rhs, bool raiseErrors, double epsilon) {
    int32_t kl = lhs->kind & KIND_MASK;
    int32_t kr = rhs->kind & KIND_MASK;

    // Two unset values also raise the error, and raiseErrors is not consulted. The 0 is what the
    // caller gets if QxError returns.
    if ((kl == VALUE_UNSET && IsUnsetPartner(kr)) || (kr == VALUE_UNSET && IsUnsetPartner(kl))) {
        QxError("Cannot compare unset variables");
        return 0;
    }
    if (IsRealOrBool(kl) && IsRealOrBool(kr)) return DS_CompareReals(lhs->val, rhs->val, epsilon);
    // A float has 24 significant bits, so int32 16777217 rounds to 16777216 and equals the real
    // 16777216.
    if ((kl == VALUE_REAL && IsInt32OrRef(kr)) || (IsInt32OrRef(kl) && kr == VALUE_REAL)) {
        // Compared in single precision. The sign of the difference is kept, so that an integer below a
        // real compares as less.
        float l = kl == VALUE_REAL ? Double_ToFloat(lhs->val) : float(lhs->v32);
        float r = kr == VALUE_REAL ? Double_ToFloat(rhs->val) : float(rhs->v32);
        return EpsilonRule(double(l - r), epsilon);
    }
    // An int64 is compared in double precision instead, so integers stay exact up to 2^53.
    if ((kl == VALUE_REAL && kr == VALUE_INT64) || (kl == VALUE_INT64 && kr == VALUE_REAL)) {
        double l = kl == VALUE_REAL ? lhs->val : double(lhs->v64);
        double r = kr == VALUE_REAL ? rhs->val : double(rhs->v64);
        return EpsilonRule(l - r, epsilon);
    }
    // The bool is converted to the integer's width and compared exactly, without epsilon.
    if (kl == VALUE_BOOL && IsIntegral(kr)) {
        if (kr == VALUE_INT64) return Order(Double_TruncToInt64(lhs->val), rhs->v64);
        return Order(Double_TruncToInt32(lhs->val), rhs->v32);
    }
    if (IsIntegral(kl) && kr == VALUE_BOOL) {
        if (kl == VALUE_INT64) return Order(lhs->v64, Double_TruncToInt64(rhs->val));
        return Order(lhs->v32, Double_TruncToInt32(rhs->val));
    }
    if (IsIntegral(kl) && IsIntegral(kr)) {
        // Two refs compare all 64 bits, so refs that share v32 but differ above it are unequal.
        // Against an int32 or int64, only the ref's v32 counts.
        if (kl == VALUE_REF && kr == VALUE_REF) return Order(lhs->v64, rhs->v64);
        if (IsInt32OrRef(kl) && IsInt32OrRef(kr)) return Order(lhs->v32, rhs->v32);
        return Order(IntegralValue(lhs), IntegralValue(rhs));
    }
    if (kl == VALUE_STRING && (IsRealOrBool(kr) || IsIntegral(kr)))
        return CompareStringWithNumber(lhs, rhs, true, raiseErrors, epsilon);
    if (kr == VALUE_STRING && (IsRealOrBool(kl) || IsIntegral(kl)))
        return CompareStringWithNumber(rhs, lhs, false, raiseErrors, epsilon);
    if (kl == VALUE_STRING && kr == VALUE_STRING) {
        const char* a = Text(lhs);
        const char* b = Text(rhs);
        // A null text equals another null or an empty text; against anything else the result is 1
        // on either side.
        if (a == nullptr || b == nullptr) {
            const char* other = a == nullptr ? b : a;
            return other == nullptr || other[0] == '\0' ? 0 : 1;
        }
        // Order is by byte value, so "B" sorts before "a". The sign is reduced to -1, 0 or 1
        // because strcmp promises no particular magnitude.
        int c = strcmp(a, b);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // Arrays are equal only when they share the same storage; equal contents in separate arrays
    // give 1, and so do two null arrays.
    if (kl == VALUE_ARRAY && kr == VALUE_ARRAY)
        return lhs->pArray != nullptr && lhs->pArray == rhs->pArray ? 0 : 1;
    // The answer is 1 even with raiseErrors off, so a quiet search simply sees a mismatch.
    if ((kl == VALUE_ARRAY && IsScalarOrObject(kr)) || (kr == VALUE_ARRAY && IsScalarOrObject(kl))) {
        if (raiseErrors) QxError("Illegal array use");
        return 1;
    }
    // An array value without storage counts as equal to undefined.
    if (kl == VALUE_ARRAY && kr == VALUE_UNDEFINED) return lhs->pArray == nullptr ? 0 : 1;
    if (kl == VALUE_UNDEFINED && kr == VALUE_ARRAY) return rhs->pArray == nullptr ? 0 : 1;
    if (kl == VALUE_UNDEFINED && kr == VALUE_UNDEFINED) return 0;
    if ((kl == VALUE_UNDEFINED && IsScalarOrObject(kr)) || (kr == VALUE_UNDEFINED && IsScalarOrObject(kl)))
        return -2;
    if ((kl == VALUE_OBJECT && kr == VALUE_OBJECT) || (kl == VALUE_PTR && kr == VALUE_PTR)) {
        // Equality is identity. Otherwise the address decides, and unlike with numbers the lower
        // address on the left gives 1.
        uintptr_t l = reinterpret_cast<uintptr_t>(lhs->ptr);
        uintptr_t r = reinterpret_cast<uintptr_t>(rhs->ptr);
        return l == r ? 0 : (l < r ? 1 : -1);
    }
    // Pairs not matched above, such as a string against a ptr, are never equal; only a real on the
    // left gives -1.
    return kl == VALUE_REAL ? -1 : 1;
}
