/*
 * Tells whether a posed skeleton touches a point, line, shape, sprite or other skeleton, and which
 * of its slots lie under a point. Collision tests go through Pose, which applies the asked pose
 * and with it rebuilds the bounding polygons; the bounds queries go through RefreshBounds and take
 * the pose as it stands. Both leave the polygons turned by the skeleton's angle, ready to compare
 * with the caller's coordinates. The ellipse and sprite tests scan whole points where two boxes
 * overlap. Slot picking does without the bounds and tests the attachments' own vertices.
 */
#include "Files/Animation/SkeletonBounds.h"

#include <algorithm>
#include <cmath>

#include "Files/Animation/SkeletonDraw.h"
#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Instance/Instance.h"
#include "Files/Sprite/Sprite_Kinds.h"
#include "Files/Sprite/Sprite_Main.h"

namespace {

// A scan over more whole points than this would stall the frame; such a test answers no.
constexpr int64_t kMaxScanPoints = int64_t{1} << 24;

// A NaN or infinity let through would be stored in the skeleton's placement and spoil the poses
// after it.
bool FinitePose(const SkeletonPose& p) {
    return std::isfinite(p.frame) && std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.xscale) &&
           std::isfinite(p.yscale) && std::isfinite(p.angle);
}

// Poses for a test; false when there is nothing to test against.
bool Pose(SkeletonAnimation* a, const SkeletonPose& p, const CSprite* sprite = nullptr) {
    // A test moves the skeleton: it stays in this pose afterwards, and a different frame advances
    // its animation. The null instance keeps the Animation Update event from running. True
    // promises at least one polygon, which callers rely on when they read the box.
    if (a == nullptr || a->skeleton == nullptr || a->bounds == nullptr || !FinitePose(p)) return false;
    SkBone_setYDown(true);
    SkeletonAnimation_ApplyPose(a, nullptr, sprite, p.frame, p.x, p.y, p.xscale, p.yscale, p.angle);
    return a->bounds->count > 0;
}

bool Contains(const SkSkeletonBounds* b, float x, float y) {
    return SkSkeletonBounds_containsPoint(b, x, y) != nullptr;
}

bool Crosses(const SkSkeletonBounds* b, float x1, float y1, float x2, float y2) {
    return SkSkeletonBounds_intersectsSegment(b, x1, y1, x2, y2) != nullptr;
}

// The whole points from trunc(lo) to trunc(hi); false when there are none or too many to hold.
bool WholeRange(double lo, double hi, int64_t* first, int64_t* last) {
    // The negated comparison refuses NaN as well as an empty range. Truncation goes towards zero,
    // so 2.7 to 5.2 gives 2 to 5: the first point can lie outside the range, and callers still
    // test each point.
    if (!(lo <= hi) || !std::isfinite(lo) || !std::isfinite(hi) || lo < -2e9 || hi > 2e9) return false;
    *first = int64_t(std::trunc(lo));
    *last = int64_t(std::trunc(hi));
    return *first <= *last;
}

bool ScanRange(double x1, double x2, double y1, double y2, int64_t* i0, int64_t* i1, int64_t* j0,
               int64_t* j1) {
    if (!WholeRange(x1, x2, i0, i1) || !WholeRange(y1, y2, j0, j1)) return false;
    // Both ends count, hence the + 1: 0 to 99 by 0 to 49 is 100 x 50 = 5000 points. The limit
    // equals 4096 x 4096.
    return (*i1 - *i0 + 1) * (*j1 - *j0 + 1) <= kMaxScanPoints;
}

// The sign tells on which side of the line from a to b the point lies; 0 is on the line. For a
// (0,0) and b (10,0), the point (5,5) gives -50 and (5,-5) gives 50.
float EdgeValue(float ax, float ay, float bx, float by, float px, float py) {
    return (by - ay) * (px - ax) - (bx - ax) * (py - ay);
}

// Inside means strictly negative for all four edges, so the corners must run in the matching order
// and a point on an edge is outside. For corners (0,0), (10,0), (10,10), (0,10) and the point
// (5,5), each edge gives -50.
bool InsideQuad(const float* v, float px, float py) {
    for (int32_t k = 0; k < 4; ++k) {
        const int32_t n = (k + 1) % 4;
        if (!(EdgeValue(v[2 * k], v[2 * k + 1], v[2 * n], v[2 * n + 1], px, py) < 0.0f)) return false;
    }
    return true;
}

bool InsideTriangles(const float* v, int32_t vertexCount, const uint16_t* triangles, int32_t count, float px,
                     float py) {
    for (int32_t t = 0; t + 2 < count; t += 3) {
        const int32_t a = triangles[t], b = triangles[t + 1], c = triangles[t + 2];
        // An index past the vertices would read beyond the array, so that triangle is skipped.
        if (a >= vertexCount || b >= vertexCount || c >= vertexCount) continue;
        if (EdgeValue(v[2 * a], v[2 * a + 1], v[2 * b], v[2 * b + 1], px, py) < 0.0f &&
            EdgeValue(v[2 * b], v[2 * b + 1], v[2 * c], v[2 * c + 1], px, py) < 0.0f &&
            EdgeValue(v[2 * c], v[2 * c + 1], v[2 * a], v[2 * a + 1], px, py) < 0.0f)
            return true;
    }
    return false;
}

// Expects the opposite winding to InsideQuad: inside is positive here. The point must lie on the
// same side of every edge, which describes a convex outline.
bool InsidePolygon(const float* v, int32_t points, float px, float py) {
    if (points < 1) return false;
    for (int32_t k = 0; k < points; ++k) {
        const int32_t n = (k + 1) % points;
        if (!(EdgeValue(v[2 * k], v[2 * k + 1], v[2 * n], v[2 * n + 1], px, py) > 0.0f)) return false;
    }
    return true;
}

// The caller makes sure that the slot has an attachment. Meshes and bounding boxes share the
// vertex computation; worldVerticesLength counts floats, so half of it is the number of points.
bool SlotHit(const SkSlot* slot, float px, float py) {
    const SkAttachment* attachment = slot->attachment;
    switch (attachment->type) {
    case SK_ATTACHMENT_REGION: {
        float v[8];
        SkRegionAttachment_computeWorldVertices(reinterpret_cast<const SkRegionAttachment*>(attachment),
                                                slot->bone, v, 0, 2);
        return InsideQuad(v, px, py);
    }
    case SK_ATTACHMENT_MESH:
    case SK_ATTACHMENT_BOUNDING_BOX: {
        const auto* vertices = reinterpret_cast<const SkVertexAttachment*>(attachment);
        const int32_t length = vertices->worldVerticesLength;
        if (length < 2) return false;
        std::vector<float> v(size_t(length), 0.0f);
        SkVertexAttachment_computeWorldVertices(vertices, slot, 0, length, v.data(), 0, 2);
        if (attachment->type == SK_ATTACHMENT_BOUNDING_BOX)
            return InsidePolygon(v.data(), length / 2, px, py);
        const auto* mesh = reinterpret_cast<const SkMeshAttachment*>(attachment);
        return mesh->triangles != nullptr &&
               InsideTriangles(v.data(), length / 2, mesh->triangles, mesh->trianglesCount, px, py);
    }
    default:
        return false;
    }
}

// The queries read the pose as it stands, turned as posing turns it.
bool RefreshBounds(SkeletonAnimation* a) {
    // Transforms are worked out again without stepping the animation, which picks up bones moved
    // since the last pose. The bounds update must come before the turn: it restores unturned
    // polygons, without which repeated queries would keep turning them further.
    if (a == nullptr || a->skeleton == nullptr || a->bounds == nullptr) return false;
    SkBone_setYDown(true);
    SkSkeleton_updateWorldTransform(a->skeleton);
    SkSkeletonBounds_update(a->bounds, a->skeleton, true);
    SkeletonBounds_Rotate(a->bounds, -a->angle, a->skeleton->x, a->skeleton->y);
    return true;
}

} // namespace

// Turns the vertices in place about (cx, cy), angle in degrees: (10,0) about the origin by 90
// becomes (0,10). The box is gathered again from the turned vertices, because turning its corners
// would not give a tight fit. Without vertices it stays as it was.
void SkeletonBounds_Rotate(SkSkeletonBounds* bounds, float angle, float cx, float cy) {
    if (bounds == nullptr) return;
    const float r = angle * 3.1415927f / 180.0f;
    const float c = std::cos(r), s = std::sin(r);
    bool first = true;
    float minX = 0.0f, minY = 0.0f, maxX = 0.0f, maxY = 0.0f;
    for (int32_t p = 0; p < bounds->count; ++p) {
        SkPolygon* polygon = bounds->polygons[p];
        if (polygon == nullptr) continue;
        float* v = polygon->vertices;
        for (int32_t i = 0; i + 1 < polygon->count; i += 2) {
            const float dx = v[i] - cx, dy = v[i + 1] - cy;
            v[i] = c * dx - s * dy + cx;
            v[i + 1] = c * dy + s * dx + cy;
            if (first) {
                minX = maxX = v[i];
                minY = maxY = v[i + 1];
                first = false;
            } else {
                minX = std::min(minX, v[i]);
                maxX = std::max(maxX, v[i]);
                minY = std::min(minY, v[i + 1]);
                maxY = std::max(maxY, v[i + 1]);
            }
        }
    }
    if (first) return;
    bounds->minX = minX;
    bounds->minY = minY;
    bounds->maxX = maxX;
    bounds->maxY = maxY;
}

bool SkeletonAnimation_ComputeBBox(SkeletonAnimation* a, const SkeletonPose& pose, float box[4]) {
    // The current instance's sprite sets the frame rate here; the collision tests below pass none
    // and step at the game speed.
    const CSprite* sprite =
        g_SkeletonCurrentInstance != nullptr ? Sprite_Get(g_SkeletonCurrentInstance->m_spriteIndex) : nullptr;
    if (!Pose(a, pose, sprite)) return false;
    box[0] = a->bounds->minX;
    box[1] = a->bounds->minY;
    box[2] = a->bounds->maxX;
    box[3] = a->bounds->maxY;
    return true;
}

bool SkeletonAnimation_GetBoundsBox(SkeletonAnimation* a, float* minX, float* minY, float* maxX,
                                    float* maxY) {
    if (!RefreshBounds(a) || a->bounds->count == 0) return false;
    *minX = a->bounds->minX;
    *minY = a->bounds->minY;
    *maxX = a->bounds->maxX;
    *maxY = a->bounds->maxY;
    return true;
}

int32_t SkeletonAnimation_GetBoundsCount(SkeletonAnimation* a) {
    return RefreshBounds(a) ? a->bounds->count : 0;
}

bool SkeletonAnimation_GetBoundsPolygon(SkeletonAnimation* a, int32_t index, std::string* name,
                                        int32_t* vertexCount, std::vector<float>* coordinates) {
    // The upper limit is checked after the refresh, since that is what brings the count up to
    // date. The outputs are untouched on false.
    if (index < 0 || !RefreshBounds(a) || index >= a->bounds->count) return false;
    const SkPolygon* polygon = a->bounds->polygons[index];
    const SkBoundingBoxAttachment* box = a->bounds->boundingBoxes[index];
    if (polygon == nullptr) return false;
    *name = box != nullptr && box->super.super.name != nullptr ? box->super.super.name : "";
    *vertexCount = polygon->count / 2;
    coordinates->assign(polygon->vertices, polygon->vertices + 2 * *vertexCount);
    return true;
}

bool SkeletonAnimation_CollidePoint(SkeletonAnimation* a, const SkeletonPose& pose, float px, float py) {
    if (!Pose(a, pose)) return false;
    // The box holds every polygon: a point outside it needs no polygon walked.
    const SkSkeletonBounds* b = a->bounds;
    return px >= b->minX && px <= b->maxX && py >= b->minY && py <= b->maxY && Contains(b, px, py);
}

bool SkeletonAnimation_CollideLine(SkeletonAnimation* a, const SkeletonPose& pose, float x1, float y1,
                                   float x2, float y2) {
    return Pose(a, pose) && Crosses(a->bounds, x1, y1, x2, y2);
}

bool SkeletonAnimation_CollideRectangle(SkeletonAnimation* a, const SkeletonPose& pose, float x1, float y1,
                                        float x2, float y2) {
    if (!Pose(a, pose)) return false;
    const SkSkeletonBounds* b = a->bounds;
    // A polygon wholly within the rectangle crosses none of its sides, so the diagonal is tried
    // too: in 0,0 to 10,10 it finds a small one around (5,5).
    return Crosses(b, x1, y1, x2, y2) || Crosses(b, x1, y1, x2, y1) || Crosses(b, x2, y1, x2, y2) ||
           Crosses(b, x2, y2, x1, y2) || Crosses(b, x1, y2, x1, y1);
}

bool SkeletonAnimation_CollideEllipse(SkeletonAnimation* a, const SkeletonPose& pose, float x1, float y1,
                                      float x2, float y2) {
    if (!Pose(a, pose)) return false;
    const SkSkeletonBounds* b = a->bounds;
    // Centre and half axes: x1 = 0 and x2 = 10 give u = 5 and p = 5. Corners in reverse order
    // leave the scan range empty, so the answer is false.
    const double u = (double(x1) + x2) / 2.0, v = (double(y1) + y2) / 2.0;
    const double p = (double(x2) - x1) / 2.0, q = (double(y2) - y1) / 2.0;
    const double bx1 = b->minX, by1 = b->minY, bx2 = b->maxX, by2 = b->maxY;
    const double ox = pose.x - bx1, oy = pose.y - by1;
    int64_t i0, i1, j0, j1;
    if (!ScanRange(std::max(bx1, double(x1)), std::min(bx2, double(x2)), std::max(by1, double(y1)),
                   std::min(by2, double(y2)), &i0, &i1, &j0, &j1))
        return false;
    const bool plain = pose.xscale == 1.0f && pose.yscale == 1.0f && std::fabs(pose.angle) < 0.0001f;
    const double r = double(pose.angle) * -3.141592653589793 / 180.0;
    const double sn = std::sin(r), cs = std::cos(r);
    const double width = bx2 - bx1, height = by2 - by1;
    const double left = std::trunc(double(pose.x) - ox - 0.5), top = std::trunc(double(pose.y) - oy - 0.5);
    for (int64_t i = i0; i <= i1; ++i) {
        for (int64_t j = j0; j <= j1; ++j) {
            // A half axis of 0 makes this infinite or NaN, which the negated test refuses, so a
            // flat ellipse hits nothing.
            const double ex = (double(i) - u) / p, ey = (double(j) - v) / q;
            if (!(ex * ex + ey * ey <= 1.0)) continue;
            if (plain) {
                const double gx = double(i) - left, gy = double(j) - top;
                if (!(gx >= 0.0 && gx < width && gy >= 0.0 && gy < height)) continue;
            } else {
                // The point is turned back and unscaled about the pose position, then shifted so
                // that gx and gy count from the box's corner. A zero scale gives infinity or NaN
                // and fails the range test.
                const double gx =
                    std::floor((sn * (double(j) - pose.y) + cs * (double(i) - pose.x)) / pose.xscale + ox);
                const double gy =
                    std::floor((cs * (double(j) - pose.y) - sn * (double(i) - pose.x)) / pose.yscale + oy);
                if (!(gx >= 0.0 && gx < width && gy >= 0.0 && gy < height)) continue;
            }
            if (Contains(b, float(i), float(j))) return true;
        }
    }
    return false;
}

bool SkeletonAnimation_CollideSprite(SkeletonAnimation* a, const SkeletonPose& pose, const CSprite* other,
                                     const float otherBox[4], int32_t otherFrame,
                                     const SkeletonPose& otherPlace) {
    if (!Pose(a, pose) || other == nullptr || other->m_frameCount < 1 || !FinitePose(otherPlace))
        return false;
    const uint8_t* mask = other->GetFrameMask(otherFrame);
    const SkSkeletonBounds* b = a->bounds;
    int64_t i0, i1, j0, j1;
    if (!ScanRange(std::max(double(b->minX), double(otherBox[0])),
                   std::min(double(b->maxX), double(otherBox[2])),
                   std::max(double(b->minY), double(otherBox[1])),
                   std::min(double(b->maxY), double(otherBox[3])), &i0, &i1, &j0, &j1))
        return false;
    // Degrees to radians with the sign reversed, to undo the other sprite's rotation below.
    const float ra = otherPlace.angle * -0.017453292f;
    const float sn = std::sin(ra), cs = std::cos(ra);
    const float ox = otherPlace.x, oy = otherPlace.y;
    for (int64_t i = i0; i <= i1; ++i) {
        for (int64_t j = j0; j <= j1; ++j) {
            const float fi = float(i), fj = float(j);
            // Maps the point into the other sprite's mask. With origin 16, place 100, scale 2 and
            // no angle, point 110 becomes 16 + 10 / 2 = 21.
            const float mx = float(other->m_xOrigin) + (sn * (fj - oy) + cs * (fi - ox)) / otherPlace.xscale;
            const float my = float(other->m_yOrigin) + (cs * (fj - oy) - sn * (fi - ox)) / otherPlace.yscale;
            // Converting a float outside the int32_t range is undefined in C++. The test also
            // refuses the NaN or infinity that a zero scale produces.
            if (!(mx > -2147483648.0f && mx < 2147483648.0f && my > -2147483648.0f && my < 2147483648.0f))
                continue;
            if (other->CollidePoint(int32_t(mx), int32_t(my), mask) && Contains(b, fi, fj)) return true;
        }
    }
    return false;
}

bool SkeletonAnimation_CollideSkeleton(SkeletonAnimation* a, const SkeletonPose& pose,
                                       SkeletonAnimation* other, const SkeletonPose& otherPose) {
    if (!Pose(a, pose) || !Pose(other, otherPose)) return false;
    const SkSkeletonBounds* theirs = other->bounds;
    for (int32_t p = 0; p < theirs->count; ++p) {
        const SkPolygon* polygon = theirs->polygons[p];
        if (polygon == nullptr || polygon->count <= 2) continue;
        const float* v = polygon->vertices;
        const int32_t points = polygon->count / 2;
        for (int32_t k = 0; k < points; ++k) {
            // The modulo joins the last point to the first, closing the outline.
            const int32_t n = (k + 1) % points;
            if (Crosses(a->bounds, v[2 * k], v[2 * k + 1], v[2 * n], v[2 * n + 1])) return true;
        }
    }
    return false;
}

void SkeletonSprite_FindSlotsAtPose(const SkeletonSpriteData* d, CInstance* instance, const char* animation,
                                    const char* skin, const SkeletonPose& pose, float px, float py,
                                    std::vector<int32_t>* slots) {
    if (!SkeletonSprite_IsValid(d) || slots == nullptr || !FinitePose(pose)) return;
    SkBone_setYDown(true);
    SkeletonAnimation* own = instance != nullptr ? instance->GetSkeleton() : nullptr;
    SkeletonAnimation* a = own;
    // A given animation or skin is set on the instance's own skeleton and stays there after the
    // query. Without such a skeleton, a temporary one is made and deleted at the end.
    if (own != nullptr) {
        if (animation != nullptr) SkeletonAnimation_SetAnimation(own, animation, true, nullptr);
        if (skin != nullptr) SkeletonAnimation_SetSkinByName(own, skin);
    } else {
        a = SkeletonAnimation_MakeTemporary(d, animation, skin);
    }
    if (a != nullptr && a->skeleton != nullptr) {
        // Passing the instance runs its Animation Update event, so bones moved by scripts are
        // tested where they are drawn.
        SkeletonAnimation_ApplyPose(a, instance, nullptr, pose.frame, pose.x, pose.y, pose.xscale,
                                    pose.yscale, pose.angle);
        std::vector<int32_t> hits;
        const SkSkeleton* skeleton = a->skeleton;
        for (int32_t n = 0; n < skeleton->slotsCount; ++n) {
            const SkSlot* slot = skeleton->drawOrder[n];
            if (slot != nullptr && slot->attachment != nullptr && slot->data != nullptr &&
                SlotHit(slot, px, py))
                hits.push_back(slot->data->index);
        }
        // Slots later in the draw order are drawn on top, so reversing puts the topmost first:
        // hits 4, 7, 2 are added as 2, 7, 4. What the list already held stays in front.
        slots->insert(slots->end(), hits.rbegin(), hits.rend());
    }
    if (a != own) SkeletonAnimation_DeleteTemporary(a);
}

void SkeletonSprite_FindSlotsAt(const CSprite* sprite, CInstance* instance, float imageIndex, float x,
                                float y, std::vector<int32_t>* slots) {
    if (sprite == nullptr || instance == nullptr) return;
    const auto* d = static_cast<const SkeletonSpriteData*>(sprite->m_pSkeleton);
    const SkeletonPose pose{imageIndex,
                            instance->m_x,
                            instance->m_y,
                            instance->m_imageXScale,
                            instance->m_imageYScale,
                            instance->m_imageAngle};
    // The null animation and skin leave what the instance is playing and wearing as it is.
    SkeletonSprite_FindSlotsAtPose(d, instance, nullptr, nullptr, pose, x, y, slots);
}
