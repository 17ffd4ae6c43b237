/*
 * Keeps instances and particle systems whose changes must wait, and later hands them to the
 * routines that carry the changes out. Every append goes through Grow, the one place where storage
 * is obtained or moved, and entries sit packed from index 0 up to the count. The queued pointers
 * are borrowed: emptying or freeing a list leaves the instances themselves alone. The three apply
 * loops reset only the count, so a list keeps its block from one pass to the next until
 * FreeStorage gives it back.
 */
#include "Files/Instance/Instance_Lists.h"

#include "Files/Instance/Instance.h"
#include "Platform/MemoryManager.h"

InstanceList g_PendingRelinkInstances = {nullptr, 0, 0};
InstanceList g_PendingDeactivationInstances = {nullptr, 0, 0};
InstanceList g_DepthChangeList = {nullptr, 0, 0};
ParticleLayerChangeList g_ParticleLayerChanges = {nullptr, 0, 0};

namespace {

// Room for one more entry: the first block holds 32, a full one doubles. A list that could not double
// within int32 entries keeps its size (no caller comes near: instances are counted in int32 too).
template <class T> bool Grow(T*& items, int32_t count, int32_t& capacity) {
    if (count < capacity) return true;
    const int64_t wanted = capacity > 0 ? int64_t(capacity) * 2 : INSTANCE_LIST_FIRST_CAPACITY;
    // The limit is on bytes, not entries: with 8-byte pointers a list stops at 134217728 entries,
    // since doubling to 268435456 exceeds 2147483647 / 8.
    if (wanted > INT32_MAX / int64_t(sizeof(T))) return false;
    items = static_cast<T*>(QX_REALLOC(items, uint64_t(wanted) * sizeof(T)));
    capacity = int32_t(wanted);
    return true;
}

template <class List> void FreeStorage(List& list) {
    QX_FREE(list.m_pItems);
    // Capacity must go to 0 along with the pointer; otherwise the next append would write through
    // null instead of taking a new block.
    list = List{nullptr, 0, 0};
}

} // namespace

void InstanceList_Push(InstanceList* list, CInstance* instance) {
    if (list == nullptr || instance == nullptr) return;
    if (!Grow(list->m_pItems, list->m_count, list->m_capacity)) return;
    list->m_pItems[list->m_count++] = instance;
}

void InstanceList_Add(InstanceList* list, CInstance* instance) {
    if (list == nullptr || instance == nullptr || InstanceList_Contains(list, instance)) return;
    InstanceList_Push(list, instance);
}

bool InstanceList_Contains(const InstanceList* list, const CInstance* instance) {
    if (list == nullptr) return false;
    for (int32_t i = 0; i < list->m_count; ++i)
        if (list->m_pItems[i] == instance) return true;
    return false;
}

bool InstanceList_Remove(InstanceList* list, const CInstance* instance) {
    if (list == nullptr || instance == nullptr) return false;
    int32_t kept = 0;
    for (int32_t i = 0; i < list->m_count; ++i) {
        // Survivors are packed in place; kept never passes i, so no unread entry is overwritten.
        // Removing A from A, B, A, C leaves B, C and takes the count from 4 to 2.
        if (list->m_pItems[i] != instance) list->m_pItems[kept++] = list->m_pItems[i];
    }
    const bool found = kept != list->m_count;
    list->m_count = kept;
    return found;
}

void InstanceList_Free(InstanceList* list) {
    if (list != nullptr) FreeStorage(*list);
}

void DepthChangeList_Add(CInstance* instance) {
    InstanceList_Add(&g_DepthChangeList, instance);
}

bool DepthChangeList_Contains(const CInstance* instance) {
    return InstanceList_Contains(&g_DepthChangeList, instance);
}

void DepthChangeList_Remove(const CInstance* instance) {
    InstanceList_Remove(&g_DepthChangeList, instance);
}

void DepthChangeList_Free() {
    InstanceList_Free(&g_DepthChangeList);
}

// Ids are not checked for duplicates, so one queued twice is handed out twice.
void ParticleLayerChanges_Add(int32_t id) {
    ParticleLayerChangeList& list = g_ParticleLayerChanges;
    if (!Grow(list.m_pItems, list.m_count, list.m_capacity)) return;
    list.m_pItems[list.m_count++] = id;
}

void ParticleLayerChanges_Free() {
    FreeStorage(g_ParticleLayerChanges);
}

// Each list is read by index while it is worked through: the routine may queue more, and the storage
// may move as it grows.
void Instance_ApplyObjectChanges(void (*linkToObject)(CInstance* instance)) {
    // The routine may append but must not remove entries already reached: closing the gap would
    // move the next instance into a slot already passed, and it would be skipped.
    for (int32_t i = 0; i < g_PendingRelinkInstances.m_count; ++i) {
        CInstance* instance = g_PendingRelinkInstances.m_pItems[i];
        if (linkToObject != nullptr) linkToObject(instance);
        instance->m_instanceFlags &= ~INSTANCE_FLAG_OBJECT_CHANGE_PENDING;
    }
    g_PendingRelinkInstances.m_count = 0;
}

void Instance_ApplyDepthChanges(void (*updateInstanceDepth)(CInstance* instance)) {
    for (int32_t i = 0; i < g_DepthChangeList.m_count; ++i) {
        if (updateInstanceDepth != nullptr) updateInstanceDepth(g_DepthChangeList.m_pItems[i]);
    }
    g_DepthChangeList.m_count = 0;
}

void Instance_ApplyParticleRelayers(void (*recreateParticleLayer)(int32_t particleSystem)) {
    for (int32_t i = 0; i < g_ParticleLayerChanges.m_count; ++i) {
        if (recreateParticleLayer != nullptr) recreateParticleLayer(g_ParticleLayerChanges.m_pItems[i]);
    }
    g_ParticleLayerChanges.m_count = 0;
}

// Changes still queued are dropped, not applied, and the flags on the instances stay as they are.
void Instance_FreeDeferredLists() {
    InstanceList_Free(&g_PendingRelinkInstances);
    InstanceList_Free(&g_PendingDeactivationInstances);
    InstanceList_Free(&g_DepthChangeList);
    ParticleLayerChanges_Free();
}
