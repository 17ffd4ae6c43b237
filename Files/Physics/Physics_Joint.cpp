// The joint table and what scripts read and change of a joint.
#include "Files/Physics/Physics_Joint.h"

#include <cmath>
#include <unordered_map>
#include <vector>

#include "Files/Physics/Physics_Box2D.h"

namespace {

constexpr float kJointPi = 3.14159265358979323846f;

// Two indexes over the same records, by script id and by engine joint. The table owns the records
// through plain pointers, so an entry must enter and leave both maps together.
struct JointTable {
    int32_t lastId = 0;
    std::unordered_map<int32_t, PhysicsJointRecord*> byId;
    std::unordered_map<const b2Joint*, PhysicsJointRecord*> byJoint;
};

JointTable& TheJointTable() {
    static JointTable table;
    return table;
}

// Forgets the record and destroys its joint; gears over it must be gone already.
void DestroyRecord(PhysicsJointRecord* record) {
    JointTable& t = TheJointTable();
    // The record supplies both keys, the world and the joint, so it is deleted last. Its entries
    // go before the joint does, so neither map ever holds a destroyed joint.
    t.byId.erase(record->id);
    t.byJoint.erase(record->joint);
    record->world->m_pEngine->world.DestroyJoint(record->joint);
    delete record;
}

// The gear joints of the table that hold the joint.
std::vector<int32_t> GearsUsing(const b2Joint* joint) {
    // Collects ids, not records, so that the caller can destroy gears without disturbing a walk
    // over the table.
    std::vector<int32_t> ids;
    for (const auto& [id, record] : TheJointTable().byId) {
        // The kind is tested before the cast, as only a gear record's joint is a b2GearJoint.
        if (record->kind != PHYSICS_JOINT_GEAR) continue;
        auto* gear = static_cast<b2GearJoint*>(record->joint);
        if (gear->GetJoint1() == joint || gear->GetJoint2() == joint) ids.push_back(id);
    }
    return ids;
}

// Destroys a joint by id, but first the gears built over it: a gear keeps pointers to its two
// joints, and Box2D requires it to go before either of them. A gear itself has none over it, since
// BuildDef accepts only revolute and prismatic joints as its parts. An unknown id does nothing,
// which lets callers work through lists whose entries may already be gone.
void DestroyWithGears(int32_t id) {
    PhysicsJointRecord* record = JointTable_Find(id);
    if (record == nullptr) return;
    for (int32_t gear : GearsUsing(record->joint)) {
        if (PhysicsJointRecord* g = JointTable_Find(gear)) DestroyRecord(g);
    }
    DestroyRecord(record);
}

// The engine does not solve joints between sleeping bodies, so a changed motor would have no
// effect until something else woke them.
void WakeBodies(b2Joint* joint) {
    joint->GetBodyA()->SetAwake(true);
    joint->GetBodyB()->SetAwake(true);
}

// Null when the object has no Box2D body. The world is not compared here; PhysicsJoint_Create does
// that.
b2Body* EngineBody(const PhysicsObject* object) {
    const Box2DBody* body = Box2D_BodyOf(object);
    return body != nullptr ? body->m_body : nullptr;
}

b2Vec2 V(PhysicsVec2 v) {
    return b2Vec2(v.x, v.y);
}

// A distance joint without a spring holds its length exactly; with one it swings freely about it.
void SetDistanceBounds(b2DistanceJoint* joint, bool spring) {
    // The upper bound is lifted first because the engine clamps a new minimum to the current
    // maximum. Going from 2 to 5 metres with the old maximum in place would leave the minimum at
    // 2, and the joint could then slide between 2 and 5.
    joint->SetMaxLength(b2_maxFloat);
    if (spring) {
        joint->SetMinLength(0.0f);
    } else {
        // Equal bounds make the joint rigid at its rest length.
        joint->SetMinLength(joint->GetLength());
        joint->SetMaxLength(joint->GetLength());
    }
}

// Recomputes the engine's spring of a distance, wheel or weld joint from the record's values.
void ApplySpring(PhysicsJointRecord* record) {
    // Scripts give a frequency and a damping ratio, while the engine wants stiffness and damping,
    // which also depend on the masses of the two bodies. The helpers work these out from the
    // masses at the time of the call, so a later change of mass is not followed until this runs
    // again. A frequency of 0 gives 0 for both.
    b2Joint* joint = record->joint;
    float stiffness = 0.0f, damping = 0.0f;
    // A weld's spring acts on rotation, so it needs the angular helper, which uses rotational
    // inertia where the linear one uses mass.
    if (record->kind == PHYSICS_JOINT_WELD) {
        b2AngularStiffness(stiffness, damping, record->frequency, record->dampingRatio, joint->GetBodyA(),
                           joint->GetBodyB());
        auto* weld = static_cast<b2WeldJoint*>(joint);
        weld->SetStiffness(stiffness);
        weld->SetDamping(damping);
        return;
    }
    b2LinearStiffness(stiffness, damping, record->frequency, record->dampingRatio, joint->GetBodyA(),
                      joint->GetBodyB());
    if (record->kind == PHYSICS_JOINT_WHEEL) {
        auto* wheel = static_cast<b2WheelJoint*>(joint);
        wheel->SetStiffness(stiffness);
        wheel->SetDamping(damping);
    } else if (record->kind == PHYSICS_JOINT_DISTANCE) {
        auto* distance = static_cast<b2DistanceJoint*>(joint);
        distance->SetStiffness(stiffness);
        distance->SetDamping(damping);
        // The bounds follow the frequency: above 0 the length may vary around the rest length,
        // otherwise it is held fixed.
        SetDistanceBounds(distance, record->frequency > 0.0f);
    }
}

// Tests the values of all kinds together, so a NaN in a field that the requested kind never reads
// still refuses the joint.
bool SpecIsFinite(const PhysicsJointSpec& s) {
    return Physics_CheckFinite("physics joint",
                               {s.anchor1.x,       s.anchor1.y,       s.anchor2.x,       s.anchor2.y,
                                s.axis.x,          s.axis.y,          s.groundAnchor1.x, s.groundAnchor1.y,
                                s.groundAnchor2.x, s.groundAnchor2.y, s.lower,           s.upper,
                                s.maxMotor,        s.motorSpeed,      s.length,          s.ratio,
                                s.frequency,       s.dampingRatio,    s.referenceAngle,  s.maxForce,
                                s.maxTorque});
}

// The engine's definition for the joint request; false when the kind is unknown or its values are refused.
// The definition lives in *storage (one of each kind).
struct JointDefs {
    b2RevoluteJointDef revolute;
    b2PrismaticJointDef prismatic;
    b2DistanceJointDef distance;
    b2PulleyJointDef pulley;
    b2GearJointDef gear;
    b2WheelJointDef wheel;
    b2WeldJointDef weld;
    b2FrictionJointDef friction;
};

// A sliding axis must have a direction: a zero one would leave the solver dividing by zero.
bool UnitAxis(const char* builtin, PhysicsVec2 given, b2Vec2* out) {
    *out = V(given);
    // Normalize returns the length from before the division and leaves a vector shorter than
    // b2_epsilon unchanged. An axis of (3, 4) returns 5 and becomes (0.6, 0.8).
    if (out->Normalize() >= b2_epsilon) return true;
    Physics_ReportRefusal("%s: the axis has no direction", builtin);
    return false;
}

// Fills the one member of d that fits the kind and returns a pointer into d, so d must outlive the
// use of the result. Anchors are world points in metres, except for the pulley's body anchors.
// Initialize comes first wherever it is used, because it derives local anchors and reference
// values from the current pose; the fields set after it add to those or replace them. A null
// result is reported for bad values but silent for an unknown kind or unsuitable gear parts.
b2JointDef* BuildDef(JointDefs* d, b2Body* a, b2Body* b, const PhysicsJointSpec& s) {
    switch (s.kind) {
    case PHYSICS_JOINT_REVOLUTE:
        d->revolute.Initialize(a, b, V(s.anchor1));
        // Limits are in radians and count from the angle the bodies have to each other now, which
        // Initialize records as zero.
        d->revolute.lowerAngle = s.lower;
        d->revolute.upperAngle = s.upper;
        d->revolute.enableLimit = s.limit;
        d->revolute.maxMotorTorque = s.maxMotor;
        d->revolute.motorSpeed = s.motorSpeed;
        d->revolute.enableMotor = s.motor;
        return &d->revolute;
    case PHYSICS_JOINT_PRISMATIC: {
        b2Vec2 axis;
        if (!UnitAxis("physics_joint_prismatic_create", s.axis, &axis)) return nullptr;
        // Initialize stores the world axis in the local frame of body a, so the sliding direction
        // then turns with that body.
        d->prismatic.Initialize(a, b, V(s.anchor1), axis);
        d->prismatic.lowerTranslation = s.lower;
        d->prismatic.upperTranslation = s.upper;
        d->prismatic.enableLimit = s.limit;
        d->prismatic.maxMotorForce = s.maxMotor;
        d->prismatic.motorSpeed = s.motorSpeed;
        d->prismatic.enableMotor = s.motor;
        return &d->prismatic;
    }
    case PHYSICS_JOINT_DISTANCE:
        d->distance.Initialize(a, b, V(s.anchor1), V(s.anchor2));
        // Initialize has just measured the length between the two anchors, so the bodies are held
        // at their present distance and s.length plays no part.
        d->distance.minLength = d->distance.maxLength = d->distance.length;
        return &d->distance;
    case PHYSICS_JOINT_ROPE:
        // A rope is a distance joint that may be slack: any distance up to s.length is allowed.
        // The fields are filled by hand because Initialize would take the length from the current
        // distance between the anchors.
        d->distance.bodyA = a;
        d->distance.bodyB = b;
        d->distance.localAnchorA = a->GetLocalPoint(V(s.anchor1));
        d->distance.localAnchorB = b->GetLocalPoint(V(s.anchor2));
        d->distance.length = s.length;
        d->distance.minLength = 0.0f;
        d->distance.maxLength = s.length;
        return &d->distance;
    case PHYSICS_JOINT_PULLEY: {
        if (!(std::fabs(s.ratio) > b2_epsilon)) {
            Physics_ReportRefusal("physics_joint_pulley_create: the ratio %g is 0", double(s.ratio));
            return nullptr;
        }
        // The local anchors are offsets from each body's position, turned with the body.
        const b2Vec2 worldA = a->GetPosition() + b2Mul(a->GetTransform().q, V(s.anchor1));
        // For a body at (5, 2) turned by 90 degrees, the offset (1, 0) becomes the world point (5,
        // 3), which Initialize converts back to a local anchor.
        const b2Vec2 worldB = b->GetPosition() + b2Mul(b->GetTransform().q, V(s.anchor2));
        d->pulley.Initialize(a, b, V(s.groundAnchor1), V(s.groundAnchor2), worldA, worldB, s.ratio);
        return &d->pulley;
    }
    case PHYSICS_JOINT_GEAR: {
        const PhysicsJointRecord* j1 = JointTable_Find(s.joint1);
        const PhysicsJointRecord* j2 = JointTable_Find(s.joint2);
        // Box2D gears couple only revolute and prismatic joints. A missing id also fails here, so
        // the pointers used below are not null.
        auto servesGear = [](const PhysicsJointRecord* r) {
            return r != nullptr && (r->kind == PHYSICS_JOINT_REVOLUTE || r->kind == PHYSICS_JOINT_PRISMATIC);
        };
        if (!servesGear(j1) || !servesGear(j2) || j1 == j2) return nullptr;
        if (!(std::fabs(s.ratio) > b2_epsilon)) {
            Physics_ReportRefusal("physics_joint_gear_create: the ratio %g is 0", double(s.ratio));
            return nullptr;
        }
        d->gear.bodyA = a;
        d->gear.bodyB = b;
        // The gear holds on to both joints from here on, which is why DestroyWithGears removes it
        // ahead of them.
        d->gear.joint1 = j1->joint;
        d->gear.joint2 = j2->joint;
        d->gear.ratio = s.ratio;
        return &d->gear;
    }
    case PHYSICS_JOINT_WHEEL: {
        b2Vec2 axis;
        if (!UnitAxis("physics_joint_wheel_create", s.axis, &axis)) return nullptr;
        d->wheel.Initialize(a, b, V(s.anchor1), axis);
        // The suspension spring is not set here: PhysicsJoint_Create applies it once the joint
        // exists.
        d->wheel.enableMotor = s.motor;
        d->wheel.maxMotorTorque = s.maxMotor;
        d->wheel.motorSpeed = s.motorSpeed;
        return &d->wheel;
    }
    case PHYSICS_JOINT_WELD:
        d->weld.Initialize(a, b, V(s.anchor1));
        // Replaces the angle Initialize took from the current pose, so the weld turns the bodies
        // towards the requested angle instead of keeping the present one.
        d->weld.referenceAngle = s.referenceAngle;
        return &d->weld;
    case PHYSICS_JOINT_FRICTION:
        // Both values cap the size of what the joint may apply, so a negative one has no meaning.
        // Zero is accepted and gives no friction.
        if (s.maxForce < 0.0f || s.maxTorque < 0.0f) {
            Physics_ReportRefusal("physics_joint_friction_create: a negative force or torque");
            return nullptr;
        }
        d->friction.Initialize(a, b, V(s.anchor1));
        d->friction.maxForce = s.maxForce;
        d->friction.maxTorque = s.maxTorque;
        return &d->friction;
    default:
        return nullptr;
    }
}

} // namespace

// Null for an id that was never given out or whose joint is gone, so callers can hold ids without
// tracking the joint's life.
PhysicsJointRecord* JointTable_Find(int32_t id) {
    auto it = TheJointTable().byId.find(id);
    return it != TheJointTable().byId.end() ? it->second : nullptr;
}

// Null for an engine joint that has no record in the table.
PhysicsJointRecord* JointTable_FindByJoint(const b2Joint* joint) {
    auto it = TheJointTable().byJoint.find(joint);
    return it != TheJointTable().byJoint.end() ? it->second : nullptr;
}

int32_t JointTable_Count() {
    return int32_t(TheJointTable().byId.size());
}

void JointTable_DestroyJointsOfBody(b2Body* body) {
    // Ids are gathered first, since destroying a joint unlinks its edge from the very list being
    // walked.
    std::vector<int32_t> ids;
    for (b2JointEdge* edge = body->GetJointList(); edge != nullptr; edge = edge->next) {
        if (const PhysicsJointRecord* record = JointTable_FindByJoint(edge->joint)) ids.push_back(record->id);
    }
    // Destroying one joint may take along a gear that is later in the list; its id is then no
    // longer found and is skipped.
    for (int32_t id : ids) DestroyWithGears(id);
}

void JointTable_DestroyJointsOfWorld(PhysicsWorld* world) {
    // The ids are copied out because destroying erases from the map being iterated. Gears are kept
    // apart so that they can go before the joints they hold.
    std::vector<int32_t> gears, others;
    for (const auto& [id, record] : TheJointTable().byId) {
        if (record->world == world) (record->kind == PHYSICS_JOINT_GEAR ? gears : others).push_back(id);
    }
    for (int32_t id : gears) DestroyWithGears(id);
    for (int32_t id : others) DestroyWithGears(id);
}

// Frees the records without touching the engine joints, so it belongs after the worlds have been
// destroyed.
void JointTable_Reset() {
    JointTable& t = TheJointTable();
    // Joints die with their worlds; entries left now would name freed joints.
    for (auto& entry : t.byId) delete entry.second;
    t.byId.clear();
    t.byJoint.clear();
    // Numbering starts at 1 again, so an id kept from before the reset may name a new joint.
    t.lastId = 0;
}

// Makes the engine joint and enters its record in both maps. The engine gives null while the world
// is in the middle of a step; no id is used up then.
PhysicsJointRecord* PhysicsWorld::CreateJoint(const b2JointDef& def, int32_t kind) {
    b2Joint* joint = m_pEngine->world.CreateJoint(&def);
    if (joint == nullptr) return nullptr;
    JointTable& t = TheJointTable();
    auto* record = new PhysicsJointRecord{this, joint, ++t.lastId, kind};
    t.byId.emplace(record->id, record);
    t.byJoint.emplace(joint, record);
    return record;
}

bool PhysicsWorld::DestroyJointById(int32_t id) {
    // DestroyWithGears is silent about an unknown id, so the lookup here is what gives the caller
    // its answer.
    if (JointTable_Find(id) == nullptr) return false;
    DestroyWithGears(id);
    return true;
}

// Returns the new joint's id, or -1 when anything is refused. The bodies and numbers are checked
// before the definition is built, because Initialize reads the bodies' current pose.
int32_t PhysicsJoint_Create(PhysicsWorld* world, PhysicsObject* a, PhysicsObject* b,
                            const PhysicsJointSpec& spec) {
    b2Body* bodyA = EngineBody(a);
    b2Body* bodyB = EngineBody(b);
    if (world == nullptr || bodyA == nullptr || bodyB == nullptr || !SpecIsFinite(spec)) return -1;
    if (bodyA == bodyB) {
        Physics_ReportRefusal("A joint needs two different bodies");
        return -1;
    }
    // An engine joint can only link bodies of the world that creates it.
    if (bodyA->GetWorld() != &world->m_pEngine->world || bodyB->GetWorld() != &world->m_pEngine->world)
        return -1;
    // The definition returned below points into this, so it has to live until CreateJoint is done.
    JointDefs defs;
    b2JointDef* def = BuildDef(&defs, bodyA, bodyB, spec);
    if (def == nullptr) return -1;
    // A gear ignores the request's collide setting.
    def->collideConnected = spec.kind == PHYSICS_JOINT_GEAR ? false : spec.collide;
    // Sleeping bodies would not respond to the new joint until something woke them.
    bodyA->SetAwake(true);
    bodyB->SetAwake(true);
    PhysicsJointRecord* record = world->CreateJoint(*def, spec.kind);
    if (record == nullptr) return -1;
    // The spring needs the finished joint, as ApplySpring reads the masses from its bodies.
    // Distance joints are left out and start rigid; they gain a spring when SetValue gives them a
    // frequency above 0.
    if (spec.kind == PHYSICS_JOINT_WHEEL || spec.kind == PHYSICS_JOINT_WELD) {
        record->frequency = spec.frequency;
        record->dampingRatio = spec.dampingRatio;
        ApplySpring(record);
    }
    return record->id;
}

// Wakes the bodies even if the motor is already in the requested state. Kinds without a motor are
// ignored.
void PhysicsJoint_EnableMotor(PhysicsJointRecord* record, bool on) {
    b2Joint* joint = record->joint;
    switch (record->kind) {
    case PHYSICS_JOINT_REVOLUTE:
        WakeBodies(joint);
        static_cast<b2RevoluteJoint*>(joint)->EnableMotor(on);
        break;
    case PHYSICS_JOINT_PRISMATIC:
        WakeBodies(joint);
        static_cast<b2PrismaticJoint*>(joint)->EnableMotor(on);
        break;
    case PHYSICS_JOINT_WHEEL:
        WakeBodies(joint);
        static_cast<b2WheelJoint*>(joint)->EnableMotor(on);
        break;
    default:
        break;
    }
}

// Reads one property by its code. Anchors, lengths and translations are divided by the world's
// scale into room units; speeds, forces and torques stay in the engine's units. A code that is
// unknown or does not fit the kind gives 0, which a caller cannot tell from a real 0.
float PhysicsJoint_GetValue(const PhysicsJointRecord* record, int32_t code) {
    const b2Joint* joint = record->joint;
    const float s = record->world->m_scale;
    const int32_t u = record->world->m_updateSpeed;
    // With an update speed of 0 or less the factor is 0 instead of a division by zero, and the
    // reaction and motor forces scaled by it read as 0.
    const float r = u > 0 ? 1.0f / float(u) : 0.0f;
    const int32_t kind = record->kind;
    // Each is cast only where the kind says the joint is of that class.
    auto revolute = [joint] { return static_cast<const b2RevoluteJoint*>(joint); };
    auto prismatic = [joint] { return static_cast<const b2PrismaticJoint*>(joint); };
    auto wheel = [joint] { return static_cast<const b2WheelJoint*>(joint); };
    auto distance = [joint] { return static_cast<const b2DistanceJoint*>(joint); };
    auto pulley = [joint] { return static_cast<const b2PulleyJoint*>(joint); };
    auto friction = [joint] { return static_cast<const b2FrictionJoint*>(joint); };
    // Ropes are left out although they are b2DistanceJoint objects too: they never get a spring.
    const bool spring =
        kind == PHYSICS_JOINT_DISTANCE || kind == PHYSICS_JOINT_WHEEL || kind == PHYSICS_JOINT_WELD;
    switch (code) {
    case 0:
        return joint->GetAnchorA().x / s;
    case 1:
        return joint->GetAnchorA().y / s;
    case 2:
        return joint->GetAnchorB().x / s;
    case 3:
        return joint->GetAnchorB().y / s;
    case 4:
        return joint->GetReactionForce(r).x;
    case 5:
        return joint->GetReactionForce(r).y;
    case 6:
        return joint->GetReactionTorque(r);
    case 7:
        if (kind == PHYSICS_JOINT_REVOLUTE) return revolute()->GetMotorSpeed();
        if (kind == PHYSICS_JOINT_PRISMATIC) return prismatic()->GetMotorSpeed();
        if (kind == PHYSICS_JOINT_WHEEL) return wheel()->GetMotorSpeed();
        return 0.0f;
    case 8:
        // Both angles are in radians, unlike the limits under codes 19 and 20.
        if (kind == PHYSICS_JOINT_REVOLUTE) return revolute()->GetJointAngle();
        if (kind == PHYSICS_JOINT_WELD) return static_cast<const b2WeldJoint*>(joint)->GetReferenceAngle();
        return 0.0f;
    case 9:
        if (kind == PHYSICS_JOINT_REVOLUTE) return revolute()->GetMotorTorque(r);
        if (kind == PHYSICS_JOINT_WHEEL) return wheel()->GetMotorTorque(r);
        return 0.0f;
    case 10:
        if (kind == PHYSICS_JOINT_REVOLUTE) return revolute()->GetMaxMotorTorque();
        if (kind == PHYSICS_JOINT_WHEEL) return wheel()->GetMaxMotorTorque();
        return 0.0f;
    case 11:
        if (kind == PHYSICS_JOINT_PRISMATIC) return prismatic()->GetJointTranslation() / s;
        if (kind == PHYSICS_JOINT_WHEEL) return wheel()->GetJointTranslation() / s;
        return 0.0f;
    case 12:
        // The meaning depends on the kind: sliding speed along the axis for a prismatic joint,
        // turning speed for a wheel.
        if (kind == PHYSICS_JOINT_PRISMATIC) return prismatic()->GetJointSpeed();
        if (kind == PHYSICS_JOINT_WHEEL) return wheel()->GetJointAngularSpeed();
        return 0.0f;
    case 13:
        return kind == PHYSICS_JOINT_PRISMATIC ? prismatic()->GetMotorForce(r) : 0.0f;
    case 14:
        return kind == PHYSICS_JOINT_PRISMATIC ? prismatic()->GetMaxMotorForce() : 0.0f;
    case 15:
        // This is the rest length the joint aims for, not the present distance between its
        // anchors.
        if (kind == PHYSICS_JOINT_DISTANCE) return distance()->GetLength() / s;
        if (kind == PHYSICS_JOINT_PULLEY) return pulley()->GetLengthA() / s;
        return 0.0f;
    case 16:
        return kind == PHYSICS_JOINT_PULLEY ? pulley()->GetLengthB() / s : 0.0f;
    case 17:
        // Read from the record, because the engine keeps only the stiffness and damping computed
        // from it.
        return spring ? record->dampingRatio : 0.0f;
    case 18:
        return spring ? record->frequency : 0.0f;
    case 19:
        // Radians to degrees: a limit of about 1.5708 reads as 90.
        return kind == PHYSICS_JOINT_REVOLUTE ? revolute()->GetLowerLimit() * 180.0f / kJointPi : 0.0f;
    case 20:
        return kind == PHYSICS_JOINT_REVOLUTE ? revolute()->GetUpperLimit() * 180.0f / kJointPi : 0.0f;
    case 21:
        return kind == PHYSICS_JOINT_REVOLUTE && revolute()->IsLimitEnabled() ? 1.0f : 0.0f;
    case 22:
        return kind == PHYSICS_JOINT_ROPE ? distance()->GetMaxLength() / s : 0.0f;
    case 23:
        return kind == PHYSICS_JOINT_FRICTION ? friction()->GetMaxTorque() : 0.0f;
    case 24:
        return kind == PHYSICS_JOINT_FRICTION ? friction()->GetMaxForce() : 0.0f;
    default:
        return 0.0f;
    }
}

// Changes one property, using the same codes as PhysicsJoint_GetValue. Codes without a case here,
// such as the anchors and reaction forces, are read-only and ignored, as is a code that does not
// fit the kind. A value that is not finite is refused before anything changes.
void PhysicsJoint_SetValue(PhysicsJointRecord* record, int32_t code, float value) {
    if (!Physics_CheckFinite("physics_joint_set_value", {value})) return;
    b2Joint* joint = record->joint;
    const int32_t kind = record->kind;
    // Each is cast only where the kind says the joint is of that class.
    auto revolute = [joint] { return static_cast<b2RevoluteJoint*>(joint); };
    auto prismatic = [joint] { return static_cast<b2PrismaticJoint*>(joint); };
    auto wheel = [joint] { return static_cast<b2WheelJoint*>(joint); };
    auto distance = [joint] { return static_cast<b2DistanceJoint*>(joint); };
    auto friction = [joint] { return static_cast<b2FrictionJoint*>(joint); };
    const bool spring =
        kind == PHYSICS_JOINT_DISTANCE || kind == PHYSICS_JOINT_WHEEL || kind == PHYSICS_JOINT_WELD;
    switch (code) {
    case 7:
        if (kind == PHYSICS_JOINT_REVOLUTE) {
            WakeBodies(joint);
            revolute()->SetMotorSpeed(value);
        } else if (kind == PHYSICS_JOINT_PRISMATIC) {
            WakeBodies(joint);
            prismatic()->SetMotorSpeed(value);
        } else if (kind == PHYSICS_JOINT_WHEEL) {
            WakeBodies(joint);
            wheel()->SetMotorSpeed(value);
        }
        break;
    case 10:
        if (kind == PHYSICS_JOINT_REVOLUTE) revolute()->SetMaxMotorTorque(value);
        if (kind == PHYSICS_JOINT_WHEEL) wheel()->SetMaxMotorTorque(value);
        break;
    case 14:
        if (kind == PHYSICS_JOINT_PRISMATIC) prismatic()->SetMaxMotorForce(value);
        break;
    case 15:
        if (kind == PHYSICS_JOINT_DISTANCE) {
            distance()->SetLength(value);
            // The bounds still hold the old length, and a rigid joint obeys those, so they must be
            // set again after the length.
            SetDistanceBounds(distance(), record->frequency > 0.0f);
        }
        break;
    case 17:
        if (spring) {
            // Stored before the call, since ApplySpring reads the record. The engine's damping
            // depends on both the ratio and the frequency, so the spring is computed afresh from
            // the pair.
            record->dampingRatio = value;
            ApplySpring(record);
        }
        break;
    case 18:
        if (spring) {
            // For a distance joint, moving to or from 0 also switches between rigid and springy.
            record->frequency = value;
            ApplySpring(record);
        }
        break;
    case 19:
    case 20:
        if (kind == PHYSICS_JOINT_REVOLUTE) {
            const float angle = value * kJointPi / 180.0f;
            // The engine takes both limits at once, so the one not being set is read back and
            // passed along unchanged.
            const float lower = code == 19 ? angle : revolute()->GetLowerLimit();
            const float upper = code == 20 ? angle : revolute()->GetUpperLimit();
            // Each call moves one limit, so order matters when the range jumps. From 0 to 30
            // degrees up to 60 to 90, the upper limit must be set first; setting the lower to 60
            // while the upper is 30 is refused and leaves both as they were.
            if (lower > upper) {
                Physics_ReportRefusal(
                    "physics_joint_set_value: the lower angle limit would lie above the upper");
                return;
            }
            revolute()->SetLimits(lower, upper);
        }
        break;
    case 21:
        // Any number works as a switch: 1 turns the limit on, 0.5 and below turn it off.
        if (kind == PHYSICS_JOINT_REVOLUTE) revolute()->EnableLimit(value > 0.5f);
        break;
    case 22:
        if (kind == PHYSICS_JOINT_ROPE) distance()->SetMaxLength(value);
        break;
    case 23:
    case 24:
        // The kind is tested before the sign, so a negative value for another kind of joint is
        // ignored without a report.
        if (kind != PHYSICS_JOINT_FRICTION) break;
        if (value < 0.0f) {
            Physics_ReportRefusal("physics_joint_set_value: a friction joint's force or torque below 0");
            return;
        }
        if (code == 23)
            friction()->SetMaxTorque(value);
        else
            friction()->SetMaxForce(value);
        break;
    default:
        break;
    }
}
