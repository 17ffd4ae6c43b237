/*
 * Keeps instances in a doubly linked list with pointers to both ends and a count. Append works at
 * the tail in constant time, while Remove searches from the head; both keep the end pointers right
 * when the list is empty or becomes empty.
 */
#include "Files/Instance/ObjectInstanceList.h"

#include "Platform/MemoryManager.h"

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
        // Freed only after both neighbours, or the end pointers, have been moved past it.
        QX_FREE(node);
        --m_count;
        return true;
    }
    return false;
}

void CObjectInstanceList::Clear() {
    while (m_pFirst != nullptr) {
        // Read before the node is freed.
        CObjectInstanceNode* next = m_pFirst->m_pNext;
        QX_FREE(m_pFirst);
        m_pFirst = next;
    }
    m_pLast = nullptr;
    m_count = 0;
}
