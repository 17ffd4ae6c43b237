/*
 * Checks the compound operators +=, *= and /= on script values, the helpers built on the same
 * arithmetic, the less-than test against an int, and the string builder. Two tables drive the
 * operators: one lists operand pairs with the value the left side must hold afterwards, the other
 * lists pairs that must raise an exact message and leave the left side alone. Operands are
 * described as plain data and turned into live values inside each test, which then releases them.
 * The remaining tests follow reference counts, because the operators overwrite their left operand
 * and must drop exactly the reference it held.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RValue_Arith.h"
#include "Files/Value/StringBuilder.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"

namespace rvalue_arith_test {

namespace {

// Operands of the operator tables. Strings are owned by the test and released at its end.
struct Operand {
    // Selects which one of the payload fields below Make reads; the others keep their defaults.
    int32_t kind;
    double real = 0;
    int64_t integer = 0;
    const char* text = nullptr;

    RValue Make() const {
        RValue v;
        // Clears the whole 64-bit payload first. An int32 fills only part of it, and the error
        // test compares all of v64 before and after.
        v.v64 = 0;
        v.flags = 0;
        v.kind = kind;
        switch (kind) {
        case VALUE_REAL:
        case VALUE_BOOL:
            v.val = real;
            break;
        case VALUE_INT32:
            v.v32 = int32_t(integer);
            break;
        case VALUE_INT64:
            v.v64 = integer;
            break;
        case VALUE_STRING:
            QxCreateString(&v, text);
            break;
        // Undefined and pointer operands need no payload beyond the zero set above, which is why a
        // pointer shows as null in the error messages.
        default:
            break;
        }
        return v;
    }
};

Operand Real(double d) {
    return {VALUE_REAL, d};
}
// A bool keeps its truth value in the real field, as 1.0 or 0.0, so Make handles it together with
// reals.
Operand Bool(bool b) {
    return {VALUE_BOOL, b ? 1.0 : 0.0};
}
Operand Int32(int32_t i) {
    return {VALUE_INT32, 0, i};
}
Operand Int64(int64_t i) {
    return {VALUE_INT64, 0, i};
}
Operand Str(const char* s) {
    return {VALUE_STRING, 0, 0, s};
}
Operand Undef() {
    return {VALUE_UNDEFINED};
}
Operand Ptr() {
    return {VALUE_PTR};
}

// What the left operand must hold afterwards.
struct Expect {
    int32_t kind;
    double real = 0;
    int64_t integer = 0;
    const char* text = nullptr;
};
Expect IsReal(double d) {
    return {VALUE_REAL, d};
}
Expect IsInt32(int32_t i) {
    return {VALUE_INT32, 0, i};
}
Expect IsInt64(int64_t i) {
    return {VALUE_INT64, 0, i};
}
Expect IsString(const char* s) {
    return {VALUE_STRING, 0, 0, s};
}

// A kind mismatch returns from this helper before the payload is read under the wrong kind. The
// calling test carries on and still destroys its operands.
void ExpectValue(const RValue& v, const Expect& e) {
    ASSERT_EQ(v.kind, e.kind);
    switch (e.kind) {
    case VALUE_REAL:
        // NaN never equals itself, so it needs its own check. Infinity compares equal and takes
        // the ordinary branch.
        if (std::isnan(e.real))
            EXPECT_TRUE(std::isnan(v.val));
        else
            EXPECT_EQ(v.val, e.real);
        break;
    case VALUE_INT32:
        EXPECT_EQ(v.v32, e.integer);
        break;
    case VALUE_INT64:
        EXPECT_EQ(v.v64, e.integer);
        break;
    case VALUE_STRING:
        EXPECT_STREQ(RValue_StringText(&v), e.text);
        break;
    }
}

using Op = RValue* (*)(RValue*, const RValue*);

// One row of the result table: op runs on left and right, and result describes what left holds
// afterwards. The name becomes part of the test's name.
struct OpCase {
    const char* name;
    Op op;
    Operand left;
    Operand right;
    Expect result;
};

class RValueArithTest : public ::testing::TestWithParam<OpCase> {};

TEST_P(RValueArithTest, GivesTheWidenedResult) {
    const OpCase& c = GetParam();
    RValue left = c.left.Make();
    RValue right = c.right.Make();
    // The operands are captured by reference, so left holds the operator's result once the capture
    // returns.
    std::optional<std::string> error = CaptureScriptError([&] { c.op(&left, &right); });
    EXPECT_EQ(error, std::nullopt);
    ExpectValue(left, c.result);
    // By now left may own a different string from the one Make created, as after a join, so the
    // release has to come after the check.
    RValue_Destroy(&left);
    RValue_Destroy(&right);
}

// The left kind leads. Int32 with int32 stays int32 and wraps, int32 with int64 widens to int64,
// and a real on the right gives a real. Bools depend on the operator: 7 + true is int32 8, but 3 *
// true is real 3. Integer division truncates toward zero, so -7 / 2 is -3, and a fractional repeat
// count is cut, so 2.9 * "xy" gives two copies. The minimum divided by -1 must give the minimum
// back, since plain C++ division has no defined result there.
const OpCase kOpCases[] = {
    {"int32_plus_int64", RValue_AddAssign, Int32(5), Int64(7), IsInt64(12)},
    {"negative_int32_plus_int64", RValue_AddAssign, Int32(-5), Int64(7), IsInt64(2)},
    {"int32_wraps", RValue_AddAssign, Int32(INT32_MAX), Int32(1), IsInt32(INT32_MIN)},
    {"int32_plus_bool", RValue_AddAssign, Int32(7), Bool(true), IsInt32(8)},
    {"int32_plus_real", RValue_AddAssign, Int32(7), Real(0.5), IsReal(7.5)},
    {"int32_plus_digit_string", RValue_AddAssign, Int32(7), Str("3"), IsInt32(10)},
    {"real_plus_bool", RValue_AddAssign, Real(1.5), Bool(true), IsReal(2.5)},
    {"bool_plus_int32", RValue_AddAssign, Bool(true), Int32(2), IsReal(3)},
    {"int64_wraps", RValue_AddAssign, Int64(INT64_MAX), Int32(1), IsInt64(INT64_MIN)},
    {"int64_plus_real", RValue_AddAssign, Int64(2), Real(0.25), IsReal(2.25)},
    {"strings_join", RValue_AddAssign, Str("ab"), Str("cd"), IsString("abcd")},
    {"int32_times_string", RValue_MulAssign, Int32(3), Str("ab"), IsString("ababab")},
    {"real_times_string", RValue_MulAssign, Real(2.9), Str("xy"), IsString("xyxy")},
    {"bool_times_string", RValue_MulAssign, Bool(true), Str("q"), IsString("q")},
    {"int64_times_string", RValue_MulAssign, Int64(2), Str("ab"), IsString("abab")},
    {"zero_times_string", RValue_MulAssign, Int32(0), Str("ab"), IsString("")},
    {"negative_times_string", RValue_MulAssign, Int32(-2), Str("ab"), IsString("")},
    {"int32_times_int32_wraps", RValue_MulAssign, Int32(0x10000), Int32(0x10000), IsInt32(0)},
    {"int32_times_int64", RValue_MulAssign, Int32(-3), Int64(1LL << 40), IsInt64(-3 * (1LL << 40))},
    {"int32_times_bool", RValue_MulAssign, Int32(3), Bool(true), IsReal(3)},
    {"int64_times_int32", RValue_MulAssign, Int64(1LL << 40), Int32(-2), IsInt64(-(1LL << 41))},
    {"int64_times_real", RValue_MulAssign, Int64(3), Real(0.5), IsReal(1.5)},
    {"bool_times_real", RValue_MulAssign, Bool(true), Real(4), IsReal(4)},
    {"int32_div_int32_truncates", RValue_DivAssign, Int32(7), Int32(2), IsInt32(3)},
    {"negative_int32_div_truncates", RValue_DivAssign, Int32(-7), Int32(2), IsInt32(-3)},
    {"int32_div_real", RValue_DivAssign, Int32(7), Real(2), IsReal(3.5)},
    {"int32_div_int64", RValue_DivAssign, Int32(-7), Int64(2), IsInt64(-3)},
    {"int64_div_int32", RValue_DivAssign, Int64(-9), Int32(2), IsInt64(-4)},
    {"real_div_zero", RValue_DivAssign, Real(1), Real(0), IsReal(INFINITY)},
    {"real_zero_div_zero", RValue_DivAssign, Real(0), Real(0), IsReal(NAN)},
    {"bool_div_int32", RValue_DivAssign, Bool(true), Int32(4), IsReal(0.25)},
    {"string_div_int32", RValue_DivAssign, Str("10"), Int32(4), IsReal(2.5)},
    {"int32_min_div_minus_one", RValue_DivAssign, Int32(INT32_MIN), Int32(-1), IsInt32(INT32_MIN)},
    {"int64_min_div_minus_one", RValue_DivAssign, Int64(INT64_MIN), Int32(-1), IsInt64(INT64_MIN)},
    {"int64_min_div_int64_minus_one", RValue_DivAssign, Int64(INT64_MIN), Int64(-1), IsInt64(INT64_MIN)},
    {"int32_plus_nan", RValue_AddAssign, Int32(1), Real(NAN), IsReal(NAN)},
    {"int32_times_huge", RValue_MulAssign, Int32(2), Real(1e300), IsReal(2e300)},
};

// The function at the end names each test after its row, so row names must be unique within the
// table and limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Operators, RValueArithTest, ::testing::ValuesIn(kOpCases),
                         [](const ::testing::TestParamInfo<OpCase>& info) {
                             return std::string(info.param.name);
                         });

// One row of the error table. The message must match in full, including the printed operands and
// their kind numbers.
struct ErrorCase {
    const char* name;
    Op op;
    Operand left;
    Operand right;
    const char* message;
};

class RValueArithErrorTest : public ::testing::TestWithParam<ErrorCase> {};

// The message is raised, and when the raiser returns the left operand is as it was.
TEST_P(RValueArithErrorTest, RaisesAndLeavesTheLeftOperand) {
    const ErrorCase& c = GetParam();
    RValue left = c.left.Make();
    RValue right = c.right.Make();
    // A plain copy that adds no reference, as the count of 1 checked below shows. It is only
    // compared and must not be destroyed.
    RValue before = left;
    EXPECT_EQ(CaptureScriptError([&] { c.op(&left, &right); }), std::optional<std::string>(c.message));
    {
        // The second run reuses the same left operand, so the first, captured run must not have
        // changed it either. With errors suppressed the raiser returns, and the operator has to
        // stop by itself without storing a result.
        ScopedSuppressErrors suppressed;
        c.op(&left, &right);
        EXPECT_TRUE(suppressed.Raised());
    }
    EXPECT_EQ(left.kind, before.kind);
    EXPECT_EQ(left.v64, before.v64);
    if (left.kind == VALUE_STRING) {
        // A failed operator may neither drop the string's only reference nor leave an extra one
        // behind.
        EXPECT_EQ(left.pRefString->m_refCount.load(), 1);
    }
    RValue_Destroy(&left);
    RValue_Destroy(&right);
}

// Integer division by an integer zero raises, whereas the table above expects infinity or NaN from
// real division by zero. A string on the left of += has its own message, whether the right side is
// a number or undefined. Reals print without decimals when whole and with two otherwise, so 2
// stays 2 and 2.5 becomes 2.50.
const ErrorCase kErrorCases[] = {
    {"string_times_int32", RValue_MulAssign, Str("ab"), Int32(3),
     "invalid type for *= lhs=ab (type=1), rhs=3 (type=7)"},
    {"undefined_plus_int32", RValue_AddAssign, Undef(), Int32(1),
     "invalid type for += lhs=undefined (type=5), rhs=1 (type=7)"},
    {"string_plus_number", RValue_AddAssign, Str("ab"), Real(1), "unable to add a number to string"},
    {"string_plus_undefined", RValue_AddAssign, Str("ab"), Undef(), "unable to add a number to string"},
    {"int64_div_int32_zero", RValue_DivAssign, Int64(1), Int32(0), "divide by zero"},
    {"int32_div_int32_zero", RValue_DivAssign, Int32(7), Int32(0), "divide by zero"},
    {"int32_div_int64_zero", RValue_DivAssign, Int32(7), Int64(0), "divide by zero"},
    {"int64_div_int64_zero", RValue_DivAssign, Int64(7), Int64(0), "divide by zero"},
    {"real_div_ptr", RValue_DivAssign, Real(1), Ptr(),
     "invalid type for /= lhs=1 (type=0), rhs=null (type=3)"},
    {"bool_div_ptr", RValue_DivAssign, Bool(true), Ptr(),
     "invalid type for /= lhs=1 (type=13), rhs=null (type=3)"},
    {"int64_div_ptr", RValue_DivAssign, Int64(5), Ptr(),
     "invalid type for /= lhs=5 (type=10), rhs=null (type=3)"},
    {"undefined_div", RValue_DivAssign, Undef(), Real(2),
     "invalid type for /= lhs=undefined (type=5), rhs=2 (type=0)"},
    {"undefined_times", RValue_MulAssign, Undef(), Real(2.5),
     "invalid type for *= lhs=undefined (type=5), rhs=2.50 (type=0)"},
};

INSTANTIATE_TEST_SUITE_P(Operators, RValueArithErrorTest, ::testing::ValuesIn(kErrorCases),
                         [](const ::testing::TestParamInfo<ErrorCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(RValueArithStringTest, DividingAStringReleasesItsRecord) {
    RValue left;
    QxCreateString(&left, "10");
    RefString* record = left.pRefString;
    RValue held;
    held.kind = VALUE_UNDEFINED;
    // The second holder keeps the record alive, so its count can still be read after the division
    // has dropped the reference of left.
    RValue_Assign(&held, &left);
    ASSERT_EQ(record->m_refCount.load(), 2);
    RValue four;
    RValue_SetInt32(&four, 4);
    // The text "10" converts to a number, and 10 / 4 = 2.5 replaces the string. The count falls
    // from 2 to 1 and held still reads its text.
    RValue_DivAssign(&left, &four);
    EXPECT_EQ(left.kind, VALUE_REAL);
    EXPECT_EQ(left.val, 2.5);
    EXPECT_EQ(record->m_refCount.load(), 1);
    EXPECT_STREQ(RValue_StringText(&held), "10");
    RValue_Destroy(&held);
}

TEST(RValueArithStringTest, AStringDividedByItselfReadsItBeforeRelease) {
    RValue v;
    QxCreateString(&v, "8");
    // Both operands are the same object, so both must be converted before the string is released:
    // 8 / 8 = 1. The result is a real, which leaves no string to destroy.
    RValue_DivAssign(&v, &v);
    EXPECT_EQ(v.kind, VALUE_REAL);
    EXPECT_EQ(v.val, 1.0);
}

TEST(RValueArithStringTest, JoiningMakesANewOwnedRecordAndReleasesTheOld) {
    static const char kLiteral[] = "lit";
    RValue left;
    RValue_SetStringConst(&left, kLiteral);
    RefString* old = left.pRefString;
    RValue keep;
    keep.kind = VALUE_UNDEFINED;
    // Holds the old record through the join, so that its count can be seen to fall from 2 to 1.
    RValue_Assign(&keep, &left);
    RValue right;
    QxCreateString(&right, "eral");
    // Set just before the join to show that the operator replaces the string but leaves the flags
    // of the left operand in place.
    left.flags = RVALUE_FLAG_WRITABLE;
    RValue_AddAssign(&left, &right);
    EXPECT_NE(left.pRefString, old);
    EXPECT_FALSE(left.pRefString->IsLiteral());
    // Three characters from "lit" and four from "eral"; the terminator is not counted.
    EXPECT_EQ(left.pRefString->Length(), 7);
    EXPECT_EQ(left.pRefString->m_refCount.load(), 1);
    EXPECT_EQ(left.flags, RVALUE_FLAG_WRITABLE);
    EXPECT_STREQ(RValue_StringText(&left), "literal");
    EXPECT_EQ(old->m_refCount.load(), 1);
    RValue_Destroy(&keep);
    RValue_Destroy(&left);
    RValue_Destroy(&right);
}

TEST(RValueArithStringTest, JoiningAStringWithItself) {
    RValue s;
    QxCreateString(&s, "ab");
    // The text is needed twice, as left and as right, so the old record may be released only after
    // both copies are made. The new record has one owner.
    RValue_AddAssign(&s, &s);
    EXPECT_STREQ(RValue_StringText(&s), "abab");
    EXPECT_EQ(s.pRefString->m_refCount.load(), 1);
    RValue_Destroy(&s);
}

TEST(RValueArithStringTest, RepeatingBeyondTheMemoryManagerIsAScriptError) {
    // 2^31 - 1 copies of two bytes do not fit 31-bit lengths; a 32-bit size would wrap to a short buffer.
    RValue count;
    RValue_SetInt32(&count, INT32_MAX);
    RValue text;
    QxCreateString(&text, "ab");
    // Any script error passes here; the wording is not pinned down. The count operand must survive
    // unchanged.
    EXPECT_NE(CaptureScriptError([&] { RValue_MulAssign(&count, &text); }), std::nullopt);
    EXPECT_EQ(count.kind, VALUE_INT32);
    EXPECT_EQ(count.v32, INT32_MAX);
    RValue_Destroy(&text);
}

TEST(RValueArithStringTest, OnlyAWholeNumericKindWordRepeatsAString) {
    // A mark above the kind bits makes the left operand no plain number: it is multiplied as a real,
    // and the string does not convert.
    RValue left;
    RValue_SetReal(&left, 2);
    // The payload is still 2 and the low bits still say real, so a check that masked the kind
    // would produce "abab" instead of the error.
    left.kind |= 0x40000000;
    RValue right;
    QxCreateString(&right, "ab");
    EXPECT_EQ(CaptureScriptError([&] { RValue_MulAssign(&left, &right); }),
              std::optional<std::string>("unable to convert string \"ab\" to number"));
    RValue_Destroy(&right);
}

TEST(RValueArithTest, MulIntAndDivRealWorkOnACopy) {
    RValue seven;
    RValue_SetInt32(&seven, 7);
    RValue result;
    RValue_SetUndefined(&result);
    // The left operand is copied into the result and multiplied there: 7 * 3 = 21, still an int32,
    // while seven keeps its value.
    RValue_MulInt(&result, &seven, 3);
    EXPECT_EQ(result.kind, VALUE_INT32);
    EXPECT_EQ(result.v32, 21);
    // The divisor is passed as a real, so an int32 7 gives 3.5 and not the truncated 3.
    RValue_DivReal(&result, &seven, 2.0);
    EXPECT_EQ(result.kind, VALUE_REAL);
    EXPECT_EQ(result.val, 3.5);
    EXPECT_EQ(seven.v32, 7);

    RValue s;
    QxCreateString(&s, "ab");
    {
        ScopedSuppressErrors suppressed;
        RValue_MulInt(&result, &s, 2); // a string times a number is a type error; the copy holds a reference
        EXPECT_TRUE(suppressed.Raised());
    }
    // The copy is made before the multiplication fails, so the result is left sharing the string's
    // record. Each of the two values holds a reference and each must be destroyed.
    EXPECT_EQ(result.pRefString, s.pRefString);
    EXPECT_EQ(s.pRefString->m_refCount.load(), 2);
    RValue_Destroy(&result);
    RValue_Destroy(&s);

    RValue one;
    RValue_SetInt64(&one, 1);
    // The zero divisor is a real, so even an int64 on the left gives infinity with no error,
    // unlike the integer zeros in the error table.
    EXPECT_EQ(CaptureScriptError([&] { RValue_DivReal(&result, &one, 0.0); }), std::nullopt);
    EXPECT_EQ(result.kind, VALUE_REAL);
    EXPECT_TRUE(std::isinf(result.val));
}

TEST(RValueArithTest, MulIntAndDivRealReleaseWhatTheResultHeld) {
    // Switches the global array setting on for this test and puts the former value back on every
    // exit, including the early return of a failed ASSERT. The member initialiser saves the old
    // value before the constructor body changes it.
    struct CopyOnWrite {
        bool saved = ArrayCopyOnWrite;
        CopyOnWrite() { ArrayCopyOnWrite = true; }
        ~CopyOnWrite() { ArrayCopyOnWrite = saved; }
    } copyOnWrite;
    using Operator = void (*)(RValue*, const RValue*);
    struct Case {
        const char* what;
        Operator op;
        double expected;
    } cases[] = {
        {"7 * 3", [](RValue* r, const RValue* l) { RValue_MulInt(r, l, 3); }, 21},
        {"7 / 2", [](RValue* r, const RValue* l) { RValue_DivReal(r, l, 2.0); }, 3.5},
    };
    // A real 7 makes both operators return a real, so one kind check serves 21 and 3.5 alike.
    RValue seven;
    RValue_SetReal(&seven, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A string in the destination loses the destination's reference.
        RValue text;
        QxCreateString(&text, "held");
        RValue result;
        RValue_SetUndefined(&result);
        RValue_Assign(&result, &text);
        // Without a confirmed second reference, the count of 1 after the operator would prove
        // nothing.
        ASSERT_EQ(text.pRefString->m_refCount.load(), 2);
        c.op(&result, &seven);
        EXPECT_EQ(result.kind, VALUE_REAL);
        EXPECT_EQ(result.val, c.expected);
        EXPECT_EQ(text.pRefString->m_refCount.load(), 1);
        RValue_Destroy(&text);

        // So does an array.
        TestArray array;
        RValue shared = array.Value();
        // The last operator left a real here; start again from undefined before the array is
        // assigned.
        RValue_SetUndefined(&result);
        RValue_Assign(&result, &shared);
        ASSERT_EQ(array.Get()->m_refCount.load(), 2);
        c.op(&result, &seven);
        EXPECT_EQ(result.val, c.expected);
        EXPECT_EQ(array.Get()->m_refCount.load(), 1);

        // The destination may be the left operand itself: it is read before it is released.
        RValue same;
        RValue_SetReal(&same, 7);
        // Releasing or clearing the destination first would lose the 7 that both operators still
        // need.
        c.op(&same, &same);
        EXPECT_EQ(same.kind, VALUE_REAL);
        EXPECT_EQ(same.val, c.expected);
    }
    // A string left operand that is also the destination keeps exactly the one reference it had.
    RValue text;
    QxCreateString(&text, "ab");
    RefString* record = text.pRefString;
    // A reference taken by hand, so the record outlives any release inside the operator and can be
    // inspected. It is given back by RefString_Release at the end.
    record->m_refCount.fetch_add(1);
    {
        ScopedSuppressErrors suppressed;
        RValue_MulInt(&text, &text, 2);
    }
    EXPECT_EQ(text.pRefString, record);
    // One reference belongs to text and one was taken by hand. A count of 3 would mean the
    // self-copy leaked one, and 1 that it released one too many.
    EXPECT_EQ(record->m_refCount.load(), 2);
    RValue_Destroy(&text);
    RefString_Release(record);
}

TEST(RValueArithTest, LessIntComparesByValue) {
    struct Case {
        Operand left;
        int32_t n;
        bool less;
    };
    // Reals are compared with a tolerance: 1.999999 is only 0.000001 below 2 and counts as equal,
    // so it is not less. NaN and undefined are never less in these rows, and digit strings compare
    // as numbers.
    const Case cases[] = {
        {Real(1), 2, true},         {Real(2), 2, false},   {Real(1.999999), 2, false}, // within epsilon
        {Real(-INFINITY), 0, true}, {Real(NAN), 0, false}, {Int32(3), 5, true},        {Int32(5), 5, false},
        {Int32(7), 5, false},       {Int64(-1), 0, true},  {Bool(false), 1, true},     {Str("3"), 5, true},
        {Str("9"), 5, false},       {Undef(), 1, false},
    };
    for (const Case& c : cases) {
        RValue left = c.left.Make();
        EXPECT_EQ(RValue_LessInt(&left, c.n), c.less) << RValue_KindName(&left) << " " << c.n;
        RValue_Destroy(&left);
    }
}

TEST(StringBuilderTest, AppendsTextFormsAndGrowsByHalf) {
    StringBuilder b;
    // A builder with nothing appended still gives readable empty text, not null.
    EXPECT_STREQ(b.Text(), "");
    RValue v;
    QxCreateString(&v, "abc");
    StringBuilder_AppendRValue(&b, &v);
    EXPECT_EQ(b.m_length, 3);
    EXPECT_EQ(b.m_capacity, 6); // 3/2 of the 4 bytes needed
    RValue n;
    RValue_SetReal(&n, 2.5);
    StringBuilder_AppendRValue(&b, &n);
    // The real is appended in its two-decimal text form, so 2.5 adds four characters.
    EXPECT_STREQ(b.Text(), "abc2.50");
    EXPECT_EQ(b.m_length, 7);
    // Seven characters and the terminator need 8 bytes, more than the 6 available. The new size is
    // 3/2 of the old capacity, which is 9; 3/2 of the need would have been 12.
    EXPECT_EQ(b.m_capacity, 9);
    // The builder holds its own copy of the characters, so the source can go while its text is
    // still checked further down.
    RValue_Destroy(&v);

    std::string longText(1000, 'x');
    QxCreateString(&v, longText.c_str());
    StringBuilder_AppendRValue(&b, &v);
    EXPECT_EQ(std::string(b.Text()), "abc2.50" + longText);
    EXPECT_EQ(b.m_length, 1007);
    // Only a lower bound, 1007 characters plus the terminator, because one step of half again from
    // 9 bytes falls far short of this need.
    EXPECT_GE(b.m_capacity, 1008);
    RValue_Destroy(&v);
}

} // namespace

} // namespace rvalue_arith_test
