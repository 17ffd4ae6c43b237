// The physics facade: what the runtime outside the physics glue knows of a room's physics world and
// its contacts. A body and an instance's physics object are in Files/Instance/Instance_Physics.h,
// included here. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Instance/Instance_Physics.h"

class CInstance;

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

    float m_scale; // metres per room unit
    int32_t m_updateSpeed = 0;
    float m_gravityX = 0.0f;
    float m_gravityY = 0.0f;
    std::vector<PhysicsContactRecord> m_contacts;
};

// The number of contact points of the current contact involving the instance (0 without a world or
// contact).
int32_t PhysicsContact_CountPoints(const CInstance* instance);
