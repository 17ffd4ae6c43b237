// A room's two instance lists: creating instances, linking existing ones in, moving them between the
// lists after activation changes, removing destroyed ones and deleting them all.
#include "Files/Instance/Collision_Trees.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Calls.h"
#include "Files/Room/Room_Main.h"
#include "Files/Value/Error.h"
#include "Files/Value/GC.h"
#include "Files/Variable/Variable_Managed.h"

namespace {

// Object flags an ancestor passes on (0x20 marks that one is inherited).
constexpr uint32_t OBJECT_FLAG_HAS_OWN = 0x08;
constexpr uint32_t OBJECT_FLAG_INHERITED = 0x20;
// More waiting removals than this free the collision trees and rebuild them once at the end.
constexpr int32_t kTreeRebuildThreshold = 250;

// One of the room's two lists, seen through its three fields.
struct List {
    CInstance*& first;
    CInstance*& last;
    int32_t& count;
};

List Active(CRoom* room) {
    return List{room->m_pActiveFirst, room->m_pActiveLast, room->m_instanceCount};
}
List Inactive(CRoom* room) {
    return List{room->m_pInactiveFirst, room->m_pInactiveLast, room->m_inactiveCount};
}
// The list the instance is on: the deactivated list once a list update moved it there (0x80000),
// else the active list. (Its deactivated flag alone may be set while it still waits on the active
// list for the next update.)
List ListOf(CRoom* room, const CInstance* instance) {
    return (instance->m_instanceFlags & INSTANCE_FLAG_ON_INACTIVE_LIST) != 0 ? Inactive(room) : Active(room);
}

void Append(List list, CInstance* instance) {
    instance->m_pRoomNext = nullptr;
    instance->m_pRoomPrev = list.last;
    if (list.last != nullptr) {
        list.last->m_pRoomNext = instance;
    } else {
        list.first = instance;
    }
    list.last = instance;
    ++list.count;
}

bool Contains(const List& list, const CInstance* instance) {
    for (const CInstance* i = list.first; i != nullptr; i = i->m_pRoomNext)
        if (i == instance) return true;
    return false;
}

// Unlinks an instance known to be on the list.
void UnlinkMember(List list, CInstance* instance) {
    if (instance->m_pRoomPrev != nullptr) {
        instance->m_pRoomPrev->m_pRoomNext = instance->m_pRoomNext;
    } else {
        list.first = instance->m_pRoomNext;
    }
    if (instance->m_pRoomNext != nullptr) {
        instance->m_pRoomNext->m_pRoomPrev = instance->m_pRoomPrev;
    } else {
        list.last = instance->m_pRoomPrev;
    }
    instance->m_pRoomNext = instance->m_pRoomPrev = nullptr;
    --list.count;
}

// Unlinks the instance when it is linked into this list; the count goes down only then (an instance
// that leaving the world has unlinked already has neither neighbour nor the head).
bool Unlink(List list, CInstance* instance) {
    const bool linked = instance->m_pRoomPrev != nullptr || list.first == instance;
    if (!linked) return false;
    UnlinkMember(list, instance);
    return true;
}

void PerformEvent(CInstance* instance, int32_t type, int32_t subtype) {
    if (g_RoomCalls.performEvent != nullptr) g_RoomCalls.performEvent(instance, type, subtype);
}

// Off the deferred lists (activation, object and depth changes, collision refreshes).
void RemoveFromDeferredLists(CInstance* instance) {
    InstanceList_Remove(&g_PendingDeactivationInstances, instance);
    InstanceList_Remove(&g_PendingRelinkInstances, instance);
    DepthChangeList_Remove(instance);
}

// Off whichever of the room's lists holds it, its inactive-list mark cleared; true when one did.
bool UnlinkFromEither(CRoom* room, CInstance* instance) {
    bool unlinked = false;
    for (List list : {Inactive(room), Active(room)}) {
        if (!Contains(list, instance)) continue;
        UnlinkMember(list, instance);
        instance->m_instanceFlags &= ~INSTANCE_FLAG_ON_INACTIVE_LIST;
        unlinked = true;
    }
    return unlinked;
}

// The instance leaves the world: its object's list, the collision tree, the deferred lists, and the
// room's lists while activation changes are waiting. Its root is the caller's: one that is only
// detached is still held.
void RemoveFromWorld(CRoom* room, CInstance* instance) {
    if (instance->m_pObject != nullptr) instance->m_pObject->RemoveInstance(instance);
    if (!Collision_TreesFreed()) instance->RemoveFromCollisionTree();
    if (g_PendingDeactivationInstances.m_count != 0) UnlinkFromEither(room, instance);
    RemoveFromDeferredLists(instance);
}

// A new instance of the object with the next id, entered in its object's lists.
CInstance* NewInstance(int32_t objectIndex, float x, float y) {
    Room_SetLastInstanceId(Room_GetLastInstanceId() + 1);
    // The constructor binds it to its object and enters it in the object's lists.
    return new CInstance(x, y, Room_GetLastInstanceId(), objectIndex, true);
}

void ManagedGuard(CInstance* instance) {
    if ((instance->m_instanceFlags & INSTANCE_FLAG_MANAGED) == 0 || g_ManagedReadOnlyDepth <= 0) return;
    QxError("Unable to create managed object during draw or destroy event and before the rollback start "
            "event. %s",
            g_ManagedReadOnlyReason);
}

// Releases an instance made here when a raise unwinds before it joined the room.
struct InstanceRelease {
    CInstance* instance;
    ~InstanceRelease() {
        delete instance; // its release leaves the object's lists
    }
};

void UpdateInheritedFlags(CObject* object) {
    if (object == nullptr || (object->m_flags & (OBJECT_FLAG_HAS_OWN | OBJECT_FLAG_INHERITED)) != 0) return;
    for (const CObject* a = object->m_pParent; a != nullptr; a = a->m_pParent) {
        if ((a->m_flags & (OBJECT_FLAG_HAS_OWN | OBJECT_FLAG_INHERITED)) != 0) {
            object->m_flags |= OBJECT_FLAG_INHERITED;
            return;
        }
        if (a->m_pParent == object) break; // a loop in the parent chain ends the walk
    }
}

// Steps 5 to 9 of creation: root, active list, id map, layer, inherited flags, collisions.
void LinkIn(CRoom* room, CInstance* instance, CLayer* layer) {
    if (g_GCActive) GC_AddRoot(instance);
    Append(Active(room), instance);
    InstanceIdMap_Add(instance);
    if (layer != nullptr) {
        Layer_AddInstance(room, layer, instance, 0);
    } else {
        Layer_AssignInstance(room, instance);
    }
    UpdateInheritedFlags(instance->m_pObject);
    instance->MarkCollisionDirty();
}

// Takes every instance (managed ones only with managedOnly) off the list and frees it.
void DeleteList(CRoom* room, List list, bool managedOnly) {
    for (CInstance *instance = list.first, *next; instance != nullptr; instance = next) {
        next = instance->m_pRoomNext;
        if (managedOnly) {
            if ((instance->m_instanceFlags & INSTANCE_FLAG_MANAGED) == 0) continue;
            instance->m_instanceFlags &= ~INSTANCE_FLAG_PERSISTENT;
        }
        Layer_RemoveInstance(room, instance);
        InstanceIdMap_Remove(instance->m_id);
        UnlinkMember(list, instance);
        instance->m_instanceFlags &= ~INSTANCE_FLAG_ON_INACTIVE_LIST;
        RemoveFromDeferredLists(instance);
        if (g_GCActive) {
            if (instance->m_pObject != nullptr) instance->m_pObject->RemoveInstance(instance);
            instance->RemoveFromCollisionTree();
            GC_RemoveRoot(instance);
        } else {
            if (instance->m_pObject != nullptr) instance->m_pObject->RemoveInstance(instance);
            delete instance;
        }
    }
    if (!managedOnly) {
        list.first = list.last = nullptr;
        list.count = 0;
    }
}

} // namespace

CInstance* CRoom::CreateInstance(int32_t objectIndex, float x, float y) {
    CInstance* instance = NewInstance(objectIndex, x, y);
    LinkIn(this, instance, nullptr);
    return instance;
}

CInstance* CRoom::CreateInstanceAtDepth(int32_t depth, int32_t objectIndex, float x, float y) {
    InstanceRelease made{NewInstance(objectIndex, x, y)};
    ManagedGuard(made.instance);
    CInstance* instance = made.instance;
    made.instance = nullptr;
    instance->m_depth = float(depth);
    LinkIn(this, instance, nullptr);
    return instance;
}

CInstance* CRoom::CreateInstanceOnLayer(CLayer* layer, int32_t objectIndex, float x, float y) {
    if (layer == nullptr) return nullptr;
    InstanceRelease made{NewInstance(objectIndex, x, y)};
    ManagedGuard(made.instance);
    CInstance* instance = made.instance;
    made.instance = nullptr;
    instance->m_depth = float(layer->m_depth);
    LinkIn(this, instance, layer);
    return instance;
}

void CRoom::AddInstance(CInstance* instance) {
    if (instance == nullptr) return;
    LinkIn(this, instance, nullptr);
}

void CRoom::RemoveInstance(CInstance* instance, bool free, bool offLayer, bool checkMembership) {
    if (instance == nullptr) return;
    if (free || offLayer) Layer_RemoveInstance(this, instance);
    InstanceIdMap_Remove(instance->m_id);
    if (g_GCActive) {
        RemoveFromWorld(this, instance);
        if (free) GC_RemoveRoot(instance);
        // Leaving the world may have unlinked it already: the list is only left when it is on it.
        if (!checkMembership || Contains(ListOf(this, instance), instance)) Unlink(ListOf(this, instance), instance);
        return;
    }
    List list = ListOf(this, instance);
    if (checkMembership && !Contains(list, instance)) return;
    if (!Unlink(list, instance)) {
        if (!free) return;
    }
    if (free) {
        if (instance->m_pObject != nullptr) instance->m_pObject->RemoveInstance(instance);
        RemoveFromDeferredLists(instance);
        delete instance;
    }
}

void CRoom::DetachInstance(CInstance* instance, bool offLayer) {
    if (instance == nullptr) return;
    CObject* object = instance->m_pObject;
    RemoveInstance(instance, false, offLayer, true);
    instance->m_pObject = object;
}

void CRoom::UnlinkInactiveInstance(CInstance* instance) {
    if (instance == nullptr) return;
    if (UnlinkFromEither(this, instance) && g_GCActive) GC_RemoveRoot(instance);
}

void CRoom::UpdateActiveLists() {
    for (CInstance *instance = m_pInactiveFirst, *next; instance != nullptr; instance = next) {
        next = instance->m_pRoomNext;
        if ((instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) != 0) continue;
        UnlinkMember(Inactive(this), instance);
        Append(Active(this), instance);
        instance->m_instanceFlags &= ~INSTANCE_FLAG_ON_INACTIVE_LIST;
        if (instance->m_pObject != nullptr) instance->m_pObject->AddInstance(instance);
        Layer_RepositionInstanceElement(this, instance);
    }
    // Those moved just now sit at the tail with their flag clear and are passed over.
    for (CInstance *instance = m_pActiveFirst, *next; instance != nullptr; instance = next) {
        next = instance->m_pRoomNext;
        if ((instance->m_instanceFlags & INSTANCE_FLAG_DEACTIVATED) == 0) continue;
        UnlinkMember(Active(this), instance);
        Append(Inactive(this), instance);
        if (instance->m_pObject != nullptr) instance->m_pObject->RemoveInstance(instance);
        instance->m_instanceFlags |= INSTANCE_FLAG_ON_INACTIVE_LIST;
        Layer_RepositionInstanceElement(this, instance);
    }
}

void CRoom::RemoveDestroyedInstances(bool useRollbackFrame) {
    int64_t limit = 0;
    if (useRollbackFrame) {
        limit = (g_RoomCalls.rollbackFrame != nullptr ? g_RoomCalls.rollbackFrame() : 0) + 1;
    } else {
        limit = g_RoomCalls.syncedFrame != nullptr ? g_RoomCalls.syncedFrame() : 0;
    }
    if (g_InstancesDestroyDeferred > 0) {
        for (CInstance *instance = m_pActiveFirst, *next; instance != nullptr; instance = next) {
            next = instance->m_pRoomNext;
            const uint32_t flags = instance->m_instanceFlags;
            if ((flags & INSTANCE_FLAG_DEFERRED_DESTROY) == 0 || instance->m_destroyFrame >= limit) continue;
            --g_InstancesDestroyDeferred;
            // The one destroy road, so that its events run once however it was reached: an instance
            // destroyed outright since it was stamped has had them (it loses the stamp, so it is not
            // counted again) and is only removed below. It stays linked and rooted until that removal.
            if ((flags & (INSTANCE_FLAG_DELETED | INSTANCE_FLAG_BEING_DESTROYED)) != 0) {
                instance->m_instanceFlags &= ~INSTANCE_FLAG_DEFERRED_DESTROY;
                continue;
            }
            Instance_DestroyNow(instance, (flags & INSTANCE_FLAG_DESTROY_PENDING) != 0);
        }
    }
    int32_t waiting = g_InstancesDeletedWaiting;
    const bool rebuild = waiting > kTreeRebuildThreshold;
    if (rebuild) Collision_FreeTrees();
    for (List list : {Active(this), Inactive(this)}) {
        for (CInstance *instance = list.first, *next; instance != nullptr && waiting > 0; instance = next) {
            next = instance->m_pRoomNext;
            if ((instance->m_instanceFlags & INSTANCE_FLAG_DELETED) == 0) continue;
            RemoveInstance(instance, true, true, false);
            --waiting;
        }
    }
    if (rebuild) Collision_RebuildTrees(false);
    g_InstancesDeletedWaiting = 0;
}

void CRoom::DeleteActiveInstances() {
    DeleteList(this, Active(this), false);
}

void CRoom::DeleteInactiveInstances() {
    DeleteList(this, Inactive(this), false);
}

void CRoom::DeleteManagedInstances() {
    DeleteList(this, Active(this), true);
}

void CRoom::RunCleanUpEvents() {
    for (CInstance *instance = m_pActiveFirst, *next; instance != nullptr; instance = next) {
        next = instance->m_pRoomNext;
        if ((instance->m_instanceFlags & INSTANCE_FLAG_PERSISTENT) != 0) PerformEvent(instance, EVENT_TYPE_CLEAN_UP, 0);
    }
}

void CRoom::AppendActive(CInstance* instance) {
    Append(Active(this), instance);
}

void CRoom::PrependActive(CInstance* instance) {
    instance->m_pRoomPrev = nullptr;
    instance->m_pRoomNext = m_pActiveFirst;
    if (m_pActiveFirst != nullptr) {
        m_pActiveFirst->m_pRoomPrev = instance;
    } else {
        m_pActiveLast = instance;
    }
    m_pActiveFirst = instance;
    ++m_instanceCount;
}

void CRoom::AppendInactive(CInstance* instance) {
    Append(Inactive(this), instance);
}
