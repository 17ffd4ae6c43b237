// The pose's bounding polygons: the world vertices of every bounding-box attachment shown, their
// box, and the point and segment tests against them.
#include "SkeletonRuntime/SkInternal.h"

SkSkeletonBounds* SkSkeletonBounds_create() {
    return SK_NEW(SkSkeletonBounds);
}

// Frees what the bounds own: each polygon with its vertex buffer, then both arrays. The
// attachments in boundingBoxes are only pointed at and are left alone. A null argument does
// nothing.
void SkSkeletonBounds_dispose(SkSkeletonBounds* bounds) {
    if (bounds == nullptr) return;
    // Runs to capacity, not count, because polygons past count stay allocated for later updates
    // and would leak otherwise.
    for (int32_t i = 0; i < bounds->capacity; ++i) {
        if (bounds->polygons[i] == nullptr) continue;
        Sk_free(bounds->polygons[i]->vertices);
        QX_FREE(bounds->polygons[i]);
    }
    Sk_free(bounds->polygons);
    Sk_free(bounds->boundingBoxes);
    QX_FREE(bounds);
}

// Takes the extremes over the vertices of the polygons in use. With no vertices the box becomes 0,
// 0, 0, 0.
void SkSkeletonBounds_updateBox(SkSkeletonBounds* bounds) {
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool any = false;
    for (int32_t i = 0; i < bounds->count; ++i) {
        const SkPolygon* polygon = bounds->polygons[i];
        for (int32_t v = 0; v + 1 < polygon->count; v += 2) {
            const float x = polygon->vertices[v], y = polygon->vertices[v + 1];
            // The first vertex seeds all four extremes. Starting from 0 instead would stretch a
            // pose lying at x 50 to 80 back to the origin.
            if (!any) {
                minX = maxX = x;
                minY = maxY = y;
                any = true;
                continue;
            }
            minX = x < minX ? x : minX;
            maxX = x > maxX ? x : maxX;
            minY = y < minY ? y : minY;
            maxY = y > maxY ? y : maxY;
        }
    }
    bounds->minX = minX;
    bounds->minY = minY;
    bounds->maxX = maxX;
    bounds->maxY = maxY;
}

// Rebuilds polygons and boundingBoxes as parallel arrays: entry i of one belongs to entry i of the
// other. With updateBox false the box keeps its earlier values, so aabbContainsPoint then answers
// for an older pose.
void SkSkeletonBounds_update(SkSkeletonBounds* bounds, const SkSkeleton* skeleton, bool updateBox) {
    bounds->count = 0;
    for (int32_t i = 0; i < skeleton->slotsCount; ++i) {
        const SkSlot* slot = skeleton->slots[i];
        if (slot->attachment == nullptr || slot->attachment->type != SK_ATTACHMENT_BOUNDING_BOX) continue;
        SkBoundingBoxAttachment* box = reinterpret_cast<SkBoundingBoxAttachment*>(slot->attachment);
        // Both arrays grow together, from 0 to 4 and then by doubling. The new polygon entries are
        // allocated at once because the code below and dispose use them without a further step.
        if (bounds->count == bounds->capacity) {
            const int32_t capacity = bounds->capacity > 0 ? bounds->capacity * 2 : 4;
            bounds->polygons =
                static_cast<SkPolygon**>(QX_REALLOC(bounds->polygons, sizeof(SkPolygon*) * capacity));
            bounds->boundingBoxes = static_cast<SkBoundingBoxAttachment**>(
                QX_REALLOC(bounds->boundingBoxes, sizeof(SkBoundingBoxAttachment*) * capacity));
            for (int32_t k = bounds->capacity; k < capacity; ++k) bounds->polygons[k] = SK_NEW(SkPolygon);
            bounds->capacity = capacity;
        }
        SkPolygon* polygon = bounds->polygons[bounds->count];
        const int32_t n = box->super.worldVerticesLength;
        // n counts floats, not vertices, so a four-cornered box needs 8. The buffer is made large
        // enough before the world vertices are written into it.
        Sk_grow(reinterpret_cast<void**>(&polygon->vertices), &polygon->capacity, n, sizeof(float));
        polygon->count = n;
        SkVertexAttachment_computeWorldVertices(&box->super, slot, 0, n, polygon->vertices, 0, 2);
        bounds->boundingBoxes[bounds->count++] = box;
    }
    if (updateBox) SkSkeletonBounds_updateBox(bounds);
}

bool SkSkeletonBounds_aabbContainsPoint(const SkSkeletonBounds* bounds, float x, float y) {
    return x >= bounds->minX && x <= bounds->maxX && y >= bounds->minY && y <= bounds->maxY;
}

bool SkPolygon_containsPoint(const SkPolygon* polygon, float x, float y) {
    // Crossings of a ray to the left: odd means inside, whichever way the polygon is wound.
    const float* v = polygon->vertices;
    const int32_t n = polygon->count;
    bool inside = false;
    // prev starts at the last vertex, so the closing edge is tested too. An empty polygon skips
    // the loop and contains nothing.
    for (int32_t i = 0, prev = n - 2; i + 1 < n; prev = i, i += 2) {
        const float yi = v[i + 1], yp = v[prev + 1];
        // One end must lie strictly below y and the other at or above it. With y = 5, a chain of
        // corners at heights 0, 5, 10 counts once, not twice. Level edges fail the test, so the
        // division below has no zero divisor.
        if ((yi < y && yp >= y) || (yp < y && yi >= y)) {
            const float xi = v[i], xp = v[prev];
            if (xi + (y - yi) / (yp - yi) * (xp - xi) < x) inside = !inside;
        }
    }
    return inside;
}

// Intersects the segment's line with each edge's line by determinants. Only the outline counts: a
// segment lying wholly inside the polygon gives false.
bool SkPolygon_intersectsSegment(const SkPolygon* polygon, float x1, float y1, float x2, float y2) {
    const float* v = polygon->vertices;
    const int32_t n = polygon->count;
    const float dx = x1 - x2, dy = y1 - y2;
    const float det1 = x1 * y2 - y1 * x2;
    if (n < 2) return false;
    // Starting from the last vertex makes the closing edge the first one tested.
    float x3 = v[n - 2], y3 = v[n - 1];
    for (int32_t i = 0; i + 1 < n; i += 2) {
        const float x4 = v[i], y4 = v[i + 1];
        const float det2 = x3 * y4 - y3 * x4;
        const float wx = x3 - x4, wy = y3 - y4;
        const float det3 = dx * wy - dy * wx;
        // Zero means parallel lines, which are skipped. For the segment (0,5)-(10,5) and the edge
        // (5,0)-(5,10), det1 is -50, det2 is 50 and det3 is 100, giving the crossing (5, 5).
        if (det3 != 0) {
            // The lines cross at (x, y): inside both segments' extents means the segments cross.
            const float x = (det1 * wx - dx * det2) / det3;
            const float y = (det1 * wy - dy * det2) / det3;
            const bool onSegment = ((x >= x1 && x <= x2) || (x >= x2 && x <= x1)) &&
                                   ((y >= y1 && y <= y2) || (y >= y2 && y <= y1));
            const bool onEdge = ((x >= x3 && x <= x4) || (x >= x4 && x <= x3)) &&
                                ((y >= y3 && y <= y4) || (y >= y4 && y <= y3));
            if (onSegment && onEdge) return true;
        }
        x3 = x4;
        y3 = y4;
    }
    return false;
}

// When polygons overlap, the slot that comes first in skeleton->slots wins. The box is not
// consulted here.
SkBoundingBoxAttachment* SkSkeletonBounds_containsPoint(const SkSkeletonBounds* bounds, float x, float y) {
    for (int32_t i = 0; i < bounds->count; ++i) {
        if (SkPolygon_containsPoint(bounds->polygons[i], x, y)) return bounds->boundingBoxes[i];
    }
    return nullptr;
}

SkBoundingBoxAttachment* SkSkeletonBounds_intersectsSegment(const SkSkeletonBounds* bounds, float x1,
                                                            float y1, float x2, float y2) {
    for (int32_t i = 0; i < bounds->count; ++i) {
        if (SkPolygon_intersectsSegment(bounds->polygons[i], x1, y1, x2, y2)) return bounds->boundingBoxes[i];
    }
    return nullptr;
}

// Matches by pointer and gives null for a box not collected by the last update. The polygon still
// belongs to the bounds, and the next update may overwrite it.
SkPolygon* SkSkeletonBounds_getPolygon(const SkSkeletonBounds* bounds, const SkBoundingBoxAttachment* box) {
    for (int32_t i = 0; i < bounds->count; ++i) {
        if (bounds->boundingBoxes[i] == box) return bounds->polygons[i];
    }
    return nullptr;
}
