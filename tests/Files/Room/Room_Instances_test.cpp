// A room's instance lists: creation, the managed-object guard, activation changes, the removal of
// destroyed instances, unlinking with and without the collector, deleting and tearing down.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "../Instance/CollectorFixture.h"
#include "Files/Instance/Collision_Trees.h"
#include "Files/Object/CEvent.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Calls.h"
#include "Files/Room/Room_Main.h"
#include "Files/Variable/Variable_Managed.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"

namespace room_instances_test {

namespace {

// One event as RecordEvent saw it. It holds the instance's id rather than a pointer, so a record
// can still be compared after the room has deleted the instance. The defaulted == compares the
// three fields, which lets a test check a whole sequence of events in one expectation.
struct EventSeen {
    int32_t id, type, subtype;
    bool operator==(const EventSeen&) const = default;
};
// In the order the events ran. RoomState empties it, and the tests that loop over cases clear it
// between them, so each comparison is against an exact sequence.
std::vector<EventSeen> g_events;
// -1 matches no instance made here, as their ids start above 100000, so it switches the throw off.
int32_t g_throwFor = -1; // an instance id whose event throws
int32_t g_destroyAgainFor = -1; // an instance id whose Destroy event destroys it again
// Within a test RecordEvent can only lower it, so a single event on an unrooted instance is still
// visible at the end.
bool g_rootedInEvents = true; // every event saw its instance rooted (checked when the collector is on)
// What the two frame functions in g_RoomCalls return. RoomState does not reset them, so a test
// that depends on one sets it itself.
int64_t g_syncedFrame = 0;
int64_t g_rollbackFrame = 0;

// Without a collector container the answer is false, so the call needs no collector to be running.
bool Rooted(QxObjectBase* object) {
    return g_pGCObjectContainer != nullptr && g_pGCObjectContainer->m_pRoots->Contains(object);
}

// Stands in g_RoomCalls as the event runner. The record is made first, so an event that throws is
// still on the list. The second destroy is tied to the Destroy event: without the type test, the
// Clean Up event of the same instance would start one too.
void RecordEvent(CInstance* instance, int32_t type, int32_t subtype) {
    g_events.push_back({instance->m_id, type, subtype});
    if (g_GCActive && !Rooted(instance)) g_rootedInEvents = false;
    if (instance->m_id == g_throwFor) throw std::runtime_error("event failed");
    if (type == EVENT_TYPE_DESTROY && instance->m_id == g_destroyAgainFor) Instance_Destroy(instance, true, false);
}

// The room's lists as ids, active then deactivated.
std::vector<int32_t> Ids(const CInstance* first) {
    std::vector<int32_t> ids;
    for (const CInstance* i = first; i != nullptr; i = i->m_pRoomNext) ids.push_back(i->m_id);
    return ids;
}

// Saves and restores what the room code shares with the rest of the process. Without the collector
// the room deletes what it frees; with it, the collector's roots decide.
class RoomState {
public:
    // The initialisers save the shared values before the body overwrites them, so the destructor
    // can put back what was there before the test.
    explicit RoomState(bool collector = false)
        : m_calls(g_RoomCalls), m_lastId(Room_GetLastInstanceId()), m_collector(g_GCActive) {
        g_GCActive = collector;
        // This assignment replaces the whole struct, so the current-room and unlink calls, which
        // the room still needs, are copied back from the saved set just below.
        g_RoomCalls = {&RecordEvent, [] { return g_syncedFrame; }, [] { return g_rollbackFrame; }, nullptr};
        g_RoomCalls.currentRoom = m_calls.currentRoom;
        g_RoomCalls.unlinkInstance = m_calls.unlinkInstance;
        g_events.clear();
        g_throwFor = -1;
        g_destroyAgainFor = -1;
        g_rootedInEvents = true;
        // Tests raise these counts by hand together with the instance flags, and compare them with
        // exact values afterwards, so both have to start at zero.
        g_InstancesDeletedWaiting = 0;
        g_InstancesDestroyDeferred = 0;
        // Gives predictable ids: the first instance a room creates gets 100001. The ids written
        // out by hand in the tests, 100500 and 100900, stay well clear of that range.
        Room_SetLastInstanceId(100000);
    }
    // Where the state is declared before the world, as in the fixture and the collector tests,
    // this runs after the world is gone, so the room is torn down with the test's calls and
    // collector setting still in place.
    ~RoomState() {
        g_GCActive = m_collector;
        g_RoomCalls = m_calls;
        Room_SetLastInstanceId(m_lastId);
        g_InstancesDeletedWaiting = 0;
        g_InstancesDestroyDeferred = 0;
        // A failed ASSERT leaves a test between push and pop, so the guard's depth and reason are
        // reset here whatever the test did.
        g_ManagedReadOnlyDepth = 0;
        g_ManagedReadOnlyReason = "No error";
        // These structures belong to the process and outlive a test. Emptying them keeps one
        // test's instances from reaching the next.
        CarriedInstances_Free();
        DepthChangeList_Free();
        Collision_ResetTrees();
    }

private:
    RoomCalls m_calls;
    int32_t m_lastId;
    bool m_collector;
};

// Instances here are made by the room; each test's room deletes what is left on its lists.
class RoomInstancesTest : public ::testing::Test {
protected:
    // Runs before the members are destroyed, so the room is still whole. It reaches only what is
    // linked: a test that takes an instance off the room's lists without having it freed must
    // delete that instance itself.
    void TearDown() override {
        m_world.m_room.DeleteActiveInstances();
        m_world.m_room.DeleteInactiveInstances();
    }
    CRoom& Room() { return m_world.m_room; }
    // Declared before the world so that it is built first and destroyed last. Swapping the two
    // would make and tear down the room under the process's own calls.
    RoomState m_state;
    InstanceWorld m_world;
};

// Sends three ways of creating an instance through one set of checks: tail of the active list, id
// map, object list, collision queue, and a layer of the right depth and kind.
TEST_F(RoomInstancesTest, EachFormOfCreationLinksTheInstanceInEveryWhere) {
    CObject* object = m_world.AddObject(0, "obj_made");
    object->m_flags |= COBJECT_FLAG_COLLISION_EVENTS; // its instances are queued for the collision pass
    CLayer* layer = Layer_Create(&Room(), 12, "Instances", LayerKind_Room);
    struct Form {
        const char* name;
        // Lambdas without captures convert to a plain function pointer, so one signature serves
        // all the forms; the first two simply ignore the layer.
        CInstance* (*make)(CRoom*, CLayer*);
        float depth;
        bool onGivenLayer;
    };
    const Form forms[] = {
        {"plain", [](CRoom* r, CLayer*) { return r->CreateInstance(0, 3.0f, 4.0f); }, 0.0f, false},
        {"depth", [](CRoom* r, CLayer*) { return r->CreateInstanceAtDepth(-7, 0, 3.0f, 4.0f); }, -7.0f, false},
        {"layer", [](CRoom* r, CLayer* l) { return r->CreateInstanceOnLayer(l, 0, 3.0f, 4.0f); }, 12.0f, true},
    };
    // Incremented before each comparison, so the forms must take 100001, 100002 and 100003 with no
    // gap.
    int32_t expectedId = 100000;
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        CInstance* instance = f.make(&Room(), layer);
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->m_id, ++expectedId);
        EXPECT_EQ(Room_GetLastInstanceId(), expectedId);
        EXPECT_EQ(instance->m_x, 3.0f);
        EXPECT_EQ(instance->m_pObject, object);
        EXPECT_EQ(instance->m_depth, f.depth);
        EXPECT_EQ(Room().m_pActiveLast, instance);
        EXPECT_EQ(InstanceIdMap_Find(instance->m_id), instance);
        EXPECT_TRUE(instance->IsCollisionDirty());
        CLayer* on = Layer_FindByID(&Room(), instance->m_layerId);
        ASSERT_NE(on, nullptr);
        // Only the third form lands on the layer made above. The other two end on layers at depth
        // 0 and -7 that are marked dynamic, while the given layer at depth 12 stays an ordinary
        // one.
        EXPECT_EQ(on == layer, f.onGivenLayer);
        EXPECT_EQ(on->m_depth, int32_t(f.depth));
        EXPECT_EQ(on->m_dynamic, !f.onGivenLayer);
    }
    EXPECT_EQ(Room().m_instanceCount, 3);
    // Walks the object's own list by its nodes: three instances must give exactly three, so a
    // missing or doubled link would show.
    int32_t onObject = 0;
    for (CObjectInstanceNode* n = object->m_instances.m_pFirst; n != nullptr; n = n->m_pNext) ++onObject;
    EXPECT_EQ(onObject, 3);

    // No layer: nothing made, no id taken.
    EXPECT_EQ(Room().CreateInstanceOnLayer(nullptr, 0, 0.0f, 0.0f), nullptr);
    EXPECT_EQ(Room_GetLastInstanceId(), expectedId);
    EXPECT_EQ(Room().m_instanceCount, 3);
}

// An ancestor with bit 0x08 or 0x20 gives the object 0x20, and a grandparent counts as much as a
// parent. An object that has 0x08 itself gains nothing, even below a parent with 0x08, and the
// other bits tried are not passed down.
TEST_F(RoomInstancesTest, AnObjectGainsTheInheritedFlagOnlyThroughAnAncestor) {
    struct Case {
        const char* name;
        uint32_t own, parent, grandparent, expected;
    };
    const Case cases[] = {
        {"parent 0x08", 0, 0x08, 0, 0x20},         {"parent 0x20", 0, 0x20, 0, 0x20},
        {"grandparent 0x08", 0, 0, 0x08, 0x20},    {"no ancestor", 0, 0, 0, 0},
        {"its own 0x08", 0x08, 0x08, 0, 0x08},     {"other bits", 0x01, 0x02, 0x04, 0x01},
    };
    int32_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case takes three fresh object indices, so flags changed by one case cannot colour
        // the next.
        CObject* grandparent = m_world.AddObject(index++, "g", nullptr, c.grandparent);
        CObject* parent = m_world.AddObject(index++, "p", grandparent, c.parent);
        CObject* object = m_world.AddObject(index++, "o", parent, c.own);
        Room().CreateInstance(object->m_index, 0.0f, 0.0f);
        EXPECT_EQ(object->m_flags, c.expected);
    }
}

// Covers the depth and layer forms, which refuse a managed object while the guard is up, then the
// plain form, a suppressed error, and creation after the guard is lifted.
TEST_F(RoomInstancesTest, TheManagedGuardRaisesWithTheReasonAndReleasesTheInstance) {
    m_world.AddObject(0, "obj_player", nullptr, COBJECT_FLAG_MANAGED);
    // The text pushed here comes back at the end of the error message, which is how a script
    // learns why the creation was refused.
    Variable_ManagedReadOnly_Push("Managed object can't be changed during the draw event");
    for (bool onLayer : {false, true}) {
        CLayer* layer = Layer_Create(&Room(), 0, nullptr, LayerKind_Room);
        auto error = CaptureScriptError([&] {
            if (onLayer) {
                Room().CreateInstanceOnLayer(layer, 0, 0.0f, 0.0f);
            } else {
                Room().CreateInstanceAtDepth(0, 0, 0.0f, 0.0f);
            }
        });
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->find("Unable to create managed object during draw or destroy event and before the "
                              "rollback start event. Managed object can't be changed during the draw event"),
                  std::string::npos)
            << *error;
        // A refused instance must leave no trace. The last id handed out is looked up because a
        // half-made instance would be registered under it, and the object's list must be empty as
        // well.
        EXPECT_EQ(Room().m_instanceCount, 0);
        EXPECT_EQ(InstanceIdMap_Find(Room_GetLastInstanceId()), nullptr);
        EXPECT_EQ(Object_Get(0)->m_instances.m_pFirst, nullptr);
    }
    // The plain form is not guarded; an ignored error lets creation go on.
    EXPECT_NE(Room().CreateInstance(0, 0.0f, 0.0f), nullptr);
    {
        // While errors are suppressed the raise is only noted, so the call returns and still
        // delivers a complete instance with the managed flag.
        ScopedSuppressErrors quiet;
        CInstance* made = Room().CreateInstanceAtDepth(0, 0, 0.0f, 0.0f);
        EXPECT_TRUE(quiet.Raised());
        ASSERT_NE(made, nullptr);
        EXPECT_NE(made->m_instanceFlags & INSTANCE_FLAG_MANAGED, 0u);
    }
    Variable_ManagedReadOnly_Pop();
    EXPECT_FALSE(CaptureScriptError([&] { Room().CreateInstanceAtDepth(0, 0, 0.0f, 0.0f); }).has_value());
    // The three are the plain one, the one made under suppression and the one made after the pop.
    // Removing managed instances takes them all, so the plain form marks its instance as managed
    // too.
    EXPECT_EQ(Room().m_instanceCount, 3);
    Room().DeleteManagedInstances();
    EXPECT_EQ(Room().m_instanceCount, 0);
}

// Activation is only a flag until UpdateActiveLists runs. The test follows b from the active list
// to the inactive one and back, checking the counts, the layer's element order and the object's
// list at each stop.
TEST_F(RoomInstancesTest, ListUpdatesMoveInstancesToTheTails) {
    m_world.AddObject(0, "obj");
    CInstance* a = Room().CreateInstance(0, 0, 0);
    CInstance* b = Room().CreateInstance(0, 0, 0);
    CInstance* c = Room().CreateInstance(0, 0, 0);
    CLayer* layer = Layer_FindByID(&Room(), a->m_layerId);

    // Deactivated and reactivated between two updates: it keeps its place.
    b->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    b->m_instanceFlags &= ~INSTANCE_FLAG_DEACTIVATED;
    Room().UpdateActiveLists();
    EXPECT_EQ(Ids(Room().m_pActiveFirst), (std::vector<int32_t>{a->m_id, b->m_id, c->m_id}));

    b->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    Room().UpdateActiveLists();
    // Only b changed its state, so a and c keep their relative order.
    EXPECT_EQ(Ids(Room().m_pActiveFirst), (std::vector<int32_t>{a->m_id, c->m_id}));
    EXPECT_EQ(Ids(Room().m_pInactiveFirst), (std::vector<int32_t>{b->m_id}));
    EXPECT_EQ(Room().m_instanceCount, 2);
    EXPECT_EQ(Room().m_inactiveCount, 1);
    EXPECT_NE(b->m_instanceFlags & INSTANCE_FLAG_ON_INACTIVE_LIST, 0u);
    // In its layer the element of a deactivated instance goes to the end; after reactivation it is
    // found at the front instead.
    EXPECT_EQ(layer->m_pElementLast->m_type, LayerElementKind_Instance);
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(layer->m_pElementLast)->m_pInstance, b);
    // RemoveInstance serves as a probe here: false means b was not on the list. The matching call
    // at the end of the test returns true and really takes b off.
    EXPECT_FALSE(Object_Get(0)->RemoveInstance(b)); // off its object's list

    b->m_instanceFlags &= ~INSTANCE_FLAG_DEACTIVATED;
    Room().UpdateActiveLists();
    // b returns at the tail and not to its old place between a and c, so a round trip through the
    // inactive list changes the order in which instances are walked.
    EXPECT_EQ(Ids(Room().m_pActiveFirst), (std::vector<int32_t>{a->m_id, c->m_id, b->m_id}));
    EXPECT_EQ(Room().m_pInactiveFirst, nullptr);
    EXPECT_EQ(Room().m_inactiveCount, 0);
    EXPECT_EQ(b->m_instanceFlags & INSTANCE_FLAG_ON_INACTIVE_LIST, 0u);
    EXPECT_EQ(static_cast<CLayerInstanceElement*>(layer->m_pElementFirst)->m_pInstance, b);
    EXPECT_TRUE(Object_Get(0)->RemoveInstance(b)); // back on its object's list
}

// The limit is exclusive. With 250 removals waiting the collision trees stay in place; with 251
// they are freed once and rebuilt once, however many instances go.
TEST_F(RoomInstancesTest, ManyWaitingRemovalsFreeAndRebuildTheTreesOnce) {
    m_world.AddObject(0, "obj");
    for (int32_t waiting : {250, 251}) {
        SCOPED_TRACE(waiting);
        CInstance* kept = Room().CreateInstance(0, 0, 0);
        for (int32_t i = 0; i < waiting; ++i) {
            CInstance* gone = Room().CreateInstance(0, 0, 0);
            gone->m_instanceFlags |= INSTANCE_FLAG_DELETED;
        }
        // The flag was set directly on each instance, so the count that normally goes with it has
        // to be set by hand.
        g_InstancesDeletedWaiting = waiting;
        // Both counters keep running across passes, so only the differences mean anything.
        const int64_t frees = Collision_FreeCount(), rebuilds = Collision_RebuildCount();
        Room().RemoveDestroyedInstances(false);
        EXPECT_EQ(Collision_FreeCount() - frees, waiting > 250 ? 1 : 0);
        EXPECT_EQ(Collision_RebuildCount() - rebuilds, waiting > 250 ? 1 : 0);
        // Trees that were freed must be back before the call returns.
        EXPECT_FALSE(Collision_TreesFreed());
        EXPECT_EQ(Ids(Room().m_pActiveFirst), std::vector<int32_t>{kept->m_id});
        EXPECT_EQ(Room().m_instanceCount, 1);
        EXPECT_EQ(g_InstancesDeletedWaiting, 0);
        // Removes the kept instance, so the second pass starts from an empty room and can expect a
        // count of 1 again.
        Room().DeleteActiveInstances();
    }
}

// A deferred destroy runs when its stamp is strictly below a limit: the synced frame, or the
// rollback frame plus one.
TEST_F(RoomInstancesTest, DeferredDestroysRunOnlyBelowTheLimit) {
    m_world.AddObject(0, "obj");
    struct Case {
        const char* name;
        bool useRollbackFrame;
        int64_t stamp;
        bool pending; // Destroy runs too
        bool runs;
    };
    // Gives limits of 10 and 3 + 1 = 4. So stamp 9 runs and 10 waits against the synced frame, and
    // stamp 3 runs and 4 waits against the rollback frame.
    g_syncedFrame = 10;
    g_rollbackFrame = 3;
    const Case cases[] = {
        {"synced, below", false, 9, false, true},   {"synced, at the limit", false, 10, false, false},
        {"synced, pending", false, 0, true, true},  {"rollback + 1, below", true, 3, false, true},
        {"rollback + 1, at", true, 4, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_events.clear();
        CInstance* instance = Room().CreateInstance(0, 0, 0);
        // With the deferred flag alone only Clean Up is left to run; with the pending flag as
        // well, Destroy comes first.
        instance->m_instanceFlags |= INSTANCE_FLAG_DEFERRED_DESTROY | (c.pending ? INSTANCE_FLAG_DESTROY_PENDING : 0);
        instance->m_destroyFrame = c.stamp;
        g_InstancesDestroyDeferred = 1;
        // Saved now because the room deletes the instance when the destroy runs, and the checks
        // below still need its id.
        const int32_t id = instance->m_id;
        Room().RemoveDestroyedInstances(c.useRollbackFrame);
        std::vector<EventSeen> expected;
        if (c.runs && c.pending) expected.push_back({id, EVENT_TYPE_DESTROY, 0});
        if (c.runs) expected.push_back({id, EVENT_TYPE_CLEAN_UP, 0});
        EXPECT_EQ(g_events, expected);
        // An instance at the limit is not touched: it stays counted as deferred, linked in the
        // room and present in the id map, ready for a later pass.
        EXPECT_EQ(g_InstancesDestroyDeferred, c.runs ? 0 : 1);
        EXPECT_EQ(Room().m_instanceCount, c.runs ? 0 : 1);
        EXPECT_EQ(InstanceIdMap_Find(id) != nullptr, !c.runs);
        Room().DeleteActiveInstances();
    }
}

// A deferred destroy is the same destroy as any other: its events run once and the change notice is
// set, whether it was destroyed outright after it was stamped or its
// Destroy event destroys it again.
TEST_F(RoomInstancesTest, ADeferredDestroyRunsItsEventsOnceHoweverItIsReached) {
    m_world.AddObject(0, "obj");
    g_syncedFrame = 10;
    const struct {
        const char* name;
        bool destroyedOutright; // destroyed by a script after the stamp
        bool destroysAgain;     // its Destroy event destroys it again
    } cases[] = {
        {"only stamped", false, false},
        {"destroyed outright after the stamp", true, false},
        {"destroyed again by its Destroy event", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CInstance* instance = Room().CreateInstance(0, 0, 0);
        instance->m_instanceFlags |= INSTANCE_FLAG_DEFERRED_DESTROY | INSTANCE_FLAG_DESTROY_PENDING;
        instance->m_destroyFrame = 0;
        g_InstancesDestroyDeferred = 1;
        const int32_t id = instance->m_id;
        // Here the instance is both stamped and already destroyed when the removal reaches it.
        // However the two calls share the work, the total must be one Destroy and one Clean Up.
        if (c.destroyedOutright) Instance_Destroy(instance, true, true);
        g_destroyAgainFor = c.destroysAgain ? id : -1;
        // Starts false in the cases without an outright destroy, so there the check below proves
        // that the removal itself sets the notice. In the other case the removal must leave it
        // set.
        g_ActiveInstanceChanged = c.destroyedOutright;
        Room().RemoveDestroyedInstances(false);
        EXPECT_EQ(g_events, (std::vector<EventSeen>{{id, EVENT_TYPE_DESTROY, 0}, {id, EVENT_TYPE_CLEAN_UP, 0}}));
        EXPECT_TRUE(g_ActiveInstanceChanged) << "the change notice of its list";
        // Exact zeros matter: a destroy reached by two routes and settled twice would push a
        // counter below zero.
        EXPECT_EQ(g_InstancesDestroyDeferred, 0);
        EXPECT_EQ(g_InstancesDeletedWaiting, 0);
        EXPECT_EQ(Room().m_instanceCount, 0);
        EXPECT_EQ(InstanceIdMap_Find(id), nullptr);
        // The next case compares against its own two events only, so the record and the id to
        // destroy again are both reset.
        g_events.clear();
        g_destroyAgainFor = -1;
    }
}

TEST_F(RoomInstancesTest, RemovingANonMemberWithTheCheckLeavesTheListsButNotTheMaps) {
    m_world.AddObject(0, "obj");
    CInstance* a = Room().CreateInstance(0, 0, 0);
    CInstance* b = Room().CreateInstance(0, 0, 0);
    // A stray instance with an id-map entry and a layer element, on neither list.
    auto* stray = new CInstance(0.0f, 0.0f, 100500, 0, false);
    // Gives the stray an entry in the id map and, with the next call, a layer element, so the
    // removal has something to clean although neither room list holds it.
    InstanceIdMap_Add(stray);
    Layer_AddInstance(&Room(), Layer_FindByID(&Room(), a->m_layerId), stray, 0);
    // The room does not delete the stray here, which is why its layer id can be read afterwards
    // and the test deletes it.
    Room().RemoveInstance(stray, false, true, true);
    EXPECT_EQ(Ids(Room().m_pActiveFirst), (std::vector<int32_t>{a->m_id, b->m_id}));
    // Still 2: an instance that was never counted must not lower the count.
    EXPECT_EQ(Room().m_instanceCount, 2);
    EXPECT_EQ(InstanceIdMap_Find(100500), nullptr);
    EXPECT_EQ(stray->m_layerId, -1);
    EXPECT_EQ(Room().m_pInstanceElementMap->Find(100500), nullptr);
    delete stray;

    // A member leaves; detaching keeps the object reference.
    CObject* object = b->m_pObject;
    Room().DetachInstance(b, true);
    EXPECT_EQ(Ids(Room().m_pActiveFirst), std::vector<int32_t>{a->m_id});
    EXPECT_EQ(b->m_pObject, object);
    // Null is accepted and changes nothing.
    Room().DetachInstance(nullptr, true);
    // b keeps its object after being detached, so it is taken off that object's list before the
    // delete; otherwise a node could go on pointing at a deleted instance.
    object->RemoveInstance(b);
    delete b;
}

// One instance is active and the other inactive, so both delete calls are tested. Each is put on
// three process-wide lists, which would hold pointers to deleted instances if deleting did not
// take them off.
TEST_F(RoomInstancesTest, DeletingARoomsInstancesTakesThemOffTheDeferredLists) {
    m_world.AddObject(0, "obj");
    CInstance* a = Room().CreateInstance(0, 0, 0);
    CInstance* b = Room().CreateInstance(0, 0, 0);
    b->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    Room().UpdateActiveLists();
    for (CInstance* i : {a, b}) {
        InstanceList_Add(&g_PendingRelinkInstances, i);
        InstanceList_Add(&g_PendingDeactivationInstances, i);
        DepthChangeList_Add(i);
    }
    Room().DeleteActiveInstances();
    Room().DeleteInactiveInstances();
    EXPECT_EQ(g_PendingRelinkInstances.m_count, 0);
    EXPECT_EQ(g_PendingDeactivationInstances.m_count, 0);
    EXPECT_EQ(g_DepthChangeList.m_count, 0);
    EXPECT_EQ(Room().m_pActiveFirst, nullptr);
    EXPECT_EQ(Room().m_pInactiveFirst, nullptr);
    EXPECT_EQ(Room().m_instanceCount + Room().m_inactiveCount, 0);
}

TEST_F(RoomInstancesTest, ClearRunsCleanUpOnlyWhereItShouldAndKeepsCarriedInstances) {
    m_world.AddObject(0, "obj");
    struct Case {
        // Flags for the instance. The next field tells whether they are set before the list
        // update, which moves a deactivated instance to the inactive list, or only after it.
        uint32_t flags;
        bool deactivatedList;
        bool cleanUp;
    };
    const Case cases[] = {
        {0, false, true},
        {INSTANCE_FLAG_DELETED, false, false},
        {INSTANCE_FLAG_DEACTIVATED, false, false}, // still on the active list
        {INSTANCE_FLAG_PERSISTENT, false, false},
        {INSTANCE_FLAG_UI_LAYER, false, false},
        {INSTANCE_FLAG_DEACTIVATED, true, true},
        {INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_PERSISTENT, true, false},
    };
    std::vector<EventSeen> expected;
    std::vector<CInstance*> made;
    for (const Case& c : cases) {
        CInstance* i = Room().CreateInstance(0, 0, 0);
        made.push_back(i);
        // Flagging happens in two stages. Only these instances are flagged before the update; the
        // third case gets the same deactivated flag afterwards and so stays on the active list,
        // where it gets no Clean Up.
        if (c.deactivatedList) i->m_instanceFlags |= c.flags;
        if (c.cleanUp) expected.push_back({i->m_id, EVENT_TYPE_CLEAN_UP, 0});
    }
    Room().UpdateActiveLists();
    for (size_t k = 0; k < made.size(); ++k) made[k]->m_instanceFlags |= cases[k].flags; // after the update
    // The last two cases. If they had not moved, the walk order tested below would mean nothing.
    ASSERT_EQ(Room().m_inactiveCount, 2);
    // Deactivated instances are walked after the active ones.
    std::stable_partition(expected.begin(), expected.end(), [&](const EventSeen& e) {
        // Stable, so creation order is kept inside each group. Here it leaves two events: the
        // unflagged first instance, then the deactivated sixth one.
        return (InstanceIdMap_Find(e.id)->m_instanceFlags & INSTANCE_FLAG_ON_INACTIVE_LIST) == 0;
    });
    CInstance* carried = Room().CreateInstance(0, 0, 0);
    carried->m_instanceFlags |= INSTANCE_FLAG_PERSISTENT;
    CarriedInstances_Append(carried, nullptr);
    CRoom* previous = CurrentRoom;
    // Some other room is current during Clear, so the check afterwards shows that Clear hands back
    // the room it found.
    CRoom other;
    CurrentRoom = &other;
    Room().Clear();
    EXPECT_EQ(CurrentRoom, &other);
    // Put back before the local room goes out of scope, or CurrentRoom would point at a destroyed
    // object.
    CurrentRoom = previous;
    EXPECT_EQ(g_events, expected);
    EXPECT_EQ(Room().m_pActiveFirst, nullptr);
    EXPECT_EQ(Room().m_instanceCount, 0);
    // The carried instance was detached, not freed.
    EXPECT_EQ(carried->m_pRoomNext, nullptr);
    EXPECT_EQ(carried->m_pObject, Object_Get(0));
    EXPECT_EQ(carried->m_layerId, -1);
    // The carried instance still refers to its object but is on no room list, so TearDown cannot
    // reach it and the test unlinks and deletes it.
    carried->m_pObject->RemoveInstance(carried);
    delete carried;
}

TEST_F(RoomInstancesTest, ThePreviousCurrentRoomReturnsWhenCleanUpThrows) {
    m_world.AddObject(0, "obj");
    CInstance* a = Room().CreateInstance(0, 0, 0);
    // RecordEvent throws on this instance's Clean Up event, in the middle of Clear. The current
    // room has to be restored while the exception passes through as well as on a normal return.
    g_throwFor = a->m_id;
    CRoom* previous = CurrentRoom;
    CRoom other;
    CurrentRoom = &other;
    EXPECT_THROW(Room().Clear(), std::runtime_error);
    EXPECT_EQ(CurrentRoom, &other);
    CurrentRoom = previous;
}

// The counterpart of Clear, which skips persistent instances: here only the persistent b gets
// Clean Up and the ordinary a gets none.
TEST_F(RoomInstancesTest, RoomEndCleanUpRunsOnPersistentActiveInstances) {
    m_world.AddObject(0, "obj");
    CInstance* a = Room().CreateInstance(0, 0, 0);
    CInstance* b = Room().CreateInstance(0, 0, 0);
    b->m_instanceFlags |= INSTANCE_FLAG_PERSISTENT;
    Room().RunCleanUpEvents();
    EXPECT_EQ(g_events, (std::vector<EventSeen>{{b->m_id, EVENT_TYPE_CLEAN_UP, 0}}));
    (void)a;
}

// ---- With the collector ----

using collector_test::CollectorTest;

// Deletes an instance the collector no longer holds (rooting it left it in remembered sets).
void DeleteLetGo(CInstance* instance) {
    GC_RememberedSetRemoveAll(instance);
    delete instance;
}

// Under the collector the room never deletes an instance; the test does, once the room let it go.
TEST_F(CollectorTest, TheRoomRootsWhatItCreatesAndUnrootsWhatItFrees) {
    // Built before the world, so the room works with the collector on from its creation to its
    // teardown.
    RoomState state(true);
    InstanceWorld world;
    world.AddObject(0, "obj");
    CInstance* kept = world.m_room.CreateInstance(0, 0, 0);
    CInstance* freed = world.m_room.CreateInstance(0, 0, 0);
    // Made by the test and not by the room, to show that AddInstance roots an instance just as
    // creation does.
    auto* linked = new CInstance(0.0f, 0.0f, 100900, 0, false);
    world.m_room.AddInstance(linked);
    EXPECT_TRUE(Rooted(kept));
    EXPECT_TRUE(Rooted(freed));
    EXPECT_TRUE(Rooted(linked));
    world.m_room.RemoveInstance(freed, true, true, false);
    EXPECT_FALSE(Rooted(freed));
    // Reading the id is still valid: under the collector the room gives up its root but leaves the
    // object's memory alone.
    EXPECT_EQ(InstanceIdMap_Find(freed->m_id), nullptr);
    world.m_room.DetachInstance(linked, true); // without free it stays a root
    EXPECT_TRUE(Rooted(linked));
    // Detaching left the root in place, so whoever detached the instance has to remove it.
    GC_RemoveRoot(linked);
    world.m_room.DeleteActiveInstances();
    EXPECT_FALSE(Rooted(kept));
    EXPECT_EQ(world.m_room.m_pActiveFirst, nullptr);
    for (CInstance* i : {kept, freed, linked}) DeleteLetGo(i);
}

TEST_F(CollectorTest, WithActivationChangesWaitingEachRemovalLowersTheCountOnce) {
    RoomState state(true);
    InstanceWorld world;
    CRoom& room = world.m_room;
    world.AddObject(0, "obj");
    CInstance* a = room.CreateInstance(0, 0, 0);
    CInstance* b = room.CreateInstance(0, 0, 0);
    CInstance* c = room.CreateInstance(0, 0, 0);
    CInstance* d = room.CreateInstance(0, 0, 0);
    // Puts d on the inactive list before anything is waiting, so that removal can be tested from
    // each list in turn.
    d->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    room.UpdateActiveLists();
    CInstance* waiting = room.CreateInstance(0, 0, 0); // another instance pending activation
    // One waiting entry is enough to put the room in the state under test; the removals that
    // follow concern other instances.
    InstanceList_Add(&g_PendingDeactivationInstances, waiting);

    room.RemoveInstance(b, true, true, false);
    EXPECT_EQ(Ids(room.m_pActiveFirst), (std::vector<int32_t>{a->m_id, c->m_id, waiting->m_id}));
    // Four were active (a, b, c and waiting), so one removal leaves 3; lowering the count twice
    // would give 2.
    EXPECT_EQ(room.m_instanceCount, 3);
    room.RemoveInstance(d, true, true, false);
    EXPECT_EQ(room.m_pInactiveFirst, nullptr);
    EXPECT_EQ(room.m_inactiveCount, 0);
    room.DeleteActiveInstances();
    EXPECT_EQ(room.m_pActiveFirst, nullptr);
    EXPECT_EQ(room.m_instanceCount, 0);
    // Deleting the waiting instance also takes it off the pending list; the call below then frees
    // the list itself.
    EXPECT_EQ(g_PendingDeactivationInstances.m_count, 0);
    InstanceList_Free(&g_PendingDeactivationInstances);
    for (CInstance* i : {a, b, c, d, waiting}) {
        EXPECT_FALSE(Rooted(i));
        DeleteLetGo(i);
    }
}

// With activation changes waiting, an instance the room only detaches stays a root, and one whose
// destroy was deferred stays linked and rooted through its events until the removal lets it go.
TEST_F(CollectorTest, WithActivationChangesWaitingTheRoomLetsGoOnlyOfWhatItFrees) {
    RoomState state(true);
    InstanceWorld world;
    CRoom& room = world.m_room;
    world.AddObject(0, "obj");
    CInstance* waiting = room.CreateInstance(0, 0, 0);
    InstanceList_Add(&g_PendingDeactivationInstances, waiting);
    CInstance* detached = room.CreateInstance(0, 0, 0);
    CInstance* deferred = room.CreateInstance(0, 0, 0);
    deferred->m_instanceFlags |= INSTANCE_FLAG_DEFERRED_DESTROY | INSTANCE_FLAG_DESTROY_PENDING;
    // Stamp 0 lies below the synced frame of 10, so the removal below runs this destroy and does
    // not put it off.
    deferred->m_destroyFrame = 0;
    g_InstancesDestroyDeferred = 1;
    g_syncedFrame = 10;

    room.DetachInstance(detached, true);
    ASSERT_TRUE(Rooted(detached)) << "a detached instance is still held";
    EXPECT_EQ(Ids(room.m_pActiveFirst), (std::vector<int32_t>{waiting->m_id, deferred->m_id}));

    // Set up while the instance is certainly alive, because after the collection the pointer
    // itself can no longer be used to ask.
    AliveWatch watch(deferred);
    room.RemoveDestroyedInstances(false);
    // The id can still be read after the removal: the room has only dropped its root, and the
    // collection further down is what ends the object.
    EXPECT_EQ(g_events, (std::vector<EventSeen>{{deferred->m_id, EVENT_TYPE_DESTROY, 0},
                                                {deferred->m_id, EVENT_TYPE_CLEAN_UP, 0}}));
    // RecordEvent checked the root during both events, so the instance was let go after Clean Up
    // and not before.
    EXPECT_TRUE(g_rootedInEvents);
    EXPECT_FALSE(Rooted(deferred));
    EXPECT_EQ(Ids(room.m_pActiveFirst), std::vector<int32_t>{waiting->m_id});
    // With the root gone nothing here holds the instance, so the collection takes it. That is why
    // the loop at the end leaves it out.
    GC_Collect(4);
    EXPECT_FALSE(watch.Alive());

    // The room never dropped this root, so the test does before deleting the instance.
    GC_RemoveRoot(detached);
    room.DeleteActiveInstances();
    InstanceList_Free(&g_PendingDeactivationInstances);
    for (CInstance* i : {waiting, detached}) DeleteLetGo(i);
}

} // namespace

} // namespace room_instances_test
