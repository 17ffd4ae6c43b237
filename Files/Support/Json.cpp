/*
 * Converts script values, structs, arrays, ds maps and ds lists to JSON text and back, with json-c
 * doing the parsing. On the way out JsonWriter appends to one growing buffer, recursing through
 * Value, which applies the depth limit and the replacer, and Convert, which picks the form by
 * kind; a json-c tree is made by parsing that text again. On the way in Json_ToRValue builds
 * structs and arrays, while DecodeValue builds marked maps and lists. Replacer, reviver and the
 * keep-strings setting are globals read during a conversion, which JsonSettingsScope puts back.
 * Containers met again inside themselves become null.
 */
#include "Files/Support/Json.h"

#include <json-c/json.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/VM_Call.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Code_Variable.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Value/StringBuilder.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Option/GameOptions.h"
#include "Files/Support/DS_Values.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Array.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/MemoryManager.h"

// Starts with null callbacks. Until handleIsValid is set, HandleIsValid answers false, so
// references read from text keep their type but get no live index.
JsonCalls g_JsonCalls = {};
// Borrowed, not owned: the function value must outlive the conversion that reads it. Null means
// that values are written as they are.
const RValue* Json_CurrentReplacer = nullptr;
const RValue* Json_CurrentReviver = nullptr;
// Makes Json_ToRValue leave texts such as "@ref ..." or "@i64@..." as plain strings.
// Json_ScalarToRValue, the reader for maps and lists, does not look at it.
bool Json_KeepStrings = false;

namespace {

// The class sits in the top byte of a reference type. RefText and Json_RefFromText both switch on
// it, so a class added to one of them needs its counterpart in the other.
constexpr int32_t kRefClassMask = int32_t(0xFF000000u);
constexpr int32_t kRefClassAsset = 0x01000000;
constexpr int32_t kRefClassStructure = 0x02000000;
constexpr int32_t kRefClassInstance = 0x04000000;
constexpr int32_t kRefClassResource = 0x08000000;
// One fixed bit pattern, so a NaN read from its token is the same whatever bits the written one
// had.
constexpr uint64_t kQuietNaNBits = 0x7FF8000000000000ull;

// Replaced only when a parse fails; a later successful parse leaves the old text standing. Longer
// messages are cut to fit.
char s_lastError[256] = "";
// Shared by the writers, so a conversion started from inside a replacer adds to the depth of the
// one that called it.
int32_t s_writeDepth = 0;

void SetLastError(const char* text) {
    std::snprintf(s_lastError, sizeof s_lastError, "%s", text);
}

// Owns a json-c value until it is handed on, so a script error unwinding through a conversion
// (a replacer that raises) loses nothing.
class JsonHold {
public:
    explicit JsonHold(json_object* json = nullptr) : m_json(json) {}
    // json_object_put drops one reference and accepts null, so a parse that gave nothing needs no
    // test here.
    ~JsonHold() { json_object_put(m_json); }
    JsonHold(const JsonHold&) = delete;
    JsonHold& operator=(const JsonHold&) = delete;
    json_object* Get() const { return m_json; }
    json_object* Release() {
        json_object* json = m_json;
        m_json = nullptr;
        return json;
    }
    void Reset(json_object* json) {
        json_object_put(m_json);
        m_json = json;
    }

private:
    json_object* m_json;
};

// The writer's nesting count for one level.
class WriteDepth {
public:
    WriteDepth() { ++s_writeDepth; }
    // Runs also when an error unwinds out of a replacer, so the next conversion does not start
    // with a depth left over.
    ~WriteDepth() { --s_writeDepth; }
    WriteDepth(const WriteDepth&) = delete;
    WriteDepth& operator=(const WriteDepth&) = delete;
};

// A container entered into the set of containers being converted for the guard's life.
class Visiting {
public:
    // Convert and Array ask ToTextGuard_Contains before they build this guard. As the entry goes
    // when the guard ends, a container is cut to null only inside itself; the same one standing
    // twice side by side is written twice.
    explicit Visiting(const void* address) : m_address(address) { Json_PushVisited(address); }
    ~Visiting() { Json_PopVisited(m_address); }
    Visiting(const Visiting&) = delete;
    Visiting& operator=(const Visiting&) = delete;

private:
    const void* m_address;
};

// Copies of a run of values with their own references, released however the scope ends: what a
// container held when its conversion began, so a replacer that changes the container cannot pull
// values from under the walk.
class ValueSnapshot {
public:
    explicit ValueSnapshot(int32_t count) : m_count(count > 0 ? count : 0) {
        if (m_count == 0) return;
        m_values = static_cast<RValue*>(QX_MALLOC(uint64_t(m_count) * sizeof(RValue)));
        // The block comes uninitialised, and both RValue_Assign and RValue_Destroy act on what a
        // slot already holds, so each slot must be a valid value before either sees it.
        for (int32_t i = 0; i < m_count; ++i) RValue_SetUndefined(&m_values[i]);
    }
    ~ValueSnapshot() {
        for (int32_t i = 0; i < m_count; ++i) RValue_Destroy(&m_values[i]);
        if (m_values != nullptr) QX_FREE(m_values);
    }
    ValueSnapshot(const ValueSnapshot&) = delete;
    ValueSnapshot& operator=(const ValueSnapshot&) = delete;
    RValue* At(int32_t i) { return &m_values[i]; }
    int32_t Count() const { return m_count; }

private:
    int32_t m_count;
    RValue* m_values = nullptr;
};

void CopyInto(RValue* slot, const RValue* value) {
    // A bitwise view of the value with the bits above KIND_MASK cleared. It is not released here,
    // because it never counted as an owner; the slot receives the value without nesting marks.
    RValue plain = *value;
    plain.kind = value->kind & KIND_MASK;
    RValue_Assign(slot, &plain);
}

bool HandleIsValid(int32_t refType, int32_t index) {
    return g_JsonCalls.handleIsValid != nullptr && g_JsonCalls.handleIsValid(refType, index);
}

// The "@ref" text of a reference, in text.
const char* RefText(const RValue* value, char (&text)[512]) {
    const int32_t type = RValue_RefType(value);
    const int32_t index = RValue_RefIndex(value);
    const char* typeName = RefType_GetName(type);
    // Assets are written by name, the other known classes by index, and Json_RefFromText reads
    // each the same way. A class outside the four gets no parentheses, and such a text reads back
    // as undefined.
    switch (type & kRefClassMask) {
    case kRefClassAsset: {
        const char* name =
            g_LibraryCalls.assetGetName != nullptr ? g_LibraryCalls.assetGetName(index, type & KIND_MASK) : nullptr;
        std::snprintf(text, sizeof text, "@ref %s(%s)", typeName, name != nullptr ? name : "-1");
        break;
    }
    case kRefClassStructure:
    case kRefClassInstance:
    case kRefClassResource:
        std::snprintf(text, sizeof text, "@ref %s(%d)", typeName, index);
        break;
    default:
        std::snprintf(text, sizeof text, "@ref %s", typeName);
        break;
    }
    return text;
}

// Only the int32 range travels as a JSON number (its two limits as doubles); every wider int64 is a
// token, so it reads back as an int64 rather than as a number.
enum class Int64Form { Int, Real, Token };
// For example 5 travels as 5, 2147483647 as 2147483647.0, and 2147483648 as the string
// "@i64@80000000$i64$".
Int64Form Int64Travels(int64_t v) {
    if (v > INT32_MIN && v < INT32_MAX) return Int64Form::Int;
    if (v == INT32_MIN || v == INT32_MAX) return Int64Form::Real;
    return Int64Form::Token;
}

const char* Int64Token(int64_t v, char (&text)[512]) {
    // The hex digits are the two's complement bits, so negative numbers need no sign: -2147483649
    // becomes ffffffff7fffffff. DecodeSpecial scans them as unsigned and casts back.
    std::snprintf(text, sizeof text, "@i64@%" PRIx64 "$i64$", uint64_t(v));
    return text;
}

const char* NonFiniteToken(double d) {
    if (std::isnan(d)) return "@@nan$$";
    return d > 0 ? "@@infinity$$" : "@@-infinity$$";
}

// The live map (or list) a value's nesting mark names, or null.
const void* MarkedStructure(const RValue* value, bool isMap) {
    // The marks are stripped on a local so that the index lookup sees a plain number. The
    // structure may have been destroyed since the mark was set; the answer is then null, and the
    // writer puts null.
    RValue plain = *value;
    plain.kind = value->kind & KIND_MASK;
    if (isMap) return DsMap_Get(QxGetRefIndex(&plain, 0, REFTYPE_DS_MAP, false));
    return DsList_Find(QxGetRefIndex(&plain, 0, REFTYPE_DS_LIST, false));
}

// The name a replacer is shown for the element at index i, written in key; none without a replacer.
const char* PositionName(char (&key)[16], int32_t i) {
    if (Json_CurrentReplacer == nullptr) return nullptr;
    std::snprintf(key, sizeof key, "%d", i);
    return key;
}

// Calls a replacer or reviver (a method, a script or a builtin index): self is its bound struct or
// the global object.
void CallUser(const RValue* function, const char* name, RValue* argument, RValue* result) {
    // The name becomes a script string for this one call and is released after it, also when the
    // function raises. A null name, which Json_ValueToText passes for its top value, arrives as an
    // empty string.
    RValue key;
    RValue_SetUndefined(&key);
    RValueRelease releaseKey(&key);
    QxCreateString(&key, name != nullptr ? name : "");
    RValue* args[2] = {&key, argument};
    CInstance* global = reinterpret_cast<CInstance*>(g_GlobalObject);
    Code_CallMethodValue(global, global, result, 2, const_cast<RValue*>(function), args);
}

bool IsCallable(const RValue* function) {
    return function != nullptr && Code_IsCallable(function);
}

// What the current replacer makes of the value named name, in replaced (undefined on entry).
void CallReplacer(const char* name, const RValue* value, RValue* replaced) {
    RValue copy;
    RValue_SetUndefined(&copy);
    RValueRelease releaseCopy(&copy);
    // The replacer sees the plain value: a nesting mark stored anywhere else would make a second
    // owner of the structure it names. A number handed back unchanged keeps the mark it had.
    CopyInto(&copy, value);
    CallUser(Json_CurrentReplacer, name, &copy, replaced);
    // The mark returns only if both numbers are real and agree bit for bit. With a map marked
    // under index 3, a replacer returning 3 still gets the nested map written; one returning 4
    // gets the plain number 4.0.
    const int32_t marks = value->kind & ~KIND_MASK;
    if (marks != 0 && (replaced->kind & KIND_MASK) == VALUE_REAL && (value->kind & KIND_MASK) == VALUE_REAL &&
        replaced->v64 == value->v64)
        replaced->kind = VALUE_REAL | marks;
    else
        replaced->kind &= KIND_MASK;
}

// Special strings shared by both readers; false when the text is a plain string.
bool DecodeSpecial(RValue* out, const char* text, bool strictI64) {
    if (text[0] != '@') return false;
    // Text with this prefix counts as a reference even when it cannot be resolved: it then comes
    // out undefined, not as a string.
    if (std::strncmp(text, "@ref ", 5) == 0) {
        Json_RefFromText(out, text);
        return true;
    }
    if (std::strcmp(text, "@@nan$$") == 0) {
        RValue_Destroy(out);
        // Built from its bits, so the result does not depend on which NaN the math library would
        // give.
        uint64_t bits = kQuietNaNBits;
        double nan;
        std::memcpy(&nan, &bits, sizeof nan);
        RValue_SetReal(out, nan);
        return true;
    }
    if (std::strcmp(text, "@@infinity$$") == 0 || std::strcmp(text, "@@-infinity$$") == 0) {
        RValue_Destroy(out);
        RValue_SetReal(out, text[2] == '-' ? -HUGE_VAL : HUGE_VAL);
        return true;
    }
    const size_t length = std::strlen(text);
    // Prefix and suffix take five bytes each, so more than ten means something stands between
    // them. "@i64@ff$i64$" gives 255, as the scan stops at the '$'. Without a leading hex digit
    // nothing is scanned and the text stays a plain string.
    if (std::strncmp(text, "@i64@", 5) == 0 && length > 10 && std::strcmp(text + length - 5, "$i64$") == 0) {
        unsigned long long bits = 0;
        if (std::sscanf(text, "@i64@%llx", &bits) == 1) {
            RValue_Destroy(out);
            RValue_SetInt64(out, int64_t(bits));
            return true;
        }
    }
    (void)strictI64;
    return false;
}

void SetString(RValue* out, const char* text) {
    RValue_Destroy(out);
    RValue_SetUndefined(out);
    QxCreateString(out, text);
}

void NewArray(RValue* out) {
    RValue_Destroy(out);
    RValueArray* fresh = Array_Create();
    // With copy-on-write on, a new array carries the current owner, like an array made by the
    // running code.
    if (ArrayCopyOnWrite) fresh->m_copyOwner = CurrentArrayOwner;
    out->pArray = fresh;
    out->flags = 0;
    out->kind = VALUE_ARRAY;
}

// A tokener with UTF-8 validation and json-c's default depth over the whole zero-terminated text.
class Tokener {
public:
    Tokener() : m_tok(json_tokener_new()) { json_tokener_set_flags(m_tok, JSON_TOKENER_VALIDATE_UTF8); }
    ~Tokener() { json_tokener_free(m_tok); }
    Tokener(const Tokener&) = delete;
    Tokener& operator=(const Tokener&) = delete;
    // Length -1 makes json-c read up to the terminator. One Tokener serves one text here, and
    // Error and End tell about that last parse.
    json_object* Parse(const char* text) { return json_tokener_parse_ex(m_tok, text, -1); }
    enum json_tokener_error Error() const { return json_tokener_get_error(m_tok); }
    size_t End() const { return json_tokener_get_parse_end(m_tok); }

private:
    json_tokener* m_tok;
};

// json_tokener_parse's reading: the value when the text parses (trailing text ignored), else null.
json_object* ParseLoose(const char* text) {
    Tokener tok;
    json_object* json = tok.Parse(text);
    // Text that stops inside a value reports "continue", which is not success either, so it also
    // ends as null. A returned object belongs to the caller.
    if (tok.Error() != json_tokener_success) {
        json_object_put(json);
        return nullptr;
    }
    return json;
}

void MarkNumber(RValue* v, int32_t index, int32_t mark) {
    RValue_SetReal(v, double(index));
    // The mark comes after RValue_SetReal, which sets the kind anew and would wipe it. The number
    // alone is just a slot index; the mark makes its holder the owner of the structure in that
    // slot.
    v->kind |= mark;
}

// The decode form of one element or member: nested containers made and marked, scalars converted.
void DecodeValue(RValue* out, json_object* json) {
    switch (json_object_get_type(json)) {
    case json_type_object:
        MarkNumber(out, Json_ObjectToDsMap(json), DsMark_Map);
        return;
    case json_type_array: {
        // The list is filled before it gets a slot, so nested containers take theirs first.
        // [[1],[2]] gives an outer list of two marked numbers, each naming an inner list.
        CDS_List* list = new CDS_List();
        Json_ArrayToDsList(json, nullptr, list);
        int32_t used = 0;
        const int32_t slot = DsList_AllocSlot();
        DsList_GetPool(&used)[slot] = list;
        MarkNumber(out, slot, DsMark_List);
        return;
    }
    default:
        Json_ScalarToRValue(out, json);
        return;
    }
}

} // namespace

const char* Json_LastError() {
    return s_lastError;
}

JsonSettingsScope::JsonSettingsScope()
    : m_replacer(Json_CurrentReplacer), m_reviver(Json_CurrentReviver), m_keepStrings(Json_KeepStrings) {}

// Runs also when an error unwinds, so settings made for a nested conversion do not stay in force
// for the outer one.
JsonSettingsScope::~JsonSettingsScope() {
    Json_CurrentReplacer = m_replacer;
    Json_CurrentReviver = m_reviver;
    Json_KeepStrings = m_keepStrings;
}

// ---------------------------------------------------------------------------------------------
// The text writer

namespace {

// The bytes json-c writes escaped in a string or key, and the NUL that ends the text.
struct EscapeTable {
    bool special[256] = {};
    constexpr EscapeTable() {
        // The range includes 0, which lets the scan in JsonWriter::String stop at the terminator
        // without a second test for each byte.
        for (int32_t c = 0; c < 0x20; ++c) special[c] = true;
        special[uint8_t('"')] = special[uint8_t('\\')] = special[uint8_t('/')] = true;
    }
};
constexpr EscapeTable kEscape;

// Digits of v (below 10^20) written backwards ending at end; the first digit's address.
char* DigitsBefore(char* end, uint64_t v) {
    // Runs at least once, so 0 gives the single digit "0". The buffer before end must hold up to
    // 20 digits; the callers keep 32 and 24 bytes.
    do {
        *--end = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return end;
}

constexpr uint64_t kSeventeenDigits = 100000000000000000ull; // 10^17: %.17g's integers stay below it

// Reals the other conversions share with the text: whether json-c's "%.17g" text of the double is its
// exact decimal value in fixed notation, found without printf. Writes the text (sign, digits, point,
// and ".0" for a whole number as json-c appends it) into out and returns its length; 0 when the double
// needs the general road (subnormals, exponent notation, more than 17 significant digits).
int32_t ShortReal(double d, char* out) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int32_t biased = int32_t((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
    char digits[32];
    char* const end = digits + sizeof digits;
    char* first;
    int32_t decimals = 0; // digits after the point
    if (biased == 0 && mantissa == 0) {
        // Both zeros come here. The sign was taken from the bits, so negative zero is written as
        // -0.0.
        first = end - 1;
        *first = '0';
    } else {
        // Subnormals have no implied top bit, and infinities and NaN have no digits at all.
        if (biased == 0 || biased == 0x7FF) return 0;
        mantissa |= uint64_t(1) << 52;
        // 1075 is the exponent bias 1023 plus the 52 mantissa bits, since the mantissa is taken as
        // a whole number. For 1.5 the biased exponent is 1023 and the result -52.
        int32_t exponent = biased - 1075; // d = mantissa * 2^exponent
        if (exponent >= 0) {
            // The mantissa is below 2^53, so a shift by 10 stays below 2^63 and cannot overflow.
            // The test against 10^17 then makes the real cut.
            if (exponent > 10) return 0;
            const uint64_t whole = mantissa << exponent;
            if (whole >= kSeventeenDigits) return 0;
            first = DigitsBefore(end, whole);
        } else {
            const int32_t zeros = __builtin_ctzll(mantissa);
            // Enough trailing zero bits mean a whole number: 2.0 is 2^52 times 2^-51, and the
            // shift by 51 gives 2.
            if (zeros >= -exponent) {
                first = DigitsBefore(end, mantissa >> -exponent);
            } else {
                // An odd n over 2^k is n * 5^k over 10^k: exact in k decimals, whose last is not 0.
                const uint64_t odd = mantissa >> zeros;
                // The count of decimals. For 1.5 the mantissa is 3 times 2^51, so k is 52 - 51 = 1
                // and the scaled number 3 * 5 = 15, which is 1.5 with one decimal.
                const int32_t k = -exponent - zeros;
                // 5^27 still fits in 64 bits and 5^28 does not, so a larger k could only overflow
                // in the loop.
                if (k > 27) return 0;
                uint64_t scaled = odd;
                for (int32_t i = 0; i < k; ++i)
                    if (__builtin_mul_overflow(scaled, uint64_t(5), &scaled)) return 0;
                if (scaled >= kSeventeenDigits) return 0;
                first = DigitsBefore(end, scaled);
                // k - length is the number of zeros right after the point. 2^-13 = 0.0001220703125
                // has 13 decimals and 10 digits, so three zeros, and is written here; 2^-14 has
                // four and is left to printf.
                const int32_t length = int32_t(end - first);
                // Below 10^-4 "%g" turns to exponent notation.
                if (k - length > 3) return 0;
                decimals = k;
            }
        }
    }
    char* at = out;
    if (negative) *at++ = '-';
    const int32_t length = int32_t(end - first);
    if (decimals == 0) {
        std::memcpy(at, first, size_t(length));
        at += length;
        std::memcpy(at, ".0", 2);
        return int32_t(at + 2 - out);
    }
    // The point falls inside the digits: "15" with one decimal splits into "1" and "5".
    if (decimals < length) {
        std::memcpy(at, first, size_t(length - decimals));
        at += length - decimals;
        *at++ = '.';
        std::memcpy(at, end - decimals, size_t(decimals));
        return int32_t(at + decimals - out);
    }
    *at++ = '0';
    *at++ = '.';
    // Fills the gap between point and digits. For 0.0625 the digits are "625" with four decimals,
    // so one zero goes in.
    for (int32_t i = length; i < decimals; ++i) *at++ = '0';
    std::memcpy(at, first, size_t(length));
    return int32_t(at + length - out);
}

// The writer's hold on "DsMutex": taken once by the outermost conversion rather than for every value.
bool s_writerHoldsDsMutex = false;

class WriterDsLock {
public:
    // Remembers which object took the mutex. Inner conversions find the flag set and do nothing,
    // so the unlock waits for the outermost one.
    WriterDsLock() : m_took(!s_writerHoldsDsMutex) {
        if (!m_took) return;
        DsMutex_Lock();
        s_writerHoldsDsMutex = true;
    }
    ~WriterDsLock() {
        if (!m_took) return;
        s_writerHoldsDsMutex = false;
        DsMutex_Unlock();
    }
    WriterDsLock(const WriterDsLock&) = delete;
    WriterDsLock& operator=(const WriterDsLock&) = delete;

private:
    bool m_took;
};

} // namespace

JsonWriter::JsonWriter(int32_t flags)
    : m_pretty((flags & JSON_C_TO_STRING_PRETTY) != 0), m_spaced((flags & JSON_C_TO_STRING_SPACED) != 0) {}

JsonWriter::~JsonWriter() {
    if (m_start != nullptr) QX_FREE(m_start);
}

// Growing may move the block, so the pointers are rebuilt from offsets, and a pointer into the
// buffer must not be kept across a call that writes. Capacity starts at 256 and doubles until the
// request fits: with 250 bytes used and 300 more wanted it goes from 256 to 512 to 1024.
void JsonWriter::Reserve(uint64_t more) {
    if (uint64_t(m_end - m_at) >= more) return;
    const uint64_t size = Size();
    uint64_t capacity = uint64_t(m_end - m_start);
    if (capacity < 256) capacity = 256;
    while (capacity - size < more) capacity *= 2;
    m_start = static_cast<char*>(QX_REALLOC(m_start, capacity));
    m_at = m_start + size;
    m_end = m_start + capacity;
}

void JsonWriter::Append(const char* text, uint64_t length) {
    // One byte beyond the text is kept for the terminator. The source must not lie in this
    // writer's own buffer, since growing could move it away before the copy.
    Reserve(length + 1);
    std::memcpy(m_at, text, length);
    m_at += length;
}

void JsonWriter::Put(char c) {
    Reserve(2);
    *m_at++ = c;
}

const char* JsonWriter::Text() {
    // The terminator is not counted in the size, so the next write simply replaces it. The pointer
    // holds until the buffer grows or is taken.
    Reserve(1);
    *m_at = '\0';
    return m_start;
}

// Hands the block to the caller, who frees it; null when nothing was ever written. The block is
// shrunk when the unused part exceeds an eighth of the text plus 64 bytes: 800 bytes in 1024 leave
// 224 unused against a limit of 164, so it shrinks to 801, while 900 bytes leave 124 against 176
// and stay.
char* JsonWriter::Take() {
    if (m_start == nullptr) return nullptr;
    Text();
    const uint64_t size = Size();
    char* text = m_start;
    // Doubling leaves up to half the block unused; a string kept for long should not carry that.
    if (uint64_t(m_end - m_start) - size > size / 8 + 64) text = static_cast<char*>(QX_REALLOC(text, size + 1));
    // Empties the writer, so that its destructor does not free the block just given away.
    m_start = m_at = m_end = nullptr;
    return text;
}

void JsonWriter::Indent(int32_t level) {
    if (!m_pretty) return;
    Reserve(uint64_t(level) * 2 + 1);
    std::memset(m_at, ' ', size_t(level) * 2);
    m_at += size_t(level) * 2;
}

// A container is written as Open, then Next before each member (with Key after it in an object),
// then Close with the same Container, which carries the level and whether a comma is due.
JsonWriter::Container JsonWriter::Open(char bracket, int32_t level) {
    Put(bracket);
    if (m_pretty) Put('\n');
    return Container{level, false};
}

void JsonWriter::Next(Container& container) {
    if (container.had) {
        Put(',');
        if (m_pretty) Put('\n');
    }
    container.had = true;
    // In the spaced form two elements come out as "[ 1, 2 ]": one blank before each element here
    // and one before the bracket in Close. The pretty form uses line feeds and indentation
    // instead.
    if (m_spaced && !m_pretty) Put(' ');
    Indent(container.level + 1);
}

void JsonWriter::Key(const char* key) {
    String(key);
    if (m_spaced)
        Append(": ", 2);
    else
        Put(':');
}

void JsonWriter::Close(const Container& container, char bracket) {
    if (m_pretty) {
        // The last member's line still has to be ended; an empty container got its line feed from
        // Open.
        if (container.had) Put('\n');
        Indent(container.level);
    }
    if (m_spaced && !m_pretty) Put(' ');
    Put(bracket);
}

void JsonWriter::Null() {
    Append("null", 4);
}

void JsonWriter::String(const char* text) {
    // Read as unsigned bytes, because a negative char would index before the table. Bytes from
    // 0x80 up are not special, so UTF-8 text passes through unchanged in whole runs.
    const uint8_t* at = reinterpret_cast<const uint8_t*>(text);
    Put('"');
    for (;;) {
        const uint8_t* run = at;
        while (!kEscape.special[*at]) ++at;
        Append(reinterpret_cast<const char*>(run), uint64_t(at - run));
        const uint8_t c = *at;
        if (c == 0) break;
        ++at;
        char escape[6] = {'\\', char(c), 0, 0, 0, 0};
        int32_t length = 2;
        switch (c) {
        case '\b': escape[1] = 'b'; break;
        case '\n': escape[1] = 'n'; break;
        case '\r': escape[1] = 'r'; break;
        case '\t': escape[1] = 't'; break;
        case '\f': escape[1] = 'f'; break;
        case '"':
        case '\\':
        case '/':
            break;
        default:
            std::memcpy(escape + 1, "u00", 3);
            escape[4] = "0123456789abcdef"[c >> 4];
            escape[5] = "0123456789abcdef"[c & 0xF];
            length = 6;
            break;
        }
        Append(escape, uint64_t(length));
    }
    Put('"');
}

void JsonWriter::Int(int64_t v) {
    char digits[24];
    char* const end = digits + sizeof digits;
    // Negating as unsigned gives the right magnitude even for the lowest int64, where -v would
    // overflow.
    char* first = DigitsBefore(end, v < 0 ? 0 - uint64_t(v) : uint64_t(v));
    if (v < 0) *--first = '-';
    Append(first, uint64_t(end - first));
}

void JsonWriter::Real(double d) {
    char text[128];
    // Most short decimals are not exact in binary: 0.1 needs 55 decimals, so ShortReal gives up
    // with 0 and printf writes 0.10000000000000001.
    int32_t length = ShortReal(d, text);
    if (length == 0) {
        // json-c's own formatting: "%.17g" with a decimal comma made a point, and ".0" after what
        // would otherwise read as an integer.
        length = std::snprintf(text, sizeof text, "%.17g", d);
        char* point = std::strchr(text, ',');
        if (point != nullptr)
            *point = '.';
        else
            point = std::strchr(text, '.');
        const bool numeric = (text[0] >= '0' && text[0] <= '9') ||
                             (length > 1 && text[0] == '-' && text[1] >= '0' && text[1] <= '9');
        // 1e+20 already reads as a real because of its exponent and stays as it is. The three
        // bytes copied below include the terminator.
        if (length < int32_t(sizeof text) - 2 && numeric && point == nullptr && std::strchr(text, 'e') == nullptr) {
            std::memcpy(text + length, ".0", 3);
            length += 2;
        }
    }
    Append(text, uint64_t(length));
}

// Nested values come back through here, so each adds one to the depth and is shown to the replacer
// before its own members are. The replacer's answer goes to Convert, not to Value, so it is not
// shown again, though its members will be.
void JsonWriter::Value(const char* name, const RValue* value, int32_t level) {
    WriteDepth depth;
    if (s_writeDepth > JSON_WRITE_MAX_DEPTH) {
        QxError("JSON nesting too deep");
        // The member's name and colon may already stand in the buffer, so a value must follow to
        // keep the text well formed if the error call returns.
        Null();
        return;
    }
    if (IsCallable(Json_CurrentReplacer)) {
        RValue replaced;
        RValue_SetUndefined(&replaced);
        RValueRelease releaseReplaced(&replaced);
        CallReplacer(name, value, &replaced);
        Convert(&replaced, level);
        return;
    }
    Convert(value, level);
}

void JsonWriter::Convert(const RValue* value, int32_t level) {
    // Taken before the pool lookup, because the raw pointer that gives is used until the nested
    // structure is written.
    WriterDsLock lock;
    if ((value->kind & (DsMark_Map | DsMark_List)) != 0) {
        const bool isMap = (value->kind & DsMark_Map) != 0;
        const void* structure = MarkedStructure(value, isMap);
        // Covers a structure destroyed since it was marked and one that is being written further
        // out. Without the second test a list holding itself would recurse up to the depth limit.
        if (structure == nullptr || ToTextGuard_Contains(structure)) {
            Null();
            return;
        }
        Visiting visiting(structure);
        if (isMap)
            Map(static_cast<CDS_Map*>(const_cast<void*>(structure)), level);
        else
            List(static_cast<CDS_List*>(const_cast<void*>(structure)), level);
        return;
    }
    char text[512];
    switch (value->kind & KIND_MASK) {
    case VALUE_REAL:
        // JSON numbers cannot express these, so they travel as strings that DecodeSpecial turns
        // back into reals.
        if (std::isnan(value->val) || std::isinf(value->val))
            String(NonFiniteToken(value->val));
        else
            Real(value->val);
        return;
    case VALUE_STRING: {
        const char* chars = RValue_StringText(value);
        String(chars != nullptr ? chars : "");
        return;
    }
    case VALUE_ARRAY:
        Array(value->pArray, level);
        return;
    case VALUE_PTR:
        if (value->ptr == nullptr) {
            Null();
            return;
        }
        std::snprintf(text, sizeof text, "%p", value->ptr);
        String(text);
        return;
    case VALUE_OBJECT:
        if (value->pObj != nullptr)
            Struct(value->pObj, level);
        else
            Null();
        return;
    // An int32 is written as an integer over its full range, so 2147483647 has no ".0" here,
    // unlike the same number held as an int64.
    case VALUE_INT32:
        Int(value->v32);
        return;
    case VALUE_INT64:
        switch (Int64Travels(value->v64)) {
        case Int64Form::Int:
            Int(value->v64);
            return;
        case Int64Form::Real:
            Real(double(value->v64));
            return;
        case Int64Form::Token:
            String(Int64Token(value->v64, text));
            return;
        }
        return;
    case VALUE_BOOL:
        if (value->val != 0.0)
            Append("true", 4);
        else
            Append("false", 5);
        return;
    case VALUE_REF:
        String(RefText(value, text));
        return;
    default:
        Null();
        return;
    }
}

void JsonWriter::Array(RValueArray* items, int32_t level) {
    if (items == nullptr || ToTextGuard_Contains(items)) {
        Null();
        return;
    }
    // Entered only after the test above, since the test would otherwise find the array itself.
    Visiting visiting(items);
    Container array = Open('[', level);
    char key[16];
    // The length is read again before every element: a replacer may shorten the array.
    for (int32_t i = 0; i < Array_GetLength(items); ++i) {
        RValue element;
        RValue_SetUndefined(&element);
        RValueRelease release(&element);
        // The element is held by a local before the replacer runs, so a script that overwrites it
        // in the array does not disturb the writing. The copy drops nesting marks, so array
        // elements are not followed into maps or lists.
        CopyInto(&element, Array_GetElement(items, i));
        Next(array);
        Value(PositionName(key, i), &element, level + 1);
    }
    Close(array, ']');
}

void JsonWriter::List(CDS_List* list, int32_t level) {
    Container array = Open('[', level);
    if (list != nullptr) {
        // Unlike an array, the list is copied whole before the first element is written. What a
        // replacer adds or removes meanwhile does not show in the text.
        ValueSnapshot elements(list->Size());
        for (int32_t i = 0; i < elements.Count(); ++i) {
            RValue_Assign(elements.At(i), &list->items[i]);
            // Puts the complete kind back after the assignment, so the nesting marks survive and
            // Convert follows them.
            elements.At(i)->kind = list->items[i].kind;
        }
        char key[16];
        for (int32_t i = 0; i < elements.Count(); ++i) {
            Next(array);
            Value(PositionName(key, i), elements.At(i), level + 1);
        }
    }
    Close(array, ']');
}

void JsonWriter::Map(CDS_Map* map, int32_t level) {
    Container object = Open('{', level);
    if (map == nullptr) {
        Close(object, '}');
        return;
    }
    const int32_t count = map->Size();
    // Two slots for each entry: the key at an even index, its value right behind it.
    ValueSnapshot entries(2 * count);
    int32_t at = 0;
    map->table->ForEach([&](CDS_Map::Table::Node& node) {
        if (at + 2 > entries.Count()) return;
        RValue_Assign(entries.At(at), &node.value->key);
        RValue* slot = entries.At(at + 1);
        RValue_Assign(slot, &node.value->value);
        slot->kind = node.value->value.kind; // keep the nesting marks
        at += 2;
    });
    // One member a key text, as in a json-c object: a later key of the same text (a number and the
    // string of its digits) replaces the earlier member's value where that member stands.
    struct Member {
        uint64_t start, end; // the value's text
    };
    std::vector<Member> members;
    std::unordered_map<std::string, size_t> byText;
    for (int32_t i = 0; i < at; i += 2) {
        const RValue* key = entries.At(i);
        const char* text = RValue_Kind(key) == VALUE_STRING ? RValue_StringText(key) : nullptr;
        ToTextBuffer name(64);
        if (text == nullptr) {
            // Restore lowers the depth when this block ends, also when making the key's text
            // raises.
            ++g_ToTextDepth;
            struct Restore {
                ~Restore() { --g_ToTextDepth; }
            } restore;
            name.Append(key);
            // The text belongs to name, which lives to the end of this round; byText keeps its own
            // copy.
            text = name.m_start;
        }
        const auto [found, fresh] = byText.try_emplace(text, members.size());
        if (fresh) {
            Next(object);
            Key(text);
            const uint64_t start = Size();
            Value(text, entries.At(i + 1), level + 1);
            // Offsets, not pointers, since writing the value may move the buffer. An enclosing map
            // records the end of its member only after this call returns, so a later change of
            // length here does not upset it.
            members.push_back(Member{start, Size()});
            continue;
        }
        // The new value is written at the end like any other, copied out and cut off again, then
        // put in place of the old one. With "a" at 1.0 followed by "b", a later 10.5 for "a" grows
        // by one byte, so everything behind it moves right by one.
        const uint64_t start = Size();
        Value(text, entries.At(i + 1), level + 1);
        const std::string replacement(m_start + start, size_t(Size() - start));
        Truncate(start);
        const size_t index = found->second;
        const int64_t grows = int64_t(replacement.size()) - int64_t(members[index].end - members[index].start);
        // Must come before tail is computed, as growing may move the block.
        if (grows > 0) Reserve(uint64_t(grows));
        char* tail = m_start + members[index].end;
        std::memmove(tail + grows, tail, size_t(m_at - tail));
        std::memcpy(m_start + members[index].start, replacement.data(), replacement.size());
        m_at += grows;
        // A shorter replacement makes grows negative; the cast then wraps, and the unsigned
        // addition works as a subtraction.
        members[index].end += uint64_t(grows);
        for (size_t j = index + 1; j < members.size(); ++j) {
            members[j].start += uint64_t(grows);
            members[j].end += uint64_t(grows);
        }
    }
    Close(object, '}');
}

// ---------------------------------------------------------------------------------------------
// Structs

namespace {

constexpr int32_t kStaticMarkerMemberId = 99999; // the virtual machine's marker member in static structs

// The member names already written for one struct: an inherited member hides behind an own one of the
// same name. Few names are compared one by one; many go through a set.
class WrittenNames {
public:
    // Names are kept as pointers, not copies, so they must stay valid until the struct is written.
    bool Contains(const char* name) const {
        if (!m_set.empty()) return m_set.count(std::string_view(name)) != 0;
        for (const char* n : m_names)
            if (n == name || std::strcmp(n, name) == 0) return true;
        return false;
    }
    void Add(const char* name) {
        if (!m_set.empty()) {
            m_set.insert(std::string_view(name));
            return;
        }
        m_names.push_back(name);
        // The seventeenth name moves the whole list into the set. From then on Contains and Add
        // use the set alone.
        if (m_names.size() > kListed) m_set.insert(m_names.begin(), m_names.end());
    }

private:
    static constexpr size_t kListed = 16;
    std::vector<const char*> m_names;
    std::unordered_set<std::string_view> m_set;
};

} // namespace

void JsonWriter::Struct(QxObjectBase* object, int32_t level) {
    if (object != nullptr && ToTextGuard_Contains(object)) {
        Null();
        return;
    }
    Container json = Open('{', level);
    if (object == nullptr) {
        Close(json, '}');
        return;
    }
    Json_PushVisited(object);
    struct Pop {
        QxObjectBase* object;
        ~Pop() { Json_PopVisited(object); }
    } pop{object};
    WrittenNames written;
    // Goes from the struct outward through its prototypes, so an own member is written first and
    // hides an inherited one of the same name.
    for (QxObjectBase* o = object; o != nullptr; o = o->m_pPrototype) {
        if (o->m_pVariables == nullptr) continue;
        // Visited by index: reading a member may run a property getter.
        for (int32_t i = 0; i < o->m_pVariables->Capacity(); ++i) {
            const VariableMap::Entry& e = o->m_pVariables->Entries()[i];
            if (e.hash == 0 || e.key == kStaticMarkerMemberId) continue;
            RValue* slot = e.value;
            const int32_t kind = slot->kind & KIND_MASK;
            // Unset members and methods are passed over before their name is noted, so they do not
            // hide an inherited member of the same name.
            if (kind == VALUE_UNSET) continue;
            if (kind == VALUE_OBJECT && slot->pObj != nullptr && slot->pObj->m_objectKind == OBJECT_KIND_METHOD)
                continue;
            const char* name = Code_Variable_GetName(e.key);
            if (name == nullptr || written.Contains(name)) continue;
            written.Add(name);
            RValue value;
            RValue_SetUndefined(&value);
            RValueRelease release{&value};
            // Reads on behalf of the struct being written, even when the member was found on a
            // prototype. A getter may change the variable map, so the entry and the slot are not
            // used after this call.
            RValue_GetIndexed(&value, slot, object, ARRAY_INDEX_NONE, false, false);
            Next(json);
            Key(name);
            Value(name, &value, level + 1);
        }
    }
    Close(json, '}');
}

json_object* JsonWriter::Tree() {
    // The tokener's depth follows the writer's limit, because json-c's default would refuse text
    // that the writer is allowed to nest. The object returned belongs to the caller; a text of
    // "null" gives a null pointer, which is json-c's form of it.
    json_tokener* tok = json_tokener_new_ex(JSON_WRITE_MAX_DEPTH + 2);
    json_object* json = json_tokener_parse_ex(tok, Text(), -1);
    json_tokener_free(tok);
    return json;
}

json_object* Json_FromRValue(const char* name, const RValue* value) {
    JsonWriter writer(JSON_C_TO_STRING_PLAIN);
    writer.Value(name, value, 0);
    return writer.Tree();
}

json_object* Json_FromStruct(QxObjectBase* object) {
    JsonWriter writer(JSON_C_TO_STRING_PLAIN);
    writer.Struct(object, 0);
    return writer.Tree();
}

json_object* DsMap_ToJsonObject(CDS_Map* map) {
    JsonWriter writer(JSON_C_TO_STRING_PLAIN);
    writer.Map(map, 0);
    return writer.Tree();
}

json_object* DsList_ToJsonArray(CDS_List* list) {
    JsonWriter writer(JSON_C_TO_STRING_PLAIN);
    writer.List(list, 0);
    return writer.Tree();
}

json_object* Array_ToJsonArray(RValueArray* items) {
    // Answers with an empty array where JsonWriter::Array would write null, so the caller gets an
    // array object in these cases too.
    if (items == nullptr || ToTextGuard_Contains(items)) return json_object_new_array();
    JsonWriter writer(JSON_C_TO_STRING_PLAIN);
    writer.Array(items, 0);
    return writer.Tree();
}

void Json_RefFromText(RValue* out, const char* text) {
    RValue_Destroy(out);
    // The result stays undefined until the prefix, a '(' and a known type name have been found, so
    // the early returns need no cleanup.
    RValue_SetUndefined(out);
    if (text == nullptr || std::strncmp(text, "@ref ", 5) != 0) return;
    const char* typeStart = text + 5;
    const char* open = std::strchr(typeStart, '(');
    if (open == nullptr) return;
    char typeName[128];
    const size_t typeLength = size_t(open - typeStart);
    if (typeLength >= sizeof typeName) return;
    std::memcpy(typeName, typeStart, typeLength);
    typeName[typeLength] = '\0';
    const int32_t type = RefType_FromName(typeName);
    if (type == -1) return;
    const char* innerStart = open + 1;
    const char* close = std::strchr(innerStart, ')');
    // A missing ')' is accepted: the name or number then runs to the end of the text.
    const size_t innerLength = close != nullptr ? size_t(close - innerStart) : std::strlen(innerStart);
    char inner[512];
    if (innerLength >= sizeof inner) return;
    std::memcpy(inner, innerStart, innerLength);
    inner[innerLength] = '\0';
    switch (type & kRefClassMask) {
    case kRefClassAsset: {
        int32_t kind = -1;
        const int32_t index =
            g_LibraryCalls.assetFindByName != nullptr ? g_LibraryCalls.assetFindByName(inner, &kind) : -1;
        // The asset must exist under that name, be of the written type and have a valid handle.
        // Otherwise the reference keeps its type but gets index -1.
        const bool found = index >= 0 && kind == (type & KIND_MASK) && HandleIsValid(type, index);
        RValue_SetRef(out, type, found ? index : -1);
        return;
    }
    case kRefClassStructure:
    case kRefClassInstance:
    case kRefClassResource: {
        const int32_t index = std::atoi(inner);
        // The number may name something that no longer exists. The type is kept then, with -1 as
        // the index, or -4 for an instance.
        if (HandleIsValid(type, index))
            RValue_SetRef(out, type, index);
        else
            RValue_SetRef(out, type, type == REFTYPE_INSTANCE ? -4 : -1);
        return;
    }
    default:
        return;
    }
}

// Children are converted before their container, so the reviver works from the inside out: for
// {"a":[1]} it is called with "0", then "a", then the name given for the top value. What it
// returns takes the value's place.
void Json_ToRValue(RValue* out, const char* name, json_object* json) {
    switch (json_object_get_type(json)) {
    case json_type_null:
        RValue_Destroy(out);
        RValue_SetUndefined(out);
        break;
    case json_type_boolean:
        RValue_Destroy(out);
        RValue_SetBool(out, json_object_get_boolean(json) != 0);
        break;
    case json_type_double:
    case json_type_int:
        // Integers beyond int64 go through the double getter rather than being clamped.
        RValue_Destroy(out);
        RValue_SetReal(out, json_object_get_double(json));
        break;
    case json_type_object: {
        RValue_Destroy(out);
        RValue_NewObject(out);
        QxStruct_Init(out);
        out->pObj->m_pClassName = "___struct___";
        json_object_object_foreach(json, key, child) {
            RValue member;
            RValue_SetUndefined(&member);
            RValueRelease release(&member);
            Json_ToRValue(&member, key, child);
            out->pObj->AddRValue(key, &member, PROPERTY_DEFAULT);
        }
        break;
    }
    case json_type_array: {
        NewArray(out);
        char key[16];
        // Runs from the last index down, so the first store already gives the array its full
        // length. It also means that the reviver sees the elements from last to first.
        for (int32_t i = int32_t(json_object_array_length(json)) - 1; i >= 0; --i) {
            RValue element;
            RValue_SetUndefined(&element);
            RValueRelease release(&element);
            std::snprintf(key, sizeof key, "%d", i);
            Json_ToRValue(&element, key, json_object_array_get_idx(json, size_t(i)));
            Array_SetElement(out, &element, nullptr, i);
        }
        break;
    }
    case json_type_string: {
        const char* text = json_object_get_string(json);
        if (Json_KeepStrings || !DecodeSpecial(out, text, false)) SetString(out, text);
        break;
    }
    }
    if (IsCallable(Json_CurrentReviver)) {
        // The value moves bit by bit into given, and out is reset without a destroy, so there is
        // exactly one owner to release it after the call.
        RValue given = *out;
        RValue_SetUndefined(out);
        RValueRelease releaseGiven(&given);
        CallUser(Json_CurrentReviver, name, &given, out);
    }
}

// The reader for map and list members. Booleans become 1 or 0, null becomes undefined, and neither
// the reviver nor the keep-strings setting has a part in it. DecodeValue handles objects and
// arrays before they could get here.
void Json_ScalarToRValue(RValue* out, json_object* json) {
    switch (json_object_get_type(json)) {
    case json_type_boolean:
        RValue_Destroy(out);
        RValue_SetReal(out, json_object_get_boolean(json) ? 1.0 : 0.0);
        return;
    case json_type_double:
    case json_type_int:
        RValue_Destroy(out);
        RValue_SetReal(out, json_object_get_double(json));
        return;
    case json_type_string: {
        const char* text = json_object_get_string(json);
        if (!DecodeSpecial(out, text, true)) SetString(out, text);
        return;
    }
    default:
        RValue_Destroy(out);
        RValue_SetUndefined(out);
        return;
    }
}

bool Json_Parse(RValue* out, const char* text) {
    RValue_Destroy(out);
    RValue_SetUndefined(out);
    // No text is not an error: the result is undefined and the call succeeds.
    if (text == nullptr) return true;
    Tokener tok;
    JsonHold json(tok.Parse(text));
    const enum json_tokener_error error = tok.Error();
    if (json.Get() != nullptr && error == json_tokener_success) {
        // The tokener can report an end past the text (an unclosed comment after the value): never
        // read beyond the terminator.
        const size_t length = std::strlen(text);
        const char* rest = text + (tok.End() < length ? tok.End() : length);
        while (*rest == ' ' || *rest == '\t' || *rest == '\n' || *rest == '\r' || *rest == '\f' || *rest == '\v')
            ++rest;
        if (Json_RejectTrailing && *rest != '\0') {
            SetLastError("extra characters at the end of JSON");
            return false;
        }
        Json_ToRValue(out, "", json.Get());
        return true;
    }
    // The JSON text null lands here, because json-c gives a null pointer for it without an error.
    // The result is already undefined.
    if (error == json_tokener_success) return true;
    // Text that ends inside a value is an unexpected end, not a request for more.
    SetLastError(json_tokener_error_desc(error == json_tokener_continue ? json_tokener_error_parse_eof : error));
    return false;
}

// Adds the members to what the map already holds. Anything but an object, or a null map, changes
// nothing.
void Json_FillDsMap(json_object* object, CDS_Map* map) {
    if (json_object_get_type(object) != json_type_object || map == nullptr) return;
    json_object_object_foreach(object, name, child) {
        RValue key, value;
        RValue_SetUndefined(&key);
        RValue_SetUndefined(&value);
        RValueRelease releaseKey(&key);
        QxCreateString(&key, name);
        DecodeValue(&value, child);
        // A marked value owns the structure it names: when the map refuses it, destroy that too.
        if (!map->Add(&key, &value)) {
            DsCascadeScope cascade(map);
            Ds_DestroyMarked(&value);
        }
        const int32_t kind = value.kind & KIND_MASK;
        // The mark goes before the release. By now the structure either belongs to the map or has
        // been destroyed, so the local must count as a plain number.
        value.kind = kind;
        RValue_Destroy(&value);
    }
}

void Json_ArrayToDsList(json_object* value, const char* member, CDS_List* list) {
    if (list == nullptr) return;
    // With a member name the array is looked up in the object; without one the value itself is the
    // array. A missing member gives a null pointer, whose json-c type is null, so the next test
    // turns it away.
    if (member != nullptr) value = json_object_get_type(value) == json_type_object ? json_object_object_get(value, member) : nullptr;
    if (json_object_get_type(value) != json_type_array) return;
    const size_t length = json_object_array_length(value);
    for (size_t i = 0; i < length; ++i) {
        RValue element;
        RValue_SetUndefined(&element);
        DecodeValue(&element, json_object_array_get_idx(value, i));
        list->Add(&element);
        element.kind &= KIND_MASK;
        RValue_Destroy(&element);
    }
}

int32_t Json_ObjectToDsMap(json_object* object) {
    // Nested objects come back into this function while the lock is held, so DsMutex must let its
    // holder take it again.
    DsMutexLock lock;
    CDS_Map* map = new CDS_Map();
    // Deletes the map if filling it raises. Once the map stands in its slot the pool owns it, and
    // the pointer is cleared.
    struct Owner {
        CDS_Map* map;
        ~Owner() { delete map; }
    } owner{map};
    Json_FillDsMap(object, map);
    const int32_t slot = DsMap_AllocSlot();
    int32_t used = 0;
    DsMap_GetPool(&used)[slot] = map;
    owner.map = nullptr;
    return slot;
}

void DsMap_ToJsonText(int32_t index, char** text) {
    DsMutexLock lock;
    CDS_Map* map = DsMap_Get(index);
    // On this path the caller's text is left untouched. Otherwise the old block is freed and
    // replaced, so *text must be null or a block from the memory manager.
    if (map == nullptr || text == nullptr) return;
    JsonWriter writer(JSON_C_TO_STRING_SPACED);
    {
        // Calling Map directly goes round the guard in Convert, so the map is entered here. A
        // value inside that names the same map is then written as null.
        Visiting visiting(map);
        writer.Map(map, 0);
    }
    if (*text != nullptr) QX_FREE(*text);
    *text = writer.Take();
}

int32_t DsMap_FromJsonText(const char* text, int32_t index) {
    DsMutexLock lock;
    if (text == nullptr) return -1;
    JsonHold json(ParseLoose(text));
    if (json_object_get_type(json.Get()) != json_type_object) return -1;
    // A negative index asks for a new map and returns its slot. Filling an existing map returns -1
    // as well, so -1 by itself does not mean failure there.
    if (index < 0) return Json_ObjectToDsMap(json.Get());
    Json_FillDsMap(json.Get(), DsMap_Get(index));
    return -1;
}

// Writes the values as one array, "[]" when n is 0. The replacer sees each value under its
// position, but not the surrounding array, which is opened here and not through Value. The caller
// frees the text.
char* Json_ValuesToText(int32_t n, const RValue* values, bool pretty) {
    JsonWriter writer(pretty ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN);
    JsonWriter::Container array = writer.Open('[', 0);
    char key[16];
    for (int32_t i = 0; i < n; ++i) {
        std::snprintf(key, sizeof key, "%d", i);
        writer.Next(array);
        writer.Value(key, &values[i], 1);
    }
    writer.Close(array, ']');
    return writer.Take();
}

char* Json_ValueToText(const RValue* value, bool pretty) {
    JsonWriter writer(pretty ? JSON_C_TO_STRING_PRETTY : JSON_C_TO_STRING_PLAIN);
    writer.Value(nullptr, value, 0);
    return writer.Take();
}

// Makes a list even when the member is missing or no array; it is then empty but still takes a
// slot. Owner deletes it if filling raises.
int32_t Json_MemberToNewDsList(json_object* object, const char* member) {
    DsMutexLock lock;
    CDS_List* list = new CDS_List();
    struct Owner {
        CDS_List* list;
        ~Owner() { delete list; }
    } owner{list};
    Json_ArrayToDsList(object, member, list);
    const int32_t slot = DsList_AllocSlot();
    int32_t used = 0;
    DsList_GetPool(&used)[slot] = list;
    owner.list = nullptr;
    return slot;
}

int32_t Json_MemberToDsList(const char* text, const char* member, int32_t listIndex) {
    if (text == nullptr || member == nullptr) return -1;
    JsonHold json(ParseLoose(text));
    json_object* array = json_object_get_type(json.Get()) == json_type_object ? json_object_object_get(json.Get(), member) : nullptr;
    // An empty array counts like a missing one, so no new list is made for it.
    if (json_object_get_type(array) != json_type_array || json_object_array_length(array) == 0) return -1;
    if (listIndex < 0) return Json_MemberToNewDsList(json.Get(), member);
    // Taken only after parsing, as the text and the json-c tree do not touch the pool. The
    // elements are added behind those the list already has.
    DsMutexLock lock;
    Json_ArrayToDsList(json.Get(), member, DsList_Find(listIndex));
    return listIndex;
}

// Moves by step bytes for at most count steps. With step 1 and count 8 two blanks before a word
// are passed and the word's first letter is returned. The terminator is no white space, so it ends
// the walk too.
const char* Json_SkipSpace(const char* text, int32_t step, int32_t count) {
    if (text == nullptr || step <= 0) return text;
    for (int32_t i = 0; i < count; ++i) {
        const char c = *text;
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') break;
        text += step;
    }
    return text;
}
