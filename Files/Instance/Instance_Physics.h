// An instance's physics object and the body behind it, as the runtime outside the physics glue knows
// them: the physics engine implements PhysicsBody; nothing else reaches the engine's own types. The
// instance owns its physics object, and its builtin variables and the debugger read the body, so the
// facade lives with the instance; the world and its contacts are in Files/Physics/Physics_Main.h.
// Main thread only.
#pragma once

#include <cstdint>
#include <initializer_list>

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
    // One of PHYSICS_BODY_STATIC, _KINEMATIC, _DYNAMIC.
    virtual void SetType(int32_t type) = 0;
};

// Whether refusals of values the physics engine cannot take are reported (physics_debug); false, the
// initial state, refuses them silently. Process-wide.
extern bool g_PhysicsDebug;
// True when every value is a finite number. Otherwise the refusal "<what>: a value is not a finite
// number" is reported through the error raiser while g_PhysicsDebug is set, and the answer is false:
// the caller then changes nothing, since the engine ends the process on such input.
bool Physics_CheckFinite(const char* what, std::initializer_list<double> values);
// Reports a refused value through the error raiser while g_PhysicsDebug is set (printf format).
void Physics_ReportRefusal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// An instance's physics object: its body and its position before the last world step (metres).
class PhysicsObject {
public:
    // Takes the body (owned, not null).
    explicit PhysicsObject(PhysicsBody* body) : m_pBody(body) {}
    // Destroys the body.
    ~PhysicsObject();
    PhysicsObject(const PhysicsObject&) = delete;
    PhysicsObject& operator=(const PhysicsObject&) = delete;

    // Each wakes the body and refuses (Physics_CheckFinite) a value that is not a finite number.
    // The angle is the body's: the instance's image_angle becomes its negative at the next sync.
    void SetAngle(float degrees);                    // keeps the position
    // Not for a static body; degrees per second.
    void SetAngularVelocity(float degreesPerSecond);
    void SetPosition(float x, float y); // metres; keeps the angle
    // Metres per second; a static body given a velocity that is not zero becomes kinematic first.
    void SetLinearVelocity(float x, float y);

    PhysicsBody* m_pBody;
    float m_previousX = 0.0f;
    float m_previousY = 0.0f;
};
