// An instance's life: what a new one takes from its object, changes of object, activation,
// destruction, copies, ids, physics bodies and the undoing of a construction that throws.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "Files/Code/Code_String.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Instance/Collision_Trees.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Skeleton.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Calls.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "Files/Variable/Variable_Managed.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueFactory.h"

namespace {

struct EventSeen {
    CInstance* instance;
    int32_t type;
};
// Kept in the order the events ran, across all instances, so a test can check that order as well
// as the number.
std::vector<EventSeen> g_events;
bool g_throwInDestroy = false;
bool g_rollbackActive = false;
int64_t g_rollbackFrame = 0;

// The event is noted before the throw, so a Destroy event that fails still appears in g_events.
void RecordEvent(CInstance* instance, int32_t type, int32_t) {
    g_events.push_back({instance, type});
    if (g_throwInDestroy && type == EVENT_TYPE_DESTROY) throw std::runtime_error("script error in Destroy");
}

// Runs the tests against an InstanceWorld, with the room calls replaced so that events are
// recorded and the rollback state is read from the globals above. The counters, change flags and
// deferred lists are global too, and are cleared on both sides of a test so that nothing carries
// over.
class InstanceLifeTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        m_savedRoomCalls = g_RoomCalls;
        // Filled by position: the event runner, an entry left null, the rollback frame and whether
        // rollback is active. This assignment wipes the remaining entries, which is why the next
        // two lines bring back the room lookup and the unlinking.
        g_RoomCalls = {&RecordEvent, nullptr, [] { return g_rollbackFrame; }, [] { return g_rollbackActive; }};
        g_RoomCalls.currentRoom = m_savedRoomCalls.currentRoom;
        g_RoomCalls.unlinkInstance = m_savedRoomCalls.unlinkInstance;
        g_events.clear();
        g_throwInDestroy = false;
        g_rollbackActive = false;
        g_rollbackFrame = 0;
        g_InstancesDeletedWaiting = 0;
        g_InstancesDestroyDeferred = 0;
        g_ActiveInstanceChanged = g_InactiveInstanceChanged = false;
        Instance_FreeDeferredLists();
    }
    void TearDown() override {
        // Done while m_world still exists: it is a member and outlives TearDown, so the instances
        // can leave their objects' lists before those objects go.
        for (CInstance* i : m_made) delete i;
        // Undoes the guard that the refused-destroy test pushes and doesn't pop; left in place, it
        // would refuse managed destroys in later tests.
        g_ManagedReadOnlyDepth = 0;
        g_ManagedReadOnlyReason = "No error";
        g_RoomCalls = m_savedRoomCalls;
        g_InstancesDeletedWaiting = 0;
        g_InstancesDestroyDeferred = 0;
        Instance_FreeDeferredLists();
        Collision_ResetTrees();
        ErrorStateFixture::TearDown();
    }
    // An instance the test frees (whatever lists it joined, its release leaves them).
    CInstance* Make(int32_t objectIndex, bool add = true, float x = 0.0f, float y = 0.0f) {
        // Ids run up from 100001 with the number made, so they stay distinct within a test. Tests
        // that pick their own ids use values well away from these.
        auto* instance = new CInstance(x, y, 100001 + int32_t(m_made.size()), objectIndex, add);
        m_made.push_back(instance);
        return instance;
    }
    // Set the object up fully before calling Make: the constructor copies these settings, and
    // writing them to the object afterwards doesn't reach instances already made.
    CObject* Object(int32_t index, uint32_t flags = 0, int32_t sprite = -1, int32_t depth = 0, int32_t mask = -1) {
        CObject* object = m_world.AddObject(index, ("obj_" + std::to_string(index)).c_str(), nullptr, flags);
        object->m_spriteIndex = sprite;
        object->m_depth = depth;
        object->m_maskIndex = mask;
        return object;
    }
    // Searches the object's own list by walking it, rather than trusting the instance's m_pObject.
    // The two can differ, for example while an object change is waiting for its pass.
    static bool OnObjectList(const CObject* object, const CInstance* instance) {
        for (const CObjectInstanceNode* n = object->m_instances.m_pFirst; n != nullptr; n = n->m_pNext)
            if (n->m_pInstance == instance) return true;
        return false;
    }

    RoomCalls m_savedRoomCalls{};
    InstanceWorld m_world;
    std::vector<CInstance*> m_made;
};

// ---- Construction and objects ----

TEST_F(InstanceLifeTest, ANewInstanceTakesItsObjectsSettings) {
    struct Case {
        const char* what;
        uint32_t objectFlags;
        uint32_t expectedFlags;
    } cases[] = {
        {"nothing set", 0, 0},
        {"solid", COBJECT_FLAG_SOLID, INSTANCE_FLAG_SOLID},
        {"visible", COBJECT_FLAG_VISIBLE, INSTANCE_FLAG_VISIBLE},
        {"persistent", COBJECT_FLAG_PERSISTENT, INSTANCE_FLAG_PERSISTENT},
        {"managed", COBJECT_FLAG_MANAGED, INSTANCE_FLAG_MANAGED},
        {"all", COBJECT_FLAG_SOLID | COBJECT_FLAG_VISIBLE | COBJECT_FLAG_PERSISTENT | COBJECT_FLAG_MANAGED,
         INSTANCE_FLAG_SOLID | INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_PERSISTENT | INSTANCE_FLAG_MANAGED},
    };
    int32_t index = 0;
    for (const Case& c : cases) {
        // Sprite 4, depth -30 and mask 6 all differ from the defaults of Object(), so finding them
        // on the instance shows that they were copied.
        CObject* object = Object(index, c.objectFlags, 4, -30, 6);
        CInstance* instance = Make(index, true, 12.5f, -3.0f);
        // Only these four bits are compared, because the instance carries others of its own, such
        // as the drawn-by-sequence flag checked next.
        const uint32_t settings =
            INSTANCE_FLAG_SOLID | INSTANCE_FLAG_VISIBLE | INSTANCE_FLAG_PERSISTENT | INSTANCE_FLAG_MANAGED;
        EXPECT_EQ(instance->m_instanceFlags & settings, c.expectedFlags) << c.what;
        EXPECT_NE(instance->m_instanceFlags & INSTANCE_FLAG_DRAWN_BY_SEQUENCE, 0u) << c.what;
        EXPECT_EQ(instance->m_spriteIndex, 4) << c.what;
        EXPECT_EQ(instance->m_maskIndex, 6) << c.what;
        EXPECT_EQ(instance->m_depth, -30.0f) << c.what;
        EXPECT_EQ(instance->m_pObject, object) << c.what;
        EXPECT_TRUE(OnObjectList(object, instance)) << c.what;
        // Each case needs an object of its own, since the index picks the object the instance is
        // bound to.
        ++index;
    }
}

TEST_F(InstanceLifeTest, ANewInstanceStartsWhereItIsMadeAsAKindOneObjectOfTheSharedPrototype) {
    CInstance* a = Make(-1, true, 7.0f, 9.0f);
    CInstance* b = Make(-1, true);
    // The whole flag word is compared: with no object to copy from, no other bit may be set.
    EXPECT_EQ(a->m_instanceFlags, 0x1000000u);
    EXPECT_EQ(a->m_objectKind, OBJECT_KIND_INSTANCE);
    ASSERT_NE(a->m_pPrototype, nullptr);
    EXPECT_STREQ(a->m_pPrototype->m_pClassName, "[[Instance]]");
    EXPECT_EQ(a->m_pPrototype, b->m_pPrototype);
    EXPECT_GE(a->m_tableIndex, 0);
    // Pairs of found and expected values. The start and previous positions must equal the creation
    // point, or a new instance would seem to have moved already.
    const float expected[][2] = {{a->m_x, 7.0f},         {a->m_xstart, 7.0f}, {a->m_xprevious, 7.0f},
                                 {a->m_y, 9.0f},         {a->m_ystart, 9.0f}, {a->m_yprevious, 9.0f},
                                 {a->m_frameCountSeen, -1.0f}};
    for (const auto& e : expected) EXPECT_EQ(e[0], e[1]);
    EXPECT_EQ(a->m_destroyFrame, -1);
    EXPECT_EQ(a->m_mouseOverState, 2);
    EXPECT_EQ(a->m_collisionPassStamp, -1);
    EXPECT_EQ(a->m_pPreviousObject, nullptr);
}

TEST_F(InstanceLifeTest, AnIndexWithNoObjectLeavesTheInstanceUnbound) {
    struct Case {
        int32_t given;
        int32_t stored;
    } cases[] = {{57, 57}, {-1, 0}, {-8, -8}};
    // An index without an object is stored as given, except -1, which is stored as 0. No object 0
    // exists in this test, so that instance is unbound as well.
    for (const Case& c : cases) {
        CInstance* instance = Make(c.given);
        EXPECT_EQ(instance->m_pObject, nullptr) << c.given;
        EXPECT_EQ(instance->m_objectIndex, c.stored) << c.given;
        EXPECT_EQ(instance->m_spriteIndex, -1) << c.given;
    }
}

TEST_F(InstanceLifeTest, OnlyAnInstanceMadeWithAddJoinsItsObjectsLists) {
    CObject* object = Object(0);
    CInstance* joined = Make(0, true);
    CInstance* apart = Make(0, false);
    EXPECT_TRUE(OnObjectList(object, joined));
    EXPECT_FALSE(OnObjectList(object, apart));
    // Binding and listing are separate steps: without add the instance still knows its object and
    // has its settings, but walking the object's list won't find it.
    EXPECT_EQ(apart->m_pObject, object);
}

TEST_F(InstanceLifeTest, TwoObjectChangesBeforeThePassRelinkOnceFromTheFirstObjectToTheLast) {
    CObject* first = Object(0, COBJECT_FLAG_MANAGED, 1, 10);
    CObject* middle = Object(1, COBJECT_FLAG_SOLID, 2, 20, 9);
    CObject* last = Object(2, COBJECT_FLAG_PERSISTENT | COBJECT_FLAG_VISIBLE, 3, 30);
    CInstance* instance = Make(0);
    // Unlike any of the three objects' depths, so a depth copied by either change would show.
    instance->m_depth = 15.0f;

    instance->SetObjectIndex(1);
    EXPECT_NE(instance->m_instanceFlags & INSTANCE_FLAG_SOLID, 0u);
    EXPECT_EQ(instance->m_maskIndex, 9);
    instance->SetObjectIndex(2);
    // The second change finds the instance waiting already and doesn't queue it again.
    EXPECT_EQ(g_PendingRelinkInstances.m_count, 1);
    // Still the first object, not the middle one. The lists haven't moved yet, so the first
    // object's list is the one the pass has to take the instance off.
    EXPECT_EQ(instance->m_pPreviousObject, first);
    EXPECT_EQ(instance->m_pObject, last);
    EXPECT_EQ(instance->m_objectIndex, 2);
    EXPECT_NE(instance->m_instanceFlags & INSTANCE_FLAG_OBJECT_CHANGE_PENDING, 0u);
    // The new object's settings, but the depth and the managed flag stay.
    EXPECT_EQ(instance->m_spriteIndex, 3);
    // The middle object's mask 9 is replaced by the last object's -1: settings are copied afresh,
    // not merged.
    EXPECT_EQ(instance->m_maskIndex, -1);
    EXPECT_EQ(instance->m_instanceFlags & INSTANCE_FLAG_SOLID, 0u);
    EXPECT_NE(instance->m_instanceFlags & (INSTANCE_FLAG_PERSISTENT | INSTANCE_FLAG_VISIBLE), 0u);
    EXPECT_EQ(instance->m_depth, 15.0f);
    EXPECT_NE(instance->m_instanceFlags & INSTANCE_FLAG_MANAGED, 0u);
    // The lists move only at the pass.
    EXPECT_TRUE(OnObjectList(first, instance));
    EXPECT_FALSE(OnObjectList(last, instance));

    // The pass hands each waiting instance to the callback, and LinkToObject does the actual move
    // from the previous object's list to the new one.
    Instance_ApplyObjectChanges([](CInstance* i) { i->LinkToObject(); });
    EXPECT_FALSE(OnObjectList(first, instance));
    EXPECT_FALSE(OnObjectList(middle, instance));
    EXPECT_TRUE(OnObjectList(last, instance));
    // Listed once, although the object changed twice.
    EXPECT_EQ(last->m_instances.m_count, 1);
    EXPECT_EQ(instance->m_pPreviousObject, nullptr);
    EXPECT_EQ(instance->m_instanceFlags & INSTANCE_FLAG_OBJECT_CHANGE_PENDING, 0u);
}

TEST_F(InstanceLifeTest, AChangeToAnIndexWithNoObjectUnbindsTheInstance) {
    CObject* first = Object(0);
    CInstance* instance = Make(0);
    instance->SetObjectIndex(44);
    EXPECT_EQ(instance->m_pObject, nullptr);
    EXPECT_EQ(instance->m_objectIndex, 44);
    // Called directly instead of through the pass. Even with no new object to join, the instance
    // has to leave the old object's list.
    instance->LinkToObject();
    EXPECT_FALSE(OnObjectList(first, instance));
}

// ---- Physics ----

class InstancePhysicsTest : public InstanceLifeTest {
protected:
    void SetUp() override {
        InstanceLifeTest::SetUp();
        m_sprite = Sprite_AddEmpty();
        // The second argument is the scale from room units to world units. At 0.5, a point 4 units
        // out ends up 2 units out in the physics world.
        m_world.m_room.m_pPhysicsWorld = new PhysicsWorld(0, 0.5f);
    }
    void TearDown() override {
        // The instances go first, while the sprite their objects refer to still exists.
        InstanceLifeTest::TearDown();
        Sprite_FreeAll();
    }
    // Makes an object whose instances can have a body. Shape 0 is a circle, and the tests give
    // polygon points to shapes 1 and 2.
    CObject* PhysicsUser(int32_t index, int32_t shape, std::vector<CObjectVertex> points) {
        CObject* object = Object(index, 0, m_sprite);
        object->m_usesPhysics = true;
        object->m_physicsShape = shape;
        object->m_vertexCount = int32_t(points.size());
        // Copied into a block of its own because the object keeps the pointer, while the points
        // vector ends with this call. An empty list leaves a null pointer and a count of 0.
        object->m_pVertices =
            points.empty() ? nullptr : static_cast<CObjectVertex*>(QX_MALLOC(points.size() * sizeof(CObjectVertex)));
        for (size_t i = 0; i < points.size(); ++i) object->m_pVertices[i] = points[i];
        // A density above 0 together with the kinematic flag, so that the body type shows which of
        // them wins.
        object->m_density = 0.75f;
        object->m_kinematic = true;
        return object;
    }
    int32_t m_sprite = -1;
};

// The points of the instance's first fixture, sorted, as the engine holds them.
std::vector<std::pair<float, float>> FixturePoints(const CInstance* instance) {
    PhysicsFixtureInfo info;
    std::vector<std::pair<float, float>> points;
    // With no such fixture the result is empty, so a comparison fails cleanly instead of reading
    // an unfilled info.
    if (!PhysicsBody_DescribeFixture(instance->m_pPhysicsObject, 0, &info)) return points;
    for (const auto& piece : info.pieces)
        for (const PhysicsVec2& p : piece) points.emplace_back(p.x, p.y);
    // Sorted because the order of the points depends on the engine and on mirroring; the tests
    // care about which points there are.
    std::sort(points.begin(), points.end());
    return points;
}

TEST_F(InstancePhysicsTest, ABodyIsMadeWithTheObjectsShapeScaledToTheWorld) {
    PhysicsUser(0, 2, {{2, 0}, {4, 0}, {4, 6}});
    CInstance* instance = Make(0);
    // Set after construction but before the body is made, since the scale is read when the points
    // are converted. The corner (4, 6) becomes (4 x 0.5 x 2, 6 x 0.5 x 1) = (4, 3).
    instance->m_imageXScale = 2.0f;
    instance->CreatePhysicsBody(&m_world.m_room);
    ASSERT_NE(instance->m_pPhysicsObject, nullptr);
    // x by 0.5 x 2, y by 0.5 x 1.
    const std::vector<std::pair<float, float>> expected{{2.0f, 0.0f}, {4.0f, 0.0f}, {4.0f, 3.0f}};
    EXPECT_EQ(FixturePoints(instance), expected);
    PhysicsFixtureInfo info;
    ASSERT_TRUE(PhysicsBody_DescribeFixture(instance->m_pPhysicsObject, 0, &info));
    EXPECT_EQ(info.density, 0.75f);
    // Density above 0 makes the body dynamic even for a kinematic object.
    EXPECT_EQ(instance->m_pPhysicsObject->m_pBody->GetType(), PHYSICS_BODY_DYNAMIC);
}

TEST_F(InstancePhysicsTest, AMirroredInstanceStillMakesItsPolygon) {
    PhysicsUser(0, 1, {{1, 0}, {2, 0}, {2, 2}, {1, 2}});
    // Mirroring on one axis turns the winding round, and mirroring on both turns it back, so the
    // four cases cover both windings.
    struct Case {
        float xscale, yscale;
    } cases[] = {{1, 1}, {-1, 1}, {1, -1}, {-1, -1}};
    for (const Case& c : cases) {
        CInstance* instance = Make(0);
        instance->m_imageXScale = c.xscale;
        instance->m_imageYScale = c.yscale;
        instance->CreatePhysicsBody(&m_world.m_room);
        // Added the other way round when mirrored, the points stay clockwise and the polygon is made.
        ASSERT_NE(instance->m_pPhysicsObject, nullptr) << c.xscale << " " << c.yscale;
        std::vector<std::pair<float, float>> expected;
        // With x scale -1 the corner (2, 2) becomes (-1, 1). The expected points are sorted after
        // scaling, because a negative scale reverses their order. A -0.0 from the mirrored zeros
        // still compares equal to 0.0.
        for (auto [x, y] : {std::pair{1.0f, 0.0f}, {2.0f, 0.0f}, {2.0f, 2.0f}, {1.0f, 2.0f}})
            expected.emplace_back(x * 0.5f * c.xscale, y * 0.5f * c.yscale);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FixturePoints(instance), expected) << c.xscale << " " << c.yscale;
    }
}

TEST_F(InstancePhysicsTest, BadShapesAreReportedAndMakeNoBody) {
    struct Case {
        const char* what;
        int32_t shape;
        std::vector<CObjectVertex> points;
        float xscale, yscale;
        const char* error;   // a script error before the object's name, or null
        const char* console; // a console line, or null
    } cases[] = {
        {"circle scales differ",
         0,
         {{0, 0}, {5, 0}},
         2.0f,
         1.0f,
         "Image scale for physics object using circle collision should not vary across axes: ",
         nullptr},
        {"circle of one point", 0, {{0, 0}}, 1.0f, 1.0f, "Corrupt shape data for ", nullptr},
        {"no points", 2, {}, 1.0f, 1.0f, nullptr, "Physics data with no vertices found, ignoring\n"},
    };
    int32_t index = 0;
    for (const Case& c : cases) {
        PhysicsUser(index, c.shape, c.points);
        CInstance* instance = Make(index);
        instance->m_imageXScale = c.xscale;
        instance->m_imageYScale = c.yscale;
        // Stands in for the main console while this case runs, so its lines can be counted.
        RecordingSlot console(g_MainConsole);
        const auto error = CaptureScriptError([&] { instance->CreatePhysicsBody(&m_world.m_room); });
        if (c.error != nullptr) {
            ASSERT_TRUE(error.has_value()) << c.what;
            // The message ends with the object's name and a line break; for the first case that is
            // "...across axes: obj_0" and a newline.
            const std::string expected = std::string(c.error) + "obj_" + std::to_string(index) + "\n";
            EXPECT_NE(error->find(expected), std::string::npos) << c.what << ": " << *error;
        } else {
            EXPECT_FALSE(error.has_value()) << c.what;
        }
        if (c.console != nullptr) {
            EXPECT_EQ(console.Count(c.console), 1u) << c.what;
        }
        EXPECT_EQ(instance->m_pPhysicsObject, nullptr) << c.what;
        // The world is checked as well as the instance: a body made and then given up would still
        // be counted here.
        EXPECT_EQ(m_world.m_room.m_pPhysicsWorld->BodyCount(), 0) << c.what;
        ++index;
    }
}

TEST_F(InstancePhysicsTest, AChangeOfObjectMakesTheBodyAgainForTheNewObject) {
    PhysicsUser(0, 1, {{0, 0}, {2, 0}, {2, 2}});
    PhysicsUser(1, 0, {{0, 0}, {3, 0}});
    // SetObjectIndex takes no room, so the new body is made in the current one, which therefore
    // has to be set.
    CurrentRoom = &m_world.m_room;
    CInstance* instance = Make(0);
    instance->CreatePhysicsBody(&m_world.m_room);
    ASSERT_NE(instance->m_pPhysicsObject, nullptr);
    instance->SetObjectIndex(1);
    // Still one body: the old one left the world when the new one was made.
    EXPECT_EQ(m_world.m_room.m_pPhysicsWorld->BodyCount(), 1);
    ASSERT_NE(instance->m_pPhysicsObject, nullptr);
    PhysicsFixtureInfo info;
    ASSERT_TRUE(PhysicsBody_DescribeFixture(instance->m_pPhysicsObject, 0, &info));
    EXPECT_EQ(info.shape, PHYSICS_SHAPE_CIRCLE);
    // The circle's second point is 3 units out, and 3 x 0.5 gives 1.5 in the world.
    EXPECT_EQ(info.radius, 1.5f);
}

// ---- Destruction ----

TEST_F(InstanceLifeTest, DestroyingRunsDestroyThenCleanUpOnceAndKeepsTheInstanceInItsListsFlagged) {
    CObject* object = Object(0);
    // Added through the world rather than with Make, because the test looks for the instance in
    // the room's active list and in the id map too.
    CInstance* instance = m_world.AddInstance(object, 100500);
    Instance_Destroy(instance, true, false);
    // The second call finds the instance deleted already and must run no event and count nothing
    // again.
    Instance_Destroy(instance, true, false);
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0].type, EVENT_TYPE_DESTROY);
    EXPECT_EQ(g_events[1].type, EVENT_TYPE_CLEAN_UP);
    EXPECT_NE(instance->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
    EXPECT_EQ(g_InstancesDeletedWaiting, 1);
    EXPECT_TRUE(g_ActiveInstanceChanged);
    EXPECT_FALSE(g_InactiveInstanceChanged);
    // Still everywhere until the room removes destroyed instances.
    EXPECT_EQ(m_world.m_room.m_pActiveFirst, instance);
    EXPECT_TRUE(OnObjectList(object, instance));
    // Code that runs before the room's clean-up can therefore still meet a destroyed instance, and
    // has to check the deleted flag.
    EXPECT_EQ(InstanceIdMap_Find(100500), instance);
}

// The Destroy event is optional but Clean Up runs whenever the destroy goes through. A deactivated
// instance is left alone, neither run nor deleted, and one that is deleted already gets no further
// events.
TEST_F(InstanceLifeTest, WhatADestroyRunsDependsOnTheEventAndTheInstancesState) {
    struct Case {
        const char* what;
        uint32_t flags;
        bool runDestroy;
        std::vector<int32_t> events;
        bool deleted;
    } cases[] = {
        {"with the event", 0, true, {EVENT_TYPE_DESTROY, EVENT_TYPE_CLEAN_UP}, true},
        {"without the event", 0, false, {EVENT_TYPE_CLEAN_UP}, true},
        {"deactivated", INSTANCE_FLAG_DEACTIVATED, true, {}, false},
        {"deleted already", INSTANCE_FLAG_DELETED, true, {}, true},
    };
    for (const Case& c : cases) {
        CInstance* instance = Make(-1);
        instance->m_instanceFlags |= c.flags;
        // Cleared for each case, as the events of all instances go into one list.
        g_events.clear();
        Instance_Destroy(instance, c.runDestroy, false);
        std::vector<int32_t> types;
        for (const EventSeen& e : g_events) types.push_back(e.type);
        EXPECT_EQ(types, c.events) << c.what;
        EXPECT_EQ((instance->m_instanceFlags & INSTANCE_FLAG_DELETED) != 0, c.deleted) << c.what;
    }
    // A null instance is accepted and does nothing; reaching the end of the test is the check.
    Instance_Destroy(nullptr, true, false);
}

TEST_F(InstanceLifeTest, AScriptErrorInDestroyStillLeavesTheInstanceDeletedAndCounted) {
    CInstance* instance = Make(-1);
    g_throwInDestroy = true;
    // The exception leaves Instance_Destroy, but the flag, the count and the change notice must be
    // in place all the same. Otherwise the room wouldn't know that there is an instance to remove.
    EXPECT_THROW(Instance_Destroy(instance, true, false), std::runtime_error);
    EXPECT_NE(instance->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
    // The being-destroyed flag stays set when the event throws.
    EXPECT_NE(instance->m_instanceFlags & INSTANCE_FLAG_BEING_DESTROYED, 0u);
    EXPECT_EQ(g_InstancesDeletedWaiting, 1);
    EXPECT_TRUE(g_ActiveInstanceChanged);
}

// During rollback a managed instance isn't destroyed at once: it is flagged and stamped with the
// frame, no event runs and it isn't marked deleted.
TEST_F(InstanceLifeTest, AManagedInstanceDuringRollbackIsOnlyStampedForItsFrame) {
    Object(0, COBJECT_FLAG_MANAGED);
    g_rollbackActive = true;
    g_rollbackFrame = 42;
    for (bool runDestroy : {true, false}) {
        CInstance* instance = Make(0);
        const int32_t before = g_InstancesDestroyDeferred;
        Instance_Destroy(instance, runDestroy, false);
        EXPECT_NE(instance->m_instanceFlags & INSTANCE_FLAG_DEFERRED_DESTROY, 0u);
        // Remembers whether the caller wanted the Destroy event, since nothing is run yet.
        EXPECT_EQ((instance->m_instanceFlags & INSTANCE_FLAG_DESTROY_PENDING) != 0, runDestroy);
        EXPECT_EQ(instance->m_destroyFrame, 42);
        EXPECT_EQ(g_InstancesDestroyDeferred, before + 1);
        // A second destroy at frame 50 must not change the stamp of 42 or count the instance
        // twice.
        g_rollbackFrame = 50;
        Instance_Destroy(instance, true, false);
        EXPECT_EQ(g_InstancesDestroyDeferred, before + 1);
        EXPECT_EQ(instance->m_destroyFrame, 42);
        EXPECT_EQ(instance->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
        // Back to 42 for the second round, which expects the same stamp.
        g_rollbackFrame = 42;
    }
    EXPECT_TRUE(g_events.empty());
    // Forced, it goes at once.
    CInstance* forced = Make(0);
    // The third argument forces the destroy past the rollback rule, although rollback is still
    // active and the object is managed.
    Instance_Destroy(forced, true, true);
    EXPECT_NE(forced->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
}

TEST_F(InstanceLifeTest, RefusedDestroysRaiseTheirMessages) {
    Object(0, COBJECT_FLAG_MANAGED);
    CInstance* managed = Make(0);
    // Raises the guard under which managed instances can't be destroyed. It isn't lowered here;
    // TearDown sets the depth back to 0.
    Variable_ManagedReadOnly_Push("during draw");
    // An object of another kind. The guard is up for it too, yet the error must be about its kind.
    TestObject plain;
    struct Case {
        const char* what;
        QxObjectBase* target;
        const char* message;
    } cases[] = {
        {"managed under the guard", managed,
         "Unable to destroy managed object during draw or destroy event and before the rollback start event."},
        {"not an instance", plain.Get(), "not an instance"},
    };
    for (const Case& c : cases) {
        const auto error = CaptureScriptError([&] { Instance_Destroy(c.target, true, false); });
        ASSERT_TRUE(error.has_value()) << c.what;
        EXPECT_NE(error->find(c.message), std::string::npos) << c.what << ": " << *error;
    }
    EXPECT_EQ(managed->m_instanceFlags & INSTANCE_FLAG_DELETED, 0u);
    EXPECT_TRUE(g_events.empty());
}

// ---- Activation ----

TEST_F(InstanceLifeTest, ActivationQueuesOnlyWhatMustMoveAndNotesOnlyRealChanges) {
    struct Case {
        const char* what;
        uint32_t flags;
        void (*op)(CInstance*);
        bool queued;
        bool noticed;
        bool deactivated;
    } cases[] = {
        {"deactivate an active one", 0, [](CInstance* i) { i->Deactivate(); }, true, true, true},
        {"deactivate one on the inactive list", INSTANCE_FLAG_ON_INACTIVE_LIST | INSTANCE_FLAG_DEACTIVATED,
         [](CInstance* i) { i->Deactivate(); }, false, false, true},
        {"activate an active one", 0, [](CInstance* i) { i->Activate(); }, false, false, false},
        {"activate one on the inactive list", INSTANCE_FLAG_ON_INACTIVE_LIST | INSTANCE_FLAG_DEACTIVATED,
         [](CInstance* i) { i->Activate(); }, true, true, false},
        {"set deactivated", 0, [](CInstance* i) { i->SetDeactivated(true); }, false, true, true},
        {"set active", INSTANCE_FLAG_DEACTIVATED, [](CInstance* i) { i->SetDeactivated(false); }, false, true, false},
        {"set active again", 0, [](CInstance* i) { i->SetDeactivated(false); }, false, false, false},
    };
    for (const Case& c : cases) {
        CInstance* instance = Make(-1);
        // The flags are set by hand, without moving the instance between real lists; the calls
        // decide from the flags.
        instance->m_instanceFlags |= c.flags;
        g_ActiveInstanceChanged = g_InactiveInstanceChanged = false;
        // Emptied for each case, so that what is found afterwards was queued by this one call.
        InstanceList_Free(&g_PendingDeactivationInstances);
        c.op(instance);
        EXPECT_EQ(InstanceList_Contains(&g_PendingDeactivationInstances, instance), c.queued) << c.what;
        EXPECT_EQ(g_ActiveInstanceChanged, c.noticed) << c.what;
        EXPECT_EQ(g_InactiveInstanceChanged, c.noticed) << c.what;
        EXPECT_EQ((instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0, c.deactivated) << c.what;
    }
}

TEST_F(InstanceLifeTest, DeactivatedAndReactivatedInOneStepTheInstanceStaysActive) {
    CObject* object = Object(0);
    CInstance* instance = m_world.AddInstance(object, 100700);
    instance->Deactivate();
    instance->Activate();
    // The one entry comes from Deactivate. The instance had not reached the inactive list, so
    // Activate only cleared the flag and had nothing to queue.
    EXPECT_EQ(g_PendingDeactivationInstances.m_count, 1);
    // The update goes by the flag as it is now, not by the fact that the instance was queued, so
    // it leaves the instance on the active list.
    m_world.m_room.UpdateActiveLists();
    EXPECT_EQ(m_world.m_room.m_pActiveFirst, instance);
    EXPECT_EQ(m_world.m_room.m_inactiveCount, 0);
    EXPECT_TRUE(OnObjectList(object, instance));
}

// ---- Copies and ids ----

struct FakeSkeleton {
    // Raised by 1 with each copy, so a copied state can be told from one that is merely shared.
    int copiedFrom;
};
std::vector<CSkeletonInstance*> g_skeletons;

TEST_F(InstanceLifeTest, ACopyTakesTheSourcesStateButNotItsPathOrigin) {
    // The fixture doesn't save this table, so the test puts it back itself at the end.
    SkeletonCalls savedSkeletons = g_SkeletonCalls;
    g_SkeletonCalls.copy = [](const CSkeletonInstance* s) {
        auto* copy = reinterpret_cast<CSkeletonInstance*>(
            new FakeSkeleton{reinterpret_cast<const FakeSkeleton*>(s)->copiedFrom + 1});
        return copy;
    };
    g_SkeletonCalls.free = [](CSkeletonInstance* s) { delete reinterpret_cast<FakeSkeleton*>(s); };

    CObject* object = Object(3, COBJECT_FLAG_SOLID);
    CInstance* source = Make(3, true, 5.0f, 6.0f);
    source->m_instanceFlags |= INSTANCE_FLAG_PERSISTENT | INSTANCE_FLAG_ON_LAYER | INSTANCE_FLAG_CREATED;
    source->SetAlarm(4, 17);
    source->m_layerId = 9;
    source->m_imageAngle = 45.0f;
    source->m_depth = -2.0f;
    CInstancePathTimeline* path = source->PathTimeline();
    path->pathIndex = 2;
    path->pathPosition = 0.25f;
    // Set to something other than 0 so that leaving it out of the copy can be seen: the copy's
    // origin stays 0 while its path index and position follow the source.
    path->pathOriginX = 100.0f;
    path->timelineSpeed = 3.0f;
    source->m_pSkeleton = reinterpret_cast<CSkeletonInstance*>(new FakeSkeleton{10});
    RValue text;
    QxCreateString(&text, "kept by both");
    RValue_Assign(source->GetOrCreateSlotByName("greeting"), &text);
    // Taken after the source's variable holds the string, so the one reference gained later
    // belongs to the copy.
    const int32_t countBefore = text.pRefString->m_refCount.load();

    // Made without an object and without add: the binding and the place in the object's list
    // checked below come from CopyFrom.
    CInstance* copy = Make(-1, false);
    copy->CopyFrom(source, true);
    EXPECT_EQ(copy->m_instanceFlags, source->m_instanceFlags);
    EXPECT_EQ(copy->GetAlarm(4), 17);
    EXPECT_EQ(copy->m_layerId, 9);
    // The id is copied too, so the two instances now share one.
    EXPECT_EQ(copy->m_id, source->m_id);
    EXPECT_EQ(copy->m_x, 5.0f);
    EXPECT_EQ(copy->m_imageAngle, 45.0f);
    EXPECT_EQ(copy->m_depth, -2.0f);
    EXPECT_EQ(copy->m_objectIndex, 3);
    EXPECT_EQ(copy->m_pObject, object);
    EXPECT_TRUE(OnObjectList(object, copy));
    ASSERT_NE(copy->m_pPathTimeline, nullptr);
    EXPECT_EQ(copy->m_pPathTimeline->pathIndex, 2);
    EXPECT_EQ(copy->m_pPathTimeline->pathPosition, 0.25f);
    EXPECT_EQ(copy->m_pPathTimeline->timelineSpeed, 3.0f);
    EXPECT_EQ(copy->m_pPathTimeline->pathOriginX, 0.0f);
    ASSERT_NE(copy->m_pSkeleton, nullptr);
    // The source's state holds 10 and the copy call adds 1, so 11 shows that the copy has a state
    // of its own.
    EXPECT_EQ(reinterpret_cast<FakeSkeleton*>(copy->m_pSkeleton)->copiedFrom, 11);
    const RValue* copied = copy->GetOrCreateSlotByName("greeting");
    ASSERT_NE(copied, nullptr);
    // The variable's value isn't duplicated: both instances point to the same string, which counts
    // one more reference.
    EXPECT_EQ(copied->pRefString, text.pRefString);
    EXPECT_EQ(text.pRefString->m_refCount.load(), countBefore + 1);

    // A null source and the instance itself must both leave it as it was; copying from itself must
    // not free what it is about to read.
    copy->CopyFrom(nullptr, true);
    copy->CopyFrom(copy, true);
    EXPECT_EQ(copy->m_layerId, 9);
    RValue_Free(&text);
    // Deleted here rather than in TearDown, because their skeletons need the fake free call that
    // is about to be replaced. The list is then cleared so that TearDown doesn't delete them
    // again.
    for (CInstance* i : m_made) delete i;
    m_made.clear();
    g_SkeletonCalls = savedSkeletons;
}

TEST_F(InstanceLifeTest, SetIdMovesTheMapEntry) {
    CInstance* instance = Make(-1);
    // The test enters the instance in the map itself, so that there is an entry for SetId to move.
    InstanceIdMap_Add(instance);
    const int32_t old = instance->m_id;
    instance->SetId(123456, true);
    EXPECT_EQ(InstanceIdMap_Find(old), nullptr);
    EXPECT_EQ(InstanceIdMap_Find(123456), instance);
    // The map now finds the instance under 123456 while its own id is 123457; a caller that passes
    // false has to bring the two together again.
    instance->SetId(123457, false);
    EXPECT_EQ(InstanceIdMap_Find(123456), instance) << "without the update only the id changes";
    EXPECT_EQ(instance->m_id, 123457);
    // Makes the id match its map entry again, so the removal below leaves no entry pointing to an
    // instance that TearDown deletes.
    instance->SetId(123456, true);
    InstanceIdMap_Remove(123456);
}

TEST_F(InstanceLifeTest, TheIdMapIsFreedWithEveryInstanceInIt) {
    // Starts from an empty map: Instance_FreeIdMap frees the instances it finds, which must be
    // just the three made here.
    InstanceIdMap_Clear();
    // Not made with Make, which would have TearDown delete them a second time.
    for (int32_t id : {100010, 100011, 100012}) InstanceIdMap_Add(new CInstance(0.0f, 0.0f, id, -1, false));
    Instance_FreeIdMap();
    EXPECT_EQ(InstanceIdTable().Count(), 0);
    EXPECT_EQ(InstanceIdMap_Find(100011), nullptr);
}

// ---- A construction that throws ----

TEST_F(InstanceLifeTest, AConstructionThatThrowsUndoesItsStepsAndLeaksNothing) {
    // Solid, so that it belongs in the collision queue, and with a sprite, so that the constructor
    // asks for the sprite's shape and meets the throwing call.
    CObject* object = Object(0, COBJECT_FLAG_SOLID, 3);
    const InstanceCalls saved = g_InstanceCalls;
    g_InstanceCalls.spriteShape = [](int32_t, InstanceSpriteShape*) -> bool {
        throw std::runtime_error("sprite table broken");
    };
    // Compared as before and after, since other objects may be in these tables already.
    const int32_t objectsBefore = g_ObjectTable.m_count;
    const int32_t queuedBefore = g_CollisionDirtyList.count;
    // Made with add, so that the object's lists are involved as well. The language frees the
    // memory when a constructor throws but runs no destructor for the instance, so the constructor
    // must undo its own list and table entries.
    EXPECT_THROW(new CInstance(0.0f, 0.0f, 100321, 0, true), std::runtime_error);
    g_InstanceCalls = saved;
    EXPECT_EQ(object->m_instances.m_count, 0);
    EXPECT_EQ(object->m_withChildren.m_count, 0);
    EXPECT_EQ(g_ObjectTable.m_count, objectsBefore);
    EXPECT_EQ(g_CollisionDirtyList.count, queuedBefore);
}

} // namespace
