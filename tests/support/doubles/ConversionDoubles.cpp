// Stand-ins for the value conversions (RValue_ToText, RValue_ToReal, RValue_ToInt32, RValue_ToInt64,
// String_ToFloat, String_ToInt64, String_ToBool) until they are part of the runtime. They follow the
// conversions' rules for the kinds the tests use (numbers, strings, undefined, pointers, refs) and
// raise the conversions' messages; arrays and structs are not rendered.
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Files/Base/NumberCast.h"
#include "Files/Code/Conversions.h"
#include "Files/Code/Error.h"
#include "Files/Code/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

// Appends text at cursor, growing the block when it and its terminator do not fit. Growth doubles
// the capacity unless that is too little: with capacity 16 and 10 bytes used, 8 more characters
// need 19 and give 32, while 40 more need 51 and give 52.
void AppendText(char*& cursor, char*& start, int32_t& capacity, const char* text) {
    int64_t used = cursor - start;
    int64_t needed = used + int64_t(strlen(text)) + 1;
    if (needed > capacity) {
        int64_t grown = int64_t(capacity) * 2 > needed + 1 ? int64_t(capacity) * 2 : needed + 1;
        start = static_cast<char*>(QX_REALLOC(start, uint64_t(grown)));
        capacity = int32_t(grown);
        // The block may have moved, so cursor is rebuilt from its offset.
        cursor = start + used;
    }
    size_t n = strlen(text);
    // The terminator is copied too and cursor stops on it, so the next append overwrites it and
    // the text stays terminated in between.
    memcpy(cursor, text, n + 1);
    cursor += n;
}

// The whole text must parse.
bool ParseDouble(const char* text, double* out) {
    char* end = nullptr;
    *out = strtod(text, &end);
    // When nothing was parsed end equals text, so "" fails; "12abc" fails because end stops at the
    // 'a'. The parsed part is stored in out even then.
    return end != text && *end == '\0';
}

bool ParseInt64(const char* text, int64_t* out) {
    char* end = nullptr;
    errno = 0;
    *out = strtoll(text, &end, 10);
    return end != text && *end == '\0';
}

} // namespace

// Each case only chooses text, which may point to a literal, the local buffer or the value's own
// string; the single append at the end copies it. Kinds without a case append "", which still
// leaves the output terminated.
void RValue_ToText(char*& cursor, char*& start, int32_t& capacity, const RValue* v) {
    char buffer[64];
    const char* text = "";
    switch (v->kind & KIND_MASK) {
    case VALUE_REAL:
        // NaN and the infinities go first, since the whole-number test below truncates to an
        // integer, which has no meaning for them.
        if (std::isnan(v->val)) {
            text = "NaN";
        } else if (std::isinf(v->val)) {
            text = v->val < 0 ? "-inf" : "inf";
        } else if (v->val == double(Double_TruncToInt64(v->val))) {
            // Whole reals print without decimals, so 3.0 gives "3", while 2.5 takes the next
            // branch and gives "2.50".
            snprintf(buffer, sizeof buffer, "%" PRId64, Double_TruncToInt64(v->val));
            text = buffer;
        } else {
            snprintf(buffer, sizeof buffer, "%.2f", v->val);
            text = buffer;
        }
        break;
    case VALUE_STRING:
        text = RValue_StringText(v) != nullptr ? RValue_StringText(v) : "";
        break;
    case VALUE_PTR:
        if (v->ptr == nullptr) {
            text = "null";
        } else {
            snprintf(buffer, sizeof buffer, "%p", v->ptr);
            text = buffer;
        }
        break;
    case VALUE_UNDEFINED:
        text = "undefined";
        break;
    case VALUE_INT32:
        snprintf(buffer, sizeof buffer, "%d", v->v32);
        text = buffer;
        break;
    case VALUE_INT64:
        snprintf(buffer, sizeof buffer, "%" PRId64, v->v64);
        text = buffer;
        break;
    case VALUE_BOOL:
        text = v->val != 0.0 ? "1" : "0";
        break;
    case VALUE_REF:
        snprintf(buffer, sizeof buffer, "ref %s %d", RefType_GetName(RValue_RefType(v)), RValue_RefIndex(v));
        text = buffer;
        break;
    case VALUE_UNSET:
        // QxError returns while errors are suppressed; text is then still "" and the append below
        // runs as usual.
        QxError("STRING argument is unset");
        break;
    default:
        break;
    }
    AppendText(cursor, start, capacity, text);
}

double RValue_ToReal(const RValue* v) {
    switch (v->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return v->val;
    case VALUE_INT32:
    case VALUE_REF:
        return v->v32;
    case VALUE_INT64:
        return double(v->v64);
    case VALUE_STRING: {
        const char* text = RValue_StringText(v);
        if (text == nullptr) return 0.0;
        double d = 0.0;
        // With errors suppressed execution goes on and returns what was parsed: 12 for "12abc", 0
        // for "abc".
        if (!ParseDouble(text, &d)) QxError("unable to convert string \"%s\" to number", text);
        return d;
    }
    case VALUE_UNSET:
        QxError("REAL argument is unset");
        return 0.0;
    default:
        QxError("REAL argument incorrect type %s", RValue_KindName(v));
        return 0.0;
    }
}

int32_t RValue_ToInt32(const RValue* v) {
    switch (v->kind & KIND_MASK) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return Double_TruncToInt32(v->val);
    case VALUE_INT32:
    case VALUE_REF:
    case VALUE_INT64:
    case VALUE_PTR:
        // Keeps the low 32 bits without a range check, so an int64 of 4294967301 gives 5.
        return int32_t(uint32_t(uint64_t(v->v64)));
    case VALUE_STRING: {
        const char* text = RValue_StringText(v);
        if (text == nullptr) return 0;
        int64_t i = 0;
        // Strings, unlike int64 values, are range-checked: "3000000000" raises the error. If
        // errors are suppressed, the cast below wraps it to -1294967296.
        if (!ParseInt64(text, &i) || i < INT32_MIN || i > INT32_MAX)
            QxError("unable to convert string \"%s\" to integer", text);
        return int32_t(uint32_t(uint64_t(i)));
    }
    case VALUE_UNDEFINED:
        QxError("I32 argument is undefined");
        return 0;
    case VALUE_ARRAY:
        QxError("I32 argument is array");
        return 0;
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
    case VALUE_BOOL:
        // NaN is settled first because it fails every comparison and would reach the truncation.
        if (std::isnan(v->val)) return 0;
        // The constant is 2^63, one more than INT64_MAX, which a double cannot hold exactly; reals
        // from there up saturate.
        if (v->val >= 9223372036854775808.0) return INT64_MAX;
        return Double_TruncToInt64(v->val);
    case VALUE_INT32:
    case VALUE_REF:
        return v->v32;
    case VALUE_INT64:
    case VALUE_PTR:
        return v->v64;
    case VALUE_STRING: {
        const char* text = RValue_StringText(v);
        if (text == nullptr) return 0;
        int64_t i = 0;
        if (!ParseInt64(text, &i)) QxError("unable to convert string \"%s\" to int64", text);
        return i;
    }
    case VALUE_UNDEFINED:
        QxError("I64 argument is undefined");
        return 0;
    case VALUE_ARRAY:
        QxError("INT64 argument is array");
        return 0;
    case VALUE_UNSET:
        QxError("I64 argument is unset");
        return 0;
    default:
        QxError("I64 argument incorrect type %d", v->kind & KIND_MASK);
        return 0;
    }
}

// failed is written only on failure, so the caller must set it to false beforehand. It is set
// before QxError, which may throw. With report false the flag is the only sign, and the return
// value is whatever prefix was parsed.
double String_ToFloat(const char* text, bool report, bool* failed) {
    double d = 0.0;
    if (!ParseDouble(text, &d)) {
        *failed = true;
        if (report) QxError("unable to convert string \"%s\" to float", text);
    }
    return d;
}

// Follows the same contract for failed and report as String_ToFloat, but takes decimal integers
// only: "1.5" fails and returns 1.
int64_t String_ToInt64(const char* text, bool report, bool* failed) {
    int64_t i = 0;
    if (!ParseInt64(text, &i)) {
        *failed = true;
        if (report) QxError("unable to convert string \"%s\" to int64", text);
    }
    return i;
}

// Numbers are tried before words, and must exceed 0.5: "0.5" is false and "1" is true. The words
// match in any letter case, and failed stays untouched unless both attempts fail.
bool String_ToBool(const char* text, bool report, bool* failed) {
    double d = 0.0;
    if (ParseDouble(text, &d)) return d > 0.5;
    if (strcasecmp(text, "true") == 0) return true;
    if (strcasecmp(text, "false") == 0) return false;
    *failed = true;
    if (report) QxError("unable to convert string \"%s\" to bool", text);
    return false;
}
