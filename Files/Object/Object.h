// Objects: the kinds of instance a game defines. Each has a name, an object index, a parent (objects
// inherit from their parent chain), flags and the list of its own instances. The table that finds
// them by index is Object_Table.h.
//
// Only what the runtime reads so far is here; events and the rest come with the objects themselves.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class CCode;
class CEvent;
class CInstance;

// Object flags.
constexpr uint32_t COBJECT_FLAG_MANAGED = 0x80; // instances belong to a rollback session

struct CObjectInstanceNode {
    CObjectInstanceNode* m_pNext;
    CInstance* m_pInstance;
};

class CObject {
public:
    CObject() = default;
    // An object with a copy of the name.
    CObject(int32_t index, const char* name);
    // Frees the name and the list's nodes.
    ~CObject();
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    // Appends the instance to this object's list.
    void AddInstance(CInstance* instance);
    // Takes the instance off the list; false when it was not on it.
    bool RemoveInstance(CInstance* instance);
    // True when this object or one of its ancestors has the index.
    bool IsOrInheritsFrom(int32_t index) const;
    // Enters the event under (type, subtype), owned by the object from now on, with this object as
    // its owner; any event it replaces is deleted. Null removes the event.
    void SetEvent(int32_t type, int32_t subtype, CEvent* event);
    // Enters an event running that code (the code is not owned; null removes the event).
    void SetEventCode(int32_t type, int32_t subtype, CCode* code);
    // The event, from this object or the nearest ancestor that defines it; null when none. Its owner
    // names the object that defined it.
    CEvent* FindEvent(int32_t type, int32_t subtype) const;

    char* m_pName = nullptr; // owned; null when the record names none
    int32_t m_index = -1;
    int32_t m_parentIndex = -1;  // the parent's object index as the game data gives it
    CObject* m_pParent = nullptr; // linked once every object is loaded; null when none exists
    uint32_t m_flags = 0;
    CObjectInstanceNode* m_pInstances = nullptr; // first node, in the order instances were added

    struct EventEntry {
        int32_t type;
        int32_t subtype;
        CEvent* event; // owned
    };
    std::vector<EventEntry> m_events; // the object's own events
};
