/*
 * Walks the completed event maps once, flags both sides of each Collision event, and in full mode
 * records the two objects as a pair. The maps must be inherited and expanded beforehand, since
 * entries are taken as they stand and no parent chain is followed here.
 */
#include "Files/Object/Collision_Pairs.h"

#include <algorithm>

#include "Files/Base/Console.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object_Table.h"
#include "Files/Runner/GameData_Header.h"
#include "Platform/Timing.h"

Collision_PairSet g_CollisionObjectPairs;

namespace {

constexpr int kFeaturePairs = 57; // the game asks for the object pairs

bool FullMode() {
    // A header too old to carry feature flags reads as having them all.
    if (g_GameHeader.featureFlags == -1 || ((uint64_t(g_GameHeader.featureFlags) >> kFeaturePairs) & 1) != 0)
        return true;
    // The cheap global answer comes first; the scan over the objects is needed only when neither
    // it nor the feature bit decides.
    if (g_AnyObjectManaged) return true;
    bool physics = false;
    Object_ForEach([&](CObject* object) {
        physics = physics || object->m_usesPhysics || (object->m_flags & COBJECT_FLAG_MANAGED) != 0;
    });
    return physics;
}

} // namespace

void Collision_CreatePairs() {
    const int64_t start = Timing_NowMicros();
    const bool full = FullMode();
    int32_t objectsWithEvents = 0;
    // In index order (the table's own order is by bucket).
    std::vector<CObject*> objects;
    Object_ForEach([&](CObject* object) { objects.push_back(object); });
    std::sort(objects.begin(), objects.end(), [](const CObject* a, const CObject* b) { return a->m_index < b->m_index; });
    for (CObject* object : objects) {
        if (object->m_pEvents == nullptr) continue;
        const int32_t index = object->m_index;
        bool any = false;
        object->m_pEvents->ForEach([&](CEventMap::Entry& e) {
            if ((e.key >> 32) != uint64_t(EVENT_TYPE_COLLISION)) return;
            // Set before the other object is looked up, so an event naming a missing object still
            // counts and flags its holder.
            any = true;
            object->m_flags |= COBJECT_FLAG_COLLISION_EVENTS;
            const int32_t subtype = int32_t(uint32_t(e.key));
            CObject* with = subtype >= 0 ? Object_Get(subtype) : nullptr;
            if (with == nullptr) return;
            with->m_flags |= COBJECT_FLAG_COLLISION_EVENTS;
            // The key ignores direction: object 3 with an event for 7 and object 7 with one for 3
            // both give (7 << 32) | 3, and the second Add changes nothing.
            if (full) g_CollisionObjectPairs.Add(Collision_PairSet::Key(index, subtype));
        });
        if (any && full) ++objectsWithEvents;
    }
    const int64_t micros = Timing_NowMicros() - start;
    // Seconds are cut to whole milliseconds by the integer division: 12345 microseconds give
    // 0.012.
    g_MainConsole->Output(
        "CreateColPairs took %lfs %lld usecs for %d object types obj_col_numb=%d physobjcount=%d resizes %d final "
        "size %d\n",
        double(micros / 1000) / 1000.0, static_cast<long long>(micros), g_ObjectCount, 0, objectsWithEvents, 0,
        g_CollisionObjectPairs.Count());
}

void Collision_FreePairs() {
    g_CollisionObjectPairs.Clear();
}
