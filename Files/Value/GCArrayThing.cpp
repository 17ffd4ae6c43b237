#include "Files/Value/GCArrayThing.h"

#include "Files/Value/GC.h"

bool GCArrayThing::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    if (m_pArray != nullptr) {
        RValue* items = m_pArray->m_pItems;
        for (int32_t i = 0; i < m_pArray->m_length; ++i) GC_MarkRValue(&items[i], this);
    }
    return true;
}

void GCArrayThing::Clear(bool /*flag*/, GCReleaseList* releaseList) {
    FreeVariables(false, releaseList);
    if (m_pArray != nullptr) {
        RValue* items = m_pArray->m_pItems;
        for (int32_t i = 0; i < m_pArray->m_length; ++i) {
            RValue* element = &items[i];
            const int32_t kind = element->kind & KIND_MASK;
            if (releaseList != nullptr && (kind == VALUE_STRING || kind == VALUE_ARRAY)) {
                // Released by the main thread; the element lives in this holder's block, not in a
                // pooled variable slot.
                GCReleaseList_AddValue(releaseList, element, false);
            } else {
                RValue_Destroy(element);
                RValue_SetUndefined(element);
            }
        }
        m_pArray->m_length = 0;
    }
    if (releaseList == nullptr) {
        delete this;
        return;
    }
    // Deleted by the collector thread's next pass, once the main thread has released the values
    // that point into the element block.
    GCReleaseList_AddHolder(releaseList, this);
}
