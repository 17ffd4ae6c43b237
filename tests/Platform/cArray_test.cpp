#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/MemoryManager.h"
#include "Platform/cArray.h"

namespace {

// Counts destructions so that the owning array's releases can be checked.
struct Tracked {
    static inline std::vector<int> destroyed;
    explicit Tracked(int id) : id(id) {}
    ~Tracked() { destroyed.push_back(id); }
    int id;
};

char* MakeText(const char* s) {
    size_t n = std::strlen(s) + 1;
    char* p = static_cast<char*>(MemoryManager::Alloc(n, __FILE__, __LINE__, false));
    std::memcpy(p, s, n);
    return p;
}

} // namespace

TEST(cArray, ShrinkingReleasesTheTailAndGrowingAddsNulls) {
    cArray<int*> array;
    int values[5] = {0, 1, 2, 3, 4};
    array.SetLength(5);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(array.Set(i, &values[i]));

    array.SetLength(2);
    EXPECT_EQ(array.Length(), 2);
    EXPECT_EQ(array.Get(0), &values[0]);
    EXPECT_EQ(array.Get(1), &values[1]);

    array.SetLength(5);
    EXPECT_EQ(array.Length(), 5);
    EXPECT_EQ(array.Get(1), &values[1]);
    for (int i = 2; i < 5; ++i) EXPECT_EQ(array.Get(i), nullptr) << i;
}

TEST(cArray, OutOfRangeAccessGivesNullAndFalse) {
    cArray<int*> array;
    int v = 0;
    EXPECT_EQ(array.Get(0), nullptr); // no items at all
    EXPECT_FALSE(array.ReleaseItem(0));
    array.SetLength(3);
    for (int64_t index : {int64_t(3), int64_t(4), int64_t(-1), INT64_MIN, INT64_MAX}) {
        EXPECT_EQ(array.Get(index), nullptr) << index;
        EXPECT_FALSE(array.ReleaseItem(index)) << index;
        EXPECT_FALSE(array.Set(index, &v)) << index;
    }
    EXPECT_TRUE(array.ReleaseItem(2));
}

TEST(cArray, ImpossibleLengthsLeaveTheArrayAlone) {
    cArray<int*> array;
    int v = 0;
    array.SetLength(2);
    array.Set(1, &v);
    array.SetLength(-1);
    array.SetLength(INT64_MAX);
    EXPECT_EQ(array.Length(), 2);
    EXPECT_EQ(array.Get(1), &v);
}

TEST(cOwningArrayDelete, DeletesReleasedItemsAndEverythingLeftAtDestruction) {
    Tracked::destroyed.clear();
    {
        cOwningArrayDelete<Tracked*> array;
        array.SetLength(5);
        for (int i = 0; i < 5; ++i) array.Set(i, new Tracked(i));
        array.SetLength(2);
        EXPECT_EQ(Tracked::destroyed, (std::vector<int>{2, 3, 4}));
        EXPECT_TRUE(array.ReleaseItem(0));
        EXPECT_EQ(array.Get(0), nullptr);
        EXPECT_TRUE(array.ReleaseItem(0)); // an empty slot releases nothing more
        EXPECT_EQ(Tracked::destroyed, (std::vector<int>{2, 3, 4, 0}));
        array.SetLength(4); // null slots at the end are released harmlessly on destruction
    }
    EXPECT_EQ(Tracked::destroyed, (std::vector<int>{2, 3, 4, 0, 1}));
}

TEST(cOwningArrayDelete, DestroyEmptiesTheArrayForReuse) {
    Tracked::destroyed.clear();
    cOwningArrayDelete<Tracked*> array;
    array.SetLength(1);
    array.Set(0, new Tracked(7));
    array.Destroy();
    EXPECT_EQ(array.Length(), 0);
    EXPECT_EQ(array.Items(), nullptr);
    EXPECT_EQ(Tracked::destroyed, std::vector<int>{7});
    array.SetLength(1);
    array.Set(0, new Tracked(8));
}

TEST(cOwningArrayFree, FreesReleasedBlocks) {
    // Run under AddressSanitizer this also proves nothing leaks or is freed twice.
    cOwningArrayFree<char*> array;
    array.SetLength(5);
    for (int i = 0; i < 5; ++i) array.Set(i, MakeText("name"));
    array.SetLength(2);
    EXPECT_EQ(array.Length(), 2);
    EXPECT_STREQ(array.Get(1), "name");
    EXPECT_TRUE(array.ReleaseItem(1));
    EXPECT_EQ(array.Get(1), nullptr);
}

TEST(cArray, ReleasingThroughTheBaseUsesTheOwningBehaviour) {
    Tracked::destroyed.clear();
    cArray<Tracked*>* array = new cOwningArrayDelete<Tracked*>();
    array->SetLength(2);
    array->Set(0, new Tracked(1));
    array->Set(1, new Tracked(2));
    array->SetLength(1);
    EXPECT_EQ(Tracked::destroyed, std::vector<int>{2});
    delete array;
    EXPECT_EQ(Tracked::destroyed, (std::vector<int>{2, 1}));
}
