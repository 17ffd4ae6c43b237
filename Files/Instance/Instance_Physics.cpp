#include "Files/Instance/Instance_Physics.h"

namespace {
constexpr float kDegreesToRadians = 3.1415927f / 180.0f;
} // namespace

PhysicsObject::~PhysicsObject() {
    delete m_pBody;
}

void PhysicsObject::SetAngle(float degrees) {
    m_pBody->SetTransform(m_pBody->GetPosition(), degrees * kDegreesToRadians);
    m_pBody->SetAwake(true);
}

void PhysicsObject::SetAngularVelocity(float degreesPerSecond) {
    m_pBody->SetAngularVelocity(degreesPerSecond * kDegreesToRadians);
    if (degreesPerSecond != 0.0f) m_pBody->SetAwake(true);
}

void PhysicsObject::SetPosition(float x, float y) {
    m_pBody->SetTransform(PhysicsVec2{x, y}, m_pBody->GetAngle());
    m_pBody->SetAwake(true);
}

void PhysicsObject::SetLinearVelocity(float x, float y) {
    m_pBody->SetLinearVelocity(PhysicsVec2{x, y});
    if (x != 0.0f || y != 0.0f) m_pBody->SetAwake(true);
}
