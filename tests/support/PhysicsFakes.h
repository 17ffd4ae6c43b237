// A stand-in for the physics engine's body: its values are set by the test directly.
#pragma once

#include "Files/Physics/Physics_Main.h"

// A body whose values the test sets directly.
class FakeBody : public PhysicsBody {
public:
    uint32_t GetFlags() const override { return flags; }
    int32_t GetType() const override { return type; }
    PhysicsVec2 GetPosition() const override { return position; }
    float GetAngle() const override { return angle; }
    PhysicsVec2 GetLinearVelocity() const override { return velocity; }
    float GetAngularVelocity() const override { return angularVelocity; }
    float GetMass() const override { return mass; }
    // Nothing is computed from other fields: inertia does not follow mass, so a test sets each
    // value it needs.
    float GetInertiaAboutCentre() const override { return inertia; }
    PhysicsVec2 GetLocalCentre() const override { return localCentre; }
    PhysicsVec2 GetWorldCentre() const override { return worldCentre; }
    float GetLinearDamping() const override { return linearDamping; }
    float GetAngularDamping() const override { return angularDamping; }
    void SetLinearDamping(float d) override { linearDamping = d; }
    void SetAngularDamping(float d) override { angularDamping = d; }
    // Moves only the position and angle. worldCentre keeps its value, so a test that needs it to
    // follow the move sets it as well.
    void SetTransform(PhysicsVec2 p, float a) override {
        position = p;
        angle = a;
    }
    // Does not touch the awake flag.
    void SetLinearVelocity(PhysicsVec2 v) override { velocity = v; }
    void SetAngularVelocity(float w) override { angularVelocity = w; }
    void SetAwake(bool awake) override { Bit(PHYSICS_BODY_AWAKE, awake); }
    void SetBullet(bool on) override { Bit(PHYSICS_BODY_BULLET, on); }
    void SetFixedRotation(bool on) override { Bit(PHYSICS_BODY_FIXED_ROTATION, on); }
    void SetActive(bool on) override { Bit(PHYSICS_BODY_ACTIVE, on); }
    // Changes the type alone; mass and velocities stay as they were.
    void SetType(int32_t t) override { type = t; }
    // Sets or clears the given bit and keeps the others: with flags 5, Bit(2, true) gives 7 and
    // Bit(4, false) gives 1.
    void Bit(uint32_t bit, bool on) { flags = on ? flags | bit : flags & ~bit; }

    // A new body is active but not awake until SetAwake(true).
    uint32_t flags = PHYSICS_BODY_ACTIVE;
    int32_t type = PHYSICS_BODY_DYNAMIC;
    PhysicsVec2 position{0, 0}, velocity{0, 0}, localCentre{0, 0}, worldCentre{0, 0};
    // Mass and inertia start at 0, so code that divides by them needs a test value first.
    float angle = 0, angularVelocity = 0, mass = 0, inertia = 0, linearDamping = 0, angularDamping = 0;
};
