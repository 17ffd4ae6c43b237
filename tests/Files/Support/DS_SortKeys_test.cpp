// The number keys' sort against the merge sort it stands in for: on every all-number case of the sort
// table, at the case's precision and at precisions the plain-order path declines (negative, NaN,
// infinite), in both directions and with and without the ordered-run shortcut, the positions come out
// exactly as MergeSort_SortInto with the value comparison leaves them.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Files/Base/MergeSort.h"
#include "Files/Support/DS_SortKeys.h"
#include "Files/Support/DS_Values.h"
#include "support/SortCases.h"

namespace {

using namespace sortcases;

bool AllNumbers(const std::vector<Item>& items) {
    for (const Item& it : items)
        if (it.kind != Item::R && it.kind != Item::B) return false;
    return true;
}

std::vector<DsRealKey> Gathered(const std::vector<Item>& items) {
    std::vector<DsRealKey> keys;
    for (const Item& it : items) keys.push_back(DsRealKey{it.real, int32_t(keys.size())});
    return keys;
}

std::vector<int32_t> Positions(const DsRealKey* keys, size_t n) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < n; ++i) out.push_back(keys[i].position);
    return out;
}

// The general order: the merge sort itself, answering with the value comparison.
std::vector<int32_t> MergeSorted(const std::vector<Item>& items, double epsilon, int32_t direction, bool skip) {
    std::vector<DsRealKey> keys = Gathered(items), room(items.size());
    const DsRealKey* sorted = MergeSort_SortInto(
        keys.data(), room.data(), int64_t(keys.size()),
        [epsilon, direction](const DsRealKey& x, const DsRealKey& y) {
            return DS_CompareReals(x.key, y.key, epsilon) * direction < 0;
        },
        skip);
    return Positions(sorted, keys.size());
}

std::vector<int32_t> KeySorted(const std::vector<Item>& items, double epsilon, int32_t direction, bool skip) {
    std::vector<DsRealKey> keys = Gathered(items), room(items.size());
    const DsRealKey* sorted = DS_SortRealKeys(keys.data(), room.data(), int32_t(keys.size()), epsilon, direction, skip);
    return Positions(sorted, keys.size());
}

TEST(DsSortKeys, NumberKeysSortExactlyAsTheMergeSortWithTheValueComparison) {
    int32_t cases = 0;
    for (const Case& c : Cases()) {
        if (!AllNumbers(c.items)) continue;
        ++cases;
        for (double epsilon : {c.precision, 0.0, 1e-3, -1e-8, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()}) {
            for (int32_t direction : {1, -1}) {
                for (bool skip : {true, false}) {
                    SCOPED_TRACE(std::string(c.name) + ", epsilon " + std::to_string(epsilon) + ", direction " +
                                 std::to_string(direction) + (skip ? ", skipping ordered runs" : ""));
                    EXPECT_EQ(KeySorted(c.items, epsilon, direction, skip),
                              MergeSorted(c.items, epsilon, direction, skip));
                }
            }
        }
    }
    EXPECT_GE(cases, 15);
}

TEST(DsSortKeys, NoKeysOrOneKeyStayWhereTheyAre) {
    DsRealKey one{2.5, 0}, room{0.0, -1};
    EXPECT_EQ(DS_SortRealKeys(&one, &room, 1, 1e-8, 1, false), &one);
    EXPECT_EQ(one.position, 0);
    EXPECT_EQ(DS_SortRealKeys(nullptr, nullptr, 0, 1e-8, -1, true), nullptr);
}

} // namespace
