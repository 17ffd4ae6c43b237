// The deferred instance lists: growth, duplicates, the per-list passes and taking a dying instance off
// them.
#include <gtest/gtest.h>

#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Lists.h"
#include "Files/Room/Room.h"
#include "support/InstanceWorld.h"

namespace {

// Every test starts and ends with the deferred lists freed, because they are globals shared by the
// whole process. A capacity left by an earlier test would break the checks that a list starts at
// 32.
class DeferredListsTest : public ::testing::Test {
protected:
    void SetUp() override { Instance_FreeDeferredLists(); }
    void TearDown() override {
        // The instances go first, while the lists still stand: deleting an instance also takes it
        // off the deferred lists.
        for (CInstance* i : m_made) delete i;
        Instance_FreeDeferredLists();
    }
    // An instance of no object, on no list of a room.
    CInstance* Make() {
        // The id comes from the vector's size before the push, so the first instance gets 100001
        // and the 33rd gets 100033.
        auto* instance = new CInstance(0.0f, 0.0f, 100001 + int32_t(m_made.size()), -1, false);
        m_made.push_back(instance);
        return instance;
    }
    // Owns what Make returns, so a test must not delete such an instance itself; TearDown would
    // delete it a second time.
    std::vector<CInstance*> m_made;
};

// Copies the first m_count entries and leaves out the spare capacity, so a comparison checks both
// content and order.
std::vector<CInstance*> Items(const InstanceList& list) {
    return std::vector<CInstance*>(list.m_pItems, list.m_pItems + list.m_count);
}

TEST_F(DeferredListsTest, EachInstanceListStartsAt32DoublesOnThe33rdAndHoldsAnInstanceOnce) {
    struct Case {
        const char* name;
        InstanceList* list;
    } cases[] = {{"object changes", &g_PendingRelinkInstances},
                 {"activation changes", &g_PendingDeactivationInstances},
                 {"depth changes", &g_DepthChangeList}};
    // The same 33 instances go into all three lists, which also shows that being on one list does
    // not keep an instance off another.
    std::vector<CInstance*> instances;
    for (int i = 0; i < 33; ++i) instances.push_back(Make());
    for (const Case& c : cases) {
        for (int i = 0; i < 32; ++i) InstanceList_Add(c.list, instances[i]);
        EXPECT_EQ(c.list->m_capacity, 32) << c.name;
        // Adding one already there changes nothing, not even at the end of a full list.
        InstanceList_Add(c.list, instances[5]);
        EXPECT_EQ(c.list->m_count, 32) << c.name;
        EXPECT_EQ(c.list->m_capacity, 32) << c.name;
        // The 33rd distinct instance finds 32 of 32 places taken, so the capacity goes to 64 while
        // the count goes to 33.
        InstanceList_Add(c.list, instances[32]);
        EXPECT_EQ(c.list->m_count, 33) << c.name;
        EXPECT_EQ(c.list->m_capacity, 64) << c.name;
        // Comparing the whole list shows that growing kept the 32 earlier entries in their order.
        EXPECT_EQ(Items(*c.list), instances) << c.name;
        // A null instance is ignored: the count stays at 33.
        InstanceList_Add(c.list, nullptr);
        EXPECT_EQ(c.list->m_count, 33) << c.name;
    }
}

TEST_F(DeferredListsTest, TheParticleListStartsAt32AndDoubles) {
    for (int32_t id = 0; id < 32; ++id) ParticleLayerChanges_Add(id);
    EXPECT_EQ(g_ParticleLayerChanges.m_capacity, 32);
    ParticleLayerChanges_Add(32);
    EXPECT_EQ(g_ParticleLayerChanges.m_capacity, 64);
    EXPECT_EQ(g_ParticleLayerChanges.m_count, 33);
    // Entry 32 is the first one written after the growth.
    EXPECT_EQ(g_ParticleLayerChanges.m_pItems[32], 32);
}

// The callbacks below capture nothing and record what they are handed in these globals, so a test
// clears them before a pass.
std::vector<CInstance*> g_seenInstances;
std::vector<int32_t> g_seenIds;

TEST_F(DeferredListsTest, EachPassHandsItsEntriesOnInOrderAndEmptiesItsList) {
    CInstance* a = Make();
    CInstance* b = Make();
    // b goes in before a, against the order of their ids, so a pass that sorted or walked
    // backwards would fail.
    for (CInstance* i : {b, a}) {
        InstanceList_Add(&g_PendingRelinkInstances, i);
        // The flag is set by hand here, so that the pass has something to clear.
        i->m_instanceFlags |= INSTANCE_FLAG_OBJECT_CHANGE_PENDING;
    }
    DepthChangeList_Add(a);
    DepthChangeList_Add(b);
    ParticleLayerChanges_Add(7);
    ParticleLayerChanges_Add(3);

    g_seenInstances.clear();
    Instance_ApplyObjectChanges([](CInstance* i) {
        // The flag is cleared only after the entry's own change.
        EXPECT_NE(i->m_instanceFlags & INSTANCE_FLAG_OBJECT_CHANGE_PENDING, 0u);
        g_seenInstances.push_back(i);
    });
    EXPECT_EQ(g_seenInstances, (std::vector<CInstance*>{b, a}));
    EXPECT_EQ(g_PendingRelinkInstances.m_count, 0);
    EXPECT_EQ(a->m_instanceFlags & INSTANCE_FLAG_OBJECT_CHANGE_PENDING, 0u);
    EXPECT_EQ(b->m_instanceFlags & INSTANCE_FLAG_OBJECT_CHANGE_PENDING, 0u);

    g_seenInstances.clear();
    Instance_ApplyDepthChanges([](CInstance* i) { g_seenInstances.push_back(i); });
    EXPECT_EQ(g_seenInstances, (std::vector<CInstance*>{a, b}));
    EXPECT_EQ(g_DepthChangeList.m_count, 0);

    g_seenIds.clear();
    Instance_ApplyParticleRelayers([](int32_t id) { g_seenIds.push_back(id); });
    EXPECT_EQ(g_seenIds, (std::vector<int32_t>{7, 3}));
    EXPECT_EQ(g_ParticleLayerChanges.m_count, 0);
}

TEST_F(DeferredListsTest, RemovingAnInstanceClosesUpEveryListKeepingTheOthersOrder) {
    CInstance* a = Make();
    CInstance* b = Make();
    CInstance* c = Make();
    for (InstanceList* list : {&g_PendingRelinkInstances, &g_PendingDeactivationInstances, &g_DepthChangeList})
        for (CInstance* i : {a, b, c}) InstanceList_Add(list, i);
    // b is the middle entry, so closing the gap must move c down behind a in all three lists.
    Instance_RemoveFromLists(b);
    Instance_RemoveFromLists(nullptr);
    for (InstanceList* list : {&g_PendingRelinkInstances, &g_PendingDeactivationInstances, &g_DepthChangeList})
        EXPECT_EQ(Items(*list), (std::vector<CInstance*>{a, c}));
}

TEST_F(DeferredListsTest, AnInstanceFreedAfterItsDepthChangeNeverReachesTheDepthPass) {
    CInstance* kept = Make();
    // Made without Make, since the test deletes it itself and TearDown must not do so again.
    auto* dying = new CInstance(0.0f, 0.0f, 100900, -1, false);
    DepthChangeList_Add(dying);
    DepthChangeList_Add(kept);
    InstanceList_Add(&g_PendingRelinkInstances, dying);
    delete dying;
    g_seenInstances.clear();
    // Both passes write into the same vector, so finding only kept proves that the dying instance
    // was gone from the object-change list too.
    Instance_ApplyDepthChanges([](CInstance* i) { g_seenInstances.push_back(i); });
    Instance_ApplyObjectChanges([](CInstance* i) { g_seenInstances.push_back(i); });
    EXPECT_EQ(g_seenInstances, (std::vector<CInstance*>{kept}));
}

// Only an instance waiting for an activation change leaves the room's lists when it leaves the
// deferred lists; the room's own removal then unlinks it once, whichever way it came.
TEST_F(DeferredListsTest, LeavingTheWorldUnlinksFromTheRoomOnlyWhatWaitedForAnActivationChange) {
    InstanceWorld world;
    CObject* object = world.AddObject(0, "obj_lists");
    CInstance* waiting = world.AddInstance(object, 100001);
    CInstance* other = world.AddInstance(object, 100002);
    CInstance* last = world.AddInstance(object, 100003);
    // Deactivating only queues the instance; the room still counts all three until the change is
    // applied.
    waiting->Deactivate();
    ASSERT_EQ(g_PendingDeactivationInstances.m_count, 1);
    CRoom& room = world.m_room;
    ASSERT_EQ(room.m_instanceCount, 3);

    other->RemoveFromWorld();
    EXPECT_EQ(room.m_instanceCount, 3) << "not waiting: still the room's to unlink";
    EXPECT_EQ(other->m_pRoomPrev, waiting);
    room.RemoveInstance(other, false, true, true);
    EXPECT_EQ(room.m_instanceCount, 2);

    // Here the deferred removal does the unlinking itself, taking the room from 2 to 1, so the
    // room's own removal below must find nothing left to do.
    waiting->RemoveFromWorld();
    EXPECT_EQ(g_PendingDeactivationInstances.m_count, 0);
    EXPECT_EQ(room.m_instanceCount, 1);
    room.RemoveInstance(waiting, false, true, true);
    EXPECT_EQ(room.m_instanceCount, 1) << "unlinked once only";
    // With one instance left, both ends of the room's list meet on it and it has no predecessor.
    EXPECT_EQ(room.m_pActiveFirst, last);
    EXPECT_EQ(room.m_pActiveLast, last);
    EXPECT_EQ(last->m_pRoomPrev, nullptr);
}

} // namespace
