// The contacts gathered during one frame's world steps, dispatched as Collision events at the frame's
// end. Entries are kept in the order they were first recorded and popped from the back; an entry is
// found for a pair of bound fixtures through a hash, so a frame with many contacts stays linear.
// Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Files/Physics/Physics_Main.h"

class b2Contact;

class PhysicsContactStack {
public:
    // Starts with room for 10 entries.
    PhysicsContactStack();

    // Adds a manifold for the pair (either order). A pair already holding
    // PHYSICS_CONTACT_MAX_MANIFOLDS manifolds drops it with "WARNING: Too many manifolds in
    // collision\n" on the main console. The normal is stored as seen from the entry's fixture A.
    void Push(PhysicsBoundFixture* a, PhysicsBoundFixture* b, const PhysicsContactManifold& manifold);
    // Takes the last entry off into *out; false when empty.
    bool Pop(PhysicsContactEntry* out);
    // Every entry naming the fixture (and the current entry, when given) forgets it.
    void ForgetFixture(const PhysicsBoundFixture* fixture, PhysicsContactEntry* current);
    void Clear();
    int32_t Count() const { return m_count; }
    PhysicsContactEntry& At(int32_t i) { return m_entries[size_t(i)]; }
    const PhysicsContactEntry& At(int32_t i) const { return m_entries[size_t(i)]; }

private:
    // The pair index: open addressing over slots stamped with the frame they were written in, so
    // emptying it is one increment; a slot whose entry went keeps its key (index -1) for probing.
    struct Slot {
        const void* low;
        const void* high;
        int32_t index; // -1: the entry went
        uint32_t stamp;
    };
    Slot* Find(const void* low, const void* high);
    void Grow();

    std::vector<PhysicsContactEntry> m_entries; // the first m_count are the stack; the rest kept for reuse
    int32_t m_count = 0;
    std::vector<Slot> m_slots;
    int32_t m_used = 0; // slots written since the last Clear
    uint32_t m_stamp = 1;
};

// Records an engine contact in the world's stack: the manifold in world space, under the bound
// fixtures the contact's two engine fixtures belong to. Called by the contact listener.
void ContactStack_Push(PhysicsWorld* world, b2Contact* contact);
// The last entry recorded (removed from the stack), or false when it is empty.
bool ContactStack_Pop(PhysicsWorld* world, PhysicsContactEntry* out);
// The stacked entries (and the current contact) that name the fixture forget it: they are skipped.
void ContactStack_ForgetFixture(PhysicsWorld* world, const PhysicsBoundFixture* fixture);
