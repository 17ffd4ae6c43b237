/*
 * Lets scripts create, tune, read and delete physics joints, and test whether self's body would
 * overlap other bodies at a given position and angle. The creation builtins differ only in a joint
 * kind, a name for messages and a reader function. CreateJoint does their shared work: it resolves
 * both instances to bodies, lets the reader fill a PhysicsJointSpec from the remaining arguments,
 * and has Make create the joint and answer its number. The other joint builtins take such a number
 * as their first argument and look it up in the joint table or hand it to the room's world.
 */
#include "Files/Function/Function_PhysicsJoint.h"

#include <cstdio>

#include "Files/Code/Code_Main.h"
#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceIterator.h"
#include "Files/Instance/ObjectInstanceList.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Physics/Physics_Joint.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room.h"
#include "Files/Value/Error.h"

namespace function_physics_joint {
namespace {

constexpr const char kNoWorld[] = "The current room does not have a physics world representation";
constexpr const char kNoBody[] = "The instance does not have an associated physics representation";
constexpr const char kNoJoint[] = "A joint does not exist";
// Multiplying by this turns degrees into radians: 90 becomes about 1.571.
constexpr float kDegrees = 3.14159265358979323846f / 180.0f;
// Below this an argument names an object (its first instance), from it an instance id.
constexpr int32_t kFirstInstanceId = 100000;

using Args = RValue*;

PhysicsWorld* RoomWorld() {
    return CurrentRoom != nullptr ? CurrentRoom->m_pPhysicsWorld : nullptr;
}

// Self and other are typed as instances, but only the kind field proves it. Anything else becomes
// null, so callers need just a null check.
CInstance* AsInstance(QxObjectBase* object) {
    return object != nullptr && object->m_objectKind == OBJECT_KIND_INSTANCE ? static_cast<CInstance*>(object)
                                                                             : nullptr;
}

// A joint's instance argument: -1 self, -2 other, an object index its first instance, else an id.
CInstance* JointInstance(int32_t value, CInstance* self, CInstance* other) {
    // Negative values other than -1 and -2 also miss the object range below and end in the id
    // lookup.
    if (value == -1) return AsInstance(self);
    if (value == -2) return AsInstance(other);
    if (value >= 0 && value < kFirstInstanceId) {
        // An unknown object and an object without instances both give null. A value of 5 takes the
        // first node of object 5's list, while 100005 skips this branch and is looked up as an id.
        const CObject* object = Object_Get(value);
        const CObjectInstanceNode* first = object != nullptr ? object->m_instances.m_pFirst : nullptr;
        return first != nullptr ? first->m_pInstance : nullptr;
    }
    return InstanceIdMap_Find(value);
}

// The world and both bodies of a creation builtin, each failure reported; false: nothing to make.
struct JointBodies {
    PhysicsWorld* world;
    PhysicsObject* a;
    PhysicsObject* b;
};
// Fills out only on success, so it must not be read after false. The instances are resolved before
// the world is looked at; an unknown instance is therefore reported first even in a room without
// physics.
bool ResolveBodies(const char* noBodyMessage, CInstance* self, CInstance* other, Args args,
                   JointBodies* out) {
    const int32_t first = QxGetInt32(args, 0), second = QxGetInt32(args, 1);
    CInstance* a = JointInstance(first, self, other);
    if (a == nullptr) {
        QxError("Unable to find instance: %d", first);
        return false;
    }
    CInstance* b = JointInstance(second, self, other);
    if (b == nullptr) {
        QxError("Unable to find instance: %d", second);
        return false;
    }
    PhysicsWorld* world = RoomWorld();
    if (a->m_pPhysicsObject == nullptr || b->m_pPhysicsObject == nullptr || world == nullptr) {
        // A missing world wins over a missing body when both apply.
        QxError_NoArgs(world != nullptr ? noBodyMessage : kNoWorld);
        return false;
    }
    *out = {world, a->m_pPhysicsObject, b->m_pPhysicsObject};
    return true;
}

// Reads arguments i and i + 1 as one pair. Positions are given the world's scale, while directions
// and raw offsets are given 1 and stay as they are. With a scale of 0.1, arguments 50 and 30
// become {5, 3}.
PhysicsVec2 Point(Args args, int32_t i, float scale) {
    return {QxGetFloat(args, i) * scale, QxGetFloat(args, i + 1) * scale};
}

void Make(RValue& result, const JointBodies& bodies, const PhysicsJointSpec& spec) {
    RValue_SetReal(&result, double(PhysicsJoint_Create(bodies.world, bodies.a, bodies.b, spec)));
}

// Finds the joint named by the first argument and raises the error itself, so callers only have to
// skip their work on null.
PhysicsJointRecord* JointArg(Args args) {
    PhysicsJointRecord* record = JointTable_Find(QxGetInt32(args, 0));
    if (record == nullptr) QxError_NoArgs(kNoJoint);
    return record;
}

} // namespace

// Answers 1 at the first target whose body overlaps self's body placed at the given position and
// angle. The result starts at 0, which also stands on the error exits and when no target overlaps.
// Self's body is needed even though its current position is not what is tested.
void F_TestOverlap(RValue& result, CInstance* self, CInstance*, int32_t, Args args) {
    RValue_SetReal(&result, 0.0);
    const float x = QxGetFloat(args, 0), y = QxGetFloat(args, 1), angle = QxGetFloat(args, 2);
    int32_t target = QxGetInt32(args, 3);
    CInstance* me = AsInstance(self);
    if (me == nullptr || me->m_pPhysicsObject == nullptr) {
        QxError_NoArgs(kNoBody);
        return;
    }
    // Here -1 means self and is replaced by self's id before the iterator sees it.
    if (target == -1) target = me->m_id;
    PhysicsWorld* world = RoomWorld();
    if (world == nullptr) {
        QxError_NoArgs(kNoWorld);
        return;
    }
    // The script gives room units and the world works in scaled ones; the angle is converted from
    // degrees in the call below.
    const PhysicsVec2 position{x * world->m_scale, y * world->m_scale};
    InstanceIterator it;
    InstanceIterator_Begin(&it, target, self, self, false);
    while (QxObjectBase* o = InstanceIterator_Get(&it)) {
        InstanceIterator_Next(&it);
        CInstance* instance = AsInstance(o);
        // Inactive instances and those without a body are passed over and the walk goes on, so a
        // later target can still give 1.
        if (instance == nullptr || (instance->m_instanceFlags & INSTANCE_INACTIVE_MASK) != 0 ||
            instance->m_pPhysicsObject == nullptr)
            continue;
        if (world->TestOverlap(me->m_pPhysicsObject, position, angle * kDegrees,
                               instance->m_pPhysicsObject)) {
            RValue_SetReal(&result, 1.0);
            return;
        }
    }
}

namespace {

// Reads a creation builtin's arguments after the two instances into the joint request (lengths in metres).
using SpecReader = void (*)(Args args, float scale, PhysicsJointSpec* spec);

// The shared road of the creation builtins: both instances and bodies resolved (each failure
// reported, the builtin's own message for a missing body), the request read, the joint made.
void CreateJoint(RValue& result, CInstance* self, CInstance* other, Args args, int32_t kind,
                 const char* builtin, SpecReader read) {
    // Stands as the answer on each early exit; only Make replaces it.
    RValue_SetReal(&result, -1.0);
    // Built up front because ResolveBodies may need it. A text longer than the buffer would be cut
    // by snprintf but still terminated.
    char noBody[160];
    snprintf(noBody, sizeof noBody, "%s: An instance does not have an associated physics representation",
             builtin);
    JointBodies bodies;
    if (!ResolveBodies(noBody, self, other, args, &bodies)) return;
    PhysicsJointSpec spec;
    spec.kind = kind;
    // Must follow ResolveBodies, because the lengths need the scale of the world found there.
    read(args, bodies.world->m_scale, &spec);
    // A gear couples two existing joints, so both numbers have to be known before anything is
    // made. They are available only after the reader has run, which is why this check is not part
    // of ResolveBodies.
    if (kind == PHYSICS_JOINT_GEAR &&
        (JointTable_Find(spec.joint1) == nullptr || JointTable_Find(spec.joint2) == nullptr)) {
        QxError_NoArgs(kNoJoint);
        return;
    }
    Make(result, bodies, spec);
}

// Two anchor points and the collision switch. No length is read, unlike for the rope.
void ReadDistance(Args args, float s, PhysicsJointSpec* spec) {
    spec->anchor1 = Point(args, 2, s);
    spec->anchor2 = Point(args, 4, s);
    spec->collide = QxGetBool(args, 6);
}

// The rope's length is a distance and is scaled like its anchors: 200 at a scale of 0.1 becomes
// 20.
void ReadRope(Args args, float s, PhysicsJointSpec* spec) {
    spec->anchor1 = Point(args, 2, s);
    spec->anchor2 = Point(args, 4, s);
    spec->length = QxGetFloat(args, 6) * s;
    spec->collide = QxGetBool(args, 7);
}

// The limits are angles, so they go from degrees to radians and not through the scale: -45 and 45
// become about -0.785 and 0.785. The motor's values are handed over as given.
void ReadRevolute(Args args, float s, PhysicsJointSpec* spec) {
    spec->anchor1 = Point(args, 2, s);
    spec->lower = QxGetFloat(args, 4) * kDegrees;
    spec->upper = QxGetFloat(args, 5) * kDegrees;
    spec->limit = QxGetBool(args, 6);
    spec->maxMotor = QxGetFloat(args, 7);
    spec->motorSpeed = QxGetFloat(args, 8);
    spec->motor = QxGetBool(args, 9);
    spec->collide = QxGetBool(args, 10);
}

// The limits are distances along the axis here, so they take the scale where the revolute joint
// converts angles. The axis is a direction and is read with a factor of 1, which leaves its length
// as the script gave it.
void ReadPrismatic(Args args, float s, PhysicsJointSpec* spec) {
    spec->anchor1 = Point(args, 2, s);
    spec->axis = Point(args, 4, 1.0f);
    spec->lower = QxGetFloat(args, 6) * s;
    spec->upper = QxGetFloat(args, 7) * s;
    spec->limit = QxGetBool(args, 8);
    spec->maxMotor = QxGetFloat(args, 9);
    spec->motorSpeed = QxGetFloat(args, 10);
    spec->motor = QxGetBool(args, 11);
    spec->collide = QxGetBool(args, 12);
}

// The ground anchors are positions in the room and take the scale, unlike the two body anchors
// below. The ratio has no unit and is passed as given.
void ReadPulley(Args args, float s, PhysicsJointSpec* spec) {
    spec->groundAnchor1 = Point(args, 2, s);
    spec->groundAnchor2 = Point(args, 4, s);
    spec->anchor1 = Point(args, 6, 1.0f); // offsets from each body, taken as they are given
    spec->anchor2 = Point(args, 8, 1.0f);
    spec->ratio = QxGetFloat(args, 10);
    spec->collide = QxGetBool(args, 11);
}

// The motor's switch comes before its limit and speed here, while the revolute and prismatic
// readers take it after them. The order follows the script's arguments, so the indices cannot be
// copied from one reader to another.
void ReadWheel(Args args, float s, PhysicsJointSpec* spec) {
    spec->anchor1 = Point(args, 2, s);
    spec->axis = Point(args, 4, 1.0f);
    spec->motor = QxGetBool(args, 6);
    spec->maxMotor = QxGetFloat(args, 7);
    spec->motorSpeed = QxGetFloat(args, 8);
    spec->frequency = QxGetFloat(args, 9);
    spec->dampingRatio = QxGetFloat(args, 10);
    spec->collide = QxGetBool(args, 11);
}

// There are no lengths to scale, and the collision switch keeps the spec's default. CreateJoint
// checks both joint numbers after this returns.
void ReadGear(Args args, float, PhysicsJointSpec* spec) {
    spec->joint1 = QxGetInt32(args, 2);
    spec->joint2 = QxGetInt32(args, 3);
    spec->ratio = QxGetFloat(args, 4);
}

void ReadWeld(Args args, float s, PhysicsJointSpec* spec) {
    spec->anchor1 = Point(args, 2, s);
    // Degrees like every other angle a script gives, and the engine's radians.
    spec->referenceAngle = QxGetFloat(args, 4) * kDegrees;
    // Frequency and damping ratio are no lengths, so neither is scaled.
    spec->frequency = QxGetFloat(args, 5);
    spec->dampingRatio = QxGetFloat(args, 6);
    spec->collide = QxGetBool(args, 7);
}

// Only the anchor is scaled; the force and torque limits pass through unchanged.
void ReadFriction(Args args, float s, PhysicsJointSpec* spec) {
    spec->anchor1 = Point(args, 2, s);
    spec->maxForce = QxGetFloat(args, 4);
    spec->maxTorque = QxGetFloat(args, 5);
    spec->collide = QxGetBool(args, 6);
}

} // namespace

// This and the following wrappers must pair a kind with its own reader, since a reader fills only
// the spec fields for that kind and leaves the others at their defaults.
void F_JointDistanceCreate(RValue& result, CInstance* self, CInstance* other, int32_t, Args args) {
    CreateJoint(result, self, other, args, PHYSICS_JOINT_DISTANCE, "physics_joint_distance_create",
                &ReadDistance);
}
void F_JointRopeCreate(RValue& result, CInstance* self, CInstance* other, int32_t, Args args) {
    // The message names the builtin as it always has.
    CreateJoint(result, self, other, args, PHYSICS_JOINT_ROPE, "physics_rope_distance_create", &ReadRope);
}
void F_JointRevoluteCreate(RValue& result, CInstance* self, CInstance* other, int32_t, Args args) {
    CreateJoint(result, self, other, args, PHYSICS_JOINT_REVOLUTE, "physics_joint_revolute_create",
                &ReadRevolute);
}
void F_JointPrismaticCreate(RValue& result, CInstance* self, CInstance* other, int32_t, Args args) {
    CreateJoint(result, self, other, args, PHYSICS_JOINT_PRISMATIC, "physics_joint_prismatic_create",
                &ReadPrismatic);
}
void F_JointPulleyCreate(RValue& result, CInstance* self, CInstance* other, int32_t, Args args) {
    CreateJoint(result, self, other, args, PHYSICS_JOINT_PULLEY, "physics_joint_pulley_create", &ReadPulley);
}
void F_JointWheelCreate(RValue& result, CInstance* self, CInstance* other, int32_t, Args args) {
    CreateJoint(result, self, other, args, PHYSICS_JOINT_WHEEL, "physics_joint_wheel_create", &ReadWheel);
}
void F_JointGearCreate(RValue& result, CInstance* self, CInstance* other, int32_t, Args args) {
    CreateJoint(result, self, other, args, PHYSICS_JOINT_GEAR, "physics_joint_gear_create", &ReadGear);
}
void F_JointWeldCreate(RValue& result, CInstance* self, CInstance* other, int32_t, Args args) {
    CreateJoint(result, self, other, args, PHYSICS_JOINT_WELD, "physics_joint_weld_create", &ReadWeld);
}
void F_JointFrictionCreate(RValue& result, CInstance* self, CInstance* other, int32_t, Args args) {
    CreateJoint(result, self, other, args, PHYSICS_JOINT_FRICTION, "physics_joint_friction_create",
                &ReadFriction);
}

// An unknown joint is reported by JointArg and nothing is switched.
void F_JointEnableMotor(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    const bool on = QxGetBool(args, 1);
    if (PhysicsJointRecord* record = JointArg(args)) PhysicsJoint_EnableMotor(record, on);
}

// Writes the result only when the joint exists; after the error it is left as it was before the
// call.
void F_JointGetValue(RValue& result, CInstance*, CInstance*, int32_t, Args args) {
    const int32_t code = QxGetInt32(args, 1);
    if (const PhysicsJointRecord* record = JointArg(args))
        RValue_SetReal(&result, double(PhysicsJoint_GetValue(record, code)));
}

// Code and value are passed on as given, with no scaling or degree conversion at this level.
void F_JointSetValue(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    const int32_t code = QxGetInt32(args, 1);
    const float value = QxGetFloat(args, 2);
    if (PhysicsJointRecord* record = JointArg(args)) PhysicsJoint_SetValue(record, code, value);
}

// Goes to the room's world instead of through JointArg, so it needs a current world, and an
// unknown number raises no error here.
void F_JointDelete(RValue&, CInstance*, CInstance*, int32_t, Args args) {
    const int32_t id = QxGetInt32(args, 0);
    PhysicsWorld* world = RoomWorld();
    if (world == nullptr) {
        QxError_NoArgs(kNoWorld);
        return;
    }
    world->DestroyJointById(id);
}

} // namespace function_physics_joint
