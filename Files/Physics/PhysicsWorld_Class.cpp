// A room's physics world over the engine's world: its settings, its step and the binding of fixture
// templates to instances' bodies.
#include <cmath>
#include <memory>

#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Object/Collision_Pairs.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Physics/PhysicsContactStack.h"
#include "Files/Physics/Physics_Box2D.h"
#include "Files/Physics/Physics_Geometry.h"
#include "Files/Physics/Physics_Joint.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Value/Error.h"

// Binds instances to engine bodies and carries state between the two each frame. BindFixture makes
// the body and stores the instance in its user data, through which later passes over the engine's
// body list find the instance. Update runs in a fixed order: paths, clean-up and old positions,
// sub-steps, transforms copied to the instances, and last the collision events, which can ask
// about the contact being raised. Instances are in room units and the engine in metres, related by
// m_scale; angles change sign and unit between them.
PhysicsCalls g_PhysicsCalls = {};

namespace {

constexpr float kPi = 3.14159265358979323846f;

CInstance* InstanceOf(b2Body* body) {
    return reinterpret_cast<CInstance*>(body->GetUserData().pointer);
}

// (x, y) turned by angle radians.
b2Vec2 Rotated(float x, float y, float angle) {
    // Returning early gives a body without an offset exactly zero and spares the trigonometry.
    if (x == 0.0f && y == 0.0f) return b2Vec2(0.0f, 0.0f);
    const float c = std::cos(angle), s = std::sin(angle);
    return b2Vec2(x * c - y * s, x * s + y * c);
}

// The engine's shapes for one bind of a template, moved by shift (metres): built and checked before
// the engine sees any of them.
struct ShapeSet {
    // The entries of defs point at the shapes held beside them, so the set must stay where it is
    // until the engine has made its fixtures.
    b2CircleShape circle;
    b2EdgeShape edge;
    std::vector<b2PolygonShape> polygons;
    std::unique_ptr<b2ChainShape> chain;
    std::vector<b2FixtureDef> defs;
};

// Adds one definition per piece, so a single template can yield several. After a false result the
// caller must drop the set.
bool BuildShapes(const PhysicsFixture& f, b2Vec2 shift, ShapeSet* set) {
    b2FixtureDef def;
    def.friction = f.friction;
    def.restitution = f.restitution;
    def.density = f.density;
    def.isSensor = f.sensor;
    // The engine's own bits pass everything: the world's contact filter tests the 32-bit category and
    // mask kept in the bound fixture.
    def.filter.categoryBits = 1;
    def.filter.maskBits = 0xFFFF;
    def.filter.groupIndex = f.groupIndex;
    switch (f.shape) {
    case PHYSICS_SHAPE_CIRCLE:
        set->circle.m_radius = f.radius;
        set->circle.m_p = shift;
        def.shape = &set->circle;
        set->defs.push_back(def);
        return true;
    case PHYSICS_SHAPE_EDGE:
        set->edge.SetTwoSided(b2Vec2(f.points[0].x, f.points[0].y) + shift,
                              b2Vec2(f.points[1].x, f.points[1].y) + shift);
        def.shape = &set->edge;
        set->defs.push_back(def);
        return true;
    case PHYSICS_SHAPE_POLYGON: {
        if (f.box) {
            set->polygons.emplace_back();
            set->polygons.back().SetAsBox(f.boxHalfWidth, f.boxHalfHeight, shift, 0.0f);
        } else {
            const auto pieces = PhysicsGeometry_ConvexPieces(f.points, f.pointCount, {shift.x, shift.y});
            if (pieces.empty()) return false;
            for (const std::vector<PhysicsVec2>& piece : pieces) {
                std::vector<b2Vec2> v;
                for (const PhysicsVec2& p : piece) v.emplace_back(p.x, p.y);
                set->polygons.emplace_back();
                set->polygons.back().Set(v.data(), int32(v.size()));
            }
        }
        // Addresses are taken in a second loop, since emplace_back can move the polygons while the
        // vector grows.
        for (const b2PolygonShape& polygon : set->polygons) {
            def.shape = &polygon;
            set->defs.push_back(def);
        }
        return true;
    }
    case PHYSICS_SHAPE_CHAIN: {
        if (!PhysicsGeometry_ChainIsUsable(f.points, f.pointCount, f.chainLoop)) return false;
        std::vector<b2Vec2> v;
        for (int32_t i = 0; i < f.pointCount; ++i) v.push_back(b2Vec2(f.points[i].x, f.points[i].y) + shift);
        set->chain = std::make_unique<b2ChainShape>();
        if (f.chainLoop) {
            set->chain->CreateLoop(v.data(), int32(v.size()));
        } else {
            // The ghost vertices carry each end segment on.
            const size_t n = v.size();
            // For a chain from (0, 0) to (2, 0) the extra points are (-2, 0) and (4, 0). Reading
            // v[1] and v[n - 2] relies on the check above to turn away chains of fewer than two
            // points.
            set->chain->CreateChain(v.data(), int32(n), v[0] + (v[0] - v[1]),
                                    v[n - 1] + (v[n - 1] - v[n - 2]));
        }
        def.shape = set->chain.get();
        set->defs.push_back(def);
        return true;
    }
    default:
        return false;
    }
}

// Makes the pieces under one new fixture id of the body; a piece already made is destroyed again if
// anything fails before all are.
int32_t MakeFixture(Box2DBody* body, ShapeSet* set, const PhysicsCategory* category) {
    PhysicsBoundFixture* record = body->AddFixture();
    record->categoryBits = category != nullptr ? uint32_t(category->categoryBits) : 0;
    record->maskBits = category != nullptr ? uint32_t(category->maskBits) : 0;
    struct Undo {
        Box2DBody* body;
        int32_t id;
        bool done = false;
        ~Undo() {
            if (!done) body->RemoveFixture(id);
        }
    } undo{body, record->id};
    // Reserved up front so that push_back cannot fail just after CreateFixture has made a piece,
    // which would leave one that the record, and so the undo, does not know.
    record->pieces.reserve(set->defs.size());
    for (b2FixtureDef& def : set->defs) {
        // The engine's fixtures carry the record's address, so the record must not move while its
        // pieces live.
        def.userData.pointer = reinterpret_cast<uintptr_t>(record);
        record->pieces.push_back(body->m_body->CreateFixture(&def));
    }
    undo.done = true;
    return record->id;
}

} // namespace

// Zero has to be refused because Sync and GetCollisionPoint divide by the scale. The constructor
// takes its argument unchecked, so this is to be asked first.
bool PhysicsWorld::ScaleIsValid(float scale) {
    return std::isfinite(scale) && scale > 0.0f;
}

// The particle system is handed m_pEngine while members are being initialised, which follows their
// declaration order, so m_pEngine has to be declared before m_pParticles. Gravity starts at 10
// along +y.
PhysicsWorld::PhysicsWorld(int32_t updateSpeed, float scale)
    : m_updateSpeed(updateSpeed), m_scale(scale), m_pContacts(new PhysicsContactStack()),
      m_pEngine(new PhysicsEngineWorld(b2Vec2(0.0f, 10.0f), this)),
      m_pParticles(new PhysicsParticleSystem(m_pEngine)) {
    // Forces last for the whole frame's sub-steps; Update clears them after the last.
    m_pEngine->world.SetAutoClearForces(false);
}

// The contact stack goes last, because Destroy still clears it.
PhysicsWorld::~PhysicsWorld() {
    Destroy();
    delete m_pContacts;
}

// Takes over speed, scale, iterations and gravity only; bodies, particles, collision categories
// and the paused state are not copied. The source must still have its engine, since gravity is
// read from it.
PhysicsWorld* PhysicsWorld::PhysicsWorldCopy(const PhysicsWorld* source) {
    if (source == nullptr) return nullptr;
    auto* copy = new PhysicsWorld(source->m_updateSpeed, source->m_scale);
    copy->m_iterations = source->m_iterations;
    copy->m_pEngine->world.SetGravity(source->m_pEngine->world.GetGravity());
    return copy;
}

void PhysicsWorld::SetGravity(float x, float y) {
    if (!Physics_CheckFinite("physics_world_gravity", {x, y})) return;
    b2World& world = m_pEngine->world;
    world.SetGravity(b2Vec2(x, y));
    // A sleeping body is not integrated, so it would ignore the new pull until something woke it.
    // Zero gravity pulls on nothing, so sleepers are left alone.
    if (x == 0.0f && y == 0.0f) return;
    for (b2Body* body = world.GetBodyList(); body != nullptr; body = body->GetNext()) {
        if (body->GetType() == b2_dynamicBody && !body->IsAwake()) body->SetAwake(true);
    }
}

PhysicsVec2 PhysicsWorld::GetGravity() const {
    const b2Vec2 g = m_pEngine->world.GetGravity();
    return {g.x, g.y};
}

int32_t PhysicsWorld::BodyCount() const {
    return m_pEngine != nullptr ? m_pEngine->world.GetBodyCount() : 0;
}

// Can be called again: a null engine ends it at once. The order matters, since physics objects,
// particles and joints refer to things in the engine and must be gone before it is deleted.
void PhysicsWorld::Destroy() {
    if (m_pEngine == nullptr) return;
    b2World& world = m_pEngine->world;
    // Whichever list an instance is on, its body goes with the world: none is left pointing into it.
    for (b2Body *body = world.GetBodyList(), *next; body != nullptr; body = next) {
        next = body->GetNext();
        CInstance* instance = InstanceOf(body);
        if (instance != nullptr && Box2D_BodyOf(instance->m_pPhysicsObject) != nullptr &&
            Box2D_BodyOf(instance->m_pPhysicsObject)->m_body == body) {
            delete instance->m_pPhysicsObject;
            instance->m_pPhysicsObject = nullptr;
        }
    }
    // Particles meet the engine's fixtures: they go before it.
    delete m_pParticles;
    m_pParticles = nullptr;
    m_particleGroups.clear();
    // Joints between bodies no instance held (none are made so today) would outlive their entries.
    JointTable_DestroyJointsOfWorld(this);
    world.SetContactListener(nullptr);
    delete m_pEngine;
    m_pEngine = nullptr;
    m_pContacts->Clear();
    m_pCurrentContact = nullptr;
}

// Hands out the lowest empty slot; its number is how the group is found again. A full table of n
// entries grows to (3n + 3) / 2, that is 0, 1, 3, 6, 10, which always leaves room for the new
// slot. The added rest is null.
int32_t PhysicsWorld::AddParticleGroup(ParticleGroup* group) {
    for (size_t slot = 0; slot < m_particleGroups.size(); ++slot) {
        if (m_particleGroups[slot] == nullptr) {
            m_particleGroups[slot] = group;
            return int32_t(slot);
        }
    }
    const size_t slot = m_particleGroups.size();
    m_particleGroups.resize((slot * 3 + 3) / 2, nullptr);
    m_particleGroups[slot] = group;
    return int32_t(slot);
}

ParticleGroup* PhysicsWorld::ParticleGroupAt(int32_t slot) const {
    return slot >= 0 && size_t(slot) < m_particleGroups.size() ? m_particleGroups[size_t(slot)] : nullptr;
}

// Only forgets the pointer; the group itself is not destroyed. The particle system frees a
// destroyed group at a later step, so its slot has to be emptied or ParticleGroupAt would return a
// dangling pointer.
void PhysicsWorld::ClearParticleGroupSlot(int32_t slot) {
    if (slot >= 0 && size_t(slot) < m_particleGroups.size()) m_particleGroups[size_t(slot)] = nullptr;
}

// An instance still holding the pointer has to be reset by the caller.
void PhysicsWorld::DestroyBody(PhysicsObject* object) {
    delete object;
}

// Advances path followers, then drags along the bodies that the simulation does not drive; a
// dynamic body keeps its own motion. Update calls this ahead of its pause test, so paths go on in
// a paused world.
void PhysicsWorld::PathPass() {
    if (!Instance_RoomExists()) return;
    const int64_t pass = EventPass_Next();
    for (CInstance *instance = Instance_FirstActive(), *next; instance != nullptr; instance = next) {
        next = instance->m_pRoomNext;
        if ((instance->m_instanceFlags & INSTANCE_INACTIVE_MASK) != 0) continue;
        if (instance->m_pPathTimeline == nullptr || instance->m_pPathTimeline->pathIndex < 0) continue;
        if (g_PhysicsCalls.advancePath != nullptr && g_PhysicsCalls.advancePath(instance) &&
            !instance->CreatedAfterPass(pass) && g_PhysicsCalls.endOfPath != nullptr)
            g_PhysicsCalls.endOfPath(instance);
        // The event may have changed the body: it is read again.
        PhysicsObject* object = instance->m_pPhysicsObject;
        if (object == nullptr || object->m_pBody->GetType() == PHYSICS_BODY_DYNAMIC) continue;
        object->m_pBody->SetTransform({instance->m_x * m_scale, instance->m_y * m_scale},
                                      object->m_pBody->GetAngle());
        object->m_pBody->SetAwake(true);
    }
}

// Runs before the sub-steps so that bodies of deleted instances take no part in them, and so that
// the previous position is that of the frame's start, not of the last sub-step. It is kept in
// metres.
void PhysicsWorld::BodyPass() {
    for (b2Body *body = m_pEngine->world.GetBodyList(), *next; body != nullptr; body = next) {
        next = body->GetNext();
        CInstance* instance = InstanceOf(body);
        if (instance == nullptr || instance->m_pPhysicsObject == nullptr) continue;
        if ((instance->m_instanceFlags & INSTANCE_FLAG_DELETED) != 0) {
            delete instance->m_pPhysicsObject;
            instance->m_pPhysicsObject = nullptr;
            continue;
        }
        instance->m_pPhysicsObject->m_previousX = body->GetPosition().x;
        instance->m_pPhysicsObject->m_previousY = body->GetPosition().y;
    }
}

// Undoes the placing done in BindFixture. With scale 0.1, an instance at x = 100 and a body offset
// of 20 at angle 0 has its body at 8 metres, and 8 / 0.1 + 20 gives 100 again. The offset is in
// room units and turns with the body.
void PhysicsWorld::Sync() {
    for (b2Body* body = m_pEngine->world.GetBodyList(); body != nullptr; body = body->GetNext()) {
        CInstance* instance = InstanceOf(body);
        const Box2DBody* record = instance != nullptr ? Box2D_BodyOf(instance->m_pPhysicsObject) : nullptr;
        if (record == nullptr) continue;
        const float a = body->GetAngle();
        const b2Vec2 offset = Rotated(record->m_offset.x, record->m_offset.y, a);
        instance->m_x = body->GetPosition().x / m_scale + offset.x;
        instance->m_y = body->GetPosition().y / m_scale + offset.y;
        instance->SetImageAngle(a * -180.0f / kPi);
        instance->MarkMoved();
    }
}

void PhysicsWorld::Update(int32_t roomSpeed, bool anyPath) {
    if (roomSpeed <= 0) return;
    if (anyPath) PathPass();
    if (m_paused) return;
    BodyPass();
    b2World& world = m_pEngine->world;
    // The number of sub-steps in this frame, the last possibly partial. An update speed of 60 at a
    // room speed of 40 gives 1.5: one step of 1/60 second and one of 1/120, together the frame's
    // 1/40. An update speed of 0 makes no step, though Sync and the collision events still run.
    float n = float(m_updateSpeed) / float(roomSpeed);
    const float dt = m_updateSpeed > 0 ? 1.0f / float(m_updateSpeed) : 0.0f;
    while (n > 0.0f) {
        const float step = n > 1.0f ? dt : dt * n;
        world.Step(step, m_iterations, m_iterations);
        if (m_pParticles != nullptr) m_pParticles->Step(step, GetGravity());
        n -= 1.0f;
    }
    world.ClearForces();
    // Comes before the events so that they see the instances where the steps left them.
    Sync();
    DispatchCollisions();
}

// Returns the new fixture's id, or -1 with no body or fixture made. Shape and mass are checked
// before the engine is touched. A positive density makes a new body dynamic even if the template
// says kinematic.
int32_t PhysicsWorld::BindFixture(const PhysicsFixture* fixture, CInstance* instance, bool bodyOffset,
                                  float offsetX, float offsetY) {
    if (fixture == nullptr || instance == nullptr) return -1;
    if (!PhysicsFixture_FinaliseShape(fixture, instance)) return -1;
    if (!Physics_CheckFinite("physics_fixture_bind",
                             {offsetX, offsetY, instance->m_x, instance->m_y, instance->m_imageAngle}))
        return -1;
    const b2BodyType type = fixture->density > 0.0f ? b2_dynamicBody
                            : fixture->kinematic    ? b2_kinematicBody
                                                    : b2_staticBody;
    // Image angles are degrees with the opposite sense of rotation: 90 becomes -pi / 2. Sync
    // converts back.
    const float angle = -instance->m_imageAngle * kPi / 180.0f;
    const b2Vec2 shift = Rotated(offsetX * m_scale, offsetY * m_scale, angle);
    const int32_t categoryIndex = AssignCategory(instance->m_objectIndex);
    const PhysicsCategory* category = categoryIndex >= 0 ? &m_categories[categoryIndex] : nullptr;

    // A body that already has fixtures keeps its type whatever the new density says; one left
    // without fixtures takes the type chosen above. bodyOffset plays no part here, because the
    // body's place is already set.
    if (Box2DBody* body = Box2D_BodyOf(instance->m_pPhysicsObject)) {
        ShapeSet set;
        if (!BuildShapes(*fixture, shift, &set)) {
            Physics_ReportRefusal("The shape of fixture %d cannot be made", fixture->id);
            return -1;
        }
        const b2BodyType bodyType =
            body->m_body->GetFixtureList() == nullptr ? type : body->m_body->GetType();
        const b2Body* existing = body->m_body->GetFixtureList() == nullptr ? nullptr : body->m_body;
        if (!Box2D_MassStaysValid(existing, set.defs, bodyType)) {
            Physics_ReportRefusal("Fixture %d would leave the body without rotational inertia", fixture->id);
            return -1;
        }
        if (body->m_body->GetFixtureList() == nullptr) body->m_body->SetType(type);
        return MakeFixture(body, &set, category);
    }

    ShapeSet set;
    if (!BuildShapes(*fixture, bodyOffset ? b2Vec2(0.0f, 0.0f) : shift, &set)) {
        Physics_ReportRefusal("The shape of fixture %d cannot be made", fixture->id);
        return -1;
    }
    if (!Box2D_MassStaysValid(nullptr, set.defs, type)) {
        Physics_ReportRefusal("Fixture %d would leave the body without rotational inertia", fixture->id);
        return -1;
    }
    b2BodyDef def;
    def.type = type;
    def.angle = angle;
    def.linearDamping = fixture->linearDamping;
    def.angularDamping = fixture->angularDamping;
    def.awake = fixture->awake;
    def.allowSleep = true;
    def.bullet = false;
    def.fixedRotation = false;
    def.enabled = true;
    def.gravityScale = 1.0f;
    def.userData.pointer = reinterpret_cast<uintptr_t>(instance);
    // With bodyOffset the shape stays centred on the body and the body is placed away from the
    // instance; otherwise the body sits at the instance and the shape is shifted.
    const b2Vec2 d = bodyOffset ? Rotated(offsetX, offsetY, angle) : b2Vec2(0.0f, 0.0f);
    def.position = b2Vec2((instance->m_x - d.x) * m_scale, (instance->m_y - d.y) * m_scale);
    auto* body =
        new Box2DBody(this, m_pEngine->world.CreateBody(&def),
                      bodyOffset ? PhysicsVec2{offsetX, offsetY} : PhysicsVec2{0.0f, 0.0f}, categoryIndex);
    auto* object = new PhysicsObject(body);
    object->m_previousX = def.position.x;
    object->m_previousY = def.position.y;
    delete instance->m_pPhysicsObject; // a body of another engine's making, if any
    // Has to be set before RefreshFilters, which reaches the body through its instance.
    instance->m_pPhysicsObject = object;
    const int32_t id = MakeFixture(body, &set, category);
    // Categories made since earlier bodies were bound may have grown their masks.
    RefreshFilters();
    return id;
}

// Copies each category's current bits to the fixtures bound under it. Fixtures whose bits already
// match are skipped, since Refilter makes the engine reconsider their contacts and is needed only
// after a change.
void PhysicsWorld::RefreshFilters() {
    for (b2Body* b = m_pEngine->world.GetBodyList(); b != nullptr; b = b->GetNext()) {
        CInstance* instance = InstanceOf(b);
        Box2DBody* body = instance != nullptr ? Box2D_BodyOf(instance->m_pPhysicsObject) : nullptr;
        if (body == nullptr || body->m_body != b || body->m_categoryIndex < 0) continue;
        const PhysicsCategory& c = m_categories[body->m_categoryIndex];
        for (auto& [id, record] : body->m_fixtures) {
            if (record->categoryBits == uint32_t(c.categoryBits) && record->maskBits == uint32_t(c.maskBits))
                continue;
            record->categoryBits = uint32_t(c.categoryBits);
            record->maskBits = uint32_t(c.maskBits);
            for (b2Fixture* piece : record->pieces) piece->Refilter();
        }
    }
}

namespace {

// The number of pairs of the set that hold the object.
int32_t PairCount(int32_t objectIndex) {
    int32_t n = 0;
    for (uint64_t key : g_CollisionObjectPairs.Keys()) {
        // A pair of the object with itself counts once, as it does in AssignCategory's list, so
        // the two numbers can be compared.
        if (int32_t(uint32_t(key)) == objectIndex || int32_t(uint32_t(key >> 32)) == objectIndex) ++n;
    }
    return n;
}

} // namespace

// Returns the slot in m_categories, or -1 when the object is in no collision pair or no slot is
// free. Calling again for the same object finds the slot it has, and mask bits are only ever added
// here.
int32_t PhysicsWorld::AssignCategory(int32_t objectIndex) {
    std::vector<int32_t> partners;
    for (uint64_t key : g_CollisionObjectPairs.Keys()) {
        const int32_t low = int32_t(uint32_t(key)), high = int32_t(uint32_t(key >> 32));
        if (low == objectIndex)
            partners.push_back(high);
        else if (high == objectIndex)
            partners.push_back(low);
    }
    if (partners.empty()) return -1;
    // A child that adds no collision events of its own shares its parent's category. The walk is
    // bounded: a parent chain read from a file could loop.
    int32_t owner = objectIndex;
    const CObject* current = Object_Get(objectIndex);
    for (int32_t steps = Object_Count(); current != nullptr && steps > 0; --steps) {
        const CObject* parent = current->m_pParent;
        // Equal counts are taken to mean that the child only inherits its pairs: 3 for the child
        // and 3 for the parent moves up to the parent, 4 and 3 stops at the child.
        if (parent == nullptr || PairCount(parent->m_index) != int32_t(partners.size())) break;
        owner = parent->m_index;
        current = parent;
    }
    int32_t result = -1;
    for (int32_t i = 0; i < PHYSICS_CATEGORY_COUNT && result < 0; ++i) {
        if (m_categories[i].objectIndex == owner) result = i;
    }
    for (int32_t i = 0; i < PHYSICS_CATEGORY_COUNT && result < 0; ++i) {
        if (m_categories[i].objectIndex != -1) continue;
        m_categories[i] = {owner, uint64_t(1) << i, 0};
        result = i;
    }
    if (result < 0) {
        const char* name = Object_GetName(owner);
        QxError("Unable to assign a collision category for object %s.\nConsider using parenting to reduce "
                "collision overheads where possible.",
                name != nullptr ? name : "<undefined>");
        return -1;
    }
    // Links both ways, whichever object came first. With object 4 in slot 0 (bit 1) and object 7
    // now given slot 1 (bit 2), 7's mask gains 1 and 4's gains 2. A partner without a slot is
    // linked when it gets its own.
    for (int32_t p : partners) {
        for (PhysicsCategory& entry : m_categories) {
            if (entry.objectIndex != p) continue;
            m_categories[result].maskBits |= entry.categoryBits;
            entry.maskBits |= m_categories[result].categoryBits;
        }
    }
    return result;
}

namespace {

bool IsLive(const CInstance* instance) {
    return instance != nullptr &&
           (instance->m_instanceFlags & (INSTANCE_FLAG_DELETED | INSTANCE_FLAG_DEFERRED_DESTROY)) == 0;
}

CInstance* InstanceOfFixture(const PhysicsBoundFixture* fixture) {
    return fixture != nullptr ? InstanceOf(fixture->owner->m_body) : nullptr;
}

} // namespace

// Raises a recorded contact for both its instances, handing each the other and the other's object
// index. Both must be live at that moment, since an earlier event in the same loop can have
// destroyed one.
void PhysicsWorld::DispatchCollisions() {
    // An event that throws leaves nothing behind for the next frame: its fixtures may be gone by then.
    struct Reset {
        PhysicsWorld* world;
        ~Reset() {
            world->m_pCurrentContact = nullptr;
            world->m_pContacts->Clear();
        }
    } reset{this};
    // The last contact recorded is raised first. Nothing is recorded while events run (no step does),
    // so the entries stay in place and the current contact points at one of them.
    for (int32_t i = m_pContacts->Count() - 1; i >= 0; --i) {
        PhysicsContactEntry& entry = m_pContacts->At(i);
        if (entry.fixtureA == nullptr || entry.fixtureB == nullptr) continue;
        CInstance* a = InstanceOfFixture(entry.fixtureA);
        CInstance* b = InstanceOfFixture(entry.fixtureB);
        if (!IsLive(a) || !IsLive(b) || g_PhysicsCalls.collision == nullptr) continue;
        // Set only around the two calls: it is what the collision point and normal queries read.
        m_pCurrentContact = &entry;
        g_PhysicsCalls.collision(a, b, b->m_objectIndex);
        // The first event may have destroyed the other instance.
        if (IsLive(a) && IsLive(b)) g_PhysicsCalls.collision(b, a, a->m_objectIndex);
        m_pCurrentContact = nullptr;
    }
}

// Answers only the two instances of the contact being raised; outside an event, or for a third
// instance, the result is null.
const PhysicsContactEntry* PhysicsWorld::CurrentContactOf(const CInstance* instance) const {
    const PhysicsContactEntry* e = m_pCurrentContact;
    if (e == nullptr || instance == nullptr) return nullptr;
    if (InstanceOfFixture(e->fixtureA) == instance || InstanceOfFixture(e->fixtureB) == instance) return e;
    return nullptr;
}

namespace {

// The manifold holding point i of the entry, and the point's place in it; null when there is none.
const PhysicsContactManifold* ManifoldOfPoint(const PhysicsContactEntry* e, int32_t i, int32_t* within) {
    // Points are numbered straight through the manifolds: with 2 points in the first and 1 in the
    // second, i = 2 is point 0 of the second. PhysicsContact_CountPoints gives the end of that
    // numbering.
    if (e == nullptr || i < 0) return nullptr;
    int32_t before = 0;
    for (int32_t m = 0; m < e->manifoldCount; ++m) {
        const int32_t n = e->manifolds[m].pointCount;
        if (i < before + n) {
            *within = i - before;
            return &e->manifolds[m];
        }
        before += n;
    }
    return nullptr;
}

} // namespace

bool PhysicsWorld::GetCollisionPoint(const CInstance* instance, int32_t i, float* x, float* y) const {
    int32_t k = 0;
    const PhysicsContactManifold* m = ManifoldOfPoint(CurrentContactOf(instance), i, &k);
    if (m == nullptr) return false;
    *x = m->points[k].x / m_scale;
    *y = m->points[k].y / m_scale;
    return true;
}

// The index names a point, not a manifold, so two points of one manifold give the same normal. As
// a direction it is not divided by the scale.
bool PhysicsWorld::GetCollisionNormal(const CInstance* instance, int32_t i, float* x, float* y) const {
    const PhysicsContactEntry* e = CurrentContactOf(instance);
    int32_t k = 0;
    const PhysicsContactManifold* m = ManifoldOfPoint(e, i, &k);
    if (m == nullptr) return false;
    // The stored normal points from fixture A toward B: B's instance sees it reversed.
    const float sign = InstanceOfFixture(e->fixtureB) == instance ? -1.0f : 1.0f;
    *x = sign * m->normal.x;
    *y = sign * m->normal.y;
    return true;
}

// Tries self as if it stood at position and angle, without moving its body; other is taken where
// it is. The position reaches the engine unconverted, so it has to be in metres. Categories, masks
// and sensor flags play no part, and the first overlapping pair settles it.
bool PhysicsWorld::TestOverlap(const PhysicsObject* self, PhysicsVec2 position, float angle,
                               const PhysicsObject* other) const {
    const Box2DBody* a = Box2D_BodyOf(self);
    const Box2DBody* b = Box2D_BodyOf(other);
    if (a == nullptr || b == nullptr ||
        !Physics_CheckFinite("physics_test_overlap", {position.x, position.y, angle}))
        return false;
    const b2Transform placed(b2Vec2(position.x, position.y), b2Rot(angle));
    for (const b2Fixture* fa = a->m_body->GetFixtureList(); fa != nullptr; fa = fa->GetNext()) {
        for (const b2Fixture* fb = b->m_body->GetFixtureList(); fb != nullptr; fb = fb->GetNext()) {
            if (b2TestOverlap(fa->GetShape(), 0, fb->GetShape(), 0, placed, b->m_body->GetTransform()))
                return true;
        }
    }
    return false;
}

// Outside a collision event, or while the currentWorld hook is not set, the count is 0.
int32_t PhysicsContact_CountPoints(const CInstance* instance) {
    const PhysicsWorld* world = g_PhysicsCalls.currentWorld != nullptr ? g_PhysicsCalls.currentWorld() : nullptr;
    if (world == nullptr) return 0;
    const PhysicsContactEntry* e = world->CurrentContactOf(instance);
    if (e == nullptr) return 0;
    int32_t n = 0;
    for (int32_t m = 0; m < e->manifoldCount; ++m) n += e->manifolds[m].pointCount;
    return n;
}
