// The particle step: neighbours from a hashed uniform grid of one-diameter cells, contacts with the
// rigid-body world's fixtures, then pressure, damping, viscosity, powder, solid ejection, gravity, a
// velocity limit, ray casts against fixtures over each particle's move (nothing tunnels), rigid
// groups and walls, and the move itself. The strengths are fixed: they make water settle within a
// few hundred steps without blowing up at 60 steps a second.
#include <box2d/b2_distance.h>
#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>

#include "Files/Physics/PhysicsParticleSystem.h"
#include "Files/Physics/Physics_Box2D.h"

namespace particle_solver {
namespace {

// Pressure per unit of contact weight above kMinWeight, as a fraction of the critical pressure.
// With the cap of 0.25 the pressure stops growing at 0.25 / 0.05 = 5 units of excess, a total
// weight of 6.
constexpr float kPressureStrength = 0.05f;
constexpr float kMaxPressure = 0.25f; // of the critical pressure
constexpr float kMinWeight = 1.0f;    // total contact weight at which pressure starts
// Damping per unit of approach speed; its use caps the result at 0.5.
constexpr float kQuadraticDamping = 1.0f;
constexpr float kViscousStrength = 0.25f;
constexpr float kPowderStrength = 0.5f;
constexpr float kEjectionStrength = 0.5f;
// The gap in metres that SolveCollision leaves between a stopped particle and the surface.
constexpr float kLinearSlop = 0.005f;

b2Vec2 ParticleToB2(PhysicsVec2 v) {
    return b2Vec2(v.x, v.y);
}
PhysicsVec2 ParticleFromB2(b2Vec2 v) {
    return {v.x, v.y};
}

// The unsigned products wrap, so negative cells hash as well as positive ones. Different cells can
// share a bucket, so whoever walks a bucket must also compare the stored cell coordinates.
uint32_t HashCell(int32_t x, int32_t y) {
    return uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u;
}

// Collects the fixtures whose boxes meet the query box.
struct FixtureGatherer final : b2QueryCallback {
    // Not owned; must be set before the query runs.
    std::vector<void*>* out;
    bool ReportFixture(b2Fixture* fixture) override {
        // Sensors detect overlap without blocking anything, so particles pass through them.
        if (!fixture->IsSensor()) out->push_back(fixture);
        // Returning true keeps the query going; false would end it at the first fixture.
        return true;
    }
};

// Distance from the fixture child's surface to the world point p and the outward normal there; a
// point inside gives a negative distance. False when the shape has no surface near enough to tell.
bool SurfaceDistance(const b2Fixture* fixture, int32_t child, b2Vec2 p, float* distance, b2Vec2* normal) {
    const b2Transform& xf = fixture->GetBody()->GetTransform();
    const b2Shape* shape = fixture->GetShape();
    if (shape->GetType() == b2Shape::e_circle) {
        const auto* circle = static_cast<const b2CircleShape*>(shape);
        // At the very centre every direction is equally short, so the normal falls back to
        // straight along y instead of dividing by zero.
        const b2Vec2 d = p - b2Mul(xf, circle->m_p);
        const float length = d.Length();
        *normal = length > b2_epsilon ? (1.0f / length) * d : b2Vec2(0.0f, 1.0f);
        *distance = length - circle->m_radius;
        return true;
    }
    if (shape->GetType() == b2Shape::e_polygon && shape->TestPoint(xf, p)) {
        // Inside: the shallowest edge gives the depth and the way out.
        const auto* polygon = static_cast<const b2PolygonShape*>(shape);
        const b2Vec2 local = b2MulT(xf, p);
        // Inside, each edge gives a negative distance, and the greatest is the nearest edge. In a
        // box of half size 1, the point (0.9, 0) gives -0.1, -1.9, -1 and -1, so the result is
        // -0.1 with the normal (1, 0).
        float best = -b2_maxFloat;
        b2Vec2 bestNormal(0.0f, 1.0f);
        for (int32 i = 0; i < polygon->m_count; ++i) {
            const float s = b2Dot(polygon->m_normals[i], local - polygon->m_vertices[i]);
            if (s > best) {
                best = s;
                bestNormal = polygon->m_normals[i];
            }
        }
        *distance = best;
        *normal = b2Mul(xf.q, bestNormal);
        return true;
    }
    b2DistanceInput input;
    input.proxyA.Set(shape, child);
    // The point is a proxy of one vertex at its own origin, which transformB then places at p. The
    // vertex pointer refers to the buffer inside this same input, so the struct must not be copied
    // once this is set.
    input.proxyB.m_vertices = &input.proxyB.m_buffer[0];
    input.proxyB.m_buffer[0] = b2Vec2(0.0f, 0.0f);
    input.proxyB.m_count = 1;
    input.proxyB.m_radius = 0.0f;
    input.transformA = xf;
    input.transformB = b2Transform(p, b2Rot(0.0f));
    // Takes the shape's own radius into account, so the distance is to its surface and not to its
    // core.
    input.useRadii = true;
    b2SimplexCache cache;
    // b2Distance reads the cache on entry; a zero count tells it to start without an earlier
    // simplex.
    cache.count = 0;
    b2DistanceOutput output;
    b2Distance(&output, &cache, &input);
    const b2Vec2 d = output.pointB - output.pointA;
    // Touching or overlapping leaves no direction between the two closest points to make a normal
    // from.
    if (output.distance <= b2_epsilon || d.LengthSquared() <= b2_epsilon * b2_epsilon) return false;
    *distance = output.distance;
    *normal = (1.0f / d.Length()) * d;
    return true;
}

} // namespace
} // namespace particle_solver

using particle_solver::ParticleFromB2;
using particle_solver::ParticleToB2;

template <typename Visit>
void PhysicsParticleSystem::ForParticlesIn(PhysicsVec2 lower, PhysicsVec2 upper, Visit visit) const {
    const float inverse = 1.0f / (2.0f * m_radius);
    const float fx0 = std::floor(lower.x * inverse), fx1 = std::floor(upper.x * inverse);
    const float fy0 = std::floor(lower.y * inverse), fy1 = std::floor(upper.y * inverse);
    // Counted in double so that a huge box does not overflow an integer.
    const double cells = (double(fx1) - fx0 + 1.0) * (double(fy1) - fy0 + 1.0);
    const int32_t n = Count();
    // Written as a negation so that a NaN count also takes this branch, where the cell comparisons
    // then fail and the loops over integer cells are not entered.
    if (!(cells <= double(n))) {
        // A box of more cells than particles: each particle is tested once instead.
        for (int32_t i = 0; i < n; ++i) {
            const int32_t cx = m_cellX[size_t(i)], cy = m_cellY[size_t(i)];
            if (cx >= fx0 && cx <= fx1 && cy >= fy0 && cy <= fy1) visit(i);
        }
        return;
    }
    for (int32_t cy = int32_t(fy0); cy <= int32_t(fy1); ++cy) {
        for (int32_t cx = int32_t(fx0); cx <= int32_t(fx1); ++cx) {
            for (int32_t i = m_bucketHead[particle_solver::HashCell(cx, cy) & m_bucketMask]; i >= 0;
                 i = m_cellNext[size_t(i)]) {
                // The bucket may also hold particles of other cells with the same hash; without
                // this test they would be visited by mistake, or more than once.
                if (m_cellX[size_t(i)] == cx && m_cellY[size_t(i)] == cy) visit(i);
            }
        }
    }
}

// Rebuilds the grid from the current positions as linked lists: m_bucketHead holds the first
// particle of a bucket, m_cellNext the one after each particle, and -1 ends a list. Adding or
// removing particles makes it stale, since the lists store indices.
void PhysicsParticleSystem::BuildGrid() {
    const size_t n = m_flags.size();
    m_cellX.resize(n);
    m_cellY.resize(n);
    m_cellNext.resize(n);
    // The number of buckets is a power of two so that a mask can replace the remainder, and at
    // least twice the particle count to keep the lists short: 100 particles get 256 buckets.
    size_t buckets = 16;
    while (buckets < 2 * n) buckets *= 2;
    // The array only grows. After a fall in the particle count the entries beyond the mask are
    // left over and not read, so only the part in use is cleared.
    if (m_bucketHead.size() < buckets) m_bucketHead.resize(buckets);
    m_bucketMask = uint32_t(buckets - 1);
    std::fill(m_bucketHead.begin(), m_bucketHead.begin() + long(buckets), -1);
    const float inverse = 1.0f / (2.0f * m_radius);
    // Inserted from the last so that each bucket lists its particles in index order.
    for (size_t k = n; k-- > 0;) {
        const float fx = std::floor(m_position[k].x * inverse), fy = std::floor(m_position[k].y * inverse);
        // Positions far outside any room clamp into the end cells: they still have neighbours there.
        m_cellX[k] = int32_t(std::clamp(fx, -1.0e9f, 1.0e9f));
        // The limit also leaves room in 32 bits for the steps of one cell that FindPairContacts
        // adds.
        m_cellY[k] = int32_t(std::clamp(fy, -1.0e9f, 1.0e9f));
        const uint32_t bucket = particle_solver::HashCell(m_cellX[k], m_cellY[k]) & m_bucketMask;
        m_cellNext[k] = m_bucketHead[bucket];
        m_bucketHead[bucket] = int32_t(k);
    }
}

void PhysicsParticleSystem::FindPairContacts() {
    m_pairs.clear();
    const float diameter = 2.0f * m_radius, inverse = 1.0f / diameter;
    const int32_t n = Count();
    // Each pair once: the particle's own cell (later indices) and the four cells after it.
    static constexpr int32_t kOffsets[4][2] = {{1, -1}, {1, 0}, {1, 1}, {0, 1}};
    const auto consider = [&](int32_t a, int32_t b) {
        const float dx = m_position[size_t(b)].x - m_position[size_t(a)].x;
        const float dy = m_position[size_t(b)].y - m_position[size_t(a)].y;
        const float d2 = dx * dx + dy * dy;
        // Compared as squares, so pairs that are too far apart cost no square root.
        if (d2 >= diameter * diameter) return;
        const float d = std::sqrt(d2);
        // Two particles at the same place have no direction between them; a fixed normal lets the
        // pressure still part them.
        const PhysicsVec2 normal = d > 1e-9f ? PhysicsVec2{dx / d, dy / d} : PhysicsVec2{0.0f, 1.0f};
        m_pairs.push_back({a, b, 1.0f - d * inverse, normal});
    };
    for (int32_t a = 0; a < n; ++a) {
        const int32_t cx = m_cellX[size_t(a)], cy = m_cellY[size_t(a)];
        for (int32_t b = m_bucketHead[particle_solver::HashCell(cx, cy) & m_bucketMask]; b >= 0;
             b = m_cellNext[size_t(b)]) {
            // The index test leaves out the particle itself and the second sight of the same pair.
            if (b > a && m_cellX[size_t(b)] == cx && m_cellY[size_t(b)] == cy) consider(a, b);
        }
        // The four opposite neighbours are not searched: a pair lying that way is found when the
        // other particle takes its turn.
        for (const auto& o : kOffsets) {
            const int32_t x = cx + o[0], y = cy + o[1];
            for (int32_t b = m_bucketHead[particle_solver::HashCell(x, y) & m_bucketMask]; b >= 0;
                 b = m_cellNext[size_t(b)]) {
                if (m_cellX[size_t(b)] == x && m_cellY[size_t(b)] == y) consider(a, b);
            }
        }
    }
}

// Makes one broad-phase query with the box around all particles, widened by the margin.
// FindBodyContacts and SolveCollision both work from this list, whose fixture pointers are good
// only while the bodies stay as they are.
void PhysicsParticleSystem::GatherFixtures(float margin) {
    m_fixtures.clear();
    // Without a rigid-body world the list stays empty and both later stages do nothing. The second
    // test is needed because the box starts from particle 0.
    if (m_pBodies == nullptr || m_flags.empty()) return;
    b2AABB box;
    box.lowerBound = box.upperBound = ParticleToB2(m_position[0]);
    for (const PhysicsVec2& p : m_position) {
        box.lowerBound = b2Min(box.lowerBound, ParticleToB2(p));
        box.upperBound = b2Max(box.upperBound, ParticleToB2(p));
    }
    box.lowerBound -= b2Vec2(margin, margin);
    box.upperBound += b2Vec2(margin, margin);
    particle_solver::FixtureGatherer gatherer;
    gatherer.out = &m_fixtures;
    m_pBodies->world.QueryAABB(&gatherer, box);
}

void PhysicsParticleSystem::FindBodyContacts() {
    m_bodyContacts.clear();
    const float diameter = 2.0f * m_radius;
    const float particleInverseMass = 1.0f / ParticleMass();
    for (void* item : m_fixtures) {
        auto* fixture = static_cast<b2Fixture*>(item);
        const b2Body* body = fixture->GetBody();
        for (int32 child = 0; child < fixture->GetShape()->GetChildCount(); ++child) {
            const b2AABB& box = fixture->GetAABB(child);
            const PhysicsVec2 lower{box.lowerBound.x - diameter, box.lowerBound.y - diameter};
            const PhysicsVec2 upper{box.upperBound.x + diameter, box.upperBound.y + diameter};
            ForParticlesIn(lower, upper, [&](int32_t i) {
                const b2Vec2 p = ParticleToB2(m_position[size_t(i)]);
                float d;
                b2Vec2 n;
                if (!particle_solver::SurfaceDistance(fixture, child, p, &d, &n) || d >= diameter) return;
                // An inverse mass of zero makes a wall particle immovable; bodies that are not
                // dynamic get the same below.
                const float invA = (m_flags[size_t(i)] & PARTICLE_WALL) != 0 ? 0.0f : particleInverseMass;
                float invB = 0.0f;
                if (body->GetType() == b2_dynamicBody) {
                    const float rn = b2Cross(p - body->GetWorldCenter(), n);
                    // Box2D gives the inertia about the body's origin. Taking away mass x squared
                    // distance moves it to the centre of mass, about which the lever arm rn is
                    // measured.
                    const float inertia =
                        body->GetInertia() - body->GetMass() * body->GetLocalCenter().LengthSquared();
                    // How easily the body gives way at this point along the normal: its linear
                    // part plus its turning part, which grows with the square of the lever arm.
                    invB = (body->GetMass() > 0 ? 1.0f / body->GetMass() : 0.0f) +
                           (inertia > 0 ? rn * rn / inertia : 0.0f);
                }
                const float inv = invA + invB;
                // The stored normal is turned round to point from the particle into the body,
                // matching the a-to-b sense of the pair contacts. When neither side can move the
                // mass is 0, so later impulses vanish instead of dividing by zero.
                m_bodyContacts.push_back(
                    {i, fixture, 1.0f - d / diameter, ParticleFromB2(-n), inv > 0 ? 1.0f / inv : 0.0f});
            });
        }
    }
}

// Turns crowding into pressure, pushes contacts apart by it, then slows those still closing. It
// reads the contacts found earlier in the same step and changes only velocities.
void PhysicsParticleSystem::SolvePressureAndDamping(float dt) {
    const size_t n = m_flags.size();
    const float diameter = 2.0f * m_radius;
    // The speed of one diameter per step, which scales all the strengths to the particle size and
    // step. A radius of 0.1 at 60 steps a second gives 12 m/s; with a density of 1 the critical
    // pressure is 144, the pressure per weight 7.2 and the cap 36.
    const float criticalVelocity = diameter / dt;
    const float criticalPressure = m_density * criticalVelocity * criticalVelocity;
    const float pressurePerWeight = particle_solver::kPressureStrength * criticalPressure;
    const float maxPressure = particle_solver::kMaxPressure * criticalPressure;
    const float velocityPerPressure = dt / (m_density * diameter);
    const float particleInverseMass = 1.0f / ParticleMass();

    m_weight.assign(n, 0.0f);
    for (const PairContact& c : m_pairs) {
        m_weight[size_t(c.a)] += c.weight;
        m_weight[size_t(c.b)] += c.weight;
    }
    for (const BodyContact& c : m_bodyContacts) m_weight[size_t(c.particle)] += c.weight;
    m_accumulation.resize(n);
    // With those numbers a total weight of 3 gives (3 - 1) x 7.2 = 14.4, while a weight of 1 or
    // less gives none, so loosely touching particles do not repel each other. Pressure is not
    // negative, so it does not pull.
    for (size_t i = 0; i < n; ++i)
        m_accumulation[i] = std::min(
            pressurePerWeight * std::max(0.0f, m_weight[i] - particle_solver::kMinWeight), maxPressure);

    for (const BodyContact& c : m_bodyContacts) {
        const size_t a = size_t(c.particle);
        auto* fixture = static_cast<b2Fixture*>(c.fixture);
        b2Body* body = fixture->GetBody();
        // A body has no pressure of its own, so the contact's weight stands in for its side; even
        // a lone particle is then pushed off a surface.
        const float h = m_accumulation[a] + pressurePerWeight * c.weight;
        const b2Vec2 f = (velocityPerPressure * c.weight * c.mass * h) * ParticleToB2(c.normal);
        if ((m_flags[a] & PARTICLE_WALL) == 0) {
            m_velocity[a].x -= particleInverseMass * f.x;
            m_velocity[a].y -= particleInverseMass * f.y;
        }
        // Applied at the particle's position so that it can also turn the body; the last argument
        // wakes a sleeping one.
        if (body->GetType() == b2_dynamicBody) body->ApplyLinearImpulse(f, ParticleToB2(m_position[a]), true);
    }
    // Particles have equal mass, so equal and opposite velocity changes keep the total momentum.
    for (const PairContact& c : m_pairs) {
        const float h = m_accumulation[size_t(c.a)] + m_accumulation[size_t(c.b)];
        const float s = velocityPerPressure * c.weight * h;
        m_velocity[size_t(c.a)].x -= s * c.normal.x;
        m_velocity[size_t(c.a)].y -= s * c.normal.y;
        m_velocity[size_t(c.b)].x += s * c.normal.x;
        m_velocity[size_t(c.b)].y += s * c.normal.y;
    }

    // Damping: only approaching contacts lose speed, along the normal.
    for (const BodyContact& c : m_bodyContacts) {
        const size_t a = size_t(c.particle);
        b2Body* body = static_cast<b2Fixture*>(c.fixture)->GetBody();
        const b2Vec2 p = ParticleToB2(m_position[a]);
        // The body's speed relative to the particle along the normal, taken at the contact point
        // so that the body's spin counts. Negative means the two are closing. It is read afresh
        // for each contact, so it includes what earlier contacts have done.
        const float vn = b2Dot(body->GetLinearVelocityFromWorldPoint(p) - ParticleToB2(m_velocity[a]),
                               ParticleToB2(c.normal));
        if (vn >= 0.0f) continue;
        // The larger of a part that follows the overlap and a part that follows the approach
        // speed, the latter limited to 0.5 so that fast hits are slowed, not thrown back.
        const float damping =
            std::max(m_damping * c.weight, std::min(-particle_solver::kQuadraticDamping * vn, 0.5f));
        const b2Vec2 f = (damping * c.mass * vn) * ParticleToB2(c.normal);
        if ((m_flags[a] & PARTICLE_WALL) == 0) {
            m_velocity[a].x += particleInverseMass * f.x;
            m_velocity[a].y += particleInverseMass * f.y;
        }
        if (body->GetType() == b2_dynamicBody) body->ApplyLinearImpulse(-f, p, true);
    }
    for (const PairContact& c : m_pairs) {
        PhysicsVec2& va = m_velocity[size_t(c.a)];
        PhysicsVec2& vb = m_velocity[size_t(c.b)];
        const float vn = (vb.x - va.x) * c.normal.x + (vb.y - va.y) * c.normal.y;
        if (vn >= 0.0f) continue;
        const float damping =
            std::max(m_damping * c.weight, std::min(-particle_solver::kQuadraticDamping * vn, 0.5f));
        // Half goes to each particle. At vn = -2 and damping 0.5, s is -0.5, each particle changes
        // by 0.5, and the approach speed falls from 2 to 1.
        const float s = damping * vn * 0.5f;
        va.x += s * c.normal.x;
        va.y += s * c.normal.y;
        vb.x -= s * c.normal.x;
        vb.y -= s * c.normal.y;
    }
}

// Goes over the pairs once for both effects. The flags of the two particles are combined, so one
// viscous or powder particle is enough to affect the contact.
void PhysicsParticleSystem::SolveViscousAndPowder(float dt) {
    const float criticalVelocity = 2.0f * m_radius / dt;
    const float powderMinWeight = 1.0f - PARTICLE_STRIDE;
    for (const PairContact& c : m_pairs) {
        const uint32_t flags = m_flags[size_t(c.a)] | m_flags[size_t(c.b)];
        PhysicsVec2& va = m_velocity[size_t(c.a)];
        PhysicsVec2& vb = m_velocity[size_t(c.b)];
        if ((flags & PARTICLE_VISCOUS) != 0) {
            // Both sides move towards each other's velocity by s, so the difference shrinks by 2s,
            // a quarter of it at full weight. The difference is saved first, as va changes before
            // vb is updated.
            const float s = particle_solver::kViscousStrength * c.weight * 0.5f;
            const PhysicsVec2 dv{vb.x - va.x, vb.y - va.y};
            va.x += s * dv.x;
            va.y += s * dv.y;
            vb.x -= s * dv.x;
            vb.y -= s * dv.y;
        }
        // A weight above this limit means the two are closer than PARTICLE_STRIDE diameters, so
        // powder at its normal spacing is left alone and only squeezed grains are pushed apart.
        if ((flags & PARTICLE_POWDER) != 0 && c.weight > powderMinWeight) {
            const float s =
                particle_solver::kPowderStrength * criticalVelocity * (c.weight - powderMinWeight) * 0.5f;
            va.x -= s * c.normal.x;
            va.y -= s * c.normal.y;
            vb.x += s * c.normal.x;
            vb.y += s * c.normal.y;
        }
    }
}

void PhysicsParticleSystem::SolveSolid(float dt) {
    // Another particle touching a solid group's particle is pushed away from the group's centre: a
    // push along each contact normal alone cancels out once a particle is inside the lattice.
    bool any = false;
    for (ParticleGroup* group : m_groups) {
        if ((group->m_groupFlags & PARTICLE_GROUP_SOLID) == 0) continue;
        // Worked out once per group before the contacts are gone through, and used only within
        // this call.
        group->m_solveCentre = GroupCentre(group);
        any = true;
    }
    if (!any) return;
    const float diameter = 2.0f * m_radius;
    // A quarter of the critical speed at full weight: 3 m/s where that speed is 12.
    const float strength = particle_solver::kEjectionStrength / dt * diameter * 0.5f;
    const auto eject = [&](int32_t other, const ParticleGroup* solid, int32_t own, float weight) {
        const PhysicsVec2 p = m_position[size_t(other)];
        float dx = p.x - solid->m_solveCentre.x, dy = p.y - solid->m_solveCentre.y;
        const float length = std::sqrt(dx * dx + dy * dy);
        // At the centre itself there is no way out to choose, so nothing happens; the negated test
        // also stops a NaN length.
        if (!(length > 1e-6f)) return;
        dx /= length;
        dy /= length;
        const float s = strength * weight;
        m_velocity[size_t(other)].x += s * dx;
        m_velocity[size_t(other)].y += s * dy;
        // The group's own particle takes the opposite change, which keeps the momentum of the
        // pair.
        m_velocity[size_t(own)].x -= s * dx;
        m_velocity[size_t(own)].y -= s * dy;
    };
    for (const PairContact& c : m_pairs) {
        const ParticleGroup* ga = m_group[size_t(c.a)];
        const ParticleGroup* gb = m_group[size_t(c.b)];
        // Contacts inside one group are skipped, and so are those between two particles without a
        // group, as both pointers are then null.
        if (ga == gb) continue;
        // When both groups are solid both calls run, each pushing the other's particle away from
        // its own centre.
        if (ga != nullptr && (ga->m_groupFlags & PARTICLE_GROUP_SOLID) != 0) eject(c.b, ga, c.a, c.weight);
        if (gb != nullptr && (gb->m_groupFlags & PARTICLE_GROUP_SOLID) != 0) eject(c.a, gb, c.b, c.weight);
    }
}

void PhysicsParticleSystem::LimitVelocity(float dt) {
    // No particle moves more than a diameter in one step: contacts cannot be skipped over.
    const float critical = 2.0f * m_radius / dt;
    const float critical2 = critical * critical;
    for (PhysicsVec2& v : m_velocity) {
        const float v2 = v.x * v.x + v.y * v.y;
        // Scales the velocity and keeps its direction: 24 m/s against a limit of 12 gives sqrt(144
        // / 576) = 0.5. If a finite velocity is so large that its square overflows, the factor is
        // 0 and the particle stops.
        if (!(v2 <= critical2)) {
            const float s = std::isfinite(v2) ? std::sqrt(critical2 / v2) : 0.0f;
            v = {v.x * s, v.y * s};
        }
    }
}

// Casts a ray along the move each particle is about to make and shortens its velocity so that the
// move ends before the surface. Positions are not touched here. It must follow LimitVelocity,
// because the search reaches only one diameter around each box.
void PhysicsParticleSystem::SolveCollision(float dt) {
    const float particleMass = ParticleMass();
    const float reach = 2.0f * m_radius; // the furthest move after the velocity limit
    for (void* item : m_fixtures) {
        auto* fixture = static_cast<b2Fixture*>(item);
        b2Body* body = fixture->GetBody();
        for (int32 child = 0; child < fixture->GetShape()->GetChildCount(); ++child) {
            const b2AABB& box = fixture->GetAABB(child);
            const PhysicsVec2 lower{box.lowerBound.x - reach, box.lowerBound.y - reach};
            const PhysicsVec2 upper{box.upperBound.x + reach, box.upperBound.y + reach};
            ForParticlesIn(lower, upper, [&](int32_t i) {
                const b2Vec2 p1 = ParticleToB2(m_position[size_t(i)]);
                const b2Vec2 v = ParticleToB2(m_velocity[size_t(i)]);
                b2RayCastInput input;
                input.p1 = p1;
                input.p2 = p1 + dt * v;
                input.maxFraction = 1.0f;
                b2RayCastOutput output;
                // No hit within this step's move leaves the velocity as it is.
                if (!fixture->RayCast(&output, input, child)) return;
                // Stopped along its own path where it is a slop away from the surface: pushing it back
                // out along the normal instead would give a particle resting there a speed it never
                // settles from. The slop is measured along the normal, so that a shallow path does not
                // end right on the surface, from where the next step's ray would start inside.
                const float length = (input.p2 - input.p1).Length();
                const float approach =
                    length > 0.0f ? -b2Dot(output.normal, (1.0f / length) * (input.p2 - input.p1)) : 0.0f;
                // The slop divided by the cosine of the angle to the normal: head on it is 0.005 m
                // along the path, at a cosine of 0.5 it is 0.01 m. A path that does not approach
                // the surface takes off its full length and so stops.
                const float back = approach > 0.0f ? particle_solver::kLinearSlop / approach : length;
                // A move of 0.1 m hitting head on at fraction 0.6 travels 0.06 - 0.005 = 0.055 m.
                // The limit at 0 keeps a particle already within the slop from being moved
                // backwards.
                const float travel = std::max(0.0f, output.fraction * length - back);
                const b2Vec2 hit =
                    input.p1 + (length > 0.0f ? travel / length : 0.0f) * (input.p2 - input.p1);
                const b2Vec2 nv = (1.0f / dt) * (hit - p1);
                // Step multiplies this by dt again and so lands on the hit point. Later fixtures
                // cast from the shortened move, so several surfaces in one step can only shorten
                // it further.
                m_velocity[size_t(i)] = ParticleFromB2(nv);
                if (body->GetType() == b2_dynamicBody)
                    body->ApplyLinearImpulse(particleMass * (v - nv), hit, true);
            });
        }
    }
}

// Replaces the velocities of a rigid group's particles by the ones that carry the group as one
// piece, taken from its mean motion. It runs after the other stages, so pushes and hits on single
// particles count through that mean.
void PhysicsParticleSystem::SolveRigid(float dt) {
    for (ParticleGroup* group : m_groups) {
        // An empty group has no centre or mean velocity to work from.
        if ((group->m_groupFlags & PARTICLE_GROUP_RIGID) == 0 || group->m_count == 0) continue;
        const PhysicsVec2 centre = GroupCentre(group);
        const PhysicsVec2 velocity = GroupLinearVelocity(group);
        const float angular = GroupAngularVelocity(group);
        // The step's motion as one transform: turned by angular x dt about the centre, then moved.
        const b2Rot q(dt * angular);
        // A transform turns about the origin, so the shift takes away where the turn would carry
        // the centre and adds where the centre should be.
        const b2Vec2 shift =
            ParticleToB2(centre) + dt * ParticleToB2(velocity) - b2Mul(q, ParticleToB2(centre));
        const b2Transform motion(shift, q);
        for (int32_t i = group->m_first; i < group->m_first + group->m_count; ++i) {
            const b2Vec2 p = ParticleToB2(m_position[size_t(i)]);
            // The straight line from the old place to the turned one, divided by dt. Using the
            // tangent speed instead would move particles slightly outwards at each step, and the
            // group would swell as it spins.
            m_velocity[size_t(i)] = ParticleFromB2((1.0f / dt) * (b2Mul(motion, p) - p));
        }
        // The group's own position and angle follow the same motion, so they stay in line with its
        // particles.
        group->m_position = ParticleFromB2(b2Mul(motion, ParticleToB2(group->m_position)));
        group->m_angle += dt * angular;
    }
}

// Positions change only in the last loop, so the grid, contacts and fixture list built at the
// start stay valid through all the stages between. Gravity is added before pressure, so that
// pressure and damping can answer it in the same step.
void PhysicsParticleSystem::Step(float dt, PhysicsVec2 gravity) {
    // Several stages divide by dt; the negated test also turns away NaN.
    if (!(dt > 0.0f) || !std::isfinite(dt)) return;
    // Comes before the grid because removal changes the particle indices that the lists and
    // contacts store. It can also empty the system, hence the test after it.
    RemoveZombies();
    if (m_flags.empty()) return;
    BuildGrid();
    FindPairContacts();
    // Two diameters of margin, while the contact search and the ray casts each reach one.
    GatherFixtures(4.0f * m_radius);
    FindBodyContacts();
    SolveViscousAndPowder(dt);
    SolveSolid(dt);
    const PhysicsVec2 g{dt * m_gravityScale * gravity.x, dt * m_gravityScale * gravity.y};
    for (PhysicsVec2& v : m_velocity) v = {v.x + g.x, v.y + g.y};
    SolvePressureAndDamping(dt);
    // The order matters from here: the limit gives the ray casts their reach, and the rigid groups
    // then average the velocities the collisions have left.
    LimitVelocity(dt);
    SolveCollision(dt);
    SolveRigid(dt);
    const size_t n = m_flags.size();
    for (size_t i = 0; i < n; ++i) {
        // Set last because the earlier stages do change the velocities of wall particles; clearing
        // them here keeps walls in place, even in a rigid group, and stops speed building up from
        // step to step.
        if ((m_flags[i] & PARTICLE_WALL) != 0) m_velocity[i] = {0.0f, 0.0f};
        m_position[i].x += dt * m_velocity[i].x;
        m_position[i].y += dt * m_velocity[i].y;
    }
}
