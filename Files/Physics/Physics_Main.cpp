/*
 * Builds fixture templates, binds them to instances and answers questions about an instance's
 * contacts. Engine work goes out through the two calls in g_PhysicsEngineCalls: createBody for an
 * instance that has no physics object yet, then addFixture for the shape itself. The contact
 * functions share FindContact, so a point count and the points and normals read by index belong to
 * the same record while m_contacts is unchanged.
 */
#include "Files/Physics/Physics_Main.h"

#include "Files/Code/Error.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"

// While these are null, BindFixture makes no body and adds no fixture.
PhysicsEngineCalls g_PhysicsEngineCalls = {nullptr, nullptr};

PhysicsFixture* PhysicsFixture_Create() {
    return new PhysicsFixture();
}

void PhysicsFixture_SetPolygonShape(PhysicsFixture* fixture) {
    fixture->shape = PHYSICS_SHAPE_POLYGON;
    fixture->points.clear();
}

void PhysicsFixture_AddPoint(PhysicsFixture* fixture, float x, float y) {
    if (fixture->shape != PHYSICS_SHAPE_POLYGON) {
        QxError("physics_fixture_add_point called without shape having been set");
        return;
    }
    fixture->points.push_back(PhysicsVec2{x, y});
}

void PhysicsFixture_SetCircleShape(PhysicsFixture* fixture, float radius) {
    fixture->shape = PHYSICS_SHAPE_CIRCLE;
    fixture->points.clear();
    fixture->radius = radius;
}

void PhysicsFixture_Delete(PhysicsFixture* fixture) {
    delete fixture;
}

void PhysicsWorld::BindFixture(const PhysicsFixture* fixture, CInstance* instance, PhysicsVec2 offset) {
    if (fixture == nullptr || instance == nullptr) return;
    if (fixture->shape == PHYSICS_SHAPE_NONE) {
        QxError("No fixture shape data present for %s\n", Object_GetName(instance->m_objectIndex));
        return;
    }
    // The body is made once and later binds reuse it, so createBody sees only the template of the
    // bind that made it.
    if (instance->m_pPhysicsObject == nullptr) {
        PhysicsBody* body =
            g_PhysicsEngineCalls.createBody != nullptr ? g_PhysicsEngineCalls.createBody(this, instance, fixture) : nullptr;
        // Leaves m_pPhysicsObject null, so the next bind tries again.
        if (body == nullptr) return;
        instance->m_pPhysicsObject = new PhysicsObject(body);
    }
    if (g_PhysicsEngineCalls.addFixture != nullptr)
        g_PhysicsEngineCalls.addFixture(this, instance->m_pPhysicsObject->m_pBody, fixture, offset);
}

void PhysicsWorld::DestroyBody(PhysicsObject* object) {
    delete object;
}

// With several records naming the instance, the first in the list wins.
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
    // The stored normal serves the first instance as it is and is turned round for the second: (0,
    // 1) becomes (0, -1).
    float sign = c->second == instance ? -1.0f : 1.0f;
    *x = sign * c->normal.x;
    *y = sign * c->normal.y;
    return true;
}

int32_t PhysicsContact_CountPoints(const CInstance* instance) {
    if (CurrentRoom == nullptr || CurrentRoom->m_pPhysicsWorld == nullptr) return 0;
    const PhysicsContactRecord* c = CurrentRoom->m_pPhysicsWorld->FindContact(instance);
    return c != nullptr ? c->pointCount : 0;
}

// Carries over settings only; contacts and bodies stay with the source.
PhysicsWorld* PhysicsWorld::PhysicsWorldCopy(const PhysicsWorld* source) {
    if (source == nullptr) return nullptr;
    auto* copy = new PhysicsWorld(source->m_updateSpeed, source->m_scale);
    copy->SetGravity(source->m_gravityX, source->m_gravityY);
    return copy;
}
