// The objects that take part in Collision events, marked when the game starts, and the pairs of
// objects joined by a Collision event, collected when rollback or physics may need them. Main thread
// only.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

// A set of unordered object pairs: each key is (larger index << 32) | smaller index. It is walked in
// the order the keys entered.
class Collision_PairSet {
public:
    static uint64_t Key(int32_t a, int32_t b) {
        const uint32_t lo = uint32_t(a < b ? a : b), hi = uint32_t(a < b ? b : a);
        return (uint64_t(hi) << 32) | lo;
    }
    // False when the key was there already.
    bool Add(uint64_t key) {
        if (!m_index.insert(key).second) return false;
        m_keys.push_back(key);
        return true;
    }
    bool Contains(uint64_t key) const { return m_index.count(key) != 0; }
    int32_t Count() const { return int32_t(m_keys.size()); }
    const std::vector<uint64_t>& Keys() const { return m_keys; }
    void Clear() {
        m_keys.clear();
        m_index.clear();
    }

private:
    std::vector<uint64_t> m_keys;
    std::unordered_set<uint64_t> m_index;
};

// Filled by Collision_CreatePairs in full mode only; emptied by Collision_FreePairs.
extern Collision_PairSet g_CollisionObjectPairs;

// For every object in index order and every Collision entry of its event map (own, inherited or
// expanded): the object, and the object the entry names when it exists, get flag 0x8 (their
// instances are then queued for Collision events). In full mode (some object is managed or uses
// physics, or the game's feature bit 57 is set) each such pair of objects enters
// g_CollisionObjectPairs. The main console then gets the "CreateColPairs took ..." line. Run by
// ObjectLists_Init.
void Collision_CreatePairs();
// Forgets the pairs (the flags stay). Run by ObjectLists_Free.
void Collision_FreePairs();
