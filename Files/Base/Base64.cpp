#include "Files/Base/Base64.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "Platform/PlatformOutput.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeDecodeTable() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[uint8_t(kAlphabet[i])] = int8_t(i);
    return t;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

// Every pair of alphabet characters, indexed by the 12 bits they encode: a group of 3 bytes is two
// look-ups and two 2-byte stores.
constexpr std::array<char, 8192> MakePairTable() {
    std::array<char, 8192> t{};
    for (int i = 0; i < 4096; ++i) {
        t[size_t(2 * i)] = kAlphabet[i >> 6];
        t[size_t(2 * i + 1)] = kAlphabet[i & 63];
    }
    return t;
}
constexpr std::array<char, 8192> kPairs = MakePairTable();

// The decoded bits of a character at each position of a group, already shifted into place; a
// character outside the alphabet sets bit 24, so one test of the four or-ed together finds it.
constexpr uint32_t kNotInAlphabet = 1u << 24;
constexpr std::array<std::array<uint32_t, 256>, 4> MakeShiftedTables() {
    std::array<std::array<uint32_t, 256>, 4> t{};
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 256; ++c)
            t[size_t(k)][size_t(c)] = kDecode[size_t(c)] < 0 ? kNotInAlphabet
                                                              : uint32_t(kDecode[size_t(c)]) << (6 * (3 - k));
    return t;
}
constexpr std::array<std::array<uint32_t, 256>, 4> kShifted = MakeShiftedTables();

// The one place this module raises its error from. It goes to the script error raiser that start-up
// installs in the platform output, as every other script error does.
void RaiseShortBuffer(int encodedSize, int bufferSize) {
    char text[192];
    snprintf(text, sizeof text,
             "base64_encode:: error too small a buffer passed in to base64_encode, encoded size %d, "
             "buffer size %d\n",
             encodedSize, bufferSize);
    Platform_RaiseError(text);
}

} // namespace

bool Base64_Encode(const void* bytes, int32_t n, char* destination, int32_t destinationSize) {
    if (bytes == nullptr || n < 0) n = 0;
    const int64_t encoded = 4 * ((int64_t(n) + 2) / 3);
    if (destination == nullptr || int64_t(destinationSize) < encoded + 1) {
        RaiseShortBuffer(int(encoded > INT32_MAX ? INT32_MAX : encoded), int(destinationSize));
        return false;
    }
    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    char* out = destination;
    int32_t i = 0;
    for (; i + 3 <= n; i += 3, out += 4) {
        const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        memcpy(out, &kPairs[2 * (v >> 12)], 2);
        memcpy(out + 2, &kPairs[2 * (v & 4095)], 2);
    }
    if (n - i == 1) {
        const uint32_t v = uint32_t(in[i]) << 16;
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (n - i == 2) {
        const uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8;
        *out++ = kAlphabet[v >> 18];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = '=';
    }
    *out = '\0';
    return true;
}

int32_t Base64_Decode(const char* text, int32_t destinationSize, void* destination, bool terminate) {
    if (text == nullptr || destination == nullptr || destinationSize <= 0) return 0;
    uint8_t* const start = static_cast<uint8_t*>(destination);
    uint8_t* const end = start + destinationSize;
    uint8_t* out = start;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);

    // Whole groups of the alphabet whose 3 bytes fit, four characters at a time. Only characters
    // known to lie before the terminator are read: as many as could fill the destination.
    const size_t wanted = (size_t(destinationSize) / 3 + 1) * 4;
    const uint8_t* const textEnd = p + strnlen(text, wanted);
    while (textEnd - p >= 4 && end - out >= 3) {
        const uint32_t v = kShifted[0][p[0]] | kShifted[1][p[1]] | kShifted[2][p[2]] | kShifted[3][p[3]];
        if (v & kNotInAlphabet) break; // the group is finished below, character by character
        out[0] = uint8_t(v >> 16);
        out[1] = uint8_t(v >> 8);
        out[2] = uint8_t(v);
        out += 3;
        p += 4;
    }

    for (;;) {
        uint32_t v = 0;
        int k = 0;
        for (; k < 4; ++k, ++p) {
            const int8_t d = kDecode[*p];
            if (d < 0) break;
            v = v << 6 | uint32_t(d);
        }
        if (k == 4) {
            const uint8_t bytes[3] = {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
            for (uint8_t b : bytes) {
                if (out >= end) return int32_t(out - start); // full: no room for a terminator either
                *out++ = b;
            }
            continue;
        }
        // The group in which the input ends: 2 or 3 characters give 1 or 2 bytes.
        const int count = k == 3 ? 2 : k == 2 ? 1 : 0;
        v <<= 6 * (4 - k);
        const uint8_t bytes[2] = {uint8_t(v >> 16), uint8_t(v >> 8)};
        uint8_t* const limit = terminate ? end - 1 : end;
        for (int i = 0; i < count && out < limit; ++i) *out++ = bytes[i];
        break;
    }
    if (terminate && out < end) *out = 0;
    return int32_t(out - start);
}

int32_t base64_decoded_length(const char* text) {
    if (text == nullptr) return 0;
    const size_t length = strlen(text);
    if (length == 0) return 0;
    // From the second character of the last 4-character group, count alphabet characters up to the
    // first "=" or other character.
    const size_t last = (length - 1) & ~size_t(3);
    size_t count = 0;
    for (size_t i = last + 1; i < length && kDecode[uint8_t(text[i])] >= 0; ++i) ++count;
    const int64_t total = int64_t(count) + int64_t((length - 1) >> 2) * 3;
    return total > INT32_MAX ? INT32_MAX : int32_t(total);
}
