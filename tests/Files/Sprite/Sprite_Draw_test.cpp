// The sprite draw operations through a capturing batch (every flushed vertex is copied; native
// textures are bare records, nothing reaches OpenGL) and recording fakes for the special kinds.
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Code/ProfilerMarks.h"
#include "Files/Graphics/TextureDraw.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Graphics_API/CommonOpenGL/Graphics.h"
#include "Files/Instance/Instance.h"
#include "Files/Sequence/Sequence.h"
#include "Files/Sprite/Sprite_Draw.h"
#include "Files/Sprite/Sprite_Kinds.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Platform/MemoryManager.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"

namespace sprite_draw_test {

namespace {

// One captured vertex. Six fields of four bytes make 24 bytes, the layout that Capture expects, so
// a field added or reordered here would make it misread the batch's memory.
struct V {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

// A function-local static, so it outlives every fixture. SetUp and TearDown both empty it, and
// Drawn empties it after each read, which keeps one draw's vertices out of the next check.
std::vector<V>& Captured() {
    static std::vector<V> vertices;
    return vertices;
}

// Stands in for the batch's native draw call. It appends to what is already captured, so several
// flushes before one read add up.
void Capture(int32_t /*type*/, int32_t count, int32_t first, const void* data, int32_t layout) {
    EXPECT_EQ(layout, 24);
    // The start is counted in vertices, not bytes: a start of 6 skips 6 x 24 = 144 bytes. That
    // holds only while V keeps the size checked above.
    const V* v = static_cast<const V*>(data) + first;
    Captured().insert(Captured().end(), v, v + count);
}

// What the recording fakes of the special kinds saw.
struct KindCall {
    std::string what;
    int32_t frame;
    float subimg; // skeleton frames
    uint32_t colour;
    // For a nine-slice call the two scales hold the target width and height in pixels, so 32 there
    // is a size and not a factor.
    float xorig, yorig, x, y, xscale, yscale, angle, alpha;
    bool originApplied;
    CInstance* current; // g_SkeletonCurrentInstance during the call
};
std::vector<KindCall>& KindCalls() {
    static std::vector<KindCall> calls;
    return calls;
}
// Makes the skeleton fake throw after it has recorded its call. TearDown switches it off again, so
// a failing test cannot pass it on.
bool g_throwFromSkeleton = false;

// The origin is recorded apart from the position, which lets a test tell whether the caller passed
// it on or dropped it. The current instance is recorded as null here whatever the global holds;
// only the skeleton fake reads it.
void FakeSWF(CSprite*, int32_t frame, uint32_t colour, float xorig, float yorig, float x, float y,
             float xscale, float yscale, float angle, float alpha) {
    KindCalls().push_back(
        {"swf", frame, 0, colour, xorig, yorig, x, y, xscale, yscale, angle, alpha, false, nullptr});
}
void FakeSVG(CSprite*, uint32_t colour, float xorig, float yorig, float x, float y, float xscale,
             float yscale, float angle, float alpha) {
    KindCalls().push_back(
        {"svg", 0, 0, colour, xorig, yorig, x, y, xscale, yscale, angle, alpha, false, nullptr});
}
// The frame arrives as a float and goes into subimg, so a fraction such as 2.5 stays visible. No
// origin is passed, hence the two zeros.
void FakeSkeleton(void*, uint32_t colour, CSprite*, float frame, float x, float y, float xscale, float yscale,
                  float angle, float alpha) {
    // The current instance must be read during the call, because the instance draws clear it again
    // before they return.
    KindCalls().push_back({"skeleton", 0, frame, colour, 0, 0, x, y, xscale, yscale, angle, alpha, false,
                           g_SkeletonCurrentInstance});
    if (g_throwFromSkeleton) throw std::runtime_error("skeleton");
}
bool FakeNineSlice(CNineSliceData*, CSprite*, int32_t frame, uint32_t colour, bool originApplied, float x,
                   float y, float width, float height, float angle, float alpha) {
    // The target size travels in the scale fields.
    KindCalls().push_back(
        {"nineslice", frame, 0, colour, 0, 0, x, y, width, height, angle, alpha, originApplied, nullptr});
    // Reports the sprite as drawn. The tests then expect no bitmap vertices beside the recorded
    // call.
    return true;
}

// A page entry: page rectangle, crop offsets and size, original size, texture.
struct Tpe {
    // Eleven 16-bit fields packed without padding. A sprite's frame pointers point straight at
    // these bytes.
    uint8_t bytes[22];
};
// Builds an entry for an uncropped frame: both offsets are 0, and the crop size and original size
// equal the page rectangle's size.
Tpe MakeTpe(int16_t x, int16_t y, int16_t w, int16_t h, int16_t texture) {
    const int16_t f[11] = {x, y, w, h, 0, 0, w, h, w, h, texture};
    Tpe t;
    for (int i = 0; i < 11; ++i) {
        // The low byte comes first. Texture 999 is 0x03E7 and is stored as E7 03; the cast to
        // unsigned keeps the shift well defined for negative values.
        t.bytes[2 * i] = uint8_t(uint16_t(f[i]) & 0xFF);
        t.bytes[2 * i + 1] = uint8_t(uint16_t(f[i]) >> 8);
    }
    return t;
}

// Eight frames of 16 pixels side by side. DrawnFrame needs the same width to turn a texture
// coordinate back into a frame number.
constexpr float kPageWidth = 128.0f;

// Replaces the batch's draw call, the special kinds' functions, the culling planes and the world
// matrix. All of these are globals, so whatever SetUp changes must also be put back in TearDown,
// or later tests in the same process would see it.
class SpriteDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        GR_Texture_ClearTable();
        GR_Draw_ResetState();
        g_CornerIdsEnabled = false;
        g_BatchCalls = BatchCalls{Capture};
        Captured().clear();
        KindCalls().clear();
        // Saved before the fakes go in; the other way round, TearDown would reinstall the fakes.
        m_savedKinds = g_SpriteKindCalls;
        g_SpriteKindCalls.drawSWFFrame = &FakeSWF;
        g_SpriteKindCalls.drawSVG = &FakeSVG;
        g_SpriteKindCalls.drawSkeleton = &FakeSkeleton;
        g_SpriteKindCalls.drawNineSlice = &FakeNineSlice;
        m_native = new GLTexture();
        // The page is registered as 128 x 16, so frame i begins at u = i / 8. The index returned
        // here goes into each page entry below.
        m_texture = GR_Texture_WrapNative(m_native, int32_t(kPageWidth), 16);
        m_savedCull = g_SpriteCullEnabled;
        memcpy(m_savedPlanes, g_FrustumPlanes, sizeof m_savedPlanes);
        memcpy(m_savedWorld, g_GraphicsDevice.matrices[MATRIX_WORLD], sizeof m_savedWorld);
        m_savedDirty = g_GraphicsDevice.frustumDirty;
        SetWorld(1.0f);
        // The view of a 640 x 480 room: left, right, top, bottom, near, far.
        const float planes[6][4] = {{1, 0, 0, 0},    {-1, 0, 0, 640}, {0, 1, 0, 0},
                                    {0, -1, 0, 480}, {0, 0, 1, 1e6f}, {0, 0, -1, 1e6f}};
        // Each row is a plane (a, b, c, d) whose visible side has ax + by + cz + d at 0 or above.
        // The second row gives 640 - x, so x = 650 lies 10 behind the right edge.
        memcpy(g_FrustumPlanes, planes, sizeof planes);
        g_GraphicsDevice.frustumDirty = false;
        g_SpriteCullEnabled = true;
        g_DrawDepth = 0.0f;
        // All eight entries are built for every test, however many frames its sprite uses. The
        // texture index has to fit the entry's 16-bit field.
        for (int i = 0; i < 8; ++i) m_tpes[i] = MakeTpe(int16_t(16 * i), 0, 16, 16, int16_t(m_texture));
    }
    // The order matters at the start: the batch is flushed while Capture is still installed, so
    // leftover vertices end up in the vector and not in the real draw call. The vector is emptied
    // last for the same reason.
    void TearDown() override {
        Sprite_ResetTable();
        Graphics::FlushBatch();
        Batch_ResetCalls();
        g_SpriteKindCalls = m_savedKinds;
        g_SpriteCullEnabled = m_savedCull;
        memcpy(g_FrustumPlanes, m_savedPlanes, sizeof m_savedPlanes);
        memcpy(g_GraphicsDevice.matrices[MATRIX_WORLD], m_savedWorld, sizeof m_savedWorld);
        g_GraphicsDevice.frustumDirty = m_savedDirty;
        g_throwFromSkeleton = false;
        g_SkeletonCurrentInstance = nullptr;
        GR_Texture_FreeAll();
        Captured().clear();
    }
    // Writes a pure scale about the room's origin, without translation. Depth keeps a scale of 1,
    // so only x and y move against the planes.
    void SetWorld(float scale) {
        float* m = g_GraphicsDevice.matrices[MATRIX_WORLD];
        memset(m, 0, 16 * sizeof(float));
        m[0] = m[5] = scale;
        m[10] = m[15] = 1.0f;
    }
    // A 16 x 16 sprite of `frames` frames (frame i at page x 16 i), named "spr".
    CSprite* MakeSprite(int32_t frames, int32_t kind = SPRITE_KIND_BITMAP) {
        const int32_t index = Sprite_AddEmpty();
        CSprite* s = Sprite_Get(index);
        s->m_pName = "spr"; // the table's own name stays in the table
        s->m_kind = kind;
        s->m_width = 16;
        s->m_height = 16;
        s->m_frameCount = frames;
        if (frames > 0) {
            // The array is zeroed, so a frame past the eighth would stay null. The sprite owns the
            // array but not the entries in it, which belong to the fixture.
            s->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(uint64_t(frames) * sizeof(uint8_t*)));
            s->m_ownsFrameArray = true;
            for (int32_t i = 0; i < frames && i < 8; ++i) s->m_ppFrames[i] = m_tpes[i].bytes;
        }
        // Needs the size set above. Tests that change the origin or size afterwards do not call it
        // again, so they keep the radius of a 16 x 16 sprite with its origin at (0, 0).
        s->ComputeRadius();
        return s;
    }
    // Flushes first, since vertices still waiting in the batch have not reached Capture yet. The
    // list is emptied on the way out, so each call returns just what was drawn since the previous
    // one.
    std::vector<V> Drawn() {
        Graphics::FlushBatch();
        std::vector<V> all = Captured();
        Captured().clear();
        return all;
    }
    // The frame a single drawn quad shows, from its left texture coordinate.
    int32_t DrawnFrame() {
        const std::vector<V> v = Drawn();
        // One quad is two triangles, thus 6 vertices. Any other count fails the test and returns
        // -1, which matches no expected frame.
        if (v.size() != 6) {
            ADD_FAILURE() << v.size() << " vertices";
            return -1;
        }
        float u = v[0].u;
        // The smallest u is the quad's left edge whatever the vertex order. For frame 3 it is 48 /
        // 128 = 0.375, and 0.375 x 128 / 16 = 3; rounding absorbs small float errors.
        for (const V& p : v) u = std::min(u, p.u);
        return int32_t(std::lround(u * kPageWidth / 16.0f));
    }

    GLTexture* m_native = nullptr;
    int32_t m_texture = -1;
    // Sprites hold pointers into this array, so it must outlive them. TearDown empties the sprite
    // table while the fixture still exists.
    Tpe m_tpes[8];
    SpriteKindCalls m_savedKinds{}; // the installed table, put back after the fakes
    bool m_savedCull = false;
    bool m_savedDirty = false;
    float m_savedPlanes[6][4];
    float m_savedWorld[16];
};

TEST_F(SpriteDrawTest, TheFrameIsTheFlooredSubimageWrappedIntoTheFrames) {
    struct Case {
        float subimg;
        int32_t frame;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // With four frames, 4.7 floors to 4 and wraps to 0, while -0.5 floors to -1 and wraps to 3;
    // truncation would give 0 there. NaN and the infinities have no floor to wrap and give frame
    // 0. 16777218 is 2^24 + 2, still exact as a float, and leaves 2.
    const Case cases[] = {{0.0f, 0},  {1.0f, 1},  {-1.0f, 3},  {4.7f, 0},          {-0.5f, 3},
                          {7.99f, 3}, {-4.0f, 0}, {-5.0f, 3},  {std::nanf(""), 0}, {inf, 0},
                          {-inf, 0},  {1e30f, 0}, {-1e30f, 0}, {16777218.0f, 2},   {-3e9f, 0}};
    CSprite* s = MakeSprite(4);
    // Four operations share one table, so they must agree on the wrapping. Each draw is read back
    // at once, because DrawnFrame accepts a single quad only.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subimg);
        s->Draw(0xFFFFFF, c.subimg, 100, 100, 1, 1, 0, 1);
        EXPECT_EQ(DrawnFrame(), c.frame);
        s->DrawSimple(c.subimg, 100, 100);
        EXPECT_EQ(DrawnFrame(), c.frame);
        // The part covers the whole 16 x 16 frame, so its left edge is still the frame's own and
        // DrawnFrame can read it.
        s->DrawPart(0xFFFFFF, c.subimg, 0, 0, 16, 16, 100, 100, 1, 1, 1);
        EXPECT_EQ(DrawnFrame(), c.frame);
        s->DrawStretched(0xFFFFFF, c.subimg, 100, 100, 16, 16, 1);
        EXPECT_EQ(DrawnFrame(), c.frame);
    }
}

TEST_F(SpriteDrawTest, ANegativeSubimageOfASequenceSpriteAndAFramelessSpriteDrawNothing) {
    RecordingSlot console(g_MainConsole);
    CSprite* s = MakeSprite(4);
    // The attached sequence is what turns a negative subimage into no draw at all. Without it, -1
    // would wrap to the last frame, as the frame table test shows.
    s->m_pSequence = new CSequence();
    s->Draw(0xFFFFFF, -1.0f, 100, 100, 1, 1, 0, 1);
    // Already -0.5 counts as negative; the test does not wait for a whole frame below zero.
    s->DrawSimple(-0.5f, 100, 100);
    s->DrawStretched(0xFFFFFF, -1.0f, 100, 100, 16, 16, 1);
    s->DrawPart(0xFFFFFF, -1.0f, 0, 0, 16, 16, 100, 100, 1, 1, 1);
    s->DrawGeneral(0, 0, 0, 0, -1.0f, 0, 0, 16, 16, 100, 100, 1, 1, 0, 1);
    s->DrawPos(0xFFFFFF, -1.0f, 0, 0, 16, 0, 16, 16, 0, 16, 1);
    s->DrawTiled(false, false, 0xFFFFFF, -1.0f, 100, 100, 1, 1, 0, 0, 640, 480, 1);
    EXPECT_TRUE(Drawn().empty());
    // The instance draw skips that test.
    CInstance instance(100, 100, 100001, -1, false);
    instance.m_imageIndex = -1.0f;
    s->DrawInstance(&instance);
    // The index -1 wraps to 4 - 1 = 3, although the sprite still has its sequence.
    EXPECT_EQ(DrawnFrame(), 3);
    s->DrawInstanceSimple(&instance);
    EXPECT_EQ(DrawnFrame(), 3);
    // No frames.
    CSprite* empty = MakeSprite(0);
    empty->Draw(0xFFFFFF, 0, 100, 100, 1, 1, 0, 1);
    empty->DrawSimple(0, 100, 100);
    empty->DrawInstance(&instance);
    empty->DrawInstanceSimple(&instance);
    empty->DrawStretched(0xFFFFFF, 0, 100, 100, 16, 16, 1);
    empty->DrawTiled(true, true, 0xFFFFFF, 0, 100, 100, 1, 1, 0, 0, 640, 480, 1);
    // A kind above 3 has no frames.
    CSprite* unknown = MakeSprite(0, 5);
    unknown->Draw(0xFFFFFF, 0, 100, 100, 1, 1, 0, 1);
    EXPECT_TRUE(Drawn().empty());
    // None of these cases is an error: they draw nothing and also write nothing to the console,
    // unlike a missing page entry.
    EXPECT_EQ(console.Text(), "");
}

TEST_F(SpriteDrawTest, AnOffScreenSpriteIsCulledWhileCullingIsOn) {
    CSprite* s = MakeSprite(1);
    // At x = -200 the sprite is far beyond the left plane, even with its radius of 23 added. The
    // two instance draws take this position from the instance.
    CInstance instance(-200, 100, 100001, -1, false);
    struct Op {
        const char* what;
        std::function<void()> draw;
    };
    const std::vector<Op> ops = {
        {"Draw", [&] { s->Draw(0xFFFFFF, 0, -200, 100, 1, 1, 0, 1); }},
        {"DrawSimple", [&] { s->DrawSimple(0, -200, 100); }},
        {"DrawInstance", [&] { s->DrawInstance(&instance); }},
        {"DrawInstanceSimple", [&] { s->DrawInstanceSimple(&instance); }},
        {"DrawGeneral", [&] { s->DrawGeneral(0, 0, 0, 0, 0, 0, 0, 16, 16, -200, 100, 1, 1, 0, 1); }},
    };
    // Each operation runs twice with the same arguments. The second run, with culling off, proves
    // that the first was empty because of culling and not because the draw itself failed.
    for (const Op& op : ops) {
        SCOPED_TRACE(op.what);
        g_SpriteCullEnabled = true;
        op.draw();
        EXPECT_TRUE(Drawn().empty());
        g_SpriteCullEnabled = false;
        op.draw();
        EXPECT_EQ(Drawn().size(), 6u);
    }
    // The parts that are not culled draw off screen too.
    g_SpriteCullEnabled = true;
    s->DrawStretched(0xFFFFFF, 0, -200, 100, 16, 16, 1);
    EXPECT_EQ(Drawn().size(), 6u);
    s->DrawPart(0xFFFFFF, 0, 0, 0, 16, 16, -200, 100, 1, 1, 1);
    EXPECT_EQ(Drawn().size(), 6u);
}

TEST_F(SpriteDrawTest, TheCullingSphereGrowsWithTheScaleAndTheWorldMatrix) {
    CSprite* s = MakeSprite(1); // origin (0, 0): radius 23
    // The farthest corner from the origin is sqrt(16 x 16 + 16 x 16) = 22.6 away, rounded up to
    // 23. The cases below are chosen around that number.
    ASSERT_EQ(s->m_radius, 23);
    struct Case {
        const char* what;
        float x, scale, world;
        bool drawn;
    };
    // The left plane keeps a sphere while x + radius is not below 0: -22 + 23 = 1 draws and -24 +
    // 23 = -1 does not. At scale 2 the radius is 46, so -44 draws and -48 does not. The pixels
    // themselves may lie wholly off screen and still be drawn, since the sphere is larger than the
    // sprite.
    const Case cases[] = {
        {"just inside the radius", -22.0f, 1.0f, 1.0f, true},
        {"just outside the radius", -24.0f, 1.0f, 1.0f, false},
        {"scaled by 2", -44.0f, 2.0f, 1.0f, true},
        {"a negative scale counts by its size", -44.0f, -2.0f, 1.0f, true},
        {"scaled by 2, further", -48.0f, 2.0f, 1.0f, false},
        // The world matrix moves the centre to -44 and doubles the radius.
        {"a world scale of 2", -22.0f, 1.0f, 2.0f, true},
        {"a world scale of 2, further", -24.0f, 1.0f, 2.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetWorld(c.world);
        // Only the x scale varies and the y scale stays 1, so enlarging one axis is enough to
        // enlarge the sphere.
        s->Draw(0xFFFFFF, 0, c.x, 100, c.scale, 1, 0, 1);
        EXPECT_EQ(Drawn().size(), c.drawn ? 6u : 0u);
    }
}

TEST_F(SpriteDrawTest, TheGeneralDrawCullsWithItsOwnBox) {
    CSprite* s = MakeSprite(1);
    // A 4 x 4 part (radius 2.83 about its centre): its box alone decides, not the sprite's radius.
    s->DrawGeneral(0, 0, 0, 0, 0, 0, 0, 4, 4, -6, 100, 1, 1, 0, 1);
    // The part's centre is at -6 + 2 = -4, and -4 + 2.83 is below 0. With the sprite's radius of
    // 23 it would have been drawn.
    EXPECT_TRUE(Drawn().empty());
    s->DrawGeneral(0, 0, 0, 0, 0, 0, 0, 4, 4, -4, 100, 1, 1, 0, 1);
    // Here the centre is at -2, and -2 + 2.83 = 0.83 reaches the visible side.
    EXPECT_EQ(Drawn().size(), 6u);
    // Turned by 180 degrees about its top-left corner the part lies left of x.
    s->DrawGeneral(0, 0, 0, 0, 0, 0, 0, 4, 4, -1.5f, 100, 1, 1, 180, 1);
    // The turn moves the centre from 0.5 to -1.5 - 2 = -3.5, out of reach for a radius of 2.83.
    // The same call without the angle draws, so the box must be rotated before it is tested.
    EXPECT_TRUE(Drawn().empty());
    s->DrawGeneral(0, 0, 0, 0, 0, 0, 0, 4, 4, -1.5f, 100, 1, 1, 0, 1);
    EXPECT_EQ(Drawn().size(), 6u);
}

TEST_F(SpriteDrawTest, SkeletonSpritesAreNeverCulled) {
    CSprite* s = MakeSprite(0, SPRITE_KIND_SKELETON);
    // Set by hand because MakeSprite was asked for no frames: a skeleton sprite has a frame count
    // but no page entries.
    s->m_frameCount = SPRITE_SKELETON_FRAMES;
    s->Draw(0xFFFFFF, 2.5f, -5000, -5000, 1, 1, 0, 1);
    s->DrawSimple(2.5f, -5000, -5000);
    ASSERT_EQ(KindCalls().size(), 2u);
    // The fraction survives: a skeleton takes the subimage as it is, without the flooring that
    // bitmap frames get.
    EXPECT_EQ(KindCalls()[0].subimg, 2.5f);
    EXPECT_EQ(KindCalls()[0].x, -5000.0f);
}

TEST_F(SpriteDrawTest, AtNinetyDegreesASpriteExtendsUpwardsFromItsPosition) {
    CSprite* s = MakeSprite(1);
    s->Draw(0xFFFFFF, 0, 100, 100, 1, 1, 90, 1);
    const std::vector<V> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // Extremes of all six vertices, so the check of the covered area does not depend on the order
    // of the corners.
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    for (const V& p : v) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    // Angles turn counter-clockwise on a screen whose y grows downwards. The 16 pixels of width
    // therefore run up from y = 100 to 84, and the 16 of height run right from x = 100 to 116.
    EXPECT_NEAR(minX, 100.0f, 1e-3);
    EXPECT_NEAR(maxX, 116.0f, 1e-3);
    EXPECT_NEAR(minY, 84.0f, 1e-3);
    EXPECT_NEAR(maxY, 100.0f, 1e-3);
    // The frame's top-left corner stays at the position; its top-right corner went up.
    EXPECT_NEAR(v[0].x, 100.0f, 1e-3);
    EXPECT_NEAR(v[0].y, 100.0f, 1e-3);
    EXPECT_NEAR(v[1].x, 100.0f, 1e-3);
    EXPECT_NEAR(v[1].y, 84.0f, 1e-3);
}

TEST_F(SpriteDrawTest, StretchedDrawsScaleToTheSizeAndRefuseEmptySizes) {
    CSprite* s = MakeSprite(1);
    s->m_xOrigin = 8; // ignored: (x, y) is the top-left corner
    struct Case {
        float w, h;
        bool drawn;
    };
    // NaN is listed because every ordered comparison with it is false, so a plain test for sizes
    // at or below zero would let it through. A single zero or negative side is enough to refuse
    // the draw.
    const Case cases[] = {{32, 8, true}, {0, 8, false},  {-5, 8, false},
                          {8, 0, false}, {8, -1, false}, {std::nanf(""), 8, false},
                          {1, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        s->DrawStretched(0xFFFFFF, 0, 50, 60, c.w, c.h, 1);
        const std::vector<V> v = Drawn();
        if (!c.drawn) {
            EXPECT_TRUE(v.empty());
            continue;
        }
        ASSERT_EQ(v.size(), 6u);
        EXPECT_NEAR(v[0].x, 50.0f, 1e-4);
        EXPECT_NEAR(v[0].y, 60.0f, 1e-4);
        // The third vertex is the corner opposite the first. For 32 x 8 it lies at (82, 68),
        // whatever the frame's own 16 x 16 size.
        EXPECT_NEAR(v[2].x, 50.0f + c.w, 1e-4);
        EXPECT_NEAR(v[2].y, 60.0f + c.h, 1e-4);
    }
}

TEST_F(SpriteDrawTest, AMissingPageEntryIsReportedOncePerDraw) {
    RecordingSlot console(g_MainConsole);
    CSprite* s = MakeSprite(2);
    // Just the second frame loses its entry, and every draw below asks for subimage 1. The sprite
    // still has two frames, so this is a missing page and not a frameless sprite.
    s->m_ppFrames[1] = nullptr;
    CInstance instance(100, 100, 100001, -1, false);
    instance.m_imageIndex = 1.0f;
    s->Draw(0xFFFFFF, 1, 100, 100, 1, 1, 0, 1);
    s->DrawInstance(&instance);
    s->DrawSimple(1, 100, 100);
    s->DrawInstanceSimple(&instance);
    s->DrawPos(0xFFFFFF, 1, 0, 0, 16, 0, 16, 16, 0, 16, 1);
    s->DrawStretched(0xFFFFFF, 1, 100, 100, 16, 16, 1);
    s->DrawPart(0xFFFFFF, 1, 0, 0, 16, 16, 100, 100, 1, 1, 1);
    s->DrawGeneral(0, 0, 0, 0, 1, 0, 0, 16, 16, 100, 100, 1, 1, 0, 1);
    s->DrawTiled(true, false, 0xFFFFFF, 1, 100, 100, 1, 1, 0, 0, 640, 480, 1);
    EXPECT_EQ(console.Count("Error: Texture page for spr is not loaded\n"), 9u);
    // The total equals the count of the expected message, so nothing else was written: nine draws,
    // nine lines.
    EXPECT_EQ(console.Writes().size(), 9u);
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(SpriteDrawTest, EachOperationNamesItsOwnFailure) {
    CInstance instance(100, 100, 100001, -1, false);
    struct Op {
        const char* entryMessage;   // frames from page entries whose texture does not exist
        const char* textureMessage; // frames that are textures of the sprite's own, which do not exist
        std::function<void(CSprite*)> draw;
    };
    // The number in brackets identifies the operation and the kind of frame that failed; Draw
    // alone uses one unnumbered text for both kinds. Scripts' output can only be traced back to a
    // call while these numbers stay distinct.
    const std::vector<Op> ops = {
        {"Error attempting to draw sprite spr\n", "Error attempting to draw sprite spr\n",
         [](CSprite* s) { s->Draw(0xFFFFFF, 0, 100, 100, 1, 1, 0, 1); }},
        {"Error attempting to draw sprite (3) spr\n", "Error attempting to draw sprite (4) spr\n",
         [&](CSprite* s) { s->DrawInstance(&instance); }},
        {"Error attempting to draw sprite (5) spr\n", nullptr,
         [](CSprite* s) { s->DrawPos(0xFFFFFF, 0, 0, 0, 16, 0, 16, 16, 0, 16, 1); }},
        {"Error attempting to draw sprite (7) spr\n", "Error attempting to draw sprite (6) spr\n",
         [](CSprite* s) { s->DrawSimple(0, 100, 100); }},
        {"Error attempting to draw sprite (9) spr\n", "Error attempting to draw sprite (8) spr\n",
         [&](CSprite* s) { s->DrawInstanceSimple(&instance); }},
        {"Error attempting to draw sprite (10) spr\n", "Error attempting to draw sprite (11) spr\n",
         [](CSprite* s) { s->DrawStretched(0xFFFFFF, 0, 100, 100, 16, 16, 1); }},
        {"Error attempting to draw sprite (12) spr\n", "Error attempting to draw sprite (13) spr\n",
         [](CSprite* s) { s->DrawPart(0xFFFFFF, 0, 0, 0, 16, 16, 100, 100, 1, 1, 1); }},
        {"Error attempting to draw sprite (14) spr\n", "Error attempting to draw sprite (15) spr\n",
         [](CSprite* s) { s->DrawGeneral(0, 0, 0, 0, 0, 0, 0, 16, 16, 100, 100, 1, 1, 0, 1); }},
        {"Error attempting to draw sprite (16) spr\n", "Error attempting to draw sprite (17) spr\n",
         [](CSprite* s) { s->DrawTiled(true, true, 0xFFFFFF, 0, 100, 100, 1, 1, 0, 0, 640, 480, 1); }},
    };
    CSprite* entries = MakeSprite(1);
    // The entry itself is present and readable, so the draws get past the missing-page check and
    // fail later, at the texture.
    Tpe orphan = MakeTpe(0, 0, 16, 16, 999); // names no texture, and there is no fallback
    entries->m_ppFrames[0] = orphan.bytes;
    CSprite* textures = MakeSprite(0);
    textures->m_frameCount = 1;
    // A texture count with an array of indices makes the frames textures of the sprite's own,
    // without page entries. The index -1 names no texture.
    textures->m_textureCount = 1;
    textures->m_pTextures = static_cast<int32_t*>(QX_MALLOC(sizeof(int32_t)));
    textures->m_pTextures[0] = -1;
    for (const Op& op : ops) {
        SCOPED_TRACE(op.entryMessage);
        {
            // Each half gets its own recorder, so the text compared holds the output of one draw
            // only and a second message would fail the check.
            RecordingSlot console(g_MainConsole);
            op.draw(entries);
            EXPECT_EQ(console.Text(), op.entryMessage);
        }
        {
            RecordingSlot console(g_MainConsole);
            op.draw(textures);
            // DrawPos has no message for this kind of sprite, so a null entry means that the
            // console must stay silent.
            EXPECT_EQ(console.Text(), op.textureMessage != nullptr ? op.textureMessage : "");
        }
        EXPECT_TRUE(Drawn().empty());
    }
}

TEST_F(SpriteDrawTest, NineSliceSpritesAreRefusedByThePartDrawsAndSentToTheirCellsOtherwise) {
    CSprite* s = MakeSprite(2);
    s->m_xOrigin = 3;
    s->m_yOrigin = 4;
    auto* settings = new CNineSliceData();
    settings->m_enabled = true;
    // The sprite keeps this very object and not a copy: clearing the flag through the same pointer
    // at the end of the test changes how it draws.
    s->SetNineSlice(settings);
    const std::vector<std::function<void()>> refused = {
        [&] { s->DrawPos(0xFFFFFF, 0, 0, 0, 16, 0, 16, 16, 0, 16, 1); },
        [&] { s->DrawPart(0xFFFFFF, 0, 0, 0, 16, 16, 100, 100, 1, 1, 1); },
        [&] { s->DrawGeneral(0, 0, 0, 0, 0, 0, 0, 16, 16, 100, 100, 1, 1, 0, 1); },
        [&] { s->DrawTiled(true, true, 0xFFFFFF, 0, 100, 100, 1, 1, 0, 0, 640, 480, 1); },
    };
    for (const auto& draw : refused) {
        // A refusal is a script error and not a silent skip, so the call has to be caught. An
        // empty result would mean that the draw went through.
        const std::optional<std::string> error = CaptureScriptError(draw);
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(
            error->find("This function can't be used to draw sprites that have nine-slice drawing enabled"),
            std::string::npos)
            << *error;
    }
    EXPECT_TRUE(Drawn().empty());
    EXPECT_TRUE(KindCalls().empty());

    // Subimage 3 of two frames wraps to 1, and the scales 2 and 3 become a target of 32 x 48
    // pixels.
    s->Draw(0x123456, 3, 10, 20, 2, 3, 45, 0.5f);
    s->DrawSimple(1, 10, 20);
    s->DrawStretched(0x00FF00, 0, 10, 20, 40, 50, 0.25f);
    EXPECT_TRUE(Drawn().empty());
    ASSERT_EQ(KindCalls().size(), 3u);
    const KindCall& full = KindCalls()[0];
    EXPECT_EQ(full.frame, 1);
    EXPECT_EQ(full.colour, 0x123456u);
    EXPECT_TRUE(full.originApplied);
    EXPECT_EQ(full.xscale, 32.0f); // target width
    EXPECT_EQ(full.yscale, 48.0f);
    EXPECT_EQ(full.angle, 45.0f); // degrees
    EXPECT_EQ(full.alpha, 0.5f);
    const KindCall& simple = KindCalls()[1];
    // The simple draw has no colour, scale or angle of its own, so it passes white with all 32
    // bits set, the natural size, no rotation and full alpha.
    EXPECT_EQ(simple.colour, 0xFFFFFFFFu);
    EXPECT_EQ(simple.xscale, 16.0f);
    EXPECT_EQ(simple.angle, 0.0f);
    EXPECT_EQ(simple.alpha, 1.0f);
    const KindCall& stretched = KindCalls()[2];
    // A stretched draw treats (x, y) as the top-left corner, so the origin of (3, 4) must not be
    // subtracted.
    EXPECT_FALSE(stretched.originApplied);
    EXPECT_EQ(stretched.xscale, 40.0f);
    EXPECT_EQ(stretched.yscale, 50.0f);
    // Disabled settings draw the bitmap.
    settings->m_enabled = false;
    s->DrawPart(0xFFFFFF, 0, 0, 0, 16, 16, 100, 100, 1, 1, 1);
    EXPECT_EQ(Drawn().size(), 6u);
}

TEST_F(SpriteDrawTest, TheVectorKindsGoToTheirDrawingAndDrawNoPartOrGeneralCopy) {
    CSprite* swf = MakeSprite(3, SPRITE_KIND_VECTOR);
    swf->m_xOrigin = 2;
    swf->m_yOrigin = 5;
    CSprite* svg = MakeSprite(1, SPRITE_KIND_VECTOR_SHAPE);
    swf->Draw(0xABCDEF, -1, 10, 20, 2, 3, 30, 0.5f);
    svg->Draw(0xABCDEF, 0, 10, 20, 2, 3, 30, 0.5f);
    swf->DrawSimple(4, 10, 20);
    swf->DrawStretched(0xFF, -1.5f, 10, 20, 32, 8, 1);
    svg->DrawStretched(0xFF, 0, 10, 20, 32, 8, 1);
    swf->DrawPart(0xFF, 0, 0, 0, 4, 4, 10, 20, 1, 1, 1);
    svg->DrawGeneral(0, 0, 0, 0, 0, 0, 0, 4, 4, 10, 20, 1, 1, 0, 1);
    // Seven draws but five calls: DrawPart and DrawGeneral return for these kinds without reaching
    // the drawing functions.
    ASSERT_EQ(KindCalls().size(), 5u);
    const KindCall& a = KindCalls()[0];
    EXPECT_EQ(a.what, "swf");
    // Subimage -1 of three frames wraps to 2. The simple draw's 4 wraps to 1 in the same way.
    EXPECT_EQ(a.frame, 2);
    EXPECT_EQ(a.xorig, 2.0f);
    EXPECT_EQ(a.yorig, 5.0f);
    EXPECT_EQ(a.angle, 30.0f);
    EXPECT_EQ(KindCalls()[1].what, "svg");
    EXPECT_EQ(KindCalls()[2].frame, 1);
    EXPECT_EQ(KindCalls()[2].colour, 0xFFFFFFFFu);
    // Stretched: the subimage truncated towards zero, the origin dropped, scale size / frame size.
    const KindCall& st = KindCalls()[3];
    // Unlike the full draw, this path does not wrap: -1.5 becomes -1 and is handed on as a
    // negative frame. The scales are 32 / 16 = 2 and 8 / 16 = 0.5.
    EXPECT_EQ(st.frame, -1);
    EXPECT_EQ(st.xorig, 0.0f);
    EXPECT_EQ(st.xscale, 2.0f);
    EXPECT_EQ(st.yscale, 0.5f);
    EXPECT_EQ(KindCalls()[4].what, "svg");
    // The corner draw takes the page entries whatever the kind.
    swf->DrawPos(0xFFFFFF, 0, 0, 0, 16, 0, 16, 16, 0, 16, 1);
    // This works because MakeSprite gave the vector sprite page entries as well; a real quad is
    // drawn and no kind function is called.
    EXPECT_EQ(Drawn().size(), 6u);
}

TEST_F(SpriteDrawTest, VectorTilingUsesThePositiveTileSizeAndWrapsTheOriginShift) {
    CSprite* s = MakeSprite(1, SPRITE_KIND_VECTOR);
    s->m_width = 10;
    s->m_height = 8;
    s->m_xOrigin = 3;
    s->m_yOrigin = 2;
    s->DrawTiled(true, false, 0xFFFFFF, 0, 25, 40, -1, 1, 0, 0, 30, 100, 1);
    // W = 10; ox = -3 + 10 = 7; sx = 25 - 0 - 7 = 18 wraps to 8; x0 = 0 + 7 + 8 - 10 = 5; four columns.
    // Not tiled vertically: top 0, oy 2, sy = 38 wraps to 6; y0 = 0 + 2 + 6 - 8 = 0.
    ASSERT_EQ(KindCalls().size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(KindCalls()[i].x, 5.0f + 10.0f * float(i));
        EXPECT_FLOAT_EQ(KindCalls()[i].y, 0.0f);
        // The negative scale is used by its size for the spacing of the columns, yet it reaches
        // the drawing with its sign, so each tile is still mirrored.
        EXPECT_EQ(KindCalls()[i].xscale, -1.0f);
        EXPECT_EQ(KindCalls()[i].angle, 0.0f);
        EXPECT_EQ(KindCalls()[i].xorig, 3.0f);
    }
    KindCalls().clear();
    s->m_kind = SPRITE_KIND_VECTOR_SHAPE;
    s->DrawTiled(true, true, 0xFFFFFF, 0, 3, 2, 1, 1, 0, 0, 20, 16, 1);
    // ox = 3, sx = 0 stays; x0 = 3; columns 3; oy 2, sy 0; rows 3.
    ASSERT_EQ(KindCalls().size(), 9u);
    EXPECT_EQ(KindCalls()[0].what, "svg");
    EXPECT_FLOAT_EQ(KindCalls()[0].x, 3.0f);
    EXPECT_FLOAT_EQ(KindCalls()[0].y, 2.0f);
    EXPECT_FLOAT_EQ(KindCalls()[8].x, 23.0f);
    EXPECT_FLOAT_EQ(KindCalls()[8].y, 18.0f);
    KindCalls().clear();
    // Three inputs that must end without a loop: a tile of zero width, a NaN area, and tiles so
    // small against the area that the column count would be astronomically large.
    s->DrawTiled(true, true, 0xFFFFFF, 0, 3, 2, 0, 1, 0, 0, 20, 16, 1);
    s->DrawTiled(true, true, 0xFFFFFF, 0, 3, 2, 1, 1, 0, 0, std::nanf(""), 16, 1);
    s->DrawTiled(true, true, 0xFFFFFF, 0, 3, 2, 1e-30f, 1e-30f, 0, 0, 1e30f, 1e30f, 1);
    EXPECT_TRUE(KindCalls().empty());
}

TEST_F(SpriteDrawTest, ASkeletonInstanceDrawUsesTheUnwrappedPositionOnceAndSetsTheCurrentInstance) {
    CSprite* s = MakeSprite(0, SPRITE_KIND_SKELETON);
    s->m_frameCount = SPRITE_SKELETON_FRAMES;
    // Far outside the view on purpose: the instance draws of a skeleton have to get through
    // without culling too.
    CInstance instance(-3000, 70, 100001, -1, false);
    instance.m_imageIndex = 1.5f;
    instance.m_wrappedFrames = 20.0f;
    instance.m_imageXScale = 2.0f;
    instance.m_imageBlend = 0x00FF00;
    s->DrawInstance(&instance);
    s->DrawInstance(&instance);
    s->DrawInstanceSimple(&instance);
    ASSERT_EQ(KindCalls().size(), 3u);
    // The index of 1.5 plus the 20 wrapped frames. The draw then sets those frames back to 0, so
    // the second draw gets 1.5 alone.
    EXPECT_EQ(KindCalls()[0].subimg, 21.5f);
    EXPECT_EQ(KindCalls()[0].current, &instance);
    EXPECT_EQ(KindCalls()[0].xscale, 2.0f);
    EXPECT_EQ(KindCalls()[0].colour, 0x00FF00u);
    EXPECT_EQ(KindCalls()[1].subimg, 1.5f);
    EXPECT_EQ(KindCalls()[2].current, &instance);
    // The simple draw ignores the instance's scale and blend but still makes it the current
    // instance.
    EXPECT_EQ(KindCalls()[2].xscale, 1.0f);
    EXPECT_EQ(KindCalls()[2].colour, 0xFFFFFFFFu);
    EXPECT_EQ(instance.m_wrappedFrames, 0.0f);
    EXPECT_EQ(g_SkeletonCurrentInstance, nullptr);
    // The plain draws leave the current instance alone.
    s->Draw(0xFFFFFF, 1, 0, 0, 1, 1, 0, 1);
    EXPECT_EQ(KindCalls()[3].current, nullptr);
    // A draw that throws still clears it.
    g_throwFromSkeleton = true;
    // The exception must reach the caller, and the global must be null by then; otherwise it would
    // go on pointing at this instance after its lifetime ended.
    EXPECT_THROW(s->DrawInstance(&instance), std::runtime_error);
    EXPECT_EQ(g_SkeletonCurrentInstance, nullptr);
    EXPECT_THROW(s->DrawInstanceSimple(&instance), std::runtime_error);
    EXPECT_EQ(g_SkeletonCurrentInstance, nullptr);
}

TEST_F(SpriteDrawTest, TheFullAndSimpleDrawsOpenTheirProfilerMarks) {
    CSprite* s = MakeSprite(1);
    CInstance instance(100, 100, 100001, -1, false);
    // The totals accumulate, so marks left by earlier tests must go before the counts below mean
    // anything.
    Profiler_ClearMarks();
    const bool saved = g_ProfilerEnabled;
    g_ProfilerEnabled = true;
    s->Draw(0xFFFFFF, 0, 100, 100, 1, 1, 0, 1);
    s->DrawInstance(&instance);
    s->Draw(0xFFFFFF, 0, -500, 100, 1, 1, 0, 1); // culled: the mark still closes
    s->DrawSimple(0, 100, 100);
    s->DrawInstanceSimple(&instance);
    s->DrawStretched(0xFFFFFF, 0, 100, 100, 16, 16, 1); // no mark
    // Restored before the checks, so the profiler does not stay on whatever they find.
    g_ProfilerEnabled = saved;
    // Draw, DrawInstance and the culled Draw make three, which shows that the mark opens before
    // the culling test.
    EXPECT_EQ(Profiler_GetTotals(PROFILER_FRAME_PHASES, PROFILER_PHASE_SPRITE_DRAW).calls, 3);
    EXPECT_EQ(Profiler_GetTotals(PROFILER_FRAME_PHASES, PROFILER_PHASE_SPRITE_DRAW_SIMPLE).calls, 2);
    // A depth of 0 means that every opened mark was closed, also on the path that returns early.
    EXPECT_EQ(Profiler_Depth(), 0);
    Profiler_ClearMarks();
}

TEST(FrustumSphere, TheSphereIsInvisibleOnlyWhollyBehindAPlane) {
    // A box from 0 to 10 in x and y and from -1 to 1 in z, passed as an argument, so this test
    // needs neither the fixture nor the global planes.
    const float planes[6][4] = {{1, 0, 0, 0},   {-1, 0, 0, 10}, {0, 1, 0, 0},
                                {0, -1, 0, 10}, {0, 0, 1, 1},   {0, 0, -1, 1}};
    EXPECT_TRUE(Frustum_SphereVisible(&planes[0][0], 5, 5, 0, 0));
    // Exactly touching counts as visible: the distance is -1 with a radius of 1. At -1.5 the whole
    // sphere is behind the plane.
    EXPECT_TRUE(Frustum_SphereVisible(&planes[0][0], -1, 5, 0, 1));
    EXPECT_FALSE(Frustum_SphereVisible(&planes[0][0], -1.5f, 5, 0, 1));
    EXPECT_FALSE(Frustum_SphereVisible(&planes[0][0], 5, 12, 0, 1));
    EXPECT_FALSE(Frustum_SphereVisible(&planes[0][0], 5, 5, 3, 1));
    // The centre is 0.5 beyond the far plane, less than the radius, so part of the sphere is still
    // inside.
    EXPECT_TRUE(Frustum_SphereVisible(&planes[0][0], 5, 5, 1.5f, 1));
}

} // namespace

} // namespace sprite_draw_test
