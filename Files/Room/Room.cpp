#include "Files/Room/Room.h"

#include "Files/Instance/Instance.h"

CRoom* g_CurrentRoom = nullptr;

void CRoom::AddActiveInstance(CInstance* instance) {
    instance->m_pRoomNext = nullptr;
    instance->m_pRoomPrev = m_pActiveLast;
    if (m_pActiveLast != nullptr)
        m_pActiveLast->m_pRoomNext = instance;
    else
        m_pActiveFirst = instance;
    m_pActiveLast = instance;
    ++m_instanceCount;
}

void CRoom::RemoveActiveInstance(CInstance* instance) {
    bool linked = instance->m_pRoomPrev != nullptr || m_pActiveFirst == instance;
    if (!linked) return;
    if (instance->m_pRoomPrev != nullptr)
        instance->m_pRoomPrev->m_pRoomNext = instance->m_pRoomNext;
    else
        m_pActiveFirst = instance->m_pRoomNext;
    if (instance->m_pRoomNext != nullptr)
        instance->m_pRoomNext->m_pRoomPrev = instance->m_pRoomPrev;
    else
        m_pActiveLast = instance->m_pRoomPrev;
    instance->m_pRoomNext = nullptr;
    instance->m_pRoomPrev = nullptr;
    --m_instanceCount;
}
