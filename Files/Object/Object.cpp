#include "Files/Object/Object.h"

#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_String.h"
#include "Files/Object/CEvent.h"
#include "Platform/MemoryManager.h"

namespace {
// Parent chains are short; one this long has looped (damaged game data).
constexpr int32_t kMaxParentSteps = 100000;
} // namespace

CObject::CObject(int32_t index, const char* name) : m_pName(QxStrDup(name)), m_index(index) {}

CObject::~CObject() {
    while (m_pInstances != nullptr) {
        CObjectInstanceNode* next = m_pInstances->m_pNext;
        QX_FREE(m_pInstances);
        m_pInstances = next;
    }
    for (EventEntry& e : m_events) delete e.event;
    QxFree(m_pName);
}

void CObject::AddInstance(CInstance* instance) {
    auto* node = static_cast<CObjectInstanceNode*>(QX_MALLOC(sizeof(CObjectInstanceNode)));
    node->m_pNext = nullptr;
    node->m_pInstance = instance;
    CObjectInstanceNode** link = &m_pInstances;
    while (*link != nullptr) link = &(*link)->m_pNext;
    *link = node;
}

bool CObject::RemoveInstance(CInstance* instance) {
    for (CObjectInstanceNode** link = &m_pInstances; *link != nullptr; link = &(*link)->m_pNext) {
        if ((*link)->m_pInstance != instance) continue;
        CObjectInstanceNode* node = *link;
        *link = node->m_pNext;
        QX_FREE(node);
        return true;
    }
    return false;
}

bool CObject::IsOrInheritsFrom(int32_t index) const {
    int32_t steps = kMaxParentSteps;
    for (const CObject* o = this; o != nullptr && steps-- > 0; o = o->m_pParent)
        if (o->m_index == index) return true;
    return false;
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
    int32_t steps = 0;
    for (const CObject* o = this; o != nullptr && steps < kMaxParentSteps; o = o->m_pParent, ++steps) {
        for (const EventEntry& e : o->m_events) {
            if (e.type == type && e.subtype == subtype) return e.event;
        }
    }
    return nullptr;
}
