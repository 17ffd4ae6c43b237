/*
 * Turns point lists into shapes Box2D can take and refuses those it cannot. For polygons the
 * points go through a strict hull, a shift and a cut into pieces, and then each piece has its area
 * tested; one failure empties the whole result. Chains keep their points as given and only have
 * the distances between neighbours tested. Nothing is shared between calls, and cross products,
 * areas and distances are computed in double so that float rounding does not settle a borderline
 * case.
 */
#include "Files/Physics/Physics_Geometry.h"

#include <box2d/b2_common.h>

#include <algorithm>
#include <cmath>

#include "Files/Physics/Physics_Main.h"

namespace {

// Twice the engine's own bound, so that its float sums cannot land on the other side of it.
constexpr double kMinimumArea = 2.0 * double(b2_epsilon);
constexpr double kWeldDistance = 0.5 * double(b2_linearSlop);

// Twice the signed area of the triangle o, a, b: positive for a left turn, 0 when collinear. For
// (0,0), (1,0), (1,1) it gives 1.
double Cross(const PhysicsVec2& o, const PhysicsVec2& a, const PhysicsVec2& b) {
    return (double(a.x) - o.x) * (double(b.y) - o.y) - (double(a.y) - o.y) * (double(b.x) - o.x);
}

double DistanceSquared(const PhysicsVec2& a, const PhysicsVec2& b) {
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y;
    return dx * dx + dy * dy;
}

// Monotone chain over the welded points; collinear points are dropped.
std::vector<PhysicsVec2> StrictHull(const PhysicsVec2* points, int32_t count) {
    std::vector<PhysicsVec2> unique;
    for (int32_t i = 0; i < count; ++i) {
        bool near = false;
        // The first point of a cluster stays and later ones within the distance are dropped, so
        // input order decides which survives.
        for (const PhysicsVec2& u : unique)
            near = near || DistanceSquared(points[i], u) < kWeldDistance * kWeldDistance;
        if (!near) unique.push_back(points[i]);
    }
    if (unique.size() < 3) return {};
    std::sort(unique.begin(), unique.end(), [](const PhysicsVec2& a, const PhysicsVec2& b) {
        return a.x < b.x || (a.x == b.x && a.y < b.y);
    });
    std::vector<PhysicsVec2> hull(2 * unique.size());
    size_t k = 0;
    for (size_t i = 0; i < unique.size(); ++i) {
        while (k >= 2 && Cross(hull[k - 2], hull[k - 1], unique[i]) <= 0.0) --k;
        hull[k++] = unique[i];
    }
    // Walks back for the upper side. The bound k + 1 keeps this pass from popping points of the
    // finished lower side.
    for (size_t i = unique.size() - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && Cross(hull[k - 2], hull[k - 1], unique[i]) <= 0.0) --k;
        hull[k++] = unique[i];
    }
    // The upper pass ends on the starting point again, so the last entry is a duplicate.
    hull.resize(k - 1);
    return hull.size() >= 3 ? hull : std::vector<PhysicsVec2>{};
}

} // namespace

bool PhysicsGeometry_AreaIsUsable(double area) {
    return std::isfinite(area) && area > kMinimumArea;
}

double PhysicsGeometry_Area(const std::vector<PhysicsVec2>& polygon) {
    double twice = 0.0;
    for (size_t i = 0; i < polygon.size(); ++i) {
        const PhysicsVec2& a = polygon[i];
        const PhysicsVec2& b = polygon[(i + 1) % polygon.size()];
        twice += double(a.x) * b.y - double(b.x) * a.y;
    }
    return std::fabs(twice) * 0.5;
}

std::vector<std::vector<PhysicsVec2>> PhysicsGeometry_ConvexPieces(const PhysicsVec2* points, int32_t count,
                                                                   PhysicsVec2 shift) {
    std::vector<PhysicsVec2> hull = StrictHull(points, count);
    if (hull.empty()) return {};
    for (PhysicsVec2& p : hull) p = PhysicsVec2{p.x + shift.x, p.y + shift.y};
    std::vector<std::vector<PhysicsVec2>> pieces;
    const size_t n = hull.size();
    if (n <= size_t(PHYSICS_PIECE_MAX_POINTS)) {
        pieces.push_back(hull);
    } else {
        // A fan from the first point; neighbouring pieces share an edge.
        for (size_t start = 1; start < n - 1;) {
            // With 8 points a piece and n = 10, the first piece is 0 and 1 to 7, the second 0 and
            // 7 to 9.
            const size_t end = std::min(start + size_t(PHYSICS_PIECE_MAX_POINTS) - 2, n - 1);
            std::vector<PhysicsVec2> piece{hull[0]};
            piece.insert(piece.end(), hull.begin() + long(start), hull.begin() + long(end) + 1);
            pieces.push_back(std::move(piece));
            start = end;
        }
    }
    for (const std::vector<PhysicsVec2>& piece : pieces) {
        if (!PhysicsGeometry_AreaIsUsable(PhysicsGeometry_Area(piece))) return {};
    }
    return pieces;
}

bool PhysicsGeometry_ChainIsUsable(const PhysicsVec2* points, int32_t count, bool loop) {
    if (points == nullptr || count < (loop ? 3 : 2)) return false;
    const double slop = double(b2_linearSlop);
    for (int32_t i = 1; i < count; ++i) {
        if (DistanceSquared(points[i - 1], points[i]) <= slop * slop) return false;
    }
    return !loop || DistanceSquared(points[count - 1], points[0]) > slop * slop;
}
