// The collector's interface to the value and object runtime: the write barrier, the write-context
// stack, the cleared-reference hint, the collection number and reserved index window that object
// allocation reads, the mark queue that objects' traversals fill, and the release list that freeing
// on the collector's thread fills.
//
// The generational collector itself is not part of the runtime yet; until it is, the collector is
// absent (g_GCActive false) and these take the paths the collector's absence gives them.
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"

class GCArrayThing;
class QxObjectBase;

// "Collector present": nothing of the collector runs while it is false.
extern bool g_GCActive;
// The highest generation of an object whose reference was overwritten with undefined since the
// collector last chose how far to collect (-1 none).
extern int32_t g_GCClearedRefHint;
// Number of the current collection (1 at start); an object whose mark serial equals it has been
// traversed in this collection, and new objects record it as their creation serial.
extern uint32_t g_GCCollectionNumber;
// The object-table indices [low, high) that the collector reserves while it collects; both 0 idle.
extern int32_t g_GCWindowLow;
extern int32_t g_GCWindowHigh;
// The highest generation that marking traverses (5 while no collection is marking).
extern int32_t g_GCMarkingLimit;
// Objects traversed in the current collection.
extern int32_t g_GCMarkedCount;
// The variable id of the dispose member "@@Dispose@@", -1 until it is known.
extern int32_t g_GCDisposeVariableId;
// The generation new objects are born in: 4 while the game data's chunks are processed, else 0.
extern int32_t g_GCAllocGeneration;

int32_t GC_GetAllocGeneration();
// Widens a generation's range of object-table indices to include index.
void GCGeneration_ExtendIndexRange(int32_t generation, int32_t index);
// The range of a generation, {0x7FFFFFFF, -1} while empty.
void GCGeneration_GetIndexRange(int32_t generation, int32_t* lowest, int32_t* highest);

// After a reference to value has been stored inside container.
void GC_WriteBarrier(QxObjectBase* container, QxObjectBase* value);
// A reference to the object was overwritten with undefined; null is ignored.
void GC_NoteReferenceCleared(QxObjectBase* object);

// The containers that receive references while values are copied without an explicit container.
void GC_PushWriteContext(QxObjectBase* object); // only while the collector is present
void GC_PopWriteContext(int32_t n);             // never below empty
QxObjectBase* GC_GetWriteContext();             // the top, null when empty

// Holds an object on the write-context stack for one scope, however the scope ends (a script error
// unwinds through it). Pops only what it pushed.
class GCWriteContextScope {
public:
    explicit GCWriteContextScope(QxObjectBase* object) : m_pushed(g_GCActive) { GC_PushWriteContext(object); }
    ~GCWriteContextScope() {
        if (m_pushed) GC_PopWriteContext(1);
    }
    GCWriteContextScope(const GCWriteContextScope&) = delete;
    GCWriteContextScope& operator=(const GCWriteContextScope&) = delete;

private:
    bool m_pushed;
};

// The mark queue. GC_MarkObject queues an object for traversal (flag 0x10) unless it is queued or
// traversed already, or, not being a root, lies above the marking limit. GC_MarkRValue queues the
// array holder of an array value or the object of an object or accessor value (never as a root).
void GC_MarkObject(QxObjectBase* object, bool root);
void GC_MarkRValue(const RValue* value, QxObjectBase* container);
int32_t GC_MarkQueueCount();
// Entry i of the queue (0 = the oldest); root tells whether it was queued as a root.
QxObjectBase* GC_MarkQueueEntry(int32_t i, bool* root);
// Drops every queued entry, clearing their queued flag.
void GC_MarkQueueClear();

// Keeps an object alive regardless of script references, in the root container made with the
// game data's chunks. Before that container exists (and after it is forgotten) nothing is added.
void GC_AddRoot(QxObjectBase* object);

// Filled by freeing on the collector's thread, emptied on the main thread: variable slots to return
// to the slot pool, values whose release must happen on the main thread (strings and arrays, each
// with a byte telling whether it lives in a pooled variable slot), and array holders to delete.
struct GCReleaseValue {
    RValue* value;
    bool pooledSlot;
};
struct GCReleaseList {
    RValueSlotList m_slots;
    GCReleaseValue* m_pValues;
    int32_t m_valueCapacity;
    int32_t m_valueCount;
    GCArrayThing** m_pHolders;
    int32_t m_holderCapacity;
    int32_t m_holderCount;
};
// Appends a value (the array doubles, from 1).
void GCReleaseList_AddValue(GCReleaseList* list, RValue* value, bool pooledSlot);
// Appends an array holder (the array doubles, from 1).
void GCReleaseList_AddHolder(GCReleaseList* list, GCArrayThing* holder);
