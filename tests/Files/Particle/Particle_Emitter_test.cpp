// Emitters and emission: emitter slots and the live count, regions and their spreads, relative and
// probabilistic numbers, rolled delays and intervals, direct creation, the console messages, and the
// guards on particle counts and on growth the memory manager refuses.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Files/Base/Console.h"
#include "Files/Base/Random.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Type.h"
#include "Platform/MemoryManager.h"
#include "support/CaptureStdout.h"
#include "support/RecordingConsoles.h"

namespace particle_emitter_test {

// Drives particle emitters through their public functions and checks what each call leaves in the
// emitter's own record, the live count or the console. Every test starts with one type, one system
// and one emitter, held as integer handles, and reads results back through Main() or Emitter().
// The random generator is shared state, so tests that predict draws seed it first and replay the
// same sequence. Particle arrays grow on demand and keep spare records, which the later tests
// check through the count, the capacity and the block's address.
class ParticleEmitterTest : public ::testing::Test {
protected:
    // The live count spans all systems, so a test that expects exactly 1 depends on this reset
    // leaving no emitter behind from the test before. The emitter comes last because it needs the
    // system's handle.
    void SetUp() override {
        ParticleTypes_Reset();
        m_type = ParticleType_Create();
        m_system = ParticleSystem_CreateForElement(-1, true, nullptr);
        m_emitter = ParticleEmitter_Create(m_system);
    }
    void TearDown() override { ParticleTypes_Reset(); }

    // Nothing is checked here: the system must exist and the index must lie within its emitter
    // list. A destroyed emitter can still be read this way while its slot remains.
    ParticleEmitter& Emitter(int32_t system, int32_t index) {
        return *ParticleSystem_Get(system)->emitters[size_t(index)];
    }
    ParticleEmitter& Main() { return Emitter(m_system, m_emitter); }
    // Copies the records from 0 up to the count, so spare records above it are left out and later
    // bursts do not alter the returned list.
    std::vector<Particle> Particles() { return {Main().particles, Main().particles + Main().count}; }

    int32_t m_type = -1;
    int32_t m_system = -1;
    int32_t m_emitter = -1;
};

TEST_F(ParticleEmitterTest, ANewEmitterHasTheDefaultsAndCountsAsLive) {
    const ParticleEmitter& e = Main();
    EXPECT_EQ(m_emitter, 0);
    EXPECT_TRUE(e.exists);
    EXPECT_FALSE(e.draining);
    EXPECT_TRUE(e.enabled);
    EXPECT_EQ(e.mode, -1);
    EXPECT_EQ(e.number, 0.0f);
    EXPECT_EQ(e.delay_unit, 1);
    EXPECT_EQ(e.interval_unit, 1);
    EXPECT_EQ(e.count, 0);
    EXPECT_EQ(e.type, 0);
    EXPECT_EQ(ParticleEmitters_CountLive(), 1);
    // Only one system has been made, so the next handle names none. Creation answers -1 for it and
    // for a negative handle, and the live count must not move.
    EXPECT_EQ(ParticleEmitter_Create(m_system + 1), -1);
    EXPECT_EQ(ParticleEmitter_Create(-1), -1);
    EXPECT_EQ(ParticleEmitters_CountLive(), 1);
}

TEST_F(ParticleEmitterTest, ARelativeEmitterOfAHundredSquareWithNumberTenEmitsThree) {
    // A relative number is scaled by the region's area. Here 100 x 100 with number 10 comes to 3
    // particles, which are still there when the plain burst adds its 10, giving 13.
    ParticleEmitter_SetRegion(m_system, m_emitter, 0, 100, 0, 100, ParticleShape_Rectangle,
                              ParticleDistribution_Linear);
    ParticleEmitter_SetRelative(m_system, m_emitter, true);
    ParticleEmitter_Burst(m_system, m_emitter, m_type, 10);
    EXPECT_EQ(Main().count, 3);
    // Not relative, the same number is ten particles.
    ParticleEmitter_SetRelative(m_system, m_emitter, false);
    ParticleEmitter_Burst(m_system, m_emitter, m_type, 10);
    EXPECT_EQ(Main().count, 13);
    for (const Particle& p : Particles()) {
        EXPECT_TRUE(p.x >= 0 && p.x < 100 && p.y >= 0 && p.y < 100) << p.x << "," << p.y;
        EXPECT_EQ(p.type, m_type);
    }
}

TEST_F(ParticleEmitterTest, ALineRegionPutsEveryParticleOnItsDiagonal) {
    for (const int32_t distribution : {0, 1, 2}) {
        SCOPED_TRACE(distribution);
        // Without this the count would carry over from the previous distribution and the check for
        // exactly 300 would fail on the second round.
        ParticleSystem_ClearParticles(m_system);
        ParticleEmitter_SetRegion(m_system, m_emitter, 0, 100, 0, 50, ParticleShape_Line, distribution);
        ParticleEmitter_Burst(m_system, m_emitter, m_type, 300);
        ASSERT_EQ(Main().count, 300);
        for (const Particle& p : Particles()) {
            // The region is 100 wide and 50 high from the origin, so a point on its diagonal has y
            // at half of x, for example (60, 30). The spread may only change where along the line
            // a particle lands.
            ASSERT_FLOAT_EQ(p.y * 2, p.x);
            ASSERT_TRUE(p.x >= 0 && p.x <= 100) << p.x;
        }
    }
}

// The mean distance from the centre of an ellipse of radius 50, over 10,000 particles.
double MeanRadius(int32_t system, int32_t emitter, int32_t type, int32_t distribution) {
    ParticleSystem_ClearParticles(system);
    ParticleEmitter_SetRegion(system, emitter, 0, 100, 0, 100, ParticleShape_Ellipse, distribution);
    ParticleEmitter_Burst(system, emitter, type, 10000);
    const ParticleEmitter& e = *ParticleSystem_Get(system)->emitters[size_t(emitter)];
    // EXPECT is used here rather than ASSERT because googletest's fatal assertions return without
    // a value and so cannot stand in a function that returns a double.
    EXPECT_EQ(e.count, 10000);
    double total = 0;
    for (int32_t i = 0; i < e.count; ++i) {
        const double r = std::hypot(e.particles[i].x - 50.0, e.particles[i].y - 50.0);
        EXPECT_LE(r, 50.0 + 1e-3);
        total += r;
    }
    return total / e.count;
}

TEST_F(ParticleEmitterTest, GaussianCrowdsTheEllipsesCentreAndInverseGaussianItsEdge) {
    // One seed covers all three bursts, so their order is part of the fixed sequence. Radii in a
    // uniform disc of 50 have a standard deviation of about 11.8, so the mean of 10,000 strays by
    // roughly 0.12, far inside the tolerance of 1.
    Random_SetSeed(1234);
    const double linear = MeanRadius(m_system, m_emitter, m_type, ParticleDistribution_Linear);
    const double gaussian = MeanRadius(m_system, m_emitter, m_type, ParticleDistribution_Gaussian);
    const double inverse = MeanRadius(m_system, m_emitter, m_type, ParticleDistribution_InverseGaussian);
    // Uniform over a disc of radius 50 has a mean radius of 33.3.
    EXPECT_NEAR(linear, 33.3, 1.0);
    EXPECT_LT(gaussian, linear - 5);
    EXPECT_GT(inverse, linear + 2);
}

TEST_F(ParticleEmitterTest, TheDiamondHoldsItsParticles) {
    // The centre is (0, 20), the width 20 and the height 40. Offsets divided by the full width and
    // height add up to 0.5 on the diamond's edge: the tip (10, 20) gives 10/20 + 0. The small
    // extra allows for float rounding.
    ParticleEmitter_SetRegion(m_system, m_emitter, -10, 10, 0, 40, ParticleShape_Diamond,
                              ParticleDistribution_Linear);
    ParticleEmitter_Burst(m_system, m_emitter, m_type, 2000);
    for (const Particle& p : Particles())
        ASSERT_LE(std::fabs(p.x / 20) + std::fabs((p.y - 20) / 40), 0.5f + 1e-5f);
}

TEST_F(ParticleEmitterTest, NegativeAndFractionalNumbersEmitByChance) {
    // -5: one in five, drawn from Random_Int(5) per emission.
    Random_SetSeed(99);
    // This loop replays the draws the emitter is expected to make, in the same order. A miss costs
    // one draw and a hit costs five, so leaving out or swapping any of them would put every later
    // decision out of step.
    int32_t expected = 0;
    for (int32_t i = 0; i < 1000; ++i) {
        if (Random_Int(5) != 0) continue;
        ++expected;
        Random_Real(1);     // the point on the line: u
        Random_Real(1);     // and v
        Random_Real(1);     // the particle's size draw
        Random_Int(100000); // and its seed
    }
    Random_SetSeed(99);
    for (int32_t i = 0; i < 1000; ++i)
        ParticleEmitter_Emit(m_system, m_emitter, ParticleShape_Line, 0, m_type, 0, 0, 0, 0, -5);
    EXPECT_EQ(Main().count, expected);
    // The replay above would follow a change in the generator without noticing. The literal pins
    // the sequence for seed 99 too; by chance alone about 200 of 1000 would be expected.
    EXPECT_EQ(Main().count, 217);

    // 0.5: one particle on about half the emissions.
    ParticleSystem_ClearParticles(m_system);
    // The seed makes the outcome repeatable. A fair half over 1000 emissions has a standard
    // deviation of about 16, so the margin of 60 is nearly four of them.
    Random_SetSeed(5);
    for (int32_t i = 0; i < 1000; ++i)
        ParticleEmitter_Emit(m_system, m_emitter, ParticleShape_Line, 0, m_type, 0, 0, 0, 0, 0.5f);
    EXPECT_NEAR(Main().count, 500, 60);
}

TEST_F(ParticleEmitterTest, ANumberBetweenMinusOneAndZeroEmitsOneEachTimeWithoutADraw) {
    // Equal bounds leave nothing to roll for the life, so the only draws to account for are the
    // four listed below.
    ParticleType_SetLife(m_type, 5, 5);
    for (const float number : {-0.5f, -0.999f, -1e-6f}) {
        SCOPED_TRACE(number);
        ParticleSystem_ClearParticles(m_system);
        Random_SetSeed(8);
        // The draws of the particle alone: its point, its size and its seed.
        Random_Real(1);
        Random_Real(1);
        Random_Real(1);
        Random_Int(100000);
        RandomState expected;
        Random_SaveState(&expected);
        // Going back to the same seed lets the emission start where the replay did. If the number
        // itself cost a draw, the generator would end in a different state even though one
        // particle still appeared.
        Random_SetSeed(8);
        ParticleEmitter_Emit(m_system, m_emitter, ParticleShape_Line, 0, m_type, 3, 4, 0, 0, number);
        RandomState after;
        Random_SaveState(&after);
        EXPECT_EQ(Main().count, 1);
        EXPECT_EQ(memcmp(expected.words, after.words, sizeof after.words), 0);
        EXPECT_EQ(expected.index, after.index);
    }
    // -1 itself is one in one: a draw, and always a particle.
    ParticleSystem_ClearParticles(m_system);
    // Here a draw is allowed, so only the count is checked and not the generator's state.
    ParticleEmitter_Emit(m_system, m_emitter, ParticleShape_Line, 0, m_type, 3, 4, 0, 0, -1);
    EXPECT_EQ(Main().count, 1);
}

TEST_F(ParticleEmitterTest, RollsTakeTheSmallerBoundAndDrawOnlyWhatTheUnitAllows) {
    // One roll to try: the two bounds as passed, the unit (1 for steps, 0 for seconds), the range
    // the result must fall in, and whether the generator may advance. With 9 and 3 the smaller
    // bound is the base and the width is 6, so the draw adds 0 to 5 and the result is 3 to 8,
    // never 9.
    struct Case {
        double min, max;
        int32_t unit;
        double lo, hi; // the result lies in [lo, hi]
        bool draws;
    };
    const Case cases[] = {
        {5, 5, 1, 5, 5, false},     {9, 3, 1, 3, 8, true},     // whole steps below the width 6
        {2, 2.5, 1, 2, 2, false},                              // under one step: nothing to draw
        {2, 2.999, 1, 2, 2, false}, {2, 2.5, 0, 2, 2.5, true}, // seconds draw a real amount
        {-4, 1, 0, -4, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.min) + ".." + std::to_string(c.max) + " unit " +
                     std::to_string(c.unit));
        // The rolls are not seeded, so each case is repeated to give an out-of-range value a
        // chance to show. The bounds must hold for any sequence.
        for (int32_t i = 0; i < 50; ++i) {
            RandomState before, after;
            Random_SaveState(&before);
            ParticleEmitter_SetDelay(m_system, m_emitter, c.min, c.max, c.unit);
            // The state is saved before the interval is rolled, so the comparison below covers the
            // delay's draw alone.
            Random_SaveState(&after);
            const double left = Main().delay_left;
            ASSERT_TRUE(left >= c.lo && left <= c.hi) << left;
            if (c.unit == 1) {
                ASSERT_EQ(left, std::floor(left));
            }
            ASSERT_EQ(memcmp(&before, &after, sizeof before) != 0, c.draws);
            ParticleEmitter_SetInterval(m_system, m_emitter, c.min, c.max, c.unit);
            ASSERT_TRUE(Main().interval_left >= c.lo && Main().interval_left <= c.hi) << Main().interval_left;
        }
    }
    // The last case uses seconds, and its unit must have replaced the default of 1.
    EXPECT_EQ(Main().interval_unit, 0);
}

TEST_F(ParticleEmitterTest, ADestroyedEmitterKeepsItsSlotUntilItHasDrained) {
    ParticleEmitter_SetRegion(m_system, m_emitter, 0, 10, 0, 10, 0, 0);
    ParticleEmitter_Burst(m_system, m_emitter, m_type, 4);
    // Destroying ends the emitter's existence and its place in the live count at once, but the
    // four particles live on and still count towards the system. The draining flag is what keeps
    // the slot from being handed out.
    ParticleEmitter_Destroy(m_system, m_emitter);
    EXPECT_FALSE(ParticleEmitter_Exists(m_system, m_emitter));
    EXPECT_TRUE(Main().draining);
    EXPECT_EQ(ParticleEmitters_CountLive(), 0);
    EXPECT_EQ(ParticleSystem_CountParticles(m_system), 4);
    // Slot 0 is still draining, so the new emitter is appended as slot 1. Once the flag is cleared
    // below, the next creation takes slot 0 again instead of growing the list.
    EXPECT_EQ(ParticleEmitter_Create(m_system), 1);
    // The update clears the flag once the last particle has died.
    Main().count = 0;
    Main().draining = false;
    EXPECT_EQ(ParticleEmitter_Create(m_system), 0);
    EXPECT_EQ(ParticleEmitters_CountLive(), 2);
    // A destroyed emitter cannot burst.
    ParticleEmitter_DestroyAll(m_system);
    ParticleEmitter_Burst(m_system, 1, m_type, 5);
    EXPECT_EQ(ParticleSystem_CountParticles(m_system), 0);
    EXPECT_EQ(ParticleEmitters_CountLive(), 0);
}

TEST_F(ParticleEmitterTest, DirectCreationUsesTheFirstEnabledEmitterOrMakesOne) {
    // With its only emitter disabled the system has none fit for direct creation, so the call has
    // to add one in slot 1 and leave slot 0 empty.
    ParticleEmitter_Enable(m_system, m_emitter, false);
    ParticleSystem_CreateParticles(m_system, m_type, 6, 15, 25);
    ASSERT_EQ(ParticleSystem_Get(m_system)->emitters.size(), 2u);
    EXPECT_EQ(Main().count, 0);
    // This refers to the emitter and not to its particle block, so the reads after the second
    // creation follow the array even if it has moved.
    const ParticleEmitter& made = Emitter(m_system, 1);
    ASSERT_EQ(made.count, 6);
    EXPECT_EQ(made.particles[5].x, 15.0f);
    EXPECT_EQ(made.particles[5].y, 25.0f);
    // The colour variant fixes each particle's colour.
    ParticleSystem_CreateParticlesColour(m_system, m_type, 0x112233, 2, 0, 0);
    ASSERT_EQ(made.count, 8);
    // Index 7 is the last of the eight, so it belongs to the two coloured particles that were
    // appended after the first six.
    EXPECT_EQ(made.particles[7].colour, 0x112233);
    EXPECT_EQ(made.particles[7].colour_mode, 0);
    EXPECT_EQ(made.particles[7].colour_params[0], 0x112233);
    EXPECT_EQ(ParticleSystem_Get(m_system)->emitters.size(), 2u);
    // Nothing for a count of zero or less.
    ParticleSystem_CreateParticles(m_system, m_type, 0, 0, 0);
    ParticleSystem_CreateParticles(m_system, m_type, INT32_MIN, 0, 0);
    EXPECT_EQ(ParticleSystem_CountParticles(m_system), 8);
}

TEST_F(ParticleEmitterTest, AnEmitterHandleNamesTheSlotOfWhicheverSystemItIsUsedWith) {
    const int32_t other = ParticleSystem_CreateForElement(-1, true, nullptr);
    for (int32_t i = 0; i < 3; ++i) ParticleEmitter_Create(other);
    ParticleEmitter_Create(m_system);
    ParticleEmitter_Create(m_system);
    // Equal bounds shrink the region to the point (5, 7), which makes the positions below exact
    // whatever is drawn. Both systems now have a slot 2, so a burst that went to the wrong system
    // would show in the other's count.
    ParticleEmitter_SetRegion(other, 2, 5, 5, 7, 7, 0, 0);
    ParticleEmitter_Burst(other, 2, m_type, 3);
    EXPECT_EQ(Emitter(other, 2).count, 3);
    EXPECT_EQ(Emitter(m_system, 2).count, 0);
    EXPECT_EQ(Emitter(other, 2).particles[0].x, 5.0f);
    EXPECT_EQ(Emitter(other, 2).particles[0].y, 7.0f);
    // Three emitters in each system make 6. Destroying one system must take its three out of the
    // live count.
    EXPECT_EQ(ParticleEmitters_CountLive(), 6);
    ParticleSystem_Destroy(other);
    EXPECT_EQ(ParticleEmitters_CountLive(), 3);
}

TEST_F(ParticleEmitterTest, MissingSystemsEmittersAndTypesAreReportedInTheirOwnWords) {
    ParticleEmitter_Destroy(m_system, m_emitter);
    // Stands in for the main console so that the text each call prints can be compared whole. It
    // is cleared before every case, since messages would otherwise pile up.
    RecordingSlot console(g_MainConsole);
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {"stream, no system", [&] { ParticleEmitter_SetStream(m_system + 1, 0, m_type, 3); },
         "part_emitter_stream :: particle system does not exist!"},
        {"stream, emitter out of range", [&] { ParticleEmitter_SetStream(m_system, 1, m_type, 3); },
         "part_emitter_stream :: specified emitter does not exist"},
        {"stream, negative emitter", [&] { ParticleEmitter_SetStream(m_system, -1, m_type, 3); },
         "part_emitter_stream :: specified emitter does not exist"},
        {"create, no system", [&] { ParticleSystem_CreateParticles(-1, m_type, 3, 0, 0); },
         "part_particles_create :: particle system does not exist!"},
        {"create colour, no type",
         [&] { ParticleSystem_CreateParticlesColour(m_system, m_type + 1, 0, 3, 0, 0); },
         "part_particles_create :: particle type does not exist!"},
        {"a destroyed emitter still takes its stream",
         [&] { ParticleEmitter_SetStream(m_system, m_emitter, 4, -5); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console.Clear();
        c.call();
        EXPECT_EQ(console.Text(), c.message);
    }
    // The setter checks that the slot is in range, not that its emitter still exists, so the
    // values land in the destroyed record without a message and without emitting anything.
    EXPECT_EQ(Main().type, 4);
    EXPECT_EQ(Main().number, -5.0f);
    EXPECT_EQ(ParticleSystem_CountParticles(m_system), 0);
}

TEST_F(ParticleEmitterTest, OperationsOnSlotsThatHoldNoEmitterChangeNothing) {
    // Values that differ from both the defaults and the ones passed in the loop, so either a reset
    // or a stray write would be seen at the end.
    ParticleEmitter_SetRegion(m_system, m_emitter, 1, 2, 3, 4, 1, 1);
    // A handle that was once valid and now names a destroyed system, to be tried beside handles
    // that never named one.
    const int32_t freedSystem = ParticleSystem_CreateForElement(-1, false, nullptr);
    ParticleSystem_Destroy(freedSystem);
    for (const int32_t system : {m_system, freedSystem, -1, INT32_MIN}) {
        // Index 0 is left out because it is the fixture's real emitter. Index 1 is the first past
        // the end of its list.
        for (const int32_t emitter : {INT32_MIN, -1, 1, INT32_MAX}) {
            ParticleEmitter_Destroy(system, emitter);
            ParticleEmitter_Clear(system, emitter);
            ParticleEmitter_Enable(system, emitter, false);
            ParticleEmitter_SetRelative(system, emitter, true);
            ParticleEmitter_SetRegion(system, emitter, 9, 9, 9, 9, 0, 0);
            ParticleEmitter_Burst(system, emitter, m_type, 5);
            ParticleEmitter_SetDelay(system, emitter, 1, 9, 1);
            ParticleEmitter_SetInterval(system, emitter, 1, 9, 1);
            ParticleEmitter_Emit(system, emitter, 0, 0, m_type, 0, 0, 1, 1, 5);
            EXPECT_FALSE(ParticleEmitter_Exists(system, emitter));
        }
        // These calls take no emitter index and would really empty the fixture's system, so -1
        // takes its place.
        ParticleEmitter_DestroyAll(system == m_system ? -1 : system);
        ParticleSystem_ClearParticles(system == m_system ? -1 : system);
        EXPECT_EQ(ParticleSystem_CountParticles(system == m_system ? -1 : system), 0);
    }
    const ParticleEmitter& e = Main();
    EXPECT_TRUE(e.exists);
    EXPECT_TRUE(e.enabled);
    EXPECT_FALSE(e.relative);
    EXPECT_EQ(e.xmin, 1.0f);
    EXPECT_EQ(e.shape, 1);
    EXPECT_EQ(e.count, 0);
    EXPECT_EQ(ParticleSystem_Get(m_system)->emitters.size(), 1u);
    // A type that does not exist emits nothing.
    ParticleEmitter_Burst(m_system, m_emitter, m_type + 1, 5);
    ParticleEmitter_Burst(m_system, m_emitter, -1, 5);
    EXPECT_EQ(e.count, 0);
    // Clearing keeps the particles and restores the rest.
    ParticleEmitter_Burst(m_system, m_emitter, m_type, 5);
    ParticleEmitter_Clear(m_system, m_emitter);
    EXPECT_EQ(e.count, 5);
    EXPECT_EQ(e.xmin, 0.0f);
    EXPECT_EQ(e.shape, 0);
}

TEST_F(ParticleEmitterTest, CountsPastTheLargestArrayAddNoParticleAndAllocateNothing) {
    ParticleEmitter_Burst(m_system, m_emitter, m_type, 50);
    // The capacity and the block's address are kept because a refused burst must leave both alone.
    // An unchanged count by itself would not reveal that the array had been reallocated.
    const int32_t capacity = Main().capacity;
    const Particle* block = Main().particles;
    // 50 + 2,147,483,520 + 100 passes INT32_MAX; the larger ones do not fit at all.
    for (const float number : {2147483520.0f, 2147483648.0f, 1e30f, INFINITY, NAN, -NAN}) {
        // The first number, 2^31 - 128, is the largest float that still converts to int32_t, so it
        // is the sum with the existing 50 and the spare 100 that overflows. From 2^31 upwards, and
        // for infinity and NaN, the conversion itself has no valid result.
        SCOPED_TRACE(number);
        ParticleEmitter_Burst(m_system, m_emitter, m_type, number);
        EXPECT_EQ(Main().count, 50);
        EXPECT_EQ(Main().capacity, capacity);
        EXPECT_EQ(Main().particles, block);
    }
    // A relative number that overflows to infinity is refused the same way.
    ParticleEmitter_SetRelative(m_system, m_emitter, true);
    // The area is 1e20 x 1e20 = 1e40, beyond the largest float of about 3.4e38, although both
    // sides and the number are finite.
    ParticleEmitter_Emit(m_system, m_emitter, 0, 0, m_type, 0, 0, 1e20f, 1e20f, 1);
    EXPECT_EQ(Main().count, 50);
    // Beside them an ordinary emission grows the array as it should.
    ParticleEmitter_SetRelative(m_system, m_emitter, false);
    ParticleEmitter_Burst(m_system, m_emitter, m_type, float(capacity));
    EXPECT_EQ(Main().count, 50 + capacity);
    // Growth allocates what is needed plus 100 spare records. The first burst of 50 left room for
    // 150, so another 150 needs 200 and gets 300.
    EXPECT_EQ(Main().capacity, 50 + capacity + 100);
}

// A system allocator that refuses blocks above a megabyte and otherwise is the C library's.
void* RefuseLarge(size_t size, bool clear) {
    // A block of exactly 1,048,576 bytes is still granted. What is returned comes from malloc or
    // calloc, which is why free is the matching release function when this is installed.
    if (size > (1u << 20)) return nullptr;
    return clear ? calloc(1, size) : malloc(size);
}

TEST_F(ParticleEmitterTest, AnArrayTheMemoryManagerCannotGrowAddsNoParticle) {
    // The burst and the direct creation fill the same emitter, 20 particles in all, so that both
    // ways of adding particles are then tried against the refusal.
    ParticleEmitter_Burst(m_system, m_emitter, m_type, 10);
    ParticleSystem_CreateParticles(m_system, m_type, 10, 0, 0);
    const int32_t capacity = Main().capacity;
    CaptureStdout quiet; // the memory manager reports the refusal
    MemoryManager::SetSystemAllocator(RefuseLarge, free);
    ParticleEmitter_Burst(m_system, m_emitter, m_type, 20000);
    ParticleSystem_CreateParticles(m_system, m_type, 20000, 0, 0);
    // Results are kept in locals and checked only after the allocator is restored and the capture
    // has finished, because googletest writes its failures to the same standard output that is
    // being captured.
    const int32_t countRefused = Main().count;
    const int32_t capacityRefused = Main().capacity;
    // What fits still comes.
    ParticleEmitter_Burst(m_system, m_emitter, m_type, float(capacity));
    MemoryManager::SetSystemAllocator(nullptr, nullptr);
    quiet.Finish();
    EXPECT_EQ(countRefused, 20);
    EXPECT_EQ(capacityRefused, capacity);
    EXPECT_EQ(Main().count, 20 + capacity);
    // Covers the old records as well as the new ones: the first 20 must have survived the move to
    // a larger block.
    for (int32_t i = 0; i < Main().count; ++i) ASSERT_TRUE(Main().particles[i].alive) << i;
}

TEST_F(ParticleEmitterTest, RecordsAboveTheCountAreReusedWithoutAllocating) {
    ParticleEmitter_Burst(m_system, m_emitter, m_type, 30);
    const Particle* block = Main().particles;
    const int32_t capacity = Main().capacity;
    EXPECT_EQ(capacity, 130);
    // The update compacts dead particles away by lowering the count; the records stay.
    for (int32_t round = 0; round < 10; ++round) {
        // Lowering the count by hand does what the update would. Each burst of 100 then fits
        // within the 130 records, so neither the address nor the capacity may change in any round.
        Main().count = 0;
        ParticleEmitter_Burst(m_system, m_emitter, m_type, 100);
        ASSERT_EQ(Main().particles, block);
        ASSERT_EQ(Main().capacity, capacity);
    }
    EXPECT_EQ(Main().count, 100);
}

TEST_F(ParticleEmitterTest, GlobalSpacePlacesTheRegionThroughTheSystemsMatrix) {
    // The matrix is stored by rows and multiplies a row vector, so the move sits in the last row.
    const float moved[16] = {0, 1, 0, 0, -1,  0,   0, 0,
                             0, 0, 1, 0, 100, 200, 0, 1}; // a quarter turn, then a move
    ParticleSystem_SetMatrix(m_system, moved);
    ParticleSystem_SetPosition(m_system, 3, 4);
    ParticleSystem_SetGlobalSpace(m_system, true);
    // The region has no size, so the particle starts exactly at (10, 20). The system's position
    // makes that (13, 24), the turn (-24, 13) and the move (76, 213).
    ParticleEmitter_Emit(m_system, m_emitter, ParticleShape_Rectangle, 0, m_type, 10, 20, 0, 0, 1);
    ASSERT_EQ(Main().count, 1);
    // (13, 24) x rows 0 and 1, plus row 3.
    EXPECT_FLOAT_EQ(Main().particles[0].x, 100 - 24);
    EXPECT_FLOAT_EQ(Main().particles[0].y, 200 + 13);
    // The matrix and position stay set, but without global space they do not enter the stored
    // coordinates, so the second particle keeps the plain (10, 20).
    ParticleSystem_SetGlobalSpace(m_system, false);
    ParticleEmitter_Emit(m_system, m_emitter, ParticleShape_Rectangle, 0, m_type, 10, 20, 0, 0, 1);
    EXPECT_EQ(Main().particles[1].x, 10.0f);
    EXPECT_EQ(Main().particles[1].y, 20.0f);
}

} // namespace particle_emitter_test
