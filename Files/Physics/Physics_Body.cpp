// The engine's body behind an instance's physics object, and what the builtins do to it.
#include <cmath>

#include "Files/Physics/PhysicsContactStack.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Physics/Physics_Joint.h"
#include "Files/Physics/Physics_Main.h"

namespace {

// One fixture's share of the mass sums, as the engine's ResetMassData adds it.
struct MassSums {
    float mass = 0.0f;
    b2Vec2 centre{0.0f, 0.0f};
    // Taken about the body's origin, not the centre of mass, because that is how the engine
    // reports each shape's inertia.
    float inertia = 0.0f;
    void Add(const b2MassData& data) {
        mass += data.mass;
        centre += data.mass * data.center;
        inertia += data.I;
    }
    // Moves the summed inertia from the origin to the centre of mass by taking off mass times
    // distance squared. With mass 2, centre sum (6, 0) and inertia 18.5, the centre is (3, 0) and
    // 18.5 - 18 leaves 0.5, which passes; an inertia of 18 leaves 0 and fails.
    bool Valid() const {
        b2Vec2 c = centre;
        if (mass > 0.0f) c *= 1.0f / mass;
        // With no inertia to shift, the engine skips the subtraction and its assertion, so bodies
        // of zero density pass.
        if (!(inertia > 0.0f)) return true;
        return inertia - mass * b2Dot(c, c) > 0.0f;
    }
};

PhysicsBoundFixture* FixtureOf(const PhysicsObject* object, int32_t id) {
    Box2DBody* body = Box2D_BodyOf(object);
    return body != nullptr ? body->FindFixture(id) : nullptr;
}

} // namespace

bool Box2D_MassStaysValid(const b2Body* body, const std::vector<b2FixtureDef>& extra, b2BodyType type) {
    if (type != b2_dynamicBody) return true;
    // Each new piece goes to the head of the body's list and the engine recomputes after each one.
    for (size_t made = extra.empty() ? 0 : 1; made <= extra.size(); ++made) {
        MassSums sums;
        // Counts down so the newest piece is added first. Float sums depend on their order, and a
        // borderline body could otherwise pass here and fail in the engine.
        for (size_t i = made; i-- > 0;) {
            if (extra[i].density == 0.0f) continue;
            b2MassData data;
            extra[i].shape->ComputeMass(&data, extra[i].density);
            sums.Add(data);
        }
        // A null body means the extra pieces are the whole body.
        for (const b2Fixture* f = body != nullptr ? body->GetFixtureList() : nullptr; f != nullptr;
             f = f->GetNext()) {
            if (f->GetDensity() == 0.0f) continue;
            b2MassData data;
            f->GetMassData(&data);
            sums.Add(data);
        }
        if (!sums.Valid()) return false;
    }
    return true;
}

Box2DBody::Box2DBody(PhysicsWorld* world, b2Body* body, PhysicsVec2 offset, int32_t categoryIndex)
    : m_pWorld(world), m_body(body), m_offset(offset), m_categoryIndex(categoryIndex), m_fixtures(16) {}

Box2DBody::~Box2DBody() {
    // The engine would destroy the body's joints itself, leaving the table (and gears holding them)
    // pointing at freed joints.
    JointTable_DestroyJointsOfBody(m_body);
    // The records go first, while the engine fixtures still exist. DestroyBody then frees the
    // pieces and may call the listener's EndContact for touching ones, whose user data already
    // points at deleted records, so EndContact must not read it.
    for (auto& entry : m_fixtures) {
        ContactStack_ForgetFixture(m_pWorld, entry.second);
        delete entry.second;
    }
    m_body->GetWorld()->DestroyBody(m_body);
}

uint32_t Box2DBody::GetFlags() const {
    uint32_t flags = 0;
    if (m_body->IsAwake()) flags |= PHYSICS_BODY_AWAKE;
    if (m_body->IsBullet()) flags |= PHYSICS_BODY_BULLET;
    if (m_body->IsFixedRotation()) flags |= PHYSICS_BODY_FIXED_ROTATION;
    if (m_body->IsEnabled()) flags |= PHYSICS_BODY_ACTIVE;
    return flags;
}

// The engine reports inertia about the body's origin. An inertia of 18.5 with mass 2 and centre
// (3, 0) gives 0.5.
float Box2DBody::GetInertiaAboutCentre() const {
    const b2Vec2 c = m_body->GetLocalCenter();
    return m_body->GetInertia() - m_body->GetMass() * b2Dot(c, c);
}

void Box2DBody::SetLinearDamping(float damping) {
    if (Physics_CheckFinite("phy_linear_damping", {damping})) m_body->SetLinearDamping(damping);
}

void Box2DBody::SetAngularDamping(float damping) {
    if (Physics_CheckFinite("phy_angular_damping", {damping})) m_body->SetAngularDamping(damping);
}

// The three numbers are checked together, so one bad value leaves both position and angle as they
// were.
void Box2DBody::SetTransform(PhysicsVec2 position, float angle) {
    if (Physics_CheckFinite("physics body transform", {position.x, position.y, angle}))
        m_body->SetTransform(b2Vec2(position.x, position.y), angle);
}

void Box2DBody::SetLinearVelocity(PhysicsVec2 velocity) {
    if (Physics_CheckFinite("phy_linear_velocity", {velocity.x, velocity.y}))
        m_body->SetLinearVelocity(b2Vec2(velocity.x, velocity.y));
}

void Box2DBody::SetAngularVelocity(float radiansPerSecond) {
    if (Physics_CheckFinite("phy_angular_velocity", {radiansPerSecond}))
        m_body->SetAngularVelocity(radiansPerSecond);
}

// A change of this flag makes the engine zero the angular velocity and recompute the mass from the
// fixtures, which drops values set by PhysicsBody_SetMassProperties.
void Box2DBody::SetFixedRotation(bool fixed) {
    m_body->SetFixedRotation(fixed);
}

void Box2DBody::SetType(int32_t type) {
    if (type < PHYSICS_BODY_STATIC || type > PHYSICS_BODY_DYNAMIC) return;
    // The engine recomputes the mass on a change of type, so a body about to become dynamic has to
    // pass the check first. A refusal leaves the type unchanged.
    if (!Box2D_MassStaysValid(m_body, {}, b2BodyType(type))) return;
    m_body->SetType(b2BodyType(type));
}

// The record starts with no pieces and no category bits; the caller fills them in. This body owns
// it. Ids are not reused: after 0 and 1 are handed out and 0 is removed, the next is 2, so an old
// id cannot reach a newer fixture.
PhysicsBoundFixture* Box2DBody::AddFixture() {
    auto* record = new PhysicsBoundFixture{m_nextFixtureId++, this, {}};
    m_fixtures[record->id] = record;
    return record;
}

PhysicsBoundFixture* Box2DBody::FindFixture(int32_t id) const {
    auto it = m_fixtures.find(id);
    return it != m_fixtures.end() ? it->second : nullptr;
}

bool Box2DBody::RemoveFixture(int32_t id) {
    auto it = m_fixtures.find(id);
    if (it == m_fixtures.end()) return false;
    PhysicsBoundFixture* record = it->second;
    m_fixtures.erase(it);
    // The contact stack must let go of the record before it is deleted. The record also outlives
    // its pieces, whose user data points at it while the engine destroys them.
    ContactStack_ForgetFixture(m_pWorld, record);
    for (b2Fixture* piece : record->pieces) m_body->DestroyFixture(piece);
    delete record;
    return true;
}

Box2DBody* Box2D_BodyOf(const PhysicsObject* object) {
    // The cast gives null both for a missing body and for another implementation of PhysicsBody.
    return object != nullptr ? dynamic_cast<Box2DBody*>(object->m_pBody) : nullptr;
}

namespace {

// A force or an impulse at a point, both turned from the body's axes into the world's when local.
bool Push(PhysicsObject* object, PhysicsVec2 point, PhysicsVec2 vector, bool local, bool impulse) {
    Box2DBody* body = Box2D_BodyOf(object);
    if (body == nullptr || !Physics_CheckFinite(impulse ? "physics_apply_impulse" : "physics_apply_force",
                                                {point.x, point.y, vector.x, vector.y}))
        return false;
    b2Vec2 p(point.x, point.y), v(vector.x, vector.y);
    if (local) {
        // A point is rotated and moved, a vector only rotated. For a body at (10, 0) turned a
        // quarter turn, the local point (1, 0) becomes (10, 1) and the local vector (1, 0) becomes
        // (0, 1).
        p = body->m_body->GetWorldPoint(p);
        v = body->m_body->GetWorldVector(v);
    }
    // An impulse changes the velocity at once, while a force gathers until the next step. Both
    // wake the body. The engine ignores them on a body that isn't dynamic, and the result is still
    // true.
    if (impulse)
        body->m_body->ApplyLinearImpulse(v, p, true);
    else
        body->m_body->ApplyForce(v, p, true);
    return true;
}

} // namespace

bool PhysicsBody_ApplyForce(PhysicsObject* object, PhysicsVec2 point, PhysicsVec2 force, bool local) {
    return Push(object, point, force, local, false);
}

bool PhysicsBody_ApplyImpulse(PhysicsObject* object, PhysicsVec2 point, PhysicsVec2 impulse, bool local) {
    return Push(object, point, impulse, local, true);
}

bool PhysicsBody_ApplyTorque(PhysicsObject* object, float torque) {
    Box2DBody* body = Box2D_BodyOf(object);
    if (body == nullptr || !Physics_CheckFinite("physics_apply_torque", {torque})) return false;
    body->m_body->ApplyTorque(torque, true);
    return true;
}

bool PhysicsBody_ApplyAngularImpulse(PhysicsObject* object, float impulse) {
    Box2DBody* body = Box2D_BodyOf(object);
    if (body == nullptr || !Physics_CheckFinite("physics_apply_angular_impulse", {impulse})) return false;
    body->m_body->ApplyAngularImpulse(impulse, true);
    return true;
}

bool PhysicsBody_SetMassProperties(PhysicsObject* object, float mass, PhysicsVec2 centre, float inertia) {
    Box2DBody* body = Box2D_BodyOf(object);
    if (body == nullptr ||
        !Physics_CheckFinite("physics_mass_properties", {mass, centre.x, centre.y, inertia}))
        return false;
    // The engine takes a mass of 0 or below as 1 and needs inertia left about the centre.
    const float m = mass > 0.0f ? mass : 1.0f;
    const b2Vec2 c(centre.x, centre.y);
    // A mass of 0 counts as 1, so with centre (2, 0) an inertia of 4 leaves 0 and is refused,
    // while 4.5 leaves 0.5. An inertia of 0 or below skips the test, as the engine does not shift
    // it.
    if (inertia > 0.0f && !(inertia - m * b2Dot(c, c) > 0.0f)) {
        Physics_ReportRefusal("physics_mass_properties: the inertia %g leaves none about the centre of mass",
                              double(inertia));
        return false;
    }
    b2MassData data;
    data.mass = mass;
    data.center = c;
    data.I = inertia;
    // Has no effect unless the body is dynamic, and lasts until the engine next sums the fixtures,
    // as after a density change or a removed fixture.
    body->m_body->SetMassData(&data);
    return true;
}

bool PhysicsBody_RemoveFixture(PhysicsObject* object, int32_t fixtureId) {
    Box2DBody* body = Box2D_BodyOf(object);
    return body != nullptr && body->RemoveFixture(fixtureId);
}

float PhysicsBody_GetMaterial(const PhysicsObject* object, int32_t fixtureId, PhysicsMaterial which) {
    const PhysicsBoundFixture* record = FixtureOf(object, fixtureId);
    // A missing fixture reads as 0, which a caller cannot tell from a real value of 0.
    if (record == nullptr || record->pieces.empty()) return 0.0f;
    // PhysicsBody_SetMaterial writes the pieces alike, so the first one answers for the fixture.
    const b2Fixture* f = record->pieces.front();
    switch (which) {
    case PhysicsMaterial::Friction:
        return f->GetFriction();
    case PhysicsMaterial::Density:
        return f->GetDensity();
    case PhysicsMaterial::Restitution:
        return f->GetRestitution();
    }
    return 0.0f;
}

bool PhysicsBody_SetMaterial(PhysicsObject* object, int32_t fixtureId, PhysicsMaterial which, float value) {
    PhysicsBoundFixture* record = FixtureOf(object, fixtureId);
    if (record == nullptr || !Physics_CheckFinite("physics material", {value})) return false;
    if (which == PhysicsMaterial::Density) {
        if (value < 0.0f) {
            Physics_ReportRefusal("physics_set_density: the density %g is below 0", double(value));
            return false;
        }
        // The same shapes at the new density, checked as the engine will sum them.
        b2Body* body = record->owner->m_body;
        std::vector<b2FixtureDef> all;
        for (b2Fixture* f = body->GetFixtureList(); f != nullptr; f = f->GetNext()) {
            b2FixtureDef def;
            def.shape = f->GetShape();
            def.density = f->GetDensity();
            // Pieces of this fixture take the new density; other fixtures keep their own.
            for (b2Fixture* piece : record->pieces) def.density = piece == f ? value : def.density;
            all.insert(all.begin(), def); // summed from the back: the engine's list order
        }
        // The body is passed as null because its fixtures are already in the list and would
        // otherwise count twice. For an engine list of A, B, C the vector holds C, B, A, and the
        // last pass reads it backwards as A, B, C.
        if (!Box2D_MassStaysValid(nullptr, all, body->GetType())) {
            Physics_ReportRefusal("physics_set_density: the body would keep no rotational inertia");
            return false;
        }
        for (b2Fixture* piece : record->pieces) piece->SetDensity(value);
        // SetDensity does not touch the body's mass, so one recompute follows once the pieces
        // agree. It replaces any mass set by hand.
        body->ResetMassData();
        return true;
    }
    // Contacts that already exist keep the mixed friction and restitution they were created with;
    // new contacts use the new value.
    for (b2Fixture* piece : record->pieces) {
        if (which == PhysicsMaterial::Friction)
            piece->SetFriction(value);
        else
            piece->SetRestitution(value);
    }
    return true;
}

bool PhysicsBody_DescribeFixture(const PhysicsObject* object, int32_t fixtureId, PhysicsFixtureInfo* info) {
    const PhysicsBoundFixture* record = FixtureOf(object, fixtureId);
    if (record == nullptr || record->pieces.empty()) return false;
    *info = PhysicsFixtureInfo();
    const b2Fixture* first = record->pieces.front();
    info->shape = int32_t(first->GetType());
    info->density = first->GetDensity();
    // The category and mask come from the record, which holds all 32 bits; the group index is read
    // from the engine's filter.
    info->categoryBits = record->categoryBits;
    info->maskBits = record->maskBits;
    info->groupIndex = first->GetFilterData().groupIndex;
    // For a circle this is its real radius; for the other shapes it is the engine's thin collision
    // skin.
    info->radius = first->GetShape()->m_radius;
    // Each piece gives its own list of points in the body's coordinates, so a split polygon comes
    // back as several lists.
    for (const b2Fixture* piece : record->pieces) {
        std::vector<PhysicsVec2> points;
        const b2Shape* shape = piece->GetShape();
        switch (shape->GetType()) {
        case b2Shape::e_circle: {
            const auto* c = static_cast<const b2CircleShape*>(shape);
            points.push_back({c->m_p.x, c->m_p.y});
            break;
        }
        case b2Shape::e_edge: {
            const auto* e = static_cast<const b2EdgeShape*>(shape);
            points.push_back({e->m_vertex1.x, e->m_vertex1.y});
            points.push_back({e->m_vertex2.x, e->m_vertex2.y});
            break;
        }
        case b2Shape::e_polygon: {
            const auto* p = static_cast<const b2PolygonShape*>(shape);
            for (int32 i = 0; i < p->m_count; ++i) points.push_back({p->m_vertices[i].x, p->m_vertices[i].y});
            break;
        }
        case b2Shape::e_chain: {
            const auto* c = static_cast<const b2ChainShape*>(shape);
            // A chain made as a loop stores its first point again at the end, so a loop of 4
            // points gives 5.
            for (int32 i = 0; i < c->m_count; ++i) points.push_back({c->m_vertices[i].x, c->m_vertices[i].y});
            break;
        }
        default:
            break;
        }
        // Added even when empty, so the lists stay in step with the record's pieces.
        info->pieces.push_back(std::move(points));
    }
    return true;
}

// The outputs are written only on success. The count is of bound fixtures, so a polygon split into
// pieces counts once.
bool PhysicsBody_GetRecord(const PhysicsObject* object, PhysicsVec2* offset, int32_t* categoryIndex,
                           int32_t* fixtureCount) {
    const Box2DBody* body = Box2D_BodyOf(object);
    if (body == nullptr) return false;
    *offset = body->m_offset;
    *categoryIndex = body->m_categoryIndex;
    *fixtureCount = int32_t(body->m_fixtures.size());
    return true;
}
