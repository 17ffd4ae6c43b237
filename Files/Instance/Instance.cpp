#include "Files/Instance/Instance.h"

#include "Files/Code/Code_Runtime.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Instance/Instance_Physics.h"
#include "Platform/Hash.h"
#include "Platform/MemoryManager.h"
#include "Platform/cArray.h"

int64_t g_EventPassCounter = 0;
InstanceList g_PendingRelinkInstances = {nullptr, 0, 0};
InstanceList g_PendingDeactivationInstances = {nullptr, 0, 0};

namespace {

CHashMap<CInstance*>& IdMap() {
    static CHashMap<CInstance*>* map = new CHashMap<CInstance*>(512);
    return *map;
}

} // namespace

CInstance::CInstance(float x, float y, int32_t id, int32_t objectIndex, bool)
    : QxObjectBase(uint32_t(g_ObjectDefaultSlotCount > 0 ? g_ObjectDefaultSlotCount : 0), VALUE_UNSET),
      m_x(x), m_y(y), m_id(id), m_objectIndex(objectIndex) {
    m_objectKind = OBJECT_KIND_INSTANCE;
    if (m_numSlots > 0) {
        m_pSlots = static_cast<RValue*>(QX_CALLOC(uint64_t(m_numSlots) * sizeof(RValue)));
        for (uint32_t i = 0; i < m_numSlots; ++i) m_pSlots[i].kind = VALUE_UNSET;
    }
    m_tableIndex = ObjectTable_Add(&g_ObjectTable, this);
    m_generation = GC_GetAllocGeneration();
    if (g_GCActive) GCGeneration_ExtendIndexRange(m_generation, m_tableIndex);
}

CInstance::~CInstance() {
    if (InstanceIdMap_Find(m_id) == this) InstanceIdMap_Remove(m_id);
    if (m_collisionQueued) InstanceList_Remove(&g_CollisionDirtyInstances, this);
    delete m_pPathTimeline;
    delete m_pPhysicsObject;
}

float Tile_GetDepthOrDefault(const QxObjectBase* object) {
    if (object != nullptr && object->m_objectKind == OBJECT_KIND_INSTANCE)
        return static_cast<const CInstance*>(object)->m_depth;
    return Instance_DrawDepth();
}

void InstanceIdMap_Add(CInstance* instance) {
    InstanceIdMap_Remove(instance->m_id);
    IdMap().Insert(instance->m_id, instance);
}

void InstanceIdMap_Remove(int32_t id) {
    IdMap().Delete(id);
}

CInstance* InstanceIdMap_Find(int32_t id) {
    return IdMap().Find(id);
}

void InstanceIdMap_Clear() {
    IdMap().Clear();
}

void InstanceList_Add(InstanceList* list, CInstance* instance) {
    cArray_Push(list->m_pItems, list->m_count, list->m_capacity, instance, 8);
}

bool InstanceList_Remove(InstanceList* list, CInstance* instance) {
    for (int32_t i = 0; i < list->m_count; ++i) {
        if (list->m_pItems[i] != instance) continue;
        for (int32_t j = i + 1; j < list->m_count; ++j) list->m_pItems[j - 1] = list->m_pItems[j];
        --list->m_count;
        return true;
    }
    return false;
}

void InstanceList_Free(InstanceList* list) {
    QX_FREE(list->m_pItems);
    *list = InstanceList{nullptr, 0, 0};
}
