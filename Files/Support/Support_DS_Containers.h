// The list, stack, queue and priority containers and their pools.
//
// Each container keeps its values in arrays of 16-byte values from the memory manager; every slot up
// to the capacity holds a valid value (grown slots the real 0). Growth is computed in 64 bits: a size
// whose storage overflows int32 or that the memory manager cannot give raises a script error naming
// the operation and changes nothing. Main thread only (the debugger's thread reads them while the
// main thread is blocked).
#pragma once

#include <cstdint>

#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/RValue.h"

// A ds_list: elements 0 .. count - 1; the slots from count to capacity - 1 hold the real 0. Elements
// may carry nesting marks: the list owns the lists and maps they name and destroys them when cleared,
// destroyed or read over (never on Delete).
class CDS_List : public DsValueWalks<CDS_List> {
public:
    CDS_List() = default;
    // Clears (with the nesting cascade), then frees the slots and drops the proxy.
    ~CDS_List();
    CDS_List(const CDS_List&) = delete;
    CDS_List& operator=(const CDS_List&) = delete;
    template <class F> void ForEachValue(F&& f) const {
        for (int32_t i = 0; i < capacity; ++i) f(&items[i]);
    }
    // Appends; the slots grow by the larger of 16 and an eighth of the capacity.
    void Add(const RValue* value);
    // Inserts before index; nothing for index < 0 or index > count (count appends).
    void Insert(int32_t index, const RValue* value);
    // Stores at index, extending the list with reals 0 when index >= count. previous (may be null)
    // receives a copy of the old value (the real 0 for a new slot) and is returned. A negative index
    // raises "DS_LIST index is negative (%d)\n" and changes nothing.
    RValue* Set(int32_t index, const RValue* value, RValue* previous);
    // Overwrites an existing element; out of range raises and changes nothing.
    void Replace(int32_t index, const RValue* value);
    // Removes an element (nothing out of range); the structures its mark names are left alone.
    void Delete(int32_t index);
    // The first index whose element equals value within the data-structure precision, else -1.
    int32_t FindIndex(const RValue* value) const;
    // The slot at index, or null out of range.
    RValue* GetItem(int32_t index) const { return index >= 0 && index < count ? &items[index] : nullptr; }
    int32_t Size() const { return count; }
    bool Empty() const { return count == 0; }
    // Orders the elements by the value comparison (descending when ascending is false; Ds_SortOrder).
    // Equal elements keep their order; elements the comparison cannot order end in an unspecified
    // order; the result is always a permutation.
    void Sort(bool ascending);
    // 8 x count swaps of two slots drawn from the runtime's random generator.
    void Shuffle();
    // Under "DsMutex": the nesting cascade of every element, then every slot the real 0, count 0 and
    // the proxy detached. The slots stay allocated.
    void Clear();
    // Makes this list a slot-by-slot copy of source, marks included; null clears. The old values are
    // released without the cascade. Copying a list onto itself changes nothing.
    void Copy(const CDS_List* source);
    // The write text (free with QX_FREE): version 303, the count, the elements.
    char* Write() const;
    // Replaces the contents from a write text of version 301 to 303 (legacy: every value read as a
    // string). False, and the list unchanged, for a wrong version or a hostile text.
    bool Read(const char* text, bool legacy);

    int32_t count = 0;
    int32_t capacity = 0;
    RValue* items = nullptr;
    uint32_t stamp = 0;
    DS_GCProxy* proxy = nullptr;
};

// A ds_stack: element 0 is the bottom, element count - 1 the top. A popped value stays in its slot
// until it is overwritten, so every slot up to capacity holds a live value.
class CDS_Stack : public DsValueWalks<CDS_Stack> {
public:
    CDS_Stack() = default;
    ~CDS_Stack();
    CDS_Stack(const CDS_Stack&) = delete;
    CDS_Stack& operator=(const CDS_Stack&) = delete;
    template <class F> void ForEachValue(F&& f) const {
        for (int32_t i = 0; i < capacity; ++i) f(&items[i]);
    }
    void Push(const RValue* value);
    // The top slot (count decremented), or null when empty.
    RValue* Pop();
    RValue* Top() const { return count > 0 ? &items[count - 1] : nullptr; }
    bool Empty() const { return count == 0; }
    int32_t Size() const { return count; }
    // Releases every slot, frees them and detaches the proxy.
    void Clear();
    // A copy of source's slots (null clears; itself changes nothing).
    void Copy(const CDS_Stack* source);
    // Version 103, the count, the elements from the bottom.
    char* Write() const;
    // Versions 101 to 103; false, the stack unchanged, otherwise or for a hostile text.
    bool Read(const char* text, bool legacy);

    int32_t count = 0;
    int32_t capacity = 0;
    RValue* items = nullptr;
    DS_GCProxy* proxy = nullptr;
};

// A ds_queue: the queued elements are items[head] .. items[tail - 1], head the oldest. Slots below
// head are dead; once the dead part is at least 16 slots and half the used ones, a dequeue moves the
// live slots to the front.
class CDS_Queue : public DsValueWalks<CDS_Queue> {
public:
    CDS_Queue() = default;
    ~CDS_Queue();
    CDS_Queue(const CDS_Queue&) = delete;
    CDS_Queue& operator=(const CDS_Queue&) = delete;
    template <class F> void ForEachValue(F&& f) const {
        for (int32_t i = 0; i < capacity; ++i) f(&items[i]);
    }
    void Enqueue(const RValue* value);
    // The oldest slot (still holding the dequeued value), or null when empty.
    RValue* Dequeue();
    RValue* Head() const { return head < tail ? &items[head] : nullptr; }
    RValue* Tail() const { return head < tail ? &items[tail - 1] : nullptr; }
    bool Empty() const { return head == tail; }
    int32_t Size() const { return tail - head; }
    // Releases every slot (they stay allocated), capacity 0, detaches the proxy.
    void Clear();
    void Copy(const CDS_Queue* source);
    // Version 203, tail, head, capacity, then every slot.
    char* Write() const;
    // Versions 201 to 203 with 0 <= head <= tail <= slot count; false, the queue unchanged, otherwise.
    bool Read(const char* text, bool legacy);

    int32_t tail = 0;
    int32_t head = 0;
    int32_t capacity = 0;
    RValue* items = nullptr;
    DS_GCProxy* proxy = nullptr;
};

// A ds_priority: entries (a value and its priority, in two parallel arrays) in storage order, which
// decides ties; nothing is kept sorted. A removed entry's hole takes the last entry.
class CDS_Priority : public DsValueWalks<CDS_Priority> {
public:
    CDS_Priority() = default;
    ~CDS_Priority();
    CDS_Priority(const CDS_Priority&) = delete;
    CDS_Priority& operator=(const CDS_Priority&) = delete;
    // The values, then the priorities.
    template <class F> void ForEachValue(F&& f) const {
        for (int32_t i = 0; i < valueCapacity; ++i) f(&values[i]);
        for (int32_t i = 0; i < priorityCapacity; ++i) f(&priorities[i]);
    }
    void Add(const RValue* value, const RValue* priority);
    // The first entry whose value equals value gets the new priority; nothing when none does.
    void ChangePriority(const RValue* value, const RValue* priority);
    // The priority slot of the first entry whose value equals value, or null.
    RValue* FindPriority(const RValue* value) const;
    // Removes the first entry whose value equals value.
    void DeleteValue(const RValue* value);
    // *result (released first) becomes the value of the lowest / highest priority, which is removed;
    // the real 0 when empty. Ties go to the lowest index.
    void DeleteMin(RValue* result);
    void DeleteMax(RValue* result);
    // The value slot of the lowest / highest priority, or null when empty.
    RValue* FindMin() const;
    RValue* FindMax() const;
    bool Empty() const { return count == 0; }
    int32_t Size() const { return count; }
    // Releases and frees both arrays, detaches the proxy.
    void Clear();
    // Null clears; itself changes nothing.
    void Copy(const CDS_Priority* source);
    // Version 503, the count, the priorities, then the values.
    char* Write() const;
    // Versions 501 to 503; false, the queue unchanged, otherwise or for a hostile text.
    bool Read(const char* text, bool legacy);

    int32_t count = 0;
    int32_t valueCapacity = 0;
    RValue* values = nullptr;
    int32_t priorityCapacity = 0;
    RValue* priorities = nullptr;
    DS_GCProxy* proxy = nullptr;

private:
    // The entry of the lowest (wantMax false) or highest priority; count must be above 0.
    int32_t Choose(bool wantMax) const;
    int32_t Match(const RValue* value) const;
    void TakeChosen(bool wantMax, RValue* result);
};

// The sorted order of n values (value i at values[i * stride]) under the value comparison times
// direction (above 0 ascending, below 0 descending, 0 keeping the order): a block of n positions,
// place i holding the index of the value that sorts there (free with QX_FREE). A stable bottom-up
// merge sort: every access stays in bounds and the result is a permutation whatever the comparison
// answers. All reals and bools, or all strings, sort on gathered keys into the same order
// (DS_SortKeys.h, whose Ds_SetSortKeyPaths switches them). Null for n <= 0, and, after a script error
// naming operation, when the memory manager cannot give the scratch.
int32_t* Ds_SortOrder(const RValue* values, int64_t stride, int32_t n, int32_t direction, const char* operation);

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
// Destroys the list in that slot under "DsMutex" (with its nesting cascade); a free or unknown slot
// is ignored.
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
// Entry points for native code; each returns at once for a negative or unknown index.
// n pairs (double real, const char* text or null): the text as a string when given, else the real.
void DsQueue_EnqueueValues(int32_t index, int32_t n, ...);
// n pairs (double real, void* pointer or null): a pointer value when given, else the real.
void DsQueue_EnqueuePointers(int32_t index, int32_t n, ...);
// Moves the oldest value into *out (undefined when empty), leaving the real 0 in its slot.
void DsQueue_Dequeue(int32_t index, RValue* out);
// The size, 0 for a negative or unknown index.
int32_t DsQueue_Size(int32_t index);
void DsQueue_Clear(int32_t index);

int32_t DsPriority_Create();
CDS_Priority* DsPriority_Get(int32_t index);
CDS_Priority** DsPriority_GetPool(int32_t* used);
void DsPriority_Destroy(int32_t index);
int32_t DsPriority_Count(int32_t* maxIndex, int32_t* allocated);
