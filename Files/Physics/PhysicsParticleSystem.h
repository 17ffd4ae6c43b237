// Liquid particles of a physics world: a particle engine of the runner's own beside the rigid-body
// engine, which has none. The world owns one PhysicsParticleSystem and steps it right after each rigid-body
// step with the same time step, so the impulses particles give bodies act on them one step later
// than a solver run inside the body step would.
//
// Particles are addressed by index. A destroyed particle is flagged zombie and stays counted until
// the next step removes it, closing the gap in order. A group is one contiguous index range; joining
// moves B's range next to A's. Everything is in metres, radians and seconds. The engine is
// deterministic: the same calls give the same particles. Field arrays grow by doubling and keep their
// room, so a step allocates nothing once sizes settle. Main thread only.
//
// What the solver does with each flag:
//   water (0)        pressure, damping along contact normals, gravity x gravity scale;
//   zombie (2)       removed at the start of the next step;
//   wall (4)         never moves: its velocity is zero after every step (it still pushes others);
//   viscous (32)     its velocity is pulled toward its touching neighbours';
//   powder (64)      pushed apart from close neighbours instead of flowing;
//   spring, elastic, tensile, colour mixing, destruction listener (8, 16, 128, 256, 512): stored and
//                    read back, nothing more (treated as water).
// Group flags: rigid (2) groups move as one body (their transform moves with them); solid (1) groups
// push out particles of other groups.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Instance/Instance_Physics.h"

struct PhysicsEngineWorld; // Physics_Box2D.h

constexpr uint32_t PARTICLE_WATER = 0;
constexpr uint32_t PARTICLE_ZOMBIE = 2;
constexpr uint32_t PARTICLE_WALL = 4;
constexpr uint32_t PARTICLE_SPRING = 8;
constexpr uint32_t PARTICLE_ELASTIC = 16;
constexpr uint32_t PARTICLE_VISCOUS = 32;
constexpr uint32_t PARTICLE_POWDER = 64;
constexpr uint32_t PARTICLE_TENSILE = 128;
constexpr uint32_t PARTICLE_COLOUR_MIXING = 256;
constexpr uint32_t PARTICLE_DESTRUCTION_LISTENER = 512;
constexpr uint32_t PARTICLE_GROUP_SOLID = 1;
constexpr uint32_t PARTICLE_GROUP_RIGID = 2;

// Groups fill their shape on a grid of this many diameters.
constexpr float PARTICLE_STRIDE = 0.75f;
// A particle shape (deletion regions and group shapes) keeps at most this many polygon points.
constexpr int32_t PARTICLE_SHAPE_MAX_POINTS = 32;

struct ParticleColour {
    uint8_t r = 0, g = 0, b = 0, a = 0;
};

// A circle about centre, or a polygon of 3 to 32 points (either winding; tested with a crossing
// count, so a concave outline works too), in the shape's own frame.
struct ParticleShape {
    enum Kind : uint8_t { None, Circle, Polygon };
    Kind kind = None;
    float radius = 0.0f;
    PhysicsVec2 centre{0.0f, 0.0f};
    int32_t pointCount = 0;
    PhysicsVec2 points[PARTICLE_SHAPE_MAX_POINTS]{};

    static ParticleShape MakeCircle(float radius);
    static ParticleShape MakeBox(float halfWidth, float halfHeight);
    // A polygon without points yet (AddPoint fills it).
    static ParticleShape MakePolygon();
    // Appends a point to a polygon with room; false (nothing changed) otherwise.
    bool AddPoint(PhysicsVec2 p);
    // A circle with a finite radius above 0, or a polygon of 3 or more finite points.
    bool IsUsable() const;
    // Whether the shape-frame point is inside.
    bool Contains(PhysicsVec2 p) const;
};

struct ParticleDef {
    uint32_t flags = PARTICLE_WATER;
    PhysicsVec2 position{0.0f, 0.0f};
    PhysicsVec2 velocity{0.0f, 0.0f};
    ParticleColour colour{};
    int32_t userData = 0;
};

struct ParticleGroupDef {
    uint32_t flags = PARTICLE_WATER;
    uint32_t groupFlags = 0;
    PhysicsVec2 position{0.0f, 0.0f};
    float angle = 0.0f;
    PhysicsVec2 linearVelocity{0.0f, 0.0f};
    float angularVelocity = 0.0f;
    ParticleColour colour{};
    float strength = 1.0f;
    bool destroyAutomatically = true;
    int32_t userData = 0;
    ParticleShape shape{};
};

// A group: owned by its system, which frees it at the step after DestroyGroup or when a join takes
// it. Its figures are sums over its particles at the moment they are asked for.
class ParticleGroup {
public:
    int32_t BufferIndex() const { return m_first; }
    int32_t Count() const { return m_count; }
    uint32_t GroupFlags() const { return m_groupFlags; }
    void SetGroupFlags(uint32_t flags) { m_groupFlags = flags; }
    int32_t UserData() const { return m_userData; }
    float Strength() const { return m_strength; }
    // The transform: where the group was made, moved only by the rigid solve.
    PhysicsVec2 Position() const { return m_position; }
    float Angle() const { return m_angle; }

private:
    friend class PhysicsParticleSystem;
    int32_t m_first = 0;
    int32_t m_count = 0;
    uint32_t m_groupFlags = 0;
    int32_t m_userData = 0;
    float m_strength = 1.0f;
    bool m_destroyAutomatically = true;
    bool m_dying = false; // its particles are zombies; freed with them
    PhysicsVec2 m_position{0.0f, 0.0f};
    float m_angle = 0.0f;
    PhysicsVec2 m_solveCentre{0.0f, 0.0f}; // the solid solve's centre of this step
};

class PhysicsParticleSystem {
public:
    // The rigid-body world whose fixtures particles meet (not owned; may be null: no bodies).
    explicit PhysicsParticleSystem(PhysicsEngineWorld* bodies);
    ~PhysicsParticleSystem();
    PhysicsParticleSystem(const PhysicsParticleSystem&) = delete;
    PhysicsParticleSystem& operator=(const PhysicsParticleSystem&) = delete;

    // ---- Particles ----
    // The new particle's index; -1 at the maximum count or for a position or velocity that is not
    // finite (nothing made).
    int32_t CreateParticle(const ParticleDef& def);
    // Flags the particle zombie; an index outside 0 to count - 1 does nothing.
    void DestroyParticle(int32_t index);
    // Flags every particle inside the shape placed at position turned by angle; the number flagged
    // (0 for a shape that is not usable).
    int32_t DestroyParticlesInShape(const ParticleShape& shape, PhysicsVec2 position, float angle);

    // ---- Groups ----
    // Fills the shape on the stride grid in its own frame, placed through the definition's transform,
    // each particle moving at linear + angular x offset from the position. Null (nothing made) for a
    // shape that is not usable or a transform or velocity that is not finite. Filling stops at the
    // maximum count.
    ParticleGroup* CreateGroup(const ParticleGroupDef& def);
    // Moves B's particles next to A's, into A (flags joined), and frees B. Nothing when either is null
    // or they are the same group.
    void JoinGroups(ParticleGroup* a, ParticleGroup* b);
    // Flags the group's particles zombie; the group is freed by the next step and must not be used
    // after this call.
    void DestroyGroup(ParticleGroup* group);
    int32_t GroupCount() const;
    float GroupMass(const ParticleGroup* group) const;
    // About the group's centre of mass.
    float GroupInertia(const ParticleGroup* group) const;
    PhysicsVec2 GroupCentre(const ParticleGroup* group) const;
    PhysicsVec2 GroupLinearVelocity(const ParticleGroup* group) const;
    float GroupAngularVelocity(const ParticleGroup* group) const;

    // ---- Settings ----
    int32_t Count() const { return int32_t(m_flags.size()); }
    // 0: no maximum. A negative count is refused.
    int32_t MaxCount() const { return m_maxCount; }
    bool SetMaxCount(int32_t count);
    float Radius() const { return m_radius; }
    float Density() const { return m_density; }
    float Damping() const { return m_damping; }
    float GravityScale() const { return m_gravityScale; }
    // Refused (false, the value kept) when not finite, and for a radius or density not above 0.
    bool SetRadius(float radius);
    bool SetDensity(float density);
    bool SetDamping(float damping);
    bool SetGravityScale(float scale);
    // density x (stride x diameter)^2.
    float ParticleMass() const;
    float Stride() const { return PARTICLE_STRIDE * 2.0f * m_radius; }

    // ---- Fields, index 0 to Count() - 1 ----
    uint32_t* Flags() { return m_flags.data(); }
    PhysicsVec2* Positions() { return m_position.data(); }
    PhysicsVec2* Velocities() { return m_velocity.data(); }
    ParticleColour* Colours() { return m_colour.data(); }
    int32_t* UserData() { return m_userData.data(); }
    // The group a particle belongs to, or null.
    ParticleGroup* GroupOf(int32_t index) const { return m_group[size_t(index)]; }
    // Sets a particle's flags (zombie included: it then goes at the next step).
    void SetFlags(int32_t index, uint32_t flags);

    // One step of dt seconds under gravity (metres per second squared). Nothing for dt <= 0.
    void Step(float dt, PhysicsVec2 gravity);

private:
    struct PairContact {
        int32_t a, b;
        float weight;
        PhysicsVec2 normal; // from a toward b
    };
    struct BodyContact {
        int32_t particle;
        void* fixture; // the engine's fixture
        float weight;
        PhysicsVec2 normal; // from the particle toward the body
        float mass;         // the contact's reduced mass
    };

    void Grow(size_t needed);
    int32_t Append(const ParticleDef& def, ParticleGroup* group);
    void RemoveZombies();
    void RecountGroups();
    void RotateRange(int32_t first, int32_t middle, int32_t last);
    void BuildGrid();
    void FindPairContacts();
    void GatherFixtures(float margin);
    void FindBodyContacts();
    void SolvePressureAndDamping(float dt);
    void SolveViscousAndPowder(float dt);
    void SolveSolid(float dt);
    void LimitVelocity(float dt);
    void SolveCollision(float dt);
    void SolveRigid(float dt);
    // Calls visit(i) for every particle whose cell lies in the box (cells of this step's grid).
    template <typename Visit> void ForParticlesIn(PhysicsVec2 lower, PhysicsVec2 upper, Visit visit) const;

    PhysicsEngineWorld* m_pBodies;
    int32_t m_maxCount = 0;
    float m_radius = 1.0f;
    float m_density = 1.0f;
    float m_damping = 1.0f;
    float m_gravityScale = 1.0f;

    // Particle fields.
    std::vector<uint32_t> m_flags;
    std::vector<PhysicsVec2> m_position;
    std::vector<PhysicsVec2> m_velocity;
    std::vector<ParticleColour> m_colour;
    std::vector<int32_t> m_userData;
    std::vector<ParticleGroup*> m_group;
    std::vector<ParticleGroup*> m_groups; // every live group, in creation order

    // Per-step scratch, kept between steps.
    std::vector<float> m_weight;
    std::vector<float> m_accumulation;
    std::vector<int32_t> m_cellX, m_cellY;
    std::vector<int32_t> m_cellNext; // chain of particles sharing a hash bucket
    std::vector<int32_t> m_bucketHead;
    uint32_t m_bucketMask = 0;
    std::vector<PairContact> m_pairs;
    std::vector<BodyContact> m_bodyContacts;
    std::vector<void*> m_fixtures; // fixtures near the particles this step
};
