// Number parsers with '_' digit separators, the string conversions built on them, and digit values.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"

bool StrictNumberParse = true;

namespace {

constexpr double kTwo63 = 9223372036854775808.0;
constexpr double kTwo64 = 18446744073709551616.0;

// A digit that may follow a separator.
bool SeparatorDigit(char c, int32_t base) {
    if (base <= 10) return c >= '0' && c < '0' + base;
    if (base <= 36) return (c >= '0' && c <= '9') || (c >= 'A' && c < 'A' + (base - 10));
    return false;
}

// Reads the digit groups that follow the first run: while a '_' follows, skips every '_' and reads
// the next run when it starts with a separator digit. Each run of n digits is applied as
// value * base^n + run, with the run taking the number's sign (a negative number keeps growing away
// from zero). Returns where parsing stopped.
const char* ReadSeparatedRuns(const char* p, int32_t base, bool negative, double* value) {
    while (*p == '_') {
        while (*p == '_') ++p;
        if (*p == '\0' || !SeparatorDigit(*p, base)) break;
        char* end = nullptr;
        uint64_t run = strtoull(p, &end, base);
        double scale = std::pow(double(base), double(end - p));
        double r = double(run);
        *value = negative ? *value * scale - r : *value * scale + r;
        p = end;
    }
    return p;
}

bool IsNegativeText(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    return *text == '-';
}

// The prefix rule: "0x" base 16 and "0b" base 2 from the third byte, else base 10 from the start.
const char* Prefix(const char* text, int32_t* base) {
    if (text[0] == '0' && text[1] == 'x') {
        *base = 16;
        return text + 2;
    }
    if (text[0] == '0' && text[1] == 'b') {
        *base = 2;
        return text + 2;
    }
    *base = 10;
    return text;
}

int32_t SaturateInt32(double d) {
    if (std::isnan(d)) return 0;
    if (d <= -2147483648.0) return INT32_MIN;
    if (d >= 2147483647.0) return INT32_MAX;
    return int32_t(d);
}

int64_t SaturateInt64(double d) {
    if (std::isnan(d)) return 0;
    if (d <= -kTwo63) return INT64_MIN;
    if (d >= kTwo63) return INT64_MAX;
    return int64_t(d);
}

// A 64-bit pattern (hexadecimal and binary texts): values from 2^63 up keep their unsigned bits.
int64_t PatternInt64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= kTwo64) return -1;
    if (d >= kTwo63) return int64_t(uint64_t(d));
    return SaturateInt64(d);
}

// The first run of a 64-bit parse: decimal text saturates at the int64 limits, hexadecimal and
// binary text is a 64-bit pattern (all ones when it overflows).
int64_t FirstRun64(const char* p, char** end, int32_t base) {
    errno = 0;
    if (base == 10) return strtoll(p, end, 10);
    return int64_t(strtoull(p, end, base));
}

// Value of an int64 result as the separator arithmetic sees it.
double AsDouble64(int64_t v, int32_t base) {
    return base == 10 ? double(v) : double(uint64_t(v));
}

} // namespace

bool String_ParseInt32(const char* text, int32_t* out) {
    int32_t base;
    const char* p = Prefix(text, &base);
    char* end = nullptr;
    errno = 0;
    long first = strtol(p, &end, base);
    bool consumed = end != p;
    // strtol of a 32-bit integer: saturates at the int32 limits.
    int32_t value = first < INT32_MIN ? INT32_MIN : first > INT32_MAX ? INT32_MAX : int32_t(first);
    const char* stop = end;
    if (*stop == '_') {
        double d = double(value);
        stop = ReadSeparatedRuns(stop, base, IsNegativeText(p), &d);
        value = SaturateInt32(d);
    }
    *out = value;
    return consumed && *stop == '\0';
}

bool String_ParseInt64(const char* text, int64_t* out) {
    int32_t base;
    const char* p = Prefix(text, &base);
    char* end = nullptr;
    int64_t value = FirstRun64(p, &end, base);
    bool consumed = end != p;
    const char* stop = end;
    if (*stop == '_') {
        double d = AsDouble64(value, base);
        stop = ReadSeparatedRuns(stop, base, IsNegativeText(p), &d);
        value = base == 10 ? SaturateInt64(d) : PatternInt64(d);
    }
    *out = value;
    return consumed && (!StrictNumberParse || *stop == '\0');
}

bool String_ParseNumber(const char* text, double* out) {
    int32_t base;
    const char* p = Prefix(text, &base);
    char* end = nullptr;
    double value;
    if (base != 10) {
        errno = 0;
        value = double(strtoull(p, &end, base));
    } else {
        value = strtod(p, &end);
        if (end == p && strncmp(text, "ref ", 4) == 0) {
            p = text + 4;
            value = strtod(p, &end);
        }
    }
    bool consumed = end != p;
    const char* stop = end;
    if (consumed && *stop == '_') stop = ReadSeparatedRuns(stop, base, IsNegativeText(p), &value);
    *out = value;
    return consumed && (!StrictNumberParse || *stop == '\0');
}

int32_t String_ParseIntBase(const char* text, const char** end, int32_t base) {
    char* stop = nullptr;
    errno = 0;
    long first = strtol(text, &stop, base);
    int32_t value = first < INT32_MIN ? INT32_MIN : first > INT32_MAX ? INT32_MAX : int32_t(first);
    const char* p = stop;
    if (p != text && *p == '_') {
        if (base > 36) {
            while (*p == '_') ++p;
        } else {
            double d = double(value);
            p = ReadSeparatedRuns(p, base, IsNegativeText(text), &d);
            value = SaturateInt32(d);
        }
    }
    if (end != nullptr) *end = p;
    return value;
}

uint64_t String_ParseUInt64Base(const char* text, const char** end, int32_t base) {
    char* stop = nullptr;
    errno = 0;
    uint64_t value = strtoull(text, &stop, base);
    const char* p = stop;
    if (p != text && *p == '_') {
        if (base > 36) {
            while (*p == '_') ++p;
        } else {
            bool negative = IsNegativeText(text);
            double d = negative ? double(int64_t(value)) : double(value);
            p = ReadSeparatedRuns(p, base, negative, &d);
            value = negative ? uint64_t(SaturateInt64(d)) : d >= kTwo64 ? UINT64_MAX : uint64_t(d);
        }
    }
    if (end != nullptr) *end = p;
    return value;
}

double String_ToFloat(const char* text, bool report, bool* failed) {
    double d = 0.0;
    if (!String_ParseNumber(text, &d)) {
        *failed = true;
        if (report) QxError("unable to convert string \"%s\" to float", text);
    }
    return d;
}

int64_t String_ToInt64(const char* text, bool report, bool* failed) {
    int64_t i = 0;
    if (!String_ParseInt64(text, &i)) {
        *failed = true;
        if (report) QxError("unable to convert string \"%s\" to int64", text);
    }
    return i;
}

bool String_ToBool(const char* text, bool report, bool* failed) {
    bool b = false;
    if (String_ToBoolLenient(text, &b)) return b;
    *failed = true;
    if (report) QxError("unable to convert string \"%s\" to bool", text);
    return false;
}

bool String_ToBoolLenient(const char* text, bool* out) {
    double d = 0.0;
    if (String_ParseNumber(text, &d)) {
        *out = d > 0.5;
        return true;
    }
    if (strcasecmp(text, "true") == 0) {
        *out = true;
        return true;
    }
    if (strcasecmp(text, "false") == 0) {
        *out = false;
        return true;
    }
    return false;
}

int32_t Char_DigitValue(int32_t c, int32_t radix) {
    int32_t v;
    if (c >= '0' && c <= '9')
        v = c - '0';
    else if (c >= 'a' && c <= 'z')
        v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
        v = c - 'A' + 10;
    else
        return -1;
    return v < radix ? v : -1;
}
