// Fixture templates: ids, shapes, points and the checks that keep shapes the engine cannot take
// away from it; binding them gives bodies their fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Physics/Physics_Main.h"
#include "support/PhysicsRoom.h"
#include "support/ScriptErrors.h"

namespace physics_fixture_test {

constexpr double kPi = 3.14159265358979323846;

class PhysicsFixtureTest : public PhysicsRoomTest {
protected:
    // Points on a circle, clockwise on screen (y down): angles increasing.
    static std::vector<PhysicsVec2> Ring(int32_t count, float radius) {
        std::vector<PhysicsVec2> points;
        for (int32_t i = 0; i < count; ++i) {
            const double a = 2.0 * kPi * i / count;
            points.push_back({float(radius * std::cos(a)), float(radius * std::sin(a))});
        }
        return points;
    }
    // Each point is expected to be accepted, so a bad outline fails in the test that passed it in.
    // The shape is set first because adding a point to a template without one is a script error.
    static PhysicsFixture* Polygon(const std::vector<PhysicsVec2>& points) {
        PhysicsFixture* f = PhysicsFixture_Create();
        PhysicsFixture_SetPolygonShape(f);
        for (const PhysicsVec2& p : points) EXPECT_TRUE(PhysicsFixture_AddPoint(f, p.x, p.y));
        return f;
    }
};

// The exact numbers hold only if the id counter is at its start when the test begins.
TEST_F(PhysicsFixtureTest, IdsRunFromOneAndAreNeverReused) {
    EXPECT_EQ(PhysicsFixture_Create()->id, 1);
    EXPECT_EQ(PhysicsFixture_Create()->id, 2);
    EXPECT_TRUE(PhysicsFixture_Delete(2));
    EXPECT_FALSE(PhysicsFixture_Delete(2));
    EXPECT_EQ(PhysicsFixture_Find(2), nullptr);
    // Id 2 is free again but is not handed out, so a script still holding it cannot reach a
    // different template by accident.
    EXPECT_EQ(PhysicsFixture_Create()->id, 3);
    ASSERT_NE(PhysicsFixture_Find(1), nullptr);
    // The values of an untouched template: friction 0.2, category bit 1 and a mask with all 16
    // bits set.
    EXPECT_EQ(PhysicsFixture_Find(1)->friction, 0.2f);
    EXPECT_EQ(PhysicsFixture_Find(1)->categoryBits, 1u);
    EXPECT_EQ(PhysicsFixture_Find(1)->maskBits, 0xFFFFu);
}

TEST_F(PhysicsFixtureTest, AnAntiClockwiseTriangleFailsAtItsThirdPointWhichStays) {
    MakeWorld(60, 1.0f);
    const double id = CallReal("physics_fixture_create", {});
    Call("physics_fixture_set_polygon_shape", {Real(id)});
    // Two points have no turn, so the order can first be judged at the third. From (0, 0) to (1,
    // 1) to (1, 0) the cross product is 1 * -1 - 1 * 0 = -1; with y down, a clockwise outline
    // gives positive values.
    Call("physics_fixture_add_point", {Real(id), Real(0), Real(0)});
    Call("physics_fixture_add_point", {Real(id), Real(1), Real(1)});
    const auto error = CaptureScriptError([&] {
        Call("physics_fixture_add_point", {Real(id), Real(1), Real(0)});
    });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("ERROR: The polygon shape for fixture 1 is concave or ordered anti-clockwise"),
              std::string::npos)
        << *error;
    // The error reports the bad outline but does not take the point back out.
    EXPECT_EQ(PhysicsFixture_Find(1)->pointCount, 3);
    // Refused points of other kinds get the builtin's own line alone.
    Call("physics_fixture_set_circle_shape", {Real(id), Real(1)});
    const auto refused = CaptureScriptError([&] {
        Call("physics_fixture_add_point", {Real(id), Real(1), Real(0)});
    });
    ASSERT_TRUE(refused.has_value());
    EXPECT_NE(refused->find(
                  "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 "
                  "points"),
              std::string::npos)
        << *refused;
}

TEST_F(PhysicsFixtureTest, AddedPointsAreCheckedByShape) {
    // The concave case needs the closing edge: going from (0, 2) to (1, 1) still turns the right
    // way, and only the turn at (1, 1) back towards (0, 0) is negative. A collinear point has a
    // turn of 0 and is accepted. The 33rd point would also dent the ring, yet it is refused
    // without the convexity message, so the limit of 32 is tested first.
    const struct {
        const char* what;
        std::vector<PhysicsVec2> before; // a polygon's points first, or none for a circle
        bool polygon;
        PhysicsVec2 point;
        bool accepted;
        bool convexityMessage;
    } cases[] = {
        {"clockwise triangle", {{0, 0}, {1, 0}}, true, {1, 1}, true, false},
        {"collinear point", {{0, 0}, {1, 0}}, true, {2, 0}, true, false},
        {"concave point", {{0, 0}, {2, 0}, {2, 2}, {0, 2}}, true, {1, 1}, false, true},
        {"33rd point", Ring(32, 1.0f), true, {0.5f, 0.0f}, false, false},
        {"circle", {}, false, {1, 1}, false, false},
    };
    for (const auto& c : cases) {
        PhysicsFixture* f = c.polygon ? Polygon(c.before) : PhysicsFixture_Create();
        if (!c.polygon) PhysicsFixture_SetCircleShape(f, 1.0f);
        // Starts as true so that a refusal has to be written by the call. When the convexity error
        // is raised the value is not compared, since the error may leave the lambda before the
        // assignment.
        bool accepted = true;
        const auto error =
            CaptureScriptError([&] { accepted = PhysicsFixture_AddPoint(f, c.point.x, c.point.y); });
        if (c.convexityMessage) {
            ASSERT_TRUE(error.has_value()) << c.what;
            EXPECT_NE(error->find("is concave or ordered anti-clockwise"), std::string::npos) << c.what;
        } else {
            EXPECT_FALSE(error.has_value()) << c.what;
            EXPECT_EQ(accepted, c.accepted) << c.what;
        }
    }
}

TEST_F(PhysicsFixtureTest, APointWithoutAShapeIsAnError) {
    PhysicsFixture* f = PhysicsFixture_Create();
    // Called directly rather than through the builtin, which shows that the message comes from
    // PhysicsFixture_AddPoint itself.
    const auto error = CaptureScriptError([&] { PhysicsFixture_AddPoint(f, 1, 1); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("physics_fixture_add_point called without shape having been set"),
              std::string::npos);
}

TEST_F(PhysicsFixtureTest, AChainGrowsItsBufferByHalf) {
    PhysicsFixture* f = PhysicsFixture_Create();
    PhysicsFixture_SetChainShape(f, false);
    // Holds the capacity before any point is added, then each new value once, so the list is the
    // growth sequence.
    std::vector<int32_t> capacities{f->pointCapacity};
    for (int32_t i = 0; i < 100; ++i) {
        // The zigzag would be refused as a polygon; a chain has neither the convexity rule nor the
        // limit of 32 points.
        ASSERT_TRUE(PhysicsFixture_AddPoint(f, float(i), float(i % 2)));
        if (f->pointCapacity != capacities.back()) capacities.push_back(f->pointCapacity);
    }
    // Each step adds half: 32 + 16 = 48, 48 + 24 = 72, 72 + 36 = 108. The last one is reached at
    // the 73rd point and holds all 100.
    EXPECT_EQ(capacities, (std::vector<int32_t>{32, 48, 72, 108}));
    EXPECT_EQ(f->pointCount, 100);
    EXPECT_EQ(f->points[99].x, 99.0f);
}

TEST_F(PhysicsFixtureTest, APolygonSetAfterAnEdgeStartsFromNoPoints) {
    PhysicsFixture* f = PhysicsFixture_Create();
    ASSERT_TRUE(PhysicsFixture_SetEdgeShape(f, 0, 0, 1, 1));
    EXPECT_EQ(f->pointCount, 2);
    PhysicsFixture_SetPolygonShape(f);
    EXPECT_EQ(f->shape, PHYSICS_SHAPE_POLYGON);
    // An edge keeps its two ends in the same point list, so without a fresh count they would
    // become the polygon's first two corners.
    EXPECT_EQ(f->pointCount, 0);
    EXPECT_EQ(f->pointCapacity, 32);
}

TEST_F(PhysicsFixtureTest, ValuesTheEngineCannotTakeAreRefusedAndTheShapeStays) {
    const struct {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; each one makes a
        // single bad call on the template it is given.
        bool (*set)(PhysicsFixture*);
    } cases[] = {
        {"NaN radius", [](PhysicsFixture* f) { return PhysicsFixture_SetCircleShape(f, NAN); }},
        {"zero radius", [](PhysicsFixture* f) { return PhysicsFixture_SetCircleShape(f, 0.0f); }},
        {"infinite box", [](PhysicsFixture* f) { return PhysicsFixture_SetBoxShape(f, INFINITY, 1.0f); }},
        {"flat box", [](PhysicsFixture* f) { return PhysicsFixture_SetBoxShape(f, 1.0f, 0.0f); }},
        {"negative box", [](PhysicsFixture* f) { return PhysicsFixture_SetBoxShape(f, -1.0f, -1.0f); }},
        {"NaN edge", [](PhysicsFixture* f) { return PhysicsFixture_SetEdgeShape(f, 0, NAN, 1, 1); }},
        {"NaN point", [](PhysicsFixture* f) { return PhysicsFixture_AddPoint(f, NAN, 0); }},
    };
    // The same calls run in both modes: with g_PhysicsDebug off the setter just returns false,
    // with it on it raises a script error. The template has to be left alone either way.
    for (bool debug : {false, true}) {
        g_PhysicsDebug = debug;
        for (const auto& c : cases) {
            PhysicsFixture* f = PhysicsFixture_Create();
            // A valid circle goes in first, so that a refused call which still overwrote the shape
            // or radius would be noticed.
            PhysicsFixture_SetCircleShape(f, 2.0f);
            bool result = true;
            const auto error = CaptureScriptError([&] { result = c.set(f); });
            if (!debug) {
                EXPECT_FALSE(result) << c.what;
            }
            EXPECT_EQ(error.has_value(), debug) << c.what;
            EXPECT_EQ(f->shape, PHYSICS_SHAPE_CIRCLE) << c.what;
            EXPECT_EQ(f->radius, 2.0f) << c.what;
        }
    }
}

TEST_F(PhysicsFixtureTest, AConvexPolygonOfMoreThanEightPointsBindsAsPiecesOfOneFixture) {
    MakeWorld(60, 0.1f);
    CInstance* instance = Add(100, 100);
    const std::vector<PhysicsVec2> ring = Ring(12, 1.0f);
    PhysicsFixture* f = Polygon(ring);
    f->density = 2.0f;
    ASSERT_EQ(Bind(f, instance), 0);
    PhysicsFixtureInfo info;
    ASSERT_TRUE(PhysicsBody_DescribeFixture(instance->m_pPhysicsObject, 0, &info));
    EXPECT_EQ(info.shape, PHYSICS_SHAPE_POLYGON);
    // Box2D polygons hold at most 8 vertices, so 12 corners cannot fit in one piece.
    ASSERT_GT(info.pieces.size(), 1u);
    for (const auto& piece : info.pieces) EXPECT_LE(piece.size(), 8u);
    // The area of a regular 12-gon of radius 1 is 3; the pieces share their edges.
    EXPECT_NEAR(instance->m_pPhysicsObject->m_pBody->GetMass(), 3.0f * 2.0f, 1e-4f);
    // One fixture to scripts: material and removal act on every piece.
    EXPECT_TRUE(PhysicsBody_SetMaterial(instance->m_pPhysicsObject, 0, PhysicsMaterial::Density, 1.0f));
    // Density 1 brings the mass to 3 * 1 = 3; a piece still at density 2 would leave it higher.
    EXPECT_NEAR(instance->m_pPhysicsObject->m_pBody->GetMass(), 3.0f, 1e-4f);
    EXPECT_TRUE(PhysicsBody_RemoveFixture(instance->m_pPhysicsObject, 0));
    EXPECT_FALSE(PhysicsBody_DescribeFixture(instance->m_pPhysicsObject, 0, &info));
    // Any piece left on the body would still contribute mass.
    EXPECT_EQ(instance->m_pPhysicsObject->m_pBody->GetMass(), 0.0f);
}

TEST_F(PhysicsFixtureTest, ShapesTheEngineCannotMakeBindNothing) {
    MakeWorld(60, 0.1f);
    // The welded points lie about 0.001 m apart, close enough for Box2D to merge them, which
    // leaves too few corners for a polygon. The close chain points are 0.004 m apart, under
    // Box2D's linear slop of 0.005 m.
    const struct {
        const char* what;
        std::vector<PhysicsVec2> points;
        bool chain;
        const char* message; // a script error, or null for a silent refusal
    } cases[] = {
        {"two points", {{0, 0}, {1, 0}}, false, "Too few vertices in polygon shape fixture for obj_body"},
        {"collinear", {{0, 0}, {1, 0}, {2, 0}}, false, nullptr},
        {"welded", {{0, 0}, {0.001f, 0}, {0.001f, 0.001f}}, false, nullptr},
        {"chain of one point", {{0, 0}}, true, nullptr},
        {"chain of close points", {{0, 0}, {0.004f, 0}}, true, nullptr},
    };
    for (const auto& c : cases) {
        PhysicsFixture* f = PhysicsFixture_Create();
        if (c.chain) {
            PhysicsFixture_SetChainShape(f, false);
            for (const PhysicsVec2& p : c.points) PhysicsFixture_AddPoint(f, p.x, p.y);
        } else {
            PhysicsFixture_SetPolygonShape(f);
            for (const PhysicsVec2& p : c.points)
                CaptureScriptError([&] { PhysicsFixture_AddPoint(f, p.x, p.y); });
        }
        f->density = 1.0f;
        CInstance* instance = Add(100, 100);
        // Each template is bound twice, because a raised error ends the call before it returns an
        // id. This first bind collects the message; the second runs with errors suppressed to its
        // end and yields the -1.
        const auto error = CaptureScriptError([&] { Bind(f, instance); });
        int32_t id = 0;
        {
            ScopedSuppressErrors suppressed; // the bind goes on after its report
            id = Bind(f, instance);
        }
        EXPECT_EQ(id, -1) << c.what;
        EXPECT_EQ(instance->m_pPhysicsObject, nullptr) << c.what;
        if (c.message != nullptr) {
            ASSERT_TRUE(error.has_value()) << c.what;
            EXPECT_NE(error->find(c.message), std::string::npos) << c.what << ": " << *error;
        } else {
            EXPECT_FALSE(error.has_value()) << c.what;
        }
    }
    // The instances' null pointers alone would not show a body that was made in the world and then
    // abandoned; the count does.
    EXPECT_EQ(World()->BodyCount(), 0);
}

TEST_F(PhysicsFixtureTest, EveryShapeKindBindsWithItsOffset) {
    MakeWorld(60, 0.1f);
    PhysicsFixture* edge = PhysicsFixture_Create();
    PhysicsFixture_SetEdgeShape(edge, 0, 0, 1, 0);
    PhysicsFixture* chain = PhysicsFixture_Create();
    PhysicsFixture_SetChainShape(chain, false);
    // The chain's points are (0, 0), (1, 1) and (2, 4), so the last y value of 4 can be recognised
    // at the end of the test.
    for (float x : {0.0f, 1.0f, 2.0f}) PhysicsFixture_AddPoint(chain, x, x * x);
    PhysicsFixture* loop = PhysicsFixture_Create();
    PhysicsFixture_SetChainShape(loop, true);
    for (PhysicsVec2 p : {PhysicsVec2{0, 0}, {1, 0}, {1, 1}}) PhysicsFixture_AddPoint(loop, p.x, p.y);
    // Every template here starts at its own origin, a circle counting its centre as its first
    // point, so the expected position is the offset alone: 10 px * 0.1 = 1 m and 20 px * 0.1 = 2
    // m.
    const struct {
        PhysicsFixture* fixture;
        int32_t shape;
        PhysicsVec2 first; // the first point the engine keeps, moved by (10, 20) px = (1, 2) m
    } cases[] = {
        {Circle(0.5f, 1.0f), PHYSICS_SHAPE_CIRCLE, {1, 2}},
        {edge, PHYSICS_SHAPE_EDGE, {1, 2}},
        {chain, PHYSICS_SHAPE_CHAIN, {1, 2}},
        {loop, PHYSICS_SHAPE_CHAIN, {1, 2}},
    };
    CInstance* instance = Add(100, 100);
    int32_t expectedId = 0;
    for (const auto& c : cases) {
        // All four fixtures go onto the same instance, so the ids returned by the binds count up
        // from 0 on that one body.
        ASSERT_EQ(Bind(c.fixture, instance, 10.0f, 20.0f), expectedId);
        PhysicsFixtureInfo info;
        ASSERT_TRUE(PhysicsBody_DescribeFixture(instance->m_pPhysicsObject, expectedId, &info));
        EXPECT_EQ(info.shape, c.shape);
        ASSERT_FALSE(info.pieces.empty());
        EXPECT_NEAR(info.pieces[0][0].x, c.first.x, 1e-5f) << c.shape;
        EXPECT_NEAR(info.pieces[0][0].y, c.first.y, 1e-5f) << c.shape;
        // The template's own defaults, 1 and 0xFFFF, are not what the bound fixture carries at
        // this stage.
        EXPECT_EQ(info.categoryBits, 0u); // no collision partner yet
        EXPECT_EQ(info.maskBits, 0u);
        ++expectedId;
    }
    // The template is left as it was.
    EXPECT_EQ(edge->points[0].x, 0.0f);
    EXPECT_EQ(chain->points[2].y, 4.0f);
}

} // namespace physics_fixture_test
