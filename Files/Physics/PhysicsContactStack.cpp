// The contact stack of a physics world, and what the contact listener records in it.
#include "Files/Physics/PhysicsContactStack.h"

#include <algorithm>

#include "Files/Base/Console.h"
#include "Files/Physics/Physics_Box2D.h"

namespace {

constexpr size_t kFirstSlots = 64; // a power of two

// Folds the high bits into the low ones, because Find keeps only the low bits and multiplying
// aligned addresses leaves those mostly zero.
size_t PairHash(const void* low, const void* high) {
    const uint64_t h = (uint64_t(uintptr_t(low)) * 0x9E3779B97F4A7C15ull) ^
                       (uint64_t(uintptr_t(high)) * 0xC2B2AE3D27D4EB4Full);
    return size_t(h ^ (h >> 29));
}

} // namespace

PhysicsContactStack::PhysicsContactStack()
    : m_entries(10), m_slots(kFirstSlots, Slot{nullptr, nullptr, -1, 0}) {}

// Probes linearly until it meets the pair's slot or one not written since the last Clear. The loop
// ends only because Push keeps at least half the slots free. The result may be a free slot or one
// with index -1, so callers test stamp and index before using it.
PhysicsContactStack::Slot* PhysicsContactStack::Find(const void* low, const void* high) {
    const size_t mask = m_slots.size() - 1;
    for (size_t i = PairHash(low, high) & mask;; i = (i + 1) & mask) {
        Slot& slot = m_slots[i];
        if (slot.stamp != m_stamp || (slot.low == low && slot.high == high)) return &slot;
    }
}

void PhysicsContactStack::Grow() {
    std::vector<Slot> old(m_slots.size() * 2, Slot{nullptr, nullptr, -1, 0});
    old.swap(m_slots);
    const uint32_t oldStamp = m_stamp;
    m_used = 0;
    for (const Slot& slot : old) {
        // Withdrawn pairs are left behind: the new table is probed afresh and needs no keys for
        // them, so m_used may come out smaller.
        if (slot.stamp != oldStamp || slot.index < 0) continue;
        Slot* moved = Find(slot.low, slot.high);
        *moved = slot;
        moved->stamp = m_stamp;
        ++m_used;
    }
}

void PhysicsContactStack::Push(PhysicsBoundFixture* a, PhysicsBoundFixture* b,
                               const PhysicsContactManifold& manifold) {
    // Sorting by address gives both argument orders one key, while the entry keeps a and b as
    // first given.
    const void* low = a < b ? a : b;
    const void* high = a < b ? b : a;
    Slot* slot = Find(low, high);
    if (slot->stamp == m_stamp && slot->index >= 0) {
        PhysicsContactEntry& entry = m_entries[size_t(slot->index)];
        if (entry.manifoldCount >= PHYSICS_CONTACT_MAX_MANIFOLDS) {
            g_MainConsole->Output("WARNING: Too many manifolds in collision\n");
            return;
        }
        PhysicsContactManifold& m = entry.manifolds[entry.manifoldCount++];
        m = manifold;
        // The engine may give the pair the other way round in a later step: keep one sense per entry.
        if (entry.fixtureA != a) {
            // For an entry recorded as (A, B) with normal (0, 1), a later push of (B, A) with (0,
            // -1) is stored as (0, 1) too.
            m.normal.x = -m.normal.x;
            m.normal.y = -m.normal.y;
        }
        return;
    }
    // Entries are kept between frames: only what is read is written.
    if (size_t(m_count) == m_entries.size()) m_entries.resize(m_entries.size() + 10);
    PhysicsContactEntry& entry = m_entries[size_t(m_count)];
    entry.manifoldCount = 1;
    entry.fixtureA = a;
    entry.fixtureB = b;
    entry.manifolds[0] = manifold;
    // A slot left at index -1 by this same pair is already counted in m_used, so only one with an
    // old stamp counts as new.
    const bool fresh = slot->stamp != m_stamp;
    *slot = Slot{low, high, m_count++, m_stamp};
    // With 64 slots, the 33rd used one gives 66 > 64 and doubles the table. This comes last
    // because Grow replaces m_slots and leaves slot dangling.
    if (fresh && size_t(++m_used) * 2 > m_slots.size()) Grow();
}

bool PhysicsContactStack::Pop(PhysicsContactEntry* out) {
    if (m_count == 0) return false;
    *out = m_entries[size_t(--m_count)];
    Slot* slot = Find(out->fixtureA < out->fixtureB ? out->fixtureA : out->fixtureB,
                      out->fixtureA < out->fixtureB ? out->fixtureB : out->fixtureA);
    // An entry with a forgotten fixture is looked up with a null address and may reach an
    // unrelated slot, so the slot is retired only if it still points at the popped index.
    if (slot->stamp == m_stamp && slot->index == m_count) slot->index = -1;
    return true;
}

void PhysicsContactStack::ForgetFixture(const PhysicsBoundFixture* fixture, PhysicsContactEntry* current) {
    if (fixture == nullptr) return;
    for (int32_t i = 0; i < m_count; ++i) {
        PhysicsContactEntry& entry = m_entries[size_t(i)];
        if (entry.fixtureA != fixture && entry.fixtureB != fixture) continue;
        // The pair cannot come back with this fixture: a new fixture at the same address gets an
        // entry of its own.
        Slot* slot = Find(entry.fixtureA < entry.fixtureB ? entry.fixtureA : entry.fixtureB,
                          entry.fixtureA < entry.fixtureB ? entry.fixtureB : entry.fixtureA);
        if (slot->stamp == m_stamp && slot->index == i) slot->index = -1;
        // Nulled only after the lookup above, which needs both addresses to find the slot.
        if (entry.fixtureA == fixture) entry.fixtureA = nullptr;
        if (entry.fixtureB == fixture) entry.fixtureB = nullptr;
    }
    if (current != nullptr) {
        if (current->fixtureA == fixture) current->fixtureA = nullptr;
        if (current->fixtureB == fixture) current->fixtureB = nullptr;
    }
}

void PhysicsContactStack::Clear() {
    m_count = 0;
    m_used = 0;
    // Raising the stamp frees every slot at once. Zero is skipped because unwritten slots carry
    // stamp 0 and would pass for current ones.
    if (++m_stamp == 0) {
        // After 2^32 frames the stamps wrap: start the slots again.
        std::fill(m_slots.begin(), m_slots.end(), Slot{nullptr, nullptr, -1, 0});
        m_stamp = 1;
    }
}

void ContactStack_Push(PhysicsWorld* world, b2Contact* contact) {
    b2Fixture* fa = contact->GetFixtureA();
    b2Fixture* fb = contact->GetFixtureB();
    auto* a = reinterpret_cast<PhysicsBoundFixture*>(fa->GetUserData().pointer);
    auto* b = reinterpret_cast<PhysicsBoundFixture*>(fb->GetUserData().pointer);
    if (a == nullptr || b == nullptr) return;
    const b2Manifold* manifold = contact->GetManifold();
    b2WorldManifold wm;
    // Turns the body-local manifold into world points and a normal directed from fa to fb, the
    // sense Push relies on when it flips.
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
    // A shared non-zero group decides alone: both 2 collide, both -3 do not. Otherwise the masks
    // of the bound fixtures count, not the engine's, and each side must accept the other's
    // category.
    if (fa.groupIndex == fb.groupIndex && fa.groupIndex != 0) return fa.groupIndex > 0;
    const auto* a = reinterpret_cast<const PhysicsBoundFixture*>(fixtureA->GetUserData().pointer);
    const auto* b = reinterpret_cast<const PhysicsBoundFixture*>(fixtureB->GetUserData().pointer);
    if (a == nullptr || b == nullptr) return b2ContactFilter::ShouldCollide(fixtureA, fixtureB);
    return (a->maskBits & b->categoryBits) != 0 && (a->categoryBits & b->maskBits) != 0;
}

// Sensor contacts never reach the solver and so get no PostSolve; they are recorded here, once,
// when the overlap begins.
void CRunnerContactListener::BeginContact(b2Contact* contact) {
    if (contact->GetFixtureA()->IsSensor() || contact->GetFixtureB()->IsSensor())
        ContactStack_Push(m_pWorld, contact);
}

// Runs for each step in which the contact is solved, so a lasting touch adds one manifold per step
// to the same entry.
void CRunnerContactListener::PostSolve(b2Contact* contact, const b2ContactImpulse*) {
    ContactStack_Push(m_pWorld, contact);
}
