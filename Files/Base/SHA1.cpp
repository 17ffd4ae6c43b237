#include "Files/Base/SHA1.h"

#include <bit>
#include <algorithm>
#include <cstring>

namespace {

// One round: the five working variables rotate through the macro arguments instead of being moved.
#define SHA1_ROUND(a, b, c, d, e, f, k, w)                                                                   \
    e += std::rotl(a, 5) + (f) + (k) + (w);                                                                  \
    b = std::rotl(b, 30);

void Compress(uint32_t h[5], const uint8_t* block) {
    uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = uint32_t(block[4 * t]) << 24 | uint32_t(block[4 * t + 1]) << 16 |
               uint32_t(block[4 * t + 2]) << 8 | uint32_t(block[4 * t + 3]);
    for (int t = 16; t < 80; ++t) w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 20; t += 5) {
        SHA1_ROUND(a, b, c, d, e, d ^ (b & (c ^ d)), 0x5A827999u, w[t])
        SHA1_ROUND(e, a, b, c, d, c ^ (a & (b ^ c)), 0x5A827999u, w[t + 1])
        SHA1_ROUND(d, e, a, b, c, b ^ (e & (a ^ b)), 0x5A827999u, w[t + 2])
        SHA1_ROUND(c, d, e, a, b, a ^ (d & (e ^ a)), 0x5A827999u, w[t + 3])
        SHA1_ROUND(b, c, d, e, a, e ^ (c & (d ^ e)), 0x5A827999u, w[t + 4])
    }
    for (int t = 20; t < 40; t += 5) {
        SHA1_ROUND(a, b, c, d, e, b ^ c ^ d, 0x6ED9EBA1u, w[t])
        SHA1_ROUND(e, a, b, c, d, a ^ b ^ c, 0x6ED9EBA1u, w[t + 1])
        SHA1_ROUND(d, e, a, b, c, e ^ a ^ b, 0x6ED9EBA1u, w[t + 2])
        SHA1_ROUND(c, d, e, a, b, d ^ e ^ a, 0x6ED9EBA1u, w[t + 3])
        SHA1_ROUND(b, c, d, e, a, c ^ d ^ e, 0x6ED9EBA1u, w[t + 4])
    }
    for (int t = 40; t < 60; t += 5) {
        SHA1_ROUND(a, b, c, d, e, (b & c) | (d & (b | c)), 0x8F1BBCDCu, w[t])
        SHA1_ROUND(e, a, b, c, d, (a & b) | (c & (a | b)), 0x8F1BBCDCu, w[t + 1])
        SHA1_ROUND(d, e, a, b, c, (e & a) | (b & (e | a)), 0x8F1BBCDCu, w[t + 2])
        SHA1_ROUND(c, d, e, a, b, (d & e) | (a & (d | e)), 0x8F1BBCDCu, w[t + 3])
        SHA1_ROUND(b, c, d, e, a, (c & d) | (e & (c | d)), 0x8F1BBCDCu, w[t + 4])
    }
    for (int t = 60; t < 80; t += 5) {
        SHA1_ROUND(a, b, c, d, e, b ^ c ^ d, 0xCA62C1D6u, w[t])
        SHA1_ROUND(e, a, b, c, d, a ^ b ^ c, 0xCA62C1D6u, w[t + 1])
        SHA1_ROUND(d, e, a, b, c, e ^ a ^ b, 0xCA62C1D6u, w[t + 2])
        SHA1_ROUND(c, d, e, a, b, d ^ e ^ a, 0xCA62C1D6u, w[t + 3])
        SHA1_ROUND(b, c, d, e, a, c ^ d ^ e, 0xCA62C1D6u, w[t + 4])
    }

    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

#undef SHA1_ROUND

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
    Compress(ctx->hash, ctx->block);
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
            Compress(ctx->hash, in);
            in += 64;
            n -= 64;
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
