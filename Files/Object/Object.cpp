/*
 * Keeps each object's instance lists and event maps in step with its place in the parent tree.
 * Events live in two maps: the own map holds what the object defined and must delete, while the
 * full map adds borrowed pointers to ancestors' events and is the one lookups use. At load, own
 * events go in first, then each object copies from its completed parent, then Collision events are
 * spread over descendants of the other object. A later change rebuilds the full maps of the object
 * and its descendants from the own maps.
 */
#include "Files/Object/Object.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Files/Object/CEvent.h"
#include "Files/Object/Object_Table.h"
#include "Files/Value/Code_String.h"
#include "Platform/MemoryManager.h"

namespace {
constexpr int32_t kChildrenCapacity = 4;
constexpr int32_t kEventCapacity = 8;

// Parent chains are checked for loops when the objects load. Parent indices lie below 100000, so no
// chain without a loop is longer; the bound keeps a walk finite for objects linked by hand too.
int32_t MaxParentSteps() {
    return 100000;
}
} // namespace

CObject::CObject()
    : m_pChildren(new IdHashMap<CObject*>(kChildrenCapacity)), m_pEvents(new CEventMap(kEventCapacity)),
      m_pOwnEvents(new CEventMap(kEventCapacity)) {}

CObject::CObject(int32_t index) : CObject() {
    m_index = index;
}

CObject::CObject(int32_t index, const char* name) : CObject(index) {
    SetName(name);
}

CObject::~CObject() {
    Free();
}

// The index stays as it is, as do the physics settings other than the vertices.
void CObject::Reset() {
    QxFree(m_pName);
    m_pName = nullptr;
    m_instances.Clear();
    m_withChildren.Clear();
    // Only the events the object defined are its own; the others' are theirs (and may be gone).
    if (m_pOwnEvents != nullptr) m_pOwnEvents->Drain([](CEventMap::Entry& e) { delete e.value; });
    if (m_pEvents != nullptr) m_pEvents->Clear();
    QX_FREE(m_pVertices);
    m_pVertices = nullptr;
    m_vertexCount = 0;
    m_flags = COBJECT_FLAGS_INITIAL;
    m_spriteIndex = -1;
    m_depth = 0;
    m_parentIndex = -1;
    m_maskIndex = -1;
    m_pParent = nullptr;
}

void CObject::Free() {
    Reset();
    delete m_pChildren;
    m_pChildren = nullptr;
    delete m_pEvents;
    m_pEvents = nullptr;
    delete m_pOwnEvents;
    m_pOwnEvents = nullptr;
}

void CObject::SetName(const char* name) {
    QxFree(m_pName);
    m_pName = name != nullptr && name[0] != '\0' ? QxStrDup(name) : nullptr;
}

void CObject::AddInstance(CInstance* instance) {
    m_instances.Append(instance);
    int32_t steps = MaxParentSteps();
    // The walk starts at the object itself. With parents 5 -> 2 -> 0, an instance of 5 enters the
    // with-children lists of 5, 2 and 0, but the own list of 5 alone.
    for (CObject* o = this; o != nullptr && steps-- > 0; o = o->m_pParent) o->m_withChildren.Append(instance);
}

bool CObject::RemoveInstance(CInstance* instance) {
    const bool own = m_instances.Remove(instance);
    int32_t steps = MaxParentSteps();
    // Follows the parent links as they are now, so a link changed since AddInstance would leave
    // the instance on a former ancestor's list.
    for (CObject* o = this; o != nullptr && steps-- > 0; o = o->m_pParent) o->m_withChildren.Remove(instance);
    return own;
}

bool CObject::IsDescendantOf(int32_t index) const {
    int32_t parent = m_parentIndex;
    for (int32_t steps = MaxParentSteps(); steps > 0; --steps) {
        // Compared before the lookup, so the index of a parent missing from the table still
        // matches. The walk uses stored indices and needs no linked m_pParent.
        if (parent == index) return true;
        const CObject* up = parent >= 0 ? Object_Get(parent) : nullptr;
        if (up == nullptr) return false;
        parent = up->m_parentIndex;
    }
    return false;
}

void CObject::MarkCollisionRelevant() {
    // A work list rather than recursion: a family may be as deep as there are objects.
    std::vector<CObject*> work{this};
    for (size_t k = 0, limit = size_t(MaxParentSteps()); !work.empty() && k < limit; ++k) {
        CObject* o = work.back();
        work.pop_back();
        // An object with either flag is passed over with its whole subtree, which also ends a loop
        // linked by hand.
        if ((o->m_flags & (COBJECT_FLAG_COLLISION_EVENTS | COBJECT_FLAG_COLLISION_QUERIED)) != 0) continue;
        o->m_flags |= COBJECT_FLAG_COLLISION_QUERIED;
        if (o->m_pChildren != nullptr)
            o->m_pChildren->ForEach([&](IdHashMap<CObject*>::Entry& e) { work.push_back(e.value); });
    }
}

void CObject::AddLoadedEvent(int32_t type, int32_t subtype, CEvent* event) {
    const uint64_t key = EventMap_Key(type, subtype);
    event->m_owner = m_index;
    // When two records share a key the later one wins. Both maps are overwritten below, so neither
    // keeps the deleted event; Alarm 3, for example, has the key (2 << 32) | 3.
    if (CEvent** own = m_pOwnEvents->Find(key); own != nullptr && *own != event) delete *own;
    EventMap_Insert(m_pOwnEvents, key, event);
    EventMap_Insert(m_pEvents, key, event);
}

void CObject::SetEvent(int32_t type, int32_t subtype, CEvent* event) {
    if (m_pOwnEvents == nullptr) return;
    const uint64_t key = EventMap_Key(type, subtype);
    CEvent** own = m_pOwnEvents->Find(key);
    // Setting the same event again must stop here, or the delete below would destroy the event
    // being entered.
    if (own != nullptr && *own == event) return;
    if (own != nullptr) {
        // From here until the rebuild below, the full maps of this object and its descendants may
        // still point to the deleted event, so nothing may look up events in between.
        delete *own;
        m_pOwnEvents->Remove(key);
    }
    if (event != nullptr) {
        event->m_owner = m_index;
        EventMap_Insert(m_pOwnEvents, key, event);
    }
    // This object's map and those of its descendants follow the change.
    std::vector<CObject*> work{this};
    for (size_t k = 0, limit = size_t(MaxParentSteps()); !work.empty() && k < limit; ++k) {
        CObject* o = work.back();
        work.pop_back();
        // The rebuild reads the ancestors' own maps, not their full ones, so the order in which
        // the family is visited does not matter.
        o->InheritEvents();
        if (o->m_pChildren != nullptr)
            o->m_pChildren->ForEach([&](IdHashMap<CObject*>::Entry& e) { work.push_back(e.value); });
    }
}

void CObject::SetEventCode(int32_t type, int32_t subtype, CCode* code) {
    CEvent* event = nullptr;
    if (code != nullptr) {
        event = new CEvent();
        event->SetCode(code);
    }
    // With null code the object's own entry goes, and an ancestor's event for the key, if there is
    // one, shows through again.
    SetEvent(type, subtype, event);
}

CEvent* CObject::FindEvent(int32_t type, int32_t subtype) const {
    if (m_pEvents == nullptr) return nullptr;
    CEvent* const* event = m_pEvents->Find(EventMap_Key(type, subtype));
    return event != nullptr ? *event : nullptr;
}

bool CObject::HasEvent(int32_t type, int32_t subtype) const {
    return m_pEvents != nullptr && m_pEvents->Contains(EventMap_Key(type, subtype));
}

namespace {
// Entries the completion of event maps may still add (see CObject::ResetEntryBudget).
constexpr int64_t kEntryBudget = int64_t(1) << 22;
// Above 0 there is room; 0 means full with nothing refused; -1 means an insertion was refused.
// Exactly 4194304 entries therefore pass, and the next one makes loading fail.
int64_t s_entriesLeft = kEntryBudget;

// Inserts unless the budget is spent.
void InsertCounted(CEventMap* map, uint64_t key, CEvent* event) {
    if (s_entriesLeft <= 0) {
        s_entriesLeft = -1;
        return;
    }
    // Callers test that the key is absent first, so each unit spent is a new entry.
    --s_entriesLeft;
    EventMap_Insert(map, key, event);
}

bool IsCollisionKey(uint64_t key) {
    return (key >> 32) == uint64_t(EVENT_TYPE_COLLISION);
}

// The object a Collision key's subtype names, or null.
CObject* CollisionOther(uint64_t key) {
    const int32_t subtype = int32_t(uint32_t(key));
    return subtype >= 0 ? Object_Get(subtype) : nullptr;
}
} // namespace

void CObject::ResetEntryBudget() {
    s_entriesLeft = kEntryBudget;
}

bool CObject::EntryBudgetExhausted() {
    return s_entriesLeft < 0;
}

void CObject::InheritEvents() {
    if (m_pEvents == nullptr) return;
    m_pEvents->Clear();
    // Own events go in first and ancestors follow from the nearest up. As a present key is never
    // overwritten, the closest definition wins: if parent and grandparent both define Step 0, the
    // parent's is taken.
    m_pOwnEvents->ForEach([&](CEventMap::Entry& e) { EventMap_Insert(m_pEvents, e.key, e.value); });
    int32_t steps = MaxParentSteps();
    for (CObject* a = m_pParent; a != nullptr && a != this && steps-- > 0; a = a->m_pParent) {
        if (a->m_pOwnEvents == nullptr) continue;
        a->m_pOwnEvents->ForEach([&](CEventMap::Entry& e) {
            if (!m_pEvents->Contains(e.key)) EventMap_Insert(m_pEvents, e.key, e.value);
        });
    }
}

void CObject::InheritFromParent() {
    if (m_pParent == nullptr || m_pParent->m_pEvents == nullptr || m_pEvents == nullptr) return;
    m_pParent->m_pEvents->ForEach([&](CEventMap::Entry& e) {
        // The object's own events are in the map already from AddLoadedEvent, so they take
        // precedence over the parent's.
        if (!m_pEvents->Contains(e.key)) InsertCounted(m_pEvents, e.key, e.value);
    });
}

void CObject::AddCollisionEventToDescendants(CEvent* event, CObject* with) {
    if (with == nullptr || with->m_pChildren == nullptr) return;
    // Depth first through a work list: a family may be as deep as there are objects.
    std::vector<CObject*> work;
    with->m_pChildren->ForEach([&](IdHashMap<CObject*>::Entry& e) { work.push_back(e.value); });
    // Work is taken from the back, so the list is reversed to visit the first child first.
    std::reverse(work.begin(), work.end());
    std::vector<CObject*> children;
    for (size_t k = 0, limit = size_t(MaxParentSteps()); !work.empty() && k < limit; ++k) {
        CObject* c = work.back();
        work.pop_back();
        const uint64_t key = EventMap_Key(EVENT_TYPE_COLLISION, c->m_index);
        // Leaves the loop before the children are pushed. Say `with` has children 11 and 12, and
        // 13 is a child of 11: if the map already has an entry for 11, only 12 is added here, and
        // 13 is left to the event for 11.
        if (m_pEvents->Contains(key)) continue;
        InsertCounted(m_pEvents, key, event);
        if (c->m_pChildren == nullptr) continue;
        children.clear();
        c->m_pChildren->ForEach([&](IdHashMap<CObject*>::Entry& e) { children.push_back(e.value); });
        work.insert(work.end(), children.rbegin(), children.rend());
    }
}

void CObject::ExpandCollisionEvents() {
    // The object and its ancestors not yet expanded, nearest first; expanded from the top down.
    std::vector<CObject*> chain;
    // Stops at the first expanded ancestor, because those above it were flagged in the same pass
    // or an earlier one.
    for (CObject* o = this; o != nullptr && (o->m_flags & COBJECT_FLAG_COLLISIONS_EXPANDED) == 0 &&
                            chain.size() < size_t(MaxParentSteps());
         o = o->m_pParent) {
        o->m_flags |= COBJECT_FLAG_COLLISIONS_EXPANDED; // also ends a loop linked by hand
        chain.push_back(o);
    }
    // Parents come first, so the parent's map already holds its expanded entries when the child
    // copies from it below.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        CObject* o = *it;
        if (o->m_pEvents == nullptr) continue;
        // The pairs are noted before anything is inserted.
        std::vector<std::pair<CEvent*, CObject*>> pairs;
        // Only entries present before the expansion are noted; inserting during this walk would
        // change the map being walked.
        o->m_pEvents->ForEach([&](CEventMap::Entry& e) {
            if (!IsCollisionKey(e.key)) return;
            CObject* with = CollisionOther(e.key);
            if (with != nullptr && with->m_pChildren != nullptr && with->m_pChildren->Count() > 0)
                pairs.emplace_back(e.value, with);
        });
        for (const auto& [event, with] : pairs) o->AddCollisionEventToDescendants(event, with);
        CObject* parent = o->m_pParent;
        if (parent == nullptr || parent->m_pEvents == nullptr) continue;
        // Comes after the object's own expansion, so an entry it has just gained is kept over the
        // parent's for the same key.
        parent->m_pEvents->ForEach([&](CEventMap::Entry& e) {
            if (IsCollisionKey(e.key) && CollisionOther(e.key) != nullptr && !o->m_pEvents->Contains(e.key))
                InsertCounted(o->m_pEvents, e.key, e.value);
        });
    }
}
