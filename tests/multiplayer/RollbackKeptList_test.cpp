// The working lists a load hands on to the next: their room is kept, their items are not, a list
// taken inside another's use has storage of its own, and an oversized one is let go.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "multiplayer/RollbackKeptList.h"

namespace rollback_kept_list_test {

TEST(RollbackKeptListTest, AListGivenBackIsTheNextOnesStorageEmptied) {
    struct Tag;
    using List = RollbackKeptList<int32_t, Tag>;
    const int32_t* storage = nullptr;
    {
        List first;
        EXPECT_TRUE(first->empty());
        first->assign(100, 7);
        storage = first->data();
    }
    EXPECT_GE(List::SpareCapacity(), 100u);
    List second;
    EXPECT_TRUE(second->empty());
    EXPECT_GE(second->capacity(), 100u);
    EXPECT_EQ(second->data(), storage);
}

TEST(RollbackKeptListTest, AListTakenWhileAnotherIsOutHasItsOwnStorageAndTheLargerIsKept) {
    struct Tag;
    using List = RollbackKeptList<int32_t, Tag>;
    {
        List outer;
        outer->assign({1, 2, 3});
        {
            List inner;
            EXPECT_TRUE(inner->empty());
            inner->assign(500, 9);
            EXPECT_NE(inner->data(), outer->data());
        }
        // The inner list's return leaves the outer one's items as they were.
        EXPECT_EQ(*outer, (std::vector<int32_t>{1, 2, 3}));
        EXPECT_GE(List::SpareCapacity(), 500u);
    }
    // The outer list, smaller, did not push out the inner one's larger room.
    EXPECT_GE(List::SpareCapacity(), 500u);
}

TEST(RollbackKeptListTest, AListLargerThanTheLimitIsLetGo) {
    struct Tag;
    using List = RollbackKeptList<uint8_t, Tag>;
    {
        List large;
        large->resize(List::kMaxItems + 1);
    }
    EXPECT_LE(List::SpareCapacity(), List::kMaxItems);
    List next;
    EXPECT_LE(next->capacity(), List::kMaxItems);
}

TEST(RollbackKeptListTest, ListsOfDifferentTagsKeepTheirOwnRoom) {
    struct TagA;
    struct TagB;
    {
        RollbackKeptList<int32_t, TagA> a;
        a->resize(300);
    }
    EXPECT_GE((RollbackKeptList<int32_t, TagA>::SpareCapacity()), 300u);
    EXPECT_EQ((RollbackKeptList<int32_t, TagB>::SpareCapacity()), 0u);
}

} // namespace rollback_kept_list_test
