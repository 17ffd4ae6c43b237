// A small world of objects and instances for tests of code that walks them: a current room, the
// object table, the instance id map and the two pending lists, all emptied again afterwards.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Table.h"
#include "Files/Room/Room.h"

class InstanceWorld {
public:
    // Makes an empty room current.
    InstanceWorld();
    // Deletes every object and instance made here and empties the tables, lists and current room.
    ~InstanceWorld();
    InstanceWorld(const InstanceWorld&) = delete;
    InstanceWorld& operator=(const InstanceWorld&) = delete;

    CObject* AddObject(int32_t index, const char* name, CObject* parent = nullptr, uint32_t flags = 0);
    // An instance of the object (null: none) entered in the id map, and unless told otherwise on the
    // object's list and the room's active list.
    CInstance* AddInstance(CObject* object, int32_t id, uint32_t instanceFlags = 0, bool onObjectList = true,
                           bool inRoom = true);

    // Whether AddInstance made the instance (the world deletes it).
    bool Owns(const CInstance* instance) const;

    CRoom m_room;

private:
    std::vector<CObject*> m_objects;
    std::vector<CInstance*> m_instances;
};
