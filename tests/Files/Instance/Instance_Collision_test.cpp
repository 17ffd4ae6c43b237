// An instance's bounding box, with and without the whole-pixel option, and the collision tests'
// box, rotated-rectangle and refusal rules.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Files/Instance/Collision_Trees.h"
#include "Files/Instance/Instance.h"
#include "Files/Option/GameOptions.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

// Checks the bounding box an instance gets from its sprite, scale and angle, and which points,
// rectangles, lines, ellipses and other instances then collide with it. Sprites and instances are
// made by hand, without a room: the fixture fills in the fields, computes the box, and a test
// compares the edges or calls the collision methods. Many tests run twice, since the global
// whole-pixel option changes both the box and the rounding of overlaps. The option has to be set
// before an instance is made, because the box is computed at that point.
struct Box {
    float left, top, right, bottom;
};

// Owns the instances that Make hands out, so tests never delete them and can use one as a
// temporary argument.
class InstanceCollisionTest : public ::testing::Test {
protected:
    // The option is global and the tests overwrite it, so the value found here is put back in
    // TearDown.
    void SetUp() override { m_savedWhole = g_GameOptions.wholePixels; }
    // Instances go first, while the sprites they name and the collision trees still exist.
    void TearDown() override {
        for (CInstance* i : m_instances) delete i;
        Sprite_FreeAll();
        Collision_ResetTrees();
        g_GameOptions.wholePixels = m_savedWhole;
    }

    // A sprite of w x h whose box is the whole image.
    int32_t AddSprite(int32_t w, int32_t h, int32_t xOrigin, int32_t yOrigin, int32_t maskKind, int32_t frames = 1) {
        const int32_t index = Sprite_AddEmpty();
        CSprite* sprite = Sprite_Get(index);
        sprite->m_width = w;
        sprite->m_height = h;
        sprite->m_xOrigin = xOrigin;
        sprite->m_yOrigin = yOrigin;
        // The sprite's edges are the last pixel inside, so a width of 32 gives 31. Left and top
        // are not written: the tests count on a new sprite having 0 there.
        sprite->m_bboxRight = float(w - 1);
        sprite->m_bboxBottom = float(h - 1);
        sprite->m_frameCount = frames;
        sprite->m_maskKind = maskKind;
        return index;
    }
    CInstance* Make(int32_t sprite, float x, float y, float xscale = 1, float yscale = 1, float angle = 0) {
        // The id follows from the number of instances made so far, so ids stay unique within a
        // test.
        auto* instance = new CInstance(x, y, 100001 + int32_t(m_instances.size()), -1, false);
        m_instances.push_back(instance);
        instance->m_spriteIndex = sprite;
        instance->m_imageXScale = xscale;
        instance->m_imageYScale = yscale;
        instance->m_imageAngle = angle;
        // The fields above are written directly, so the box has to be computed after the last of
        // them.
        instance->ComputeBoundingBox(false);
        return instance;
    }
    // An instance whose box is set as given (its sprite only decides the shape).
    CInstance* WithBox(int32_t sprite, const Box& box) {
        // Make leaves the dirty flag clear, so the collision tests use the edges written here.
        // With the flag set, the box would be computed again from the sprite and these edges lost.
        CInstance* instance = Make(sprite, 0, 0);
        instance->m_bboxLeft = box.left;
        instance->m_bboxTop = box.top;
        instance->m_bboxRight = box.right;
        instance->m_bboxBottom = box.bottom;
        return instance;
    }
    static Box BoxOf(const CInstance* i) { return {i->m_bboxLeft, i->m_bboxTop, i->m_bboxRight, i->m_bboxBottom}; }

    std::vector<CInstance*> m_instances;
    bool m_savedWhole = false;
};

void ExpectBox(const Box& got, const Box& want, const char* what) {
    EXPECT_FLOAT_EQ(got.left, want.left) << what;
    EXPECT_FLOAT_EQ(got.top, want.top) << what;
    EXPECT_FLOAT_EQ(got.right, want.right) << what;
    EXPECT_FLOAT_EQ(got.bottom, want.bottom) << what;
}

TEST_F(InstanceCollisionTest, TheBoxInBothModes) {
    const int32_t centred = AddSprite(32, 32, 16, 16, SPRITE_MASK_RECTANGLE);
    const int32_t corner = AddSprite(32, 32, 0, 0, SPRITE_MASK_RECTANGLE);
    // 45 degrees: the rotated corners reach 16 * sqrt(2) from the centre.
    const float reach = 16.0f * std::cos(45.0f * 3.1415927f / 180.0f) * 2.0f;
    // The exact box ends one past the last pixel: 100 - 16 = 84, and 84 + 32 = 116. The
    // whole-pixel box rounds both edges and takes 1 off the far ones, giving 115. With halves to
    // even, 84.5 becomes 84 and 85.5 becomes 86, while 117.5 becomes 118 and then 117. At 45
    // degrees the reach is about 22.63, so 77.37 becomes 77, and 122.63 becomes 123 and then 122.
    const struct {
        const char* what;
        int32_t sprite;
        float x, y, xscale, yscale, angle;
        Box exact, whole;
    } cases[] = {
        {"plain", centred, 100, 100, 1, 1, 0, {84, 84, 116, 116}, {84, 84, 115, 115}},
        {"a negative scale swaps the edges", corner, 100, 100, -1, 1, 0, {68, 100, 100, 132}, {68, 100, 99, 131}},
        {"both scales negative", corner, 100, 100, -1, -2, 0, {68, 36, 100, 100}, {68, 36, 99, 99}},
        {"half pixels round to even", centred, 100.5f, 101.5f, 1, 1, 0, {84.5f, 85.5f, 116.5f, 117.5f},
         {84, 86, 115, 117}},
        {"45 degrees", centred, 100, 100, 1, 1, 45, {100 - reach, 100 - reach, 100 + reach, 100 + reach},
         {77, 77, 122, 122}},
        {"no sprite: the point", -1, 7, 9, 1, 1, 0, {7, 9, 7, 9}, {7, 9, 7, 9}},
    };
    for (bool whole : {false, true}) {
        g_GameOptions.wholePixels = whole;
        for (const auto& c : cases) {
            SCOPED_TRACE(whole ? "whole pixels" : "exact");
            CInstance* i = Make(c.sprite, c.x, c.y, c.xscale, c.yscale, c.angle);
            ExpectBox(BoxOf(i), whole ? c.whole : c.exact, c.what);
            // Computing the box must clear the dirty flag, which WithBox relies on.
            EXPECT_EQ(i->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY, 0u);
        }
    }
}

TEST_F(InstanceCollisionTest, APointOnTheFarEdgeIsOutsideInBothModes) {
    const int32_t sprite = AddSprite(32, 32, 16, 16, SPRITE_MASK_RECTANGLE);
    for (bool whole : {false, true}) {
        g_GameOptions.wholePixels = whole;
        CInstance* i = Make(sprite, 100, 100);
        // The exact box ends at 116 and the whole one at pixel 115, which spans 115 up to 116. So
        // 115.9 hits and 116 misses in both, while the near edge, 84, belongs to the box.
        EXPECT_TRUE(i->CollisionPoint(115.9f, 100, true)) << whole;
        EXPECT_FALSE(i->CollisionPoint(116, 100, true)) << whole;
        EXPECT_TRUE(i->CollisionPoint(84, 84, false)) << whole;
        EXPECT_FALSE(i->CollisionPoint(83.99f, 100, false)) << whole;
    }
    // Without a sprite the box is the single point (100, 100), with no width or height, and even a
    // test at that very point misses.
    CInstance* none = Make(-1, 100, 100);
    EXPECT_FALSE(none->CollisionPoint(100, 100, false)) << "the point box collides with nothing";
    EXPECT_FALSE(none->CollisionRectangle(0, 0, 200, 200, false));
    EXPECT_FALSE(CInstance::CollisionInstance(none, Make(sprite, 100, 100), true));
}

TEST_F(InstanceCollisionTest, RectanglesCollideOnlyWhenTheOverlapHoldsAPixelCentre) {
    const int32_t sprite = AddSprite(1, 1, 0, 0, SPRITE_MASK_RECTANGLE);
    // In exact mode the overlap must contain some n + 0.5. 10 to 10.3 has none, 10.4 to 10.6 has
    // 10.5, and 10.5 to 11.6 shows that a centre lying on the lower edge counts. In whole-pixel
    // mode all four overlaps collide.
    const struct {
        const char* what;
        float overlapFrom, overlapTo;
        bool exact, whole;
    } cases[] = {
        {"10 to 10.3", 10.0f, 10.3f, false, true},
        {"10.4 to 10.6", 10.4f, 10.6f, true, true},
        {"9.4 to 10.6", 9.4f, 10.6f, true, true},
        {"10.5 to 11.6", 10.5f, 11.6f, true, true},
    };
    for (bool whole : {false, true}) {
        g_GameOptions.wholePixels = whole;
        for (const auto& c : cases) {
            // The first box ends at overlapTo and the second starts at overlapFrom, so they share
            // just that strip across. Vertically they share 0 to 20, which leaves the horizontal
            // overlap to decide.
            CInstance* a = WithBox(sprite, {0, 0, c.overlapTo, 20});
            CInstance* b = WithBox(sprite, {c.overlapFrom, 0, 30, 20});
            const bool want = whole ? c.whole : c.exact;
            EXPECT_EQ(CInstance::CollisionInstance(a, b, false), want) << c.what << " whole " << whole;
            // The answer must not depend on which instance asks, and a rectangle with the second
            // box's edges must agree with it.
            EXPECT_EQ(CInstance::CollisionInstance(b, a, false), want) << c.what << " whole " << whole;
            EXPECT_EQ(a->CollisionRectangle(c.overlapFrom, 0, 30, 20, false), want) << c.what << " whole " << whole;
        }
    }
}

TEST_F(InstanceCollisionTest, TwoInstancesRoundTheirOverlapsLowerEdgeWithANearHalf) {
    // An overlap from 10.500009 to 11.2: with 0.5 both edges would round to 11 and miss; the near
    // half keeps the lower edge at 10.
    const int32_t sprite = AddSprite(1, 1, 0, 0, SPRITE_MASK_RECTANGLE);
    // The overlap is the same in x and y, so both axes depend on the rounding of the lower edge.
    CInstance* a = WithBox(sprite, {0, 0, 11.2f, 11.2f});
    CInstance* b = WithBox(sprite, {10.500009f, 10.500009f, 30, 30});
    EXPECT_TRUE(CInstance::CollisionInstance(a, b, false));
    EXPECT_FALSE(a->CollisionRectangle(10.500009f, 10.500009f, 30, 30, false)) << "a rectangle rounds with 0.5";
}

TEST_F(InstanceCollisionTest, ARotatedRectangleIsTestedByItsShapeNotItsBox) {
    const int32_t rotated = AddSprite(32, 32, 16, 16, SPRITE_MASK_ROTATED_RECTANGLE);
    const int32_t boxed = AddSprite(32, 32, 16, 16, SPRITE_MASK_RECTANGLE);
    // The lambdas capture nothing, so they convert to plain function pointers and one table can
    // drive four different collision methods. Measured as |dx| + |dy| from the centre, (79, 79) is
    // 42 and misses, (100, 78) is 22 and hits, and the rectangle's corner (92, 92) is 16 and hits.
    const struct {
        const char* what;
        bool (*test)(CInstance*);
        bool rotatedHits;
    } cases[] = {
        // (79, 79) is in the 45-degree box but off the diamond |dx| + |dy| <= 22.6.
        {"a point in a corner of the box", [](CInstance* i) { return i->CollisionPoint(79, 79, false); }, false},
        {"the centre", [](CInstance* i) { return i->CollisionPoint(100, 100, false); }, true},
        {"near the top vertex", [](CInstance* i) { return i->CollisionPoint(100, 78, false); }, true},
        {"a rectangle in the corner", [](CInstance* i) { return i->CollisionRectangle(78, 78, 80, 80, false); },
         false},
        {"a rectangle over the edge", [](CInstance* i) { return i->CollisionRectangle(85, 85, 92, 92, false); }, true},
        {"a line across the corner", [](CInstance* i) { return i->CollisionLine(77, 80, 80, 77, false); }, false},
        {"a line to the centre", [](CInstance* i) { return i->CollisionLine(60, 60, 100, 100, false); }, true},
        {"an ellipse in the corner", [](CInstance* i) { return i->CollisionEllipse(76, 76, 82, 82, false); }, false},
        {"an ellipse over the edge", [](CInstance* i) { return i->CollisionEllipse(80, 80, 92, 92, false); }, true},
    };
    for (bool whole : {false, true}) {
        g_GameOptions.wholePixels = whole;
        for (const auto& c : cases) {
            EXPECT_EQ(c.test(Make(rotated, 100, 100, 1, 1, 45)), c.rotatedHits) << c.what << " whole " << whole;
            // The control: the same placement with a plain rectangle mask hits in all cases, so
            // the misses above come from the shape and not from the box.
            EXPECT_TRUE(c.test(Make(boxed, 100, 100, 1, 1, 45))) << c.what << " by the box, whole " << whole;
        }
    }
}

TEST_F(InstanceCollisionTest, RotatedRectanglesOfTwoInstancesMeetByTheirShapes) {
    const int32_t rotated = AddSprite(32, 32, 16, 16, SPRITE_MASK_ROTATED_RECTANGLE);
    CInstance* a = Make(rotated, 100, 100, 1, 1, 45);
    // Boxes overlap at the corners, the diamonds do not.
    CInstance* apart = Make(rotated, 140, 140, 1, 1, 45);
    // Two such diamonds meet while |dx| + |dy| between their centres is at most about 45.3, twice
    // the reach. Here it is 30. For the pair at (140, 140) it is 80, although their boxes share
    // 117.4 to 122.6 on both axes.
    CInstance* overlapping = Make(rotated, 130, 100, 1, 1, 45);
    EXPECT_FALSE(CInstance::CollisionInstance(a, apart, false));
    EXPECT_TRUE(CInstance::CollisionInstance(a, overlapping, false));
}

TEST_F(InstanceCollisionTest, AnEllipseThatRoundsToOneColumnIsARectangle) {
    g_GameOptions.wholePixels = true;
    const int32_t sprite = AddSprite(32, 32, 16, 16, SPRITE_MASK_RECTANGLE);
    CInstance* i = Make(sprite, 100, 100); // box 84..115
    // Off both spans of the box: as an ellipse its rounded width is 0 and no corner is inside.
    EXPECT_TRUE(i->CollisionEllipse(115.6f, 70.0f, 116.4f, 84.4f, false));
    // Both 115.6 and 116.4 round to 116, which leaves no width to test an ellipse with, so the
    // answer has to match that of the rectangle with the same edges.
    EXPECT_EQ(i->CollisionEllipse(115.6f, 70.0f, 116.4f, 84.4f, false),
              i->CollisionRectangle(115.6f, 70.0f, 116.4f, 84.4f, false));
    // A real ellipse in the same corner misses.
    EXPECT_FALSE(i->CollisionEllipse(110.0f, 70.0f, 130.0f, 84.4f, false));
}

TEST_F(InstanceCollisionTest, TheseAnswerNo) {
    const int32_t sprite = AddSprite(32, 32, 16, 16, SPRITE_MASK_RECTANGLE);
    // Same size, origin and mask as the good sprite, so only the frame count of 0 can be the
    // reason for a refusal.
    const int32_t empty = AddSprite(32, 32, 16, 16, SPRITE_MASK_RECTANGLE, 0);
    const struct {
        const char* what;
        // The sprite without frames comes in as a parameter because a lambda that captures cannot
        // convert to a function pointer.
        void (*spoil)(CInstance*, int32_t empty);
    } cases[] = {
        {"deleted", [](CInstance* i, int32_t) { i->m_instanceFlags |= INSTANCE_FLAG_DELETED; }},
        {"waiting to be destroyed", [](CInstance* i, int32_t) { i->m_instanceFlags |= INSTANCE_FLAG_DEFERRED_DESTROY; }},
        {"a mask that is no sprite", [](CInstance* i, int32_t) { i->m_maskIndex = 99; }},
        {"a sprite without frames", [](CInstance* i, int32_t e) { i->m_spriteIndex = e; }},
    };
    for (const auto& c : cases) {
        CInstance* i = Make(sprite, 100, 100);
        CInstance* other = Make(sprite, 100, 100);
        // Shows that the pair collides before it is spoiled; otherwise the refusals below would
        // prove nothing.
        ASSERT_TRUE(CInstance::CollisionInstance(i, other, true)) << c.what;
        c.spoil(i, empty);
        // Makes the next test compute the box again, so that a mask or sprite changed by spoil
        // takes effect instead of the box from Make.
        i->m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
        EXPECT_FALSE(i->CollisionPoint(100, 100, true)) << c.what;
        EXPECT_FALSE(i->CollisionRectangle(90, 90, 110, 110, true)) << c.what;
        EXPECT_FALSE(i->CollisionEllipse(90, 90, 110, 110, true)) << c.what;
        EXPECT_FALSE(i->CollisionLine(90, 90, 110, 110, true)) << c.what;
        EXPECT_FALSE(CInstance::CollisionInstance(i, other, true)) << c.what;
        // The spoiled instance must be refused as the second argument as well as the first.
        EXPECT_FALSE(CInstance::CollisionInstance(other, i, true)) << c.what;
    }
    CInstance* alone = Make(sprite, 100, 100);
    EXPECT_FALSE(CInstance::CollisionInstance(alone, alone, true)) << "never with itself";
}

TEST_F(InstanceCollisionTest, AMaskSpriteChangesTheBoxAndThePreciseFlag) {
    // The sprite and the mask differ in size, origin and kind, so the box and the flag each show
    // which of the two was used.
    const int32_t sprite = AddSprite(8, 4, 2, 1, SPRITE_MASK_RECTANGLE);
    const int32_t mask = AddSprite(2, 2, 0, 0, SPRITE_MASK_PRECISE);
    CInstance* i = Make(sprite, 10, 20);
    ExpectBox(BoxOf(i), {8, 19, 16, 23}, "the sprite: origin (2, 1), 8 x 4");
    EXPECT_EQ(i->m_instanceFlags & INSTANCE_FLAG_PRECISE_BBOX, 0u);
    i->m_maskIndex = mask;
    i->ComputeBoundingBox(false);
    ExpectBox(BoxOf(i), {10, 20, 12, 22}, "the mask: origin (0, 0), 2 x 2");
    // The flag follows the mask's kind, not that of the sprite being drawn, and is brought up to
    // date together with the box.
    EXPECT_NE(i->m_instanceFlags & INSTANCE_FLAG_PRECISE_BBOX, 0u);
    // A bad mask index does not fall back to the sprite, which would give {8, 19, 16, 23} again.
    // The box shrinks to the position, as for an instance without a sprite.
    i->m_maskIndex = 9;
    i->ComputeBoundingBox(false);
    ExpectBox(BoxOf(i), {10, 20, 10, 20}, "a mask that is no sprite: the position");
}

} // namespace
