// Maps keyed by paths through nested sequences: the path hash, the two lookups, replacement,
// growth, and removal with its back-shift checked against a reference map.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "Files/Room/Room_TrackPathHash.h"
#include "Files/Sequence/Sequence_KeyList.h"

namespace sequence_key_list_test {

KeyList View(std::vector<uint64_t>& items) {
    KeyList list;
    list.count = int32_t(items.size());
    list.items = items.empty() ? nullptr : items.data();
    return list;
}

TEST(SequenceKeyListTest, HashMixesTheLowWordOfEachItemByPosition) {
    struct Case {
        std::vector<uint64_t> items;
        uint32_t hash;
    } cases[] = {
        {{}, 0},
        {{1}, 0x01000000},
        {{1, 1}, 0x01800000},
        // The high word never enters.
        {{0x100000001ull}, 0x01000000},
        // An item whose low word is 0 adds nothing.
        {{5, 0}, 0x05000000},
        // 0xFF at position 0: (v << 24) | (v >> 7), then masked to 31 bits.
        {{0xFF}, (0xFF000000u | 0x1u) & 0x7FFFFFFFu},
    };
    for (Case& c : cases) {
        EXPECT_EQ(KeyList_Hash(View(c.items)), c.hash) << c.items.size();
        EXPECT_EQ(IntArray_Hash(c.items.data(), int32_t(c.items.size())) & 0x7FFFFFFFu, c.hash);
    }
    // At position 25 the shift right is 0 and the left 31: (v << 31) | v, unmasked by the path hash.
    std::vector<uint64_t> deep(26, 0);
    deep[25] = 3;
    EXPECT_EQ(IntArray_Hash(deep.data(), 26), 0x80000003u);
    EXPECT_EQ(IntArray_Hash(nullptr, 3), 0u);
}

TEST(SequenceKeyListTest, ListsOfOneHashAreToldApartOnlyByTheSlotLookup) {
    KeyListHashMap<int32_t> map;
    std::vector<uint64_t> five{5}, fiveZero{5, 0};
    map.Insert(View(five), 1);
    map.Insert(View(fiveZero), 2);
    EXPECT_EQ(map.m_count, 2);
    const int32_t a = map.FindSlot(View(five)), b = map.FindSlot(View(fiveZero));
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(map.At(a).value, 1);
    EXPECT_EQ(map.At(b).value, 2);
    // The hash lookup gives the first on the probe path for both.
    EXPECT_EQ(map.FindByHash(View(five)), map.FindByHash(View(fiveZero)));
    std::vector<uint64_t> other{6};
    EXPECT_EQ(map.FindSlot(View(other)), -1);
    EXPECT_EQ(map.FindByHash(View(other)), nullptr);
}

TEST(SequenceKeyListTest, InsertingAnEqualListReplacesTheValueAndKeepsTheCount) {
    KeyListHashMap<int32_t> map;
    std::vector<uint64_t> one{1};
    map.Insert(View(one), 10);
    one[0] = 1; // the map keeps its own copy: the caller's list may change afterwards
    map.Insert(View(one), 20);
    EXPECT_EQ(map.m_count, 1);
    ASSERT_GE(map.FindSlot(View(one)), 0);
    EXPECT_EQ(map.At(map.FindSlot(View(one))).value, 20);
    one[0] = 2;
    EXPECT_EQ(map.FindSlot(View(one)), -1);
}

TEST(SequenceKeyListTest, TheSixthInsertIntoEightBucketsGrowsTheMapFirst) {
    KeyListHashMap<int32_t> map;
    EXPECT_EQ(map.m_capacity, 8);
    EXPECT_EQ(map.m_threshold, 4);
    std::vector<std::vector<uint64_t>> keys;
    for (uint64_t i = 1; i <= 6; ++i) keys.push_back({i, i * 7});
    for (int i = 0; i < 5; ++i) map.Insert(View(keys[i]), i);
    EXPECT_EQ(map.m_capacity, 8);
    map.Insert(View(keys[5]), 5);
    EXPECT_EQ(map.m_capacity, 16);
    EXPECT_EQ(map.m_threshold, 9);
    EXPECT_EQ(map.m_count, 6);
    for (int i = 0; i < 6; ++i) {
        const int32_t slot = map.FindSlot(View(keys[i]));
        ASSERT_GE(slot, 0) << i;
        EXPECT_EQ(map.At(slot).value, i);
    }
}

TEST(SequenceKeyListTest, EmptyListsAndListsHashingToZeroAreKept) {
    KeyListHashMap<int32_t> map;
    std::vector<uint64_t> empty, zero{0};
    map.Insert(View(empty), 1);
    map.Insert(View(zero), 2);
    EXPECT_EQ(map.m_count, 2);
    ASSERT_GE(map.FindSlot(View(empty)), 0);
    EXPECT_EQ(map.At(map.FindSlot(View(empty))).value, 1);
    ASSERT_GE(map.FindSlot(View(zero)), 0);
    EXPECT_EQ(map.At(map.FindSlot(View(zero))).value, 2);
    map.RemoveAt(-1);
    map.RemoveAt(99);
    EXPECT_EQ(map.m_count, 2);
}

// Random paths drawn from a few short ones (so that equal lists and equal hashes meet), inserted and
// removed; after every removal each remaining entry must still be found with its value.
TEST(SequenceKeyListTest, RandomInsertsAndRemovalsMatchAReferenceMap) {
    std::mt19937 random(1234);
    KeyListHashMap<int32_t> map;
    std::map<std::vector<uint64_t>, int32_t> reference;
    auto randomPath = [&] {
        std::vector<uint64_t> path(1 + random() % 3);
        for (uint64_t& item : path) item = random() % 6; // 0 adds nothing to the hash
        return path;
    };
    auto checkAll = [&] {
        ASSERT_EQ(map.m_count, int32_t(reference.size()));
        for (auto& [key, value] : reference) {
            std::vector<uint64_t> copy = key;
            const int32_t slot = map.FindSlot(View(copy));
            ASSERT_GE(slot, 0);
            ASSERT_EQ(map.At(slot).value, value);
        }
    };
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint64_t> path = randomPath();
        if (random() % 3 != 0) {
            map.Insert(View(path), round);
            reference[path] = round;
        } else {
            const int32_t slot = map.FindSlot(View(path));
            ASSERT_EQ(slot >= 0, reference.count(path) == 1);
            map.RemoveAt(slot);
            reference.erase(path);
            checkAll();
            if (HasFatalFailure()) return;
        }
    }
    checkAll();
}

} // namespace sequence_key_list_test
