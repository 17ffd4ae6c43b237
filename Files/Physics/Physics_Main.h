// The physics facade: what the runtime outside the physics glue knows of a room's physics world, its
// contacts, and the fixture definitions an instance's body is made from. A body and an instance's
// physics object are in Files/Instance/Instance_Physics.h, included here. The engine behind the bodies
// is reached through g_PhysicsEngineCalls; without one installed no body is made. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Instance/Instance_Physics.h"

class CInstance;
class PhysicsWorld;

// A fixture definition: the shape (in metres) and the settings a body's fixture is made with.
constexpr int32_t PHYSICS_SHAPE_NONE = -1;
constexpr int32_t PHYSICS_SHAPE_CIRCLE = 0;
constexpr int32_t PHYSICS_SHAPE_POLYGON = 1;
struct PhysicsFixture {
    int32_t shape = PHYSICS_SHAPE_NONE;
    std::vector<PhysicsVec2> points; // a polygon's points, in the order added
    float radius = 0.0f;             // a circle's
    float density = 0.0f;
    float restitution = 0.0f;
    float friction = 0.0f;
    float linearDamping = 0.0f;
    float angularDamping = 0.0f;
    int32_t collisionGroup = 0;
    bool sensor = false;
    bool awake = true;
    bool kinematic = false;
};
// A new definition without a shape; PhysicsFixture_Delete frees it.
PhysicsFixture* PhysicsFixture_Create();
// The fixture becomes a polygon with no points yet.
void PhysicsFixture_SetPolygonShape(PhysicsFixture* fixture);
// Appends a polygon point; without a polygon shape the script error "physics_fixture_add_point called
// without shape having been set" and nothing is added.
void PhysicsFixture_AddPoint(PhysicsFixture* fixture, float x, float y);
void PhysicsFixture_SetCircleShape(PhysicsFixture* fixture, float radius);
// Nothing for null.
void PhysicsFixture_Delete(PhysicsFixture* fixture);

// The physics engine: makes the bodies and gives them their fixtures. Null entries: no engine is
// built, and no body is made.
struct PhysicsEngineCalls {
    // A new body for the instance in the world (the caller owns it), or null.
    PhysicsBody* (*createBody)(PhysicsWorld* world, CInstance* instance, const PhysicsFixture* fixture);
    // Adds the fixture's shape, moved by offset (metres), to the body.
    void (*addFixture)(PhysicsWorld* world, PhysicsBody* body, const PhysicsFixture* fixture, PhysicsVec2 offset);
};
extern PhysicsEngineCalls g_PhysicsEngineCalls;

// One contact of the last world step between two instances' bodies.
struct PhysicsContactRecord {
    CInstance* first;
    CInstance* second;
    int32_t pointCount;    // 0 to 2
    PhysicsVec2 points[2]; // room units
    PhysicsVec2 normal;    // from the first body to the second
};

// The physics world of a room.
class PhysicsWorld {
public:
    explicit PhysicsWorld(float scale) : m_scale(scale) {}
    // A room's world stepping updateSpeed times a second, with pixelsToMetres metres per room unit.
    PhysicsWorld(int32_t updateSpeed, float pixelsToMetres) : m_scale(pixelsToMetres), m_updateSpeed(updateSpeed) {}
    // A copy for a copied room: its speed, scale and gravity (no contacts).
    static PhysicsWorld* PhysicsWorldCopy(const PhysicsWorld* source);
    void SetGravity(float x, float y) {
        m_gravityX = x;
        m_gravityY = y;
    }

    // Contact point or normal i of the current contact involving the instance (the normal negated
    // when the instance is the contact's second body). False when there is none.
    bool GetCollisionPoint(const CInstance* instance, int32_t i, float* x, float* y) const;
    bool GetCollisionNormal(const CInstance* instance, int32_t i, float* x, float* y) const;
    // The current contact involving the instance, or null.
    const PhysicsContactRecord* FindContact(const CInstance* instance) const;

    // Makes the instance's body on first use and adds the fixture to it, moved by offset. A fixture
    // without a shape: the script error "No fixture shape data present for %s\n" (the object's name)
    // and nothing is made.
    void BindFixture(const PhysicsFixture* fixture, CInstance* instance, PhysicsVec2 offset);
    // Destroys the physics object and its body (nothing for null).
    void DestroyBody(PhysicsObject* object);

    float m_scale; // metres per room unit
    int32_t m_updateSpeed = 0;
    float m_gravityX = 0.0f;
    float m_gravityY = 0.0f;
    std::vector<PhysicsContactRecord> m_contacts;
};

// The number of contact points of the current contact involving the instance (0 without a world or
// contact).
int32_t PhysicsContact_CountPoints(const CInstance* instance);
