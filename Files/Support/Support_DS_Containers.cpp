/*
 * Keeps dynamic values in growable arrays that act as lists, stacks, queues and priority queues,
 * and hands the containers out by index from four static pools. An append first makes room, then
 * makes the proxy if the value needs one, then stores. Each slot up to the capacity must hold a
 * valid value, because releasing, copying and ForEachValue walk the capacity, not the live count.
 * Removals and reorderings move values bit for bit, so the slot a value leaves must be overwritten
 * without a release. Reading a saved text builds a separate block first and replaces the old
 * contents only once the whole text has parsed.
 */
#include "Files/Support/Support_DS_Containers.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "Files/Base/Random.h"
#include "Files/Value/Code_String.h"
#include "Files/Support/DS_Pool.h"
#include "Files/Support/DS_Sort.h"
#include "Files/Support/DS_SortKeys.h"
#include "Files/Support/DS_Values.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Stream.h"
#include "Files/Value/Error.h"
#include "Platform/MemoryManager.h"
#include "Platform/cArray.h"
namespace {

// The slots hold the raw pointers stored by CreateIn, and the matching Destroy function deletes
// them. A freed index is handed out again, so an index kept after destruction may later name a
// different container.
DsPool<CDS_List> s_lists;
DsPool<CDS_Stack> s_stacks;
DsPool<CDS_Queue> s_queues;
DsPool<CDS_Priority> s_priorities;

template <class T> int32_t CreateIn(DsPool<T>& pool) {
    const int32_t index = pool.AllocSlot();
    pool.slots[index] = new T();
    return index;
}

template <class T> T** PoolOf(DsPool<T>& pool, int32_t* used) {
    *used = pool.used;
    return pool.slots;
}

} // namespace

namespace {

constexpr const char* kMemorySource = "Files/Support/Support_Data_Structures";

// A block of n slots, every one the real 0 (all bits zero), or null when the memory manager cannot
// give it.
RValue* AllocSlots(int64_t n) {
    // Null also stands for an empty block, so a caller that may ask for 0 slots has to test its
    // count too before it takes null to mean out of memory.
    if (n <= 0) return nullptr;
    return static_cast<RValue*>(MemoryManager::Alloc(uint64_t(n) * sizeof(RValue), kMemorySource, __LINE__, true));
}

// Makes room for wanted slots (a fresh zeroed block, the old slots moved over bit for bit). A count
// beyond int32 or a block the memory manager cannot give raises a script error naming the operation
// and leaves the slots as they were: false.
bool GrowSlots(RValue*& items, int32_t& capacity, int64_t wanted, const char* operation) {
    if (wanted <= capacity) return true;
    // Callers add in 64 bits, so a sum past the int32 limit arrives here too large instead of
    // wrapped to a negative. A full structure of 2147483640 slots asking for 16 more gives
    // 2147483656 and is refused.
    if (wanted > INT32_MAX) {
        QxError("%s :: %lld elements are too many: a structure holds at most %d", operation,
                static_cast<long long>(wanted), INT32_MAX);
        return false;
    }
    RValue* grown = AllocSlots(wanted);
    if (grown == nullptr) {
        QxError("%s :: unable to grow to %lld elements: out of memory", operation, static_cast<long long>(wanted));
        return false;
    }
    if (items != nullptr) {
        // References travel with the bits, so the old block is freed without destroying its slots;
        // destroying them would release values the new block now holds. The slots past the old
        // capacity stay zeroed, which makes them valid reals.
        std::memcpy(static_cast<void*>(grown), items, size_t(capacity) * sizeof(RValue));
        QX_FREE(items);
    }
    items = grown;
    capacity = int32_t(wanted);
    return true;
}

// Releases every slot and frees the block.
void FreeSlots(RValue*& items, int32_t& capacity) {
    // Runs to the capacity because slots outside the live range can still hold values, such as one
    // popped from a stack. Pointer and capacity are reset, so a second call does nothing.
    for (int32_t i = 0; i < capacity; ++i) RValue_Destroy(&items[i]);
    if (items != nullptr) QX_FREE(items);
    items = nullptr;
    capacity = 0;
}

// Slots read from a text, freed unless taken.
struct ReadSlots {
    RValue* items = nullptr;
    int32_t count = 0;
    ~ReadSlots() { FreeSlots(items, count); }
    RValue* Take() {
        RValue* taken = items;
        // With null and 0 left behind, the destructor has nothing to release and the caller is the
        // sole owner. The count is lost here, so callers read it before taking.
        items = nullptr;
        count = 0;
        return taken;
    }
};

// A write text's stream, freed with the guard.
struct TextStream {
    Stream s;
    TextStream() { Stream_Init(&s, 0); }
    ~TextStream() { Stream_Free(&s); }
    TextStream(const TextStream&) = delete;
    TextStream& operator=(const TextStream&) = delete;
};

// The save string of a version, a count and that many values.
char* SaveCounted(int32_t version, int32_t count, const RValue* items) {
    DsSaveText t;
    // The 8 bytes are the version and the count, 4 each.
    t.Reserve(8 + uint64_t(count > 0 ? count : 0) * DS_SAVE_VALUE_BYTES);
    t.Int32(version);
    t.Int32(count);
    for (int32_t i = 0; i < count; ++i) t.Value(&items[i]);
    return t.Take();
}

// Opens a read text: its value form for versions base+1 .. base+3 (legacy: the oldest form), or -1.
int32_t OpenText(TextStream& t, const char* text, int32_t base, bool legacy) {
    if (text == nullptr) return -1;
    Stream_FromHex(&t.s, text);
    if (t.s.size - t.s.position < 4) return -1;
    // Each container has its own base, and its Write uses base + 3: lists 300, stacks 100, queues
    // 200, priorities 500. A list text of version 303 therefore passes here, while a stack text of
    // version 103 does not.
    const int32_t form = DS_FormOfVersion(Stream_ReadInt32(&t.s), base);
    if (form < 0) return -1;
    // Legacy changes only how the values are decoded; the version had to be a known one either
    // way.
    return legacy ? DS_FORM_LEGACY : form;
}

// Reads n values into fresh slots (exactly n of them). False for a count the bytes left could not
// hold (each value takes at least its 4-byte kind) or a hostile value.
bool ReadValues(Stream* s, int32_t n, int32_t form, ReadSlots* out) {
    // Checked before allocating, so a short text cannot ask for a huge block. With 100 bytes left,
    // n = 25 passes, while n = 26 would need 104 and fails. The product is 64-bit so a large n
    // cannot wrap past the test.
    if (n < 0 || int64_t(n) * 4 > s->size - s->position) return false;
    out->items = AllocSlots(n);
    if (n > 0 && out->items == nullptr) return false;
    // Set before the loop so that a read failing halfway still has the whole block released by
    // ReadSlots. Slots not reached yet are zeroed and therefore valid to destroy.
    out->count = n;
    for (int32_t i = 0; i < n; ++i)
        if (!DS_ValueRead(s, &out->items[i], DsValueForm(form))) return false;
    return true;
}

bool AnyNeedsProxy(const RValue* items, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (Ds_NeedsProxy(&items[i])) return true;
    return false;
}

// Stores value in slot, the proxy made first when the value needs it.
void StoreWithProxy(DS_GCProxy** proxy, int32_t ownerKind, void* owner, RValue* slot, const RValue* value) {
    // The proxy must exist before the scope below is built, since the scope receives the pointer
    // as it stands at that moment.
    if (Ds_NeedsProxy(value)) DsProxy_Ensure(proxy, ownerKind, owner);
    DsProxyWriteScope context(*proxy);
    Ds_StoreValue(slot, value);
}

// Makes destination's capacity slots a copy of source's (a fresh block, old values released without
// any cascade). False, nothing changed, when the block cannot be had.
bool CopySlots(RValue*& items, int32_t& capacity, const RValue* sourceItems, int32_t sourceCapacity,
               DS_GCProxy** proxy, bool sourceHasProxy, int32_t ownerKind, void* owner, const char* operation) {
    // Taken before the old slots are freed, so running out of memory leaves the destination
    // intact. The new slots are zeroed, so each store below overwrites a valid value.
    RValue* copy = AllocSlots(sourceCapacity);
    if (sourceCapacity > 0 && copy == nullptr) {
        QxError("%s :: unable to copy %d elements: out of memory", operation, sourceCapacity);
        return false;
    }
    FreeSlots(items, capacity);
    items = copy;
    capacity = sourceCapacity;
    // The whole capacity is examined, not only the live elements, because slots outside the live
    // range are copied as well.
    if (sourceHasProxy || AnyNeedsProxy(sourceItems, sourceCapacity)) DsProxy_Ensure(proxy, ownerKind, owner);
    DsProxyWriteScope context(*proxy);
    for (int32_t i = 0; i < sourceCapacity; ++i) Ds_StoreValue(&items[i], &sourceItems[i]);
    return true;
}

// Frees a scratch block when the sort ends, a raising comparison included.
struct ContainerFreeOnExit {
    void* p;
    ~ContainerFreeOnExit() {
        if (p != nullptr) QX_FREE(p);
    }
};

} // namespace

int32_t* Ds_SortOrder(const RValue* values, int64_t stride, int32_t n, int32_t direction, const char* operation) {
    if (n <= 0) return nullptr;
    // One block holds two arrays of n positions: the first half is the result, the second half is
    // room for the merge.
    auto* order = static_cast<int32_t*>(QX_MALLOC(uint64_t(n) * 2 * sizeof(int32_t)));
    if (order == nullptr) {
        QxError("%s :: unable to sort %d elements: out of memory", operation, n);
        return nullptr;
    }
    ContainerFreeOnExit release{order};
    const double precision = DS_GetPrecision();
    if (direction == 0) {
        // Nothing goes before anything: the order stays.
        for (int32_t i = 0; i < n; ++i) order[i] = i;
    } else if (!DS_SortOrderOnKeys(values, stride, n, precision, direction, true, order)) {
        // The keyed sort declined, so the general path starts from the identity order and sorts
        // positions, leaving the values where they are.
        for (int32_t i = 0; i < n; ++i) order[i] = i;
        const int32_t* sorted = MergeSort_SortInto(
            order, order + n, n,
            [values, stride, precision, direction](int32_t a, int32_t b) {
                // True when a goes before b. With direction -1, a comparison answering 1 becomes
                // -1, so the larger value comes first. Equal values give 0 in both directions, so
                // neither goes first and a stable merge keeps their order. The 64-bit product
                // cannot overflow for any int32 direction.
                return int64_t(RValue_Compare(&values[int64_t(a) * stride], &values[int64_t(b) * stride], false,
                                              precision)) *
                           direction <
                       0;
            },
            true);
        // The merge may finish in either half, but callers read from the start of the block and
        // free it there, so a result in the second half is copied down.
        if (sorted != order) std::memcpy(order, sorted, size_t(n) * sizeof(int32_t));
    }
    // Disarms the guard: from here the caller owns the block.
    release.p = nullptr;
    return order;
}

// ---------------------------------------------------------------------------------------------
// Lists

CDS_List::~CDS_List() {
    // Clear runs the cascade but keeps the block for reuse, so the block itself is freed here.
    Clear();
    if (items != nullptr) QX_FREE(items);
    items = nullptr;
    capacity = 0;
    DsProxy_Detach(&proxy);
}

void CDS_List::Add(const RValue* value) {
    if (count >= capacity) {
        // Growth is at least 16 slots and becomes proportional above a capacity of 128. A full
        // list of 800 grows by 100 to 900, which keeps the number of copies low in long runs of
        // appends.
        const int64_t growth = capacity / 8 > 16 ? capacity / 8 : 16;
        if (!GrowSlots(items, capacity, int64_t(count) + growth, "ds_list_add")) return;
    }
    StoreWithProxy(&proxy, DS_OWNER_LIST, this, &items[count], value);
    ++count;
}

void CDS_List::Insert(int32_t index, const RValue* value) {
    if (index < 0 || index > count) return;
    if (count >= capacity && !GrowSlots(items, capacity, int64_t(count) + 16, "ds_list_insert")) return;
    std::memmove(static_cast<void*>(&items[index + 1]), &items[index], size_t(count - index) * sizeof(RValue));
    // After the shift this slot still has the bits of the element now at index + 1. They are
    // blanked without a release, so that element stays the only holder of its reference.
    items[index].kind = VALUE_UNSET;
    items[index].flags = 0;
    items[index].v64 = 0;
    // Raised before the store, so the shifted last element is already inside the count while the
    // value is stored.
    ++count;
    StoreWithProxy(&proxy, DS_OWNER_LIST, this, &items[index], value);
}

RValue* CDS_List::Set(int32_t index, const RValue* value, RValue* previous) {
    if (index < 0) {
        QxError("DS_LIST index is negative (%d)\n", index);
        return previous;
    }
    // Computed in 64 bits because index + 1 would overflow for the largest int32. With count 2,
    // capacity 16 and index 20, the new count is 21, the slots grow to 37, and elements 2 to 19
    // read as the real 0 they already held.
    const int64_t newCount = index >= count ? int64_t(index) + 1 : count;
    if (newCount >= capacity && !GrowSlots(items, capacity, newCount + 16, "ds_list_set")) return previous;
    count = int32_t(newCount);
    // The old value has to be copied out before the store below overwrites it. A slot that was
    // past the end gives the real 0.
    if (previous != nullptr) Ds_StoreValue(previous, &items[index]);
    StoreWithProxy(&proxy, DS_OWNER_LIST, this, &items[index], value);
    return previous;
}

void CDS_List::Replace(int32_t index, const RValue* value) {
    if (index < 0 || index >= count) {
        QxError("ds_list_replace :: Trying to access an out-of-bounds index [| %d]", index);
        return;
    }
    StoreWithProxy(&proxy, DS_OWNER_LIST, this, &items[index], value);
}

void CDS_List::Delete(int32_t index) {
    if (index < 0 || index >= count) return;
    RValue_Destroy(&items[index]);
    std::memmove(static_cast<void*>(&items[index]), &items[index + 1], size_t(count - index - 1) * sizeof(RValue));
    // The last element's bits now also sit one slot lower, or were destroyed when it was the one
    // deleted, so this slot is overwritten without a release.
    RValue_SetReal(&items[count - 1], 0.0);
    --count;
}

int32_t CDS_List::FindIndex(const RValue* value) const {
    const double precision = DS_GetPrecision();
    for (int32_t i = 0; i < count; ++i)
        if (RValue_Compare(&items[i], value, false, precision) == 0) return i;
    return -1;
}

void CDS_List::Sort(bool ascending) {
    if (count < 2) return;
    const int32_t direction = ascending ? 1 : -1;
    // The slots move only once the order is known, so a comparison that raises leaves them as they
    // were; they move bit for bit, marks and references with them. Gathering into a fresh block lets
    // the scattered reads overlap, where following the cycles in place would wait on each in turn; the
    // key paths gather into the room their own scratch leaves free.
    const double precision = DS_GetPrecision();
    // Tried first because it sorts and moves the values in one go. When it declines, the order is
    // computed separately and the elements are gathered by it.
    if (DS_SortValuesOnKeys(items, count, precision, direction, true)) return;
    int32_t* order = Ds_SortOrder(items, 1, count, direction, "ds_list_sort");
    if (order == nullptr) return;
    ContainerFreeOnExit release{order};
    // Not zeroed, since the loop below fills every slot. It is freed later without destroying
    // anything, because the references have gone back to items with the bits.
    auto* sorted = static_cast<RValue*>(
        MemoryManager::Alloc(uint64_t(count) * sizeof(RValue), kMemorySource, __LINE__, false));
    if (sorted == nullptr) {
        // Without memory for a second block, the order is applied in place through a single
        // temporary, so the sort still completes.
        RValue temp;
        DsApplyOrder(items, 1, count, order, &temp);
        return;
    }
    for (int32_t i = 0; i < count; ++i) sorted[i] = items[order[i]];
    std::memcpy(static_cast<void*>(items), sorted, size_t(count) * sizeof(RValue));
    QX_FREE(sorted);
}

void CDS_List::Shuffle() {
    if (count <= 0) return;
    // The 64-bit counter keeps count * 8 from overflowing. Each pass draws twice even when both
    // draws name the same slot, so 10 elements take 160 draws; changing that number would shift
    // the random sequence that follows.
    for (int64_t k = 0; k < int64_t(count) * 8; ++k) {
        const int32_t i1 = int32_t(Random_Int(count));
        const int32_t i2 = int32_t(Random_Int(count));
        const RValue t = items[i1];
        items[i1] = items[i2];
        items[i2] = t;
    }
}

void CDS_List::Clear() {
    // DsList_Destroy already holds this lock when the destructor comes through here, so the same
    // thread must be able to take it twice.
    DsMutexLock lock;
    {
        DsCascadeScope scope(this);
        // Each element leaves its slot (the real 0 takes its place) before its cascade runs, so a
        // raise or a structure reaching back finds the list consistent.
        for (int32_t i = 0; i < count; ++i) {
            RValue element = items[i];
            RValue_SetReal(&items[i], 0.0);
            RValueRelease release(&element);
            Ds_DestroyMarked(&element);
            // The nesting marks have done their work in the cascade, so they are stripped before
            // the guard releases the element as a plain value.
            element.kind &= 0xFFFF;
        }
    }
    count = 0;
    // Covers the full capacity, including slots the cascade never visited, so the kept block is
    // all reals 0 for the next Add.
    for (int32_t i = 0; i < capacity; ++i) {
        RValue_Destroy(&items[i]);
        RValue_SetReal(&items[i], 0.0);
    }
    DsProxy_Detach(&proxy);
}

void CDS_List::Copy(const CDS_List* source) {
    // CopySlots frees the destination's slots before reading the source, so a self copy must not
    // get that far.
    if (source == this) return;
    if (source == nullptr) {
        Clear();
        return;
    }
    if (CopySlots(items, capacity, source->items, source->capacity, &proxy, source->proxy != nullptr,
                  DS_OWNER_LIST, this, "ds_list_copy"))
        count = source->count;
    else
        count = count < capacity ? count : capacity;
}

char* CDS_List::Write() const {
    return SaveCounted(303, count, items);
}

bool CDS_List::Read(const char* text, bool legacy) {
    TextStream t;
    const int32_t form = OpenText(t, text, 300, legacy);
    if (form < 0) return false;
    ReadSlots read;
    if (!ReadValues(&t.s, Stream_ReadInt32(&t.s), form, &read)) return false;
    // The text has parsed completely, so the old contents can go. Clear leaves only reals 0 in the
    // block, which is why freeing it needs no further release.
    Clear();
    if (items != nullptr) QX_FREE(items);
    // Marks are not restored: a read list owns nothing.
    for (int32_t i = 0; i < read.count; ++i) read.items[i].kind &= ~(DsMark_List | DsMark_Map);
    // The count and the proxy check both need the read slots, so they come before Take empties the
    // holder. Capacity equals count, so the next Add grows.
    count = capacity = read.count;
    const bool needsProxy = AnyNeedsProxy(read.items, read.count);
    items = read.Take();
    if (needsProxy) DsProxy_Ensure(&proxy, DS_OWNER_LIST, this);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Stacks

CDS_Stack::~CDS_Stack() {
    Clear();
}

void CDS_Stack::Push(const RValue* value) {
    if (count >= capacity && !GrowSlots(items, capacity, int64_t(count) + 16, "ds_stack_push")) return;
    StoreWithProxy(&proxy, DS_OWNER_STACK, this, &items[count], value);
    ++count;
}

RValue* CDS_Stack::Pop() {
    if (count == 0) return nullptr;
    --count;
    // The value stays in its slot, still referenced by the stack. The pointer is good only until
    // the next Push, which overwrites that slot or moves the whole block.
    return &items[count];
}

void CDS_Stack::Clear() {
    FreeSlots(items, capacity);
    count = 0;
    DsProxy_Detach(&proxy);
}

void CDS_Stack::Copy(const CDS_Stack* source) {
    if (source == this) return;
    if (source == nullptr) {
        Clear();
        return;
    }
    // On failure the slots are unchanged, so the count must stay as it was too.
    if (CopySlots(items, capacity, source->items, source->capacity, &proxy, source->proxy != nullptr,
                  DS_OWNER_STACK, this, "ds_stack_copy"))
        count = source->count;
}

char* CDS_Stack::Write() const {
    return SaveCounted(103, count, items);
}

bool CDS_Stack::Read(const char* text, bool legacy) {
    TextStream t;
    const int32_t form = OpenText(t, text, 100, legacy);
    if (form < 0) return false;
    ReadSlots read;
    if (!ReadValues(&t.s, Stream_ReadInt32(&t.s), form, &read)) return false;
    // Reached only after a full parse. This Clear also frees the block, so the new one can simply
    // take its place.
    Clear();
    count = capacity = read.count;
    const bool needsProxy = AnyNeedsProxy(read.items, read.count);
    items = read.Take();
    if (needsProxy) DsProxy_Ensure(&proxy, DS_OWNER_STACK, this);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Queues

CDS_Queue::~CDS_Queue() {
    FreeSlots(items, capacity);
    DsProxy_Detach(&proxy);
}

void CDS_Queue::Enqueue(const RValue* value) {
    // The tail only moves up and does not wrap round; room below head is won back when Dequeue
    // compacts.
    if (tail >= capacity && !GrowSlots(items, capacity, int64_t(tail) + 16, "ds_queue_enqueue")) return;
    StoreWithProxy(&proxy, DS_OWNER_QUEUE, this, &items[tail], value);
    ++tail;
}

RValue* CDS_Queue::Dequeue() {
    if (head >= tail) return nullptr;
    const int32_t oldHead = head;
    RValue* result = &items[head];
    ++head;
    // With tail 33 and oldHead 16, the 16 live slots 17 to 32 move to 0 to 15 and slot 16 keeps
    // the returned value. The halving test guarantees that the live slots fit below it. The new
    // tail is 16, so the next Enqueue overwrites that slot and the caller must be done with it by
    // then.
    if (oldHead >= 16 && oldHead >= tail / 2) {
        // The live slots lie above the returned one, and land below it: it keeps the dequeued value.
        const int32_t live = tail - head;
        for (int32_t i = 0; i < live; ++i) {
            // The dead value still held here is released first. The source slot then becomes the
            // real 0, so a moved reference never sits in two slots.
            RValue_Destroy(&items[i]);
            items[i] = items[head + i];
            RValue_SetReal(&items[head + i], 0.0);
        }
        tail = live;
        head = 0;
    }
    return result;
}

void CDS_Queue::Clear() {
    tail = 0;
    head = 0;
    // The next enqueue grows from capacity 0 again, so the slots go now rather than leak then.
    FreeSlots(items, capacity);
    DsProxy_Detach(&proxy);
}

void CDS_Queue::Copy(const CDS_Queue* source) {
    if (source == this) return;
    if (source == nullptr) {
        Clear();
        return;
    }
    if (CopySlots(items, capacity, source->items, source->capacity, &proxy, source->proxy != nullptr,
                  DS_OWNER_QUEUE, this, "ds_queue_copy")) {
        // The whole capacity was copied slot for slot, so the source's indices are valid here
        // without shifting.
        tail = source->tail;
        head = source->head;
    }
}

char* CDS_Queue::Write() const {
    DsSaveText t;
    // 16 bytes for the version, tail, head and capacity. Dead slots are saved as well, since tail
    // and head are positions in the full array.
    t.Reserve(16 + uint64_t(capacity > 0 ? capacity : 0) * DS_SAVE_VALUE_BYTES);
    t.Int32(203);
    t.Int32(tail);
    t.Int32(head);
    t.Int32(capacity);
    for (int32_t i = 0; i < capacity; ++i) t.Value(&items[i]);
    return t.Take();
}

bool CDS_Queue::Read(const char* text, bool legacy) {
    TextStream t;
    const int32_t form = OpenText(t, text, 200, legacy);
    if (form < 0 || t.s.size - t.s.position < 12) return false;
    const int32_t newTail = Stream_ReadInt32(&t.s);
    const int32_t newHead = Stream_ReadInt32(&t.s);
    const int32_t n = Stream_ReadInt32(&t.s);
    // Together these tests force 0 <= head <= tail <= n, so a negative n is refused as well and no
    // later access can fall outside the slots read.
    if (newHead < 0 || newHead > newTail || newTail > n) return false;
    ReadSlots read;
    if (!ReadValues(&t.s, n, form, &read)) return false;
    Clear();
    tail = newTail;
    head = newHead;
    capacity = read.count;
    const bool needsProxy = AnyNeedsProxy(read.items, read.count);
    items = read.Take();
    if (needsProxy) DsProxy_Ensure(&proxy, DS_OWNER_QUEUE, this);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Priority queues

CDS_Priority::~CDS_Priority() {
    Clear();
}

void CDS_Priority::Add(const RValue* value, const RValue* priority) {
    // The capacities can differ after a half failed growth. With count 16, values at 32 and
    // priorities still at 16, the next Add asks for 32 again: the first call returns at once and
    // the second retries.
    if (count >= valueCapacity || count >= priorityCapacity) {
        // Both arrays grow together; a failure of the second leaves the first merely roomier.
        const int64_t wanted = int64_t(count) + 16;
        if (!GrowSlots(values, valueCapacity, wanted, "ds_priority_add") ||
            !GrowSlots(priorities, priorityCapacity, wanted, "ds_priority_add"))
            return;
    }
    if (Ds_NeedsProxy(value) || Ds_NeedsProxy(priority)) DsProxy_Ensure(&proxy, DS_OWNER_PRIORITY, this);
    DsProxyWriteScope context(proxy);
    Ds_StoreValue(&values[count], value);
    Ds_StoreValue(&priorities[count], priority);
    ++count;
}

// Linear scan in storage order, so of several equal values the earliest entry is the one found,
// changed or deleted.
int32_t CDS_Priority::Match(const RValue* value) const {
    const double precision = DS_GetPrecision();
    for (int32_t i = 0; i < count; ++i)
        if (RValue_Compare(&values[i], value, false, precision) == 0) return i;
    return -1;
}

int32_t CDS_Priority::Choose(bool wantMax) const {
    const double precision = DS_GetPrecision();
    int32_t chosen = 0;
    for (int32_t i = 1; i < count; ++i) {
        const int32_t c = RValue_Compare(&priorities[i], &priorities[chosen], false, precision);
        // Both tests are strict, so a tie keeps the earlier entry: priorities 5, 2, 2 give index 1
        // for the minimum. The maximum needs an answer of exactly 1.
        if (wantMax ? c == 1 : c < 0) chosen = i;
    }
    return chosen;
}

void CDS_Priority::ChangePriority(const RValue* value, const RValue* priority) {
    const int32_t i = Match(value);
    if (i < 0) return;
    if (Ds_NeedsProxy(value) || Ds_NeedsProxy(priority)) DsProxy_Ensure(&proxy, DS_OWNER_PRIORITY, this);
    DsProxyWriteScope context(proxy);
    Ds_StoreValue(&priorities[i], priority);
}

RValue* CDS_Priority::FindPriority(const RValue* value) const {
    const int32_t i = Match(value);
    return i >= 0 ? &priorities[i] : nullptr;
}

void CDS_Priority::DeleteValue(const RValue* value) {
    const int32_t i = Match(value);
    if (i < 0) return;
    const int32_t last = count - 1;
    RValue_Destroy(&values[i]);
    RValue_Destroy(&priorities[i]);
    // The last entry fills the hole in both arrays, which keeps value and priority paired but
    // changes the storage order that decides later ties.
    values[i] = values[last];
    priorities[i] = priorities[last];
    // When another entry was removed, the last slots' bits live on at i, so they are overwritten
    // without a release. When the last entry itself was removed, its destroyed slots get
    // undefined. Both cases leave valid values behind.
    if (i != last) {
        RValue_SetReal(&values[last], 0.0);
        RValue_SetReal(&priorities[last], 0.0);
    } else {
        RValue_SetUndefined(&values[last]);
        RValue_SetUndefined(&priorities[last]);
    }
    --count;
}

void CDS_Priority::TakeChosen(bool wantMax, RValue* result) {
    RValue_Destroy(result);
    RValue_SetReal(result, 0.0);
    if (count == 0) return;
    const int32_t a = Choose(wantMax);
    const int32_t last = count - 1;
    // The value moves into the result with its reference; the slots stay valid.
    *result = values[a];
    // Drops the bits outside the kind itself, so the value handed out carries no nesting marks.
    result->kind &= KIND_MASK;
    RValue_Destroy(&priorities[a]);
    // The value slot is not destroyed, because its reference now belongs to the result; only the
    // priority was. With priorities 5, 2, 9 and the minimum wanted, entry 2 moves into slot 1 and
    // the order becomes 5, 9. If the chosen entry is the last, these are self copies.
    values[a] = values[last];
    priorities[a] = priorities[last];
    RValue_SetReal(&values[last], 0.0);
    RValue_SetReal(&priorities[last], 0.0);
    --count;
}

void CDS_Priority::DeleteMin(RValue* result) {
    TakeChosen(false, result);
}

void CDS_Priority::DeleteMax(RValue* result) {
    TakeChosen(true, result);
}

RValue* CDS_Priority::FindMin() const {
    // Choose assumes at least one entry, hence the test. The pointer leads into the array, so a
    // later growth or removal invalidates it.
    return count > 0 ? &values[Choose(false)] : nullptr;
}

RValue* CDS_Priority::FindMax() const {
    return count > 0 ? &values[Choose(true)] : nullptr;
}

void CDS_Priority::Clear() {
    count = 0;
    FreeSlots(values, valueCapacity);
    FreeSlots(priorities, priorityCapacity);
    DsProxy_Detach(&proxy);
}

void CDS_Priority::Copy(const CDS_Priority* source) {
    if (source == this) return;
    if (source == nullptr) {
        Clear();
        return;
    }
    // Both blocks are obtained before anything old is released, so a failure of either leaves this
    // queue as it was. A new block given up at that point holds only zeroed slots and can be freed
    // directly.
    RValue* newValues = AllocSlots(source->valueCapacity);
    RValue* newPriorities = AllocSlots(source->priorityCapacity);
    if ((source->valueCapacity > 0 && newValues == nullptr) ||
        (source->priorityCapacity > 0 && newPriorities == nullptr)) {
        if (newValues != nullptr) QX_FREE(newValues);
        if (newPriorities != nullptr) QX_FREE(newPriorities);
        QxError("ds_priority_copy :: unable to copy %d elements: out of memory", source->count);
        return;
    }
    FreeSlots(values, valueCapacity);
    FreeSlots(priorities, priorityCapacity);
    values = newValues;
    valueCapacity = source->valueCapacity;
    priorities = newPriorities;
    priorityCapacity = source->priorityCapacity;
    count = source->count;
    if (source->proxy != nullptr || AnyNeedsProxy(source->values, source->valueCapacity) ||
        AnyNeedsProxy(source->priorities, source->priorityCapacity))
        DsProxy_Ensure(&proxy, DS_OWNER_PRIORITY, this);
    DsProxyWriteScope context(proxy);
    for (int32_t i = 0; i < valueCapacity; ++i) Ds_StoreValue(&values[i], &source->values[i]);
    for (int32_t i = 0; i < priorityCapacity; ++i) Ds_StoreValue(&priorities[i], &source->priorities[i]);
}

char* CDS_Priority::Write() const {
    DsSaveText t;
    t.Reserve(8 + uint64_t(count) * 2 * DS_SAVE_VALUE_BYTES);
    t.Int32(503);
    t.Int32(count);
    // Priorities go first, and Read takes the two runs in the same order; swapping one side alone
    // would exchange values and priorities.
    for (int32_t i = 0; i < count; ++i) t.Value(&priorities[i]);
    for (int32_t i = 0; i < count; ++i) t.Value(&values[i]);
    return t.Take();
}

bool CDS_Priority::Read(const char* text, bool legacy) {
    TextStream t;
    const int32_t form = OpenText(t, text, 500, legacy);
    if (form < 0 || t.s.size - t.s.position < 4) return false;
    const int32_t n = Stream_ReadInt32(&t.s);
    // Each entry takes at least two 4-byte kinds.
    if (n < 0 || int64_t(n) * 8 > t.s.size - t.s.position) return false;
    // Two separate holders, so if the second run fails to parse, the first is released as well.
    ReadSlots readPriorities;
    ReadSlots readValues;
    if (!ReadValues(&t.s, n, form, &readPriorities) || !ReadValues(&t.s, n, form, &readValues)) return false;
    Clear();
    count = valueCapacity = priorityCapacity = n;
    const bool needsProxy = AnyNeedsProxy(readValues.items, n) || AnyNeedsProxy(readPriorities.items, n);
    values = readValues.Take();
    priorities = readPriorities.Take();
    if (needsProxy) DsProxy_Ensure(&proxy, DS_OWNER_PRIORITY, this);
    return true;
}

int32_t DsList_Create() {
    return CreateIn(s_lists);
}
int32_t DsList_AllocSlot() {
    return s_lists.AllocSlot();
}
CDS_List* DsList_Get(int32_t index) {
    CDS_List* list = s_lists.Get(index);
    if (list == nullptr) QxError("Data structure with index does not exist.");
    return list;
}
CDS_List* DsList_Find(int32_t index) {
    return s_lists.Get(index);
}
CDS_List** DsList_GetPool(int32_t* used) {
    return PoolOf(s_lists, used);
}
void DsList_Destroy(int32_t index) {
    DsMutexLock lock;
    // The list is taken out of the pool before its destructor runs the cascade. For a free or
    // unknown slot this deletes null, which does nothing.
    delete s_lists.Take(index);
}
int32_t DsList_Count(int32_t* maxIndex, int32_t* allocated) {
    DsMutexLock lock;
    return s_lists.CountLive(maxIndex, allocated);
}

int32_t DsStack_Create() {
    return CreateIn(s_stacks);
}
CDS_Stack* DsStack_Get(int32_t index) {
    // Unlike DsList_Get this raises no script error, so callers must handle null themselves.
    return s_stacks.Get(index);
}
CDS_Stack** DsStack_GetPool(int32_t* used) {
    return PoolOf(s_stacks, used);
}
void DsStack_Destroy(int32_t index) {
    delete s_stacks.Take(index);
}
int32_t DsStack_Count(int32_t* maxIndex, int32_t* allocated) {
    return s_stacks.CountLive(maxIndex, allocated);
}

int32_t DsQueue_Create() {
    return CreateIn(s_queues);
}
CDS_Queue* DsQueue_Get(int32_t index) {
    return s_queues.Get(index);
}
CDS_Queue** DsQueue_GetPool(int32_t* used) {
    return PoolOf(s_queues, used);
}
void DsQueue_Destroy(int32_t index) {
    delete s_queues.Take(index);
}
int32_t DsQueue_Count(int32_t* maxIndex, int32_t* allocated) {
    return s_queues.CountLive(maxIndex, allocated);
}

int32_t DsPriority_Create() {
    return CreateIn(s_priorities);
}
CDS_Priority* DsPriority_Get(int32_t index) {
    return s_priorities.Get(index);
}
CDS_Priority** DsPriority_GetPool(int32_t* used) {
    return PoolOf(s_priorities, used);
}
void DsPriority_Destroy(int32_t index) {
    delete s_priorities.Take(index);
}
int32_t DsPriority_Count(int32_t* maxIndex, int32_t* allocated) {
    return s_priorities.CountLive(maxIndex, allocated);
}

void DsQueue_EnqueueValues(int32_t index, int32_t n, ...) {
    if (index < 0) return;
    CDS_Queue* queue = s_queues.Get(index);
    va_list args;
    va_start(args, n);
    for (int32_t i = 0; i < n; ++i) {
        // The pairs must be passed as exactly a double and a pointer: an integer in place of the
        // double, or a bare 0 for the null text, would be read with the wrong type. Both are read
        // before the queue is tested, so the argument list stays in step.
        const double real = va_arg(args, double);
        const char* text = va_arg(args, const char*);
        if (queue == nullptr) continue;
        RValue v;
        RValue_SetReal(&v, real);
        if (text != nullptr) QxCreateString(&v, text);
        // Releases the local string once Enqueue has stored it; the guard runs at the end of each
        // pass.
        RValueRelease release(&v);
        queue->Enqueue(&v);
    }
    va_end(args);
}

void DsQueue_EnqueuePointers(int32_t index, int32_t n, ...) {
    if (index < 0) return;
    CDS_Queue* queue = s_queues.Get(index);
    va_list args;
    va_start(args, n);
    for (int32_t i = 0; i < n; ++i) {
        const double real = va_arg(args, double);
        void* pointer = va_arg(args, void*);
        if (queue == nullptr) continue;
        RValue v;
        RValue_SetReal(&v, real);
        if (pointer != nullptr) {
            v.kind = VALUE_PTR;
            v.flags = 0;
            v.v64 = 0;
            v.ptr = pointer;
        }
        queue->Enqueue(&v);
    }
    va_end(args);
}

void DsQueue_Dequeue(int32_t index, RValue* out) {
    // A negative index leaves *out untouched, while an unknown index or an empty queue sets it to
    // undefined.
    if (index < 0) return;
    RValue_Destroy(out);
    RValue_SetUndefined(out);
    CDS_Queue* queue = s_queues.Get(index);
    if (queue == nullptr) return;
    if (RValue* slot = queue->Dequeue()) {
        *out = *slot;
        // The bits, and any reference with them, now belong to *out, so the slot is overwritten,
        // not destroyed. This must happen before another enqueue can reuse the slot.
        RValue_SetReal(slot, 0.0);
    }
}

int32_t DsQueue_Size(int32_t index) {
    if (index < 0) return 0;
    CDS_Queue* queue = s_queues.Get(index);
    return queue != nullptr ? queue->Size() : 0;
}

void DsQueue_Clear(int32_t index) {
    if (index < 0) return;
    if (CDS_Queue* queue = s_queues.Get(index)) queue->Clear();
}
