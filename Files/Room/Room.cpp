#include "Files/Room/Room.h"

#include "Files/Base/Console.h"
#include "Files/Code/Code_String.h"
#include "Files/Instance/Instance.h"
#include "Files/Physics/Physics_Main.h"
#include "Platform/MemoryManager.h"
#include "Platform/cArray.h"

CRoom* g_CurrentRoom = nullptr;
int32_t g_ViewCurrent = 0;
DepthChangeList g_DepthChangeList = {nullptr, 0, 0};

CRoom::CRoom()
    : m_pLayerMap(new LayerIdMap()), m_pElementMap(new ElementIdMap()),
      m_pInstanceElementMap(new InstanceElementIdMap()) {}

CRoom::~CRoom() {
    ClearLayers();
    delete m_pLayerMap;
    delete m_pElementMap;
    delete m_pInstanceElementMap;
    QxFree(m_pCaption);
    delete m_pPhysicsWorld;
}

void CRoom::SetCaption(const char* caption) {
    char* copy = caption != nullptr ? QxStrDup(caption) : nullptr;
    QxFree(m_pCaption);
    m_pCaption = copy;
}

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

bool DepthChangeList_Contains(const CInstance* instance) {
    for (int32_t i = 0; i < g_DepthChangeList.m_count; ++i) {
        if (g_DepthChangeList.m_pItems[i] == instance) return true;
    }
    return false;
}

void DepthChangeList_Add(CInstance* instance) {
    if (DepthChangeList_Contains(instance)) return;
    DepthChangeList& list = g_DepthChangeList;
    cArray_Push(list.m_pItems, list.m_count, list.m_capacity, instance, 32);
}

void DepthChangeList_Free() {
    QX_FREE(g_DepthChangeList.m_pItems);
    g_DepthChangeList = DepthChangeList{nullptr, 0, 0};
}
