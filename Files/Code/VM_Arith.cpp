// Instruction handlers of the virtual machine: operators, conversion and comparison.
//
// A two-operand operator finds its right-hand operand on top of the stack (first type) and its
// left-hand operand below it (second type), pops both and pushes the result where the left one began.
// Each operand is reduced to a class (double, float, int32, int64, bool, string) from its raw type or,
// for a whole value, from its kind; the pair of classes picks the rule. When either type is a whole
// value the result is a whole value of the result class's kind, else a raw value of that class.
//
// The common pairs of add, sub, mul, div, rem and mod (two numbers in whole values, a number beside a
// raw int32 or double, two raw numbers: VMQuick::Arith) are decided before the general path, and give
// what it gives bit for bit; DoArithGeneral runs the general path alone, for the tests to compare. Strings read from the stack lose the stack's reference once used;
// the operands are held by a guard, so that a raised error (which unwinds) loses nothing either.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Files/Base/NumberCast.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Bytecode.h"
#include "Files/Code/VM_ErrorReport.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Code/VM_Quick.h"
#include "Files/Code/VM_Stack.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RValue_Arith.h"

namespace {

// Stack bytes by type (types above 6 take none).
constexpr int32_t kStackBytes[16] = {8, 4, 4, 8, 4, 16, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Operand classes.
enum Cls : int32_t { C_D, C_F, C_I, C_L, C_B, C_S, C_BAD };

// One classified operand. Only the member that goes with cls is set, so a reader must test cls
// first (AsReal and AsInt64 do). The string pointer is borrowed: the reference stays with the
// handler's Held, and an Operand must not be used after that Held is gone.
struct Operand {
    int32_t cls;
    double d;     // C_D
    float f;      // C_F
    int64_t l;    // C_I, C_B (sign-extended int32) and C_L
    RefString* s; // C_S
};

// The operands' values as they lay on the stack; what they hold is released when the handler is done
// with them, however it ends.
struct Held {
    // Slot 0 is the right-hand operand (top of the stack) and slot 1 the left-hand one;
    // StringArith relies on this order. The unary operators and DoConv use slot 0 alone.
    RValue v[2];
    // Undefined stands for an empty slot. Track fills a slot only for whole values and raw
    // strings, so the slot of a raw number stays undefined and Release passes over it.
    Held() {
        v[0].kind = VALUE_UNDEFINED;
        v[1].kind = VALUE_UNDEFINED;
    }
    ~Held() {
        Release(0);
        Release(1);
    }
    // A copy would hold the same references and release them a second time.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    // Keeps the value of type at `at` when it holds anything to release.
    void Track(int32_t i, uint32_t type, const uint8_t* at) {
        if (type == VM_TYPE_VARIABLE) {
            v[i] = VM_LoadValue(at);
        } else if (type == VM_TYPE_STRING) {
            // A raw string is only a pointer on the stack; wrapping it as a string-kinded value
            // lets Release and the string helpers treat it like a string that came in a whole
            // value.
            v[i].pRefString = VM_Load<RefString*>(at);
            v[i].flags = 0;
            v[i].kind = VALUE_STRING;
        }
    }
    // The handler has passed the value's reference on.
    void Forget(int32_t i) { v[i].kind = VALUE_UNDEFINED; }
    // Frees the value when its kind is one that holds something, then empties the slot, so that
    // releasing a slot twice, or by hand before the destructor, frees it once.
    void Release(int32_t i) {
        const int32_t k = v[i].kind & KIND_MASK;
        // The bound is tested before the shift, which keeps the shift count below 32 for any kind
        // that KIND_MASK lets through.
        if (k < 32 && ((VM_KIND_BITS_RELEASED >> k) & 1) != 0) RValue_Free(&v[i]);
        v[i].kind = VALUE_UNDEFINED;
    }
};

// What a two-operand operator says about its operands: the texts for arrays, pointers, undefined and
// other kinds, right-hand operand then left-hand operand; a pair without a rule; a string that does
// not parse (and the right-hand variable's variant); a zero divisor.
struct OpTexts {
    // Classify indexes these by position: 0 for an array, 1 for a pointer, 2 for undefined, 3 for
    // any other kind without a class. A new table must keep that order.
    const char* right[4];
    const char* left[4];
    const char* noRule;
    const char* badString;
    // Null for the operators that use badString for both sides; Binary then falls back to
    // badString. Where it is set, it serves only a right operand whose type is a whole value.
    const char* badStringRightVariable;
    const char* divideByZero;
};

// The prefix is joined to each text by literal concatenation, so it must be a string literal: the
// prefix "DoAdd :1: " gives "DoAdd :1: illegal array use" as entry 0.
#define QX_OPERAND_TEXTS(prefix)                                                                             \
    {                                                                                                        \
        prefix "illegal array use", prefix "illegal pointer use", prefix "undefined value",                  \
            prefix "Malformed variable"                                                                      \
    }
#define QX_BAD_STRING(name) name " :: Execution Engine - Cannot operate on string type"

// The bad-string texts are null because Binary hands every string operand of add to StringArith
// and never parses it through ParseToReal; mul has null there for the same reason.
constexpr OpTexts kAddTexts = {QX_OPERAND_TEXTS("DoAdd :1: "),
                               QX_OPERAND_TEXTS("DoAdd :2: "),
                               "DoAdd :: Execution Error",
                               nullptr,
                               nullptr,
                               nullptr};
constexpr OpTexts kSubTexts = {QX_OPERAND_TEXTS("DoSub :1: "),
                               QX_OPERAND_TEXTS("DoSub :2: "),
                               "DoSub:: Execution Error",
                               QX_BAD_STRING("DoSub"),
                               nullptr,
                               nullptr};
// Written out rather than built with the macro: these texts carry no operator prefix, and the two
// sides differ in their first entry.
constexpr OpTexts kMulTexts = {
    {"illegal array use", "illegal pointer use", "undefined value", "Variable is malformed"},
    {"Variable is malformed", "illegal pointer use", "undefined value", "Variable is malformed"},
    "DoMul :: Execution Error",
    nullptr,
    nullptr,
    nullptr};
// Div and rem are the two operators with a text of their own for an unparsable string in a
// right-hand whole value ("DoDiv :1:" against "DoDiv" for the other cases).
constexpr OpTexts kDivTexts = {QX_OPERAND_TEXTS("DoDiv :1: "), QX_OPERAND_TEXTS("DoDiv :2: "),
                               "DoDiv :: Execution Error",     QX_BAD_STRING("DoDiv"),
                               QX_BAD_STRING("DoDiv :1:"),     "DoDiv :: Divide by zero"};
constexpr OpTexts kRemTexts = {QX_OPERAND_TEXTS("DoRem :1: "), QX_OPERAND_TEXTS("DoRem :2: "),
                               "DoRem :: Execution Error",     QX_BAD_STRING("DoRem"),
                               QX_BAD_STRING("DoRem :1:"),     "DoRem :: Divide by zero"};
constexpr OpTexts kModTexts = {QX_OPERAND_TEXTS("DoMod :1: "),
                               QX_OPERAND_TEXTS("DoMod :2: "),
                               "DoMod :: Execution Error",
                               QX_BAD_STRING("DoMod"),
                               nullptr,
                               "DoMod :: Divide by zero"};
constexpr OpTexts kAndTexts = {QX_OPERAND_TEXTS("DoAnd :1: "),
                               QX_OPERAND_TEXTS("DoAnd :2: "),
                               "DoAnd :: Execution Error",
                               QX_BAD_STRING("DoAnd"),
                               nullptr,
                               nullptr};
constexpr OpTexts kOrTexts = {QX_OPERAND_TEXTS("DoOr :1: "),
                              QX_OPERAND_TEXTS("DoOr :2: "),
                              "DoOr :: Execution Error",
                              QX_BAD_STRING("DoOr"),
                              nullptr,
                              nullptr};
constexpr OpTexts kXorTexts = {QX_OPERAND_TEXTS("DoXor :1: "),
                               QX_OPERAND_TEXTS("DoXor :2: "),
                               "DoXor :: Execution Error",
                               QX_BAD_STRING("DoXor"),
                               nullptr,
                               nullptr};
constexpr OpTexts kShlTexts = {QX_OPERAND_TEXTS("DoShl :: "),
                               QX_OPERAND_TEXTS("DoShl :2: "),
                               "DoShl :: Execution Error",
                               QX_BAD_STRING("DoShl"),
                               nullptr,
                               nullptr};
constexpr OpTexts kShrTexts = {QX_OPERAND_TEXTS("DoShr :1: "),
                               QX_OPERAND_TEXTS("DoShr :2: "),
                               "DoShr :: Execution Error",
                               QX_BAD_STRING("DoShr"),
                               nullptr,
                               nullptr};

#undef QX_OPERAND_TEXTS
#undef QX_BAD_STRING

using namespace VMQuick;

// Called with the template's operator, so each instantiation of the code below reads one fixed
// table.
constexpr const OpTexts& TextsOf(Op op) {
    switch (op) {
    case OP_ADD:
        return kAddTexts;
    case OP_SUB:
        return kSubTexts;
    case OP_MUL:
        return kMulTexts;
    case OP_DIV:
        return kDivTexts;
    case OP_REM:
        return kRemTexts;
    case OP_MOD:
        return kModTexts;
    case OP_AND:
        return kAndTexts;
    case OP_OR:
        return kOrTexts;
    case OP_XOR:
        return kXorTexts;
    case OP_SHL:
        return kShlTexts;
    case OP_SHR:
        return kShrTexts;
    }
    // Reached only by an operator without a case above. Each operator the handlers instantiate has
    // one; a new operator needs its own case, or it would report its errors with the texts of add.
    return kAddTexts;
}

// Integer arithmetic wraps, and the most negative value divided by -1 with it (Wrap32, Div32 and the
// others: VM_Quick.h).

inline const char* TextOf(const RefString* s) {
    // A null string and a string with null text both read as the empty text, so the parsers always
    // get a valid pointer.
    return s != nullptr && s->m_text != nullptr ? s->m_text : "";
}

// The result of a failed operation: the execution ends at its next instruction (the error was
// suppressed), so only a harmless value is left where the result would be.
uint8_t* Failed(uint8_t* base) {
    // Base is the address just past the operands. The undefined value takes 16 bytes whatever the
    // operator would have pushed: after two raw int32 (base is sp + 8) the new stack pointer is sp
    // - 8.
    RValue undefined;
    RValue_SetUndefined(&undefined);
    VM_StoreValue(base - 16, undefined);
    return base - 16;
}

// Pushes a result of class cls below base: a whole value when asVariable, else raw.
inline uint8_t* PushResult(uint8_t* base, bool asVariable, int32_t cls, double d, int64_t l, RefString* s) {
    // Only the argument that belongs to cls is read: d for a double, l for the integers and bool,
    // s for a string. The string's reference passes to the stack, so the caller must own one and
    // must not release it afterwards. Returns the new stack pointer.
    if (asVariable) {
        RValue r;
        switch (cls) {
        case C_D:
            RValue_SetReal(&r, d);
            break;
        case C_I:
            RValue_SetInt32(&r, int32_t(l));
            break;
        case C_L:
            RValue_SetInt64(&r, l);
            break;
        case C_B:
            RValue_SetBool(&r, l != 0);
            break;
        // Taken for strings. A class without a case above must not be passed here, since s would
        // then be stored as a string.
        default:
            r.pRefString = s;
            r.flags = 0;
            r.kind = VALUE_STRING;
            break;
        }
        VM_StoreValue(base - 16, r);
        return base - 16;
    }
    // A raw result takes 8 bytes as a double, int64 or string and 4 as an int32 or bool. Two raw
    // int32 at sp have base sp + 8, so their int32 sum lands at sp + 4.
    switch (cls) {
    case C_D:
        VM_Store<double>(base - 8, d);
        return base - 8;
    case C_L:
        VM_Store<int64_t>(base - 8, l);
        return base - 8;
    case C_S:
        VM_Store<RefString*>(base - 8, s);
        return base - 8;
    default:
        VM_Store<int32_t>(base - 4, int32_t(l));
        return base - 4;
    }
}

// Classifies the operand of type at `at`. A whole value of a kind without a class raises the side's
// text and gives false.
bool Classify(uint32_t type, const uint8_t* at, Operand* o, const char* const texts[4], VMExec* exec) {
    // Reads the operand without changing the stack or taking a reference. A false return means the
    // error has been raised already and the caller only has to leave a failed result.
    switch (type) {
    case VM_TYPE_DOUBLE:
        o->cls = C_D;
        o->d = VM_Load<double>(at);
        return true;
    case VM_TYPE_FLOAT:
        // A float gets a class that no two-operand rule accepts: the class tests in StringArith,
        // NumberArith's caller, Bitwise and Shift all leave it out, so such an operator ends in
        // its noRule text. DoConv does convert floats.
        o->cls = C_F;
        o->f = VM_Load<float>(at);
        return true;
    case VM_TYPE_INT32:
        o->cls = C_I;
        o->l = VM_Load<int32_t>(at);
        return true;
    case VM_TYPE_INT64:
        o->cls = C_L;
        o->l = VM_Load<int64_t>(at);
        return true;
    case VM_TYPE_BOOL:
        o->cls = C_B;
        o->l = VM_Load<int32_t>(at);
        return true;
    case VM_TYPE_STRING:
        o->cls = C_S;
        o->s = VM_Load<RefString*>(at);
        return true;
    case VM_TYPE_VARIABLE: {
        const RValue v = VM_LoadValue(at);
        switch (v.kind & KIND_MASK) {
        case VALUE_REAL:
        // A bool in a whole value keeps its number as a double and so counts as a double. A raw
        // bool has class C_B instead, which the arithmetic operators and shifts refuse and the
        // bitwise ones treat as a truth value.
        case VALUE_BOOL:
            o->cls = C_D;
            o->d = v.val;
            return true;
        case VALUE_STRING:
            o->cls = C_S;
            o->s = v.pRefString;
            return true;
        case VALUE_INT32:
            o->cls = C_I;
            o->l = v.v32;
            return true;
        case VALUE_INT64:
            o->cls = C_L;
            o->l = v.v64;
            return true;
        case VALUE_ARRAY:
            // The texts are read only for whole values. DoConv can therefore pass null for them,
            // since it sorts whole values out itself before it calls here.
            VM_Error(exec, "%s", texts[0]);
            return false;
        case VALUE_PTR:
            VM_Error(exec, "%s", texts[1]);
            return false;
        case VALUE_UNDEFINED:
            VM_Error(exec, "%s", texts[2]);
            return false;
        default:
            VM_Error(exec, "%s", texts[3]);
            return false;
        }
    }
    default:
        // An unknown type raises nothing here. The answer is true with C_BAD, and the caller tests
        // for that class and raises its own text once.
        o->cls = C_BAD;
        return true;
    }
}

// A string operand parsed as a number becomes class d; false after the errors of a text that does
// not parse.
bool ParseToReal(Operand* o, const char* badString, VMExec* exec) {
    bool failed = false;
    // The second argument asks the parser to raise its own conversion error, as the ordering tests
    // in CompareStringWithNumber do; badString is then raised after it.
    const double d = String_ToFloat(TextOf(o->s), true, &failed);
    if (failed) {
        VM_Error(exec, "%s", badString);
        return false;
    }
    // From here the operand passes as an ordinary double, so the rules for numbers need no string
    // case. The string itself is still released by the caller's Held.
    o->cls = C_D;
    o->d = d;
    return true;
}

// For operands of class double, int32, int64 or bool only. An int64 beyond 2^53 is rounded:
// 9007199254740993 becomes 9007199254740992.
inline double AsReal(const Operand& o) {
    return o.cls == C_D ? o.d : double(o.l);
}

// Add, sub and mul of two classes among d, i, l (RealOp and Int32Op: VM_Quick.h).
template <Op OP> inline int64_t Int64Op(int64_t a, int64_t b) {
    // The work is done on unsigned values, where overflow wraps by definition: the largest int64
    // plus 1 gives the smallest. Any operator other than add and sub falls through to the product,
    // so this must be instantiated for add, sub and mul only.
    if constexpr (OP == OP_ADD) return Wrap64(uint64_t(a) + uint64_t(b));
    if constexpr (OP == OP_SUB) return Wrap64(uint64_t(a) - uint64_t(b));
    return Wrap64(uint64_t(a) * uint64_t(b));
}

// The string rules of add and mul; the result goes below base. Any other pair with a string is the
// handler's execution error.
template <Op OP>
uint8_t* StringArith(uint8_t* base, bool asVariable, Operand& l, Operand& r, Held& held, VMExec* exec) {
    const OpTexts& t = TextsOf(OP);
    // The string must be on the right unless both are strings. For add the left side may be a
    // string, double, int32 or int64; for mul only a double or int32. So 5 + "3" has a rule and
    // "3" + 5 has none.
    if (r.cls != C_S || (l.cls != C_S && l.cls != C_D && l.cls != C_I && l.cls != C_L) ||
        (OP == OP_MUL && l.cls != C_D && l.cls != C_I)) {
        VM_Error(exec, "%s", t.noRule);
        return Failed(base);
    }
    if constexpr (OP == OP_MUL) {
        // String repetition: n is the left operand (a double truncated to int32).
        RValue count;
        if (l.cls == C_D)
            RValue_SetReal(&count, l.d);
        else
            RValue_SetInt32(&count, int32_t(l.l));
        // The count goes in and the repeated string comes out in the same value. The repeated text
        // is only read from held slot 0, whose reference is released on return.
        String_Repeat(&count, &held.v[0]);
        // Anything but a string left in count is taken as a failed repetition.
        if ((count.kind & KIND_MASK) != VALUE_STRING) return Failed(base);
        return PushResult(base, asVariable, C_S, 0, 0, count.pRefString);
    } else {
        if (l.cls == C_S) {
            // The left string's reference goes into the join, which releases it.
            RValue joined = held.v[1];
            // joined holds the same reference as slot 1, not a second one. The slot has to be
            // emptied before the join, which releases that reference; otherwise an error that
            // unwinds from there would release it again.
            held.Forget(1);
            RefString_Concat(&joined, &held.v[0]);
            return PushResult(base, asVariable, C_S, 0, 0, joined.pRefString);
        }
        // A number on the left makes add numeric: the text is parsed in the way the number's class
        // asks, and a text that does not parse counts as 0.
        bool failed = false;
        if (l.cls == C_D) {
            const double parsed = String_ToFloat(TextOf(r.s), true, &failed);
            // The parsed number loses its fraction before the addition, while the left operand
            // keeps its own: 1.5 + "2.7" gives 1.5 + 2 = 3.5.
            return PushResult(base, asVariable, C_D, l.d + double(Double_TruncToInt32(failed ? 0 : parsed)),
                              0, nullptr);
        }
        // Beside an int32 the parsed int64 is cut to its low 32 bits and the sum wraps in 32 bits;
        // beside an int64 the full value is used.
        int64_t parsed = String_ToInt64(TextOf(r.s), true, &failed);
        if (failed) parsed = 0;
        if (l.cls == C_I)
            return PushResult(base, asVariable, C_I, 0, Int32Op<OP_ADD>(int32_t(l.l), int32_t(parsed)),
                              nullptr);
        return PushResult(base, asVariable, C_L, 0, Int64Op<OP_ADD>(l.l, parsed), nullptr);
    }
}

// The arithmetic pairs of add, sub, mul, div, rem and mod over d, i and l.
template <Op OP>
uint8_t* NumberArith(uint8_t* base, bool asVariable, const Operand& l, const Operand& r, VMExec* exec) {
    const OpTexts& t = TextsOf(OP);
    // One double operand is enough to leave the integer rules. For add, sub, mul, div and mod the
    // result is then a double; rem has one exception, an int64 divisor.
    if (l.cls == C_D || r.cls == C_D) {
        if constexpr (OP == OP_REM) {
            // The divisor is tested after truncation, because rem divides whole numbers: a divisor
            // of 0.5 truncates to 0 and raises the error, although mod accepts it.
            if (r.cls == C_D ? Double_TruncToInt32(r.d) == 0 : r.l == 0) {
                VM_Error(exec, "%s", t.divideByZero);
                return Failed(base);
            }
            if (l.cls == C_D) {
                // Rem yields the whole quotient, not what is left over: 7.9 by 2.9 is cut to 7 and
                // 2 and gives 3.0.
                const int64_t a = Double_TruncToInt64(l.d);
                const int64_t b = r.cls == C_D ? Double_TruncToInt64(r.d) : r.l;
                // An int64 divisor decides the result's class even though the left operand is a
                // double.
                if (r.cls == C_L) return PushResult(base, asVariable, C_L, 0, Div64(a, b), nullptr);
                return PushResult(base, asVariable, C_D, double(Div64(a, b)), 0, nullptr);
            }
            // An int32 dividend is divided in 32 bits and an int64 one, below, in 64; in both
            // cases the divisor is a double, since a double dividend has been dealt with above.
            if (l.cls == C_I)
                return PushResult(base, asVariable, C_D,
                                  double(Div32(int32_t(l.l), Double_TruncToInt32(r.d))), 0, nullptr);
            return PushResult(base, asVariable, C_D, double(Div64(l.l, Double_TruncToInt64(r.d))), 0,
                              nullptr);
        } else if constexpr (OP == OP_MOD) {
            // Mod works on the fractions too, so a double divisor counts as zero only when it is
            // closer to 0 than 1e-10; an integer divisor must be exactly 0.
            if (r.cls == C_D ? std::fabs(r.d) < 1e-10 : r.l == 0) {
                VM_Error(exec, "%s", t.divideByZero);
                return Failed(base);
            }
            // fmod gives the result the sign of the left operand: 7.25 by 0.5 gives 0.25, and -7.5
            // by 2 gives -1.5.
            return PushResult(base, asVariable, C_D, std::fmod(AsReal(l), AsReal(r)), 0, nullptr);
        } else {
            // Add, sub, mul and div over at least one double. Unlike rem and mod, div makes no
            // test for a zero divisor on this branch; the divisor goes to RealOp as it is.
            return PushResult(base, asVariable, C_D, RealOp<OP>(AsReal(l), AsReal(r)), 0, nullptr);
        }
    }
    // With integers on both sides, one int64 widens the operation and its result to 64 bits; two
    // int32 stay in 32.
    const bool wide = l.cls == C_L || r.cls == C_L;
    if constexpr (OP == OP_DIV || OP == OP_REM || OP == OP_MOD) {
        // This test must come before the divisions below, as integer division by zero is undefined
        // in C++.
        if (r.l == 0) {
            VM_Error(exec, "%s", t.divideByZero);
            return Failed(base);
        }
        if (wide) {
            // Div and rem share the whole quotient here, and only mod takes the remainder: 7 by 2
            // gives 3, 3 and 1.
            const int64_t v = OP == OP_MOD ? Mod64(l.l, r.l) : Div64(l.l, r.l);
            return PushResult(base, asVariable, C_L, 0, v, nullptr);
        }
        const int32_t a = int32_t(l.l), b = int32_t(r.l);
        return PushResult(base, asVariable, C_I, 0, OP == OP_MOD ? Mod32(a, b) : Div32(a, b), nullptr);
    } else {
        if (wide) return PushResult(base, asVariable, C_L, 0, Int64Op<OP>(l.l, r.l), nullptr);
        return PushResult(base, asVariable, C_I, 0, Int32Op<OP>(int32_t(l.l), int32_t(r.l)), nullptr);
    }
}

// Any operator other than and and or falls through to xor, so only the three bitwise operators may
// instantiate this.
template <Op OP> inline int64_t BitOp(int64_t a, int64_t b) {
    if constexpr (OP == OP_AND) return a & b;
    if constexpr (OP == OP_OR) return a | b;
    return a ^ b;
}

// Doubles lose their fraction; every other class hands over l as it is, a bool included. Strings
// and floats must be ruled out before the call.
inline int64_t AsInt64(const Operand& o) {
    return o.cls == C_D ? Double_TruncToInt64(o.d) : o.l;
}

// and, or, xor over d, i, l and b.
template <Op OP>
uint8_t* Bitwise(uint8_t* base, bool asVariable, const Operand& l, const Operand& r, VMExec* exec) {
    // The cases below are tried in order and the first that fits decides the result's class: two
    // bools, then any int64, then any double, then two int32. The order matters for mixed pairs,
    // as an int64 beside a double gives an int64.
    const OpTexts& t = TextsOf(OP);
    auto integral = [](int32_t c) { return c == C_D || c == C_I || c == C_L || c == C_B; };
    if (!integral(l.cls) || !integral(r.cls)) {
        VM_Error(exec, "%s", t.noRule);
        return Failed(base);
    }
    if (l.cls == C_B && r.cls == C_B) {
        // Two raw bools are combined by truth, not by bits: stored values 2 and 1 give true under
        // and, although 2 & 1 is 0.
        const bool a = l.l != 0, b = r.l != 0;
        const bool v = OP == OP_AND ? (a && b) : OP == OP_OR ? (a || b) : (a != b);
        return PushResult(base, asVariable, C_B, 0, v ? 1 : 0, nullptr);
    }
    if (l.cls == C_L || r.cls == C_L)
        return PushResult(base, asVariable, C_L, 0, BitOp<OP>(AsInt64(l), AsInt64(r)), nullptr);
    if (l.cls == C_D || r.cls == C_D) {
        // A bool beside a double is accepted by and and or, but has no rule in xor. Beside an
        // int64 (above) all three operators accept it.
        const bool mixedBool = l.cls == C_B || r.cls == C_B;
        if (OP == OP_XOR && mixedBool) {
            VM_Error(exec, "%s", t.noRule);
            return Failed(base);
        }
        int64_t a = AsInt64(l), b = AsInt64(r);
        // In or, a bool beside a double counts as 1 only when it is exactly 1.
        if (OP == OP_OR) {
            // For example, 4.0 or a bool stored as 3 leaves 4.0, because the 3 counts as 0. And
            // does not come through here and uses the stored value.
            if (l.cls == C_B) a = l.l == 1 ? 1 : 0;
            if (r.cls == C_B) b = r.l == 1 ? 1 : 0;
        }
        return PushResult(base, asVariable, C_D, double(BitOp<OP>(a, b)), 0, nullptr);
    }
    // Both values were sign-extended when loaded, so the low 32 bits of the 64-bit result equal
    // what a 32-bit operation would give.
    if (l.cls == C_I && r.cls == C_I)
        return PushResult(base, asVariable, C_I, 0, int32_t(BitOp<OP>(l.l, r.l)), nullptr);
    // What is left is a raw bool beside an int32, for which no bitwise operator has a rule.
    VM_Error(exec, "%s", t.noRule);
    return Failed(base);
}

// shl and shr: the right operand is the count, 5 bits of it in 32-bit shifts, 6 otherwise; shr masks its
// result with 0x7FF...F when the immediate is negative.
template <Op OP>
uint8_t* Shift(uint8_t* base, bool asVariable, uint32_t word, const Operand& l, const Operand& r,
               VMExec* exec) {
    const OpTexts& t = TextsOf(OP);
    auto shiftable = [](int32_t c) { return c == C_D || c == C_I || c == C_L; };
    if (!shiftable(l.cls) || !shiftable(r.cls)) {
        VM_Error(exec, "%s", t.noRule);
        return Failed(base);
    }
    // The immediate is the low 16 bits of the word, read as signed. Only shr uses the masks made
    // from it; shl ignores the flag.
    const bool clearTop = int16_t(word & 0xFFFF) < 0;
    const uint32_t mask32 = clearTop ? 0x7FFFFFFFu : 0xFFFFFFFFu;
    const uint64_t mask64 = clearTop ? 0x7FFFFFFFFFFFFFFFull : ~0ull;
    const int64_t count = AsInt64(r);
    // The width follows the left operand unless the count is an int64. A double count still shifts
    // in 32 bits and only turns the result into a double: int32 1 shl 33.0 uses a count of 33 & 31
    // = 1 and gives 2.0.
    if (l.cls == C_I && r.cls != C_L) {
        const int32_t a = int32_t(l.l);
        const uint32_t c = uint32_t(count) & 31;
        if constexpr (OP == OP_SHL) {
            // Shifted as unsigned, so a negative value or bits pushed out at the top wrap instead
            // of overflowing.
            const int32_t v = Wrap32(uint32_t(a) << c);
            return r.cls == C_D ? PushResult(base, asVariable, C_D, double(v), 0, nullptr)
                                : PushResult(base, asVariable, C_I, 0, v, nullptr);
        } else {
            // The shift copies the sign bit and the mask then clears the top one: -8 shr 1 is -4
            // (0xFFFFFFFC), and with a negative immediate 0x7FFFFFFC, which is 2147483644.
            const uint32_t v = uint32_t(a >> c) & mask32;
            return r.cls == C_D ? PushResult(base, asVariable, C_D, double(v), 0, nullptr)
                                : PushResult(base, asVariable, C_I, 0, int32_t(v), nullptr);
        }
    }
    // The 64-bit case: a double left operand is truncated first, so 1.0 shl 33 gives 8589934592.0,
    // and a count of 65 shifts by 65 & 63 = 1.
    const int64_t a = AsInt64(l);
    const uint32_t c = uint32_t(count) & 63;
    // A double on either side gives a double (but an int32 with an int64 count gives an int64).
    const bool real = l.cls == C_D || r.cls == C_D;
    if constexpr (OP == OP_SHL) {
        const int64_t v = Wrap64(uint64_t(a) << c);
        return real ? PushResult(base, asVariable, C_D, double(v), 0, nullptr)
                    : PushResult(base, asVariable, C_L, 0, v, nullptr);
    } else {
        const uint64_t v = uint64_t(a >> c) & mask64;
        return real ? PushResult(base, asVariable, C_D, double(v), 0, nullptr)
                    : PushResult(base, asVariable, C_L, 0, int64_t(v), nullptr);
    }
}

// The general path of every two-operand operator but set.
template <Op OP> uint8_t* Binary(uint32_t word, uint8_t* sp, VMExec* exec) {
    // Finds the operands from the two types, classifies them, and hands the pair to the rule of
    // the operator's family. Each way out leaves one result below base and lets held release what
    // the operands held.
    const OpTexts& t = TextsOf(OP);
    const uint32_t t1 = VM_FirstType(word), t2 = VM_SecondType(word);
    uint8_t* const rightAt = sp;
    // The sizes of the types give the layout: with an int32 on the right and a whole value on the
    // left, leftAt is sp + 4 and base is sp + 20, so the 16-byte result goes to sp + 4.
    uint8_t* const leftAt = sp + kStackBytes[t1];
    uint8_t* const base = leftAt + kStackBytes[t2];
    // Decided by the operand types in the word, not by the kinds found: two whole values that hold
    // int32 give a whole value of int32 kind.
    const bool asVariable = t1 == VM_TYPE_VARIABLE || t2 == VM_TYPE_VARIABLE;
    Held held;
    // Both operands are tracked before either is classified, so an error about the first still
    // releases the second.
    held.Track(0, t1, rightAt);
    held.Track(1, t2, leftAt);
    Operand r, l;
    // The right operand is classified first; when both are unusable, its error is the one raised.
    if (!Classify(t1, rightAt, &r, t.right, exec) || !Classify(t2, leftAt, &l, t.left, exec))
        return Failed(base);
    if (r.cls == C_BAD || l.cls == C_BAD) {
        VM_Error(exec, "%s", t.noRule);
        return Failed(base);
    }
    // Add and mul have rules of their own for strings. Every other operator parses its strings to
    // doubles and goes on as with numbers: "10" minus int32 4 gives 6.0.
    if (r.cls == C_S || l.cls == C_S) {
        if constexpr (OP == OP_ADD || OP == OP_MUL) {
            return StringArith<OP>(base, asVariable, l, r, held, exec);
        } else {
            const char* rightText = t.badStringRightVariable != nullptr && t1 == VM_TYPE_VARIABLE
                                        ? t.badStringRightVariable
                                        : t.badString;
            if (r.cls == C_S && !ParseToReal(&r, rightText, exec)) return Failed(base);
            if (l.cls == C_S && !ParseToReal(&l, t.badString, exec)) return Failed(base);
        }
    }
    if constexpr (OP == OP_AND || OP == OP_OR || OP == OP_XOR) {
        return Bitwise<OP>(base, asVariable, l, r, exec);
    } else if constexpr (OP == OP_SHL || OP == OP_SHR) {
        return Shift<OP>(base, asVariable, word, l, r, exec);
    } else {
        // Strings are gone by now; this turns away floats and raw bools, so that NumberArith can
        // assume a double, int32 or int64 on each side.
        auto arithmetic = [](int32_t c) { return c == C_D || c == C_I || c == C_L; };
        if (!arithmetic(l.cls) || !arithmetic(r.cls)) {
            VM_Error(exec, "%s", t.noRule);
            return Failed(base);
        }
        return NumberArith<OP>(base, asVariable, l, r, exec);
    }
}

// The quick path returns null for pairs it does not decide. Binary then reads the operands again
// from the same sp, so the quick path must leave the stack untouched whenever it declines.
template <Op OP> inline uint8_t* Operator(uint32_t word, uint8_t* sp, VMExec* exec) {
    if (uint8_t* done = Arith<OP>(word, sp)) return done;
    return Binary<OP>(word, sp, exec);
}

} // namespace

// Each handler fixes the operator as a template argument and returns the new stack pointer.
// DoArithGeneral recognises the handlers by address, so a new two-operand operator needs a line
// there as well, or it would run there with its quick path.
uint8_t* DoMul(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return Operator<OP_MUL>(word, sp, exec);
}
uint8_t* DoDiv(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return Operator<OP_DIV>(word, sp, exec);
}
uint8_t* DoRem(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return Operator<OP_REM>(word, sp, exec);
}
uint8_t* DoMod(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return Operator<OP_MOD>(word, sp, exec);
}
uint8_t* DoAdd(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return Operator<OP_ADD>(word, sp, exec);
}
uint8_t* DoSub(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return Operator<OP_SUB>(word, sp, exec);
}
uint8_t* DoAnd(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return Operator<OP_AND>(word, sp, exec);
}
uint8_t* DoOr(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return Operator<OP_OR>(word, sp, exec);
}
uint8_t* DoXor(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return Operator<OP_XOR>(word, sp, exec);
}
uint8_t* DoShl(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return Operator<OP_SHL>(word, sp, exec);
}
uint8_t* DoShr(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    return Operator<OP_SHR>(word, sp, exec);
}

// Looks up the handler the word would run and calls that operator's Binary directly, skipping
// Arith. Both routes must agree on result and stack pointer.
uint8_t* DoArithGeneral(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    const VMHandler handler = VM_HandlerTable[VM_HandlerIndex(word)];
    if (handler == DoMul) return Binary<OP_MUL>(word, sp, exec);
    if (handler == DoDiv) return Binary<OP_DIV>(word, sp, exec);
    if (handler == DoRem) return Binary<OP_REM>(word, sp, exec);
    if (handler == DoMod) return Binary<OP_MOD>(word, sp, exec);
    if (handler == DoAdd) return Binary<OP_ADD>(word, sp, exec);
    if (handler == DoSub) return Binary<OP_SUB>(word, sp, exec);
    if (handler == DoAnd) return Binary<OP_AND>(word, sp, exec);
    if (handler == DoOr) return Binary<OP_OR>(word, sp, exec);
    if (handler == DoXor) return Binary<OP_XOR>(word, sp, exec);
    if (handler == DoShl) return Binary<OP_SHL>(word, sp, exec);
    if (handler == DoShr) return Binary<OP_SHR>(word, sp, exec);
    // Any other instruction runs its ordinary handler, which for conversion and comparison
    // includes their quick cases.
    return handler(word, sp, operands, exec);
}

// ---------------------------------------------------------------------------------------------
// Unary operators, in place on the top value

namespace {

// A parsed string operand of neg or not becomes a whole number value; the raw string's 8 bytes grow to
// 16. The string loses the stack's reference either way.
uint8_t* ReplaceStringByNumber(uint8_t* sp, uint32_t type, bool negate, const char* badString, VMExec* exec) {
    // Serves raw strings and strings in whole values alike, as Track puts the pointer in the same
    // field for both.
    Held held;
    held.Track(0, type, sp);
    bool failed = false;
    const double d = String_ToFloat(TextOf(held.v[0].pRefString), true, &failed);
    if (failed) {
        VM_Error(exec, "%s", badString);
        // Failed writes 16 bytes below base: for a whole value that is sp itself, for a raw string
        // sp - 8.
        uint8_t* base = sp + kStackBytes[type];
        return Failed(base);
    }
    RValue r;
    // Neg keeps the fraction, not drops it: "2.5" gives -2.5 under neg and ~2 = -3.0 under not.
    // The result is a real in both cases.
    RValue_SetReal(&r, negate ? -d : double(~Double_TruncToInt64(d)));
    if (type == VM_TYPE_STRING) sp -= 8;
    // The store may overwrite the string's pointer on the stack; held has its own copy of it and
    // releases the string on return.
    VM_StoreValue(sp, r);
    return sp;
}

// Flips bit 63 alone, so 0.0 becomes -0.0 (subtracting from zero would give 0.0) and a NaN stays a
// NaN.
inline double FlipSign(double d) {
    uint64_t bits;
    memcpy(&bits, &d, 8);
    bits ^= 0x8000000000000000ull;
    memcpy(&d, &bits, 8);
    return d;
}

} // namespace

uint8_t* DoNeg(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    const char* const badString = "DoNeg :: Execution Engine - Cannot operate on string type";
    // The result replaces the operand at sp in its own type and size; only a raw string grows into
    // a whole value and moves sp.
    switch (VM_FirstType(word)) {
    case VM_TYPE_DOUBLE:
        VM_Store<double>(sp, FlipSign(VM_Load<double>(sp)));
        return sp;
    case VM_TYPE_FLOAT:
        VM_Store<uint32_t>(sp, VM_Load<uint32_t>(sp) ^ 0x80000000u);
        return sp;
    case VM_TYPE_INT32:
    case VM_TYPE_BOOL:
        // Negated as unsigned so that the smallest int32 wraps to itself. A raw bool is treated as
        // its number: 1 becomes -1.
        VM_Store<int32_t>(sp, Wrap32(0u - VM_Load<uint32_t>(sp)));
        return sp;
    case VM_TYPE_INT64:
        VM_Store<int64_t>(sp, Wrap64(0u - VM_Load<uint64_t>(sp)));
        return sp;
    case VM_TYPE_STRING:
        return ReplaceStringByNumber(sp, VM_TYPE_STRING, true, badString, exec);
    case VM_TYPE_VARIABLE: {
        RValue v = VM_LoadValue(sp);
        switch (v.kind & KIND_MASK) {
        case VALUE_REAL:
        case VALUE_BOOL:
            // Only the number changes and the kind stays, so a bool-kinded 1 becomes a bool-kinded
            // -1.
            v.val = FlipSign(v.val);
            break;
        case VALUE_INT32:
            v.v32 = Wrap32(0u - uint32_t(v.v32));
            break;
        case VALUE_INT64:
            v.v64 = Wrap64(0u - uint64_t(v.v64));
            break;
        case VALUE_STRING:
            return ReplaceStringByNumber(sp, VM_TYPE_VARIABLE, true, badString, exec);
        case VALUE_ARRAY:
            // The error cases of a whole value return sp with the operand still in place, so the
            // stack keeps its reference. The two-operand operators instead consume their operands
            // and leave undefined.
            VM_Error(exec, "DoNeg :1: illegal array use");
            return sp;
        case VALUE_PTR:
            VM_Error(exec, "DoNeg :1: illegal pointer use");
            return sp;
        case VALUE_UNDEFINED:
            VM_Error(exec, "DoNeg :1: undefined value");
            return sp;
        case VALUE_REF:
            VM_Error(exec, "DoNeg :1: illegal reference use");
            return sp;
        default:
            VM_Error(exec, "DoNeg :1: Malformed variable");
            return sp;
        }
        VM_StoreValue(sp, v);
        return sp;
    }
    // A type without a case is left as it is and raises no error.
    default:
        return sp;
    }
}

uint8_t* DoNot(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    const char* const badString = "DoNot :: Execution Engine - Cannot operate on string type";
    switch (VM_FirstType(word)) {
    case VM_TYPE_DOUBLE:
        // Not is the bitwise complement of the truncated number: 2.7 becomes ~2 = -3.0.
        VM_Store<double>(sp, double(~Double_TruncToInt64(VM_Load<double>(sp))));
        return sp;
    case VM_TYPE_FLOAT:
        VM_Store<float>(sp, float(~Double_TruncToInt32(double(VM_Load<float>(sp)))));
        return sp;
    case VM_TYPE_INT32:
        VM_Store<int32_t>(sp, ~VM_Load<int32_t>(sp));
        return sp;
    case VM_TYPE_INT64:
        VM_Store<int64_t>(sp, ~VM_Load<int64_t>(sp));
        return sp;
    case VM_TYPE_BOOL:
        // A raw bool is the one type that gets a logical not, with 0 or 1 as the result.
        VM_Store<int32_t>(sp, VM_Load<int32_t>(sp) == 0 ? 1 : 0);
        return sp;
    case VM_TYPE_STRING:
        return ReplaceStringByNumber(sp, VM_TYPE_STRING, false, badString, exec);
    case VM_TYPE_VARIABLE: {
        RValue v = VM_LoadValue(sp);
        switch (v.kind & KIND_MASK) {
        case VALUE_REAL:
        case VALUE_BOOL:
            // The kind stays: not of a bool 1 is the bool-kinded -2.
            v.val = double(~Double_TruncToInt64(v.val));
            break;
        case VALUE_INT32:
            v.v32 = ~v.v32;
            break;
        case VALUE_INT64:
            v.v64 = ~v.v64;
            break;
        case VALUE_STRING:
            return ReplaceStringByNumber(sp, VM_TYPE_VARIABLE, false, badString, exec);
        case VALUE_ARRAY:
            VM_Error(exec, "DoNot :: illegal array use");
            return sp;
        // Pointers, undefined and references have no text of their own here, unlike in DoNeg, and
        // all end in this one.
        default:
            VM_Error(exec, "DoNot :: Malformed variable");
            return sp;
        }
        VM_StoreValue(sp, v);
        return sp;
    }
    default:
        return sp;
    }
}

// ---------------------------------------------------------------------------------------------
// Conversion

uint8_t* DoConv(uint32_t word, uint8_t* sp, const uint32_t* operands, VMExec* exec) {
    // int32 to variable has its own handler; the opcode-indexed loop reaches it through here.
    if ((word & 0xFF0F00) == 0x520000) return DoConvIntToVar(word, sp, operands, exec);
    // The quick case of a whole value to int32; a null answer sends the value on to the general
    // path below.
    if ((word & VMQuick::kConvVarToIntMask) == VMQuick::kConvVarToInt) {
        if (uint8_t* converted = VMQuick::ConvNumberToInt(sp, reinterpret_cast<uint8_t*>(exec->fp)))
            return converted;
    }
    const uint32_t source = VM_FirstType(word), target = VM_SecondType(word);
    // The result goes directly below base whatever its size: from a whole value to int32, base is
    // sp + 16 and the result lies at sp + 12.
    uint8_t* const base = sp + kStackBytes[source];
    Held held;
    held.Track(0, source, sp);
    Operand o;
    o.s = nullptr;
    if (source == VM_TYPE_VARIABLE) {
        const RValue v = held.v[0];
        switch (v.kind & KIND_MASK) {
        case VALUE_REAL:
        case VALUE_BOOL:
            o.cls = C_D;
            o.d = v.val;
            break;
        case VALUE_STRING:
            o.cls = C_S;
            o.s = v.pRefString;
            break;
        case VALUE_INT32:
        // A reference converts by its int32 part, like an ordinary int32.
        case VALUE_REF:
            o.cls = C_I;
            o.l = v.v32;
            break;
        case VALUE_PTR:
        case VALUE_OBJECT:
        case VALUE_INT64:
            o.cls = C_L;
            o.l = v.v64;
            break;
        case VALUE_UNDEFINED:
        case VALUE_NULL:
            // Undefined and null convert to bool only, as false; any other target is an error.
            if (target == VM_TYPE_BOOL) {
                VM_Store<int32_t>(base - 4, 0);
                return base - 4;
            }
            VM_Error(exec, "DoConv :1: illegal undefined/null use");
            return Failed(base);
        case VALUE_ARRAY:
            VM_Error(exec, "DoConv :1: illegal array use");
            return Failed(base);
        case VALUE_UNSET:
            VM_Error(exec, "DoConv :1: Could not find variable");
            // This error leaves the value on the stack and sp unchanged, so held must not release
            // it.
            held.Forget(0);
            return sp;
        default:
            VM_Error(exec, "DoConv :1: Malformed variable");
            return Failed(base);
        }
    } else if (!Classify(source, sp, &o, nullptr, exec) || o.cls == C_BAD) {
        VM_Error(exec, "DoConv :: Execution Error");
        return Failed(base);
    }

    bool failed = false;
    switch (target) {
    case VM_TYPE_DOUBLE:
    case VM_TYPE_FLOAT: {
        double d = 0;
        switch (o.cls) {
        case C_D:
            d = o.d;
            break;
        case C_F:
            // A float becomes a double by way of int32 (its fraction is lost), as conv.f.d always did.
            d = target == VM_TYPE_FLOAT ? double(o.f) : double(Double_TruncToInt32(double(o.f)));
            break;
        case C_I:
        case C_L:
            d = double(o.l);
            break;
        case C_B:
            d = o.l != 0 ? 1.0 : 0.0;
            break;
        default:
            // The parser raises the conversion error; if execution gets past it, the text counts
            // as 0, here as for the integer targets, and as false for bool.
            d = String_ToFloat(TextOf(o.s), true, &failed);
            if (failed) d = 0;
            break;
        }
        if (target == VM_TYPE_FLOAT) {
            // A float converted to a float is stored from the operand itself, so it comes back
            // unchanged.
            VM_Store<float>(base - 4, o.cls == C_F ? o.f : Double_ToFloat(d));
            return base - 4;
        }
        VM_Store<double>(base - 8, d);
        return base - 8;
    }
    case VM_TYPE_INT32:
    case VM_TYPE_INT64: {
        int64_t l = 0;
        switch (o.cls) {
        case C_D:
            // The truncation is chosen by the target's width, not made in 64 bits and cut
            // afterwards.
            l = target == VM_TYPE_INT32 ? Double_TruncToInt32(o.d) : Double_TruncToInt64(o.d);
            break;
        case C_F:
            l = target == VM_TYPE_INT32 ? Double_TruncToInt32(double(o.f)) : Double_TruncToInt64(double(o.f));
            break;
        case C_I:
        case C_L:
            l = o.l;
            break;
        case C_B:
            l = o.l != 0 ? 1 : 0;
            break;
        default:
            l = String_ToInt64(TextOf(o.s), true, &failed);
            if (failed) l = 0;
            break;
        }
        if (target == VM_TYPE_INT32) {
            // An int64 keeps its low 32 bits: 4294967301 becomes 5.
            VM_Store<int32_t>(base - 4, int32_t(uint32_t(uint64_t(l))));
            return base - 4;
        }
        VM_Store<int64_t>(base - 8, l);
        return base - 8;
    }
    case VM_TYPE_BOOL: {
        bool b = false;
        switch (o.cls) {
        case C_D:
            // Being true is not the same as being nonzero: a double must exceed 0.5, so 0.5 and
            // -1.0 are both false.
            b = o.d > 0.5;
            break;
        case C_F:
            b = o.f > 0.5f;
            break;
        case C_I:
        case C_L:
            // Integers count as true only above 0, so -1 is false; a raw bool, below, is true for
            // any nonzero value.
            b = o.l > 0;
            break;
        case C_B:
            b = o.l != 0;
            break;
        default:
            b = String_ToBool(TextOf(o.s), true, &failed);
            if (failed) b = false;
            break;
        }
        VM_Store<int32_t>(base - 4, b ? 1 : 0);
        return base - 4;
    }
    case VM_TYPE_VARIABLE: {
        RValue r;
        switch (o.cls) {
        case C_D:
            RValue_SetReal(&r, o.d);
            break;
        case C_F:
            RValue_SetReal(&r, double(o.f));
            break;
        case C_I:
            // An int32 becomes a real, whereas an int64, next, keeps its kind and with it the
            // digits a double could not hold.
            RValue_SetReal(&r, double(o.l));
            break;
        case C_L:
            RValue_SetInt64(&r, o.l);
            break;
        case C_B:
            RValue_SetBool(&r, o.l != 0);
            break;
        default:
            // The string's reference moves into the value.
            r.pRefString = o.s;
            r.flags = 0;
            r.kind = VALUE_STRING;
            held.Forget(0);
            break;
        }
        VM_StoreValue(base - 16, r);
        return base - 16;
    }
    case VM_TYPE_STRING: {
        RefString* s = nullptr;
        // The string changes owner without a new reference: the stack gets the pointer and held
        // forgets it. From a whole value the result lies at sp + 8.
        if (o.cls == C_S) {
            s = o.s;
            held.Forget(0);
        } else {
            // Ample for the longest integer, the 20 characters of the smallest int64. to_chars
            // writes no terminator, so it is given one byte less and the zero is added at the end
            // it returns.
            char text[64];
            switch (o.cls) {
            case C_D:
                // %g keeps six significant digits: 1234567.0 becomes "1.23457e+06", whereas the
                // int32 1234567 is written in full.
                snprintf(text, sizeof text, "%g", o.d);
                break;
            case C_F:
                snprintf(text, sizeof text, "%g", double(o.f));
                break;
            // (Integers in decimal as printf's %d writes them, without its format parsing.)
            case C_I:
                *std::to_chars(text, text + sizeof text - 1, int32_t(o.l)).ptr = '\0';
                break;
            case C_L:
                *std::to_chars(text, text + sizeof text - 1, static_cast<long long>(o.l)).ptr = '\0';
                break;
            // Only a raw bool can get here, as strings were dealt with above and unknown classes
            // refused earlier.
            default:
                snprintf(text, sizeof text, "%s", o.l != 0 ? "true" : "false");
                break;
            }
            RValue made;
            // The new string's reference goes to the stack; held knows nothing of it and so does
            // not release it.
            QxCreateString(&made, text);
            s = made.pRefString;
        }
        VM_Store<RefString*>(base - 8, s);
        return base - 8;
    }
    default:
        VM_Error(exec, "DoConv :: Execution Error");
        return Failed(base);
    }
}

// conv.i.v: the int32 on top becomes a whole value holding the number (a real, as every script
// number is); the stack grows by 12 bytes.
uint8_t* DoConvIntToVar(uint32_t, uint8_t* sp, const uint32_t*, VMExec*) {
    return VMQuick::ConvIntToVar(sp);
}

// ---------------------------------------------------------------------------------------------
// Comparison

namespace {

// The tests and the rules for NaN (TestDifference, RealDifference): VM_Quick.h.

// Comparison classes beyond the number and string ones.
constexpr int32_t C_REF = 10, C_UNDEF = 11, C_OTHER = 12;

// The comparison's counterpart of Operand, with room for addresses. Besides array, which is always
// set, only the member that goes with cls is valid. The pointers are borrowed from the operands
// held by DoSet, and p is compared as an address, never followed.
struct CompareOperand {
    int32_t cls;
    double d;
    int64_t l;
    RefString* s;
    const void* p;
    bool array;
};

// Raises no error and knows no failure: whatever cannot be compared gets class C_OTHER and is
// settled by DoSet's last rule.
void ClassifyForCompare(uint32_t type, const uint8_t* at, CompareOperand* o) {
    o->array = false;
    switch (type) {
    case VM_TYPE_DOUBLE:
        o->cls = C_D;
        o->d = VM_Load<double>(at);
        return;
    case VM_TYPE_FLOAT:
        o->cls = C_D;
        // A raw float is widened to a double, so floats can be compared although the arithmetic
        // operators refuse them.
        o->d = double(VM_Load<float>(at));
        return;
    case VM_TYPE_INT32:
    case VM_TYPE_BOOL:
        // Both are loaded alike, but the class is kept apart because CompareStringWithNumber
        // parses a text differently beside a bool.
        o->cls = type == VM_TYPE_INT32 ? C_I : C_B;
        o->l = VM_Load<int32_t>(at);
        return;
    case VM_TYPE_INT64:
        o->cls = C_L;
        o->l = VM_Load<int64_t>(at);
        return;
    case VM_TYPE_STRING:
        o->cls = C_S;
        o->s = VM_Load<RefString*>(at);
        return;
    case VM_TYPE_VARIABLE:
        break;
    default:
        o->cls = C_OTHER;
        return;
    }
    const RValue v = VM_LoadValue(at);
    switch (v.kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
        o->cls = C_D;
        o->d = v.val;
        return;
    case VALUE_STRING:
        o->cls = C_S;
        o->s = v.pRefString;
        return;
    case VALUE_INT32:
    // A reference compares by its int32 part and so equals a number of the same value.
    case VALUE_REF:
        o->cls = C_I;
        o->l = v.v32;
        return;
    case VALUE_INT64:
        o->cls = C_L;
        o->l = v.v64;
        return;
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_OBJECT:
        o->cls = C_REF;
        o->p = v.ptr;
        // The flag sets arrays apart from pointers and objects, which share the class but may be
        // ordered.
        o->array = (v.kind & KIND_MASK) == VALUE_ARRAY;
        return;
    case VALUE_UNDEFINED:
        o->cls = C_UNDEF;
        return;
    default:
        o->cls = C_OTHER;
        return;
    }
}

inline bool IsNumberClass(int32_t c) {
    return c == C_D || c == C_I || c == C_L || c == C_B;
}
// For these classes the value lies in l, exact and sign-extended.
inline bool IsIntegerClass(int32_t c) {
    return c == C_I || c == C_L || c == C_B;
}

bool CompareNumbers(uint32_t kind, const CompareOperand& a, const CompareOperand& b, double e) {
    // Integers are compared without going through double: 9007199254740992 and 9007199254740993
    // differ here by a sign of -1, but would be the same double.
    if (IsIntegerClass(a.cls) && IsIntegerClass(b.cls)) {
        // The sign of the difference, exact even where the int64 subtraction would overflow.
        const double diff = a.l < b.l ? -1.0 : a.l > b.l ? 1.0 : 0.0;
        return TestDifference(kind, diff, e);
    }
    // With a double on either side both become doubles, and RealDifference applies the epsilon and
    // the NaN rules. The difference is left minus right, so the caller must keep the operands'
    // order.
    const double x = a.cls == C_D ? a.d : double(a.l);
    const double y = b.cls == C_D ? b.d : double(b.l);
    return TestDifference(kind, RealDifference(x, y, e), e);
}

// A string compared with a number: parsed the way the number's class asks. Equality tests of a text
// that does not parse answer without an error; the ordering tests raise the conversion error and
// compare with 0.
bool CompareStringWithNumber(uint32_t kind, CompareOperand* text, const CompareOperand& number,
                             bool textOnLeft, double e) {
    // Passed to the parsers as the flag that makes them raise their error, so equality tests stay
    // silent.
    const bool ordering = kind != CMP_EQ && kind != CMP_NE;
    const char* s = TextOf(text->s);
    bool failed = false;
    CompareOperand parsed;
    // Beside any integer the text is parsed as an int64, even for an int32, so a large number in
    // the text is not cut before the comparison.
    if (number.cls == C_I || number.cls == C_L) {
        parsed.cls = C_L;
        parsed.l = String_ToInt64(s, ordering, &failed);
        if (failed) parsed.l = 0;
    } else if (number.cls == C_B) {
        parsed.cls = C_B;
        parsed.l = String_ToBool(s, ordering, &failed) ? 1 : 0;
        if (failed) parsed.l = 0;
    } else {
        parsed.cls = C_D;
        parsed.d = String_ToFloat(s, ordering, &failed);
        if (failed) parsed.d = 0;
    }
    // A text that is no number differs from every number: "abc" == 0 is false and "abc" != 0 is
    // true, although parsed holds 0 by then.
    if (failed && !ordering) return kind == CMP_NE;
    // The text's side is kept because the ordering tests depend on it: "5" < 7 must test 5 - 7,
    // not 7 - 5.
    return textOnLeft ? CompareNumbers(kind, parsed, number, e) : CompareNumbers(kind, number, parsed, e);
}

bool CompareStrings(uint32_t kind, const RefString* a, const RefString* b, double e) {
    const char* x = a != nullptr ? a->m_text : nullptr;
    const char* y = b != nullptr ? b->m_text : nullptr;
    if (kind == CMP_EQ || kind == CMP_NE) {
        bool equal;
        // The same text pointer, or null on both sides, is equal without reading any characters.
        if (x == y) {
            equal = true;
        } else {
            // A null text has length 0 and so equals an empty one. The lengths are compared first,
            // which spares strcmp for texts of different length.
            const int32_t lx = x != nullptr ? a->Length() : 0, ly = y != nullptr ? b->Length() : 0;
            equal = lx == ly && strcmp(x != nullptr ? x : "", y != nullptr ? y : "") == 0;
        }
        return (kind == CMP_EQ) == equal;
    }
    // Order goes by bytes, not by number or language: "10" comes before "9", and "B" before "a".
    const int c = strcmp(x != nullptr ? x : "", y != nullptr ? y : "");
    return TestDifference(kind, c < 0 ? -1.0 : c > 0 ? 1.0 : 0.0, e);
}

} // namespace

uint8_t* DoSet(uint32_t word, uint8_t* sp, const uint32_t*, VMExec* exec) {
    // Bits 8-11 of the word name the test.
    const uint32_t kind = (word >> 8) & 0xF;
    const double e = g_MathEpsilon;
    // Two numbers in whole values, and a whole-value number with an int32: the loop conditions.
    if (uint8_t* done = Compare(word, sp, e)) return done;

    // The quick case has declined the pair, so the operands still lie at sp: the right one on top,
    // the left one above it in memory.
    const uint32_t t1 = VM_FirstType(word), t2 = VM_SecondType(word);
    uint8_t* const base = sp + kStackBytes[t1] + kStackBytes[t2];
    Held held;
    held.Track(0, t1, sp);
    held.Track(1, t2, sp + kStackBytes[t1]);
    CompareOperand r, l;
    ClassifyForCompare(t1, sp, &r);
    ClassifyForCompare(t2, sp + kStackBytes[t1], &l);
    // Arrays can be tested for equality only. Pointers and objects pass on to the ordering by
    // address below.
    if ((l.array || r.array) && kind != CMP_EQ && kind != CMP_NE) {
        VM_Error(exec, "illegal array use");
        return Failed(base);
    }
    bool result;
    if (IsNumberClass(l.cls) && IsNumberClass(r.cls)) {
        result = CompareNumbers(kind, l, r, e);
    } else if (l.cls == C_S && IsNumberClass(r.cls)) {
        result = CompareStringWithNumber(kind, &l, r, true, e);
    } else if (r.cls == C_S && IsNumberClass(l.cls)) {
        // The string is on the right, so it is handed over first but marked as not on the left.
        result = CompareStringWithNumber(kind, &r, l, false, e);
    } else if (l.cls == C_S && r.cls == C_S) {
        result = CompareStrings(kind, l.s, r.s, e);
    } else if (l.cls == C_REF && r.cls == C_REF) {
        if (kind == CMP_EQ || kind == CMP_NE) {
            // Identity decides: two arrays with the same contents are unequal unless they are the
            // same array.
            result = (kind == CMP_EQ) == (l.p == r.p);
        } else {
            // The addresses are subtracted as integers, since subtracting pointers into different
            // objects is undefined in C++; only the sign is used.
            const int64_t d = int64_t(reinterpret_cast<uintptr_t>(l.p) - reinterpret_cast<uintptr_t>(r.p));
            result = TestDifference(kind, d < 0 ? -1.0 : d > 0 ? 1.0 : 0.0, e);
        }
    } else if (l.cls == C_UNDEF && r.cls == C_UNDEF) {
        // Two undefined values are tested like two equal numbers, with a difference of 0.
        result = TestDifference(kind, 0.0, e);
    } else {
        // Pairs without a rule raise no error: a number against undefined gives true for != and
        // false for every other test.
        result = kind == CMP_NE;
    }
    // The result is a raw bool of 4 bytes even when both operands were whole values; base is then
    // sp + 32 and the result lies at sp + 28.
    VM_Store<int32_t>(base - 4, result ? 1 : 0);
    return base - 4;
}
