/*
 * Formats doubles through Dtoa_FormatShortest and compares the text with fixed expectations, then
 * reads random values back with strtod. Format owns the buffer and turns a null result into the
 * text "<null>", so success and refusal go through the same string comparison. The tables cover
 * layout, rounding and size limits, and the random loop checks that no bit of the value is lost.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "Files/Base/Dtoa.h"

namespace {

std::string Format(double d, int32_t n = 0, int32_t size = 256) {
    char buffer[512];
    char* end = Dtoa_FormatShortest(buffer, &d, n, size);
    if (end == nullptr) return "<null>";
    // EXPECT works here where ASSERT would not compile, because ASSERT returns without a value and
    // this function returns a string.
    EXPECT_EQ(end, buffer + strlen(buffer)) << "the result points at the terminating zero";
    return buffer;
}

struct Case {
    double value;
    const char* text;
};

TEST(Dtoa, ShortestTextsInPlainAndExponentialLayout) {
    // 1e21 turns exponential while 1.5e21 stays plain, so the switch depends on the number of
    // digits as well as on the magnitude. Zero keeps its sign, NaN does not.
    const Case cases[] = {
        {0.1, "0.1"},
        {1.0 / 3.0, "0.3333333333333333"},
        {100, "100"},
        {-2.5, "-2.5"},
        {123.456, "123.456"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {123456.789e15, "123456789000000000000"},
        {1.5e21, "1500000000000000000000"},
        {1.5e22, "1.5e+22"},
        {0.000001, "0.000001"},
        {0.0000015, "0.0000015"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {-1.5e-7, "-1.5e-7"},
        {5e-324, "5e-324"},
        {DBL_MAX, "1.7976931348623157e+308"},
        {-DBL_MAX, "-1.7976931348623157e+308"},
        {0.0, "0"},
        {-0.0, "-0"},
        {NAN, "NaN"},
        {-NAN, "NaN"},
        {INFINITY, "Infinity"},
        {-INFINITY, "-Infinity"},
    };
    for (const Case& c : cases) EXPECT_EQ(Format(c.value), c.text) << c.text;
}

TEST(Dtoa, PrecisionRoundsCorrectlyAndDropsTrailingZeros) {
    // The precision counts significant digits, not decimals: 123456 at 2 becomes 12 and is filled
    // up with zeros to 120000.
    const struct {
        double value;
        int32_t n;
        const char* text;
    } cases[] = {
        {1.0 / 3.0, 3, "0.333"}, {2.0 / 3.0, 3, "0.667"},
        {0.125, 2, "0.12"}, // an exact tie goes to even
        {1.5, 5, "1.5"},         {123456, 2, "120000"},
        {9.99, 2, "10"},         {0.1, 30, "0.100000000000000005551115123126"},
        {1e21, 1, "1e+21"},
    };
    for (const auto& c : cases) EXPECT_EQ(Format(c.value, c.n, 512), c.text) << c.text;
}

TEST(Dtoa, BufferTooSmallGivesNull) {
    EXPECT_EQ(Format(1.0, 0, 9), "<null>");
    EXPECT_EQ(Format(1.0, 0, 10), "1");
    EXPECT_EQ(Format(1.0, 20, 29), "<null>"); // needs n + 10
    // Fits the minimum size but not the text: 21 digits need 22 bytes.
    EXPECT_EQ(Format(1e20, 0, 12), "<null>");
    EXPECT_EQ(Format(1e20, 0, 22), "100000000000000000000");
    EXPECT_EQ(Format(-1.7976931348623157e308, 0, 24), "<null>");
    // The text has 24 characters, so with the terminating zero 25 bytes is the smallest size that
    // works.
    EXPECT_EQ(Format(-1.7976931348623157e308, 0, 25), "-1.7976931348623157e+308");
}

TEST(Dtoa, RandomDoublesReadBackToTheSameBits) {
    std::mt19937_64 random(12345);
    char buffer[256];
    for (int i = 0; i < 100000; ++i) {
        uint64_t bits = random();
        double d;
        memcpy(&d, &bits, sizeof d);
        // Infinities and NaN are skipped because the text "NaN" carries no payload bits to read
        // back.
        if (!std::isfinite(d)) continue;
        ASSERT_NE(Dtoa_FormatShortest(buffer, &d, 0, int32_t(sizeof buffer)), nullptr);
        double back = strtod(buffer, nullptr);
        uint64_t backBits;
        memcpy(&backBits, &back, sizeof back);
        // Comparing bits instead of values also catches a lost sign on zero.
        ASSERT_EQ(backBits, bits) << buffer;
    }
}

} // namespace
