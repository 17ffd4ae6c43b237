/*
 * Answers geometric questions from the arguments alone, with no shared state. Each builtin reads
 * its numbers, runs its test and stores one real. The triangle test is shared: the point builtin
 * calls it once, the rectangle builtin once per corner before it falls back to comparing
 * projections on separating axes.
 */
#include "Files/Function/Function_Geometry.h"

#include <algorithm>
#include <cmath>

#include "Files/Code/Code_Main.h"
#include "Files/Value/RValue.h"

namespace {

struct Vec2 {
    float x, y;
};

// The smallest and largest projection of the points on the axis.
void Project(const Vec2* points, int32_t count, Vec2 axis, float* lo, float* hi) {
    *lo = *hi = points[0].x * axis.x + points[0].y * axis.y;
    // Both bounds start from point 0, so the loop begins at 1 and count must be at least 1.
    for (int32_t i = 1; i < count; ++i) {
        const float d = points[i].x * axis.x + points[i].y * axis.y;
        *lo = std::min(*lo, d);
        *hi = std::max(*hi, d);
    }
}

// The normal of the edge from a to b.
Vec2 EdgeNormal(Vec2 a, Vec2 b) {
    // The edge turned by 90 degrees: an edge (3, 4) gives (-4, 3). It is not scaled to length 1,
    // which is harmless because both shapes are projected on the same axis.
    return {-(b.y - a.y), b.x - a.x};
}

float ArgF(const RValue* args, int32_t i) {
    return float(QxGetReal(args, i));
}

} // namespace

bool Geometry_PointInTriangle(double px, double py, double x1, double y1, double x2, double y2, double x3, double y3) {
    const double ex = x3 - x1, ey = y3 - y1, fx = x2 - x1, fy = y2 - y1, wx = px - x1, wy = py - y1;
    const double ee = ex * ex + ey * ey, ef = ex * fx + ey * fy, ew = ex * wx + ey * wy;
    const double ff = fx * fx + fy * fy, fw = fx * wx + fy * wy;
    const double d = ee * ff - ef * ef;
    if (d == 0.0) return false;
    const double k = 1.0 / d;
    // For A (0,0), B (4,0), C (0,4) and P (1,1): ee = ff = 16, ef = 0, ew = fw = 4 and d = 256, so
    // u = v = 64 / 256 = 0.25. Their sum 0.5 is below 1, so P is inside.
    const double u = (ff * ew - ef * fw) * k, v = (ee * fw - ef * ew) * k;
    return u >= 0.0 && v >= 0.0 && u + v < 1.0;
}

void F_PointInRectangle(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const float px = ArgF(args, 0), py = ArgF(args, 1);
    const float x1 = ArgF(args, 2), y1 = ArgF(args, 3), x2 = ArgF(args, 4), y2 = ArgF(args, 5);
    // The corners are not sorted, so x1 > x2 or y1 > y2 contains no point.
    RValue_SetReal(&result, x1 <= px && px <= x2 && y1 <= py && py <= y2 ? 1.0 : 0.0);
}

void F_PointInCircle(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const float dx = ArgF(args, 0) - ArgF(args, 2), dy = ArgF(args, 1) - ArgF(args, 3);
    // Comparing the distance itself, not its square, means a negative radius contains nothing.
    RValue_SetReal(&result, std::sqrt(dx * dx + dy * dy) <= ArgF(args, 4) ? 1.0 : 0.0);
}

void F_PointInTriangle(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    double v[8];
    for (int32_t i = 0; i < 8; ++i) v[i] = QxGetReal(args, i);
    RValue_SetReal(&result, Geometry_PointInTriangle(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]) ? 1.0 : 0.0);
}

void F_RectangleInRectangle(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    float v[8];
    for (int32_t i = 0; i < 8; ++i) v[i] = ArgF(args, i);
    const float sl = std::min(v[0], v[2]), sr = std::max(v[0], v[2]), st = std::min(v[1], v[3]), sb = std::max(v[1], v[3]);
    const float dl = std::min(v[4], v[6]), dr = std::max(v[4], v[6]), dt = std::min(v[5], v[7]), db = std::max(v[5], v[7]);
    double answer = 0.0;
    // Containment goes first because a contained rectangle also passes the overlap test. Sources
    // 0..10 against destinations 10..20 share only an edge and still answer 2.
    if (dl <= sl && sr <= dr && dt <= st && sb <= db)
        answer = 1.0;
    else if (sl <= dr && dl <= sr && st <= db && dt <= sb)
        answer = 2.0;
    RValue_SetReal(&result, answer);
}

void F_RectangleInTriangle(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    double v[10];
    for (int32_t i = 0; i < 10; ++i) v[i] = QxGetReal(args, i);
    const double corners[4][2] = {{v[0], v[1]}, {v[2], v[1]}, {v[2], v[3]}, {v[0], v[3]}};
    int32_t inside = 0;
    for (const auto& c : corners) inside += Geometry_PointInTriangle(c[0], c[1], v[4], v[5], v[6], v[7], v[8], v[9]);
    if (inside > 0) {
        RValue_SetReal(&result, inside == 4 ? 1.0 : 2.0);
        return;
    }
    // No corner inside does not mean apart: the triangle may lie within the rectangle or cross its
    // sides.
    Vec2 rect[4], tri[3];
    for (int32_t i = 0; i < 4; ++i) rect[i] = {float(corners[i][0]), float(corners[i][1])};
    for (int32_t i = 0; i < 3; ++i) tri[i] = {float(v[4 + 2 * i]), float(v[5 + 2 * i])};
    const Vec2 axes[5] = {{0.0f, 1.0f}, {1.0f, 0.0f}, EdgeNormal(tri[0], tri[1]), EdgeNormal(tri[1], tri[2]),
                          EdgeNormal(tri[2], tri[0])};
    for (const Vec2& axis : axes) {
        float tlo, thi, rlo, rhi;
        Project(tri, 3, axis, &tlo, &thi);
        Project(rect, 4, axis, &rlo, &rhi);
        // One axis with a gap is enough to prove the shapes apart.
        if (thi <= rlo || rhi <= tlo) {
            RValue_SetReal(&result, 0.0);
            return;
        }
    }
    RValue_SetReal(&result, 2.0);
}

void F_RectangleInCircle(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    const float sx1 = ArgF(args, 0), sy1 = ArgF(args, 1), sx2 = ArgF(args, 2), sy2 = ArgF(args, 3);
    const float cx = ArgF(args, 4), cy = ArgF(args, 5), r = ArgF(args, 6);
    const float r2 = r * r;
    auto within = [&](float x, float y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r2; };
    // Clamping the centre to the rectangle gives its nearest point: with x from 0 to 10 and cx =
    // 15, x becomes 10.
    if (!within(std::min(sx2, std::max(sx1, cx)), std::min(sy2, std::max(sy1, cy)))) {
        RValue_SetReal(&result, 0.0);
        return;
    }
    const bool all = within(sx1, sy1) && within(sx2, sy1) && within(sx2, sy2) && within(sx1, sy2);
    RValue_SetReal(&result, all ? 1.0 : 2.0);
}
