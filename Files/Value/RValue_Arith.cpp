/*
 * Implements the in-place script operators +=, *= and /= on tagged values. Each operator switches
 * on the left operand's kind, brings the right one to a matching number, then writes payload and
 * kind back into the left value. An int32 meeting an int64 widens to int64, and an integer meeting
 * a real becomes a real. RValue_MulInt and RValue_DivReal first copy their operand into the result
 * and then run the operator on that copy, so their kind rules are the operators' own.
 */
#include "Files/Value/RValue_Arith.h"

#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RValue_Compare.h"
#include "Files/Value/StringBuilder.h"

double g_MathEpsilon = 0.00001;

namespace {

// Integer arithmetic wraps modulo 2^32 or 2^64; done on unsigned operands so it is defined.
int32_t Add32(int32_t a, int32_t b) {
    // Add32(2147483647, 1) gives -2147483648.
    return int32_t(uint32_t(a) + uint32_t(b));
}
int64_t Add64(int64_t a, int64_t b) {
    return int64_t(uint64_t(a) + uint64_t(b));
}
int32_t Mul32(int32_t a, int32_t b) {
    // 65536 * 65536 is 2^32, so the result is 0.
    return int32_t(uint32_t(a) * uint32_t(b));
}
int64_t Mul64(int64_t a, int64_t b) {
    return int64_t(uint64_t(a) * uint64_t(b));
}
// Truncating division; the most negative value divided by -1 gives itself instead of trapping.
int32_t Div32(int32_t a, int32_t b) {
    // Callers must rule out b == 0 beforehand. Otherwise the quotient drops its fraction: -7 / 2
    // gives -3.
    return b == -1 ? int32_t(0u - uint32_t(a)) : a / b;
}
int64_t Div64(int64_t a, int64_t b) {
    return b == -1 ? int64_t(0u - uint64_t(a)) : a / b;
}

// The right operand as a real: its payload when it is a real, else the conversion.
double AsReal(const RValue* v) {
    return (v->kind & KIND_MASK) == VALUE_REAL ? v->val : RValue_ToReal(v);
}

// Nothing held by v is released here, so a value that owns a reference must be freed first, as the
// string case of RValue_DivAssign does. The whole kind word is replaced, including bits outside
// KIND_MASK.
void SetReal(RValue* v, double d) {
    v->val = d;
    v->kind = VALUE_REAL;
}
void SetInt64(RValue* v, int64_t i) {
    v->v64 = i;
    v->kind = VALUE_INT64;
}

// A copy that takes its own reference; a copied ptr never owns its object.
void CopyInto(RValue* dst, const RValue* src) {
    dst->kind = src->kind;
    // Clearing the owned flag keeps two values from both claiming the same object.
    dst->flags = (src->kind & KIND_MASK) == VALUE_PTR ? (src->flags & ~RVALUE_FLAG_OWNED) : src->flags;
    // Only reference kinds need RValue_CopyPayload; for the others, copying the 64-bit payload
    // carries the number whichever member it was stored through.
    if (Kind_IsReference(src->kind))
        RValue_CopyPayload(dst, src);
    else
        dst->v64 = src->v64;
}

// result = a copy of src; what result held is released after the copy is taken, since src may be
// result itself.
void CopyOver(RValue* result, const RValue* src) {
    RValue copy;
    CopyInto(&copy, src);
    RValue_Destroy(result);
    *result = copy;
}

} // namespace

RValue* RValue_AddAssign(RValue* left, const RValue* right) {
    int32_t rightKind = right->kind & KIND_MASK;
    switch (left->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL: {
        // Taken before left is written, so x += x still reads the old value.
        double r = AsReal(right);
        SetReal(left, r + left->val);
        break;
    }
    case VALUE_STRING:
        // A string accepts only another string here; the other order, int32 += string, converts
        // the string to an integer below.
        if (rightKind == VALUE_STRING)
            RefString_Concat(left, right);
        else
            QxError("unable to add a number to string");
        break;
    case VALUE_INT32:
        if (rightKind == VALUE_INT64) {
            // Widening comes before the addition: int32 2147483647 plus int64 1 gives 2147483648
            // instead of wrapping.
            SetInt64(left, Add64(left->v32, right->v64));
        } else if (rightKind == VALUE_REAL) {
            SetReal(left, double(left->v32) + right->val);
        } else {
            // Any right kind other than int64 or real is converted to int32, so the sum stays
            // int32. RValue_MulAssign differs: there such a right operand makes the result real.
            int32_t r = RValue_ToInt32(right);
            left->v32 = Add32(left->v32, r);
        }
        break;
    case VALUE_INT64:
        if (rightKind == VALUE_REAL) {
            // A double holds integers exactly only up to 2^53, so larger int64 values may lose
            // their low bits here.
            SetReal(left, double(left->v64) + right->val);
        } else {
            int64_t r = RValue_ToInt64(right);
            left->v64 = Add64(left->v64, r);
        }
        break;
    default:
        RValue_RaiseTypeError("+=", left, right);
        break;
    }
    return left;
}

RValue* RValue_MulAssign(RValue* left, const RValue* right) {
    int32_t rightKind = right->kind & KIND_MASK;
    int32_t leftWord = left->kind;
    // Number times string repeats the string, with left receiving the result. The whole kind word
    // is compared, not the masked kind, so a left value with further bits set goes on to the
    // switch. A string on the left is not accepted and ends in the type error.
    if ((leftWord == VALUE_REAL || leftWord == VALUE_INT32 || leftWord == VALUE_INT64 ||
         leftWord == VALUE_BOOL) &&
        rightKind == VALUE_STRING) {
        String_Repeat(left, right);
        return left;
    }
    switch (leftWord & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL: {
        double r = AsReal(right);
        SetReal(left, left->val * r);
        break;
    }
    case VALUE_INT32:
        if (rightKind == VALUE_INT64) {
            SetInt64(left, Mul64(left->v32, right->v64));
        } else if (rightKind == VALUE_INT32) {
            // Two int32 operands stay int32 and wrap; there is no promotion to int64 on overflow.
            left->v32 = Mul32(left->v32, right->v32);
        } else {
            // Every right kind but the two integer ones gives a real: int32 3 times real 0.5
            // becomes 1.5.
            double r = AsReal(right);
            SetReal(left, double(left->v32) * r);
        }
        break;
    case VALUE_INT64:
        if (rightKind == VALUE_INT64) {
            left->v64 = Mul64(left->v64, right->v64);
        } else if (rightKind == VALUE_INT32) {
            left->v64 = Mul64(left->v64, right->v32);
        } else {
            double r = AsReal(right);
            SetReal(left, double(left->v64) * r);
        }
        break;
    default:
        RValue_RaiseTypeError("*=", left, right);
        break;
    }
    return left;
}

// Integer by integer truncates and raises an error on zero, leaving left as it was. Once a real is
// involved, division follows floating point: 7 / 2 gives 3 but 7 / 2.0 gives 3.5, and a zero
// divisor gives an infinity or NaN without an error.
RValue* RValue_DivAssign(RValue* left, const RValue* right) {
    int32_t rightKind = right->kind & KIND_MASK;
    switch (left->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
        if (rightKind == VALUE_PTR) {
            RValue_RaiseTypeError("/=", left, right);
        } else {
            double r = AsReal(right);
            SetReal(left, left->val / r);
        }
        break;
    case VALUE_STRING: {
        // A string on the left is turned into its number, and the result is a real.
        double l = RValue_ToReal(left);
        // Read before the string goes: the right operand may be this very value.
        double r = right == left ? l : AsReal(right);
        // The string must be released before SetReal overwrites the payload, or its reference
        // would be lost.
        RValue_Free(left);
        SetReal(left, l / r);
        break;
    }
    case VALUE_INT32:
        if (rightKind == VALUE_INT64) {
            if (right->v64 == 0) {
                QxError("divide by zero");
                break;
            }
            // The dividend is widened first, so int32 -2147483648 divided by int64 -1 gives
            // 2147483648, whereas the int32 branch below keeps -2147483648.
            SetInt64(left, Div64(left->v32, right->v64));
        } else if (rightKind == VALUE_INT32) {
            if (right->v32 == 0) {
                QxError("divide by zero");
                break;
            }
            left->v32 = Div32(left->v32, right->v32);
        } else {
            double r = AsReal(right);
            SetReal(left, double(left->v32) / r);
        }
        break;
    case VALUE_INT64:
        if (rightKind == VALUE_PTR) {
            RValue_RaiseTypeError("/=", left, right);
        } else if (rightKind == VALUE_INT64 || rightKind == VALUE_INT32) {
            // An int32 divisor is widened so that one zero test and one division serve both
            // integer kinds.
            int64_t r = rightKind == VALUE_INT64 ? right->v64 : int64_t(right->v32);
            if (r == 0) {
                QxError("divide by zero");
                break;
            }
            left->v64 = Div64(left->v64, r);
        } else {
            double r = AsReal(right);
            SetReal(left, double(left->v64) / r);
        }
        break;
    default:
        RValue_RaiseTypeError("/=", left, right);
        break;
    }
    return left;
}

// The right operand is an int32, so an int32 left stays int32 and wraps, while a string left
// raises the type error.
RValue* RValue_MulInt(RValue* result, const RValue* left, int32_t n) {
    CopyOver(result, left);
    RValue right;
    RValue_SetInt32(&right, n);
    return RValue_MulAssign(result, &right);
}

// The right operand is a real, so integers divide without truncation (7 by 2.0 gives 3.5) and x ==
// 0 raises no "divide by zero".
RValue* RValue_DivReal(RValue* result, const RValue* left, double x) {
    CopyOver(result, left);
    RValue right;
    RValue_SetReal(&right, x);
    return RValue_DivAssign(result, &right);
}

// Values within epsilon count as equal, hence not less: with the default epsilon, 4.999995 is not
// less than 5. An undefined left compares as -2, which is also not less. Because n is passed as a
// real, an int32 left takes the single-precision path of RValue_Compare.
bool RValue_LessInt(const RValue* left, int32_t n) {
    RValue right;
    RValue_SetReal(&right, double(n));
    return RValue_Compare(left, &right, true, g_MathEpsilon) == -1;
}

void RValue_RaiseTypeError(const char* op, const RValue* left, const RValue* right) {
    // Both builders must outlive the QxError call, which reads their text through plain pointers.
    StringBuilder lhs;
    StringBuilder rhs;
    StringBuilder_AppendRValue(&lhs, left);
    StringBuilder_AppendRValue(&rhs, right);
    QxError("invalid type for %s lhs=%s (type=%d), rhs=%s (type=%d)", op, lhs.Text(), left->kind & KIND_MASK,
            rhs.Text(), right->kind & KIND_MASK);
}
