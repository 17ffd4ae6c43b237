#include <gtest/gtest.h>

#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "support/InstanceWorld.h"

namespace {

TEST(Objects, NamesAndAncestry) {
    InstanceWorld world;
    CObject* base = world.AddObject(3, "oBase");
    CObject* child = world.AddObject(4, "oChild", base);
    EXPECT_STREQ(Object_GetName(4), "oChild");
    EXPECT_STREQ(Object_GetName(5), "<undefined>");
    EXPECT_STREQ(Object_GetName(-1), "<undefined>");
    EXPECT_TRUE(child->IsOrInheritsFrom(3));
    EXPECT_TRUE(child->IsOrInheritsFrom(4));
    EXPECT_FALSE(base->IsOrInheritsFrom(4));
    // A parent chain that loops (damaged data) still ends.
    base->m_pParent = child;
    EXPECT_FALSE(child->IsOrInheritsFrom(9));
    base->m_pParent = nullptr;
    Object_Remove(3);
    EXPECT_EQ(Object_Get(3), nullptr);
    EXPECT_EQ(Object_Get(4), child);
    Object_Add(base);
}

TEST(Objects, InstanceListsKeepTheirOrder) {
    InstanceWorld world;
    CObject* object = world.AddObject(0, "oThing");
    CInstance* a = world.AddInstance(object, 100001);
    CInstance* b = world.AddInstance(object, 100002);
    CInstance* c = world.AddInstance(object, 100003);
    EXPECT_TRUE(object->RemoveInstance(b));
    EXPECT_FALSE(object->RemoveInstance(b));
    ASSERT_NE(object->m_pInstances, nullptr);
    EXPECT_EQ(object->m_pInstances->m_pInstance, a);
    EXPECT_EQ(object->m_pInstances->m_pNext->m_pInstance, c);
    EXPECT_EQ(object->m_pInstances->m_pNext->m_pNext, nullptr);

    CRoom& room = world.m_room;
    EXPECT_EQ(room.m_instanceCount, 3);
    room.RemoveInstance(a, false, false, true);
    room.RemoveInstance(a, false, false, true); // not on the list any more: nothing
    room.RemoveInstance(c, false, false, true);
    EXPECT_EQ(room.m_instanceCount, 1);
    EXPECT_EQ(room.m_pActiveFirst, b);
    EXPECT_EQ(room.m_pActiveLast, b);
    EXPECT_EQ(b->m_pRoomNext, nullptr);
    EXPECT_EQ(b->m_pRoomPrev, nullptr);
}

TEST(Instances, AreKindOneObjectsFoundByIdWhateverTheirFlags) {
    InstanceWorld world;
    CInstance* instance = world.AddInstance(nullptr, 100007, INSTANCE_FLAG_DELETED);
    EXPECT_EQ(instance->m_objectKind, OBJECT_KIND_INSTANCE);
    EXPECT_GE(instance->m_tableIndex, 0);
    EXPECT_EQ(InstanceIdMap_Find(100007), instance);
    EXPECT_TRUE(instance->IsGone());
    EXPECT_FALSE(instance->IsActive());
    instance->m_instanceFlags = INSTANCE_FLAG_DEACTIVATED;
    EXPECT_FALSE(instance->IsGone());
    EXPECT_FALSE(instance->IsActive());
    InstanceIdMap_Remove(100007);
    EXPECT_EQ(InstanceIdMap_Find(100007), nullptr);
}

TEST(Instances, PendingListsAddAndRemove) {
    InstanceList list = {nullptr, 0, 0};
    InstanceWorld world;
    CInstance* a = world.AddInstance(nullptr, 100001);
    CInstance* b = world.AddInstance(nullptr, 100002);
    for (int i = 0; i < 20; ++i) InstanceList_Add(&list, i % 2 ? a : b);
    EXPECT_EQ(list.m_count, 20);
    EXPECT_TRUE(InstanceList_Remove(&list, a));
    EXPECT_EQ(list.m_count, 19);
    EXPECT_EQ(list.m_pItems[0], b);
    EXPECT_EQ(list.m_pItems[1], b);
    InstanceList_Free(&list);
    EXPECT_FALSE(InstanceList_Remove(&list, a));
}

} // namespace
