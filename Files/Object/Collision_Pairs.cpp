#include "Files/Object/Collision_Pairs.h"

#include "Files/Object/CEvent.h"
#include "Files/Object/Object_Table.h"

void Collision_CreatePairs() {
    // Marking is independent of the order the objects are met in.
    Object_ForEach([](CObject* object) {
        if (object->m_pEvents == nullptr) return;
        object->m_pEvents->ForEach([&](CEventMap::Entry& e) {
            if ((e.key >> 32) != uint64_t(EVENT_TYPE_COLLISION)) return;
            object->m_flags |= COBJECT_FLAG_COLLISION_EVENTS;
            const int32_t subtype = int32_t(uint32_t(e.key));
            if (CObject* with = subtype >= 0 ? Object_Get(subtype) : nullptr; with != nullptr)
                with->m_flags |= COBJECT_FLAG_COLLISION_EVENTS;
        });
    });
}

void Collision_FreePairs() {}
