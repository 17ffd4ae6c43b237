// The ready-made effects: the time factor from the game speed and the measured rate, what each kind
// makes in each size (counts, speeds, lives, sizes, places), the one type a kind shares between calls,
// the reserved systems below and above with their depths, the layer's own effect system, clearing,
// and the kinds and rooms for which nothing is made.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Files/Base/Random.h"
#include "Files/Particle/Particle_Effects.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Tables.h"
#include "Files/Particle/Particle_Type.h"
#include "Files/Particle/Particle_Update.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Platform/Timing.h"
#include "support/InstanceWorld.h"
#include "support/RecordingConsoles.h"

namespace particle_effects_test {

// The measured rate the effects see. It stands outside the fixture because the lambda that returns
// it captures nothing.
int32_t s_measured = 0;

class ParticleEffectsTest : public ::testing::Test {
protected:
    // Saves the globals before changing them. Resetting the types also forgets the reserved effect
    // systems, so a test starts with none, and waiting layer changes are dropped.
    void SetUp() override {
        m_savedCalls = g_ParticleUpdateCalls;
        m_savedSpeed = GameSpeed_GetFPS();
        m_savedTarget = g_LayerTargetRoom;
        g_LayerTargetRoom = -1;
        g_ParticleUpdateCalls.measuredFps = [] { return s_measured; };
        // At 30 steps the time factor is 1, so the figures in the tests are the unscaled ones.
        Speed(30, 30);
        ParticleTypes_Reset();
        g_ParticleLayerChanges.m_count = 0;
        Random_SetSeed(77);
    }
    void TearDown() override {
        // A test may have set the room to null, so it is put back before anything else is undone.
        CurrentRoom = &m_world.m_room;
        ParticleTypes_Reset();
        g_ParticleLayerChanges.m_count = 0;
        g_ParticleUpdateCalls = m_savedCalls;
        GameSpeed_SetFPS(m_savedSpeed);
        g_LayerTargetRoom = m_savedTarget;
    }
    // Sets the wanted and the measured rate together, since the time factor depends on both.
    static void Speed(int32_t speed, int32_t measured) {
        GameSpeed_SetFPS(speed);
        s_measured = measured;
    }
    // Every live particle of the system, in emitter order.
    static std::vector<Particle> Particles(int32_t system) {
        // Returns copies, which stay readable after the system is destroyed. The system must
        // exist, as the pointer is not checked.
        std::vector<Particle> out;
        const ParticleSystem* s = ParticleSystem_Get(system);
        for (const ParticleEmitter* e : s->emitters)
            for (int32_t i = 0; i < e->count; ++i) out.push_back(e->particles[i]);
        return out;
    }
    // A system of its own for one effect.
    static std::vector<Particle> Effect(int32_t kind, int32_t size, int32_t colour = 0x00FF00, float x = 100,
                                        float y = 50) {
        // A fresh system holds the particles of this one effect and is destroyed again. The
        // particles' type numbers stay valid after that, because the effect types do not belong to
        // the system.
        const int32_t s = ParticleSystem_Create(-1, true);
        ParticleEffects_Create(s, kind, size, colour, x, y);
        std::vector<Particle> out = Particles(s);
        ParticleSystem_Destroy(s);
        return out;
    }

    InstanceWorld m_world;
    ParticleUpdateCalls m_savedCalls{};
    double m_savedSpeed = 0;
    int32_t m_savedTarget = -1;
};

TEST_F(ParticleEffectsTest, TheTimeFactorScalesOnlyAboveThirtySteps) {
    struct Case {
        int32_t speed, measured;
        double f;
    };
    // The factor is 30 over the rate, and 1 when the rate is 30 or less, so 0 causes no division.
    // A measured rate close below the set speed is ignored: 60 and 51 give 30 / 60 = 0.5, while 60
    // and 50 give 30 / 50 = 0.6.
    const Case cases[] = {{30, 30, 1.0}, {60, 30, 1.0},   {30, 60, 1.0},  {60, 60, 0.5},
                          {60, 51, 0.5}, {60, 50, 0.6},   {60, 40, 0.75}, {31, 31, 30.0 / 31.0},
                          {0, 0, 1.0},   {120, 119, 0.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.speed) + " " + std::to_string(c.measured));
        EXPECT_DOUBLE_EQ(ParticleEffects_TimeFactor(c.speed, c.measured), c.f);
    }
}

TEST_F(ParticleEffectsTest, ASmallExplosionAtThirtyStepsMakesTwentyColouredParticlesAndOneBlack) {
    const int32_t s = ParticleSystem_Create(-1, true);
    ParticleEffects_Create(s, ParticleEffect_Explosion, 0, 0x00FF00, 100, 50);
    const std::vector<Particle> ps = Particles(s);
    ASSERT_EQ(ps.size(), 21u);
    // The coloured particles are made first, which leaves the black one at index 20.
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_FLOAT_EQ(ps[i].speed, 2.0f);
        EXPECT_EQ(ps[i].colour, 0x00FF00);
        EXPECT_GE(ps[i].life, 10);
        EXPECT_LE(ps[i].life, 15);
    }
    const ParticleType* first = ParticleType_Get(ps[0].type);
    ASSERT_NE(first, nullptr);
    EXPECT_FLOAT_EQ(first->speed_incr, -0.1f);
    EXPECT_EQ(ps[20].colour, 0);
    EXPECT_EQ(ps[20].life, 15);
    const ParticleType* second = ParticleType_Get(ps[20].type);
    ASSERT_NE(second, nullptr);
    EXPECT_FLOAT_EQ(second->size_xincr, 0.1f);
    EXPECT_FLOAT_EQ(ps[20].speed, 0.0f);
    // The black one grows in place while the coloured ones fly and slow down, so the explosion
    // needs two types.
    EXPECT_NE(ps[20].type, ps[0].type);
    // A step later the coloured ones have slowed.
    ParticleSystem_Update(s);
    // 2.0 - 0.1 = 1.9 after one step.
    EXPECT_FLOAT_EQ(Particles(s)[0].speed, 1.9f);
}

TEST_F(ParticleEffectsTest, AtSixtyStepsTheFiguresScaleByOneHalf) {
    Speed(60, 60);
    const std::vector<Particle> ps = Effect(ParticleEffect_Explosion, 0);
    ASSERT_EQ(ps.size(), 21u);
    // Read after the system is gone, through the effects' own list of types, whose entry 0 is the
    // coloured part of the explosion.
    const ParticleType* first = ParticleType_Get(ParticleEffects_Type(0));
    ASSERT_NE(first, nullptr);
    // Lives are divided by the factor and speeds multiplied by it: 10 / 0.5 = 20 and 15 / 0.5 =
    // 30, while 2.0 x 0.5 = 1.0 and -0.1 x 0.5 = -0.05.
    EXPECT_EQ(first->life_min, 20);
    EXPECT_EQ(first->life_max, 30);
    EXPECT_FLOAT_EQ(first->speed_incr, -0.05f);
    EXPECT_FLOAT_EQ(ps[0].speed, 1.0f);
    EXPECT_EQ(ps[20].life, 30);
}

TEST_F(ParticleEffectsTest, EachKindMakesItsCountForEachSize) {
    // Rain and snow take their region and lives from the room, so it needs a real size.
    CurrentRoom->m_width = 640;
    CurrentRoom->m_height = 480;
    struct Case {
        int32_t kind;
        size_t small, medium, large;
    };
    // The last two rows are the numbers just outside the known kinds; they make nothing in any
    // size.
    const Case cases[] = {{ParticleEffect_Explosion, 21, 21, 21},
                          {ParticleEffect_Ring, 1, 1, 1},
                          {ParticleEffect_Ellipse, 1, 1, 1},
                          {ParticleEffect_Firework, 75, 150, 250},
                          {ParticleEffect_Smoke, 6, 11, 16},
                          {ParticleEffect_SmokeUp, 6, 11, 16},
                          {ParticleEffect_Star, 1, 1, 1},
                          {ParticleEffect_Spark, 1, 1, 1},
                          {ParticleEffect_Flare, 1, 1, 1},
                          {ParticleEffect_Cloud, 1, 1, 1},
                          {ParticleEffect_Rain, 2, 5, 9},
                          {ParticleEffect_Snow, 1, 3, 7},
                          {12, 0, 0, 0},
                          {-1, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(Effect(c.kind, 0).size(), c.small);
        EXPECT_EQ(Effect(c.kind, 1).size(), c.medium);
        EXPECT_EQ(Effect(c.kind, 2).size(), c.large);
        EXPECT_EQ(Effect(c.kind, 7).size(), c.medium); // any other size is medium
    }
}

TEST_F(ParticleEffectsTest, TypesAreSetPerKindAndSize) {
    struct Case {
        int32_t kind, size, shape;
        float sizeMin, sizeMax, sizeIncr, xscale, yscale;
        int32_t lifeMin, lifeMax;
    };
    // The ellipse is a ring flattened by a vertical scale of 0.5, and the cloud is flattened in
    // the same way. All values hold at factor 1.
    const Case cases[] = {
        {ParticleEffect_Ring, 2, 6, 0.0f, 0.0f, 0.4f, 1.0f, 1.0f, 18, 20},
        {ParticleEffect_Ellipse, 1, 6, 0.0f, 0.0f, 0.35f, 1.0f, 0.5f, 13, 15},
        {ParticleEffect_Smoke, 2, 10, 0.4f, 1.0f, -0.01f, 1.0f, 1.0f, 50, 50},
        {ParticleEffect_Star, 0, 4, 0.4f, 0.3f, -0.02f, 1.0f, 1.0f, 20, 20},
        {ParticleEffect_Spark, 0, 9, 0.4f, 0.4f, -0.02f, 1.0f, 1.0f, 20, 20},
        {ParticleEffect_Flare, 2, 8, 1.2f, 1.2f, -0.04f, 1.0f, 1.0f, 30, 30},
        {ParticleEffect_Cloud, 2, 10, 8.0f, 8.0f, 0.0f, 1.0f, 0.5f, 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::vector<Particle> ps = Effect(c.kind, c.size);
        ASSERT_FALSE(ps.empty());
        // A kind shares its type between calls, and another size of it would overwrite these
        // settings, so they are read before the next effect is made.
        const ParticleType* t = ParticleType_Get(ps[0].type);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->shape, c.shape);
        EXPECT_FLOAT_EQ(t->size_xmin, c.sizeMin);
        EXPECT_FLOAT_EQ(t->size_ymax, c.sizeMax);
        EXPECT_FLOAT_EQ(t->size_yincr, c.sizeIncr);
        EXPECT_FLOAT_EQ(t->xscale, c.xscale);
        EXPECT_FLOAT_EQ(t->yscale, c.yscale);
        EXPECT_EQ(t->life_min, c.lifeMin);
        EXPECT_EQ(t->life_max, c.lifeMax);
        EXPECT_EQ(ps[0].colour, 0x00FF00);
    }
}

TEST_F(ParticleEffectsTest, SmokeIsScatteredAroundThePointAndRisingSmokeGoesUp) {
    const std::vector<Particle> smoke = Effect(ParticleEffect_Smoke, 2);
    // Large smoke spreads up to 30 to each side of (100, 50): from 70 up to but not including 130
    // across, and from 20 up to 80 down.
    for (const Particle& p : smoke) {
        EXPECT_GE(p.x, 70.0f);
        EXPECT_LT(p.x, 130.0f);
        EXPECT_GE(p.y, 20.0f);
        EXPECT_LT(p.y, 80.0f);
    }
    const std::vector<Particle> up = Effect(ParticleEffect_SmokeUp, 0);
    for (const Particle& p : up) {
        // 90 degrees is straight up, and equal for all particles; their speed varies between 3 and
        // 4.
        EXPECT_FLOAT_EQ(p.direction, 90.0f);
        EXPECT_GE(p.speed, 3.0f);
        EXPECT_LE(p.speed, 4.0f);
    }
}

TEST_F(ParticleEffectsTest, TwoFireworksInOneStepShareTheLaterOnesGravity) {
    const int32_t s = ParticleSystem_Create(-1, true);
    // The large firework comes first, so its settings are the ones the small one replaces.
    ParticleEffects_Create(s, ParticleEffect_Firework, 2, 0xFF, 10, 10);
    ParticleEffects_Create(s, ParticleEffect_Firework, 0, 0xFF00, 10, 10);
    const std::vector<Particle> ps = Particles(s);
    // 250 from the large firework and 75 from the small one.
    ASSERT_EQ(ps.size(), 325u);
    for (const Particle& p : ps) EXPECT_EQ(p.type, ps[0].type);
    const ParticleType* t = ParticleType_Get(ps[0].type);
    // Gravity is read from the shared type, so the particles of the first firework fall with the
    // small one's 0.1 as well. 270 degrees points down.
    EXPECT_FLOAT_EQ(t->grav_amount, 0.1f);
    EXPECT_FLOAT_EQ(t->grav_dir, 270.0f);
    EXPECT_FLOAT_EQ(t->speed_max, 3.0f);
}

TEST_F(ParticleEffectsTest, RainAndSnowFallOverTheWholeRoomFromAboveIt) {
    CurrentRoom->m_width = 640;
    CurrentRoom->m_height = 480;
    struct Case {
        int32_t kind, speed, measured;
        size_t count;
        float xmin, xmax;
        int32_t life;
    };
    // The region is 1.2 times the room's width, 640 x 1.2 = 768, and snow's is moved 60 to the
    // left. Rain lives 480 / 5 = 96 steps, twice that at factor 0.5, and snow 480 / 2 = 240.
    const Case cases[] = {{ParticleEffect_Rain, 30, 30, 9, 0.0f, 768.0f, 96},
                          {ParticleEffect_Rain, 60, 60, 9, 0.0f, 768.0f, 192},
                          {ParticleEffect_Snow, 30, 30, 7, -60.0f, 708.0f, 240}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Speed(c.speed, c.measured);
        // The place (5000, 5000) is far outside the room and must have no influence on where the
        // drops appear.
        const std::vector<Particle> ps = Effect(c.kind, 2, 0xFFFFFF, 5000, 5000);
        ASSERT_EQ(ps.size(), c.count);
        for (const Particle& p : ps) {
            EXPECT_GE(p.x, c.xmin);
            EXPECT_LT(p.x, c.xmax);
            // The particles start 10 to 30 above the top edge, so they come into view by falling
            // and do not pop up inside the room.
            EXPECT_GE(p.y, -30.0f);
            EXPECT_LT(p.y, -10.0f);
            EXPECT_EQ(p.life, c.life);
        }
    }
}

TEST_F(ParticleEffectsTest, LivesRoundHalvesToEven) {
    // Snow lives half the room's height in steps at f = 1.
    const int32_t heights[] = {97, 99, 101};
    // 48.5 goes to 48, 49.5 to 50 and 50.5 to 50. Rounding halves up would give 49, 50 and 51, so
    // the first and last heights tell the two apart.
    const int32_t lives[] = {48, 50, 50};
    for (size_t k = 0; k < 3; ++k) {
        CurrentRoom->m_height = heights[k];
        const std::vector<Particle> ps = Effect(ParticleEffect_Snow, 0);
        ASSERT_EQ(ps.size(), 1u);
        EXPECT_EQ(ps[0].life, lives[k]) << heights[k];
    }
}

TEST_F(ParticleEffectsTest, RainAndSnowNeedARoom) {
    // Without a room there is no width or height to work from, so nothing is made. TearDown puts
    // the room back.
    CurrentRoom = nullptr;
    const int32_t s = ParticleSystem_CreateForElement(-1, true, nullptr);
    ParticleEffects_Create(s, ParticleEffect_Rain, 2, 0, 0, 0);
    ParticleEffects_Create(s, ParticleEffect_Snow, 2, 0, 0, 0);
    EXPECT_EQ(ParticleSystem_CountParticles(s), 0);
}

TEST_F(ParticleEffectsTest, TheFirstEffectMakesBothReservedSystemsAndTheTypesWhichMoveToTheirDepths) {
    EXPECT_EQ(ParticleEffects_BelowSystem(), -1);
    EXPECT_EQ(ParticleEffects_AboveSystem(), -1);
    // The argument is still -1 when it is read. Kind 12 makes no particles, but the call sets up
    // both systems and all types before it looks at the kind.
    ParticleEffects_Create(ParticleEffects_BelowSystem(), 12, 0, 0, 0, 0); // nothing to make, all made
    const int32_t below = ParticleEffects_BelowSystem();
    const int32_t above = ParticleEffects_AboveSystem();
    ASSERT_TRUE(ParticleSystem_Exists(below));
    ASSERT_TRUE(ParticleSystem_Exists(above));
    // The reserved systems outlive a change of room, unlike a layer's own effect system, which
    // ends with its room.
    EXPECT_FALSE(ParticleSystem_Get(below)->destroy_at_room_end);
    EXPECT_EQ(ParticleTypes_CountLive(nullptr, nullptr), kParticleEffectTypeCount);
    Frame_ResetCalls();
    // The change of depth waits in a queue until this call, so the depths are read after it.
    Run_ProcessPendingRemovals();
    EXPECT_EQ(Layer_GetDepthByID(CurrentRoom, ParticleSystem_GetLayer(below)), 50);
    EXPECT_EQ(Layer_GetDepthByID(CurrentRoom, ParticleSystem_GetLayer(above)), -15000);
    // Made once.
    ParticleEffects_Ensure();
    EXPECT_EQ(ParticleEffects_BelowSystem(), below);
    EXPECT_EQ(ParticleTypes_CountLive(nullptr, nullptr), kParticleEffectTypeCount);
    // A script that destroyed one gets a new one at the next effect.
    ParticleSystem_Destroy(above);
    // The stored handle now names nothing, which Ensure has to notice before it makes the
    // replacement.
    ParticleEffects_Ensure();
    EXPECT_TRUE(ParticleSystem_Exists(ParticleEffects_AboveSystem()));
    // The reset of the types forgets them all.
    ParticleTypes_Reset();
    EXPECT_EQ(ParticleEffects_BelowSystem(), -1);
    EXPECT_EQ(ParticleEffects_Type(0), -1);
}

TEST_F(ParticleEffectsTest, ClearingEmptiesTheReservedSystemsButNotALayersEffectSystem) {
    CLayer* layer = Layer_Create(CurrentRoom, 10, "fx", LayerKind_Room);
    ParticleEffects_Ensure();
    ParticleEffects_Create(ParticleEffects_BelowSystem(), ParticleEffect_Ring, 0, 0, 0, 0);
    ParticleEffects_Create(ParticleEffects_AboveSystem(), ParticleEffect_Ring, 0, 0, 0, 0);
    const int32_t own = ParticleEffects_LayerSystem(layer);
    ASSERT_TRUE(ParticleSystem_Exists(own));
    // The second call finds the handle stored in the layer and makes no other system.
    EXPECT_EQ(ParticleEffects_LayerSystem(layer), own); // kept in the layer
    EXPECT_EQ(layer->m_effectSystem, own);
    EXPECT_TRUE(ParticleSystem_Get(own)->destroy_at_room_end);
    EXPECT_EQ(ParticleSystem_GetLayer(own), layer->m_id);
    ParticleEffects_Create(own, ParticleEffect_Ring, 0, 0, 0, 0);
    ParticleEffects_Clear();
    EXPECT_EQ(ParticleSystem_CountParticles(ParticleEffects_BelowSystem()), 0);
    EXPECT_EQ(ParticleSystem_CountParticles(ParticleEffects_AboveSystem()), 0);
    // Clearing covers the two reserved systems; the ring in the layer's own system stays alive.
    EXPECT_EQ(ParticleSystem_CountParticles(own), 1);
    // A system that left the layer is not the layer's any more.
    ParticleSystem_Destroy(own);
    const int32_t taken = ParticleSystem_Create(-1, true);
    // The freed handle is used again, so the number stored in the layer now names a stranger's
    // system. That it exists is therefore not enough: its layer has to match too, or effects for
    // this layer would go into the wrong system.
    EXPECT_EQ(taken, own);
    const int32_t fresh = ParticleEffects_LayerSystem(layer);
    EXPECT_NE(fresh, taken);
    EXPECT_EQ(ParticleSystem_GetLayer(fresh), layer->m_id);
}

TEST_F(ParticleEffectsTest, ARoomStartClearsTheReservedSystems) {
    ParticleEffects_Ensure();
    ParticleEffects_Create(ParticleEffects_AboveSystem(), ParticleEffect_Firework, 0, 0, 0, 0);
    // 75 is the count of a small firework, which makes sure there is something to clear.
    ASSERT_EQ(ParticleSystem_CountParticles(ParticleEffects_AboveSystem()), 75);
    // Made before the start so that it catches the message the start prints.
    RecordingConsoles consoles;
    Run_StartRoom(123456, false); // no such room: the start goes no further than its first steps
    EXPECT_EQ(consoles.Text(), "Cannot start room 123456: the game has no such room\n");
    // The particles are gone even though the start failed, so the clearing comes before the check
    // that the room exists.
    EXPECT_EQ(ParticleSystem_CountParticles(ParticleEffects_AboveSystem()), 0);
}

} // namespace particle_effects_test
