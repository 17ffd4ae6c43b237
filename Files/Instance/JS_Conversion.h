// Conversions of the object runtime, patterned on ECMAScript's ToNumber: text is read with the
// script's rules for white space, "Infinity" and hexadecimal.
#pragma once

#include <cstdint>

struct RValue;

// Results of the object runtime's conversions.
constexpr int32_t JS_CONVERT_OK = 0;
constexpr int32_t JS_CONVERT_FAILED = 1; // the caller reports its own error
constexpr int32_t JS_CONVERT_THROWN = 2; // a thrown script value is travelling to its handler

// out becomes a number (or an int64 for hexadecimal text beyond int32, or any hexadecimal text when
// keepInt64 is set). Unparseable text gives NaN; empty text or white space gives 0.
int32_t JS_ToNumber(RValue* out, const RValue* value, bool keepInt64);

// out (not yet initialised) becomes a string: numbers in their shortest round-trip text ("NaN",
// "Infinity", "-Infinity", "0" for either zero), "undefined", "null", "true"/"false", a string
// itself (one reference added), other kinds "[[unknown]]".
int32_t JS_ToString(RValue* out, const RValue* value);

// White space of number text: tab to carriage return, blank, U+00A0, U+2028 and the separator,
// format and private-use code points.
bool JS_IsWhiteSpace(uint32_t codePoint);
