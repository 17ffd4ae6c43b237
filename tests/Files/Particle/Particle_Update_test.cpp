// The particle step: ageing, death and step spawns with their guards, compaction, motion with gravity
// and wiggles, size, alpha and subimage, the emitters' delays, intervals and streams in steps and
// seconds, disabled and draining emitters, and the pass over every system.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Files/Base/Random.h"
#include "Files/Code/ProfilerMarks.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Type.h"
#include "Files/Particle/Particle_Update.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Sequence/Sequence.h"
#include "Platform/Timing.h"
#include "support/RecordingConsoles.h"
#include "support/RunTimeSprites.h"
#include "support/ScriptErrors.h"

namespace particle_update_test {

// Runs particle systems step by step and checks what the update leaves in the emitter. Tests set
// up a type, create particles or configure a stream, call Steps and then read counts, ages and
// positions straight from the emitter's array. An update ages and moves the particles, lets them
// spawn others that the same pass still reaches, and closes the gaps left by the dead. Types,
// systems, the generator, the game speed and the update's hook table are global, so the fixture
// builds them anew or restores them around each test.
constexpr const char* kSelfSpawn = "Error: a particle cannot spawn another of the same type";

// Gives each test one default type and one system with one emitter. The type's settings can be
// changed after particles exist, because the update reads motion and spawn settings from the type.
class ParticleUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ParticleTypes_Reset();
        // A fixed seed keeps the random parts of birth and of the update repeatable from run to
        // run.
        Random_SetSeed(1234);
        m_type = ParticleType_Create();
        m_system = ParticleSystem_CreateForElement(-1, true, nullptr);
        m_emitter = ParticleEmitter_Create(m_system);
        // Some tests replace entries of this global table, so it is saved here and put back in
        // TearDown even when an assertion ends a test early.
        m_savedCalls = g_ParticleUpdateCalls;
    }
    void TearDown() override {
        ParticleTypes_Reset();
        g_ParticleUpdateCalls = m_savedCalls;
        GameSpeed_SetFPS(0.0);
    }

    ParticleEmitter& Main() { return *ParticleSystem_Get(m_system)->emitters[size_t(m_emitter)]; }
    // Looks the particle up afresh on each call. A reference kept across Steps could go stale,
    // because spawns may grow the array and compaction moves records within it.
    Particle& At(int32_t i) { return Main().particles[i]; }
    void Create(int32_t type, int32_t number, float x = 0.0f, float y = 0.0f) {
        ParticleSystem_CreateParticles(m_system, type, number, x, y);
    }
    void Steps(int32_t n) {
        for (int32_t k = 0; k < n; ++k) ParticleSystem_Update(m_system);
    }

    int32_t m_type = -1;
    int32_t m_system = -1;
    int32_t m_emitter = -1;
    ParticleUpdateCalls m_savedCalls{};
};

// ---- Life and spawns ----

TEST_F(ParticleUpdateTest, AParticleOfLifeOneSpawnedDuringAStepIsGoneByItsEnd) {
    const int32_t brief = ParticleType_Create();
    ParticleType_SetLife(brief, 1, 1);
    // With life 1, the spawned particle reaches its end the first time it is aged, so whether it
    // survives the step shows if the pass also visits what it has just added.
    ParticleType_SetStep(m_type, 1, brief);
    Create(m_type, 1);
    Steps(1);
    // The spawned particle was aged in the same pass and compacted away with it.
    ASSERT_EQ(Main().count, 1);
    EXPECT_EQ(At(0).type, m_type);
    EXPECT_EQ(At(0).age, 1);
}

TEST_F(ParticleUpdateTest, ADyingParticleLeavesItsDeathNumberAgedOneAtItsPlace) {
    const int32_t ash = ParticleType_Create();
    ParticleType_SetLife(m_type, 10, 10);
    ParticleType_SetDeath(m_type, 3, ash);
    Create(m_type, 1, 5.0f, 7.0f);
    // Nine steps bring the age to 9, one short of the life of 10; the next step is the one that
    // kills it.
    Steps(9);
    ASSERT_EQ(Main().count, 1);
    EXPECT_EQ(At(0).type, m_type);
    Steps(1);
    ASSERT_EQ(Main().count, 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(At(i).type, ash);
        // The ash is appended behind the dying particle and reached later in the same pass, so it
        // ends the step at age 1 rather than 0.
        EXPECT_EQ(At(i).age, 1);
        EXPECT_TRUE(At(i).alive);
        EXPECT_FLOAT_EQ(At(i).xprevious, 5.0f);
        EXPECT_FLOAT_EQ(At(i).yprevious, 7.0f);
    }
}

TEST_F(ParticleUpdateTest, ANegativeStepNumberSpawnsOnAboutOneStepInThatManyAndRepeatsForTheSeed) {
    const int32_t spark = ParticleType_Create();
    // Neither type can die within 2000 steps and sparks spawn nothing, so the count minus the
    // original particle is exactly the number of spawns.
    ParticleType_SetLife(m_type, 100000, 100000);
    ParticleType_SetLife(spark, 100000, 100000);
    ParticleType_SetStep(m_type, -10, spark);
    auto spawned = [&] {
        ParticleSystem_ClearParticles(m_system);
        // The seed is set before Create because the birth draws numbers too; seeding later would
        // let the second run start from a different state.
        Random_SetSeed(77);
        Create(m_type, 1);
        Steps(2000);
        return Main().count - 1;
    };
    const int32_t first = spawned();
    // One step in ten over 2000 steps gives about 200 spawns. The standard deviation is near 13,
    // so a margin of 60 leaves room for chance but not for a wrong rate.
    EXPECT_GT(first, 140);
    EXPECT_LT(first, 260);
    EXPECT_EQ(spawned(), first);
    for (int32_t i = 1; i < Main().count; ++i) EXPECT_EQ(At(i).type, spark);
}

TEST_F(ParticleUpdateTest, ATypeSpawningItselfRaisesTheErrorAndLeavesTheEmitterCompacted) {
    const int32_t brief = ParticleType_Create();
    ParticleType_SetLife(brief, 1, 1);
    ParticleType_SetStep(m_type, 1, m_type);
    // The two short-lived particles come first in the array, so they are already dead when the
    // third one raises the error in the middle of the pass.
    Create(brief, 2);
    Create(m_type, 1, 3.0f, 4.0f);
    const auto message = CaptureScriptError([&] { Steps(1); });
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find(kSelfSpawn), std::string::npos) << *message;
    // The two dead ones went even though the pass unwound; the live one is whole.
    ASSERT_EQ(Main().count, 1);
    EXPECT_TRUE(At(0).alive);
    EXPECT_EQ(At(0).type, m_type);
    EXPECT_FLOAT_EQ(At(0).x, 3.0f);

    // Ignored, the step goes on without that spawn.
    ScopedSuppressErrors suppressed;
    Steps(1);
    EXPECT_TRUE(suppressed.Raised());
    EXPECT_EQ(Main().count, 1);
    // The age is 2 because the particle was aged before its spawn was tried in both steps,
    // including the one that ended in the error.
    EXPECT_EQ(At(0).age, 2);
}

TEST_F(ParticleUpdateTest, SpawnsOfAMissingTypeAddNothing) {
    const int32_t gone = ParticleType_Create();
    ParticleType_Destroy(gone);
    ParticleType_SetLife(m_type, 2, 2);
    // Covers a slot that was emptied, an index past the table and a negative one.
    for (const int32_t missing : {gone, 999, -1}) {
        ParticleType_SetStep(m_type, 2, missing);
        ParticleType_SetDeath(m_type, 2, missing);
        ParticleSystem_ClearParticles(m_system);
        Create(m_type, 1);
        Steps(1);
        EXPECT_EQ(Main().count, 1) << missing;
        // The second step ends the life of 2, so this one tries the death spawn while the first
        // tried the step spawn.
        Steps(1);
        EXPECT_EQ(Main().count, 0) << missing;
    }
}

TEST_F(ParticleUpdateTest, CompactionKeepsTheLiveOrderAndEveryRecord) {
    const int32_t brief = ParticleType_Create();
    ParticleType_SetLife(brief, 1, 1);
    // Short-lived and lasting particles alternate, so the dead leave separate gaps instead of one
    // block. The x position marks each particle's original place.
    for (int32_t i = 0; i < 6; ++i) Create(i % 2 == 0 ? brief : m_type, 1, float(i), 0.0f);
    const Particle* records = Main().particles;
    const int32_t capacity = Main().capacity;
    Steps(1);
    ASSERT_EQ(Main().count, 3);
    // The survivors were created at x 1, 3 and 5 and must still be in that order.
    for (int32_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(At(i).x, float(2 * i + 1));
    // An unchanged pointer and capacity show that the gaps are closed in place, without a new
    // allocation.
    EXPECT_EQ(Main().particles, records);
    EXPECT_EQ(Main().capacity, capacity);
}

TEST_F(ParticleUpdateTest, TypesSpawningEachOtherStopAtTheBudgetAndSayItOncePerRun) {
    const int32_t other = ParticleType_Create();
    // Neither type spawns its own kind, so the same-type error does not apply. As the pass also
    // visits new particles, each one spawns the next and only the budget ends the chain.
    ParticleType_SetStep(m_type, 1, other);
    ParticleType_SetStep(other, 1, m_type);
    // Room for the whole budget up front, so the pass does not spend its time growing the array.
    ASSERT_TRUE(ParticleEmitter_Reserve(&Main(), kParticleSpawnBudget + 200));
    RecordingSlot console(g_MainConsole);
    Create(m_type, 1);
    Steps(1);
    // The one extra is the particle created by hand, which does not count against the budget.
    EXPECT_EQ(Main().count, kParticleSpawnBudget + 1);
    EXPECT_EQ(console.Count(kParticleSpawnLimitMessage), 1u);

    ParticleSystem_ClearParticles(m_system);
    ASSERT_TRUE(ParticleEmitter_Reserve(&Main(), kParticleSpawnBudget + 200));
    Create(m_type, 1);
    Steps(1);
    // The full number is reached again, so the budget is renewed for each pass, while the message
    // stays at one for the run.
    EXPECT_EQ(Main().count, kParticleSpawnBudget + 1);
    EXPECT_EQ(console.Count(kParticleSpawnLimitMessage), 1u);

    // A pass under the budget spawns everything it is due.
    ParticleSystem_ClearParticles(m_system);
    Create(m_type, 1);
    // A step number of 0 spawns nothing, which breaks the chain: the first particle adds one of
    // the other type and the total is 2.
    ParticleType_SetStep(other, 0, m_type);
    Steps(1);
    EXPECT_EQ(Main().count, 2);

    // A new run says it again.
    ParticleUpdate_ResetRun();
    ParticleType_SetStep(other, 1, m_type);
    ParticleSystem_ClearParticles(m_system);
    ASSERT_TRUE(ParticleEmitter_Reserve(&Main(), kParticleSpawnBudget + 200));
    Create(m_type, 1);
    Steps(1);
    EXPECT_EQ(console.Count(kParticleSpawnLimitMessage), 2u);
}

TEST_F(ParticleUpdateTest, ParticlesOfADestroyedTypeAgeAndDieButNeitherMoveNorSpawn) {
    const int32_t spark = ParticleType_Create();
    ParticleType_SetLife(m_type, 3, 3);
    ParticleType_SetSpeed(m_type, 5, 5, 0, 0);
    ParticleType_SetStep(m_type, 1, spark);
    ParticleType_SetDeath(m_type, 1, spark);
    Create(m_type, 1, 10.0f, 10.0f);
    // The particle was born while its type existed and carries its own life, so it can still age
    // and die on time once the type is gone.
    ParticleType_Destroy(m_type);
    Steps(2);
    ASSERT_EQ(Main().count, 1);
    EXPECT_EQ(At(0).age, 2);
    // The particle keeps its speed of 5, yet it stays put because the motion needs the type.
    EXPECT_FLOAT_EQ(At(0).x, 10.0f);
    EXPECT_FLOAT_EQ(At(0).y, 10.0f);
    Steps(1);
    // A count of zero also shows that no death spark was left, as the death setting went with the
    // type.
    EXPECT_EQ(Main().count, 0);
}

// ---- Motion ----

TEST_F(ParticleUpdateTest, GravityDownOnAParticleAtRestPointsItDownAndAddsItsAmountEachStep) {
    ParticleType_SetGravity(m_type, 0.5f, 270.0f);
    Create(m_type, 1);
    for (int32_t k = 1; k <= 4; ++k) {
        Steps(1);
        EXPECT_NEAR(At(0).direction, 270.0f, 0.01f) << k;
        EXPECT_NEAR(At(0).speed, 0.5f * float(k), 1e-4f) << k;
    }
    // The speeds 0.5, 1, 1.5 and 2 add up to a fall of 5, with y growing downwards. Gravity must
    // therefore be added before the move within a step, or the first step would not move at all.
    EXPECT_NEAR(At(0).y, 0.5f + 1.0f + 1.5f + 2.0f, 1e-3f);
    EXPECT_NEAR(At(0).x, 0.0f, 1e-3f);
}

TEST_F(ParticleUpdateTest, GravityUpOnAParticleMovingRightTurnsItIntoTheFirstQuarter) {
    ParticleType_SetSpeed(m_type, 2, 2, 0, 0);
    ParticleType_SetDirection(m_type, 0, 0, 0, 0);
    ParticleType_SetGravity(m_type, 0.3f, 90.0f);
    Create(m_type, 1);
    Steps(5);
    // Five steps add 1.5 upwards to a speed of 2 to the right, so the direction ends near 37
    // degrees.
    EXPECT_GT(At(0).direction, 0.0f);
    EXPECT_LT(At(0).direction, 90.0f);
    EXPECT_LT(At(0).y, 0.0f); // up is negative y
}

TEST_F(ParticleUpdateTest, WigglesSwingTheMotionWithTheirPeriodsButNotTheStoredValues) {
    struct Case {
        const char* what;
        float dirWiggle, speedWiggle;
        int32_t period;
    };
    for (const Case& c : {Case{"direction", 10.0f, 0.0f, 24}, Case{"speed", 0.0f, 1.0f, 20}}) {
        ParticleSystem_ClearParticles(m_system);
        ParticleType_SetSpeed(m_type, 2, 2, 0, c.speedWiggle);
        ParticleType_SetDirection(m_type, 0, 0, 0, c.dirWiggle);
        ParticleType_SetLife(m_type, 1000, 1000);
        Create(m_type, 1);
        std::vector<float> angles, speeds;
        // Two full periods are recorded so that each step can be compared with the one a whole
        // period later.
        for (int32_t k = 0; k < 2 * c.period; ++k) {
            const float x = At(0).x, y = At(0).y;
            Steps(1);
            // The motion is measured from the change of position because the wiggle never reaches
            // the stored fields. The y difference is reversed, since angles count upwards while y
            // grows downwards.
            const float dx = At(0).x - x, dy = y - At(0).y;
            angles.push_back(std::atan2(dy, dx) * 57.29578f);
            speeds.push_back(std::hypot(dx, dy));
            EXPECT_EQ(At(0).direction, 0.0f) << c.what;
            EXPECT_EQ(At(0).speed, 2.0f) << c.what;
        }
        float lowAngle = 1e9f, highAngle = -1e9f, lowSpeed = 1e9f, highSpeed = -1e9f;
        for (int32_t k = 0; k < c.period; ++k) {
            EXPECT_NEAR(angles[size_t(k)], angles[size_t(k + c.period)], 1e-3f) << c.what << k;
            EXPECT_NEAR(speeds[size_t(k)], speeds[size_t(k + c.period)], 1e-3f) << c.what << k;
            lowAngle = std::fmin(lowAngle, angles[size_t(k)]);
            highAngle = std::fmax(highAngle, angles[size_t(k)]);
            lowSpeed = std::fmin(lowSpeed, speeds[size_t(k)]);
            highSpeed = std::fmax(highSpeed, speeds[size_t(k)]);
        }
        // The swing must reach its full size on both sides: -10 to 10 degrees in the first case
        // and speeds from 1 to 3 in the second. The quantity without a wiggle has to stay
        // constant.
        EXPECT_NEAR(lowAngle, -c.dirWiggle, 1e-3f) << c.what;
        EXPECT_NEAR(highAngle, c.dirWiggle, 1e-3f) << c.what;
        EXPECT_NEAR(lowSpeed, 2.0f - c.speedWiggle, 1e-3f) << c.what;
        EXPECT_NEAR(highSpeed, 2.0f + c.speedWiggle, 1e-3f) << c.what;
    }
}

TEST_F(ParticleUpdateTest, NonFiniteMotionStaysOutOfIntegerConversions) {
    ParticleType_SetGravity(m_type, 1.0f, 270.0f);
    // A direction wiggle is set so that the bad values also pass through the wiggle's calculation.
    ParticleType_SetDirection(m_type, 0, 0, 0, 10.0f);
    const float inf = std::numeric_limits<float>::infinity();
    // 3e38 is finite but far beyond the integer range, so a check for NaN and infinity alone would
    // not stop it. Converting such a float to an integer is undefined in C++.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 3e38f}) {
        ParticleSystem_ClearParticles(m_system);
        Create(m_type, 1);
        At(0).direction = bad;
        At(0).speed = bad;
        At(0).xsize = bad;
        Steps(2);
        // Only survival and age are checked; the position and size such values lead to are left
        // open.
        ASSERT_EQ(Main().count, 1) << bad;
        EXPECT_EQ(At(0).age, 2) << bad;
    }
}

// ---- Appearance ----

TEST_F(ParticleUpdateTest, AlphaOneOneZeroStaysOpaqueForHalfTheLifeThenFades) {
    ParticleType_SetAlpha3(m_type, 1.0f, 1.0f, 0.0f);
    ParticleType_SetLife(m_type, 10, 10);
    Create(m_type, 1);
    // These are ages 1 to 9 of a life of 10. From age 5 the alpha falls from 1 to 0 over five
    // steps, 0.2 each, and the tenth step would remove the particle.
    const float expected[] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.8f, 0.6f, 0.4f, 0.2f};
    for (const float alpha : expected) {
        Steps(1);
        EXPECT_NEAR(At(0).alpha, alpha, 1e-5f) << At(0).age;
    }
}

TEST_F(ParticleUpdateTest, SizesShrinkToZeroAndNoFurther) {
    ParticleType_SetSizeX(m_type, 1, 1, -0.3f, 0);
    ParticleType_SetSizeY(m_type, 1, 1, 0.5f, 0);
    Create(m_type, 1);
    Steps(4);
    // Four steps of -0.3 would take the size from 1 to -0.2, so it is held at zero, while the
    // other axis grows to 1 + 4 * 0.5 = 3.
    EXPECT_EQ(At(0).xsize, 0.0f);
    EXPECT_FLOAT_EQ(At(0).ysize, 3.0f);
}

TEST_F(ParticleUpdateTest, TheSubimageFollowsAnimateStretchAndTheSpritesSequence) {
    RunTimeSpriteTables tables;
    const int32_t plain = Sprite_AddEmpty();
    const int32_t sequenced = Sprite_AddEmpty();
    const int32_t empty = Sprite_AddEmpty();
    Sprite_Get(plain)->m_frameCount = 4;
    Sprite_Get(sequenced)->m_frameCount = 4;
    Sprite_Get(sequenced)->m_pSequence = new CSequence;
    // The sequence is 8 long while the sprite has 4 frames, so the results show which of the two
    // lengths was used.
    Sprite_Get(sequenced)->m_pSequence->m_length = 8.0f;
    GameSpeed_SetFPS(60.0);
    // The runtime's calls tell the sequence's length; without them the sprite's frames stand in.
    const ParticleUpdateCalls installed = g_ParticleUpdateCalls;
    // If the hook were missing, the cases with and without it would run the same code and the
    // difference between them would go untested.
    ASSERT_NE(installed.sequenceLength, nullptr);
    ParticleUpdateCalls noLength = installed;
    noLength.sequenceLength = nullptr;
    struct Case {
        const char* what;
        int32_t sprite;
        bool animate, stretch;
        float after5; // the image after 5 of 10 steps, from subimage 1
        bool lengthCall = true;
    };
    // Five steps are half of the life of 10, so stretching adds half the length to the start of 1:
    // 3 for four frames, 5 for the sequence of 8. Unstretched, the sequence advances 5/60 at 60
    // steps a second.
    const Case cases[] = {
        {"one frame a step", plain, true, false, 6.0f},
        {"one sequence frame a second", sequenced, true, false, 1.0f + 5.0f / 60.0f},
        {"frames stretched over the life", plain, true, true, 1.0f + 5.0f * 4.0f / 10.0f},
        {"sequence stretched over the life", sequenced, true, true, 1.0f + 5.0f * 8.0f / 10.0f},
        {"sequence stretched, length unknown", sequenced, true, true, 1.0f + 5.0f * 4.0f / 10.0f, false},
        {"animate off", plain, false, false, 1.0f},
        {"animate off, stretch on", plain, false, true, 1.0f},
        {"a sprite without frames", empty, true, false, 1.0f},
    };
    ParticleType_SetLife(m_type, 10, 10);
    for (const Case& c : cases) {
        g_ParticleUpdateCalls = c.lengthCall ? installed : noLength;
        ParticleSystem_ClearParticles(m_system);
        ParticleType_SetSprite(m_type, c.sprite, c.animate, c.stretch, false);
        ParticleType_SetSubimage(m_type, 1);
        Create(m_type, 1);
        At(0).image = 1.0f;
        Steps(5);
        EXPECT_NEAR(At(0).image, c.after5, 1e-4f) << c.what;
    }
}

// ---- Timers ----

TEST_F(ParticleUpdateTest, EmitterTimersEmitOnTheirSteps) {
    struct Case {
        const char* what;
        double delay, interval;
        int32_t mode;
        std::vector<int32_t> counts; // after each update
    };
    // A delay of 3 lets the third update emit, an interval of 2 gives five particles on every
    // second update, and mode 1 emits once and then stops.
    const Case cases[] = {
        {"delay 3, stream", 3, 0, -1, {0, 0, 5, 10, 15, 20}},
        {"interval 2..2", 0, 2, -1, {0, 5, 5, 10, 10, 15}},
        {"burst after delay 2", 2, 0, 1, {0, 5, 5, 5, 5, 5}},
    };
    // The life outlasts the six updates, so no deaths disturb the counts.
    ParticleType_SetLife(m_type, 1000, 1000);
    for (const Case& c : cases) {
        ParticleSystem_ClearParticles(m_system);
        // Clearing the emitter drops the timers and stream of the previous case; the mode is
        // written after it so that the clear cannot overwrite it.
        ParticleEmitter_Clear(m_system, m_emitter);
        Main().mode = c.mode;
        ParticleEmitter_SetRegion(m_system, m_emitter, 0, 10, 0, 10, ParticleShape_Rectangle,
                                  ParticleDistribution_Linear);
        ParticleEmitter_SetStream(m_system, m_emitter, m_type, 5);
        // The last argument chooses the unit: 1 counts steps here, while the tests in seconds pass
        // 0.
        ParticleEmitter_SetDelay(m_system, m_emitter, c.delay, c.delay, 1);
        ParticleEmitter_SetInterval(m_system, m_emitter, c.interval, c.interval, 1);
        std::vector<int32_t> counts;
        for (size_t k = 0; k < c.counts.size(); ++k) {
            Steps(1);
            counts.push_back(Main().count);
        }
        EXPECT_EQ(counts, c.counts) << c.what;
    }
}

TEST_F(ParticleUpdateTest, ADelayOfThirtyStepsFirstEmitsOnTheThirtiethUpdate) {
    ParticleEmitter_SetStream(m_system, m_emitter, m_type, 5);
    ParticleEmitter_SetDelay(m_system, m_emitter, 30, 30, 1);
    // The count stays at zero through update 29, so the update that uses up the delay is also the
    // first to emit.
    Steps(29);
    EXPECT_EQ(Main().count, 0);
    Steps(1);
    EXPECT_EQ(Main().count, 5);
    Steps(1);
    EXPECT_EQ(Main().count, 10);
}

TEST_F(ParticleUpdateTest, TimersInSecondsCountTheFramesElapsedTime) {
    // Static storage lets the lambda below use it without a capture, which it needs in order to be
    // stored as a plain function pointer.
    static int64_t micros = 0;
    g_ParticleUpdateCalls = {[] { return micros; }};
    ParticleEmitter_SetStream(m_system, m_emitter, m_type, 1);
    ParticleEmitter_SetDelay(m_system, m_emitter, 1.0, 1.0, 0);
    // Each update takes 0.4 seconds off, so two of them leave 0.2 of the one-second delay.
    micros = 400000;
    Steps(2);
    EXPECT_EQ(Main().count, 0);
    EXPECT_NEAR(Main().delay_left, 0.2, 1e-6);
    // 0.25 seconds is more than the 0.2 that are left, so this update ends the delay and emits
    // once.
    micros = 250000;
    Steps(1);
    EXPECT_EQ(Main().count, 1);
    // No frame time: seconds stand still.
    ParticleEmitter_SetInterval(m_system, m_emitter, 0.5, 0.5, 0);
    // An empty table has no clock to ask. The update must cope with the null entry and treat the
    // elapsed time as zero.
    g_ParticleUpdateCalls = {};
    Steps(3);
    EXPECT_EQ(Main().count, 1);
    EXPECT_NEAR(Main().interval_left, 0.5, 1e-9);
}

TEST_F(ParticleUpdateTest, ADisabledEmittersParticlesAndTimersStandStill) {
    ParticleType_SetSpeed(m_type, 1, 1, 0, 0);
    Create(m_type, 2);
    ParticleEmitter_SetStream(m_system, m_emitter, m_type, 1);
    ParticleEmitter_SetDelay(m_system, m_emitter, 5, 5, 1);
    ParticleEmitter_Enable(m_system, m_emitter, false);
    const float x = At(0).x;
    // An enabled emitter would have emitted from the fifth of these steps, aged its two particles
    // by ten and moved them by ten.
    Steps(10);
    EXPECT_EQ(Main().count, 2);
    EXPECT_EQ(At(0).age, 0);
    EXPECT_EQ(At(0).x, x);
    EXPECT_EQ(Main().delay_left, 5.0);
}

TEST_F(ParticleUpdateTest, ADestroyedEmitterDrainsThenItsSlotIsReused) {
    ParticleType_SetLife(m_type, 3, 3);
    ParticleEmitter_SetStream(m_system, m_emitter, m_type, 2);
    Steps(1);
    ASSERT_EQ(Main().count, 2);
    ParticleEmitter_Destroy(m_system, m_emitter);
    // Emission follows the ageing within an update, so the two particles had age 0 after the first
    // step. These steps bring them to 2, still below their life of 3.
    Steps(2);
    EXPECT_EQ(Main().count, 2); // no more emission, the old ones still live
    EXPECT_TRUE(Main().draining);
    // The draining slot still holds live particles, so a new emitter must be given another one.
    EXPECT_NE(ParticleEmitter_Create(m_system), m_emitter);
    Steps(1);
    EXPECT_EQ(Main().count, 0);
    EXPECT_FALSE(Main().draining);
    // Once the last particle has died the slot counts as free and is handed out again before the
    // list grows.
    EXPECT_EQ(ParticleEmitter_Create(m_system), m_emitter);
}

// ---- The pass over every system ----

TEST_F(ParticleUpdateTest, UpdateAllSkipsSystemsWithoutAutomaticUpdateAndIsProfiled) {
    const int32_t manual = ParticleSystem_CreateForElement(-1, true, nullptr);
    ParticleSystem_SetAutomaticUpdate(manual, false);
    Create(m_type, 1);
    ParticleSystem_CreateParticles(manual, m_type, 1, 0, 0);
    // The profiler switch is global, so its earlier value is kept and put back straight after the
    // measured call.
    const bool wasEnabled = g_ProfilerEnabled;
    Profiler_ClearMarks();
    g_ProfilerEnabled = true;
    ParticleSystem_UpdateAll();
    g_ProfilerEnabled = wasEnabled;
    EXPECT_EQ(At(0).age, 1);
    // No emitter was created for this system by hand; creating particles directly put them in
    // emitter 0.
    EXPECT_EQ(ParticleSystem_Get(manual)->emitters[0]->particles[0].age, 0);
    // There are two systems but one recorded call, so the mark surrounds the whole pass and not
    // the single systems.
    EXPECT_EQ(Profiler_GetTotals(PROFILER_FRAME_PHASES, PROFILER_PHASE_PARTICLES_UPDATE_ALL).calls, 1);
    Profiler_ClearMarks();
    // Switching automatic updates off affects only the pass over the systems; a direct call still
    // advances this one.
    ParticleSystem_Update(manual);
    EXPECT_EQ(ParticleSystem_Get(manual)->emitters[0]->particles[0].age, 1);
    ParticleSystem_Update(manual + 5); // no such system: nothing
}

TEST(ParticleUpdateHooks, TheFramesLastStepPhaseUpdatesTheParticles) {
    // The reset puts the standard hooks back in place, so the check does not depend on what an
    // earlier test installed. The pointer is only compared and no frame is run.
    Frame_ResetCalls();
    EXPECT_EQ(g_FrameCalls.particlesUpdate, &ParticleSystem_UpdateAll);
}

} // namespace particle_update_test
