#include "Files/Base/Dtoa.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kMaxDigits = 780;

// Bounded writer over the caller's buffer; any write past the end marks it failed.
struct Writer {
    char* p;
    char* end; // one past the last byte a character may take (the terminator needs one more)
    bool failed = false;

    void Put(char c) {
        if (p >= end) {
            failed = true;
            return;
        }
        *p++ = c;
    }
    void Put(const char* s, int32_t n) {
        for (int32_t i = 0; i < n; ++i) Put(s[i]);
    }
    void PutRepeated(char c, int32_t n) {
        for (int32_t i = 0; i < n; ++i) Put(c);
    }
};

char* Finish(Writer& w) {
    if (w.failed) return nullptr;
    *w.p = '\0';
    return w.p;
}

// The decimal digits (no trailing zeros) and exponent e of a finite, non-zero magnitude, such that
// the value is 0.d1...dk x 10^e. Returns k.
int32_t Digits(double magnitude, int32_t n, char* digits, int32_t* e) {
    // Scientific form gives "d.ddde+XX": shortest round trip without a precision, n significant
    // digits correctly rounded with one.
    // A double's exact decimal expansion has at most 767 significant digits: more precision only adds
    // zeros, which are dropped anyway.
    char text[kMaxDigits + 16];
    std::to_chars_result r =
        n <= 0 ? std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific)
               : std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific,
                               (n < kMaxDigits ? n : kMaxDigits) - 1);
    const char* s = text;
    const char* stop = r.ptr;
    int32_t k = 0;
    const char* exponent = static_cast<const char*>(memchr(s, 'e', size_t(stop - s)));
    for (const char* q = s; q < exponent; ++q) {
        if (*q != '.') digits[k++] = *q;
    }
    while (k > 1 && digits[k - 1] == '0') --k;
    int32_t x = 0;
    bool negative = exponent[1] == '-';
    for (const char* q = exponent + 2; q < stop; ++q) x = x * 10 + (*q - '0');
    *e = (negative ? -x : x) + 1;
    return k;
}

} // namespace

char* Dtoa_FormatShortest(char* buffer, const double* value, int32_t n, int32_t bufferSize) {
    if (buffer == nullptr || bufferSize < (n > 0 ? n : 0) + 10) return nullptr;
    double d = *value;
    Writer w{buffer, buffer + bufferSize - 1};

    if (std::isnan(d)) {
        w.Put("NaN", 3);
        return Finish(w);
    }
    if (std::signbit(d)) w.Put('-');
    if (std::isinf(d)) {
        w.Put("Infinity", 8);
        return Finish(w);
    }
    if (d == 0.0) {
        w.Put('0');
        return Finish(w);
    }

    char digits[kMaxDigits];
    int32_t e = 0;
    int32_t k = Digits(std::fabs(d), n, digits, &e);
    if (bufferSize < k + 6) return nullptr;

    if (e < -5 || e > k + 20) {
        w.Put(digits[0]);
        if (k > 1) {
            w.Put('.');
            w.Put(digits + 1, k - 1);
        }
        w.Put('e');
        int32_t x = e > 0 ? e - 1 : 1 - e;
        w.Put(e > 0 ? '+' : '-');
        char exponent[12];
        std::to_chars_result r = std::to_chars(exponent, exponent + sizeof exponent, x);
        w.Put(exponent, int32_t(r.ptr - exponent));
    } else if (e <= 0) {
        w.Put("0.", 2);
        w.PutRepeated('0', -e);
        w.Put(digits, k);
    } else if (e < k) {
        w.Put(digits, e);
        w.Put('.');
        w.Put(digits + e, k - e);
    } else {
        w.Put(digits, k);
        w.PutRepeated('0', e - k);
    }
    return Finish(w);
}
