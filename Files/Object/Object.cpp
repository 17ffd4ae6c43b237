#include "Files/Object/Object.h"

#include "Files/Code/Code_String.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object_Table.h"
#include "Platform/MemoryManager.h"

namespace {
constexpr int32_t kChildrenCapacity = 4;

// Parent chains are checked for loops when the objects load. Parent indices lie below 100000, so no
// chain without a loop is longer; the bound keeps a walk finite for objects linked by hand too.
int32_t MaxParentSteps() {
    return 100000;
}
} // namespace

void CObjectInstanceList::Append(CInstance* instance) {
    auto* node = static_cast<CObjectInstanceNode*>(QX_MALLOC(sizeof(CObjectInstanceNode)));
    node->m_pNext = nullptr;
    node->m_pPrev = m_pLast;
    node->m_pInstance = instance;
    if (m_pLast != nullptr)
        m_pLast->m_pNext = node;
    else
        m_pFirst = node;
    m_pLast = node;
    ++m_count;
}

bool CObjectInstanceList::Remove(CInstance* instance) {
    for (CObjectInstanceNode* node = m_pFirst; node != nullptr; node = node->m_pNext) {
        if (node->m_pInstance != instance) continue;
        if (node->m_pPrev != nullptr)
            node->m_pPrev->m_pNext = node->m_pNext;
        else
            m_pFirst = node->m_pNext;
        if (node->m_pNext != nullptr)
            node->m_pNext->m_pPrev = node->m_pPrev;
        else
            m_pLast = node->m_pPrev;
        QX_FREE(node);
        --m_count;
        return true;
    }
    return false;
}

void CObjectInstanceList::Clear() {
    while (m_pFirst != nullptr) {
        CObjectInstanceNode* next = m_pFirst->m_pNext;
        QX_FREE(m_pFirst);
        m_pFirst = next;
    }
    m_pLast = nullptr;
    m_count = 0;
}

CObject::CObject() : m_pChildren(new IdHashMap<CObject*>(kChildrenCapacity)) {}

CObject::CObject(int32_t index) : CObject() {
    m_index = index;
}

CObject::CObject(int32_t index, const char* name) : CObject(index) {
    SetName(name);
}

CObject::~CObject() {
    Free();
}

void CObject::Reset() {
    QxFree(m_pName);
    m_pName = nullptr;
    m_instances.Clear();
    m_withChildren.Clear();
    for (EventEntry& e : m_events) delete e.event;
    m_events.clear();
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
    std::vector<EventEntry>().swap(m_events);
}

void CObject::SetName(const char* name) {
    QxFree(m_pName);
    m_pName = name != nullptr && name[0] != '\0' ? QxStrDup(name) : nullptr;
}

void CObject::AddInstance(CInstance* instance) {
    m_instances.Append(instance);
    int32_t steps = MaxParentSteps();
    for (CObject* o = this; o != nullptr && steps-- > 0; o = o->m_pParent) o->m_withChildren.Append(instance);
}

bool CObject::RemoveInstance(CInstance* instance) {
    const bool own = m_instances.Remove(instance);
    int32_t steps = MaxParentSteps();
    for (CObject* o = this; o != nullptr && steps-- > 0; o = o->m_pParent) o->m_withChildren.Remove(instance);
    return own;
}

bool CObject::IsDescendantOf(int32_t index) const {
    int32_t parent = m_parentIndex;
    for (int32_t steps = MaxParentSteps(); steps > 0; --steps) {
        if (parent == index) return true;
        const CObject* up = parent >= 0 ? Object_Get(parent) : nullptr;
        if (up == nullptr) return false;
        parent = up->m_parentIndex;
    }
    return false;
}

void CObject::MarkCollisionRelevant() {
    if ((m_flags & (COBJECT_FLAG_COLLISION_EVENTS | COBJECT_FLAG_COLLISION_QUERIED)) != 0) return;
    m_flags |= COBJECT_FLAG_COLLISION_QUERIED;
    if (m_pChildren == nullptr) return;
    m_pChildren->ForEach([](IdHashMap<CObject*>::Entry& e) { e.value->MarkCollisionRelevant(); });
}

void CObject::SetEvent(int32_t type, int32_t subtype, CEvent* event) {
    if (event != nullptr) event->m_owner = m_index;
    for (auto it = m_events.begin(); it != m_events.end(); ++it) {
        if (it->type != type || it->subtype != subtype) continue;
        if (it->event == event) return;
        delete it->event;
        if (event == nullptr)
            m_events.erase(it);
        else
            it->event = event;
        return;
    }
    if (event != nullptr) m_events.push_back(EventEntry{type, subtype, event});
}

void CObject::SetEventCode(int32_t type, int32_t subtype, CCode* code) {
    CEvent* event = nullptr;
    if (code != nullptr) {
        event = new CEvent();
        event->SetCode(code);
    }
    SetEvent(type, subtype, event);
}

CEvent* CObject::FindEvent(int32_t type, int32_t subtype) const {
    int32_t steps = MaxParentSteps();
    for (const CObject* o = this; o != nullptr && steps-- > 0; o = o->m_pParent) {
        for (const EventEntry& e : o->m_events) {
            if (e.type == type && e.subtype == subtype) return e.event;
        }
    }
    return nullptr;
}
