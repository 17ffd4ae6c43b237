// The engine behind the physics facade, seen only inside Files/Physics/: the engine's world, and the
// body record that implements PhysicsBody over one engine body. A body's user data is its instance;
// a fixture's is the record of the bound fixture it is a piece of.
#pragma once

#include <box2d/box2d.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "Files/Physics/PhysicsDebugRender.h"
#include "Files/Physics/Physics_Main.h"

// Decides which fixture pairs collide from the 32-bit category and mask bits kept in each bound
// fixture (the engine's own filter holds only 16): the group rule first, as the engine's default
// filter applies it, then both masks.
class CRunnerContactFilter final : public b2ContactFilter {
public:
    bool ShouldCollide(b2Fixture* fixtureA, b2Fixture* fixtureB) override;
};

// Records the contacts of each step in its world's contact stack: sensor contacts when they begin,
// solid ones after every step they are solved in.
class CRunnerContactListener final : public b2ContactListener {
public:
    explicit CRunnerContactListener(PhysicsWorld* world) : m_pWorld(world) {}
    void BeginContact(b2Contact* contact) override;
    void EndContact(b2Contact*) override {}
    void PreSolve(b2Contact*, const b2Manifold*) override {}
    void PostSolve(b2Contact* contact, const b2ContactImpulse* impulse) override;

private:
    PhysicsWorld* m_pWorld;
};

// The engine's world with the filter and listener installed, and the debug renderer its debug draws
// go through.
struct PhysicsEngineWorld {
    PhysicsEngineWorld(b2Vec2 gravity, PhysicsWorld* owner)
        : world(gravity), listener(owner), debugRender(owner), debugDraw(&debugRender) {
        world.SetContactFilter(&filter);
        world.SetContactListener(&listener);
    }
    b2World world;
    CRunnerContactFilter filter;
    CRunnerContactListener listener;
    CPhysicsDebugRender debugRender;
    // What PhysicsWorld::DrawDebug draws through: the renderer; a test may point it at a recording
    // draw of its own for the length of the test.
    b2Draw* debugDraw;
};

class Box2DBody;

// One fixture bound to an instance: the engine holds a convex polygon of more than 8 points as
// several pieces, which stay one fixture to scripts.
struct PhysicsBoundFixture {
    int32_t id;
    Box2DBody* owner;
    std::vector<b2Fixture*> pieces;
    uint32_t categoryBits = 0; // the instance's collision category, 0 and 0 for none
    uint32_t maskBits = 0;
};

class Box2DBody final : public PhysicsBody {
public:
    // Takes the engine body of the world (which outlives this record).
    Box2DBody(PhysicsWorld* world, b2Body* body, PhysicsVec2 offset, int32_t categoryIndex);
    // Destroys the joints of the table attached to the body (the gears using them first), makes the
    // contact stack forget its fixtures, and destroys the engine body with its fixtures.
    ~Box2DBody() override;
    Box2DBody(const Box2DBody&) = delete;
    Box2DBody& operator=(const Box2DBody&) = delete;

    uint32_t GetFlags() const override;
    int32_t GetType() const override { return int32_t(m_body->GetType()); }
    PhysicsVec2 GetPosition() const override { return {m_body->GetPosition().x, m_body->GetPosition().y}; }
    float GetAngle() const override { return m_body->GetAngle(); }
    PhysicsVec2 GetLinearVelocity() const override {
        return {m_body->GetLinearVelocity().x, m_body->GetLinearVelocity().y};
    }
    float GetAngularVelocity() const override { return m_body->GetAngularVelocity(); }
    float GetMass() const override { return m_body->GetMass(); }
    float GetInertiaAboutCentre() const override;
    PhysicsVec2 GetLocalCentre() const override {
        return {m_body->GetLocalCenter().x, m_body->GetLocalCenter().y};
    }
    PhysicsVec2 GetWorldCentre() const override {
        return {m_body->GetWorldCenter().x, m_body->GetWorldCenter().y};
    }
    float GetLinearDamping() const override { return m_body->GetLinearDamping(); }
    float GetAngularDamping() const override { return m_body->GetAngularDamping(); }
    void SetLinearDamping(float damping) override;
    void SetAngularDamping(float damping) override;
    void SetTransform(PhysicsVec2 position, float angle) override;
    void SetLinearVelocity(PhysicsVec2 velocity) override;
    void SetAngularVelocity(float radiansPerSecond) override;
    void SetAwake(bool awake) override { m_body->SetAwake(awake); }
    void SetBullet(bool bullet) override { m_body->SetBullet(bullet); }
    void SetFixedRotation(bool fixed) override;
    void SetActive(bool active) override { m_body->SetEnabled(active); }
    void SetType(int32_t type) override;

    // Records the pieces under the next fixture id (always consumed) and returns it.
    PhysicsBoundFixture* AddFixture();
    PhysicsBoundFixture* FindFixture(int32_t id) const;
    // Destroys every piece of the fixture and forgets it; false when the id is not mapped.
    bool RemoveFixture(int32_t id);

    PhysicsWorld* m_pWorld;
    b2Body* m_body;
    PhysicsVec2 m_offset;    // room units: the instance relative to the body origin, before rotation
    int32_t m_categoryIndex; // -1: none
    int32_t m_nextFixtureId = 0;
    std::unordered_map<int32_t, PhysicsBoundFixture*> m_fixtures;
};

// The record behind an instance's physics object, or null when its body is not the engine's.
Box2DBody* Box2D_BodyOf(const PhysicsObject* object);

// Whether the body keeps a rotational inertia above 0 about its centre of mass once the given extra
// pieces (fixture definitions not yet made) join it, computed as the engine will (it ends the process
// otherwise). A type other than dynamic always passes.
bool Box2D_MassStaysValid(const b2Body* body, const std::vector<b2FixtureDef>& extra, b2BodyType type);
