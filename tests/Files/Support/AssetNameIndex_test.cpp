// The by-name index over a table it reads through two functions: which slot answers among equal
// names, and how it follows a table that changes with and without telling it.
#include "Files/Support/AssetNameIndex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace asset_name_index_test {

// The table the index reads: a name per slot, an empty string standing for an empty slot. Names are
// held as std::string so that changing one frees the old text, as the runtime's tables do.
std::vector<std::string> s_slots;
uintptr_t s_stamp = 0;

int32_t Count() {
    return int32_t(s_slots.size());
}
const char* NameAt(int32_t index) {
    return s_slots[size_t(index)].empty() ? nullptr : s_slots[size_t(index)].c_str();
}
const char* WithoutPrefix(int32_t index) {
    const char* name = NameAt(index);
    return name != nullptr && std::string(name).rfind("pre_", 0) == 0 ? name + 4 : nullptr;
}
uintptr_t Stamp() {
    return s_stamp;
}

class AssetNameIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_slots = {"spr_a", "", "spr_b", "spr_a", "pre_jump", "jump"};
        s_stamp = 1;
    }
    void TearDown() override { s_slots.clear(); }
};

TEST_F(AssetNameIndexTest, EqualNamesAnswerInTableOrderAndPrefixesAnswerBothWays) {
    AssetNameIndex first(Count, NameAt);
    AssetNameIndex last(Count, NameAt, AssetNameIndex::kLastWins, WithoutPrefix);
    struct Case {
        const char* name;
        int32_t first, last;
    };
    for (const Case& c :
         {Case{"spr_a", 0, 3}, Case{"spr_b", 2, 2}, Case{"jump", 5, 5}, Case{"pre_jump", 4, 4},
          Case{"Spr_a", -1, -1}, Case{"spr", -1, -1}, Case{"", -1, -1}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(first.Find(c.name), c.first);
        EXPECT_EQ(last.Find(c.name), c.last);
        EXPECT_EQ(first.Find(c.name, HashCString(c.name)), c.first);
    }
    EXPECT_EQ(first.Find(nullptr), -1);
    // Without the plain "jump", the prefixed script answers to its short name.
    s_slots[5].clear();
    last.Invalidate();
    EXPECT_EQ(last.Find("jump"), 4);
}

TEST_F(AssetNameIndexTest, FollowsTheTableWhetherOrNotItIsTold) {
    AssetNameIndex index(Count, NameAt, AssetNameIndex::kFirstWins, nullptr, Stamp);
    ASSERT_EQ(index.Find("spr_b"), 2);
    const uint64_t generation = AssetNameIndex::Generation();

    // Told: a renamed slot answers to its new name only.
    s_slots[2] = "spr_c";
    index.Invalidate();
    EXPECT_GT(AssetNameIndex::Generation(), generation);
    EXPECT_EQ(index.Find("spr_b"), -1);
    EXPECT_EQ(index.Find("spr_c"), 2);

    // Not told: a stale hit is checked against the table (the old text is already freed).
    s_slots[2] = "spr_d";
    EXPECT_EQ(index.Find("spr_c"), -1);
    EXPECT_EQ(index.Find("spr_d"), 2);
    // Not told: a slot appended changes the count; the whole table swapped changes the stamp.
    s_slots.push_back("spr_new");
    EXPECT_EQ(index.Find("spr_new"), 6);
    s_slots = {"", "", "", "", "", "", "other"};
    s_stamp = 2;
    EXPECT_EQ(index.Find("other"), 6);
    EXPECT_EQ(index.Find("spr_a"), -1);

    // Released and emptied, then refilled: the next lookup rebuilds.
    index.Release();
    s_slots.clear();
    EXPECT_EQ(index.Find("other"), -1);
    s_slots = {"late"};
    index.Invalidate();
    EXPECT_EQ(index.Find("late"), 0);
}

TEST_F(AssetNameIndexTest, ManyNamesEachFindTheirOwnSlot) {
    s_slots.clear();
    for (int i = 0; i < 5000; ++i) s_slots.push_back("asset_" + std::to_string(i));
    AssetNameIndex index(Count, NameAt);
    for (int i = 0; i < 5000; i += 7) ASSERT_EQ(index.Find(("asset_" + std::to_string(i)).c_str()), i);
    EXPECT_EQ(index.Find("asset_5000"), -1);
}

} // namespace asset_name_index_test
