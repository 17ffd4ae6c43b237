// Nine-slice drawing through a capturing batch (every flushed vertex is copied; the texture is a bare
// record, nothing reaches OpenGL), and the settings' properties through the property road scripts use.
// The sprite is 32 x 32 on a 32 x 32 page, so a frame x is 32 u.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Depth.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Value/Array.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"
#include "support/BatchVertices.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"

namespace sprite_nine_slice_test {

namespace {

using V = BatchVertex;

// Returns the shared store itself, not a copy, so clearing it through this reference empties what
// later flushes append to.
std::vector<V>& Captured() {
    return KeptBatchVertices();
}

// A quad as drawn: its destination box and texture box (frame pixels).
struct Box {
    float x0, y0, x1, y1;
    float u0, v0, u1, v1;
};

// Texture coordinates run from 0 to 1 across the page, and the frame starts at the page's corner,
// so u times 32 is a frame pixel: u 0.6875 is pixel 22.
constexpr float kPage = 32.0f;

// Holds one sprite with a hand-made frame and one set of settings that is passed to Draw by hand,
// so a test can change either between draws.
class NineSliceTest : public ::testing::Test {
protected:
    void SetUp() override {
        GR_Texture_ClearTable();
        // Vertices are kept for as long as this object lives; it must exist before the first
        // flush, because the wrapped texture has no GL texture behind it.
        m_keep = std::make_unique<KeepBatchVertices>();
        m_native = new GLTexture();
        m_texture = GR_Texture_WrapNative(m_native, int32_t(kPage), int32_t(kPage));
        // The last value ties the frame to its page by texture index, so the texture has to be
        // wrapped before this record is built.
        const int16_t f[11] = {0, 0, 32, 32, 0, 0, 32, 32, 32, 32, int16_t(m_texture)};
        // Writes each value low byte first, whatever the host's byte order: 32 becomes 0x20, 0x00.
        // Eleven values fill the 22 bytes exactly.
        for (int i = 0; i < 11; ++i) {
            m_tpe[2 * i] = uint8_t(uint16_t(f[i]) & 0xFF);
            m_tpe[2 * i + 1] = uint8_t(uint16_t(f[i]) >> 8);
        }
        const int32_t index = Sprite_AddEmpty();
        m_sprite = Sprite_Get(index);
        m_sprite->m_pName = "panel";
        m_sprite->m_width = m_sprite->m_height = 32;
        m_sprite->m_frameCount = 1;
        // The sprite owns the array of frame pointers but not the record it points to. That record
        // is a fixture member, so it outlives the sprite table's reset in TearDown.
        m_sprite->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*)));
        m_sprite->m_ownsFrameArray = true;
        m_sprite->m_ppFrames[0] = m_tpe;
        m_settings = new CNineSliceData();
        // Borders of 10 on a 32-pixel frame leave a centre of 12 pixels, from 10 to 22. The
        // expected numbers in the tests below follow from that.
        m_settings->m_left = m_settings->m_top = m_settings->m_right = m_settings->m_bottom = 10;
        m_settings->m_enabled = true;
        g_DrawDepth = 0.0f;
    }
    void TearDown() override {
        // The settings are never attached to the sprite, so resetting the sprite table does not
        // cover them and the fixture deletes them itself.
        delete m_settings;
        Sprite_ResetTable();
        m_keep.reset();
        GR_Texture_FreeAll();
    }
    // Draws with the top-left at (x, y) (no origin, no turn) and returns what reached the batch.
    std::vector<V> Draw(float width, float height, float x = 0.0f, float y = 0.0f) {
        m_settings->Draw(m_sprite, 0, 0xFFFFFF, false, x, y, width, height, 0.0f, 1.0f);
        // Vertices reach the store when the batch is flushed; without this the draw would come
        // back empty or turn up in a later result.
        Graphics::FlushBatch();
        // The copy has to come before the clear, since Captured() refers to the shared store.
        // Clearing keeps one draw's vertices out of the next.
        std::vector<V> all = Captured();
        Captured().clear();
        return all;
    }
    // The quads of a draw (six vertices each), as boxes.
    static std::vector<Box> Boxes(const std::vector<V>& v) {
        std::vector<Box> boxes;
        // Adding 6 on the left avoids the unsigned wrap that size() - 6 would give for an empty
        // draw.
        for (size_t q = 0; q + 6 <= v.size(); q += 6) {
            // Starting from the quad's first vertex and widening over the six makes the box
            // independent of vertex order. It also loses direction, so tests about mirroring read
            // the raw vertices instead.
            Box b{v[q].x,         v[q].y,         v[q].x,         v[q].y,
                  v[q].u * kPage, v[q].v * kPage, v[q].u * kPage, v[q].v * kPage};
            for (size_t k = q; k < q + 6; ++k) {
                b.x0 = std::min(b.x0, v[k].x);
                b.x1 = std::max(b.x1, v[k].x);
                b.y0 = std::min(b.y0, v[k].y);
                b.y1 = std::max(b.y1, v[k].y);
                b.u0 = std::min(b.u0, v[k].u * kPage);
                b.u1 = std::max(b.u1, v[k].u * kPage);
                b.v0 = std::min(b.v0, v[k].v * kPage);
                b.v1 = std::max(b.v1, v[k].v * kPage);
            }
            boxes.push_back(b);
        }
        return boxes;
    }
    // Returns one field's values in ascending order without duplicates. The comparison is exact,
    // so two cells that share an edge must compute the very same float for it, or the edge shows
    // up twice.
    static std::vector<float> Distinct(const std::vector<V>& v, float V::*field) {
        std::set<float> values;
        for (const V& p : v) values.insert(p.*field);
        return std::vector<float>(values.begin(), values.end());
    }

    std::unique_ptr<KeepBatchVertices> m_keep;
    GLTexture* m_native = nullptr;
    int32_t m_texture = -1;
    uint8_t m_tpe[22] = {};
    CSprite* m_sprite = nullptr;
    CNineSliceData* m_settings = nullptr;
};

// The stretched path: columns and rows as the target allows, 54 vertices, nothing cached.
TEST_F(NineSliceTest, StretchedCellsKeepTheCornersAndCutTheColumnsWhenTheTargetIsSmall) {
    // The left border is served first, then the right, and the centre takes the rest. At 15 wide
    // the left keeps 10 and the right gets 5, so its texture ends at 22 + 5 = 27; at 6 wide only
    // the left has any width.
    const struct {
        const char* what;
        float width, height;
        std::vector<float> xs, ys; // distinct destination edges
        float lastU0, lastU1;      // the texture of the rightmost column that has a width
    } cases[] = {
        {"100 x 50: the centre scaled by 80/12 and 30/12",
         100,
         50,
         {0, 10, 90, 100},
         {0, 10, 40, 50},
         22,
         32},
        {"15 wide: the right column shows the first 5 pixels of its border",
         15,
         32,
         {0, 10, 15},
         {0, 10, 22, 32},
         22,
         27},
        {"6 wide: only the first 6 pixels of the left column", 6, 32, {0, 6}, {0, 10, 22, 32}, 0, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<V> v = Draw(c.width, c.height);
        // Nine cells of six vertices. Cells squeezed to no width are still emitted, so the count
        // is the same for the narrow targets.
        ASSERT_EQ(v.size(), 54u);
        EXPECT_EQ(Distinct(v, &V::x), c.xs);
        EXPECT_EQ(Distinct(v, &V::y), c.ys);
        // Collapsed columns are passed over because their texture range says nothing about what is
        // visible. On equal right edges the first box stays.
        const Box* last = nullptr;
        const std::vector<Box> boxes = Boxes(v);
        for (const Box& b : boxes)
            if (b.x1 > b.x0 && (last == nullptr || b.x1 > last->x1)) last = &b;
        ASSERT_NE(last, nullptr);
        EXPECT_FLOAT_EQ(last->u0, c.lastU0);
        EXPECT_FLOAT_EQ(last->u1, c.lastU1);
    }
    // The centre's texture is the frame's middle 12 pixels, spread over 80.
    const std::vector<Box> boxes = Boxes(Draw(100, 50));
    // Index 4 is the middle of the nine cells, whether they are counted by rows or by columns.
    const Box& centre = boxes[4];
    EXPECT_FLOAT_EQ(centre.x0, 10.0f);
    EXPECT_FLOAT_EQ(centre.x1, 90.0f);
    EXPECT_FLOAT_EQ(centre.u0, 10.0f);
    EXPECT_FLOAT_EQ(centre.u1, 22.0f);
    EXPECT_EQ(m_settings->m_vertexCount, 0);
    EXPECT_EQ(m_settings->m_pVertices, nullptr) << "the stretched path builds no cache";
}

TEST_F(NineSliceTest, ANegativeWidthMirrorsThePanelAndKeepsTheWinding) {
    const std::vector<V> v = Draw(-100, 50, 200, 0);
    ASSERT_EQ(v.size(), 54u);
    // The pivot stays at 200 and the panel runs left to 100. Borders keep their 10 pixels, so the
    // left one covers 200 to 190 and the right one 110 to 100.
    EXPECT_EQ(Distinct(v, &V::x), (std::vector<float>{100, 110, 190, 200}));
    // The top-left cell: BL, TR, TL, BR, TR, BL of its corners (x grows leftwards from the pivot).
    const float xs[6] = {200, 190, 200, 190, 190, 200}, ys[6] = {10, 0, 0, 10, 0, 10};
    // Flipping x alone would reverse each triangle's turn, so the corners come in another order.
    // For the first triangle the cross product of its edges is (-10)(-10) - (-10)(0) = 100, the
    // same sign and size as 10 x 10 for the unmirrored one.
    for (int k = 0; k < 6; ++k) {
        EXPECT_FLOAT_EQ(v[size_t(k)].x, xs[k]) << k;
        EXPECT_FLOAT_EQ(v[size_t(k)].y, ys[k]) << k;
    }
    // Unmirrored the same cell is TL, TR, BL, BL, TR, BR.
    const std::vector<V> plain = Draw(100, 50);
    const float px[6] = {0, 10, 0, 0, 10, 10}, py[6] = {0, 0, 10, 10, 0, 10};
    for (int k = 0; k < 6; ++k) {
        EXPECT_FLOAT_EQ(plain[size_t(k)].x, px[k]) << k;
        EXPECT_FLOAT_EQ(plain[size_t(k)].y, py[k]) << k;
    }
}

TEST_F(NineSliceTest, BordersCoveringTheWholeFrameLeaveACentreOfNoSizeAndNoNaN) {
    // 16 + 16 uses up the 32-pixel frame, so the centre column has no source width and a scale of
    // 68 / 0 has to be avoided.
    m_settings->m_left = m_settings->m_right = 16;
    // One tiled cell moves the whole panel from the stretched path to the cached one, so both need
    // checking.
    for (bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "tiled" : "stretched");
        m_settings->m_tileMode[4] = tiled ? NINESLICE_REPEAT : NINESLICE_STRETCH;
        // The field was written directly, past the property setter that would have marked the
        // cache stale.
        m_settings->m_dirty = true;
        const std::vector<V> v = Draw(100, 50);
        // Without this an empty draw would pass, as the loop below would check nothing.
        ASSERT_FALSE(v.empty());
        for (const V& p : v) {
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.u) && std::isfinite(p.v));
            // The two borders are laid side by side, 0 to 16 and 16 to 32, although the target is
            // 100 wide.
            EXPECT_LE(p.x, 32.0f) << "the centre takes no room";
        }
    }
}

TEST_F(NineSliceTest, TiledCellsLayCopiesAtNaturalSize) {
    // A 12-pixel centre over 80: seven copies, the last cut to 8 pixels.
    for (int32_t& mode : m_settings->m_tileMode) mode = NINESLICE_REPEAT;
    std::vector<Box> centre;
    // At a height of 32 the centre row is 12 pixels high, exactly one copy, so the count below is
    // the number of columns alone.
    for (const Box& b : Boxes(Draw(100, 32)))
        if (b.y0 == 10.0f && b.x0 >= 10.0f && b.x1 <= 90.0f) centre.push_back(b);
    // 80 / 12 is 6.67, hence seven copies. Six full ones take 72 pixels, so the last starts at 10
    // + 72 = 82 and has 8 left.
    ASSERT_EQ(centre.size(), 7u);
    EXPECT_FLOAT_EQ(centre.back().x0, 82.0f);
    EXPECT_FLOAT_EQ(centre.back().x1, 90.0f);
    EXPECT_FLOAT_EQ(centre.back().u1 - centre.back().u0, 8.0f) << "the texture is cut with it";

    // Mirrored: every second copy runs its texture right to left.
    for (int32_t& mode : m_settings->m_tileMode) mode = NINESLICE_MIRROR;
    m_settings->m_dirty = true;
    const std::vector<V> v = Draw(100, 32);
    int mirrored = 0, plain = 0;
    for (size_t q = 0; q + 6 <= v.size(); q += 6) {
        // Keeps the quads whose first corner lies in the centre cell: the y test drops the top and
        // bottom rows, the x tests the side columns.
        if (v[q].y != 10.0f || v[q].x < 10.0f || v[q].x >= 90.0f) continue;
        // The first vertex is the copy's top-left corner.
        if (v[q].u * kPage == 22.0f) ++mirrored;
        // A plain copy starts at texture pixel 10 and a mirrored one at 22. The exact comparison
        // relies on the page side being a power of two, so that 10 / 32 and 22 / 32 have exact
        // floats.
        if (v[q].u * kPage == 10.0f) ++plain;
    }
    // Copies 0, 2, 4 and 6 are plain, and 1, 3 and 5 are mirrored. The shortened last copy is a
    // plain one, so its first corner still reads 10.
    EXPECT_EQ(plain, 4);
    EXPECT_EQ(mirrored, 3);

    // Single (and any unknown mode) lays one copy; hidden cells draw nothing.
    const struct {
        int32_t mode;
        size_t centreQuads;
    } singles[] = {{NINESLICE_SINGLE, 1}, {9, 1}, {-2, 1}, {NINESLICE_HIDE, 0}};
    for (const auto& c : singles) {
        SCOPED_TRACE(c.mode);
        // Puts the other cells back to stretch after the mirror pass, so the centre is the one
        // cell whose mode varies.
        for (int32_t& mode : m_settings->m_tileMode) mode = NINESLICE_STRETCH;
        m_settings->m_tileMode[4] = c.mode;
        m_settings->m_dirty = true;
        size_t quads = 0;
        for (const Box& b : Boxes(Draw(100, 50))) {
            // The centre cell spans 10 to 90 by 10 to 40. Each neighbour reaches outside that
            // range on some side, so what remains belongs to the centre.
            if (b.x0 < 10.0f || b.x1 > 90.0f || b.y0 < 10.0f || b.y1 > 40.0f) continue;
            ++quads;
            EXPECT_FLOAT_EQ(b.x1 - b.x0, 12.0f) << "natural size";
            EXPECT_FLOAT_EQ(b.x0, 10.0f) << "at the cell's top-left";
        }
        EXPECT_EQ(quads, c.centreQuads);
    }
}

TEST_F(NineSliceTest, TheCacheIsRebuiltOnlyWhenItsKeyOrABorderChanges) {
    m_settings->m_tileMode[4] = NINESLICE_REPEAT;
    const std::vector<V> first = Draw(100, 50);
    ASSERT_GT(m_settings->m_vertexCount, 0);
    // A mark in the cache shows whether the next draw built it again.
    const float kept = m_settings->m_pVertices[3];
    m_settings->m_pVertices[3] = 1234.0f;
    EXPECT_FLOAT_EQ(Draw(100, 50, 5, 5)[0].x, 1239.0f) << "same size, sprite and frame: moved, not rebuilt";
    m_settings->m_pVertices[3] = 1234.0f;
    // The new height forces a rebuild that overwrites the mark. The first vertex's x does not
    // depend on the height, so the original value returns.
    EXPECT_FLOAT_EQ(Draw(100, 51)[0].x, kept) << "another size";
    m_settings->m_pVertices[3] = 1234.0f;
    // The size matches the previous draw, which leaves this flag as the sole reason for a rebuild.
    m_settings->m_dirty = true;
    EXPECT_FLOAT_EQ(Draw(100, 51)[0].x, kept) << "a border or mode written";
    // The count is in vertices, not floats. Heights 50 and 51 both need three rows of seven centre
    // copies, so 21 + 8 quads give 174 vertices in either case.
    EXPECT_EQ(first.size(), size_t(m_settings->m_vertexCount));
}

TEST_F(NineSliceTest, ATilingPastTheLimitLaysNothingForThatCell) {
    m_settings->m_tileMode[4] = NINESLICE_REPEAT;
    // 840,000 is a whole number that a float holds exactly, so the edge test at width - 10 is
    // exact. The centre would need 69,999 copies across and three rows down.
    const float width = 12.0f * 70000.0f;
    const std::vector<Box> boxes = Boxes(Draw(width, 50));
    for (const Box& b : boxes) EXPECT_FALSE(b.x0 >= 10.0f && b.x1 <= width - 10.0f && b.y0 == 10.0f) << b.x0;
    EXPECT_EQ(boxes.size(), 8u) << "the other cells still draw";
}

TEST_F(NineSliceTest, TheOriginTurnAndColourApplyToEveryVertex) {
    m_sprite->m_xOrigin = 16;
    m_sprite->m_yOrigin = 16;
    m_settings->Draw(m_sprite, 0, 0x123456, true, 300, 200, 64, 64, 90.0f, 0.5f);
    Graphics::FlushBatch();
    const std::vector<V> v = Captured();
    ASSERT_EQ(v.size(), 54u);
    // The origin is scaled with the panel (32 of 64) and the panel turned a quarter counter-clockwise
    // about the pivot: its top-left corner (-32, -32) ends at (-32, +32) from it.
    EXPECT_NEAR(v[0].x, 300.0f - 32.0f, 1e-3);
    // The sign shows the direction of the turn: y grows downwards, and a clockwise quarter would
    // put this corner at (+32, -32). The tolerance absorbs the rounding of sine and cosine.
    EXPECT_NEAR(v[0].y, 200.0f + 32.0f, 1e-3);
    // Opacity goes into the top byte and is cut, not rounded: 0.5 x 255 = 127.5 becomes 0x7F.
    for (const V& p : v) EXPECT_EQ(p.colour, 0x7F123456u);
}

TEST_F(NineSliceTest, NothingIsDrawnForOtherKindsNoFramesOrSizesThatAreNotFinite) {
    EXPECT_TRUE(m_settings->Draw(m_sprite, 3, 0xFFFFFF, false, 0, 0, 50, 50, 0, 1)) << "the frame wraps";
    // Drops the vertices of the accepted draw, so the final emptiness check speaks for the refused
    // ones alone.
    Graphics::FlushBatch();
    Captured().clear();
    m_sprite->m_kind = SPRITE_KIND_VECTOR;
    EXPECT_FALSE(m_settings->Draw(m_sprite, 0, 0xFFFFFF, false, 0, 0, 50, 50, 0, 1));
    // Each refused condition is undone before the next is tried, so every refusal has a single
    // cause.
    m_sprite->m_kind = SPRITE_KIND_BITMAP;
    EXPECT_FALSE(m_settings->Draw(m_sprite, 0, 0xFFFFFF, false, 0, 0, NAN, 50, 0, 1));
    EXPECT_FALSE(m_settings->Draw(m_sprite, 0, 0xFFFFFF, false, 0, 0, 50, INFINITY, 0, 1));
    m_sprite->m_frameCount = 0;
    EXPECT_FALSE(m_settings->Draw(m_sprite, 0, 0xFFFFFF, false, 0, 0, 50, 50, 0, 1));
    m_sprite->m_frameCount = 1;
    EXPECT_FALSE(m_settings->Draw(nullptr, 0, 0xFFFFFF, false, 0, 0, 50, 50, 0, 1));
    // Anything a refused draw had left waiting in the batch would stay unseen without this flush.
    Graphics::FlushBatch();
    EXPECT_TRUE(Captured().empty());
}

// ---- Properties, through the road a script's member access takes ----

class NineSlicePropertyTest : public ::testing::Test {
protected:
    void SetUp() override { m_settings = new CNineSliceData(); }
    void TearDown() override { delete m_settings; }
    // The slot sits on the prototype that instances share, so it cannot tell whose value is meant.
    // Read and Write therefore pass the settings along with it.
    RValue* Property(const char* name) {
        RValue* slot =
            m_settings->m_pPrototype != nullptr ? m_settings->m_pPrototype->FindVariable(name) : nullptr;
        EXPECT_NE(slot, nullptr) << name;
        return slot;
    }
    // Without an index the property is read as a whole. For tilemode that yields an array, which
    // the caller must release with RValue_Destroy.
    RValue Read(const char* name, int32_t index = ARRAY_INDEX_NONE) {
        RValue out;
        RValue_SetUndefined(&out);
        RValue_GetThroughProperty(&out, Property(name), m_settings, index);
        return out;
    }
    // The value stays the caller's: arrays passed in are destroyed by the test after the write.
    void Write(const char* name, const RValue& value, int32_t index = ARRAY_INDEX_NONE) {
        RValue_AssignThroughProperty(Property(name), &value, m_settings, index);
    }
    static RValue Real(double d) {
        RValue v;
        RValue_SetReal(&v, d);
        return v;
    }
    // An array of the reals, owned by the caller (RValue_Destroy).
    static RValue Array(const std::vector<double>& items) {
        RValue v;
        RValue_SetUndefined(&v);
        // Storing from the last index down brings the array to full length with the first store.
        // The test before the decrement keeps the unsigned counter from wrapping, and an empty
        // list leaves the value undefined.
        for (size_t i = items.size(); i-- > 0;) {
            RValue item = Real(items[i]);
            RValue_SetIndexed(&v, &item, nullptr, int32_t(i));
        }
        return v;
    }
    CNineSliceData* m_settings = nullptr;
};

TEST_F(NineSlicePropertyTest, TheStructIsANineSliceWithSixProperties) {
    EXPECT_EQ(m_settings->m_objectKind, OBJECT_KIND_NINESLICE);
    EXPECT_STREQ(m_settings->m_pClassName, "NineSlice");
    ASSERT_NE(m_settings->m_pPrototype, nullptr);
    EXPECT_STREQ(m_settings->m_pPrototype->m_pClassName, "NineSlicePrototype");
    CNineSliceData other;
    EXPECT_EQ(other.m_pPrototype, m_settings->m_pPrototype) << "one prototype for the class";
    // The four borders, enabled and tilemode.
    EXPECT_EQ(m_settings->m_pPrototype->m_pVariables->Count(), 6);
}

TEST_F(NineSlicePropertyTest, BordersAndTheSwitchReadAsRealsAndOnlyBordersInvalidateTheCache) {
    const struct {
        const char* name;
        int32_t CNineSliceData::*field;
    } borders[] = {{"left", &CNineSliceData::m_left},
                   {"top", &CNineSliceData::m_top},
                   {"right", &CNineSliceData::m_right},
                   {"bottom", &CNineSliceData::m_bottom}};
    for (const auto& b : borders) {
        SCOPED_TRACE(b.name);
        m_settings->m_dirty = false;
        // 7.6 shows that the fraction is cut; rounding would give 8.
        Write(b.name, Real(7.6));
        EXPECT_EQ(m_settings->*b.field, 7) << "converted as an int32";
        EXPECT_TRUE(m_settings->m_dirty);
        RValue r = Read(b.name);
        EXPECT_EQ(r.kind, VALUE_REAL);
        EXPECT_EQ(r.val, 7.0);
    }
    // The border writes above left the flag set, so it is cleared for the check on the switch to
    // mean anything.
    m_settings->m_dirty = false;
    Write("enabled", Real(1));
    EXPECT_TRUE(m_settings->m_enabled);
    EXPECT_FALSE(m_settings->m_dirty) << "switching drawing on keeps the cache";
    EXPECT_EQ(Read("enabled").val, 1.0);
}

TEST_F(NineSlicePropertyTest, IndexingRaisesItsErrorsAndLeavesTheValues) {
    for (const char* name : {"left", "enabled"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CaptureScriptError([&] { Read(name, 0); }),
                  "trying to index a property which is not an array");
        EXPECT_EQ(CaptureScriptError([&] { Write(name, Real(3), 0); }),
                  "trying to index a property which is not an array");
    }
    EXPECT_EQ(m_settings->m_left, 0);
    // Valid indices are 0 to 4, so 5 is the first one past the end.
    EXPECT_EQ(CaptureScriptError([&] { Read("tilemode", 5); }),
              "trying to access index 5 from an array with 5 elements");
    // -1 is reported as a bad index, so ARRAY_INDEX_NONE must be some other value, or this would
    // count as a write of the whole property.
    EXPECT_EQ(CaptureScriptError([&] { Write("tilemode", Real(1), -1); }),
              "trying to access index -1 from an array with 5 elements");
    m_settings->m_dirty = false;
    Write("tilemode", Real(9), 2);
    // Draw copes with such a value by laying a single copy, as for any mode it does not know.
    EXPECT_EQ(m_settings->m_tileMode[2], 9) << "an element is stored unchecked";
    EXPECT_TRUE(m_settings->m_dirty);
    EXPECT_EQ(Read("tilemode", 2).val, 9.0);
}

TEST_F(NineSlicePropertyTest, AWholeTileModeArrayIsCheckedAndAnythingElseIsIgnoredOrRefused) {
    RValue modes = Array({0, 0, 9, 0, 0});
    {
        // Records the console for this block alone. The comparison covers the full text, so a
        // second message would fail it.
        RecordingSlot console(g_MainConsole);
        Write("tilemode", modes);
        EXPECT_EQ(console.Text(),
                  "Invalid mode (9) passed to tilemode property in nineslice, defaulting to stretch mode\n");
    }
    RValue_Destroy(&modes);
    EXPECT_EQ(m_settings->m_tileMode[2], 0);
    // Five elements are the minimum, not the exact size: the sixth is left out. The differing
    // values show that each lands in its own place.
    RValue good = Array({1, 2, 3, 4, 0, 7});
    Write("tilemode", good);
    RValue_Destroy(&good);
    EXPECT_EQ(std::vector<int32_t>(m_settings->m_tileMode, m_settings->m_tileMode + 5),
              (std::vector<int32_t>{1, 2, 3, 4, 0}));
    RValue read = Read("tilemode");
    // Has to stop the test on another kind, since the lines below follow the array pointer.
    ASSERT_EQ(read.kind, VALUE_ARRAY);
    EXPECT_EQ(Array_GetLength(read.pArray), 5);
    EXPECT_EQ(Array_GetElement(read.pArray, 3)->val, 4.0);
    RValue_Destroy(&read);

    // 3 differs from the stored 1, so a number taken as a mode would show.
    Write("tilemode", Real(3));
    EXPECT_EQ(m_settings->m_tileMode[0], 1) << "a number is ignored";
    RValue small = Array({1, 1, 1});
    EXPECT_EQ(CaptureScriptError([&] { Write("tilemode", small); }),
              "Array passed to tilemode property is too small - should have 5 elements");
    RValue_Destroy(&small);
    EXPECT_EQ(m_settings->m_tileMode[0], 1);
}

} // namespace

} // namespace sprite_nine_slice_test
