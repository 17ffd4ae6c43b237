// The garbage collector: a generational, incremental mark-and-sweep collector over the object table.
//
// Five generations (0 youngest .. 4 born while the game data loads). Every frame GC_Collect decides
// how many generations the next collection covers; marking runs within a time budget that may spread
// over several frames (the collector reserves the collected index window so that new objects land
// outside it); unmarked objects of the collected generations are swept, survivors promoted and the
// table compacted. The write barrier keeps remembered sets so that young generations are collected
// without tracing old ones, and queues objects stored into already traversed ones while marking runs.
// Freeing can be handed to "GC Thread"; objects with a dispose method have it called first.
//
// Everything here runs on the main thread except the background thread's pass.
#pragma once

#include <atomic>
#include <cstdint>

#include "Files/Value/RValue.h"
#include "Platform/Hash.h"

class GCArrayThing;
class GCObjectContainer;
class QxObjectBase;

constexpr int32_t GC_NUM_GENERATIONS = 5;

// One generation's record.
struct GCGeneration {
    // Objects of this generation referenced from an older one, and older objects that reference an
    // object younger than this generation. While a collection covers generations 0 to P, the members
    // of P's set are its roots.
    PtrSet<QxObjectBase>* m_pRememberedSet;
    QxObjectBase** m_pRoots; // root instances queued on every call of a collection of this generation
    int32_t m_numRoots;
    int32_t m_rootCapacity;
    int32_t m_number;
    // Lowest and highest table index of any object placed in the generation since the range was last
    // reset; empty = {0x7FFFFFFF, -1}.
    int32_t m_lowestIndex;
    int32_t m_highestIndex;
    int32_t m_lastCollection; // collection counter of the last collection covering it, -1 before
    int32_t m_baselineMarked;
    int32_t m_baselineFreed;
    int32_t m_marked;        // "objects_touched" of its last collection
    int32_t m_freed;         // "objects_collected" of its last collection
    float m_factor;          // collect-deeper factor
    int64_t m_traversalTime; // microseconds, summed over the calls of an incremental collection
};
extern GCGeneration g_GCGenerations[GC_NUM_GENERATIONS];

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

// The global-variables object, made by the chunk pass of game loading, holds the global variables in
// its variable map and is a permanent member of generation 4's remembered set; the head of the global
// scope chain is set to it by the loader (the global variables' access, Files/Variable/Variable_Global.h,
// reads both). GC_DisposeAll forgets both (they become null).
extern QxObjectBase* g_GlobalObject;
extern QxObjectBase* g_GlobalScopeObject;
// The root container, made by the chunk pass and stored in the global object as
// "@@ObjectContainer@@"; null before that and once forgotten at shutdown.
extern GCObjectContainer* g_pGCObjectContainer;

int32_t GC_GetAllocGeneration();

// Generation records.
// Empty remembered set of 16 entries, empty root list, empty range, last collection -1, factor 4096.
void GCGeneration_Init(GCGeneration* generation);
// Remembered set emptied at its capacity, root count 0, range empty, last collection -1, baseline,
// marked and freed counts 0, factor 4096; the traversal time is kept.
void GCGeneration_Reset(GCGeneration* generation);
void GCGeneration_ClearRoots(GCGeneration* generation);
// Appends the instance when always is set or its generation equals the record's number.
void GCGeneration_AddRootInstance(GCGeneration* generation, QxObjectBase* instance, bool always);
// Widens a generation's range of object-table indices to include index. Inline: every object made
// while the collector is present widens its generation's range.
inline void GCGeneration_ExtendIndexRange(int32_t generation, int32_t index) {
    if (generation < 0 || generation >= GC_NUM_GENERATIONS) return;
    GCGeneration& g = g_GCGenerations[generation];
    if (index < g.m_lowestIndex) g.m_lowestIndex = index;
    if (index > g.m_highestIndex) g.m_highestIndex = index;
}
// The range of a generation, {0x7FFFFFFF, -1} while empty.
void GCGeneration_GetIndexRange(int32_t generation, int32_t* lowest, int32_t* highest);

// Remembered sets. Add sets the object's flag 0x20 and inserts it; Remove leaves the flag; RemoveAll
// removes the object from the sets of generations 0 to its own.
void GC_RememberedSetAdd(int32_t generation, QxObjectBase* object);
void GC_RememberedSetRemove(int32_t generation, QxObjectBase* object);
void GC_RememberedSetRemoveAll(QxObjectBase* object);

// After a reference to value has been stored inside container. Off the main thread it warns and
// goes on.
void GC_WriteBarrier(QxObjectBase* container, QxObjectBase* value);
// The barrier for a value copied into whatever the top write context names (none: only the thread
// check): one call where a copy would otherwise fetch the context and then run the barrier.
void GC_WriteBarrierInContext(QxObjectBase* value);
// A reference to the object was overwritten with undefined; null is ignored.
void GC_NoteReferenceCleared(QxObjectBase* object);

// The containers that receive references while values are copied without an explicit container.
void GC_PushWriteContext(QxObjectBase* object); // only while the collector is present
void GC_PopWriteContext(int32_t n);             // never below empty
QxObjectBase* GC_GetWriteContext();             // the top, null when empty
int32_t GC_GetWriteContextDepth();              // entries on the stack

// The write-context stack itself (main thread only), for the scope's in-place push and pop.
struct GCWriteContextStack {
    QxObjectBase** m_pItems;
    int32_t m_count;
    int32_t m_capacity;
};
extern GCWriteContextStack g_GCWriteContexts;

// Holds an object on the write-context stack for one scope, however the scope ends (a script error
// unwinds through it). Pops only what it pushed.
// Its push and pop run in place while the stack has room: a variable read opens one on every push.
class GCWriteContextScope {
public:
    explicit GCWriteContextScope(QxObjectBase* object) : m_pushed(g_GCActive) {
        if (!m_pushed) return;
        GCWriteContextStack& stack = g_GCWriteContexts;
        if (stack.m_count < stack.m_capacity) {
            stack.m_pItems[stack.m_count++] = object;
        } else {
            GC_PushWriteContext(object); // grows the stack
        }
    }
    ~GCWriteContextScope() {
        if (m_pushed && g_GCWriteContexts.m_count > 0) --g_GCWriteContexts.m_count;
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

// The per-frame entry: n < 0 lets the collector choose how many generations to cover (and go on
// with a collection in progress); n >= 0 forces a full collection of generations 0 to n.
void GC_Collect(int32_t n);
// One call of the collection proper over generations 0 to P (counter: the collection counter; full:
// mark to the end without a time budget and free on this thread).
void GC_RunCollection(int32_t P, int32_t counter, bool full);
// After a finished collection of generation `collected` whose figures are in its record: the
// generation the next automatic collection covers (updating the counter and the records the way
// GC_Collect does). Exposed for the tests of the choice.
void GC_ChooseNextTarget(int32_t collected);

// Collection states.
enum GCState : int32_t { GC_STATE_IDLE = 0, GC_STATE_MARKING = 1, GC_STATE_ABANDONED = 2 };
int32_t GC_GetState();
// The generation the next automatic collection covers, the collection counter ("gc_frame") and the
// last collected generation ("generation_collected").
int32_t GC_GetTarget();
void GC_SetTarget(int32_t target);
int32_t GC_GetCollectionCounter();
int32_t GC_GetLastCollected();
// Whether the use of the cleared-reference hint is on (it is by default).
void GC_SetHintUse(bool on);

// State of the gc builtins: enabled (gc_enable, gc_is_enabled), a forced request with target 3
// (gc_collect), the marking budget in microseconds (gc_target_frame_time; negative stored as 0).
bool GC_IsEnabled();
void GC_SetEnabled(bool enabled);
void GC_RequestCollection();
bool GC_IsCollectionRequested();
int64_t GC_GetBudget();
void GC_SetBudget(int64_t micros);

// What gc_get_stats reads.
struct GCStats {
    int32_t objectsTouched;   // "objects_touched": marked count of the last collected generation
    int32_t objectsCollected; // "objects_collected": its freed count
    int64_t
        traversalTime; // "traversal_time": its traversal time when a collection finished this frame, else 0
    int64_t collectionTime;      // "collection_time": the background thread's last pass
    int32_t gcFrame;             // "gc_frame": the collection counter
    int32_t generationCollected; // "generation_collected"
    int32_t numGenerations;      // "num_generations": 5
    int32_t numObjectsInGeneration[GC_NUM_GENERATIONS]; // registered objects by generation
};
void GC_GetStats(GCStats* stats);

// Background freeing. The mode follows the requested mode (debug_event switches the request) at the
// end of each marking phase. It takes effect only while "GC Thread" runs; without it objects are
// freed on the main thread.
bool GC_GetBackgroundMode();
void GC_SetRequestedBackgroundMode(bool on);
bool GC_GetRequestedBackgroundMode();
void GC_StartThread();
// Wakes the thread, sets its stop flag under "TermMutex", joins and frees it; work it was handed and
// had not done is done on the calling thread. Registered for process exit by the first start.
void GC_StopThread();
bool GC_IsThreadRunning();
void* GC_ThreadMain(void* thread);
// Waits until the background thread has done every pass it was asked for.
void GC_WaitForThread();
// The main thread's half of background freeing (background thread idle): pending objects onto their
// free lists, the values the thread left released, the slots returned to the slot pool.
void GC_ProcessPendingFrees();

// Shutdown, in the order the runner calls them; GC_CollectAllAndDispose once more after the root
// container and global object are forgotten.
void GC_DisposeAll();
void GC_CollectAllAndDispose();
void GC_DisposeAllForShutdown();
// A full collection of every generation whether or not the game disabled the collector, settled
// (nothing left pending). Only where no script runs: the virtual machine's stack and the running
// frame's locals are no roots.
void GC_CollectAll();

// Subsystems that hold collector objects by plain reference outside every object (queues that live
// across a frame's collection) mark them here: every call of a collection calls each marker, which
// passes its objects to GC_MarkObject as roots. At most kGCMaxRootMarkers; adding a marker already
// there changes nothing, a marker past the limit is not added (false). Main thread only.
typedef void (*GCRootMarker)();
constexpr int32_t kGCMaxRootMarkers = 8;
bool GC_AddRootMarker(GCRootMarker marker);


// Keeps an object alive regardless of script references, in the root container made with the game
// data's chunks. Before that container exists (and after it is forgotten) nothing is added.
void GC_AddRoot(QxObjectBase* object);
// Lets a root go; removing an object that is not a root changes nothing.
void GC_RemoveRoot(QxObjectBase* object);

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
// The collector's release list (the background thread fills it).
GCReleaseList* GC_GetReleaseList();

// Helpers for the collector objects of other subsystems (data-structure proxies hold values).
struct GCObjectList {
    QxObjectBase** m_pItems;
    int32_t m_count;
    int32_t m_capacity;
};
// Appends the object of an object or accessor value (non-null) to the list (capacity 1, then doubling).
void RValue_CollectObject(const RValue* value, GCObjectList* list);
// MarkReachable on the object of an object or accessor value (non-null).
void RValue_MarkReachable(const RValue* value, uint32_t* bitmap, int32_t bitmapBits);

// Test seams.
// The clock the marking budget is measured with (null: the runner clock).
typedef int64_t (*GCClockFn)();
void GC_SetClock(GCClockFn clock);
// Called at the start of each pass of the background thread that has work (null: none).
typedef void (*GCThreadPassHook)();
void GC_SetThreadPassHook(GCThreadPassHook hook);
// Replaces "collection_time", the background thread's last pass (it outlives the shutdown steps):
// tests that read the statistics start from a known value.
void GC_SetCollectionTime(int64_t micros);
// The debug heap check: after every finished collection, every registered object's references are
// followed again; a reference to an object that is no longer registered at its index, a registered
// object whose index field differs from its slot, an object outside its generation's index range or
// a remembered-set member that is no longer registered is reported to the handler (null: off).
typedef void (*GCHeapCheckFailure)(const char* message);
void GC_SetHeapCheck(GCHeapCheckFailure onFailure);
// Runs the check now; returns the number of faults found (each also given to the handler if set).
int32_t GC_CheckHeap();
