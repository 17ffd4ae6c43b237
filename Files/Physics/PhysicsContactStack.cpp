// The contact stack of a physics world, and what the contact listener records in it.
#include "Files/Physics/PhysicsContactStack.h"

#include "Files/Base/Console.h"
#include "Files/Physics/Physics_Box2D.h"

PhysicsContactStack::PhysicsContactStack() {
    m_entries.reserve(10);
}

void PhysicsContactStack::Push(PhysicsBoundFixture* a, PhysicsBoundFixture* b,
                               const PhysicsContactManifold& manifold) {
    const PairKey key = KeyOf(a, b);
    auto found = m_index.find(key);
    if (found == m_index.end()) {
        PhysicsContactEntry entry{};
        entry.manifoldCount = 1;
        entry.fixtureA = a;
        entry.fixtureB = b;
        entry.manifolds[0] = manifold;
        m_index.emplace(key, int32_t(m_entries.size()));
        m_entries.push_back(entry);
        return;
    }
    PhysicsContactEntry& entry = m_entries[size_t(found->second)];
    if (entry.manifoldCount >= PHYSICS_CONTACT_MAX_MANIFOLDS) {
        g_MainConsole->Output("WARNING: Too many manifolds in collision\n");
        return;
    }
    PhysicsContactManifold& slot = entry.manifolds[entry.manifoldCount++];
    slot = manifold;
    // The engine may give the pair the other way round in a later step: keep one sense per entry.
    if (entry.fixtureA != a) {
        slot.normal.x = -slot.normal.x;
        slot.normal.y = -slot.normal.y;
    }
}

bool PhysicsContactStack::Pop(PhysicsContactEntry* out) {
    if (m_entries.empty()) return false;
    *out = m_entries.back();
    m_entries.pop_back();
    auto found = m_index.find(KeyOf(out->fixtureA, out->fixtureB));
    if (found != m_index.end() && found->second == int32_t(m_entries.size())) m_index.erase(found);
    return true;
}

void PhysicsContactStack::ForgetFixture(const PhysicsBoundFixture* fixture, PhysicsContactEntry* current) {
    if (fixture == nullptr) return;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        PhysicsContactEntry& entry = m_entries[i];
        if (entry.fixtureA != fixture && entry.fixtureB != fixture) continue;
        // The pair cannot come back with this fixture: later pushes of a new fixture at the same
        // address must make an entry of their own.
        auto found = m_index.find(KeyOf(entry.fixtureA, entry.fixtureB));
        if (found != m_index.end() && found->second == int32_t(i)) m_index.erase(found);
        if (entry.fixtureA == fixture) entry.fixtureA = nullptr;
        if (entry.fixtureB == fixture) entry.fixtureB = nullptr;
    }
    if (current != nullptr) {
        if (current->fixtureA == fixture) current->fixtureA = nullptr;
        if (current->fixtureB == fixture) current->fixtureB = nullptr;
    }
}

void PhysicsContactStack::Clear() {
    m_entries.clear();
    m_index.clear();
}

void ContactStack_Push(PhysicsWorld* world, b2Contact* contact) {
    b2Fixture* fa = contact->GetFixtureA();
    b2Fixture* fb = contact->GetFixtureB();
    auto* a = reinterpret_cast<PhysicsBoundFixture*>(fa->GetUserData().pointer);
    auto* b = reinterpret_cast<PhysicsBoundFixture*>(fb->GetUserData().pointer);
    if (a == nullptr || b == nullptr) return;
    const b2Manifold* manifold = contact->GetManifold();
    b2WorldManifold wm;
    wm.Initialize(manifold, fa->GetBody()->GetTransform(), fa->GetShape()->m_radius,
                  fb->GetBody()->GetTransform(), fb->GetShape()->m_radius);
    PhysicsContactManifold m{};
    m.pointCount = manifold->pointCount;
    m.normal = {wm.normal.x, wm.normal.y};
    for (int32 i = 0; i < manifold->pointCount && i < 2; ++i) m.points[i] = {wm.points[i].x, wm.points[i].y};
    world->m_pContacts->Push(a, b, m);
}

bool ContactStack_Pop(PhysicsWorld* world, PhysicsContactEntry* out) {
    return world->m_pContacts->Pop(out);
}

void ContactStack_ForgetFixture(PhysicsWorld* world, const PhysicsBoundFixture* fixture) {
    world->m_pContacts->ForgetFixture(fixture, world->m_pCurrentContact);
}

bool CRunnerContactFilter::ShouldCollide(b2Fixture* fixtureA, b2Fixture* fixtureB) {
    const b2Filter& fa = fixtureA->GetFilterData();
    const b2Filter& fb = fixtureB->GetFilterData();
    if (fa.groupIndex == fb.groupIndex && fa.groupIndex != 0) return fa.groupIndex > 0;
    const auto* a = reinterpret_cast<const PhysicsBoundFixture*>(fixtureA->GetUserData().pointer);
    const auto* b = reinterpret_cast<const PhysicsBoundFixture*>(fixtureB->GetUserData().pointer);
    if (a == nullptr || b == nullptr) return b2ContactFilter::ShouldCollide(fixtureA, fixtureB);
    return (a->maskBits & b->categoryBits) != 0 && (a->categoryBits & b->maskBits) != 0;
}

void CRunnerContactListener::BeginContact(b2Contact* contact) {
    if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor())
        ContactStack_Push(m_pWorld, contact);
}

void CRunnerContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse*) {
    ContactStack_Push(m_pWorld, contact);
}
