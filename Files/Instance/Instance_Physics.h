// An instance's physics object and the body behind it, as the runtime outside the physics glue knows
// them: the physics engine implements PhysicsBody; nothing else reaches the engine's own types. The
// instance owns its physics object, and its builtin variables and the debugger read the body, so the
// facade lives with the instance; the world and its contacts are in Files/Physics/Physics_Main.h.
// Main thread only.
#pragma once

#include <cstdint>

struct PhysicsVec2 {
    float x;
    float y;
};

// Body flags.
constexpr uint32_t PHYSICS_BODY_AWAKE = 0x2;
constexpr uint32_t PHYSICS_BODY_BULLET = 0x8;
constexpr uint32_t PHYSICS_BODY_FIXED_ROTATION = 0x10;
constexpr uint32_t PHYSICS_BODY_ACTIVE = 0x20;
// Body types.
constexpr int32_t PHYSICS_BODY_STATIC = 0;
constexpr int32_t PHYSICS_BODY_KINEMATIC = 1;
constexpr int32_t PHYSICS_BODY_DYNAMIC = 2;

// A body of the physics engine: positions in metres, angles in radians.
class PhysicsBody {
public:
    virtual ~PhysicsBody() = default;
    virtual uint32_t GetFlags() const = 0;
    virtual int32_t GetType() const = 0;
    virtual PhysicsVec2 GetPosition() const = 0;
    virtual float GetAngle() const = 0;
    virtual PhysicsVec2 GetLinearVelocity() const = 0;
    virtual float GetAngularVelocity() const = 0;
    virtual float GetMass() const = 0;
    // The rotational inertia about the centre of mass (an engine that reports it about the body's
    // origin subtracts mass x |local centre|^2 here).
    virtual float GetInertiaAboutCentre() const = 0;
    virtual PhysicsVec2 GetLocalCentre() const = 0;
    virtual PhysicsVec2 GetWorldCentre() const = 0;
    virtual float GetLinearDamping() const = 0;
    virtual float GetAngularDamping() const = 0;
    virtual void SetLinearDamping(float damping) = 0;
    virtual void SetAngularDamping(float damping) = 0;
    virtual void SetTransform(PhysicsVec2 position, float angle) = 0;
    virtual void SetLinearVelocity(PhysicsVec2 velocity) = 0;
    virtual void SetAngularVelocity(float radiansPerSecond) = 0;
    virtual void SetAwake(bool awake) = 0;
    virtual void SetBullet(bool bullet) = 0;
    virtual void SetFixedRotation(bool fixed) = 0;
    virtual void SetActive(bool active) = 0;
};

// An instance's physics object: its body and its position before the last world step (metres).
class PhysicsObject {
public:
    // Takes the body (owned, not null).
    explicit PhysicsObject(PhysicsBody* body) : m_pBody(body) {}
    // Destroys the body.
    ~PhysicsObject();
    PhysicsObject(const PhysicsObject&) = delete;
    PhysicsObject& operator=(const PhysicsObject&) = delete;

    // Each wakes the body; the velocity setters only for a value that is not zero.
    void SetAngle(float degrees);                    // keeps the position
    void SetAngularVelocity(float degreesPerSecond); // degrees per second
    void SetPosition(float x, float y);              // metres; keeps the angle
    void SetLinearVelocity(float x, float y);        // metres per second

    PhysicsBody* m_pBody;
    float m_previousX = 0.0f;
    float m_previousY = 0.0f;
};
