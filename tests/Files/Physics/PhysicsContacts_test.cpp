// Collision categories from the game's collision pairs, the contacts gathered over a frame's steps
// and their Collision events, the contact queries of the current contact, and physics_test_overlap.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Physics/PhysicsContactStack.h"
#include "Files/Physics/Physics_Main.h"
#include "support/PhysicsRoom.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace physics_contacts_test {

// One Collision event as the world raised it, with what the contact queries read inside it.
struct Raised {
    // Raw pointers, compared only by identity in the tests. They stay usable after the event
    // because the instances are not deleted there.
    CInstance* self;
    CInstance* other;
    // The object index of the other instance.
    int32_t subtype;
    int32_t points;
    float normalX, normalY;
};

// Kept at file scope because the collision hook is set to a plain function, which cannot carry a
// fixture's state. SetUp clears it for each test.
std::vector<Raised> g_raised;
std::function<void(CInstance*, CInstance*)> g_during; // run inside each event, when set

// Takes the place of the game's Collision dispatch. The contact queries have to be read here,
// since there is no current contact once the frame is over.
void Record(CInstance* self, CInstance* other, int32_t subtype) {
    // The normal starts as NaN, so if the query below fails to fill it in, later comparisons with
    // it fail too.
    Raised r{self, other, subtype, PhysicsContact_CountPoints(self), NAN, NAN};
    CurrentRoom->m_pPhysicsWorld->GetCollisionNormal(self, 0, &r.normalX, &r.normalY);
    // Recorded before g_during runs, so that inside the first event g_raised.size() is already 1.
    // Two tests below rely on that.
    g_raised.push_back(r);
    if (g_during) g_during(self, other);
}

class PhysicsContactsTest : public PhysicsRoomTest {
protected:
    void SetUp() override {
        PhysicsRoomTest::SetUp();
        g_raised.clear();
        g_during = nullptr;
        // Set after the base fixture's SetUp, so that every event of this test goes to Record.
        g_PhysicsCalls.collision = &Record;
        m_ground = m_world->AddObject(1, "obj_ground");
        m_other = m_world->AddObject(2, "obj_other");
    }
    void TearDown() override {
        // The callbacks capture locals of the test by reference, and those are gone by now.
        // Dropping the callback first keeps teardown from calling it.
        g_during = nullptr;
        PhysicsRoomTest::TearDown();
    }

    int32_t CategoryOf(const CInstance* instance) {
        PhysicsVec2 offset;
        // The start value of -2 differs from -1, which means no category, so a failed read is not
        // mistaken for one.
        int32_t category = -2, fixtures = 0;
        EXPECT_TRUE(PhysicsBody_GetRecord(instance->m_pPhysicsObject, &offset, &category, &fixtures));
        return category;
    }
    // Reads back what the engine holds, such as mask bits and pieces, rather than what the test
    // asked for.
    PhysicsFixtureInfo Describe(const CInstance* instance, int32_t fixture = 0) {
        PhysicsFixtureInfo info;
        EXPECT_TRUE(PhysicsBody_DescribeFixture(instance->m_pPhysicsObject, fixture, &info));
        return info;
    }
    // A static 20 x 1 m floor whose top is at y = 100 px (scale 0.1).
    CInstance* Ground(CObject* object = nullptr) {
        // At scale 0.1 a metre is 10 px, so the half height of 0.5 m is 5 px and a centre at y =
        // 105 puts the top at 100. The floor covers x = 0 to 200.
        CInstance* ground = Add(100, 105, object != nullptr ? object : m_ground);
        EXPECT_EQ(Bind(Box(10.0f, 0.5f, 0.0f), ground), 0);
        return ground;
    }
    // A dynamic 1 m box whose bottom is gap px above the floor's top.
    CInstance* BoxOnGround(float x, float gap, CObject* object = nullptr) {
        // The box is 10 px high, so its centre sits 5 px above its bottom. A gap of 0 starts it
        // touching the floor, and contacts appear in the first frame.
        CInstance* box = Add(x, 95 - gap, object != nullptr ? object : m_object);
        EXPECT_EQ(Bind(Box(0.5f, 0.5f, 1.0f), box), 0);
        return box;
    }
    // One Update is one room frame. The steps in it follow from the world's update speed over the
    // room speed: one at 60, two at 120.
    void Frames(int32_t n, int32_t roomSpeed = 60) {
        for (int32_t i = 0; i < n; ++i) World()->Update(roomSpeed, false);
    }
    size_t RaisedOn(const CInstance* self) const {
        size_t n = 0;
        for (const Raised& r : g_raised) n += r.self == self ? 1 : 0;
        return n;
    }

    CObject* m_ground = nullptr;
    CObject* m_other = nullptr;
};

TEST_F(PhysicsContactsTest, CategoriesFollowTheCollisionPairsAndChildrenShareTheirParents) {
    MakeWorld(60, 0.1f);
    CObject* child = m_world->AddObject(3, "obj_child", m_object);
    Pair(m_object, m_ground); // the body's event with the ground only
    Pair(child, m_ground);    // inherited by the child, which adds none of its own
    // Binding order matters here: the first owner of a collision event to be bound gets category
    // 0, the next gets 1.
    CInstance* body = BoxOnGround(50, 0);
    CInstance* ground = Ground();
    // In no collision pair at all, and at x = 300 well clear of the floor.
    CInstance* loner = Add(300, 50, m_other);
    ASSERT_EQ(Bind(Box(0.5f, 0.5f, 1.0f), loner), 0);
    CInstance* young = BoxOnGround(150, 0, child);

    EXPECT_EQ(CategoryOf(body), 0);
    EXPECT_EQ(CategoryOf(ground), 1);
    EXPECT_EQ(CategoryOf(loner), -1);
    EXPECT_EQ(CategoryOf(young), 0) << "a child with no events of its own shares its parent's category";
    EXPECT_EQ(World()->m_categories[0].objectIndex, m_object->m_index);
    // Mask bits are one shifted by the category: 2 is the ground's category 1, and the ground's
    // mask of 1 below is the body's category 0. The pair was declared one way but both masks allow
    // it.
    EXPECT_EQ(World()->m_categories[0].maskBits, 2u);
    EXPECT_EQ(World()->m_categories[1].maskBits, 1u);
    // The body made before the ground's category existed was brought up to date.
    EXPECT_EQ(Describe(body).maskBits, 2u);
    EXPECT_EQ(Describe(ground).maskBits, 1u);
    // Without a category there is no bit to set, so masks alone can never let this body collide.
    EXPECT_EQ(Describe(loner).categoryBits, 0u);
    EXPECT_EQ(Describe(loner).maskBits, 0u);
}

TEST_F(PhysicsContactsTest, AnEventOneWayRaisesItOnBothInstancesEachWithTheOtherAsSubtype) {
    MakeWorld(60, 0.1f);
    Pair(m_object, m_ground);
    CInstance* ground = Ground();
    CInstance* box = BoxOnGround(100, 0);
    Frames(1);
    // One contact raises two events, one for each instance.
    ASSERT_EQ(g_raised.size(), 2u);
    // The engine picks which of the two is its first fixture; each gets the event either way.
    const Raised& onBox = g_raised[0].self == box ? g_raised[0] : g_raised[1];
    const Raised& onGround = g_raised[0].self == box ? g_raised[1] : g_raised[0];
    EXPECT_EQ(onBox.other, ground);
    EXPECT_EQ(onBox.subtype, m_ground->m_index);
    EXPECT_EQ(onGround.self, ground);
    EXPECT_EQ(onGround.other, box);
    EXPECT_EQ(onGround.subtype, m_object->m_index);
    // Each sees the normal pointing toward the other: the box down, the ground up.
    EXPECT_NEAR(onBox.normalY, 1.0f, 1e-4f);
    EXPECT_NEAR(onBox.normalX, 0.0f, 1e-4f);
    EXPECT_NEAR(onGround.normalY, -1.0f, 1e-4f);
    // Between frames there is no current contact.
    float x, y;
    EXPECT_EQ(PhysicsContact_CountPoints(box), 0);
    EXPECT_FALSE(World()->GetCollisionPoint(box, 0, &x, &y));
}

TEST_F(PhysicsContactsTest, WithoutAPairBodiesFallThroughUnlessTheyShareAPositiveGroup) {
    // With no pair the masks forbid contact, so the group decides. In the engine's rule a shared
    // positive group always collides, a negative one never does, and 0 leaves it to the masks.
    const struct {
        int16_t group;
        bool rests;
    } cases[] = {{0, false}, {3, true}, {-3, false}};
    for (const auto& c : cases) {
        MakeWorld(60, 0.1f);
        CInstance* ground = Add(100, 105, m_ground);
        PhysicsFixture* floor = Box(10.0f, 0.5f, 0.0f);
        // Set before Bind, which makes the engine's fixture from this definition.
        floor->groupIndex = c.group;
        ASSERT_EQ(Bind(floor, ground), 0);
        CInstance* box = Add(100, 90);
        PhysicsFixture* block = Box(0.5f, 0.5f, 1.0f);
        block->groupIndex = c.group;
        ASSERT_EQ(Bind(block, box), 0);
        // One second, enough for the box to cross the 5 px gap and either rest near y = 95 or fall
        // past 100.
        Frames(60);
        EXPECT_EQ(box->m_y < 100.0f, c.rests) << "group " << c.group << ": y " << box->m_y;
        // The dispatch raises what touches; an object without such an event then does nothing.
        EXPECT_EQ(g_raised.empty(), !c.rests) << "group " << c.group;
        // Emptied together with the world, so that the next case starts with neither old events
        // nor old bodies.
        g_raised.clear();
        m_world->m_room.m_pPhysicsWorld->Destroy();
    }
}

TEST_F(PhysicsContactsTest, TheThirtyThirdOwnerGetsNoCategoryAndCollidesWithNothing) {
    MakeWorld(60, 0.1f);
    std::vector<CInstance*> instances;
    for (int32_t i = 0; i < 33; ++i) {
        const std::string name = "obj_" + std::to_string(i);
        CObject* object = m_world->AddObject(10 + i, name.c_str());
        // Paired with itself, so each object owns a collision event and needs a category of its
        // own.
        Pair(object, object);
        // Circles 10 px wide stand 30 px apart, so none of them touch.
        instances.push_back(Add(float(i) * 30, 0, object));
    }
    // Uses up the 32 categories, one for each bit of a mask.
    for (int32_t i = 0; i < 32; ++i) ASSERT_EQ(Bind(Circle(0.5f, 1.0f), instances[size_t(i)]), 0);
    const auto error = CaptureScriptError([&] { Bind(Circle(0.5f, 1.0f), instances[32]); });
    EXPECT_EQ(error.value_or("<none>"),
              "Unable to assign a collision category for object obj_32.\nConsider using "
              "parenting to reduce collision overheads where possible.");
    EXPECT_EQ(instances[32]->m_pPhysicsObject, nullptr) << "an error that unwinds leaves nothing half made";
    // Starts at -2 so that a result of 0 can only come from the bind.
    int32_t id = -2;
    {
        ScopedSuppressErrors ignored; // the user ignores the error: the bind goes on
        id = Bind(Circle(0.5f, 1.0f), instances[32]);
        EXPECT_TRUE(ignored.Raised());
    }
    ASSERT_EQ(id, 0) << "the body is still made";
    // The body exists but has no category, and its empty mask keeps it from colliding.
    EXPECT_EQ(CategoryOf(instances[32]), -1);
    EXPECT_EQ(Describe(instances[32]).maskBits, 0u);
}

TEST_F(PhysicsContactsTest, ASensorRaisesOnePairWhenTheOverlapBegins) {
    MakeWorld(60, 0.1f);
    // Without gravity the box stays inside the sensor for all six frames, so the overlap never
    // ends and begins again.
    World()->SetGravity(0, 0);
    Pair(m_object, m_ground);
    CInstance* zone = Add(100, 100, m_ground);
    // Four metres square around a one metre box: the box lies wholly inside, so the overlap is
    // found without any edges crossing.
    PhysicsFixture* sensor = Box(2.0f, 2.0f, 0.0f);
    sensor->sensor = true;
    ASSERT_EQ(Bind(sensor, zone), 0);
    CInstance* box = Add(100, 100);
    ASSERT_EQ(Bind(Box(0.5f, 0.5f, 1.0f), box), 0);
    Frames(1);
    // One event for the box and one for the zone.
    EXPECT_EQ(g_raised.size(), 2u);
    Frames(5);
    EXPECT_EQ(g_raised.size(), 2u) << "a lasting overlap raises nothing more";
}

TEST_F(PhysicsContactsTest, TwoStepsInAFrameRaiseOnePairCountingThePointsOfBoth) {
    // A box lying flat touches at two corners. One step a frame gives 2 points, and two steps give
    // 2 + 2 = 4, still within a single pair of events.
    const struct {
        int32_t updateSpeed;
        int32_t points;
    } cases[] = {{60, 2}, {120, 4}};
    for (const auto& c : cases) {
        g_raised.clear();
        MakeWorld(c.updateSpeed, 0.1f);
        Pair(m_object, m_ground);
        Ground();
        CInstance* box = BoxOnGround(100, 0);
        // Unlike a sensor's overlap, a solid contact that lasts raises its pair again in every
        // frame.
        for (int32_t frame = 0; frame < 3; ++frame) {
            const size_t before = g_raised.size();
            Frames(1);
            ASSERT_EQ(g_raised.size(), before + 2) << c.updateSpeed << " frame " << frame;
            EXPECT_TRUE(g_raised[before].self == box || g_raised[before + 1].self == box);
            EXPECT_EQ(g_raised[before].points, c.points) << c.updateSpeed;
            EXPECT_EQ(g_raised[before + 1].points, c.points) << c.updateSpeed;
        }
        // The world ends before the next case makes one with another update speed.
        World()->Destroy();
    }
}

TEST_F(PhysicsContactsTest, PointsAreReadByIndexUpToTheCount) {
    MakeWorld(60, 0.1f);
    Pair(m_object, m_ground);
    Ground();
    CInstance* box = BoxOnGround(100, 0);
    std::vector<std::string> seen;
    g_during = [&](CInstance* self, CInstance*) {
        // The floor gets an event for the same contact, so only the box's side is examined.
        if (self != box) return;
        const int32_t n = PhysicsContact_CountPoints(self);
        float x = 0, y = 0;
        for (int32_t i = 0; i < n; ++i) {
            // A failed ASSERT only leaves this callback. The entry in seen is then missing, so the
            // comparison after the frame fails as well.
            ASSERT_TRUE(World()->GetCollisionPoint(self, i, &x, &y));
            EXPECT_NEAR(y, 100.0f, 1.0f) << "on the floor's top, in room units";
            // The box is 10 px wide around x = 100, so its corners are at 95 and 105.
            EXPECT_NEAR(std::fabs(x - 100.0f), 5.0f, 0.5f) << "at the box's corners";
        }
        // Valid indices run from 0 to n - 1, for the normal as well as for the point.
        EXPECT_FALSE(World()->GetCollisionPoint(self, n, &x, &y)) << "index = count";
        EXPECT_FALSE(World()->GetCollisionNormal(self, n, &x, &y));
        EXPECT_FALSE(World()->GetCollisionPoint(self, -1, &x, &y));
        seen.push_back(std::to_string(n));
    };
    Frames(1);
    // A single entry shows that the callback ran exactly once for the box, and with two points.
    EXPECT_EQ(seen, std::vector<std::string>{"2"});
}

TEST_F(PhysicsContactsTest, AFixtureRemovedInsideAnEventSkipsTheEntriesNamingIt) {
    MakeWorld(60, 0.1f);
    Pair(m_object, m_ground);
    CInstance* ground = Ground();
    BoxOnGround(80, 0);
    BoxOnGround(120, 0);
    g_during = [&](CInstance* self, CInstance*) {
        // True only during the very first event. Both boxes rest on this one fixture, so removing
        // it affects the entry still waiting as well as the current one.
        if (g_raised.size() == 1) PhysicsBody_RemoveFixture(ground->m_pPhysicsObject, 0);
        (void)self;
    };
    Frames(1);
    // The first pair still finishes; the other box's entry named the removed floor.
    EXPECT_EQ(g_raised.size(), 2u);
}

TEST_F(PhysicsContactsTest, ADestroyedBodyIsForgottenByTheStack) {
    MakeWorld(60, 0.1f);
    Pair(m_object, m_ground);
    Ground();
    CInstance* left = BoxOnGround(80, 0);
    CInstance* right = BoxOnGround(120, 0);
    g_during = [&](CInstance* self, CInstance* other) {
        if (g_raised.size() != 1) return;
        // The box this pair does not hold ends: the entry naming it is skipped.
        CInstance* gone = self == left || other == left ? right : left;
        delete gone->m_pPhysicsObject;
        // Cleared along with the delete, so nothing later reaches the body through the instance.
        gone->m_pPhysicsObject = nullptr;
    };
    Frames(1);
    EXPECT_EQ(g_raised.size(), 2u);
}

TEST_F(PhysicsContactsTest, AManyPiecedPolygonRaisesOnePairPerFrame) {
    MakeWorld(60, 0.1f);
    Pair(m_object, m_ground);
    Ground();
    // A radius of 1 m is 10 px, so from a centre at y = 90 the lowest corner, at i = 3, just
    // touches the floor at 100.
    CInstance* wheel = Add(100, 90);
    PhysicsFixture* round = PhysicsFixture_Create();
    PhysicsFixture_SetPolygonShape(round);
    for (int32_t i = 0; i < 12; ++i) {
        // Clockwise on screen, where y points down.
        const float a = float(i) * 2.0f * 3.14159265f / 12.0f;
        ASSERT_TRUE(PhysicsFixture_AddPoint(round, std::cos(a), std::sin(a)));
    }
    round->density = 1.0f;
    ASSERT_EQ(Bind(round, wheel), 0);
    // Without several pieces the test would prove nothing, since a single piece gives a single
    // contact anyway.
    ASSERT_GT(Describe(wheel).pieces.size(), 1u) << "the engine holds it as several pieces";
    Frames(2); // it starts resting on the floor (and would fall asleep after half a second)
    for (int32_t frame = 0; frame < 5; ++frame) {
        // Emptied in each round so that the count below is for one frame only.
        g_raised.clear();
        Frames(1);
        // Contacts of different pieces belong to the same bound fixture, so they are gathered into
        // one event.
        EXPECT_EQ(RaisedOn(wheel), 1u) << "frame " << frame;
    }
}

TEST(PhysicsContactStackTest, ANinthManifoldOfAPairIsDroppedWithAWarning) {
    // Captures the main console's output so that the warning can be compared as text.
    RecordingSlot console(g_MainConsole);
    PhysicsContactStack stack;
    // Made-up addresses that serve purely as identities. They point to nothing and must not be
    // dereferenced.
    auto* a = reinterpret_cast<PhysicsBoundFixture*>(uintptr_t(0x1000));
    auto* b = reinterpret_cast<PhysicsBoundFixture*>(uintptr_t(0x2000));
    auto* c = reinterpret_cast<PhysicsBoundFixture*>(uintptr_t(0x3000));
    for (int32_t i = 0; i < 9; ++i) {
        // Every other one comes the other way round: its normal is turned to the entry's sense.
        stack.Push(i % 2 == 0 ? a : b, i % 2 == 0 ? b : a, {1, {0.0f, 1.0f}, {{float(i), 0.0f}, {0, 0}}});
    }
    // A different pair gets an entry of its own, even though the first pair's is full.
    stack.Push(a, c, {2, {1.0f, 0.0f}, {}});
    // The whole output is compared, so the warning came once, for the ninth manifold, and not for
    // the new pair.
    EXPECT_EQ(console.Text(), "WARNING: Too many manifolds in collision\n");
    ASSERT_EQ(stack.Count(), 2);
    EXPECT_EQ(stack.At(0).manifoldCount, 8);
    // The second push came as b, a with the normal (0, 1), so it is stored negated to fit an entry
    // held as a, b.
    EXPECT_EQ(stack.At(0).manifolds[1].normal.y, -1.0f);
    // The eighth manifold, with x = 7, is the last one kept. The ninth, with x = 8, was dropped.
    EXPECT_EQ(stack.At(0).manifolds[7].points[0].x, 7.0f);
    // Forgetting a fixture clears it within its entry but leaves the entry on the stack, so
    // whoever pops it has to check for null.
    stack.ForgetFixture(c, nullptr);
    PhysicsContactEntry entry;
    ASSERT_TRUE(stack.Pop(&entry)); // the last recorded first
    EXPECT_EQ(entry.fixtureA, a);
    EXPECT_EQ(entry.fixtureB, nullptr);
    stack.Push(a, c, {1, {1.0f, 0.0f}, {}}); // a new entry, not the forgotten one
    ASSERT_TRUE(stack.Pop(&entry));
    EXPECT_EQ(entry.fixtureB, c);
    ASSERT_TRUE(stack.Pop(&entry));
    EXPECT_EQ(entry.fixtureB, b);
    // Popping an empty stack returns false, which is how a loop over the entries ends.
    EXPECT_FALSE(stack.Pop(&entry));
}

TEST_F(PhysicsContactsTest, TestOverlapPlacesSelfAtThePositionAndTheBodysAngle) {
    MakeWorld(60, 0.1f);
    World()->SetGravity(0, 0);
    // Lying, the bar covers y = 98 to 102. Turned by 90 degrees it covers 80 to 120 and reaches
    // the dot, which spans 113 to 117.
    CInstance* bar = Add(100, 100);
    ASSERT_EQ(Bind(Box(2.0f, 0.2f, 1.0f), bar), 0); // 40 x 4 px, lying
    CInstance* dot = Add(100, 115, m_other);
    ASSERT_EQ(Bind(Box(0.2f, 0.2f, 1.0f), dot), 0);
    // The target can be an instance id (100002 is the dot), an object index (2 is m_other) or -1.
    // The -1 case at 400, 400 misses because the bar's body stays at 100, 100 while only the
    // tested placement moves.
    const struct {
        double x, y, angle;
        int32_t target;
        double result;
    } cases[] = {
        {100, 100, 0, 100002, 0},  // lying: 13 px short of the dot
        {100, 100, 90, 100002, 1}, // standing: reaches it
        {100, 100, 0, -1, 1},      // -1: self, where it is
        {400, 400, 0, -1, 0},      // far from itself
        {100, 100, 90, 2, 1},      // by object
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            CallReal("physics_test_overlap", {Real(c.x), Real(c.y), Real(c.angle), Real(c.target)}, bar),
            c.result)
            << c.x << "," << c.y << " angle " << c.angle << " target " << c.target;
    // Never bound to a fixture, so it has no body and the query ends in a script error.
    CInstance* bodiless = Add(0, 0);
    const auto error = CaptureScriptError([&] {
        EXPECT_EQ(CallReal("physics_test_overlap", {Real(0), Real(0), Real(0), Real(-1)}, bodiless), 0);
    });
    EXPECT_EQ(error.value_or("<none>"), "The instance does not have an associated physics representation");
}

} // namespace physics_contacts_test
