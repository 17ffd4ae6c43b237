/*
 * Ties a function object's lifetime to the collector: construction enters it in the object table,
 * marking reaches the values it holds, and Free or Clear empties and deletes it.
 */
#include "Files/Value/CScriptRef.h"

#include "Files/Value/GC.h"
#include "Files/Value/JS_Object.h"

CScriptRef::CScriptRef(uint32_t slotCount, int32_t defaultSlotKind)
    : QxObjectBase(slotCount, defaultSlotKind) {
    RValue_SetUndefined(&m_capturedScope);
    RValue_SetUndefined(&m_boundSelf);
    m_objectKind = OBJECT_KIND_METHOD;
    m_pPrototype = ScriptMethod_GetPrototype();
    m_tableIndex = ObjectTable_Add(&g_ObjectTable, this);
    m_generation = GC_GetAllocGeneration();
    // Needs the table index assigned above, so registration comes first.
    if (g_GCActive) GCGeneration_ExtendIndexRange(m_generation, m_tableIndex);
}

CScriptRef::~CScriptRef() {
    RValue_Destroy(&m_capturedScope);
    RValue_Destroy(&m_boundSelf);
    RValue_SetUndefined(&m_capturedScope);
    RValue_SetUndefined(&m_boundSelf);
}

bool CScriptRef::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    // When the base returns false, the three fields below are not traversed.
    if (!QxObjectBase::Mark(liveBitmap, bitmapBits, root)) return false;
    GC_MarkRValue(&m_capturedScope, this);
    GC_MarkRValue(&m_boundSelf, this);
    GC_MarkObject(m_pConstructedPrototype, false);
    return true;
}

void CScriptRef::Free(bool /*flag*/) {
    // Done while the object still exists, so no weak reference keeps pointing at deleted memory.
    ReleaseWeakRefs();
    FreeVariables(false, nullptr);
    delete this;
}

void CScriptRef::Clear(bool /*flag*/, GCReleaseList* releaseList) {
    FreeVariables(false, releaseList);
    delete this;
}
