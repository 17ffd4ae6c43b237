/*
 * Compares the CRC-32 functions with a known check value and with a simple loop over the shared
 * CRC32Table. The table is built before each test, since both the loop and the table check depend
 * on it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Files/Base/CRC32.h"

namespace {

// The table-driven byte-at-a-time CRC, written independently of the zlib-backed functions.
uint32_t TableCrc(const uint8_t* p, size_t n, uint32_t crc) {
    // The low byte of the running value, mixed with the next input byte, picks the table entry;
    // the other 24 bits move down.
    for (size_t i = 0; i < n; ++i) crc = (crc >> 8) ^ CRC32Table[(crc ^ p[i]) & 0xFF];
    return crc;
}

class CRC32Test : public ::testing::Test {
protected:
    void SetUp() override { CRC32_BuildTable(); }
};

TEST_F(CRC32Test, CheckValueAndEmptyInputs) {
    // No final inversion is applied: this is the complement of the customary check value
    // 0xCBF43926. The same rule makes an empty input return the starting value 0xFFFFFFFF.
    EXPECT_EQ(CRC32_Buffer("123456789", 9), 0x340BC6D9u);
    EXPECT_EQ(CRC32_String("123456789"), 0x340BC6D9u);
    EXPECT_EQ(CRC32_StringNoCheck("123456789"), 0x340BC6D9u);
    EXPECT_EQ(CRC32_Buffer("x", 0), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_Buffer("x", -5), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_String(nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_String(""), 0xFFFFFFFFu);
    EXPECT_EQ(CRC32_Update("abc", 0, 0x1234u), 0x1234u);
    EXPECT_EQ(CRC32_StringUpdate(nullptr, 0x1234u), 0x1234u);
}

TEST_F(CRC32Test, OddAndEvenLengthsAndChainsMatchTheTable) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(1000);
    for (auto& b : data) b = uint8_t(rng());
    // Takes each length from 1 to 20, then steps by 37 (57, 94 and on to 279), which alternates
    // odd and even lengths.
    for (size_t n = 1; n <= 300; n += (n < 20 ? 1 : 37)) {
        const uint32_t expected = TableCrc(data.data(), n, 0xFFFFFFFFu);
        EXPECT_EQ(CRC32_Buffer(data.data(), int32_t(n)), expected) << n;
        // The same bytes in random pieces through CRC32_Update.
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t at = 0; at < n;) {
            const size_t piece = std::min<size_t>(n - at, 1 + rng() % 9);
            crc = CRC32_Update(data.data() + at, int32_t(piece), crc);
            at += piece;
        }
        EXPECT_EQ(crc, expected) << n;
    }
    // A result can be passed straight back in as the starting value, because it was never
    // inverted.
    EXPECT_EQ(CRC32_StringUpdate("56789", CRC32_String("1234")), 0x340BC6D9u);
}

TEST_F(CRC32Test, IntegersAreTheirLittleEndianBytes) {
    for (uint64_t v : {0ull, 1ull, 0x12345678ull, 0xFFFFFFFFull, 0x0123456789ABCDEFull, ~0ull}) {
        const uint8_t b4[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        EXPECT_EQ(CRC32_Int32(uint32_t(v)), TableCrc(b4, 4, 0xFFFFFFFFu)) << v;
        uint8_t b8[8];
        for (int i = 0; i < 8; ++i) b8[i] = uint8_t(v >> (8 * i));
        EXPECT_EQ(CRC32_Int64(v), TableCrc(b8, 8, 0xFFFFFFFFu)) << v;
    }
}

TEST_F(CRC32Test, VerifyTableNoticesADamagedEntry) {
    EXPECT_TRUE(CRC32_VerifyTable());
    EXPECT_EQ(CRC32Table[1], 0x77073096u);
    EXPECT_EQ(CRC32Table[255], 0x2D02EF8Du);
    const uint32_t saved = CRC32Table[200];
    CRC32Table[200] ^= 4;
    EXPECT_FALSE(CRC32_VerifyTable());
    // The table is global, so the flipped bit must be undone before other code uses it.
    CRC32Table[200] = saved;
    EXPECT_TRUE(CRC32_VerifyTable());
}

} // namespace
