// The Math family of builtins (the string ones are in Function_String.h): random numbers and the seed,
// rounding, the functions of one and of several numbers, the variadic helpers (min, max, mean, median,
// choose), clamp and lerp, the math epsilon, and the geometry helpers (distances, directions, dot
// products, angle differences).
//
// Every builtin has the shared builtin signature and writes a number (kind real), except that min, max
// and choose give the chosen argument itself (its kind kept) and math_set_epsilon writes nothing.
// Arguments are read with the typed accessors (Code_Main.h), so a wrong kind raises the accessor's
// message naming the builtin; every other error goes through QxError and unwinds. A builtin sets its
// result to the number 0 before it reads anything, so a call whose error is ignored leaves 0.
//
// The builtins that read their arguments at single precision (QxGetFloat) also compute in single
// precision; their float result is widened to the double of the value.
//
// Random numbers come from the shared generator (Files/Base/Random.h). The number and order of draws
// of each builtin is fixed, because input replays and rollback resimulation must draw the same numbers:
//   random, random_range, choose (with at least one argument): one Random_Next32;
//   irandom, irandom_range and the integer draw: two, the first giving the low 32 bits of a 63-bit
//   value and the second (masked with 0x7FFFFFFF) its high 31 bits;
//   choose with no arguments, and every other builtin: none.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Registers the family's 178 builtins in their fixed order (a builtin's index is its place): the kind
// tests and conversions (Function_Type.h), the method builtins (Function_Method.h), the array, number,
// string and geometry builtins, and the weak references. Scripts and compiled code call them by
// index, so the order never changes; tests/Files/Run/golden/builtin_table.txt records it.
void Function_Math_Register();

// ---- random numbers ----

// random (n): a real in [0, n) (n read as a real).
void F_Random(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// random_range (a, b): a real in [min(a, b), max(a, b)).
void F_RandomRange(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// irandom (n): an integer in [0, n] for n >= 0, in [n, 0] for n < 0 (n read as an int64).
void F_IRandom(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// irandom_range (a, b): an integer in [min(a, b), max(a, b)], both ends included.
void F_IRandomRange(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// random_set_seed (seed): reseeds with the seed read as uint32; the result is 0. While
// g_RandomSeedReadOnly is set it raises "The random number seed is set to be read-only" (when that
// error is ignored the seed is set all the same).
void F_RandomSetSeed(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// random_get_seed (): the last seed given, as an unsigned 32-bit number.
void F_RandomGetSeed(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// randomize () and randomise (): reseeds from the clock (Random_Randomize) and gives the new seed as
// random_get_seed gives it; the same read-only refusal as random_set_seed.
void F_Randomize(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// ---- rounding and functions of one number (argument read as a real) ----

void F_Abs(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// round: nearest integer, halves to even; NaN, infinities and numbers of 2^52 or more in magnitude
// (already whole) are returned unchanged.
void F_Round(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Floor(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Ceil(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// sign: 1 above 0, 0 for 0, -1 below 0 and for NaN.
void F_Sign(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// frac: x minus its integer part toward zero (keeps the sign of x).
void F_Frac(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// sqrt: a negative x within the math epsilon gives 0; below it raises "Cannot apply sqrt to negative
// number.", NaN raises "Cannot apply sqrt to NaN".
void F_Sqrt(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Sqr(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Exp(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Ln(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Log2(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Log10(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Trigonometry in radians; the d forms take and give degrees.
void F_Sin(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Cos(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Tan(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DSin(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DCos(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DTan(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The inverse sine and cosine accept [-1 - epsilon, 1 + epsilon] (clamped to [-1, 1]) and raise
// "Error in function arcsin()." or "Error in function arccos()." outside it (NaN included). arcsin
// reads its argument at single precision; darcsin, arccos and darccos read a double.
void F_ArcSin(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArcCos(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DArcSin(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DArcCos(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_ArcTan(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DArcTan(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DegToRad(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_RadToDeg(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// ---- functions of several numbers ----

// arctan2 (y, x) and darctan2 (y, x).
void F_ArcTan2(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DArcTan2(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// power (x, n); logn (n, x) is the logarithm of x to base n.
void F_Power(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Logn(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// min (values...) and max (values...): the argument with the least (greatest) numeric value, itself
// and unconverted; ties keep the earlier one; 0 when there are none.
void F_Min(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_Max(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// mean (values...): the arithmetic mean; 0 when there are none.
void F_Mean(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// median (values...): the value at index count / 2 of the values sorted ascending (the upper middle
// for an even count); 0 when there are none. NaN compares equal to every value.
void F_Median(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// choose (values...): one argument picked at random, itself; 0 (and no draw) when there are none.
void F_Choose(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// clamp (value, lo, hi): the larger of value and lo, then the smaller of that and hi (hi when lo > hi).
void F_Clamp(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// lerp (a, b, t): t * (b - a) + a.
void F_Lerp(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// math_set_epsilon (e): below 0, 1 and above, and NaN are ignored (no message), 0 sets 1e-11, anything
// else sets e. The result is not written.
void F_MathSetEpsilon(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// math_get_epsilon (): the tolerance of the runtime's numeric comparisons (g_MathEpsilon).
void F_MathGetEpsilon(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// ---- geometry: directions in degrees, counter-clockwise on screen (y grows downward), so 0 points
// right, 90 up, 180 left, 270 down ----

// point_distance (x1, y1, x2, y2) and point_distance_3d (x1, y1, z1, x2, y2, z2), at single precision.
void F_PointDistance(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_PointDistance3D(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// point_direction (x1, y1, x2, y2): the direction from the first point to the second; 0 for one point.
void F_PointDirection(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// lengthdir_x (length, direction) and lengthdir_y: the components of a length along a direction. A
// value within 0.0001 above a whole number (in magnitude) is that number; one just below is kept.
void F_LengthdirX(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_LengthdirY(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// dot_product (x1, y1, x2, y2) and dot_product_3d (x1, y1, z1, x2, y2, z2), at double precision.
void F_DotProduct(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DotProduct3D(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The normalised forms (both spellings), at single precision: the dot product over the product of the
// two lengths; a zero-length vector gives NaN or an infinity, with no message.
void F_DotProductNormalised(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DotProduct3DNormalised(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// angle_difference (a, b): a - b brought into [-180, 180). Registered with one argument; a call
// without the second reads it as undefined (the accessor's wrong-kind message).
void F_AngleDifference(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// ---- direct forms for compiled code: plain numbers in and out, the builtins' results and draws ----

double Direct_random(double n);
double Direct_random_range(double a, double b);
int64_t Direct_irandom(int64_t n);
int64_t Direct_irandom_range(int64_t a, int64_t b);
double Direct_abs(double x);
double Direct_sign(double x);
double Direct_sin(double x);
double Direct_cos(double x);
double Direct_degtorad(double x);
double Direct_clamp(double value, double lo, double hi);
// min, max and choose over count values (count may be 0; values may then be null). result must hold a
// valid value: what it held is released, and it receives a copy of the chosen value (0 when none).
void Direct_min(RValue* result, int32_t count, RValue* const* values);
void Direct_max(RValue* result, int32_t count, RValue* const* values);
void Direct_choose(RValue* result, int32_t count, RValue* const* values);
// The integer draw: (r mod |n|) with the sign of n for the 63-bit draw r, so 0 to n - 1 for a positive
// n; 0 for n = 0 (the draw is made all the same).
int64_t Math_RandomInt64(int64_t n);
float Direct_point_direction(float x1, float y1, float x2, float y2);
float Direct_lengthdir_x(float length, float direction);
float Direct_lengthdir_y(float length, float direction);
