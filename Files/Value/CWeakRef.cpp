#include "Files/Value/CWeakRef.h"

#include "Files/Value/Error.h"
#include "Files/Value/GC.h"

namespace {
// Takes the weak reference off the target's list: the last entry takes its place.
void RemoveFromList(QxObjectBase* target, const CWeakRef* weak) {
    for (uint32_t i = 0; i < target->m_numWeakRefs; ++i) {
        if (target->m_pWeakRefs[i] != weak) continue;
        target->m_pWeakRefs[i] = target->m_pWeakRefs[target->m_numWeakRefs - 1];
        --target->m_numWeakRefs;
        return;
    }
}
} // namespace

CWeakRef::CWeakRef() : QxObjectBase(0, VALUE_UNSET) {
    m_tableIndex = ObjectTable_Add(&g_ObjectTable, this);
    m_generation = GC_GetAllocGeneration();
    if (g_GCActive) GCGeneration_ExtendIndexRange(m_generation, m_tableIndex);
    m_objectKind = OBJECT_KIND_WEAKREF;
    RValue self;
    self.pObj = this;
    self.flags = 0;
    self.kind = VALUE_OBJECT;
    CWeakRef_InitStruct(&self);
}

void CWeakRef::SetTarget(QxObjectBase* target) {
    if (m_pTarget != nullptr && m_pTarget != target) RemoveFromList(m_pTarget, this);
    m_pTarget = target;
}

void CWeakRef::ReleaseWeakRefs() {
    if (m_pTarget != nullptr) {
        RemoveFromList(m_pTarget, this);
        m_pTarget = nullptr;
    }
    QxObjectBase::ReleaseWeakRefs();
}

void CWeakRef::Free(bool /*flag*/) {
    ReleaseWeakRefs();
    FreeVariables(false, nullptr);
    delete this;
}

void CWeakRef::Clear(bool /*flag*/, GCReleaseList* releaseList) {
    FreeVariables(false, releaseList);
    delete this;
}

void CWeakRef_InitStruct(RValue* value) {
    QxStruct_Init(value);
    QxObjectBase* weak = value->pObj;
    weak->m_pClassName = "WeakRef";
    // AddObject applies the write barrier (weak reference, property object).
    weak->AddObject("ref", Property_Create(weak, CWeakRef_GetRef, nullptr), 0);
}

namespace {
// The element index a property read passes (an int64; the whole value when none is given).
int64_t RequestedIndex(int32_t argc, RValue** args) {
    if (argc < 1 || args == nullptr || args[0] == nullptr) return ARRAY_INDEX_NONE;
    const RValue* a = args[0];
    switch (a->kind & KIND_MASK) {
    case VALUE_INT64:
        return a->v64;
    case VALUE_INT32:
        return a->v32;
    case VALUE_REAL:
    case VALUE_BOOL:
        return int64_t(a->val);
    default:
        return ARRAY_INDEX_NONE;
    }
}
} // namespace

RValue& CWeakRef_GetRef(CInstance* self, CInstance* /*other*/, RValue& result, int32_t argc, RValue** args) {
    if (RequestedIndex(argc, args) != ARRAY_INDEX_NONE) {
        QxError("trying to index a property which is not an array");
        return result;
    }
    // Property routines receive their owner as self; the owner of "ref" is the weak reference.
    const auto* weak = reinterpret_cast<const CWeakRef*>(self);
    if (weak != nullptr && weak->m_pTarget != nullptr) {
        result.pObj = weak->m_pTarget;
        result.flags = 0;
        result.kind = VALUE_OBJECT;
    } else {
        RValue_SetUndefined(&result);
    }
    return result;
}
