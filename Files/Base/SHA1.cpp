#include "Files/Base/SHA1.h"

#include <bit>
#include <algorithm>
#include <cstring>

namespace {

// Big-endian word i of the block; the compiler makes one load and a byte swap of it.
inline uint32_t LoadWord(const uint8_t* block, int i) {
    const uint8_t* p = block + 4 * i;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The message schedule lives in a ring of 16 words, extended as the rounds go. A schedule of 80 words
// computed first is slower: the compiler turns its loop into two-word vector steps whose loads wait
// on the stores just made.
#define SHA1_W(i) w[(i) & 15]
#define SHA1_NEXT(i)                                                                                         \
    (SHA1_W(i) = std::rotl(SHA1_W((i) + 13) ^ SHA1_W((i) + 8) ^ SHA1_W((i) + 2) ^ SHA1_W(i), 1))

// One round: the five working variables rotate through the macro arguments instead of being moved.
// The round's own terms are added to e before a's rotation, which comes last off the chain.
#define SHA1_ROUND(a, b, c, d, e, f, k, word)                                                                \
    e += (word) + (k) + (f);                                                                                 \
    e += std::rotl(a, 5);                                                                                    \
    b = std::rotl(b, 30);

#define SHA1_F1(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
#define SHA1_F2(b, c, d) ((b) ^ (c) ^ (d))
// Majority: the two terms never share a set bit, so they may be added.
#define SHA1_F3(b, c, d) (((b) & (c)) + ((d) & ((b) ^ (c))))

#define SHA1_R0(a, b, c, d, e, i) SHA1_ROUND(a, b, c, d, e, SHA1_F1(b, c, d), 0x5A827999u, SHA1_W(i))
#define SHA1_R1(a, b, c, d, e, i) SHA1_ROUND(a, b, c, d, e, SHA1_F1(b, c, d), 0x5A827999u, SHA1_NEXT(i))
#define SHA1_R2(a, b, c, d, e, i) SHA1_ROUND(a, b, c, d, e, SHA1_F2(b, c, d), 0x6ED9EBA1u, SHA1_NEXT(i))
#define SHA1_R3(a, b, c, d, e, i) SHA1_ROUND(a, b, c, d, e, SHA1_F3(b, c, d), 0x8F1BBCDCu, SHA1_NEXT(i))
#define SHA1_R4(a, b, c, d, e, i) SHA1_ROUND(a, b, c, d, e, SHA1_F2(b, c, d), 0xCA62C1D6u, SHA1_NEXT(i))

// Five rounds of one kind starting at round i, after which the variables are back in their places.
#define SHA1_FIVE(R, i)                                                                                      \
    R(a, b, c, d, e, (i))                                                                                    \
    R(e, a, b, c, d, (i) + 1)                                                                                \
    R(d, e, a, b, c, (i) + 2)                                                                                \
    R(c, d, e, a, b, (i) + 3)                                                                                \
    R(b, c, d, e, a, (i) + 4)

// The compression of blocks 64-byte blocks, all rounds written out.
void Compress(uint32_t h[5], const uint8_t* data, size_t blocks) {
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[16];
        for (int t = 0; t < 16; ++t) w[t] = LoadWord(data, t);
        const uint32_t a0 = a, b0 = b, c0 = c, d0 = d, e0 = e;

        SHA1_FIVE(SHA1_R0, 0)
        SHA1_FIVE(SHA1_R0, 5)
        SHA1_FIVE(SHA1_R0, 10)
        SHA1_R0(a, b, c, d, e, 15)
        SHA1_R1(e, a, b, c, d, 16)
        SHA1_R1(d, e, a, b, c, 17)
        SHA1_R1(c, d, e, a, b, 18)
        SHA1_R1(b, c, d, e, a, 19)

        SHA1_FIVE(SHA1_R2, 20)
        SHA1_FIVE(SHA1_R2, 25)
        SHA1_FIVE(SHA1_R2, 30)
        SHA1_FIVE(SHA1_R2, 35)

        SHA1_FIVE(SHA1_R3, 40)
        SHA1_FIVE(SHA1_R3, 45)
        SHA1_FIVE(SHA1_R3, 50)
        SHA1_FIVE(SHA1_R3, 55)

        SHA1_FIVE(SHA1_R4, 60)
        SHA1_FIVE(SHA1_R4, 65)
        SHA1_FIVE(SHA1_R4, 70)
        SHA1_FIVE(SHA1_R4, 75)

        a += a0;
        b += b0;
        c += c0;
        d += d0;
        e += e0;
    }
    h[0] = a;
    h[1] = b;
    h[2] = c;
    h[3] = d;
    h[4] = e;
}

#undef SHA1_FIVE
#undef SHA1_R4
#undef SHA1_R3
#undef SHA1_R2
#undef SHA1_R1
#undef SHA1_R0
#undef SHA1_F3
#undef SHA1_F2
#undef SHA1_F1
#undef SHA1_ROUND
#undef SHA1_NEXT
#undef SHA1_W

} // namespace

void SHA1_Reset(SHA1Context* ctx) {
    ctx->hash[0] = 0x67452301;
    ctx->hash[1] = 0xEFCDAB89;
    ctx->hash[2] = 0x98BADCFE;
    ctx->hash[3] = 0x10325476;
    ctx->hash[4] = 0xC3D2E1F0;
    ctx->lengthLow = ctx->lengthHigh = 0;
    ctx->blockIndex = 0;
    ctx->computed = 0;
    ctx->corrupted = 0;
}

void SHA1_ProcessBlock(SHA1Context* ctx) {
    Compress(ctx->hash, ctx->block, 1);
    ctx->blockIndex = 0;
}

void SHA1_Input(SHA1Context* ctx, const void* bytes, uint32_t n) {
    if (n == 0 || bytes == nullptr) return;
    if (ctx->computed || ctx->corrupted) {
        ctx->corrupted = 1;
        return;
    }
    // The bit length is a 64-bit counter: a message that would overflow it is too long.
    const uint64_t bits = (uint64_t(ctx->lengthHigh) << 32 | ctx->lengthLow);
    const uint64_t added = uint64_t(n) * 8;
    if (bits + added < bits) {
        ctx->corrupted = 1;
        return;
    }
    ctx->lengthLow = uint32_t(bits + added);
    ctx->lengthHigh = uint32_t((bits + added) >> 32);

    const uint8_t* in = static_cast<const uint8_t*>(bytes);
    while (n > 0) {
        if (ctx->blockIndex == 0 && n >= 64) { // whole blocks straight from the input
            const uint32_t whole = n & ~63u;
            Compress(ctx->hash, in, whole / 64);
            in += whole;
            n -= whole;
            continue;
        }
        const uint32_t take = std::min<uint32_t>(n, 64 - uint32_t(ctx->blockIndex));
        memcpy(ctx->block + ctx->blockIndex, in, take);
        ctx->blockIndex += int32_t(take);
        in += take;
        n -= take;
        if (ctx->blockIndex == 64) SHA1_ProcessBlock(ctx);
    }
}

bool SHA1_Result(SHA1Context* ctx) {
    if (ctx->corrupted) return false;
    if (!ctx->computed) {
        int32_t i = ctx->blockIndex;
        ctx->block[i++] = 0x80;
        if (i > 56) {
            memset(ctx->block + i, 0, size_t(64 - i));
            SHA1_ProcessBlock(ctx);
            i = 0;
        }
        memset(ctx->block + i, 0, size_t(56 - i));
        for (int k = 0; k < 4; ++k) {
            ctx->block[56 + k] = uint8_t(ctx->lengthHigh >> (24 - 8 * k));
            ctx->block[60 + k] = uint8_t(ctx->lengthLow >> (24 - 8 * k));
        }
        SHA1_ProcessBlock(ctx);
        ctx->computed = 1;
    }
    return true;
}
