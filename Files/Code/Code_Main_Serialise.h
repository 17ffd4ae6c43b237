// Serialised values: the self-describing form in which save games keep script values. A value is its
// kind word (u32) followed by the kind's payload, arrays recursively:
//   number, bool       f64
//   string             the text and its zero (a missing text as the one-byte text 0x04)
//   array              s32 count, then every element
//   int32              s32
//   ptr, int64, ref    u64 (a ref: index low, reference type high)
//   anything else      nothing
// Every field goes through the buffer's typed write and read, so it starts at the buffer's alignment.
#pragma once

#include <cstdint>

class IBuffer;
struct RValue;

// Arrays nested deeper than this are neither written nor read.
constexpr int32_t SERIALISED_MAX_NESTING = 4096;

// Appends the value at the buffer's position. An array that contains itself, or arrays nested deeper
// than SERIALISED_MAX_NESTING, raise a script error. False when the buffer refused a field.
bool RValue_WriteToBuffer(const RValue* value, IBuffer* buffer);
// Reads one value into target (whose old contents are not released). Save data is outside input:
// a kind word other than 0..15 and the unset marker, an array count that is negative or larger than
// the bytes left could hold, nesting beyond SERIALISED_MAX_NESTING or a truncated buffer give false
// with the target undefined. A ptr is never restored as a pointer: it reads back as undefined.
bool RValue_ReadFromBuffer(RValue* target, IBuffer* buffer);
