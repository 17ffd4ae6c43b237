// The precise collision tests: sprite against sprite (float and whole-pixel forms), points, rectangles,
// ellipses, lines and tile-map cells; the thresholds that decide rotation; guards against unusable
// input; and a differential check of the sprite test against a brute-force walk.
#include "Files/Sprite/Sprite_Collision.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Value/RValue_Arith.h"
#include "SpriteMaskFixtures.h"

namespace sprite_collision_test {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Every test here runs with the runtime's default epsilon and puts back what it found.
class SpriteCollisionTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_savedEpsilon = g_MathEpsilon;
        g_MathEpsilon = 0.00001;
    }
    void TearDown() override { g_MathEpsilon = m_savedEpsilon; }

private:
    double m_savedEpsilon = 0.0;
};

bool Column(int32_t x, int32_t wanted) {
    return x == wanted;
}

// ---- Sprite against sprite ----

TEST_F(SpriteCollisionTest, TouchingFullSpritesMeetOnTheSharedColumnOnly) {
    CSprite a, b;
    MakeFullSprite(&a, 16, 16);
    MakeFullSprite(&b, 16, 16);
    struct Case {
        float bx;
        SpriteRect ibB;
        bool hit;
    } cases[] = {
        {15, {15, 0, 31, 16}, true}, // the region holds the centres x = 15.5
        {16, {16, 0, 32, 16}, false}, // the region starts at 16.5 and is empty
    };
    const SpriteRect ibA{0, 0, 16, 16};
    for (const Case& c : cases) {
        EXPECT_EQ(a.CollideSprite(0, ibA, &b, 0, c.ibB, 0, 0, 1, 1, 0, c.bx, 0, 1, 1, 0), c.hit) << c.bx;
        EXPECT_EQ(a.CollideSpriteRounded(0, ibA, &b, 0, c.ibB, 0, 0, 1, 1, 0, c.bx, 0, 1, 1, 0), c.hit) << c.bx;
        EXPECT_EQ(b.CollideSprite(0, c.ibB, &a, 0, ibA, c.bx, 0, 1, 1, 0, 0, 0, 1, 1, 0), c.hit) << c.bx;
    }
}

TEST_F(SpriteCollisionTest, MasklessSpritesOverlappingByOnePixelCollideInBothForms) {
    CSprite a, b;
    MakeBoxSprite(&a, 10, 10);
    MakeBoxSprite(&b, 10, 10);
    const SpriteRect ibA{0, 0, 10, 10}, ibB{9, 0, 19, 10};
    EXPECT_TRUE(a.CollideSprite(0, ibA, &b, 0, ibB, 0, 0, 1, 1, 0, 9, 0, 1, 1, 0));
    EXPECT_TRUE(a.CollideSpriteRounded(0, ibA, &b, 0, ibB, 0, 0, 1, 1, 0, 9, 0, 1, 1, 0));
    const SpriteRect apart{10.5f, 0, 20, 10};
    EXPECT_FALSE(a.CollideSprite(0, ibA, &b, 0, apart, 0, 0, 1, 1, 0, 10.5f, 0, 1, 1, 0));
}

TEST_F(SpriteCollisionTest, MasksDecideWhereBoxesOverlap) {
    // A's right half and B's left half are empty: side by side with their boxes overlapping, they
    // meet only where both halves are solid.
    CSprite a, b;
    MakeMaskedSprite(&a, 8, 8, 0, 0, [](int32_t x, int32_t) { return x < 4; });
    MakeMaskedSprite(&b, 8, 8, 0, 0, [](int32_t x, int32_t) { return x >= 4; });
    struct Case {
        float bx;
        bool hit;
    } cases[] = {{-4, true}, {-3, true}, {-1, true}, {0, false}, {3, false}, {-8, false}, {-7, true}};
    for (const Case& c : cases) {
        const SpriteRect ibA{0, 0, 8, 8}, ibB{c.bx, 0, c.bx + 8, 8};
        EXPECT_EQ(a.CollideSprite(0, ibA, &b, 0, ibB, 0, 0, 1, 1, 0, c.bx, 0, 1, 1, 0), c.hit) << c.bx;
        EXPECT_EQ(a.CollideSpriteRounded(0, ibA, &b, 0, ibB, 0, 0, 1, 1, 0, c.bx, 0, 1, 1, 0), c.hit) << c.bx;
    }
}

TEST_F(SpriteCollisionTest, ANegativeScaleMirrorsTheMask) {
    // Only column 0 is solid; with x scale -1 and origin 0 the frame lies left of the position.
    CSprite a, dot;
    MakeMaskedSprite(&a, 10, 10, 0, 0, [](int32_t x, int32_t) { return Column(x, 0); });
    MakeFullSprite(&dot, 1, 1);
    const SpriteRect ibA = [&] {
        const SpriteRect r = a.GetScaledBBox(-1, 1);
        return SpriteRect{20 + r.left, r.top, 20 + r.right, r.bottom};
    }();
    EXPECT_EQ(ibA.left, 10.0f);
    EXPECT_EQ(ibA.right, 20.0f);
    struct Case {
        float dx;
        bool hit;
    } cases[] = {{19, true}, {18, false}, {10, false}, {20, false}};
    for (const Case& c : cases) {
        const SpriteRect ibDot{c.dx, 5, c.dx + 1, 6};
        EXPECT_EQ(a.CollideSprite(0, ibA, &dot, 0, ibDot, 20, 0, -1, 1, 0, c.dx, 5, 1, 1, 0), c.hit) << c.dx;
        EXPECT_EQ(a.PointInMask(0, 20, 0, -1, 1, 0, c.dx + 0.5f, 5.5f), c.hit) << c.dx;
    }
}

TEST_F(SpriteCollisionTest, RoundedFormMovesANegativelyScaledPositionBackOnePixel) {
    // Column 0 of A is solid; at x scale -2 from x = 10 the position is taken as 9, so the solid
    // column covers x = 8..10 (local x truncates toward zero) and not x = 11.
    CSprite a, dot;
    MakeMaskedSprite(&a, 4, 1, 0, 0, [](int32_t x, int32_t) { return x == 0; });
    MakeFullSprite(&dot, 1, 1);
    const SpriteRect ibA{0, 0, 20, 1};
    struct Case {
        float dx;
        bool hit;
    } cases[] = {{8, true}, {9, true}, {10, true}, {11, false}, {7, false}};
    for (const Case& c : cases) {
        const SpriteRect ibDot{c.dx, 0, c.dx + 1, 1};
        EXPECT_EQ(a.CollideSpriteRounded(0, ibA, &dot, 0, ibDot, 10, 0, -2, 1, 0, c.dx, 0, 1, 1, 0), c.hit) << c.dx;
    }
}

TEST_F(SpriteCollisionTest, RoundedFormRotatedNeedsThePointInsideTheFrame) {
    // A maskless 4 x 4 sprite turned 90 degrees about its origin (0, 0) covers x 0..4, y -4..0.
    CSprite a, dot;
    MakeBoxSprite(&a, 4, 4);
    MakeFullSprite(&dot, 1, 1);
    const SpriteRect ibA{-1, -5, 5, 1};
    struct Case {
        float dx, dy;
        bool hit;
    } cases[] = {{1, -2, true}, {3, -3, true}, {1, 2, false}, {-1, -2, false}};
    for (const Case& c : cases) {
        const SpriteRect ibDot{c.dx, c.dy, c.dx + 1, c.dy + 1};
        EXPECT_EQ(a.CollideSpriteRounded(0, ibA, &dot, 0, ibDot, 0, 0, 1, 1, 90, c.dx, c.dy, 1, 1, 0), c.hit)
            << c.dx << "," << c.dy;
    }
}

// ---- Rotation thresholds ----

// A turn of `angle` degrees shifts a point 100 pixels below the position by about 1.75 x angle
// pixels to the left. The sprite, rectangle and tile tests count |angle| > epsilon as turned, so a
// centre that lies exactly on the right edge comes inside only when the angle counts.
TEST_F(SpriteCollisionTest, SpriteAndRectangleTestsTurnAboveEpsilon) {
    CSprite a, big;
    MakeBoxSprite(&a, 10, 200);
    MakeFullSprite(&big, 64, 256);
    CSprite masked;
    MakeFullSprite(&masked, 10, 200);
    const SpriteRect ibA{10, 100, 11, 101}, ibBig{0, 0, 64, 256};
    struct Case {
        float angle;
        bool turned;
    } cases[] = {{0, false}, {0.000001f, false}, {-0.000001f, false}, {0.00005f, true}, {0.0002f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        // The centre (10.5, 100.5) maps to local x 10 = right + 1 unturned.
        EXPECT_EQ(a.CollideSprite(0, ibA, &big, 0, ibBig, 0.5f, 0.5f, 1, 1, c.angle, 0, 0, 1, 1, 0),
                  c.turned && c.angle > 0);
        EXPECT_EQ(masked.RectInMask(0, ibA, {10, 100, 11, 101}, 0.5f, 0.5f, 1, 1, c.angle), c.turned && c.angle > 0);
    }
}

TEST_F(SpriteCollisionTest, PointTestsTurnOnlyFromTheFixedThreshold) {
    CSprite s;
    MakeFullSprite(&s, 10, 200);
    struct Case {
        float angle;
        bool turned;
    } cases[] = {{0.000001f, false}, {0.00005f, false}, {0.00009f, false}, {0.0001f, true}, {0.0002f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        // Local x is exactly 10 (outside) unturned; the turn pulls it just inside.
        EXPECT_EQ(s.PointInMask(0, 0, 0, 1, 1, c.angle, 10.0f, 100.0f), c.turned);
        // The pixel form: dx = 2.5 at x scale 0.25 is local x 10.
        EXPECT_EQ(s.PointInMaskPixel(0, 0, 0, 2, 24, 0.25f, 0.25f, c.angle), c.turned);
    }
}

TEST_F(SpriteCollisionTest, IntegerRectangleTakesTheExactPathOnlyAtScaleOneUnturned) {
    // The integer point one left of the position is at local -0.5: the exact path truncates it to
    // column 0 (solid), the general path floors it to -1 (outside).
    CSprite s;
    MakeFullSprite(&s, 10, 10);
    const SpriteRect ib{-5, 0, 20, 10};
    struct Case {
        float xs, angle;
        bool exact;
    } cases[] = {{1, 0, true},         {1, 0.00005f, true},      {1, -0.00009f, true},
                 {1, 0.0001f, false},  {1, 0.0002f, false},      {1.0000001f, 0, false},
                 {0.9999999f, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.xs) + " " + std::to_string(c.angle));
        EXPECT_EQ(s.RectInMaskPixel(0, ib, 1, 5, {0, 5, 0, 5}, c.xs, 1, c.angle), c.exact);
    }
}

TEST_F(SpriteCollisionTest, EllipseTakesTheExactPathOnlyAtScaleOneUnturned) {
    // A box a million pixels right of the origin, solid only in its top row: the general path's turn
    // shifts local y by about 0.0175 x angle x a million rows and misses it; the exact path does not
    // turn at all.
    CSprite s;
    s.m_width = 1000016;
    s.m_height = 16;
    s.m_frameCount = 1;
    SetBox(&s, 1000000, 0, 1000015, 15);
    std::vector<uint8_t> mask(2 * 16, 0);
    mask[0] = mask[1] = 0xFF;
    GiveMasks(&s, {mask});
    const SpriteRect ib{1000000, 0, 1000016, 16}, ellipse{1000000, -1, 1000015, 1};
    struct Case {
        float xs, angle;
        bool hit;
    } cases[] = {{1, 0, true}, {1, 0.00005f, true}, {1, 0.00009f, true}, {1, 0.0002f, false}, {1, -0.0002f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        EXPECT_EQ(s.EllipseInMask(0, ib, 0, 0, ellipse, c.xs, 1, c.angle), c.hit);
    }
}

// ---- Points, rectangles, ellipses ----

TEST_F(SpriteCollisionTest, APointOnTheRightEdgeIsOutside) {
    CSprite s;
    MakeMaskedSprite(&s, 10, 10, 0, 0, [](int32_t x, int32_t y) { return !(x == 9 && y == 3); });
    struct Case {
        float px, py;
        bool hit;
    } cases[] = {{10.0f, 5.5f, false}, {9.99f, 5.5f, true}, {9.99f, 3.5f, false}, {0.0f, 0.0f, true},
                 {-0.01f, 0.0f, false}, {5.0f, 10.0f, false}, {5.0f, 9.99f, true}};
    for (const Case& c : cases) EXPECT_EQ(s.PointInMask(0, 0, 0, 1, 1, 0, c.px, c.py), c.hit) << c.px << "," << c.py;
}

TEST_F(SpriteCollisionTest, RectanglesCountOnlyCentresInsideBothEdges) {
    CSprite s;
    MakeMaskedSprite(&s, 8, 8, 0, 0, [](int32_t x, int32_t y) { return x == 6 && y == 6; });
    const SpriteRect ib{0, 0, 8, 8};
    struct Case {
        SpriteRect r;
        bool hit;
    } cases[] = {{{0, 0, 8, 8}, true},          {{0, 0, 6.4f, 8}, false}, {{6.5f, 6.5f, 6.5f, 6.5f}, true},
                 {{6.6f, 0, 8, 8}, false},      {{0, 0, 8, 6.49f}, false}, {{6, 6, 7, 7}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.r.left) + "," + std::to_string(c.r.top) + "," + std::to_string(c.r.right));
        EXPECT_EQ(s.RectInMask(0, ib, c.r, 0, 0, 1, 1, 0), c.hit);
    }
    // The integer form visits integer points.
    EXPECT_TRUE(s.RectInMaskPixel(0, ib, 0, 0, {6, 6, 6, 6}, 1, 1, 0));
    EXPECT_FALSE(s.RectInMaskPixel(0, ib, 0, 0, {5, 0, 5, 8}, 1, 1, 0));
}

TEST_F(SpriteCollisionTest, NoMaskMeansSolidNoFramesMeansNothing) {
    CSprite s;
    MakeBoxSprite(&s, 8, 8);
    const SpriteRect ib{0, 0, 8, 8};
    EXPECT_TRUE(s.RectInMask(0, ib, {100, 100, 101, 101}, 0, 0, 1, 1, 0));
    EXPECT_TRUE(s.RectInMaskPixel(0, ib, 0, 0, {100, 100, 101, 101}, 1, 1, 0));
    EXPECT_TRUE(s.EllipseInMask(0, ib, 0, 0, {100, 100, 110, 110}, 1, 1, 0));
    EXPECT_TRUE(s.LineInMask(0, ib, 0, 0, 1, 1, 0, 100, 100, 110, 120));
    EXPECT_TRUE(s.LineInMaskPixel(0, ib, 0, 0, 100, 100, 110, 120, 1, 1, 0));
    s.m_frameCount = 0;
    EXPECT_FALSE(s.RectInMask(0, ib, {0, 0, 8, 8}, 0, 0, 1, 1, 0));
    EXPECT_FALSE(s.RectInMaskPixel(0, ib, 0, 0, {0, 0, 8, 8}, 1, 1, 0));
    EXPECT_FALSE(s.EllipseInMask(0, ib, 0, 0, {0, 0, 8, 8}, 1, 1, 0));
    EXPECT_FALSE(s.LineInMask(0, ib, 0, 0, 1, 1, 0, 0, 0, 8, 8));
    EXPECT_FALSE(s.PointInMask(0, 0, 0, 1, 1, 0, 1, 1));
}

TEST_F(SpriteCollisionTest, EllipseCountsIntegerPointsInsideIt) {
    // Only the corner pixel (0, 0) is solid: an ellipse over the whole box does not reach its corner.
    CSprite s;
    MakeMaskedSprite(&s, 9, 9, 0, 0, [](int32_t x, int32_t y) { return x == 0 && y == 0; });
    const SpriteRect ib{0, 0, 9, 9};
    EXPECT_FALSE(s.EllipseInMask(0, ib, 0, 0, {0, 0, 8, 8}, 1, 1, 0));
    EXPECT_TRUE(s.EllipseInMask(0, ib, 0, 0, {-8, -8, 8, 8}, 1, 1, 0));
    EXPECT_TRUE(s.EllipseInMask(0, ib, 0, 0, {0, -1, 0.5f, 1}, 1, 1, 0)); // (0, 0) lies on its edge
    EXPECT_FALSE(s.EllipseInMask(0, ib, 0, 0, {0, 0, 0, 8}, 1, 1, 0));   // zero width
    // Moved by the position; a 1 x 1 box holds no integer point strictly inside its ellipse.
    EXPECT_FALSE(s.EllipseInMask(0, {3, 3, 12, 12}, 3, 3, {3, 3, 4, 4}, 1, 1, 0));
    EXPECT_TRUE(s.EllipseInMask(0, {3, 3, 12, 12}, 3, 3, {1, 1, 5, 5}, 1, 1, 0));
}

// ---- Lines ----

TEST_F(SpriteCollisionTest, ALineOfOnePointIsThePointTestAtTheTruncatedPosition) {
    // Local x of the point 9.5 is 9 from position 0 (truncated from 0.9), 8 from 0.9 itself.
    for (int32_t solidColumn : {9, 8}) {
        CSprite s;
        MakeMaskedSprite(&s, 10, 10, 0, 0, [solidColumn](int32_t x, int32_t) { return x == solidColumn; });
        const SpriteRect ib{0, 0, 11, 11};
        EXPECT_EQ(s.LineInMask(0, ib, 0.9f, 0.9f, 1, 1, 0, 9.5f, 5, 9.5f, 5), solidColumn == 9);
    }
}

TEST_F(SpriteCollisionTest, LinesStepAlongTheirMajorAxis) {
    CSprite s;
    MakeMaskedSprite(&s, 16, 16, 0, 0, [](int32_t x, int32_t y) { return x == 12 && y == 3; });
    const SpriteRect ib{0, 0, 16, 16};
    struct Case {
        float x1, y1, x2, y2;
        bool hit;
    } cases[] = {
        {0, 3, 15, 3, true},        // along x through the pixel
        {0, 4, 15, 4, false},       // one row below
        {12, 0, 12, 15, true},      // along y
        {12.5f, 0, 12.5f, 15, true},
        {0, 0, 15, 15, false},      // the diagonal misses it
        {9, 0, 15, 6, true},        // a diagonal through (12, 3)
        {20, 3, 30, 3, false},      // beyond the box
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x1) + "," + std::to_string(c.y1) + " " + std::to_string(c.x2) + "," +
                     std::to_string(c.y2));
        EXPECT_EQ(s.LineInMask(0, ib, 0, 0, 1, 1, 0, c.x1, c.y1, c.x2, c.y2), c.hit);
        if (c.x1 == float(int(c.x1))) {
            EXPECT_EQ(s.LineInMaskPixel(0, ib, 0, 0, int(c.x1), int(c.y1), int(c.x2), int(c.y2), 1, 1, 0), c.hit);
        }
    }
}

// ---- Tile maps ----

struct Cell {
    SpritePoint q[4];
    SpritePoint t[4];
};

// A 16 x 16 cell at (x, y) showing the whole 16 x 16 tile image.
Cell CellAt(float x, float y) {
    return {{{x, y}, {x + 16, y}, {x + 16, y + 16}, {x, y + 16}}, {{0, 0}, {16, 0}, {16, 16}, {0, 16}}};
}

TEST_F(SpriteCollisionTest, ALineAlongATilesFarEdgeReadsItsLastColumn) {
    for (bool lastColumnSolid : {true, false}) {
        CSprite tiles;
        MakeMaskedSprite(&tiles, 16, 16, 0, 0, [&](int32_t x, int32_t) { return x == 15 && lastColumnSolid; });
        const uint8_t* mask = tiles.GetFrameMask(0);
        const Cell c = CellAt(32, 0);
        EXPECT_EQ(Tilemap_LineHitsCellMasks(mask, c.q, c.t, 48, 0, 48, 15, &tiles), lastColumnSolid);
        EXPECT_EQ(Tilemap_LineHitsCellMasks(mask, c.q, c.t, 47.5f, 2, 47.5f, 2, &tiles), lastColumnSolid);
        EXPECT_FALSE(Tilemap_LineHitsCellMasks(mask, c.q, c.t, 40, 0, 40, 15, &tiles));
        // Without a mask the cell alone decides.
        EXPECT_TRUE(Tilemap_LineHitsCellMasks(nullptr, c.q, c.t, 40, 0, 40, 15, &tiles));
    }
}

TEST_F(SpriteCollisionTest, TileLinesWithoutMasks) {
    const Cell c = CellAt(16, 16);
    struct Case {
        float x1, y1, x2, y2;
        bool hit;
    } cases[] = {{0, 20, 40, 20, true},  {0, 10, 40, 10, false}, {20, 0, 20, 40, true}, {40, 0, 40, 40, false},
                 {16, 16, 16, 16, true}, {32, 20, 32, 20, false}, {0, 0, 40, 40, true}, {0, 40, 10, 30, false}};
    for (const Case& k : cases)
        EXPECT_EQ(Tilemap_LineHitsRect(c.q, k.x1, k.y1, k.x2, k.y2), k.hit)
            << k.x1 << "," << k.y1 << " " << k.x2 << "," << k.y2;
}

TEST_F(SpriteCollisionTest, InstanceAgainstATile) {
    // The tile is solid in its right half; a 4 x 4 full instance is tested over several places.
    CSprite tiles, inst;
    MakeMaskedSprite(&tiles, 16, 16, 0, 0, [](int32_t x, int32_t) { return x >= 8; });
    MakeFullSprite(&inst, 4, 4);
    const Cell c = CellAt(0, 0);
    const uint8_t* mask = tiles.GetFrameMask(0);
    struct Case {
        float x, y;
        bool hit;
    } cases[] = {{0, 0, false}, {4, 4, false}, {5, 4, true}, {12, 12, true}, {16, 0, false}, {-3, 0, false}};
    for (const Case& k : cases) {
        const SpriteRect ib{k.x, k.y, k.x + 4, k.y + 4};
        EXPECT_EQ(Tilemap_CollideInstanceMask(&inst, 0, ib, c.q, c.t, mask, k.x, k.y, 1, 1, 0, &tiles), k.hit)
            << k.x << "," << k.y;
    }
    // Without a tile mask the instance alone decides.
    EXPECT_TRUE(Tilemap_CollideInstanceMask(&inst, 0, {0, 0, 4, 4}, c.q, c.t, nullptr, 0, 0, 1, 1, 0, &tiles));
    // A horizontally mirrored tile image: its solid half is on the left of the cell.
    Cell mirrored = c;
    mirrored.t[0] = {16, 0};
    mirrored.t[1] = {0, 0};
    mirrored.t[2] = {0, 16};
    mirrored.t[3] = {16, 16};
    EXPECT_TRUE(Tilemap_CollideInstanceMask(&inst, 0, {0, 0, 4, 4}, mirrored.q, mirrored.t, mask, 0, 0, 1, 1, 0,
                                            &tiles));
    EXPECT_FALSE(Tilemap_CollideInstanceMask(&inst, 0, {12, 0, 16, 4}, mirrored.q, mirrored.t, mask, 12, 0, 1, 1, 0,
                                             &tiles));
}

TEST_F(SpriteCollisionTest, RectanglesAndEllipsesAgainstATile) {
    CSprite tiles;
    MakeMaskedSprite(&tiles, 16, 16, 0, 0, [](int32_t x, int32_t y) { return x >= 8 && y >= 8; });
    const uint8_t* mask = tiles.GetFrameMask(0);
    const Cell c = CellAt(0, 0);
    EXPECT_FALSE(tiles.CollideRectangle(mask, c.q, c.t, 0, 0, 8, 8));
    EXPECT_TRUE(tiles.CollideRectangle(mask, c.q, c.t, 0, 0, 8.6f, 8.6f));
    EXPECT_TRUE(tiles.CollideRectangle(nullptr, c.q, c.t, 0, 0, 1, 1));
    EXPECT_FALSE(tiles.CollideRectangle(nullptr, c.q, c.t, 20, 0, 30, 10));
    EXPECT_FALSE(Tilemap_EllipseHitsCellMask(mask, c.q, c.t, {0, 0, 9, 9}, &tiles));
    EXPECT_TRUE(Tilemap_EllipseHitsCellMask(mask, c.q, c.t, {4, 4, 14, 14}, &tiles));
    EXPECT_TRUE(Tilemap_EllipseHitsCell(c.q, {10, 10, 30, 30}));
    EXPECT_FALSE(Tilemap_EllipseHitsCell(c.q, {-20, -20, 0.5f, 0.5f}));
    EXPECT_TRUE(Tilemap_EllipseHitsCell(c.q, {-20, -20, 4, 4}));
    // The point test of a tile.
    EXPECT_TRUE(tiles.CollidePoint(9, 9, mask));
    EXPECT_FALSE(tiles.CollidePoint(7, 9, mask));
    EXPECT_FALSE(tiles.CollidePoint(16, 9, mask));
    EXPECT_TRUE(tiles.CollidePoint(-50, 9, nullptr));
}

TEST_F(SpriteCollisionTest, DegenerateCellsGiveFalse) {
    CSprite tiles, inst;
    MakeFullSprite(&tiles, 16, 16);
    MakeFullSprite(&inst, 4, 4);
    const uint8_t* mask = tiles.GetFrameMask(0);
    const Cell flat[] = {
        {{{0, 0}, {0, 0}, {0, 16}, {0, 16}}, {{0, 0}, {16, 0}, {16, 16}, {0, 16}}},  // no width
        {{{0, 0}, {16, 0}, {16, 0}, {0, 0}}, {{0, 0}, {16, 0}, {16, 16}, {0, 16}}},  // no height
        {{{0, 0}, {kNaN, 0}, {16, 16}, {0, 16}}, {{0, 0}, {16, 0}, {16, 16}, {0, 16}}},
    };
    for (const Cell& c : flat) {
        EXPECT_FALSE(Tilemap_CollideInstanceMask(&inst, 0, {0, 0, 4, 4}, c.q, c.t, mask, 0, 0, 1, 1, 0, &tiles));
        EXPECT_FALSE(Tilemap_CollideInstanceMask(&inst, 0, {0, 0, 4, 4}, c.q, c.t, nullptr, 0, 0, 1, 1, 0, &tiles));
        EXPECT_FALSE(tiles.CollideRectangle(mask, c.q, c.t, 0, 0, 16, 16));
        EXPECT_FALSE(Tilemap_EllipseHitsCell(c.q, {0, 0, 16, 16}));
        EXPECT_FALSE(Tilemap_EllipseHitsCellMask(mask, c.q, c.t, {0, 0, 16, 16}, &tiles));
        EXPECT_FALSE(Tilemap_LineHitsRect(c.q, 0, 0, 16, 16));
        EXPECT_FALSE(Tilemap_LineHitsCellMasks(mask, c.q, c.t, 0, 0, 16, 16, &tiles));
    }
}

// ---- Unusable input ----

TEST_F(SpriteCollisionTest, ZeroNaNAndInfiniteValuesGiveFalse) {
    CSprite a, b;
    MakeFullSprite(&a, 8, 8);
    MakeFullSprite(&b, 8, 8);
    const SpriteRect ib{0, 0, 8, 8};
    const float bad[] = {0.0f, -0.0f, kNaN, kInf, -kInf};
    for (float v : bad) {
        SCOPED_TRACE(v);
        // Scales.
        EXPECT_FALSE(a.CollideSprite(0, ib, &b, 0, ib, 0, 0, v, 1, 0, 0, 0, 1, 1, 0));
        EXPECT_FALSE(a.CollideSprite(0, ib, &b, 0, ib, 0, 0, 1, 1, 0, 0, 0, 1, v, 0));
        EXPECT_FALSE(a.CollideSpriteRounded(0, ib, &b, 0, ib, 0, 0, 1, v, 0, 0, 0, 1, 1, 0));
        EXPECT_FALSE(a.PointInMask(0, 0, 0, v, 1, 0, 1, 1));
        EXPECT_FALSE(a.PointInMaskPixel(0, 0, 0, 1, 1, 1, v, 0));
        EXPECT_FALSE(a.RectInMask(0, ib, ib, 0, 0, v, 1, 0));
        EXPECT_FALSE(a.RectInMaskPixel(0, ib, 0, 0, ib, 1, v, 0));
        EXPECT_FALSE(a.EllipseInMask(0, ib, 0, 0, ib, v, 1, 0));
        EXPECT_FALSE(a.LineInMask(0, ib, 0, 0, v, 1, 0, 0, 0, 8, 8));
        EXPECT_FALSE(a.LineInMaskPixel(0, ib, 0, 0, 0, 0, 8, 8, 1, v, 0));
        EXPECT_FALSE(Tilemap_CollideInstanceMask(&a, 0, ib, CellAt(0, 0).q, CellAt(0, 0).t, nullptr, 0, 0, v, 1, 0,
                                                 &b));
        if (v == 0.0f) continue;
        // Positions, points and box edges.
        EXPECT_FALSE(a.CollideSprite(0, ib, &b, 0, ib, v, 0, 1, 1, 0, 0, 0, 1, 1, 0));
        EXPECT_FALSE(a.CollideSpriteRounded(0, ib, &b, 0, ib, 0, 0, 1, 1, 0, 0, v, 1, 1, 0));
        EXPECT_FALSE(a.CollideSprite(0, {0, 0, v, 8}, &b, 0, ib, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0));
        EXPECT_FALSE(a.CollideSpriteRounded(0, ib, &b, 0, {v, 0, 8, 8}, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0));
        EXPECT_FALSE(a.PointInMask(0, 0, 0, 1, 1, 0, v, 1));
        EXPECT_FALSE(a.RectInMask(0, ib, {0, v, 8, 8}, 0, 0, 1, 1, 0));
        EXPECT_FALSE(a.RectInMask(0, ib, ib, 0, v, 1, 1, 0));
        EXPECT_FALSE(a.RectInMaskPixel(0, {0, 0, 8, v}, 0, 0, ib, 1, 1, 0));
        EXPECT_FALSE(a.EllipseInMask(0, ib, 0, 0, {v, 0, 8, 8}, 1, 1, 0));
        EXPECT_FALSE(a.LineInMask(0, ib, v, 0, 1, 1, 0, 0, 0, 8, 8));
        EXPECT_FALSE(a.LineInMask(0, ib, 0, 0, 1, 1, 0, 0, 0, v, 8));
        EXPECT_FALSE(Tilemap_LineHitsRect(CellAt(0, 0).q, 0, v, 8, 8));
        EXPECT_FALSE(Tilemap_EllipseHitsCell(CellAt(0, 0).q, {0, 0, v, 8}));
    }
    EXPECT_FALSE(a.CollideSprite(0, ib, nullptr, 0, ib, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0));
    EXPECT_FALSE(a.CollideSpriteRounded(0, ib, nullptr, 0, ib, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0));
}

TEST_F(SpriteCollisionTest, HugeFiniteValuesStayDefined) {
    // Coordinates far outside the int range are clamped before any conversion; the answers are
    // plain misses or hits, never undefined behaviour.
    CSprite a, b;
    MakeFullSprite(&a, 8, 8);
    MakeFullSprite(&b, 8, 8);
    const float huge[] = {3.0e9f, -3.0e9f, 1.0e30f, -1.0e30f, 3.0e38f};
    for (float v : huge) {
        const SpriteRect ib{v, v, v + 8, v + 8};
        EXPECT_FALSE(a.CollideSprite(0, ib, &b, 0, {0, 0, 8, 8}, v, v, 1, 1, 0, 0, 0, 1, 1, 0));
        EXPECT_FALSE(a.CollideSpriteRounded(0, ib, &b, 0, {0, 0, 8, 8}, v, v, 1, 1, 0, 0, 0, 1, 1, 0));
        EXPECT_FALSE(a.PointInMask(0, 0, 0, 1, 1, 0, v, v));
        EXPECT_FALSE(a.PointInMask(0, 0, 0, 1, 1, 45, v, v));
        EXPECT_FALSE(a.PointInMask(0, 0, 0, 1e-30f, 1e-30f, 0, 1, 1));
        EXPECT_FALSE(a.RectInMaskPixel(0, {0, 0, 8, 8}, INT32_MAX, INT32_MIN, {0, 0, 8, 8}, 1, 1, 0));
        EXPECT_FALSE(a.EllipseInMask(0, {0, 0, 8, 8}, INT32_MIN, INT32_MAX, {0, 0, 8, 8}, 1, 1, 0));
        EXPECT_FALSE(a.LineInMask(0, {0, 0, 8, 8}, v, v, 1, 1, 0, 0, 0, 8, 8));
        EXPECT_FALSE(a.LineInMaskPixel(0, {0, 0, 8, 8}, INT32_MAX, INT32_MAX, 0, 0, 8, 8, 1, 1, 0));
        EXPECT_FALSE(a.PointInMaskPixel(0, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, 1, 1, 0));
    }
    // Both far away, at the same place: they still meet.
    const SpriteRect far{1.0e6f, 1.0e6f, 1.0e6f + 8, 1.0e6f + 8};
    EXPECT_TRUE(a.CollideSprite(0, far, &b, 0, far, 1.0e6f, 1.0e6f, 1, 1, 0, 1.0e6f, 1.0e6f, 1, 1, 0));
}

// ---- Differential check against a brute-force walk ----

// A placed sprite as the reference sees it: its own copy of the mask as a grid.
struct RefSprite {
    int32_t w, h, ox, oy;
    std::vector<bool> solid; // w x h, over the box (0, 0, w - 1, h - 1)
};

bool RefSolid(const RefSprite& s, float lx, float ly) {
    if (!(lx >= 0.0f && lx < float(s.w) && ly >= 0.0f && ly < float(s.h))) return false;
    const int32_t ix = int32_t(lx), iy = int32_t(ly);
    if (ix < 0 || iy < 0 || ix >= s.w || iy >= s.h) return false;
    return s.solid[size_t(iy) * size_t(s.w) + size_t(ix)];
}

void RefMap(const RefSprite& s, float x, float y, float xs, float ys, float angle, float px, float py, float* lx,
            float* ly) {
    const float dx = px - x, dy = py - y;
    if (std::fabs(double(angle)) <= g_MathEpsilon) {
        *lx = float(s.ox) + dx / xs;
        *ly = float(s.oy) + dy / ys;
        return;
    }
    const float a = angle * -3.1415927f / 180.0f;
    const float sn = std::sin(a), cs = std::cos(a);
    *lx = float(s.ox) + (sn * dy + cs * dx) / xs;
    *ly = float(s.oy) + (cs * dy - sn * dx) / ys;
}

// Every pixel centre of the region, no shortcuts.
bool RefCollide(const RefSprite& a, const SpriteRect& ibA, float xA, float yA, float xsA, float ysA, float angA,
                const RefSprite& b, const SpriteRect& ibB, float xB, float yB, float xsB, float ysB, float angB) {
    const float left = std::max(ibA.left, ibB.left), right = std::min(ibA.right, ibB.right);
    const float top = std::max(ibA.top, ibB.top), bottom = std::min(ibA.bottom, ibB.bottom);
    bool hit = false;
    for (float px = std::floor(left) + 0.5f; px < std::ceil(right); px += 1.0f)
        for (float py = std::floor(top) + 0.5f; py < std::ceil(bottom); py += 1.0f) {
            float lx, ly;
            RefMap(a, xA, yA, xsA, ysA, angA, px, py, &lx, &ly);
            const bool sa = RefSolid(a, lx, ly);
            RefMap(b, xB, yB, xsB, ysB, angB, px, py, &lx, &ly);
            if (sa && RefSolid(b, lx, ly)) hit = true;
        }
    return hit;
}

// The room box of a placed sprite: its frame's corners mapped out, widened to whole pixels.
SpriteRect PlacedBox(const RefSprite& s, float x, float y, float xs, float ys, float angle) {
    const float a = angle * 3.1415927f / 180.0f;
    const float sn = std::sin(a), cs = std::cos(a);
    float l = 1e30f, t = 1e30f, r = -1e30f, b = -1e30f;
    for (auto [cx, cy] : {std::pair{0, 0}, {s.w, 0}, {0, s.h}, {s.w, s.h}}) {
        const float dx = float(cx - s.ox) * xs, dy = float(cy - s.oy) * ys;
        const float rx = x + cs * dx + sn * dy, ry = y - sn * dx + cs * dy;
        l = std::min(l, rx);
        r = std::max(r, rx);
        t = std::min(t, ry);
        b = std::max(b, ry);
    }
    return {std::floor(l) - 1, std::floor(t) - 1, std::ceil(r) + 1, std::ceil(b) + 1};
}

TEST_F(SpriteCollisionTest, AgreesWithABruteForceWalkOverRandomPlacements) {
    std::mt19937 rng(20240611u);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto integer = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    auto makeSprite = [&](CSprite* s, RefSprite* ref) {
        ref->w = integer(3, 12);
        ref->h = integer(3, 12);
        ref->ox = integer(0, ref->w - 1);
        ref->oy = integer(0, ref->h - 1);
        ref->solid.assign(size_t(ref->w) * size_t(ref->h), false);
        for (size_t i = 0; i < ref->solid.size(); ++i) ref->solid[i] = integer(0, 2) != 0;
        MakeMaskedSprite(s, ref->w, ref->h, ref->ox, ref->oy,
                         [&](int32_t x, int32_t y) { return bool(ref->solid[size_t(y) * size_t(ref->w) + x]); });
    };
    auto scale = [&] {
        switch (integer(0, 3)) {
        case 0: return 1.0f;
        case 1: return -1.0f;
        default: {
            const float s = uniform(0.3f, 3.0f);
            return integer(0, 1) ? s : -s;
        }
        }
    };
    auto angle = [&] { return integer(0, 2) == 0 ? 0.0f : uniform(-360.0f, 360.0f); };
    int hits = 0;
    for (int i = 0; i < 1000; ++i) {
        CSprite sa, sb;
        RefSprite ra, rb;
        makeSprite(&sa, &ra);
        makeSprite(&sb, &rb);
        const float xA = uniform(0, 20), yA = uniform(0, 20), xB = xA + uniform(-14, 14), yB = yA + uniform(-14, 14);
        const float xsA = scale(), ysA = scale(), xsB = scale(), ysB = scale();
        const float angA = angle(), angB = angle();
        const SpriteRect ibA = PlacedBox(ra, xA, yA, xsA, ysA, angA), ibB = PlacedBox(rb, xB, yB, xsB, ysB, angB);
        const bool want = RefCollide(ra, ibA, xA, yA, xsA, ysA, angA, rb, ibB, xB, yB, xsB, ysB, angB);
        const bool got = sa.CollideSprite(0, ibA, &sb, 0, ibB, xA, yA, xsA, ysA, angA, xB, yB, xsB, ysB, angB);
        ASSERT_EQ(got, want) << "placement " << i << ": A (" << xA << "," << yA << " x" << xsA << "," << ysA << " "
                             << angA << ") B (" << xB << "," << yB << " x" << xsB << "," << ysB << " " << angB << ")";
        hits += want ? 1 : 0;
    }
    // The placements are close enough that both answers occur often.
    EXPECT_GT(hits, 100);
    EXPECT_LT(hits, 900);
}

TEST_F(SpriteCollisionTest, AgreesWithABruteForceWalkUnrotated) {
    // Unrotated placements at scale 1 (compared whole rows at a time), mirrored, and scaled, with
    // sprites wider than 64 pixels and positions off the pixel grid.
    std::mt19937 rng(51u);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto integer = [&](int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(rng); };
    auto makeSprite = [&](CSprite* s, RefSprite* ref) {
        ref->w = integer(1, 150);
        ref->h = integer(1, 20);
        ref->ox = integer(0, ref->w - 1);
        ref->oy = integer(0, ref->h - 1);
        ref->solid.assign(size_t(ref->w) * size_t(ref->h), false);
        // Sparse masks, so that misses are common and every bit counts.
        for (size_t i = 0; i < ref->solid.size(); ++i) ref->solid[i] = integer(0, 7) == 0;
        MakeMaskedSprite(s, ref->w, ref->h, ref->ox, ref->oy,
                         [&](int32_t x, int32_t y) { return bool(ref->solid[size_t(y) * size_t(ref->w) + x]); });
    };
    const float scales[] = {1, 1, 1, -1, 2, 0.5f};
    int hits = 0;
    for (int i = 0; i < 1000; ++i) {
        CSprite sa, sb;
        RefSprite ra, rb;
        makeSprite(&sa, &ra);
        makeSprite(&sb, &rb);
        const bool onGrid = integer(0, 1) == 0;
        float xA = uniform(0, 40), yA = uniform(0, 40);
        float xB = xA + uniform(-100, 100), yB = yA + uniform(-10, 10);
        if (onGrid) {
            xA = std::round(xA);
            yA = std::round(yA);
            xB = std::round(xB);
            yB = std::round(yB);
        }
        const float xsA = scales[integer(0, 5)], xsB = scales[integer(0, 5)];
        const float ysA = scales[integer(0, 2)], ysB = scales[integer(0, 2)];
        const SpriteRect ibA = PlacedBox(ra, xA, yA, xsA, ysA, 0), ibB = PlacedBox(rb, xB, yB, xsB, ysB, 0);
        const bool want = RefCollide(ra, ibA, xA, yA, xsA, ysA, 0, rb, ibB, xB, yB, xsB, ysB, 0);
        const bool got = sa.CollideSprite(0, ibA, &sb, 0, ibB, xA, yA, xsA, ysA, 0, xB, yB, xsB, ysB, 0);
        ASSERT_EQ(got, want) << "placement " << i << ": A (" << xA << "," << yA << " x" << xsA << "," << ysA
                             << ") B (" << xB << "," << yB << " x" << xsB << "," << ysB << ")";
        hits += want ? 1 : 0;
    }
    EXPECT_GT(hits, 100);
    EXPECT_LT(hits, 900);
}

} // namespace

} // namespace sprite_collision_test
