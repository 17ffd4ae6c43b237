/*
 * Turns values into a compact binary form and back, and supplies the tolerance and the key hash
 * that data structures use. Writing goes through one template, WriteValue, which feeds either a
 * stream or a DsSaveText that lays the same bytes down as hex digits. Reading starts at
 * DS_ValueRead and recurses through ReadValue, ReadArrayElements and ReadRows, which share the
 * stream's position and pass a nesting depth along. WriteValue's layout is the one ReadValue
 * accepts as DS_FORM_GEN3, so the two must change together; the older forms can only be read.
 */
#include "Files/Support/DS_Values.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Base/CRC32.h"
#include "Files/Base/Console.h"
#include "Files/Base/NumberCast.h"
#include "Files/Support/Support_Stream.h"
#include "Files/Value/Array.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Value/GCArrayThing.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

// ---------------------------------------------------------------------------------------------
// Precision, key hash and the stored-value encoding

namespace {

double s_precision = 1e-08;

// Works on the exact bits and ignores the precision: 1.0 and 1.000000001 compare equal at 1e-08
// yet are hashed from different bits.
uint32_t HashReal(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return CRC32_Int64(bits);
}

int64_t BytesLeft(const Stream* s) {
    // A position past the end counts as nothing left, so callers never see a negative number.
    return s->size > s->position ? s->size - s->position : 0;
}

// A stored text: int32 length, then that many bytes or those that remain; a negative length is an
// empty text. Null for an empty text.
char* ReadText(Stream* s) {
    int32_t length = Stream_ReadInt32(s);
    if (length <= 0) return nullptr;
    // A length of 10 with 4 bytes left copies 4 and moves the position by 4. With none left the
    // result is an allocated empty text, not null, which SetText treats differently.
    int64_t count = std::min<int64_t>(length, BytesLeft(s));
    char* text = static_cast<char*>(QX_MALLOC(uint64_t(count) + 1));
    if (count > 0) std::memcpy(text, s->data + s->position, size_t(count));
    text[count] = '\0';
    s->position += count;
    return text;
}

// Takes over text and frees it once the string is made. With textlessWhenEmpty (the legacy and
// first-generation forms) a null text becomes a string with a null pRefString; otherwise it
// becomes a string made from "".
void SetText(RValue* target, char* text, bool textlessWhenEmpty) {
    if (text == nullptr && textlessWhenEmpty) {
        target->kind = VALUE_STRING;
        target->flags = 0;
        target->pRefString = nullptr;
        return;
    }
    QxCreateString(target, text != nullptr ? text : "");
    if (text != nullptr) QX_FREE(text);
}

// Every value takes at least its 4-byte kind; a count that the bytes left could not hold is hostile.
bool CountFits(const Stream* s, int32_t count) {
    // The product is taken in 64 bits, so a huge count cannot wrap round to a small one. With 40
    // bytes left, 10 passes and 11 fails.
    return count >= 0 && int64_t(count) * 4 <= BytesLeft(s);
}

bool ReadValue(Stream* s, RValue* target, DsValueForm form, int32_t depth);

// An array of count values read in the form, stored with the array as the collector's container.
bool ReadArrayElements(Stream* s, RValue* target, int32_t count, DsValueForm form, int32_t depth) {
    // Checked before anything is allocated, so a false count costs no memory. Depth starts at 0,
    // so depths 0 to 999 are accepted.
    if (!CountFits(s, count) || depth >= DS_READ_MAX_DEPTH) return false;
    RValueArray* array = Array_Create();
    // The array is attached to target before its elements are read, so when an element fails
    // DS_ValueRead can destroy the partial tree from its root.
    target->kind = VALUE_ARRAY;
    target->flags = 0;
    target->pArray = array;
    if (count == 0) return true;
    array->m_pItems = static_cast<RValue*>(QX_CALLOC(uint64_t(count) * sizeof(RValue)));
    array->m_length = count;
    // ReadValue destroys what its target holds before filling it, and a failed read leaves the
    // later slots untouched, so every slot needs a valid value first.
    for (int32_t i = 0; i < count; ++i) RValue_SetUndefined(&array->m_pItems[i]);
    GCWriteContextScope context(static_cast<QxObjectBase*>(array->m_pOwner));
    for (int32_t i = 0; i < count; ++i)
        if (!ReadValue(s, &array->m_pItems[i], form, depth + 1)) return false;
    return true;
}

// An array of rows, each an int32 length and its values (generations 1 and 2).
bool ReadRows(Stream* s, RValue* target, int32_t rows, DsValueForm form, int32_t depth) {
    if (!CountFits(s, rows) || depth >= DS_READ_MAX_DEPTH) return false;
    RValueArray* array = Array_Create();
    target->kind = VALUE_ARRAY;
    target->flags = 0;
    target->pArray = array;
    if (rows == 0) return true;
    array->m_pItems = static_cast<RValue*>(QX_CALLOC(uint64_t(rows) * sizeof(RValue)));
    array->m_length = rows;
    for (int32_t i = 0; i < rows; ++i) RValue_SetUndefined(&array->m_pItems[i]);
    GCWriteContextScope context(static_cast<QxObjectBase*>(array->m_pOwner));
    for (int32_t i = 0; i < rows; ++i) {
        int32_t length = Stream_ReadInt32(s);
        // The row's length is checked inside this call; a negative or oversized one fails the
        // whole read. Rows use up a nesting level of their own.
        if (!ReadArrayElements(s, &array->m_pItems[i], length, form, depth + 1)) return false;
    }
    return true;
}

bool ReadValue(Stream* s, RValue* target, DsValueForm form, int32_t depth) {
    RValue_Destroy(target);
    RValue_SetUndefined(target);
    const int32_t kindWord = Stream_ReadInt32(s);
    // The whole word is stored, bits outside KIND_MASK included, while the switches below go by
    // the masked kind. Arrays replace it with the bare kind.
    target->kind = kindWord;
    target->flags = 0;
    // Cleared so that a kind with no payload read, or an array refused before it is created, does
    // not keep a stray pointer.
    target->v64 = 0;
    const int32_t kind = kindWord & KIND_MASK;
    switch (form) {
    // Every legacy value is a double followed by a text, whatever its kind. The double is read
    // only to step past it.
    case DS_FORM_LEGACY:
        (void)Stream_ReadDouble(s);
        SetText(target, ReadText(s), true);
        return true;
    case DS_FORM_GEN1:
        if (kind == VALUE_REAL) {
            target->val = Stream_ReadDouble(s);
        } else if (kind == VALUE_STRING) {
            SetText(target, ReadText(s), true);
        } else if (kind == VALUE_ARRAY) {
            return ReadRows(s, target, Stream_ReadInt32(s), form, depth);
        }
        return true;
    case DS_FORM_GEN2:
    case DS_FORM_GEN3:
        break;
    }
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        target->val = Stream_ReadDouble(s);
        return true;
    case VALUE_STRING:
        SetText(target, ReadText(s), false);
        return true;
    case VALUE_ARRAY: {
        const int32_t n = Stream_ReadInt32(s);
        if (form == DS_FORM_GEN3) return ReadArrayElements(s, target, n, form, depth);
        // The second generation stores a row count first. A count of 1, then 3 and three values,
        // gives a flat array of three; a count of 2 gives an array holding two row arrays.
        if (n == 1) return ReadArrayElements(s, target, Stream_ReadInt32(s), form, depth);
        return ReadRows(s, target, n, form, depth);
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        target->v64 = Stream_ReadInt64(s);
        return true;
    case VALUE_UNDEFINED:
        return true;
    case VALUE_INT32:
        target->v32 = Stream_ReadInt32(s);
        return true;
    // WriteValue stores such a kind without a payload, so the next value starts right here and
    // reading can go on.
    default:
        g_MainConsole->Output("Attempting to ReadValue for unsupported type %d\n", kindWord);
        RValue_SetUndefined(target);
        return true;
    }
}

} // namespace

void DS_SetPrecision(double precision) {
    s_precision = std::fabs(precision);
}

double DS_GetPrecision() {
    return s_precision;
}

uint32_t DS_HashKey(const RValue* key) {
    switch (key->kind & KIND_MASK) {
    case VALUE_STRING: {
        const char* text = RValue_StringText(key);
        // A string without text hashes like an empty one.
        return CRC32_StringNoCheck(text != nullptr ? text : "");
    }
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_VEC3:
    case VALUE_OBJECT:
    case VALUE_VEC4:
    case VALUE_VEC44:
    case VALUE_ACCESSOR:
        // Hashes the payload and not the contents, so changing an array's elements leaves its hash
        // alone.
        return CRC32_Int64(uint64_t(key->v64));
    case VALUE_UNDEFINED:
    case VALUE_UNSET:
        return 0;
    case VALUE_REAL:
        return HashReal(key->val);
    default:
        return HashReal(RValue_ToReal(key));
    }
}

namespace {

// The value form, written to a stream or straight as save text.
struct StreamOut {
    Stream* s;
    void Int32(int32_t v) { Stream_WriteInt32(s, v); }
    void Int64(int64_t v) { Stream_WriteInt64(s, v); }
    void Double(double d) { Stream_WriteDouble(s, d); }
    void Bytes(const void* bytes, uint64_t n) { Stream_WriteBytes(s, bytes, int64_t(n)); }
};

// Out must offer Int32, Int64, Double and Bytes. An array holding one real takes 20 bytes: its
// kind, the count 1, then 12 for the element.
template <typename Out> void WriteValue(Out& out, const RValue* value) {
    const int32_t kind = value->kind & KIND_MASK;
    out.Int32(kind);
    switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL:
        out.Double(value->val);
        break;
    case VALUE_STRING: {
        const char* text = RValue_StringText(value);
        const size_t n = text != nullptr ? std::strlen(text) : 0;
        out.Int32(int32_t(n));
        if (n > 0) out.Bytes(text, n);
        break;
    }
    case VALUE_ARRAY: {
        RValueArray* array = value->pArray;
        // A null array is written with count 0 and reads back as an empty array.
        const int32_t count = array != nullptr ? array->m_length : 0;
        out.Int32(count);
        for (int32_t i = 0; i < count; ++i) WriteValue(out, &array->m_pItems[i]);
        break;
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF:
        out.Int64(value->v64);
        break;
    case VALUE_UNDEFINED:
        break;
    case VALUE_INT32:
        out.Int32(value->v32);
        break;
    default:
        g_MainConsole->Output("Attempting to WriteValue for unsupported type %d\n", value->kind);
        break;
    }
}

// The two hex digits of every byte, as they lie in memory.
struct HexPairs {
    char digits[256][2] = {};
    constexpr HexPairs() {
        constexpr char kDigits[] = "0123456789ABCDEF";
        for (int32_t b = 0; b < 256; ++b) {
            // Byte 0x2F becomes '2' (0x2F >> 4 is 2) and 'F' (0x2F & 15 is 15).
            digits[b][0] = kDigits[b >> 4];
            digits[b][1] = kDigits[b & 15];
        }
    }
};
constexpr HexPairs kHexPairs;

} // namespace

void DS_ValueWrite(Stream* s, const RValue* value) {
    StreamOut out{s};
    WriteValue(out, value);
}

DsSaveText::~DsSaveText() {
    if (m_start != nullptr) QX_FREE(m_start);
}

bool DsSaveText::Room(uint64_t chars, bool required) {
    if (m_failed) return false;
    // Counting the NUL in every request lets Take write it without asking for room.
    const uint64_t need = chars + 1; // and the NUL
    if (uint64_t(m_end - m_at) >= need) return true;
    const uint64_t used = uint64_t(m_at - m_start);
    // Doubles, or takes the exact need if larger, with a floor of 256. With 250 of 256 used, 8
    // more characters grow the block to 512, while 1000 more grow it to 1251.
    uint64_t capacity = uint64_t(m_end - m_start) * 2;
    if (capacity < used + need) capacity = used + need;
    if (capacity < 256) capacity = 256;
    char* grown = static_cast<char*>(QX_REALLOC(m_start, capacity));
    if (grown == nullptr) {
        // A reservation is only a guess at the size: the text may still fit as it grows.
        m_failed = required;
        return false;
    }
    m_start = grown;
    m_at = m_start + used;
    m_end = m_start + capacity;
    return true;
}

void DsSaveText::Reserve(uint64_t bytes) {
    Room(bytes * 2, false);
}

void DsSaveText::Bytes(const void* bytes, uint64_t n) {
    // Room for all the digits is secured once, so the loop needs no checks. After a required
    // growth fails, every later write is dropped and Take returns null.
    if (!Room(n * 2, true)) return;
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    for (uint64_t i = 0; i < n; ++i, m_at += 2) std::memcpy(m_at, kHexPairs.digits[from[i]], 2);
}

void DsSaveText::Value(const RValue* value) {
    WriteValue(*this, value);
}

char* DsSaveText::Take() {
    if (m_start == nullptr || m_failed) return nullptr;
    *m_at = '\0';
    // Spare room above an eighth of the size plus 64 is given back. In a block of 1024, a size of
    // 900 leaves 124 spare (limit 176) and stays; a size of 500 leaves 524 (limit 126) and is
    // trimmed.
    const uint64_t size = uint64_t(m_at - m_start) + 1;
    char* text = m_start;
    // A guessed reservation or doubling may leave much of the block unused; a save string is kept.
    if (uint64_t(m_end - m_start) - size > size / 8 + 64) text = static_cast<char*>(QX_REALLOC(text, size));
    // Ownership passes to the caller, and the destructor then finds nothing to free.
    m_start = m_at = m_end = nullptr;
    return text;
}

bool DS_ValueRead(Stream* stream, RValue* target, DsValueForm form) {
    if (ReadValue(stream, target, form, 0)) return true;
    RValue_Destroy(target);
    RValue_SetUndefined(target);
    return false;
}

int32_t DS_FormOfVersion(int32_t version, int32_t base) {
    // With base 300, version 302 gives 2 (DS_FORM_GEN2), while 300 and 304 give -1. The result is
    // never DS_FORM_LEGACY, so a caller has to choose that form itself.
    return version > base && version <= base + 3 ? version - base : -1;
}
