// Clipping by a clipping attachment's polygon. A concave polygon is cut into triangles by ear
// clipping (convex parts that cover it without overlap); each triangle drawn is clipped against every
// part in turn (Sutherland-Hodgman), and the pieces get their uvs from the triangle they came from.
#include <cmath>
#include <initializer_list>

#include "SkeletonRuntime/SkInternal.h"

SkSkeletonClipping* SkSkeletonClipping_create() {
    return SK_NEW(SkSkeletonClipping);
}

void SkSkeletonClipping_dispose(SkSkeletonClipping* clipping) {
    if (clipping == nullptr) return;
    // Covers the whole capacity, since parts beyond convexCount keep their buffers from earlier
    // clips.
    for (int32_t i = 0; i < clipping->convexCapacity; ++i) SkFloatArray_free(&clipping->convexPolygons[i]);
    Sk_free(clipping->convexPolygons);
    SkFloatArray_free(&clipping->clippingPolygon);
    SkFloatArray_free(&clipping->clipOutput);
    SkFloatArray_free(&clipping->scratch);
    SkFloatArray_free(&clipping->clippedVertices);
    SkFloatArray_free(&clipping->clippedUVs);
    SkShortArray_free(&clipping->clippedTriangles);
    QX_FREE(clipping);
}

namespace {

// Twice the signed area of the triangle a, b, c: positive when c lies to the left of the line from
// a to b. For (0,0), (1,0), (0,1) it is 1.
float Cross(float ax, float ay, float bx, float by, float cx, float cy) {
    return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
}

// The shoelace sum over x, y pairs, with n counting floats. It is positive for counter-clockwise
// order: the square (0,0), (1,0), (1,1), (0,1) gives 1, and reversed it gives -1.
float SignedArea(const float* v, int32_t n) {
    float area = 0;
    for (int32_t i = 0, j = n - 2; i < n; j = i, i += 2) area += v[j] * v[i + 1] - v[i] * v[j + 1];
    return area / 2;
}

// Hands out the next part with its count reset but its buffer kept for reuse. The pointer holds
// only until the next call, because growing the array may move it.
SkFloatArray* NewPart(SkSkeletonClipping* clipping) {
    if (clipping->convexCount == clipping->convexCapacity) {
        const int32_t capacity = clipping->convexCapacity > 0 ? clipping->convexCapacity * 2 : 8;
        clipping->convexPolygons =
            static_cast<SkFloatArray*>(QX_REALLOC(clipping->convexPolygons, sizeof(SkFloatArray) * capacity));
        // Reallocated memory is not initialised; the new entries must start empty before anything
        // is added to them or they are freed.
        for (int32_t i = clipping->convexCapacity; i < capacity; ++i) clipping->convexPolygons[i] = {};
        clipping->convexCapacity = capacity;
    }
    SkFloatArray* part = &clipping->convexPolygons[clipping->convexCount++];
    part->count = 0;
    return part;
}

// Needs a counter-clockwise triangle. Points on an edge count as inside, so a vertex touching a
// candidate ear's border also blocks that ear.
bool InTriangle(float px, float py, const float* a, const float* b, const float* c) {
    return Cross(a[0], a[1], b[0], b[1], px, py) >= 0 && Cross(b[0], b[1], c[0], c[1], px, py) >= 0 &&
           Cross(c[0], c[1], a[0], a[1], px, py) >= 0;
}

// Cuts the counter-clockwise polygon into triangles (ear clipping).
void Triangulate(SkSkeletonClipping* clipping, const float* polygon, int32_t n) {
    int32_t count = n / 2;
    // Holds the indices of the corners not yet cut off, so the polygon itself stays untouched
    // while corners drop out.
    int32_t* remaining = static_cast<int32_t*>(QX_MALLOC(sizeof(int32_t) * static_cast<uint64_t>(count)));
    for (int32_t i = 0; i < count; ++i) remaining[i] = i;
    // Each pass emits one triangle and removes one corner, and the last three corners form the
    // final one: five corners give three triangles.
    while (count > 3) {
        int32_t ear = -1;
        for (int32_t i = 0; i < count && ear < 0; ++i) {
            const float* a = &polygon[remaining[(i + count - 1) % count] * 2];
            const float* b = &polygon[remaining[i] * 2];
            const float* c = &polygon[remaining[(i + 1) % count] * 2];
            if (Cross(a[0], a[1], b[0], b[1], c[0], c[1]) <= 0) continue; // reflex or flat
            bool empty = true;
            for (int32_t k = 0; k < count && empty; ++k) {
                const float* p = &polygon[remaining[k] * 2];
                // Compares addresses, not coordinates, so another vertex at the same position as a
                // corner is still tested.
                if (p == a || p == b || p == c) continue;
                if (InTriangle(p[0], p[1], a, b, c)) empty = false;
            }
            if (empty) ear = i;
        }
        // A polygon that crosses itself may have no ear: cut any corner so that the loop ends.
        if (ear < 0) ear = 0;
        SkFloatArray* part = NewPart(clipping);
        // Previous, ear, next keeps the polygon's own order, so a convex ear comes out
        // counter-clockwise, as ClipConvex needs.
        for (const int32_t k : {(ear + count - 1) % count, ear, (ear + 1) % count}) {
            SkFloatArray_add(part, polygon[remaining[k] * 2]);
            SkFloatArray_add(part, polygon[remaining[k] * 2 + 1]);
        }
        for (int32_t i = ear; i + 1 < count; ++i) remaining[i] = remaining[i + 1];
        --count;
    }
    if (count == 3) {
        SkFloatArray* part = NewPart(clipping);
        for (int32_t k = 0; k < 3; ++k) {
            SkFloatArray_add(part, polygon[remaining[k] * 2]);
            SkFloatArray_add(part, polygon[remaining[k] * 2 + 1]);
        }
    }
    QX_FREE(remaining);
}

// Clips the polygon in input (x, y pairs) by the counter-clockwise convex part into output.
void ClipConvex(const SkFloatArray* part, SkFloatArray* input, SkFloatArray* output) {
    const float* clip = part->items;
    const int32_t clipCount = part->count;
    // Each edge cuts away what lies to its right, and the survivors go on to the next edge. Fewer
    // than six floats is less than a triangle, so the loop stops and leaves that remainder for the
    // caller to reject.
    for (int32_t e = 0; e < clipCount && input->count >= 6; e += 2) {
        const float ex1 = clip[e], ey1 = clip[e + 1];
        // The remainder wraps the last edge back to the first vertex: with clipCount 6 and e = 4
        // the end point is read from indices 0 and 1.
        const float ex2 = clip[(e + 2) % clipCount], ey2 = clip[(e + 3) % clipCount];
        output->count = 0;
        const int32_t n = input->count;
        for (int32_t i = 0; i < n; i += 2) {
            const float px = input->items[(i + n - 2) % n], py = input->items[(i + n - 1) % n];
            const float cx = input->items[i], cy = input->items[i + 1];
            const float sp = Cross(ex1, ey1, ex2, ey2, px, py), sc = Cross(ex1, ey1, ex2, ey2, cx, cy);
            // A point exactly on the edge counts as inside, so a shape that shares the edge is not
            // cut there.
            const bool pIn = sp >= 0, cIn = sc >= 0;
            if (pIn != cIn) {
                // The fraction of the way from p to c at which the signed distance reaches zero:
                // sp = 2 and sc = -6 give 0.25. The two lie on different sides, so the divisor is
                // not zero.
                const float t = sp / (sp - sc);
                SkFloatArray_add(output, px + (cx - px) * t);
                SkFloatArray_add(output, py + (cy - py) * t);
            }
            // The crossing goes out before the corner itself, which keeps the output in the order
            // of the outline.
            if (cIn) {
                SkFloatArray_add(output, cx);
                SkFloatArray_add(output, cy);
            }
        }
        // The output is the next edge's input.
        SkFloatArray swap = *input;
        *input = *output;
        *output = swap;
    }
}

// A piece that touches a part only along an edge or at a corner draws nothing.
constexpr float kNoArea = 1e-6f;

// Removes corners that repeat the one before (within a hair): clipping at a shared corner or edge
// makes them, and they only add triangles without area.
void DropRepeats(SkFloatArray* polygon) {
    const float hair = 1e-5f;
    int32_t kept = 0;
    // Compacts in place: kept does not overtake i, so no unread corner is overwritten. Each corner
    // is compared with the last one kept.
    for (int32_t i = 0; i < polygon->count; i += 2) {
        const float x = polygon->items[i], y = polygon->items[i + 1];
        if (kept > 0 && std::fabs(x - polygon->items[kept - 2]) <= hair &&
            std::fabs(y - polygon->items[kept - 1]) <= hair) {
            continue;
        }
        polygon->items[kept++] = x;
        polygon->items[kept++] = y;
    }
    // The outline is closed, so trailing corners equal to the first are repeats as well. At least
    // one corner remains.
    while (kept >= 4 && std::fabs(polygon->items[0] - polygon->items[kept - 2]) <= hair &&
           std::fabs(polygon->items[1] - polygon->items[kept - 1]) <= hair) {
        kept -= 2;
    }
    polygon->count = kept;
}

} // namespace

// Begins a clip and returns its number of triangles. While another clip is active, or with fewer
// than three vertices, it returns 0 and changes nothing.
int32_t SkSkeletonClipping_clipStart(SkSkeletonClipping* clipping, const SkSlot* slot,
                                     SkClippingAttachment* clip) {
    if (clipping->clipAttachment != nullptr) return 0;
    const int32_t n = clip->super.worldVerticesLength;
    if (n < 6) return 0;
    clipping->clipAttachment = clip;
    SkFloatArray_setSize(&clipping->clippingPolygon, n);
    float* polygon = clipping->clippingPolygon.items;
    SkVertexAttachment_computeWorldVertices(&clip->super, slot, 0, n, polygon, 0, 2);
    // Ear clipping and the edge tests take the polygon counter-clockwise.
    if (SignedArea(polygon, n) < 0) {
        // Reverses the order by swapping whole x, y pairs from both ends; swapping single floats
        // would exchange x with y.
        for (int32_t i = 0, j = n - 2; i < j; i += 2, j -= 2) {
            const float x = polygon[i], y = polygon[i + 1];
            polygon[i] = polygon[j];
            polygon[i + 1] = polygon[j + 1];
            polygon[j] = x;
            polygon[j + 1] = y;
        }
    }
    clipping->convexCount = 0;
    Triangulate(clipping, polygon, n);
    return clipping->convexCount;
}

// Call with each slot as it is finished. A clip whose endSlot is null matches no slot that has
// data, so it lasts until clipEnd is called directly.
void SkSkeletonClipping_clipEndWithSlot(SkSkeletonClipping* clipping, const SkSlot* slot) {
    if (clipping->clipAttachment != nullptr && clipping->clipAttachment->endSlot == slot->data) {
        SkSkeletonClipping_clipEnd(clipping);
    }
}

// Only counts are reset, so the buffers serve the next clip. clipStart refuses a new clip until
// clipAttachment is null again.
void SkSkeletonClipping_clipEnd(SkSkeletonClipping* clipping) {
    clipping->clipAttachment = nullptr;
    clipping->convexCount = 0;
    clipping->clippingPolygon.count = 0;
}

bool SkSkeletonClipping_isClipping(const SkSkeletonClipping* clipping) {
    return clipping->clipAttachment != nullptr;
}

// Replaces the three clipped arrays with the pieces of these triangles. A triangle crossing
// several parts yields a piece for each, and with no parts the arrays end up empty.
void SkSkeletonClipping_clipTriangles(SkSkeletonClipping* clipping, const float* vertices,
                                      int32_t verticesLength, const uint16_t* triangles,
                                      int32_t trianglesLength, const float* uvs) {
    clipping->clippedVertices.count = 0;
    clipping->clippedUVs.count = 0;
    clipping->clippedTriangles.count = 0;
    for (int32_t t = 0; t + 2 < trianglesLength; t += 3) {
        const int32_t i1 = triangles[t] * 2, i2 = triangles[t + 1] * 2, i3 = triangles[t + 2] * 2;
        // Each index was doubled to reach an x, and verticesLength counts floats. Triangles
        // pointing outside are skipped. uvs is read at the same offsets, so it must be as long as
        // the vertices used.
        if (i1 + 1 >= verticesLength || i2 + 1 >= verticesLength || i3 + 1 >= verticesLength) continue;
        const float x1 = vertices[i1], y1 = vertices[i1 + 1], x2 = vertices[i2], y2 = vertices[i2 + 1];
        const float x3 = vertices[i3], y3 = vertices[i3 + 1];
        const float d = (y2 - y3) * (x1 - x3) + (x3 - x2) * (y1 - y3);
        if (d == 0 || !std::isfinite(d)) continue; // no area: nothing to draw or to take uvs from
        for (int32_t p = 0; p < clipping->convexCount; ++p) {
            SkFloatArray* input = &clipping->clipOutput;
            // Refilled for each part, because clipping against the previous one consumed the
            // triangle.
            SkFloatArray_setSize(input, 0);
            for (const float value : {x1, y1, x2, y2, x3, y3}) SkFloatArray_add(input, value);
            // Only the parts must be counter-clockwise; the triangle may wind either way.
            ClipConvex(&clipping->convexPolygons[p], input, &clipping->scratch);
            SkFloatArray* piece = &clipping->clipOutput;
            DropRepeats(piece);
            if (piece->count < 6 || std::fabs(SignedArea(piece->items, piece->count)) <= kNoArea) continue;
            const int32_t first = clipping->clippedVertices.count / 2;
            const int32_t corners = piece->count / 2;
            // Indices are 16-bit: what would not fit is left out rather than wrapped.
            if (first + corners > 65536) return;
            for (int32_t v = 0; v < piece->count; v += 2) {
                const float x = piece->items[v], y = piece->items[v + 1];
                // Barycentric weights of the point in the source triangle. At corner 1, a is d / d
                // = 1 while b and c are 0, so that corner keeps its own uv; points cut along an
                // edge get a blend.
                const float a = ((y2 - y3) * (x - x3) + (x3 - x2) * (y - y3)) / d;
                const float b = ((y3 - y1) * (x - x3) + (x1 - x3) * (y - y3)) / d;
                const float c = 1 - a - b;
                SkFloatArray_add(&clipping->clippedVertices, x);
                SkFloatArray_add(&clipping->clippedVertices, y);
                SkFloatArray_add(&clipping->clippedUVs, uvs[i1] * a + uvs[i2] * b + uvs[i3] * c);
                SkFloatArray_add(&clipping->clippedUVs, uvs[i1 + 1] * a + uvs[i2 + 1] * b + uvs[i3 + 1] * c);
            }
            // A fan from the first corner: five corners give (0,1,2), (0,2,3), (0,3,4). This
            // covers the piece because a triangle cut by a convex part stays convex.
            for (int32_t k = 1; k + 1 < corners; ++k) {
                SkShortArray_add(&clipping->clippedTriangles, static_cast<uint16_t>(first));
                SkShortArray_add(&clipping->clippedTriangles, static_cast<uint16_t>(first + k));
                SkShortArray_add(&clipping->clippedTriangles, static_cast<uint16_t>(first + k + 1));
            }
        }
    }
}
