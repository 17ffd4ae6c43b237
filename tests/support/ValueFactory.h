// Registered objects and arrays for value tests, given back when the test is done.
#pragma once

#include <cstdint>

#include "Files/Value/Array.h"
#include "Files/Value/GCArrayThing.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"

// An object of the given object kind and collector generation, made by QxObjectBase_Alloc and freed
// the way the collector frees it.
class TestObject {
public:
    explicit TestObject(int32_t objectKind = OBJECT_KIND_PLAIN, int32_t generation = 0);
    ~TestObject();
    TestObject(const TestObject&) = delete;
    TestObject& operator=(const TestObject&) = delete;

    QxObjectBase* Get() { return m_object; }
    // An object value (kind 6) holding it.
    RValue Value();

private:
    QxObjectBase* m_object;
};

// An array made by Array_Create with sharing count 1 (whatever the copy-on-write setting) and copy
// owner 0, freed with its holder the way the collector frees it.
class TestArray {
public:
    explicit TestArray(int32_t generation = 0);
    ~TestArray();
    TestArray(const TestArray&) = delete;
    TestArray& operator=(const TestArray&) = delete;

    RValueArray* Get() { return m_record; }
    GCArrayThing* Holder() { return m_record->m_pOwner; }
    // An array value (kind 2) holding it (no reference taken).
    RValue Value();

private:
    RValueArray* m_record;
};
