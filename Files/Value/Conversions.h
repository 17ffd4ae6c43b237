// Conversions of script values to text and C types, and of texts to numbers.
//
// Conversions that meet a value they cannot convert raise the conversion's message through QxError;
// when that returns (errors suppressed) they give their initial value (0, false, 0.0) or, for a
// string that failed to parse, the partial value the parser wrote. A missing string (no record or no
// text) converts to the initial value without a message.
#pragma once

#include <cstdint>

struct RValue;

// Game option (options flag bit 31 clear): on until the options chunk says otherwise. While on, the
// 64-bit and floating parsers succeed only when the whole text is consumed.
extern bool StrictNumberParse;

// How many arrays or structs enclose the value being written by RValue_ToText; strings are quoted
// while it is above 0. 0 between conversions.
extern int32_t g_ToTextDepth;

// Appends the text form of the value to a growable buffer: cursor points at the terminating zero of
// the text in [start, start + capacity); the buffer is reallocated through the memory manager as
// needed and the three variables updated.
void RValue_ToText(char*& cursor, char*& start, int32_t& capacity, const RValue* value);

int32_t RValue_ToInt32(const RValue* value);
int64_t RValue_ToInt64(const RValue* value);
double RValue_ToReal(const RValue* value);
bool RValue_ToBool(const RValue* value);
intptr_t RValue_ToPointer(const RValue* value);
// Hash keys of values (array set builtins, the runner interface): strings by the CRC-32 of their
// text, undefined 1, int32 sign-extended, everything else by its raw payload.
uint64_t RValue_ToHash(const RValue* value);
uint32_t RValue_ToHash32(const RValue* value);

// Number parsers. "0x" and "0b" prefixes select base 16 and 2; '_' separates digit groups (after a
// separator only a digit of the base continues the number; hexadecimal digits must be upper case
// there). The output is written even when the parse fails. String_ParseInt32 needs the whole text;
// the other two only while StrictNumberParse is on.
bool String_ParseNumber(const char* text, double* out);
bool String_ParseInt32(const char* text, int32_t* out);
bool String_ParseInt64(const char* text, int64_t* out);
// strtol and strtoull in any base, extended with '_' separators: for bases up to 10 a separator must
// be followed by a digit below the base, for 11 to 36 by 0-9 or an upper-case letter below the base;
// above 36 separators are only skipped. *end receives where parsing stopped.
int32_t String_ParseIntBase(const char* text, const char** end, int32_t base);
uint64_t String_ParseUInt64Base(const char* text, const char** end, int32_t base);

// Text to number for comparisons; on failure set *failed and, with report set, raise the conversion
// error.
double String_ToFloat(const char* text, bool report, bool* failed);
int64_t String_ToInt64(const char* text, bool report, bool* failed);
bool String_ToBool(const char* text, bool report, bool* failed);
// True when the text is a number (*out = number > 0.5) or "true"/"false" in any case; false
// otherwise (*out untouched).
bool String_ToBoolLenient(const char* text, bool* out);

// The set of containers (array records, objects) being converted to text, shared by RValue_ToText,
// the JSON writer and the struct text forms, so that a container met again inside itself is written
// as a warning instead of recursing.
bool ToTextGuard_Contains(const void* address);
// Inserts the address at its sorted place (after equal ones); returns its index.
int32_t Json_PushVisited(const void* address);
// Removes the address; one that is not there prints "This should not happen\n" and changes nothing.
void Json_PopVisited(const void* address);
// Number of addresses in the set (0 between conversions).
int32_t ToTextGuard_Count();

// Digits of a radix (2..36): the value of c among "0123456789abcdefghijklmnopqrstuvwxyz" (or the
// upper-case letters), -1 when c is not a digit of the radix.
int32_t Char_DigitValue(int32_t c, int32_t radix);
inline bool Char_IsDigit(int32_t c, int32_t radix) {
    return Char_DigitValue(c, radix) >= 0;
}
