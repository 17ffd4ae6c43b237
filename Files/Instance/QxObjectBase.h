// The base of every object that script code can hold and the collector manages: structs, instances,
// function objects, weak references, the collector's own containers and array holders.
//
// Only the part of the record that values and the collector's bookkeeping read is here so far; the
// slot storage, variable map, property hooks and the virtual operations come with the object runtime.
#pragma once

#include <cstdint>

struct RValue;

// Object kinds as the runtime assigns them.
enum QxObjectKind : int32_t {
    OBJECT_KIND_PLAIN = 0,     // plain objects and structs
    OBJECT_KIND_INSTANCE = 1,  // CInstance
    OBJECT_KIND_ACCESSOR = 2,  // a getter and a setter in two slots
    OBJECT_KIND_METHOD = 3,    // function objects, printed as "method"
    OBJECT_KIND_PROPERTY = 4,  // native property objects of class "Property"
    OBJECT_KIND_ARRAY = 5,     // GCArrayThing
    OBJECT_KIND_WEAKREF = 6,   // CWeakRef
    OBJECT_KIND_CONTAINER = 7, // GCObjectContainer
    OBJECT_KIND_PROTOTYPE = 29,
};

// Object flags.
constexpr uint32_t OBJECT_FLAG_STRUCT = 1;
constexpr uint32_t OBJECT_FLAG_DISPOSED = 2;
constexpr uint32_t OBJECT_FLAG_CONSTRUCTOR = 4;
constexpr uint32_t OBJECT_FLAG_MARK_QUEUED = 0x10;
constexpr uint32_t OBJECT_FLAG_REMEMBERED = 0x20;

class QxObjectBase {
public:
    QxObjectBase(uint32_t slotCount, int32_t defaultSlotKind)
        : m_numSlots(slotCount), m_capacity(slotCount), m_defaultSlotKind(defaultSlotKind) {}
    virtual ~QxObjectBase() = default;

    QxObjectBase(const QxObjectBase&) = delete;
    QxObjectBase& operator=(const QxObjectBase&) = delete;

    RValue* m_pSlots = nullptr; // fixed slot array (instances), null for objects with a variable map
    QxObjectBase* m_pNext = nullptr;
    QxObjectBase* m_pPrev = nullptr;
    QxObjectBase* m_pPrototype = nullptr;
    const char* m_pClassName = nullptr;
    uint32_t m_numSlots = 0;
    uint32_t m_flags = OBJECT_FLAG_STRUCT;
    uint32_t m_capacity = 0;
    uint32_t m_markSerial = 0;
    int32_t m_generation = 0; // collector generation, 0 to 4
    uint32_t m_creationSerial = 0;
    int32_t m_tableIndex = -1; // object-table index, -1 while not registered
    int32_t m_objectKind = OBJECT_KIND_PLAIN;
    int32_t m_defaultSlotKind = 0;
};
