// Making and joining reference-counted strings.
#pragma once

#include <cstdint>

#include "Files/Base/UTF8.h"

struct RValue;
struct RefString;

// Makes a not yet initialised value a string holding a copy of the text (null text: a record with no
// text and length 0). Nothing is released.
void QxCreateString(RValue* value, const char* text);
// Releases what value holds (its reference for a reference kind), then makes it a new string holding a
// copy of the text, as QxCreateString. The text may be the value's own: it is copied before the old
// record is released.
void QxSetString(RValue* value, const char* text);
// Releases what value holds, then makes it a string that takes over text: a memory manager block of
// length + 1 bytes whose last is the NUL, freed with the record. Saves the copy when the text was
// made to be the string.
void QxSetStringOwned(RValue* value, char* text, int32_t length);
// For literals of compiled code: a record that points at the static text without owning it (length
// bit 31 set). Nothing is released.
void RValue_SetStringConst(RValue* value, const char* text);

// A copy of text made with the memory manager (length + 1 bytes); null for null. Free it with QxFree.
char* QxStrDup(const char* text);
// Releases a block of the memory manager (a QxStrDup copy among others); null is ignored. Defined with
// the other allocation entry points (Allocation.h).
void QxFree(void* p);
// The same routine under the second name some callers use.
inline constexpr auto& QxFree_2 = QxFree;
// The offset of the first NUL within the first n bytes of buffer, or n.
int32_t QxStrNLen(const char* buffer, int32_t n);
// Releases value and makes it a string (flags 0) sharing record, which gains a reference; a null
// record gives the empty string.
void RValue_SetStringCopyHeader(RValue* value, RefString* record);
// dst and src are string values: dst becomes a new string holding dst's text then src's (a missing
// record counts as empty); dst's previous record is released, its flags are kept.
void RefString_Concat(RValue* dst, const RValue* src);
// dst is a string value: it becomes a new string holding dst's text then the length bytes of text (a
// missing record counts as empty), with flags 0, and dst's previous record is released: what a join
// of dst with a string constant stored back into dst leaves. False, changing nothing, when the joined
// length cannot be held or no block can be had (the general join then reports it).
bool RefString_AppendText(RValue* dst, const char* text, int32_t length);
// The class of a string's text over its recorded length (Utf8_Classify; ASCII for a missing record or
// text). Worked out at the first asking and kept in the record where its block has room (text of 32
// bytes and more made by this file's makers and joins); a join of two texts whose classes are known
// starts out knowing its own. The text of a record never changes once made, so the class stays true.
// Unknown for a longer text kept elsewhere (taken over, or a literal): the caller goes its general way.
Utf8TextClass RefString_TextClass(const RefString* s);
// The same, and for an ASCII or well-formed text sets *sequences to its number of sequences, kept
// with the class (a join of two counted texts starts out knowing it too), so a text is counted once.
Utf8TextClass RefString_TextClassCounting(const RefString* s, int64_t* sequences);
// A well-formed text of this many bytes or more keeps marks every as many bytes.
constexpr int32_t REFSTRING_MARK_SHIFT = 14;
// The continuation bytes (Utf8_CountContinuation) of a string's text before byte `offset` (0 to its
// length), counted from the nearest of the marks a long well-formed text keeps in its record (the
// count of continuation bytes before every 16 KB of it, made at the first asking: the text never
// changes), so at most 8 KB are counted. -1 when the text keeps no marks (shorter, not well formed,
// not in the record's block) or the offset lies outside it.
int64_t RefString_ContinuationBefore(const RefString* s, int64_t offset);
