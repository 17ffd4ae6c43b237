// The tag workers over tables filled at run time: adding, removing, clearing, the has-tags table,
// the asset lists by tag, and the interning of names (which only adding may do).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Files/Code/Code_Runtime.h"
#include "Files/Tags/TagManager.h"
#include "Platform/MemoryManager.h"

namespace {

using Names = std::vector<const char*>;

// Drives the tag workers through their C-style interface against tables that each test fills
// itself, then compares what they hand back with plain vectors and strings. The helpers turn brace
// lists into the pointer-and-count arguments the workers take, and copy results out before freeing
// them. The tag tables and g_LibraryCalls are global state, so the fixture empties the tables on
// both sides of a test and puts the library calls back afterwards. Lookups return tags in list
// order, but asset lists come in the table's slot order, so tests sort those before comparing them
// with fixed values.
class TagManagerTest : public ::testing::Test {
protected:
    void SetUp() override { Tags_FreeAll(); }
    void TearDown() override {
        Tags_FreeAll();
        // TearDown runs even when a failed ASSERT leaves the test body early, so a replaced
        // assetGetName can't reach the next test.
        g_LibraryCalls = m_savedLibrary;
    }

    static bool Add(int32_t index, int32_t kind, Names tags) {
        return Tags_AddToAsset(index, kind, tags.data(), int32_t(tags.size()));
    }
    static bool Remove(int32_t index, int32_t kind, Names tags) {
        return Tags_RemoveFromAsset(index, kind, tags.data(), int32_t(tags.size()));
    }
    // The asset's tags in list order; "none" when it has no list.
    static std::vector<std::string> TagsOf(int32_t index, int32_t kind) {
        const TagList* list = Tags_GetForAsset(index, kind);
        if (list == nullptr) return {"none"};
        // An empty list gives an empty vector, which keeps "has a list without tags" apart from
        // "has no list".
        return std::vector<std::string>(list->tags, list->tags + list->count);
    }
    // Whether the name is in the tag-name table (a lookup that enters nothing).
    static bool Known(const char* name) {
        // The worker overwrites the array it is given, so the name goes into a local one. An
        // unknown name is dropped, which makes the answer 0 instead of 1.
        const char* probe[] = {name};
        return TagManager_Canonicalize(probe, 1, false) == 1;
    }
    // The two vectors run in parallel: kinds[i] is the kind of the asset whose index is ids[i].
    struct Ids {
        std::vector<int32_t> ids, kinds;
    };
    static Ids AssetIds(Names tags, int32_t kind) {
        // Starting at -1 shows whether the worker writes the count: a null result with the count
        // left untouched fails the check below.
        int32_t count = -1;
        int32_t* kinds = nullptr;
        int32_t* ids = Tags_GetAssetIds(tags.data(), int32_t(tags.size()), kind, &count, &kinds);
        Ids out;
        if (ids != nullptr) out.ids.assign(ids, ids + count);
        if (kinds != nullptr) out.kinds.assign(kinds, kinds + count);
        EXPECT_EQ(ids == nullptr, count == 0);
        MemoryManager::Free(ids);
        MemoryManager::Free(kinds);
        return out;
    }

    // Copied while the fixture is constructed, before SetUp and the test body, so it holds the
    // calls as they were before the test changed them.
    LibraryCalls m_savedLibrary = g_LibraryCalls;
};

TEST_F(TagManagerTest, AddingATagTwiceKeepsOneAndTheSecondAddAnswersFalse) {
    EXPECT_TRUE(Add(3, 1, {"a"}));
    EXPECT_FALSE(Add(3, 1, {"a"}));
    EXPECT_FALSE(Add(3, 1, {"a", "a"}));
    // One new tag is enough for true: "b" is appended after "a", "a" is already there, and the
    // second "b" repeats the one just added.
    EXPECT_TRUE(Add(3, 1, {"b", "a", "b"}));
    EXPECT_EQ(TagsOf(3, 1), (std::vector<std::string>{"a", "b"}));
    // Another kind, or another index, is another asset.
    EXPECT_EQ(TagsOf(3, 2), (std::vector<std::string>{"none"}));
    EXPECT_EQ(TagsOf(4, 1), (std::vector<std::string>{"none"}));
    // Nothing to add still gives the asset its (empty) list.
    EXPECT_FALSE(Add(4, 1, {"", nullptr}));
    EXPECT_EQ(TagsOf(4, 1), std::vector<std::string>{});
}

TEST_F(TagManagerTest, TheWorkersLeaveTheCallersTagsAsTheyWere) {
    // Strings with their own buffers have addresses that differ from the interned ones, so an
    // interned pointer written back into the array would show.
    std::string a = "a", b = "b";
    Names tags = {a.c_str(), "", b.c_str(), "x"};
    // Comparing these vectors compares addresses, not texts, so even a swap for an equal text
    // would be noticed.
    const Names given = tags;
    ASSERT_TRUE(Add(1, 0, {"a", "b"}));
    // Called directly because the Add helper takes its names by value and would hide a change to
    // the array. The count of 3 stops before "x", so nothing is new and the answer is false.
    EXPECT_FALSE(Tags_AddToAsset(1, 0, tags.data(), 3));
    EXPECT_TRUE(Tags_AssetHasTags(1, 0, tags.data(), 4, false));
    int32_t count = 0;
    MemoryManager::Free(Tags_GetAssetIds(tags.data(), 4, -1, &count));
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(Tags_RemoveFromAsset(1, 0, tags.data(), 4));
    EXPECT_EQ(tags, given);
}

TEST_F(TagManagerTest, ChangingOperationsRefuseANegativeIndexAndLeaveTheTablesAlone) {
    EXPECT_FALSE(Add(-1, 1, {"fresh"}));
    // The refusal has to come before the names are interned, or a failed add would still leave
    // "fresh" in the name table.
    EXPECT_FALSE(Known("fresh"));
    ASSERT_TRUE(Add(0, 1, {"a"}));
    EXPECT_FALSE(Remove(-1, 1, {"a"}));
    EXPECT_FALSE(Tags_ClearAsset(-1, 1));
    EXPECT_EQ(Tags_GetForAsset(-1, 1), nullptr);
    // Index 0 is an asset like any other.
    EXPECT_EQ(TagsOf(0, 1), (std::vector<std::string>{"a"}));
}

TEST_F(TagManagerTest, RemovingMovesTheLastTagIntoTheRemovedPlace) {
    struct Case {
        Names remove;
        bool removed;
        std::vector<std::string> left;
    };
    // Removing "a" and "c" from a, b, c goes in two steps: "c" moves into the first place, giving
    // c, b, and then "b" replaces it, leaving b. An unknown name beside a carried one, as in "x"
    // and "b", doesn't stop the removal or its true answer.
    const Case cases[] = {
        {{"b"}, true, {"a", "c"}},       {{"a"}, true, {"c", "b"}},      {{"c"}, true, {"a", "b"}},
        {{"a", "c"}, true, {"b"}},       {{"x", "b"}, true, {"a", "c"}}, {{"d"}, false, {"a", "b", "c"}},
        {{"x"}, false, {"a", "b", "c"}}, {{}, false, {"a", "b", "c"}},
    };
    for (const Case& c : cases) {
        Tags_FreeAll();
        ASSERT_TRUE(Add(7, 0, {"a", "b", "c"}));
        ASSERT_TRUE(Add(8, 0, {"d"})); // d is a known tag the asset does not carry
        EXPECT_EQ(Remove(7, 0, c.remove), c.removed) << c.remove.size();
        EXPECT_EQ(TagsOf(7, 0), c.left) << c.remove.size();
    }
    EXPECT_FALSE(Remove(9, 0, {"a"})) << "an asset without a list";
}

TEST_F(TagManagerTest, HasTagsFollowsTheAllAndAnyTable) {
    ASSERT_TRUE(Add(2, 1, {"a", "b"}));
    ASSERT_TRUE(Add(5, 1, {"c"})); // c is known but not on the asset
    struct Case {
        Names tags;
        bool all;
        bool expected;
    };
    // With all, an unknown or empty name fails the request even when the others match, so "" and
    // "a" give false there but true with any. Repeating a carried tag does no harm. An empty
    // request is true for all and false for any.
    const Case cases[] = {
        {{"a", "b"}, true, true},  {{"b"}, true, true},       {{"a", "x"}, true, false},
        {{"a", "c"}, true, false}, {{"x", "b"}, false, true}, {{"x"}, false, false},
        {{}, true, true},          {{}, false, false},        {{"c"}, false, false},
        {{"x"}, true, false},      {{"", "a"}, true, false},  {{"", "a"}, false, true},
        {{"A"}, false, false},     {{"a", "a"}, true, true},  {{nullptr, "b"}, false, true},
    };
    for (const Case& c : cases) {
        std::string text;
        for (const char* t : c.tags) text += std::string(t != nullptr ? t : "(null)") + " ";
        EXPECT_EQ(Tags_AssetHasTags(2, 1, c.tags.data(), int32_t(c.tags.size()), c.all), c.expected)
            << (c.all ? "all " : "any ") << text;
    }
    // No list: false whatever the request; an emptied list: false once a known tag is asked for.
    const Names none;
    EXPECT_FALSE(Tags_AssetHasTags(3, 1, none.data(), 0, true));
    ASSERT_TRUE(Tags_ClearAsset(2, 1));
    const Names a = {"a"};
    EXPECT_FALSE(Tags_AssetHasTags(2, 1, a.data(), 1, true));
    EXPECT_FALSE(Tags_AssetHasTags(2, 1, a.data(), 1, false));
    // The same empty request was false for asset 3, which has no list; here the list exists,
    // though empty, and the request holds.
    EXPECT_TRUE(Tags_AssetHasTags(2, 1, none.data(), 0, true));
}

TEST_F(TagManagerTest, TagsAreCaseSensitiveAndOnlyAddingEntersANewName) {
    ASSERT_TRUE(Add(1, 0, {"Enemy"}));
    const Names lower = {"enemy"};
    EXPECT_FALSE(Tags_AssetHasTags(1, 0, lower.data(), 1, false));
    EXPECT_FALSE(Remove(1, 0, {"enemy"}));
    EXPECT_EQ(AssetIds({"enemy"}, -1).ids, std::vector<int32_t>{});
    int32_t count = -1;
    EXPECT_EQ(Tags_GetAssetNames(lower.data(), 1, &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(Known("enemy")) << "queries and removals never enter a name";
    EXPECT_TRUE(Known("Enemy"));
    EXPECT_EQ(TagsOf(1, 0), (std::vector<std::string>{"Enemy"}));
    EXPECT_TRUE(Add(1, 0, {"enemy"}));
    EXPECT_TRUE(Known("enemy"));
}

TEST_F(TagManagerTest, CanonicalizeWritesInternedPointersInOrderAndDropsUnknownAndEmptyNames) {
    ASSERT_TRUE(Add(0, 0, {"a", "b"}));
    const char* a = Tags_GetForAsset(0, 0)->tags[0];
    std::string copyOfB = "b";
    const char* tags[] = {"x", copyOfB.c_str(), "", nullptr, "a"};
    // The array is compacted in place: of the five entries only "b" and "a" are known, so they
    // move to places 0 and 1 and the answer is 2.
    ASSERT_EQ(TagManager_Canonicalize(tags, 5, false), 2);
    EXPECT_EQ(tags[0], Tags_GetForAsset(0, 0)->tags[1]) << "the interned pointer, not the caller's text";
    EXPECT_EQ(tags[1], a);

    const char* adding[] = {"", "new", "a", "new"};
    // Repeats are kept, unlike in an asset's list: only the empty name is dropped, leaving new, a,
    // new.
    ASSERT_EQ(TagManager_Canonicalize(adding, 4, true), 3);
    EXPECT_STREQ(adding[0], "new");
    EXPECT_EQ(adding[1], a);
    EXPECT_EQ(adding[2], adding[0]) << "one copy per name";
    EXPECT_FALSE(Known(""));
}

TEST_F(TagManagerTest, ClearAnswersFalseOnAnUntaggedAssetAndEmptiesATaggedOne) {
    EXPECT_FALSE(Tags_ClearAsset(4, 3));
    ASSERT_TRUE(Add(4, 3, {"a", "b"}));
    EXPECT_TRUE(Tags_ClearAsset(4, 3));
    EXPECT_EQ(TagsOf(4, 3), std::vector<std::string>{}) << "the list stays, empty";
    // The answer depends on the list existing, not on it holding tags, so clearing twice gives
    // true twice.
    EXPECT_TRUE(Tags_ClearAsset(4, 3));
    EXPECT_EQ(AssetIds({"a"}, -1).ids, std::vector<int32_t>{});
    EXPECT_TRUE(Add(4, 3, {"a"})) << "a cleared list takes tags again";
}

TEST_F(TagManagerTest, AssetIdsListEachMatchingAssetOnceOfTheKindAskedFor) {
    ASSERT_TRUE(Add(5, 1, {"a", "b"}));
    ASSERT_TRUE(Add(5, 0, {"b"}));
    // An index that needs more than 16 bits, with a two-digit kind, has to come back whole in both
    // arrays.
    ASSERT_TRUE(Add(0x123456, 13, {"a"}));
    ASSERT_TRUE(Add(9, 3, {"c"}));
    ASSERT_TRUE(Add(6, 1, {"c", "a"}));

    // Every kind: the table's order is the slot order, so compare as sets of (index, kind) and check
    // that each asset comes once and the kinds travel with their indices.
    const Ids any = AssetIds({"a", "b"}, -1);
    // Asset 5 of kind 1 carries both tags but counts once, and asset 9 carries only "c", so five
    // tagged assets give four results.
    ASSERT_EQ(any.ids.size(), 4u);
    ASSERT_EQ(any.kinds.size(), 4u);
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (size_t i = 0; i < any.ids.size(); ++i) pairs.emplace_back(any.ids[i], any.kinds[i]);
    std::sort(pairs.begin(), pairs.end());
    EXPECT_EQ(pairs, (std::vector<std::pair<int32_t, int32_t>>{{5, 0}, {5, 1}, {6, 1}, {0x123456, 13}}));

    const Ids sprites = AssetIds({"a", "b", "c"}, 1);
    std::vector<int32_t> ids = sprites.ids;
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(AssetIds({"c"}, 3).ids, std::vector<int32_t>{9});
    EXPECT_EQ(AssetIds({"c"}, 2).ids, std::vector<int32_t>{}) << "a known tag, no asset of the kind";
    EXPECT_EQ(AssetIds({"x"}, -1).ids, std::vector<int32_t>{});
    EXPECT_EQ(AssetIds({}, -1).ids, std::vector<int32_t>{});

    // The order is the table's: the every-kind list filtered to one kind keeps its order.
    std::vector<int32_t> filtered;
    for (size_t i = 0; i < any.ids.size(); ++i)
        if (any.kinds[i] == 1) filtered.push_back(any.ids[i]);
    // Neither side is sorted here, since the order itself is what is compared.
    EXPECT_EQ(AssetIds({"a", "b"}, 1).ids, filtered);
}

TEST_F(TagManagerTest, AssetIdsGrowPastTheirFirstBlock) {
    // Each of the 700 assets matches, so the result has to grow without losing or repeating
    // entries; after sorting, place i must hold index i.
    for (int32_t i = 0; i < 700; ++i) ASSERT_TRUE(Add(i, 2, {"many"}));
    std::vector<int32_t> ids = AssetIds({"many"}, 2).ids;
    std::sort(ids.begin(), ids.end());
    ASSERT_EQ(ids.size(), 700u);
    for (int32_t i = 0; i < 700; ++i) EXPECT_EQ(ids[size_t(i)], i);
}

TEST_F(TagManagerTest, AssetNamesComeFromTheAssetLookupAndSkipNamelessAssets) {
    g_LibraryCalls.assetGetName = [](int32_t index, int32_t kind) -> const char* {
        if (index == 2 && kind == 1) return "spr_player";
        if (index == 4 && kind == 3) return "rm_start";
        // Asset 8 of kind 1 ends up here, so it matches the tag but adds no name.
        return nullptr;
    };
    ASSERT_TRUE(Add(2, 1, {"hero"}));
    ASSERT_TRUE(Add(4, 3, {"hero", "level"}));
    ASSERT_TRUE(Add(8, 1, {"hero"})); // no name
    const Names hero = {"hero", "level"};
    int32_t count = 0;
    const char** names = Tags_GetAssetNames(hero.data(), 2, &count);
    // Three assets match, but one is nameless, and the asset carrying both tags gives its name
    // once, so two remain.
    ASSERT_EQ(count, 2);
    std::vector<std::string> got(names, names + count);
    // Only the array is freed; the names in it are the literals the lookup above returned.
    MemoryManager::Free(names);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"rm_start", "spr_player"}));

    g_LibraryCalls.assetGetName = nullptr;
    EXPECT_EQ(Tags_GetAssetNames(hero.data(), 2, &count), nullptr) << "no asset lookup: no names";
    EXPECT_EQ(count, 0);
}

TEST_F(TagManagerTest, ALongListKeepsEachTagOnce) {
    // Past the short-list search: many names, each given twice, some already on the asset.
    std::vector<std::string> texts;
    // The texts are complete before any c_str() is taken, because growing the vector later could
    // move the strings and leave the pointers dangling.
    for (int i = 0; i < 300; ++i) texts.push_back("t" + std::to_string(i));
    Names first;
    for (int i = 0; i < 100; ++i) first.push_back(texts[size_t(i)].c_str());
    ASSERT_TRUE(Add(1, 0, first));
    Names more;
    for (const std::string& t : texts) {
        more.push_back(t.c_str());
        more.push_back(t.c_str());
    }
    // These are 600 entries for 300 names: 100 are already on the asset, 200 are new and 300 are
    // repeats, so the list ends at 300.
    EXPECT_TRUE(Add(1, 0, more));
    std::vector<std::string> tags = TagsOf(1, 0);
    ASSERT_EQ(tags.size(), 300u);
    std::sort(tags.begin(), tags.end());
    std::vector<std::string> sorted = texts;
    // The expected names need the same text order, in which "t10" comes before "t2".
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(tags, sorted);
    EXPECT_FALSE(Add(1, 0, more));
}

} // namespace
