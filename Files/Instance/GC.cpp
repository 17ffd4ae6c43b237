#include "Files/Instance/GC.h"

#include "Files/Code/Array.h"
#include "Files/Instance/GCArrayThing.h"
#include "Files/Instance/QxObjectBase.h"
#include "Platform/MemoryManager.h"

bool g_GCActive = false;
int32_t g_GCClearedRefHint = -1;
uint32_t g_GCCollectionNumber = 1;
int32_t g_GCWindowLow = 0;
int32_t g_GCWindowHigh = 0;
int32_t g_GCMarkingLimit = 5;
int32_t g_GCMarkedCount = 0;
int32_t g_GCDisposeVariableId = -1;
int32_t g_GCAllocGeneration = 0;

namespace {
QxObjectBase** s_writeContext = nullptr;
int32_t s_writeContextCount = 0;
int32_t s_writeContextCapacity = 0;

struct IndexRange {
    int32_t lowest;
    int32_t highest;
};
IndexRange s_generationRanges[5] = {
    {0x7FFFFFFF, -1}, {0x7FFFFFFF, -1}, {0x7FFFFFFF, -1}, {0x7FFFFFFF, -1}, {0x7FFFFFFF, -1},
};

struct MarkEntry {
    QxObjectBase* object;
    uint8_t valueEntry;
    uint8_t root;
};
MarkEntry* s_markQueue = nullptr;
int32_t s_markCount = 0;
int32_t s_markCapacity = 0;

// Growth of the collector's arrays: 1, then doubling.
template <class T> void GrowArray(T*& items, int32_t& capacity) {
    int32_t grown = capacity == 0 ? 1 : capacity * 2;
    items = static_cast<T*>(QX_REALLOC(items, uint64_t(grown) * sizeof(T)));
    capacity = grown;
}
} // namespace

int32_t GC_GetAllocGeneration() {
    return g_GCAllocGeneration;
}

void GCGeneration_ExtendIndexRange(int32_t generation, int32_t index) {
    if (generation < 0 || generation > 4) return;
    IndexRange& r = s_generationRanges[generation];
    if (index < r.lowest) r.lowest = index;
    if (index > r.highest) r.highest = index;
}

void GCGeneration_GetIndexRange(int32_t generation, int32_t* lowest, int32_t* highest) {
    const IndexRange& r = s_generationRanges[generation < 0 ? 0 : generation > 4 ? 4 : generation];
    *lowest = r.lowest;
    *highest = r.highest;
}

void GC_WriteBarrier(QxObjectBase* /*container*/, QxObjectBase* /*value*/) {
    // Remembered sets and incremental marking belong to the generational collector, which is not
    // built in yet (g_GCActive stays false): without it a store needs no bookkeeping.
}

void GC_NoteReferenceCleared(QxObjectBase* object) {
    if (object == nullptr) return;
    if (object->m_generation > g_GCClearedRefHint) g_GCClearedRefHint = object->m_generation;
}

void GC_PushWriteContext(QxObjectBase* object) {
    if (!g_GCActive) return;
    if (s_writeContextCount >= s_writeContextCapacity) GrowArray(s_writeContext, s_writeContextCapacity);
    s_writeContext[s_writeContextCount++] = object;
}

void GC_PopWriteContext(int32_t n) {
    s_writeContextCount = n >= s_writeContextCount ? 0 : s_writeContextCount - (n > 0 ? n : 0);
}

QxObjectBase* GC_GetWriteContext() {
    return s_writeContextCount > 0 ? s_writeContext[s_writeContextCount - 1] : nullptr;
}

void GC_MarkObject(QxObjectBase* object, bool root) {
    if (object == nullptr) return;
    if ((object->m_flags & OBJECT_FLAG_MARK_QUEUED) != 0 || object->m_markSerial == g_GCCollectionNumber)
        return;
    if (!root && object->m_generation > g_GCMarkingLimit) return;
    object->m_flags |= OBJECT_FLAG_MARK_QUEUED;
    if (s_markCount >= s_markCapacity) GrowArray(s_markQueue, s_markCapacity);
    s_markQueue[s_markCount++] = MarkEntry{object, 0, uint8_t(root ? 1 : 0)};
}

void GC_MarkRValue(const RValue* value, QxObjectBase* /*container*/) {
    switch (value->kind & KIND_MASK) {
    case VALUE_ARRAY:
        if (value->pArray != nullptr) GC_MarkObject(value->pArray->m_pOwner, false);
        break;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
        GC_MarkObject(value->pObj, false);
        break;
    default:
        break;
    }
}

int32_t GC_MarkQueueCount() {
    return s_markCount;
}

QxObjectBase* GC_MarkQueueEntry(int32_t i, bool* root) {
    if (i < 0 || i >= s_markCount) return nullptr;
    if (root != nullptr) *root = s_markQueue[i].root != 0;
    return s_markQueue[i].object;
}

void GC_MarkQueueClear() {
    for (int32_t i = 0; i < s_markCount; ++i) s_markQueue[i].object->m_flags &= ~OBJECT_FLAG_MARK_QUEUED;
    s_markCount = 0;
}

void GC_AddRoot(QxObjectBase* /*object*/) {
    // The root container is created while the game data's chunks are processed, by the collector
    // (not built in yet); until it exists there is no root set, and objects kept by their owners
    // (shared prototypes) stay alive because nothing frees them.
}

void GCReleaseList_AddValue(GCReleaseList* list, RValue* value, bool pooledSlot) {
    if (list->m_valueCount >= list->m_valueCapacity) GrowArray(list->m_pValues, list->m_valueCapacity);
    list->m_pValues[list->m_valueCount++] = GCReleaseValue{value, pooledSlot};
}

void GCReleaseList_AddHolder(GCReleaseList* list, GCArrayThing* holder) {
    if (list->m_holderCount >= list->m_holderCapacity) GrowArray(list->m_pHolders, list->m_holderCapacity);
    list->m_pHolders[list->m_holderCount++] = holder;
}
