// Particle drawing through a capturing batch: every flushed run of vertices is kept with the texture
// and the blend states it was drawn under; shape textures are records made from the built-in images
// and nothing reaches OpenGL.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Files/Base/Random.h"
#include "Files/Font/BuiltinImage.h"
#include "Files/Graphics/EmbeddedImage.h"
#include "Files/Graphics/TexturePage_Load.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Particle/Particle_Draw.h"
#include "Files/Particle/Particle_Emitter.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Type.h"
#include "Files/Particle/Particle_Update.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"
#include "support/GameImage.h"
#include "support/GamePassesFixture.h"
#include "support/PngWriter.h"
#include "support/TempDir.h"

namespace particle_draw_test {

// Must match the batch's 24-byte vertex exactly, since Keep casts raw batch memory to it: two
// floats, a 32-bit colour and three floats, six fields of four bytes without padding.
struct Vertex {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// One flushed run: its texture, the blend states it was drawn under and its vertices.
struct DrawnRun {
    // Compared by address against the records of the texture table; the tests do not own it.
    const GLTexture* texture;
    uint32_t blend[4];
    std::vector<Vertex> vertices;
};

// Keep is installed as a plain function and can carry no state, so the runs live behind this
// accessor, shared by the recorder, the fixtures and Flushed.
std::vector<DrawnRun>& Runs() {
    static std::vector<DrawnRun> runs;
    return runs;
}

// Takes the place of the batch's draw call. The vertices begin at index first of data, and count
// of them are copied into the run, so a kept run does not depend on the batch's buffer afterwards.
void Keep(int32_t, int32_t count, int32_t first, const void* data, int32_t layout) {
    // 24 is sizeof(Vertex). Data of another layout would be misread by the cast below, so such a
    // run is not recorded.
    if (layout != 24) return;
    const Vertex* v = static_cast<const Vertex*>(data) + first;
    DrawnRun run{g_Batch.texture, {}, std::vector<Vertex>(v, v + count)};
    // The flush applies waiting states only after the draw: the applied ones are those it drew under.
    const int states[4] = {6, 7, 34, 35};
    // The order 6, 7, 34, 35 is the order in which the additive test lists its expected factors;
    // the two must change together.
    for (int i = 0; i < 4; ++i) run.blend[i] = g_RenderStateManager.GetAppliedRenderState(states[i]);
    Runs().push_back(run);
}

// Makes the shape textures from the built-in images and keeps what the batch draws.
class ShapeTextures {
public:
    // The order matters: the tables are emptied, the built-in image table is set, and only then
    // are the shape textures made, because their data points into those images. Keep goes in last,
    // and the runs are emptied so that a test starts from nothing.
    ShapeTextures() {
        GR_Texture_ClearTable();
        Batch_Reset();
        GR_Draw_ResetState();
        BuiltinImage_InitTable(g_BuiltinImageTable, g_BuiltinImageTableSize);
        ParticleShapes_CreateTextures();
        g_BatchCalls = BatchCalls{Keep};
        Runs().clear();
    }
    // Flushes while Keep is still installed, so vertices left waiting go to the recorder and not
    // to the restored calls. The image table is taken away after the textures whose data points
    // into it, and the runs are cleared last because the flush may have added one.
    ~ShapeTextures() {
        Graphics::FlushBatch();
        Batch_ResetCalls();
        Batch_Reset();
        ParticleShapes_FreeTextures();
        GR_Texture_FreeAll();
        BuiltinImage_InitTable(nullptr, 0);
        Runs().clear();
    }
    // The destructor resets global tables, so a copy would tear them down a second time.
    ShapeTextures(const ShapeTextures&) = delete;
    ShapeTextures& operator=(const ShapeTextures&) = delete;
};

// Goes from the shape number through its texture slot to the native record, which is the pointer a
// DrawnRun holds.
GLTexture* ShapeNative(int32_t slot) {
    return GR_Texture_GetNative(ParticleShapes_GetTexture(slot));
}

// Gives what was drawn since the previous call and forgets it, so a second call with no drawing
// between returns nothing. Draws have to be flushed first, as vertices wait in the batch until
// then.
std::vector<DrawnRun> Flushed() {
    Graphics::FlushBatch();
    // A copy, not a reference: Runs() is cleared on the next line.
    std::vector<DrawnRun> runs = Runs();
    Runs().clear();
    return runs;
}

// Joins the runs in drawing order and drops their borders, for tests that look at places and
// colours but not at textures or blending. It empties the recording just as Flushed does.
std::vector<Vertex> AllVertices() {
    std::vector<Vertex> all;
    for (const DrawnRun& r : Flushed()) all.insert(all.end(), r.vertices.begin(), r.vertices.end());
    return all;
}

// Gives a test one system with one emitter and one type of shape 2. The textures are a member, so
// they are made before SetUp and released after TearDown, when the systems and sprites that use
// them are already gone.
class ParticleDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        ParticleTypes_Reset();
        // A fixed seed makes the random choices repeat from run to run.
        Random_SetSeed(99);
        m_type = ParticleType_Create();
        ParticleType_SetShape(m_type, 2);
        // Equal bounds leave nothing to chance, and 100 steps outlast the few updates the tests
        // make.
        ParticleType_SetLife(m_type, 100, 100);
        m_system = ParticleSystem_CreateForElement(-1, true, nullptr);
        m_emitter = ParticleEmitter_Create(m_system);
        m_savedDepth = GR_GetDepth();
        // An unusual depth, looked for in the vertices' z; the earlier one is put back in
        // TearDown.
        GR_SetDepth(0.25f);
    }
    // The sprite table has to be emptied here, while the fixture still exists, because a sprite's
    // frame pointer leads into m_tpe.
    void TearDown() override {
        Graphics::FlushBatch();
        ParticleTypes_Reset();
        Sprite_ResetTable();
        GR_SetDepth(m_savedDepth);
    }

    // Looks the emitter up through its handles on each call, without checks: the system and the
    // emitter must exist.
    ParticleEmitter& Main() { return *ParticleSystem_Get(m_system)->emitters[size_t(m_emitter)]; }
    void Create(int32_t type, float x, float y) { ParticleSystem_CreateParticles(m_system, type, 1, x, y); }
    // White and alpha 1 are neutral factors, so the particle's and the system's own colour and
    // alpha come through unchanged.
    void Draw() { ParticleSystem_Draw(m_system, 0xFFFFFF, 1.0f); }
    // A sprite of one 16 x 16 frame on a bare texture record, origin (0, 0).
    int32_t MakeSprite(int32_t frames) {
        // The texture is a bare record without pixels, which is enough because the tests compare
        // addresses and corners. The frames argument must be 0 or 1, as the array below has room
        // for one pointer.
        m_spriteTexture = GR_Texture_WrapNative(new GLTexture(), 64, 64);
        // Eleven 16-bit values, 22 bytes, the exact size of m_tpe. The last is the texture slot,
        // which must therefore fit in 16 bits.
        const int16_t f[11] = {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, int16_t(m_spriteTexture)};
        std::memcpy(m_tpe, f, sizeof m_tpe);
        const int32_t index = Sprite_AddEmpty();
        CSprite* s = Sprite_Get(index);
        s->m_width = s->m_height = 16;
        s->m_frameCount = frames;
        // With 0 frames the sprite exists but has no frame array, which is the case the drawing
        // has to survive.
        if (frames > 0) {
            s->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*)));
            // The array is handed to the sprite, while the frame it points to stays in the
            // fixture.
            s->m_ownsFrameArray = true;
            s->m_ppFrames[0] = m_tpe;
        }
        s->ComputeRadius();
        return index;
    }

    ShapeTextures m_textures;
    int32_t m_type = -1, m_system = -1, m_emitter = -1;
    int32_t m_spriteTexture = -1;
    // Storage for the one frame. Another MakeSprite in the same test overwrites it, and an earlier
    // sprite would then show the new frame.
    uint8_t m_tpe[22] = {};
    float m_savedDepth = 0.0f;
};

// The centre of each particle's quad, from its top-left and bottom-right corners.
std::vector<std::pair<float, float>> Centres(const std::vector<Vertex>& v) {
    // Vertices i and i + 2 are opposite corners, so their midpoint is the centre even for a turned
    // quad. Corners (-12, -2) and (52, 62) give (20, 30).
    std::vector<std::pair<float, float>> out;
    // Written as i + 6 <= size because size - 6 would wrap round for an empty list. An incomplete
    // quad at the end is ignored.
    for (size_t i = 0; i + 6 <= v.size(); i += 6)
        out.push_back({(v[i].x + v[i + 2].x) / 2.0f, (v[i].y + v[i + 2].y) / 2.0f});
    return out;
}

// ---- Textures ----

TEST_F(ParticleDrawTest, TheShapeTexturesAreTheBuiltInImagesAndAWhiteImageMadeInMemory) {
    // Built-in image numbers start one later than shapes: shape 0 uses image 1. Comparing
    // addresses shows that the texture refers to the image itself and not to a copy.
    for (int32_t shape = 0; shape < kParticleShapeCount; ++shape) {
        const GLTexture* t = ShapeNative(shape);
        ASSERT_NE(t, nullptr) << shape;
        EXPECT_EQ(t->data, BuiltinImage_GetData(shape + 1)) << shape;
    }
    // Slot 14 has a texture although 14 is no drawable shape; a particle with that shape draws
    // nothing, as a later test checks.
    const GLTexture* white = ShapeNative(14);
    ASSERT_NE(white, nullptr);
    ASSERT_EQ(white->dataSize, kParticleWhiteImageBytes);
    // The image starts with 16 bytes of header: the letters RAW and a space, then 64 twice as
    // 32-bit numbers with the low byte first, then four zero bytes. The pixels follow from byte
    // 16.
    const uint8_t header[16] = {'R', 'A', 'W', ' ', 64, 0, 0, 0, 64, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(white->data, header, 16), 0);
    // Gathered into one flag so that a wrong image gives one failure and not one per byte.
    bool allWhite = true;
    for (uint32_t i = 16; i < kParticleWhiteImageBytes; ++i) allWhite = allWhite && white->data[i] == 0xFF;
    EXPECT_TRUE(allWhite);
    EXPECT_EQ(white->width, 64);
    const GLTexture* room = GR_Texture_GetNative(ParticleShapes_GetRoomImageTexture());
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->data, BuiltinImage_GetData(kParticleRoomImage));
    // The neighbours of the valid slots 0 to 14 on both sides.
    EXPECT_EQ(ParticleShapes_GetTexture(-1), -1);
    EXPECT_EQ(ParticleShapes_GetTexture(15), -1);
}

TEST_F(ParticleDrawTest, FreeingTheSystemsReleasesTheTexturesItMade) {
    // The slots are noted before the release, since afterwards the shape lookups answer -1 and the
    // table entries could no longer be found.
    const int32_t slot = ParticleShapes_GetTexture(5), room = ParticleShapes_GetRoomImageTexture();
    ASSERT_GE(slot, 0);
    ASSERT_GE(room, 0);
    ParticleSystems_FreeAll();
    for (int32_t s = 0; s < kParticleShapeTextureCount; ++s) EXPECT_EQ(ParticleShapes_GetTexture(s), -1);
    // The lookup by shape forgetting its slot is not enough: the table entry itself must be gone,
    // or the texture would leak.
    EXPECT_EQ(GR_Texture_GetEntry(slot), nullptr);
    EXPECT_EQ(ParticleShapes_GetRoomImageTexture(), -1);
    EXPECT_EQ(GR_Texture_GetEntry(room), nullptr);
    // A new run makes them again.
    ParticleShapes_CreateTextures();
    EXPECT_NE(ShapeNative(5), nullptr);
}

TEST_F(ParticleDrawTest, EachShapeDrawsSixVerticesOnItsOwnTexture) {
    for (int32_t shape = 0; shape < kParticleShapeCount; ++shape) {
        // Without this the particles of earlier shapes would be drawn again and add runs.
        ParticleSystem_ClearParticles(m_system);
        ParticleType_SetShape(m_type, shape);
        Create(m_type, 20.0f, 30.0f);
        Draw();
        const std::vector<DrawnRun> runs = Flushed();
        // An ASSERT, because runs[0] is read next and must exist.
        ASSERT_EQ(runs.size(), 1u) << shape;
        EXPECT_EQ(runs[0].texture, ShapeNative(shape)) << shape;
        ASSERT_EQ(runs[0].vertices.size(), 6u) << shape;
        // Two triangles: top-left, top-right, bottom-right, then bottom-right, bottom-left,
        // top-left. Centres relies on this order.
        const float u[6] = {0, 1, 1, 1, 0, 0}, v[6] = {0, 0, 1, 1, 1, 0};
        // A 64 x 64 quad around (20, 30): 20 - 32 = -12 and 20 + 32 = 52 across, 30 - 32 = -2 and
        // 30 + 32 = 62 down.
        const float x[6] = {-12, 52, 52, 52, -12, -12}, y[6] = {-2, -2, 62, 62, 62, -2};
        for (int i = 0; i < 6; ++i) {
            const Vertex& p = runs[0].vertices[size_t(i)];
            EXPECT_EQ(p.u, u[i]);
            EXPECT_EQ(p.v, v[i]);
            EXPECT_EQ(p.x, x[i]) << shape << " " << i;
            EXPECT_EQ(p.y, y[i]) << shape << " " << i;
            EXPECT_EQ(p.z, 0.25f);
            EXPECT_EQ(p.colour, 0xFFFFFFFFu);
        }
    }
}

TEST_F(ParticleDrawTest, ShapesOutsideTheTableAndSpritesWithoutFramesDrawNothing) {
    struct Case {
        int32_t shape;
        int32_t spriteFrames; // -1: no sprite
    };
    // 14 is the first number past the shapes, and the smallest integer catches a check of the
    // upper bound alone. In the last case shape 2 is valid but the sprite has no frames, and the
    // drawing does not fall back to the shape.
    const Case cases[] = {{14, -1}, {-1, -1}, {1000, -1}, {std::numeric_limits<int32_t>::min(), -1}, {2, 0}};
    for (const Case& c : cases) {
        ParticleSystem_ClearParticles(m_system);
        ParticleType_SetShape(m_type, c.shape);
        if (c.spriteFrames >= 0)
            ParticleType_SetSprite(m_type, MakeSprite(c.spriteFrames), false, false, false);
        Create(m_type, 20.0f, 30.0f);
        Draw();
        EXPECT_TRUE(Flushed().empty()) << c.shape << " " << c.spriteFrames;
    }
    // The valid edge beside them.
    ParticleType_SetShape(m_type, 13);
    // No particle is made here: the one left from the last case is drawn. It shows that a change
    // of the type reaches living particles and that setting a shape ends the use of the frameless
    // sprite.
    Draw();
    EXPECT_EQ(AllVertices().size(), 6u);
}

// ---- Placement and order ----

TEST_F(ParticleDrawTest, ABuiltInShapeSitsOnWholePixelsAndASpriteWhereItIs) {
    struct Case {
        float x, y;
        bool sprite;
        float left, top; // the first vertex
    };
    // For a shape the fraction is cut off first: -10.7 becomes -10 and -0.5 becomes 0, so the
    // corner is (-42, -32). The sprite's origin is (0, 0), so its corner is the particle's own
    // unrounded place.
    const Case cases[] = {
        {10.7f, 20.2f, false, 10.0f - 32.0f, 20.0f - 32.0f},
        {-10.7f, -0.5f, false, -10.0f - 32.0f, -32.0f}, // towards zero
        {10.7f, 20.2f, true, 10.7f, 20.2f},
    };
    const int32_t sprite = MakeSprite(1);
    for (const Case& c : cases) {
        ParticleSystem_ClearParticles(m_system);
        // The type keeps the sprite for later cases, so the sprite case has to stay last in the
        // table.
        if (c.sprite) ParticleType_SetSprite(m_type, sprite, false, false, false);
        Create(m_type, c.x, c.y);
        Draw();
        const std::vector<Vertex> v = AllVertices();
        ASSERT_EQ(v.size(), 6u);
        EXPECT_FLOAT_EQ(v[0].x, c.left) << c.x;
        EXPECT_FLOAT_EQ(v[0].y, c.top) << c.y;
    }
}

TEST_F(ParticleDrawTest, NewestOnTopUnlessTheSystemDrawsNewestFirst) {
    Create(m_type, 100.0f, 0.0f); // oldest
    Create(m_type, 200.0f, 0.0f);
    Create(m_type, 300.0f, 0.0f); // newest
    struct Case {
        bool oldtonew;
        float order[3];
    };
    // Vertices drawn later cover earlier ones, so oldest first leaves the newest on top.
    const Case cases[] = {{true, {100, 200, 300}}, {false, {300, 200, 100}}};
    for (const Case& c : cases) {
        // The same three particles serve both cases: the order is chosen when drawing, not when
        // they are made.
        ParticleSystem_SetDrawOrder(m_system, c.oldtonew);
        Draw();
        const auto centres = Centres(AllVertices());
        ASSERT_EQ(centres.size(), 3u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(centres[size_t(i)].first, c.order[i]) << c.oldtonew;
    }
}

TEST_F(ParticleDrawTest, ADisabledEmittersParticlesAreNotDrawn) {
    const int32_t second = ParticleEmitter_Create(m_system);
    // Equal bounds shrink the region to a point, so the burst lands exactly on (400, 0).
    ParticleEmitter_SetRegion(m_system, second, 400, 400, 0, 0, ParticleShape_Rectangle,
                              ParticleDistribution_Linear);
    ParticleEmitter_Burst(m_system, second, m_type, 1);
    Create(m_type, 100.0f, 0.0f);
    // Disabling hides the particle but does not remove it: once the emitter is enabled again, both
    // are drawn.
    ParticleEmitter_Enable(m_system, m_emitter, false);
    Draw();
    auto centres = Centres(AllVertices());
    ASSERT_EQ(centres.size(), 1u);
    EXPECT_EQ(centres[0].first, 400.0f);
    ParticleEmitter_Enable(m_system, m_emitter, true);
    Draw();
    EXPECT_EQ(Centres(AllVertices()).size(), 2u);
}

TEST_F(ParticleDrawTest, ALocalSystemDrawsAtItsPositionAndAGlobalOneWhereItsParticlesWereMade) {
    struct Case {
        bool global;
        float cx, cy;
    };
    // Both particles are made at (50, 60) while the system stands at the origin. Moving it by
    // (100, 100) carries the local one to (150, 160) and leaves the global one.
    const Case cases[] = {{false, 150.0f, 160.0f}, {true, 50.0f, 60.0f}};
    for (const Case& c : cases) {
        ParticleSystem_ClearParticles(m_system);
        // The previous case left the system at (100, 100); it must be back at the origin before
        // the particle is made.
        ParticleSystem_SetPosition(m_system, 0.0f, 0.0f);
        ParticleSystem_SetGlobalSpace(m_system, c.global);
        Create(m_type, 50.0f, 60.0f);
        ParticleSystem_SetPosition(m_system, 100.0f, 100.0f);
        Draw();
        const auto centres = Centres(AllVertices());
        ASSERT_EQ(centres.size(), 1u);
        EXPECT_EQ(centres[0].first, c.cx) << c.global;
        EXPECT_EQ(centres[0].second, c.cy) << c.global;
    }
}

// ---- Look ----

TEST_F(ParticleDrawTest, SizeScaleAndAngleShapeTheQuad) {
    struct Case {
        float size, xscale, yscale, angle;
        float x0, y0; // top-left corner around (100, 100)
    };
    // The corner lies 32 x size x scale from the centre. In the second case that is 32 x 2 x 0.5 =
    // 32 across and 32 x 2 x 0.25 = 16 down, giving (68, 84).
    const Case cases[] = {
        {1.0f, 1.0f, 1.0f, 0.0f, 68.0f, 68.0f},
        {2.0f, 0.5f, 0.25f, 0.0f, 68.0f, 84.0f},
        // Turned a quarter counter-clockwise (y down): the top-left corner comes to the bottom-left.
        {1.0f, 1.0f, 1.0f, 90.0f, 68.0f, 132.0f},
        {1.0f, 1.0f, 1.0f, 0.00009f, 68.0f, 68.0f}, // too small a turn to turn
    };
    for (const Case& c : cases) {
        ParticleSystem_ClearParticles(m_system);
        ParticleType_SetSize(m_type, c.size, c.size, 0.0f, 0.0f);
        ParticleType_SetScale(m_type, c.xscale, c.yscale);
        // Equal bounds fix the angle, and zero increment and wiggle keep it there.
        ParticleType_SetOrientation(m_type, c.angle, c.angle, 0.0f, 0.0f, false);
        Create(m_type, 100.0f, 100.0f);
        Draw();
        const std::vector<Vertex> v = AllVertices();
        ASSERT_EQ(v.size(), 6u);
        EXPECT_NEAR(v[0].x, c.x0, 1e-3) << c.angle;
        EXPECT_NEAR(v[0].y, c.y0, 1e-3) << c.angle;
    }
}

TEST_F(ParticleDrawTest, TheOrientationCanFollowTheDirectionAndWiggle) {
    // The particle's own angle stays 0, so the quarter turn seen below can come only from the
    // direction.
    ParticleType_SetDirection(m_type, 90.0f, 90.0f, 0.0f, 0.0f);
    ParticleType_SetOrientation(m_type, 0.0f, 0.0f, 0.0f, 0.0f, true);
    Create(m_type, 100.0f, 100.0f);
    Draw();
    std::vector<Vertex> v = AllVertices();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_NEAR(v[0].y, 132.0f, 1e-3); // turned by the direction
    // A wiggle of 90 at the seed's phase turns it by tri(((age + 2 seed) mod 16) / 4) x 90.
    ParticleType_SetOrientation(m_type, 0.0f, 0.0f, 0.0f, 90.0f, false);
    // The wiggle is set on the type after the particle was made, and no step runs before the draw,
    // so age and seed read here are those the draw uses.
    const Particle& p = Main().particles[0];
    // Runs from 0 to 3.75 in quarters. The sum is taken in 64 bits so that doubling a large seed
    // cannot overflow.
    const float u = float((int64_t(p.age) + 2 * int64_t(p.seed)) % 16) * 0.25f;
    // Folds the phase into a triangle between -1 and 1, then into radians. Age 0 and seed 5 give
    // 10 / 4 = 2.5, folded to 1.5, less 1 is 0.5, so 45 degrees.
    const float turn = ((u > 2.0f ? 4.0f - u : u) - 1.0f) * 90.0f * 0.017453292f;
    Draw();
    v = AllVertices();
    ASSERT_EQ(v.size(), 6u);
    // The corner offset (-32, -32) turned counter-clockwise with y down. At 90 degrees this gives
    // (68, 132), the same corner as in the size and angle test.
    EXPECT_NEAR(v[0].x, 100.0f - 32.0f * std::cos(turn) - 32.0f * std::sin(turn), 1e-3);
    EXPECT_NEAR(v[0].y, 100.0f + 32.0f * std::sin(turn) - 32.0f * std::cos(turn), 1e-3);
}

TEST_F(ParticleDrawTest, ColourAndAlphaMultiplyTheParticleTheSystemAndTheDraw) {
    struct Case {
        int32_t particle, system;
        uint32_t draw;
        float particleAlpha, systemAlpha, drawAlpha;
        uint32_t expected;
    };
    // Colours multiply channel by channel, so blue times green is black in the last case. The
    // alphas multiply too and are cut, not rounded: 0.5 x 255 = 127.5 gives 7F, and 0.25 x 255 =
    // 63.75 gives 3F. Alpha 0 still draws its vertices.
    const Case cases[] = {
        {0xFFFFFF, 0x0000FF, 0xFFFFFF, 1.0f, 1.0f, 1.0f, 0xFF0000FFu},
        {0x00FF00, 0xFFFFFF, 0xFFFFFF, 1.0f, 0.5f, 1.0f, 0x7F00FF00u},
        {0xFFFFFF, 0xFFFFFF, 0xFF0000, 0.5f, 0.5f, 1.0f, 0x3FFF0000u},
        {0x808080, 0xFFFFFF, 0xFFFFFF, 1.0f, 1.0f, 0.0f, 0x00808080u},
        {0xFFFFFF, 0x0000FF, 0x00FF00, 1.0f, 1.0f, 1.0f, 0xFF000000u},
    };
    for (const Case& c : cases) {
        ParticleSystem_ClearParticles(m_system);
        // Set before Create, because a particle gets its colour when it is made.
        ParticleType_SetColour1(m_type, c.particle);
        ParticleType_SetAlpha1(m_type, c.particleAlpha);
        ParticleSystem_SetColour(m_system, c.system, c.systemAlpha);
        Create(m_type, 0.0f, 0.0f);
        ParticleSystem_Draw(m_system, c.draw, c.drawAlpha);
        const std::vector<Vertex> v = AllVertices();
        ASSERT_EQ(v.size(), 6u);
        for (const Vertex& p : v)
            EXPECT_EQ(p.colour, c.expected) << std::hex << c.particle << " " << c.system;
    }
}

TEST_F(ParticleDrawTest, AdditiveTypesSwitchTheBlendInDrawingOrderAndTheStatesComeBack) {
    // Unusual factors before the draw, applied, so that the kept values are told apart from defaults.
    GR_SetBlendFactors(3, 4);
    // Keep reads the applied states, so factors that were merely set and still waiting would not
    // show up in the runs.
    g_RenderStateManager.ForceApplyAll();
    const int32_t glow = ParticleType_Create();
    ParticleType_SetShape(glow, 8);
    ParticleType_SetLife(glow, 100, 100);
    ParticleType_SetBlend(glow, true);
    // A second additive type with another texture: going from glow to spark starts a new run
    // through the texture alone, while the blend stays additive.
    const int32_t spark = ParticleType_Create();
    ParticleType_SetShape(spark, 9);
    ParticleType_SetLife(spark, 100, 100);
    ParticleType_SetBlend(spark, true);
    Create(glow, 0.0f, 0.0f);
    Create(spark, 0.0f, 0.0f);
    Create(m_type, 0.0f, 0.0f);
    Create(glow, 0.0f, 0.0f);
    Draw();
    const std::vector<DrawnRun> runs = Flushed();
    ASSERT_EQ(runs.size(), 4u);
    // Source and destination factor, then the same pair again for states 34 and 35.
    const uint32_t additive[4] = {5, 2, 5, 2}, kept[4] = {3, 4, 3, 4};
    const uint32_t* expected[4] = {additive, additive, kept, additive};
    const GLTexture* textures[4] = {ShapeNative(8), ShapeNative(9), ShapeNative(2), ShapeNative(8)};
    for (size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(runs[r].texture, textures[r]) << r;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(runs[r].blend[i], expected[r][i]) << r << " " << i;
    }
    const int states[4] = {6, 7, 34, 35};
    // The last particle was additive, so finding 3 and 4 here means that the draw itself put them
    // back and not a plain particle after it.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g_RenderStateManager.GetRenderState(states[i]), kept[i]) << i;
}

// ---- Bad values ----

TEST_F(ParticleDrawTest, NonFinitePlacesSizesAndAnglesGiveNonFiniteCornersOnly) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x, size, angle;
    };
    // One value is bad at a time, the others stay harmless. An infinite angle counts as bad
    // because its sine and cosine are not numbers.
    const Case cases[] = {{nan, 1, 0},  {inf, 1, 0}, {-inf, 1, 30}, {0, nan, 0},
                          {0, inf, 45}, {0, 1, nan}, {0, 1, inf}};
    for (const Case& c : cases) {
        ParticleSystem_ClearParticles(m_system);
        Create(m_type, 0.0f, 0.0f);
        // Written straight into the particle, so that nothing on the way through the type's
        // setters can change the values.
        Particle& p = Main().particles[0];
        p.x = c.x;
        p.xsize = p.ysize = c.size;
        p.angle = c.angle;
        Draw();
        const std::vector<Vertex> v = AllVertices();
        // Bad particles still give their full six vertices: they are not skipped, and the quads
        // after them stay aligned.
        ASSERT_EQ(v.size(), 6u);
        EXPECT_FALSE(std::isfinite(v[0].x) && std::isfinite(v[0].y))
            << c.x << " " << c.size << " " << c.angle;
    }
    // A finite particle beside them still lands where it should.
    ParticleSystem_ClearParticles(m_system);
    Create(m_type, 40.0f, 0.0f);
    Draw();
    // 40 - 32 = 8, so nothing of the bad values carried over.
    EXPECT_EQ(AllVertices()[0].x, 8.0f);
}

TEST_F(ParticleDrawTest, ParticlesOfADestroyedTypeAndParticlesWithoutLifeDrawNothing) {
    const int32_t other = ParticleType_Create();
    ParticleType_SetLife(other, 100, 100);
    Create(m_type, 0.0f, 0.0f);
    Create(other, 300.0f, 0.0f);
    // The particle stays in the emitter after its type is gone, so the other one is still at index
    // 1 below.
    ParticleType_Destroy(m_type);
    Draw();
    auto centres = Centres(AllVertices());
    ASSERT_EQ(centres.size(), 1u);
    EXPECT_EQ(centres[0].first, 300.0f);
    // The remaining drawable particle loses its life while its type is intact, which separates
    // this case from the destroyed type.
    Main().particles[1].life = 0;
    Draw();
    EXPECT_TRUE(AllVertices().empty());
    // They still age out: stepping the system leaves no dead particle behind.
    Main().particles[0].life = Main().particles[1].life = 2;
    // Three steps outlast a life of 2 for both particles, including the one whose type no longer
    // exists.
    for (int i = 0; i < 3; ++i) ParticleSystem_Update(m_system);
    EXPECT_EQ(Main().count, 0);
}

TEST_F(ParticleDrawTest, AParticleOfLifeOneSpawnedDuringAStepIsNeverDrawn) {
    const int32_t brief = ParticleType_Create();
    // A shape other than the parent's: if the brief particle were drawn, its texture would show up
    // as a second run.
    ParticleType_SetShape(brief, 7);
    ParticleType_SetLife(brief, 1, 1);
    ParticleType_SetStep(m_type, 1, brief);
    Create(m_type, 0.0f, 0.0f);
    // One step makes one brief particle from the living parent, and its single step of life is
    // over before the draw.
    ParticleSystem_Update(m_system);
    Draw();
    const std::vector<DrawnRun> runs = Flushed();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].texture, ShapeNative(2));
    EXPECT_EQ(runs[0].vertices.size(), 6u);
}

TEST_F(ParticleDrawTest, AMissingSystemDrawsNothing) {
    Create(m_type, 0.0f, 0.0f);
    // Below the handles, just past the one in use, and the largest integer, where adding to the
    // index would overflow.
    for (int32_t index : {-1, m_system + 1, std::numeric_limits<int32_t>::max()}) {
        ParticleSystem_Draw(index, 0xFFFFFF, 1.0f);
        ParticleSystem_DrawIt(index);
    }
    EXPECT_TRUE(Flushed().empty());
    // The real system still draws its particle, so the empty result above came from the indices
    // and not from a broken setup.
    Draw();
    EXPECT_EQ(AllVertices().size(), 6u);
}

// ---- The room drawing's element ----

TEST_F(ParticleDrawTest, TheElementHooksAreInstalledAndAskTheSystem) {
    // The fixture does not install these hooks, so finding them here shows that they are in place
    // without a test's help.
    EXPECT_EQ(g_RoomDrawCalls.particleSystemInfo, &ParticleSystem_GetDrawInfo);
    EXPECT_EQ(g_RoomDrawCalls.particleSystemDraw, &ParticleSystem_DrawElement);
    ParticleSystem_SetPosition(m_system, 3.0f, 4.0f);
    ParticleSystem_SetAngle(m_system, 30.0f);
    float x = 0, y = 0, angle = 0;
    ASSERT_TRUE(ParticleSystem_GetDrawInfo(m_system, &x, &y, &angle));
    EXPECT_EQ(x, 3.0f);
    EXPECT_EQ(y, 4.0f);
    EXPECT_EQ(angle, 30.0f);
    // With automatic drawing off the query answers false although the system exists, the same
    // answer as for a missing one.
    ParticleSystem_SetAutomaticDraw(m_system, false);
    EXPECT_FALSE(ParticleSystem_GetDrawInfo(m_system, &x, &y, &angle));
    EXPECT_FALSE(ParticleSystem_GetDrawInfo(m_system + 1, &x, &y, &angle));

    // Doubles x and y and moves by (5, 6), with the translation in the last four numbers. The
    // system must keep it unchanged for its draw.
    const float world[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 5, 6, 0, 1};
    Create(m_type, 0.0f, 0.0f);
    ParticleSystem_DrawElement(m_system, world, 0xFFFFFF, 1.0f);
    EXPECT_EQ(std::memcmp(ParticleSystem_Get(m_system)->matrix, world, sizeof world), 0);
    EXPECT_EQ(AllVertices().size(), 6u);
}

// ---- Embedded shape images ----

class ParticleEmbeddedShapeTest : public GamePassesFixture {
protected:
    // Waiting vertices may use a page of the loaded game, so they are flushed before the base
    // class tears its part down.
    void TearDown() override {
        Graphics::FlushBatch();
        ParticleTypes_Reset();
        GamePassesFixture::TearDown();
    }
    // Empty text means that the source could not be assembled; loading is then not tried and the
    // test stops at its ASSERT_TRUE.
    bool LoadSource(const std::string& source) {
        const std::string file = AssembledGameData(source);
        return !file.empty() && Load(std::vector<uint8_t>(file.begin(), file.end()));
    }
    // One particle of the shape at (100, 100); the runs drawn.
    std::vector<DrawnRun> DrawShape(int32_t shape) {
        const int32_t type = ParticleType_Create();
        ParticleType_SetShape(type, shape);
        ParticleType_SetLife(type, 10, 10);
        const int32_t system = ParticleSystem_CreateForElement(-1, true, nullptr);
        ParticleSystem_CreateParticles(system, type, 1, 100.0f, 100.0f);
        ParticleSystem_Draw(system, 0xFFFFFF, 1.0f);
        return Flushed();
    }

    ShapeTextures m_textures;
};

TEST_F(ParticleEmbeddedShapeTest, AnEmbeddedImageNamedAfterAShapeIsDrawnInsteadOfItsTexture) {
    TempDir dir;
    WriteWholeFile(dir.File("page.png"), EncodePNG_RGBA(64, 64, std::vector<uint8_t>(64 * 64 * 4, 0xFF)));
    // The number after an image name is the index of its page entry, and a dash means none. Two
    // names contain pt_shape_snow, and the longer one stands first, so an exact match would pick a
    // different image from the expected one.
    ASSERT_TRUE(LoadSource(R"(
.project "shapes"
.tpag 0 0 64 64 0 0 64 64 64 64 0
.tpag 0 0 8 8 0 0 8 8 8 8 0
.embedded "my_pt_shape_snow_big" 0
.embedded "pt_shape_disk" -
.embedded "pt_shape_snow" 1
.texture 64 64 file=)" + dir.File("page.png") +
                           "\n"))
        << GameData_GetError();
    ASSERT_NE(ParticleShapes_GetImage(13), nullptr);
    EXPECT_STREQ(ParticleShapes_GetImage(13)->name, "my_pt_shape_snow_big"); // the first that contains it
    EXPECT_EQ(ParticleShapes_GetImage(12), nullptr);

    std::vector<DrawnRun> runs = DrawShape(13);
    ASSERT_EQ(runs.size(), 1u);
    // The draw made the page resident.
    const TextureEntry* page = GR_Texture_GetEntry(GameData_GetTextureSlot(0));
    ASSERT_NE(page, nullptr);
    ASSERT_NE(page->native, nullptr);
    EXPECT_EQ(runs[0].texture, page->native);
    EXPECT_NE(runs[0].texture, ShapeNative(13));
    // Drawn through the page entry: 64 x 64 around its origin (32, 32), at the particle's place.
    ASSERT_FALSE(runs[0].vertices.empty());
    // The smallest coordinates are searched for, so the check does not depend on the corner order
    // of this drawing path. 100 - 32 = 68 on both axes.
    float left = 1e9f, top = 1e9f;
    for (const Vertex& v : runs[0].vertices) {
        left = std::fmin(left, v.x);
        top = std::fmin(top, v.y);
    }
    EXPECT_FLOAT_EQ(left, 68.0f);
    EXPECT_FLOAT_EQ(top, 68.0f);

    // An embedded image without a page entry draws nothing; a shape without one keeps its texture.
    EXPECT_TRUE(DrawShape(1).empty());
    runs = DrawShape(12);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].texture, ShapeNative(12));

    // The images go with the game data: the shape falls back to its texture.
    GameData_Free();
    EXPECT_EQ(ParticleShapes_GetImage(13), nullptr);
    runs = DrawShape(13);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].texture, ShapeNative(13));
}

} // namespace particle_draw_test
