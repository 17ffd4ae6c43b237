#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CollectorFixture.h"

namespace {

using collector_test::CollectorTest;

TEST_F(CollectorTest, TheRootContainerIsHeldByTheGlobalObjectAndIsOld) {
    GCObjectContainer* container = g_pGCObjectContainer;
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->m_objectKind, OBJECT_KIND_CONTAINER);
    EXPECT_EQ(container->m_generation, 4);
    const RValue* member = g_GlobalObject->FindVariable("@@ObjectContainer@@");
    ASSERT_NE(member, nullptr);
    EXPECT_EQ(member->kind, VALUE_OBJECT);
    EXPECT_EQ(member->pObj, container);
    EXPECT_TRUE(InRememberedSet(4, g_GlobalObject));
    EXPECT_EQ(container->m_pRoots->Capacity(), 8);
    EXPECT_EQ(container->m_pRoots->GrowThreshold(), 4);
}

TEST_F(CollectorTest, ARootSurvivesWithoutScriptReferencesUntilItIsRemoved) {
    QxObjectBase* root = NewStruct();
    QxObjectBase* held = NewStruct();
    root->AddObject("tHeld", held, 0);
    AliveWatch rootWatch(root), heldWatch(held);
    GC_AddRoot(root);
    GC_AddRoot(root); // an existing entry is replaced
    const int32_t count = g_pGCObjectContainer->m_pRoots->Count();
    for (int32_t depth : {0, 1, 2, 3, 2, 0}) GC_Collect(depth);
    EXPECT_TRUE(rootWatch.Alive());
    EXPECT_TRUE(heldWatch.Alive());
    EXPECT_EQ(g_pGCObjectContainer->m_pRoots->Count(), count);

    GC_RemoveRoot(root);
    EXPECT_EQ(g_pGCObjectContainer->m_pRoots->Count(), count - 1);
    GC_Collect(-1); // the next automatic collection reaches where the root now lives
    EXPECT_FALSE(rootWatch.Alive());
    EXPECT_FALSE(heldWatch.Alive());
}

TEST_F(CollectorTest, RemovingAnObjectThatIsNotARootChangesNothing) {
    QxObjectBase* root = NewStruct();
    QxObjectBase* stranger = NewStruct();
    GC_AddRoot(root);
    GCObjectContainer::RootSet* roots = g_pGCObjectContainer->m_pRoots;
    const int32_t count = roots->Count();
    const int32_t capacity = roots->Capacity();
    g_GCClearedRefHint = -1;
    GC_RemoveRoot(stranger);
    GC_RemoveRoot(nullptr);
    EXPECT_EQ(roots->Count(), count);
    EXPECT_EQ(roots->Capacity(), capacity);
    EXPECT_EQ(g_GCClearedRefHint, -1);
    EXPECT_TRUE(roots->Contains(root));
}

TEST_F(CollectorTest, TheRootSetShrinksOnceFewerThanAQuarterOfItsEntriesAreUsed) {
    GCObjectContainer::RootSet* roots = g_pGCObjectContainer->m_pRoots;
    std::vector<QxObjectBase*> objects;
    for (int32_t i = 0; i < 30; ++i) {
        objects.push_back(NewStruct());
        GC_AddRoot(objects.back());
    }
    const int32_t grown = roots->Capacity();
    ASSERT_EQ(grown, 64);
    // Removing down to 16 entries: 16 x 4 = 64 is not below the capacity.
    while (roots->Count() > 16) {
        GC_RemoveRoot(objects.back());
        objects.pop_back();
    }
    EXPECT_EQ(roots->Capacity(), 64);
    GC_RemoveRoot(objects.back()); // 15 x 4 < 64
    objects.pop_back();
    EXPECT_EQ(roots->Capacity(), 32);
    for (QxObjectBase* o : objects) EXPECT_TRUE(roots->Contains(o));
}

} // namespace

// A sweep at game end can free the root container before instances that were roots; those then ask to
// be removed from it, which must find no container rather than a freed one.
TEST_F(CollectorTest, AFreedRootContainerIsNoLongerTheOneRootsGoTo) {
    GCObjectContainer* saved = g_pGCObjectContainer;
    auto* container = new GCObjectContainer();
    g_pGCObjectContainer = container;
    QxObjectBase* root = NewStruct();
    GC_AddRoot(root);
    QxObjectBase::FreeToPool(container, false);
    EXPECT_EQ(g_pGCObjectContainer, nullptr);
    GC_RemoveRoot(root); // reads nothing freed (the sanitizer build checks)
    GC_AddRoot(root);
    g_pGCObjectContainer = saved;
    EXPECT_EQ(GC_CheckHeap(), 0);
}
