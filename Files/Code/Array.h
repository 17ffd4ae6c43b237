// Script arrays: records shared between values by count, with copy-on-write, owned and freed by the
// collector through their GCArrayThing.
#pragma once

#include <atomic>
#include <cstdint>

#include "Files/Code/RValue.h"

class GCArrayThing;

constexpr int32_t ARRAY_FLAG_IMMUTABLE = 1;

struct RValueArray {
    GCArrayThing* m_pOwner;          // the collector object that owns this record
    RValue* m_pItems;                // exactly m_length values
    int64_t m_copyOwner;             // token of the scope that may write in place, 0 when none yet
    std::atomic<int32_t> m_refCount; // sharing count, kept only while ArrayCopyOnWrite is on
    int32_t m_flags;
    int32_t m_length;
};

// Game option (options flag bit 29): on until the options chunk says otherwise. While off, sharing
// counts and copy owners are not kept and arrays are always shared.
extern bool ArrayCopyOnWrite;
// Token of the running function scope, the copy owner given to arrays that have none.
extern int64_t CurrentArrayOwner;

// Replaces the count value by a new string holding the string value's text (the empty text when it
// is not a string) repeated RValue_ToInt32(count) times; a count of 0 or less gives the empty string.
// A result too large for the memory manager raises a script error and leaves the count as it was.
void String_Repeat(RValue* count, const RValue* string);
