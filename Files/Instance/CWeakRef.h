// The script-visible weak reference ("WeakRef"): points at an object without keeping it alive. The
// target keeps the reverse link in its weak-reference list and clears this one when it is freed.
#pragma once

#include "Files/Code/RValue.h"
#include "Files/Instance/QxObjectBase.h"

class CWeakRef : public QxObjectBase {
public:
    CWeakRef() : QxObjectBase(0, VALUE_UNSET) { m_objectKind = OBJECT_KIND_WEAKREF; }

    QxObjectBase* m_pTarget = nullptr; // null once the target has been freed
};
