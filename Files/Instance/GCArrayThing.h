// The collector's object for an array: every RValueArray record is owned by one, which the collector
// traces and which frees the record with its elements when the array is unreachable.
#pragma once

#include "Files/Code/RValue.h"
#include "Files/Instance/QxObjectBase.h"

class GCArrayThing : public QxObjectBase {
public:
    GCArrayThing() : QxObjectBase(0, VALUE_UNSET) { m_objectKind = OBJECT_KIND_ARRAY; }

    RValueArray* m_pArray = nullptr;
};
