/*
 * Registers, stamps and deletes the sequence subsystem's objects and gives its property accessors
 * their small value helpers. A new object and every MarkChanged draw from one shared counter,
 * while a stamp query refreshes derived data only when that counter has moved past the object's
 * last check. The index helper that refuses an index raises the script error itself, so its caller
 * only has to return.
 */
#include "Files/Sequence/Sequence_Object.h"

#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Files/Code/Code_Main.h"
#include "Files/Value/GC.h"

int64_t SequenceChangeCounter = 1;

CSequenceBaseClass::CSequenceBaseClass() : QxObjectBase(0, VALUE_UNSET) {
    m_tableIndex = ObjectTable_Add(&g_ObjectTable, this);
    if (g_GCActive) {
        m_generation = GC_GetAllocGeneration();
        GCGeneration_ExtendIndexRange(m_generation, m_tableIndex);
    }
    m_version = m_checkStamp = SequenceChangeCounter++;
    m_objectKind = OBJECT_KIND_PLAIN;
}

void CSequenceBaseClass::Free(bool /*flag*/) {
    FreeVariables(false, nullptr);
    delete this;
}

void CSequenceBaseClass::Clear(bool /*flag*/, GCReleaseList* releaseList) {
    FreeVariables(false, releaseList);
    delete this;
}

bool CSequenceBaseClass::IsChangedSince(int64_t stamp) {
    if (m_checkStamp < SequenceChangeCounter) {
        Refresh();
        // The counter is read again after Refresh: if Refresh itself moves it from 7 to 8, the
        // check stamp becomes 8 and the next query does not refresh once more.
        m_checkStamp = SequenceChangeCounter;
    }
    return stamp < m_version;
}

int64_t CSequenceBaseClass::MarkChanged() {
    m_version = SequenceChangeCounter++;
    return m_version;
}

int32_t SequenceProperty_Index(const RValue* index) {
    return index != nullptr ? RValue_ToInt32(index) : ARRAY_INDEX_NONE;
}

bool SequenceProperty_RefuseIndex(const RValue* index) {
    if (SequenceProperty_Index(index) == ARRAY_INDEX_NONE) return false;
    QxError("trying to index a property which is not an array");
    return true;
}

void SequenceProperty_SetObject(RValue& result, QxObjectBase* object) {
    RValue_Destroy(&result);
    if (object == nullptr) {
        RValue_SetUndefined(&result);
        return;
    }
    result.pObj = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

QxObjectBase* SequenceProperty_Object(const RValue* value) {
    if (value == nullptr || RValue_Kind(value) != VALUE_OBJECT) return nullptr;
    return value->pObj;
}
