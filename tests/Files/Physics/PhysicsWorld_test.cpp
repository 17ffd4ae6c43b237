// The physics world: its settings, the copy, gravity and sleep, the frame's sub-steps, the body pass
// and the sync of instances from their bodies.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Path/Path.h"
#include "Files/Physics/Physics_Main.h"
#include "support/PhysicsRoom.h"

namespace physics_world_test {

constexpr float kPi = 3.14159265358979323846f;

class PhysicsWorldTest : public PhysicsRoomTest {};

// Gravity is 10 along positive y, so the bodies that fall in the tests below gain y.
TEST_F(PhysicsWorldTest, ANewWorldStartsWithItsDefaults) {
    PhysicsWorld* world = MakeWorld(60, 0.1f);
    EXPECT_EQ(world->GetGravity().x, 0.0f);
    EXPECT_EQ(world->GetGravity().y, 10.0f);
    EXPECT_EQ(world->m_iterations, 10);
    EXPECT_FALSE(world->m_paused);
    EXPECT_EQ(world->m_updateSpeed, 60);
    EXPECT_EQ(world->m_scale, 0.1f);
    for (const PhysicsCategory& c : world->m_categories) EXPECT_EQ(c.objectIndex, -1);
    EXPECT_EQ(world->BodyCount(), 0);
}

// The source differs from a new world in each setting checked: iterations 4 against 10, paused
// against running, a category holding 7 against -1, one body against none. A value that was
// wrongly copied, or wrongly left at its default, therefore shows.
TEST_F(PhysicsWorldTest, ACopyTakesSpeedIterationsScaleAndGravityOnly) {
    PhysicsWorld* source = MakeWorld(30, 0.25f);
    source->m_iterations = 4;
    source->m_paused = true;
    source->SetGravity(1.0f, -2.0f);
    source->m_categories[3].objectIndex = 7;
    ASSERT_GE(Bind(Circle(0.5f, 1.0f), Add(10, 10)), 0);
    // The copy is attached to no room here, so the test owns it and deletes it.
    std::unique_ptr<PhysicsWorld> copy(PhysicsWorld::PhysicsWorldCopy(source));
    EXPECT_EQ(copy->m_updateSpeed, 30);
    EXPECT_EQ(copy->m_iterations, 4);
    EXPECT_EQ(copy->m_scale, 0.25f);
    EXPECT_EQ(copy->GetGravity().x, 1.0f);
    EXPECT_EQ(copy->GetGravity().y, -2.0f);
    EXPECT_FALSE(copy->m_paused);
    EXPECT_EQ(copy->m_categories[3].objectIndex, -1);
    EXPECT_EQ(copy->BodyCount(), 0);
    EXPECT_EQ(PhysicsWorld::PhysicsWorldCopy(nullptr), nullptr);
}

TEST_F(PhysicsWorldTest, OnlyAFiniteScaleAboveZeroIsValid) {
    // NaN fails a comparison with 0 by itself, but infinity is above 0 and is turned down only by
    // the demand for a finite value. 1e-6 shows that a tiny scale still passes.
    const struct {
        float scale;
        bool valid;
    } cases[] = {{0.1f, true}, {1e-6f, true}, {0.0f, false}, {-0.1f, false}, {NAN, false}, {INFINITY, false}};
    for (const auto& c : cases) EXPECT_EQ(PhysicsWorld::ScaleIsValid(c.scale), c.valid) << c.scale;
}

// How far a body falling from rest moves in one frame: sub-steps of 1 / update speed, the last one
// shortened to what is left of update speed / room speed.
TEST_F(PhysicsWorldTest, AFrameStepsUpdateSpeedOverRoomSpeedTimes) {
    // Each sub-step adds 10 * dt to the speed first and then moves by speed * dt. 60/60 is one
    // step of 1/60 s: 10/3600 m = 2.778 mm. 120/60 is two of 1/120 s: (1 + 2) * 10/14400 m = 2.083
    // mm. 90/60 is one of 1/90 s (1.235 mm) and a half one of 1/180 s (0.926 mm): 2.160 mm. 30/60
    // is half a step of 1/30 s, the same as the first case. 0 takes no step.
    const struct {
        int32_t updateSpeed, roomSpeed;
        double millimetres;
    } cases[] = {{60, 60, 2.778}, {120, 60, 2.083}, {90, 60, 2.160}, {30, 60, 2.778}, {0, 60, 0.0}};
    for (const auto& c : cases) {
        PhysicsWorld* world = MakeWorld(c.updateSpeed, 0.1f);
        CInstance* instance = Add(0, 0); // at the origin, where floats are finest
        ASSERT_EQ(Bind(Circle(0.5f, 1.0f), instance), 0);
        world->Update(c.roomSpeed, false);
        const double fallen = double(instance->m_pPhysicsObject->m_pBody->GetPosition().y) * 1000.0;
        EXPECT_NEAR(fallen, c.millimetres, 0.001) << c.updateSpeed << "/" << c.roomSpeed;
        // One room unit is 0.1 m or 100 mm, so a fall of 2.778 mm moves the instance by 0.02778.
        EXPECT_NEAR(double(instance->m_y), fallen / 100.0, 1e-6) << c.updateSpeed << "/" << c.roomSpeed;
    }
}

TEST_F(PhysicsWorldTest, ARoomSpeedOfZeroChangesNothing) {
    PhysicsWorld* world = MakeWorld(60, 0.1f);
    CInstance* instance = Add(100, 100);
    ASSERT_EQ(Bind(Circle(0.5f, 1.0f), instance), 0);
    // The body lies at (10, 10) m, so a body pass that ran would overwrite these two marks with
    // other values.
    instance->m_pPhysicsObject->m_previousX = -5.0f;
    instance->m_pPhysicsObject->m_previousY = -6.0f;
    // The room speed divides the update speed to give the number of sub-steps, so neither 0 nor a
    // negative one gives a usable count.
    for (int32_t roomSpeed : {0, -30}) {
        world->Update(roomSpeed, true);
        EXPECT_EQ(instance->m_pPhysicsObject->m_previousX, -5.0f);
        EXPECT_EQ(instance->m_pPhysicsObject->m_previousY, -6.0f);
        EXPECT_EQ(instance->m_pPhysicsObject->m_pBody->GetPosition().y, 10.0f);
        EXPECT_EQ(instance->m_y, 100.0f);
    }
}

TEST_F(PhysicsWorldTest, TheBodyPassKeepsThePreviousPosition) {
    PhysicsWorld* world = MakeWorld(60, 0.1f);
    CInstance* instance = Add(100, 100);
    ASSERT_EQ(Bind(Circle(0.5f, 1.0f), instance), 0);
    // The first frame moves the body off the place where it was bound. Without it, a previous
    // position stored at binding could not be told from one taken at the start of the frame.
    world->Update(60, false);
    const PhysicsVec2 before = instance->m_pPhysicsObject->m_pBody->GetPosition();
    world->Update(60, false);
    // The comparison is exact because the value is stored before the step as it is, not computed
    // back from the speed.
    EXPECT_EQ(instance->m_pPhysicsObject->m_previousX, before.x);
    EXPECT_EQ(instance->m_pPhysicsObject->m_previousY, before.y);
    EXPECT_GT(instance->m_pPhysicsObject->m_pBody->GetPosition().y, before.y);
}

TEST_F(PhysicsWorldTest, APausedWorldMovesNoBody) {
    PhysicsWorld* world = MakeWorld(60, 0.1f);
    CInstance* instance = Add(100, 100);
    ASSERT_EQ(Bind(Circle(0.5f, 1.0f), instance), 0);
    // Paused before the first frame, so body and instance must still be exactly where they were
    // bound: 100 units at scale 0.1 is 10 m.
    world->m_paused = true;
    world->Update(60, false);
    EXPECT_EQ(instance->m_pPhysicsObject->m_pBody->GetPosition().y, 10.0f);
    EXPECT_EQ(instance->m_y, 100.0f);
}

TEST_F(PhysicsWorldTest, GravityWakesSleepingDynamicBodiesOnlyWhenNotZero) {
    PhysicsWorld* world = MakeWorld(60, 0.1f);
    CInstance* dynamicOne = Add(100, 100);
    CInstance* kinematicOne = Add(200, 100);
    ASSERT_EQ(Bind(Circle(0.5f, 1.0f), dynamicOne), 0);
    // Without density or the flag set below, the body would not be a kinematic one; the path test
    // further down calls density 0 alone static.
    PhysicsFixture* kinematic = Circle(0.5f, 0.0f);
    kinematic->kinematic = true;
    ASSERT_EQ(Bind(kinematic, kinematicOne), 0);
    PhysicsBody* d = dynamicOne->m_pPhysicsObject->m_pBody;
    PhysicsBody* k = kinematicOne->m_pPhysicsObject->m_pBody;
    // Both bodies are put to sleep after binding, so an awake flag found later can only come from
    // SetGravity.
    d->SetAwake(false);
    k->SetAwake(false);
    // Zero gravity comes first, while the dynamic body still sleeps; after the non-zero call it
    // would be awake and this check would prove nothing.
    world->SetGravity(0.0f, 0.0f);
    EXPECT_EQ(d->GetFlags() & PHYSICS_BODY_AWAKE, 0u);
    world->SetGravity(0.0f, 1.0f);
    EXPECT_NE(d->GetFlags() & PHYSICS_BODY_AWAKE, 0u);
    EXPECT_EQ(k->GetFlags() & PHYSICS_BODY_AWAKE, 0u);
}

TEST_F(PhysicsWorldTest, AnInstanceMarkedDeletedLosesItsBodyBeforeTheStep) {
    PhysicsWorld* world = MakeWorld(60, 0.1f);
    CInstance* gone = Add(100, 100);
    CInstance* kept = Add(200, 100);
    ASSERT_EQ(Bind(Circle(0.5f, 1.0f), gone), 0);
    ASSERT_EQ(Bind(Circle(0.5f, 1.0f), kept), 0);
    gone->m_instanceFlags |= INSTANCE_FLAG_DELETED;
    world->Update(60, false);
    EXPECT_EQ(gone->m_pPhysicsObject, nullptr);
    EXPECT_NE(kept->m_pPhysicsObject, nullptr);
    // The count shows that the body has left the world too, and that the instance has not merely
    // dropped its pointer.
    EXPECT_EQ(world->BodyCount(), 1);
}

// x and y come from the body and the body offset turned by the body angle; image_angle is the
// negative of the body angle in degrees; the box is marked out of date.
TEST_F(PhysicsWorldTest, TheSyncTurnsTheBodyOffsetAndNegatesTheAngle) {
    PhysicsWorld* world = MakeWorld(60, 0.1f);
    // Without gravity, and with a body of density 0, the step moves nothing; what the instance
    // shows afterwards comes from the sync alone.
    world->SetGravity(0.0f, 0.0f);
    CInstance* instance = Add(100, 100);
    // The offset of 10 units is 1 m, so the body of the instance at (10, 10) m is placed at (9,
    // 10).
    ASSERT_EQ(world->BindFixture(Circle(0.5f, 0.0f), instance, true, 10.0f, 0.0f), 0);
    PhysicsBody* body = instance->m_pPhysicsObject->m_pBody;
    EXPECT_NEAR(body->GetPosition().x, 9.0f, 1e-5f); // the origin lies offset from the instance
    EXPECT_NEAR(body->GetPosition().y, 10.0f, 1e-5f);
    // A quarter turn takes the offset (10, 0) to (0, 10). The body stays at (90, 100) in room
    // units, so the instance ends at (90, 110), and the angle of pi/2 reads as -90 degrees.
    body->SetTransform(body->GetPosition(), kPi / 2.0f);
    // Cleared by hand so that the last check can pass only if the update sets the flag.
    instance->m_instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;
    world->Update(60, false);
    EXPECT_NEAR(instance->m_x, 90.0f, 1e-3f);
    EXPECT_NEAR(instance->m_y, 110.0f, 1e-3f);
    EXPECT_NEAR(instance->m_imageAngle, -90.0f, 1e-3f);
    EXPECT_NE(instance->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
}

TEST_F(PhysicsWorldTest, DestroyingTheWorldTakesTheBodiesOfItsInstances) {
    MakeWorld(60, 0.1f);
    CInstance* a = Add(100, 100);
    CInstance* b = Add(200, 100);
    ASSERT_EQ(Bind(Circle(0.5f, 1.0f), a), 0);
    ASSERT_EQ(Bind(Box(0.5f, 0.5f, 0.0f), b), 0);
    b->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED; // whichever list it is on
    // The instances outlive the world, so its destruction must clear their pointers to the physics
    // objects; otherwise they would be left dangling.
    delete m_world->m_room.m_pPhysicsWorld;
    m_world->m_room.m_pPhysicsWorld = nullptr;
    EXPECT_EQ(a->m_pPhysicsObject, nullptr);
    EXPECT_EQ(b->m_pPhysicsObject, nullptr);
}

} // namespace physics_world_test

namespace physics_world_test {

// The path pass runs even while the world is paused: every instance on a path advances and gets End
// Of Path; a static or kinematic body follows its instance (keeping its angle, woken), a dynamic one
// is left to the world.
class PhysicsPathTest : public PhysicsRoomTest {
protected:
    // The path is open and 100 units long, so it ends at its second point instead of leading back
    // to the first. The call table is global: it is saved before endOfPath is replaced, and
    // TearDown puts it back for the tests that follow.
    void SetUp() override {
        PhysicsRoomTest::SetUp();
        m_path = Path_Add();
        Path_Get(m_path)->SetClosed(false);
        Path_Get(m_path)->AddPoint(0.0f, 0.0f, 100.0f);
        Path_Get(m_path)->AddPoint(100.0f, 0.0f, 100.0f);
        m_savedCalls = g_PhysicsCalls;
        s_ended.clear();
        g_PhysicsCalls.endOfPath = [](CInstance* instance) { s_ended.push_back(instance); };
    }
    void TearDown() override {
        g_PhysicsCalls = m_savedCalls;
        Path_FreeAll();
        PhysicsRoomTest::TearDown();
    }
    int32_t m_path = -1;
    PhysicsCalls m_savedCalls{};
    // Static because the lambda put into the call table captures nothing and so cannot reach the
    // fixture object.
    static inline std::vector<CInstance*> s_ended;
};

TEST_F(PhysicsPathTest, APausedWorldStillMovesInstancesOnPathsAndTheirNonDynamicBodies) {
    // The instances move along their paths through the call installed at start-up.
    ASSERT_NE(g_PhysicsCalls.advancePath, nullptr);
    PhysicsWorld* world = MakeWorld(60, 0.1f);
    world->m_paused = true;
    // The instance ends at x = 100, which is 10 m at scale 0.1. A body that follows it must be
    // there, while the dynamic one stays at 0.
    const struct {
        const char* what;
        float density;
        bool kinematic;
        float bodyX; // metres after the pass
    } cases[] = {
        {"static", 0.0f, false, 10.0f}, {"kinematic", 0.0f, true, 10.0f}, {"dynamic", 1.0f, false, 0.0f}};
    for (const auto& c : cases) {
        s_ended.clear();
        CInstance* instance = Add(0, 0);
        PhysicsFixture* f = Circle(0.5f, c.density);
        f->kinematic = c.kinematic;
        ASSERT_EQ(Bind(f, instance), 0);
        PhysicsBody* body = instance->m_pPhysicsObject->m_pBody;
        // An angle other than 0 shows whether following the path resets it, and the sleep set next
        // makes waking visible.
        body->SetTransform(body->GetPosition(), 0.25f);
        body->SetAwake(false);
        // A speed of 100 along a path of 100 units reaches the end in a single update, so End Of
        // Path is expected exactly once.
        instance->StartPath(m_path, true, 0, 100.0f, 1.0f, 0.0f); // the whole path in one step
        world->Update(60, true);
        EXPECT_EQ(instance->m_x, 100.0f) << c.what;
        ASSERT_EQ(s_ended.size(), 1u) << c.what;
        EXPECT_EQ(s_ended[0], instance) << c.what;
        EXPECT_NEAR(body->GetPosition().x, c.bodyX, 1e-5f) << c.what;
        EXPECT_EQ(body->GetAngle(), 0.25f) << c.what;
        if (c.kinematic) {
            EXPECT_NE(body->GetFlags() & PHYSICS_BODY_AWAKE, 0u) << c.what;
        }
        if (c.density > 0.0f) {
            EXPECT_EQ(body->GetFlags() & PHYSICS_BODY_AWAKE, 0u) << c.what;
        }
        // Takes the instance off its path. It stays in the room for the next case, where it could
        // otherwise be advanced again and add a second entry to s_ended.
        instance->m_pPathTimeline->pathIndex = -1;
    }
}

} // namespace physics_world_test
