// Joints: the table and its ids, the nine creation builtins, values by code, the lifetimes of joints
// with their bodies and worlds (gears before the joints they hold), and the values refused before
// the engine would stop the process on them.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Files/Function/Function_PhysicsJoint.h"
#include "Files/Instance/Instance.h"
#include "Files/Physics/Physics_Joint.h"
#include "Files/Physics/Physics_Main.h"
#include "support/PhysicsRoom.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace physics_joints_test {

// Runs the joint builtins as scripts call them, in a world without gravity unless a test turns it
// on, and checks the outcome through value codes, the joint table and the places the bodies end up
// in. Bodies come first, then joints between them, then gears over two hinges. Ids come from one
// shared table, and tests expect them to start at 1, so the order of creation inside a test
// decides the ids it checks. Several tests step the world after a deletion or a refusal, to show
// that the engine still runs with what is left.
constexpr double kPi = 3.14159265358979323846;

class PhysicsJointsTest : public PhysicsRoomTest {
protected:
    void SetUp() override {
        PhysicsRoomTest::SetUp();
        // A scale of 0.1 m per room unit makes 10 units one metre. Factors of ten between values
        // set and values read in these tests come from here.
        MakeWorld(60, 0.1f);
        World()->SetGravity(0, 0);
    }
    // A 1 m box at (x, y) px, dynamic unless density is 0.
    CInstance* Body(float x, float y, float density = 1.0f) {
        // The box is 10 room units wide, so bodies 10 units apart just touch. At density 1 its
        // mass is 1 kg, which the spring test relies on.
        CInstance* instance = Add(x, y);
        EXPECT_EQ(Bind(Box(0.5f, 0.5f, density), instance), 0);
        return instance;
    }
    double Id(const CInstance* i) const { return double(i->m_id); }
    // The anchor is the first body's position, so the order of the arguments matters. The 1 after
    // the limits switches them on, and code 21 reads it back. The motor values and the last
    // argument stay 0.
    double Revolute(CInstance* a, CInstance* b, double lower = -45, double upper = 45) {
        return CallReal("physics_joint_revolute_create",
                        {Real(Id(a)), Real(Id(b)), Real(a->m_x), Real(a->m_y), Real(lower), Real(upper),
                         Real(1), Real(0), Real(0), Real(0), Real(0)});
    }
    // Each anchor is its own body's centre, so the joint's starting length is the present distance
    // between the two bodies.
    double Distance(CInstance* a, CInstance* b) {
        return CallReal("physics_joint_distance_create", {Real(Id(a)), Real(Id(b)), Real(a->m_x),
                                                          Real(a->m_y), Real(b->m_x), Real(b->m_y), Real(0)});
    }
    // Raises a script error for an id that is not in the table, which the lifetime tests use to
    // show a joint is gone. A code that does not suit the joint's kind gives 0 instead.
    double Get(double joint, int32_t code) {
        return CallReal("physics_joint_get_value", {Real(joint), Real(code)});
    }
    void Set(double joint, int32_t code, double value) {
        Call("physics_joint_set_value", {Real(joint), Real(code), Real(value)});
    }
    // Steps one frame at a time and passes the same 60 that MakeWorld was given.
    void Frames(int32_t n) {
        for (int32_t i = 0; i < n; ++i) World()->Update(60, false);
    }
    // Measures between the instances, not the engine bodies, so the result is in room units and
    // shows movement only after a step has carried it over to the instances.
    static float Apart(const CInstance* a, const CInstance* b) {
        return std::hypot(a->m_x - b->m_x, a->m_y - b->m_y);
    }
    // A static ground with two dynamic bodies hinged to it and a gear between the hinges: joints 1
    // (a's hinge), 2 (b's) and 3 (the gear).
    struct Geared {
        CInstance *ground, *a, *b;
        // Ids stay doubles, as scripts hold them, and are cast to int32_t for JointTable_Find.
        double hingeA, hingeB, gear;
    };
    Geared GearedPair() {
        Geared g{};
        g.ground = Body(100, 100, 0);
        g.a = Body(150, 100);
        g.b = Body(200, 100);
        g.hingeA = Revolute(g.ground, g.a);
        g.hingeB = Revolute(g.ground, g.b);
        // The hinges must exist before the gear that holds them. Bodies a and b are passed in the
        // same order as their hinges, with a ratio of 1.
        g.gear = CallReal("physics_joint_gear_create",
                          {Real(Id(g.a)), Real(Id(g.b)), Real(g.hingeA), Real(g.hingeB), Real(1)});
        // Holds only while no joint was made earlier in the test, so call GearedPair before making
        // others.
        EXPECT_EQ(g.gear, 3);
        return g;
    }
    static std::string ErrorOf(const std::function<void()>& code) {
        return CaptureScriptError(code).value_or("<none>");
    }
};

TEST_F(PhysicsJointsTest, IdsRunFromOneAndTheRevoluteReadsItsLimitsInDegreesAndItsAngleInRadians) {
    CInstance* a = Body(100, 100, 0);
    CInstance* b = Body(110, 100);
    CInstance* c = Body(120, 100);
    EXPECT_EQ(Revolute(a, b), 1);
    EXPECT_EQ(Distance(b, c), 2);
    const double joint = Revolute(b, c, -30, 60);
    EXPECT_EQ(joint, 3);
    // Limits go in and come back in degrees, whereas code 8 below gives the angle in radians.
    EXPECT_NEAR(Get(1, 19), -45, 1e-4);
    EXPECT_NEAR(Get(1, 20), 45, 1e-4);
    EXPECT_EQ(Get(1, 21), 1);
    EXPECT_EQ(Get(1, 13), 0) << "a prismatic code on a revolute joint";
    // Body a is static at angle 0, so turning b by 30 degrees makes the joint's angle 30 * pi /
    // 180, about 0.524.
    b->m_pPhysicsObject->SetAngle(30); // the body's angle, degrees
    EXPECT_NEAR(Get(1, 8), 30 * kPi / 180, 1e-4);
    EXPECT_NEAR(Get(1, 0), 100, 1e-3) << "anchors in room units";
    EXPECT_EQ(JointTable_Count(), 3);
}

TEST_F(PhysicsJointsTest, ADistanceLengthIsSetInMetresAndReadInRoomUnits) {
    CInstance* a = Body(100, 100, 0);
    CInstance* b = Body(200, 100);
    const double joint = Distance(a, b);
    EXPECT_NEAR(Get(joint, 15), 100, 1e-3);
    // Writing takes metres and reading gives room units: 50 m / 0.1 reads as 500. A value that was
    // read must be scaled before it is written back, or the joint grows tenfold.
    Set(joint, 15, 50);
    EXPECT_NEAR(Get(joint, 15), 500, 1e-2);
    // The new length takes effect through the solver, which needs steps to push b from 100 units
    // away out to 500.
    Frames(120);
    EXPECT_NEAR(Apart(a, b), 500, 1.0) << "a rigid joint holds the new length";
}

TEST_F(PhysicsJointsTest, ADistanceJointWithASpringReadsItBackAndStretches) {
    World()->SetGravity(0, 10);
    CInstance* anchor = Body(100, 100, 0);
    CInstance* ball = Body(100, 150);
    const double joint = Distance(anchor, ball);
    // Code 18 is the spring's frequency and 17 its damping ratio. Both are read back before the
    // frequency is lowered for the visible stretch.
    Set(joint, 18, 4);
    Set(joint, 17, 0.5);
    EXPECT_FLOAT_EQ(Get(joint, 18), 4);
    EXPECT_FLOAT_EQ(Get(joint, 17), 0.5);
    Set(joint, 18, 0.5); // soft enough to see: 1 kg on about 10 N/m
    // The ball swings about its resting point, so the largest distance over the frames is kept,
    // not the last one. A stiffness near 10 N/m under a 10 N weight gives about 1 m, or 10 units:
    // from 50 to a rest near 60. The bounds of 55 and 80 leave room for overshoot.
    float longest = 0;
    for (int32_t i = 0; i < 60; ++i) {
        Frames(1);
        longest = std::max(longest, Apart(anchor, ball));
    }
    EXPECT_GT(longest, 55.0f) << "the spring gives under gravity";
    EXPECT_LT(longest, 80.0f);
}

TEST_F(PhysicsJointsTest, ARopeKeepsItsBodiesAtMostItsLengthApart) {
    World()->SetGravity(0, 10);
    CInstance* anchor = Body(100, 100, 0);
    // The ball starts level with the anchor and 30 units away, on a rope of 50. It falls freely
    // until it is 40 units lower, since 30 and 40 make a distance of 50, and only then does the
    // rope pull.
    CInstance* ball = Body(130, 100);
    const double rope =
        CallReal("physics_joint_rope_create", {Real(Id(anchor)), Real(Id(ball)), Real(100), Real(100),
                                               Real(130), Real(100), Real(50), Real(0)});
    ASSERT_EQ(rope, 1);
    EXPECT_NEAR(Get(rope, 22), 50, 1e-3);
    EXPECT_EQ(Get(rope, 15), 0) << "a rope is not a distance joint to scripts";
    float longest = 0;
    for (int32_t i = 0; i < 180; ++i) {
        Frames(1);
        longest = std::max(longest, Apart(anchor, ball));
    }
    // Half a unit of slack, 0.05 m, allows for the solver stretching the rope a little when it
    // goes taut.
    EXPECT_LE(longest, 50.5f);
    EXPECT_GT(longest, 45.0f) << "it fell until the rope held it";
}

TEST_F(PhysicsJointsTest, AWeldMadeWithAReferenceAngleHoldsItsBodiesThatFarApart) {
    CInstance* a = Body(100, 100, 0);
    CInstance* b = Body(110, 100);
    const double weld = CallReal("physics_joint_weld_create", {Real(Id(a)), Real(Id(b)), Real(105), Real(100),
                                                               Real(90), Real(0), Real(0), Real(0)});
    ASSERT_EQ(weld, 1);
    // The reference angle was given as 90 degrees and reads back in radians, already before the
    // first step.
    EXPECT_NEAR(Get(weld, 8), kPi / 2, 1e-5);
    Frames(120);
    // Both bodies start at angle 0 and a is static, so the weld has to turn b by the whole 90
    // degrees. The engine body's own angle is in radians, and 0.02 is a little over one degree.
    EXPECT_NEAR(b->m_pPhysicsObject->m_pBody->GetAngle(), kPi / 2, 0.02);
}

TEST_F(PhysicsJointsTest, AGearNeedsTwoRevoluteOrPrismaticJoints) {
    CInstance* ground = Body(100, 100, 0);
    CInstance* a = Body(150, 100);
    CInstance* b = Body(200, 100);
    const double hinge = Revolute(ground, a);
    // A distance joint exists but cannot drive a gear, so the gear call gives -1 without a script
    // error. An id that is not in the table, such as 99 below, raises one.
    const double rod = Distance(ground, b);
    EXPECT_EQ(
        CallReal("physics_joint_gear_create", {Real(Id(a)), Real(Id(b)), Real(hinge), Real(rod), Real(1)}),
        -1);
    EXPECT_EQ(JointTable_Count(), 2) << "nothing made";
    const double hinge2 = Revolute(ground, b);
    const double gear =
        CallReal("physics_joint_gear_create", {Real(Id(a)), Real(Id(b)), Real(hinge), Real(hinge2), Real(2)});
    // The refused gear used up no id: hinge is 1, rod 2, hinge2 3 and this gear 4.
    EXPECT_EQ(gear, 4);
    EXPECT_EQ(
        ErrorOf([&] {
            Call("physics_joint_gear_create", {Real(Id(a)), Real(Id(b)), Real(hinge), Real(99), Real(1)});
        }),
        "A joint does not exist");
}

TEST_F(PhysicsJointsTest, OtherAsTheFirstInstanceJoinsTheOtherInstance) {
    CInstance* self = Body(100, 100);
    CInstance* other = Body(150, 100);
    CInstance* third = Body(200, 100);
    std::vector<RValue> args = {Real(-2), Real(Id(third)), Real(150), Real(100), Real(0), Real(0),
                                Real(0),  Real(0),         Real(0),   Real(0),   Real(0)};
    RValue result;
    // Called directly because the test must supply both self and other, and -2 stands for the
    // other instance.
    function_physics_joint::F_JointRevoluteCreate(result, self, other, int32_t(args.size()), args.data());
    ASSERT_EQ(result.val, 1);
    const PhysicsJointRecord* record = JointTable_Find(1);
    ASSERT_NE(record, nullptr);
    // The joint sits at the other's body: its anchor is there, not at self.
    EXPECT_NEAR(Get(1, 0), 150, 1e-3);
    // This shows which body was joined. Had -2 been taken as self, the joint would link self and
    // third and would outlive the other's body.
    delete other->m_pPhysicsObject;
    other->m_pPhysicsObject = nullptr;
    EXPECT_EQ(JointTable_Find(1), nullptr) << "it went with the other's body";
}

TEST_F(PhysicsJointsTest, DestroyingABodyTakesItsJointsAndTheGearsUsingThem) {
    const Geared g = GearedPair();
    const double rod = Distance(g.a, g.b);
    Frames(2);
    // Takes hinge 1 and rod 4, which are attached to a, and gear 3, which holds hinge 1. Only b's
    // hinge, joint 2, remains.
    delete g.a->m_pPhysicsObject; // the instance's end
    // The instance outlives its physics object, so its pointer is cleared by hand after the
    // delete.
    g.a->m_pPhysicsObject = nullptr;
    EXPECT_EQ(JointTable_Count(), 1);
    EXPECT_NE(JointTable_Find(int32_t(g.hingeB)), nullptr);
    for (double gone : {g.hingeA, g.gear, rod})
        EXPECT_EQ(ErrorOf([&] { Get(gone, 0); }), "A joint does not exist") << gone;
    Frames(2);
}

TEST_F(PhysicsJointsTest, DeletingAJointAGearUsesDeletesTheGearFirst) {
    const Geared g = GearedPair();
    // The gear refers to this hinge and must not outlast it, so one call removes two joints and
    // leaves b's hinge alone.
    Call("physics_joint_delete", {Real(g.hingeA)});
    EXPECT_EQ(JointTable_Find(int32_t(g.gear)), nullptr);
    EXPECT_EQ(JointTable_Find(int32_t(g.hingeA)), nullptr);
    EXPECT_EQ(JointTable_Count(), 1);
    Frames(2);
    Call("physics_joint_delete", {Real(g.hingeA)}); // unknown now: nothing happens
    EXPECT_EQ(JointTable_Count(), 1);
}

TEST_F(PhysicsJointsTest, EndingTheWorldWithJointsAndGearsAliveFreesThemAll) {
    const Geared g = GearedPair();
    Distance(g.a, g.b);
    Frames(2);
    World()->Destroy();
    EXPECT_EQ(JointTable_Count(), 0);
    // Ending the world also clears the instances' pointers, unlike deleting one physics object
    // directly.
    EXPECT_EQ(g.a->m_pPhysicsObject, nullptr);
}

TEST_F(PhysicsJointsTest, MissingInstancesBodiesAndJointsAreReported) {
    CInstance* a = Body(100, 100);
    CInstance* bodiless = Add(200, 200);
    // Object 7 exists but has no instances, so passing 7 fails the lookup just as an unknown
    // instance id does.
    m_world->AddObject(7, "obj_empty");
    // Messages are compared in full. The rope's begins with physics_rope_distance_create, which
    // differs from the builtin's name.
    const struct {
        const char* name;
        std::vector<double> args;
        const char* message;
    } cases[] = {
        {"physics_joint_distance_create", {Id(a), 123456, 0, 0, 0, 0, 0}, "Unable to find instance: 123456"},
        {"physics_joint_distance_create", {7, Id(a), 0, 0, 0, 0, 0}, "Unable to find instance: 7"},
        {"physics_joint_distance_create",
         {Id(a), Id(bodiless), 0, 0, 0, 0, 0},
         "physics_joint_distance_create: An instance does not have an associated physics representation"},
        {"physics_joint_rope_create",
         {Id(a), Id(bodiless), 0, 0, 0, 0, 5, 0},
         "physics_rope_distance_create: An instance does not have an associated physics representation"},
        {"physics_joint_friction_create",
         {Id(bodiless), Id(a), 0, 0, 1, 1, 0},
         "physics_joint_friction_create: An instance does not have an associated physics representation"},
        {"physics_joint_get_value", {42, 0}, "A joint does not exist"},
        {"physics_joint_set_value", {42, 7, 1}, "A joint does not exist"},
        {"physics_joint_enable_motor", {42, 1}, "A joint does not exist"},
    };
    for (const auto& c : cases) {
        std::vector<RValue> args;
        for (double v : c.args) args.push_back(Real(v));
        double result = 0;
        EXPECT_EQ(ErrorOf([&] { result = CallReal(c.name, args); }), c.message) << c.name;
    }
    EXPECT_EQ(JointTable_Count(), 0);
    World()->Destroy();
    delete m_world->m_room.m_pPhysicsWorld;
    m_world->m_room.m_pPhysicsWorld = nullptr;
    // The check for a world comes before the lookup of the joint: with a world, deleting an
    // unknown id does nothing, but here it raises an error.
    EXPECT_EQ(ErrorOf([&] { Call("physics_joint_delete", {Real(1)}); }),
              "The current room does not have a physics world representation");
}

// Each of these would stop the process inside the engine; it is refused and the process lives.
TEST_F(PhysicsJointsTest, ValuesTheEngineCannotTakeAreRefusedBeforeIt) {
    CInstance* ground = Body(100, 100, 0);
    CInstance* a = Body(150, 100);
    const double hinge = Revolute(ground, a, -30, 30);
    const double friction =
        CallReal("physics_joint_friction_create",
                 {Real(Id(ground)), Real(Id(a)), Real(100), Real(100), Real(2), Real(3), Real(0)});
    ASSERT_EQ(friction, 2);
    for (bool debug : {false, true}) {
        // With debug off a refusal is silent; with it on the same refusal raises a script error.
        // Each case runs in both modes.
        g_PhysicsDebug = debug;
        const struct {
            const char* what;
            std::function<void()> call;
        } cases[] = {
            {"pulley ratio 0",
             [&] {
                 EXPECT_EQ(CallReal("physics_joint_pulley_create",
                                    {Real(Id(ground)), Real(Id(a)), Real(100), Real(0), Real(150), Real(0),
                                     Real(0), Real(0), Real(0), Real(0), Real(0), Real(0)}),
                           -1);
             }},
            {"lower above upper", [&] { Set(hinge, 19, 40); }},
            {"upper below lower", [&] { Set(hinge, 20, -40); }},
            {"negative torque", [&] { Set(friction, 23, -1); }},
            {"negative force", [&] { Set(friction, 24, -1); }},
            {"not finite", [&] { Set(hinge, 7, NAN); }},
            {"not finite anchor",
             [&] {
                 EXPECT_EQ(
                     CallReal("physics_joint_distance_create", {Real(Id(ground)), Real(Id(a)), Real(INFINITY),
                                                                Real(0), Real(0), Real(0), Real(0)}),
                     -1);
             }},
            {"one body twice", [&] { EXPECT_EQ(Revolute(a, a), -1); }},
        };
        for (const auto& c : cases) {
            const auto error = CaptureScriptError(c.call);
            // The two must match: an error when debug is on, none when it is off.
            EXPECT_EQ(error.has_value(), debug) << c.what;
        }
    }
    // The rejected writes left the old values alone: 40 did not replace the lower limit of -30,
    // nor -40 the upper limit of 30.
    EXPECT_NEAR(Get(hinge, 19), -30, 1e-4);
    EXPECT_NEAR(Get(hinge, 20), 30, 1e-4);
    // The friction joint was made with force 2 and then torque 3, while the codes run the other
    // way: 23 is torque and 24 is force.
    EXPECT_FLOAT_EQ(Get(friction, 23), 3);
    EXPECT_FLOAT_EQ(Get(friction, 24), 2);
    EXPECT_EQ(JointTable_Count(), 2);
    Frames(2);
}

TEST_F(PhysicsJointsTest, EveryKindIsMadeAndAnswersItsOwnCodes) {
    CInstance* ground = Body(100, 100, 0);
    CInstance* a = Body(150, 100);
    // Each row checks one code, so the wheel appears twice, for its motor torque of 7 and its
    // frequency of 3. The pulley's 50 is the distance from ground at (100, 100) to its pulley
    // point at (100, 50).
    const struct {
        const char* name;
        std::vector<double> args; // after the two instances
        int32_t code;
        double value;
    } cases[] = {
        {"physics_joint_prismatic_create", {150, 100, 1, 0, -10, 10, 1, 5, 2, 1, 0}, 14, 5},
        {"physics_joint_pulley_create", {100, 50, 150, 50, 0, 0, 0, 0, 1, 0}, 15, 50},
        {"physics_joint_wheel_create", {150, 100, 0, 1, 1, 7, 2, 3, 0.25, 0}, 10, 7},
        {"physics_joint_wheel_create", {150, 100, 0, 1, 1, 7, 2, 3, 0.25, 0}, 18, 3},
        {"physics_joint_friction_create", {150, 100, 4, 6, 0}, 23, 6},
    };
    for (const auto& c : cases) {
        std::vector<RValue> args = {Real(Id(ground)), Real(Id(a))};
        for (double v : c.args) args.push_back(Real(v));
        const double joint = CallReal(c.name, args);
        ASSERT_GT(joint, 0) << c.name;
        EXPECT_NEAR(Get(joint, c.code), c.value, 1e-3) << c.name << " code " << c.code;
        // Called for kinds without a motor too, such as the pulley and friction joints, which have
        // to accept it without an error.
        Call("physics_joint_enable_motor", {Real(joint), Real(0)});
        Frames(1);
        Call("physics_joint_delete", {Real(joint)});
    }
    EXPECT_EQ(JointTable_Count(), 0);
}

} // namespace physics_joints_test
