// Making and joining reference-counted strings.
#pragma once

struct RValue;

// Makes a not yet initialised value a string holding a copy of the text (null text: a record with no
// text and length 0). Nothing is released.
void QxCreateString(RValue* value, const char* text);
// For literals of compiled code: a record that points at the static text without owning it (length
// bit 31 set). Nothing is released.
void RValue_SetStringConst(RValue* value, const char* text);

// A copy of text made with the memory manager (length + 1 bytes); null for null. Free it with QxFree.
char* QxStrDup(const char* text);
// Releases a block of the memory manager (a QxStrDup copy among others); null is ignored. Defined with
// the other allocation entry points (Code_Main.h).
void QxFree(void* p);
// dst and src are string values: dst becomes a new string holding dst's text then src's (a missing
// record counts as empty); dst's previous record is released, its flags are kept.
void RefString_Concat(RValue* dst, const RValue* src);
