// An instance's physics body, made from its object's physics settings in a room's physics world.
#include <cmath>
#include <memory>

#include "Files/Base/Console.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Value/Error.h"

namespace {

// A circle's two scales may differ by less than this.
constexpr float kCircleScaleTolerance = 0.0001f;
constexpr int32_t kShapeCircle = 0;
constexpr int32_t kShapeBox = 1;
constexpr int32_t kShapePolygon = 2;

const char* ObjectName(const CObject* object) {
    return object->m_pName != nullptr ? object->m_pName : "<undefined>";
}

struct FixtureDelete {
    void operator()(PhysicsFixture* fixture) const { PhysicsFixture_Delete(fixture->id); }
};

} // namespace

void CInstance::CreatePhysicsBody(CRoom* room) {
    const CObject* object = m_pObject;
    if (object == nullptr || !object->m_usesPhysics || !Sprite_Exists(m_spriteIndex) || room == nullptr ||
        room->m_pPhysicsWorld == nullptr)
        return;
    const int32_t count = object->m_pVertices != nullptr ? object->m_vertexCount : 0;
    if (count <= 0) {
        g_MainConsole->Output("Physics data with no vertices found, ignoring\n");
        return;
    }
    // A circle is checked before anything is made: its errors leave no fixture behind.
    if (object->m_physicsShape == kShapeCircle) {
        if (count < 2) {
            QxError("Corrupt shape data for %s\n", ObjectName(object));
            return;
        }
        if (std::fabs(m_imageXScale - m_imageYScale) >= kCircleScaleTolerance) {
            QxError("Image scale for physics object using circle collision should not vary across axes: %s\n",
                    ObjectName(object));
            return;
        }
    }
    PhysicsWorld* world = room->m_pPhysicsWorld;
    // A temporary template, deleted from the table however the bind ends.
    std::unique_ptr<PhysicsFixture, FixtureDelete> fixture(PhysicsFixture_Create());
    const float s = world->m_scale;
    bool bodyOffset = false;
    float offsetX = 0.0f, offsetY = 0.0f;
    const CObjectVertex* points = object->m_pVertices;
    if (object->m_physicsShape == kShapeBox || object->m_physicsShape == kShapePolygon) {
        PhysicsFixture_SetPolygonShape(fixture.get());
        // A mirrored instance (one scale negative) would turn the polygon inside out: its points are
        // added the other way round.
        const bool reverse = m_imageXScale * m_imageYScale < 0.0f;
        for (int32_t k = 0; k < count; ++k) {
            const CObjectVertex& p = points[reverse ? count - 1 - k : k];
            PhysicsFixture_AddPoint(fixture.get(), p.x * s * m_imageXScale, p.y * s * m_imageYScale);
        }
    } else if (object->m_physicsShape == kShapeCircle) {
        if (!PhysicsFixture_SetCircleShape(fixture.get(), s * points[1].x * m_imageXScale)) return;
        // The body origin lies on the circle's centre; the instance keeps its own origin.
        bodyOffset = true;
        offsetX = -points[0].x * m_imageXScale;
        offsetY = -points[0].y * m_imageXScale;
    }
    fixture->linearDamping = object->m_linearDamping;
    fixture->angularDamping = object->m_angularDamping;
    fixture->sensor = object->m_sensor;
    fixture->groupIndex = int16_t(object->m_collisionGroup);
    fixture->density = object->m_density;
    fixture->restitution = object->m_restitution;
    fixture->friction = object->m_friction;
    fixture->awake = object->m_awake;
    fixture->kinematic = object->m_kinematic;
    world->BindFixture(fixture.get(), this, bodyOffset, offsetX, offsetY);
}

void CInstance::RecreatePhysicsBody(CRoom* room) {
    if (m_pPhysicsObject != nullptr) {
        if (room != nullptr && room->m_pPhysicsWorld != nullptr) {
            room->m_pPhysicsWorld->DestroyBody(m_pPhysicsObject);
        } else {
            delete m_pPhysicsObject;
        }
        m_pPhysicsObject = nullptr;
    }
    if (m_pObject != nullptr && m_pObject->m_usesPhysics) CreatePhysicsBody(room);
}
