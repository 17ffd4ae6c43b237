// Objects and arrays for value tests, until the object runtime allocates them.
#pragma once

#include <cstdint>

#include "Files/Code/Array.h"
#include "Files/Code/RValue.h"
#include "Files/Instance/GCArrayThing.h"
#include "Files/Instance/QxObjectBase.h"

// An object of the given object kind and collector generation.
class TestObject {
public:
    explicit TestObject(int32_t objectKind = OBJECT_KIND_PLAIN, int32_t generation = 0);
    QxObjectBase* Get() { return &m_object; }
    // An object value (kind 6) holding it.
    RValue Value();

private:
    QxObjectBase m_object;
};

// An array record with its collector holder; the sharing count starts at 1, the copy owner at 0.
class TestArray {
public:
    explicit TestArray(int32_t generation = 0);
    RValueArray* Get() { return &m_record; }
    GCArrayThing* Holder() { return &m_holder; }
    // An array value (kind 2) holding it (no reference taken).
    RValue Value();

private:
    GCArrayThing m_holder;
    RValueArray m_record;
};
