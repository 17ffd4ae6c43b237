// An instance's bounding box and its collision tests. Every test runs in two stages: the cached box
// first, then, for candidates only, the mask sprite's shape (a rotated rectangle, or the per-pixel
// mask when the caller asked for precision). Arithmetic is single precision; the whole-pixel option
// rounds to the nearest integer with ties to even (the default rounding mode).
//
// A mask sprite whose collision kind is the skeleton collides through the bounding polygons of its
// posed skeleton (g_SkeletonCalls): its box is the polygons' box, and each test, after the box, asks
// the polygons. Without the skeleton calls, or without polygons, such a sprite is tested by its box.
#include <algorithm>
#include <cmath>

#include "Files/Code/ProfilerMarks.h"
#include "Files/Instance/Collision_Trees.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Instance/Instance_Skeleton.h"
#include "Files/Option/GameOptions.h"
#include "Files/Sprite/Sprite_Kinds.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Value/Error.h"

namespace {

constexpr float kPiF = 3.1415927f;
// Edges that only touch do not overlap an ellipse or a line without the whole-pixel option.
constexpr float kOpenEdge = -0.00001f;

bool WholePixels() {
    return g_GameOptions.wholePixels;
}

float Round(float v) {
    return std::nearbyint(v);
}

int32_t RoundToInt(float v) {
    const float r = std::nearbyint(v);
    if (!(r >= -2147483648.0f && r < 2147483648.0f)) return 0; // the mask tests refuse such a position anyway
    return int32_t(r);
}

int32_t TruncToInt(float v) {
    if (!(v > -2147483649.0f && v < 2147483648.0f)) return 0;
    return int32_t(v);
}

bool NineSlice(const CSprite* sprite) {
    return sprite->m_pNineSlice != nullptr && sprite->m_pNineSlice->m_enabled;
}

const CSprite* MaskSprite(const CInstance* instance) {
    return Sprite_Get(instance->MaskSpriteIndex());
}

// The tests answer no for these before looking at any shape.
const CSprite* TestableMask(const CInstance* instance) {
    if ((instance->m_instanceFlags & INSTANCE_GONE_MASK) != 0) return nullptr;
    const CSprite* sprite = MaskSprite(instance);
    return sprite != nullptr && sprite->m_frameCount > 0 ? sprite : nullptr;
}

SpriteRect InstanceBox(const CInstance* instance) {
    return {instance->m_bboxLeft, instance->m_bboxTop, instance->m_bboxRight, instance->m_bboxBottom};
}

// The mask sprite's box about the origin, scaled: x1, y1 the near corner, x2, y2 the far one.
void LocalBox(const CInstance* instance, const CSprite* sprite, float* x1, float* y1, float* x2, float* y2) {
    if (NineSlice(sprite)) {
        const SpriteRect r = sprite->GetScaledBBox(instance->m_imageXScale, instance->m_imageYScale);
        *x1 = r.left;
        *y1 = r.top;
        *x2 = r.right;
        *y2 = r.bottom;
        return;
    }
    const float l = std::min(sprite->m_bboxLeft, sprite->m_bboxRight);
    const float r = std::max(sprite->m_bboxLeft, sprite->m_bboxRight);
    const float t = std::min(sprite->m_bboxTop, sprite->m_bboxBottom);
    const float b = std::max(sprite->m_bboxTop, sprite->m_bboxBottom);
    *x1 = (l - float(sprite->m_xOrigin)) * instance->m_imageXScale;
    *x2 = (r - float(sprite->m_xOrigin) + 1.0f) * instance->m_imageXScale;
    *y1 = (t - float(sprite->m_yOrigin)) * instance->m_imageYScale;
    *y2 = (b - float(sprite->m_yOrigin) + 1.0f) * instance->m_imageYScale;
}

// ---- Skeleton masks ----

// The skeleton state a mask of kind 3 collides with: the instance's own when the mask is its sprite
// (the pose the game animates and draws), else one kept for the mask sprite. Null when the mask is
// another kind, its sprite has no skeleton, or the skeleton calls are not installed.
CSkeletonInstance* CollisionSkeleton(CInstance* instance, const CSprite* sprite) {
    if (sprite == nullptr || sprite->m_maskKind != SPRITE_MASK_SKELETON ||
        g_SkeletonCalls.collidePoint == nullptr)
        return nullptr;
    const int32_t mask = instance->MaskSpriteIndex();
    if (mask == instance->m_spriteIndex) return instance->GetSkeleton();
    if (!Skeleton_IsSkeletonSprite(mask)) return nullptr;
    if (instance->m_pCollisionSkeleton == nullptr) instance->m_pCollisionSkeleton = Skeleton_Init(mask);
    return instance->m_pCollisionSkeleton;
}

// The pose of the instance's frame: its image index plus the frames it wrapped by. Posing its own
// state uses the wrapped frames up, as drawing does, so that the next draw does not play them again.
SkeletonPose PoseOf(CInstance* instance, const CSkeletonInstance* state) {
    const float frame = instance->GetImageIndex() + instance->m_wrappedFrames;
    if (state != nullptr && state == instance->m_pSkeleton) instance->m_wrappedFrames = 0.0f;
    return SkeletonPose{frame,
                        instance->m_x,
                        instance->m_y,
                        instance->m_imageXScale,
                        instance->m_imageYScale,
                        instance->m_imageAngle};
}

// ---- Separating axes ----

struct Quad {
    float x[4], y[4];
};

// The unit normal of the edge from corner i to corner i + 1; false for an edge of no length.
bool EdgeNormal(const Quad& q, int32_t i, float* nx, float* ny) {
    const float dx = q.x[i + 1] - q.x[i], dy = q.y[i + 1] - q.y[i];
    const float length = std::sqrt(dx * dx + dy * dy);
    if (!(length > 0.0f)) return false;
    *nx = -dy / length;
    *ny = dx / length;
    return true;
}

void Project(const float* xs, const float* ys, int32_t n, float nx, float ny, float* lo, float* hi) {
    *lo = *hi = xs[0] * nx + ys[0] * ny;
    for (int32_t i = 1; i < n; ++i) {
        const float p = xs[i] * nx + ys[i] * ny;
        *lo = std::min(*lo, p);
        *hi = std::max(*hi, p);
    }
}

// Whether the point sets are apart on the quad's two edge normals (touching is not apart).
bool SeparatedOnQuadAxes(const Quad& q, const float* xs, const float* ys, int32_t n) {
    for (int32_t edge = 0; edge < 2; ++edge) {
        float nx, ny;
        if (!EdgeNormal(q, edge, &nx, &ny)) continue;
        float qlo, qhi, plo, phi;
        Project(q.x, q.y, 4, nx, ny, &qlo, &qhi);
        Project(xs, ys, n, nx, ny, &plo, &phi);
        if (qhi < plo || phi < qlo) return true;
    }
    return false;
}

} // namespace

// The rotated box: the mask sprite's box scaled and turned with the instance, corners (x1, y1),
// (x2, y1), (x2, y2), (x1, y2).
static Quad RotatedBox(const CInstance* instance, const CSprite* sprite) {
    float x1, y1, x2, y2;
    LocalBox(instance, sprite, &x1, &y1, &x2, &y2);
    const float radians = -instance->m_imageAngle * kPiF / 180.0f;
    const float c = std::cos(radians), s = std::sin(radians);
    const float us[4] = {x1, x2, x2, x1}, vs[4] = {y1, y1, y2, y2};
    Quad q;
    for (int32_t i = 0; i < 4; ++i) {
        q.x[i] = instance->m_x + us[i] * c - vs[i] * s;
        q.y[i] = instance->m_y + us[i] * s + vs[i] * c;
    }
    return q;
}

static bool Collision_QuadsOverlap(const Quad& a, const Quad& b) {
    return !SeparatedOnQuadAxes(a, b.x, b.y, 4) && !SeparatedOnQuadAxes(b, a.x, a.y, 4);
}

static bool QuadHasPoint(const Quad& q, float px, float py) {
    return !SeparatedOnQuadAxes(q, &px, &py, 1);
}

static bool QuadMeetsLine(const Quad& q, float x1, float y1, float x2, float y2) {
    const float xs[2] = {x1, x2}, ys[2] = {y1, y2};
    if (SeparatedOnQuadAxes(q, xs, ys, 2)) return false;
    const float dx = x2 - x1, dy = y2 - y1;
    const float length = std::sqrt(dx * dx + dy * dy);
    if (!(length > 0.0f)) return true;
    const float nx = -dy / length, ny = dx / length;
    float qlo, qhi, llo, lhi;
    Project(q.x, q.y, 4, nx, ny, &qlo, &qhi);
    Project(xs, ys, 2, nx, ny, &llo, &lhi);
    return !(qhi < llo || lhi < qlo);
}

// The ellipse (centre, half axes) against the quad: with x scaled so that the ellipse is a circle of
// radius |hh|, the circle's projection against the quad's on the quad's two edge normals.
static bool QuadMeetsEllipse(const Quad& quad, float cx, float cy, float hw, float hh) {
    const float k = std::fabs(hh / hw);
    Quad q = quad;
    for (float& x : q.x) x *= k;
    const float centreX = cx * k, radius = std::fabs(hh);
    for (int32_t edge = 0; edge < 2; ++edge) {
        float nx, ny;
        if (!EdgeNormal(q, edge, &nx, &ny)) continue;
        float qlo, qhi;
        Project(q.x, q.y, 4, nx, ny, &qlo, &qhi);
        const float p = centreX * nx + cy * ny;
        if (p + radius < qlo || qhi < p - radius) return false;
    }
    return true;
}

void CInstance::ComputeBoundingBox(bool updateTree) {
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_COMPUTE_BOUNDING_BOX);
    const float oldLeft = m_bboxLeft, oldTop = m_bboxTop, oldRight = m_bboxRight, oldBottom = m_bboxBottom;
    const CSprite* sprite = MaskSprite(this);
    const bool whole = WholePixels();
    bool pointBox = false;
    float left, top, right, bottom;
    float skeletonBox[4];
    CSkeletonInstance* skeleton = CollisionSkeleton(this, sprite);
    bool posed = false;
    if (skeleton != nullptr && g_SkeletonCalls.computeBBox != nullptr) {
        SkeletonCurrentInstanceScope current(this);
        posed = g_SkeletonCalls.computeBBox(skeleton, PoseOf(this, skeleton), skeletonBox);
    }
    if (sprite == nullptr) {
        left = right = m_x;
        top = bottom = m_y;
        pointBox = true;
    } else if (posed) {
        left = skeletonBox[0];
        top = skeletonBox[1];
        right = skeletonBox[2];
        bottom = skeletonBox[3];
    } else if (m_imageAngle != 0.0f) {
        float x1, y1, x2, y2;
        LocalBox(this, sprite, &x1, &y1, &x2, &y2);
        if (whole && NineSlice(sprite)) {
            x2 += 1.0f;
            y2 += 1.0f;
        }
        const float radians = m_imageAngle * kPiF / 180.0f;
        const float c = std::cos(radians), s = std::sin(radians);
        left = m_x + std::min(x1 * c, x2 * c) + std::min(y1 * s, y2 * s);
        right = m_x + std::max(x1 * c, x2 * c) + std::max(y1 * s, y2 * s);
        top = m_y + std::min(y1 * c, y2 * c) - std::max(x1 * s, x2 * s);
        bottom = m_y + std::max(y1 * c, y2 * c) - std::min(x1 * s, x2 * s);
        if (whole) {
            left = Round(left);
            top = Round(top);
            right = Round(right) - 1.0f;
            bottom = Round(bottom) - 1.0f;
        }
    } else if (!NineSlice(sprite)) {
        left = (sprite->m_bboxLeft - float(sprite->m_xOrigin)) * m_imageXScale + m_x;
        right = (sprite->m_bboxRight - sprite->m_bboxLeft + 1.0f) * m_imageXScale + left;
        top = (sprite->m_bboxTop - float(sprite->m_yOrigin)) * m_imageYScale + m_y;
        bottom = (sprite->m_bboxBottom - sprite->m_bboxTop + 1.0f) * m_imageYScale + top;
        if (whole) {
            left = Round(left);
            right = Round(right);
            top = Round(top);
            bottom = Round(bottom);
        }
        if (right < left) std::swap(left, right);
        if (bottom < top) std::swap(top, bottom);
        if (whole) {
            right -= 1.0f;
            bottom -= 1.0f;
        }
    } else {
        const SpriteRect r = sprite->GetScaledBBox(m_imageXScale, m_imageYScale);
        left = m_x + r.left;
        top = m_y + r.top;
        right = m_x + r.right;
        bottom = m_y + r.bottom;
    }
    m_bboxLeft = left;
    m_bboxTop = top;
    m_bboxRight = right;
    m_bboxBottom = bottom;
    if (sprite != nullptr && sprite->m_maskKind == SPRITE_MASK_PRECISE)
        m_instanceFlags |= INSTANCE_FLAG_PRECISE_BBOX;
    else
        m_instanceFlags &= ~INSTANCE_FLAG_PRECISE_BBOX;
    m_instanceFlags &= ~INSTANCE_FLAG_BBOX_DIRTY;

    if (!std::isfinite(left) || !std::isfinite(top) || !std::isfinite(right) || !std::isfinite(bottom)) {
        // The bad box stays (and never reaches a tree) so that the error names what was computed.
        InstanceObjectInfo object{};
        if (Instance_ObjectOf(this, &object))
            QxError("Attempting to set Instance id %d with Object Index %d (%s) with invalid bound top %f bottom %f "
                    "left %f right %f\n",
                    m_id, m_objectIndex, object.name != nullptr ? object.name : "", double(top), double(bottom),
                    double(left), double(right));
        else
            QxError("Attempting to set Instance id %d with Object Index %d with invalid bound top %f bottom %f left "
                    "%f right %f\n",
                    m_id, m_objectIndex, double(top), double(bottom), double(left), double(right));
        return;
    }
    if (updateTree && !pointBox) UpdateCollisionEntry(oldLeft, oldTop, oldRight, oldBottom);
}

void CInstance::PrepareMaskCollision(bool updateTree) {
    // A skeleton's polygons move with its animation, not only with the instance: its box is posed anew.
    if ((m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0 ||
        CollisionSkeleton(this, MaskSprite(this)) != nullptr)
        ComputeBoundingBox(updateTree);
}

bool CInstance::CollisionPoint(float px, float py, bool precise) {
    const CSprite* sprite = TestableMask(this);
    if (sprite == nullptr) return false;
    PrepareMaskCollision(true);
    const bool whole = WholePixels();
    const float m = whole ? 1.0f : 0.0f;
    if (!(m_bboxLeft <= px && px < m_bboxRight + m && m_bboxTop <= py && py < m_bboxBottom + m)) return false;
    if (CSkeletonInstance* skeleton = CollisionSkeleton(this, sprite)) {
        SkeletonCurrentInstanceScope current(this);
        return g_SkeletonCalls.collidePoint(skeleton, PoseOf(this, skeleton), px, py);
    }
    if (sprite->m_maskKind == SPRITE_MASK_ROTATED_RECTANGLE && !QuadHasPoint(RotatedBox(this, sprite), px, py))
        return false;
    if (!precise || sprite->m_maskKind != SPRITE_MASK_PRECISE) return true;
    const int32_t frame = TruncToInt(m_imageIndex);
    if (whole)
        return sprite->PointInMaskPixel(frame, RoundToInt(m_x), RoundToInt(m_y), RoundToInt(px), RoundToInt(py),
                                        m_imageXScale, m_imageYScale, m_imageAngle);
    return sprite->PointInMask(frame, TruncToInt(m_x), TruncToInt(m_y), m_imageXScale, m_imageYScale, m_imageAngle,
                               px, py);
}

bool CInstance::CollisionRectangle(float x1, float y1, float x2, float y2, bool precise) {
    const CSprite* sprite = TestableMask(this);
    if (sprite == nullptr) return false;
    PrepareMaskCollision(true);
    const bool whole = WholePixels();
    const float m = whole ? 1.0f : 0.0f;
    const float l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
    if (m_bboxRight + m <= l || r < m_bboxLeft || m_bboxBottom + m <= t || b < m_bboxTop) return false;
    if (CSkeletonInstance* skeleton = CollisionSkeleton(this, sprite)) {
        SkeletonCurrentInstanceScope current(this);
        return g_SkeletonCalls.collideRectangle(skeleton, PoseOf(this, skeleton), x1, y1, x2, y2);
    }
    if (sprite->m_maskKind == SPRITE_MASK_ROTATED_RECTANGLE) {
        // The box test covered the rectangle's own axes; the rotated box's remain.
        const float xs[4] = {x1, x2, x1, x2}, ys[4] = {y1, y1, y2, y2};
        if (SeparatedOnQuadAxes(RotatedBox(this, sprite), xs, ys, 4)) return false;
    }
    if (!precise || (m_instanceFlags & INSTANCE_FLAG_PRECISE_BBOX) == 0) {
        if (whole) return true;
        // The overlap must hold a pixel centre on both axes.
        const float ol = std::max(l, m_bboxLeft), orr = std::min(r, m_bboxRight);
        const float ot = std::max(t, m_bboxTop), ob = std::min(b, m_bboxBottom);
        return std::floor(ol + 0.5f) != std::floor(orr + 0.5f) && std::floor(ot + 0.5f) != std::floor(ob + 0.5f);
    }
    const int32_t frame = TruncToInt(m_imageIndex);
    if (whole)
        return sprite->RectInMaskPixel(frame, InstanceBox(this), RoundToInt(m_x), RoundToInt(m_y),
                                       {Round(l), Round(t), Round(r), Round(b)}, m_imageXScale, m_imageYScale,
                                       m_imageAngle);
    return sprite->RectInMask(frame, InstanceBox(this), {l, t, r, b}, m_x, m_y, m_imageXScale, m_imageYScale,
                              m_imageAngle);
}

bool CInstance::CollisionEllipse(float x1, float y1, float x2, float y2, bool precise) {
    const CSprite* sprite = TestableMask(this);
    if (sprite == nullptr) return false;
    PrepareMaskCollision(true);
    const bool whole = WholePixels();
    const float m = whole ? 1.0f : kOpenEdge;
    const float l = std::min(x1, x2), r = std::max(x1, x2), t = std::min(y1, y2), b = std::max(y1, y2);
    if (m_bboxRight + m <= l || r < m_bboxLeft || m_bboxBottom + m <= t || b < m_bboxTop) return false;
    if (CSkeletonInstance* skeleton = CollisionSkeleton(this, sprite)) {
        SkeletonCurrentInstanceScope current(this);
        return g_SkeletonCalls.collideEllipse(skeleton, PoseOf(this, skeleton), l, t, r, b);
    }
    // An ellipse that rounds to one column or row is a rectangle.
    if (Round(x1) == Round(x2) || Round(y1) == Round(y2)) return CollisionRectangle(x1, y1, x2, y2, precise);
    const float cx = (x1 + x2) / 2.0f, cy = (y1 + y2) / 2.0f;
    if ((cx < m_bboxLeft || cx > m_bboxRight) && (cy < m_bboxTop || cy > m_bboxBottom)) {
        // The centre is off both spans: the box meets the ellipse only if one of its corners is inside.
        const float rl = Round(x1), rr = Round(x2), rt = Round(y1), rb = Round(y2);
        const float ecx = (rl + rr) / 2.0f, ecy = (rt + rb) / 2.0f;
        const float hw = (rr - rl) / 2.0f, hh = (rb - rt) / 2.0f;
        const float cornersX[4] = {m_bboxLeft, m_bboxRight, m_bboxLeft, m_bboxRight};
        const float cornersY[4] = {m_bboxTop, m_bboxTop, m_bboxBottom, m_bboxBottom};
        bool inside = false;
        for (int32_t i = 0; i < 4 && !inside; ++i) {
            const float u = (cornersX[i] - ecx) / hw, v = (cornersY[i] - ecy) / hh;
            inside = u * u + v * v <= 1.0f;
        }
        if (!inside) return false;
    }
    if (sprite->m_maskKind == SPRITE_MASK_ROTATED_RECTANGLE &&
        !QuadMeetsEllipse(RotatedBox(this, sprite), cx, cy, (x2 - x1) / 2.0f, (y2 - y1) / 2.0f))
        return false;
    if (!precise || (m_instanceFlags & INSTANCE_FLAG_PRECISE_BBOX) == 0) return true;
    return sprite->EllipseInMask(TruncToInt(m_imageIndex), InstanceBox(this), RoundToInt(m_x), RoundToInt(m_y),
                                 {Round(l), Round(t), Round(r), Round(b)}, m_imageXScale, m_imageYScale,
                                 m_imageAngle);
}

bool CInstance::CollisionLine(float x1, float y1, float x2, float y2, bool precise) {
    const CSprite* sprite = TestableMask(this);
    if (sprite == nullptr) return false;
    PrepareMaskCollision(true);
    const bool whole = WholePixels();
    const float e = whole ? 1.0f : 0.0f;
    const float m = whole ? 1.0f : kOpenEdge;
    if (m_bboxRight + e <= std::min(x1, x2) || std::max(x1, x2) < m_bboxLeft ||
        m_bboxBottom + e <= std::min(y1, y2) || std::max(y1, y2) < m_bboxTop)
        return false;
    if (CSkeletonInstance* skeleton = CollisionSkeleton(this, sprite)) {
        SkeletonCurrentInstanceScope current(this);
        return g_SkeletonCalls.collideLine(skeleton, PoseOf(this, skeleton), x1, y1, x2, y2);
    }
    if (x2 < x1) {
        std::swap(x1, x2);
        std::swap(y1, y2);
    }
    // Clipped to the box's columns; a vertical line needs no clipping.
    if (x1 < m_bboxLeft && x2 != x1) {
        y1 += (y2 - y1) * (m_bboxLeft - x1) / (x2 - x1);
        x1 = m_bboxLeft;
    }
    if (m_bboxRight + m < x2 && x2 != x1) {
        y2 = y1 + (y2 - y1) * (m_bboxRight + m - x1) / (x2 - x1);
        x2 = m_bboxRight + m;
    }
    if (y1 < m_bboxTop && y2 < m_bboxTop) return false;
    if (whole ? (y1 >= m_bboxBottom + 1.0f && y2 >= m_bboxBottom + 1.0f)
              : (y1 > m_bboxBottom && y2 > m_bboxBottom))
        return false;
    if (sprite->m_maskKind == SPRITE_MASK_ROTATED_RECTANGLE && !QuadMeetsLine(RotatedBox(this, sprite), x1, y1, x2, y2))
        return false;
    if (!precise || (m_instanceFlags & INSTANCE_FLAG_PRECISE_BBOX) == 0) return true;
    const int32_t frame = TruncToInt(m_imageIndex);
    if (whole)
        return sprite->LineInMaskPixel(frame, InstanceBox(this), RoundToInt(m_x), RoundToInt(m_y), RoundToInt(x1),
                                       RoundToInt(y1), RoundToInt(x2), RoundToInt(y2), m_imageXScale, m_imageYScale,
                                       m_imageAngle);
    return sprite->LineInMask(frame, InstanceBox(this), m_x, m_y, m_imageXScale, m_imageYScale, m_imageAngle, x1, y1,
                              x2, y2);
}

bool CInstance::CollisionInstance(CInstance* a, CInstance* b, bool refreshBoxes) {
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_COLLISION_INSTANCE);
    if (a == b) return false;
    if ((a->m_instanceFlags & INSTANCE_GONE_MASK) != 0 || (b->m_instanceFlags & INSTANCE_GONE_MASK) != 0) return false;
    if (refreshBoxes) {
        if ((b->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) b->ComputeBoundingBox(true);
        if ((a->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) a->ComputeBoundingBox(true);
    }
    const bool whole = WholePixels();
    const float m = whole ? 1.0f : 0.0f;
    if (a->m_bboxRight + m <= b->m_bboxLeft || b->m_bboxRight + m <= a->m_bboxLeft ||
        a->m_bboxBottom + m <= b->m_bboxTop || b->m_bboxBottom + m <= a->m_bboxTop)
        return false;
    const CSprite* sa = MaskSprite(a);
    const CSprite* sb = MaskSprite(b);
    if (sa == nullptr || sb == nullptr || sa->m_frameCount <= 0 || sb->m_frameCount <= 0) return false;
    CSkeletonInstance* skeletonA = CollisionSkeleton(a, sa);
    CSkeletonInstance* skeletonB = CollisionSkeleton(b, sb);
    if (skeletonA != nullptr && skeletonB != nullptr) {
        SkeletonCurrentInstanceScope current(a);
        return g_SkeletonCalls.collideSkeleton(skeletonA, PoseOf(a, skeletonA), skeletonB,
                                               PoseOf(b, skeletonB));
    }
    if (skeletonA != nullptr || skeletonB != nullptr) {
        CInstance* posed = skeletonA != nullptr ? a : b;
        CInstance* other = skeletonA != nullptr ? b : a;
        const SpriteRect r = InstanceBox(other);
        const float box[4] = {r.left, r.top, r.right, r.bottom};
        SkeletonCurrentInstanceScope current(posed);
        CSkeletonInstance* state = skeletonA != nullptr ? skeletonA : skeletonB;
        const SkeletonPose place{
            0.0f, other->m_x, other->m_y, other->m_imageXScale, other->m_imageYScale, other->m_imageAngle};
        return g_SkeletonCalls.collideSprite(state, PoseOf(posed, state), skeletonA != nullptr ? sb : sa, box,
                                             TruncToInt(other->m_imageIndex), place);
    }
    const bool preciseA = sa->m_maskKind == SPRITE_MASK_PRECISE, preciseB = sb->m_maskKind == SPRITE_MASK_PRECISE;
    const bool rotated = sa->m_maskKind == SPRITE_MASK_ROTATED_RECTANGLE ||
                         sb->m_maskKind == SPRITE_MASK_ROTATED_RECTANGLE ||
                         ((preciseA || preciseB) && (a->m_imageAngle != 0.0f || b->m_imageAngle != 0.0f));
    if (rotated && !Collision_QuadsOverlap(RotatedBox(a, sa), RotatedBox(b, sb))) return false;
    if (preciseA || preciseB) {
        // The sprite tests take the second sprite as writable; they only read it.
        CSprite* other = const_cast<CSprite*>(sb);
        const int32_t frameA = TruncToInt(a->m_imageIndex), frameB = TruncToInt(b->m_imageIndex);
        if (whole)
            return sa->CollideSpriteRounded(frameA, InstanceBox(a), other, frameB, InstanceBox(b), a->m_x, a->m_y,
                                            a->m_imageXScale, a->m_imageYScale, a->m_imageAngle, b->m_x, b->m_y,
                                            b->m_imageXScale, b->m_imageYScale, b->m_imageAngle);
        return sa->CollideSprite(frameA, InstanceBox(a), other, frameB, InstanceBox(b), a->m_x, a->m_y,
                                 a->m_imageXScale, a->m_imageYScale, a->m_imageAngle, b->m_x, b->m_y,
                                 b->m_imageXScale, b->m_imageYScale, b->m_imageAngle);
    }
    if (whole) return true;
    // The overlap must hold a pixel centre; the lower edge's constant is the float nearest 0.49999.
    constexpr float kNearHalf = 0.49999f;
    const float left = std::max(a->m_bboxLeft, b->m_bboxLeft), right = std::min(a->m_bboxRight, b->m_bboxRight);
    const float top = std::max(a->m_bboxTop, b->m_bboxTop), bottom = std::min(a->m_bboxBottom, b->m_bboxBottom);
    return std::floor(left + kNearHalf) != std::floor(right + 0.5f) &&
           std::floor(top + kNearHalf) != std::floor(bottom + 0.5f);
}
