#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "Files/Base/NumberCast.h"

namespace number_cast_test {
namespace {

uint32_t Bits(float f) {
    uint32_t b = 0;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr float kFloatInf = std::numeric_limits<float>::infinity();

// The processor's results: truncation toward zero, INT64_MIN / INT32_MIN ("integer indefinite") for
// NaN and anything that does not fit, and IEEE 754 rounding to nearest (ties to even) for floats.
TEST(NumberCast, EveryConversionGivesTheProcessorsResult) {
    struct Case {
        double in;
        int64_t asInt64;
        int32_t asInt32;
        float asFloat;
    };
    const Case cases[] = {
        {0.0, 0, 0, 0.0f},
        {-0.0, 0, 0, -0.0f},
        {1.9, 1, 1, 1.9f},
        {-1.9, -1, -1, -1.9f},
        {0x1.000001p0, 1, 1, 1.0f},          // a tie rounds to the even neighbour
        {0x1.000003p0, 1, 1, 0x1.000004p0f}, // a tie rounds to the even neighbour, upwards
        {2147483647.9, 2147483647, INT32_MAX, 2147483648.0f},
        {2147483648.0, 2147483648, INT32_MIN, 2147483648.0f},
        {-2147483648.9, -2147483648, INT32_MIN, -2147483648.0f},
        {-2147483649.0, -2147483649, INT32_MIN, -2147483648.0f},
        {0x1.fffffffffffffp62, 0x7FFFFFFFFFFFFC00, INT32_MIN, 0x1p63f},
        {0x1p63, INT64_MIN, INT32_MIN, 0x1p63f},
        {-0x1p63, INT64_MIN, INT32_MIN, -0x1p63f},
        {-0x1.0000000000001p63, INT64_MIN, INT32_MIN, -0x1p63f},
        {double(FLT_MAX), INT64_MIN, INT32_MIN, FLT_MAX},
        {0x1.fffffefffffffp127, INT64_MIN, INT32_MIN, FLT_MAX}, // just under half a unit above
        {0x1.ffffffp127, INT64_MIN, INT32_MIN, kFloatInf},      // half a unit above: the tie overflows
        {-0x1.ffffffp127, INT64_MIN, INT32_MIN, -kFloatInf},
        {1e300, INT64_MIN, INT32_MIN, kFloatInf},
        {-1e300, INT64_MIN, INT32_MIN, -kFloatInf},
        {1e-50, 0, 0, 0.0f},
        {-1e-50, 0, 0, -0.0f},
        {kInf, INT64_MIN, INT32_MIN, kFloatInf},
        {-kInf, INT64_MIN, INT32_MIN, -kFloatInf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hexfloat << c.in);
        EXPECT_EQ(Double_TruncToInt64(c.in), c.asInt64);
        EXPECT_EQ(Double_TruncToInt32(c.in), c.asInt32);
        EXPECT_EQ(Bits(Double_ToFloat(c.in)), Bits(c.asFloat)) << std::hexfloat << Double_ToFloat(c.in);
    }
}

TEST(NumberCast, NaNGivesTheIndefiniteIntegersAndStaysNaN) {
    for (const double nan : {kNaN, -kNaN}) {
        EXPECT_EQ(Double_TruncToInt64(nan), INT64_MIN);
        EXPECT_EQ(Double_TruncToInt32(nan), INT32_MIN);
        EXPECT_TRUE(std::isnan(Double_ToFloat(nan)));
    }
}

} // namespace
} // namespace number_cast_test
