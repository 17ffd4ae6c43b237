// The script value: every value that script code, the virtual machine, compiled game code, builtins
// and native extensions exchange is one 16-byte RValue (payload, flags, kind word).
//
// Strings are reference-counted RefString records; arrays are RValueArray records shared by count
// (copy-on-write) and freed by the collector; objects belong to the collector. Everything else is
// copied bit for bit. Kind tests are single bit tests on constants so that copies stay cheap.
#pragma once

#include <atomic>
#include <cstdint>

class QxObjectBase;
struct RValueArray;
struct RefString;

// The kind is the low 24 bits of the kind word; the bits above carry marks (data-structure nesting).
enum RValueKind : int32_t {
    VALUE_REAL = 0,
    VALUE_STRING = 1,
    VALUE_ARRAY = 2,
    VALUE_PTR = 3,
    VALUE_VEC3 = 4,
    VALUE_UNDEFINED = 5,
    VALUE_OBJECT = 6,
    VALUE_INT32 = 7,
    VALUE_VEC4 = 8,
    VALUE_VEC44 = 9,
    VALUE_INT64 = 10,
    VALUE_ACCESSOR = 11,
    VALUE_NULL = 12,
    VALUE_BOOL = 13,
    VALUE_ITERATOR = 14,
    VALUE_REF = 15,
    VALUE_UNSET = 0xFFFFFF, // a local never assigned, a slot emptied by the collector
};

constexpr int32_t KIND_MASK = 0xFFFFFF;

// Bit (kind word & 31) of these constants: kinds that hold a reference (string, array, object), and
// kinds whose overwrite with undefined is reported to the collector (array, object, accessor).
constexpr uint32_t KIND_BITS_REFERENCE = 0x46;
constexpr uint32_t KIND_BITS_OBJECT_LIKE = 0x844;

// Property attributes of a member slot (flags word), and the owning-pointer mark of a ptr value.
constexpr int32_t RVALUE_FLAG_ENUMERABLE = 1;
constexpr int32_t RVALUE_FLAG_CONFIGURABLE = 2;
constexpr int32_t RVALUE_FLAG_WRITABLE = 4;
constexpr int32_t RVALUE_FLAG_OWNED = 8; // kind ptr only: releasing the value releases the object

struct RValue {
    union {
        double val;  // real, bool (0.0 or 1.0)
        int32_t v32; // int32: low 4 bytes, the upper 4 are not defined
        int64_t v64; // int64, ref (index low, type id high)
        void* ptr;   // ptr
        RefString* pRefString;
        RValueArray* pArray;
        QxObjectBase* pObj; // object, accessor
    };
    int32_t flags;
    int32_t kind;
};
static_assert(sizeof(RValue) == 16, "RValue is exactly 16 bytes");
static_assert(alignof(RValue) == 8);

inline int32_t RValue_Kind(const RValue* v) {
    return v->kind & KIND_MASK;
}
inline bool Kind_IsReference(int32_t kindWord) {
    return ((KIND_BITS_REFERENCE >> (kindWord & 31)) & 1) != 0;
}
inline bool Kind_IsObjectLike(int32_t kindWord) {
    return ((KIND_BITS_OBJECT_LIKE >> (kindWord & 31)) & 1) != 0;
}

// Small constructors for values of plain kinds (the previous contents are not released).
inline void RValue_SetReal(RValue* v, double d) {
    v->val = d;
    v->flags = 0;
    v->kind = VALUE_REAL;
}
inline void RValue_SetInt32(RValue* v, int32_t i) {
    v->v64 = 0;
    v->v32 = i;
    v->flags = 0;
    v->kind = VALUE_INT32;
}
inline void RValue_SetInt64(RValue* v, int64_t i) {
    v->v64 = i;
    v->flags = 0;
    v->kind = VALUE_INT64;
}
inline void RValue_SetBool(RValue* v, bool b) {
    v->val = b ? 1.0 : 0.0;
    v->flags = 0;
    v->kind = VALUE_BOOL;
}
inline void RValue_SetUndefined(RValue* v) {
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNDEFINED;
}
inline void RValue_SetRef(RValue* v, int32_t refType, int32_t index) {
    v->v64 = int64_t((uint64_t(uint32_t(refType)) << 32) | uint32_t(index));
    v->flags = 0;
    v->kind = VALUE_REF;
}
inline int32_t RValue_RefIndex(const RValue* v) {
    return int32_t(uint32_t(uint64_t(v->v64)));
}
inline int32_t RValue_RefType(const RValue* v) {
    return int32_t(uint32_t(uint64_t(v->v64) >> 32));
}

// The record behind a string value. The count is atomic: the collector's background thread releases
// strings held by freed objects while the main thread copies values.
struct RefString {
    const char* m_text;              // NUL-terminated UTF-8, or null for an empty record
    std::atomic<int32_t> m_refCount; // 1 when created
    int32_t m_length;                // byte length without the NUL; bit 31: literal text not owned

    int32_t Length() const { return m_length & 0x7FFFFFFF; }
    bool IsLiteral() const { return (uint32_t(m_length) & 0x80000000u) != 0; }
    // The text lies in the record's own block, just after it (a string made by copying or joining
    // text: one block instead of two), and goes with the record.
    bool TextInline() const { return m_text == reinterpret_cast<const char*>(this + 1); }
};
static_assert(sizeof(RefString) == 16, "RefString is 16 bytes");
constexpr int32_t REFSTRING_LITERAL = int32_t(0x80000000u);

// The text of a string value; null for a value without a record or text.
inline const char* RValue_StringText(const RValue* v) {
    return v->pRefString ? v->pRefString->m_text : nullptr;
}

// An object held by an owning ptr value (flag RVALUE_FLAG_OWNED); releasing the value calls Release.
class QxOwnedObject {
public:
    virtual void Release() = 0;

protected:
    ~QxOwnedObject() = default;
};

// Releases what the value holds: a string drops one reference (payload set to null); an array drops
// its sharing count while copy-on-write is on and takes the current owner if it has none (payload
// kept); an owned ptr releases its object. Kind word and flags are left to the caller.
void RValue_Free(RValue* v);
// End of a value's life: RValue_Free for reference kinds.
void RValue_Destroy(RValue* v);
// Ends a value's life when its scope ends, by return or by a script exception unwinding through it.
struct RValueRelease {
    explicit RValueRelease(RValue* v) : value(v) {}
    ~RValueRelease() { RValue_Destroy(value); }
    RValueRelease(const RValueRelease&) = delete;
    RValueRelease& operator=(const RValueRelease&) = delete;
    RValue* value;
};
// The caller has copied kind word and flags; copies the payload of a reference kind and takes the
// reference the destination now holds (string count, array count and owner, write barrier).
// Does nothing for other kinds.
void RValue_CopyPayload(RValue* dst, const RValue* src);
// Full assignment: releases the old value, copies the new one with its reference. Self-assignment
// does nothing. A copied ptr value never owns its object.
void RValue_Assign(RValue* dst, const RValue* src);
// Drops one reference; at zero frees the owned text (not a literal's, nor text inline in the record)
// and the record. Null is ignored.
void RefString_Release(RefString* s);

// The printed name of the value's kind: "number", "string", ..., "method" for a function object,
// "struct" for any other object (or none), "unknown" for the unset kind and any code above 15.
const char* RValue_KindName(const RValue* v);

// Handles (kind ref): the type ids of runtime objects.
enum RefTypeId : int32_t {
    REFTYPE_INSTANCE = 0x4000001,
    REFTYPE_DS_LIST = 0x2000001,
    REFTYPE_DS_MAP = 0x2000002,
    REFTYPE_DS_GRID = 0x2000004,
    REFTYPE_DS_QUEUE = 0x2000008,
    REFTYPE_DS_STACK = 0x2000010,
    REFTYPE_DS_PRIORITY = 0x2000020,
    REFTYPE_OBJECT = 0x1000000,
    REFTYPE_SPRITE = 0x1000001,
    REFTYPE_SOUND = 0x1000002,
    REFTYPE_ROOM = 0x1000003,
    REFTYPE_PATH = 0x1000004,
    REFTYPE_SCRIPT = 0x1000005,
    REFTYPE_FONT = 0x1000006,
    REFTYPE_TIMELINE = 0x1000007,
    REFTYPE_SHADER = 0x1000008,
    REFTYPE_SEQUENCE = 0x1000009,
    REFTYPE_ANIMCURVE = 0x100000a,
    REFTYPE_PARTICLE_SYSTEM_RESOURCE = 0x100000b,
    REFTYPE_DBGREF = 0x4000002,
    REFTYPE_PARTICLE_SYSTEM_INSTANCE = 0x4000004,
    REFTYPE_PARTICLE_EMITTER = 0x4000008,
    REFTYPE_PARTICLE_TYPE = 0x4000010,
    REFTYPE_BUFFER = 0x8000001,
    REFTYPE_VERTEX_BUFFER = 0x8000002,
    REFTYPE_VERTEX_FORMAT = 0x8000003,
    REFTYPE_SURFACE = 0x8000004,
    REFTYPE_TIME_SOURCE = 0x8000005,
    REFTYPE_LAYER = 0x8000006,
    REFTYPE_FLEXPANEL = 0x8000007,
    REFTYPE_TILEMAP = 0x100000c,
    REFTYPE_TILESET = 0x100000d,
};

struct RefTypeRow {
    const char* name;
    int32_t id;
};
constexpr int32_t REFTYPE_ROW_COUNT = 32;
extern const RefTypeRow g_RefTypeTable[REFTYPE_ROW_COUNT];

// The name of the first row with that id, else "unknown".
const char* RefType_GetName(int32_t id);
// The id of the first row whose name equals the text (exact bytes), else -1 (also for null).
int32_t RefType_FromName(const char* name);

// The pool of 16-byte variable slots (objects' variable maps). A free slot's first 8 bytes link to
// the next free slot.
struct RValueSlotList {
    RValue* head;
    RValue* tail;
};
// A slot from the free list, else from the slot pool; its contents are not initialised.
RValue* RValuePool_Alloc();
// Pushes the slot on the list given (its tail set when it was empty), or on the global free list
// when list is null; the global free count grows by one either way.
void RValuePool_Release(RValue* slot, RValueSlotList* list);
// Splices a private list whole onto the global free list (the collector's release lists); the
// counts were taken when the slots were pushed. The list is left empty.
void RValuePool_SpliceList(RValueSlotList* list);
// The bytes the slot pool holds: 16 x the slots it handed out, each counted once whether a value
// uses it or it waits on the free list.
int64_t SlotPool_GetUsedBytes();

// "MemoryManagerMutex": one recursive mutex, created by MemoryManager_InitMutex or on first use.
// String releases do not take it (their counts are atomic); it stays for its other users.
void MemoryManager_InitMutex();
void MemoryManagerMutex_Lock();
void MemoryManagerMutex_Unlock();
