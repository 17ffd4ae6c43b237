// Drawing texture-page entries and textures through a capturing batch: every flushed batch's
// vertices are copied, so placement, texture coordinates, colours and batching are read back
// exactly. Native textures are bare records: nothing reaches OpenGL.
#include "Files/Graphics/TextureDraw.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Graphics_API/CommonOpenGL/GLTexture.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"

namespace {

// Field order and size mirror the batch's vertex: six 4-byte members make 24 bytes, the layout
// value Capture expects. Raw batch memory is cast to this type, so adding or moving a member would
// misread every captured vertex.
struct V {
    float u, v;
    uint32_t colour;
    float x, y, z;
};

struct Batch {
    int32_t type;
    std::vector<V> vertices;
};

// Capture is installed as a plain function pointer and can carry no state, so the captured batches
// live in this function-local static. It outlasts a single test, which is why the fixture clears
// it both before and after each one.
std::vector<Batch>& Batches() {
    static std::vector<Batch> batches;
    return batches;
}

void Capture(int32_t type, int32_t count, int32_t first, const void* data, int32_t layout) {
    EXPECT_EQ(layout, 24);
    Batch b{type, std::vector<V>(size_t(count))};
    // The offset first counts vertices, not bytes: it is added after the cast to V, so first = 6
    // skips 6 x 24 = 144 bytes.
    memcpy(b.vertices.data(), static_cast<const V*>(data) + first, sizeof(V) * size_t(count));
    Batches().push_back(std::move(b));
}

// A page entry: page rectangle (x, y, w, h), crop offsets and size, original size, texture.
struct Tpe {
    // By index: 0-3 page rectangle, 4-5 crop offset, 6-7 crop size, 8-9 original size, 10 texture
    // slot. Tests break a single field through these indices.
    int16_t f[11];
    uint8_t bytes[22];
    // Rewrites the byte form from f on each call and returns a pointer into this object. Call it
    // again after changing f; anything a drawing call stored in the bytes is lost by doing so.
    uint8_t* Bytes() {
        // Low byte first, two bytes per field: 0x0102 becomes 02 01. The step through uint16_t
        // gives negative values their two's-complement bytes.
        for (int i = 0; i < 11; ++i) {
            bytes[2 * i] = uint8_t(uint16_t(f[i]) & 0xFF);
            bytes[2 * i + 1] = uint8_t(uint16_t(f[i]) >> 8);
        }
        return bytes;
    }
};

bool Is3D() {
    return true;
}

class TextureDrawTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The table is emptied before the texture is wrapped, so slots left by an earlier test
        // cannot influence this one.
        GR_Texture_ClearTable();
        GR_Draw_ResetState();
        g_CornerIdsEnabled = false;
        g_BatchCalls = BatchCalls{Capture};
        Batches().clear();
        m_native = new GLTexture();
        m_texture = GR_Texture_WrapNative(m_native, 128, 64); // texture coordinates: 1/128, 1/64
        // The tiling tests overwrite the global culling rectangle, so it is saved here and put
        // back in TearDown.
        memcpy(m_savedCull, g_CullRect, sizeof m_savedCull);
    }
    void TearDown() override {
        // Flushing comes first, while Capture is still installed: vertices left pending by a test
        // then end in Batches and not in whatever calls the reset puts in place.
        Graphics::FlushBatch();
        Batch_ResetCalls();
        g_TextureDrawCalls = TextureDrawCalls{nullptr};
        g_CornerIdsEnabled = false;
        memcpy(g_CullRect, m_savedCull, sizeof m_savedCull);
        GR_Texture_FreeAll();
        Batches().clear();
    }
    // Flushes and returns every captured vertex, batches joined.
    std::vector<V> Drawn() {
        // Vertices may still be waiting in the open batch, hence the flush. The captured batches
        // are not cleared here, so a second call returns the earlier vertices again unless the
        // test empties Batches() in between.
        Graphics::FlushBatch();
        std::vector<V> all;
        for (const Batch& b : Batches()) all.insert(all.end(), b.vertices.begin(), b.vertices.end());
        return all;
    }
    // A 40 x 30 frame cropped to 20 x 10 at offset (16, 8), on the page at (32, 16).
    Tpe Frame() {
        // On the 128 x 64 texture the page rectangle spans 32..52 by 16..26, so u runs from 0.25
        // to 0.40625 and v from 0.25 to 0.40625.
        Tpe t{{32, 16, 20, 10, 16, 8, 20, 10, 40, 30, int16_t(m_texture)}, {}};
        return t;
    }

    GLTexture* m_native = nullptr;
    int32_t m_texture = -1;
    float m_savedCull[4];
};

// Positions may differ by a thousandth of a pixel, which absorbs float rounding. Texture
// coordinates get a tighter bound, since one texel is only 1/128 = 0.0078 wide.
void ExpectCorner(const V& v, float x, float y, float u, float vv) {
    EXPECT_NEAR(v.x, x, 1e-3);
    EXPECT_NEAR(v.y, y, 1e-3);
    EXPECT_NEAR(v.u, u, 1e-6);
    EXPECT_NEAR(v.v, vv, 1e-6);
}

TEST_F(TextureDrawTest, AZeroCropWidthDrawsOnePixelAndIsKeptInTheRecord) {
    Tpe t = Frame();
    t.f[6] = 0;
    // The pointer is kept because the draw changes the record behind it. Calling Bytes() again
    // would restore the zero from f and hide the stored width.
    uint8_t* bytes = t.Bytes();
    ASSERT_TRUE(GR_TPE_Draw(bytes, 0xFFFFFF, 0, 0, 100, 50, 1, 1, 0, 1));
    const std::vector<V> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_FLOAT_EQ(v[1].x - v[0].x, 1.0f);
    EXPECT_EQ(GR_Texture_ReadPageEntry(bytes).cropWidth, 1);
}

TEST_F(TextureDrawTest, TheOriginAtTheCropOffsetPutsTheCroppedImageAtThePosition) {
    Tpe t = Frame();
    // Origin (16, 8) equals the crop offset, so the two cancel. At scales 2 and 3 the 20 x 10 crop
    // covers 40 x 30 pixels, from (100, 50) to (140, 80).
    ASSERT_TRUE(GR_TPE_Draw(t.Bytes(), 0xFFFFFF, 16, 8, 100, 50, 2, 3, 0, 1));
    const std::vector<V> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // Top-left, top-right, bottom-right, bottom-right, bottom-left, top-left.
    ExpectCorner(v[0], 100, 50, 32.0f / 128, 16.0f / 64);
    ExpectCorner(v[1], 140, 50, 52.0f / 128, 16.0f / 64);
    ExpectCorner(v[2], 140, 80, 52.0f / 128, 26.0f / 64);
    ExpectCorner(v[3], 140, 80, 52.0f / 128, 26.0f / 64);
    ExpectCorner(v[4], 100, 80, 32.0f / 128, 26.0f / 64);
    ExpectCorner(v[5], 100, 50, 32.0f / 128, 16.0f / 64);
}

// The top-right corner starts 40 pixels right of the pivot (100, 50). With y growing downwards, a
// quarter turn counter-clockwise takes the offset (40, 0) to (0, -40), and a half turn takes it to
// (-40, 0), giving x = 60.
TEST_F(TextureDrawTest, RotationTurnsCounterClockwiseAboutThePivotAndIsSkippedWhenTiny) {
    struct Case {
        float angle;
        float trX, trY; // where the top-right corner lands
    };
    const float pi = 3.1415927f;
    const Case cases[] = {
        {pi / 2, 100, 50 - 40}, // a quarter turn: the right edge goes up
        {0.0009f, 140, 50},     // below the threshold: not turned at all
        {pi, 60, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        Batches().clear();
        Tpe t = Frame();
        ASSERT_TRUE(GR_TPE_Draw(t.Bytes(), 0xFFFFFF, 16, 8, 100, 50, 2, 3, c.angle, 1));
        const std::vector<V> v = Drawn();
        ASSERT_EQ(v.size(), 6u);
        EXPECT_NEAR(v[1].x, c.trX, 1e-3);
        EXPECT_NEAR(v[1].y, c.trY, 1e-3);
        // The angle is a copy of the same literal, so comparing floats with == is exact here. A
        // turn of 0.0009 would have lifted the corner by 40 x 0.0009 = 0.036 pixels.
        if (c.angle == 0.0009f) {
            EXPECT_EQ(v[1].y, 50.0f); // exactly: no turn applied
        }
    }
    // The general forms turn from 0.0001 on.
    Batches().clear();
    Tpe t = Frame();
    // The x scale of 100 makes the tiny turn visible: the 20-pixel part reaches 2000 units out,
    // where an angle of 0.0009 shifts the edge by about 1.8.
    ASSERT_TRUE(GR_TPE_DrawGeneral(t.Bytes(), 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 16, 8, 20, 10, 0, 0, 100, 1,
                                   0.0009f, 1));
    const std::vector<V> g = Drawn();
    ASSERT_EQ(g.size(), 6u);
    EXPECT_NE(g[1].y, 0.0f);
}

TEST_F(TextureDrawTest, DrawingAPartCutsTheCroppedMargin) {
    Tpe t = Frame();
    // Left 10 on an x offset of 16: 6 frame pixels are cut away, the quad moves right by 6 x xscale
    // and starts at the page rectangle's left edge.
    ASSERT_TRUE(GR_TPE_DrawPart(t.Bytes(), 0xFFFFFF, 10, 8, 12, 10, 100, 50, 2, 1, 0, 1));
    const std::vector<V> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    ExpectCorner(v[0], 112, 50, 32.0f / 128, 16.0f / 64);
    // The part spans frame columns 10..22 and the crop starts at 16, so 6 of its 12 columns
    // remain. At x scale 2 they cover 12 pixels, 112..124, and they sample page columns 32..38.
    ExpectCorner(v[2], 112 + 6 * 2, 60, 38.0f / 128, 26.0f / 64);
    // A part wholly inside the cut-away margin draws nothing, successfully.
    Batches().clear();
    // This part ends at column 10 and row 5, before the crop begins at (16, 8). The result is
    // still true: an empty intersection counts as success, unlike a missing entry.
    EXPECT_TRUE(GR_TPE_DrawPart(t.Bytes(), 0xFFFFFF, 0, 0, 10, 5, 100, 50, 1, 1, 0, 1));
    EXPECT_TRUE(Drawn().empty());
    // Beyond the crop's right edge: nothing either.
    EXPECT_TRUE(GR_TPE_DrawPart(t.Bytes(), 0xFFFFFF, 36, 8, 4, 4, 100, 50, 1, 1, 0, 1));
    // The crop spans columns 16..36, so a part starting at 36 shares no column with it. Batches
    // was empty after the previous check, so no clearing is needed.
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(TextureDrawTest, APageScaledAtBuildTimeMapsFramePixelsToPagePixels) {
    Tpe t = Frame();
    t.f[2] = 10; // the page holds the 20 x 10 crop at half size
    t.f[3] = 5;
    // Frame column 20 lies 4 pixels into the crop, which is 4 x 0.5 = 2 page pixels, so sampling
    // starts at page column 34. The 8-pixel part covers 4 page pixels and ends at 38.
    ASSERT_TRUE(GR_TPE_DrawPart(t.Bytes(), 0xFFFFFF, 20, 8, 8, 10, 0, 0, 1, 1, 0, 1));
    const std::vector<V> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_NEAR(v[0].u, (32 + 4 * 0.5f) / 128, 1e-6);
    EXPECT_NEAR(v[1].u, (32 + 4 * 0.5f + 8 * 0.5f) / 128, 1e-6);
    // Only the sampling is halved: the quad keeps its width of 8 frame pixels on screen.
    EXPECT_NEAR(v[1].x, 8.0f, 1e-6);
}

TEST_F(TextureDrawTest, CornerColoursAndCornerIds) {
    struct Case {
        bool ids;
        // Expected colours by corner: top-left, top-right, bottom-right, bottom-left. The alpha
        // sits in the top byte, where 0.5 comes out as 0x80.
        uint32_t want[4];
    };
    const Case cases[] = {
        {false, {0x80FFFFFFu, 0x80FFFFFFu, 0x80FFFFFFu, 0x80FFFFFFu}},
        // Only the bottom-left keeps white: the others lose bit 0, bit 16 or both.
        {true, {0x80FEFFFEu, 0x80FEFFFFu, 0x80FFFFFEu, 0x80FFFFFFu}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ids);
        Batches().clear();
        g_CornerIdsEnabled = c.ids;
        ASSERT_TRUE(GR_Texture_DrawGeneral(m_texture, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0, 0, 8, 8, 0, 0, 1, 1, 0,
                                           0.5f));
        const std::vector<V> v = Drawn();
        ASSERT_EQ(v.size(), 6u);
        // Maps the six vertices of the two triangles to the four corners; top-left and
        // bottom-right belong to both triangles and so occur twice.
        const int corner[6] = {0, 1, 2, 2, 3, 0};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i].colour, c.want[corner[i]]) << i;
    }
    // Four colours reach their own corners.
    g_CornerIdsEnabled = false;
    Batches().clear();
    // The colours are passed clockwise from the top-left, so the fourth one shows up at vertex 4,
    // the bottom-left corner.
    ASSERT_TRUE(GR_Texture_DrawGeneral(m_texture, 0x0000FF, 0x00FF00, 0xFF0000, 0x123456, 0, 0, 8, 8, 0, 0, 1, 1, 0, 1));
    const std::vector<V> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v[0].colour, 0xFF0000FFu);
    EXPECT_EQ(v[1].colour, 0xFF00FF00u);
    EXPECT_EQ(v[2].colour, 0xFFFF0000u);
    EXPECT_EQ(v[4].colour, 0xFF123456u);
    // Stretched drawing marks no corners.
    g_CornerIdsEnabled = true;
    // The switch is on for this draw, so any marked corner would lose a bit and differ from full
    // white.
    Batches().clear();
    ASSERT_TRUE(GR_Texture_DrawStretched(m_texture, 0xFFFFFF, 0, 0, 10, 10, 1));
    for (const V& s : Drawn()) EXPECT_EQ(s.colour, 0xFFFFFFFFu);
}

TEST_F(TextureDrawTest, ATextureEntryOfSizeZeroBecomesEightByEight) {
    TextureEntry* e = GR_Texture_GetEntry(m_texture);
    // A zero width alone is enough to have both sides replaced: the height was still 64 and
    // becomes 8 as well.
    e->width = 0;
    ASSERT_TRUE(GR_Texture_Draw(m_texture, 0xFFFFFF, 0, 0, 10, 20, 1, 1, 0, 1));
    EXPECT_EQ(e->width, 8);
    EXPECT_EQ(e->height, 8);
    EXPECT_EQ(e->invTextureWidth, 0.125f);
    const std::vector<V> v = Drawn();
    ASSERT_EQ(v.size(), 6u);
    // The 8 x 8 default drawn at (10, 20) ends at (18, 28), and 8 x 0.125 = 1 puts its far corner
    // at the texture's end.
    ExpectCorner(v[2], 18, 28, 1, 1);
}

// The first column is x moved by whole tiles until it starts at or before the area's left edge.
// For x = 70 and left 0, 70 - 3 x 32 = -26, and columns at -26, 6, 38 and 70 reach past 100. For x
// = 33 and left 100, 33 + 2 x 32 = 97.
TEST_F(TextureDrawTest, TextureTilingStartsLeftOfTheAreaWithOneFanPerTile) {
    struct Case {
        float x;
        float areaLeft;
        float firstColumn;
        size_t columns;
    };
    // Tile width 32 (the 128-wide texture at a quarter), area 0..100.
    const Case cases[] = {{70, 0, -26, 4}, {0, 0, 0, 4}, {-5, 0, -5, 4}, {33, 100, 97, 4}, {70, 200, 198, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        Batches().clear();
        // The case with left edge 200 gets an area of no width. One column is still drawn, the one
        // starting at 70 + 4 x 32 = 198.
        const float areaWidth = c.areaLeft == 200 ? 0.0f : 100.0f;
        ASSERT_TRUE(GR_Texture_DrawTiled(m_texture, true, false, 0xFFFFFF, 0, 0, c.x, 10, 0.25f, 1, c.areaLeft, 0,
                                         areaWidth, 100, 1));
        Graphics::FlushBatch();
        // Tiling is on along x only, so there is a single row and the number of fans equals the
        // number of columns.
        ASSERT_EQ(Batches().size(), c.columns);
        for (const Batch& b : Batches()) {
            EXPECT_EQ(b.type, PRIM_TRIANGLEFAN);
            ASSERT_EQ(b.vertices.size(), 4u);
        }
        if (c.columns > 0) {
            EXPECT_FLOAT_EQ(Batches()[0].vertices[0].x, c.firstColumn);
            if (c.columns > 1) {
                EXPECT_FLOAT_EQ(Batches()[1].vertices[0].x, c.firstColumn + 32);
            }
            // Vertex 2 of the fan is the corner opposite vertex 0, so its x gives the tile's right
            // edge.
            EXPECT_FLOAT_EQ(Batches()[0].vertices[2].x, c.firstColumn + 32);
        }
    }
}

// Zero, tiny, infinite and NaN scales yield no usable tile step, and a NaN or infinite position
// yields no start. At 1e30 neighbouring floats lie about 7.6e22 apart, so adding a tile width
// would change nothing; the texture form refuses that too.
TEST_F(TextureDrawTest, TilingWithBadScalesOrPositionsDrawsNothing) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x, scale;
        bool pageToo; // the page tiling refuses it as well (it takes any finite position)
    };
    const Case cases[] = {{0, 0, true},    {0, nan, true},     {0, inf, true},      {nan, 1, true},
                          {inf, 1, true}, {1e30f, 1, false}, {0, 1e-6f, true}};
    // The page form takes no area argument and tiles over this rectangle instead, so it is given
    // the same 640 x 480 that the texture form receives.
    g_CullRect[0] = 0;
    g_CullRect[1] = 0;
    g_CullRect[2] = 640;
    g_CullRect[3] = 480;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        SCOPED_TRACE(c.scale);
        EXPECT_FALSE(GR_Texture_DrawTiled(m_texture, true, true, 0xFFFFFF, 0, 0, c.x, 0, c.scale, 1, 0, 0, 640, 480, 1));
        if (!c.pageToo) continue;
        Tpe t = Frame();
        EXPECT_FALSE(GR_TPE_DrawTiled(t.Bytes(), true, true, 0xFFFFFF, 0, 0, c.x, 0, c.scale, 1, 1));
    }
    // A tiling far beyond any screen is refused rather than written tile by tile.
    EXPECT_FALSE(GR_Texture_DrawTiled(m_texture, true, true, 0xFFFFFF, 0, 0, 0, 0, 0.01f, 0.02f, 0, 0, 1e7f, 1e7f, 1));
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(TextureDrawTest, PageTilingCoversTheCullingRectangleInBatchSizedRuns) {
    g_CullRect[0] = 0;
    g_CullRect[1] = 0;
    g_CullRect[2] = 1920;
    g_CullRect[3] = 1080;
    Tpe t = Frame(); // original 40 x 30
    ASSERT_TRUE(GR_TPE_DrawTiled(t.Bytes(), true, true, 0xFFFFFF, 0, 0, 7, 5, 0.25f, 0.25f, 1));
    Graphics::FlushBatch();
    // The step is the original frame size times the scale, 40 x 0.25 and 30 x 0.25, not the
    // cropped size.
    const double sx = 10, sy = 7.5;
    // The casts round down: (9 + 1920) / 10 + 2 gives 194 columns and (6.5 + 1080) / 7.5 + 2 gives
    // 146 rows. That is 28324 tiles or 169944 vertices, far more than one batch of 16384 holds.
    const int64_t columns = int64_t((sx - 1 + 1920) / sx + 2), rows = int64_t((sy - 1 + 1080) / sy + 2);
    size_t total = 0;
    ASSERT_GT(Batches().size(), 1u);
    for (const Batch& b : Batches()) {
        EXPECT_EQ(b.type, PRIM_TRIANGLELIST);
        // A remainder would mean that a tile had been split between two batches.
        EXPECT_EQ(b.vertices.size() % 6, 0u);
        EXPECT_LE(b.vertices.size(), 16384u);
        total += b.vertices.size();
    }
    EXPECT_EQ(total, size_t(columns * rows * 6));
    // The first tile starts one step left of and above the culling rectangle, shifted by the crop offset.
    const V& first = Batches()[0].vertices[0];
    // In numbers, x is 7 - 10 + 4 = 1 and y is 5 - 7.5 + 2 = -0.5.
    EXPECT_FLOAT_EQ(first.x, float(std::fmod(7.0, sx) - sx + 16 * 0.25));
    EXPECT_FLOAT_EQ(first.y, float(std::fmod(5.0, sy) - sy + 8 * 0.25));
    // The quad covers just the cropped 20 pixels, 5 at this scale, although tiles are 10 apart:
    // the cropped margin stays empty.
    EXPECT_FLOAT_EQ(Batches()[0].vertices[1].x - first.x, 20 * 0.25f);
}

TEST_F(TextureDrawTest, PageTilingUnderA3DCameraDrawsOnce) {
    // TearDown clears this hook again, so the other tests run without a camera answer.
    g_TextureDrawCalls.cameraIs3D = Is3D;
    Tpe t = Frame();
    ASSERT_TRUE(GR_TPE_DrawTiled(t.Bytes(), true, true, 0xFFFFFF, 0, 0, 7, 5, 1, 1, 1));
    EXPECT_EQ(Drawn().size(), 6u);
}

TEST_F(TextureDrawTest, MissingEntriesAndTexturesGiveFalse) {
    Tpe t = Frame();
    // The fixture fills a single slot, so 77 names no texture although the entry itself is
    // readable.
    t.f[10] = 77;
    EXPECT_FALSE(GR_TPE_Draw(nullptr, 0, 0, 0, 0, 0, 1, 1, 0, 1));
    EXPECT_FALSE(GR_TPE_Draw(t.Bytes(), 0, 0, 0, 0, 0, 1, 1, 0, 1));
    EXPECT_FALSE(GR_TPE_DrawSimple(t.Bytes(), 0, 0));
    EXPECT_FALSE(GR_Texture_Draw(55, 0, 0, 0, 0, 0, 1, 1, 0, 1));
    EXPECT_FALSE(GR_Texture_DrawSimple(-1, 0, 0));
    EXPECT_TRUE(Drawn().empty());
}

TEST_F(TextureDrawTest, SimpleAndPositionedFormsPlaceTheirCorners) {
    Tpe t = Frame();
    ASSERT_TRUE(GR_TPE_DrawSimple(t.Bytes(), 100, 50));
    ASSERT_TRUE(GR_TPE_DrawPos(t.Bytes(), 0x00FF00, 1, 2, 3, 4, 5, 6, 7, 8, 1));
    ASSERT_TRUE(GR_Texture_AddQuad(m_native, 1, 2, 3, 4, 0, 0, 1, 0, 1, 1, 0, 1, 0.1f, 0.2f, 0.3f, 0.4f));
    // Three quads of six vertices each: 0-5 come from the simple form, 6-11 from the positioned
    // one and 12-17 from the raw quad.
    const std::vector<V> v = Drawn();
    ASSERT_EQ(v.size(), 18u);
    // The simple form takes no origin, so the crop offset (16, 8) is added to the position (100,
    // 50).
    ExpectCorner(v[0], 116, 58, 32.0f / 128, 16.0f / 64);
    ExpectCorner(v[2], 136, 68, 52.0f / 128, 26.0f / 64);
    EXPECT_EQ(v[0].colour, 0xFFFFFFFFu); // white at the draw alpha
    // The positioned form takes its corners clockwise as x, y pairs: vertex 7 is the top-right (3,
    // 4) and vertex 10 the bottom-left (7, 8).
    EXPECT_EQ(v[7].x, 3.0f);
    EXPECT_EQ(v[10].y, 8.0f);
    EXPECT_EQ(v[6].colour, 0xFF00FF00u);
    // The raw quad passes its colours through unchanged, with no alpha merged in: 3 at the
    // bottom-right and 4 at the bottom-left.
    EXPECT_EQ(v[15].colour, 3u);
    EXPECT_EQ(v[16].colour, 4u);
    ExpectCorner(v[14], 1, 1, 0.3f, 0.4f);
}

} // namespace
