#include "Files/Physics/Physics_Main.h"

#include "Files/Room/Room.h"

const PhysicsContactRecord* PhysicsWorld::FindContact(const CInstance* instance) const {
    for (const PhysicsContactRecord& c : m_contacts) {
        if (c.first == instance || c.second == instance) return &c;
    }
    return nullptr;
}

bool PhysicsWorld::GetCollisionPoint(const CInstance* instance, int32_t i, float* x, float* y) const {
    const PhysicsContactRecord* c = FindContact(instance);
    if (c == nullptr || i < 0 || i >= c->pointCount) return false;
    *x = c->points[i].x;
    *y = c->points[i].y;
    return true;
}

bool PhysicsWorld::GetCollisionNormal(const CInstance* instance, int32_t i, float* x, float* y) const {
    const PhysicsContactRecord* c = FindContact(instance);
    if (c == nullptr || i < 0 || i >= c->pointCount) return false;
    float sign = c->second == instance ? -1.0f : 1.0f;
    *x = sign * c->normal.x;
    *y = sign * c->normal.y;
    return true;
}

int32_t PhysicsContact_CountPoints(const CInstance* instance) {
    if (g_CurrentRoom == nullptr || g_CurrentRoom->m_pPhysicsWorld == nullptr) return 0;
    const PhysicsContactRecord* c = g_CurrentRoom->m_pPhysicsWorld->FindContact(instance);
    return c != nullptr ? c->pointCount : 0;
}

PhysicsWorld* PhysicsWorld::PhysicsWorldCopy(const PhysicsWorld* source) {
    if (source == nullptr) return nullptr;
    auto* copy = new PhysicsWorld(source->m_updateSpeed, source->m_scale);
    copy->SetGravity(source->m_gravityX, source->m_gravityY);
    return copy;
}
