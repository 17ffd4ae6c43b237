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

void DepthChangeList_Remove(const CInstance* instance) {
    DepthChangeList& list = g_DepthChangeList;
    for (int32_t i = 0; i < list.m_count; ++i) {
        if (list.m_pItems[i] != instance) continue;
        for (int32_t k = i + 1; k < list.m_count; ++k) list.m_pItems[k - 1] = list.m_pItems[k];
        --list.m_count;
        return;
    }
}

void DepthChangeList_Free() {
    QX_FREE(g_DepthChangeList.m_pItems);
    g_DepthChangeList = DepthChangeList{nullptr, 0, 0};
}
