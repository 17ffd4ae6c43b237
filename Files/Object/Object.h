// Objects: the kinds of instance a game defines. Each has a name, an object index, a parent (objects
// inherit from their parent chain), its children, the settings new instances start with (sprite,
// mask, depth, flags, physics), its events and two lists of live instances: its own, and those of it
// and all its descendants. The table that finds them by index is Object_Table.h. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Files/Instance/ObjectInstanceList.h"
#include "Platform/Hash.h"

class CCode;
class CEvent;
class CInstance;

// Object flags.
constexpr uint32_t COBJECT_FLAG_SOLID = 0x1;
constexpr uint32_t COBJECT_FLAG_VISIBLE = 0x2;
constexpr uint32_t COBJECT_FLAG_PERSISTENT = 0x4;
constexpr uint32_t COBJECT_FLAG_COLLISION_EVENTS = 0x8;   // has a Collision event or is the other of one
constexpr uint32_t COBJECT_FLAG_COLLISIONS_ENABLED = 0x10; // set when made, never cleared
constexpr uint32_t COBJECT_FLAG_COLLISION_QUERIED = 0x20;  // a collision function asked for it
constexpr uint32_t COBJECT_FLAG_COLLISIONS_EXPANDED = 0x40;
constexpr uint32_t COBJECT_FLAG_MANAGED = 0x80; // instances belong to a rollback session
// The flags of a new object: visible, collisions enabled.
constexpr uint32_t COBJECT_FLAGS_INITIAL = COBJECT_FLAG_VISIBLE | COBJECT_FLAG_COLLISIONS_ENABLED;

// An object's events by (type, subtype): the key is the type in the high 32 bits and the subtype in
// the low 32 (a negative subtype keeps its 32 bits, so it is found but never listed per event).
using CEventMap = Int64HashMap<CEvent*>;
constexpr uint64_t EventMap_Key(int32_t type, int32_t subtype) {
    return (uint64_t(uint32_t(type)) << 32) | uint32_t(subtype);
}
// Stores the event under the key; an entry with the same key takes the new event, the count unchanged.
inline void EventMap_Insert(CEventMap* map, uint64_t key, CEvent* event) {
    map->Insert(key, event);
}

struct CObjectVertex {
    float x;
    float y;
};

class CObject {
public:
    CObject();
    explicit CObject(int32_t index);
    // An object with a copy of the name.
    CObject(int32_t index, const char* name);
    // Frees what the object holds (Free).
    ~CObject();
    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

    // Frees the name, empties both instance lists and the events, and restores the initial flags,
    // sprite, depth, parent and mask. The children stay.
    void Reset();
    // Reset, then releases the children and the event maps.
    void Free();
    // Keeps a copy of the text; empty or null leaves the object without a name.
    void SetName(const char* name);
    // Fills the object from its OBJT record at `record` of the loaded image (the physics fields as
    // the header version lays them out, then the event table). False, with the load error set
    // naming the chunk at `chunk` and this object, when the record does not fit the game data.
    bool LoadFromChunk(uint32_t record, uint32_t chunk);

    // Appends the instance to this object's list and to the with-children lists of this object and
    // of each ancestor.
    void AddInstance(CInstance* instance);
    // Takes the instance off those lists; false when it was not on this object's own list.
    bool RemoveInstance(CInstance* instance);
    // True when the index names a strict ancestor of this object.
    bool IsDescendantOf(int32_t index) const;
    // Marks this object and its descendants as queried by a collision function; nothing when the
    // object already takes part in Collision events or is marked.
    void MarkCollisionRelevant();

    // Enters the event under (type, subtype), owned by the object from now on, with this object as
    // its owner; any event of its own it replaces is deleted. Null removes the event. The event maps
    // of the object and of its descendants are then completed again (InheritEvents), so that what
    // they inherit follows; Collision events are not expanded again.
    void SetEvent(int32_t type, int32_t subtype, CEvent* event);
    // Enters an event read from the game data as the object's own (replacing and deleting an own
    // event under the same key), completing no map.
    void AddLoadedEvent(int32_t type, int32_t subtype, CEvent* event);
    // Enters an event running that code (the code is not owned; null removes the event).
    void SetEventCode(int32_t type, int32_t subtype, CCode* code);
    // The event under the key, the object's own or one it inherited (its owner names the object that
    // defined it); null when none. One lookup in the event map.
    CEvent* FindEvent(int32_t type, int32_t subtype) const;
    // Whether the event map has an entry for the key (with or without code).
    bool HasEvent(int32_t type, int32_t subtype) const;
    // Makes the event map the object's own events plus, for each key it lacks, the event of the
    // nearest ancestor that defines one; an own event is never replaced. Expanded Collision entries
    // are dropped (loading expands after every object has inherited).
    void InheritEvents();
    // InheritEvents for loading, when the parent's map is complete already (the parent inherited
    // first and nothing is expanded yet): the parent's map holds every ancestor's nearest event, so
    // one copy of the keys the object lacks gives the same map.
    void InheritFromParent();
    // Once per object (flag 0x40), its parent first: a Collision event with an object Y also serves
    // Y's descendants, unless the map already has an entry for a descendant (that entry then serves
    // the descendant's subtree); then the parent's Collision entries the object lacks are taken.
    void ExpandCollisionEvents();
    // Enters the event under (Collision, C) for each descendant C of `with` whose key the map lacks;
    // a descendant whose key is there is passed over with its subtree.
    void AddCollisionEventToDescendants(CEvent* event, CObject* with);
    // The entries the completion of event maps at load (InheritFromParent, ExpandCollisionEvents)
    // may add over all objects before it stops adding; loading counts from ResetEntryBudget and fails
    // when the budget ran out (a crafted file could ask for the square of its object count).
    static void ResetEntryBudget();
    static bool EntryBudgetExhausted();

    char* m_pName = nullptr; // owned; null when the record names none
    CObject* m_pParent = nullptr; // linked once every object is loaded; null when none exists
    IdHashMap<CObject*>* m_pChildren = nullptr; // the direct children by index

    CEventMap* m_pEvents = nullptr;    // own and inherited events (not owned); capacity 8 at first
    CEventMap* m_pOwnEvents = nullptr; // the events the object defined itself (owned)

    CObjectVertex* m_pVertices = nullptr; // owned; m_vertexCount points of the physics shape
    bool m_usesPhysics = false;
    bool m_sensor = false;
    bool m_awake = false;
    bool m_kinematic = false;
    int32_t m_physicsShape = 0; // 0 circle, 1 and 2 polygon
    int32_t m_collisionGroup = 0;
    float m_density = 0.0f;
    float m_restitution = 0.0f;
    float m_linearDamping = 0.0f;
    float m_angularDamping = 0.0f;
    float m_friction = 0.0f;
    int32_t m_vertexCount = 0;

    CObjectInstanceList m_instances;    // this object's instances
    CObjectInstanceList m_withChildren; // the instances of this object and of every descendant
    uint32_t m_flags = COBJECT_FLAGS_INITIAL;
    int32_t m_spriteIndex = -1;
    int32_t m_depth = 0;
    int32_t m_parentIndex = -1; // the parent's object index as the game data gives it
    int32_t m_maskIndex = -1;   // -1: the sprite is the mask
    int32_t m_index = -1;
};
