// Tile-map collisions: the cell walk's edges, the animation table, the tile quad's mirror, flip and
// rotations, the missing tile set, and the instance test's promise to leave the instance in place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Files/Background/Background_Main.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Room/Room_TilemapCollision.h"
#include "Files/Sprite/SpriteMaskFixtures.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Value/RValue.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"

namespace {

// Builds one small tile map in a room and asks the Tilemap_ collision functions about points,
// rectangles, ellipses, lines and an instance's box. The fixture links a sprite to a tile set, the
// tile set to a map element and the element to a layer, then keeps a handle to the element,
// through which the collision queries go. A test writes cell words, picks the sprite's mask kind
// and compares answers; tile resolution is also called directly on the map and the tile set. The
// background table and the global tile mask are shared process state, so the teardown puts both
// back.
constexpr int32_t kTile = 8;
// A cell word keeps the tile index in its low 19 bits and the orientation in its top four: mirror
// in bit 28, flip in bit 29, rotation in bits 30 and 31.
constexpr uint32_t kMirror = 1u << 28, kFlip = 1u << 29;
// Quarter turns clockwise, 0 to 3: Rotation(3) is 0xC0000000. A larger count loses its high bits
// in the shift, so Rotation(4) equals Rotation(0).
constexpr uint32_t Rotation(uint32_t r) {
    return r << 30;
}

// A map of 3 x 2 cells of 8 x 8 pixels at (16, 8) on a layer offset by (4, 0): cell (i, j) covers
// [20 + 8i, 28 + 8i) x [8 + 8j, 16 + 8j). The tile set has 4 tiles of 2 frames cut from a 32 x 8
// sprite; tile t shows image tile t in frame 0 and (t + 1) mod 4 in frame 1. Image tile 1 is solid
// only in its top-left quarter, image tiles 2 and 3 are solid throughout.
class TilemapCollisionTest : public ErrorStateFixture {
protected:
    // Pixel position of cell (0, 0): the map's x of 16 plus the layer's offset of 4, and the map's
    // y of 8 with no offset.
    static constexpr float kOx = 20.0f, kOy = 8.0f;

    void SetUp() override {
        ErrorStateFixture::SetUp();
        Layer_InitPools();
        m_savedGlobalMask = g_TilemapGlobalMask;
        // All bits set, so the global mask removes nothing from a cell word until a test narrows
        // it.
        g_TilemapGlobalMask = 0xFFFFFFFF;
        m_sprite = Sprite_AddEmpty();
        // Columns 0 to 7 fail both conditions, so image tile 0 has no solid pixel.
        MakeMaskedSprite(Sprite_Get(m_sprite), 32, 8, 0, 0, [](int32_t x, int32_t y) {
            return x >= 16 || (x >= 8 && x < 12 && y < 4);
        });
        m_tileset = new CBackground();
        m_tileset->m_tileWidth = m_tileset->m_tileHeight = kTile;
        m_tileset->m_tileCount = 4;
        m_tileset->m_tileAnimationLength = 2;
        // Entry 2 * tile + frame holds the image tile to show, which makes the table {0, 1, 1, 2,
        // 2, 3, 3, 0}. Tile 3 in frame 1 reads entry 7 and shows image tile 0.
        for (int32_t t = 0; t < 4; ++t) {
            m_table[2 * t] = t;
            m_table[2 * t + 1] = (t + 1) % 4;
        }
        // The tile set borrows the fixture's array, which was not allocated for it; TearDown must
        // take the pointer back before deleting the tile set.
        m_tileset->m_pTiles = m_table;
        // This field holds the index of the sprite the tiles are cut from; with -1 here no tile
        // can collide.
        m_tileset->m_unnamed = m_sprite;
        // The table has a single entry, so tile set index 0 is valid and any index from 1 up, such
        // as the 7 used for the missing tile set, is not.
        m_tilesets = new CBackground*[1]{m_tileset};
        g_Backgrounds = BackgroundTable{1, m_tilesets};

        m_layer = Layer_Create(&m_world.m_room, 0, nullptr, LayerKind_Room);
        m_layer->m_xoffset = 4.0f;
        m_map = Layer_AllocTilemapElement();
        m_map->m_tilesetIndex = 0;
        m_map->m_x = 16.0f;
        m_map->m_y = 8.0f;
        m_map->m_width = 3;
        m_map->m_height = 2;
        m_map->m_tileMask = 0xFFFFFFFF;
        // Zeroed words are empty cells, so a test only writes the cells it needs. The six words
        // are the 3 x 2 cells, row after row.
        m_map->m_pCells = static_cast<uint32_t*>(QX_CALLOC(6 * sizeof(uint32_t)));
        // The handle carries the id that Layer_AddElement returns, so the element must be in the
        // layer before the handle can be made.
        RValue_SetRef(&m_handle, REFTYPE_TILEMAP, Layer_AddElement(&m_world.m_room, m_layer, m_map));
    }
    // Order matters: the global table lets go of the tile set before it is deleted, and the
    // borrowed tile table is detached before CBackground::Delete sees it. The base fixture, set up
    // first, is torn down last.
    void TearDown() override {
        g_Backgrounds = BackgroundTable{0, nullptr};
        m_tileset->m_pTiles = nullptr;
        CBackground::Delete(m_tileset);
        delete[] m_tilesets;
        Sprite_FreeAll();
        g_TilemapGlobalMask = m_savedGlobalMask;
        ErrorStateFixture::TearDown();
    }

    // Cells are stored row by row: Cell(2, 1, w) writes word 1 * 3 + 2 = 5. Nothing is range
    // checked, so col must be 0 to 2 and row 0 or 1.
    void Cell(int32_t col, int32_t row, uint32_t word) { m_map->m_pCells[row * m_map->m_width + col] = word; }
    void Fill(uint32_t word) {
        for (int32_t i = 0; i < 6; ++i) m_map->m_pCells[i] = word;
    }
    // Changes the mask kind of the tile set's sprite. With the rectangle kind a tile is solid over
    // its whole cell, which lets a test look at cell selection alone; the precise kind brings the
    // pixels of the mask into play.
    void SetPrecise(bool precise) {
        Sprite_Get(m_sprite)->m_maskKind = precise ? SPRITE_MASK_PRECISE : SPRITE_MASK_RECTANGLE;
    }
    // An instance whose 4 x 4 box sits at its position (a rectangle mask).
    CInstance* Mover(float x, float y) {
        const int32_t sprite = Sprite_AddEmpty();
        MakeBoxSprite(Sprite_Get(sprite), 4, 4);
        Sprite_Get(sprite)->m_maskKind = SPRITE_MASK_RECTANGLE;
        CInstance* i = m_world.AddInstance(nullptr, 100001);
        i->m_spriteIndex = sprite;
        i->m_x = x;
        i->m_y = y;
        // Needs the sprite and position set above. Computing the box now gives the later
        // comparisons real values to hold against.
        i->ComputeBoundingBox(false);
        return i;
    }

    InstanceWorld m_world;
    CLayer* m_layer = nullptr;
    CLayerTilemapElement* m_map = nullptr;
    CBackground* m_tileset = nullptr;
    CBackground** m_tilesets = nullptr;
    int32_t m_table[8] = {};
    int32_t m_sprite = -1;
    RValue m_handle{};
    uint32_t m_savedGlobalMask = 0;
};

// Every cell is solid but the last, so a wrong column or row changes the answer. The cell index
// must be floored, not truncated: x = 19.9 gives (19.9 - 20) / 8 = -0.0125, which truncation would
// turn into column 0. At x = 43.9 the quotient is 2.99, the last column; at 44 it is exactly 3,
// the width.
TEST_F(TilemapCollisionTest, PointEdgesOfTheMap) {
    SetPrecise(false);
    Fill(2);
    Cell(2, 1, 0);
    const struct {
        float x, y;
        bool hit;
        const char* what;
    } cases[] = {
        {20.0f, 8.0f, true, "the origin is inside"},
        {19.9f, 8.0f, false, "a negative fraction is outside"},
        {20.0f, 7.9f, false, "above the map"},
        {43.9f, 8.0f, true, "the last column"},
        {44.0f, 8.0f, false, "column = width is outside"},
        {20.0f, 24.0f, false, "row = height is outside"},
        {36.0f, 20.0f, false, "an empty cell"},
    };
    for (const auto& c : cases) EXPECT_EQ(Tilemap_PointPlace(&m_handle, nullptr, false, c.x, c.y), c.hit) << c.what;
}

// The entry read is 2 * tile + truncated frame. Tile 1 at frame 1.7 reads entry 3 and gives 2;
// tile 3 at frame 2 would read entry 8 of 8, and tile 1 at frame -3 entry -1, so both must be
// refused. The bound is the whole table, not the tile's own row, hence tile 1 at frame 3 reads
// entry 5 and gives 3.
TEST_F(TilemapCollisionTest, TilesResolveThroughTheAnimationTable) {
    const struct {
        uint32_t word, mapMask;
        float frame;
        int32_t tile;
        const char* what;
    } cases[] = {
        {1, 0xFFFFFFFF, 0.0f, 1, "frame 0 shows the tile itself"},
        {1, 0xFFFFFFFF, 1.7f, 2, "the frame is truncated"},
        {3, 0xFFFFFFFF, 1.0f, 0, "a resolved 0 is empty"},
        {0, 0xFFFFFFFF, 0.0f, 0, "index 0 is empty"},
        {4, 0xFFFFFFFF, 0.0f, 0, "an index at the tile count is empty"},
        {0x7FFFF, 0xFFFFFFFF, 0.0f, 0, "the largest index is empty"},
        {3, 0xFFFFFFFF, 2.0f, 0, "an entry past the table is empty"},
        {1, 0xFFFFFFFF, -3.0f, 0, "an entry before the table is empty"},
        {1, 0xFFFFFFFF, 3.0f, 3, "frame 3 of tile 1 reads entry 1 of tile 2, inside the table"},
        {1 | kMirror | Rotation(3), 0xFFFFFFFF, 0.0f, 1, "the bits above the index do not count"},
        {2, 0xFFFFFFFE, 0.0f, 2, "the map's mask is applied"},
        {1, 0xFFFFFFFE, 0.0f, 0, "the mask can empty a cell"},
    };
    for (const auto& c : cases) {
        m_map->m_tileMask = c.mapMask;
        m_map->m_animationFrame = c.frame;
        EXPECT_EQ(Tilemap_ResolveTile(m_map, m_tileset, c.word), c.tile) << c.what;
    }
    // Bit 0 is cleared here, and the map's own mask and frame go back to neutral values, so only
    // the global mask can empty the cell.
    g_TilemapGlobalMask = 0x7FFFFFFE;
    m_map->m_tileMask = 0xFFFFFFFF;
    m_map->m_animationFrame = 0.0f;
    EXPECT_EQ(Tilemap_ResolveTile(m_map, m_tileset, 1), 0) << "the global mask is applied too";
}

TEST_F(TilemapCollisionTest, ThePreciseTileQuadFollowsMirrorFlipAndRotation) {
    // Image tile 1 is solid in its top-left quarter only; the table gives the quarter of the cell
    // that shows it.
    SetPrecise(true);
    // The enumerators follow the order of the rows in quarter, because the loop compares its index
    // q directly with the expected corner.
    enum Quarter { TopLeft, TopRight, BottomLeft, BottomRight };
    const struct {
        uint32_t bits;
        Quarter solid;
    } cases[] = {
        {0, TopLeft},
        {kMirror, TopRight},
        {kFlip, BottomLeft},
        {kMirror | kFlip, BottomRight},
        {Rotation(1), TopRight},
        {Rotation(2), BottomRight},
        {Rotation(3), BottomLeft},
    };
    // Offsets of the four quarter centres within an 8 x 8 cell, well away from the borders where
    // rounding could decide the answer.
    const float quarter[4][2] = {{2, 2}, {6, 2}, {2, 6}, {6, 6}};
    for (const auto& c : cases) {
        Cell(1, 1, 1 | c.bits);
        for (int32_t q = 0; q < 4; ++q) {
            // For the top-left quarter of cell (1, 1) this is (20 + 8 + 2, 8 + 8 + 2) = (30, 18).
            const float x = kOx + kTile + quarter[q][0], y = kOy + kTile + quarter[q][1];
            EXPECT_EQ(Tilemap_PointPlace(&m_handle, nullptr, false, x, y), q == c.solid)
                << "bits " << std::hex << c.bits << " quarter " << q;
        }
    }
}

// Only cell (1, 0), covering x from 28 to 36, is filled. A right edge at exactly 28 already falls
// in column 1 and hits, while 27.99 stays in the empty column 0.
TEST_F(TilemapCollisionTest, RectangleReachesTheCellItsRightEdgeTouches) {
    SetPrecise(false);
    Cell(1, 0, 2);
    const float cellLeft = kOx + kTile;
    EXPECT_TRUE(Tilemap_CollisionRect(&m_handle, nullptr, false, 0, 0, cellLeft, 9));
    EXPECT_FALSE(Tilemap_CollisionRect(&m_handle, nullptr, false, 0, 0, cellLeft - 0.01f, 9));
    // Corners in either order, and a box beyond the map on every side.
    EXPECT_TRUE(Tilemap_CollisionRect(&m_handle, nullptr, false, cellLeft + 1, 9, 0, 0));
    // 1e30 does not fit an int32_t, so cell bounds have to be limited to the map before they
    // become integers.
    EXPECT_TRUE(Tilemap_CollisionRect(&m_handle, nullptr, false, -1e30f, -1e30f, 1e30f, 1e30f));
    EXPECT_FALSE(Tilemap_CollisionRect(&m_handle, nullptr, false, 100, 0, 200, 9));
}

// Pairs of equal shapes with prec on and off show that the flag decides between the mask and the
// whole cell. The line from (l + 7, t + 1) to (l + 1, t + 7) keeps its offsets summing to 8, so it
// crosses the cell yet misses the solid quarter. The last line sums to 6 and starts above the map,
// then enters the quarter between (l + 4, t + 2) and (l + 2, t + 4).
TEST_F(TilemapCollisionTest, PreciseShapesTestTheTileMask) {
    SetPrecise(true);
    Cell(0, 0, 1); // solid only in [20, 24) x [8, 12)
    const float l = kOx, t = kOy;
    const struct {
        const char* shape;
        float x1, y1, x2, y2;
        bool prec, hit;
    } cases[] = {
        {"rect", l + 5, t + 5, l + 7, t + 7, true, false},
        {"rect", l + 5, t + 5, l + 7, t + 7, false, true},
        {"rect", l + 3, t + 3, l + 7, t + 7, true, true},
        {"ellipse", l + 4.5f, t + 4.5f, l + 7.5f, t + 7.5f, true, false},
        {"ellipse", l + 4.5f, t + 4.5f, l + 7.5f, t + 7.5f, false, true},
        {"ellipse", l, t, l + 4, t + 4, true, true},
        {"line", l + 6, t, l + 6, t + 8, true, false},
        {"line", l + 6, t, l + 6, t + 8, false, true},
        {"line", l + 2, t - 4, l + 2, t + 20, true, true},
        {"line", l + 7, t + 1, l + 1, t + 7, true, false},
        {"line", l + 12, t - 6, l, t + 6, true, true},
    };
    for (const auto& c : cases) {
        const std::string shape = c.shape;
        bool hit = false;
        if (shape == "rect") hit = Tilemap_CollisionRect(&m_handle, nullptr, c.prec, c.x1, c.y1, c.x2, c.y2);
        if (shape == "ellipse") hit = Tilemap_CollisionEllipse(&m_handle, nullptr, c.prec, c.x1, c.y1, c.x2, c.y2);
        if (shape == "line") hit = Tilemap_CollisionLine(&m_handle, nullptr, c.prec, c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(hit, c.hit) << shape << " (" << c.x1 << ", " << c.y1 << ")-(" << c.x2 << ", " << c.y2
                              << ") prec " << c.prec;
    }
}

// The miss at x = 30 falls in empty cell (1, 0) and adds nothing. The two hits that follow share
// the list, so a query appends to what is there rather than clearing it.
TEST_F(TilemapCollisionTest, AHitAppendsTheHandleToTheList) {
    SetPrecise(false);
    Cell(0, 0, 2);
    CDS_List list;
    EXPECT_FALSE(Tilemap_PointPlace(&m_handle, &list, false, 30, 9));
    EXPECT_TRUE(Tilemap_PointPlace(&m_handle, &list, false, 21, 9));
    EXPECT_TRUE(Tilemap_CollisionLine(&m_handle, &list, false, 0, 9, 100, 9));
    ASSERT_EQ(list.Size(), 2);
    for (int32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(list.GetItem(i)->kind & KIND_MASK, VALUE_REF);
        EXPECT_EQ(list.GetItem(i)->v64, m_handle.v64);
    }
}

// The 4 x 4 box is half open, unlike the rectangle query's right edge: at x = 32 it ends at 36,
// where the cell begins, and does not hit. At (33, 13) it overlaps the cell by one pixel each way.
TEST_F(TilemapCollisionTest, InstancePlaceLeavesTheInstanceWhereItWas) {
    SetPrecise(false);
    Cell(2, 1, 2); // [36, 44) x [16, 24)
    CInstance* mover = Mover(0, 0);
    const struct {
        float x, y;
        bool prec, hit;
    } cases[] = {
        {36, 16, false, true},
        {33, 13, false, true},  // the box [33, 37) reaches into the cell
        {31.4f, 16, false, false}, // the box ends at 35.4: short of the cell
        {32, 16, false, false},    // the box [32, 36) only touches the cell's edge
        {36, 16, true, true},
        {100, 100, false, false},
    };
    for (const auto& c : cases) {
        // Position and box are compared byte for byte, so even a rounding error from moving the
        // instance there and back would show.
        const float before[6] = {mover->m_x, mover->m_y, mover->m_bboxLeft, mover->m_bboxTop, mover->m_bboxRight,
                                 mover->m_bboxBottom};
        EXPECT_EQ(Tilemap_InstancePlace(mover, &m_handle, nullptr, c.prec, c.x, c.y), c.hit) << c.x << ", " << c.y;
        const float after[6] = {mover->m_x, mover->m_y, mover->m_bboxLeft, mover->m_bboxTop, mover->m_bboxRight,
                                mover->m_bboxBottom};
        EXPECT_EQ(std::memcmp(before, after, sizeof before), 0) << c.x << ", " << c.y;
        // A set flag would mean the box still has to be computed, even if its numbers look
        // unchanged.
        EXPECT_EQ(mover->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
    }
}

// Index 7 lies outside the one-entry background table. The ellipse query is expected to report
// under the rectangle's name.
TEST_F(TilemapCollisionTest, AMissingTilesetIsReportedByEachTest) {
    m_map->m_tilesetIndex = 7;
    Fill(2);
    CInstance* mover = Mover(20, 8);
    const struct {
        const char* message;
        std::function<bool()> test;
    } cases[] = {
        {"Tilemap_PointPlace() - could not find tileset for this map",
         [&] { return Tilemap_PointPlace(&m_handle, nullptr, false, 21, 9); }},
        {"Tilemap_CollisionRect() - could not find tileset for this map",
         [&] { return Tilemap_CollisionRect(&m_handle, nullptr, false, 0, 0, 100, 100); }},
        {"Tilemap_CollisionRect() - could not find tileset for this map",
         [&] { return Tilemap_CollisionEllipse(&m_handle, nullptr, false, 0, 0, 100, 100); }},
        {"Tilemap_CollisionLine() - could not find tileset for this map",
         [&] { return Tilemap_CollisionLine(&m_handle, nullptr, false, 0, 9, 100, 9); }},
        {"Tilemap_InstancePlace() - could not find tileset for this map",
         [&] { return Tilemap_InstancePlace(mover, &m_handle, nullptr, false, 21, 9); }},
    };
    // Each query runs twice: once to capture the message, once with errors suppressed so that its
    // return value can be read. The suppression ends with the loop body, before the next message
    // is captured.
    for (const auto& c : cases) {
        EXPECT_EQ(CaptureScriptError([&] { c.test(); }), std::string(c.message));
        ScopedSuppressErrors suppressed;
        EXPECT_FALSE(c.test()) << c.message;
        EXPECT_TRUE(suppressed.Raised());
    }
    // The instance query asked about (21, 9); failing early must leave the mover at its own
    // position too.
    EXPECT_EQ(mover->m_x, 20.0f);
    EXPECT_EQ(mover->m_y, 8.0f);
}

// These maps are skipped quietly, unlike a missing tile set. Each defect is undone before the next
// one, so every refusal has a single cause, and the hit near the end proves that the same point
// collides once all is restored.
TEST_F(TilemapCollisionTest, UnusableMapsAnswerFalseWithoutError) {
    SetPrecise(false);
    Fill(2);
    RValue other;
    RValue_SetRef(&other, REFTYPE_TILEMAP, 987654);
    ScopedSuppressErrors suppressed;
    EXPECT_FALSE(Tilemap_PointPlace(&other, nullptr, false, 21, 9)) << "no such element";
    // The cell index comes from dividing by the tile width, so zero has to be refused before that
    // division.
    m_tileset->m_tileWidth = 0;
    EXPECT_FALSE(Tilemap_PointPlace(&m_handle, nullptr, false, 21, 9)) << "tile width 0";
    EXPECT_FALSE(Tilemap_CollisionRect(&m_handle, nullptr, false, 0, 0, 100, 100)) << "tile width 0";
    m_tileset->m_tileWidth = kTile;
    m_tileset->m_unnamed = -1;
    EXPECT_FALSE(Tilemap_PointPlace(&m_handle, nullptr, false, 21, 9)) << "no tile set sprite";
    m_tileset->m_unnamed = m_sprite;
    EXPECT_TRUE(Tilemap_PointPlace(&m_handle, nullptr, false, 21, 9));
    EXPECT_FALSE(Tilemap_CollisionRect(&m_handle, nullptr, false, NAN, 0, 100, 100)) << "NaN reaches no cell";
    EXPECT_FALSE(suppressed.Raised());
}

} // namespace
