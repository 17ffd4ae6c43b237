/*
 * Empties the free lists from the front, moving each head past the objects deleted, so a list cut
 * short is still a valid list.
 */
#include "Files/Value/ObjectPool_Trim.h"

#include "Files/Value/QxObjectBase.h"
#include "Platform/Timing.h"

namespace {
constexpr int32_t kObjectsPerClockRead = 8;
}

int64_t ObjectPool_Trim(int64_t budgetMicros) {
    const int64_t start = Timing_NowMicros();
    int32_t deleted = 0;
    for (QxObjectBase*& head : g_ObjectFreeLists) {
        QxObjectBase* object = head;
        bool outOfTime = false;
        while (object != nullptr) {
            QxObjectBase* next = object->m_pNext;
            delete object;
            object = next;
            // The count runs on across lists, so several short lists together still reach a clock
            // read.
            if (++deleted % kObjectsPerClockRead == 0 && Timing_NowMicros() - start > budgetMicros) {
                outOfTime = true;
                break;
            }
        }
        // The survivor's back link would otherwise point at a deleted object.
        if (object != nullptr) object->m_pPrev = nullptr;
        head = object;
        if (outOfTime) break;
    }
    const int64_t left = start + budgetMicros - Timing_NowMicros();
    return left > 0 ? left : 0;
}
