/*
 * Setters that move, turn and push an instance's physics body. Each runs its arguments through the
 * finite check first and returns with the body untouched when that fails; a report goes out only
 * while g_PhysicsDebug is set. Accepted angles are turned from degrees into radians, and waking
 * the body comes last.
 */
#include "Files/Instance/Instance_Physics.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "Files/Value/Error.h"

namespace {
constexpr float kDegreesToRadians = 3.1415927f / 180.0f;
} // namespace

bool g_PhysicsDebug = false;

void Physics_ReportRefusal(const char* format, ...) {
    if (!g_PhysicsDebug) return;
    // Longer text is cut to 511 characters and the terminating zero.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    QxError_NoArgs(text);
}

bool Physics_CheckFinite(const char* what, std::initializer_list<double> values) {
    for (double v : values) {
        // The first bad value ends the loop, so one call reports at most once.
        if (!std::isfinite(v)) {
            Physics_ReportRefusal("%s: a value is not a finite number", what);
            return false;
        }
    }
    return true;
}

PhysicsObject::~PhysicsObject() {
    delete m_pBody;
}

void PhysicsObject::SetAngle(float degrees) {
    if (!Physics_CheckFinite("phy_rotation", {degrees})) return;
    // SetTransform takes both parts, so the current position is passed back in; 90 degrees becomes
    // about 1.5708 radians.
    m_pBody->SetTransform(m_pBody->GetPosition(), degrees * kDegreesToRadians);
    m_pBody->SetAwake(true);
}

void PhysicsObject::SetAngularVelocity(float degreesPerSecond) {
    if (!Physics_CheckFinite("phy_angular_velocity", {degreesPerSecond})) return;
    if (m_pBody->GetType() != PHYSICS_BODY_STATIC) {
        const float w = degreesPerSecond * kDegreesToRadians;
        if (w * w > 0.0f) m_pBody->SetAwake(true);
        m_pBody->SetAngularVelocity(w);
    }
    m_pBody->SetAwake(true);
}

void PhysicsObject::SetPosition(float x, float y) {
    if (!Physics_CheckFinite("phy_position", {x, y})) return;
    m_pBody->SetTransform(PhysicsVec2{x, y}, m_pBody->GetAngle());
    m_pBody->SetAwake(true);
}

void PhysicsObject::SetLinearVelocity(float x, float y) {
    if (!Physics_CheckFinite("phy_linear_velocity", {x, y})) return;
    const bool moving = x != 0.0f || y != 0.0f;
    // Must precede the type test below: a static body given (3, 0) turns kinematic and takes the
    // velocity, while (0, 0) leaves it static.
    if (moving && m_pBody->GetType() == PHYSICS_BODY_STATIC) m_pBody->SetType(PHYSICS_BODY_KINEMATIC);
    if (m_pBody->GetType() != PHYSICS_BODY_STATIC) {
        if (moving) m_pBody->SetAwake(true);
        m_pBody->SetLinearVelocity(PhysicsVec2{x, y});
    }
    m_pBody->SetAwake(true);
}
