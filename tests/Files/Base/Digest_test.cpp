#include <gtest/gtest.h>

#include <cstdio>
#include <openssl/evp.h>
#include <random>
#include <string>
#include <vector>

#include "Files/Base/MD5.h"
#include "Files/Base/SHA1.h"

namespace {

std::string Hex(const uint8_t* p, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

std::string Oracle(const EVP_MD* md, const std::vector<uint8_t>& m) {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(m.data(), m.size(), out, &n, md, nullptr);
    return Hex(out, n);
}

// Feeds the message in the given piece sizes (cycled); 0 means all at once.
std::string OurMD5(const std::vector<uint8_t>& m, const std::vector<size_t>& pieces) {
    MD5Context ctx;
    MD5_Init(&ctx);
    size_t at = 0, k = 0;
    while (at < m.size()) {
        size_t piece = pieces.empty() ? m.size() : std::min(pieces[k++ % pieces.size()], m.size() - at);
        MD5_Update(&ctx, m.data() + at, uint32_t(piece));
        at += piece;
    }
    MD5_Final(&ctx);
    return Hex(ctx.digest, 16);
}

// Digest as users print it: five "%08x" groups of the context's words.
std::string OurSHA1(const std::vector<uint8_t>& m, const std::vector<size_t>& pieces) {
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    size_t at = 0, k = 0;
    while (at < m.size()) {
        size_t piece = pieces.empty() ? m.size() : std::min(pieces[k++ % pieces.size()], m.size() - at);
        SHA1_Input(&ctx, m.data() + at, uint32_t(piece));
        at += piece;
    }
    if (!SHA1_Result(&ctx)) return "corrupted";
    char text[41];
    snprintf(text, sizeof text, "%08x%08x%08x%08x%08x", ctx.hash[0], ctx.hash[1], ctx.hash[2], ctx.hash[3],
             ctx.hash[4]);
    return text;
}

std::vector<uint8_t> Message(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> m(n);
    for (auto& b : m) b = uint8_t(rng());
    return m;
}

TEST(Digest, PublishedVectors) {
    const std::vector<uint8_t> empty, abc{'a', 'b', 'c'};
    EXPECT_EQ(OurMD5(empty, {}), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(OurMD5(abc, {}), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(OurSHA1(empty, {}), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(OurSHA1(abc, {}), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Digest, AgreeWithLibcryptoAcrossBlockBoundaries) {
    // 55 bytes pad within one block, 56 need a second; 63, 64, 65 and 119-121 straddle the block size.
    const std::vector<std::vector<size_t>> feeds = {{}, {1}, {7, 64, 3}, {63, 2}};
    for (size_t n :
         {size_t(0), size_t(1), size_t(3), size_t(55), size_t(56), size_t(57), size_t(63), size_t(64),
          size_t(65), size_t(119), size_t(120), size_t(121), size_t(1000), size_t(1 << 20)}) {
        const std::vector<uint8_t> m = Message(n, unsigned(n));
        const std::string md5 = Oracle(EVP_md5(), m), sha1 = Oracle(EVP_sha1(), m);
        for (const auto& feed : feeds) {
            if (n == (1u << 20) && !feed.empty() && feed[0] == 1) continue; // one byte at a time: slow
            EXPECT_EQ(OurMD5(m, feed), md5) << n;
            EXPECT_EQ(OurSHA1(m, feed), sha1) << n;
        }
    }
}

TEST(Digest, SHA1AgreesWithLibcryptoForEveryShortLengthAndLongMessages) {
    // Every length through two blocks and a bit, then messages of several MiB whose whole blocks go
    // through the compression in one run, with and without a partial block before and after them.
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 130; ++n) lengths.push_back(n);
    for (size_t n : {size_t(3) << 20, (size_t(3) << 20) + 37, (size_t(5) << 20) - 1}) lengths.push_back(n);
    const std::vector<std::vector<size_t>> feeds = {{}, {13, 4096}, {64}};
    for (size_t n : lengths) {
        const std::vector<uint8_t> m = Message(n, unsigned(n) + 77);
        const std::string expected = Oracle(EVP_sha1(), m);
        for (const auto& feed : feeds) EXPECT_EQ(OurSHA1(m, feed), expected) << n << " in pieces of " << feed.size();
    }
}

TEST(Digest, MD5DigestIsTheStateLittleEndian) {
    MD5Context ctx;
    MD5_Init(&ctx);
    MD5_Update(&ctx, "abc", 3);
    MD5_Final(&ctx);
    EXPECT_EQ(ctx.digest[0], uint8_t(ctx.state[0]));
    EXPECT_EQ(ctx.digest[15], uint8_t(ctx.state[3] >> 24));
}

TEST(Digest, SHA1InputAfterResultCorruptsTheContext) {
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    SHA1_Input(&ctx, "abc", 3);
    ASSERT_TRUE(SHA1_Result(&ctx));
    const uint32_t first = ctx.hash[0];
    EXPECT_TRUE(SHA1_Result(&ctx)); // finishing again changes nothing
    EXPECT_EQ(ctx.hash[0], first);
    SHA1_Input(&ctx, "d", 1);
    EXPECT_TRUE(ctx.corrupted);
    EXPECT_FALSE(SHA1_Result(&ctx));
    SHA1_Input(&ctx, nullptr, 0); // nothing, still corrupted
    EXPECT_FALSE(SHA1_Result(&ctx));
    SHA1_Reset(&ctx);
    EXPECT_TRUE(SHA1_Result(&ctx));
}

TEST(Digest, SHA1MessageTooLongCorrupts) {
    SHA1Context ctx;
    SHA1_Reset(&ctx);
    ctx.lengthHigh = 0xFFFFFFFFu;
    ctx.lengthLow = 0xFFFFFFF0u; // two more bytes wrap the 64-bit bit count
    SHA1_Input(&ctx, "a", 1);
    EXPECT_FALSE(ctx.corrupted);
    SHA1_Input(&ctx, "b", 1);
    EXPECT_TRUE(ctx.corrupted);
    EXPECT_FALSE(SHA1_Result(&ctx));
}

} // namespace
