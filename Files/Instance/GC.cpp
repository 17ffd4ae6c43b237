#include "Files/Instance/GC.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "Files/Base/Console.h"
#include "Files/Base/MainThreadCheck.h"
#include "Files/Code/Array.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Instance/CWeakRef.h"
#include "Files/Instance/GCArrayThing.h"
#include "Files/Instance/GCObjectContainer.h"
#include "Files/Instance/InstanceCalls.h"
#include "Files/Instance/JS_Function.h"
#include "Files/Instance/JS_Object.h"
#include "Files/Instance/QxObjectBase.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"
#include "Platform/cArray.h"

namespace {
constexpr int32_t kEmptyLowest = 0x7FFFFFFF;
constexpr int32_t kEmptyHighest = -1;
constexpr float kInitialFactor = 4096.0f;
constexpr int32_t kRememberedSetCapacity = 16;

constexpr GCGeneration EmptyGeneration(int32_t number) {
    return GCGeneration{nullptr, nullptr, 0, 0, number, kEmptyLowest,   kEmptyHighest,
                        -1,      0,       0, 0, 0,      kInitialFactor, 0};
}
} // namespace

GCGeneration g_GCGenerations[GC_NUM_GENERATIONS] = {
    EmptyGeneration(0), EmptyGeneration(1), EmptyGeneration(2), EmptyGeneration(3), EmptyGeneration(4)};

bool g_GCActive = true;
GCWriteContextStack g_GCWriteContexts = {nullptr, 0, 0};
int32_t g_GCClearedRefHint = -1;
uint32_t g_GCCollectionNumber = 1;
int32_t g_GCWindowLow = 0;
int32_t g_GCWindowHigh = 0;
int32_t g_GCMarkingLimit = 5;
int32_t g_GCMarkedCount = 0;
int32_t g_GCDisposeVariableId = -1;
int32_t g_GCAllocGeneration = 0;
GCObjectContainer* g_pGCObjectContainer = nullptr;

namespace {

// ---------------------------------------------------------------------------------------------
// State

struct MarkEntry {
    QxObjectBase* object;
    uint8_t valueEntry; // always 0: values are never queued on their own
    uint8_t root;
};
MarkEntry* s_markStack = nullptr;
int32_t s_markCount = 0;
int32_t s_markCapacity = 0;
int32_t s_markCursor = 0; // next entry to traverse

uint32_t* s_liveBitmap = nullptr;
int32_t s_liveWords = 0;

int32_t s_state = GC_STATE_IDLE;
int32_t s_collected = 0; // generation P of the collection in progress
bool s_enabled = true;
bool s_forced = false;
int32_t s_target = 0;
int32_t s_counter = 0;
int32_t s_lastCollected = 0;
bool s_ranThisFrame = false;
bool s_hintUse = true;
int32_t s_previousTableCount = -1;
float s_stepAverage = 0.0f;
int64_t s_budget = 100;
GCClockFn s_clock = nullptr;
GCHeapCheckFailure s_heapCheck = nullptr;

// Background freeing. The main thread writes the hand-off and then raises the request counter
// (release); the thread reads the counter (acquire), does its pass and raises the done counter
// (release); the main thread touches the hand-off, the release list and the pending lists only when
// done equals request (acquire).
bool s_background = true;
bool s_requestedBackground = true;
QxObjectBase** s_backgroundObjects = nullptr;
int32_t s_backgroundCount = 0;
int32_t s_backgroundCapacity = 0;
int32_t s_handedOver = 0;
std::atomic<int32_t> s_request{0};
std::atomic<int32_t> s_done{0};
std::atomic<int64_t> s_collectionTime{0};
GCReleaseList s_releaseList = {{nullptr, nullptr}, nullptr, 0, 0, nullptr, 0, 0};
std::atomic<GCThreadPassHook> s_threadPassHook{nullptr};
Thread* s_thread = nullptr;
Mutex s_termMutex;
bool s_stopAtExitRegistered = false;

// Array holders freed on the main thread wait here until every other object of the sweep has
// released its values: those values may point into their records.
GCArrayThing** s_deferredHolders = nullptr;
int32_t s_deferredCount = 0;
int32_t s_deferredCapacity = 0;

// Objects known to be in each generation's remembered set: a slot, chosen by the object's address,
// holds the last object inserted whose address chose it, while the set still holds that object
// (null: none). An old container takes new values over and over (an instance its new arrays at every
// load of a state) and is inserted into the same sets each time: an object found in its slot is
// known to be there without a probe of the set. Forgotten whenever the set may lose it: a removal of
// the object, and every clear, reset or replacement of the set.
constexpr int32_t kKnownRememberedBits = 11;
QxObjectBase* s_knownRemembered[GC_NUM_GENERATIONS][1 << kKnownRememberedBits] = {};

inline QxObjectBase** KnownRememberedSlot(int32_t generation, const QxObjectBase* object) {
    // Objects lie at least 64 bytes apart; the multiply's top bits spread the rest of the address.
    const uint64_t mixed = (uint64_t(reinterpret_cast<uintptr_t>(object)) >> 6) * 0x9E3779B97F4A7C15ull;
    return &s_knownRemembered[generation][mixed >> (64 - kKnownRememberedBits)];
}

void ForgetKnownRemembered(int32_t generation) {
    std::memset(static_cast<void*>(s_knownRemembered[generation]), 0, sizeof s_knownRemembered[generation]);
}

void ForgetAllKnownRemembered() {
    for (int32_t g = 0; g < GC_NUM_GENERATIONS; ++g) ForgetKnownRemembered(g);
}

constexpr const char kThreadCopyMessage[] =
    "You are copying a struct/array to another struct/array or a data structure on a thread";

// The collector's arrays grow from one item, doubling.
template <class T> void Append(T*& items, int32_t& count, int32_t& capacity, T item) {
    cArray_Push(items, count, capacity, item, 1);
}

int64_t Now() {
    return s_clock != nullptr ? s_clock() : Timing_NowMicros();
}

PtrSet<QxObjectBase>* RememberedSet(int32_t generation) {
    GCGeneration& g = g_GCGenerations[generation];
    if (g.m_pRememberedSet == nullptr) g.m_pRememberedSet = new PtrSet<QxObjectBase>(kRememberedSetCapacity);
    return g.m_pRememberedSet;
}

bool InWindow(const QxObjectBase* o) {
    return o->m_tableIndex >= g_GCWindowLow && o->m_tableIndex < g_GCWindowHigh;
}

// Whether marking in progress still has to reach the object: it lies in the window, is not
// traversed yet and belongs to a collected generation.
bool StillToMark(const QxObjectBase* o) {
    return InWindow(o) && o->m_markSerial < g_GCCollectionNumber && o->m_generation <= s_collected;
}

bool IsRegistered(const QxObjectBase* o) {
    const int32_t i = o->m_tableIndex;
    return i >= 0 && i < g_ObjectTable.m_capacity && g_ObjectTable.m_pObjects[i] == o;
}

bool ThreadIdle() {
    return s_done.load(std::memory_order_acquire) == s_request.load(std::memory_order_acquire);
}

// ---------------------------------------------------------------------------------------------
// Background passes

// Deletes the array holders whose values the main thread has released. Runs on the background
// thread, or on the main thread while the background thread is idle.
void DeleteReleasedHolders() {
    GCReleaseList& list = s_releaseList;
    for (int32_t i = list.m_holderCount - 1; i >= 0; --i) {
        GCArrayThing* holder = list.m_pHolders[i];
        if (holder == nullptr) {
            g_MainConsole->Output("NULL array found in free list\n");
            continue;
        }
        if (holder->m_pArray == nullptr) g_MainConsole->Output("Array in free list is malformed\n");
        delete holder;
    }
    list.m_holderCount = 0;
}

// One pass of the background thread's work (or of the thread that stops it).
void RunThreadPass() {
    if (GCThreadPassHook hook = s_threadPassHook.load(std::memory_order_acquire)) hook();
    DeleteReleasedHolders();
    const int32_t n = s_handedOver;
    for (int32_t i = 0; i < n; ++i)
        QxObjectBase::FreeToPending(s_backgroundObjects[i], false, &s_releaseList);
    s_done.fetch_add(1, std::memory_order_release);
}

void StopThreadAtExit() {
    GC_StopThread();
}

// ---------------------------------------------------------------------------------------------
// Collection steps

void ResizeLiveBitmap(int32_t capacity, bool clearAll) {
    const int32_t words = (capacity + 31) / 32;
    if (words != s_liveWords) {
        s_liveBitmap = static_cast<uint32_t*>(QX_REALLOC(s_liveBitmap, uint64_t(words > 0 ? words : 1) * 4));
        for (int32_t w = s_liveWords; w < words; ++w) s_liveBitmap[w] = 0;
        s_liveWords = words;
    }
    if (clearAll)
        for (int32_t w = 0; w < s_liveWords; ++w) s_liveBitmap[w] = 0;
}

bool LiveBit(int32_t i) {
    return (s_liveBitmap[i >> 5] & (1u << (i & 31))) != 0;
}

// Ends the collection in progress the way an abandoned one ends: the window freed, marking over.
void Abandon() {
    s_state = GC_STATE_ABANDONED;
    g_GCWindowLow = 0;
    g_GCWindowHigh = 0;
    g_GCMarkingLimit = 5;
}

// Calls the dispose method of every unmarked object of the window that has one and has not been
// disposed since it was last reached. True when any ran.
bool RunDisposeMethods(int32_t P, int32_t bits) {
    if (g_GCDisposeVariableId < 0) g_GCDisposeVariableId = Code_Variable_Lookup("@@Dispose@@");
    if (g_GCDisposeVariableId < 0) return false;
    bool ran = false;
    const int32_t end = g_GCWindowHigh < bits ? g_GCWindowHigh : bits;
    for (int32_t i = g_GCWindowLow; i < end; ++i) {
        if (LiveBit(i)) continue;
        // Dispose methods may allocate and grow the table: read it afresh every time.
        QxObjectBase* o = g_ObjectTable.m_pObjects[i];
        if (o == nullptr || o->m_generation > P || (o->m_flags & OBJECT_FLAG_DISPOSED) != 0) continue;
        const RValue* method = o->GetDisposeMethod();
        if (method == nullptr) continue;
        // Marked before the call: a method that raises must not run again for this disposal.
        o->m_flags |= OBJECT_FLAG_DISPOSED;
        ran = true;
        RValue function = *method; // the call may overwrite the member
        RValue result;
        RValue_SetUndefined(&result);
        const int32_t code = Method_CallSelf(o, &result, &function, 0, nullptr);
        RValue_Destroy(&result);
        if (code == 2) break; // a thrown value is travelling: stop here, the collection is abandoned
    }
    return ran;
}

void SweepObject(QxObjectBase* o, int32_t i, int32_t P, bool handOff) {
    if (o->m_tableIndex != i) {
        g_MainConsole->Output("Entry in wrong slot - entry = %d, actual = %d\n", o->m_tableIndex, i);
        o->m_tableIndex = i; // the entry it occupies is the one to release
    }
    if ((o->m_flags & OBJECT_FLAG_REMEMBERED) != 0)
        for (int32_t g = 0; g <= P; ++g) GC_RememberedSetRemove(g, o);
    // Every weak reference to it forgets it now, whichever way it is freed: the Free of array holders
    // and containers does not release weak references.
    o->DetachWeakRefs();
    if (handOff) {
        ObjectTable_ReleaseIndex(&g_ObjectTable, i);
        o->m_tableIndex = -1;
        Append(s_backgroundObjects, s_backgroundCount, s_backgroundCapacity, o);
    } else if (o->m_objectKind == OBJECT_KIND_ARRAY) {
        ObjectTable_ReleaseIndex(&g_ObjectTable, i);
        o->m_tableIndex = -1;
        o->m_generation = 0;
        Append(s_deferredHolders, s_deferredCount, s_deferredCapacity, static_cast<GCArrayThing*>(o));
    } else {
        QxObjectBase::FreeToPool(o, false);
    }
}

// The array holders of a main-thread sweep: first every element of every holder is released (their
// records are all still there), then the holders go.
void FreeDeferredHolders() {
    for (int32_t k = 0; k < s_deferredCount; ++k) {
        RValueArray* array = s_deferredHolders[k]->m_pArray;
        if (array == nullptr) continue;
        for (int32_t e = 0; e < array->m_length; ++e) {
            RValue_Destroy(&array->m_pItems[e]);
            RValue_SetUndefined(&array->m_pItems[e]);
        }
        array->m_length = 0;
    }
    for (int32_t k = 0; k < s_deferredCount; ++k) QxObjectBase::FreeToPool(s_deferredHolders[k], false);
    s_deferredCount = 0;
}

// Promotion and compaction over the union of the collected generations' index ranges.
void PromoteAndCompact(int32_t P) {
    int32_t first = kEmptyLowest;
    int32_t last = kEmptyHighest;
    for (int32_t g = 0; g <= P; ++g) {
        GCGeneration& gen = g_GCGenerations[g];
        if (gen.m_lowestIndex < first) first = gen.m_lowestIndex;
        if (gen.m_highestIndex > last) last = gen.m_highestIndex;
        gen.m_lowestIndex = kEmptyLowest;
        gen.m_highestIndex = kEmptyHighest;
    }
    ObjectTable& t = g_ObjectTable;
    if (last >= t.m_capacity) last = t.m_capacity - 1;
    if (first < 0) first = 0;
    if (first > last) return;
    int32_t position = first - 1;
    for (int32_t i = first; i <= last; ++i) {
        QxObjectBase* o = t.m_pObjects[i];
        if (o == nullptr) continue;
        if (o->m_generation < P - 1) ++o->m_generation;
        // Every entry between the previous object's new place and this one is empty.
        const int32_t target = position + 1;
        if (target < i) {
            t.m_pObjects[target] = o;
            t.m_pObjects[i] = nullptr;
            o->m_tableIndex = target;
            position = target;
        } else {
            position = i;
        }
        GCGeneration_ExtendIndexRange(o->m_generation, position);
    }
    const int32_t next = position + 1;
    if (next < t.m_capacity) {
        t.m_pFreeRanges[0] = next > 0 ? next : 0;
        t.m_pFreeRanges[1] = t.m_capacity - 1;
        t.m_numFreeRangeValues = 2;
    } else {
        t.m_numFreeRangeValues = 0;
    }
}

void ReportHeapFault(int32_t& faults, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ReportHeapFault(int32_t& faults, const char* format, ...) {
    ++faults;
    if (s_heapCheck == nullptr) return;
    char message[256];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);
    s_heapCheck(message);
}

// Waits for the background thread and then does the main thread's half, so that nothing is pending.
void SettleBackground() {
    GC_WaitForThread();
    GC_ProcessPendingFrees();
    DeleteReleasedHolders();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Generations and remembered sets

int32_t GC_GetAllocGeneration() {
    return g_GCAllocGeneration;
}

void GCGeneration_Init(GCGeneration* generation) {
    ForgetAllKnownRemembered();
    delete generation->m_pRememberedSet;
    generation->m_pRememberedSet = new PtrSet<QxObjectBase>(kRememberedSetCapacity);
    QX_FREE(generation->m_pRoots);
    generation->m_pRoots = nullptr;
    generation->m_numRoots = 0;
    generation->m_rootCapacity = 0;
    generation->m_lowestIndex = kEmptyLowest;
    generation->m_highestIndex = kEmptyHighest;
    generation->m_lastCollection = -1;
    generation->m_baselineMarked = 0;
    generation->m_baselineFreed = 0;
    generation->m_marked = 0;
    generation->m_freed = 0;
    generation->m_factor = kInitialFactor;
    generation->m_traversalTime = 0;
}

void GCGeneration_Reset(GCGeneration* generation) {
    ForgetAllKnownRemembered();
    if (generation->m_pRememberedSet != nullptr) {
        auto* set = generation->m_pRememberedSet;
        if (auto hook = set->GetEntryCallback()) set->ForEach([hook](auto& e) { hook(&e.key, &e.value); });
        set->Clear();
    }
    generation->m_numRoots = 0;
    generation->m_lowestIndex = kEmptyLowest;
    generation->m_highestIndex = kEmptyHighest;
    generation->m_lastCollection = -1;
    generation->m_baselineMarked = 0;
    generation->m_baselineFreed = 0;
    generation->m_marked = 0;
    generation->m_freed = 0;
    generation->m_factor = kInitialFactor;
}

void GCGeneration_ClearRoots(GCGeneration* generation) {
    generation->m_numRoots = 0;
}

void GCGeneration_AddRootInstance(GCGeneration* generation, QxObjectBase* instance, bool always) {
    if (instance == nullptr) return;
    if (!always && instance->m_generation != generation->m_number) return;
    Append(generation->m_pRoots, generation->m_numRoots, generation->m_rootCapacity, instance);
}

void GCGeneration_GetIndexRange(int32_t generation, int32_t* lowest, int32_t* highest) {
    const GCGeneration& g = g_GCGenerations[generation < 0                     ? 0
                                            : generation >= GC_NUM_GENERATIONS ? GC_NUM_GENERATIONS - 1
                                                                               : generation];
    *lowest = g.m_lowestIndex;
    *highest = g.m_highestIndex;
}

namespace {

// The insert of an object its slot does not know: out of line, so that a known object's insert
// saves none of the registers the set's probe needs.
__attribute__((noinline)) void InsertRemembered(int32_t generation, QxObjectBase* object,
                                                QxObjectBase** known) {
    PtrSet_Insert(RememberedSet(generation), object);
    *known = object;
}

} // namespace

void GC_RememberedSetAdd(int32_t generation, QxObjectBase* object) {
    if (object == nullptr || generation < 0 || generation >= GC_NUM_GENERATIONS) return;
    object->m_flags |= OBJECT_FLAG_REMEMBERED;
    QxObjectBase** known = KnownRememberedSlot(generation, object);
    if (*known != object) InsertRemembered(generation, object, known);
}

void GC_RememberedSetRemove(int32_t generation, QxObjectBase* object) {
    if (object == nullptr || generation < 0 || generation >= GC_NUM_GENERATIONS) return;
    QxObjectBase** known = KnownRememberedSlot(generation, object);
    if (*known == object) *known = nullptr;
    if (PtrSet<QxObjectBase>* set = g_GCGenerations[generation].m_pRememberedSet) PtrSet_Remove(set, object);
}

void GC_RememberedSetRemoveAll(QxObjectBase* object) {
    if (object == nullptr) return;
    const int32_t own =
        object->m_generation < GC_NUM_GENERATIONS ? object->m_generation : GC_NUM_GENERATIONS - 1;
    for (int32_t g = 0; g <= own; ++g) GC_RememberedSetRemove(g, object);
}

// ---------------------------------------------------------------------------------------------
// Write barrier and write contexts

namespace {

// The barrier's work once the collector is known present and the thread checked.
void RecordWrite(QxObjectBase* container, QxObjectBase* value) {
    if (container == nullptr || value == nullptr) return;
    bool queued = false;
    if (s_state == GC_STATE_MARKING && StillToMark(value) &&
        (container->m_markSerial == g_GCCollectionNumber || !InWindow(container))) {
        GC_MarkObject(value, false);
        queued = true;
    }
    const int32_t cg = container->m_generation;
    const int32_t vg = value->m_generation;
    if (cg <= vg) return;
    GC_RememberedSetAdd(vg, value);
    if (!queued && s_state == GC_STATE_MARKING && StillToMark(value)) GC_MarkObject(value, false);
    for (int32_t g = vg + 1; g < cg; ++g) GC_RememberedSetAdd(g, container);
}

} // namespace

void GC_WriteBarrier(QxObjectBase* container, QxObjectBase* value) {
    if (!g_GCActive) return;
    CheckMainThread(kThreadCopyMessage);
    RecordWrite(container, value);
}

void GC_WriteBarrierInContext(QxObjectBase* value) {
    if (!g_GCActive) return;
    CheckMainThread(kThreadCopyMessage);
    const GCWriteContextStack& stack = g_GCWriteContexts;
    if (stack.m_count > 0) RecordWrite(stack.m_pItems[stack.m_count - 1], value);
}

void GC_NoteReferenceCleared(QxObjectBase* object) {
    if (object == nullptr) return;
    if (object->m_generation > g_GCClearedRefHint) g_GCClearedRefHint = object->m_generation;
}

void GC_PushWriteContext(QxObjectBase* object) {
    if (!g_GCActive) return;
    Append(g_GCWriteContexts.m_pItems, g_GCWriteContexts.m_count, g_GCWriteContexts.m_capacity, object);
}

void GC_PopWriteContext(int32_t n) {
    int32_t& count = g_GCWriteContexts.m_count;
    count = n >= count ? 0 : count - (n > 0 ? n : 0);
}

int32_t GC_GetWriteContextDepth() {
    return g_GCWriteContexts.m_count;
}

QxObjectBase* GC_GetWriteContext() {
    const GCWriteContextStack& stack = g_GCWriteContexts;
    return stack.m_count > 0 ? stack.m_pItems[stack.m_count - 1] : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Mark queue

void GC_MarkObject(QxObjectBase* object, bool root) {
    if (object == nullptr) return;
    if ((object->m_flags & OBJECT_FLAG_MARK_QUEUED) != 0 || object->m_markSerial == g_GCCollectionNumber)
        return;
    if (!root && object->m_generation > g_GCMarkingLimit) return;
    object->m_flags |= OBJECT_FLAG_MARK_QUEUED;
    Append(s_markStack, s_markCount, s_markCapacity, MarkEntry{object, 0, uint8_t(root ? 1 : 0)});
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
    return s_markCount - s_markCursor;
}

QxObjectBase* GC_MarkQueueEntry(int32_t i, bool* root) {
    if (i < 0 || i >= s_markCount - s_markCursor) return nullptr;
    const MarkEntry& e = s_markStack[s_markCursor + i];
    if (root != nullptr) *root = e.root != 0;
    return e.object;
}

void GC_MarkQueueClear() {
    for (int32_t i = s_markCursor; i < s_markCount; ++i)
        s_markStack[i].object->m_flags &= ~OBJECT_FLAG_MARK_QUEUED;
    s_markCount = 0;
    s_markCursor = 0;
}

// ---------------------------------------------------------------------------------------------
// Collection

namespace {
GCRootMarker s_rootMarkers[kGCMaxRootMarkers] = {};
int32_t s_rootMarkerCount = 0;
} // namespace

bool GC_AddRootMarker(GCRootMarker marker) {
    for (int32_t i = 0; i < s_rootMarkerCount; ++i)
        if (s_rootMarkers[i] == marker) return true;
    if (marker == nullptr || s_rootMarkerCount == kGCMaxRootMarkers) return false;
    s_rootMarkers[s_rootMarkerCount++] = marker;
    return true;
}

void GC_RunCollection(int32_t P, int32_t counter, bool full) {
    if (!g_GCActive) return;
    ResizeLiveBitmap(g_ObjectTable.m_capacity, s_state == GC_STATE_IDLE);
    const int32_t bits = g_ObjectTable.m_capacity;

    // Starting from idle; otherwise going on with the collection in progress, or closing an abandoned
    // one (its window is empty, so nothing is disposed or swept).
    if (s_state == GC_STATE_IDLE) {
        if (P < 0 || P >= GC_NUM_GENERATIONS) return;
        s_collected = P;
        ++g_GCCollectionNumber;
        g_GCGenerations[P].m_traversalTime = 0;
        int32_t low = kEmptyLowest;
        int32_t high = kEmptyHighest;
        for (int32_t g = 0; g <= P; ++g) {
            if (g_GCGenerations[g].m_lowestIndex < low) low = g_GCGenerations[g].m_lowestIndex;
            if (g_GCGenerations[g].m_highestIndex > high) high = g_GCGenerations[g].m_highestIndex;
        }
        if (high < 0 || low > high) {
            low = 0;
            high = -1;
        }
        g_GCWindowLow = low;
        g_GCWindowHigh = high + 1;
        GC_MarkQueueClear();
        s_state = GC_STATE_MARKING;
        g_GCMarkedCount = 0;
        g_GCMarkingLimit = P;
        if (PtrSet<QxObjectBase>* set = g_GCGenerations[P].m_pRememberedSet)
            set->ForEach([](PtrSet<QxObjectBase>::Entry& e) { GC_MarkObject(e.value, true); });
        // Whatever the data structures hold stays alive while they hold it; values stored while the
        // marking goes on pass the write barrier, which marks them.
        Ds_MarkPoolValues();
    } else {
        P = s_collected;
    }
    GCGeneration& G = g_GCGenerations[P];
    const int32_t generation = P;
    (void)counter;
    const int64_t start = Now();
    const int64_t deadline = start + s_budget;

    // Roots of every call: the runner-owned instances of the current room.
    GCGeneration_ClearRoots(&G);
    QxObjectBase* roomRoots[3] = {nullptr, nullptr, nullptr};
    if (Instance_RoomCollectorRoots(roomRoots))
        for (QxObjectBase* r : roomRoots) GCGeneration_AddRootInstance(&G, r, true);
    for (int32_t i = 0; i < G.m_numRoots; ++i) GC_MarkObject(G.m_pRoots[i], true);
    for (int32_t i = 0; i < s_rootMarkerCount; ++i) s_rootMarkers[i]();

    // How many entries to traverse before looking at the clock: proportional to the table's growth.
    const int32_t tableCount = g_ObjectTable.m_count;
    if (s_previousTableCount >= 0) {
        const int32_t growth = tableCount > s_previousTableCount ? tableCount - s_previousTableCount : 0;
        s_stepAverage = 0.98f * s_stepAverage + 0.02f * 3.0f * float(growth);
    }
    const int32_t steps = int32_t(s_stepAverage);
    s_previousTableCount = tableCount;

    int32_t processed = 0;
    while (s_markCursor < s_markCount) {
        const MarkEntry entry = s_markStack[s_markCursor++]; // Mark may grow the stack
        entry.object->Mark(s_liveBitmap, bits, entry.root != 0);
        entry.object->m_flags &= ~OBJECT_FLAG_MARK_QUEUED;
        ++processed;
        if (!full && processed >= steps && (processed & 31) == 0) {
            const int64_t now = Now();
            if (now > deadline) {
                G.m_traversalTime += now - start;
                return;
            }
        }
    }
    s_markCount = 0;
    s_markCursor = 0;

    // Marking is done. A sweep may not start while the background thread still frees the last one.
    if (!ThreadIdle()) {
        if (!full) {
            G.m_traversalTime += Now() - start;
            return;
        }
        GC_WaitForThread();
    }
    GC_ProcessPendingFrees();
    s_background = s_requestedBackground;
    g_GCMarkingLimit = 5;

    // Dispose pass. A method that raises ends the collection as an abandoned one.
    bool disposed;
    try {
        disposed = RunDisposeMethods(generation, bits);
    } catch (...) {
        Abandon();
        throw;
    }
    if (disposed) {
        Abandon();
        return;
    }

    // Sweep.
    const bool handOff = s_background && !full && s_thread != nullptr;
    G.m_freed = 0;
    const int32_t registered = g_ObjectTable.m_count;
    const int32_t windowLow = g_GCWindowLow;
    const int32_t windowHigh = g_GCWindowHigh;
    const int32_t end = windowHigh < bits ? windowHigh : bits;
    int32_t seen = 0;
    int32_t survivors = 0;
    int32_t i = windowLow;
    while (i < end && seen < registered) {
        QxObjectBase** entries = g_ObjectTable.m_pObjects;
        if ((i & 31) == 0 && i + 32 <= end && s_liveBitmap[i >> 5] == 0xFFFFFFFFu) {
            // Every object of this word survived; only count them.
            for (int32_t k = 0; k < 32; ++k)
                if (entries[i + k] != nullptr) ++seen, ++survivors;
            i += 32;
            continue;
        }
        QxObjectBase* o = entries[i];
        if (o != nullptr) {
            ++seen;
            if (LiveBit(i) || o->m_generation > generation) {
                ++survivors;
            } else {
                SweepObject(o, i, generation, handOff);
                ++G.m_freed;
            }
        }
        ++i;
    }
    FreeDeferredHolders();

    // Hand the unlinked objects to the background thread.
    if (handOff) {
        if (s_backgroundCount > 0 || s_releaseList.m_holderCount > 0) {
            s_handedOver = s_backgroundCount;
            s_request.fetch_add(1, std::memory_order_release);
        } else {
            s_collectionTime.store(0, std::memory_order_relaxed);
        }
    } else {
        // Holders a previous hand-off left: their values were released above.
        DeleteReleasedHolders();
    }

    // Remembered sets move up with the generations they describe.
    for (int32_t R = generation - 2; R >= 0; --R) {
        PtrSet<QxObjectBase>* set = g_GCGenerations[R].m_pRememberedSet;
        if (set == nullptr) continue;
        set->ForEach([R](PtrSet<QxObjectBase>::Entry& e) { GC_RememberedSetAdd(R + 1, e.value); });
        if (auto hook = set->GetEntryCallback()) set->ForEach([hook](auto& e) { hook(&e.key, &e.value); });
        set->Clear();
        ForgetKnownRemembered(R);
    }

    const int32_t windowSize = windowHigh - windowLow;
    if (generation > 1 || (windowSize > 0 && survivors > 0 && double(windowSize) / double(survivors) > 2.0))
        PromoteAndCompact(generation);

    // Statistics.
    const int32_t marked = g_GCMarkedCount;
    if (G.m_lastCollection == -1) {
        G.m_baselineMarked = marked;
        G.m_baselineFreed = G.m_freed;
    } else if (G.m_lastCollection + 1 < s_counter && generation < 4) {
        for (int32_t g = generation + 1; g < GC_NUM_GENERATIONS; ++g) {
            if (g_GCGenerations[g].m_lastCollection > G.m_lastCollection) {
                G.m_baselineMarked = marked;
                G.m_factor = marked > 0 ? float(G.m_freed) / float(marked) : kInitialFactor;
            }
        }
    }
    G.m_lastCollection = s_counter;
    G.m_marked = marked;
    G.m_traversalTime += Now() - start;
    s_state = GC_STATE_IDLE;
    g_GCWindowLow = 0;
    g_GCWindowHigh = 0;
    s_ranThisFrame = true;

    if (s_heapCheck != nullptr) GC_CheckHeap();
}

void GC_ChooseNextTarget(int32_t collected) {
    s_target = collected;
    s_lastCollected = s_target;
    GCGeneration& G = g_GCGenerations[s_target];
    if (G.m_marked <= 200 && G.m_traversalTime <= 500) {
        s_target = 0;
        ++s_counter;
        return;
    }
    bool deeper = false;
    const int32_t baseline = G.m_baselineMarked - G.m_baselineFreed;
    if (baseline > 0) deeper = double(G.m_marked - G.m_freed) / double(baseline) > 2.0;
    if (s_target <= 2 && !deeper && G.m_marked > 0) {
        const float f = G.m_factor;
        if (f == 0.0f) {
            deeper = true;
        } else if (f > 0.0f) {
            const double r = double(G.m_freed) / double(G.m_marked);
            deeper = r < 4.0 && r / double(f) < 0.5;
            G.m_factor = f * 1.1f;
        }
    }
    if (!deeper) {
        if ((s_target == 1 || s_target == 2) && g_GCGenerations[s_target - 1].m_traversalTime > 0)
            deeper = double(G.m_traversalTime) / double(g_GCGenerations[s_target - 1].m_traversalTime) > 2.0;
        if (!deeper) {
            s_target = 0;
            ++s_counter;
            return;
        }
    }
    ++s_target;
    if (s_target >= 4) {
        s_target = 3;
        g_GCGenerations[3].m_baselineMarked = g_GCGenerations[3].m_marked;
    }
    ++s_counter;
}

void GC_Collect(int32_t n) {
    s_ranThisFrame = false;
    if (!g_GCActive || (!s_enabled && !s_forced)) return;
    if (n < 0 && !s_forced && s_state != GC_STATE_IDLE) {
        GC_RunCollection(s_target, s_counter, false);
    } else {
        bool full = false;
        if (n >= 0 || s_forced) {
            s_state = GC_STATE_IDLE; // an unfinished collection is dropped
            s_forced = false;
            full = true;
        }
        if (n >= 0) {
            s_target = n < GC_NUM_GENERATIONS ? n : GC_NUM_GENERATIONS - 1;
        } else if (s_hintUse) {
            const int32_t hinted = g_GCClearedRefHint + 1 < 3 ? g_GCClearedRefHint + 1 : 3;
            if (hinted > s_target) s_target = hinted;
            g_GCClearedRefHint = -1;
        }
        for (int32_t g = 0; g < s_target; ++g) {
            PtrSet<QxObjectBase>* set = g_GCGenerations[g].m_pRememberedSet;
            if (set != nullptr && set->Capacity() > 16 && set->Count() < set->Capacity() / 16)
                PtrSet_Rehash(set);
        }
        GC_RunCollection(s_target, s_counter, full);
    }
    if (s_state == GC_STATE_ABANDONED) {
        s_lastCollected = s_collected;
        ++s_counter;
        s_state = GC_STATE_IDLE;
        return;
    }
    if (s_state == GC_STATE_MARKING) return;
    GC_ChooseNextTarget(s_collected);
}

int32_t GC_GetState() {
    return s_state;
}
int32_t GC_GetTarget() {
    return s_target;
}
void GC_SetTarget(int32_t target) {
    s_target = target < 0 ? 0 : target >= GC_NUM_GENERATIONS ? GC_NUM_GENERATIONS - 1 : target;
}
int32_t GC_GetCollectionCounter() {
    return s_counter;
}
int32_t GC_GetLastCollected() {
    return s_lastCollected;
}
void GC_SetHintUse(bool on) {
    s_hintUse = on;
}

bool GC_IsEnabled() {
    return s_enabled;
}
void GC_SetEnabled(bool enabled) {
    s_enabled = enabled;
}
void GC_RequestCollection() {
    s_forced = true;
    s_target = 3;
}
bool GC_IsCollectionRequested() {
    return s_forced;
}
int64_t GC_GetBudget() {
    return s_budget;
}
void GC_SetBudget(int64_t micros) {
    s_budget = micros < 0 ? 0 : micros;
}

void GC_GetStats(GCStats* stats) {
    const GCGeneration& G = g_GCGenerations[s_lastCollected];
    stats->objectsTouched = G.m_marked;
    stats->objectsCollected = G.m_freed;
    stats->traversalTime = s_ranThisFrame ? G.m_traversalTime : 0;
    stats->collectionTime = s_collectionTime.load(std::memory_order_relaxed);
    stats->gcFrame = s_counter;
    stats->generationCollected = s_lastCollected;
    stats->numGenerations = GC_NUM_GENERATIONS;
    for (int32_t& n : stats->numObjectsInGeneration) n = 0;
    for (int32_t i = 0; i < g_ObjectTable.m_capacity; ++i) {
        const QxObjectBase* o = g_ObjectTable.m_pObjects[i];
        if (o != nullptr && o->m_generation >= 0 && o->m_generation < GC_NUM_GENERATIONS)
            ++stats->numObjectsInGeneration[o->m_generation];
    }
}

// ---------------------------------------------------------------------------------------------
// Background thread

bool GC_GetBackgroundMode() {
    return s_background;
}

void GC_SetRequestedBackgroundMode(bool on) {
    s_requestedBackground = on;
}
bool GC_GetRequestedBackgroundMode() {
    return s_requestedBackground;
}

bool GC_IsThreadRunning() {
    return s_thread != nullptr;
}

void GC_StartThread() {
    if (!g_GCActive || s_thread != nullptr) return;
    auto* thread = new Thread();
    Mutex_Init(&s_termMutex, "TermMutex");
    thread->terminateMutex = &s_termMutex;
    thread->passSelf = 1;
    if (!Thread_Start(thread, GC_ThreadMain, nullptr, "GC Thread")) {
        Mutex_Destroy(&s_termMutex);
        delete thread;
        return;
    }
    s_thread = thread;
    if (!s_stopAtExitRegistered) {
        // Static objects must not be destroyed under a running pass at process exit.
        s_stopAtExitRegistered = true;
        std::atexit(StopThreadAtExit);
    }
}

void GC_StopThread() {
    Thread* thread = s_thread;
    if (thread == nullptr) return;
    {
        MutexLock lock(&s_termMutex);
        thread->stopRequested = 1;
    }
    Thread_Wake(thread);
    Thread_Join(thread);
    Thread_Cleanup(thread);
    Mutex_Destroy(&s_termMutex);
    delete thread;
    s_thread = nullptr;
    // Work handed over and not yet done is done here.
    while (!ThreadIdle()) RunThreadPass();
}

void* GC_ThreadMain(void* arg) {
    Thread* thread = static_cast<Thread*>(arg);
    bool firstPass = true;
    bool firstSleep = true;
    int64_t previousPass = 0;
    double sleep = 0.0;
    for (;;) {
        {
            MutexLock lock(thread->terminateMutex);
            if (thread->stopRequested != 0) break;
        }
        const int64_t now = Timing_NowMicros();
        int64_t wake = now;
        const bool work = s_done.load(std::memory_order_acquire) < s_request.load(std::memory_order_acquire);
        if (!firstPass) {
            double fps = GameSpeed_GetFPS();
            if (fps < 2.0) fps = 1.0;
            const int64_t period = int64_t(1000000.0 / fps);
            int64_t wait = work ? now - previousPass : period;
            if (period < wait) wait = period;
            if (wait > 40000) wait = 40000;
            wake = now + wait;
        }
        if (work) RunThreadPass();
        if (firstPass) {
            firstPass = false;
            previousPass = now;
            continue;
        }
        const int64_t after = Timing_NowMicros();
        s_collectionTime.store(after - now, std::memory_order_relaxed);
        const double remaining = double(wake - after);
        if (firstSleep) {
            sleep = 0.0;
            firstSleep = false;
        } else if (sleep > 0.7 * remaining) {
            sleep = 0.7 * remaining;
        } else {
            sleep += 0.02 * (remaining - sleep);
        }
        if (sleep < 0.0) sleep = 0.0;
        previousPass = now;
        // Woken early only to stop, or when the main thread waits for a pass.
        if (sleep >= 1.0) Thread_WaitForWake(thread, int32_t(sleep));
    }
    return nullptr;
}

void GC_WaitForThread() {
    while (!ThreadIdle()) {
        if (s_thread == nullptr) {
            RunThreadPass();
            continue;
        }
        Thread_Wake(s_thread);
        std::this_thread::yield();
    }
}

void GC_ProcessPendingFrees() {
    ObjectPool_SplicePending();
    GCReleaseList& list = s_releaseList;
    for (int32_t i = list.m_valueCount - 1; i >= 0; --i) {
        RValue* v = list.m_pValues[i].value;
        switch (v->kind & KIND_MASK) {
        case VALUE_STRING:
            RefString_Release(v->pRefString);
            break;
        case VALUE_ARRAY:
            if (ArrayCopyOnWrite && v->pArray != nullptr)
                v->pArray->m_refCount.fetch_sub(1, std::memory_order_relaxed);
            break;
        default:
            g_MainConsole->Output("Invalid rval found in decref list\n");
            break;
        }
        v->v64 = 0;
        v->flags = 0;
        v->kind = VALUE_UNSET;
        if (list.m_pValues[i].pooledSlot) RValuePool_Release(v, &list.m_slots);
    }
    RValuePool_SpliceList(&list.m_slots);
    list.m_valueCount = 0;
    s_backgroundCount = 0;
}

// ---------------------------------------------------------------------------------------------
// Shutdown

void GC_DisposeAll() {
    SettleBackground();
    if (g_GlobalObject != nullptr) GC_RememberedSetRemoveAll(g_GlobalObject);
    g_GlobalObject = nullptr;
    g_pGCObjectContainer = nullptr;
    g_GlobalScopeObject = nullptr;
    JS_ForgetSharedPrototypes();
}

void GC_CollectAllAndDispose() {
    if (g_bHeadless) return;
    GC_CollectAll();
}

void GC_CollectAll() {
    struct EnabledRestore {
        bool saved;
        ~EnabledRestore() { s_enabled = saved; }
    } restore{s_enabled};
    s_enabled = true;
    GC_Collect(4);
    SettleBackground();
}

void GC_DisposeAllForShutdown() {
    SettleBackground();
    s_target = 0;
    s_counter = 0;
    for (GCGeneration& g : g_GCGenerations) GCGeneration_Reset(&g);
    // Objects that outlived the collections so far (kept by a root, or revived by a dispose method)
    // stay covered by their generations' ranges, so that the final collection still reaches them.
    for (int32_t i = 0; i < g_ObjectTable.m_capacity; ++i)
        if (QxObjectBase* o = g_ObjectTable.m_pObjects[i]) GCGeneration_ExtendIndexRange(o->m_generation, i);
}

// ---------------------------------------------------------------------------------------------
// Roots

void GC_AddRoot(QxObjectBase* object) {
    GCObjectContainer* container = g_pGCObjectContainer;
    if (container == nullptr || object == nullptr) return;
    PtrHashMap_Insert(container->m_pRoots, object, object);
    GC_WriteBarrier(container, object);
}

void GC_RemoveRoot(QxObjectBase* object) {
    // An instance's physics body goes first once the physics subsystem exists; no instance owns one
    // before that.
    GCObjectContainer* container = g_pGCObjectContainer;
    if (container == nullptr || object == nullptr) return;
    GCObjectContainer::RootSet* roots = container->m_pRoots;
    if (!PtrHashMap_Remove(roots, object)) return;
    if (roots->Count() * 4 < roots->Capacity()) PtrHashMap_Shrink(roots);
    // The container was the old object keeping it: the next automatic collection should reach deep
    // enough to see it go.
    GC_NoteReferenceCleared(object);
}

// ---------------------------------------------------------------------------------------------
// Release list and helpers

void GCReleaseList_AddValue(GCReleaseList* list, RValue* value, bool pooledSlot) {
    Append(list->m_pValues, list->m_valueCount, list->m_valueCapacity, GCReleaseValue{value, pooledSlot});
}

void GCReleaseList_AddHolder(GCReleaseList* list, GCArrayThing* holder) {
    Append(list->m_pHolders, list->m_holderCount, list->m_holderCapacity, holder);
}

GCReleaseList* GC_GetReleaseList() {
    return &s_releaseList;
}

void RValue_CollectObject(const RValue* value, GCObjectList* list) {
    const int32_t kind = value->kind & KIND_MASK;
    if ((kind != VALUE_OBJECT && kind != VALUE_ACCESSOR) || value->pObj == nullptr) return;
    Append(list->m_pItems, list->m_count, list->m_capacity, value->pObj);
}

void RValue_MarkReachable(const RValue* value, uint32_t* bitmap, int32_t bitmapBits) {
    const int32_t kind = value->kind & KIND_MASK;
    if ((kind != VALUE_OBJECT && kind != VALUE_ACCESSOR) || value->pObj == nullptr) return;
    value->pObj->MarkReachable(bitmap, bitmapBits);
}

// ---------------------------------------------------------------------------------------------
// Test seams and the heap check

void GC_SetClock(GCClockFn clock) {
    s_clock = clock;
}

void GC_SetThreadPassHook(GCThreadPassHook hook) {
    s_threadPassHook.store(hook, std::memory_order_release);
}

void GC_SetCollectionTime(int64_t micros) {
    s_collectionTime.store(micros, std::memory_order_relaxed);
}

void GC_SetHeapCheck(GCHeapCheckFailure onFailure) {
    s_heapCheck = onFailure;
}

int32_t GC_CheckHeap() {
    int32_t faults = 0;
    ObjectTable& t = g_ObjectTable;
    for (int32_t i = 0; i < t.m_capacity; ++i) {
        const QxObjectBase* o = t.m_pObjects[i];
        if (o == nullptr) continue;
        if (o->m_tableIndex != i)
            ReportHeapFault(faults, "object in slot %d has the index %d", i, o->m_tableIndex);
        const int32_t g = o->m_generation;
        if (g < 0 || g >= GC_NUM_GENERATIONS) {
            ReportHeapFault(faults, "object in slot %d has the generation %d", i, g);
        } else if (i < g_GCGenerations[g].m_lowestIndex || i > g_GCGenerations[g].m_highestIndex) {
            ReportHeapFault(faults, "object in slot %d lies outside the index range of its generation %d", i,
                            g);
        }
    }
    for (int32_t g = 0; g < GC_NUM_GENERATIONS; ++g) {
        if (PtrSet<QxObjectBase>* set = g_GCGenerations[g].m_pRememberedSet) {
            set->ForEach([&](PtrSet<QxObjectBase>::Entry& e) {
                if (!IsRegistered(e.value))
                    ReportHeapFault(faults, "the remembered set of generation %d holds a freed object", g);
            });
        }
    }
    if (g_GlobalObject != nullptr && !IsRegistered(g_GlobalObject))
        ReportHeapFault(faults, "the global-variables object has been freed");
    if (g_pGCObjectContainer != nullptr && !IsRegistered(g_pGCObjectContainer))
        ReportHeapFault(faults, "the root container has been freed");
    if (s_state == GC_STATE_MARKING) return faults; // the mark queue is the collection's

    // Follow every registered object's references once more with the traversal itself, under a
    // collection number of its own, and put every object back as it was.
    const uint32_t number = g_GCCollectionNumber;
    const int32_t marked = g_GCMarkedCount;
    const int32_t limit = g_GCMarkingLimit;
    g_GCCollectionNumber = number + 1;
    g_GCMarkingLimit = 5;
    GC_MarkQueueClear();
    for (int32_t i = 0; i < t.m_capacity; ++i) {
        QxObjectBase* o = t.m_pObjects[i];
        if (o == nullptr) continue;
        const uint32_t serial = o->m_markSerial;
        const uint32_t flags = o->m_flags;
        o->Mark(nullptr, 0, true);
        for (int32_t k = 0; k < s_markCount; ++k) {
            QxObjectBase* child = s_markStack[k].object;
            if (!IsRegistered(child))
                ReportHeapFault(faults, "object in slot %d (kind %d) references an object that was freed", i,
                                o->m_objectKind);
            child->m_flags &= ~OBJECT_FLAG_MARK_QUEUED;
        }
        s_markCount = 0;
        o->m_markSerial = serial;
        o->m_flags = flags;
        if (auto* weak = dynamic_cast<CWeakRef*>(o)) {
            if (weak->m_pTarget != nullptr && !IsRegistered(weak->m_pTarget))
                ReportHeapFault(faults, "weak reference in slot %d still points at a freed object", i);
        }
    }
    g_GCCollectionNumber = number;
    g_GCMarkedCount = marked;
    g_GCMarkingLimit = limit;
    return faults;
}
