/*
 * Implements the numeric builtins that scripts call, from random draws and rounding to
 * trigonometry and geometry, and registers them along with type, array and string builtins under
 * their script names. An F_ function reads its arguments from an RValue array through the QxGet
 * accessors, computes, and writes to result. The Direct_ functions do the same kind of work on
 * values passed straight from C++, and several F_ functions are thin shells around them, so both
 * routes give the same answer. The shared state is the generator behind the Random_ calls, the
 * flag that locks its seed, and g_MathEpsilon, which one builtin sets and sqrt and the inverse
 * sines and cosines read.
 */
#include "Files/Function/Function_Math.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Base/Random.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/ScriptMethod.h"
#include "Files/Function/Function_Array.h"
#include "Files/Function/Function_Method.h"
#include "Files/Function/Function_String.h"
#include "Files/Function/Function_Type.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Value/RValue_Arith.h"
#include "Platform/MemoryManager.h"
#include "multiplayer/Rollback_Glue.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kDegreesToRadians = kPi / 180.0;
constexpr double kLn2 = 0.6931471805599453;
// Every double of this magnitude or more is a whole number.
constexpr double kWholeFrom = 4503599627370496.0; // 2^52

// The 63-bit draw: the first word gives the low 32 bits, the second the high 31.
uint64_t Draw63() {
    // The two words are drawn in separate statements because their order matters: inside one
    // expression the compiler could call the generator in either order, and the same seed could
    // then give different numbers. Each call uses up exactly two words.
    const uint64_t low = Random_Next32();
    // Dropping the top bit keeps the result below 2^63, so it converts to int64_t without turning
    // negative.
    const uint64_t high = Random_Next32() & 0x7FFFFFFFu;
    return (high << 32) | low;
}

// The two builtins that change the seed call this before they touch it, so the error is raised
// ahead of any change.
void RefuseReadOnlySeed() {
    if (g_RandomSeedReadOnly) QxError_NoArgs("The random number seed is set to be read-only");
}

// The seed as scripts see it: an unsigned 32-bit number.
double SeedValue(int32_t seed) {
    // Going through uint32_t keeps the bit pattern and drops the sign: a seed held as -1 is shown
    // as 4294967295.
    return double(uint32_t(seed));
}

// A builtin of one real: result 0 until the argument is read.
void OfReal(RValue& result, const RValue* args, double (*f)(double)) {
    RValue_SetReal(&result, 0.0);
    const double x = QxGetReal(args, 0);
    RValue_SetReal(&result, f(x));
}

// The two-argument counterpart of OfReal. The arguments are read in separate statements, so a bad
// first argument is always reported before a bad second one; as operands of a single call their
// order would be unspecified.
void OfTwoReals(RValue& result, const RValue* args, double (*f)(double, double)) {
    RValue_SetReal(&result, 0.0);
    const double a = QxGetReal(args, 0);
    const double b = QxGetReal(args, 1);
    RValue_SetReal(&result, f(a, b));
}

// The inverse sine or cosine of x within the epsilon of [-1, 1]; false outside it (NaN included).
bool InverseDomain(double x, double* clamped) {
    // The tolerance lets through values that rounding has pushed just past the end. With an
    // epsilon of 0.00001, 1.000005 is accepted and becomes 1.0; without the clamp the inverse
    // functions would return NaN for it.
    const double e = g_MathEpsilon;
    // Kept as a negated "inside" test: a NaN fails both comparisons and is refused, while the
    // seemingly equal x < -1 - e || x > 1 + e would let it through.
    if (!(x >= -1.0 - e && x <= 1.0 + e)) return false;
    *clamped = std::clamp(x, -1.0, 1.0);
    return true;
}

// The index of the least (greatest) of count values read by value(i): the first of equal values wins,
// and a NaN is never less or greater than another value.
template <typename Reader> int32_t PickExtreme(int32_t count, bool greatest, Reader value) {
    // Value 0 is read without a check, so count must be at least 1; the callers handle an empty
    // list before they get here.
    int32_t picked = 0;
    double best = value(0);
    for (int32_t i = 1; i < count; ++i) {
        // Each value is read exactly once, including those that cannot win, so a wrong-kind
        // argument is noticed wherever it stands in the list.
        const double w = value(i);
        // The strict comparison keeps the earlier of two equals: for the least of 3, 1, 1 the
        // answer is index 1. A NaN at index 0 stays picked, since no later value compares less or
        // greater than it.
        if (greatest ? w > best : w < best) {
            picked = i;
            best = w;
        }
    }
    return picked;
}

// Doubles for the median: on the stack for a few, from the memory manager beyond, freed however the
// builtin ends (a wrong-kind argument unwinds while they are read).
class DoubleScratch {
public:
    // The count covers everything the caller wants to store. F_Median asks for two doubles per
    // argument, so 32 arguments need 64 and fit the member array, while 33 need 66 and go to the
    // memory manager.
    explicit DoubleScratch(int64_t count)
        : m_values(count <= kLocal ? m_local
                                   : static_cast<double*>(QX_MALLOC(uint64_t(count) * sizeof(double)))) {}
    ~DoubleScratch() {
        // The pointer itself records who owns the memory: only a block that is not the member
        // array came from QX_MALLOC and may be freed.
        if (m_values != m_local) QX_FREE(m_values);
    }
    // A copy would hold a pointer into the other object's local array, or free the same block
    // twice, so copying is ruled out.
    DoubleScratch(const DoubleScratch&) = delete;
    DoubleScratch& operator=(const DoubleScratch&) = delete;
    double* Get() const { return m_values; }

private:
    static constexpr int64_t kLocal = 64;
    double m_local[kLocal];
    double* m_values;
};

// Sorts ascending by the sign of the difference of two values. A bottom-up merge sort: it stays within
// the arrays whatever the comparisons answer (a NaN compares equal to everything, which is no
// ordering), where std::sort would need a strict weak order. scratch holds count values.
void SortBySignOfDifference(double* values, double* scratch, int32_t count) {
    // Each pass merges from one array into the other, and then the two swap roles. For 3, 1, 2 the
    // first pass writes 1, 3, 2 to scratch and the second writes 1, 2, 3 back to values.
    double* from = values;
    double* to = scratch;
    // The width and the positions are 64-bit so that doubling and adding them cannot overflow when
    // count is near the top of the int32 range.
    for (int64_t width = 1; width < count; width *= 2) {
        for (int64_t lo = 0; lo < count; lo += 2 * width) {
            // Both ends are cut to count. A last run without a partner gets mid == hi, so its
            // right half is empty and it is copied across unchanged.
            const int64_t mid = std::min<int64_t>(lo + width, count);
            const int64_t hi = std::min<int64_t>(lo + 2 * width, count);
            // An element of the right run goes first only when the difference is below 0, so equal
            // values keep their order. Two equal infinities subtract to NaN, which is not below 0
            // either, and so also count as equal.
            int64_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) to[k++] = from[j] - from[i] < 0.0 ? from[j++] : from[i++];
            while (i < mid) to[k++] = from[i++];
            while (j < hi) to[k++] = from[j++];
        }
        std::swap(from, to);
    }
    // After an odd number of passes the sorted data lies in scratch and has to be copied back.
    // With one value no pass runs and from still equals values.
    if (from != values) memcpy(values, from, size_t(count) * sizeof(double));
}

// Whole numbers near v (in magnitude just above one, within 0.0001) become that number; -0 becomes 0.
float SnapToWhole(float v) {
    // modf cuts toward zero and gives the fraction the sign of v, hence the fabs. So 2.00005
    // becomes 2, while 1.99995 has a fraction of 0.99995 and is returned as it is.
    float whole = 0.0f;
    const float fraction = std::modf(v, &whole);
    // Adding 0.0f is not idle: -0.00003 has the whole part -0, and -0 + 0 is +0.
    if (std::fabs(fraction) < 0.0001f) return whole + 0.0f;
    return v;
}

// The direct min, max and choose use this for an empty list, so their 0 arrives through the same
// RValue_Assign as a picked value.
void AssignZero(RValue* result) {
    RValue zero;
    RValue_SetReal(&zero, 0.0);
    RValue_Assign(result, &zero);
}

// Reads arguments 0 to n - 1 in order, in single precision. Both args and out must have room for n
// entries. The geometry builtins that use it therefore compute in float, even though their result
// is stored as a real.
void ReadFloats(const RValue* args, float* out, int32_t n) {
    for (int32_t i = 0; i < n; ++i) out[i] = QxGetFloat(args, i);
}

} // namespace

// ---- direct forms ----

double Direct_random(double n) {
    // The generator is always asked for the scale 1.0 and n is applied afterwards, so a zero or
    // negative n never reaches it.
    return Random_Real(1.0) * n;
}

double Direct_random_range(double a, double b) {
    // The bounds may come in either order: for 5 and 2 the draw is scaled by 3 and moved up by 2,
    // exactly as for 2 and 5.
    return Random_Real(1.0) * std::fabs(b - a) + std::min(a, b);
}

// m = n + 1 (n >= 0) or n - 1 (n < 0) and its magnitude are taken in unsigned 64-bit arithmetic, so
// the ends of the int64 range need no wider type: |m| is at most 2^63 + 1, and the remainder of the
// 63-bit draw is below 2^63.
int64_t Direct_irandom(int64_t n) {
    // Both ends are included: n = 5 gives m = 6 and remainders 0 to 5.
    if (n >= 0) {
        const uint64_t m = uint64_t(n) + 1u;
        return int64_t(Draw63() % m);
    }
    // For n = -5, 1 - n is 6 and the result runs from 0 down to -5. The negation cannot overflow,
    // because the remainder is no larger than the 63-bit draw and so always fits an int64_t.
    const uint64_t m = 1u - uint64_t(n);
    return -int64_t(Draw63() % m);
}

// The span hi - lo + 1 in unsigned 64-bit arithmetic; the whole int64 range wraps it to 0, and a span
// wider than the 63-bit draw takes the draw as it is.
int64_t Direct_irandom_range(int64_t a, int64_t b) {
    // Ordering the bounds first makes the subtraction below count upward, whichever way round the
    // caller gave them.
    const int64_t lo = std::min(a, b);
    const int64_t hi = std::max(a, b);
    const uint64_t span = uint64_t(hi) - uint64_t(lo) + 1u;
    const uint64_t r = Draw63();
    // The test for 0 also prevents a division by zero when the span has wrapped.
    const uint64_t offset = span == 0 ? r : r % span;
    // The sum is taken unsigned, where wrapping is defined, and then read as signed. For -3 and 2
    // the span is 6; an offset of 4 gives 1, and the largest offset, 5, gives 2.
    return int64_t(uint64_t(lo) + offset);
}

// Unlike Direct_irandom, this leaves n itself out: 5 gives 0 to 4, and -5 gives 0 down to -4.
int64_t Math_RandomInt64(int64_t n) {
    // The draw comes before the test for 0, so a call moves the generator on by two words whatever
    // n is. Returning earlier would shift all later numbers of the same seed.
    const uint64_t r = Draw63();
    if (n == 0) return 0;
    // Negating in unsigned arithmetic gives 2^63 for the smallest int64_t, whose signed negation
    // would overflow.
    const uint64_t magnitude = n < 0 ? 0u - uint64_t(n) : uint64_t(n);
    const int64_t v = int64_t(r % magnitude);
    return n < 0 ? -v : v;
}

double Direct_abs(double x) {
    return std::fabs(x);
}

// Negative zero equals 0.0 and gives a plain 0. Whatever passes neither test ends at -1, and that
// includes NaN.
double Direct_sign(double x) {
    if (x > 0.0) return 1.0;
    if (x == 0.0) return 0.0;
    return -1.0;
}

double Direct_sin(double x) {
    return std::sin(x);
}

double Direct_cos(double x) {
    return std::cos(x);
}

double Direct_degtorad(double x) {
    // F_DSin, F_DCos and F_DTan convert with this same expression, in the same order of
    // operations, so dsin(x) and sin(degtorad(x)) work on the same angle. Change them together.
    return x * kPi / 180.0;
}

double Direct_clamp(double value, double lo, double hi) {
    // The upper bound is applied last and wins when the bounds are crossed: 5 with lo = 10 and hi
    // = 3 gives 3. std::clamp requires lo <= hi, so it is no drop-in replacement. A NaN value
    // comes out as NaN.
    return std::min(std::max(value, lo), hi);
}

void Direct_min(RValue* result, int32_t count, RValue* const* values) {
    if (count <= 0) {
        AssignZero(result);
        return;
    }
    // The values are compared as reals, but the original RValue is what gets assigned, not the
    // number read from it.
    const int32_t i = PickExtreme(count, false, [values](int32_t k) { return QxGetReal(values[k], 0); });
    RValue_Assign(result, values[i]);
}

void Direct_max(RValue* result, int32_t count, RValue* const* values) {
    if (count <= 0) {
        AssignZero(result);
        return;
    }
    const int32_t i = PickExtreme(count, true, [values](int32_t k) { return QxGetReal(values[k], 0); });
    RValue_Assign(result, values[i]);
}

void Direct_choose(RValue* result, int32_t count, RValue* const* values) {
    // An empty list returns before the draw, so it leaves the generator as it was.
    if (count <= 0) {
        AssignZero(result);
        return;
    }
    RValue_Assign(result, values[Random_Int(count)]);
}

float Direct_point_direction(float x1, float y1, float x2, float y2) {
    const float dx = x2 - x1;
    const float dy = y2 - y1;
    // Vertical and zero-length steps skip the division by a rounded pi and so return exactly 270,
    // 90 or 0.
    if (dx != 0.0f) {
        // Angles run counter-clockwise while y grows downward, so the sign of atan2 is flipped.
        // From (0, 0) to (1, 1) d is 45 and the result 315; to (1, -1) d is -45 and the result 45.
        const float d = std::atan2(dy, dx) * 180.0f / 3.1415927f;
        // 0 - d rather than -d: a direction of 0 is 0, not -0.
        return d > 0.0f ? 360.0f - d : 0.0f - d;
    }
    if (dy > 0.0f) return 270.0f;
    if (dy < 0.0f) return 90.0f;
    return 0.0f;
}

float Direct_lengthdir_x(float length, float direction) {
    // Snapping removes the residue of a pi held in single precision: for length 10 and direction
    // 90 the cosine is a tiny number instead of 0, and the result becomes 0.
    return SnapToWhole(std::cos(direction * 3.1415927f / 180.0f) * length);
}

float Direct_lengthdir_y(float length, float direction) {
    // The minus sign matches the downward y of Direct_point_direction: length 10 at direction 90
    // gives -10. At direction 0 the negation produces -0, which SnapToWhole turns into 0.
    return SnapToWhole(-(std::sin(direction * 3.1415927f / 180.0f) * length));
}

// ---- random numbers ----

void F_Random(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    OfReal(result, args, Direct_random);
}

void F_RandomRange(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    OfTwoReals(result, args, Direct_random_range);
}

void F_IRandom(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    const int64_t n = QxGetInt64(args, 0);
    // The draw is exact in 64 bits, but the result is a double, so whole numbers above 2^53 may be
    // rounded.
    RValue_SetReal(&result, double(Direct_irandom(n)));
}

void F_IRandomRange(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    const int64_t a = QxGetInt64(args, 0);
    const int64_t b = QxGetInt64(args, 1);
    RValue_SetReal(&result, double(Direct_irandom_range(a, b)));
}

void F_RandomSetSeed(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    RefuseReadOnlySeed();
    // A seed such as 4294967295 is passed on with its bits unchanged, as -1; SeedValue reverses
    // this when a seed is shown to a script.
    Random_SetSeed(int32_t(QxGetUint32(args, 0)));
}

void F_RandomGetSeed(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, SeedValue(Random_GetSeed()));
}

void F_Randomize(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, 0.0);
    RefuseReadOnlySeed();
    RValue_SetReal(&result, SeedValue(Random_Randomize()));
}

// ---- rounding and functions of one number ----

void F_Abs(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    OfReal(result, args, Direct_abs);
}

void F_Round(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    OfReal(result, args, [](double x) {
        // NaN, the infinities and the numbers already whole would not fit the integer on the way.
        if (!(std::fabs(x) < kWholeFrom)) return x;
        // nearbyint follows the current rounding mode, which by default sends halves to the even
        // neighbour: 2.5 gives 2 and 3.5 gives 4. The trip through int64_t also turns a -0, as
        // from -0.3, into 0.
        return double(int64_t(std::nearbyint(x)));
    });
}

void F_Floor(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    OfReal(result, args, [](double x) { return std::floor(x); });
}

void F_Ceil(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // No integer is involved here, so infinities and NaN pass through, and -0.5 gives a negative
    // zero, unlike in F_Round.
    OfReal(result, args, [](double x) { return std::ceil(x); });
}

void F_Sign(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    OfReal(result, args, Direct_sign);
}

void F_Frac(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // trunc cuts toward zero, so the fraction keeps the sign of x: -2.25 gives -0.25. An infinity
    // gives NaN.
    OfReal(result, args, [](double x) { return x - std::trunc(x); });
}

void F_Sqrt(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    const double x = QxGetReal(args, 0);
    // The negated test catches NaN together with the truly negative numbers; the message then
    // tells the two apart.
    if (!(x >= -g_MathEpsilon)) {
        QxError_NoArgs(std::isnan(x) ? "Cannot apply sqrt to NaN" : "Cannot apply sqrt to negative number.");
        return;
    }
    // Values between -epsilon and 0 have passed the test above and are raised to 0 here, since
    // their square root would be NaN.
    RValue_SetReal(&result, std::sqrt(std::max(x, 0.0)));
}

void F_Sqr(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    OfReal(result, args, [](double x) { return x * x; });
}

void F_Exp(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    OfReal(result, args, [](double x) { return std::exp(x); });
}

void F_Ln(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // There is no domain check as in F_Sqrt: 0 gives minus infinity and a negative number gives
    // NaN. The other logarithm builtins behave alike.
    OfReal(result, args, [](double x) { return std::log(x); });
}

void F_Log2(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Because this is a quotient of two rounded logarithms, a power of two can come out a last
    // digit away from a whole number.
    OfReal(result, args, [](double x) { return std::log(x) / kLn2; });
}

void F_Log10(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    OfReal(result, args, [](double x) { return std::log10(x); });
}

void F_Sin(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    OfReal(result, args, Direct_sin);
}

void F_Cos(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    OfReal(result, args, Direct_cos);
}

void F_Tan(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    OfReal(result, args, [](double x) { return std::tan(x); });
}

void F_DSin(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The result is not snapped as in Direct_lengthdir_y, so dsin(180) is a tiny number and not
    // exactly 0.
    OfReal(result, args, [](double x) { return std::sin(x * kPi / 180.0); });
}

void F_DCos(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    OfReal(result, args, [](double x) { return std::cos(x * kPi / 180.0); });
}

void F_DTan(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    OfReal(result, args, [](double x) { return std::tan(x * kPi / 180.0); });
}

void F_ArcSin(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    // Read in single precision, unlike the arguments of the other three inverse sines and cosines;
    // the domain test then runs on the widened value.
    const float x = QxGetFloat(args, 0);
    double clamped = 0.0;
    if (!InverseDomain(x, &clamped)) {
        QxError_NoArgs("Error in function arcsin().");
        return;
    }
    // The cast selects the float overload of asin, so the result has only single precision.
    // Removing it would change the low digits that scripts see.
    RValue_SetReal(&result, std::asin(float(clamped)));
}

void F_DArcSin(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    const double x = QxGetReal(args, 0);
    double clamped = 0.0;
    if (!InverseDomain(x, &clamped)) {
        QxError_NoArgs("Error in function arcsin().");
        return;
    }
    // Computed in double all the way, so it can differ from a converted arcsin result after about
    // seven digits.
    RValue_SetReal(&result, std::asin(clamped) * 180.0 / kPi);
}

void F_ArcCos(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    const double x = QxGetReal(args, 0);
    double clamped = 0.0;
    if (!InverseDomain(x, &clamped)) {
        QxError_NoArgs("Error in function arccos().");
        return;
    }
    // An argument slightly above 1 was clamped to 1 and gives an angle of 0.
    RValue_SetReal(&result, std::acos(clamped));
}

void F_DArcCos(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    const double x = QxGetReal(args, 0);
    double clamped = 0.0;
    if (!InverseDomain(x, &clamped)) {
        QxError_NoArgs("Error in function arccos().");
        return;
    }
    RValue_SetReal(&result, std::acos(clamped) * 180.0 / kPi);
}

void F_ArcTan(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    OfReal(result, args, [](double x) { return std::atan(x); });
}

void F_DArcTan(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    OfReal(result, args, [](double x) { return std::atan(x) * 180.0 / kPi; });
}

void F_DegToRad(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    OfReal(result, args, Direct_degtorad);
}

void F_RadToDeg(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    OfReal(result, args, [](double x) { return x * 180.0 / kPi; });
}

// ---- functions of several numbers ----

void F_ArcTan2(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    OfTwoReals(result, args, [](double y, double x) { return std::atan2(y, x); });
}

void F_DArcTan2(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The script passes y first, as std::atan2 does. The signs of both select the quadrant: y = 1
    // and x = -1 give 135, where arctan of the quotient would give -45.
    OfTwoReals(result, args, [](double y, double x) { return std::atan2(y, x) * 180.0 / kPi; });
}

void F_Power(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // A negative base with a fractional exponent gives NaN, and an exponent of 0 gives 1.
    OfTwoReals(result, args, [](double x, double n) { return std::pow(x, n); });
}

void F_Logn(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The base comes first: logn(2, 8) is about 3. A base of 1 has the logarithm 0 and makes this
    // a division by zero.
    OfTwoReals(result, args, [](double n, double x) { return std::log(x) / std::log(n); });
}

void F_Min(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    if (argc <= 0) return;
    const int32_t i = PickExtreme(argc, false, [args](int32_t k) { return QxGetReal(args, k); });
    // The chosen argument itself is assigned, not the real it was compared as.
    RValue_Assign(&result, &args[i]);
}

void F_Max(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    if (argc <= 0) return;
    const int32_t i = PickExtreme(argc, true, [args](int32_t k) { return QxGetReal(args, k); });
    RValue_Assign(&result, &args[i]);
}

void F_Mean(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    // Without this return an empty call would divide 0 by 0 and replace the 0 already in result
    // with NaN.
    if (argc <= 0) return;
    double sum = 0.0;
    for (int32_t i = 0; i < argc; ++i) sum += QxGetReal(args, i);
    RValue_SetReal(&result, sum / argc);
}

void F_Median(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    if (argc <= 0) return;
    // One block serves both needs: the first argc doubles hold the values and the rest is the work
    // space of the merge sort. The size is computed in 64 bits so that doubling argc cannot
    // overflow.
    DoubleScratch scratch(2 * int64_t(argc));
    double* values = scratch.Get();
    for (int32_t i = 0; i < argc; ++i) values[i] = QxGetReal(args, i);
    SortBySignOfDifference(values, values + argc, argc);
    // For an even count this is the upper of the two middle values, not their average: 1, 2, 3, 4
    // gives index 2, the value 3.
    RValue_SetReal(&result, values[argc / 2]);
}

void F_Choose(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    if (argc <= 0) return;
    RValue_Assign(&result, &args[Random_Int(argc)]);
}

void F_Clamp(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    const double value = QxGetReal(args, 0);
    const double lo = QxGetReal(args, 1);
    const double hi = QxGetReal(args, 2);
    RValue_SetReal(&result, Direct_clamp(value, lo, hi));
}

void F_Lerp(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    const double a = QxGetReal(args, 0);
    const double b = QxGetReal(args, 1);
    const double t = QxGetReal(args, 2);
    // t is not limited to 0 to 1: from 0 to 10, a t of 1.5 gives 15. At t = 1 rounding can leave
    // the result slightly off b when the two differ greatly in size.
    RValue_SetReal(&result, t * (b - a) + a);
}

void F_MathSetEpsilon(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    const double e = QxGetReal(args, 0);
    // Outside [0, 1) is ignored, and so is NaN, which would make every comparison fail.
    if (!(e >= 0.0 && e < 1.0)) return;
    // An epsilon of 0 is replaced by 1e-11, so this builtin never stores 0.
    g_MathEpsilon = e == 0.0 ? 1e-11 : e;
}

void F_MathGetEpsilon(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetReal(&result, g_MathEpsilon);
}

// ---- geometry ----

void F_PointDistance(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    float p[4];
    ReadFloats(args, p, 4);
    const float dx = p[2] - p[0];
    const float dy = p[3] - p[1];
    // The operands are floats, so the float square root is used, and the squares become infinite
    // for coordinate differences beyond about 1.8e19.
    RValue_SetReal(&result, std::sqrt(dy * dy + dx * dx));
}

void F_PointDistance3D(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    float p[6];
    ReadFloats(args, p, 6);
    const float dx = p[3] - p[0];
    const float dy = p[4] - p[1];
    const float dz = p[5] - p[2];
    // The first point is p[0] to p[2] and the second p[3] to p[5]. Float addition is not
    // associative, so regrouping the sum could change the last digits.
    RValue_SetReal(&result, std::sqrt(dz * dz + (dy * dy + dx * dx)));
}

void F_PointDirection(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    float p[4];
    ReadFloats(args, p, 4);
    RValue_SetReal(&result, Direct_point_direction(p[0], p[1], p[2], p[3]));
}

void F_LengthdirX(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    float p[2];
    ReadFloats(args, p, 2);
    RValue_SetReal(&result, Direct_lengthdir_x(p[0], p[1]));
}

void F_LengthdirY(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    float p[2];
    ReadFloats(args, p, 2);
    RValue_SetReal(&result, Direct_lengthdir_y(p[0], p[1]));
}

void F_DotProduct(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    double p[4];
    for (int32_t i = 0; i < 4; ++i) p[i] = QxGetReal(args, i);
    // Stays in double, unlike the normalised form. The vectors are (p[0], p[1]) and (p[2], p[3]):
    // for 1, 2, 3, 4 the result is 8 + 3 = 11.
    RValue_SetReal(&result, p[3] * p[1] + p[2] * p[0]);
}

void F_DotProduct3D(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    double p[6];
    for (int32_t i = 0; i < 6; ++i) p[i] = QxGetReal(args, i);
    RValue_SetReal(&result, p[5] * p[2] + (p[4] * p[1] + p[3] * p[0]));
}

// A zero-length vector divides by zero: NaN or an infinity, quietly.
void F_DotProductNormalised(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    float p[4];
    ReadFloats(args, p, 4);
    const float x1 = p[0], y1 = p[1], x2 = p[2], y2 = p[3];
    const float dot = y1 * y2 + x1 * x2;
    // For (3, 4) and (4, 3) the dot product is 24 and the lengths multiply to 25, giving 0.96.
    // Rounding can carry the quotient for parallel vectors slightly past 1.
    const float lengths = std::sqrt(y1 * y1 + x1 * x1) * std::sqrt(y2 * y2 + x2 * x2);
    RValue_SetReal(&result, dot / lengths);
}

void F_DotProduct3DNormalised(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RValue_SetReal(&result, 0.0);
    float p[6];
    ReadFloats(args, p, 6);
    const float x1 = p[0], y1 = p[1], z1 = p[2], x2 = p[3], y2 = p[4], z2 = p[5];
    const float dot = z1 * z2 + (y1 * y2 + x1 * x2);
    // Follows the two-dimensional form with z added last; a zero-length vector has the same effect
    // here.
    const float lengths = std::sqrt(z1 * z1 + (y1 * y1 + x1 * x1)) * std::sqrt(z2 * z2 + (y2 * y2 + x2 * x2));
    RValue_SetReal(&result, dot / lengths);
}

void F_AngleDifference(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    RValue_SetReal(&result, 0.0);
    const float a = QxGetFloat(args, 0);
    // Registered with one argument but reading two: a call with one is missing its second, which
    // reads as undefined (the accessor's message names argument 2), never past the caller's values.
    float b;
    if (argc >= 2) {
        b = QxGetFloat(args, 1);
    } else {
        RValue missing[2];
        RValue_SetUndefined(&missing[0]);
        RValue_SetUndefined(&missing[1]);
        b = QxGetFloat(missing, 1);
    }
    // The inner fmod lies strictly between -360 and 360, so adding 540 makes it positive, and the
    // outer fmod minus 180 lands in -180 up to, but not including, 180. For 10 and 350: -340, 200,
    // 20. For a difference of exactly 180: 720, 0, -180.
    RValue_SetReal(&result, std::fmod(std::fmod(a - b, 360.0f) + 540.0f, 360.0f) - 180.0f);
}

// ---- registration ----

void Function_Math_Register() {
    // The order is part of the builtin indices: it never changes.
    Function_Add("is_bool", F_IsBool, 1, false);
    Function_Add("is_real", F_IsReal, 1, false);
    Function_Add("is_numeric", F_IsNumeric, 1, false);
    Function_Add("is_string", F_IsString, 1, false);
    Function_Add("is_array", F_IsArray, 1, false);
    Function_Add("is_undefined", F_IsUndefined, 1, false);
    Function_Add("is_int32", F_IsInt32, 1, false);
    Function_Add("is_int64", F_IsInt64, 1, false);
    Function_Add("is_ptr", F_IsPtr, 1, false);
    Function_Add("is_struct", F_IsStruct, 1, false);
    Function_Add("is_callable", F_IsCallable, 1, false);
    Function_Add("is_handle", F_IsHandle, 1, false);
    Function_Add("method", F_Method, 2, false);
    Function_Add("method_get_index", F_MethodGetIndex, 1, false);
    Function_Add("method_get_self", F_MethodGetSelf, 1, false);
    Function_Add("method_call", F_MethodCall, -1, false);
    Function_Add("is_method", F_IsMethod, 1, false);
    Function_Add("is_nan", F_IsNaN, 1, false);
    Function_Add("is_infinity", F_IsInfinity, 1, false);
    Function_Add("typeof", F_Typeof, 1, false);
    Function_Add("instanceof", F_Instanceof, 1, false);
    Function_Add("is_instanceof", F_IsInstanceof, 2, false);
    Function_Add("array_length", F_ArrayLength, 1, false);
    // An alias still takes up an index of its own, so it cannot be dropped even though it shares
    // its function with the entry above.
    Function_Add("array_length_1d", F_ArrayLength, 1, false);
    Function_Add("array_length_2d", F_ArrayLength2D, 2, false);
    Function_Add("array_height_2d", F_ArrayHeight2D, 1, false);
    // array_get reads an optional third argument, the 2D forms one more than registered.
    Function_Add("array_get", F_ArrayGet, 2, false);
    Function_Add("array_set", F_ArraySet, 3, false);
    Function_Add("array_set_pre", F_ArraySetPre, 3, false);
    Function_Add("array_set_post", F_ArraySetPost, 3, false);
    Function_Add("array_get_2D", F_ArrayGet2D, 2, false);
    Function_Add("array_set_2D", F_ArraySet2D, 3, false);
    Function_Add("array_set_2D_pre", F_ArraySet2DPre, 3, false);
    Function_Add("array_set_2D_post", F_ArraySet2DPost, 3, false);
    Function_Add("array_equals", F_ArrayEquals, 2, false);
    Function_Add("array_create", F_ArrayCreate, -1, false);
    Function_Add("array_copy", F_ArrayCopy, 5, false);
    Function_Add("array_resize", F_ArrayResize, 2, false);
    Function_Add("array_push", F_ArrayPush, -1, false);
    Function_Add("array_pop", F_ArrayPop, 1, false);
    Function_Add("array_shift", F_ArrayShift, 1, false);
    Function_Add("array_insert", F_ArrayInsert, -1, false);
    Function_Add("array_delete", F_ArrayDelete, 3, false);
    Function_Add("array_sort", F_ArraySort, 2, false);
    Function_Add("array_shuffle", F_ArrayShuffle, -1, false);
    Function_Add("array_shuffle_ext", F_ArrayShuffleExt, -1, false);
    Function_Add("array_first", F_ArrayFirst, 1, false);
    Function_Add("array_last", F_ArrayLast, 1, false);
    Function_Add("array_create_ext", F_ArrayCreateExt, 2, false);
    Function_Add("array_find_index", F_ArrayFindIndex, -1, false);
    Function_Add("array_get_index", F_ArrayGetIndex, -1, false);
    Function_Add("array_contains", F_ArrayContains, -1, false);
    Function_Add("array_contains_ext", F_ArrayContainsExt, -1, false);
    Function_Add("array_any", F_ArrayAny, -1, false);
    Function_Add("array_all", F_ArrayAll, -1, false);
    Function_Add("array_foreach", F_ArrayForeach, -1, false);
    Function_Add("array_reduce", F_ArrayReduce, -1, false);
    Function_Add("array_filter", F_ArrayFilter, -1, false);
    Function_Add("array_filter_ext", F_ArrayFilterExt, -1, false);
    Function_Add("array_map", F_ArrayMap, -1, false);
    Function_Add("array_map_ext", F_ArrayMapExt, -1, false);
    Function_Add("array_copy_while", F_ArrayCopyWhile, -1, false);
    Function_Add("array_unique", F_ArrayUnique, -1, false);
    Function_Add("array_unique_ext", F_ArrayUniqueExt, -1, false);
    Function_Add("array_reverse", F_ArrayReverse, -1, false);
    Function_Add("array_reverse_ext", F_ArrayReverseExt, -1, false);
    Function_Add("array_concat", F_ArrayConcat, -1, false);
    Function_Add("array_union", F_ArrayUnion, -1, false);
    Function_Add("array_intersection", F_ArrayIntersection, -1, false);
    Function_Add("@@array_set_owner@@", F_ArraySetOwner, 1, false);
    // The functions defined above start here and run to lerp; they resume at point_distance.
    Function_Add("random", F_Random, 1, false);
    Function_Add("random_range", F_RandomRange, 2, false);
    Function_Add("irandom", F_IRandom, 1, false);
    Function_Add("irandom_range", F_IRandomRange, 2, false);
    Function_Add("random_set_seed", F_RandomSetSeed, 1, false);
    Function_Add("random_get_seed", F_RandomGetSeed, 0, false);
    Function_Add("randomize", F_Randomize, 0, false);
    Function_Add("randomise", F_Randomize, 0, false);
    Function_Add("abs", F_Abs, 1, false);
    Function_Add("round", F_Round, 1, false);
    Function_Add("floor", F_Floor, 1, false);
    Function_Add("ceil", F_Ceil, 1, false);
    Function_Add("sign", F_Sign, 1, false);
    Function_Add("frac", F_Frac, 1, false);
    Function_Add("sqrt", F_Sqrt, 1, false);
    Function_Add("sqr", F_Sqr, 1, false);
    Function_Add("exp", F_Exp, 1, false);
    Function_Add("ln", F_Ln, 1, false);
    Function_Add("log2", F_Log2, 1, false);
    Function_Add("log10", F_Log10, 1, false);
    Function_Add("sin", F_Sin, 1, false);
    Function_Add("cos", F_Cos, 1, false);
    Function_Add("tan", F_Tan, 1, false);
    Function_Add("arcsin", F_ArcSin, 1, false);
    Function_Add("arccos", F_ArcCos, 1, false);
    Function_Add("arctan", F_ArcTan, 1, false);
    Function_Add("arctan2", F_ArcTan2, 2, false);
    Function_Add("dsin", F_DSin, 1, false);
    Function_Add("dcos", F_DCos, 1, false);
    Function_Add("dtan", F_DTan, 1, false);
    Function_Add("darcsin", F_DArcSin, 1, false);
    Function_Add("darccos", F_DArcCos, 1, false);
    Function_Add("darctan", F_DArcTan, 1, false);
    Function_Add("darctan2", F_DArcTan2, 2, false);
    Function_Add("degtorad", F_DegToRad, 1, false);
    Function_Add("radtodeg", F_RadToDeg, 1, false);
    Function_Add("power", F_Power, 2, false);
    Function_Add("logn", F_Logn, 2, false);
    // These are entered with -1 in place of a fixed count, and their functions go by the argc of
    // the call.
    Function_Add("min", F_Min, -1, false);
    Function_Add("max", F_Max, -1, false);
    Function_Add("mean", F_Mean, -1, false);
    Function_Add("median", F_Median, -1, false);
    Function_Add("choose", F_Choose, -1, false);
    Function_Add("clamp", F_Clamp, 3, false);
    Function_Add("lerp", F_Lerp, 3, false);
    Function_Add("real", F_Real, 1, false);
    Function_Add("bool", F_Bool, 1, false);
    Function_Add("string", F_String, -1, false);
    Function_Add("int64", F_Int64, 1, false);
    Function_Add("ptr", F_Ptr, 1, false);
    Function_Add("handle_parse", F_HandleParse, 1, false);
    Function_Add("string_format", F_StringFormat, 3, false);
    Function_Add("chr", F_Chr, 1, false);
    Function_Add("ansi_char", F_AnsiChar, 1, false);
    Function_Add("ord", F_Ord, 1, false);
    Function_Add("string_length", F_StringLength, 1, false);
    Function_Add("string_pos", F_StringPos, 2, false);
    Function_Add("string_pos_ext", F_StringPosExt, 3, false);
    Function_Add("string_last_pos", F_StringLastPos, 2, false);
    Function_Add("string_last_pos_ext", F_StringLastPosExt, 3, false);
    Function_Add("string_copy", F_StringCopy, 3, false);
    Function_Add("string_char_at", F_StringCharAt, 2, false);
    Function_Add("string_ord_at", F_StringOrdAt, 2, false);
    Function_Add("string_byte_length", F_StringByteLength, 1, false);
    Function_Add("string_byte_at", F_StringByteAt, 2, false);
    Function_Add("string_set_byte_at", F_StringSetByteAt, 3, false);
    Function_Add("string_delete", F_StringDelete, 3, false);
    Function_Add("string_insert", F_StringInsert, 3, false);
    Function_Add("string_lower", F_StringLower, 1, false);
    Function_Add("string_upper", F_StringUpper, 1, false);
    Function_Add("string_repeat", F_StringRepeat, 2, false);
    Function_Add("string_letters", F_StringLetters, 1, false);
    Function_Add("string_digits", F_StringDigits, 1, false);
    Function_Add("string_lettersdigits", F_StringLettersDigits, 1, false);
    Function_Add("string_replace", F_StringReplace, 3, false);
    Function_Add("string_replace_all", F_StringReplaceAll, 3, false);
    Function_Add("string_count", F_StringCount, 2, false);
    Function_Add("string_hash_to_newline", F_StringHashToNewline, 1, false);
    Function_Add("string_ext", F_StringExt, 2, false);
    // The trims also take an optional second argument.
    Function_Add("string_trim_start", F_StringTrimStart, 1, false);
    Function_Add("string_trim_end", F_StringTrimEnd, 1, false);
    Function_Add("string_trim", F_StringTrim, 1, false);
    Function_Add("string_starts_with", F_StringStartsWith, 2, false);
    Function_Add("string_ends_with", F_StringEndsWith, 2, false);
    Function_Add("string_split", F_StringSplit, -1, false);
    Function_Add("string_split_ext", F_StringSplitExt, -1, false);
    Function_Add("string_join", F_StringJoin, -1, false);
    Function_Add("string_join_ext", F_StringJoinExt, -1, false);
    Function_Add("string_concat", F_StringConcat, -1, false);
    Function_Add("string_concat_ext", F_StringConcatExt, -1, false);
    Function_Add("string_foreach", F_StringForeach, -1, false);
    Function_Add("point_distance", F_PointDistance, 4, false);
    Function_Add("point_direction", F_PointDirection, 4, false);
    Function_Add("lengthdir_x", F_LengthdirX, 2, false);
    Function_Add("lengthdir_y", F_LengthdirY, 2, false);
    Function_Add("point_distance_3d", F_PointDistance3D, 6, false);
    Function_Add("dot_product", F_DotProduct, 4, false);
    Function_Add("dot_product_normalised", F_DotProductNormalised, 4, false);
    Function_Add("dot_product_normalized", F_DotProductNormalised, 4, false);
    Function_Add("dot_product_3d", F_DotProduct3D, 6, false);
    Function_Add("dot_product_3d_normalised", F_DotProduct3DNormalised, 6, false);
    Function_Add("dot_product_3d_normalized", F_DotProduct3DNormalised, 6, false);
    Function_Add("math_set_epsilon", F_MathSetEpsilon, 1, false);
    Function_Add("math_get_epsilon", F_MathGetEpsilon, 0, false);
    // Reads two arguments; registered with the count code was built against.
    Function_Add("angle_difference", F_AngleDifference, 1, false);
    // A new builtin belongs after the last entry below: inserted any earlier, it would shift the
    // index of each one that follows.
    Function_Add("weak_ref_create", F_WeakRefCreate, 1, false);
    Function_Add("weak_ref_alive", F_WeakRefAlive, 1, false);
    Function_Add("weak_ref_any_alive", F_WeakRefAnyAlive, -1, false);
}
