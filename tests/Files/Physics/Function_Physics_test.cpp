// The physics builtins: world settings, fixture templates, binding and the forces, mass and material
// of self's body, with their reports when the room, world, fixture or body is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room.h"
#include "support/BuiltinCall.h"
#include "support/PhysicsRoom.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace function_physics_test {

class PhysicsBuiltinsTest : public PhysicsRoomTest {
protected:
    // A 10 x 10 px box of that density bound to the instance through the builtins (scale 0.1: 1 m²).
    int32_t BindBox(CInstance* instance, double density) {
        const double f = CallReal("physics_fixture_create", {});
        Call("physics_fixture_set_box_shape", {Real(f), Real(5), Real(5)});
        Call("physics_fixture_set_density", {Real(f), Real(density)});
        // Target -1 is the calling instance, which is why the instance is handed over as self.
        return int32_t(CallReal("physics_fixture_bind", {Real(f), Real(-1)}, instance));
    }
    static std::string ErrorOf(const std::function<void()>& code) {
        const auto error = CaptureScriptError(code);
        return error.has_value() ? *error : std::string("<none>");
    }
};

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// Each row takes away one thing the builtin depends on, checks the report, and then checks that
// the template, the instance and any world are as they were.
TEST_F(PhysicsBuiltinsTest, MissingRoomWorldFixtureOrBodyIsReportedAndChangesNothing) {
    CInstance* bodiless = Add(10, 10);
    const struct {
        const char* what;
        bool room, world;
        const char* name;
        std::vector<double> args;
        const char* message;
        // The results on failure differ between builtins: a bind, a friction read and a fixture
        // removal answer -1, while physics_set_density answers 0.
        double result; // NaN: none checked
    } cases[] = {
        {"gravity without a room",
         false,
         false,
         "physics_world_gravity",
         {0, 1},
         "No room is available to create a physics world for",
         NAN},
        {"create without a room",
         false,
         false,
         "physics_world_create",
         {0.1},
         "No room is available to create a physics world for",
         NAN},
        {"gravity without a world",
         true,
         false,
         "physics_world_gravity",
         {0, 1},
         "The current room does not have a physics world representation",
         NAN},
        {"update speed without a world",
         true,
         false,
         "physics_world_update_speed",
         {30},
         "The current room does not have a physics world representation",
         NAN},
        {"iterations without a world",
         true,
         false,
         "physics_world_update_iterations",
         {3},
         "The current room does not have a physics world representation",
         NAN},
        {"pause without a world",
         true,
         false,
         "physics_pause_enable",
         {1},
         "physics_pause_enable() The current room does not have a physics world representation",
         NAN},
        {"pause without a room",
         false,
         false,
         "physics_pause_enable",
         {1},
         "physics_pause_enable() The current room does not have a physics world representation",
         NAN},
        {"unknown fixture",
         true,
         true,
         "physics_fixture_set_density",
         {99, 1},
         "The physics fixture does not exist",
         NAN},
        {"bind an unknown fixture",
         true,
         true,
         "physics_fixture_bind",
         {99, -1},
         "The physics fixture does not exist",
         -1},
        {"shape without a world",
         true,
         false,
         "physics_fixture_set_circle_shape",
         {1, 5},
         "The current room does not have a physics world representation",
         NAN},
        {"point without a world",
         true,
         false,
         "physics_fixture_add_point",
         {1, 5, 5},
         "The current room does not have a physics world representation",
         NAN},
        {"bind without a world",
         true,
         false,
         "physics_fixture_bind",
         {1, -1},
         "Cannot bind a fixture if no physics world exists for the current room",
         -1},
        {"force without a body",
         true,
         true,
         "physics_apply_force",
         {0, 0, 1, 1},
         "The instance does not have an associated physics representation",
         NAN},
        {"torque without a body",
         true,
         true,
         "physics_apply_torque",
         {1},
         "The instance does not have an associated physics representation",
         NAN},
        {"friction without a body",
         true,
         true,
         "physics_get_friction",
         {0},
         "The instance does not have an associated physics representation",
         -1},
        {"set density without a body",
         true,
         true,
         "physics_set_density",
         {0, 1},
         "The instance does not have an associated physics representation",
         0},
        {"remove without a world",
         true,
         false,
         "physics_remove_fixture",
         {-1, 0},
         "The current room does not have a physics world representation",
         -1},
    };
    for (const auto& c : cases) {
        // Ids start again at 1 once the templates are freed. The rows rely on that: 1 names the
        // template created on the next line, and 99 names none.
        PhysicsFixture_FreeAll();
        PhysicsFixture* fixture = PhysicsFixture_Create(); // id 1
        CurrentRoom = c.room ? &m_world->m_room : nullptr;
        if (c.world)
            MakeWorld(60, 0.1f);
        else {
            // A world made by an earlier row would still be attached to the room, so it is deleted
            // and the pointer cleared. Deleting null does nothing, so rows that follow each other
            // without a world are fine.
            delete m_world->m_room.m_pPhysicsWorld;
            m_world->m_room.m_pPhysicsWorld = nullptr;
        }
        std::vector<RValue> args;
        for (double a : c.args) args.push_back(Real(a));
        const std::string error = ErrorOf([&] { Call(c.name, args, bodiless); });
        EXPECT_TRUE(Contains(error, c.message)) << c.what << ": " << error;
        if (!std::isnan(c.result)) {
            ScopedSuppressErrors suppressed; // the builtin goes on to its result after the report
            // The call is made a second time because ErrorOf passes on only the report and not the
            // result. The builtin therefore has to be harmless to repeat when it fails.
            EXPECT_EQ(TakeReal(Call(c.name, args, bodiless)), c.result) << c.what;
        }
        // The template is still as created. A setter that stored its value before checking for the
        // world or the fixture would show up here.
        EXPECT_EQ(fixture->density, 0.0f) << c.what;
        EXPECT_EQ(fixture->shape, PHYSICS_SHAPE_NONE) << c.what;
        EXPECT_EQ(bodiless->m_pPhysicsObject, nullptr) << c.what;
        if (c.world) {
            // A gravity of 10 downwards is what the new world starts with, so a refused call has
            // left it alone.
            EXPECT_EQ(World()->GetGravity().y, 10.0f) << c.what;
            EXPECT_EQ(World()->BodyCount(), 0) << c.what;
        }
    }
    // CurrentRoom is a global that some rows set to null; it is put back here so that the state
    // left behind does not depend on which row comes last.
    CurrentRoom = &m_world->m_room;
}

TEST_F(PhysicsBuiltinsTest, TheWorldSettingsReachTheWorld) {
    MakeWorld(60, 0.1f);
    Call("physics_world_gravity", {Real(1.5), Real(-2)});
    // The speed is stored as a whole number and the fraction is cut off, not rounded: 120.7
    // becomes 120.
    Call("physics_world_update_speed", {Real(120.7)});
    Call("physics_world_update_iterations", {Real(3)});
    Call("physics_pause_enable", {Real(1)});
    EXPECT_EQ(World()->GetGravity().x, 1.5f);
    EXPECT_EQ(World()->GetGravity().y, -2.0f);
    EXPECT_EQ(World()->m_updateSpeed, 120);
    EXPECT_EQ(World()->m_iterations, 3);
    EXPECT_TRUE(World()->m_paused);
}

// The second call works on the world that is already there: it changes the scale, but must not
// replace the object, or bodies bound to it would be lost.
TEST_F(PhysicsBuiltinsTest, CreatingAWorldTwiceKeepsItsBodiesAndChangesScaleAndSpeed) {
    EXPECT_EQ(World(), nullptr);
    Call("physics_world_create", {Real(0.1)});
    PhysicsWorld* first = World();
    ASSERT_NE(first, nullptr);
    // Set to a value of the test's own, so that a second create that reset the iterations would be
    // noticed.
    first->m_iterations = 4;
    CInstance* instance = Add(100, 100);
    ASSERT_EQ(BindBox(instance, 1), 0);
    // Kept as a copy in metres, 100 px x 0.1 = 10 m. Bodies are not moved when the scale changes,
    // so the same 10 m stand for 20 px at scale 0.5.
    const PhysicsVec2 metres = instance->m_pPhysicsObject->m_pBody->GetPosition();
    Call("physics_world_create", {Real(0.5)});
    EXPECT_EQ(World(), first);
    EXPECT_EQ(first->m_scale, 0.5f);
    EXPECT_EQ(first->m_iterations, 4);
    EXPECT_EQ(first->BodyCount(), 1);
    EXPECT_EQ(instance->m_pPhysicsObject->m_pBody->GetPosition().x, metres.x);
}

TEST_F(PhysicsBuiltinsTest, AScaleThatIsNotAboveZeroIsRefused) {
    // NaN fails every ordered comparison, so a check written as scale <= 0 would let it through.
    // Infinity is above zero and still has to be refused.
    for (double scale : {0.0, -0.1, double(NAN), double(INFINITY)}) {
        EXPECT_TRUE(
            Contains(ErrorOf([&] { Call("physics_world_create", {Real(scale)}); }), "physics_world_create"))
            << scale;
        EXPECT_EQ(World(), nullptr) << scale;
    }
    MakeWorld(60, 0.1f);
    // With a world present a refused scale must leave the old one in place. ErrorOf is used here
    // only to catch the report; its text was checked in the loop.
    ErrorOf([&] { Call("physics_world_create", {Real(0)}); });
    EXPECT_EQ(World()->m_scale, 0.1f);
}

TEST_F(PhysicsBuiltinsTest, FixtureSettingsAreStoredAsTheBuiltinsSay) {
    MakeWorld(60, 0.1f);
    const double id = CallReal("physics_fixture_create", {});
    EXPECT_EQ(id, 1.0);
    // A negative friction is stored as 0.
    Call("physics_fixture_set_friction", {Real(id), Real(-1)});
    // The group keeps only the low 16 bits: 65537 is 65536 + 1, so 1 is stored.
    Call("physics_fixture_set_collision_group", {Real(id), Real(65537)});
    Call("physics_fixture_set_restitution", {Real(id), Real(0.5)});
    Call("physics_fixture_set_sensor", {Real(id), Real(1)});
    Call("physics_fixture_set_awake", {Real(id), Real(0)});
    Call("physics_fixture_set_kinematic", {Real(id)});
    Call("physics_fixture_set_linear_damping", {Real(id), Real(0.25)});
    Call("physics_fixture_set_angular_damping", {Real(id), Real(0.75)});
    // Lengths are converted to metres when they are set, so 20 px at scale 0.1 are stored as a
    // radius of 2.
    Call("physics_fixture_set_circle_shape", {Real(id), Real(20)});
    const PhysicsFixture* f = PhysicsFixture_Find(1);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->friction, 0.0f);
    EXPECT_EQ(f->groupIndex, 1);
    EXPECT_EQ(f->restitution, 0.5f);
    EXPECT_TRUE(f->sensor);
    EXPECT_FALSE(f->awake);
    EXPECT_TRUE(f->kinematic);
    EXPECT_EQ(f->linearDamping, 0.25f);
    EXPECT_EQ(f->angularDamping, 0.75f);
    EXPECT_EQ(f->shape, PHYSICS_SHAPE_CIRCLE);
    EXPECT_FLOAT_EQ(f->radius, 2.0f);
    Call("physics_fixture_delete", {Real(id)});
    EXPECT_EQ(PhysicsFixture_Find(1), nullptr);
    // Deleting a template that is already gone is not an error, unlike setting a value on one.
    EXPECT_EQ(ErrorOf([&] { Call("physics_fixture_delete", {Real(id)}); }), "<none>");
}

// Density 0 on the first bind makes a static body, a density above 0 a dynamic one. The second
// bind adds its fixture, with id 1, but leaves the type alone, so the order of binds matters to a
// script.
TEST_F(PhysicsBuiltinsTest, TheFirstFixtureFixesTheBodyType) {
    MakeWorld(60, 0.1f);
    const struct {
        double first, second;
        int32_t type;
    } cases[] = {{0, 1, PHYSICS_BODY_STATIC}, {1, 0, PHYSICS_BODY_DYNAMIC}};
    for (const auto& c : cases) {
        // A new instance for each row, since the type is settled by the first fixture bound to a
        // body.
        CInstance* instance = Add(100, 100);
        EXPECT_EQ(BindBox(instance, c.first), 0);
        EXPECT_EQ(BindBox(instance, c.second), 1);
        EXPECT_EQ(instance->m_pPhysicsObject->m_pBody->GetType(), c.type) << c.first << " then " << c.second;
    }
}

TEST_F(PhysicsBuiltinsTest, ABindOffsetIsTurnedByTheInstancesAngle) {
    MakeWorld(60, 0.1f);
    CInstance* instance = Add(100, 100);
    // The angle has to be set before the bind, as that is when the body is created and the offset
    // turned.
    instance->m_imageAngle = 90.0f;
    const double f = CallReal("physics_fixture_create", {});
    Call("physics_fixture_set_circle_shape", {Real(f), Real(2)});
    EXPECT_EQ(CallReal("physics_fixture_bind_ext", {Real(f), Real(-1), Real(10), Real(0)}, instance), 0.0);
    PhysicsFixtureInfo info;
    ASSERT_TRUE(PhysicsBody_DescribeFixture(instance->m_pPhysicsObject, 0, &info));
    // The offset of 10 px is 1 m along x. Turned by the body's angle of -90 degrees, (1, 0)
    // becomes (0, -1).
    EXPECT_NEAR(info.pieces[0][0].x, 0.0f, 1e-5f);
    EXPECT_NEAR(info.pieces[0][0].y, -1.0f, 1e-5f);
    const PhysicsVec2 origin = instance->m_pPhysicsObject->m_pBody->GetPosition();
    // The offset moves only the fixture: the body's origin stays at the instance, 100 px x 0.1 =
    // 10 m on both axes.
    EXPECT_NEAR(origin.x, 10.0f, 1e-5f);
    EXPECT_NEAR(origin.y, 10.0f, 1e-5f);
    // image_angle = -body angle.
    EXPECT_NEAR(instance->m_pPhysicsObject->m_pBody->GetAngle(), -3.14159265f / 2.0f, 1e-6f);
}

TEST_F(PhysicsBuiltinsTest, BindTargetsSkipGoneInstancesAndAnswerTheLastId) {
    MakeWorld(60, 0.1f);
    CInstance* live = Add(10, 10);
    CInstance* gone = Add(20, 20);
    // The instance is only flagged here and still belongs to object 0, so the bind has to check
    // the flag to pass over it.
    gone->m_instanceFlags |= INSTANCE_FLAG_DELETED;
    const double f = CallReal("physics_fixture_create", {});
    Call("physics_fixture_set_circle_shape", {Real(f), Real(2)});
    EXPECT_EQ(CallReal("physics_fixture_bind", {Real(f), Real(0)}, live), 0.0); // object 0: both
    EXPECT_NE(live->m_pPhysicsObject, nullptr);
    EXPECT_EQ(gone->m_pPhysicsObject, nullptr);
    // Self stands for other: -2 binds to self.
    EXPECT_EQ(CallReal("physics_fixture_bind", {Real(f), Real(-2)}, live), 1.0);
    // No instance matches this target, so nothing is bound and the answer is -1, a value no
    // fixture id takes.
    EXPECT_EQ(CallReal("physics_fixture_bind", {Real(f), Real(123456)}, live), -1.0);
}

TEST_F(PhysicsBuiltinsTest, AVelocityOnAStaticBodyMakesItKinematic) {
    MakeWorld(60, 0.1f);
    CInstance* instance = Add(100, 100);
    // Density 0 gives the static body this test starts from.
    ASSERT_EQ(BindBox(instance, 0), 0);
    ASSERT_EQ(instance->m_pPhysicsObject->m_pBody->GetType(), PHYSICS_BODY_STATIC);
    // The change of type and the velocity belong together: the body becomes kinematic, which moves
    // by its velocity but does not respond to forces, and the 0.5 is kept.
    instance->m_pPhysicsObject->SetLinearVelocity(0.5f, 0.0f); // what phy_linear_velocity_x 5 writes
    EXPECT_EQ(instance->m_pPhysicsObject->m_pBody->GetType(), PHYSICS_BODY_KINEMATIC);
    EXPECT_EQ(instance->m_pPhysicsObject->m_pBody->GetLinearVelocity().x, 0.5f);
}

TEST_F(PhysicsBuiltinsTest, AForceOnAKinematicBodyChangesNothing) {
    MakeWorld(60, 0.1f);
    CInstance* instance = Add(100, 100);
    const double f = CallReal("physics_fixture_create", {});
    Call("physics_fixture_set_box_shape", {Real(f), Real(5), Real(5)});
    Call("physics_fixture_set_kinematic", {Real(f)});
    ASSERT_EQ(CallReal("physics_fixture_bind", {Real(f), Real(-1)}, instance), 0.0);
    PhysicsBody* body = instance->m_pPhysicsObject->m_pBody;
    ASSERT_EQ(body->GetType(), PHYSICS_BODY_KINEMATIC);
    // Put to sleep first, so that a force or impulse that merely woke the body would be seen in
    // the flag even if nothing moved.
    body->SetAwake(false);
    Call("physics_apply_force", {Real(100), Real(100), Real(50), Real(0)}, instance);
    Call("physics_apply_impulse", {Real(100), Real(100), Real(50), Real(0)}, instance);
    // One step gives a stored force the chance to act; without it the checks below could pass
    // although the force had been accepted.
    World()->Update(60, false);
    EXPECT_EQ(body->GetFlags() & PHYSICS_BODY_AWAKE, 0u);
    EXPECT_EQ(body->GetLinearVelocity().x, 0.0f);
    EXPECT_EQ(instance->m_x, 100.0f);
}

// An impulse divided by the mass is the change of velocity: -10 on 1 kg gives -10 m/s at once,
// without a step. The point (100, 100) is the instance's position in px and the box's centre, so
// there is no lever arm and no spin.
TEST_F(PhysicsBuiltinsTest, AnImpulseAtTheCentreOfAOneKilogramBodySetsItsVelocity) {
    MakeWorld(60, 0.1f);
    World()->SetGravity(0, 0);
    CInstance* instance = Add(100, 100);
    ASSERT_EQ(BindBox(instance, 1), 0);
    EXPECT_NEAR(instance->m_pPhysicsObject->m_pBody->GetMass(), 1.0f, 1e-6f);
    Call("physics_apply_impulse", {Real(100), Real(100), Real(0), Real(-10)}, instance);
    EXPECT_NEAR(instance->m_pPhysicsObject->m_pBody->GetLinearVelocity().y, -10.0f, 1e-5f);
    EXPECT_EQ(instance->m_pPhysicsObject->m_pBody->GetAngularVelocity(), 0.0f);
    // Off the centre it turns the body too; a local force is turned with the body.
    Call("physics_apply_local_impulse", {Real(5), Real(0), Real(0), Real(1)}, instance);
    // The point is 5 px = 0.5 m to the right of the centre and the impulse of 1 is along y, so the
    // lever arm gives an angular impulse of +0.5.
    EXPECT_GT(instance->m_pPhysicsObject->m_pBody->GetAngularVelocity(), 0.0f);
    Call("physics_apply_torque", {Real(1)}, instance);
    Call("physics_apply_angular_impulse", {Real(1)}, instance);
    // This replaces the mass worked out from the fixture's density, 1 before and 2 after, and
    // takes the inertia as the last argument.
    Call("physics_mass_properties", {Real(2), Real(0), Real(0), Real(1)}, instance);
    EXPECT_EQ(instance->m_pPhysicsObject->m_pBody->GetMass(), 2.0f);
}

TEST_F(PhysicsBuiltinsTest, MaterialsReadAndWriteTheBoundFixture) {
    MakeWorld(60, 0.1f);
    CInstance* instance = Add(100, 100);
    ASSERT_EQ(BindBox(instance, 1), 0);
    // The template never set a friction, so this is the default of 0.2. It is compared with a
    // tolerance because 0.2 stored as a float is not the double 0.2.
    EXPECT_NEAR(CallReal("physics_get_friction", {Real(0)}, instance), 0.2, 1e-6);
    EXPECT_EQ(CallReal("physics_get_friction", {Real(7)}, instance), 0.0); // never bound
    // As with the template's setter, a negative friction ends up as 0, which the next read
    // confirms.
    EXPECT_EQ(CallReal("physics_set_friction", {Real(0), Real(-3)}, instance), 0.0);
    EXPECT_EQ(CallReal("physics_get_friction", {Real(0)}, instance), 0.0);
    CallReal("physics_set_restitution", {Real(0), Real(0.5)}, instance);
    EXPECT_EQ(CallReal("physics_get_restitution", {Real(0)}, instance), 0.5);
    // Changing the density of a bound fixture also updates the body's mass: 3 over 1 m² gives 3
    // kg.
    CallReal("physics_set_density", {Real(0), Real(3)}, instance);
    EXPECT_EQ(CallReal("physics_get_density", {Real(0)}, instance), 3.0);
    EXPECT_NEAR(instance->m_pPhysicsObject->m_pBody->GetMass(), 3.0f, 1e-5f);
}

TEST_F(PhysicsBuiltinsTest, ABodyWithEveryFixtureRemovedStillSyncs) {
    MakeWorld(60, 0.1f);
    CInstance* instance = Add(100, 100);
    ASSERT_EQ(BindBox(instance, 1), 0);
    // The velocity is set while the fixture is still there, so the later step shows that removing
    // it leaves the motion alone.
    instance->m_pPhysicsObject->SetLinearVelocity(6.0f, 0.0f);
    // The answer changes from 1 to 0 once the fixture with id 0 is gone, so a repeated removal is
    // harmless.
    EXPECT_EQ(CallReal("physics_remove_fixture", {Real(-1), Real(0)}, instance), 1.0);
    EXPECT_EQ(CallReal("physics_remove_fixture", {Real(-1), Real(0)}, instance), 0.0);
    World()->SetGravity(0, 0);
    // A body without fixtures must still be stepped and its position written back to the instance
    // in px.
    World()->Update(60, false);
    EXPECT_NEAR(instance->m_x, 101.0f, 1e-3f); // 6 m/s for 1/60 s at 0.1 m per px
}

// Values that are not finite never reach the engine: each is refused, nothing changes and the
// process lives (the engine would end it).
TEST_F(PhysicsBuiltinsTest, ValuesThatAreNotFiniteAreRefused) {
    MakeWorld(60, 0.1f);
    CInstance* instance = Add(100, 100);
    ASSERT_EQ(BindBox(instance, 1), 0);
    PhysicsBody* body = instance->m_pPhysicsObject->m_pBody;
    // A second template that stays unbound. Its shape and density are read after the calls, to
    // show that a refused setter does not reach the template either.
    const double f = CallReal("physics_fixture_create", {});
    Call("physics_fixture_set_box_shape", {Real(f), Real(5), Real(5)});
    for (double bad : {double(NAN), double(INFINITY), -double(INFINITY)}) {
        // The table is built inside the loop because its rows contain the bad value and the
        // template's id. Each row has a single bad argument, the others being ordinary values, so
        // a check that misses one argument position is found.
        const struct {
            const char* name;
            std::vector<double> args;
        } calls[] = {
            {"physics_world_gravity", {bad, 1}},
            {"physics_apply_force", {100, 100, bad, 0}},
            {"physics_apply_impulse", {bad, 100, 0, 1}},
            {"physics_apply_local_force", {0, 0, 0, bad}},
            {"physics_apply_local_impulse", {0, bad, 0, 1}},
            {"physics_apply_torque", {bad}},
            {"physics_apply_angular_impulse", {bad}},
            {"physics_mass_properties", {bad, 0, 0, 1}},
            {"physics_set_density", {0, bad}},
            {"physics_set_friction", {0, bad}},
            {"physics_fixture_set_density", {f, bad}},
            {"physics_fixture_set_circle_shape", {f, bad}},
            {"physics_fixture_set_edge_shape", {f, 0, 0, bad, 1}},
            {"physics_fixture_bind_ext", {f, -1, bad, 0}},
        };
        // The values are refused in both modes; the debug setting decides only whether a report is
        // made. That is why the checks below compare the presence of an error with the flag and do
        // not demand one.
        for (bool debug : {false, true}) {
            Call("physics_debug", {Real(debug ? 1 : 0)});
            for (const auto& c : calls) {
                std::vector<RValue> args;
                for (double a : c.args) args.push_back(Real(a));
                const std::string error = ErrorOf([&] { Call(c.name, args, instance); });
                EXPECT_EQ(error != "<none>", debug) << c.name << " " << bad << ": " << error;
            }
            // What the phy_ rows write.
            PhysicsObject* object = instance->m_pPhysicsObject;
            // The setters on the object and on the body are called directly here, so they need the
            // same check as the builtins. The lambdas capture by reference and must run before
            // this round of the loop ends.
            const std::function<void()> writes[] = {[&] { object->SetPosition(float(bad), 1.0f); },
                                                    [&] { object->SetAngle(float(bad)); },
                                                    [&] { object->SetLinearVelocity(float(bad), 0.0f); },
                                                    [&] { object->SetAngularVelocity(float(bad)); },
                                                    [&] { body->SetLinearDamping(float(bad)); },
                                                    [&] { body->SetAngularDamping(float(bad)); }};
            for (const auto& write : writes) EXPECT_EQ(ErrorOf(write) != "<none>", debug);
            // These are the values from before the first bad call: 10 is the starting gravity and
            // also the 100 px position in metres. Since they are read after each round, a value
            // that slips through is tied to one bad number and one mode.
            EXPECT_EQ(World()->GetGravity().y, 10.0f);
            EXPECT_EQ(body->GetPosition().x, 10.0f);
            EXPECT_EQ(body->GetAngle(), 0.0f);
            EXPECT_EQ(body->GetLinearVelocity().x, 0.0f);
            EXPECT_EQ(body->GetAngularVelocity(), 0.0f);
            EXPECT_EQ(body->GetLinearDamping(), 0.0f);
            EXPECT_NEAR(body->GetMass(), 1.0f, 1e-6f);
            EXPECT_EQ(PhysicsFixture_Find(int32_t(f))->density, 0.0f);
            // The box set before the loop is still the shape, so a refused circle or edge does not
            // clear the old shape first.
            EXPECT_EQ(PhysicsFixture_Find(int32_t(f))->shape, PHYSICS_SHAPE_POLYGON);
        }
    }
    // A final step after all the refusals: a stored NaN or infinity would spread into the position
    // that is synced back to the instance.
    World()->Update(60, false);
    EXPECT_TRUE(std::isfinite(instance->m_y));
}

TEST_F(PhysicsBuiltinsTest, AnInertiaThatLeavesNoneAboutTheCentreIsRefused) {
    MakeWorld(60, 0.1f);
    CInstance* instance = Add(100, 100);
    ASSERT_EQ(BindBox(instance, 1), 0);
    // mass 1 at 1 m from the origin needs an inertia above 1 about the origin.
    Call("physics_mass_properties", {Real(1), Real(10), Real(0), Real(1)}, instance);
    // The inertia about the body's origin has to exceed mass x distance². The centre given is 10
    // px = 1 m away, so 1 - 1 x 1² = 0 is left about the centre and the whole call is refused,
    // leaving mass and centre as they were.
    EXPECT_NEAR(instance->m_pPhysicsObject->m_pBody->GetMass(), 1.0f, 1e-6f);
    EXPECT_NEAR(instance->m_pPhysicsObject->m_pBody->GetLocalCentre().x, 0.0f, 1e-6f);
    // With 1.5 there is 1.5 - 1 = 0.5 left about the centre, so the same mass and centre are now
    // accepted.
    Call("physics_mass_properties", {Real(1), Real(10), Real(0), Real(1.5)}, instance);
    EXPECT_NEAR(instance->m_pPhysicsObject->m_pBody->GetLocalCentre().x, 1.0f, 1e-6f);
}

} // namespace function_physics_test
