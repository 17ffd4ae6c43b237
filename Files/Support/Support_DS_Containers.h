// The list, stack, queue and priority containers and their pools, as far as the runtime uses them so
// far: creating, filling, reading and destroying them. The builtins, sorting, searching, the write
// and read forms and the collector proxies come with the data-structure builtins.
//
// Each container keeps its values in one array of 16-byte values. Main thread only (the debugger's
// thread reads them while the main thread is blocked).
#pragma once

#include <cstdint>

#include "Files/Code/RValue.h"
#include "Files/Support/Support_Data_Structures.h"

// A growable array of values; the storage grows by doubling.
struct DsValueArray {
    RValue* items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    DsValueArray() = default;
    ~DsValueArray();
    DsValueArray(const DsValueArray&) = delete;
    DsValueArray& operator=(const DsValueArray&) = delete;

    // Appends a copy of value (RValue_Assign semantics).
    void Append(const RValue* value);
    // Releases every value; the storage stays.
    void Clear();
};

// A ds_list: elements 0 .. count - 1.
class CDS_List : public DsValueWalks<CDS_List> {
public:
    CDS_List() = default;
    ~CDS_List() { DsProxy_Detach(&proxy); }
    CDS_List(const CDS_List&) = delete;
    CDS_List& operator=(const CDS_List&) = delete;
    template <class F> void ForEachValue(F&& f) const {
        for (int32_t i = 0; i < elements.count; ++i) f(&elements.items[i]);
    }
    void Add(const RValue* value) { elements.Append(value); }
    int32_t Size() const { return elements.count; }

    DsValueArray elements;
    DS_GCProxy* proxy = nullptr;
};

// A ds_stack: element count - 1 is the top.
class CDS_Stack : public DsValueWalks<CDS_Stack> {
public:
    CDS_Stack() = default;
    ~CDS_Stack() { DsProxy_Detach(&proxy); }
    CDS_Stack(const CDS_Stack&) = delete;
    CDS_Stack& operator=(const CDS_Stack&) = delete;
    template <class F> void ForEachValue(F&& f) const {
        for (int32_t i = 0; i < elements.count; ++i) f(&elements.items[i]);
    }
    void Push(const RValue* value) { elements.Append(value); }
    int32_t Size() const { return elements.count; }

    DsValueArray elements;
    DS_GCProxy* proxy = nullptr;
};

// A ds_queue: the queued elements are items[head] .. items[tail - 1], head the front.
class CDS_Queue : public DsValueWalks<CDS_Queue> {
public:
    CDS_Queue() = default;
    ~CDS_Queue() { DsProxy_Detach(&proxy); }
    CDS_Queue(const CDS_Queue&) = delete;
    CDS_Queue& operator=(const CDS_Queue&) = delete;
    // From the head to the tail.
    template <class F> void ForEachValue(F&& f) const {
        for (int32_t i = head; i < tail && i < elements.count; ++i) f(&elements.items[i]);
    }
    void Enqueue(const RValue* value) {
        elements.Append(value);
        tail = elements.count;
    }
    int32_t Size() const { return tail - head; }

    DsValueArray elements;
    int32_t head = 0;
    int32_t tail = 0;
    DS_GCProxy* proxy = nullptr;
};

// A ds_priority: values and their priorities side by side, in storage order.
class CDS_Priority : public DsValueWalks<CDS_Priority> {
public:
    CDS_Priority() = default;
    ~CDS_Priority() { DsProxy_Detach(&proxy); }
    CDS_Priority(const CDS_Priority&) = delete;
    CDS_Priority& operator=(const CDS_Priority&) = delete;
    // The values, then the priorities.
    template <class F> void ForEachValue(F&& f) const {
        for (int32_t i = 0; i < values.count; ++i) f(&values.items[i]);
        for (int32_t i = 0; i < priorities.count; ++i) f(&priorities.items[i]);
    }
    void Add(const RValue* value, const RValue* priority) {
        values.Append(value);
        priorities.Append(priority);
    }
    int32_t Size() const { return values.count; }

    DsValueArray values;
    DsValueArray priorities;
    DS_GCProxy* proxy = nullptr;
};

// Each pool: a new empty container in the lowest free slot (its index returned), the container in a
// slot or null, the slot array (with *used one past the highest slot ever handed out),
// destruction (a free or unknown slot is ignored), and the number of live containers (with
// *maxIndex the highest live slot, -1 when none, and *allocated the slots handed out; the list
// pool is read under "DsMutex").
int32_t DsList_Create();
// A free ds_list slot (lowest first) without locking: the caller holds "DsMutex" or runs on the
// main thread, and stores its new list there.
int32_t DsList_AllocSlot();
// The list in that slot; for an index outside the pool or a free slot, raises "Data structure with
// index does not exist." and gives null.
CDS_List* DsList_Get(int32_t index);
// The list in that slot, or null, silently (the collector, the debugger and native extensions).
CDS_List* DsList_Find(int32_t index);
CDS_List** DsList_GetPool(int32_t* used);
void DsList_Destroy(int32_t index);
int32_t DsList_Count(int32_t* maxIndex, int32_t* allocated);

int32_t DsStack_Create();
CDS_Stack* DsStack_Get(int32_t index);
CDS_Stack** DsStack_GetPool(int32_t* used);
void DsStack_Destroy(int32_t index);
int32_t DsStack_Count(int32_t* maxIndex, int32_t* allocated);

int32_t DsQueue_Create();
CDS_Queue* DsQueue_Get(int32_t index);
CDS_Queue** DsQueue_GetPool(int32_t* used);
void DsQueue_Destroy(int32_t index);
int32_t DsQueue_Count(int32_t* maxIndex, int32_t* allocated);

int32_t DsPriority_Create();
CDS_Priority* DsPriority_Get(int32_t index);
CDS_Priority** DsPriority_GetPool(int32_t* used);
void DsPriority_Destroy(int32_t index);
int32_t DsPriority_Count(int32_t* maxIndex, int32_t* allocated);
