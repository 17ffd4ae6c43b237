// The collector's object for an array: every RValueArray record is owned by one, which the collector
// traces and which frees the record with its elements when the array is unreachable.
#pragma once

#include "Files/Code/Array.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/QxObjectBase.h"

class GCArrayThing : public QxObjectBase {
public:
    // A zero-filled record (its owner set to this holder), registered in the object table with the
    // allocation generation.
    GCArrayThing();
    // Releases every element, frees the element array and the record.
    ~GCArrayThing() override;
    // Variables, then the holder itself (holders are never pooled).
    void Free(bool flag) override;

    RValueArray* m_pArray = nullptr;
};
