#include "Files/Value/RValue.h"

#include <cstring>
#include <mutex>

#include "Files/Value/Array.h"
#include "Files/Value/GC.h"
#include "Files/Value/GCArrayThing.h"
#include "Files/Value/QxObjectBase.h"
#include "Platform/Bucket.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

void RefString_Release(RefString* s) {
    if (s == nullptr) return;
    // acq_rel: the thread that frees the record sees every use made of it by the other holders.
    if (s->m_refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    if (!s->IsLiteral() && s->m_text != nullptr && !s->TextInline()) QX_FREE(const_cast<char*>(s->m_text));
    s->m_text = nullptr;
    s->m_length = 0;
    QX_FREE(s);
}

void RValue_Free(RValue* v) {
    switch (v->kind & KIND_MASK) {
    case VALUE_STRING:
        RefString_Release(v->pRefString);
        v->pRefString = nullptr;
        break;
    case VALUE_ARRAY: {
        RValueArray* a = v->pArray;
        if (a != nullptr && ArrayCopyOnWrite) {
            a->m_refCount.fetch_sub(1, std::memory_order_relaxed);
            if (a->m_copyOwner == 0) a->m_copyOwner = CurrentArrayOwner;
        }
        break;
    }
    case VALUE_PTR:
        if ((v->flags & RVALUE_FLAG_OWNED) != 0 && v->ptr != nullptr)
            static_cast<QxOwnedObject*>(v->ptr)->Release();
        break;
    default:
        break;
    }
}

void RValue_Destroy(RValue* v) {
    if (Kind_IsReference(v->kind)) RValue_Free(v);
}

void RValue_CopyPayload(RValue* dst, const RValue* src) {
    switch (src->kind & KIND_MASK) {
    case VALUE_STRING: {
        RefString* s = src->pRefString;
        dst->pRefString = s;
        if (s != nullptr) s->m_refCount.fetch_add(1, std::memory_order_relaxed);
        break;
    }
    case VALUE_OBJECT: {
        QxObjectBase* o = src->pObj;
        dst->pObj = o;
        if (o != nullptr) GC_WriteBarrierInContext(o);
        break;
    }
    case VALUE_ARRAY: {
        RValueArray* a = src->pArray;
        dst->pArray = a;
        if (a != nullptr) {
            if (ArrayCopyOnWrite) {
                a->m_refCount.fetch_add(1, std::memory_order_relaxed);
                if (a->m_copyOwner == 0) a->m_copyOwner = CurrentArrayOwner;
            }
            GC_WriteBarrierInContext(a->m_pOwner);
        }
        break;
    }
    default:
        break;
    }
}

void RValue_Assign(RValue* dst, const RValue* src) {
    if (dst == src) return;
    // The source may live inside what the destination holds (an element of the array being
    // overwritten): copy it before anything is released.
    RValue copy = *src;
    int32_t oldKind = dst->kind;
    if (Kind_IsReference(oldKind)) RValue_Free(dst);
    dst->kind = copy.kind;
    // A copy of an owning ptr never owns: two owners would release the object twice.
    dst->flags = (copy.kind & KIND_MASK) == VALUE_PTR ? (copy.flags & ~RVALUE_FLAG_OWNED) : copy.flags;
    if (Kind_IsReference(copy.kind)) {
        RValue_CopyPayload(dst, &copy);
        return;
    }
    if ((copy.kind & KIND_MASK) == VALUE_UNDEFINED && Kind_IsObjectLike(oldKind)) {
        if ((oldKind & 31) == VALUE_ARRAY) {
            if (dst->pArray != nullptr) GC_NoteReferenceCleared(dst->pArray->m_pOwner);
        } else {
            GC_NoteReferenceCleared(dst->pObj);
        }
    }
    dst->v64 = copy.v64;
}

const char* RValue_KindName(const RValue* v) {
    static const char* const kNames[16] = {"number", "string", "array",    "ptr",   "vec3",  "undefined",
                                           "struct", "int32",  "vec4",     "vec44", "int64", "accessor",
                                           "null",   "bool",   "iterator", "ref"};
    int32_t kind = v->kind & KIND_MASK;
    if (kind > VALUE_REF) return "unknown";
    if (kind == VALUE_OBJECT) {
        // A value without an object answers "struct" without reading anything.
        return v->pObj != nullptr && v->pObj->m_objectKind == OBJECT_KIND_METHOD ? "method" : "struct";
    }
    return kNames[kind];
}

const RefTypeRow g_RefTypeTable[REFTYPE_ROW_COUNT] = {
    {"instance", REFTYPE_INSTANCE},
    {"ds_list", REFTYPE_DS_LIST},
    {"ds_map", REFTYPE_DS_MAP},
    {"ds_grid", REFTYPE_DS_GRID},
    {"ds_queue", REFTYPE_DS_QUEUE},
    {"ds_stack", REFTYPE_DS_STACK},
    {"ds_priority", REFTYPE_DS_PRIORITY},
    {"object", REFTYPE_OBJECT},
    {"sprite", REFTYPE_SPRITE},
    {"sound", REFTYPE_SOUND},
    {"room", REFTYPE_ROOM},
    {"path", REFTYPE_PATH},
    {"script", REFTYPE_SCRIPT},
    {"font", REFTYPE_FONT},
    {"timeline", REFTYPE_TIMELINE},
    {"shader", REFTYPE_SHADER},
    {"sequence", REFTYPE_SEQUENCE},
    {"animcurve", REFTYPE_ANIMCURVE},
    {"particle_system_resource", REFTYPE_PARTICLE_SYSTEM_RESOURCE},
    {"dbgref", REFTYPE_DBGREF},
    {"particle_system_instance", REFTYPE_PARTICLE_SYSTEM_INSTANCE},
    {"particle_emitter", REFTYPE_PARTICLE_EMITTER},
    {"particle_type", REFTYPE_PARTICLE_TYPE},
    {"buffer", REFTYPE_BUFFER},
    {"vertex_buffer", REFTYPE_VERTEX_BUFFER},
    {"vertex_format", REFTYPE_VERTEX_FORMAT},
    {"surface", REFTYPE_SURFACE},
    {"time_source", REFTYPE_TIME_SOURCE},
    {"layer", REFTYPE_LAYER},
    {"flexpanel", REFTYPE_FLEXPANEL},
    {"tilemap", REFTYPE_TILEMAP},
    {"tileset", REFTYPE_TILESET},
};

const char* RefType_GetName(int32_t id) {
    for (const RefTypeRow& row : g_RefTypeTable) {
        if (row.id == id) return row.name;
    }
    return "unknown";
}

int32_t RefType_FromName(const char* name) {
    if (name == nullptr) return -1;
    for (const RefTypeRow& row : g_RefTypeTable) {
        if (strcmp(row.name, name) == 0) return row.id;
    }
    return -1;
}

// Variable slots. The free list is not locked: the main thread uses it, and the collector only at
// points where the main thread waits for it. The pool behind it locks itself.
namespace {
CBucket<16, 1024 * 1024, false> s_slotPool;
RValue* s_freeSlots = nullptr;
// Counted from both threads: the collector thread pushes freed slots on its release list.
std::atomic<int32_t> s_freeSlotCount{0};

RValue*& NextFree(RValue* slot) {
    return *reinterpret_cast<RValue**>(slot);
}

const bool s_slotPoolCounted = (g_pValueSlotPool = &s_slotPool, true);
} // namespace

RValue* RValuePool_Alloc() {
    RValue* slot = s_freeSlots;
    if (slot != nullptr) {
        s_freeSlots = NextFree(slot);
        s_freeSlotCount.fetch_sub(1, std::memory_order_relaxed);
        return slot;
    }
    return static_cast<RValue*>(s_slotPool.AllocSlot(false));
}

void RValuePool_Release(RValue* slot, RValueSlotList* list) {
    if (list != nullptr) {
        NextFree(slot) = list->head;
        if (list->head == nullptr) list->tail = slot;
        list->head = slot;
    } else {
        NextFree(slot) = s_freeSlots;
        s_freeSlots = slot;
    }
    s_freeSlotCount.fetch_add(1, std::memory_order_relaxed);
}

void RValuePool_SpliceList(RValueSlotList* list) {
    if (list->head == nullptr) return;
    NextFree(list->tail) = s_freeSlots;
    s_freeSlots = list->head;
    list->head = nullptr;
    list->tail = nullptr;
}

int64_t SlotPool_GetUsedBytes() {
    (void)s_slotPoolCounted;
    // The pool counts every slot it handed out, those now on the free list included: a slot never
    // goes back to the pool, so adding the free list would count its slots twice.
    return 16 * int64_t(s_slotPool.GetUsedCount());
}

namespace {
Mutex s_memoryManagerMutex;
std::once_flag s_memoryManagerMutexOnce;

Mutex* MemoryManagerMutex() {
    std::call_once(s_memoryManagerMutexOnce, [] { Mutex_Init(&s_memoryManagerMutex, "MemoryManagerMutex"); });
    return &s_memoryManagerMutex;
}
} // namespace

void MemoryManager_InitMutex() {
    MemoryManagerMutex();
}
void MemoryManagerMutex_Lock() {
    Mutex_Lock(MemoryManagerMutex());
}
void MemoryManagerMutex_Unlock() {
    Mutex_Unlock(MemoryManagerMutex());
}
