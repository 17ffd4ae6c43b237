// The script-visible weak reference ("WeakRef" with the member "ref"): points at an object without
// keeping it alive. The target keeps the reverse link in its weak-reference list and clears this one
// when it is freed; a weak reference freed first takes itself off its target's list.
//
// Making one (weak_ref_create and the debugger's references follow this order): new CWeakRef, then
// SetTarget(target), then target->AddWeakRef(weak reference).
#pragma once

#include "Files/Value/Array.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

class CWeakRef : public QxObjectBase {
public:
    // Target null; registered with the allocation generation; a struct of class "WeakRef" whose
    // member "ref" reads the target.
    CWeakRef();
    // Off the old target's list when the target changes; the new target's list is the caller's
    // (QxObjectBase::AddWeakRef).
    void SetTarget(QxObjectBase* target);
    // Off the target's list (target null), then the base: clears every weak reference to this one.
    void ReleaseWeakRefs() override;
    // Never pooled: both end by deleting the object.
    void Free(bool flag) override;
    void Clear(bool flag, GCReleaseList* releaseList) override;

    QxObjectBase* m_pTarget = nullptr; // null once the target has been freed
};

// Makes the weak reference held in value a struct of class "WeakRef" with the read-only member "ref".
void CWeakRef_InitStruct(RValue* value);
// The getter of "ref": the target as an object value, undefined once it is gone; reading it with an
// index raises "trying to index a property which is not an array".
RValue& CWeakRef_GetRef(CInstance* self, CInstance* other, RValue& result, int32_t argc, RValue** args);
