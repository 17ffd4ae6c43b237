/*
 * Turns script values into numbers and primitives by the script's own rules. JS_ToNumber handles
 * plain kinds directly, sends text through TextToNumber and sends structs through
 * F_JS_ToPrimitive, whose result it then converts again. That road goes on to
 * JS_Object_DefaultValue, which runs the struct's own valueOf or toString as script code, so a
 * conversion can throw and its status must be checked before out is used. Number text and the
 * white space around it are decoded as UTF-8 against the generated range table.
 */
#include "Files/Code/JS_Conversion.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Files/Code/Exception.h"
#include "Files/Code/JS_Function.h"
#include "Files/Instance/Instance.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/CharProperties.h"
#include "Files/Value/Error.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

namespace {

// Decodes one UTF-8 sequence at p; a malformed one gives U+FFFFFFFF over one byte.
uint32_t DecodeUtf8(const unsigned char* p, int* length) {
    unsigned char c = p[0];
    // The lead byte gives the sequence length: 0xE2 >> 4 is 0xE, so 3 bytes. Continuation bytes
    // and leads from 0xF8 up give 0.
    int n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    *length = 1;
    if (n == 0) return 0xFFFFFFFFu;
    if (n == 1) return c;
    // The mask keeps the lead byte's payload bits: for n = 3 it is 0x0F, so 0xE2 contributes 2.
    uint32_t cp = c & (0x7F >> n);
    for (int i = 1; i < n; ++i) {
        // A terminator is no continuation byte either, so a sequence cut short by the end of the
        // text is never read past it.
        if ((p[i] & 0xC0) != 0x80) return 0xFFFFFFFFu;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    *length = n;
    return cp;
}

const char* SkipWhiteSpace(const char* s) {
    for (;;) {
        int length = 1;
        uint32_t cp = DecodeUtf8(reinterpret_cast<const unsigned char*>(s), &length);
        if (*s == '\0' || !JS_IsWhiteSpace(cp)) return s;
        s += length;
    }
}

void SetNaN(RValue* out) {
    // The script runtime's NaN is this one bit pattern.
    out->v64 = 0x7FFFFFFFFFFFFFFF;
    out->kind = VALUE_REAL;
}

int32_t HexDigit(char c) {
    static const char kLower[] = "0123456789abcdef";
    static const char kUpper[] = "0123456789ABCDEF";
    // strchr also finds the terminator of the digit string, so without this test the end of the
    // text would count as digit 16 and the caller's loop would run on.
    if (c == '\0') return -1;
    if (const char* p = strchr(kLower, c)) return int32_t(p - kLower);
    if (const char* p = strchr(kUpper, c)) return int32_t(p - kUpper);
    return -1;
}

// Writes out without releasing what it held. Null, empty and blank text keep the 0 set first.
void TextToNumber(RValue* out, const char* text, bool keepInt64) {
    out->kind = VALUE_REAL;
    out->val = 0.0;
    if (text == nullptr || text[0] == '\0') return;
    const char* s = SkipWhiteSpace(text);
    if (*s == '\0') return;

    // Stays at s when no branch below accepts the text, so "abc" is left over as a whole and
    // becomes NaN.
    const char* end = s;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        end = s + 2;
        uint64_t d = 0;
        int32_t digit;
        while ((digit = HexDigit(*end)) >= 0) {
            d = d * 16 + uint64_t(digit);
            ++end;
        }
        // A bare "0x" has no digits and is NaN, not 0.
        if (end == s + 2) {
            SetNaN(out);
            return;
        }
        int64_t value = int64_t(d);
        // "0x7FFFFFFF" becomes the real 2147483647, while "0xFFFFFFFF" is 4294967295, beyond
        // int32, and becomes an int64 unless it already was one through keepInt64.
        if (keepInt64 || value < INT32_MIN || value > INT32_MAX) {
            out->v64 = value;
            out->kind = VALUE_INT64;
        } else {
            out->val = double(value);
        }
    } else if (strncmp(s, "+Infinity", 9) == 0) {
        out->val = INFINITY;
        end = s + 9;
    } else if (strncmp(s, "-Infinity", 9) == 0) {
        out->val = -INFINITY;
        end = s + 9;
    } else if (strncmp(s, "Infinity", 8) == 0) {
        out->val = INFINITY;
        end = s + 8;
    } else if (s[0] == '+' || s[0] == '-' || s[0] == '.' || (s[0] >= '0' && s[0] <= '9')) {
        char* stop = nullptr;
        out->val = strtod(s, &stop);
        // When strtod reads nothing, as for a lone "+", stop is s itself and the check below gives
        // NaN.
        end = stop;
    }
    // Only white space may follow the number: "12 " is 12, "12px" is NaN. SetNaN also resets the
    // kind, which hexadecimal text may have made int64.
    if (*SkipWhiteSpace(end) != '\0') SetNaN(out);
}

} // namespace

// Needs the ranges sorted by first and free of overlap.
bool JS_IsWhiteSpace(uint32_t cp) {
    // Binary search of the generated ranges: the last range starting at or before cp decides.
    const UnicodeRange* ranges = g_ScriptWhiteSpaceRanges;
    int32_t low = 0, high = g_ScriptWhiteSpaceRangeCount;
    while (low < high) {
        const int32_t mid = (low + high) / 2;
        if (uint32_t(ranges[mid].first) <= cp)
            low = mid + 1;
        else
            high = mid;
    }
    // low now counts the ranges starting at or before cp; 0 means that cp lies before them all.
    return low > 0 && cp <= uint32_t(ranges[low - 1].last);
}

// A temporary value of the conversions, released however the conversion ends.
struct PrimitiveValue {
    // Starts as undefined so that releasing it is valid even if the conversion never wrote to it.
    RValue value = {{0.0}, 0, VALUE_UNDEFINED};
    PrimitiveValue() = default;
    PrimitiveValue(const PrimitiveValue&) = delete;
    PrimitiveValue& operator=(const PrimitiveValue&) = delete;
    ~PrimitiveValue() { RValue_Destroy(&value); }
};

// out is overwritten, not released, so it must not hold a reference on entry. keepInt64 matters
// only for text: an int64 value becomes a double and may lose digits beyond 2^53.
int32_t JS_ToNumber(RValue* out, const RValue* value, bool keepInt64) {
    switch (value->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
        out->val = value->val;
        out->kind = VALUE_REAL;
        return JS_CONVERT_OK;
    case VALUE_INT32:
    case VALUE_REF:
        out->val = double(value->v32);
        out->kind = VALUE_REAL;
        return JS_CONVERT_OK;
    case VALUE_INT64:
        out->val = double(value->v64);
        out->kind = VALUE_REAL;
        return JS_CONVERT_OK;
    case VALUE_UNDEFINED:
    case VALUE_NULL:
        out->val = 0.0;
        out->kind = VALUE_REAL;
        return JS_CONVERT_OK;
    case VALUE_STRING:
        TextToNumber(out, RValue_StringText(value), keepInt64);
        return JS_CONVERT_OK;
    case VALUE_OBJECT: {
        // An instance converts to its id; its members are not consulted.
        if (value->pObj != nullptr && value->pObj->m_objectKind == OBJECT_KIND_INSTANCE) {
            out->val = double(static_cast<CInstance*>(value->pObj)->m_id);
            out->kind = VALUE_REAL;
            return JS_CONVERT_OK;
        }
        PrimitiveValue primitive;
        const int32_t status = F_JS_ToPrimitive(&primitive.value, value, JS_HINT_NUMBER);
        if (status != JS_CONVERT_OK) return status;
        // Recurses once at most, since a successful conversion leaves a primitive. A valueOf that
        // returns "0x10" thus gives 16.
        return JS_ToNumber(out, &primitive.value, keepInt64);
    }
    default:
        return JS_CONVERT_OK;
    }
}

namespace {

bool IsPrimitiveKind(int32_t kind) {
    switch (kind) {
    case VALUE_REAL:
    case VALUE_STRING:
    case VALUE_UNDEFINED:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_NULL:
    case VALUE_BOOL:
    case VALUE_REF:
        return true;
    default:
        return false;
    }
}

// Copies before releasing, so value may be out itself or something that only out keeps alive. out
// must be initialised.
void AssignPrimitive(RValue* out, const RValue* value) {
    RValue copy;
    RValue_CopyWithRef(&copy, value);
    RValue_Destroy(out);
    *out = copy;
}

// NotCallable and NotPrimitive let the caller try its next choice; Thrown must end the conversion
// at once.
enum class Tried { Primitive, NotCallable, NotPrimitive, Thrown };

// Calls the member of that name through the object's chain with no arguments: self is the
// function's bound self when it has one, else the object; other is the object.
Tried TryMember(QxObjectBase* object, const char* name, RValue* out) {
    PrimitiveValue member;
    member.value.kind = VALUE_UNSET;
    Struct_GetPropertyFromChain(object, &member.value, name);
    const int32_t kind = member.value.kind & KIND_MASK;
    if (kind != VALUE_OBJECT || member.value.pObj == nullptr ||
        member.value.pObj->m_objectKind != OBJECT_KIND_METHOD) {
        if (kind > VALUE_REF && kind != VALUE_UNSET) QxError("unhandled type for JS_IsCallable %d", kind);
        return Tried::NotCallable;
    }
    auto* function = static_cast<CScriptRef*>(member.value.pObj);
    QxObjectBase* self =
        (function->m_boundSelf.kind & KIND_MASK) == VALUE_OBJECT && function->m_boundSelf.pObj != nullptr
            ? function->m_boundSelf.pObj
            : object;
    PrimitiveValue result;
    // Method_Invoke answers METHOD_UNWINDING here, so this test depends on that constant equalling
    // JS_CONVERT_THROWN. No further script code may run while the exception travels.
    if (Method_Invoke(self, object, &result.value, function, 0, nullptr) == JS_CONVERT_THROWN)
        return Tried::Thrown;
    if (!IsPrimitiveKind(result.value.kind & KIND_MASK)) return Tried::NotPrimitive;
    // out is written only on success, so a failed try leaves it for the next one.
    AssignPrimitive(out, &result.value);
    return Tried::Primitive;
}

} // namespace

int32_t JS_Object_DefaultValue(QxObjectBase* object, RValue* out, int32_t hint) {
    if (hint != JS_HINT_NUMBER && hint != JS_HINT_STRING && hint != 7 && hint != 10) {
        const char* className = object != nullptr ? object->m_pClassName : nullptr;
        hint = className != nullptr && strcmp(className, "Date") == 0 ? JS_HINT_STRING : JS_HINT_NUMBER;
    }
    // With the string hint, a toString that returns a struct falls through to valueOf; if that
    // fails too, out keeps its old value.
    if (hint == JS_HINT_STRING) {
        const Tried text = TryMember(object, "toString", out);
        if (text == Tried::Thrown) return JS_CONVERT_THROWN;
        if (text == Tried::Primitive) return JS_CONVERT_OK;
        const Tried number = TryMember(object, "valueOf", out);
        if (number == Tried::Thrown) return JS_CONVERT_THROWN;
        return number == Tried::Primitive ? JS_CONVERT_OK : JS_CONVERT_FAILED;
    }
    // toString is not tried on this road, so a struct without a usable valueOf becomes NaN even if
    // it has a toString.
    const Tried number = TryMember(object, "valueOf", out);
    if (number == Tried::Thrown) return JS_CONVERT_THROWN;
    if (number != Tried::Primitive) {
        RValue_Destroy(out);
        RValue_SetReal(out, std::nan(""));
    }
    return JS_CONVERT_OK;
}

// Unlike JS_ToNumber, this releases the old value of out, which must therefore be initialised.
int32_t F_JS_ToPrimitive(RValue* out, const RValue* value, int32_t hint) {
    const int32_t kind = value->kind & KIND_MASK;
    if (IsPrimitiveKind(kind)) {
        AssignPrimitive(out, value);
        return JS_CONVERT_OK;
    }
    if (kind == VALUE_OBJECT) return JS_Object_DefaultValue(value->pObj, out, hint);
    QxError("unhandled type for F_JS_ToPrimitive (%d)", kind);
    return JS_CONVERT_FAILED;
}

bool Double_IsNaNOrInf(double value) {
    uint64_t bits;
    memcpy(&bits, &value, sizeof bits);
    // Sign and mantissa are masked away, so both infinities and every NaN match. 1.0 is
    // 0x3FF0000000000000 and does not.
    return (bits & 0x7FF0000000000000ULL) == 0x7FF0000000000000ULL;
}
