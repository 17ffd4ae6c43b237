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
    // Gives the object code for an event (the code is not owned; null removes the event).
    void SetEventCode(int32_t type, int32_t subtype, CCode* code);
    // The code of the event, from this object or the nearest ancestor that has it; null when none.
    CCode* FindEventCode(int32_t type, int32_t subtype) const;

    char* m_pName = nullptr; // owned; null when the record names none
    int32_t m_index = -1;
    CObject* m_pParent = nullptr;
    uint32_t m_flags = 0;
    CObjectInstanceNode* m_pInstances = nullptr; // first node, in the order instances were added

    struct EventCode {
        int32_t type;
        int32_t subtype;
        CCode* code;
    };
    std::vector<EventCode> m_events;
};
