/*
 * Fills the program's global object table, instance id map and current room with test data and
 * clears them again. Objects come first, because AddInstance takes the object's index and list
 * from the object it is given. Both Add methods also record their allocations in vectors, which
 * Owns searches and the destructor frees.
 */
#include "support/InstanceWorld.h"

#include <algorithm>

#include "Files/Object/Object_Lists.h"

InstanceWorld::InstanceWorld() {
    CurrentRoom = &m_room;
}

InstanceWorld::~InstanceWorld() {
    CurrentRoom = nullptr;
    // The lists, the map and the table are emptied while the instances and objects still exist;
    // the deletes come last.
    InstanceList_Free(&g_PendingRelinkInstances);
    InstanceList_Free(&g_PendingDeactivationInstances);
    InstanceIdMap_Clear();
    ObjectLists_Free();
    Object_Clear();
    for (CInstance* i : m_instances) delete i;
    for (CObject* o : m_objects) delete o;
}

CObject* InstanceWorld::AddObject(int32_t index, const char* name, CObject* parent, uint32_t flags) {
    auto* object = new CObject(index, name);
    object->m_pParent = parent;
    // The parent link is kept three ways, as pointer, as index and in the parent's child map, so
    // the parent must be added first.
    if (parent != nullptr) {
        object->m_parentIndex = parent->m_index;
        parent->m_pChildren->Insert(index, object);
    }
    object->m_flags = flags;
    Object_Add(object);
    m_objects.push_back(object);
    return object;
}

CInstance* InstanceWorld::AddInstance(CObject* object, int32_t id, uint32_t instanceFlags, bool onObjectList,
                                      bool inRoom) {
    auto* instance = new CInstance(0.0f, 0.0f, id, object != nullptr ? object->m_index : -1, false);
    // The constructor stores -1 as object 0; an instance of no object here names none at all.
    if (object == nullptr) instance->m_objectIndex = -1;
    instance->m_pObject = object;
    instance->m_instanceFlags = instanceFlags;
    if (object != nullptr && onObjectList) object->AddInstance(instance);
    if (inRoom) {
        m_room.AddInstance(instance); // enters it in the id map too
    } else {
        InstanceIdMap_Add(instance);
    }
    m_instances.push_back(instance);
    return instance;
}

bool InstanceWorld::Owns(const CInstance* instance) const {
    return std::find(m_instances.begin(), m_instances.end(), instance) != m_instances.end();
}
