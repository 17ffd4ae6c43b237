/*
 * Turns a target value into a sequence of instances with a small state machine kept in the
 * caller's record. The starting mode follows from the target: single and room targets stay in
 * theirs, while an object target moves forward through its list, the two pending-change lists and
 * the deactivated list. Fetching skips entries that do not match and may itself change the mode,
 * whereas stepping passes one entry without testing the one after it, so the two calls must
 * alternate.
 */
#include "Files/Instance/InstanceIterator.h"

#include "Files/Value/GC.h" // g_GlobalObject, one of the collector's roots
#include "Files/Instance/Instance.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Instance/ObjectInstanceList.h"

namespace {

// The object list's first node holding an instance, from node on; null when none is left.
const CObjectInstanceNode* Holding(const CObjectInstanceNode* node) {
    // Looks at this one node only: a node with a null instance ends the walk just as a null node
    // does.
    return node != nullptr && node->m_pInstance != nullptr ? node : nullptr;
}

bool OfTarget(const InstanceIterator* it, const CInstance* instance) {
    return Instance_ObjectIsOrInherits(instance->m_objectIndex, it->objectIndex);
}

void EnterObjectChanges(InstanceIterator* it) {
    it->mode = INSTANCE_ITERATOR_OBJECT_CHANGES;
    // Both pending lists share this position, so each change of mode resets it.
    it->position = 0;
}

} // namespace

void InstanceIterator_Begin(InstanceIterator* it, int32_t target, QxObjectBase* self, QxObjectBase* other,
                            bool includeDeactivated) {
    *it = InstanceIterator{nullptr, nullptr, nullptr, -1, nullptr, target, INSTANCE_ITERATOR_SINGLE, 0,
                           includeDeactivated, false};
    // The record starts as SINGLE with a null object, so a path that finds nothing, such as all
    // without a room, gives an empty iteration.
    switch (target) {
    case TARGET_GLOBAL:
        it->single = g_GlobalObject;
        return;
    case TARGET_ALL:
        if (Instance_RoomExists()) {
            it->roomCursor = Instance_FirstActive();
            it->mode = INSTANCE_ITERATOR_ROOM;
        }
        return;
    case TARGET_OTHER:
        it->single = other;
        return;
    case TARGET_SELF:
        it->single = self;
        return;
    default:
        break;
    }
    // 100000 is looked up as an id, while 99999 goes on to the object lookup below, as does -4.
    if (target >= TARGET_INSTANCE_ID_BASE) {
        it->single = InstanceIdMap_Find(target);
        return;
    }
    const CObjectInstanceList* list = nullptr;
    if (!Instance_ObjectWithChildren(target, &list)) return; // no such object: nothing
    it->objectIndex = target;
    it->listCursor = Holding(list->m_pFirst);
    // An empty list still leads on to the pending changes, where an instance changing into this
    // object may be waiting.
    if (it->listCursor != nullptr)
        it->mode = INSTANCE_ITERATOR_OBJECT_LIST;
    else
        EnterObjectChanges(it);
}

QxObjectBase* InstanceIterator_Get(InstanceIterator* it) {
    switch (it->mode) {
    case INSTANCE_ITERATOR_ROOM:
        return it->roomCursor;
    case INSTANCE_ITERATOR_SINGLE:
        return it->single;
    case INSTANCE_ITERATOR_OBJECT_LIST:
        return it->listCursor != nullptr ? it->listCursor->m_pInstance : nullptr;
    default:
        break;
    }
    if (it->mode == INSTANCE_ITERATOR_OBJECT_CHANGES) {
        // Read by index each time: a use may have added to the list (and moved its storage).
        const InstanceList& changes = g_PendingRelinkInstances;
        for (; it->position < changes.m_count; ++it->position) {
            CInstance* instance = changes.m_pItems[it->position];
            if (OfTarget(it, instance)) return instance;
        }
        // Goes on to the next list within the same call, because returning null here would tell
        // the caller that the iteration is over.
        it->mode = INSTANCE_ITERATOR_ACTIVATION_CHANGES;
        it->position = 0;
    }
    if (it->mode == INSTANCE_ITERATOR_ACTIVATION_CHANGES) {
        const InstanceList& changes = g_PendingDeactivationInstances;
        for (; it->position < changes.m_count; ++it->position) {
            CInstance* instance = changes.m_pItems[it->position];
            if ((instance->m_instanceFlags & INSTANCE_FLAG_ON_INACTIVE_LIST) != 0 && OfTarget(it, instance))
                return instance;
        }
        it->mode = INSTANCE_ITERATOR_INACTIVE;
        it->position = 0;
    }
    if (it->mode != INSTANCE_ITERATOR_INACTIVE || !it->includeDeactivated) return nullptr;
    // The head is taken on arrival here, not at the start, so the walk sees the list as earlier
    // uses left it. The flag keeps a cursor that has run to null from starting over.
    if (!it->inactiveStarted) {
        it->inactiveStarted = true;
        it->inactiveCursor = Instance_FirstInactive();
    }
    for (; it->inactiveCursor != nullptr; it->inactiveCursor = it->inactiveCursor->m_pRoomNext) {
        if (OfTarget(it, it->inactiveCursor)) return it->inactiveCursor;
    }
    return nullptr;
}

void InstanceIterator_Next(InstanceIterator* it) {
    switch (it->mode) {
    case INSTANCE_ITERATOR_ROOM:
        if (it->roomCursor != nullptr) it->roomCursor = it->roomCursor->m_pRoomNext;
        return;
    case INSTANCE_ITERATOR_SINGLE:
        // Clearing the pointer ends the sequence after one object, since the mode stays the same.
        it->single = nullptr;
        return;
    case INSTANCE_ITERATOR_OBJECT_LIST:
        it->listCursor = it->listCursor != nullptr ? Holding(it->listCursor->m_pNext) : nullptr;
        // Leaves list mode at once, as a null cursor there would make the next fetch return null
        // too early.
        if (it->listCursor == nullptr) EnterObjectChanges(it);
        return;
    case INSTANCE_ITERATOR_OBJECT_CHANGES:
        if (it->position < g_PendingRelinkInstances.m_count) {
            // Passes the entry the last fetch stopped on: after a match at 2 the next scan starts
            // at 3, otherwise the same instance would come back.
            ++it->position;
        } else {
            it->mode = INSTANCE_ITERATOR_ACTIVATION_CHANGES;
            it->position = 0;
        }
        return;
    case INSTANCE_ITERATOR_ACTIVATION_CHANGES:
        if (it->position < g_PendingDeactivationInstances.m_count) {
            ++it->position;
        } else {
            it->mode = INSTANCE_ITERATOR_INACTIVE;
            it->position = 0;
        }
        return;
    case INSTANCE_ITERATOR_INACTIVE:
        if (it->inactiveCursor != nullptr) it->inactiveCursor = it->inactiveCursor->m_pRoomNext;
        return;
    default:
        return;
    }
}
