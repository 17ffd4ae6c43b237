// The fixture templates: a process-wide table by id, their shapes and points.
#include <cmath>
#include <unordered_map>

#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Table.h"
#include "Files/Physics/Physics_Geometry.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Value/Error.h"
#include "Platform/MemoryManager.h"

namespace {

// The map holds plain pointers and owns what they point to: erasing an entry does not free its
// fixture, so PhysicsFixture_Delete and PhysicsFixture_FreeAll free the points and the object
// themselves.
struct FixtureTable {
    std::unordered_map<int32_t, PhysicsFixture*> byId;
    // Counted up before use, so the first id is 1, and the id of a deleted fixture is not handed
    // out again until PhysicsFixture_FreeAll resets the count.
    int32_t lastId = 0;
};

// Built on the first call, so it exists whichever function of the table is used first.
FixtureTable& Table() {
    static FixtureTable table;
    return table;
}

// Every shape setter calls this before it writes its own data, so nothing of the old shape's
// points or box flag survives. It leaves the shape kind alone: the caller sets that next.
void FreeShape(PhysicsFixture* fixture) {
    QX_FREE(fixture->points);
    fixture->points = nullptr;
    fixture->pointCount = fixture->pointCapacity = 0;
    fixture->box = false;
    fixture->radius = 0.0f;
}

// Overwrites the pointer without freeing it, so FreeShape must have run first.
void StartPointBuffer(PhysicsFixture* fixture, int32_t capacity) {
    fixture->points = static_cast<PhysicsVec2*>(QX_MALLOC(size_t(capacity) * sizeof(PhysicsVec2)));
    fixture->pointCapacity = capacity;
    fixture->pointCount = 0;
}

// Gives the error messages a printable name even for a null instance or an object without a name.
const char* ObjectNameOf(const CInstance* instance) {
    const char* name = instance != nullptr ? Object_GetName(instance->m_objectIndex) : nullptr;
    return name != nullptr ? name : "<undefined>";
}

// Clockwise on screen (y down) and convex, collinear points allowed.
bool PolygonIsConvexClockwise(const PhysicsVec2* p, int32_t n) {
    // Tests every other point against every edge, using the cross product of the edge and the
    // point's offset from the edge's start. For (0,0), (1,0), (1,1) the first edge gives 1 x 1 - 1
    // x 0 = 1, which passes; with the last two points swapped it gives 0 x 1 - 1 x 1 = -1, which
    // fails.
    for (int32_t i = 0; i < n; ++i) {
        const PhysicsVec2 a = p[i];
        const PhysicsVec2 b = p[(i + 1) % n];
        const float ex = b.x - a.x, ey = b.y - a.y;
        for (int32_t j = 0; j < n; ++j) {
            if (j == i || j == (i + 1) % n) continue;
            // The small negative limit lets collinear points through, whose product is zero or
            // just below it from rounding.
            if ((p[j].y - a.y) * ex - (p[j].x - a.x) * ey <= -0.00001f) return false;
        }
    }
    return true;
}

} // namespace

PhysicsFixture* PhysicsFixture_Create() {
    FixtureTable& table = Table();
    auto* fixture = new PhysicsFixture();
    fixture->id = ++table.lastId;
    table.byId[fixture->id] = fixture;
    return fixture;
}

PhysicsFixture* PhysicsFixture_Find(int32_t id) {
    FixtureTable& table = Table();
    auto it = table.byId.find(id);
    return it != table.byId.end() ? it->second : nullptr;
}

bool PhysicsFixture_Delete(int32_t id) {
    FixtureTable& table = Table();
    auto it = table.byId.find(id);
    if (it == table.byId.end()) return false;
    PhysicsFixture* fixture = it->second;
    table.byId.erase(it);
    FreeShape(fixture);
    delete fixture;
    return true;
}

// Ids start again from 1 afterwards, so an id kept from before this call may name a different
// fixture later.
void PhysicsFixture_FreeAll() {
    FixtureTable& table = Table();
    for (auto& entry : table.byId) {
        FreeShape(entry.second);
        delete entry.second;
    }
    table.byId.clear();
    table.lastId = 0;
}

bool PhysicsFixture_SetCircleShape(PhysicsFixture* fixture, float radius) {
    // Both refusals come before FreeShape, so a bad radius leaves the fixture's earlier shape as
    // it was.
    if (!Physics_CheckFinite("physics_fixture_set_circle_shape", {radius})) return false;
    if (radius <= 0.0f) {
        Physics_ReportRefusal("physics_fixture_set_circle_shape: the radius %g is not above 0",
                              double(radius));
        return false;
    }
    FreeShape(fixture);
    fixture->shape = PHYSICS_SHAPE_CIRCLE;
    fixture->radius = radius;
    return true;
}

bool PhysicsFixture_SetBoxShape(PhysicsFixture* fixture, float halfWidth, float halfHeight) {
    if (!Physics_CheckFinite("physics_fixture_set_box_shape", {halfWidth, halfHeight})) return false;
    // Two negative halves multiply to a positive area (-1 and -2 give 8), so the sign of the width
    // is tested as well.
    if (!PhysicsGeometry_AreaIsUsable(4.0 * double(halfWidth) * double(halfHeight)) || halfWidth <= 0.0f) {
        Physics_ReportRefusal("physics_fixture_set_box_shape: the box %g x %g has no area", double(halfWidth),
                              double(halfHeight));
        return false;
    }
    FreeShape(fixture);
    fixture->shape = PHYSICS_SHAPE_POLYGON;
    fixture->box = true;
    fixture->boxHalfWidth = halfWidth;
    fixture->boxHalfHeight = halfHeight;
    return true;
}

bool PhysicsFixture_SetEdgeShape(PhysicsFixture* fixture, float x1, float y1, float x2, float y2) {
    if (!Physics_CheckFinite("physics_fixture_set_edge_shape", {x1, y1, x2, y2})) return false;
    FreeShape(fixture);
    fixture->shape = PHYSICS_SHAPE_EDGE;
    // An edge has exactly two points, both written here; PhysicsFixture_AddPoint refuses to add
    // more.
    StartPointBuffer(fixture, 2);
    fixture->points[0] = PhysicsVec2{x1, y1};
    fixture->points[1] = PhysicsVec2{x2, y2};
    fixture->pointCount = 2;
    return true;
}

void PhysicsFixture_SetPolygonShape(PhysicsFixture* fixture) {
    FreeShape(fixture);
    fixture->shape = PHYSICS_SHAPE_POLYGON;
    // Starts with no points; PhysicsFixture_AddPoint fills the buffer, and
    // PhysicsFixture_FinaliseShape decides whether they make a shape.
    StartPointBuffer(fixture, PHYSICS_POINT_BUFFER_START);
}

void PhysicsFixture_SetChainShape(PhysicsFixture* fixture, bool loop) {
    FreeShape(fixture);
    fixture->shape = PHYSICS_SHAPE_CHAIN;
    fixture->chainLoop = loop;
    StartPointBuffer(fixture, PHYSICS_POINT_BUFFER_START);
}

bool PhysicsFixture_AddPoint(PhysicsFixture* fixture, float x, float y) {
    if (fixture->shape == PHYSICS_SHAPE_NONE) {
        QxError("physics_fixture_add_point called without shape having been set");
        return false;
    }
    if (!Physics_CheckFinite("physics_fixture_add_point", {x, y})) return false;
    if (fixture->shape == PHYSICS_SHAPE_CHAIN) {
        if (fixture->pointCount >= fixture->pointCapacity) {
            // Grows by half when full, for example from 8 points to 12. The block may move, so no
            // pointer into the points can be kept across a call.
            const int32_t capacity = fixture->pointCount * 3 / 2;
            fixture->points = static_cast<PhysicsVec2*>(
                QX_REALLOC(fixture->points, size_t(capacity) * sizeof(PhysicsVec2)));
            fixture->pointCapacity = capacity;
        }
        fixture->points[fixture->pointCount++] = PhysicsVec2{x, y};
        return true;
    }
    // A box keeps no points: like a circle or an edge it takes none.
    if (fixture->shape != PHYSICS_SHAPE_POLYGON || fixture->points == nullptr) return false;
    if (fixture->pointCount >= PHYSICS_POLYGON_MAX_POINTS) return false;
    fixture->points[fixture->pointCount++] = PhysicsVec2{x, y};
    // One or two points have no winding yet, so the test starts with the third and then covers the
    // whole outline again at each point.
    if (fixture->pointCount < 3) return true;
    // The point is already stored when this test runs, so it stays in the list and counts even
    // when the call returns false.
    if (!PolygonIsConvexClockwise(fixture->points, fixture->pointCount)) {
        QxError("ERROR: The polygon shape for fixture %d is concave or ordered anti-clockwise", fixture->id);
        return false;
    }
    return true;
}

// The last check before binding. It changes nothing in the fixture; circles, boxes and edges pass
// straight through, since their setters took all their values in one call.
bool PhysicsFixture_FinaliseShape(const PhysicsFixture* fixture, const CInstance* instance) {
    if (fixture->shape == PHYSICS_SHAPE_NONE) {
        QxError("No fixture shape data present for %s\n", ObjectNameOf(instance));
        return false;
    }
    if (fixture->shape == PHYSICS_SHAPE_POLYGON && !fixture->box) {
        // The engine would put a 1 m box in place of a polygon it cannot make: nothing is bound.
        if (fixture->pointCount <= 2) {
            QxError("Too few vertices in polygon shape fixture for %s", ObjectNameOf(instance));
            return false;
        }
        // Three or more points can still lie on one line, in which case no convex piece comes
        // back.
        if (PhysicsGeometry_ConvexPieces(fixture->points, fixture->pointCount, {0.0f, 0.0f}).empty()) {
            Physics_ReportRefusal("The polygon shape for fixture %d has no area", fixture->id);
            return false;
        }
    }
    if (fixture->shape == PHYSICS_SHAPE_CHAIN &&
        !PhysicsGeometry_ChainIsUsable(fixture->points, fixture->pointCount, fixture->chainLoop)) {
        Physics_ReportRefusal(
            "The chain shape for fixture %d has too few points or points too close together", fixture->id);
        return false;
    }
    return true;
}
