// Skeleton bounding polygons as collision shapes: points, lines, rectangles, ellipses and other
// skeletons against posed polygons, the pose's turn, the bounds queries, and the slot hit test.
#include "Files/Animation/SkeletonBounds.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Files/Animation/SkeletonDraw.h"
#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/Instance_Skeleton.h"
#include "Files/Sprite/Sprite_Kinds.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/Timing.h"
#include "support/InstanceWorld.h"
#include "support/SkeletonSprites.h"

namespace skeleton_bounds_test {

namespace {

// Only the region attachments named "sq" look at this page. The bounding boxes carry their corners
// in the skeleton JSON and need no region of the atlas.
const char* const kAtlas = "p.png\nsize: 16, 16\nsq\n\tbounds: 0, 0, 2, 2\n";

// A square bounding box of half size h centred (cx, 0) on the root, its corners in the given order.
std::string Square(float cx, float h, bool reversed = false, const std::string& name = "hb") {
    // Skeleton space has y up, so cx 15 and h 5 give x 10..20 and y -5..5 about the root.
    const float x1 = cx - h, x2 = cx + h;
    // %g prints a float in at most 12 characters, so eight of them with commas, brackets and the
    // terminator take at most 106.
    char text[256];
    // Both orders outline the same square. The plain one runs counter-clockwise with y up from the
    // lower left corner, the reversed one clockwise from the upper left. Collisions accept either,
    // while the slot search skips the clockwise one.
    if (!reversed)
        std::snprintf(text, sizeof text, "[%g,%g,%g,%g,%g,%g,%g,%g]", x1, -h, x2, -h, x2, h, x1, h);
    else
        std::snprintf(text, sizeof text, "[%g,%g,%g,%g,%g,%g,%g,%g]", x1, h, x2, h, x2, -h, x1, -h);
    // The name appears twice and must match: the skin files its attachments under the slot's name,
    // and the slot asks for attachment "b" there.
    return R"({"bones":[{"name":"root"}],"slots":[{"name":")" + name +
           R"(","bone":"root","attachment":"b"}],)"
           R"("skins":[{"name":"default","attachments":{")" +
           name + R"(":{"b":{"type":"boundingbox","vertexCount":4,"vertices":)" + text + "}}}}]}";
}

// Gives each test sprites built from JSON and temporary states made from their data. The states
// are deleted in TearDown, which runs before the members are destroyed, so the sprite data
// outlives them.
class SkeletonBoundsTest : public ::testing::Test {
protected:
    // The game speed is global, so TearDown sets it back to 0 and no later test inherits the 60.
    void SetUp() override { GameSpeed_SetFPS(60.0); }
    void TearDown() override {
        for (SkeletonAnimation* a : m_states) SkeletonAnimation_DeleteTemporary(a);
        GameSpeed_SetFPS(0.0);
    }
    // Adds a new sprite for each call, so two states in one test never share skeleton data. The
    // fixture keeps ownership of the returned state; a test must not delete it.
    SkeletonAnimation* State(const std::string& json) {
        const int32_t sprite = m_sprites.Add(json, kAtlas);
        SkeletonAnimation* a =
            SkeletonAnimation_MakeTemporary(SkeletonSpriteScope::Data(sprite), nullptr, nullptr);
        m_states.push_back(a);
        return a;
    }
    // One scale serves both axes and the leading value stays 0. The angle is in degrees,
    // counter-clockwise on a screen whose y grows downwards.
    static SkeletonPose At(float x, float y, float angle = 0.0f, float scale = 1.0f) {
        return SkeletonPose{0.0f, x, y, scale, scale, angle};
    }

    SkeletonSpriteScope m_sprites;
    std::vector<SkeletonAnimation*> m_states;
};

TEST_F(SkeletonBoundsTest, PointsAndLinesMeetThePolygonWhereItIsPosed) {
    SkeletonAnimation* a = State(Square(15.0f, 5.0f));
    // At (100, 100) the square spans 110..120 by 95..105.
    struct Case {
        float px, py;
        bool inside;
    };
    // The centre and a point one unit in from a corner hit; a point 5 left of the square and one 5
    // below it miss.
    for (const Case c :
         {Case{115, 100, true}, Case{111, 96, true}, Case{105, 100, false}, Case{115, 110, false}}) {
        SCOPED_TRACE(testing::Message() << c.px << "," << c.py);
        EXPECT_EQ(SkeletonAnimation_CollidePoint(a, At(100, 100), c.px, c.py), c.inside);
    }
    // At y 100 the line enters at x 110 and leaves at 120; at y 90 it passes 5 above the top edge.
    EXPECT_TRUE(SkeletonAnimation_CollideLine(a, At(100, 100), 100, 100, 130, 100));
    EXPECT_FALSE(SkeletonAnimation_CollideLine(a, At(100, 100), 100, 90, 130, 90));
    float box[4];
    // The box comes as left, top, right, bottom in room coordinates, so the top is the smaller y.
    ASSERT_TRUE(SkeletonAnimation_ComputeBBox(a, At(100, 100), box));
    EXPECT_FLOAT_EQ(box[0], 110.0f);
    EXPECT_FLOAT_EQ(box[1], 95.0f);
    EXPECT_FLOAT_EQ(box[2], 120.0f);
    EXPECT_FLOAT_EQ(box[3], 105.0f);
}

TEST_F(SkeletonBoundsTest, AtAngle90APolygonRightOfThePositionLiesAboveIt) {
    SkeletonAnimation* a = State(Square(15.0f, 5.0f));
    // The square's centre, 15 right of the root, turns to 15 above it: y 100 - 15 = 85. The two
    // points after it are the centre's unturned place and the place a clockwise turn would give.
    EXPECT_TRUE(SkeletonAnimation_CollidePoint(a, At(100, 100, 90), 100, 85));
    EXPECT_FALSE(SkeletonAnimation_CollidePoint(a, At(100, 100, 90), 115, 100));
    EXPECT_FALSE(SkeletonAnimation_CollidePoint(a, At(100, 100, 90), 100, 115));
    float box[4];
    ASSERT_TRUE(SkeletonAnimation_ComputeBBox(a, At(100, 100, 90), box));
    // The turn goes through a sine and cosine of 90 degrees, which leave a rounding error, hence
    // the tolerance.
    EXPECT_NEAR(box[0], 95.0f, 1e-3f);
    EXPECT_NEAR(box[1], 80.0f, 1e-3f);
    EXPECT_NEAR(box[2], 105.0f, 1e-3f);
    EXPECT_NEAR(box[3], 90.0f, 1e-3f);
}

TEST_F(SkeletonBoundsTest, ARectangleCollidesThroughItsEdgesAndDiagonalOnly) {
    SkeletonAnimation* a = State(Square(15.0f, 5.0f));
    // The second case cuts the square with its right edge at x 115, the third with its left edge
    // at x 112. In the fourth all four edges run outside the square and the diagonal alone hits:
    // it is at y 96.7 for x 110 and at 103.3 for x 120.
    struct Case {
        float x1, y1, x2, y2;
        bool hit;
    };
    // The first holds the square whole with its diagonal passing beside it; the others cut it with
    // an edge or with the diagonal.
    for (const Case c :
         {Case{0, 0, 200, 200, false}, Case{0, 0, 115, 200, true}, Case{112, 0, 200, 300, true},
          Case{100, 90, 130, 110, true}, Case{0, 0, 50, 50, false}}) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2);
        EXPECT_EQ(SkeletonAnimation_CollideRectangle(a, At(100, 100), c.x1, c.y1, c.x2, c.y2), c.hit);
    }
}

TEST_F(SkeletonBoundsTest, AnEllipseCollidesWhenOneOfItsWholePointsLiesInThePolygon) {
    SkeletonAnimation* a = State(Square(15.0f, 5.0f));
    // In the last case the ellipse has centre (123, 88) and radii 7 and 8. The one whole point it
    // shares with the square is the corner (120, 95), as (3/7)² + (7/8)² is about 0.95, so the
    // expected miss means that this corner does not count as inside. Without the limit to the
    // square's box the third case would visit about 4e16 points.
    struct Case {
        float x1, y1, x2, y2;
        bool hit;
    };
    // A huge ellipse around the square is scanned only over the square's box.
    for (const Case c : {Case{105, 95, 125, 105, true}, Case{0, 0, 100, 200, false},
                         Case{-1e8f, -1e8f, 1e8f, 1e8f, true}, Case{116, 80, 130, 96, false}}) {
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2);
        EXPECT_EQ(SkeletonAnimation_CollideEllipse(a, At(100, 100), c.x1, c.y1, c.x2, c.y2), c.hit);
    }
}

TEST_F(SkeletonBoundsTest, APolygonInsideAnotherWithoutCrossingDoesNotCollide) {
    SkeletonAnimation* big = State(Square(0.0f, 50.0f));
    SkeletonAnimation* small = State(Square(0.0f, 10.0f));
    // The big square spans 50..150 and the small one 90..110 on both axes, so no edges meet. Both
    // orders are asked because the answer must not depend on which skeleton comes first.
    EXPECT_FALSE(SkeletonAnimation_CollideSkeleton(big, At(100, 100), small, At(100, 100)));
    EXPECT_FALSE(SkeletonAnimation_CollideSkeleton(small, At(100, 100), big, At(100, 100)));
    // Moved to x 150, the small square spans 140..160 and straddles the big one's right edge.
    EXPECT_TRUE(SkeletonAnimation_CollideSkeleton(big, At(100, 100), small, At(150, 100)));
    EXPECT_TRUE(SkeletonAnimation_CollideSkeleton(small, At(150, 100), big, At(100, 100)));
    EXPECT_FALSE(SkeletonAnimation_CollideSkeleton(big, At(100, 100), small, At(300, 100)));
}

TEST_F(SkeletonBoundsTest, AnUnchangedPoseIsNotAppliedAgain) {
    SkeletonAnimation* a = State(Square(15.0f, 5.0f));
    // This first query poses the state, and the checks below depend on that pose being kept.
    ASSERT_TRUE(SkeletonAnimation_CollidePoint(a, At(100, 100), 115, 100));
    // Moving the root by hand is not seen while the pose stays the same; a new pose takes it.
    a->skeleton->root->x = 1000.0f;
    EXPECT_TRUE(SkeletonAnimation_CollidePoint(a, At(100, 100), 115, 100));
    // One unit in y makes the pose new, so the root's x of 1000 takes effect: the square's centre
    // moves to 100 + 1000 + 15 = 1115 and its old place is empty.
    EXPECT_FALSE(SkeletonAnimation_CollidePoint(a, At(100, 101), 115, 101));
    EXPECT_TRUE(SkeletonAnimation_CollidePoint(a, At(100, 101), 1115, 101));
}

TEST_F(SkeletonBoundsTest, NonFinitePosesAndMissingStatesNeverCollide) {
    SkeletonAnimation* a = State(Square(15.0f, 5.0f));
    const float nan = NAN, inf = INFINITY;
    // Each pose spoils a single field, so one bad value has to be enough to refuse the query.
    for (const SkeletonPose p :
         {SkeletonPose{nan, 100, 100, 1, 1, 0}, SkeletonPose{0, inf, 100, 1, 1, 0},
          SkeletonPose{0, 100, 100, nan, 1, 0}, SkeletonPose{0, 100, 100, 1, 1, inf}}) {
        // This point and the ellipse below would both hit at the finite pose (100, 100), so a
        // false here comes from the pose and not from a miss.
        EXPECT_FALSE(SkeletonAnimation_CollidePoint(a, p, 115, 100));
        EXPECT_FALSE(SkeletonAnimation_CollideEllipse(a, p, 0, 0, 200, 200));
        float box[4];
        EXPECT_FALSE(SkeletonAnimation_ComputeBBox(a, p, box));
    }
    // A null state counts as no collision, whether it is the one asked or the other skeleton.
    EXPECT_FALSE(SkeletonAnimation_CollidePoint(nullptr, At(100, 100), 115, 100));
    EXPECT_FALSE(SkeletonAnimation_CollideSkeleton(a, At(100, 100), nullptr, At(100, 100)));
    // The same state at a finite pose still collides.
    EXPECT_TRUE(SkeletonAnimation_CollidePoint(a, At(100, 100), 115, 100));
}

TEST_F(SkeletonBoundsTest, TheBoundsQueriesGiveEachPolygonWithItsAttachmentName) {
    const std::string json =
        R"({"bones":[{"name":"root"}],"slots":[{"name":"t","bone":"root","attachment":"tri"}],)"
        R"("skins":[{"name":"default","attachments":{"t":{"tri":{"type":"boundingbox","vertexCount":3,)"
        R"("vertices":[0,0,10,0,0,10]}}}}]})";
    SkeletonAnimation* a = State(json);
    // The bounds queries take no pose of their own and report the polygons as last posed, so this
    // call has to come first.
    SkeletonAnimation_ApplyPose(a, nullptr, nullptr, 0.0f, 50.0f, 60.0f, 1.0f, 1.0f, 0.0f);
    EXPECT_EQ(SkeletonAnimation_GetBoundsCount(a), 1);
    std::string name;
    int32_t count = 0;
    std::vector<float> xy;
    ASSERT_TRUE(SkeletonAnimation_GetBoundsPolygon(a, 0, &name, &count, &xy));
    EXPECT_EQ(name, "tri");
    EXPECT_EQ(count, 3);
    // Coordinates come as x, y pairs in the attachment's corner order. The corner (0, 10) lies
    // above the root, so its y is 60 - 10 = 50.
    EXPECT_EQ(xy, (std::vector<float>{50, 60, 60, 60, 50, 50}));
    // Valid indices run from 0 to the count less one; both neighbours of that range are refused.
    EXPECT_FALSE(SkeletonAnimation_GetBoundsPolygon(a, 1, &name, &count, &xy));
    EXPECT_FALSE(SkeletonAnimation_GetBoundsPolygon(a, -1, &name, &count, &xy));
    float x1, y1, x2, y2;
    ASSERT_TRUE(SkeletonAnimation_GetBoundsBox(a, &x1, &y1, &x2, &y2));
    EXPECT_EQ(x1, 50.0f);
    EXPECT_EQ(y1, 50.0f);
    EXPECT_EQ(x2, 60.0f);
    EXPECT_EQ(y2, 60.0f);
}

TEST_F(SkeletonBoundsTest, FindSlotsListsTheTopmostSlotFirstAndSkipsReversedPolygons) {
    // Slots are listed in draw order, lowest first. At (100, 100) the first four cover the same
    // square, 110..120 by 95..105; "back" does so with clockwise corners, and "far" lies at
    // 45..55.
    const std::string json =
        R"({"bones":[{"name":"root"}],"slots":[)"
        R"({"name":"low","bone":"root","attachment":"sq"},{"name":"high","bone":"root","attachment":"sq"},)"
        R"({"name":"ahead","bone":"root","attachment":"b"},{"name":"back","bone":"root","attachment":"b"},)"
        R"({"name":"far","bone":"root","attachment":"sq"}],)"
        R"("skins":[{"name":"default","attachments":{)"
        R"("low":{"sq":{"x":15,"width":10,"height":10}},"high":{"sq":{"x":15,"width":10,"height":10}},)"
        R"("ahead":{"b":{"type":"boundingbox","vertexCount":4,"vertices":[10,-5,20,-5,20,5,10,5]}},)"
        R"("back":{"b":{"type":"boundingbox","vertexCount":4,"vertices":[10,5,20,5,20,-5,10,-5]}},)"
        R"("far":{"sq":{"x":-50,"width":10,"height":10}}}}]})";
    const int32_t sprite = m_sprites.Add(json, kAtlas);
    const SkeletonSpriteData* d = SkeletonSpriteScope::Data(sprite);
    std::vector<int32_t> slots;
    SkeletonSprite_FindSlotsAtPose(d, nullptr, nullptr, nullptr, At(100, 100), 115, 100, &slots);
    const int32_t low = SkSkeletonData_findSlotIndex(d->data, "low");
    const int32_t high = SkSkeletonData_findSlotIndex(d->data, "high");
    const int32_t ahead = SkSkeletonData_findSlotIndex(d->data, "ahead");
    // The reverse of draw order. "back" is drawn above these three but is left out for its corner
    // order, and "far" does not reach the point.
    EXPECT_EQ(slots, (std::vector<int32_t>{ahead, high, low}));
    // Emptied by hand so that the next check sees the second search's result alone.
    slots.clear();
    SkeletonSprite_FindSlotsAtPose(d, nullptr, nullptr, nullptr, At(100, 100), 300, 300, &slots);
    EXPECT_TRUE(slots.empty());
    // The runtime's own test still finds the reversed polygon for collisions.
    SkeletonAnimation* a = State(Square(15.0f, 5.0f, true));
    // The same clockwise corners as "back", which the slot search above passed over.
    EXPECT_TRUE(SkeletonAnimation_CollidePoint(a, At(100, 100), 115, 100));
}

} // namespace

namespace {

// A right triangle (0, 0), (40, 0), (0, 40) in the root's space: with y down at (100, 100) it spans
// 100..140 by 60..100, its hypotenuse leaving the box's top-right half empty.
const char* const kTriangle =
    R"({"bones":[{"name":"root"}],"slots":[{"name":"t","bone":"root","attachment":"tri"}],)"
    R"("skins":[{"name":"default","attachments":{"t":{"tri":{"type":"boundingbox","vertexCount":3,)"
    R"("vertices":[0,0,40,0,0,40]}}}}]})";

// Adds instances whose sprites collide through their skeleton. The sprites belong to the base
// fixture, whose members are destroyed after this class's, so they outlive the world and its
// instances.
class SkeletonMaskTest : public SkeletonBoundsTest {
protected:
    // Ids count up from 100001 with the instances added so far, so each is unique within a test.
    CInstance* Add(int32_t sprite, float x, float y) {
        CInstance* i =
            m_world.AddInstance(m_object, 100001 + int32_t(m_instances.size()), INSTANCE_FLAG_CREATED);
        i->m_spriteIndex = sprite;
        i->m_x = x;
        i->m_y = y;
        // The position is written straight into the fields, so the box must be marked stale for
        // the next test to compute it.
        i->m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
        m_instances.push_back(i);
        return i;
    }
    int32_t MaskSprite(const std::string& json) {
        const int32_t sprite = m_sprites.Add(json, kAtlas);
        // Without this mask kind the sprite would not be asked to collide through its bounding
        // polygons.
        Sprite_Get(sprite)->m_maskKind = SPRITE_MASK_SKELETON;
        return sprite;
    }
    void TearDown() override {
        // The skeletons are freed here, while the sprite data they were made from still exists,
        // and the pointers are cleared so that nothing run later can reach them.
        for (CInstance* i : m_instances) {
            Skeleton_Free(i->m_pSkeleton);
            Skeleton_Free(i->m_pCollisionSkeleton);
            i->m_pSkeleton = i->m_pCollisionSkeleton = nullptr;
        }
        SkeletonBoundsTest::TearDown();
    }
    InstanceWorld m_world;
    // The initialiser calls into m_world, so m_world has to stay declared before this member.
    CObject* m_object = m_world.AddObject(0, "obj");
    std::vector<CInstance*> m_instances;
};

TEST_F(SkeletonMaskTest, AnInstanceWithASkeletonMaskCollidesThroughItsPolygonNotItsBox) {
    CInstance* self = Add(MaskSprite(kTriangle), 100, 100);
    self->ComputeBoundingBox(false);
    EXPECT_FLOAT_EQ(self->m_bboxLeft, 100.0f);
    EXPECT_FLOAT_EQ(self->m_bboxTop, 60.0f);
    EXPECT_FLOAT_EQ(self->m_bboxRight, 140.0f);
    EXPECT_FLOAT_EQ(self->m_bboxBottom, 100.0f);
    // A skeleton mask must give the same answers whether or not a precise test is asked for.
    for (const bool precise : {false, true}) {
        SCOPED_TRACE(precise);
        // A point is inside when its distance right of 100 plus its distance above 100 stays below
        // 40: here 5 + 5 = 10, while (135, 65) gives 35 + 35 = 70.
        EXPECT_TRUE(self->CollisionPoint(105, 95, precise));
        // Inside the box, beyond the hypotenuse.
        EXPECT_FALSE(self->CollisionPoint(135, 65, precise));
        EXPECT_TRUE(self->CollisionLine(90, 95, 110, 95, precise));
        // Both ends sum to 68, so the whole line runs parallel to the hypotenuse and beyond it.
        EXPECT_FALSE(self->CollisionLine(130, 62, 138, 70, precise));
        // Its corner nearest the triangle, (130, 69), sums to 30 + 31 = 61, so it lies wholly in
        // the empty half of the box.
        EXPECT_FALSE(self->CollisionRectangle(130, 61, 139, 69, precise));
        EXPECT_TRUE(self->CollisionRectangle(95, 90, 110, 99, precise));
        // Even the corner of its box nearest the triangle, (128, 72), sums to 56.
        EXPECT_FALSE(self->CollisionEllipse(128, 61, 139, 72, precise));
        EXPECT_TRUE(self->CollisionEllipse(100, 90, 110, 99, precise));
    }
}

TEST_F(SkeletonMaskTest, ATestPosingTheInstancesOwnStateUsesUpItsWrappedFramesAsDrawingDoes) {
    CInstance* self = Add(MaskSprite(kTriangle), 100, 100);
    // Set by hand to a value the collision test has to consume; afterwards nothing of it is left
    // for a later pose.
    self->m_wrappedFrames = 60.0f;
    EXPECT_TRUE(self->CollisionPoint(105, 95, true));
    EXPECT_EQ(self->m_wrappedFrames, 0.0f);
}

TEST_F(SkeletonMaskTest, TheInstancesAngleTurnsThePolygonItCollidesWith) {
    CInstance* self = Add(MaskSprite(Square(15.0f, 5.0f)), 100, 100);
    // The box is still marked stale from Add, so the first collision test computes it with this
    // angle.
    self->m_imageAngle = 90.0f;
    EXPECT_TRUE(self->CollisionPoint(100, 85, true));
    EXPECT_FALSE(self->CollisionPoint(115, 100, true));
    // No call here computes the box directly; the collision tests did. The turned square spans y
    // 80..90.
    EXPECT_NEAR(self->m_bboxTop, 80.0f, 1e-3f);
}

TEST_F(SkeletonMaskTest, TwoSkeletonInstancesCollideOnlyWhenTheirEdgesCross) {
    const int32_t big = MaskSprite(Square(0.0f, 50.0f));
    const int32_t small = MaskSprite(Square(0.0f, 10.0f));
    CInstance* a = Add(big, 100, 100);
    CInstance* b = Add(small, 100, 100);
    EXPECT_FALSE(CInstance::CollisionInstance(a, b, true));
    b->m_x = 150;
    // The first test has already computed the box at 90..110, so the move must mark it stale
    // again.
    b->m_instanceFlags |= INSTANCE_FLAG_BBOX_DIRTY;
    EXPECT_TRUE(CInstance::CollisionInstance(a, b, true));
    EXPECT_TRUE(CInstance::CollisionInstance(b, a, true));
}

} // namespace

namespace {

// The box is given as left, top, right, bottom, and the other sprite is placed at its top left
// corner with no scaling or turn.
TEST_F(SkeletonBoundsTest, ASpriteCollidesWhereItsMaskAndThePolygonShareAWholePoint) {
    SkeletonAnimation* a = State(kTriangle);
    const int32_t bitmap = m_sprites.AddBitmap("spr_box");
    const CSprite* other = Sprite_Get(bitmap);
    struct Case {
        float box[4];
        bool hit;
    };
    // A sprite without a precise mask is solid over its box: inside the triangle, beyond its hypotenuse
    // (inside its box), and away from both.
    for (const Case& c : {Case{{101, 90, 110, 99}, true}, Case{{130, 62, 139, 70}, false},
                          Case{{300, 300, 310, 310}, false}}) {
        SCOPED_TRACE(c.box[0]);
        const SkeletonPose place{0.0f, c.box[0], c.box[1], 1.0f, 1.0f, 0.0f};
        // By the distance sum, the first box's farthest corner gives 10 + 10 = 20, under 40 and so
        // wholly inside. The second's nearest corner gives 30 + 30 = 60, so it misses although it
        // lies in the triangle's box.
        EXPECT_EQ(SkeletonAnimation_CollideSprite(a, At(100, 100), other, c.box, 0, place), c.hit);
    }
    // The same box as the case that hits, so the missing sprite alone accounts for the false.
    const float box[4] = {101, 90, 110, 99};
    EXPECT_FALSE(SkeletonAnimation_CollideSprite(a, At(100, 100), nullptr, box, 0, At(101, 90)));
}

} // namespace

} // namespace skeleton_bounds_test
