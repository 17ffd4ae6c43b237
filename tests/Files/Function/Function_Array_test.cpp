// The offset and length rule shared by the array and string builtins.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Files/Function/Function_Array.h"

namespace function_array_test {

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Keeps the order of the visits, so a backward range such as 2, 1, 0 does not compare equal to 0,
// 1, 2.
std::vector<int64_t> Visited(int64_t n, double offset, double length) {
    const ArrayRange r = ArrayRange_Resolve(n, offset, length);
    std::vector<int64_t> indices;
    // The count ends the loop, not the index: after visiting 2, 1, 0 the index stands at -1, which
    // is never pushed.
    for (int64_t k = 0, i = r.start; k < r.count; ++k, i += r.step) indices.push_back(i);
    return indices;
}

TEST(ArrayRangeResolve, VisitsTheElementsTheOffsetAndLengthName) {
    const struct {
        int64_t n;
        // A negative offset counts from the end and a negative length walks backwards: with n 3,
        // offset -1 starts at index 2 and length -2 visits 2, 1. An offset beyond either end moves
        // to the nearest element without using up length, so -10 with length 2 visits 0, 1. A NaN
        // offset acts as 0, a NaN length visits nothing.
        double offset, length;
        std::vector<int64_t> expected;
    } cases[] = {
        {3, 0, 3, {0, 1, 2}},
        {3, -1, -2, {2, 1}},
        {3, 1, 10, {1, 2}},
        {3, 5, -10, {2, 1, 0}},
        {3, -10, 2, {0, 1}},
        {3, 1.9, 1.9, {1}},
        {3, 0, 0, {}},
        {3, 0, -1, {0}},
        {0, 0, 5, {}},
        {0, -1, -1, {}},
        {4, kNaN, 2, {0, 1}},
        {4, 1, kNaN, {}},
        {4, kInf, -kInf, {3, 2, 1, 0}},
        {4, -kInf, kInf, {0, 1, 2, 3}},
        {4, 1e300, 1e300, {3}},
        {4, -2147483648.0, 2147483648.0, {0, 1, 2, 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Visited(c.n, c.offset, c.length), c.expected) << c.n << " " << c.offset << " " << c.length;
}

// Checks bounds only; a pair that visits nothing passes.
TEST(ArrayRangeResolve, EveryIndexLiesInsideTheArray) {
    // The values straddle both ends of the four-element array, -4 and 3 being the last offsets
    // inside it.
    const double values[] = {-1e300, -5, -4, -3.5, -1, -0.5, 0, 0.5, 1, 3, 4, 4.5, 9, 1e300, kNaN, kInf, -kInf};
    for (int64_t n : {1, 4}) {
        for (double o : values) {
            for (double l : values) {
                for (int64_t i : Visited(n, o, l)) {
                    EXPECT_GE(i, 0);
                    EXPECT_LT(i, n);
                }
            }
        }
    }
}

} // namespace

} // namespace function_array_test
