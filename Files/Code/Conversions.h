// Conversions of script values to text and C types, and of texts to numbers.
#pragma once

#include <cstdint>

struct RValue;

// Appends the text form of the value to a growable buffer: cursor points at the terminating zero of
// the text in [start, start + capacity); the buffer is reallocated through the memory manager as
// needed and the three variables updated.
void RValue_ToText(char*& cursor, char*& start, int32_t& capacity, const RValue* value);

int32_t RValue_ToInt32(const RValue* value);
int64_t RValue_ToInt64(const RValue* value);
double RValue_ToReal(const RValue* value);

// Text to number for comparisons; on failure set *failed and, with report set, raise the conversion
// error.
double String_ToFloat(const char* text, bool report, bool* failed);
int64_t String_ToInt64(const char* text, bool report, bool* failed);
bool String_ToBool(const char* text, bool report, bool* failed);
