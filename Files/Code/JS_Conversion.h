// Conversions of the object runtime, patterned on ECMAScript's ToNumber: text is read with the
// script's rules for white space, "Infinity" and hexadecimal.
#pragma once

#include <cstdint>

#include "Files/Value/ValueCalls.h"

class QxObjectBase;
struct RValue;

// The results of the conversions (JS_CONVERT_*) are the value core's (Files/Value/ValueCalls.h).

// out becomes a number (or an int64 for hexadecimal text beyond int32, or any hexadecimal text when
// keepInt64 is set). Unparseable text gives NaN; empty text or white space gives 0.
int32_t JS_ToNumber(RValue* out, const RValue* value, bool keepInt64);

// out (not yet initialised) becomes a string: numbers in their shortest round-trip text ("NaN",
// "Infinity", "-Infinity", "0" for either zero), "undefined", "null", "true"/"false", a string
// itself (one reference added), other kinds "[[unknown]]".
int32_t JS_ToString(RValue* out, const RValue* value);

// Hints of the primitive conversions: a number or a text is wanted.
constexpr int32_t JS_HINT_NUMBER = 0;
constexpr int32_t JS_HINT_STRING = 1;

// A primitive value (number, string, undefined, int32, int64, null, bool, ref) is assigned to out as
// it is; an object value converts through JS_Object_DefaultValue; any other kind is an error (1).
int32_t F_JS_ToPrimitive(RValue* out, const RValue* value, int32_t hint);
// A struct's primitive value through its "valueOf" (number hint; none callable or a result that is not
// primitive gives NaN) or its "toString" then "valueOf" (string hint; neither gives 1). A member
// call that throws gives 2. Hints other than 0, 1, 7 and 10 become string for "Date", else number.
int32_t JS_Object_DefaultValue(QxObjectBase* object, RValue* out, int32_t hint);
// True when all 11 exponent bits are set.
bool Double_IsNaNOrInf(double value);

// White space of number text: tab to carriage return, blank, U+00A0, U+2028 and, from U+00A1 up, the
// code points of general category Mc, Zs, Zl, Zp, Cc, Cf, Cs or Co (the table generated from the
// Unicode Character Database); nothing above U+10FFFF.
bool JS_IsWhiteSpace(uint32_t codePoint);
