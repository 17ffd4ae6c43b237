// physics_raycast over two boxes on one line: nearest or every hit, the optional arguments, ties,
// the maximum fraction, chains, arrays of targets, a target that stops its own iteration, the hit
// struct's members, and the messages and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Value/Array.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/QxObjectBase.h"
#include "support/PhysicsRoom.h"
#include "support/ScriptErrors.h"
#include "support/StructProperties.h"
#include "support/ValueMakers.h"

namespace physics_raycast_test {

// Holds the members as plain doubles, so the hits stay usable after Cast has destroyed the script
// result they were read from.
struct Hit {
    double normalX, normalY, hitpointX, hitpointY, fraction, instance;
};

// A missing member fails the expectation and yields NaN, which equals nothing, so the comparisons
// made later fail as well instead of the test reading through null.
double Member(QxObjectBase* hit, const char* name) {
    const RValue* v = hit->FindVariable(name);
    EXPECT_NE(v, nullptr) << name;
    return v != nullptr ? RValue_ToReal(v) : std::nan("");
}

// The count is 0, so there are no reals for the null pointer to supply.
RValue EmptyArray() {
    RValue v;
    RValue_SetUndefined(&v);
    RValue_MakeArrayOfReals(&v, 0, nullptr);
    return v;
}

// Scale 0.1. Boxes 10 units wide centred on (100, 100) and (200, 100); the ray runs from (0, 100)
// to (300, 100), so it meets them at fractions 95/300 and 195/300.
class PhysicsRaycastTest : public PhysicsRoomTest {
protected:
    // At scale 0.1 a half width of 0.5 m is 5 units: a spans x 95 to 105 and b 195 to 205. The ray
    // therefore enters each box through its left face.
    void SetUp() override {
        PhysicsRoomTest::SetUp();
        MakeWorld(60, 0.1f);
        m_a = Add(100, 100);
        ASSERT_EQ(Bind(Box(0.5f, 0.5f, 0), m_a), 0);
        m_b = Add(200, 100);
        ASSERT_EQ(Bind(Box(0.5f, 0.5f, 0), m_b), 0);
    }
    // The hits the call wrote (none: no result written).
    std::optional<std::vector<Hit>> Cast(std::vector<RValue> rest, double x2 = 300) {
        // These four reals are the ray; rest starts at the fifth argument, the target, so a test
        // can leave out or add the optional ones.
        std::vector<RValue> args = {Real(0), Real(100), Real(x2), Real(100)};
        for (RValue& v : rest) args.push_back(v);
        RValue result = Call("physics_raycast", args);
        // The first four are plain reals with nothing to release; those from index 4 on may hold
        // arrays.
        for (size_t i = 4; i < args.size(); ++i) RValue_Destroy(&args[i]);
        // Keeps "no result" apart from an array of length 0, which would come back as an engaged
        // but empty vector.
        if (RValue_Kind(&result) == VALUE_UNDEFINED) return std::nullopt;
        std::vector<Hit> hits;
        EXPECT_EQ(RValue_Kind(&result), VALUE_ARRAY);
        for (int32_t i = 0; i < RValue_ArrayLength(&result); ++i) {
            RValue* item = Array_GetElementRef(&result, i);
            EXPECT_EQ(RValue_Kind(item), VALUE_OBJECT);
            // EXPECT_EQ does not leave the loop, so this keeps a wrong kind from being read as an
            // object pointer.
            if (RValue_Kind(item) != VALUE_OBJECT) continue;
            QxObjectBase* o = item->pObj;
            hits.push_back({Member(o, "normalX"), Member(o, "normalY"), Member(o, "hitpointX"),
                            Member(o, "hitpointY"), Member(o, "fraction"), Member(o, "instance")});
        }
        // Only now, because the object pointers above lead into the result; Member has already
        // copied what the test needs.
        RValue_Destroy(&result);
        return hits;
    }
    // Gives an empty vector for nullopt too, so a test that cares whether a result was written
    // compares Cast itself with nullopt.
    std::vector<double> Instances(const std::optional<std::vector<Hit>>& hits) {
        std::vector<double> out;
        if (hits)
            for (const Hit& h : *hits) out.push_back(h.instance);
        return out;
    }
    double A() const { return m_a->m_id; }
    double B() const { return m_b->m_id; }
    CInstance* m_a = nullptr;
    CInstance* m_b = nullptr;
};

TEST_F(PhysicsRaycastTest, TheArgumentsChooseNearestOrEveryHitWithinTheMaxFraction) {
    const double all = -3;
    struct Case {
        const char* what;
        std::vector<RValue> rest;
        // Captureless lambdas convert to this plain function pointer; the two ids reach them as
        // arguments from A() and B().
        std::vector<double> (*want)(double a, double b);
    };
    const Case cases[] = {
        {"five arguments: the nearest", {Real(all)}, [](double a, double) { return std::vector<double>{a}; }},
        {"all hits",
         {Real(all), Bool(true)},
         [](double a, double b) {
             return std::vector<double>{a, b};
         }},
        {"undefined as the sixth is false",
         {Real(all), Undefined()},
         [](double a, double) { return std::vector<double>{a}; }},
        {"all hits within half the ray",
         {Real(all), Bool(true), Real(0.5)},
         [](double a, double) { return std::vector<double>{a}; }},
        {"undefined as the seventh is 1",
         {Real(all), Bool(true), Undefined()},
         [](double a, double b) {
             return std::vector<double>{a, b};
         }},
        {"nothing within a tenth",
         {Real(all), Bool(true), Real(0.1)},
         [](double, double) { return std::vector<double>{}; }},
    };
    // a lies at 95/300, about 0.317, and b at 195/300 = 0.65. A limit of 0.5 therefore keeps a
    // alone, and 0.1 keeps neither. The vectors are compared in order, so a must also come before
    // b.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Instances(Cast(c.rest)), c.want(A(), B()));
    }
}

TEST_F(PhysicsRaycastTest, AHitStructHoldsTheNormalThePointTheFractionAndTheInstance) {
    const auto hits = Cast({Real(-3), Bool(true)});
    ASSERT_TRUE(hits.has_value());
    ASSERT_EQ(hits->size(), 2u);
    // With the target -3 a is reached before b, so index 1 is the farther box.
    const Hit& h = (*hits)[1];
    EXPECT_NEAR(h.fraction, 195.0 / 300.0, 1e-5);
    // The point is in room units: 0.65 of the 300 unit ray is 195, where metres would give 19.5.
    EXPECT_NEAR(h.hitpointX, 195.0, 1e-3);
    EXPECT_NEAR(h.hitpointY, 100.0, 1e-9);
    // Unit length, unscaled.
    EXPECT_NEAR(h.normalX, -1.0, 1e-6);
    // The left face of b looks back towards the start of the ray, hence (-1, 0).
    EXPECT_NEAR(h.normalY, 0.0, 1e-6);
    EXPECT_EQ(h.instance, B());
}

TEST_F(PhysicsRaycastTest, ArraysStandForTheirElementsInTheOrderReachedAndTiesKeepTheFirst) {
    // Every hit is wanted here, and b stays first although it is farther away: the hits are not
    // sorted by fraction.
    EXPECT_EQ(Instances(Cast({ArrayOfValues({Real(B()), Real(A())}), Bool(true)})),
              (std::vector<double>{B(), A()}));
    // The same array without the all-hits argument gives a, so the nearest is chosen by fraction
    // and not by place in the array.
    EXPECT_EQ(Instances(Cast({ArrayOfValues({Real(B()), Real(A())})})), (std::vector<double>{A()}));
    EXPECT_EQ(Cast({EmptyArray(), Bool(true)}), std::nullopt) << "an empty array finds nothing";

    // A third box exactly where the first is: an equal fraction found later does not replace it.
    CInstance* twin = Add(100, 100);
    ASSERT_EQ(Bind(Box(0.5f, 0.5f, 0), twin), 0);
    // Both boxes give the fraction 95/300. Casting with the array in either order shows that the
    // winner is the one listed first, not the one with the lower id or the one added earlier.
    EXPECT_EQ(Instances(Cast({ArrayOfValues({Real(A()), Real(twin->m_id)})})), (std::vector<double>{A()}));
    EXPECT_EQ(Instances(Cast({ArrayOfValues({Real(twin->m_id), Real(A())})})),
              (std::vector<double>{double(twin->m_id)}));
}

TEST_F(PhysicsRaycastTest, AChainIsHitOnTheEdgeTheRayCrossesFirst) {
    // A chain of three edges (metres): up x = 5, across y = 20, down x = 15.
    PhysicsFixture* f = PhysicsFixture_Create();
    // The chain stays open, so four points make three edges; a closing one would run along y = 0.
    PhysicsFixture_SetChainShape(f, false);
    for (const PhysicsVec2 p :
         {PhysicsVec2{15, 0}, PhysicsVec2{15, 20}, PhysicsVec2{5, 20}, PhysicsVec2{5, 0}})
        ASSERT_TRUE(PhysicsFixture_AddPoint(f, p.x, p.y));
    // With the instance at (0, 0) the points in metres become room units times 10. The upright
    // edges lie at x = 150 and x = 50, both from y = 0 to 200, so the ray at y = 100 crosses both.
    // The edge at 150 is added first, yet the hit must be the one at 50.
    CInstance* chain = Add(0, 0);
    ASSERT_EQ(Bind(f, chain), 0);
    const auto hits = Cast({Real(chain->m_id)});
    ASSERT_TRUE(hits.has_value());
    // Two edges are crossed, but the nearest-hit call writes one struct for the instance.
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_NEAR((*hits)[0].fraction, 50.0 / 300.0, 1e-5);
    EXPECT_NEAR((*hits)[0].hitpointX, 50.0, 1e-3);
}

// The target -3 is one iteration over both boxes, so stopping at a also loses b. In an array each
// element is a target with its own iteration: the one for a ends at once, and the one for b still
// finds its box.
TEST_F(PhysicsRaycastTest, ADeletedInstanceAwaitingItsDeferredDestroyEndsItsTargetsIteration) {
    m_a->m_instanceFlags |= INSTANCE_FLAG_DELETED;
    EXPECT_EQ(Instances(Cast({Real(-3), Bool(true)})), (std::vector<double>{A(), B()})) << "deleted alone";
    m_a->m_instanceFlags |= INSTANCE_FLAG_DEFERRED_DESTROY;
    EXPECT_EQ(Cast({Real(-3), Bool(true)}), std::nullopt) << "the iteration stops before b";
    // Another target goes on.
    EXPECT_EQ(Instances(Cast({ArrayOfValues({Real(A()), Real(B())}), Bool(true)})),
              (std::vector<double>{B()}));
    // Takes both flags off again, so a enters the teardown as it was added.
    m_a->m_instanceFlags &= ~(INSTANCE_FLAG_DELETED | INSTANCE_FLAG_DEFERRED_DESTROY);
}

TEST_F(PhysicsRaycastTest, MissingWorldShortCallsAndNonFiniteRaysWriteNothing) {
    // The result is set to undefined first, so the kind check reads a defined value even when an
    // error leaves Call before the assignment.
    const auto call = [&](std::vector<RValue> args) {
        RValue result;
        RValue_SetUndefined(&result);
        const auto message = CaptureScriptError([&] { result = Call("physics_raycast", args); });
        EXPECT_EQ(RValue_Kind(&result), VALUE_UNDEFINED);
        RValue_Destroy(&result);
        return message;
    };
    EXPECT_EQ(call({Real(0), Real(100), Real(300), Real(100)}),
              "physics_raycast() :: must have at least 5 parameters");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN start, an infinite end and a NaN maximum fraction are each refused silently: no
    // message and no result, unlike the short call above.
    EXPECT_EQ(call({Real(nan), Real(100), Real(300), Real(100), Real(-3), Bool(true)}), std::nullopt);
    EXPECT_EQ(call({Real(0), Real(100), Real(INFINITY), Real(100), Real(-3)}), std::nullopt);
    EXPECT_EQ(call({Real(0), Real(100), Real(300), Real(100), Real(-3), Bool(true), Real(nan)}),
              std::nullopt);

    // Comes last because the calls above need a world. The pointer is cleared as well, so neither
    // the native nor the teardown meets a deleted world.
    delete m_world->m_room.m_pPhysicsWorld;
    m_world->m_room.m_pPhysicsWorld = nullptr;
    EXPECT_EQ(call({Real(0), Real(100), Real(300), Real(100), Real(-3)}),
              "physics_raycast() The current room does not have a physics world representation");
}

} // namespace physics_raycast_test
