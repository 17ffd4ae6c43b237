// The physics facade: a room's physics world, the process-wide table of fixture templates, the
// contacts of the last step, and what the builtins do to an instance's body. The engine's own types
// stay inside Files/Physics/ (Physics_Box2D.h); a body is reached through PhysicsBody and the
// functions here. Positions are metres and angles radians on this side unless a comment says room
// units or degrees. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Instance/Instance_Physics.h"
#include "Files/Physics/PhysicsParticleSystem.h"

class CInstance;
class PhysicsWorld;

// ---- Fixtures ----

// Shape kinds, numbered as the engine numbers them.
constexpr int32_t PHYSICS_SHAPE_NONE = -1;
constexpr int32_t PHYSICS_SHAPE_CIRCLE = 0;
constexpr int32_t PHYSICS_SHAPE_EDGE = 1;
constexpr int32_t PHYSICS_SHAPE_POLYGON = 2;
constexpr int32_t PHYSICS_SHAPE_CHAIN = 3;
// A polygon keeps at most this many points; the engine's pieces hold at most PHYSICS_PIECE_MAX_POINTS.
constexpr int32_t PHYSICS_POLYGON_MAX_POINTS = 32;
constexpr int32_t PHYSICS_PIECE_MAX_POINTS = 8;
// The buffer a polygon or chain shape starts with.
constexpr int32_t PHYSICS_POINT_BUFFER_START = 32;

// A fixture template: a shape in metres and the settings every bind copies into a new fixture of the
// instance's body. Owned by the fixture table from PhysicsFixture_Create to PhysicsFixture_Delete.
struct PhysicsFixture {
    float linearDamping = 0.0f;  // the new body's, when a bind makes one
    float angularDamping = 0.0f; // likewise
    bool awake = true;           // likewise
    int32_t pointCount = 0;
    int32_t pointCapacity = 0;
    PhysicsVec2* points = nullptr; // memory-manager block; null when the shape keeps no points
    bool kinematic = false;
    bool chainLoop = false;
    int32_t id = 0;

    int32_t shape = PHYSICS_SHAPE_NONE;
    float radius = 0.0f; // a circle's
    bool box = false;    // a polygon made as a box: no point buffer
    float boxHalfWidth = 0.0f, boxHalfHeight = 0.0f;
    float friction = 0.2f;
    float restitution = 0.0f;
    float density = 0.0f;
    bool sensor = false;
    uint32_t categoryBits = 1; // replaced at each bind by the object's collision category
    uint32_t maskBits = 0xFFFF;
    int16_t groupIndex = 0;
};

// A new template with the next id (1, 2, ...; never reused), entered in the table.
PhysicsFixture* PhysicsFixture_Create();
// The template of that id, or null.
PhysicsFixture* PhysicsFixture_Find(int32_t id);
// Removes and frees the template; bodies made from it keep their fixtures. False when there is none.
bool PhysicsFixture_Delete(int32_t id);
// Frees every template and starts the ids again from 1 (the end of a run).
void PhysicsFixture_FreeAll();

// Shape setters: each replaces the shape wholly (the point buffer goes). A value that is not finite,
// or a radius or half size not above 0, is refused (Physics_ReportRefusal) and the shape stays: the
// engine cannot take it. Lengths in metres.
bool PhysicsFixture_SetCircleShape(PhysicsFixture* fixture, float radius);
bool PhysicsFixture_SetBoxShape(PhysicsFixture* fixture, float halfWidth, float halfHeight);
bool PhysicsFixture_SetEdgeShape(PhysicsFixture* fixture, float x1, float y1, float x2, float y2);
void PhysicsFixture_SetPolygonShape(PhysicsFixture* fixture);
void PhysicsFixture_SetChainShape(PhysicsFixture* fixture, bool loop);
// Appends a point to a chain (any number; the buffer grows by half) or a polygon (up to 32, convex
// and clockwise on screen; a point that breaks that reports "ERROR: The polygon shape for fixture %d
// is concave or ordered anti-clockwise" and stays). Without a shape the error "physics_fixture_
// add_point called without shape having been set". False when the point is refused, for a circle,
// edge or box, and for a full polygon.
bool PhysicsFixture_AddPoint(PhysicsFixture* fixture, float x, float y);
// Checks the kept points can become the engine's shape before a bind: a polygon with 2 points or
// fewer reports "Too few vertices in polygon shape fixture for %s" (the instance's object name), a
// shape without any "No fixture shape data present for %s\n"; a degenerate polygon or chain is
// refused. False: nothing may be bound.
bool PhysicsFixture_FinaliseShape(const PhysicsFixture* fixture, const CInstance* instance);

// ---- The world ----

// The contacts of one frame's steps, by pair of bound fixtures: a fixture made of several engine
// pieces is one fixture here, so one touching pair gathers its manifolds in one entry.
struct PhysicsBoundFixture;
constexpr int32_t PHYSICS_CONTACT_MAX_MANIFOLDS = 8;
struct PhysicsContactManifold {
    int32_t pointCount;    // 0 to 2
    PhysicsVec2 normal;    // from the entry's fixture A toward its fixture B
    PhysicsVec2 points[2]; // metres
};
struct PhysicsContactEntry {
    int32_t manifoldCount;
    PhysicsBoundFixture* fixtureA; // null once that fixture was removed
    PhysicsBoundFixture* fixtureB;
    PhysicsContactManifold manifolds[PHYSICS_CONTACT_MAX_MANIFOLDS];
};

// A collision category: the object it belongs to (-1: free) and its bits.
struct PhysicsCategory {
    int32_t objectIndex = -1;
    uint64_t categoryBits = 0;
    uint64_t maskBits = 0;
};
constexpr int32_t PHYSICS_CATEGORY_COUNT = 32;

// Calls up into the runner: the End Of Path event of an instance the world's path pass moved (the
// instance is its own other). Installed at start-up; null: no event.
// The Collision event of an instance with another whose object index is the subtype.
class PhysicsWorld;
struct PhysicsCalls {
    void (*endOfPath)(CInstance* instance);
    void (*collision)(CInstance* self, CInstance* other, int32_t otherObjectIndex);
    // The current room's physics world; null: no room or no world.
    PhysicsWorld* (*currentWorld)();
    // Moves the instance one step along its path; true when that ended the path. Null: instances on a
    // path stand still in the path pass.
    bool (*advancePath)(CInstance* instance);
};
extern PhysicsCalls g_PhysicsCalls;

class PhysicsContactStack; // PhysicsContactStack.h
struct PhysicsEngineWorld; // the engine's world (Physics_Box2D.h)
struct PhysicsJointRecord; // Physics_Joint.h
struct b2JointDef;

// The physics world of a room (owned by it).
class PhysicsWorld {
public:
    // Gravity (0, 10), iterations 10, not paused, every category free. The scale (metres per room
    // unit) must pass PhysicsWorld::ScaleIsValid; callers check it first.
    PhysicsWorld(int32_t updateSpeed, float scale);
    // Destroy.
    ~PhysicsWorld();
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    // A scale the sync may divide by: finite and above 0.
    static bool ScaleIsValid(float scale);
    // A new world with the source's update speed, iterations, scale and gravity; nothing else. Null
    // for null.
    static PhysicsWorld* PhysicsWorldCopy(const PhysicsWorld* source);
    // Metres per second squared; a component that is not zero wakes every sleeping dynamic body. A
    // value that is not finite is refused.
    void SetGravity(float x, float y);
    PhysicsVec2 GetGravity() const;
    // One frame: nothing when roomSpeed <= 0; the path pass when anyPath; then, unless paused, the
    // body pass (instances marked deleted lose their bodies), updateSpeed / roomSpeed sub-steps,
    // ClearForces, the sync of every instance from its body and DispatchCollisions. End Of Path and
    // Collision events may throw; the world is then between steps and whole, its contacts dropped.
    void Update(int32_t roomSpeed, bool anyPath);
    // Tears down: every instance with a body of this world loses its physics object (and its joints),
    // the joints left in the table for this world go, then the engine's world.
    void Destroy();

    // Binds the template to the instance: its body is made on the first bind (its type from this
    // fixture: dynamic with density above 0, else kinematic when the template is, else static). The
    // offset (room units) moves the shape, or with bodyOffset the body origin. The instance's fixture
    // id (0, 1, ...), or -1 after a report when the shape cannot be made.
    int32_t BindFixture(const PhysicsFixture* fixture, CInstance* instance, bool bodyOffset, float offsetX,
                        float offsetY);
    // Destroys the physics object and its body (nothing for null).
    void DestroyBody(PhysicsObject* object);
    // Bodies in the engine's world (those without instances included).
    int32_t BodyCount() const;

    // The collision category of the object (found or assigned, masks grown both ways for every
    // partner in g_CollisionObjectPairs), or -1: no partner, or all 32 taken (reported).
    int32_t AssignCategory(int32_t objectIndex);
    // Raises a pair of Collision events for every contact gathered in this frame's steps, the last
    // one gathered first; the current contact is set while each pair runs. Empties the stack, also
    // when an event throws.
    void DispatchCollisions();

    // Contact point or normal i of the current contact involving the instance (the normal pointing
    // from the instance toward the other). False when there is none or no such point.
    bool GetCollisionPoint(const CInstance* instance, int32_t i, float* x, float* y) const;
    bool GetCollisionNormal(const CInstance* instance, int32_t i, float* x, float* y) const;
    // The current contact when the instance is one of its bodies, else null.
    const PhysicsContactEntry* CurrentContactOf(const CInstance* instance) const;

    // Makes the joint in this world and enters it in the joint table under the next id; kind is the
    // script's joint kind (PHYSICS_JOINT_*). Null when the engine made none.
    PhysicsJointRecord* CreateJoint(const b2JointDef& def, int32_t kind);
    // Destroys the joint of that id (the gear joints that use it first) and its table entry; false
    // when the id is unknown.
    bool DestroyJointById(int32_t id);

    // Whether any fixture of the instance's body, placed at position (metres) and angle (radians),
    // overlaps any fixture of the other body where it is.
    bool TestOverlap(const PhysicsObject* self, PhysicsVec2 position, float angle,
                     const PhysicsObject* other) const;

    // The nearest hit of the ray from (x1, y1) to (x2, y2) (room units) within maxFraction of its
    // length, against every fixture of the object's body and every child of each (a chain's edges one
    // by one): the surface normal there (unit length, not scaled) and the hit's fraction. False when
    // nothing is hit, for an object whose body is not one of this world's engine, and for values that
    // are not finite, which are refused (Physics_CheckFinite) before the engine sees them.
    bool RayCastObject(const PhysicsObject* object, float x1, float y1, float x2, float y2, float maxFraction,
                       PhysicsVec2* normal, float* fraction) const;
    // Draws the world through its debug renderer (PhysicsDebugRender.h) with the script's debug flags
    // (1 shapes, 2 joints, 4 centres of mass, 8 bounding boxes, 64 broad-phase pairs; other bits
    // ignored); the renderer's flags are 0 again afterwards, however the draw ends.
    void DrawDebug(uint32_t scriptFlags);
    // The engine flags the debug renderer holds (0 outside DrawDebug).
    uint32_t DebugDrawFlags() const;
    // Draws the object's body in room units in the current draw colour: each polygon fixture's closed
    // outline, each circle's outlined ellipse (edges and chains are not drawn), then the marks of its
    // joints: a revolute joint an X of 4 x 4 room units about anchor A, a prismatic one a line from
    // anchor A to the body origin, a distance one a line between its anchors, a pulley one a line
    // from this body's anchor to its ground anchor and one between the ground anchors. Nothing for an
    // object whose body is not one of this world's engine.
    void DrawBodyDebug(const PhysicsObject* object) const;

    // The particle group table: the slot is a group's script id; an empty slot is null. A new group
    // takes the first empty slot, else the table grows to (length x 3 + 3) / 2 and it takes the
    // old length's slot.
    int32_t AddParticleGroup(ParticleGroup* group);
    // The group in the slot, or null for an empty or invalid slot.
    ParticleGroup* ParticleGroupAt(int32_t slot) const;
    void ClearParticleGroupSlot(int32_t slot);
    int32_t ParticleGroupSlots() const { return int32_t(m_particleGroups.size()); }

    int32_t m_updateSpeed;
    int32_t m_iterations = 10;
    float m_scale; // metres per room unit
    bool m_paused = false;
    PhysicsCategory m_categories[PHYSICS_CATEGORY_COUNT];
    PhysicsContactStack* m_pContacts;                 // owned
    PhysicsContactEntry* m_pCurrentContact = nullptr; // only while one entry's events run
    PhysicsEngineWorld* m_pEngine; // owned
    // Stepped after each engine step with the same time step; owned, made with the world.
    PhysicsParticleSystem* m_pParticles;
    // Filled by the group builtins, consumed (and kept) by each group end.
    ParticleGroupDef m_pendingGroup;

private:
    void PathPass();
    void BodyPass();
    void Sync();
    // Brings every body's fixtures to its category's current bits (after a category grew).
    void RefreshFilters();

    std::vector<ParticleGroup*> m_particleGroups;
};

// The number of contact points of the current contact involving the instance (0 without a world or
// contact, and between frames).
int32_t PhysicsContact_CountPoints(const CInstance* instance);

// ---- Bodies ----
// Each acts on the instance's body made by a world; false (nothing done) for an object whose body
// is not one, and for values refused as not finite.

// Forces in newtons and impulses in newton-seconds at a point in metres (local: a body-local point,
// and the vector in body axes). Only dynamic bodies respond, woken first.
bool PhysicsBody_ApplyForce(PhysicsObject* object, PhysicsVec2 point, PhysicsVec2 force, bool local);
bool PhysicsBody_ApplyImpulse(PhysicsObject* object, PhysicsVec2 point, PhysicsVec2 impulse, bool local);
bool PhysicsBody_ApplyTorque(PhysicsObject* object, float torque);
bool PhysicsBody_ApplyAngularImpulse(PhysicsObject* object, float impulse);
// Mass in kilograms, local centre in metres and rotational inertia about the body origin, as the
// engine takes them; refused when the inertia leaves none about the centre of mass.
bool PhysicsBody_SetMassProperties(PhysicsObject* object, float mass, PhysicsVec2 centre, float inertia);
// Removes the instance's fixture of that id (every piece of it); false when it has none.
bool PhysicsBody_RemoveFixture(PhysicsObject* object, int32_t fixtureId);
// Material of the instance's fixture of that id: 0 when it has none. Density changes recompute the
// body's mass; a negative or not finite value is refused.
enum class PhysicsMaterial { Friction, Density, Restitution };
float PhysicsBody_GetMaterial(const PhysicsObject* object, int32_t fixtureId, PhysicsMaterial which);
bool PhysicsBody_SetMaterial(PhysicsObject* object, int32_t fixtureId, PhysicsMaterial which, float value);

// What a bound fixture became in the engine, in body-local metres (inspection).
struct PhysicsFixtureInfo {
    int32_t shape = PHYSICS_SHAPE_NONE;
    std::vector<std::vector<PhysicsVec2>> pieces; // each piece's points (a circle: its centre)
    float radius = 0.0f;
    float density = 0.0f;
    uint32_t categoryBits = 0, maskBits = 0;
    int16_t groupIndex = 0;
};
bool PhysicsBody_DescribeFixture(const PhysicsObject* object, int32_t fixtureId, PhysicsFixtureInfo* info);
// The offset of the instance from the body origin in room units (before rotation), its collision
// category index and fixture count, for a body made by a world.
bool PhysicsBody_GetRecord(const PhysicsObject* object, PhysicsVec2* offset, int32_t* categoryIndex,
                           int32_t* fixtureCount);
