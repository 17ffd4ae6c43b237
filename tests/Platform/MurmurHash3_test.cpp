/*
 * Checks the 32-bit hash against fixed expected values, then against itself with the same bytes at
 * another address, and last against HashCString, the form that takes a text without a length. The
 * tests share no state and can run in any order.
 */
#include <string>

#include <gtest/gtest.h>

#include "Platform/Hash.h"
#include "Platform/MurmurHash3.h"

TEST(MurmurHash3, MatchesPublishedVectors) {
    struct Case {
        // A string, not a char pointer: the row of four zero bytes needs a stored length, as a
        // plain literal would end at its first zero.
        std::string data;
        uint32_t seed;
        uint32_t expected;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"", 1, 0x514E28B7u},
        {"", 0xFFFFFFFFu, 0x81F16F39u},
        {std::string("\0\0\0\0", 4), 0, 0x2362F9DEu},
        {"\xFF\xFF\xFF\xFF", 0, 0x76293B50u},
        {"\x21\x43\x65\x87", 0, 0xF55B516Bu},
        {"\x21\x43\x65\x87", 0x5082EDEEu, 0x2362F9DEu},
        {"\x21\x43\x65", 0, 0x7E4A8634u}, // 3-byte tail
        {"\x21\x43", 0, 0xA0F7B07Au},     // 2-byte tail
        {"\x21", 0, 0x72661CF4u},         // 1-byte tail
        {"aaaa", 0x9747B28Cu, 0x5A97808Au},
        {"aaa", 0x9747B28Cu, 0x283E0130u},
        {"aa", 0x9747B28Cu, 0x5D211726u},
        {"a", 0x9747B28Cu, 0x7FA09EA6u},
        {"abcd", 0x9747B28Cu, 0xF0478627u},
        {"abc", 0x9747B28Cu, 0xC84A62DDu},
        {"ab", 0x9747B28Cu, 0x74875592u},
        {"Hello, world!", 0x9747B28Cu, 0x24884CBAu},
        {"The quick brown fox jumps over the lazy dog", 0x9747B28Cu, 0x2FA826CDu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MurmurHash3_x86_32(c.data.data(), static_cast<uint32_t>(c.data.size()), c.seed), c.expected)
            << "length " << c.data.size() << " seed " << c.seed;
    }
}

TEST(MurmurHash3, ReadsBlocksAtAnyAlignment) {
    const char text[] = "xxxThe quick brown fox";
    alignas(4) char aligned[sizeof text];
    // Copies 23 - 3 = 20 bytes, the 19 letters and their terminator. Lengths 0 to 19 thus stay
    // inside the letters and reach up to four whole blocks with tails of 0 to 3 bytes.
    std::memcpy(aligned, text + 3, sizeof text - 3);
    for (uint32_t len = 0; len <= 19; ++len)
        EXPECT_EQ(MurmurHash3_x86_32(text + 3, len, 7), MurmurHash3_x86_32(aligned, len, 7)) << len;
}

TEST(MurmurHash3, TextHashIsSeedZeroOverTheBytesWithoutTerminator) {
    EXPECT_EQ(HashCString("Hello, world!"), MurmurHash3_x86_32("Hello, world!", 13, 0));
    EXPECT_EQ(HashCString(""), 0u);
}
