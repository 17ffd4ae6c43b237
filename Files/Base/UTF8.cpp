#include "Files/Base/UTF8.h"

#include <array>
#include <bit>
#include <cstring>
#include <cwctype>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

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

namespace {

// Whole words of well-formed text, eight bytes at a time. Each byte's class is read off its top bits
// (one bit per byte, at bit 7 of the byte): continuation bytes 10xxxxxx, and leads of 2, 3 and 4 bytes
// as Utf8_Next measures them. Where every lead is followed by exactly its continuation bytes and no
// continuation byte stands alone, stepping by lead bytes meets exactly the bytes that are not
// continuation bytes, so the sequences of a word are counted without stepping through them. The first
// word that breaks this stops the run for the caller to step through.
struct WordRun {
    const char* p;  // where the run stopped: a sequence start, or inside the last sequence counted
    int64_t count;  // sequences begun in the words passed
    uint64_t carry; // one bit for each continuation byte the last sequence still has beyond p
};

// Passes words from p (a sequence start) while a whole word remains before limit and, when
// maxCount >= 0, while a whole word's sequences may still be counted.
#if defined(__SSE2__)
// Bits set in a byte: the target need not have a popcount instruction, and libgcc's stands-in for it
// cost more than the rest of a word's work.
constexpr auto kBitCounts = [] {
    std::array<uint8_t, 256> counts{};
    for (int i = 0; i < 256; ++i) counts[size_t(i)] = uint8_t(std::popcount(unsigned(i)));
    return counts;
}();

int BitCount16(uint32_t bits) {
    return kBitCounts[bits & 0xFF] + kBitCounts[(bits >> 8) & 0xFF];
}

// Sixteen bytes a word: one bit per byte from each movemask. The word's work has no branch that
// depends on the text, since mixed text makes any such branch a coin toss; once two words in a row
// were ASCII, whole runs of ASCII go 64 bytes at a time.
WordRun PassWordsSse2(const char* p, const char* limit, int64_t maxCount) {
    WordRun run{p, 0, 0};
    uint32_t carry = 0;
    int asciiWords = 0;
    auto room = [&](int64_t bytes) {
        return limit - run.p >= bytes && (maxCount < 0 || maxCount - run.count >= bytes);
    };
    for (;;) {
        if (asciiWords >= 2 && carry == 0) {
            while (room(64)) {
                const __m128i* q = reinterpret_cast<const __m128i*>(run.p);
                const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(q), _mm_loadu_si128(q + 1)),
                                                 _mm_or_si128(_mm_loadu_si128(q + 2), _mm_loadu_si128(q + 3)));
                if (_mm_movemask_epi8(any) != 0) break;
                run.p += 64;
                run.count += 64;
            }
            asciiWords = 0;
        }
        if (!room(16)) break;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run.p));
        const uint32_t bit7 = uint32_t(_mm_movemask_epi8(v));
        // Shifting each 16-bit lane left by k brings bit 7 - k of both its bytes to bit 7.
        const uint32_t bit6 = uint32_t(_mm_movemask_epi8(_mm_slli_epi16(v, 1)));
        const uint32_t bit5 = uint32_t(_mm_movemask_epi8(_mm_slli_epi16(v, 2)));
        const uint32_t bit4 = uint32_t(_mm_movemask_epi8(_mm_slli_epi16(v, 3)));
        const uint32_t bit3 = uint32_t(_mm_movemask_epi8(_mm_slli_epi16(v, 4)));
        const uint32_t continuation = bit7 & ~bit6;
        const uint32_t lead = bit7 & bit6;
        const uint32_t lead34 = lead & bit5; // 3-byte leads (0xF8-0xFF among them) and 4-byte ones
        const uint32_t lead4 = lead34 & bit4 & ~bit3;
        const uint32_t expected = carry | (lead << 1) | (lead34 << 2) | (lead4 << 3);
        if (continuation != (expected & 0xFFFF)) break;
        run.count += 16 - BitCount16(continuation);
        carry = expected >> 16;
        run.p += 16;
        asciiWords = bit7 == 0 ? asciiWords + 1 : 0;
    }
    run.carry = carry;
    return run;
}

// The same with 32-byte words where the processor has AVX2 (checked once, at the first call), worked
// in the vector registers: the bytes one, two and three places back (the last word's at a word's
// start) give the continuation bytes the leads before them call for, and a word keeps the form where
// those are exactly its continuation bytes; one move of a mask a word for the test, one for the
// count. (Moving five class bits of each byte out to work on them as integers took about 1.8 times
// the instructions over mixed text.)
// Bytes of x at or above those of c, unsigned.
__attribute__((target("avx2"), always_inline)) inline __m256i AtLeast(__m256i x, __m256i c) {
    return _mm256_cmpeq_epi8(_mm256_max_epu8(x, c), x);
}
__attribute__((target("avx2,popcnt"))) WordRun PassWordsAvx2(const char* p, const char* limit,
                                                             int64_t maxCount) {
    WordRun run{p, 0, 0};
    const __m256i below = _mm256_set1_epi8(-64); // continuation bytes, as signed bytes
    const __m256i leads = _mm256_set1_epi8(char(0xC0));
    const __m256i leads34 = _mm256_set1_epi8(char(0xE0));
    const __m256i top5 = _mm256_set1_epi8(char(0xF8));
    const __m256i leads4 = _mm256_set1_epi8(char(0xF0)); // 0xF0-0xF7 under top5
    // The word before the one looked at: none at the start, which is a sequence start.
    __m256i last = _mm256_setzero_si256();
    int asciiWords = 0;
    auto room = [&](int64_t bytes) {
        return limit - run.p >= bytes && (maxCount < 0 || maxCount - run.count >= bytes);
    };
    for (;;) {
        if (asciiWords >= 2) {
            // The last word was ASCII and owes nothing: whole runs of ASCII go 64 bytes at a time.
            while (room(64)) {
                const __m256i* q = reinterpret_cast<const __m256i*>(run.p);
                const __m256i any = _mm256_or_si256(_mm256_loadu_si256(q), _mm256_loadu_si256(q + 1));
                if (_mm256_movemask_epi8(any) != 0) break;
                run.p += 64;
                run.count += 64;
            }
            asciiWords = 0;
        }
        if (!room(32)) break;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(run.p));
        // The last 16 bytes of the previous word and the first 16 of this one, for the shifts across
        // the 16-byte lanes that alignr works within.
        const __m256i before = _mm256_permute2x128_si256(last, v, 0x21);
        const __m256i back1 = _mm256_alignr_epi8(v, before, 15);
        const __m256i back2 = _mm256_alignr_epi8(v, before, 14);
        const __m256i back3 = _mm256_alignr_epi8(v, before, 13);
        const __m256i continuation = _mm256_cmpgt_epi8(below, v);
        const __m256i expected =
            _mm256_or_si256(_mm256_or_si256(AtLeast(back1, leads), AtLeast(back2, leads34)),
                            _mm256_cmpeq_epi8(_mm256_and_si256(back3, top5), leads4));
        if (_mm256_movemask_epi8(_mm256_xor_si256(continuation, expected)) != 0) break;
        run.count += 32 - __builtin_popcount(uint32_t(_mm256_movemask_epi8(continuation)));
        last = v;
        run.p += 32;
        asciiWords = _mm256_movemask_epi8(v) == 0 ? asciiWords + 1 : 0;
    }
    // The continuation bytes the last word's last leads still owe, from bit 0 of the next word on
    // (none after ASCII words skipped: the last word looked at was ASCII too).
    const uint32_t lead = uint32_t(_mm256_movemask_epi8(AtLeast(last, leads)));
    const uint32_t lead34 = uint32_t(_mm256_movemask_epi8(AtLeast(last, leads34)));
    const uint32_t lead4 =
        uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(last, top5), leads4)));
    uint64_t carry = (lead >> 31) | (lead34 >> 30) | (lead4 >> 29);
    // The last bytes, 16 at a time.
    if (carry == 0) {
        const WordRun rest = PassWordsSse2(run.p, limit, maxCount < 0 ? -1 : maxCount - run.count);
        run.p = rest.p;
        run.count += rest.count;
        carry = rest.carry;
    }
    run.carry = carry;
    return run;
}

bool HasAvx2() {
    static const bool avx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return avx2;
}

// 64-byte words with byte masks (AVX-512BW), checked once, at the first call.
bool HasAvx512Bw() {
    static const bool avx512 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0;
    }();
    return avx512;
}

// The widest word the counting may use, in bytes (tests narrow it: Utf8_UseWordBytes).
int g_wordBytes = 64;

bool UseAvx2() {
    return g_wordBytes >= 32 && HasAvx2();
}
bool UseAvx512() {
    return g_wordBytes >= 64 && HasAvx512Bw();
}

// The same with 64-byte words where the processor has AVX-512BW, worked in the vector registers: the
// bytes one, two and three places back (the last word's at a word's start) give the continuation bytes
// the leads before them call for, and a word keeps the form where those are exactly its continuation
// bytes. (Moving five class bits of each byte out to the integer registers to work on them there took
// about 1.6 times as long over mixed text.) What is left short of a word goes to the 32-byte code
// (every processor with AVX-512BW has AVX2).
__attribute__((target("avx512f,avx512bw,popcnt"))) WordRun PassWordsAvx512(const char* p, const char* limit,
                                                                           int64_t maxCount) {
    WordRun run{p, 0, 0};
    const __m512i below = _mm512_set1_epi8(-64);        // continuation bytes, as signed bytes
    const __m512i leads = _mm512_set1_epi8(char(0xC0)); // any lead
    const __m512i leads34 = _mm512_set1_epi8(char(0xE0));
    const __m512i top5 = _mm512_set1_epi8(char(0xF8));
    const __m512i leads4 = _mm512_set1_epi8(char(0xF0)); // 0xF0-0xF7 under top5
    // The word before the one looked at: none at the start, which is a sequence start.
    __m512i last = _mm512_setzero_si512();
    while (limit - run.p >= 64 && (maxCount < 0 || maxCount - run.count >= 64)) {
        const __m512i v = _mm512_loadu_si512(run.p);
        // The last 16 bytes of the previous word and the first 48 of this one, for the shifts across
        // the 16-byte lanes that alignr works within. (The zero-masked form: the plain one in GCC 12's
        // header trips its own uninitialised-use warning.)
        const __m512i before = _mm512_maskz_alignr_epi64(0xFF, v, last, 6);
        const __m512i back1 = _mm512_alignr_epi8(v, before, 15);
        const __m512i back2 = _mm512_alignr_epi8(v, before, 14);
        const __m512i back3 = _mm512_alignr_epi8(v, before, 13);
        const __mmask64 continuation = _mm512_cmplt_epi8_mask(v, below);
        const __mmask64 expected = _mm512_cmpge_epu8_mask(back1, leads) |
                                   _mm512_cmpge_epu8_mask(back2, leads34) |
                                   _mm512_cmpeq_epi8_mask(_mm512_and_si512(back3, top5), leads4);
        if (continuation != expected) break;
        run.count += 64 - __builtin_popcountll(continuation);
        last = v;
        run.p += 64;
    }
    // The continuation bytes the last word's last leads still owe, from bit 0 of the next word on.
    const uint64_t lead = _mm512_cmpge_epu8_mask(last, leads);
    const uint64_t lead34 = _mm512_cmpge_epu8_mask(last, leads34);
    const uint64_t lead4 = _mm512_cmpeq_epi8_mask(_mm512_and_si512(last, top5), leads4);
    uint64_t carry = (lead >> 63) | (lead34 >> 62) | (lead4 >> 61);
    if (carry == 0) {
        const WordRun rest = PassWordsAvx2(run.p, limit, maxCount < 0 ? -1 : maxCount - run.count);
        run.p = rest.p;
        run.count += rest.count;
        carry = rest.carry;
    }
    run.carry = carry;
    return run;
}

WordRun PassWords(const char* p, const char* limit, int64_t maxCount) {
    if (UseAvx512()) return PassWordsAvx512(p, limit, maxCount);
    return UseAvx2() ? PassWordsAvx2(p, limit, maxCount) : PassWordsSse2(p, limit, maxCount);
}
#else
constexpr uint64_t kHighBits = 0x8080808080808080ull;

WordRun PassWords(const char* p, const char* limit, int64_t maxCount) {
    WordRun run{p, 0, 0};
    while (limit - run.p >= 8 && (maxCount < 0 || maxCount - run.count >= 8)) {
        uint64_t w;
        memcpy(&w, run.p, 8);
        if ((w & kHighBits) == 0 && run.carry == 0) {
            run.p += 8;
            run.count += 8;
            continue;
        }
        const uint64_t high = w & kHighBits;
        const uint64_t bit6 = (w << 1) & kHighBits;
        const uint64_t bit5 = (w << 2) & kHighBits;
        const uint64_t bit4 = (w << 3) & kHighBits;
        const uint64_t bit3 = (w << 4) & kHighBits;
        const uint64_t continuation = high & ~bit6;
        const uint64_t lead = high & bit6;
        const uint64_t lead34 = lead & bit5;
        const uint64_t lead4 = lead34 & bit4 & ~bit3;
        const uint64_t expected = run.carry | (lead << 8) | (lead34 << 16) | (lead4 << 24);
        if (continuation != expected) break;
        run.count += 8 - std::popcount(continuation);
        run.carry = (lead >> 56) | (lead34 >> 48) | (lead4 >> 40);
        run.p += 8;
    }
    return run;
}
#endif

// Finishes a run: past the rest of the last sequence counted (never beyond end).
const char* EndRun(const WordRun& run, const char* end) {
    const int64_t rest = std::popcount(run.carry);
    return end - run.p > rest ? run.p + rest : end;
}

} // namespace

int Utf8_UseWordBytes(int bytes) {
#if defined(__SSE2__)
    g_wordBytes = bytes;
    return UseAvx512() ? 64 : UseAvx2() ? 32 : 16;
#else
    (void)bytes;
    return 8;
#endif
}

const char* Utf8_StepTo(const char* p, const char* target, const char* end, int64_t* count) {
    if (target > end) target = end;
    int64_t n = 0;
    while (p < target) {
        if (target - p >= 8) {
            const WordRun run = PassWords(p, target, -1);
            n += run.count;
            p = EndRun(run, end);
            if (p >= target) break;
        }
        // Step sequence by sequence until a word can be tried again.
        const char* until = target - p > 32 ? p + 32 : target;
        while (p < until) {
            p = Utf8_NextBefore(p, end);
            ++n;
        }
    }
    *count += n;
    return p;
}

const char* Utf8_StepN(const char* p, const char* end, int64_t n, int64_t* count) {
    int64_t done = 0;
    while (done < n && p < end) {
        if (end - p >= 8 && n - done >= 8) {
            const WordRun run = PassWords(p, end, n - done);
            done += run.count;
            p = EndRun(run, end);
            if (done >= n || p >= end) break;
        }
        for (int i = 0; i < 32 && done < n && p < end; ++i) {
            p = Utf8_NextBefore(p, end);
            ++done;
        }
    }
    *count += done;
    return p;
}

namespace {

#if defined(__SSE2__)
// The first byte in [p, end) that is a NUL or at or above 0x80, or end: the bytes of plain ASCII text
// are exactly the ones above zero read as signed bytes. 64 bytes a step while none turns up.
const char* SkipAsciiSse2(const char* p, const char* end) {
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 64) {
        const __m128i* q = reinterpret_cast<const __m128i*>(p);
        const __m128i plain = _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi8(_mm_loadu_si128(q), zero),
                                                          _mm_cmpgt_epi8(_mm_loadu_si128(q + 1), zero)),
                                            _mm_and_si128(_mm_cmpgt_epi8(_mm_loadu_si128(q + 2), zero),
                                                          _mm_cmpgt_epi8(_mm_loadu_si128(q + 3), zero)));
        if (_mm_movemask_epi8(plain) != 0xFFFF) break;
        p += 64;
    }
    while (end - p >= 16) {
        const int other =
            ~_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), zero));
        if ((other & 0xFFFF) != 0) return p + std::countr_zero(unsigned(other));
        p += 16;
    }
    while (p < end && int8_t(*p) > 0) ++p;
    return p;
}
// The same, 256 bytes a step, where the processor has AVX-512BW.
__attribute__((target("avx512f,avx512bw"))) const char* SkipAsciiAvx512(const char* p, const char* end) {
    const __m512i zero = _mm512_setzero_si512();
    while (end - p >= 256) {
        const uint64_t plain = _mm512_cmpgt_epi8_mask(_mm512_loadu_si512(p), zero) &
                               _mm512_cmpgt_epi8_mask(_mm512_loadu_si512(p + 64), zero) &
                               _mm512_cmpgt_epi8_mask(_mm512_loadu_si512(p + 128), zero) &
                               _mm512_cmpgt_epi8_mask(_mm512_loadu_si512(p + 192), zero);
        if (plain != ~uint64_t(0)) break;
        p += 256;
    }
    return SkipAsciiSse2(p, end);
}
const char* SkipAscii(const char* p, const char* end) {
    return UseAvx512() ? SkipAsciiAvx512(p, end) : SkipAsciiSse2(p, end);
}

// Continuation bytes are the ones below -64 read as signed bytes. Each lane of the byte counters takes
// at most 255 words before the counters are summed into 64 bits.
int64_t CountContinuationSse2(const char* p, const char* end) {
    const __m128i below = _mm_set1_epi8(-64);
    int64_t total = 0;
    while (end - p >= 16) {
        const int64_t words = (end - p) / 16 < 255 ? (end - p) / 16 : 255;
        __m128i counts = _mm_setzero_si128();
        for (int64_t i = 0; i < words; ++i, p += 16)
            counts = _mm_sub_epi8(counts, _mm_cmpgt_epi8(below, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        total += _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
    }
    for (; p < end; ++p) total += (uint8_t(*p) & 0xC0) == 0x80;
    return total;
}

__attribute__((target("avx2"))) int64_t CountContinuationAvx2(const char* p, const char* end) {
    const __m256i below = _mm256_set1_epi8(-64);
    int64_t total = 0;
    // Two counters a step, so that the adds of one word need not wait for the other's.
    while (end - p >= 64) {
        const int64_t steps = (end - p) / 64 < 255 ? (end - p) / 64 : 255;
        __m256i a = _mm256_setzero_si256();
        __m256i b = _mm256_setzero_si256();
        for (int64_t i = 0; i < steps; ++i, p += 64) {
            const __m256i* q = reinterpret_cast<const __m256i*>(p);
            a = _mm256_sub_epi8(a, _mm256_cmpgt_epi8(below, _mm256_loadu_si256(q)));
            b = _mm256_sub_epi8(b, _mm256_cmpgt_epi8(below, _mm256_loadu_si256(q + 1)));
        }
        const __m256i sums = _mm256_add_epi64(_mm256_sad_epu8(a, _mm256_setzero_si256()),
                                              _mm256_sad_epu8(b, _mm256_setzero_si256()));
        const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        total += _mm_cvtsi128_si64(half) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(half, half));
    }
    return total + CountContinuationSse2(p, end);
}
__attribute__((target("avx2,popcnt"))) const char* FindByteCountingAvx2(const char* p, const char* end, char b,
                                                                         int64_t* continuation) {
    const __m256i wanted = _mm256_set1_epi8(b);
    const __m256i below = _mm256_set1_epi8(-64);
    int64_t total = 0;
    const char* hit = nullptr;
    while (hit == nullptr && end - p >= 64) {
        const int64_t steps = (end - p) / 64 < 255 ? (end - p) / 64 : 255;
        __m256i a = _mm256_setzero_si256();
        __m256i c = _mm256_setzero_si256();
        for (int64_t i = 0; i < steps; ++i, p += 64) {
            const __m256i* q = reinterpret_cast<const __m256i*>(p);
            const __m256i v0 = _mm256_loadu_si256(q);
            const __m256i v1 = _mm256_loadu_si256(q + 1);
            const __m256i found = _mm256_or_si256(_mm256_cmpeq_epi8(v0, wanted), _mm256_cmpeq_epi8(v1, wanted));
            if (_mm256_movemask_epi8(found) != 0) {
                // The continuation bytes of this block before the byte found, by their bits.
                const uint64_t at = uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v0, wanted))) |
                                    uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v1, wanted)))) << 32;
                const uint64_t marks = uint32_t(_mm256_movemask_epi8(_mm256_cmpgt_epi8(below, v0))) |
                                       uint64_t(uint32_t(_mm256_movemask_epi8(_mm256_cmpgt_epi8(below, v1)))) << 32;
                const int offset = __builtin_ctzll(at);
                total += __builtin_popcountll(marks & ((uint64_t(1) << offset) - 1));
                hit = p + offset;
                break;
            }
            a = _mm256_sub_epi8(a, _mm256_cmpgt_epi8(below, v0));
            c = _mm256_sub_epi8(c, _mm256_cmpgt_epi8(below, v1));
        }
        const __m256i sums = _mm256_add_epi64(_mm256_sad_epu8(a, _mm256_setzero_si256()),
                                              _mm256_sad_epu8(c, _mm256_setzero_si256()));
        const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        total += _mm_cvtsi128_si64(half) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(half, half));
    }
    if (hit == nullptr) {
        hit = static_cast<const char*>(memchr(p, b, size_t(end - p)));
        total += CountContinuationSse2(p, hit != nullptr ? hit : end);
    }
    *continuation += total;
    return hit;
}

// The same two with 64-byte words where the processor has AVX-512BW: a compare gives a mask and the
// counters add one under it, so a step covers twice the bytes for about the same work (the search
// and count of 1 MB took about 0.8 of the 32-byte code's time). What is left short of two words
// goes to the 32-byte code (every processor with AVX-512BW has AVX2).
// The sum of two sets of byte counters. (Through memory: the reduction in GCC 12's header trips its
// own uninitialised-use warning, and this runs once per 32 KB.)
__attribute__((target("avx512f,avx512bw"))) int64_t SumByteCounters512(__m512i a, __m512i c) {
    alignas(64) int64_t lanes[8];
    _mm512_store_si512(lanes, _mm512_add_epi64(_mm512_sad_epu8(a, _mm512_setzero_si512()),
                                               _mm512_sad_epu8(c, _mm512_setzero_si512())));
    int64_t total = 0;
    for (const int64_t lane : lanes) total += lane;
    return total;
}
__attribute__((target("avx512f,avx512bw"))) int64_t CountContinuationAvx512(const char* p, const char* end) {
    const __m512i below = _mm512_set1_epi8(-64);
    const __m512i one = _mm512_set1_epi8(1);
    int64_t total = 0;
    while (end - p >= 128) {
        const int64_t steps = (end - p) / 128 < 255 ? (end - p) / 128 : 255;
        __m512i a = _mm512_setzero_si512();
        __m512i c = _mm512_setzero_si512();
        for (int64_t i = 0; i < steps; ++i, p += 128) {
            a = _mm512_mask_add_epi8(a, _mm512_cmplt_epi8_mask(_mm512_loadu_si512(p), below), a, one);
            c = _mm512_mask_add_epi8(c, _mm512_cmplt_epi8_mask(_mm512_loadu_si512(p + 64), below), c, one);
        }
        total += SumByteCounters512(a, c);
    }
    return total + CountContinuationAvx2(p, end);
}
__attribute__((target("avx512f,avx512bw,popcnt"))) const char*
FindByteCountingAvx512(const char* p, const char* end, char b, int64_t* continuation) {
    const __m512i wanted = _mm512_set1_epi8(b);
    const __m512i below = _mm512_set1_epi8(-64);
    const __m512i one = _mm512_set1_epi8(1);
    int64_t total = 0;
    const char* hit = nullptr;
    // The bytes up to the next 64-byte boundary first, by a masked load that reads none beyond them:
    // the words after it then never span two cache lines.
    const int head = int(-reinterpret_cast<uintptr_t>(p) & 63);
    if (head != 0 && end - p >= 128) {
        const __mmask64 in = (uint64_t(1) << head) - 1;
        const __m512i v = _mm512_maskz_loadu_epi8(in, p);
        const __mmask64 found = _mm512_mask_cmpeq_epi8_mask(in, v, wanted);
        const __mmask64 marks = _mm512_mask_cmplt_epi8_mask(in, v, below);
        if (found != 0) {
            *continuation += __builtin_popcountll(marks & ((uint64_t(1) << __builtin_ctzll(found)) - 1));
            return p + __builtin_ctzll(found);
        }
        total += __builtin_popcountll(marks);
        p += head;
    }
    while (hit == nullptr && end - p >= 128) {
        const int64_t steps = (end - p) / 128 < 255 ? (end - p) / 128 : 255;
        __m512i a = _mm512_setzero_si512();
        __m512i c = _mm512_setzero_si512();
        for (int64_t i = 0; i < steps; ++i, p += 128) {
            const __m512i v0 = _mm512_loadu_si512(p);
            const __m512i v1 = _mm512_loadu_si512(p + 64);
            const __mmask64 found0 = _mm512_cmpeq_epi8_mask(v0, wanted);
            const __mmask64 found1 = _mm512_cmpeq_epi8_mask(v1, wanted);
            const __mmask64 marks0 = _mm512_cmplt_epi8_mask(v0, below);
            const __mmask64 marks1 = _mm512_cmplt_epi8_mask(v1, below);
            if ((found0 | found1) != 0) {
                // The continuation bytes of these two words before the byte found, by their bits.
                if (found0 != 0) {
                    const int offset = __builtin_ctzll(found0);
                    total += __builtin_popcountll(marks0 & ((uint64_t(1) << offset) - 1));
                    hit = p + offset;
                } else {
                    const int offset = __builtin_ctzll(found1);
                    total += __builtin_popcountll(marks0) +
                             __builtin_popcountll(marks1 & ((uint64_t(1) << offset) - 1));
                    hit = p + 64 + offset;
                }
                break;
            }
            a = _mm512_mask_add_epi8(a, marks0, a, one);
            c = _mm512_mask_add_epi8(c, marks1, c, one);
        }
        total += SumByteCounters512(a, c);
    }
    *continuation += total;
    return hit != nullptr ? hit : FindByteCountingAvx2(p, end, b, continuation);
}
#else
const char* SkipAscii(const char* p, const char* end) {
    // A word holds a NUL or a byte at or above 0x80 when one of its bytes has bit 7 set or becomes
    // one that has by taking one away.
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    while (end - p >= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        if (((w | (w - kOnes)) & kHighBits) != 0) break;
        p += 8;
    }
    while (p < end && int8_t(*p) > 0) ++p;
    return p;
}
#endif

} // namespace

Utf8TextClass Utf8_Classify(const char* p, const char* end) {
    int64_t sequences = 0;
    return Utf8_ClassifyCounting(p, end, &sequences);
}

Utf8TextClass Utf8_ClassifyCounting(const char* p, const char* end, int64_t* sequences) {
    const char* const begin = p;
    // The ASCII before the first other byte is read once for both a NUL and the high bit; the rest
    // is searched for a NUL on its own, since the stepping below takes a NUL for ASCII.
    p = SkipAscii(p, end);
    if (p == end) {
        *sequences = end - begin;
        return UTF8_TEXT_ASCII;
    }
    if (*p == '\0' || memchr(p, '\0', size_t(end - p)) != nullptr) return UTF8_TEXT_OTHER;
    // Everything before p is ASCII, so p starts a sequence: whole words while they keep the form,
    // then sequence by sequence, owing the continuation bytes the last sequence counted still has.
    int64_t count = p - begin;
    int64_t owed = 0;
    if (end - p >= 8) {
        const WordRun run = PassWords(p, end, -1);
        p = run.p;
        owed = std::popcount(run.carry);
        count += run.count;
    }
    for (; p < end; ++p) {
        const bool continuation = (uint8_t(*p) & 0xC0) == 0x80;
        if (continuation != (owed > 0)) return UTF8_TEXT_OTHER;
        owed = continuation ? owed - 1 : LeadLength(uint8_t(*p)) - 1;
        count += continuation ? 0 : 1;
    }
    if (owed != 0) return UTF8_TEXT_OTHER;
    *sequences = count;
    return UTF8_TEXT_WELL_FORMED;
}

int64_t Utf8_CountContinuation(const char* p, const char* end) {
#if defined(__SSE2__)
    if (UseAvx512()) return CountContinuationAvx512(p, end);
    return UseAvx2() ? CountContinuationAvx2(p, end) : CountContinuationSse2(p, end);
#else
    int64_t total = 0;
    for (; p < end; ++p) total += (uint8_t(*p) & 0xC0) == 0x80;
    return total;
#endif
}

const char* Utf8_FindByteCounting(const char* p, const char* end, char b, int64_t* continuation) {
#if defined(__SSE2__)
    if (UseAvx512()) return FindByteCountingAvx512(p, end, b, continuation);
    if (UseAvx2()) return FindByteCountingAvx2(p, end, b, continuation);
#endif
    // Two passes where one cannot do both.
    const char* hit = static_cast<const char*>(memchr(p, b, size_t(end - p)));
    *continuation += Utf8_CountContinuation(p, hit != nullptr ? hit : end);
    return hit;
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
        // One bit at the top of each continuation byte: moved to the bottom, a multiply sums them
        // into the top byte (no popcount call where the target has no instruction for it).
        const uint64_t marks = (w & ~(w << 1) & 0x8080808080808080ull) >> 7;
        continuation += int64_t((marks * 0x0101010101010101ull) >> 56);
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
