// The Math family's number builtins: random numbers and the seed, rounding, the functions of one and
// several numbers, the variadic helpers, the epsilon and the geometry helpers; their direct forms;
// their registration; and a script drawing a fixed sequence through the virtual machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Files/Base/Random.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/VM.h"
#include "Files/Function/Function_Math.h"
#include "Files/Script/Script_Main.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RValue_Arith.h"
#include "multiplayer/Rollback_Glue.h"
#include "support/ErrorStateFixture.h"
#include "support/GameImage.h"
#include "support/ScriptErrors.h"
#include "support/VMPrograms.h"
#include "support/ValueFactory.h"
#include "support/ValueMakers.h"

namespace function_math_test {

// NaN is not equal to itself, so results that may be NaN are compared with Same or std::isnan and
// not with EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The family's entry of that name (the first in the table), registering the family when absent.
const BuiltinFunctionEntry* MathEntry(const char* name) {
    // The first pass searches what is already registered; only a miss registers the family, and
    // the second pass then searches again.
    for (int pass = 0; pass < 2; ++pass) {
        for (int32_t i = 0; i < g_BuiltinFunctionTable.m_count; ++i) {
            const BuiltinFunctionEntry* e = &g_BuiltinFunctionTable.m_entries[i];
            if (std::string(e->m_name) == name) return e;
        }
        Function_Math_Register();
    }
    return nullptr;
}

// Calls the builtin by name the way the virtual machine does: the entry named as the running builtin,
// a short call padded to the registered count. String arguments are released afterwards (also when
// the call raises); the result is the caller's.
RValue Call(const char* name, std::vector<RValue> args) {
    // A missing name is reported here without stopping, because this function returns a value and
    // cannot use ASSERT; the check further down returns an undefined result before the entry is
    // used.
    const BuiltinFunctionEntry* entry = MathEntry(name);
    EXPECT_NE(entry, nullptr) << name;
    RValue result;
    RValue_SetUndefined(&result);
    // The release sits in a destructor so that it also runs while an error unwinds through this
    // function. Only strings are destroyed here; an array argument, for example, is left alone.
    struct Release {
        std::vector<RValue>& args;
        ~Release() {
            for (RValue& a : args) {
                if (RValue_Kind(&a) == VALUE_STRING) RValue_Destroy(&a);
            }
        }
    } release{args};
    if (entry == nullptr) return result;
    // The builtin receives the caller's own count, not the padded one. For clamp with two
    // arguments argc is 2, while the padded array has a third slot that reads as undefined.
    const int32_t argc = int32_t(args.size());
    BuiltinArgs padded(entry->m_argCount, argc, args.data());
    // The entry must be current during the call because the error messages carry the builtin's
    // name.
    CurrentBuiltinScope current(entry);
    entry->m_function(result, nullptr, nullptr, argc, padded.Get());
    return result;
}

// The number a builtin gives (it must give a real).
double Num(const char* name, std::vector<RValue> args) {
    RValue r = Call(name, std::move(args));
    // Checking the kind first matters: val is read straight from the result without conversion, so
    // another kind would give a meaningless number.
    EXPECT_EQ(RValue_Kind(&r), VALUE_REAL) << name;
    const double d = r.val;
    RValue_Destroy(&r);
    return d;
}

// Gives the message the call raised, or nullopt when it raised nothing, so one comparison covers
// both the refusal and its wording.
std::optional<std::string> ErrorOf(const char* name, std::vector<RValue> args) {
    return CaptureScriptError([&] {
        RValue r = Call(name, std::move(args));
        RValue_Destroy(&r);
    });
}

// Equal numbers, NaN equal to NaN, 0 and -0 equal.
bool Same(double a, double b) {
    // Since == treats 0 and -0 as equal, tests that care about the sign of zero check std::signbit
    // separately.
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// A result as text: numbers with every digit, strings as they are.
std::string Text(const RValue& v) {
    if (RValue_Kind(&v) == VALUE_STRING) return RValue_StringText(&v);
    char buffer[64];
    // Seventeen significant digits are enough to tell any two doubles apart, so equal texts mean
    // equal numbers in the golden comparison. A value that is not a string is read through val
    // without conversion.
    snprintf(buffer, sizeof buffer, "%.17g", v.val);
    return buffer;
}

// The generator's next words after reseeding, for comparing draws.
std::vector<uint32_t> WordsAfterSeed(int32_t seed, int32_t count) {
    // This leaves the generator reseeded and moved on by count words. A test must seed again
    // before making the draws it wants to compare.
    Random_SetSeed(seed);
    std::vector<uint32_t> words;
    for (int32_t i = 0; i < count; ++i) words.push_back(Random_Next32());
    return words;
}

// The generator state, the epsilon and the read-only flag are global. The fixture saves them,
// gives each test known values for the last two, and puts everything back afterwards so that tests
// do not affect each other.
class MathBuiltinsTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        Random_SaveState(&m_random);
        m_epsilon = g_MathEpsilon;
        m_readOnly = g_RandomSeedReadOnly;
        // The domain tests choose their inputs around this tolerance, for example -0.00001 as the
        // exact limit for sqrt.
        g_MathEpsilon = 0.00001;
        g_RandomSeedReadOnly = false;
    }
    void TearDown() override {
        // Restoring before the base class tears down mirrors the order in SetUp.
        Random_RestoreState(&m_random);
        g_MathEpsilon = m_epsilon;
        g_RandomSeedReadOnly = m_readOnly;
        ErrorStateFixture::TearDown();
    }

private:
    RandomState m_random;
    double m_epsilon = 0;
    bool m_readOnly = false;
};

// ---- rounding and functions of one number ----

TEST_F(MathBuiltinsTest, FunctionsOfOneNumber) {
    // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and 0.5 gives 0. frac keeps the
    // sign of its input, so -1.25 gives -0.25. sign answers -1 for NaN, where round, floor and
    // ceil hand NaN through. The expected values for log2 and dtan are written as formulas because
    // the comparison allows no tolerance.
    const struct {
        const char* name;
        double x;
        double expected;
    } cases[] = {
        {"round", 2.5, 2},
        {"round", 3.5, 4},
        {"round", -2.5, -2},
        {"round", 0.5, 0},
        {"round", 1.4999999999999998, 1},
        {"round", kNaN, kNaN},
        {"round", kInf, kInf},
        {"round", -kInf, -kInf},
        // Numbers too large for a 64-bit integer are already whole, and stay themselves.
        {"round", 1e300, 1e300},
        {"round", -1e19, -1e19},
        {"round", 9007199254740993.0, 9007199254740993.0},
        {"round", 4503599627370495.5, 4503599627370496.0},
        {"floor", 1e300, 1e300},
        {"floor", -kInf, -kInf},
        {"floor", kNaN, kNaN},
        {"floor", -1.5, -2},
        {"ceil", 1e300, 1e300},
        {"ceil", kInf, kInf},
        {"ceil", kNaN, kNaN},
        {"ceil", -1.5, -1},
        {"abs", -3.25, 3.25},
        {"sign", kNaN, -1},
        {"sign", 0.0, 0},
        {"sign", -0.0, 0},
        {"sign", 1e-300, 1},
        {"sign", -kInf, -1},
        {"frac", -1.25, -0.25},
        {"frac", 3.75, 0.75},
        {"frac", 5, 0},
        {"sqr", -3, 9},
        {"exp", 0, 1},
        {"ln", 1, 0},
        {"log2", 8, std::log(8.0) / 0.6931471805599453},
        {"log10", 1000, 3},
        {"sin", 0, 0},
        {"cos", 0, 1},
        {"tan", 0, 0},
        {"dsin", 90, 1},
        {"dcos", 180, -1},
        {"dtan", 45, std::tan(45 * 3.141592653589793 / 180)},
        {"arctan", 1, std::atan(1.0)},
        {"darctan", 1, 45},
        {"degtorad", 180, 3.141592653589793},
        {"radtodeg", 3.141592653589793, 180},
    };
    for (const auto& c : cases) {
        // Each case is passed as a real and must come back as a real, which Num checks before Same
        // compares the numbers.
        const double got = Num(c.name, {Real(c.x)});
        EXPECT_TRUE(Same(got, c.expected)) << c.name << "(" << c.x << ") gave " << got;
    }
    // A whole result passes through an integer: no negative zero.
    EXPECT_FALSE(std::signbit(Num("round", {Real(-0.25)})));
}

TEST_F(MathBuiltinsTest, SquareRootAcceptsNegativesWithinTheEpsilon) {
    EXPECT_EQ(Num("sqrt", {Real(16)}), 4);
    // -0.000001 lies within the tolerance of 0.00001, so it is taken as 0 and not refused.
    EXPECT_EQ(Num("sqrt", {Real(-0.000001)}), 0);
    // The limit itself is still accepted.
    EXPECT_EQ(Num("sqrt", {Real(-0.00001)}), 0);
    EXPECT_EQ(ErrorOf("sqrt", {Real(-0.1)}), "Cannot apply sqrt to negative number.");
    // NaN has a message of its own, so it must be told apart from a number that is merely below
    // the limit.
    EXPECT_EQ(ErrorOf("sqrt", {Real(kNaN)}), "Cannot apply sqrt to NaN");
    // Negative infinity is handled as an ordinary negative number, not like NaN.
    EXPECT_EQ(ErrorOf("sqrt", {Real(-kInf)}), "Cannot apply sqrt to negative number.");
    // The tolerance is read when the builtin runs: widening it to 0.5 makes -0.25 acceptable at
    // once.
    g_MathEpsilon = 0.5;
    EXPECT_EQ(Num("sqrt", {Real(-0.25)}), 0);
}

TEST_F(MathBuiltinsTest, InverseSineAndCosineAcceptTheirDomainWithinTheEpsilon) {
    // arcsin works in single precision, so its largest result is pi/2 rounded to float and widened
    // again, which differs from pi/2 as a double.
    const double halfPiFloat = double(float(3.141592653589793 / 2));
    // The input is 0.000001 beyond 1, within the tolerance, and is treated as exactly 1.
    EXPECT_EQ(Num("arcsin", {Real(1.000001)}), halfPiFloat);
    EXPECT_EQ(Num("arcsin", {Real(-1.000001)}), -halfPiFloat);
    // The degree form gives exactly 90 here because it computes in double precision.
    EXPECT_EQ(Num("darcsin", {Real(1.000001)}), 90);
    EXPECT_EQ(Num("arccos", {Real(1.000001)}), 0);
    EXPECT_EQ(Num("darccos", {Real(-1.000001)}), 180);
    // The expected value repeats the conversion in the same order of operations, since a different
    // order could differ in the last digit.
    EXPECT_EQ(Num("darccos", {Real(0.5)}), std::acos(0.5) * 180.0 / 3.141592653589793);

    const struct {
        const char* name;
        double x;
        const char* message;
    } refused[] = {
        {"arcsin", 1.1, "Error in function arcsin()."},   {"arcsin", kNaN, "Error in function arcsin()."},
        {"darcsin", -1.1, "Error in function arcsin()."}, {"arccos", kNaN, "Error in function arccos()."},
        {"arccos", 1.1, "Error in function arccos()."},   {"darccos", -2, "Error in function arccos()."},
    };
    // 1.1 is 0.1 outside the domain, far more than the tolerance. The degree forms report the
    // names arcsin() and arccos(), so their messages do not carry the name the script called.
    for (const auto& c : refused) EXPECT_EQ(ErrorOf(c.name, {Real(c.x)}), c.message) << c.name << " " << c.x;

    // arcsin reads single precision, the others double precision.
    EXPECT_EQ(Num("arcsin", {Real(0.1)}), double(std::asin(0.1f)));
    // Shows that the two precisions really differ for this input; otherwise the line above could
    // not tell which one was used.
    EXPECT_NE(Num("arcsin", {Real(0.1)}), std::asin(0.1));
    EXPECT_EQ(Num("darcsin", {Real(0.1)}), std::asin(0.1) * 180.0 / 3.141592653589793);
    EXPECT_EQ(Num("arccos", {Real(0.1)}), std::acos(0.1));
    // Tightening the tolerance makes the precision decide the outcome. Floats just above 1 are
    // about 0.00000012 apart, so 1.00000001 becomes 1 when converted.
    g_MathEpsilon = 1e-11;
    // 1.00000001 is 1 as a float, but beyond 1 + 1e-11 as a double.
    EXPECT_EQ(Num("arcsin", {Real(1.00000001)}), halfPiFloat);
    // As a double the input keeps its excess of 0.00000001, which is larger than the tolerance of
    // 1e-11.
    EXPECT_EQ(ErrorOf("darcsin", {Real(1.00000001)}), "Error in function arcsin().");
    EXPECT_EQ(ErrorOf("arccos", {Real(1.00000001)}), "Error in function arccos().");
}

TEST_F(MathBuiltinsTest, AnIgnoredDomainErrorLeavesZero) {
    // While this object lives, a raised error is noted but does not unwind, so the builtin carries
    // on to its end.
    ScopedSuppressErrors suppressed;
    for (const char* name : {"arcsin", "arccos", "darcsin", "darccos", "sqrt"}) {
        // Num insists on a real, so the builtin has to write 0 itself; the undefined value that
        // Call prepares would fail.
        EXPECT_EQ(Num(name, {Real(-7)}), 0) << name;
    }
    // Confirms that the zeros come from a domain error and not from a calculation that happened to
    // give 0.
    EXPECT_TRUE(suppressed.Raised());
}

TEST_F(MathBuiltinsTest, FunctionsOfTwoNumbers) {
    EXPECT_EQ(Num("arctan2", {Real(1), Real(1)}), std::atan2(1.0, 1.0));
    // The first argument is the vertical part: 1 up and -1 across is 135 degrees, while the
    // swapped order would give -45.
    EXPECT_EQ(Num("darctan2", {Real(1), Real(-1)}), 135);
    EXPECT_EQ(Num("power", {Real(2), Real(10)}), 1024);
    // The base comes first, so this is the logarithm of 8 to base 2.
    EXPECT_EQ(Num("logn", {Real(2), Real(8)}), std::log(8.0) / std::log(2.0));
    // With the limits swapped the upper one decides: 5 is raised to 10 and then cut to 0. Applying
    // the limits in the other order would give 10.
    EXPECT_EQ(Num("clamp", {Real(5), Real(10), Real(0)}), 0);
    EXPECT_EQ(Num("clamp", {Real(5), Real(0), Real(10)}), 5);
    EXPECT_EQ(Num("clamp", {Real(-5), Real(0), Real(10)}), 0);
    EXPECT_EQ(Num("clamp", {Real(15), Real(0), Real(10)}), 10);
    EXPECT_EQ(Num("lerp", {Real(2), Real(4), Real(0.25)}), 2.5);
    // The amount is not held to the range 0 to 1: 2 + (4 - 2) * 2 is 6.
    EXPECT_EQ(Num("lerp", {Real(2), Real(4), Real(2)}), 6);
}

// ---- variadic helpers ----

TEST_F(MathBuiltinsTest, MinAndMaxGiveTheChosenArgumentItself) {
    // The string counts as the number 2 and ties with the real 2. The earlier argument wins, and
    // it comes back as a string, not as a converted number.
    RValue r = Call("min", {Real(3), Str("2"), Real(2)});
    ASSERT_EQ(RValue_Kind(&r), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&r), "2");
    RValue_Destroy(&r);

    // Again a tie, between an integer 7 and a real 7. The first one is kept along with its kind.
    r = Call("max", {Real(1), Int64(7), Real(7)});
    EXPECT_EQ(RValue_Kind(&r), VALUE_INT64);
    EXPECT_EQ(r.v64, 7);
    // true counts as 1 and beats 0.5, yet the result stays a bool.
    r = Call("max", {Real(0.5), Bool(true)});
    EXPECT_EQ(RValue_Kind(&r), VALUE_BOOL);
    r = Call("min", {Int32(-4), Real(-3)});
    EXPECT_EQ(RValue_Kind(&r), VALUE_INT32);
    EXPECT_EQ(r.v32, -4);

    // Without arguments there is nothing to hand back, so the result is a plain real 0.
    EXPECT_EQ(Num("max", {}), 0);
    EXPECT_EQ(Num("min", {}), 0);
    EXPECT_EQ(Num("min", {Real(9)}), 9);
}

TEST_F(MathBuiltinsTest, MeanAndMedian) {
    EXPECT_EQ(Num("mean", {Real(1), Real(2), Real(6)}), 3);
    EXPECT_EQ(Num("mean", {}), 0);
    // An even count takes the upper of the two middle values and not their average: of 1, 2, 3, 4
    // it gives 3.
    EXPECT_EQ(Num("median", {Real(1), Real(2), Real(3), Real(4)}), 3);
    EXPECT_EQ(Num("median", {Real(5)}), 5);
    EXPECT_EQ(Num("median", {Real(9), Real(-1), Real(4)}), 4);
    // Sorted as numbers these are 2, 3, 8 and 100, and the entry at index 4 / 2 is 8. Unlike min
    // and max, median returns a real even when the chosen argument was a string.
    EXPECT_EQ(Num("median", {Str("8"), Real(2), Int64(3), Real(100)}), 8);
    EXPECT_EQ(Num("median", {}), 0);

    // Many values (beyond the small buffer), in scrambled order.
    std::vector<RValue> many;
    // 7919 and 1001 have no common factor, so the products modulo 1001 visit each number from 0 to
    // 1000 exactly once. The middle of the sorted list is therefore 500.
    for (int32_t i = 0; i < 1001; ++i) many.push_back(Real(double((i * 7919) % 1001)));
    EXPECT_EQ(Num("median", many), 500);
}

TEST_F(MathBuiltinsTest, NaNArgumentsStayInBoundsAndGiveOneOfTheValues) {
    // The first argument is the starting choice, and 1 does not compare below NaN, so NaN stays.
    EXPECT_TRUE(std::isnan(Num("min", {Real(kNaN), Real(1)})));
    // A NaN further along does not replace the current choice, so the later 0 is still found.
    EXPECT_EQ(Num("min", {Real(1), Real(kNaN), Real(0)}), 0);
    EXPECT_EQ(Num("max", {Real(1), Real(kNaN), Real(2)}), 2);

    // NaN compares equal to everything: no ordering, so the sort must not rely on one.
    for (int32_t count : {2, 3, 17, 64, 65, 300}) {
        std::vector<RValue> args;
        std::set<double> values;
        bool hasNaN = false;
        for (int32_t i = 0; i < count; ++i) {
            // Places a NaN at index 1 and at each third place after it, so even the list of two
            // arguments contains one.
            if (i % 3 == 1) {
                args.push_back(Real(kNaN));
                hasNaN = true;
            } else {
                // The other values are whole numbers from -50 to 50 in scrambled order; the set
                // remembers them for the membership checks.
                const double v = double((i * 37) % 101) - 50;
                args.push_back(Real(v));
                values.insert(v);
            }
        }
        const double m = Num("median", args);
        // Which value comes out is left open. The test accepts any of the arguments and fails on a
        // number that was not among them, such as one read outside the buffer.
        EXPECT_TRUE((hasNaN && std::isnan(m)) || values.count(m) == 1) << count << " gave " << m;
        const double lo = Num("min", args);
        const double hi = Num("max", args);
        EXPECT_TRUE(std::isnan(lo) || values.count(lo) == 1) << count;
        EXPECT_TRUE(std::isnan(hi) || values.count(hi) == 1) << count;
    }
}

TEST_F(MathBuiltinsTest, ChooseDrawsOneWordAndGivesTheArgumentItself) {
    // The expected words are taken in advance: the first must decide the choice and the second
    // must still be unread afterwards.
    const std::vector<uint32_t> words = WordsAfterSeed(11, 2);
    Random_SetSeed(11);
    RValue r = Call("choose", {Str("a"), Str("b"), Str("c")});
    ASSERT_EQ(RValue_Kind(&r), VALUE_STRING);
    // The word modulo 3 is the index of the chosen argument, so remainders 0, 1 and 2 give "a",
    // "b" and "c".
    EXPECT_EQ(Text(r), std::string(1, char('a' + words[0] % 3)));
    RValue_Destroy(&r);
    // Getting exactly the second word shows that choose used one word, no more and no less.
    EXPECT_EQ(Random_Next32(), words[1]);

    // No arguments: 0, and nothing is drawn.
    Random_SetSeed(11);
    EXPECT_EQ(Num("choose", {}), 0);
    EXPECT_EQ(Random_Next32(), words[0]);
}

// ---- random numbers ----

TEST_F(MathBuiltinsTest, IntegerDrawsCoverTheirRangeBothEndsIncluded) {
    // With a fixed seed the draws repeat on each run, so a thousand of them either reach every
    // value of these small ranges or consistently fail to.
    Random_SetSeed(3);
    std::set<double> seen;
    for (int32_t i = 0; i < 1000; ++i) {
        // A negative bound counts down from 0, so irandom(-3) has the four results 0, -1, -2 and
        // -3.
        const double v = Num("irandom", {Real(-3)});
        ASSERT_TRUE(v >= -3 && v <= 0) << v;
        seen.insert(v);
    }
    EXPECT_EQ(seen, (std::set<double>{-3, -2, -1, 0}));
    for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(Num("irandom", {Real(0)}), 0);

    seen.clear();
    for (int32_t i = 0; i < 1000; ++i) {
        // The bounds may come in either order: 5 and 2 draw from 2 to 5.
        const double v = Num("irandom_range", {Real(5), Real(2)});
        ASSERT_TRUE(v >= 2 && v <= 5 && v == std::floor(v)) << v;
        seen.insert(v);
    }
    EXPECT_EQ(seen, (std::set<double>{2, 3, 4, 5}));

    for (int32_t i = 0; i < 1000; ++i) {
        // Draws of reals include the lower end but leave out the upper one, unlike the integer
        // draws above. Swapped bounds are accepted here too.
        const double v = Num("random_range", {Real(5), Real(-5)});
        ASSERT_TRUE(v >= -5 && v < 5) << v;
        const double w = Num("random", {Real(2)});
        ASSERT_TRUE(w >= 0 && w < 2) << w;
    }
}

TEST_F(MathBuiltinsTest, TheIntegerDrawTakesItsLowBitsFirst) {
    const std::vector<uint32_t> w = WordsAfterSeed(7, 3);
    // A draw joins two words into 63 bits. The first word fills the low 32 bits and the second,
    // without its top bit, the next 31, so the number is never negative.
    const int64_t r = int64_t((uint64_t(w[1] & 0x7FFFFFFFu) << 32) | w[0]);
    Random_SetSeed(7);
    // The bound is inclusive, so there are 2^63 possible results. A 63-bit draw is always below
    // that, and taking the remainder leaves it unchanged.
    EXPECT_EQ(Direct_irandom(INT64_MAX), r);
    EXPECT_EQ(Random_Next32(), w[2]) << "two words per draw";
    Random_SetSeed(7);
    // The size of INT64_MIN does not fit in a signed 64-bit integer, yet the draw must come out as
    // the plain negative of r.
    EXPECT_EQ(Direct_irandom(INT64_MIN), -r);
    Random_SetSeed(7);
    // The full range holds 2^64 values, a count that does not fit in 64 bits. The expected result
    // is the low end plus the draw, and that sum cannot overflow because r is at most INT64_MAX.
    EXPECT_EQ(Direct_irandom_range(INT64_MIN, INT64_MAX), INT64_MIN + r);
    Random_SetSeed(7);
    // The bounds are swapped first, so the draw starts from 0 and is r itself.
    EXPECT_EQ(Direct_irandom_range(INT64_MAX, 0), r);
    Random_SetSeed(7);
    // This range holds 2^63 + 1 values, one more than a signed count can reach from zero, and
    // still only shifts the draw by -1.
    EXPECT_EQ(Direct_irandom_range(-1, INT64_MAX), r - 1);
    Random_SetSeed(7);
    // irandom includes its bound, so 1000 means 1001 values and a remainder by 1001.
    EXPECT_EQ(Direct_irandom(1000), r % 1001);
    Random_SetSeed(7);
    // Math_RandomInt64 leaves its bound out, so the remainder is taken by 1000. A negative bound
    // only changes the sign of the result.
    EXPECT_EQ(Math_RandomInt64(-1000), -(r % 1000));
    Random_SetSeed(7);
    EXPECT_EQ(Math_RandomInt64(1000), r % 1000);
    Random_SetSeed(7);
    // A bound of 0 cannot be used as a divisor, so it needs an answer of its own, which is 0.
    EXPECT_EQ(Math_RandomInt64(0), 0);
    // Using the same number of words whatever the bound keeps all later draws of a sequence in
    // step.
    EXPECT_EQ(Random_Next32(), w[2]) << "a draw of 0 still takes its two words";
}

TEST_F(MathBuiltinsTest, ExtremeIntegersGiveResultsInTheirRanges) {
    Random_SetSeed(99);
    for (int32_t i = 0; i < 200; ++i) {
        const double top = Num("irandom", {Int64(INT64_MAX)});
        // The builtin's result is a double, and INT64_MAX rounds up to 2^63 there. The literal on
        // the right rounds the same way, so the largest result still passes.
        EXPECT_TRUE(top >= 0 && top <= 9223372036854775807.0) << top;
        const double bottom = Num("irandom", {Int64(INT64_MIN)});
        EXPECT_TRUE(bottom >= -9223372036854775808.0 && bottom <= 0) << bottom;
        const double any = Num("irandom_range", {Int64(INT64_MIN), Int64(INT64_MAX)});
        EXPECT_TRUE(any >= -9223372036854775808.0 && any <= 9223372036854775807.0) << any;
        // The direct form returns a 64-bit integer. That precision is needed here, because the
        // three values of this range are the same number once converted to double.
        const int64_t exact = Direct_irandom_range(INT64_MAX - 2, INT64_MAX);
        EXPECT_TRUE(exact >= INT64_MAX - 2) << exact;
        // The same check at the bottom end, where a mistake in the arithmetic would wrap to a
        // large positive number.
        const int64_t low = Direct_irandom_range(INT64_MIN, INT64_MIN + 1);
        EXPECT_TRUE(low <= INT64_MIN + 1) << low;
        EXPECT_TRUE(Math_RandomInt64(INT64_MIN) <= 0);
    }
}

// After random_set_seed(42), this mix of calls gives these values: rollback and input replays depend
// on the draw order and arithmetic staying as they are.
struct GoldenCall {
    // One step of the sequence. An empty argument list is the marker for choose, whose string
    // arguments are made afresh by GoldenArgs.
    const char* name;
    std::vector<double> args; // empty for choose('a', 'b', 'c')
};
// These five calls form one round. The tests index the list by the call number modulo 5, so twenty
// calls make four rounds.
const std::vector<GoldenCall> kGoldenCalls = {
    {"random", {1}}, {"irandom", {100}}, {"random_range", {-5, 5}}, {"irandom_range", {3, 9}}, {"choose", {}},
};
// Each row is one round, in the order of kGoldenCalls. The texts have the digits that Text writes,
// so a change in the last bit of a result shows up.
const char* const kGolden[20] = {
    "0.11948629561811686", "50", "2.6321406499482691",   "8", "b",
    "0.87237914558500051", "69", "0.88243557838723063",  "8", "b",
    "0.39537098840810359", "49", "-0.72873912518844008", "4", "a",
    "0.27442269609309733", "10", "4.0530510665848851",   "9", "a",
};

// Call releases the strings it is given, so new ones have to be made for each call.
std::vector<RValue> GoldenArgs(const GoldenCall& call) {
    std::vector<RValue> args;
    if (call.args.empty()) return {Str("a"), Str("b"), Str("c")};
    for (double d : call.args) args.push_back(Real(d));
    return args;
}

TEST_F(MathBuiltinsTest, ASeededSequenceMatchesItsGolden) {
    EXPECT_EQ(Num("random_set_seed", {Real(42)}), 0);
    for (int32_t i = 0; i < 20; ++i) {
        // Call 7, for example, takes entry 7 % 5 = 2, which is random_range.
        const GoldenCall& call = kGoldenCalls[size_t(i) % kGoldenCalls.size()];
        RValue r = Call(call.name, GoldenArgs(call));
        EXPECT_EQ(Text(r), kGolden[i]) << "call " << i << ": " << call.name;
        RValue_Destroy(&r);
    }
    // 4 rounds of 1 + 2 + 1 + 2 + 1 words.
    const std::vector<uint32_t> words = WordsAfterSeed(42, 29);
    Random_SetSeed(42);
    for (int32_t i = 0; i < 20; ++i) {
        const GoldenCall& call = kGoldenCalls[size_t(i) % kGoldenCalls.size()];
        RValue r = Call(call.name, GoldenArgs(call));
        RValue_Destroy(&r);
    }
    // A builtin that used a word too many or too few would shift this, even if the printed values
    // happened to agree.
    EXPECT_EQ(Random_Next32(), words[28]);

    // The first round follows from the generator's words by the builtins' formulas.
    auto draw63 = [&](size_t i) { return (uint64_t(words[i + 1] & 0x7FFFFFFFu) << 32) | words[i]; };
    // Dividing a 32-bit word by 2^32 gives a number from 0 up to but not including 1.
    EXPECT_EQ(std::stod(kGolden[0]), double(words[0]) / 4294967296.0);
    // The integer draw starts at word 1 and uses words 1 and 2; 0 to 100 inclusive makes 101
    // values.
    EXPECT_EQ(std::stod(kGolden[1]), double(draw63(1) % 101));
    // Word 3 is scaled to the width of 10 and then moved down to start at -5. The order of
    // operations matters for an exact match.
    EXPECT_EQ(std::stod(kGolden[2]), double(words[3]) / 4294967296.0 * 10.0 - 5.0);
    // Words 4 and 5 make this draw. From 3 to 9 there are seven values, so the remainder by 7 is
    // added to 3.
    EXPECT_EQ(std::stod(kGolden[3]), double(3 + draw63(4) % 7));
    // Word 6 is the last of the first round and picks the letter.
    EXPECT_EQ(kGolden[4], std::string(1, char('a' + words[6] % 3)));
}

TEST_F(MathBuiltinsTest, SeedsReadBackAsUnsigned32BitNumbers) {
    EXPECT_EQ(Num("random_set_seed", {Real(-1)}), 0);
    // The seed is stored as 32 bits and read back without a sign, so -1 returns as 2^32 - 1.
    EXPECT_EQ(Num("random_get_seed", {}), 4294967295.0);
    Num("random_set_seed", {Real(123456)});
    EXPECT_EQ(Num("random_get_seed", {}), 123456);

    for (const char* name : {"randomize", "randomise"}) {
        // The builtin returns the seed it chose. Its value differs from run to run, so the test
        // checks only that it is a whole number in the 32-bit range.
        const double seed = Num(name, {});
        EXPECT_TRUE(seed >= 0 && seed <= 4294967295.0 && seed == std::floor(seed)) << seed;
        EXPECT_EQ(Num("random_get_seed", {}), seed) << name;
        // The generator is seeded with it.
        const uint32_t next = Random_Next32();
        // The conversion goes through uint32_t first because a seed above INT32_MAX does not fit a
        // direct conversion from double to int32_t. Seeding again with the reported number must
        // repeat the word drawn before.
        Random_SetSeed(int32_t(uint32_t(seed)));
        EXPECT_EQ(Random_Next32(), next);
    }
}

TEST_F(MathBuiltinsTest, AReadOnlySeedRefusesToBeChanged) {
    // Set before the flag goes up, so that there is a known seed to find again after the refusals.
    Num("random_set_seed", {Real(77)});
    g_RandomSeedReadOnly = true;
    EXPECT_EQ(ErrorOf("random_set_seed", {Real(5)}), "The random number seed is set to be read-only");
    EXPECT_EQ(ErrorOf("randomize", {}), "The random number seed is set to be read-only");
    EXPECT_EQ(ErrorOf("randomise", {}), "The random number seed is set to be read-only");
    // The raised error left the builtins before they reached the generator, so the seed is still
    // 77.
    EXPECT_EQ(Num("random_get_seed", {}), 77);
    // Drawing and reading the seed stay allowed.
    EXPECT_EQ(ErrorOf("random", {Real(1)}), std::nullopt);
    {
        // When the error is ignored instead of unwinding, the seed is set all the same.
        ScopedSuppressErrors suppressed;
        // The refusal is only noted here, so the call runs to its end and returns its usual 0.
        EXPECT_EQ(Num("random_set_seed", {Real(5)}), 0);
        EXPECT_TRUE(suppressed.Raised());
    }
    EXPECT_EQ(Num("random_get_seed", {}), 5);
    g_RandomSeedReadOnly = false;
    EXPECT_EQ(ErrorOf("random_set_seed", {Real(6)}), std::nullopt);
    EXPECT_EQ(Num("random_get_seed", {}), 6);
}

// ---- epsilon ----

TEST_F(MathBuiltinsTest, TheEpsilonTakesValuesInItsRangeOnly) {
    EXPECT_EQ(Num("math_get_epsilon", {}), 0.00001);
    // The order of these cases matters, since a refused value leaves the one before it in place:
    // 1, -0.5, NaN and 2 all keep 0.25. An exact 0 is replaced by 1e-11, but 1e-300 is stored as
    // given, so that replacement is not a general lower limit.
    const struct {
        double given;
        double after;
    } cases[] = {
        {0, 1e-11},   {0.25, 0.25}, {1, 0.25},      {-0.5, 0.25},
        {kNaN, 0.25}, {2, 0.25},    {0.999, 0.999}, {1e-300, 1e-300},
    };
    for (const auto& c : cases) {
        RValue r = Call("math_set_epsilon", {Real(c.given)});
        // Call hands over an undefined result, and finding it still undefined shows that the
        // setter leaves it alone.
        EXPECT_EQ(RValue_Kind(&r), VALUE_UNDEFINED) << "the result is not written";
        EXPECT_EQ(g_MathEpsilon, c.after) << c.given;
        EXPECT_EQ(Num("math_get_epsilon", {}), c.after) << c.given;
    }
}

// ---- wrong kinds ----

TEST_F(MathBuiltinsTest, WrongKindsGiveTheAccessorsMessagesWithTheBuiltinsName) {
    // Arguments are counted from 1 in the messages. The ending differs between builtins, and
    // irandom has none, so switching a builtin to another way of reading its argument would change
    // the text checked here.
    TestArray array;
    EXPECT_EQ(ErrorOf("power", {array.Value(), Real(2)}),
              "power argument 1 incorrect type (array) expecting a Number (QxGR)");
    EXPECT_EQ(ErrorOf("irandom", {Undefined()}),
              "irandom argument 1 incorrect type (undefined) expecting a Number");
    EXPECT_EQ(ErrorOf("arcsin", {Str("x")}),
              "arcsin argument 1 incorrect type (string) expecting a Number (QxGF)");
    EXPECT_EQ(ErrorOf("random_set_seed", {Undefined()}),
              "random_set_seed argument 1 incorrect type (undefined) expecting a Number (QxGU32)");
    // The first argument is valid, so the number 2 shows that the message names the position that
    // failed.
    EXPECT_EQ(ErrorOf("min", {Real(1), Undefined()}),
              "min argument 2 incorrect type (undefined) expecting a Number (QxGR)");
    EXPECT_EQ(ErrorOf("median", {Real(1), Real(2), array.Value()}),
              "median argument 3 incorrect type (array) expecting a Number (QxGR)");
    EXPECT_EQ(ErrorOf("point_direction", {Real(0), Real(0), Real(1), Undefined()}),
              "point_direction argument 4 incorrect type (undefined) expecting a Number (QxGF)");
    EXPECT_EQ(ErrorOf("dot_product", {Real(0), Real(0), Real(1), Undefined()}),
              "dot_product argument 4 incorrect type (undefined) expecting a Number (QxGR)");
    // A short call is padded to the registered count: the missing value reads as undefined.
    EXPECT_EQ(ErrorOf("clamp", {Real(1), Real(2)}),
              "clamp argument 3 incorrect type (undefined) expecting a Number (QxGR)");
    // angle_difference is registered with one argument and reads two.
    EXPECT_EQ(ErrorOf("angle_difference", {Real(10)}),
              "angle_difference argument 2 incorrect type (undefined) expecting a Number (QxGF)");
}

// ---- geometry ----

TEST_F(MathBuiltinsTest, PointDirectionCountsCounterClockwiseOnScreen) {
    // The vertical axis points down, so a target with a larger y lies at 270 degrees and one with
    // a smaller y at 90. Two equal points have no direction and give 0, while a NaN coordinate
    // makes the result NaN.
    const struct {
        double x1, y1, x2, y2, expected;
    } cases[] = {
        {0, 0, 1, 0, 0},   {0, 0, 0, 1, 270},  {0, 0, 0, -1, 90},     {0, 0, -1, 0, 180},
        {0, 0, 1, -1, 45}, {0, 0, 0, 0, 0},    {5, 5, 5, 5, 0},       {0, 0, -1, 1, 225},
        {0, 0, 1, 1, 315}, {2, 3, 2, 10, 270}, {0, 0, kNaN, 0, kNaN},
    };
    for (const auto& c : cases) {
        const double got = Num("point_direction", {Real(c.x1), Real(c.y1), Real(c.x2), Real(c.y2)});
        EXPECT_TRUE(Same(got, c.expected))
            << c.x1 << "," << c.y1 << " -> " << c.x2 << "," << c.y2 << " gave " << got;
        // Same accepts -0 as 0, so the sign needs this check of its own.
        EXPECT_FALSE(std::signbit(got)) << "no negative zero";
    }
}

TEST_F(MathBuiltinsTest, LengthsAlongADirectionSnapJustAboveWholeNumbers) {
    // In floating point the cosine of 90 degrees is not exactly 0, so the tiny remainder has to be
    // snapped away to give 0 here.
    EXPECT_EQ(Num("lengthdir_x", {Real(10), Real(90)}), 0);
    // The vertical axis points down, which makes a step at 90 degrees negative.
    EXPECT_EQ(Num("lengthdir_y", {Real(10), Real(90)}), -10);
    EXPECT_EQ(Num("lengthdir_x", {Real(10), Real(180)}), -10);
    EXPECT_EQ(Num("lengthdir_y", {Real(10), Real(270)}), 10);
    EXPECT_EQ(Num("lengthdir_x", {Real(10), Real(0)}), 10);
    // Just below a whole number stays; just above (in magnitude) snaps.
    EXPECT_EQ(Num("lengthdir_x", {Real(1.99995), Real(0)}), double(1.99995f));
    // 2.00005 is as far from 2 as 1.99995 in the line above, but only the one above the whole
    // number is snapped to it.
    EXPECT_EQ(Num("lengthdir_x", {Real(2.00005), Real(0)}), 2);
    EXPECT_EQ(Num("lengthdir_y", {Real(2.00005), Real(90)}), -2);
    // The rule goes by magnitude: -1.99995 is closer to 0 than -2, so it stays.
    EXPECT_EQ(Num("lengthdir_x", {Real(-1.99995), Real(0)}), double(-1.99995f));
    // Computed at single precision.
    EXPECT_EQ(Num("lengthdir_x", {Real(0.3), Real(60)}), double(std::cos(60 * 3.1415927f / 180.0f) * 0.3f));
}

TEST_F(MathBuiltinsTest, DistancesDotProductsAndAngleDifferences) {
    // point_distance gives 0.1 rounded to float, while dot_product keeps the double. Normalising a
    // zero vector divides 0 by 0 and gives NaN. Angle differences fall from -180 up to but not
    // including 180, so half a turn is -180 in both directions, and 725 loses two full turns to
    // leave 5.
    const struct {
        const char* name;
        std::vector<double> args;
        double expected;
    } cases[] = {
        {"point_distance", {0, 0, 3, 4}, 5},
        {"point_distance", {1, 1, 1, 1}, 0},
        {"point_distance", {0, 0, 0.1, 0}, double(0.1f)},
        {"point_distance_3d", {0, 0, 0, 1, 2, 2}, 3},
        {"dot_product", {1, 2, 3, 4}, 11},
        {"dot_product", {0.1, 0, 1, 0}, 0.1},
        {"dot_product_3d", {1, 2, 3, 4, 5, 6}, 32},
        {"dot_product_normalised", {0, 0, 1, 0}, kNaN},
        {"dot_product_normalized", {0, 0, 1, 0}, kNaN},
        {"dot_product_normalised", {3, 0, 5, 0}, 1},
        {"dot_product_normalized", {1, 0, 0, 1}, 0},
        {"dot_product_normalised", {1, 0, -2, 0}, -1},
        {"dot_product_3d_normalised", {0, 0, 2, 0, 0, 7}, 1},
        {"dot_product_3d_normalized", {1, 0, 0, 0, 1, 0}, 0},
        {"dot_product_3d_normalised", {0, 0, 0, 1, 1, 1}, kNaN},
        {"angle_difference", {10, 350}, 20},
        {"angle_difference", {350, 10}, -20},
        {"angle_difference", {180, 0}, -180},
        {"angle_difference", {0, 180}, -180},
        {"angle_difference", {725, 0}, 5},
        {"angle_difference", {-725, 0}, -5},
    };
    // The loop takes each case by reference because the failure message subtracts the array's
    // start from its address to get the case number.
    for (const auto& c : cases) {
        std::vector<RValue> args;
        for (double d : c.args) args.push_back(Real(d));
        const double got = Num(c.name, args);
        EXPECT_TRUE(Same(got, c.expected)) << c.name << " case " << (&c - cases) << " gave " << got;
    }
}

// ---- direct forms ----

TEST_F(MathBuiltinsTest, DirectFormsGiveTheBuiltinsResults) {
    // The inputs include -0 and NaN, so the two forms must agree on the special cases as well as
    // on ordinary numbers.
    for (double x : {-2.5, -0.0, 0.3, 1.0, 7.25, kNaN}) {
        EXPECT_TRUE(Same(Direct_abs(x), Num("abs", {Real(x)}))) << x;
        EXPECT_TRUE(Same(Direct_sign(x), Num("sign", {Real(x)}))) << x;
        EXPECT_TRUE(Same(Direct_sin(x), Num("sin", {Real(x)}))) << x;
        EXPECT_TRUE(Same(Direct_cos(x), Num("cos", {Real(x)}))) << x;
        EXPECT_TRUE(Same(Direct_degtorad(x), Num("degtorad", {Real(x)}))) << x;
        EXPECT_TRUE(Same(Direct_clamp(x, -1, 2), Num("clamp", {Real(x), Real(-1), Real(2)}))) << x;
    }
    // All these numbers, and the products with 50, are exact in single precision, so both forms
    // start from the same input.
    for (float x : {0.0f, 1.0f, -1.0f, 3.5f}) {
        for (float y : {0.0f, 2.0f, -0.5f}) {
            EXPECT_EQ(double(Direct_point_direction(0, 0, x, y)),
                      Num("point_direction", {Real(0), Real(0), Real(x), Real(y)}));
            EXPECT_EQ(double(Direct_lengthdir_x(x, y * 50)), Num("lengthdir_x", {Real(x), Real(y * 50)}));
            EXPECT_EQ(double(Direct_lengthdir_y(x, y * 50)), Num("lengthdir_y", {Real(x), Real(y * 50)}));
        }
    }
    // The random forms make the same draws.
    Random_SetSeed(5);
    // A braced list is evaluated from left to right, so the draws happen in the written order,
    // which the direct calls below repeat.
    const double viaBuiltins[] = {Num("random", {Real(3)}), Num("random_range", {Real(4), Real(-4)}),
                                  Num("irandom", {Real(-50)}), Num("irandom_range", {Real(10), Real(20)})};
    Random_SetSeed(5);
    EXPECT_EQ(Direct_random(3), viaBuiltins[0]);
    EXPECT_EQ(Direct_random_range(4, -4), viaBuiltins[1]);
    // The direct form returns an integer and the builtin a real, so it is converted before
    // comparing.
    EXPECT_EQ(double(Direct_irandom(-50)), viaBuiltins[2]);
    EXPECT_EQ(double(Direct_irandom_range(10, 20)), viaBuiltins[3]);
}

TEST_F(MathBuiltinsTest, DirectMinMaxAndChooseTakeValuePointers) {
    // The string "1" and the integer 1 tie for the minimum, which lets the test see which argument
    // is kept.
    RValue a = Real(3), b = Str("1"), c = Int64(1);
    RValue* values[] = {&a, &b, &c};
    // The result starts out holding a string, so the direct form has to replace an existing value
    // instead of filling an empty one.
    RValue result = Str("old");
    Direct_min(&result, 3, values);
    ASSERT_EQ(RValue_Kind(&result), VALUE_STRING);
    EXPECT_STREQ(RValue_StringText(&result), "1");
    // The result now holds the string from min, and max must replace it with a number.
    Direct_max(&result, 3, values);
    EXPECT_EQ(RValue_Kind(&result), VALUE_REAL);
    EXPECT_EQ(result.val, 3);
    // With a count of 0 the pointer is null, so the list must not be read; the answer is a real 0
    // as in the builtin.
    Direct_min(&result, 0, nullptr);
    EXPECT_EQ(RValue_Kind(&result), VALUE_REAL);
    EXPECT_EQ(result.val, 0);

    const std::vector<uint32_t> words = WordsAfterSeed(8, 2);
    // The words were read in advance, so the generator is seeded again before the choice.
    Random_SetSeed(8);
    Direct_choose(&result, 3, values);
    EXPECT_EQ(Text(result), Text(*values[words[0] % 3]));
    Direct_choose(&result, 0, nullptr);
    EXPECT_EQ(RValue_Kind(&result), VALUE_REAL);
    EXPECT_EQ(Random_Next32(), words[1]) << "choose of nothing draws nothing";
    RValue_Destroy(&result);
    // The result and b are released separately; a and c are plain numbers.
    RValue_Destroy(&b);
}

// ---- registration ----

TEST(MathRegistration, RegistersTheNumberBuiltinsInTheirRelativeOrder) {
    // Only entries from here on belong to this registration; an earlier one by another test would
    // otherwise supply each name twice.
    const int32_t first = g_BuiltinFunctionTable.m_count;
    Function_Math_Register();
    const struct {
        const char* name;
        int32_t argCount;
    } expected[] = {
        {"random", 1},
        {"random_range", 2},
        {"irandom", 1},
        {"irandom_range", 2},
        {"random_set_seed", 1},
        {"random_get_seed", 0},
        {"randomize", 0},
        {"randomise", 0},
        {"abs", 1},
        {"round", 1},
        {"floor", 1},
        {"ceil", 1},
        {"sign", 1},
        {"frac", 1},
        {"sqrt", 1},
        {"sqr", 1},
        {"exp", 1},
        {"ln", 1},
        {"log2", 1},
        {"log10", 1},
        {"sin", 1},
        {"cos", 1},
        {"tan", 1},
        {"arcsin", 1},
        {"arccos", 1},
        {"arctan", 1},
        {"arctan2", 2},
        {"dsin", 1},
        {"dcos", 1},
        {"dtan", 1},
        {"darcsin", 1},
        {"darccos", 1},
        {"darctan", 1},
        {"darctan2", 2},
        {"degtorad", 1},
        {"radtodeg", 1},
        {"power", 2},
        {"logn", 2},
        {"min", -1},
        {"max", -1},
        {"mean", -1},
        {"median", -1},
        {"choose", -1},
        {"clamp", 3},
        {"lerp", 3},
        {"point_distance", 4},
        {"point_direction", 4},
        {"lengthdir_x", 2},
        {"lengthdir_y", 2},
        {"point_distance_3d", 6},
        {"dot_product", 4},
        {"dot_product_normalised", 4},
        {"dot_product_normalized", 4},
        {"dot_product_3d", 6},
        {"dot_product_3d_normalised", 6},
        {"dot_product_3d_normalized", 6},
        {"math_set_epsilon", 1},
        {"math_get_epsilon", 0},
        {"angle_difference", 1},
    };
    // The set tells the builtins checked here from the family's other entries, such as the string
    // functions.
    std::set<std::string> ours;
    for (const auto& e : expected) ours.insert(e.name);
    // Other builtins of the family may sit between these; these keep their order among themselves.
    std::vector<const BuiltinFunctionEntry*> found;
    for (int32_t i = first; i < g_BuiltinFunctionTable.m_count; ++i) {
        const BuiltinFunctionEntry* e = &g_BuiltinFunctionTable.m_entries[i];
        if (ours.count(e->m_name) != 0) found.push_back(e);
    }
    // A missing name or one registered twice changes this count. It must hold before the loop
    // below uses one index for both lists.
    ASSERT_EQ(found.size(), std::size(expected));
    auto fn = [&](const char* name) {
        for (const BuiltinFunctionEntry* e : found) {
            if (std::string(e->m_name) == name) return e->m_function;
        }
        // Both returns of the lambda must have the same type for it to be deduced, so the null is
        // spelled as a BuiltinFunction.
        return BuiltinFunction(nullptr);
    };
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_STREQ(found[i]->m_name, expected[i].name);
        EXPECT_EQ(found[i]->m_argCount, expected[i].argCount) << expected[i].name;
        EXPECT_NE(found[i]->m_function, nullptr);
    }
    EXPECT_EQ(fn("randomize"), fn("randomise"));
    EXPECT_EQ(fn("dot_product_normalised"), fn("dot_product_normalized"));
    EXPECT_EQ(fn("dot_product_3d_normalised"), fn("dot_product_3d_normalized"));
    // Without this, one routine registered under all four names would pass the comparisons above.
    EXPECT_NE(fn("dot_product_normalised"), fn("dot_product_3d_normalised"));

    int32_t id = -1;
    ASSERT_TRUE(Code_Function_Find("angle_difference", &id));
    EXPECT_EQ(Function_GetArgCount(id), 1);
}

// ---- through the virtual machine ----

std::vector<std::string> g_recorded;
// Uses the same Text as the direct test, so the values seen by the script can be compared with the
// same golden texts.
void Record(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    if (argc > 0) g_recorded.push_back(Text(args[0]));
    RValue_SetUndefined(&result);
}

// Builds on MathBuiltinsTest, so seeding the generator from a script is also undone after the
// test.
class MathScriptTest : public MathBuiltinsTest {
protected:
    void SetUp() override {
        MathBuiltinsTest::SetUp();
        Script_Free();
        g_recorded.clear();
    }
    void TearDown() override {
        Script_Free();
        g_recorded.clear();
        MathBuiltinsTest::TearDown();
    }
    // The program text calls builtins by table index. MathEntry registers the family when needed,
    // so the index is valid once this returns.
    static std::string Id(const char* name) {
        return std::to_string(MathEntry(name) - g_BuiltinFunctionTable.m_entries);
    }
    TestGameImage m_image;
};

TEST_F(MathScriptTest, AScriptDrawsTheGoldenSequence) {
    // Registers the recorder and keeps its index as text, ready to be placed in the program.
    const std::string record = std::to_string(vmprog::Builtin("math_test_record", Record));
    std::string source =
        ".code golden\n push.i.e 42\n conv.i.v\n call.i " + Id("random_set_seed") + " 1\n popz.v\n";
    for (int32_t i = 0; i < 20; ++i) {
        const GoldenCall& call = kGoldenCalls[size_t(i) % kGoldenCalls.size()];
        // Three is the count for choose; the other calls replace it with the length of their own
        // list.
        int32_t argc = 3;
        if (call.args.empty()) {
            // The letters are pushed from "c" to "a", so that "a" becomes the first argument, as
            // in the direct test.
            source += " push.s \"c\"\n conv.s.v\n push.s \"b\"\n conv.s.v\n push.s \"a\"\n conv.s.v\n";
        } else {
            argc = int32_t(call.args.size());
            // Walks the arguments from last to first. std::to_string keeps six decimals, which
            // loses nothing because all the golden arguments are whole numbers.
            for (size_t k = call.args.size(); k-- > 0;)
                source += " push.d " + std::to_string(call.args[k]) + "\n conv.d.v\n";
        }
        source +=
            " call.i " + Id(call.name) + " " + std::to_string(argc) + "\n call.i " + record + " 1\n popz.v\n";
    }
    source += " push.i.e 0\n conv.i.v\n ret.v\n";
    std::string error;
    ASSERT_TRUE(m_image.Load(source, &error)) << error;
    CCode code(0, 0);
    RValue result;
    RValue_SetUndefined(&result);
    ASSERT_TRUE(Code_ExecuteBody(nullptr, nullptr, &code, &result, 0));
    RValue_Destroy(&result);
    // The loop below indexes the recorded list, so its length has to be checked first.
    ASSERT_EQ(g_recorded.size(), 20u);
    // Agreement with the direct test's texts shows that running through the virtual machine adds
    // no draws and changes no result.
    for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(g_recorded[size_t(i)], kGolden[i]) << "call " << i;
}

} // namespace function_math_test
