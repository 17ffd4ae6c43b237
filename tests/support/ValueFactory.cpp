/*
 * Ties the life of pooled objects and arrays to a C++ scope. The constructors allocate and set the
 * generation, and the destructors give the object back. Value() only wraps the bare pointer, so
 * its result must not be used after the holder is gone.
 */
#include "support/ValueFactory.h"

TestObject::TestObject(int32_t objectKind, int32_t generation)
    : m_object(QxObjectBase_Alloc(0, VALUE_UNSET, objectKind, false)) {
    m_object->m_generation = generation;
}

TestObject::~TestObject() {
    QxObjectBase::FreeToPool(m_object, false);
}

RValue TestObject::Value() {
    RValue v;
    v.pObj = m_object;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

TestArray::TestArray(int32_t generation) : m_record(Array_Create()) {
    // Held by one value whatever the copy-on-write setting, so tests see counts move either way.
    m_record->m_refCount.store(1);
    m_record->m_pOwner->m_generation = generation;
}

TestArray::~TestArray() {
    QxObjectBase::FreeToPool(m_record->m_pOwner, false);
}

RValue TestArray::Value() {
    RValue v;
    v.pArray = m_record;
    v.flags = 0;
    v.kind = VALUE_ARRAY;
    return v;
}
