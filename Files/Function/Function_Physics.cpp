/*
 * Implements the script builtins for the current room's physics world, for fixture templates and
 * for the bodies of instances, and registers them along with the joint, particle and inspection
 * builtins. A script creates a template, fills it in by id and binds it to instances; force and
 * material calls then act on the physics object the calling instance carries. Room coordinates and
 * sizes are multiplied by the world's scale on the way in, so a world must exist before a circle,
 * box or edge is set or a point is added. Handlers share the helpers below, which report a missing
 * world, template or body and return null, and the handler then stops without acting.
 */
#include "Files/Function/Function_Physics.h"

#include "Files/Function/Function_PhysicsInspect.h"
#include "Files/Function/Function_PhysicsJoint.h"
#include "Files/Function/Function_PhysicsParticle.h"

#include <cmath>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceIterator.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room.h"
#include "Files/Value/Error.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "Platform/Timing.h"

// Names of their own: the family shares a unity unit with other builtin files.
namespace function_physics {
namespace {

// These texts are handed to QxError as the format itself, so they must not contain a percent sign.
constexpr const char kNoRoom[] = "No room is available to create a physics world for";
constexpr const char kNoWorld[] = "The current room does not have a physics world representation";
constexpr const char kNoFixture[] = "The physics fixture does not exist";
constexpr const char kNoBody[] = "The instance does not have an associated physics representation";

using Args = RValue*; // the builtin signature's argument array

// The quiet lookup: null for a missing room as well as for a room without a world. Callers that
// need an error word their own.
PhysicsWorld* RoomWorld() {
    return CurrentRoom != nullptr ? CurrentRoom->m_pPhysicsWorld : nullptr;
}

// The world for the world settings: reports a missing room or world.
PhysicsWorld* WorldForSettings() {
    if (CurrentRoom == nullptr) {
        QxError(kNoRoom);
        return nullptr;
    }
    // No return is needed after this error, because the pointer returned next is null anyway and
    // callers test just that.
    if (CurrentRoom->m_pPhysicsWorld == nullptr) QxError(kNoWorld);
    return CurrentRoom->m_pPhysicsWorld;
}

// The world whose scale a builtin needs: reports a missing one.
PhysicsWorld* WorldForScale() {
    // A missing room and a missing world are reported alike here, while WorldForSettings tells
    // them apart.
    PhysicsWorld* world = RoomWorld();
    if (world == nullptr) QxError(kNoWorld);
    return world;
}

PhysicsFixture* FixtureArg(const RValue* args) {
    PhysicsFixture* fixture = PhysicsFixture_Find(QxGetInt32(args, 0));
    if (fixture == nullptr) QxError(kNoFixture);
    return fixture;
}

// The kind tag is tested before the downcast, because the static_cast is valid only for a real
// instance. Null and other kinds of object come out as null.
CInstance* AsInstance(QxObjectBase* object) {
    return object != nullptr && object->m_objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(object)
                                                                             : nullptr;
}

// Self's physics object: reports a missing one.
PhysicsObject* SelfBody(CInstance* self) {
    // The declared type of self is not relied on: the object's kind is tested first, so a self
    // that is not an instance ends in the same error as an instance without a body.
    CInstance* instance = AsInstance(self);
    PhysicsObject* object = instance != nullptr ? instance->m_pPhysicsObject : nullptr;
    if (object == nullptr) QxError(kNoBody);
    return object;
}

int32_t GameSpeedSteps() {
    const double fps = GameSpeed_GetFPS();
    // The range is tested before the cast, since converting a double that does not fit an int32_t
    // is undefined. NaN fails both comparisons and gives 0, 59.94 is cut to 59, and a rate below 1
    // becomes 0.
    return fps > 0.0 && fps < 2147483647.0 ? int32_t(fps) : 0;
}

// Calls f on every live instance of the target (taken before f runs).
template <class F> void ForEachLive(QxObjectBase* self, QxObjectBase* other, int32_t target, F&& f) {
    InstanceIterator it;
    InstanceIterator_Begin(&it, target, self, other, false);
    while (QxObjectBase* o = InstanceIterator_Get(&it)) {
        // The iterator moves on before f runs, so it no longer stands on the instance that f may
        // change.
        InstanceIterator_Next(&it);
        CInstance* instance = AsInstance(o);
        // Everything may be skipped here, in which case f never runs, so callers set their default
        // result beforehand.
        if (instance == nullptr || (instance->m_instanceFlags & INSTANCE_INACTIVE_MASK) != 0) continue;
        f(instance);
    }
}

// ---- The world ----

void F_PhysicsWorldCreate(RValue& result, CInstance*, CInstance*, int32_t, Args args) {
    const float scale = QxGetFloat(args, 0);
    if (CurrentRoom == nullptr) {
        QxError(kNoRoom);
        return;
    }
    // Tested before an existing world is touched, so a refused scale leaves that world's settings
    // as they were.
    if (!PhysicsWorld::ScaleIsValid(scale)) {
        QxError("physics_world_create: the scale %g is not a finite number above 0", double(scale));
        return;
    }
    PhysicsWorld* world = CurrentRoom->m_pPhysicsWorld;
    // A second call does not replace the world: it changes the scale and step rate in place, so
    // the bodies, the gravity and any pointers to the world stay. Only lengths converted from now
    // on use the new scale.
    if (world != nullptr) {
        // Bodies already made keep their positions in metres.
        world->m_scale = scale;
        world->m_updateSpeed = GameSpeedSteps();
        return;
    }
    // The room's pointer is the only place this function keeps the new world, and RoomWorld finds
    // it there from now on. The result is not written on any branch.
    CurrentRoom->m_pPhysicsWorld = new PhysicsWorld(GameSpeedSteps(), scale);
}

void F_PhysicsWorldGravity(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    const float x = QxGetFloat(args, 0), y = QxGetFloat(args, 1);
    // Gravity is passed on unscaled, unlike positions and sizes: 10 stays 10 at any scale.
    if (PhysicsWorld* world = WorldForSettings()) world->SetGravity(x, y);
}

void F_PhysicsWorldUpdateSpeed(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    const int32_t speed = QxGetInt32(args, 0);
    // Overrides the rate taken from the game speed when the world was made. Calling
    // physics_world_create again in the same room puts the game speed back.
    if (PhysicsWorld* world = WorldForSettings()) world->m_updateSpeed = speed;
}

void F_PhysicsWorldUpdateIterations(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    const int32_t iterations = QxGetInt32(args, 0);
    if (PhysicsWorld* world = WorldForSettings()) world->m_iterations = iterations;
}

void F_PhysicsPauseEnable(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    const bool pause = QxGetBool(args, 0);
    // Uses the quiet lookup so that the single error can carry the builtin's name, whether the
    // room or the world is missing.
    PhysicsWorld* world = RoomWorld();
    if (world == nullptr) {
        QxError("physics_pause_enable() %s", kNoWorld);
        return;
    }
    world->m_paused = pause;
}

void F_PhysicsDebug(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    // One global flag, not a setting of a world: it needs no room and carries over when the
    // current room changes.
    g_PhysicsDebug = QxGetBool(args, 0);
}

// ---- Fixture templates ----

void F_FixtureCreate(RValue& result, CInstance*, CInstance*, int32_t, Args) {
    // Needs no world. The script holds a bare number, which PhysicsFixture_Find turns back into
    // the template on each later call.
    RValue_SetReal(&result, double(PhysicsFixture_Create()->id));
}

void F_FixtureSetKinematic(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    // Takes no value and only ever switches the flag on; no builtin in this file switches it off
    // again.
    if (PhysicsFixture* f = FixtureArg(args)) f->kinematic = true;
}

void F_FixtureSetAwake(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    if (PhysicsFixture* f = FixtureArg(args)) f->awake = QxGetBool(args, 1);
}

// A float setting of the template: refused when not finite (or below 0 where the engine needs that).
template <float PhysicsFixture::*Field, bool NonNegative> void FixtureFloat(const char* name, Args args) {
    // Field is a member pointer fixed at compile time, which lets four setters share this body.
    // The template is looked up before the value is read, so an unknown id stops the call first.
    PhysicsFixture* f = FixtureArg(args);
    if (f == nullptr) return;
    const float value = QxGetFloat(args, 1);
    // Must come before the sign test: NaN < 0 is false, so NaN would pass that test and be stored.
    if (!Physics_CheckFinite(name, {value})) return;
    // Only density asks for this. A density of -0.5 is refused and the old one stays, while a
    // restitution of -0.5 is stored.
    if (NonNegative && value < 0.0f) {
        Physics_ReportRefusal("%s: the value %g is below 0", name, double(value));
        return;
    }
    f->*Field = value;
}

void F_FixtureSetDensity(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    FixtureFloat<&PhysicsFixture::density, true>("physics_fixture_set_density", args);
}
void F_FixtureSetRestitution(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    FixtureFloat<&PhysicsFixture::restitution, false>("physics_fixture_set_restitution", args);
}
void F_FixtureSetLinearDamping(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    FixtureFloat<&PhysicsFixture::linearDamping, false>("physics_fixture_set_linear_damping", args);
}
void F_FixtureSetAngularDamping(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    FixtureFloat<&PhysicsFixture::angularDamping, false>("physics_fixture_set_angular_damping", args);
}

void F_FixtureSetFriction(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsFixture* f = FixtureArg(args);
    if (f == nullptr) return;
    const float value = QxGetFloat(args, 1);
    // Does not use FixtureFloat because a negative value is raised to 0 rather than refused: -0.2
    // is stored as 0. A value that is not finite still leaves the old friction in place.
    if (Physics_CheckFinite("physics_fixture_set_friction", {value}))
        f->friction = value < 0.0f ? 0.0f : value;
}

// Keeps the low 16 bits and reads them as a signed number. -1 becomes 0xFFFF and comes back as -1,
// 65537 becomes 1, and 40000 becomes -25536, so group numbers should stay within -32768 to 32767
// to keep their value.
void F_FixtureSetCollisionGroup(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    if (PhysicsFixture* f = FixtureArg(args))
        f->groupIndex = int16_t(uint16_t(uint32_t(QxGetInt32(args, 1)) & 0xFFFFu));
}

void F_FixtureSetSensor(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    if (PhysicsFixture* f = FixtureArg(args)) f->sensor = QxGetBool(args, 1);
}

void F_FixtureSetCircleShape(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsFixture* f = FixtureArg(args);
    if (f == nullptr) return;
    const float radius = QxGetFloat(args, 1);
    // The scale is applied now, not when the template is bound: radius 32 at scale 0.1 is passed
    // on as 3.2 and does not follow a later change of scale. Without a world the template keeps
    // its old shape.
    if (PhysicsWorld* world = WorldForScale()) PhysicsFixture_SetCircleShape(f, radius * world->m_scale);
}

void F_FixtureSetBoxShape(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsFixture* f = FixtureArg(args);
    if (f == nullptr) return;
    const float w = QxGetFloat(args, 1), h = QxGetFloat(args, 2);
    if (PhysicsWorld* world = WorldForScale())
        PhysicsFixture_SetBoxShape(f, w * world->m_scale, h * world->m_scale);
}

void F_FixtureSetEdgeShape(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsFixture* f = FixtureArg(args);
    if (f == nullptr) return;
    const float x1 = QxGetFloat(args, 1), y1 = QxGetFloat(args, 2), x2 = QxGetFloat(args, 3),
                y2 = QxGetFloat(args, 4);
    // Both end points use the same scale; with no world the shape is left alone.
    if (PhysicsWorld* world = WorldForScale()) {
        const float s = world->m_scale;
        PhysicsFixture_SetEdgeShape(f, x1 * s, y1 * s, x2 * s, y2 * s);
    }
}

void F_FixtureSetPolygonShape(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    // Needs no world, since no coordinates are given yet. The corners follow through
    // physics_fixture_add_point, so this call has to come first.
    if (PhysicsFixture* f = FixtureArg(args)) PhysicsFixture_SetPolygonShape(f);
}

void F_FixtureSetChainShape(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    if (PhysicsFixture* f = FixtureArg(args)) PhysicsFixture_SetChainShape(f, QxGetBool(args, 1));
}

void F_FixtureAddPoint(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    PhysicsFixture* f = FixtureArg(args);
    if (f == nullptr) return;
    const float x = QxGetFloat(args, 1), y = QxGetFloat(args, 2);
    PhysicsWorld* world = WorldForScale();
    if (world == nullptr) return;
    // Checks the scaled values, not the raw ones, because a finite coordinate can overflow in the
    // product: 1e38 times 10 is infinite as a float.
    if (!Physics_CheckFinite("physics_fixture_add_point", {x * world->m_scale, y * world->m_scale})) return;
    // PhysicsFixture_AddPoint decides whether the point fits; every refusal, whatever its cause,
    // is reported with this one text.
    if (!PhysicsFixture_AddPoint(f, x * world->m_scale, y * world->m_scale))
        QxError(
            "The fixture must be a polygon shape, convex, ordered clockwise and have no more than 8 points");
}

void F_FixtureDelete(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    // Passes the id straight on without FixtureArg, so an unknown id does not raise the missing
    // fixture error here.
    PhysicsFixture_Delete(QxGetInt32(args, 0));
}

// ---- Bodies ----

void Bind(RValue& result, CInstance* self, Args args, float offsetX, float offsetY) {
    // Stays -1 when the template or the world is missing, or when the target matches no live
    // instance.
    RValue_SetReal(&result, -1.0);
    const int32_t target = QxGetInt32(args, 1);
    PhysicsFixture* fixture = FixtureArg(args);
    if (fixture == nullptr) return;
    // The quiet lookup is used because binding has its own wording for a missing world.
    PhysicsWorld* world = RoomWorld();
    if (world == nullptr) {
        QxError("Cannot bind a fixture if no physics world exists for the current room");
        return;
    }
    int32_t id = -1;
    // Self stands for other too: -2 binds to self.
    ForEachLive(self, self, target, [&](CInstance* instance) {
        // Each matching instance is bound in turn and overwrites id, so the script gets only the
        // last one: if the calls return 4, 5 and 6, the result is 6. The offsets are passed on as
        // the script gave them, without the scale.
        id = world->BindFixture(fixture, instance, false, offsetX, offsetY);
    });
    RValue_SetReal(&result, double(id));
}

void F_FixtureBind(RValue& result, CInstance* self, CInstance*, int32_t, Args args) {
    Bind(result, self, args, 0.0f, 0.0f);
}

void F_FixtureBindExt(RValue& result, CInstance* self, CInstance*, int32_t, Args args) {
    const float x = QxGetFloat(args, 2), y = QxGetFloat(args, 3);
    Bind(result, self, args, x, y);
}

// A force or impulse at a room position (or body-local point) of self's body.
template <bool Impulse, bool Local> void Push(CInstance* self, Args args) {
    const float x = QxGetFloat(args, 0), y = QxGetFloat(args, 1);
    // The vector goes through unscaled; only the point below is converted to world units.
    const PhysicsVec2 vector{QxGetFloat(args, 2), QxGetFloat(args, 3)};
    // The body is checked before the world, so when both are missing only the body's error is
    // raised.
    PhysicsObject* body = SelfBody(self);
    if (body == nullptr) return;
    PhysicsWorld* world = WorldForScale();
    if (world == nullptr) return;
    // Room x 320 at scale 0.1 becomes 32. A body-local point is scaled in the same way.
    const PhysicsVec2 point{x * world->m_scale, y * world->m_scale};
    if (Impulse)
        PhysicsBody_ApplyImpulse(body, point, vector, Local);
    else
        PhysicsBody_ApplyForce(body, point, vector, Local);
}

void F_ApplyForce(RValue&, CInstance* self, CInstance*, int32_t, Args args) {
    Push<false, false>(self, args);
}
void F_ApplyImpulse(RValue&, CInstance* self, CInstance*, int32_t, Args args) {
    Push<true, false>(self, args);
}
void F_ApplyLocalForce(RValue&, CInstance* self, CInstance*, int32_t, Args args) {
    Push<false, true>(self, args);
}
void F_ApplyLocalImpulse(RValue&, CInstance* self, CInstance*, int32_t, Args args) {
    Push<true, true>(self, args);
}

void F_ApplyAngularImpulse(RValue&, CInstance* self, CInstance*, int32_t, Args args) {
    const float impulse = QxGetFloat(args, 0);
    PhysicsObject* body = SelfBody(self);
    // The world only has to exist; the impulse itself is not scaled. The lookup on the right runs
    // only when a body was found, so at most one error is raised.
    if (body != nullptr && WorldForScale() != nullptr) PhysicsBody_ApplyAngularImpulse(body, impulse);
}

void F_ApplyTorque(RValue&, CInstance* self, CInstance*, int32_t, Args args) {
    const float torque = QxGetFloat(args, 0);
    // Unlike the angular impulse, this asks only for a body and never looks up the world.
    if (PhysicsObject* body = SelfBody(self)) PhysicsBody_ApplyTorque(body, torque);
}

void F_MassProperties(RValue&, CInstance* self, CInstance*, int32_t, Args args) {
    const float mass = QxGetFloat(args, 0), x = QxGetFloat(args, 1), y = QxGetFloat(args, 2),
                inertia = QxGetFloat(args, 3);
    PhysicsObject* body = SelfBody(self);
    if (body == nullptr) return;
    PhysicsWorld* world = WorldForScale();
    if (world == nullptr) return;
    // Only the point is a length in room units and gets scaled; mass and inertia are passed on as
    // given.
    PhysicsBody_SetMassProperties(body, mass, {x * world->m_scale, y * world->m_scale}, inertia);
}

void F_RemoveFixture(RValue& result, CInstance* self, CInstance* other, int32_t, Args args) {
    RValue_SetReal(&result, -1.0);
    const int32_t target = QxGetInt32(args, 0), id = QxGetInt32(args, 1);
    // Serves purely as a check with its error; the scale is not used for removal.
    if (WorldForScale() == nullptr) return;
    // The real other is passed on here, unlike in Bind, so a target that means other reaches the
    // other instance.
    ForEachLive(self, other, target, [&](CInstance* instance) {
        if (instance->m_pPhysicsObject == nullptr) return;
        // The result follows the last instance that has a body: if the first loses the fixture and
        // the second did not have it, the script gets 0. It stays -1 when no matching instance has
        // a body.
        RValue_SetReal(&result, PhysicsBody_RemoveFixture(instance->m_pPhysicsObject, id) ? 1.0 : 0.0);
    });
}

template <PhysicsMaterial Which> void GetMaterial(RValue& result, CInstance* self, Args args) {
    // Remains the answer when self has no body, after the error has been raised.
    RValue_SetReal(&result, -1.0);
    const int32_t id = QxGetInt32(args, 0);
    if (PhysicsObject* body = SelfBody(self))
        RValue_SetReal(&result, double(PhysicsBody_GetMaterial(body, id, Which)));
}

template <PhysicsMaterial Which> void SetMaterial(RValue& result, CInstance* self, Args args) {
    // The result is 0 whether the value was set or refused, so a script cannot tell the two apart
    // by it.
    RValue_SetReal(&result, 0.0);
    const int32_t id = QxGetInt32(args, 0);
    float value = QxGetFloat(args, 1);
    PhysicsObject* body = SelfBody(self);
    // The finite check runs only once a body was found. Its message names no particular builtin,
    // because the three setters share it.
    if (body == nullptr || !Physics_CheckFinite("physics material", {value})) return;
    // Friction alone is raised to 0 here, matching the template setter: -0.5 becomes 0. The other
    // two materials pass their value on unchanged.
    if (Which == PhysicsMaterial::Friction && value < 0.0f) value = 0.0f;
    PhysicsBody_SetMaterial(body, id, Which, value);
}

void F_GetFriction(RValue& r, CInstance* self, CInstance*, int32_t, Args args) {
    GetMaterial<PhysicsMaterial::Friction>(r, self, args);
}
void F_GetDensity(RValue& r, CInstance* self, CInstance*, int32_t, Args args) {
    GetMaterial<PhysicsMaterial::Density>(r, self, args);
}
void F_GetRestitution(RValue& r, CInstance* self, CInstance*, int32_t, Args args) {
    GetMaterial<PhysicsMaterial::Restitution>(r, self, args);
}
void F_SetFriction(RValue& r, CInstance* self, CInstance*, int32_t, Args args) {
    SetMaterial<PhysicsMaterial::Friction>(r, self, args);
}
void F_SetDensity(RValue& r, CInstance* self, CInstance*, int32_t, Args args) {
    SetMaterial<PhysicsMaterial::Density>(r, self, args);
}
void F_SetRestitution(RValue& r, CInstance* self, CInstance*, int32_t, Args args) {
    SetMaterial<PhysicsMaterial::Restitution>(r, self, args);
}

} // namespace
} // namespace function_physics

// Each row ties a script name to its routine and argument count. The handlers in this file index
// args without looking at argc, so the count must be the highest index read plus one:
// physics_apply_force reads 0 to 3 and is given 4. Raising an index in a handler means changing
// its row as well.
void Function_Physics_Register() {
    using namespace function_physics;
    Function_Add("physics_world_create", F_PhysicsWorldCreate, 1, true);
    Function_Add("physics_world_gravity", F_PhysicsWorldGravity, 2, true);
    Function_Add("physics_world_update_speed", F_PhysicsWorldUpdateSpeed, 1, true);
    Function_Add("physics_world_update_iterations", F_PhysicsWorldUpdateIterations, 1, true);
    Function_Add("physics_world_draw_debug", function_physics_inspect::F_WorldDrawDebug, 1, true);
    Function_Add("physics_pause_enable", F_PhysicsPauseEnable, 1, true);
    Function_Add("physics_fixture_create", F_FixtureCreate, 0, true);
    Function_Add("physics_fixture_set_kinematic", F_FixtureSetKinematic, 1, true);
    Function_Add("physics_fixture_set_awake", F_FixtureSetAwake, 2, true);
    Function_Add("physics_fixture_set_density", F_FixtureSetDensity, 2, true);
    Function_Add("physics_fixture_set_restitution", F_FixtureSetRestitution, 2, true);
    Function_Add("physics_fixture_set_friction", F_FixtureSetFriction, 2, true);
    Function_Add("physics_fixture_set_collision_group", F_FixtureSetCollisionGroup, 2, true);
    Function_Add("physics_fixture_set_sensor", F_FixtureSetSensor, 2, true);
    Function_Add("physics_fixture_set_linear_damping", F_FixtureSetLinearDamping, 2, true);
    Function_Add("physics_fixture_set_angular_damping", F_FixtureSetAngularDamping, 2, true);
    Function_Add("physics_fixture_set_circle_shape", F_FixtureSetCircleShape, 2, true);
    Function_Add("physics_fixture_set_box_shape", F_FixtureSetBoxShape, 3, true);
    Function_Add("physics_fixture_set_edge_shape", F_FixtureSetEdgeShape, 5, true);
    Function_Add("physics_fixture_set_polygon_shape", F_FixtureSetPolygonShape, 1, true);
    Function_Add("physics_fixture_set_chain_shape", F_FixtureSetChainShape, 2, true);
    Function_Add("physics_fixture_add_point", F_FixtureAddPoint, 3, true);
    Function_Add("physics_fixture_bind", F_FixtureBind, 2, true);
    Function_Add("physics_fixture_bind_ext", F_FixtureBindExt, 4, true);
    Function_Add("physics_fixture_delete", F_FixtureDelete, 1, true);
    Function_Add("physics_apply_force", F_ApplyForce, 4, true);
    Function_Add("physics_apply_impulse", F_ApplyImpulse, 4, true);
    Function_Add("physics_apply_angular_impulse", F_ApplyAngularImpulse, 1, true);
    Function_Add("physics_apply_local_force", F_ApplyLocalForce, 4, true);
    Function_Add("physics_apply_local_impulse", F_ApplyLocalImpulse, 4, true);
    Function_Add("physics_apply_torque", F_ApplyTorque, 1, true);
    Function_Add("physics_mass_properties", F_MassProperties, 4, true);
    Function_Add("physics_draw_debug", function_physics_inspect::F_DrawDebug, 0, true);
    // Registered among the body builtins although its routine lives with the joints.
    Function_Add("physics_test_overlap", function_physics_joint::F_TestOverlap, 4, true);
    Function_Add("physics_remove_fixture", F_RemoveFixture, 2, true);
    Function_Add("physics_get_friction", F_GetFriction, 1, true);
    Function_Add("physics_get_density", F_GetDensity, 1, true);
    Function_Add("physics_get_restitution", F_GetRestitution, 1, true);
    Function_Add("physics_set_friction", F_SetFriction, 2, true);
    Function_Add("physics_set_density", F_SetDensity, 2, true);
    Function_Add("physics_set_restitution", F_SetRestitution, 2, true);
    {
        using namespace function_physics_joint;
        // The enclosing block keeps the joint namespace's names out of the rows above and below
        // it.
        Function_Add("physics_joint_distance_create", F_JointDistanceCreate, 7, true);
        Function_Add("physics_joint_rope_create", F_JointRopeCreate, 8, true);
        Function_Add("physics_joint_revolute_create", F_JointRevoluteCreate, 11, true);
        Function_Add("physics_joint_prismatic_create", F_JointPrismaticCreate, 13, true);
        Function_Add("physics_joint_pulley_create", F_JointPulleyCreate, 12, true);
        Function_Add("physics_joint_wheel_create", F_JointWheelCreate, 12, true);
        Function_Add("physics_joint_gear_create", F_JointGearCreate, 5, true);
        Function_Add("physics_joint_weld_create", F_JointWeldCreate, 8, true);
        Function_Add("physics_joint_friction_create", F_JointFrictionCreate, 7, true);
        Function_Add("physics_joint_enable_motor", F_JointEnableMotor, 2, true);
        Function_Add("physics_joint_get_value", F_JointGetValue, 2, true);
        Function_Add("physics_joint_set_value", F_JointSetValue, 3, true);
        Function_Add("physics_joint_delete", F_JointDelete, 1, true);
    }
    // The particle builtins add their own rows at this point, after the joints and before the
    // raycast, so moving this call changes the order of registration.
    function_physics_particle::Register();
    Function_Add("physics_raycast", function_physics_inspect::F_Raycast, 5, true);
    Function_Add("physics_debug", F_PhysicsDebug, 1, true);
}
