// The lists of instances an object keeps (its own instances, and those of it and its descendants),
// with their nodes; the instance iterator walks them below the object table. Main thread only.
#pragma once

#include <cstdint>

class CInstance;

struct CObjectInstanceNode {
    CObjectInstanceNode* m_pNext;
    CObjectInstanceNode* m_pPrev;
    CInstance* m_pInstance;
};

// Instances in the order they were added; nodes come from the memory manager.
struct CObjectInstanceList {
    CObjectInstanceNode* m_pFirst = nullptr;
    CObjectInstanceNode* m_pLast = nullptr;
    int32_t m_count = 0;

    void Append(CInstance* instance);
    // Unlinks the first node holding the instance; false when none does.
    bool Remove(CInstance* instance);
    // Frees every node (the instances are untouched).
    void Clear();
};
