/*
 * Checks hit tests against bounding boxes and the clipping of triangles to a polygon, mostly on
 * the fixture skeleton. PosedSkeleton supplies world transforms, which must exist before the
 * bounds are updated or a clip is started. Bounds are a snapshot: they are updated again after a
 * slot changes, then queried. A clip runs from start through triangles to end, and its output is
 * judged by position, uvs and total area, so the way it is cut up is free to change.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SkeletonRuntime/SkeletonRuntime.h"
#include "support/SkeletonFixture.h"

namespace {

// Owns the skeleton and the fixture it is built from. The destructor body runs before f is
// destroyed, so the skeleton goes before its data. If the fixture did not load, skeleton stays
// null, which is why each test asserts on it first.
struct PosedSkeleton {
    SkeletonFixture f;
    SkSkeleton* skeleton = nullptr;
    PosedSkeleton() {
        if (f.data == nullptr) return;
        skeleton = SkSkeleton_create(f.data);
        SkSkeleton_updateWorldTransform(skeleton);
    }
    ~PosedSkeleton() { SkSkeleton_dispose(skeleton); }
};

TEST(SkeletonBounds, PolygonBoxPointAndSegmentTests) {
    PosedSkeleton p;
    ASSERT_NE(p.skeleton, nullptr);
    SkSkeletonBounds* bounds = SkSkeletonBounds_create();
    SkSkeletonBounds_update(bounds, p.skeleton, true);
    ASSERT_EQ(bounds->count, 1);
    const SkBoundingBoxAttachment* hitbox = bounds->boundingBoxes[0];
    EXPECT_STREQ(hitbox->super.super.name, "hitbox");
    // The arm turns the box (0..8 along it, -2..2 across) into x 8..12, y 0..8.
    EXPECT_NEAR(bounds->minX, 8, 1e-4);
    // The arm stands at x 10 and is turned by 90 degrees, so a local point (a, b) lands at (10 -
    // b, a): b from -2 to 2 gives x from 12 down to 8.
    EXPECT_NEAR(bounds->maxX, 12, 1e-4);
    EXPECT_NEAR(bounds->minY, 0, 1e-4);
    EXPECT_NEAR(bounds->maxY, 8, 1e-4);
    EXPECT_EQ(SkSkeletonBounds_getPolygon(bounds, hitbox), bounds->polygons[0]);
    struct Point {
        float x, y;
        bool inside;
    };
    // The turned box is still parallel to the axes, so the polygon test and the box test must
    // agree on every one of these points.
    for (const Point& q : {Point{10, 4, true}, Point{8.5f, 7.5f, true}, Point{13, 4, false},
                           Point{10, -0.5f, false}, Point{-10, 4, false}}) {
        EXPECT_EQ(SkSkeletonBounds_containsPoint(bounds, q.x, q.y), q.inside ? hitbox : nullptr)
            << q.x << "," << q.y;
        EXPECT_EQ(SkSkeletonBounds_aabbContainsPoint(bounds, q.x, q.y), q.inside) << q.x << "," << q.y;
    }
    struct Segment {
        float x1, y1, x2, y2;
        bool crosses;
    };
    // Only crossing an edge counts. The second segment ends inside but passes the top edge at y 8,
    // so it hits; the fourth runs from x 9 to 11 wholly inside and touches no edge, so it gives
    // null. The last stays left of the box, as its x ends at 7.
    for (const Segment& s :
         {Segment{0, 4, 20, 4, true}, Segment{10, 20, 10, 6, true}, Segment{0, 20, 20, 20, false},
          Segment{9, 4, 11, 4, false}, Segment{0, 0, 7, 9, false}}) {
        EXPECT_EQ(SkSkeletonBounds_intersectsSegment(bounds, s.x1, s.y1, s.x2, s.y2),
                  s.crosses ? hitbox : nullptr)
            << s.x1 << "," << s.y1 << " " << s.x2 << "," << s.y2;
    }
    // A slot that no longer shows its box drops the polygon.
    SkSlot_setAttachment(SkSkeleton_findSlot(p.skeleton, "hitbox"), nullptr);
    SkSkeletonBounds_update(bounds, p.skeleton, true);
    EXPECT_EQ(bounds->count, 0);
    EXPECT_EQ(SkSkeletonBounds_containsPoint(bounds, 10, 4), nullptr);
    SkSkeletonBounds_dispose(bounds);
}

TEST(SkeletonBounds, PointTestHoldsForEitherWinding) {
    float clockwise[] = {0, 0, 0, 4, 4, 4, 4, 0};
    float counter[] = {0, 0, 4, 0, 4, 4, 0, 4};
    for (float* vertices : {clockwise, counter}) {
        // Both counts are in floats, so 8 means four corners. The polygon only borrows the local
        // array and is not disposed.
        const SkPolygon polygon{vertices, 8, 8};
        EXPECT_TRUE(SkPolygon_containsPoint(&polygon, 2, 2));
        EXPECT_FALSE(SkPolygon_containsPoint(&polygon, 5, 2));
    }
}

// The L is the union of a flat bar 30 by 10 and an upright bar 10 by 30. The small margin admits
// points that rounding puts just off an edge; (15, 15) lies in the notch and is outside.
bool InsideL(float x, float y) {
    const float e = 1e-4f;
    return (x >= -e && x <= 30 + e && y >= -e && y <= 10 + e) ||
           (x >= -e && x <= 10 + e && y >= -e && y <= 30 + e);
}

TEST(SkeletonClipping, ConcaveLClipsASquareToTheExactIntersectionWithUvsCarried) {
    PosedSkeleton p;
    ASSERT_NE(p.skeleton, nullptr);
    SkSlot* mask = SkSkeleton_findSlot(p.skeleton, "mask");
    SkClippingAttachment* clip = reinterpret_cast<SkClippingAttachment*>(mask->attachment);
    ASSERT_EQ(clip->super.super.type, SK_ATTACHMENT_CLIPPING);
    // The fixture's L, and the same L wound the other way.
    std::vector<float> reversed(clip->super.vertices, clip->super.vertices + 12);
    // Whole corners are swapped and x stays before y: i = 0 takes floats 10 and 11, i = 5 takes 0
    // and 1.
    for (int32_t i = 0; i < 6; ++i) {
        reversed[i * 2] = clip->super.vertices[10 - i * 2];
        reversed[i * 2 + 1] = clip->super.vertices[11 - i * 2];
    }
    std::vector<float> original(clip->super.vertices, clip->super.vertices + 12);
    for (const std::vector<float>* polygon : {&original, &reversed}) {
        std::copy(polygon->begin(), polygon->end(), clip->super.vertices);
        SkSkeletonClipping* clipping = SkSkeletonClipping_create();
        // No single convex piece can cover an L, so at least two are expected whichever way it is
        // wound.
        EXPECT_GE(SkSkeletonClipping_clipStart(clipping, mask, clip), 2);
        EXPECT_TRUE(SkSkeletonClipping_isClipping(clipping));
        // The square 5..25 in two triangles, uvs 0..1 across it.
        const float square[] = {5, 5, 25, 5, 25, 25, 5, 25};
        const float uvs[] = {0, 0, 1, 0, 1, 1, 0, 1};
        const uint16_t triangles[] = {0, 1, 2, 2, 3, 0};
        SkSkeletonClipping_clipTriangles(clipping, square, 8, triangles, 6, uvs);
        const SkFloatArray& out = clipping->clippedVertices;
        const SkFloatArray& outUvs = clipping->clippedUVs;
        ASSERT_GT(out.count, 0);
        ASSERT_EQ(out.count, outUvs.count);
        for (int32_t v = 0; v < out.count; v += 2) {
            const float x = out.items[v], y = out.items[v + 1];
            EXPECT_TRUE(InsideL(x, y)) << x << "," << y;
            // The uvs run from 0 to 1 over 20 units starting at 5, so a new corner at x 10 must
            // carry u 0.25.
            EXPECT_NEAR(outUvs.items[v], (x - 5) / 20, 1e-5);
            EXPECT_NEAR(outUvs.items[v + 1], (y - 5) / 20, 1e-5);
        }
        double area = 0;
        const SkShortArray& tris = clipping->clippedTriangles;
        ASSERT_EQ(tris.count % 3, 0);
        for (int32_t t = 0; t < tris.count; t += 3) {
            const float* a = &out.items[tris.items[t] * 2];
            const float* b = &out.items[tris.items[t + 1] * 2];
            const float* c = &out.items[tris.items[t + 2] * 2];
            ASSERT_LT(tris.items[t + 2] * 2, out.count);
            // Half the absolute cross product is the triangle's area whatever its winding.
            // Overlapping pieces would push the sum above 175 and gaps would pull it below.
            area += std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])) / 2;
        }
        // [5, 25] x [5, 10] and [5, 10] x [10, 25].
        EXPECT_NEAR(area, 100 + 75, 1e-3);
        // Starting again while clipping does nothing; only the end slot ends it.
        EXPECT_EQ(SkSkeletonClipping_clipStart(clipping, mask, clip), 0);
        SkSkeletonClipping_clipEndWithSlot(clipping, SkSkeleton_findSlot(p.skeleton, "body"));
        EXPECT_TRUE(SkSkeletonClipping_isClipping(clipping));
        SkSkeletonClipping_clipEndWithSlot(clipping, SkSkeleton_findSlot(p.skeleton, "cloak"));
        EXPECT_FALSE(SkSkeletonClipping_isClipping(clipping));
        SkSkeletonClipping_dispose(clipping);
    }
}

TEST(SkeletonClipping, TrianglesOutsideOrWithoutAreaGiveNothingAndTooFewCornersDoNotClip) {
    PosedSkeleton p;
    ASSERT_NE(p.skeleton, nullptr);
    SkSlot* mask = SkSkeleton_findSlot(p.skeleton, "mask");
    SkClippingAttachment* clip = reinterpret_cast<SkClippingAttachment*>(mask->attachment);
    SkSkeletonClipping* clipping = SkSkeletonClipping_create();
    ASSERT_GT(SkSkeletonClipping_clipStart(clipping, mask, clip), 0);
    // The first triangle lies in the notch of the L, inside its outer box but not inside the
    // shape. The second lies within the L but its corners are on one line.
    const float outside[] = {20, 20, 29, 20, 29, 29};
    const float flat[] = {1, 1, 2, 2, 3, 3};
    const float uvs[] = {0, 0, 1, 0, 1, 1};
    const uint16_t triangle[] = {0, 1, 2};
    for (const float* vertices : {outside, flat}) {
        SkSkeletonClipping_clipTriangles(clipping, vertices, 6, triangle, 3, uvs);
        EXPECT_EQ(clipping->clippedVertices.count, 0);
        EXPECT_EQ(clipping->clippedTriangles.count, 0);
    }
    // An index past the vertices is skipped, not read.
    const uint16_t bad[] = {0, 1, 7};
    SkSkeletonClipping_clipTriangles(clipping, outside, 6, bad, 3, uvs);
    EXPECT_EQ(clipping->clippedTriangles.count, 0);
    // The clip has to be ended first: a start during a clip also returns 0, which would hide the
    // reason tested next.
    SkSkeletonClipping_clipEnd(clipping);
    const int32_t saved = clip->super.worldVerticesLength;
    // Four floats are two corners, too few for a polygon. The length is put back afterwards
    // because the attachment belongs to the fixture's data.
    clip->super.worldVerticesLength = 4;
    EXPECT_EQ(SkSkeletonClipping_clipStart(clipping, mask, clip), 0);
    EXPECT_FALSE(SkSkeletonClipping_isClipping(clipping));
    clip->super.worldVerticesLength = saved;
    SkSkeletonClipping_dispose(clipping);
}

} // namespace
