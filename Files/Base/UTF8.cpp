#include "Files/Base/UTF8.h"

#include <bit>
#include <cstring>
#include <cwctype>

namespace {

int LeadLength(uint8_t b) {
    if (b < 0x80) return 1;
    if ((b & 0xF8) == 0xF0) return 4;
    return (b & 0x20) ? 3 : 2;
}

// Decodes at p; stores the bytes the sequence really took (a NUL cuts it short).
uint32_t Decode(const uint8_t* p, int* taken) {
    const uint8_t b = p[0];
    const int length = LeadLength(b);
    if (length == 1) {
        *taken = 1;
        return b;
    }
    uint32_t cp = length == 4 ? (b & 7u) : length == 3 ? (b & 0xFu) : (b & 0x1Fu);
    int i = 1;
    for (; i < length && p[i] != 0; ++i) cp = (cp << 6) | (p[i] & 0x3Fu);
    cp <<= 6 * (length - i);
    *taken = i;
    return cp;
}

} // namespace

uint32_t Utf8_DecodeChar(const char** text) {
    int taken;
    const uint32_t cp = Decode(reinterpret_cast<const uint8_t*>(*text), &taken);
    *text += taken;
    return cp;
}

uint32_t Utf8_DecodeCharAt(const char* text) {
    int taken;
    return Decode(reinterpret_cast<const uint8_t*>(text), &taken);
}

const char* Utf8_Next(const char** text) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(*text);
    const int length = LeadLength(p[0]);
    int i = 1;
    while (i < length && p[i] != 0) ++i;
    *text += i;
    return *text;
}

int Utf8_EncodeCharToBuffer(char* buffer, uint32_t cp) {
    uint8_t* out = reinterpret_cast<uint8_t*>(buffer);
    if (cp < 0x80) {
        out[0] = uint8_t(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = uint8_t(0xC0 | (cp >> 6));
        out[1] = uint8_t(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = uint8_t(0xE0 | (cp >> 12));
        out[1] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
        out[2] = uint8_t(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = uint8_t(0xF0 | ((cp >> 18) & 7));
    out[1] = uint8_t(0x80 | ((cp >> 12) & 0x3F));
    out[2] = uint8_t(0x80 | ((cp >> 6) & 0x3F));
    out[3] = uint8_t(0x80 | (cp & 0x3F));
    return 4;
}

void Utf8_EncodeChar(char** out, uint32_t cp) {
    *out += Utf8_EncodeCharToBuffer(*out, cp);
}

int Utf8_CharSize(uint32_t cp) {
    if (cp < 0x80) return 1;
    if (cp < 0x800) return 2;
    if (cp < 0x10000) return 3;
    return 4;
}

int Utf8_LeadSize(const char* text) {
    return LeadLength(uint8_t(text[0]));
}

int64_t Utf8_Length(const char* text) {
    const size_t n = strlen(text);
    // Continuation bytes (10xxxxxx) counted eight at a time: bit 7 set and bit 6 clear.
    int64_t continuation = 0;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, text + i, 8);
        continuation += std::popcount(w & ~(w << 1) & 0x8080808080808080ull);
    }
    for (; i < n; ++i) continuation += (uint8_t(text[i]) & 0xC0) == 0x80;
    return int64_t(n) - continuation;
}

char* Utf8_Copy(char* destination, const char* text) {
    return strcpy(destination, text);
}

int32_t Utf8_Compare(const char* a, const char* b) {
    for (;;) {
        const uint32_t ca = Utf8_DecodeChar(&a);
        const uint32_t cb = Utf8_DecodeChar(&b);
        if (ca == 0 || ca != cb) return int32_t(ca) - int32_t(cb);
    }
}

int32_t Utf8_CompareNoCase(const char* a, const char* b) {
    for (;;) {
        const uint32_t ca = Utf8_DecodeChar(&a);
        const uint32_t cb = Utf8_DecodeChar(&b);
        if (ca == 0 || towlower(wint_t(ca)) != towlower(wint_t(cb))) return int32_t(ca) - int32_t(cb);
    }
}

int32_t Utf8_CompareN(const char* a, const char* b, int32_t n) {
    for (;;) {
        const uint32_t ca = Utf8_DecodeChar(&a);
        const uint32_t cb = Utf8_DecodeChar(&b);
        if (ca == 0 || n < 2) return int32_t(ca) - int32_t(cb);
        --n;
        if (ca != cb) return int32_t(ca) - int32_t(cb);
    }
}

const char* Utf8_FindSubstring(const char* text, const char* part) {
    const int64_t length = Utf8_Length(part);
    if (length == 0) return nullptr;
    const int32_t n = length > INT32_MAX ? INT32_MAX : int32_t(length);
    for (const char* p = text; *p != 0; Utf8_Next(&p))
        if (Utf8_CompareN(p, part, n) == 0) return p;
    return nullptr;
}

const char* Utf8_FindLastOf(const char* text, int c1, int c2) {
    const signed char s1 = static_cast<signed char>(c1), s2 = static_cast<signed char>(c2);
    for (const char* p = text + strlen(text); p > text;) {
        --p;
        const signed char c = static_cast<signed char>(*p);
        if (c == s1 || c == s2) return p;
    }
    return nullptr;
}

bool Utf8_IsSpace(const char* text) {
    const uint32_t c = Utf8_DecodeCharAt(text);
    if ((c >= 9 && c <= 13) || c == 32 || c == 133 || c == 160 || c == 5760 || c == 6158) return true;
    if (c >= 8192 && c <= 8205) return true;
    return c == 8232 || c == 8233 || c == 8239 || c == 8287 || c == 8288 || c == 12288 || c == 65279;
}
