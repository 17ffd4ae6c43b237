// The motion phase: friction and gravity before the path, the path before the move, End Of Path for
// the instances that were there when the phase began, and walks that survive events which destroy or
// create instances.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Files/Instance/Collision_Trees.h"
#include "Files/Code/CCode.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Path/Path.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Motion.h"
#include "Files/Script/Script_Main.h"
#include "Platform/Timing.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"

namespace run_motion_test {

namespace {

// End Of Path arrives through a plain function pointer that cannot reach the fixture, so the tests
// steer it and read its results through these globals. SetUp resets them for each test.
std::vector<int32_t> g_endOfPath; // ids, in the order End Of Path reached them
CInstance* g_flagOnEnd = nullptr; // End Of Path flags this one destroyed
bool g_makeOnEnd = false;         // End Of Path of 100001 makes an instance
std::vector<CInstance*> g_made;   // instances an event made; the test deletes them
// The fixture's path, copied here by SetUp for instances made inside an event.
int32_t g_pathForNew = -1;

// The instance is made without InstanceWorld and is not yet in a room. The caller has to put it on
// a list and keep the pointer so that it can be deleted later.
CInstance* MakeOnPath(float x, float y, int32_t id, int32_t objectIndex) {
    auto* instance = new CInstance(x, y, id, objectIndex, false);
    instance->m_pObject = Object_Get(objectIndex);
    instance->m_instanceFlags = INSTANCE_FLAG_CREATED;
    instance->StartPath(g_pathForNew, true, 0, 100.0f, 1.0f, 0.0f); // the whole path in one step
    return instance;
}

// Serves as the End Of Path event of every instance in these tests: it records the id, then flags
// or makes another instance if the test asked for it.
void OnEndOfPath(CInstance* self, CInstance*) {
    g_endOfPath.push_back(self->m_id);
    // Only the flag is set; the instance stays linked, so the walk in progress still has to step
    // across it.
    if (g_flagOnEnd != nullptr) g_flagOnEnd->m_instanceFlags |= INSTANCE_FLAG_DELETED;
    if (g_makeOnEnd && self->m_id == 100001 && g_made.empty()) {
        // Made during the phase, at the end of the list, already at the end of its path.
        CInstance* made = MakeOnPath(0.0f, 0.0f, 100050, self->m_objectIndex);
        g_made.push_back(made);
        CurrentRoom->AddInstance(made);
    }
}

// The cast changes only the pointer's type, so the function must still be called with self and
// other, as it is declared.
ScriptFunction Body(void (*f)(CInstance*, CInstance*)) {
    return reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(f));
}

// Each test gets an object whose End Of Path event ends in OnEndOfPath, and an open path 100 long.
// A path speed of 25 thus covers a quarter of it in one step.
class MotionTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        g_endOfPath.clear();
        g_flagOnEnd = nullptr;
        g_makeOnEnd = false;
        g_made.clear();
        // With this one-entry table in place, code 0 leads to OnEndOfPath, so no bytecode is
        // needed for the event.
        Code_SetCompiledFunctions(m_table, 1);
        m_code = new CCode(0, 0);
        m_object = m_world.AddObject(0, "obj_mover");
        m_object->SetEventCode(EVENT_TYPE_OTHER, EVENT_OTHER_END_OF_PATH, m_code);
        // A straight open path from (0, 0) to (100, 0).
        m_path = Path_Add();
        Path_Get(m_path)->SetClosed(false);
        Path_Get(m_path)->AddPoint(0.0f, 0.0f, 100.0f);
        Path_Get(m_path)->AddPoint(100.0f, 0.0f, 100.0f);
        g_pathForNew = m_path;
    }
    void TearDown() override {
        for (CInstance* made : g_made) {
            // The room's list is linked through the instances themselves, so each one is taken off
            // before it is deleted.
            m_world.m_room.RemoveInstance(made, false, false, true);
            delete made;
        }
        g_made.clear();
        // The list of instances waiting for a collision refresh holds plain pointers, which must
        // not outlast the instances of this test.
        Collision_ResetTrees();
        Path_FreeAll();
        delete m_code;
        // The table is a member of the fixture, so it is unregistered before the fixture goes.
        Code_SetCompiledFunctions(nullptr, 0);
        ErrorStateFixture::TearDown();
    }
    CInstance* Add(int32_t id, float x, float y) {
        CInstance* instance = m_world.AddInstance(m_object, id, INSTANCE_FLAG_CREATED);
        instance->m_x = x;
        instance->m_y = y;
        return instance;
    }
    // Puts the instance on the path, relative to where it stands.
    void StartPath(CInstance* instance, float speed, int32_t endAction) {
        instance->StartPath(m_path, true, endAction, speed, 1.0f, 0.0f);
    }

    const CompiledFunctionRecord m_table[1] = {{"mvl_Object_obj_mover_Other_8", Body(OnEndOfPath), nullptr}};
    CCode* m_code = nullptr;
    InstanceWorld m_world;
    CObject* m_object = nullptr;
    int32_t m_path = -1;
};

// y grows downwards, so direction 270 means a positive vspeed. With hspeed 2 and gravity 1 at 270
// the vspeed becomes 1 before the move: the instance lands on (2, 1) with speed sqrt(5) and
// direction 360 - 26.565 = 333.435. Friction works on the length of the speed: -5 is 5 at
// direction 180, and friction 2 leaves 3, so x becomes -3.
TEST_F(MotionTest, FrictionAndGravityChangeTheSpeedBeforeTheMove) {
    struct Case {
        const char* what;
        float hspeed, vspeed, friction, gravity, gravityDirection;
        float x, y, speed, direction; // after one step from (0, 0)
    } cases[] = {
        {"speed alone", 3, 4, 0, 0, 270, 3, 4, 5, 306.869904f},
        {"friction slows first", 5, 0, 1, 0, 270, 4, 0, 4, 0},
        {"friction never reverses", 0.5f, 0, 1, 0, 270, 0, 0, 0, 0},
        {"friction slows a leftward move", -5, 0, 2, 0, 270, -3, 0, 3, 180},
        {"gravity pulls down from rest", 0, 0, 0, 0.5f, 270, 0, 0.5f, 0.5f, 270},
        {"gravity adds to the speed", 2, 0, 0, 1, 270, 2, 1, std::sqrt(5.0f), 333.434937f},
        {"gravity to the right", 0, -1, 0, 1, 0, 1, -1, std::sqrt(2.0f), 45},
    };
    for (const Case& c : cases) {
        CInstance* instance = Add(100001, 0, 0);
        instance->SetHSpeed(c.hspeed);
        instance->SetVSpeed(c.vspeed);
        instance->m_friction = c.friction;
        instance->m_gravity = c.gravity;
        instance->m_gravityDirection = c.gravityDirection;

        // False says that no physics world took over the motion.
        EXPECT_FALSE(Run_MoveInstances(false)) << c.what;

        EXPECT_NEAR(instance->m_x, c.x, 1e-5) << c.what;
        EXPECT_NEAR(instance->m_y, c.y, 1e-5) << c.what;
        EXPECT_NEAR(instance->m_speed, c.speed, 1e-5) << c.what;
        EXPECT_NEAR(instance->m_direction, c.direction, 1e-3) << c.what;
        // Every case uses id 100001 again, so the instance leaves the room before the next one is
        // added.
        m_world.m_room.RemoveInstance(instance, false, false, true);
    }
}

TEST_F(MotionTest, AnInstanceOnAPathMovesAlongItWithSpeedZeroAndEndOfPathComesOnceAtTheEnd) {
    CInstance* instance = Add(100001, 10, 20);
    // The path starts where the instance stands, so x goes from 10 to 35, 60 and 85, and reaches
    // 110 in the fourth step.
    StartPath(instance, 25.0f, 0);
    for (int step = 1; step <= 3; ++step) {
        Run_MoveInstances(true);
        EXPECT_FLOAT_EQ(instance->m_x, 10.0f + 25.0f * float(step));
        EXPECT_FLOAT_EQ(instance->m_y, 20.0f);
        EXPECT_EQ(instance->m_speed, 0.0f) << "the path moves the instance, not its speed";
        EXPECT_EQ(instance->m_direction, 0.0f) << "the direction follows the path";
    }
    EXPECT_TRUE(g_endOfPath.empty());
    Run_MoveInstances(true);
    EXPECT_EQ(g_endOfPath, std::vector<int32_t>{100001});
    EXPECT_FLOAT_EQ(instance->m_x, 110.0f);
    EXPECT_EQ(instance->PathTimeline()->pathIndex, -1) << "end action 0 stops the path";
    // The path index is -1 by now, so another step neither moves the instance nor repeats the
    // event.
    Run_MoveInstances(true);
    EXPECT_EQ(g_endOfPath.size(), 1u);
    EXPECT_FLOAT_EQ(instance->m_x, 110.0f);
}

// At speed 50 the second step reaches the end, and a third shows what the end action set up.
// Action 2 moves the origin to the end: x stays 100 at position 0, and half the path more gives
// 150. Action 3 turns the speed to -50, so position 1 becomes 0.5 and x goes back to 50.
TEST_F(MotionTest, EachEndActionAtTheFarEnd) {
    struct Case {
        int32_t action;
        float position, speed, x; // after the step that reaches the end and the step after it
        int32_t pathIndexAfter;   // -1 or the path
        float positionAfter, xAfter;
    } cases[] = {
        {0, 1.0f, 50.0f, 100.0f, -1, 1.0f, 100.0f}, // stop
        {1, 0.0f, 50.0f, 0.0f, 0, 0.5f, 50.0f},     // restart from the start
        {2, 0.0f, 50.0f, 100.0f, 0, 0.5f, 150.0f},  // continue on from the end
        {3, 1.0f, -50.0f, 100.0f, 0, 0.5f, 50.0f},  // turn back, exactly at the end
        {7, 1.0f, 50.0f, 100.0f, -1, 1.0f, 100.0f}, // unknown: stop at the end
    };
    for (const Case& c : cases) {
        g_endOfPath.clear();
        CInstance* instance = Add(100001, 0, 0);
        StartPath(instance, 50.0f, c.action);
        Run_MoveInstances(true);
        Run_MoveInstances(true);
        CInstancePathTimeline* block = instance->PathTimeline();
        // Counted before the third step: the first step must raise no event and the second exactly
        // one, whatever the end action, even an unknown one.
        EXPECT_EQ(g_endOfPath.size(), 1u) << c.action;
        EXPECT_FLOAT_EQ(block->pathPosition, c.position) << c.action;
        EXPECT_FLOAT_EQ(block->pathSpeed, c.speed) << c.action;
        EXPECT_FLOAT_EQ(instance->m_x, c.x) << c.action;
        Run_MoveInstances(true);
        // The 0 in the table only means that the instance is still on the path; the index compared
        // is the fixture's.
        EXPECT_EQ(block->pathIndex, c.pathIndexAfter < 0 ? -1 : m_path) << c.action;
        EXPECT_FLOAT_EQ(block->pathPosition, c.positionAfter) << c.action;
        EXPECT_FLOAT_EQ(instance->m_x, c.xAfter) << c.action;
        m_world.m_room.RemoveInstance(instance, false, false, true);
    }
}

TEST_F(MotionTest, APathScaledToNothingHoldsTheInstanceAtItsOriginInsteadOfMakingNaN) {
    CInstance* instance = Add(100001, 30, 40);
    StartPath(instance, 25.0f, 0);
    // Scale 0 makes the followed length 0, and a step of 25 is no finite fraction of that. The
    // position therefore has to stay at 0, which is the origin (30, 40) taken at the start.
    instance->PathTimeline()->pathScale = 0.0f;
    Run_MoveInstances(true);
    EXPECT_EQ(instance->PathTimeline()->pathPosition, 0.0f);
    EXPECT_EQ(instance->m_x, 30.0f);
    EXPECT_EQ(instance->m_y, 40.0f);
}

TEST_F(MotionTest, StartingAPathSetsTheBlockFromTheStartingEnd) {
    // The path runs from (0, 0) to (100, 0).
    struct Case {
        const char* what;
        bool relative;
        float speed, scale;
        float x, y;             // the instance afterwards
        float position;         // path_position and path_positionprevious
        float originX, originY; // the path origin
    } cases[] = {
        {"relative, forwards", true, 4, 1, 30, 40, 0, 30, 40},
        {"relative, backwards", true, -4, 1, 30, 40, 1, 30, 40},
        {"absolute, forwards", false, 4, 2, 0, 0, 0, 0, 0},
        {"absolute, backwards: at the far end", false, -4, 1, 100, 0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        CInstance* instance = Add(100001, 30, 40);
        // A relative start takes the instance's place as origin whichever way it goes, so it does
        // not jump. An absolute start moves it to the end it sets out from: (0, 0) forwards, (100,
        // 0) backwards. The orientation of 45 is stored but does not turn that starting place.
        instance->StartPath(m_path, c.relative, 3, c.speed, c.scale, 45);
        const CInstancePathTimeline* block = instance->PathTimeline();
        EXPECT_EQ(block->pathIndex, m_path) << c.what;
        EXPECT_EQ(block->pathSpeed, c.speed) << c.what;
        EXPECT_EQ(block->pathScale, c.scale) << c.what;
        EXPECT_EQ(block->pathOrientation, 45.0f) << c.what;
        EXPECT_EQ(block->pathEndAction, 3) << c.what;
        EXPECT_EQ(block->pathPosition, c.position) << c.what;
        EXPECT_EQ(block->pathPositionPrevious, c.position) << c.what;
        EXPECT_EQ(block->pathOriginX, c.originX) << c.what;
        EXPECT_EQ(block->pathOriginY, c.originY) << c.what;
        EXPECT_EQ(instance->m_x, c.x) << c.what;
        EXPECT_EQ(instance->m_y, c.y) << c.what;
        m_world.m_room.RemoveInstance(instance, false, false, true);
    }
}

TEST_F(MotionTest, APathThatCannotBeFollowedLeavesPathIndexMinusOne) {
    const int32_t point = Path_Add(); // one point: no length
    Path_Get(point)->AddPoint(5, 5, 100);
    const int32_t deleted = Path_Add();
    // The index was valid when it was given out, so this differs from the index 99 that no path
    // ever had.
    Path_Delete(deleted);
    struct Case {
        const char* what;
        int32_t path;
        float scale;
        int32_t pathIndex;
    } cases[] = {
        {"no such path", 99, 1, -1},
        {"a deleted path", deleted, 1, -1},
        {"a path without length", point, 1, -1},
        {"a negative scale", m_path, -1, -1},
        {"path_end", -1, 1, -1},
        {"a scale of 0 is kept", m_path, 0, m_path},
    };
    for (const Case& c : cases) {
        CInstance* instance = Add(100001, 30, 40);
        instance->StartPath(c.path, false, 0, 4, c.scale, 0);
        // A refused start leaves -1 at once, before any move. Scale 0 is the exception and keeps
        // the path.
        EXPECT_EQ(instance->PathTimeline()->pathIndex, c.pathIndex) << c.what;
        // One step more shows that neither the refused paths nor the kept one of scale 0 puts a
        // NaN or an infinity into the position.
        Run_MoveInstances(true);
        EXPECT_TRUE(std::isfinite(instance->m_x) && std::isfinite(instance->m_y)) << c.what;
        m_world.m_room.RemoveInstance(instance, false, false, true);
    }
}

TEST_F(MotionTest, AnInstanceMadeBeforeThePhaseIsMovedAndGetsEndOfPathOneMadeDuringItDoesNot) {
    // 100001 was made earlier in the step (in a Step event, say): it moves and gets End Of Path.
    // Its End Of Path makes 100050 at the end of the list, already at its path's end; the walk reaches
    // and moves it, but its End Of Path waits.
    CInstance* first = Add(100001, 0, 0);
    StartPath(first, 100.0f, 0);
    CInstance* second = Add(100002, 0, 0);
    second->SetHSpeed(2.0f);
    // The walk goes 100001, 100002, then 100050, which the first one's event has just appended.
    // All three move, but only 100001 is recorded.
    g_makeOnEnd = true;

    Run_MoveInstances(true);

    ASSERT_EQ(g_made.size(), 1u);
    EXPECT_EQ(g_endOfPath, std::vector<int32_t>{100001});
    EXPECT_FLOAT_EQ(first->m_x, 100.0f);
    EXPECT_FLOAT_EQ(second->m_x, 2.0f);
    EXPECT_FLOAT_EQ(g_made[0]->m_x, 100.0f) << "the new instance is moved along its path in the same walk";
    // Its path has already been stopped by end action 0 although no event came in this phase.
    EXPECT_EQ(g_made[0]->PathTimeline()->pathIndex, -1);
}

TEST_F(MotionTest, AnInstanceFlaggedDestroyedByAnEventIsPassedOverAndStaysOnTheList) {
    CInstance* first = Add(100001, 0, 0);
    StartPath(first, 100.0f, 0);
    CInstance* doomed = Add(100002, 0, 0);
    doomed->SetHSpeed(3.0f);
    CInstance* last = Add(100003, 0, 0);
    last->SetHSpeed(4.0f);
    // 100001 reaches its path's end first and flags 100002 before the walk gets there.
    g_flagOnEnd = doomed;

    Run_MoveInstances(true);

    EXPECT_EQ(doomed->m_x, 0.0f) << "a destroyed instance does not move";
    EXPECT_EQ(last->m_x, 4.0f) << "the walk goes on past it";
    EXPECT_EQ(first->m_pRoomNext, doomed) << "it stays on the list until the destroyed ones are removed";
    EXPECT_EQ(m_world.m_room.m_instanceCount, 3);
}

TEST_F(MotionTest, DeactivatedAndDeletedInstancesDoNotMove) {
    const uint32_t flags[] = {INSTANCE_FLAG_DELETED, INSTANCE_FLAG_DEACTIVATED,
                              INSTANCE_FLAG_DEFERRED_DESTROY};
    for (uint32_t flag : flags) {
        CInstance* instance = Add(100001, 0, 0);
        instance->SetHSpeed(1.0f);
        instance->m_gravity = 1.0f;
        instance->m_instanceFlags |= flag;
        Run_MoveInstances(false);
        EXPECT_EQ(instance->m_x, 0.0f) << flag;
        // No vspeed shows that gravity was not even added; the check on x alone would show only
        // that the move was left out.
        EXPECT_EQ(instance->m_vspeed, 0.0f) << flag;
        m_world.m_room.RemoveInstance(instance, false, false, true);
    }
}

TEST_F(MotionTest, AnInstanceAtRestIsNotQueuedForACollisionRefresh) {
    CInstance* still = Add(100001, 5, 5);
    CInstance* moving = Add(100002, 5, 5);
    // Solid: both belong in the collision tree, so a move queues them.
    still->m_instanceFlags |= INSTANCE_FLAG_SOLID;
    moving->m_instanceFlags |= INSTANCE_FLAG_SOLID;
    moving->SetVSpeed(1.0f);
    // Comes after the set-up, so that what is queued below was queued by the motion phase and not
    // by adding or changing the instances.
    Collision_ResetTrees();
    Run_MoveInstances(false);
    EXPECT_FALSE(still->IsCollisionDirty());
    EXPECT_TRUE(moving->IsCollisionDirty());
    // Both stand at the same place and are solid, so the speed is what separates them.
    ASSERT_EQ(g_CollisionDirtyList.count, 1);
    EXPECT_EQ(g_CollisionDirtyList.Front(), moving);
}

// With a physics world in the room the phase steps that world and returns true, and the instance's
// own speed and gravity are not applied.
TEST_F(MotionTest, ARoomWithAPhysicsWorldIsLeftToTheWorld) {
    CInstance* instance = Add(100001, 0, 0);
    instance->SetHSpeed(1.0f);
    instance->m_gravity = 1.0f;
    PhysicsWorld* world = new PhysicsWorld(60, 0.1f);
    m_world.m_room.m_pPhysicsWorld = world;
    PhysicsFixture* fixture = PhysicsFixture_Create();
    PhysicsFixture_SetCircleShape(fixture, 0.5f);
    fixture->density = 1.0f;
    ASSERT_EQ(world->BindFixture(fixture, instance, false, 0.0f, 0.0f), 0);
    // The fixture is only needed for binding; the body made from it goes on falling in the step
    // below.
    PhysicsFixture_Delete(fixture->id);
    const double savedFps = g_GameSpeed.fps.load();
    // The game speed, truncated, is the room speed: one step of 1/60 s from rest falls 10/3600 m.
    GameSpeed_SetFPS(60.9);
    EXPECT_TRUE(Run_MoveInstances(false));
    // The game speed is shared by the whole program, so it is put back as soon as the step is
    // done.
    GameSpeed_SetFPS(savedFps);
    EXPECT_EQ(instance->m_x, 0.0f) << "speed and gravity do not move it";
    EXPECT_EQ(instance->m_vspeed, 0.0f);
    EXPECT_NEAR(instance->m_y, 10.0f / 3600.0f / 0.1f, 1e-5f); // metres over metres per pixel
    delete m_world.m_room.m_pPhysicsWorld;
    // The room must not keep the deleted world. Deleting it also detached the instance, which the
    // next check confirms.
    m_world.m_room.m_pPhysicsWorld = nullptr;
    EXPECT_EQ(instance->m_pPhysicsObject, nullptr);
}

TEST_F(MotionTest, NoRoomMovesNothing) {
    CurrentRoom = nullptr;
    EXPECT_FALSE(Run_MoveInstances(false));
    // Put back so that the clean-up after the test finds the room it started with.
    CurrentRoom = &m_world.m_room;
}

} // namespace

} // namespace run_motion_test
