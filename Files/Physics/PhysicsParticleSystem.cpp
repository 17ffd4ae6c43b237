// The particle system's bookkeeping: particles and groups made, destroyed, joined and measured. The
// step itself is in PhysicsParticleSolver.cpp.
#include "Files/Physics/PhysicsParticleSystem.h"

#include <algorithm>
#include <cmath>

namespace particle_system {
namespace {

// Keeps particles as parallel arrays sharing one index, and groups as contiguous ranges of that
// index. Creation appends to the end of the arrays through Append; destruction only sets the
// zombie bit, and RemoveZombies later closes the gaps in one sweep. Whatever moves particles must
// move all six arrays alike and then call RecountGroups, since a group's stored range is derived
// from m_group. A group's centre, inertia and velocities are summed from the arrays on request, so
// there is no cache to refresh.
bool ParticleFinite(PhysicsVec2 v) {
    return std::isfinite(v.x) && std::isfinite(v.y);
}

// Rotation by radians: (1, 0) turned by pi / 2 gives about (0, 1). Passing the negated angle goes
// back from world to shape.
PhysicsVec2 ParticleTurned(PhysicsVec2 p, float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    return {p.x * c - p.y * s, p.x * s + p.y * c};
}

// Every group's figures in one pass over its particles.
struct GroupSums {
    float mass = 0.0f;
    PhysicsVec2 centre{0.0f, 0.0f};
    PhysicsVec2 velocity{0.0f, 0.0f};
    float inertia = 0.0f;
    float angularVelocity = 0.0f;
};

// Runs over the range twice, because inertia and spin are measured about the centre and mean
// velocity that the first loop yields. The range must lie inside both arrays; a count of zero or
// less returns all zeros before anything is divided by it.
GroupSums Sum(const PhysicsVec2* position, const PhysicsVec2* velocity, int32_t first, int32_t count,
              float particleMass) {
    GroupSums s;
    if (count <= 0) return s;
    double cx = 0, cy = 0, vx = 0, vy = 0;
    for (int32_t i = first; i < first + count; ++i) {
        cx += position[i].x;
        cy += position[i].y;
        vx += velocity[i].x;
        vy += velocity[i].y;
    }
    s.mass = particleMass * float(count);
    s.centre = {float(cx / count), float(cy / count)};
    s.velocity = {float(vx / count), float(vy / count)};
    double inertia = 0, angular = 0;
    for (int32_t i = first; i < first + count; ++i) {
        const double px = position[i].x - s.centre.x, py = position[i].y - s.centre.y;
        const double ux = velocity[i].x - s.velocity.x, uy = velocity[i].y - s.velocity.y;
        inertia += px * px + py * py;
        // Spin is the sum of p x u over the sum of p squared; the equal particle mass cancels. Two
        // particles at x = -1 and 1 moving at -2 and 2 along y give 4 / 2 = 2 radians per second.
        angular += px * uy - py * ux;
    }
    s.inertia = float(inertia) * particleMass;
    // A lone particle, or several at one spot, has no spread about the centre, so its spin is 0.
    s.angularVelocity = inertia > 0 ? float(angular / inertia) : 0.0f;
    return s;
}

} // namespace
} // namespace particle_system

using particle_system::ParticleFinite;
using particle_system::ParticleTurned;

// ---- Shapes ----

ParticleShape ParticleShape::MakeCircle(float radius) {
    ParticleShape s;
    s.kind = Circle;
    s.radius = radius;
    return s;
}

ParticleShape ParticleShape::MakeBox(float halfWidth, float halfHeight) {
    ParticleShape s = MakePolygon();
    s.AddPoint({-halfWidth, -halfHeight});
    s.AddPoint({halfWidth, -halfHeight});
    s.AddPoint({halfWidth, halfHeight});
    s.AddPoint({-halfWidth, halfHeight});
    return s;
}

ParticleShape ParticleShape::MakePolygon() {
    ParticleShape s;
    s.kind = Polygon;
    return s;
}

bool ParticleShape::AddPoint(PhysicsVec2 p) {
    if (kind != Polygon || pointCount >= PARTICLE_SHAPE_MAX_POINTS) return false;
    points[pointCount++] = p;
    return true;
}

// Has to pass before CreateGroup measures the shape's box: it turns down the kind None and
// polygons under three points, so points[0] is a real corner there.
bool ParticleShape::IsUsable() const {
    if (kind == Circle) return std::isfinite(radius) && radius > 0.0f && ParticleFinite(centre);
    if (kind != Polygon || pointCount < 3) return false;
    for (int32_t i = 0; i < pointCount; ++i)
        if (!ParticleFinite(points[i])) return false;
    return true;
}

bool ParticleShape::Contains(PhysicsVec2 p) const {
    if (kind == Circle) {
        const float dx = p.x - centre.x, dy = p.y - centre.y;
        return dx * dx + dy * dy <= radius * radius;
    }
    if (kind != Polygon) return false;
    // Crossing count of a ray toward +x: the half-open rule on y keeps a vertex from counting twice.
    bool inside = false;
    for (int32_t i = 0, j = pointCount - 1; i < pointCount; j = i++) {
        const PhysicsVec2 a = points[i], b = points[j];
        if ((a.y > p.y) != (b.y > p.y)) {
            // The two y values differ here, so the division is never by zero. For a box of half
            // size 1 and the point (0, 0), only the edge at x = 1 lies to the right: one flip,
            // inside. A point on that box's left or lower side counts as in, on its right or upper
            // side as out.
            const float x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
            if (p.x < x) inside = !inside;
        }
    }
    return inside;
}

// ---- The system ----

PhysicsParticleSystem::PhysicsParticleSystem(PhysicsEngineWorld* bodies) : m_pBodies(bodies) {}

PhysicsParticleSystem::~PhysicsParticleSystem() {
    for (ParticleGroup* group : m_groups) delete group;
}

// Reserves all six arrays together, with the capacity of m_flags as the measure for the rest.
// Needing 17 with room for 16 reserves 32. A growth invalidates pointers taken earlier from
// Positions() and its like.
void PhysicsParticleSystem::Grow(size_t needed) {
    if (needed <= m_flags.capacity()) return;
    const size_t capacity = std::max(needed, std::max<size_t>(m_flags.capacity() * 2, 16));
    m_flags.reserve(capacity);
    m_position.reserve(capacity);
    m_velocity.reserve(capacity);
    m_colour.reserve(capacity);
    m_userData.reserve(capacity);
    m_group.reserve(capacity);
}

// Zombies still take up places under the maximum until they are removed. The returned index holds
// only until a join or a removal shifts particles.
int32_t PhysicsParticleSystem::Append(const ParticleDef& def, ParticleGroup* group) {
    if (m_maxCount > 0 && Count() >= m_maxCount) return -1;
    Grow(m_flags.size() + 1);
    m_flags.push_back(def.flags);
    m_position.push_back(def.position);
    m_velocity.push_back(def.velocity);
    m_colour.push_back(def.colour);
    m_userData.push_back(def.userData);
    m_group.push_back(group);
    return Count() - 1;
}

int32_t PhysicsParticleSystem::CreateParticle(const ParticleDef& def) {
    if (!ParticleFinite(def.position) || !ParticleFinite(def.velocity)) return -1;
    return Append(def, nullptr);
}

void PhysicsParticleSystem::DestroyParticle(int32_t index) {
    if (index < 0 || index >= Count()) return;
    m_flags[size_t(index)] |= PARTICLE_ZOMBIE;
}

int32_t PhysicsParticleSystem::DestroyParticlesInShape(const ParticleShape& shape, PhysicsVec2 position,
                                                       float angle) {
    if (!shape.IsUsable() || !ParticleFinite(position) || !std::isfinite(angle)) return 0;
    int32_t flagged = 0;
    for (int32_t i = 0; i < Count(); ++i) {
        const PhysicsVec2 d{m_position[size_t(i)].x - position.x, m_position[size_t(i)].y - position.y};
        if (!shape.Contains(ParticleTurned(d, -angle))) continue;
        // Particles that were zombies already stay out of the count.
        if ((m_flags[size_t(i)] & PARTICLE_ZOMBIE) == 0) ++flagged;
        m_flags[size_t(i)] |= PARTICLE_ZOMBIE;
    }
    return flagged;
}

void PhysicsParticleSystem::SetFlags(int32_t index, uint32_t flags) {
    if (index >= 0 && index < Count()) m_flags[size_t(index)] = flags;
}

ParticleGroup* PhysicsParticleSystem::CreateGroup(const ParticleGroupDef& def) {
    if (!def.shape.IsUsable() || !ParticleFinite(def.position) || !std::isfinite(def.angle) ||
        !ParticleFinite(def.linearVelocity) || !std::isfinite(def.angularVelocity))
        return nullptr;
    // The shape's box in its own frame, then every stride point of it inside the shape.
    PhysicsVec2 lower, upper;
    if (def.shape.kind == ParticleShape::Circle) {
        lower = {def.shape.centre.x - def.shape.radius, def.shape.centre.y - def.shape.radius};
        upper = {def.shape.centre.x + def.shape.radius, def.shape.centre.y + def.shape.radius};
    } else {
        lower = upper = def.shape.points[0];
        for (int32_t i = 1; i < def.shape.pointCount; ++i) {
            lower = {std::min(lower.x, def.shape.points[i].x), std::min(lower.y, def.shape.points[i].y)};
            upper = {std::max(upper.x, def.shape.points[i].x), std::max(upper.y, def.shape.points[i].y)};
        }
    }
    auto* group = new ParticleGroup();
    group->m_first = Count();
    group->m_groupFlags = def.groupFlags;
    group->m_userData = def.userData;
    group->m_strength = def.strength;
    group->m_destroyAutomatically = def.destroyAutomatically;
    group->m_position = def.position;
    group->m_angle = def.angle;
    m_groups.push_back(group);

    const float stride = Stride();
    ParticleDef particle;
    particle.flags = def.flags;
    particle.colour = def.colour;
    particle.userData = def.userData;
    // Grid points are multiples of the stride, and the upper bounds are left out. At radius 1 the
    // stride is 1.5, so a centred 3 by 3 box gives x and y of -1.5 and 0: four particles. Each
    // weighs density x 2.25, together density x 9, the mass of the box's area.
    for (float y = std::floor(lower.y / stride) * stride; y < upper.y; y += stride) {
        for (float x = std::floor(lower.x / stride) * stride; x < upper.x; x += stride) {
            if (!def.shape.Contains({x, y})) continue;
            const PhysicsVec2 offset = ParticleTurned({x, y}, def.angle);
            particle.position = {def.position.x + offset.x, def.position.y + offset.y};
            // The offset is already turned into the world's frame. At 2 radians per second an
            // offset of (1, 0) adds (0, 2).
            particle.velocity = {def.linearVelocity.x - def.angularVelocity * offset.y,
                                 def.linearVelocity.y + def.angularVelocity * offset.x};
            // At the maximum count the group is kept with what it has, possibly no particle at
            // all. The break leaves just this row; later rows fail at their first append.
            if (Append(particle, group) < 0) break;
            ++group->m_count;
        }
    }
    return group;
}

// Swaps two neighbouring blocks, each keeping its own order. With A in 0-1, others in 2-4 and B in
// 5-6, the call (2, 5, 7) puts B in 2-3 and the others in 4-6. Stored group ranges are stale until
// RecountGroups runs.
void PhysicsParticleSystem::RotateRange(int32_t first, int32_t middle, int32_t last) {
    const auto rotate = [&](auto& field) {
        std::rotate(field.begin() + first, field.begin() + middle, field.begin() + last);
    };
    rotate(m_flags);
    rotate(m_position);
    rotate(m_velocity);
    rotate(m_colour);
    rotate(m_userData);
    rotate(m_group);
}

// Rebuilds the ranges from m_group: the first particle met sets a group's start, the rest only add
// to its count. This is right only while a group's particles are contiguous. An empty group ends
// with start Count() and count 0.
void PhysicsParticleSystem::RecountGroups() {
    for (ParticleGroup* group : m_groups) {
        group->m_first = Count();
        group->m_count = 0;
    }
    for (int32_t i = 0; i < Count(); ++i) {
        ParticleGroup* group = m_group[size_t(i)];
        if (group == nullptr) continue;
        if (group->m_count == 0) group->m_first = i;
        ++group->m_count;
    }
}

// b must belong to this system, as the search for it in m_groups is not checked. a keeps its own
// transform, strength and user data.
void PhysicsParticleSystem::JoinGroups(ParticleGroup* a, ParticleGroup* b) {
    if (a == nullptr || b == nullptr || a == b) return;
    const int32_t aEnd = a->m_first + a->m_count, bEnd = b->m_first + b->m_count;
    if (b->m_first >= aEnd) {
        RotateRange(aEnd, b->m_first, bEnd);
    } else {
        // b lies before a: it moves up to end where a starts, so the joined range begins with b's
        // particles.
        RotateRange(b->m_first, bEnd, a->m_first);
    }
    for (int32_t i = 0; i < Count(); ++i)
        if (m_group[size_t(i)] == b) m_group[size_t(i)] = a;
    a->m_groupFlags |= b->m_groupFlags;
    m_groups.erase(std::find(m_groups.begin(), m_groups.end(), b));
    delete b;
    RecountGroups();
}

void PhysicsParticleSystem::DestroyGroup(ParticleGroup* group) {
    if (group == nullptr) return;
    for (int32_t i = group->m_first; i < group->m_first + group->m_count; ++i)
        m_flags[size_t(i)] |= PARTICLE_ZOMBIE;
    // The object stays allocated for now, since its particles still point to it through m_group
    // until RemoveZombies drops them.
    group->m_dying = true;
}

// Compacts in place: kept is the next slot to fill and never passes i, so the order is preserved
// and contiguous groups stay contiguous. With a zombie at 1 of four, 2 goes to 1 and 3 to 2.
void PhysicsParticleSystem::RemoveZombies() {
    size_t kept = 0;
    bool any = false;
    for (size_t i = 0; i < m_flags.size(); ++i) {
        if ((m_flags[i] & PARTICLE_ZOMBIE) != 0) {
            any = true;
            continue;
        }
        if (kept != i) {
            m_flags[kept] = m_flags[i];
            m_position[kept] = m_position[i];
            m_velocity[kept] = m_velocity[i];
            m_colour[kept] = m_colour[i];
            m_userData[kept] = m_userData[i];
            m_group[kept] = m_group[i];
        }
        ++kept;
    }
    bool dying = false;
    for (const ParticleGroup* group : m_groups) dying = dying || group->m_dying;
    // A dying group may have had no particles, so freeing it must not depend on finding a zombie.
    if (!any && !dying) return;
    m_flags.resize(kept);
    m_position.resize(kept);
    m_velocity.resize(kept);
    m_colour.resize(kept);
    m_userData.resize(kept);
    m_group.resize(kept);
    // Runs before the dying groups are deleted, because it writes to every group in m_groups.
    RecountGroups();
    // Only groups their destroyer let go of are freed: the world's group table still names the
    // others, emptied or not.
    std::erase_if(m_groups, [](ParticleGroup* group) {
        if (!group->m_dying) return false;
        delete group;
        return true;
    });
}

int32_t PhysicsParticleSystem::GroupCount() const {
    return int32_t(m_groups.size());
}

float PhysicsParticleSystem::GroupMass(const ParticleGroup* group) const {
    return group != nullptr ? ParticleMass() * float(group->m_count) : 0.0f;
}

// Each call sums the whole group anew and keeps one figure, as the getters below do. Zombies not
// yet removed are included.
float PhysicsParticleSystem::GroupInertia(const ParticleGroup* group) const {
    if (group == nullptr) return 0.0f;
    return particle_system::Sum(m_position.data(), m_velocity.data(), group->m_first, group->m_count,
                                ParticleMass())
        .inertia;
}

PhysicsVec2 PhysicsParticleSystem::GroupCentre(const ParticleGroup* group) const {
    if (group == nullptr) return {0.0f, 0.0f};
    return particle_system::Sum(m_position.data(), m_velocity.data(), group->m_first, group->m_count,
                                ParticleMass())
        .centre;
}

PhysicsVec2 PhysicsParticleSystem::GroupLinearVelocity(const ParticleGroup* group) const {
    if (group == nullptr) return {0.0f, 0.0f};
    return particle_system::Sum(m_position.data(), m_velocity.data(), group->m_first, group->m_count,
                                ParticleMass())
        .velocity;
}

float PhysicsParticleSystem::GroupAngularVelocity(const ParticleGroup* group) const {
    if (group == nullptr) return 0.0f;
    return particle_system::Sum(m_position.data(), m_velocity.data(), group->m_first, group->m_count,
                                ParticleMass())
        .angularVelocity;
}

bool PhysicsParticleSystem::SetMaxCount(int32_t count) {
    if (count < 0) return false;
    m_maxCount = count;
    return true;
}

// Also changes Stride and thereby ParticleMass for particles that already exist; their positions
// stay as they are.
bool PhysicsParticleSystem::SetRadius(float radius) {
    if (!std::isfinite(radius) || radius <= 0.0f) return false;
    m_radius = radius;
    return true;
}

bool PhysicsParticleSystem::SetDensity(float density) {
    if (!std::isfinite(density) || density <= 0.0f) return false;
    m_density = density;
    return true;
}

bool PhysicsParticleSystem::SetDamping(float damping) {
    if (!std::isfinite(damping)) return false;
    m_damping = damping;
    return true;
}

bool PhysicsParticleSystem::SetGravityScale(float scale) {
    if (!std::isfinite(scale)) return false;
    m_gravityScale = scale;
    return true;
}

// One particle stands for one cell of the fill grid, so a filled group's mass approximates density
// x area whatever the radius.
float PhysicsParticleSystem::ParticleMass() const {
    const float stride = Stride();
    return m_density * stride * stride;
}
