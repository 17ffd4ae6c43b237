#include "support/ValueFactory.h"

TestObject::TestObject(int32_t objectKind, int32_t generation) : m_object(0, VALUE_UNSET) {
    m_object.m_objectKind = objectKind;
    m_object.m_generation = generation;
}

RValue TestObject::Value() {
    RValue v;
    v.pObj = &m_object;
    v.flags = 0;
    v.kind = VALUE_OBJECT;
    return v;
}

TestArray::TestArray(int32_t generation) : m_record{&m_holder, nullptr, 0, 1, 0, 0} {
    m_holder.m_pArray = &m_record;
    m_holder.m_generation = generation;
}

RValue TestArray::Value() {
    RValue v;
    v.pArray = &m_record;
    v.flags = 0;
    v.kind = VALUE_ARRAY;
    return v;
}
