// Conversions of script values: text forms and the numeric, bool, pointer and hash conversions.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "Files/Base/CRC32.h"
#include "Files/Base/Console.h"
#include "Files/Base/NumberCast.h"
#include "Files/Value/Array.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Files/Value/ValueCalls.h"
#include "Files/Value/Value_Runtime.h"
#include "Platform/MemoryManager.h"

// Turns a tagged script value into text, a C number, a bool, an address or a hash, choosing by the
// masked kind. Text goes through one recursive routine that appends to a growable buffer, calling
// itself for array elements and a script method for structs. Two pieces of state span that
// recursion: this depth, which decides whether strings are quoted, and a sorted set of the
// containers being written, which stops cycles. Whoever enters a container must undo both on the
// way out, so destructors do it. The numeric conversions share a pattern: read the payload
// directly, parse strings, and turn structs into a number first and convert that.
int32_t g_ToTextDepth = 0;

namespace {

// Compared with the top byte of a reference type; the low 24 bits are what the asset name lookup
// receives.
constexpr uint32_t REFTYPE_ASSET_CLASS = 0x1000000u;

// ToTextGuard: sorted array of addresses.
struct AddressSet {
    // Kept in ascending address order, since the lookups are binary searches; null until the first
    // push.
    const void** items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};
AddressSet s_guard;

// Index of the first entry not below the address.
int32_t LowerBound(const void* address) {
    // Searches the half-open range [lo, hi), so an empty set gives 0 and an address above all
    // entries gives count. Callers must therefore check the index against count before reading the
    // entry.
    int32_t lo = 0;
    int32_t hi = s_guard.count;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        // std::less gives a total order even for pointers to unrelated objects, which a plain <
        // does not promise.
        if (std::less<const void*>()(s_guard.items[mid], address))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Grows the text buffer so that n more bytes and the terminator fit.
void Reserve(char*& cursor, char*& start, int32_t& capacity, int64_t n) {
    int64_t used = cursor - start;
    // The extra byte is for the terminator. With capacity 100, 90 bytes used and n = 20, needed is
    // 111, and doubling to 200 wins over 112.
    int64_t needed = used + n + 1;
    if (needed <= capacity) return;
    int64_t grown = int64_t(capacity) * 2 > needed + 1 ? int64_t(capacity) * 2 : needed + 1;
    // Capacity is an int32, so growth is capped there; the error is raised only when the text
    // itself needs more than the cap, not when doubling alone overshoots it.
    if (grown > INT32_MAX) {
        grown = INT32_MAX;
        if (needed > grown) {
            // The text form does not fit a 2 GB buffer: leave the buffer as it is.
            QxError("text of value too long");
            return;
        }
    }
    start = static_cast<char*>(MemoryManager::Realloc(start, uint64_t(grown), "Files/Code/Code_Main", 1420));
    capacity = int32_t(grown);
    // The block may have moved, so the cursor is rebuilt from the offset saved before the
    // reallocation.
    cursor = start + used;
}

void Append(char*& cursor, char*& start, int32_t& capacity, const char* text, int64_t n) {
    Reserve(cursor, start, capacity, n);
    // Reserve can return without growing when the text is too long. Checking again drops the whole
    // piece instead of writing past the end.
    if ((cursor - start) + n + 1 > capacity) return;
    memcpy(cursor, text, size_t(n));
    cursor += n;
    *cursor = '\0';
}

void Append(char*& cursor, char*& start, int32_t& capacity, const char* text) {
    Append(cursor, start, capacity, text, int64_t(strlen(text)));
}

// The text of a number: NaN, infinities, whole numbers in full (within the int64 range), else two
// decimals.
int NumberText(double d, char* buffer, size_t size) {
    if (std::isnan(d)) return snprintf(buffer, size, "NaN");
    if (std::isinf(d)) return snprintf(buffer, size, d < 0 ? "-inf" : "inf");
    // The upper bound is exclusive because 2^63 does not fit an int64 and casting it would be
    // undefined. So 3.0 gives "3", 2.5 gives "2.50", and 1e19, whole but out of range, takes the
    // two-decimal form.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == std::trunc(d))
        return snprintf(buffer, size, "%" PRId64, int64_t(d));
    return snprintf(buffer, size, "%.2f", d);
}

// Runs the rest of a conversion on the number a struct converts to; false when a thrown value is
// travelling instead.
bool StructToNumber(const RValue* v, RValue* number) {
    // Gives the output a defined value before the call, which receives it as its result slot.
    RValue_SetReal(number, 0.0);
    return Value_ToNumber(number, v, false) != JS_CONVERT_THROWN;
}

const char* StringText(const RValue* v) {
    return RValue_StringText(v);
}

// The text of a struct is what its "toString" member (found through its prototypes) returns when that
// is a function, called on the struct with no arguments and the nesting depth at 0; a result that is
// not a string appends nothing. The struct stays in the guard meanwhile.
void AppendStructText(char*& cursor, char*& start, int32_t& capacity, QxObjectBase* object) {
    // Entered before the script method runs, so that a conversion started inside it that meets
    // this struct again writes the warning instead of recursing.
    Json_PushVisited(object);
    int32_t depth = g_ToTextDepth;
    // Conversions that the method starts count as outermost ones, so their plain strings are not
    // quoted because of arrays around this struct.
    g_ToTextDepth = 0;
    struct Restore {
        QxObjectBase* object;
        int32_t depth;
        RValue result;
        // Runs on the early return below and on unwinding as well as at the normal end. The result
        // is held here so that its text stays alive until it has been appended.
        ~Restore() {
            RValue_Destroy(&result);
            g_ToTextDepth = depth;
            Json_PopVisited(object);
        }
    } restore{object, depth, {}};
    RValue_SetUndefined(&restore.result);

    RValue method; // a bit copy: no reference is taken
    JS_GetProperty(object, &method, "toString");
    // Without a callable "toString" nothing is appended, and the destructor above still restores
    // the depth and the set.
    if ((method.kind & KIND_MASK) != VALUE_OBJECT || method.pObj == nullptr ||
        method.pObj->m_objectKind != OBJECT_KIND_METHOD)
        return;
    CInstance* self = reinterpret_cast<CInstance*>(object);
    Value_CallMethodValue(self, self, &restore.result, 0, &method, nullptr);
    const char* text =
        (restore.result.kind & KIND_MASK) == VALUE_STRING ? StringText(&restore.result) : nullptr;
    // Appended without quotes at any depth: a struct whose method returns "a", inside an array,
    // comes out as [ a ].
    if (text != nullptr) Append(cursor, start, capacity, text);
}

} // namespace

bool ToTextGuard_Contains(const void* address) {
    int32_t i = LowerBound(address);
    return i < s_guard.count && s_guard.items[i] == address;
}

// Duplicates are allowed, so each push needs its own pop.
int32_t Json_PushVisited(const void* address) {
    if (s_guard.count == s_guard.capacity) {
        // Grows 0, 10, 15, 22 and so on; the floor of 10 also gets the empty set started, as 0 * 3
        // / 2 would stay 0.
        int32_t capacity = s_guard.capacity < 10 ? 10 : s_guard.capacity * 3 / 2;
        s_guard.items = static_cast<const void**>(
            MemoryManager::Realloc(s_guard.items, uint64_t(capacity) * sizeof(void*), __FILE__, __LINE__));
        s_guard.capacity = capacity;
    }
    // After equal ones: the first entry above the address.
    int32_t i = LowerBound(address);
    while (i < s_guard.count && s_guard.items[i] == address) ++i;
    // Shifts the tail up one slot. The ranges overlap, hence memmove; the growth above guarantees
    // the free slot.
    memmove(&s_guard.items[i + 1], &s_guard.items[i], size_t(s_guard.count - i) * sizeof(void*));
    s_guard.items[i] = address;
    ++s_guard.count;
    return i;
}

// Takes out a single entry, the first of any equal ones, so an address pushed twice is still found
// after one pop.
void Json_PopVisited(const void* address) {
    int32_t i = LowerBound(address);
    if (i >= s_guard.count || s_guard.items[i] != address) {
        g_MainConsole->Output("This should not happen\n");
        return;
    }
    memmove(&s_guard.items[i], &s_guard.items[i + 1], size_t(s_guard.count - i - 1) * sizeof(void*));
    --s_guard.count;
}

int32_t ToTextGuard_Count() {
    return s_guard.count;
}

// Writes by kind; kinds without a case append nothing and raise nothing. A real 1 and the string
// "a" in an array come out as [ 1,"a" ], while the same string on its own has no quotes. An empty
// array gives two spaces between its brackets.
void RValue_ToText(char*& cursor, char*& start, int32_t& capacity, const RValue* v) {
    char buffer[400];
    switch (v->kind & KIND_MASK) {
    case VALUE_REAL:
        NumberText(v->val, buffer, sizeof buffer);
        Append(cursor, start, capacity, buffer);
        break;
    case VALUE_STRING: {
        const char* text = StringText(v);
        if (text == nullptr) break;
        if (g_ToTextDepth > 0) Append(cursor, start, capacity, "\"", 1);
        // Uses the stored length rather than a scan for the terminator.
        Append(cursor, start, capacity, text, v->pRefString->Length());
        if (g_ToTextDepth > 0) Append(cursor, start, capacity, "\"", 1);
        break;
    }
    case VALUE_ARRAY: {
        RValueArray* array = v->pArray;
        // Only arrays still being written count as recursive. One that appears twice side by side
        // is written out both times, because its first conversion has already removed it from the
        // set.
        if (array == nullptr || ToTextGuard_Contains(array)) {
            Append(cursor, start, capacity, "\"Warning: recursive array found\"");
            break;
        }
        Append(cursor, start, capacity, "[ ");
        Json_PushVisited(array);
        ++g_ToTextDepth;
        // Both are undone however the elements' conversion ends (a script error may unwind).
        struct Restore {
            const void* array;
            ~Restore() {
                --g_ToTextDepth;
                Json_PopVisited(array);
            }
        } restore{array};
        // The length is read on every pass: converting an element may run script code.
        for (int32_t i = 0; i < array->m_length; ++i) {
            if (i > 0) Append(cursor, start, capacity, ",", 1);
            // Works on a local copy rather than on the slot, since script code run by the
            // conversion could change the array underneath.
            RValue element = array->m_pItems[i];
            if (Kind_IsReference(element.kind)) RValue_CopyPayload(&element, &array->m_pItems[i]);
            RValueRelease release{&element};
            RValue_ToText(cursor, start, capacity, &element);
        }
        Append(cursor, start, capacity, " ]");
        break;
    }
    case VALUE_PTR:
        if (v->ptr == nullptr) {
            Append(cursor, start, capacity, "null");
        } else {
            snprintf(buffer, sizeof buffer, "%p", v->ptr);
            Append(cursor, start, capacity, buffer);
        }
        break;
    case VALUE_UNDEFINED:
        Append(cursor, start, capacity, "undefined");
        break;
    case VALUE_OBJECT: {
        QxObjectBase* object = v->pObj;
        if (object == nullptr) {
            Append(cursor, start, capacity, "null");
        } else if (ToTextGuard_Contains(object)) {
            Append(cursor, start, capacity, "\"Warning: recursive struct found\"");
        } else {
            AppendStructText(cursor, start, capacity, object);
        }
        break;
    }
    case VALUE_INT32:
        snprintf(buffer, sizeof buffer, "%d", v->v32);
        Append(cursor, start, capacity, buffer);
        break;
    case VALUE_INT64:
        snprintf(buffer, sizeof buffer, "%" PRId64, v->v64);
        Append(cursor, start, capacity, buffer);
        break;
    case VALUE_BOOL:
        // Any nonzero payload is "1", so 0.3 is written as "1" although RValue_ToBool, which needs
        // more than 0.5, gives false for it.
        Append(cursor, start, capacity, v->val != 0.0 || std::isnan(v->val) ? "1" : "0", 1);
        break;
    case VALUE_REF: {
        int32_t type = RValue_RefType(v);
        int32_t index = RValue_RefIndex(v);
        // Asset references name their asset when it has a name.
        const char* asset = (uint32_t(type) & 0xFF000000u) == REFTYPE_ASSET_CLASS && index >= 0 &&
                                    g_LibraryCalls.assetGetName != nullptr
                                ? g_LibraryCalls.assetGetName(index, type & 0xFFFFFF)
                                : nullptr;
        // Falls back to the index when there is no name. snprintf cuts the text at 399 characters,
        // so a long asset name cannot overrun the buffer.
        if (asset != nullptr)
            snprintf(buffer, sizeof buffer, "ref %s %s", RefType_GetName(type), asset);
        else
            snprintf(buffer, sizeof buffer, "ref %s %d", RefType_GetName(type), index);
        Append(cursor, start, capacity, buffer);
        break;
    }
    case VALUE_UNSET:
        QxError("STRING argument is unset");
        break;
    default:
        break;
    }
}

int32_t RValue_ToInt32(const RValue* v) {
    switch (v->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return Double_TruncToInt32(v->val);
    case VALUE_STRING: {
        const char* text = StringText(v);
        if (text == nullptr) return 0;
        int32_t i = 0;
        // The parser stores what it read even when it fails, so if QxError returns, "12abc" still
        // yields 12.
        if (!String_ParseInt32(text, &i)) QxError("unable to convert string \"%s\" to integer", text);
        return i;
    }
    case VALUE_ARRAY:
        QxError("I32 argument is array");
        return 0;
    case VALUE_UNDEFINED:
        QxError("I32 argument is undefined");
        return 0;
    case VALUE_OBJECT: {
        RValue number;
        // The number a struct yields is converted by a second pass through this function; a thrown
        // value gives 0 and no message here.
        return StructToNumber(v, &number) ? RValue_ToInt32(&number) : 0;
    }
    case VALUE_PTR:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_REF:
        // Keeps the low 32 bits without saturating: an int64 of 0x100000005 becomes 5.
        return int32_t(uint32_t(uint64_t(v->v64)));
    case VALUE_UNSET:
        QxError("I32 argument is unset");
        return 0;
    default:
        QxError("I32 argument incorrect type %d", v->kind & KIND_MASK);
        return 0;
    }
}

int64_t RValue_ToInt64(const RValue* v) {
    switch (v->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL: {
        double d = v->val;
        // Must come before the range tests, as NaN fails both comparisons and would reach the
        // cast, which is undefined for it.
        if (std::isnan(d)) return 0;
        // Beyond the int64 range (infinities included) the nearest limit.
        if (d >= 9223372036854775808.0) return INT64_MAX;
        // Strictly below, because -2^63 is itself a valid int64, while 2^63 above is not.
        if (d < -9223372036854775808.0) return INT64_MIN;
        return int64_t(d);
    }
    case VALUE_STRING: {
        const char* text = StringText(v);
        if (text == nullptr) return 0;
        int64_t i = 0;
        if (!String_ParseInt64(text, &i)) QxError("unable to convert string \"%s\" to int64", text);
        return i;
    }
    case VALUE_ARRAY:
        QxError("INT64 argument is array");
        return 0;
    case VALUE_UNDEFINED:
        QxError("I64 argument is undefined");
        return 0;
    case VALUE_OBJECT: {
        RValue number;
        return StructToNumber(v, &number) ? RValue_ToInt64(&number) : 0;
    }
    case VALUE_INT32:
    case VALUE_REF:
        // Sign-extends the 32-bit payload, so -1 stays -1, and ignores the upper half.
        return v->v32;
    case VALUE_PTR:
    case VALUE_INT64:
        return v->v64;
    case VALUE_UNSET:
        QxError("I64 argument is unset");
        return 0;
    default:
        QxError("I64 argument incorrect type %d", v->kind & KIND_MASK);
        return 0;
    }
}

double RValue_ToReal(const RValue* v) {
    switch (v->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return v->val;
    case VALUE_STRING: {
        const char* text = StringText(v);
        if (text == nullptr) return 0.0;
        double d = 0.0;
        if (!String_ParseNumber(text, &d)) QxError("unable to convert string \"%s\" to number", text);
        return d;
    }
    case VALUE_OBJECT: {
        RValue number;
        return StructToNumber(v, &number) ? RValue_ToReal(&number) : 0.0;
    }
    case VALUE_INT32:
    case VALUE_REF:
        return double(v->v32);
    case VALUE_INT64:
        // Magnitudes above 2^53 may be rounded, as a double holds 53 significant bits.
        return double(v->v64);
    case VALUE_UNSET:
        QxError("REAL argument is unset");
        return 0.0;
    // Arrays, undefined values and pointers have no case here and end up in this message, which
    // names the kind.
    default:
        QxError("REAL argument incorrect type %s", RValue_KindName(v));
        return 0.0;
    }
}

bool RValue_ToBool(const RValue* v) {
    switch (v->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
        // 0.5 itself, negative numbers and NaN are all false; the integer cases below likewise
        // need a value above 0.
        return v->val > 0.5;
    case VALUE_STRING: {
        const char* text = StringText(v);
        if (text == nullptr) return false;
        bool b = false;
        // Accepts numbers as well as the two words: "0.6" is true and "0.5" is false, while "yes"
        // raises the error.
        if (!String_ToBoolLenient(text, &b)) {
            QxError("unable to convert string \"%s\" to bool", text);
            return false;
        }
        return b;
    }
    case VALUE_ARRAY:
        QxError("bool argument is array");
        return false;
    case VALUE_PTR:
    case VALUE_OBJECT:
        // Only the pointer is tested; a struct is not converted to a number here as it is for the
        // numeric results.
        return v->ptr != nullptr;
    case VALUE_UNDEFINED:
        return false;
    case VALUE_INT32:
    case VALUE_REF:
        return v->v32 > 0;
    case VALUE_INT64:
        return v->v64 > 0;
    case VALUE_UNSET:
        QxError("bool argument is unset");
        return false;
    default:
        QxError("bool argument incorrect type %d", v->kind & KIND_MASK);
        return false;
    }
}

intptr_t RValue_ToPointer(const RValue* v) {
    switch (v->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return intptr_t(Double_TruncToInt64(v->val));
    case VALUE_STRING: {
        const char* text = StringText(v);
        if (text == nullptr) return 0;
        // Read as hexadecimal with or without "0x", so "ff" gives 255. Parsing stops at the first
        // other character, and text with no digits gives 0 without an error.
        return intptr_t(strtoll(text, nullptr, 16));
    }
    case VALUE_ARRAY:
    case VALUE_PTR:
    case VALUE_OBJECT:
    case VALUE_INT64:
        return intptr_t(v->v64);
    case VALUE_UNDEFINED:
        QxError("PTR argument is undefined");
        return 0;
    case VALUE_INT32:
    case VALUE_REF:
        return intptr_t(v->v32);
    case VALUE_UNSET:
        QxError("PTR argument is unset");
        return 0;
    default:
        QxError("PTR argument incorrect type %d", v->kind & KIND_MASK);
        return 0;
    }
}

// Equal hashes do not mean equal values: undefined and the int32 1 both give 1. Reals go in by
// their bit pattern, so real 1.0 and int32 1 differ.
uint64_t RValue_ToHash(const RValue* v) {
    switch (v->kind & KIND_MASK) {
    case VALUE_STRING: {
        const char* text = StringText(v);
        return text != nullptr ? CRC32_String(text) : 0;
    }
    case VALUE_UNDEFINED:
        return 1;
    case VALUE_INT32:
        return uint64_t(int64_t(v->v32));
    case VALUE_UNSET:
        QxError("HASH argument is unset");
        return uint64_t(v->v64);
    default:
        return uint64_t(v->v64);
    }
}

uint32_t RValue_ToHash32(const RValue* v) {
    switch (v->kind & KIND_MASK) {
    case VALUE_REAL:
        // Converted to an integer first, unlike the 64-bit hash, so real 3.0 gives 3, the same as
        // int32 3.
        return uint32_t(Double_TruncToInt32(v->val));
    case VALUE_STRING: {
        const char* text = StringText(v);
        return text != nullptr ? CRC32_String(text) : 0;
    }
    case VALUE_ARRAY:
        // Identifies an array by the address of its item storage, so the hash changes if that
        // storage moves.
        return v->pArray != nullptr ? uint32_t(reinterpret_cast<uintptr_t>(v->pArray->m_pItems)) : 0;
    case VALUE_UNDEFINED:
        return 1;
    case VALUE_UNSET:
        QxError("HASH argument is unset");
        return uint32_t(uint64_t(v->v64));
    default:
        // Only the low half counts: int64 values that differ by a multiple of 2^32 share a hash.
        return uint32_t(uint64_t(v->v64));
    }
}
