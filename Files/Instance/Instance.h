// Instances: the objects of a room that run events. An instance is a collected object of kind 1 with
// a fixed slot array, its instance id, its object and a flags word; the room keeps the active ones in
// a list, each object keeps a list of its own, and an id map finds any of them by id.
//
// Only the record and the lists that variable access walks are here so far; motion, drawing,
// collisions and events come with the instances themselves. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Instance/QxObjectBase.h"

class CInstance;
class CObject;

// A link of an instance into a list that threads through the instances themselves.
struct InstanceLink {
    CInstance* next = nullptr;
    CInstance* prev = nullptr;
    const void* owner = nullptr; // the list the instance is on, null when on none
};

// Instance flags.
constexpr uint32_t INSTANCE_FLAG_DELETED = 0x1;
constexpr uint32_t INSTANCE_FLAG_DEACTIVATED = 0x2;
constexpr uint32_t INSTANCE_FLAG_CREATED = 0x4; // its Create event has run
constexpr uint32_t INSTANCE_FLAG_DEFERRED_DESTROY = 0x100000;
constexpr uint32_t INSTANCE_FLAG_MANAGED = 0x200000;
// Any of these takes an instance out of the active ones.
constexpr uint32_t INSTANCE_INACTIVE_MASK =
    INSTANCE_FLAG_DELETED | INSTANCE_FLAG_DEACTIVATED | INSTANCE_FLAG_DEFERRED_DESTROY;
// With-blocks take an instance when these flags leave only INSTANCE_FLAG_CREATED: created, and neither
// deleted, deactivated nor waiting to be destroyed.
constexpr uint32_t INSTANCE_WITH_MASK = INSTANCE_INACTIVE_MASK | INSTANCE_FLAG_CREATED;
// Any of these hides an instance from a lookup by id (a deactivated one is still found).
constexpr uint32_t INSTANCE_GONE_MASK = INSTANCE_FLAG_DELETED | INSTANCE_FLAG_DEFERRED_DESTROY;

class CInstance : public QxObjectBase {
public:
    // A registered object of kind 1 with g_ObjectDefaultSlotCount unset slots. The flag is accepted
    // and has no effect yet.
    CInstance(float x, float y, int32_t id, int32_t objectIndex, bool flag);
    ~CInstance() override;

    bool IsActive() const { return (m_instanceFlags & INSTANCE_INACTIVE_MASK) == 0; }
    bool IsGone() const { return (m_instanceFlags & INSTANCE_GONE_MASK) != 0; }
    bool TakesPartInWith() const { return (m_instanceFlags & INSTANCE_WITH_MASK) == INSTANCE_FLAG_CREATED; }

    float m_x = 0.0f;
    float m_y = 0.0f;
    int32_t m_id = 0;
    int32_t m_objectIndex = -1;
    CObject* m_pObject = nullptr; // null until the instance is given an object
    uint32_t m_instanceFlags = 0;
    CInstance* m_pRoomNext = nullptr; // the room's active list
    CInstance* m_pRoomPrev = nullptr;
    InstanceLink m_withLink; // the virtual machine's set of instances a with-block gathers
};

// Instance id -> instance.
void InstanceIdMap_Add(CInstance* instance);
void InstanceIdMap_Remove(int32_t id);
// The instance with that id whatever its flags, or null.
CInstance* InstanceIdMap_Find(int32_t id);
// Forgets every entry (the instances are not deleted).
void InstanceIdMap_Clear();

// A growable list of instances.
struct InstanceList {
    CInstance** m_pItems;
    int32_t m_count;
    int32_t m_capacity;
};
void InstanceList_Add(InstanceList* list, CInstance* instance);
// Removes the first entry holding the instance; false when it is not there.
bool InstanceList_Remove(InstanceList* list, CInstance* instance);
// Empties the list and frees its storage.
void InstanceList_Free(InstanceList* list);

// Instances whose object changed and that wait to be moved between object lists.
extern InstanceList g_PendingRelinkInstances;
// Instances whose activation changed and that wait to be moved between the room's lists.
extern InstanceList g_PendingDeactivationInstances;
