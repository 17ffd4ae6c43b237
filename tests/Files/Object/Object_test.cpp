/*
 * Tests the object table, parent chains, the instance lists of objects and rooms, the id map and
 * pending instance lists. Most tests build an InstanceWorld, add objects and instances to it, then
 * check the links and counts left behind by the calls under test. The object table, the object
 * count and the internal object's index are globals shared by the tests, so a test that changes
 * them by hand has to leave them fit for the next one.
 */
#include <gtest/gtest.h>

#include "Files/Instance/Instance.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "support/InstanceWorld.h"
#include "support/RecordingConsoles.h"

namespace {

TEST(Objects, NamesAndAncestry) {
    InstanceWorld world;
    CObject* base = world.AddObject(3, "oBase");
    CObject* child = world.AddObject(4, "oChild", base);
    EXPECT_STREQ(Object_GetName(4), "oChild");
    EXPECT_STREQ(Object_GetName(5), "<undefined>");
    EXPECT_STREQ(Object_GetName(-1), "<undefined>");
    EXPECT_TRUE(child->IsDescendantOf(3));
    EXPECT_FALSE(child->IsDescendantOf(4)) << "an object is not its own descendant";
    EXPECT_FALSE(base->IsDescendantOf(4));
    // A parent chain that loops (linked by hand: loading refuses one) still ends.
    base->m_parentIndex = 4;
    // The chain now runs 4, 3, 4, 3 and so on, and 9 is nowhere on it. No match can end the walk,
    // so returning at all is half of what is checked here.
    EXPECT_FALSE(child->IsDescendantOf(9));
    base->m_parentIndex = -1;
    // Removing takes the entry out of the table without deleting the object, which is why base can
    // still be added back below. The child keeps its own entry although its parent is no longer
    // listed.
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
    // Taking out the middle one makes the list join a directly to c. The second call finds nothing
    // and reports false.
    EXPECT_TRUE(object->RemoveInstance(b));
    EXPECT_FALSE(object->RemoveInstance(b));
    ASSERT_NE(object->m_instances.m_pFirst, nullptr);
    EXPECT_EQ(object->m_instances.m_pFirst->m_pInstance, a);
    EXPECT_EQ(object->m_instances.m_pFirst->m_pNext->m_pInstance, c);
    EXPECT_EQ(object->m_instances.m_pFirst->m_pNext->m_pNext, nullptr);

    CRoom& room = world.m_room;
    // Still 3: taking b off its object's list above did not take it off the room's list.
    EXPECT_EQ(room.m_instanceCount, 3);
    room.RemoveInstance(a, false, false, true);
    room.RemoveInstance(a, false, false, true); // not on the list any more: nothing
    // The count goes 3, 2, 2, 1, since the repeated removal of a must not count twice. Removing
    // first the head and then the tail leaves b as both ends, with no neighbour on either side.
    room.RemoveInstance(c, false, false, true);
    EXPECT_EQ(room.m_instanceCount, 1);
    EXPECT_EQ(room.m_pActiveFirst, b);
    EXPECT_EQ(room.m_pActiveLast, b);
    EXPECT_EQ(b->m_pRoomNext, nullptr);
    EXPECT_EQ(b->m_pRoomPrev, nullptr);
}

// Whether the instance is on the list.
bool OnList(const CObjectInstanceList& list, const CInstance* instance) {
    int32_t nodes = 0;
    bool found = false;
    for (const CObjectInstanceNode* n = list.m_pFirst; n != nullptr; n = n->m_pNext, ++nodes) {
        if (n->m_pInstance == instance) found = true;
        EXPECT_EQ(n->m_pNext != nullptr ? n->m_pNext->m_pPrev : list.m_pLast, n);
    }
    EXPECT_EQ(nodes, list.m_count);
    return found;
}

TEST(Objects, AnInstanceIsOnTheWithChildrenListsOfItsObjectAndAllAncestors) {
    InstanceWorld world;
    CObject* g = world.AddObject(0, "oG");
    CObject* p = world.AddObject(1, "oP", g);
    CObject* c = world.AddObject(2, "oC", p);
    CObject* side = world.AddObject(3, "oSide", g);
    CInstance* own = world.AddInstance(p, 100001);
    CInstance* grand = world.AddInstance(c, 100002);
    // The first two flags are about m_instances, the last two about m_withChildren. HasP stands
    // for the instance of p (own), HasC for the instance of c (grand).
    struct Row {
        const CObject* object;
        bool ownHasP, ownHasC, withHasP, withHasC;
    };
    // For example, p lists only its own instance directly but both with children, while g has no
    // direct instance and still gets both from below. The sibling oSide gets nothing, as instances
    // spread up to ancestors and not sideways.
    const Row rows[] = {
        {g, false, false, true, true},
        {p, true, false, true, true},
        {c, false, true, false, true},
        {side, false, false, false, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.object->m_pName);
        EXPECT_EQ(OnList(r.object->m_instances, own), r.ownHasP);
        EXPECT_EQ(OnList(r.object->m_instances, grand), r.ownHasC);
        EXPECT_EQ(OnList(r.object->m_withChildren, own), r.withHasP);
        EXPECT_EQ(OnList(r.object->m_withChildren, grand), r.withHasC);
    }
    // The instance added first comes first on the grandparent's list.
    ASSERT_NE(g->m_withChildren.m_pFirst, nullptr);
    EXPECT_EQ(g->m_withChildren.m_pFirst->m_pInstance, own);
    // One call on the instance's own object must clear it from the lists of all three levels, and
    // own must stay where it is.
    EXPECT_TRUE(c->RemoveInstance(grand));
    for (const CObject* o : {g, p, c}) {
        EXPECT_FALSE(OnList(o->m_instances, grand));
        EXPECT_FALSE(OnList(o->m_withChildren, grand));
    }
    EXPECT_TRUE(OnList(g->m_withChildren, own));

    // Restoring a saved game empties every list and leaves the instances alone.
    Object_ResetAllAfterLoad();
    for (const CObject* o : {g, p, c}) {
        EXPECT_EQ(o->m_instances.m_pFirst, nullptr);
        EXPECT_EQ(o->m_withChildren.m_count, 0);
    }
    // The id map is separate from the objects' lists, so the instance can still be found by id
    // after they are emptied.
    EXPECT_EQ(InstanceIdMap_Find(100001), own);
}

TEST(Objects, CollisionRelevanceSpreadsToDescendantsUnlessTheObjectTakesPartAlready) {
    struct Case {
        const char* name;
        uint32_t rootFlags;
        bool marked; // the root's child and grandchild get 0x20
    };
    const Case cases[] = {
        {"plain", COBJECT_FLAGS_INITIAL, true},
        {"has Collision events", COBJECT_FLAGS_INITIAL | COBJECT_FLAG_COLLISION_EVENTS, false},
        {"already marked", COBJECT_FLAGS_INITIAL | COBJECT_FLAG_COLLISION_QUERIED, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each case keeps flags set in one case from showing up in the next.
        InstanceWorld world;
        CObject* top = world.AddObject(0, "oTop");
        CObject* root = world.AddObject(1, "oRoot", top, c.rootFlags);
        CObject* child = world.AddObject(2, "oChild", root);
        CObject* grand = world.AddObject(3, "oGrand", child);
        root->MarkCollisionRelevant();
        // Marking goes down the tree only, so the parent of the marked object stays as it was.
        EXPECT_EQ(top->m_flags & COBJECT_FLAG_COLLISION_QUERIED, 0u);
        EXPECT_EQ((child->m_flags & COBJECT_FLAG_COLLISION_QUERIED) != 0, c.marked);
        EXPECT_EQ((grand->m_flags & COBJECT_FLAG_COLLISION_QUERIED) != 0, c.marked);
    }
}

TEST(Objects, ResetRestoresTheInitialSettingsAndPreparingCountsTheSlots) {
    CObject object(7, "oThing");
    object.m_flags = 0xFF;
    object.m_spriteIndex = 4;
    object.m_depth = 9;
    object.m_parentIndex = 2;
    object.m_maskIndex = 1;
    object.SetEvent(3, 0, new CEvent());
    ASSERT_NE(object.FindEvent(3, 0), nullptr);
    object.Reset();
    EXPECT_EQ(object.FindEvent(3, 0), nullptr);
    EXPECT_EQ(object.m_pName, nullptr);
    // All the bits set above are replaced by the initial ones, not merged with them.
    EXPECT_EQ(object.m_flags, 0x12u);
    EXPECT_EQ(object.m_spriteIndex, -1);
    EXPECT_EQ(object.m_depth, 0);
    EXPECT_EQ(object.m_parentIndex, -1);
    EXPECT_EQ(object.m_maskIndex, -1);
    // An empty name is stored as null, the same as having no name.
    object.SetName("");
    EXPECT_EQ(object.m_pName, nullptr);
    object.SetName("oAgain");
    EXPECT_STREQ(object.m_pName, "oAgain");

    RecordingSlot debug(g_DebugConsole);
    // The count is a global, so it is put back right after the call. The message takes its number
    // from this count, and no 12 objects need exist.
    const int32_t saved = g_ObjectCount;
    g_ObjectCount = 12;
    Object_LogPrepare();
    g_ObjectCount = saved;
    EXPECT_EQ(debug.Text(), "Preparing 12 objects:\n");
}

TEST(Objects, ShutdownDeletesOnlyWhatTheTableOwnsAndKeepsOtherEntries) {
    // An entry under the internal object's index (0 once shut down) and one elsewhere, neither the
    // table's: shutting down must leave both listed and undeleted.
    Object_Shutdown();
    // Both are locals, so a delete by the table would be an error. Only the object passed to
    // Object_AddOwned is the table's to delete.
    CObject atZero(0, "oOutsideZero");
    CObject outside(40, "oOutside");
    Object_Add(&atZero);
    Object_Add(&outside);
    Object_AddOwned(new CObject(41, "oOwned"));
    g_InternalObjectIndex = 0;
    Object_Shutdown();
    EXPECT_EQ(Object_Get(0), &atZero);
    EXPECT_EQ(Object_Get(40), &outside);
    EXPECT_FALSE(Object_Exists(41));
    EXPECT_STREQ(Object_GetName(40), "oOutside");

    // Once no entry is left the table goes.
    Object_Remove(0);
    // Both entries must go before the locals leave scope, or the table would keep pointers to dead
    // objects.
    Object_Remove(40);
    Object_Shutdown();
    EXPECT_EQ(g_ObjectMap, nullptr);
    EXPECT_FALSE(Object_Exists(40));
}

TEST(Instances, AreKindOneObjectsFoundByIdWhateverTheirFlags) {
    InstanceWorld world;
    CInstance* instance = world.AddInstance(nullptr, 100007, INSTANCE_FLAG_DELETED);
    EXPECT_EQ(instance->m_objectKind, OBJECT_KIND_INSTANCE);
    EXPECT_GE(instance->m_tableIndex, 0);
    EXPECT_EQ(InstanceIdMap_Find(100007), instance);
    EXPECT_TRUE(instance->IsGone());
    EXPECT_FALSE(instance->IsActive());
    // The assignment replaces the deleted flag. A deactivated instance is not gone, yet it is not
    // active either.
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
    CInstance* c = world.AddInstance(nullptr, 100003);
    // An instance is on a list once, however often it is added.
    for (int i = 0; i < 20; ++i) InstanceList_Add(&list, i % 2 ? a : b);
    InstanceList_Add(&list, c);
    ASSERT_EQ(list.m_count, 3);
    EXPECT_EQ(list.m_pItems[0], b);
    EXPECT_EQ(list.m_pItems[1], a);
    EXPECT_EQ(list.m_pItems[2], c);
    EXPECT_TRUE(InstanceList_Remove(&list, a));
    ASSERT_EQ(list.m_count, 2);
    EXPECT_EQ(list.m_pItems[0], b);
    EXPECT_EQ(list.m_pItems[1], c);
    InstanceList_Free(&list);
    // The list can still be passed to calls after being freed; it then simply holds nothing to
    // remove.
    EXPECT_FALSE(InstanceList_Remove(&list, a));
}

} // namespace
