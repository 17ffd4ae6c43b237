// physics_particle_draw and physics_particle_draw_ext as the vertices they hand the batch: which
// particles they select, where and in what colour each quad lies, the runs the plain draw asks for,
// the frame a subimage names, a crop of 0, rotation and scale of the extended draw, corner ids, and
// the messages of a missing world or sprite.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "support/BatchVertices.h"
#include "support/PhysicsRoom.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace physics_particle_draw_test {

// Scale 0.1: a particle at (1, 2) m lies at (10, 20) in the room.
class PhysicsParticleDrawTest : public PhysicsRoomTest {
protected:
    void SetUp() override {
        PhysicsRoomTest::SetUp();
        MakeWorld(60, 0.1f);
        GR_Texture_ClearTable();
        GR_Draw_ResetState();
        g_CornerIdsEnabled = false;
        // A 64 x 16 page of four 16 x 16 frames; the sprite's origin is its centre.
        m_texture = GR_Texture_WrapNative(new GLTexture(), 64, 16);
        for (int16_t i = 0; i < 4; ++i) m_frames[i] = Entry(int16_t(16 * i), 16);
        m_sprite = Sprite_AddEmpty();
        CSprite* s = Sprite_Get(m_sprite);
        s->m_width = s->m_height = 16;
        s->m_xOrigin = s->m_yOrigin = 8;
        s->m_frameCount = 4;
        s->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(4 * sizeof(uint8_t*)));
        s->m_ownsFrameArray = true;
        for (int32_t i = 0; i < 4; ++i) s->m_ppFrames[i] = m_frames[i].bytes;
        m_keep.emplace();
    }
    void TearDown() override {
        m_keep.reset();
        g_CornerIdsEnabled = false;
        Sprite_ResetTable();
        GR_Texture_FreeAll();
        GR_Draw_ResetState();
        PhysicsRoomTest::TearDown();
    }
    struct Tpe {
        uint8_t bytes[22];
    };
    // A page entry at x on the page, cropWidth wide as drawn (16 on the page).
    Tpe Entry(int16_t x, int16_t cropWidth) {
        const int16_t f[11] = {x, 0, 16, 16, 0, 0, cropWidth, 16, 16, 16, int16_t(m_texture)};
        Tpe t;
        for (int i = 0; i < 11; ++i) {
            t.bytes[2 * i] = uint8_t(uint16_t(f[i]) & 0xFF);
            t.bytes[2 * i + 1] = uint8_t(uint16_t(f[i]) >> 8);
        }
        return t;
    }
    PhysicsParticleSystem& Particles() { return *World()->m_pParticles; }
    int32_t Particle(float x, float y, uint32_t flags = 0, int32_t category = 0, ParticleColour colour = {}) {
        ParticleDef def;
        def.flags = flags;
        def.position = {x, y};
        def.colour = colour;
        def.userData = category;
        return Particles().CreateParticle(def);
    }
    std::optional<std::string> Draw(double mask, double category, double subimage = 0) {
        return CaptureScriptError([&] {
            Call("physics_particle_draw", {Real(mask), Real(category), Real(m_sprite), Real(subimage)});
        });
    }
    std::optional<std::string> DrawExt(double mask, double category, double subimage, double xscale,
                                       double yscale, double angle, double colour, double alpha) {
        return CaptureScriptError([&] {
            Call("physics_particle_draw_ext",
                 {Real(mask), Real(category), Real(m_sprite), Real(subimage), Real(xscale), Real(yscale),
                  Real(angle), Real(colour), Real(alpha)});
        });
    }
    std::vector<BatchVertex> Flushed() {
        Graphics::FlushBatch();
        std::vector<BatchVertex> out = KeptBatchVertices();
        KeptBatchVertices().clear();
        return out;
    }
    // The centres of the quads drawn (each the middle of its first and third vertex).
    std::set<std::pair<float, float>> Centres() {
        std::set<std::pair<float, float>> out;
        const std::vector<BatchVertex> v = Flushed();
        EXPECT_EQ(v.size() % 6, 0u);
        for (size_t i = 0; i + 5 < v.size(); i += 6)
            out.insert({(v[i].x + v[i + 2].x) / 2, (v[i].y + v[i + 2].y) / 2});
        return out;
    }

    int32_t m_texture = -1;
    Tpe m_frames[4]{};
    int32_t m_sprite = -1;
    std::optional<KeepBatchVertices> m_keep;
};

TEST_F(PhysicsParticleDrawTest, FlagsAndCategorySelectTheParticlesDrawn) {
    // Particle i lies at (10 (i + 1), 5) in the room.
    Particle(1.0f, 0.5f, PARTICLE_WATER, 0);
    Particle(2.0f, 0.5f, PARTICLE_WALL, 0);
    Particle(3.0f, 0.5f, PARTICLE_VISCOUS, 7);
    Particle(4.0f, 0.5f, PARTICLE_WATER, 7);
    struct Case {
        uint32_t mask;
        int32_t category;
        std::vector<int> drawn;
    };
    const Case cases[] = {
        {0, 0, {0, 3}},                // flags 0 are always drawn
        {PARTICLE_WALL, 0, {0, 1, 3}}, // a bit shared with the mask
        {PARTICLE_WALL | PARTICLE_VISCOUS, 0, {0, 1, 2, 3}},
        {PARTICLE_WALL | PARTICLE_VISCOUS, 7, {2, 3}}, // a category must match
        {0, 7, {3}},
        {PARTICLE_POWDER, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask * 100 + uint32_t(c.category));
        ASSERT_EQ(Draw(c.mask, c.category), std::nullopt);
        std::set<std::pair<float, float>> want;
        for (int i : c.drawn) want.insert({10.0f * float(i + 1), 5.0f});
        const auto got = Centres();
        ASSERT_EQ(got.size(), want.size());
        auto g = got.begin();
        for (const auto& w : want) {
            EXPECT_NEAR(g->first, w.first, 1e-4f);
            EXPECT_NEAR(g->second, w.second, 1e-4f);
            ++g;
        }
    }
}

TEST_F(PhysicsParticleDrawTest, EachQuadIsTheFrameAtTheParticleInItsOwnColour) {
    Particle(1.0f, 2.0f, 0, 0, ParticleColour{0x11, 0x22, 0x33, 0x80});
    ASSERT_EQ(Draw(0, 0, 1), std::nullopt);
    const std::vector<BatchVertex> v = Flushed();
    ASSERT_EQ(v.size(), 6u);
    // Top-left, top-right, bottom-right, bottom-right, bottom-left, top-left; origin 8 puts the
    // 16 x 16 frame about (10, 20). Frame 1 is the page's second quarter.
    const float xs[6] = {2, 18, 18, 18, 2, 2}, ys[6] = {12, 12, 28, 28, 28, 12};
    const float us[6] = {0.25f, 0.5f, 0.5f, 0.5f, 0.25f, 0.25f}, vs[6] = {0, 0, 1, 1, 1, 0};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(v[i].x, xs[i]) << i;
        EXPECT_FLOAT_EQ(v[i].y, ys[i]) << i;
        EXPECT_FLOAT_EQ(v[i].u, us[i]) << i;
        EXPECT_FLOAT_EQ(v[i].v, vs[i]) << i;
        EXPECT_EQ(v[i].colour, 0x80332211u) << i;
    }
}

TEST_F(PhysicsParticleDrawTest, ThePlainDrawAsksInRunsOfTheBatchLimitAndTheExtendedOneAtOnce) {
    for (int32_t i = 0; i < 3000; ++i) ASSERT_EQ(Particle(0.01f * float(i % 100), 0.01f * float(i / 100)), i);
    ASSERT_EQ(Draw(0, 0), std::nullopt);
    EXPECT_EQ(Flushed().size(), 18000u);
    // The batch joins requests that fit it, so the runs show only against a batch already holding
    // vertices of the same texture: filled so that a run of 16,380 still fits but 18,000 more do not,
    // runs flush as (fill + 16,380, 1,620) and one request of all as (fill, 18,000).
    const auto drawsAfterFill = [&](auto draw) {
        Graphics::FlushBatch();
        KeptBatchDraws().clear();
        const int32_t fill = g_Batch.capacityVertices - 3 - 16380;
        EXPECT_GT(fill, 0);
        EXPECT_NE(Graphics::AllocVertices(PRIM_TRIANGLELIST, GR_Texture_GetNative(m_texture), 24, fill),
                  nullptr);
        draw();
        Graphics::FlushBatch();
        std::vector<int32_t> counts;
        for (const BatchDraw& d : KeptBatchDraws())
            counts.push_back(d.count - (&d == &KeptBatchDraws()[0] ? fill : 0));
        KeptBatchVertices().clear();
        return counts;
    };
    // 16,384 vertices a batch, rounded down to whole quads.
    EXPECT_EQ(drawsAfterFill([&] { ASSERT_EQ(Draw(0, 0), std::nullopt); }),
              (std::vector<int32_t>{16380, 1620}));
    EXPECT_EQ(drawsAfterFill([&] { ASSERT_EQ(DrawExt(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1), std::nullopt); }),
              (std::vector<int32_t>{0, 18000}));
}

TEST_F(PhysicsParticleDrawTest, SubimageWrapsAndACropOfZeroDrawsOneWide) {
    Particle(1.0f, 1.0f);
    // -1 is the last frame: the page's last quarter.
    ASSERT_EQ(Draw(0, 0, -1), std::nullopt);
    std::vector<BatchVertex> v = Flushed();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].u, 0.75f);
    ASSERT_EQ(Draw(0, 0, 5), std::nullopt);
    v = Flushed();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].u, 0.25f);

    m_frames[2] = Entry(32, 0);
    ASSERT_EQ(Draw(0, 0, 2), std::nullopt);
    v = Flushed();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[1].x - v[0].x, 1.0f);
    EXPECT_FLOAT_EQ(v[2].y - v[1].y, 16.0f);
}

TEST_F(PhysicsParticleDrawTest, TheExtendedDrawScalesTurnsAndColoursEveryQuad) {
    Particle(1.0f, 2.0f, 0, 0, ParticleColour{1, 2, 3, 4});
    // Below 0.001 radians no turn: the corners are the scaled frame's as they are.
    ASSERT_EQ(DrawExt(0, 0, 0, 2, 0.5, 0.0001, 0x0000FF, 0.5), std::nullopt);
    std::vector<BatchVertex> v = Flushed();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[0].x, 10 - 16);
    EXPECT_FLOAT_EQ(v[0].y, 20 - 4);
    EXPECT_FLOAT_EQ(v[2].x, 10 + 16);
    EXPECT_FLOAT_EQ(v[2].y, 20 + 4);
    for (const BatchVertex& c : v) EXPECT_EQ(c.colour, 0x7F0000FFu); // the given colour, not the particle's

    // 90 degrees turns counter-clockwise on screen: the top-left corner goes to the bottom-left.
    ASSERT_EQ(DrawExt(0, 0, 0, 1, 1, 90, 0xFFFFFF, 1), std::nullopt);
    v = Flushed();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_NEAR(v[0].x, 10 - 8, 1e-4);
    EXPECT_NEAR(v[0].y, 20 + 8, 1e-4);
}

TEST_F(PhysicsParticleDrawTest, CornerIdsMarkEachCornerOfEveryQuad) {
    Particle(1.0f, 1.0f, 0, 0, ParticleColour{0xFF, 0xFF, 0xFF, 0xFF});
    g_CornerIdsEnabled = true;
    ASSERT_EQ(Draw(0, 0), std::nullopt);
    std::vector<BatchVertex> v = Flushed();
    ASSERT_EQ(v.size(), 6u);
    const uint32_t ids[6] = {0, 1, 0x10000, 0x10000, 0x10001, 0};
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(v[i].colour & 0x10001u, ids[i]) << i;
    ASSERT_EQ(DrawExt(0, 0, 0, 1, 1, 0, 0xFFFFFF, 1), std::nullopt);
    v = Flushed();
    ASSERT_EQ(v.size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(v[i].colour & 0x10001u, ids[i]) << i;
}

TEST_F(PhysicsParticleDrawTest, AMissingWorldOrSpriteIsReportedAndDrawsNothing) {
    Particle(1.0f, 1.0f);
    const auto message = CaptureScriptError([&] {
        Call("physics_particle_draw", {Real(0), Real(0), Real(m_sprite + 5), Real(0)});
    });
    EXPECT_TRUE(message.has_value());
    EXPECT_TRUE(Flushed().empty());

    delete m_world->m_room.m_pPhysicsWorld;
    m_world->m_room.m_pPhysicsWorld = nullptr;
    const std::string noWorld =
        "physics_particles_draw() The current room does not have a physics world representation";
    EXPECT_EQ(Draw(0, 0), noWorld);
    EXPECT_EQ(DrawExt(0, 0, 0, 1, 1, 0, 0, 1), noWorld);
    EXPECT_TRUE(Flushed().empty());
}

} // namespace physics_particle_draw_test
