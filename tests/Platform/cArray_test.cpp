#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/MemoryManager.h"
#include "Platform/cArray.h"
#include "support/CaptureStdout.h"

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

// Plain item/count/capacity arrays: the first growth makes room for `first` items, each later one
// doubles the capacity, and every item pushed stays where it was put.
TEST(cArrayPush, GrowsToTheFirstCapacityThenDoublesAndKeepsTheItems) {
    struct Case {
        int32_t first;
        int32_t pushes;
        std::vector<int32_t> capacities; // after each growth
    } cases[] = {
        {1, 9, {1, 2, 4, 8, 16}},
        {8, 8, {8}},
        {8, 9, {8, 16}},
        {32, 100, {32, 64, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        int64_t* items = nullptr;
        int32_t count = 0;
        int32_t capacity = 0;
        std::vector<int32_t> seen;
        for (int32_t i = 0; i < c.pushes; ++i) {
            ASSERT_TRUE(cArray_Push(items, count, capacity, int64_t(i) * 1000, c.first));
            if (seen.empty() || seen.back() != capacity) seen.push_back(capacity);
        }
        EXPECT_EQ(seen, c.capacities);
        EXPECT_EQ(count, c.pushes);
        for (int32_t i = 0; i < c.pushes; ++i) ASSERT_EQ(items[i], int64_t(i) * 1000) << i;
        MemoryManager::Free(items);
    }
}

// An item that is itself one of the array's items survives the growth that moves them.
TEST(cArrayPush, PushingAnItemOfTheArrayItselfCopiesItFirst) {
    int32_t* items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    ASSERT_TRUE(cArray_Push(items, count, capacity, 7, 1));
    ASSERT_TRUE(cArray_Push(items, count, capacity, items[0], 1));
    ASSERT_TRUE(cArray_Push(items, count, capacity, items[1], 1));
    EXPECT_EQ(capacity, 4);
    EXPECT_EQ(items[1], 7);
    EXPECT_EQ(items[2], 7);
    MemoryManager::Free(items);
}

void* RefuseAlloc(size_t, bool) {
    return nullptr;
}

// A growth that cannot happen leaves the array as it was and appends nothing: the capacity is at its
// limit, there is no first capacity, or the memory manager has no block.
TEST(cArrayPush, AGrowthThatCannotHappenLeavesTheArrayAlone) {
    int32_t storage[2] = {5, 6};
    int32_t* items = storage;
    int32_t count = INT32_MAX;
    int32_t capacity = INT32_MAX;
    EXPECT_FALSE(cArray_Push(items, count, capacity, 1, 8));
    EXPECT_EQ(items, storage);
    EXPECT_EQ(count, INT32_MAX);
    EXPECT_EQ(capacity, INT32_MAX);

    int32_t* none = nullptr;
    count = 0;
    capacity = 0;
    EXPECT_FALSE(cArray_Push(none, count, capacity, 1, 0));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(capacity, 0);

    // Items too large for the pools come straight from the system allocator, which refuses here.
    struct Page {
        char bytes[4096];
    };
    Page* pages = nullptr;
    count = 0;
    capacity = 0;
    Page page{};
    page.bytes[0] = 'p';
    ASSERT_TRUE(cArray_Push(pages, count, capacity, page, 1));
    Page* before = pages;
    CaptureStdout report; // made first: capturing allocates too
    MemoryManager::SetSystemAllocator(RefuseAlloc, nullptr);
    const bool pushed = cArray_Push(pages, count, capacity, page, 1);
    MemoryManager::SetSystemAllocator(nullptr, nullptr);
    EXPECT_NE(report.Finish().find("Memory allocation failed"), std::string::npos);
    EXPECT_FALSE(pushed);
    EXPECT_EQ(pages, before);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(capacity, 1);
    EXPECT_EQ(pages[0].bytes[0], 'p');
    MemoryManager::Free(pages);
}
