// Making and joining reference-counted strings.
#pragma once

struct RValue;

// Makes a not yet initialised value a string holding a copy of the text (null text: a record with no
// text and length 0). Nothing is released.
void QxCreateString(RValue* value, const char* text);
// For literals of compiled code: a record that points at the static text without owning it (length
// bit 31 set). Nothing is released.
void RValue_SetStringConst(RValue* value, const char* text);
