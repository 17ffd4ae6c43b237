// Joints between the bodies of two instances, and the process-wide table that names them to scripts
// by id (1, 2, ...; never reused). A table entry always goes together with its engine joint: joints
// die through PhysicsWorld::DestroyJointById, with either body, or with their world, and a gear joint
// (which holds its two joints) always dies before either of them. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Physics/Physics_Main.h"

class b2Body;
class b2Joint;

// Joint kinds as scripts number them (the engine has no rope joint: a rope is a distance joint with
// no lower bound, and the record keeps the kind).
constexpr int32_t PHYSICS_JOINT_REVOLUTE = 1;
constexpr int32_t PHYSICS_JOINT_PRISMATIC = 2;
constexpr int32_t PHYSICS_JOINT_DISTANCE = 3;
constexpr int32_t PHYSICS_JOINT_PULLEY = 4;
constexpr int32_t PHYSICS_JOINT_GEAR = 6;
constexpr int32_t PHYSICS_JOINT_WHEEL = 7;
constexpr int32_t PHYSICS_JOINT_WELD = 8;
constexpr int32_t PHYSICS_JOINT_FRICTION = 9;
constexpr int32_t PHYSICS_JOINT_ROPE = 10;

struct PhysicsJointRecord {
    PhysicsWorld* world;
    b2Joint* joint;
    int32_t id;
    int32_t kind;
    // A spring as scripts give it: the engine keeps stiffness and damping, recomputed from these
    // whenever either is set (distance, wheel and weld joints).
    float frequency = 0.0f;
    float dampingRatio = 0.0f;
};

PhysicsJointRecord* JointTable_Find(int32_t id);
PhysicsJointRecord* JointTable_FindByJoint(const b2Joint* joint);
int32_t JointTable_Count();
// Destroys every table joint attached to the body (gears using them first) with its entry; run
// before the body goes.
void JointTable_DestroyJointsOfBody(b2Body* body);
// Destroys every table joint of the world (gears first) with its entry; run before the world goes.
void JointTable_DestroyJointsOfWorld(PhysicsWorld* world);
// Forgets a table that holds no joints any more and numbers joints from 1 again (a new game).
void JointTable_Reset();

// Revolute, prismatic and wheel joints: wakes both bodies and switches the motor.
void PhysicsJoint_EnableMotor(PhysicsJointRecord* record, bool on);
// The value of that code (0 for a code the joint's kind does not serve).
float PhysicsJoint_GetValue(const PhysicsJointRecord* record, int32_t code);
// Sets the value of that code; values the engine cannot take (not finite, a lower angle limit above
// the upper, a negative friction force or torque) are refused (Physics_ReportRefusal).
void PhysicsJoint_SetValue(PhysicsJointRecord* record, int32_t code, float value);

// What a creation builtin asks for, in metres, radians and the engine's units; which fields count
// depends on the kind (anchor: the world anchor of the one-anchor kinds and anchor 1 of the others).
struct PhysicsJointSpec {
    int32_t kind = 0;
    PhysicsVec2 anchor1{0.0f, 0.0f};
    PhysicsVec2 anchor2{0.0f, 0.0f};
    PhysicsVec2 axis{0.0f, 0.0f};          // prismatic, wheel
    PhysicsVec2 groundAnchor1{0.0f, 0.0f}; // pulley; anchor1 and anchor2 are then body-local offsets
    PhysicsVec2 groundAnchor2{0.0f, 0.0f};
    float lower = 0.0f, upper = 0.0f; // revolute angles, prismatic translations
    bool limit = false;
    float maxMotor = 0.0f; // torque (revolute, wheel) or force (prismatic)
    float motorSpeed = 0.0f;
    bool motor = false;
    float length = 0.0f;                         // rope
    float ratio = 0.0f;                          // pulley, gear
    float frequency = 0.0f, dampingRatio = 0.0f; // wheel, weld
    float referenceAngle = 0.0f;                 // weld
    float maxForce = 0.0f, maxTorque = 0.0f;     // friction
    int32_t joint1 = 0, joint2 = 0;              // gear: ids of a revolute or prismatic joint each
    bool collide = false;
};
// Makes the joint between the two bodies in the world (both woken); its id, or -1 when the values
// are refused (not finite, one body twice, a pulley ratio of 0, a gear over joints that do not exist
// or are not revolute or prismatic).
int32_t PhysicsJoint_Create(PhysicsWorld* world, PhysicsObject* a, PhysicsObject* b,
                            const PhysicsJointSpec& spec);
