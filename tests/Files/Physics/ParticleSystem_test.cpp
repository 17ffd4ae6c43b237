// The particle engine inside a room's world: water settling in a cup, bodies floating or sinking in
// it, walls, rigid and solid groups, region deletion, groups' figures and joins, and the limits and
// refusals of its settings.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Physics/PhysicsParticleSystem.h"
#include "Files/Physics/Physics_Main.h"
#include "support/PhysicsRoom.h"

namespace particle_system_test {

// Float versions of pi and a quiet NaN. The NaN goes to setters, positions and shapes below to
// show that they refuse it rather than store it.
constexpr float kPi = 3.14159265358979323846f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Scale 1: room units are metres. Gravity (0, 10) points down the room.
class ParticleSystemTest : public PhysicsRoomTest {
protected:
    // The base fixture is set up first, then a world of 60 steps a second. A test that needs a
    // fresh world can call MakeWorld again itself.
    void SetUp() override {
        PhysicsRoomTest::SetUp();
        MakeWorld(60, 1.0f);
    }
    // Fetched anew on each call, so after another MakeWorld it refers to the current world's
    // particles.
    PhysicsParticleSystem& Particles() { return *World()->m_pParticles; }
    // Room speed 60 matches the world's 60 steps a second, so each Update is one step, and
    // Steps(600) is ten seconds.
    void Steps(int32_t n) {
        for (int32_t i = 0; i < n; ++i) World()->Update(60, false);
    }
    // A static cup: floor top at y = 5, inner faces at x = -1.5 and 1.5, walls up to y = 1.
    void Cup() {
        // Box takes half extents: centre 5.25 less 0.25 puts the floor's top at y = 5. ASSERT
        // macros return without a value, which is why this helper is void.
        ASSERT_EQ(Bind(Box(3.0f, 0.25f, 0.0f), Add(0.0f, 5.25f)), 0);
        // The inner face is at -1.75 + 0.25 = -1.5. The wall runs from y = 1 to 5, so it meets the
        // floor's top with no gap.
        ASSERT_EQ(Bind(Box(0.25f, 2.0f, 0.0f), Add(-1.75f, 3.0f)), 0);
        ASSERT_EQ(Bind(Box(0.25f, 2.0f, 0.0f), Add(1.75f, 3.0f)), 0);
    }
    // A 2 x 1 m box of water of radius 0.05 centred at (0, 2).
    ParticleGroup* Water(uint32_t flags = PARTICLE_WATER) {
        // The radius comes before the group, because the fill is spaced at 0.75 of a diameter:
        // 0.075 m here, which gives about 350 particles in the 2 x 1 m box.
        Particles().SetRadius(0.05f);
        ParticleGroupDef def;
        def.flags = flags;
        def.position = {0.0f, 2.0f};
        def.shape = ParticleShape::MakeBox(1.0f, 0.5f);
        return Particles().CreateGroup(def);
    }
    // Gives 0 when there are no particles. A NaN speed is passed over by std::max, so check that
    // positions are finite and the count is right before relying on this.
    float FastestSpeed() {
        float fastest = 0.0f;
        for (int32_t i = 0; i < Particles().Count(); ++i)
            fastest =
                std::max(fastest, std::hypot(Particles().Velocities()[i].x, Particles().Velocities()[i].y));
        return fastest;
    }
};

TEST_F(ParticleSystemTest, WaterSettlesInsideTheCup) {
    Cup();
    Water();
    const int32_t count = Particles().Count();
    // Guards against a nearly empty fill, for which every check below would pass without showing
    // anything.
    ASSERT_GT(count, 300);
    Steps(600);
    ASSERT_EQ(Particles().Count(), count);
    const float r = Particles().Radius();
    for (int32_t i = 0; i < count; ++i) {
        const PhysicsVec2 p = Particles().Positions()[i];
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << i;
        // Limits apply to particle centres, with one radius of tolerance because the engine lets
        // contacts overlap a little.
        EXPECT_GE(p.x, -1.5f - r) << i;
        EXPECT_LE(p.x, 1.5f + r) << i;
        EXPECT_LE(p.y, 5.0f + r) << i;
        // y grows downward, so this is the upper limit: no particle has risen above the walls' rim
        // at y = 1. The water starts between 1.5 and 2.5, already below it.
        EXPECT_GE(p.y, 1.0f - r) << i;
    }
    // Settled: no particle moves faster than 5 cm a second.
    EXPECT_LT(FastestSpeed(), 0.05f);
}

TEST_F(ParticleSystemTest, LightBoxFloatsAndHeavyBoxSinks) {
    struct Case {
        float density;
        bool floats;
    };
    // Water keeps the default density of 1, so 0.3 is lighter and 3.0 heavier than what the box
    // displaces.
    for (const Case c : {Case{0.3f, true}, Case{3.0f, false}}) {
        SCOPED_TRACE(c.density);
        // Each case gets its own world, made before the cup and water so that both belong to it.
        MakeWorld(60, 1.0f);
        Cup();
        Water();
        // The box's bottom is at y = 1 and the water's top at 1.5, so it drops in from half a
        // metre above.
        CInstance* box = Add(0.0f, 0.5f);
        ASSERT_EQ(Bind(Box(0.5f, 0.5f, c.density), box), 0);
        Steps(600);
        // Resting on the floor puts the box's centre half a metre above it.
        if (c.floats) {
            // The limit is 4.35. Roughly, 2 square metres of water plus 0.3 displaced, in a cup 3
            // m wide, stand 0.77 deep. The box sinks in by 0.3, so its centre should float near y
            // = 4.03.
            EXPECT_LT(box->m_y, 5.0f - 0.5f - 0.15f);
        } else {
            // The limit is 4.45, just 5 cm above the resting centre of 4.5, so a box held up by a
            // layer of water fails.
            EXPECT_GT(box->m_y, 5.0f - 0.5f - 0.05f);
        }
    }
}

TEST_F(ParticleSystemTest, WallParticlesNeverMove) {
    Particles().SetRadius(0.05f);
    std::vector<PhysicsVec2> walls;
    for (int32_t i = 0; i < 20; ++i) {
        ParticleDef def;
        def.flags = PARTICLE_WALL;
        // Spaced at one radius, half a diameter, from x = -0.5 to 0.45. The row is closer than a
        // group's fill and wider than the water above it.
        def.position = {-0.5f + 0.05f * float(i), 3.0f};
        // A wall particle with a starting velocity must still stay put, so the flag has to win
        // over the velocity and not just over gravity.
        def.velocity = {1.0f, -2.0f};
        walls.push_back(def.position);
        // The index must equal i, since the final loop looks the walls up by their creation order.
        ASSERT_EQ(Particles().CreateParticle(def), i);
    }
    ParticleGroupDef water;
    // The water spans y = 2.3 to 2.7 and falls onto the row at y = 3, so the walls are pushed by
    // contacts as well.
    water.position = {0.0f, 2.5f};
    water.shape = ParticleShape::MakeBox(0.3f, 0.2f);
    ASSERT_NE(Particles().CreateGroup(water), nullptr);
    Steps(120);
    for (int32_t i = 0; i < 20; ++i) {
        // Compared exactly, without tolerance: a wall may not drift even by rounding.
        EXPECT_EQ(Particles().Positions()[i].x, walls[size_t(i)].x) << i;
        EXPECT_EQ(Particles().Positions()[i].y, walls[size_t(i)].y) << i;
    }
}

TEST_F(ParticleSystemTest, PolygonRegionDeletesExactlyTheParticlesInside) {
    // A regular 20-gon of radius 1 about the origin, placed at (3, 4) and turned by 0.3 rad; beside
    // each edge's midpoint one particle just inside and one just outside.
    ParticleShape shape = ParticleShape::MakePolygon();
    for (int32_t i = 0; i < 20; ++i) {
        const float a = 2.0f * kPi * float(i) / 20.0f;
        ASSERT_TRUE(shape.AddPoint({std::cos(a), std::sin(a)}));
    }
    const PhysicsVec2 at{3.0f, 4.0f};
    const float turn = 0.3f;
    // The distance from the centre to an edge's midpoint, about 0.988 for a 20-gon of radius 1.
    const float apothem = std::cos(kPi / 20.0f);
    std::vector<bool> inside;
    for (int32_t i = 0; i < 20; ++i) {
        // The half step puts the angle midway between two corners, and the turn is added because
        // the particles are placed in room space.
        const float a = 2.0f * kPi * (float(i) + 0.5f) / 20.0f + turn;
        // Distances of about 0.978 and 0.998 are both within the corner radius of 1, so a test
        // against the bounding circle would wrongly take the outer ones too.
        for (const float d : {apothem - 0.01f, apothem + 0.01f}) {
            ParticleDef def;
            def.position = {at.x + d * std::cos(a), at.y + d * std::sin(a)};
            ASSERT_GE(Particles().CreateParticle(def), 0);
            // Pushed in creation order, so entry i describes particle i as long as nothing has
            // been compacted.
            inside.push_back(d < apothem);
        }
    }
    EXPECT_EQ(Particles().DestroyParticlesInShape(shape, at, turn), 20);
    for (int32_t i = 0; i < Particles().Count(); ++i)
        EXPECT_EQ((Particles().Flags()[i] & PARTICLE_ZOMBIE) != 0, inside[size_t(i)]) << i;
    // The count holds the zombies until the next step closes the gaps in order.
    EXPECT_EQ(Particles().Count(), 40);
    Steps(1);
    EXPECT_EQ(Particles().Count(), 20);
}

TEST_F(ParticleSystemTest, RegionsThatCannotBeMadeDeleteNothing) {
    // A default particle lies at the origin, where each region below is aimed.
    ParticleDef def;
    ASSERT_EQ(Particles().CreateParticle(def), 0);
    ParticleShape two = ParticleShape::MakePolygon();
    // The segment between these two points runs straight through the particle, so only the missing
    // third corner keeps it alive.
    two.AddPoint({-1, -1});
    two.AddPoint({1, 1});
    EXPECT_EQ(Particles().DestroyParticlesInShape(two, {0, 0}, 0), 0);
    EXPECT_EQ(Particles().DestroyParticlesInShape(ParticleShape::MakeCircle(kNaN), {0, 0}, 0), 0);
    EXPECT_EQ(Particles().DestroyParticlesInShape(ParticleShape::MakeCircle(1), {kNaN, 0}, 0), 0);
    // Deletion sets the zombie flag at once, so unchanged flags prove that none of the three calls
    // marked the particle.
    EXPECT_EQ(Particles().Flags()[0], PARTICLE_WATER);
    // A valid circle around it still deletes it.
    EXPECT_EQ(Particles().DestroyParticlesInShape(ParticleShape::MakeCircle(0.5f), {0, 0}, 0), 1);
}

TEST_F(ParticleSystemTest, RigidGroupKeepsItsShapeThroughABounce) {
    Cup();
    Particles().SetRadius(0.1f);
    ParticleGroupDef def;
    def.groupFlags = PARTICLE_GROUP_RIGID;
    def.position = {0.0f, 2.0f};
    // Starting tilted and spinning makes the group turn as well as fall, so the shape has to hold
    // under rotation too.
    def.angle = 0.4f;
    def.angularVelocity = 1.0f;
    def.shape = ParticleShape::MakeBox(0.5f, 0.3f);
    ParticleGroup* group = Particles().CreateGroup(def);
    ASSERT_NE(group, nullptr);
    const int32_t n = group->Count();
    ASSERT_GT(n, 10);
    // Distances between particles do not change under moving or turning, so they show the shape
    // was kept without knowing the group's transform.
    const auto apart = [&](int32_t a, int32_t b) {
        const PhysicsVec2 p = Particles().Positions()[a], q = Particles().Positions()[b];
        return std::hypot(p.x - q.x, p.y - q.y);
    };
    // The only group starts at buffer index 0, so places within the group serve directly as
    // particle indices.
    const std::vector<std::pair<int32_t, int32_t>> pairs = {{0, n - 1}, {0, n / 2}, {n / 3, n - 2}};
    std::vector<float> start;
    for (const auto& [a, b] : pairs) start.push_back(apart(a, b));
    float lowest = 0.0f;
    // Three seconds, checked after every step, so a brief deformation at the impact is caught as
    // well as a lasting one.
    for (int32_t step = 0; step < 180; ++step) {
        Steps(1);
        for (size_t k = 0; k < pairs.size(); ++k)
            ASSERT_NEAR(apart(pairs[k].first, pairs[k].second), start[k], 0.01f * start[k]) << step;
        // The greatest y is the lowest point reached, since y grows downward.
        lowest = std::max(lowest, Particles().GroupCentre(group).y);
    }
    EXPECT_GT(lowest, 4.0f); // it did reach the floor
    EXPECT_NE(group->Angle(), 0.4f);
}

TEST_F(ParticleSystemTest, SolidGroupKeepsWaterOut) {
    Cup();
    Particles().SetRadius(0.05f);
    ParticleGroupDef block;
    block.groupFlags = PARTICLE_GROUP_SOLID | PARTICLE_GROUP_RIGID;
    // The block spans y = 4.1 to 4.9 and starts just above the floor. The water, from 2.9 to 3.5
    // and wider than the block, falls onto and around it.
    block.position = {0.0f, 4.5f};
    block.shape = ParticleShape::MakeBox(0.4f, 0.4f);
    ParticleGroup* solid = Particles().CreateGroup(block);
    ParticleGroupDef water;
    water.position = {0.0f, 3.2f};
    water.shape = ParticleShape::MakeBox(0.5f, 0.3f);
    ASSERT_NE(Particles().CreateGroup(water), nullptr);
    Steps(300);
    // No water inside the block, measured in the block's own frame (it may have tipped).
    const PhysicsVec2 at = solid->Position();
    // Turning by the negative angle undoes the block's tilt. With a quarter turn, c = 0 and s =
    // -1, so an offset of (0, 0.35) becomes (0.35, 0) in the block's frame.
    const float c = std::cos(-solid->Angle()), s = std::sin(-solid->Angle());
    for (int32_t i = 0; i < Particles().Count(); ++i) {
        if (Particles().GroupOf(i) == solid) continue;
        const PhysicsVec2 p{Particles().Positions()[i].x - at.x, Particles().Positions()[i].y - at.y};
        const float x = p.x * c - p.y * s, y = p.x * s + p.y * c;
        // The block's half size is 0.4, but only 0.3 is tested. The margin of 0.1, one particle
        // diameter, allows for contact at the surface.
        EXPECT_FALSE(std::fabs(x) < 0.3f && std::fabs(y) < 0.3f) << i << " at " << x << "," << y;
    }
}

TEST_F(ParticleSystemTest, GroupMassAndJoin) {
    Particles().SetRadius(0.1f);
    Particles().SetDensity(2.0f);
    ParticleGroupDef def;
    def.shape = ParticleShape::MakeBox(0.3f, 0.3f);
    ParticleGroup* a = Particles().CreateGroup(def);
    ParticleDef single;
    ASSERT_GE(Particles().CreateParticle(single), 0); // between the groups
    // Placed far to the right so that b's particles can be recognised by their x after the join.
    def.position = {5.0f, 0.0f};
    def.shape = ParticleShape::MakeCircle(0.4f);
    ParticleGroup* b = Particles().CreateGroup(def);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Spacing is 0.75 of the diameter 0.2, so 0.15. Each particle then weighs 2.0 * 0.15 * 0.15 =
    // 0.045.
    const float stride = 0.75f * 0.2f;
    EXPECT_FLOAT_EQ(Particles().GroupMass(a), float(a->Count()) * 2.0f * stride * stride);
    // Taken before the join, which leaves one group and so ends b as a group of its own.
    const int32_t countA = a->Count(), countB = b->Count();
    Particles().JoinGroups(a, b);
    EXPECT_EQ(Particles().GroupCount(), 1);
    EXPECT_EQ(a->BufferIndex(), 0);
    EXPECT_EQ(a->Count(), countA + countB);
    for (int32_t i = 0; i < countA + countB; ++i) EXPECT_EQ(Particles().GroupOf(i), a) << i;
    EXPECT_EQ(Particles().GroupOf(countA + countB), nullptr); // the single particle moved behind
    // Group b spans x = 4.6 to 5.4, so the slot just after a's old particles now holds one of b's.
    // The ranges were joined in order.
    EXPECT_GT(Particles().Positions()[countA].x, 4.0f);
}

TEST_F(ParticleSystemTest, GroupFillsItsShapeThroughItsTransform) {
    Particles().SetRadius(0.5f); // stride 0.75
    ParticleGroupDef def;
    def.position = {10.0f, 20.0f};
    def.angle = kPi / 2;
    def.linearVelocity = {1.0f, 0.0f};
    def.angularVelocity = 2.0f;
    def.shape = ParticleShape::MakeBox(1.0f, 0.3f); // x in -0.75, 0, 0.75; y in 0 only
    ParticleGroup* group = Particles().CreateGroup(def);
    ASSERT_EQ(group->Count(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        const float local = -0.75f + 0.75f * float(i);
        // Turned a quarter: the shape's x runs down the room's y.
        EXPECT_NEAR(Particles().Positions()[i].x, 10.0f, 1e-5f);
        EXPECT_NEAR(Particles().Positions()[i].y, 20.0f + local, 1e-5f);
        // Spin adds -2 * local to x. The first particle, at y = 19.25, has local = -0.75 and moves
        // at 2.5; the last, at 20.75, moves at -0.5.
        EXPECT_NEAR(Particles().Velocities()[i].x, 1.0f - 2.0f * local, 1e-5f);
        EXPECT_NEAR(Particles().Velocities()[i].y, 0.0f, 1e-5f);
    }
}

TEST_F(ParticleSystemTest, MaximumCountRefusesTheNextParticle) {
    ASSERT_TRUE(Particles().SetMaxCount(100));
    ParticleDef def;
    for (int32_t i = 0; i < 100; ++i) ASSERT_EQ(Particles().CreateParticle(def), i);
    // A refusal is reported as -1 and leaves the existing hundred untouched.
    EXPECT_EQ(Particles().CreateParticle(def), -1);
    EXPECT_EQ(Particles().Count(), 100);
}

TEST_F(ParticleSystemTest, SettingsRefuseWhatTheSolverCannotTake) {
    EXPECT_EQ(Particles().Radius(), 1.0f);
    EXPECT_EQ(Particles().Density(), 1.0f);
    EXPECT_EQ(Particles().Damping(), 1.0f);
    EXPECT_EQ(Particles().GravityScale(), 1.0f);
    // Zero does not mean that no particle may be made: the tests above create hundreds without
    // setting a maximum.
    EXPECT_EQ(Particles().MaxCount(), 0);
    EXPECT_FALSE(Particles().SetRadius(0.0f));
    EXPECT_FALSE(Particles().SetRadius(-1.0f));
    EXPECT_FALSE(Particles().SetRadius(kNaN));
    EXPECT_FALSE(Particles().SetDensity(0.0f));
    EXPECT_FALSE(Particles().SetDensity(INFINITY));
    EXPECT_FALSE(Particles().SetDamping(kNaN));
    EXPECT_FALSE(Particles().SetGravityScale(-INFINITY));
    EXPECT_FALSE(Particles().SetMaxCount(-1));
    // A refused value leaves the old setting in place, here still the default.
    EXPECT_EQ(Particles().Radius(), 1.0f);
    EXPECT_EQ(Particles().Density(), 1.0f);
    EXPECT_TRUE(Particles().SetRadius(0.01f));
    EXPECT_EQ(Particles().Radius(), 0.01f);

    ParticleDef bad;
    bad.velocity = {kNaN, 0.0f};
    EXPECT_EQ(Particles().CreateParticle(bad), -1);
    ParticleGroupDef group;
    group.shape = ParticleShape::MakeCircle(1.0f);
    group.angularVelocity = INFINITY;
    EXPECT_EQ(Particles().CreateGroup(group), nullptr);
    // Put back to a valid value so that the empty polygon alone is the reason for the next
    // refusal.
    group.angularVelocity = 0.0f;
    group.shape = ParticleShape::MakePolygon();
    EXPECT_EQ(Particles().CreateGroup(group), nullptr);
    // Refused definitions leave no partial group or particle behind.
    EXPECT_EQ(Particles().Count(), 0);
    EXPECT_EQ(Particles().GroupCount(), 0);
}

TEST_F(ParticleSystemTest, DestroyedGroupIsFreedByTheNextStep) {
    Particles().SetRadius(0.1f);
    ParticleGroupDef def;
    def.shape = ParticleShape::MakeBox(0.3f, 0.3f);
    ParticleGroup* a = Particles().CreateGroup(def);
    def.position = {3.0f, 0.0f};
    ParticleGroup* b = Particles().CreateGroup(def);
    // Read before the group is destroyed, as the pointer must not be used after the step that
    // frees it.
    const int32_t countA = a->Count();
    Particles().DestroyGroup(a);
    // The indices -1 and Count() lie just outside the valid range on either side and must change
    // nothing.
    Particles().DestroyParticle(-1);
    Particles().DestroyParticle(Particles().Count());
    // Until the step runs, the destroyed group's particles still count.
    EXPECT_EQ(Particles().Count(), countA + b->Count());
    Steps(1);
    EXPECT_EQ(Particles().GroupCount(), 1);
    // With a's particles gone, b's range moves down to the start of the buffer, so buffer indices
    // must not be kept across a step.
    EXPECT_EQ(b->BufferIndex(), 0);
    EXPECT_EQ(Particles().Count(), b->Count());
}

} // namespace particle_system_test
