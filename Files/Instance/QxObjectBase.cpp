/*
 * Implements the life of script objects: allocation, member storage, marking and release.
 * QxObjectBase_Alloc takes an object from the free list of its kind or creates one, then enters it
 * in the object table, whose index the collector's bitmaps use. Members live in a dense slot
 * array, in a map from ids to pooled slots, or in both. Release empties the members and puts
 * poolable objects back on a free list, directly or through a pending list that
 * ObjectPool_SplicePending joins later. The typed setters at the end share one step that clears
 * the old value first.
 */
#include "Files/Instance/QxObjectBase.h"

#include <typeinfo>

#include "Files/Base/MainThreadCheck.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_String.h"
#include "Files/Code/RValue.h"
#include "Files/Code/RunnerState.h"
#include "Files/Instance/CWeakRef.h"
#include "Files/Instance/GC.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/MemoryManager.h"
#include "Platform/cArray.h"

// Empty until the first add, which allocates both arrays.
ObjectTable g_ObjectTable = {nullptr, 0, 0, 0, nullptr, 0};
QxObjectBase* g_ObjectFreeLists[OBJECT_KIND_COUNT] = {};
ObjectPendingList g_ObjectPendingLists[OBJECT_KIND_COUNT] = {};

namespace {

// The stored message has the control character 7 where "/a" was meant.
constexpr const char kThreadAllocMessage[] =
    "You are allocating a struct/array on a thread - this can also be caused by "
    "putting an object\a"
    "rray into a data structure (i.e. a ds_map) on a thread";

constexpr int32_t kInitialTableCapacity = 128;

void EnsureTable(ObjectTable* t) {
    if (t->m_pObjects != nullptr) return;
    t->m_pObjects =
        static_cast<QxObjectBase**>(QX_CALLOC(uint64_t(kInitialTableCapacity) * sizeof(QxObjectBase*)));
    t->m_capacity = kInitialTableCapacity;
    t->m_count = 0;
    t->m_cursor = 0;
    // The range stack has as many bytes as the pointer array: room for one range per index.
    t->m_pFreeRanges =
        static_cast<int32_t*>(QX_MALLOC(uint64_t(kInitialTableCapacity) * sizeof(QxObjectBase*)));
    // Free indices are kept as pairs of first and last, both inclusive, on a stack. The new table
    // starts with one pair, 0 to 127, and the value count goes up by 2 for each pair.
    t->m_pFreeRanges[0] = 0;
    t->m_pFreeRanges[1] = kInitialTableCapacity - 1;
    t->m_numFreeRangeValues = 2;
}

void PushFreeRange(ObjectTable* t, int32_t first, int32_t last) {
    // Every range on the stack holds at least one free index and the ranges do not overlap, so the
    // stack never needs more than capacity ranges; the check guards against a caller releasing an
    // index twice.
    if (t->m_numFreeRangeValues + 2 > t->m_capacity * 2) return;
    t->m_pFreeRanges[t->m_numFreeRangeValues++] = first;
    t->m_pFreeRanges[t->m_numFreeRangeValues++] = last;
}

bool IsReference(const RValue* v) {
    return Kind_IsReference(v->kind);
}

// Releases a value and leaves it undefined.
void ReleaseToUndefined(RValue* v) {
    if (IsReference(v)) RValue_Free(v);
    v->v64 = 0;
    v->flags = 0;
    v->kind = VALUE_UNDEFINED;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Object table

namespace {

// ObjectTable_Add past its common case: the table made or grown, or a free index searched for.
__attribute__((noinline)) int32_t AddSearching(ObjectTable* t, QxObjectBase* object) {
    const int32_t low = g_GCWindowLow;
    const int32_t high = g_GCWindowHigh;
    // Indices from low up to but not including high are closed to new objects, so they are taken
    // off the room the table has. An empty window reserves nothing.
    const int32_t reserved = high - low > 0 ? high - low : 0;

    EnsureTable(t);

    if (t->m_count >= t->m_capacity - reserved) {
        const int32_t oldCapacity = t->m_capacity;
        // With capacity 128 and a window of 40, the table grows once 88 objects are in it, to (128
        // + 40) * 3 / 2 = 252, and the range 128 to 251 is pushed. The sum is done in 64 bits so
        // that it cannot overflow before the division.
        const int32_t capacity = int32_t((int64_t(oldCapacity) + reserved) * 3 / 2);
        t->m_pObjects = static_cast<QxObjectBase**>(
            QX_REALLOC(t->m_pObjects, uint64_t(capacity) * sizeof(QxObjectBase*)));
        // Reallocation leaves the new part unset, and a null pointer is what marks an index as
        // free.
        for (int32_t i = oldCapacity; i < capacity; ++i) t->m_pObjects[i] = nullptr;
        t->m_pFreeRanges =
            static_cast<int32_t*>(QX_REALLOC(t->m_pFreeRanges, uint64_t(capacity) * sizeof(QxObjectBase*)));
        t->m_capacity = capacity;
        PushFreeRange(t, oldCapacity, capacity - 1);
    }

    auto usable = [&](int32_t i) { return (i < low || i >= high) && t->m_pObjects[i] == nullptr; };
    int32_t chosen = -1;
    // Takes indices from the newest range until one is usable. An index that is occupied or inside
    // the window is used up as well, so a range can run out without giving a result; such indices
    // are found again by the searches below.
    while (chosen < 0 && t->m_numFreeRangeValues > 0) {
        int32_t& first = t->m_pFreeRanges[t->m_numFreeRangeValues - 2];
        const int32_t last = t->m_pFreeRanges[t->m_numFreeRangeValues - 1];
        if (first >= 0 && first < t->m_capacity && usable(first)) chosen = first;
        if (first < last)
            ++first;
        else
            t->m_numFreeRangeValues -= 2;
    }
    // The four searches go from the cursor up to the window, from the cursor or the window's end
    // to the end of the table, and then over the parts before the cursor. None of them enters the
    // window.
    const int32_t lowEnd = low < t->m_capacity ? low : t->m_capacity;
    for (int32_t i = t->m_cursor; chosen < 0 && i < lowEnd; ++i)
        if (t->m_pObjects[i] == nullptr) chosen = i;
    for (int32_t i = t->m_cursor > high ? t->m_cursor : high; chosen < 0 && i < t->m_capacity; ++i)
        if (t->m_pObjects[i] == nullptr) chosen = i;
    for (int32_t i = 0; chosen < 0 && i < lowEnd; ++i)
        if (t->m_pObjects[i] == nullptr) chosen = i;
    const int32_t cursorEnd = t->m_cursor < t->m_capacity ? t->m_cursor : t->m_capacity;
    for (int32_t i = high; chosen < 0 && i < cursorEnd; ++i)
        if (t->m_pObjects[i] == nullptr) chosen = i;

    t->m_pObjects[chosen] = object;
    // The cursor is only a hint for where the searches begin. It follows the last index given out
    // and moves back when a lower one is released.
    t->m_cursor = chosen;
    ++t->m_count;
    return chosen;
}

} // namespace

int32_t ObjectTable_Add(ObjectTable* t, QxObjectBase* object) {
    CheckMainThread(kThreadAllocMessage);
    const int32_t low = g_GCWindowLow;
    const int32_t high = g_GCWindowHigh;
    const int32_t reserved = high - low > 0 ? high - low : 0;

    // Nearly every add (a script call's Locals object among them) finds room in the table and takes
    // the first index of the newest free range: that case alone, with none of the searches, whose
    // registers and stack this road does not need to save.
    if (t->m_numFreeRangeValues > 0 && t->m_pObjects != nullptr && t->m_count < t->m_capacity - reserved) {
        int32_t& first = t->m_pFreeRanges[t->m_numFreeRangeValues - 2];
        const int32_t last = t->m_pFreeRanges[t->m_numFreeRangeValues - 1];
        // Copied before the range is advanced, because first refers to the stack entry itself.
        const int32_t index = first;
        if (index >= 0 && index < t->m_capacity && (index < low || index >= high) &&
            t->m_pObjects[index] == nullptr) {
            if (index < last)
                ++first;
            else
                t->m_numFreeRangeValues -= 2;
            t->m_pObjects[index] = object;
            t->m_cursor = index;
            ++t->m_count;
            return index;
        }
    }
    // Nothing has been changed when the quick case fails, so the search starts from the same
    // state.
    return AddSearching(t, object);
}

void ObjectTable_ReleaseIndex(ObjectTable* t, int32_t index) {
    if (index < 0 || index >= t->m_capacity || t->m_pObjects[index] == nullptr) return;
    t->m_pObjects[index] = nullptr;
    // The released index becomes a range of its own on top of the stack. After index 5 is
    // released, the next add gets 5 again, unless the window covers it.
    PushFreeRange(t, index, index);
    if (index < t->m_cursor) t->m_cursor = index;
    --t->m_count;
}

// Frees the table but not the objects in it. With the capacity back at 0, a destructor that runs
// later finds its index out of range and leaves the table alone.
void ObjectTable_Free(ObjectTable* t) {
    QX_FREE(t->m_pObjects);
    QX_FREE(t->m_pFreeRanges);
    *t = ObjectTable{nullptr, 0, 0, 0, nullptr, 0};
}

// ---------------------------------------------------------------------------------------------
// Construction, allocation and pools

uint64_t g_ObjectMemberEpoch = 1;

QxObjectBase::QxObjectBase(uint32_t slotCount, int32_t defaultSlotKind)
    : m_numSlots(slotCount), m_capacity(slotCount), m_creationSerial(g_GCCollectionNumber),
      m_defaultSlotKind(defaultSlotKind) {}

QxObjectBase::~QxObjectBase() {
    if (m_objectKind == OBJECT_KIND_PROTOTYPE) JS_ForgetSharedPrototype(this);
    // The collector unregisters what it frees; an object deleted any other way must not leave its
    // table entry behind.
    if (m_tableIndex >= 0 && m_tableIndex < g_ObjectTable.m_capacity &&
        g_ObjectTable.m_pObjects[m_tableIndex] == this)
        ObjectTable_ReleaseIndex(&g_ObjectTable, m_tableIndex);
    m_tableIndex = -1;
    // Before any slot goes back to the pool: the global slot table may hold this object's slots.
    Variable_GlobalSlotsReleased(this);
    if (m_pVariables != nullptr) {
        ObjectMembers_Moved();
        m_pVariables->ForEach([](VariableMap::Entry& e) {
            // The value goes first, because a slot handed back to the pool may be given out again.
            ReleaseToUndefined(e.value);
            RValuePool_Release(e.value, nullptr);
        });
        delete m_pVariables;
        m_pVariables = nullptr;
    }
    if (m_pSlots != nullptr) {
        for (uint32_t i = 0; i < m_numSlots; ++i) ReleaseToUndefined(&m_pSlots[i]);
        QX_FREE(m_pSlots);
        m_pSlots = nullptr;
    }
    QX_FREE(m_pWeakRefs);
    m_pWeakRefs = nullptr;
    m_numWeakRefs = 0;
    m_numSlots = 0;
    m_capacity = 0;
    m_pPrototype = nullptr;
}

namespace {
void SetSlotKinds(RValue* slots, uint32_t n, int32_t kind) {
    for (uint32_t i = 0; i < n; ++i) slots[i].kind = kind;
}
} // namespace

// n is the slot count, k the kind given to empty slots and t the object kind; slotArray asks for
// the dense array. The count is recorded even without an array, so code that reads slots has to
// test m_pSlots as well as m_numSlots.
QxObjectBase* QxObjectBase_Alloc(uint32_t n, int32_t k, int32_t t, bool slotArray) {
    QxObjectBase* object = nullptr;
    if (t >= 0 && t < OBJECT_KIND_COUNT && g_ObjectFreeLists[t] != nullptr) {
        object = g_ObjectFreeLists[t];
        // The free lists are linked through m_pNext, which is cleared further down before the
        // object is used.
        g_ObjectFreeLists[t] = object->m_pNext;
        if (object->m_capacity < n) {
            object->m_capacity = n;
            if (slotArray && object->m_pSlots != nullptr) {
                object->m_pSlots =
                    static_cast<RValue*>(QX_REALLOC(object->m_pSlots, uint64_t(n) * sizeof(RValue)));
            }
        }
        object->m_numSlots = n;
        object->m_defaultSlotKind = k;
        object->m_objectKind = t;
        object->m_pNext = nullptr;
        object->m_pPrev = nullptr;
        object->m_pPrototype = nullptr;
        // Nothing of the object's previous life carries over: an "Arguments" object's own read hook
        // must not come back on the next object of its kind.
        object->m_pClassName = nullptr;
        object->m_getOwnProperty = nullptr;
        object->m_deleteProperty = nullptr;
        object->m_defineOwnProperty = nullptr;
        if (object->m_pSlots != nullptr) SetSlotKinds(object->m_pSlots, n, k);
    } else {
        object = new QxObjectBase(n, k);
        object->m_objectKind = t;
    }
    if (slotArray && object->m_pSlots == nullptr) {
        object->m_pSlots = static_cast<RValue*>(QX_CALLOC(uint64_t(n) * sizeof(RValue)));
        object->m_capacity = n;
        // The memory is zeroed, so setting the kind is all that is left to make each slot a valid
        // empty value.
        SetSlotKinds(object->m_pSlots, n, k);
    }
    // The index has to exist before the generation's index range can be extended with it below.
    object->m_tableIndex = ObjectTable_Add(&g_ObjectTable, object);
    object->m_generation = GC_GetAllocGeneration();
    // Set again because a pooled object still carries the collection number of its earlier life.
    object->m_creationSerial = g_GCCollectionNumber;
    object->m_flags = OBJECT_FLAG_STRUCT;
    if (g_GCActive) GCGeneration_ExtendIndexRange(object->m_generation, object->m_tableIndex);
    return object;
}

namespace {
// Only these kinds have objects put on the free lists; the others are deleted.
bool IsPoolable(int32_t kind) {
    return kind == OBJECT_KIND_PLAIN || kind == OBJECT_KIND_ACCESSOR || kind == OBJECT_KIND_PROPERTY;
}
// Objects of the base class itself have no subclass to delete them when they are not pooled.
bool IsPlainBase(const QxObjectBase* object) {
    return typeid(*object) == typeid(QxObjectBase);
}
} // namespace

void QxObjectBase::FreeToPool(QxObjectBase* object, bool flag) {
    // Done while the slots still exist, as the global slot table may point into them.
    Variable_GlobalSlotsReleased(object);
    if (object->m_objectKind == OBJECT_KIND_PROTOTYPE) JS_ForgetSharedPrototype(object);
    if (object->m_objectKind == OBJECT_KIND_METHOD) {
        ObjectTable_ReleaseIndex(&g_ObjectTable, object->m_tableIndex);
        object->m_tableIndex = -1;
        // The destructor frees only the list of weak references, so their targets are set to null
        // here first.
        object->ReleaseWeakRefs();
        delete object;
        return;
    }
    if (object->m_tableIndex >= 0) {
        ObjectTable_ReleaseIndex(&g_ObjectTable, object->m_tableIndex);
        object->m_tableIndex = -1;
        object->m_generation = 0;
    }
    object->m_pPrototype = nullptr;
    object->m_pClassName = nullptr;
    object->m_flags = OBJECT_FLAG_STRUCT;
    // The kind and the class are read before Free, because a subclass may delete itself there and
    // the object could not be read afterwards.
    const int32_t kind = object->m_objectKind;
    const bool plain = IsPlainBase(object);
    object->Free(flag);
    // Subclasses that are not pooled delete themselves in Free; a base-class object of such a kind
    // (a prototype, an error's class prototype) is deleted here rather than lost.
    if (!IsPoolable(kind) || !plain) {
        if (plain) delete object;
        return;
    }
    object->m_pPrev = nullptr;
    object->m_pNext = g_ObjectFreeLists[kind];
    g_ObjectFreeLists[kind] = object;
}

// A short way for objects whose members are already gone: with no slots, no map and a poolable
// kind there is nothing for Free to release. Anything else goes through FreeToPool.
void QxObjectBase::FreeReleasedToPool(QxObjectBase* object) {
    const int32_t kind = object->m_objectKind;
    if (object->m_pSlots != nullptr || object->m_pVariables != nullptr || !IsPoolable(kind)) {
        FreeToPool(object, false);
        return;
    }
    if (object->m_tableIndex >= 0) {
        ObjectTable_ReleaseIndex(&g_ObjectTable, object->m_tableIndex);
        object->m_tableIndex = -1;
        object->m_generation = 0;
    }
    object->m_pPrototype = nullptr;
    object->m_pClassName = nullptr;
    object->m_flags = OBJECT_FLAG_STRUCT;
    if (object->m_pWeakRefs != nullptr || object->m_numWeakRefs != 0) object->ReleaseWeakRefs();
    object->m_numSlots = 0;
    object->m_capacity = 0;
    object->m_pPrev = nullptr;
    object->m_pNext = g_ObjectFreeLists[kind];
    g_ObjectFreeLists[kind] = object;
}

// Empties the object through Clear, which can pass values on to the release list. The object then
// waits on the pending list, so the free lists that QxObjectBase_Alloc takes from are untouched
// until the splice. The table index and weak references are not handled here.
void QxObjectBase::FreeToPending(QxObjectBase* object, bool flag, GCReleaseList* releaseList) {
    const int32_t kind = object->m_objectKind;
    const bool plain = IsPlainBase(object);
    object->Clear(flag, releaseList);
    if (!IsPoolable(kind) || !plain) {
        if (plain) delete object;
        return;
    }
    ObjectPendingList& list = g_ObjectPendingLists[kind];
    object->m_pPrev = nullptr;
    object->m_pNext = list.m_pHead;
    // Objects are added at the head, so the first one added stays the tail.
    if (list.m_pHead == nullptr) list.m_pTail = object;
    list.m_pHead = object;
}

void ObjectPool_SplicePending() {
    for (int32_t kind = 0; kind < OBJECT_KIND_COUNT; ++kind) {
        ObjectPendingList& list = g_ObjectPendingLists[kind];
        if (list.m_pHead == nullptr) continue;
        // The tail makes this a constant-time join: pending A, B in front of free C, D gives A, B,
        // C, D. The pending list is then reset, or its objects would be linked in twice.
        list.m_pTail->m_pNext = g_ObjectFreeLists[kind];
        g_ObjectFreeLists[kind] = list.m_pHead;
        list = ObjectPendingList{nullptr, nullptr};
    }
}

// Covers the free lists only; objects still pending must be spliced in first to be deleted here.
void ObjectPool_FreeAll() {
    for (QxObjectBase*& head : g_ObjectFreeLists) {
        while (head != nullptr) {
            QxObjectBase* next = head->m_pNext;
            delete head;
            head = next;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Variables

VariableMap* QxObjectBase::EnsureVariables() {
    if (m_pVariables == nullptr) {
        m_pVariables = new VariableMap();
        // The tag starts at 0 with every new map, here and in CopyVariables.
        m_mapTag = 0;
    }
    return m_pVariables;
}

// Looks in this object's map only, not in the slot array or the prototypes. The map holds pointers
// to slots, so the returned slot keeps its address when the map grows and stays valid until the
// member is released.
RValue* QxObjectBase::FindSlot(int32_t id) {
    if (m_pVariables == nullptr) return nullptr;
    RValue** slot = m_pVariables->Find(id);
    return slot != nullptr ? *slot : nullptr;
}

RValue* QxObjectBase::GetOrCreateSlot(int32_t id) {
    VariableMap* map = EnsureVariables();
    bool added = false;
    // One lookup both finds and adds. A new cell holds null until the slot is stored in it, so
    // nothing may read the map in between.
    RValue** cell = map->FindOrAdd(id, nullptr, &added);
    if (!added) return *cell;
    RValue* slot = RValuePool_Alloc();
    slot->v64 = 0;
    slot->flags = 0; // a fresh pool slot would otherwise keep whatever its memory held
    slot->kind = m_defaultSlotKind;
    *cell = slot;
    return slot;
}

RValue* QxObjectBase::GetOrCreateSlotById(int32_t id) {
    // Ids below m_numSlots live in the array and all others in the map. With 10 slots, id 4 is
    // m_pSlots[4] and id 12 is a map member.
    if (m_pSlots != nullptr && id >= 0 && uint32_t(id) < m_numSlots) return &m_pSlots[id];
    return GetOrCreateSlot(id);
}

RValue* QxObjectBase::GetOrCreateSlotByName(const char* name) {
    return GetOrCreateSlotById(Code_Variable_FindOrAdd(name));
}

RValue* QxObjectBase::FindVariable(const char* name) {
    // Looks the name up without adding it, so asking for an unknown member does not enlarge the
    // name table.
    const int32_t id = Code_Variable_Find(name);
    return id >= 0 ? FindVariableById(id) : nullptr;
}

RValue* QxObjectBase::FindVariableById(int32_t id) {
    // A negative id becomes a large unsigned number and so falls through to the map instead of
    // indexing the array.
    if (m_pSlots != nullptr) return uint32_t(id) < m_numSlots ? &m_pSlots[id] : FindSlot(id);
    return FindSlot(id);
}

// Reads the member map only, not the slot array or the prototypes. A member whose kind is
// VALUE_UNSET counts as absent.
bool QxObjectBase::HasVariable(const char* name) {
    if (m_pVariables == nullptr) return false;
    const int32_t id = Code_Variable_Find(name);
    if (id < 0) return false;
    const RValue* slot = FindSlot(id);
    return slot != nullptr && slot->kind != VALUE_UNSET;
}

// Releases all members and the prototype link. Without a release list the map's values are
// released at once; with one, its strings and arrays are queued and the other slots are collected
// in m_slots. keepSmallMap keeps an emptied map that has not grown past the default capacity.
void QxObjectBase::FreeVariables(bool keepSmallMap, GCReleaseList* releaseList) {
    Variable_GlobalSlotsReleased(this);
    if (m_pSlots != nullptr) {
        for (uint32_t i = 0; i < m_numSlots; ++i) ReleaseToUndefined(&m_pSlots[i]);
        QX_FREE(m_pSlots);
        m_pSlots = nullptr;
    }
    m_numSlots = 0;
    m_capacity = 0;
    if (m_pVariables == nullptr) {
        m_pPrototype = nullptr;
        return;
    }
    ObjectMembers_Moved();
    auto release = [releaseList](VariableMap::Entry& e) {
        RValue* slot = e.value;
        const int32_t kind = slot->kind & KIND_MASK;
        if (releaseList != nullptr && (kind == VALUE_STRING || kind == VALUE_ARRAY)) {
            // Strings and arrays are released on the main thread, which then returns the slot.
            GCReleaseList_AddValue(releaseList, slot, true);
        } else {
            ReleaseToUndefined(slot);
            RValuePool_Release(slot, releaseList != nullptr ? &releaseList->m_slots : nullptr);
        }
    };
    if (keepSmallMap && m_pVariables->Capacity() <= VariableMap::kDefaultCapacity) {
        // Kept, empty, for the object's next life: each entry is emptied as it is released, so only
        // the entries in use are touched.
        m_pVariables->Drain(release);
    } else {
        m_pVariables->ForEach(release);
        delete m_pVariables;
        m_pVariables = nullptr;
    }
    m_pPrototype = nullptr;
}

// Copies the source's map members into new slots; its slot array is not copied. If this has a = 1
// and b = 2 and the source has b = 3, merging gives a = 1 and b = 3, and replacing gives only b =
// 3. A source without a map changes nothing.
void QxObjectBase::CopyVariables(QxObjectBase* source, bool merge) {
    if (source->m_pVariables == nullptr || source == this) return;
    // Old slots are released whether the map is replaced or merged into.
    Variable_GlobalSlotsReleased(this);
    ObjectMembers_Moved();
    if (!merge || m_pVariables == nullptr) {
        // The old map is released with its slots rather than dropped: its values would never be
        // released otherwise.
        if (m_pVariables != nullptr) {
            m_pVariables->ForEach([](VariableMap::Entry& e) {
                ReleaseToUndefined(e.value);
                RValuePool_Release(e.value, nullptr);
            });
            delete m_pVariables;
        }
        m_pVariables = new VariableMap();
        m_mapTag = 0;
    }
    GCWriteContextScope context(this);
    source->m_pVariables->ForEach([this](VariableMap::Entry& e) {
        RValue* slot = RValuePool_Alloc();
        RValue_SetUndefined(slot);
        RValue_Assign(slot, e.value);
        if (RValue** old = m_pVariables->Find(e.key)) {
            RValue* replaced = *old;
            // The old slot leaves the map before it is released, so the map does not point to a
            // slot that is back in the pool.
            SlotMap_Remove(m_pVariables, e.key);
            ReleaseToUndefined(replaced);
            RValuePool_Release(replaced, nullptr);
        }
        SlotMap_Insert(m_pVariables, e.key, slot);
    });
}

// ---------------------------------------------------------------------------------------------
// Virtual operations

RValue* QxObjectBase::GetVariableRef(int32_t id) {
    RValue* slot = FindSlot(id);
    for (QxObjectBase* p = m_pPrototype; slot == nullptr && p != nullptr; p = p->m_pPrototype)
        slot = p->FindSlot(id);
    if (slot == nullptr) return GetOrCreateSlot(id);
    if (slot->kind == VALUE_OBJECT && slot->pObj != nullptr &&
        slot->pObj->m_objectKind == OBJECT_KIND_PROPERTY) {
        // A property gives a temporary holding the getter's result, so writing through that
        // pointer does not reach the setter.
        RValue* value = QxNurseryAllocValue();
        RValue_SetUndefined(value);
        RValue_GetIndexed(value, slot, this, ARRAY_INDEX_NONE, false, false);
        return value;
    }
    return slot;
}

RValue* QxObjectBase::GetOwnVariableRef(int32_t id) {
    return GetOrCreateSlot(id);
}

// Marks the object and what it refers to, and returns true only the first time in a collection.
// Objects of a generation above the marking limit are passed over unless they are roots.
bool QxObjectBase::Mark(uint32_t* liveBitmap, int32_t bitmapBits, bool root) {
    if (!root && m_generation > g_GCMarkingLimit) return false;
    if (m_markSerial == g_GCCollectionNumber) return false;
    // Set before the children are visited, so a cycle that leads back here stops at the test
    // above.
    m_markSerial = g_GCCollectionNumber;
    ++g_GCMarkedCount;
    m_flags &= ~OBJECT_FLAG_DISPOSED; // a resurrected object may be disposed again
    if (m_tableIndex >= 0 && m_tableIndex < bitmapBits && liveBitmap != nullptr)
        liveBitmap[m_tableIndex >> 5] |= 1u << (m_tableIndex & 31);
    GC_MarkObject(m_pPrototype, false);
    if (m_pVariables != nullptr)
        m_pVariables->ForEach([this](VariableMap::Entry& e) { GC_MarkRValue(e.value, this); });
    for (uint32_t i = 0; m_pSlots != nullptr && i < m_numSlots; ++i) GC_MarkRValue(&m_pSlots[i], this);
    // These are the weak reference objects that point here. Marking them keeps the list valid, as
    // ReleaseWeakRefs later writes through every entry.
    for (uint32_t i = 0; i < m_numWeakRefs; ++i) GC_MarkObject(m_pWeakRefs[i], false);
    return true;
}

namespace {
// Objects whose children are still to be visited by MarkReachable, so that deep chains of objects
// are walked with a list rather than with the native stack.
QxObjectBase** s_reachPending = nullptr;
int32_t s_reachCount = 0;
int32_t s_reachCapacity = 0;
// True while the outermost MarkReachable call works through the list. The list is shared, so only
// one such walk can run at a time.
bool s_reachWalking = false;

void MarkValueReachable(const RValue* v, uint32_t* bitmap, int32_t bits) {
    const int32_t kind = v->kind & KIND_MASK;
    if ((kind == VALUE_OBJECT || kind == VALUE_ACCESSOR) && v->pObj != nullptr)
        v->pObj->MarkReachable(bitmap, bits);
}
} // namespace

void QxObjectBase::MarkReachable(uint32_t* bitmap, int32_t bitmapBits) {
    if (m_tableIndex < 0 || m_tableIndex >= bitmapBits) return;
    uint32_t& word = bitmap[m_tableIndex >> 5];
    const uint32_t bit = 1u << (m_tableIndex & 31);
    if ((word & bit) != 0) return;
    // The bit is set before the object is listed, so each object is listed at most once per bitmap
    // and cycles end.
    word |= bit;
    cArray_Push(s_reachPending, s_reachCount, s_reachCapacity, this, 64);
    // A nested call only adds to the list. For A to B to C, the outer call visits A, which lists
    // B; the same loop then visits B, which lists C, so the native stack stays shallow.
    if (s_reachWalking) return;
    s_reachWalking = true;
    while (s_reachCount > 0) {
        // Taken off before its children are visited, because they push onto the same list and may
        // cause it to be reallocated.
        QxObjectBase* next = s_reachPending[--s_reachCount];
        next->MarkChildrenReachable(bitmap, bitmapBits);
    }
    s_reachWalking = false;
}

void QxObjectBase::MarkChildrenReachable(uint32_t* bitmap, int32_t bitmapBits) {
    if (m_pPrototype != nullptr) m_pPrototype->MarkReachable(bitmap, bitmapBits);
    if (m_pVariables != nullptr)
        m_pVariables->ForEach(
            [&](VariableMap::Entry& e) { MarkValueReachable(e.value, bitmap, bitmapBits); });
    for (uint32_t i = 0; m_pSlots != nullptr && i < m_numSlots; ++i)
        MarkValueReachable(&m_pSlots[i], bitmap, bitmapBits);
}

// Unlike Clear, this also sets the targets of weak references to null, and it releases every value
// immediately.
void QxObjectBase::Free(bool /*flag*/) {
    ReleaseWeakRefs();
    FreeVariables(false, nullptr);
}

void QxObjectBase::Clear(bool /*flag*/, GCReleaseList* releaseList) {
    FreeVariables(false, releaseList);
}

void QxObjectBase::ReleaseWeakRefs() {
    for (uint32_t i = 0; i < m_numWeakRefs; ++i) m_pWeakRefs[i]->m_pTarget = nullptr;
    QX_FREE(m_pWeakRefs);
    m_pWeakRefs = nullptr;
    m_numWeakRefs = 0;
}

RValue* QxObjectBase::GetDisposeMethod() {
    // Nothing is returned once the game has stopped or while the dispose name has no id. Only the
    // object's own member is considered, and it must hold an object.
    if (!GameRunning || g_GCDisposeVariableId < 0) return nullptr;
    const int32_t id = g_GCDisposeVariableId;
    RValue* slot = m_pSlots != nullptr && uint32_t(id) < m_numSlots ? &m_pSlots[id] : FindSlot(id);
    return slot != nullptr && slot->kind == VALUE_OBJECT ? slot : nullptr;
}

void QxObjectBase::AddWeakRef(CWeakRef* weakRef) {
    // The list grows by one entry per call, and the same weak reference added twice is listed
    // twice.
    m_pWeakRefs =
        static_cast<CWeakRef**>(QX_REALLOC(m_pWeakRefs, uint64_t(m_numWeakRefs + 1) * sizeof(CWeakRef*)));
    m_pWeakRefs[m_numWeakRefs++] = weakRef;
    // Mark follows this list, so the new link is reported to the collector like any stored object.
    GC_WriteBarrier(this, weakRef);
}

void QxObjectBase::AddProperty(const char* name, bool unbound, ScriptFunction getter, ScriptFunction setter,
                               int32_t flags) {
    const int32_t id = Code_Variable_FindOrAdd(name);
    RValue* slot = GetOrCreateSlotById(id);
    // The old value is gone and the slot is a valid undefined before Property_Create makes a new
    // object. An unbound property is created without an owner.
    ReleaseToUndefined(slot);
    QxObjectBase* property = Property_Create(unbound ? nullptr : this, getter, setter);
    slot->pObj = property;
    slot->flags = flags;
    slot->kind = VALUE_OBJECT;
    GC_WriteBarrier(this, property);
}

// ---------------------------------------------------------------------------------------------
// Typed members

RValue* QxObjectBase::SlotForStoreById(int32_t id) {
    if ((m_flags & OBJECT_FLAG_STRUCT) == 0 || id < 0) return nullptr;
    RValue* slot = GetOrCreateSlotById(id);
    if (IsReference(slot)) RValue_Free(slot);
    return slot;
}

RValue* QxObjectBase::SlotForStore(const char* name) {
    // Tested before the name is looked up, so a refused store adds no name to the table.
    if ((m_flags & OBJECT_FLAG_STRUCT) == 0) return nullptr;
    return SlotForStoreById(Code_Variable_FindOrAdd(name));
}

RValue* QxObjectBase::SetRValueById(int32_t id, const RValue* value, int32_t flags) {
    if ((m_flags & OBJECT_FLAG_STRUCT) == 0 || id < 0) return nullptr;
    RValue* slot = GetOrCreateSlotById(id);
    {
        GCWriteContextScope context(this);
        // The slot still holds its old value here, unlike in the typed setters, which go through
        // SlotForStoreById.
        RValue_Assign(slot, value);
    }
    // Set after the assignment so that the caller's flags are the ones that remain.
    slot->flags = flags;
    return slot;
}

RValue* QxObjectBase::AddRValue(const char* name, const RValue* value, int32_t flags) {
    if ((m_flags & OBJECT_FLAG_STRUCT) == 0) return nullptr;
    return SetRValueById(Code_Variable_FindOrAdd(name), value, flags);
}

namespace {
// The helpers from here on pass a null slot through, so a refused store reaches the caller as
// null.
RValue* StoreObject(QxObjectBase* container, RValue* slot, QxObjectBase* object, int32_t flags) {
    if (slot == nullptr) return nullptr;
    slot->pObj = object;
    slot->flags = flags;
    slot->kind = VALUE_OBJECT;
    // Called once the slot holds the object, so the collector learns of the new link from
    // container to object.
    GC_WriteBarrier(container, object);
    return slot;
}
RValue* StoreReal(RValue* slot, double d, int32_t kind, int32_t flags) {
    if (slot == nullptr) return nullptr;
    slot->val = d;
    slot->flags = flags;
    slot->kind = kind;
    return slot;
}
RValue* StoreBits(RValue* slot, int64_t bits, int32_t kind, int32_t flags) {
    if (slot == nullptr) return nullptr;
    slot->v64 = bits;
    slot->flags = flags;
    slot->kind = kind;
    return slot;
}
RValue* StoreString(RValue* slot, const char* text, int32_t flags) {
    if (slot == nullptr) return nullptr;
    // This call fills in the string and its kind; only the flags are left to set.
    QxCreateString(slot, text);
    slot->flags = flags;
    return slot;
}
} // namespace

RValue* QxObjectBase::AddObject(const char* name, QxObjectBase* object, int32_t flags) {
    return StoreObject(this, SlotForStore(name), object, flags);
}
RValue* QxObjectBase::SetObjectById(int32_t id, QxObjectBase* object, int32_t flags) {
    return StoreObject(this, SlotForStoreById(id), object, flags);
}
RValue* QxObjectBase::AddBool(const char* name, bool value, int32_t flags) {
    // A bool is stored as the real number 1 or 0, and only the kind tells it from a number.
    return StoreReal(SlotForStore(name), value ? 1.0 : 0.0, VALUE_BOOL, flags);
}
RValue* QxObjectBase::SetBoolById(int32_t id, bool value, int32_t flags) {
    return StoreReal(SlotForStoreById(id), value ? 1.0 : 0.0, VALUE_BOOL, flags);
}
RValue* QxObjectBase::AddInt(const char* name, int32_t value, int32_t flags) {
    // Integers are stored as reals, which hold every 32-bit value exactly.
    return StoreReal(SlotForStore(name), double(value), VALUE_REAL, flags);
}
RValue* QxObjectBase::SetIntById(int32_t id, int32_t value, int32_t flags) {
    return StoreReal(SlotForStoreById(id), double(value), VALUE_REAL, flags);
}
RValue* QxObjectBase::AddReal(const char* name, double value, int32_t flags) {
    return StoreReal(SlotForStore(name), value, VALUE_REAL, flags);
}
RValue* QxObjectBase::SetRealById(int32_t id, double value, int32_t flags) {
    return StoreReal(SlotForStoreById(id), value, VALUE_REAL, flags);
}
RValue* QxObjectBase::AddInt64(const char* name, int64_t value, int32_t flags) {
    // Kept as raw bits, because a double cannot hold every 64-bit integer: 9007199254740993 would
    // turn into 9007199254740992.
    return StoreBits(SlotForStore(name), value, VALUE_INT64, flags);
}
RValue* QxObjectBase::SetInt64ById(int32_t id, int64_t value, int32_t flags) {
    return StoreBits(SlotForStoreById(id), value, VALUE_INT64, flags);
}
RValue* QxObjectBase::AddString(const char* name, const char* text, int32_t flags) {
    return StoreString(SlotForStore(name), text, flags);
}
RValue* QxObjectBase::SetStringById(int32_t id, const char* text, int32_t flags) {
    return StoreString(SlotForStoreById(id), text, flags);
}
RValue* QxObjectBase::AddPointer(const char* name, void* pointer, int32_t flags) {
    // The address is stored as a plain integer, and no write barrier is issued for it.
    return StoreBits(SlotForStore(name), int64_t(reinterpret_cast<intptr_t>(pointer)), VALUE_PTR, flags);
}
RValue* QxObjectBase::SetPointerById(int32_t id, void* pointer, int32_t flags) {
    return StoreBits(SlotForStoreById(id), int64_t(reinterpret_cast<intptr_t>(pointer)), VALUE_PTR, flags);
}
RValue* QxObjectBase::AddNull(const char* name, int32_t flags) {
    // The payload is zeroed too, so no bits of the earlier value remain.
    return StoreBits(SlotForStore(name), 0, VALUE_NULL, flags);
}
RValue* QxObjectBase::SetNullById(int32_t id, int32_t flags) {
    return StoreBits(SlotForStoreById(id), 0, VALUE_NULL, flags);
}
RValue* QxObjectBase::AddRef(const char* name, int64_t handle, int32_t flags) {
    return StoreBits(SlotForStore(name), handle, VALUE_REF, flags);
}
RValue* QxObjectBase::SetRefById(int32_t id, int64_t handle, int32_t flags) {
    return StoreBits(SlotForStoreById(id), handle, VALUE_REF, flags);
}
