/*
 * Turns the ds_* containers into the values a debugger displays and writes its single edits back.
 * Each page writer looks up its container, has WriteHeader send size and count and settle the
 * start through VMDebug_PageCount, then walks that many entries; the grid works out its own
 * columns instead. The setters use the same positions the pages show, so a position taken from a
 * page names the same element. For maps this holds because MapEntryAt and VMDebug_WriteMapPage
 * walk the buckets in the same order. Map lookups and walks run under DsMutexLock.
 */
#include "Files/Debug/Debug_Structures.h"

#include "Files/Base/Console.h"
#include "Files/Code/VM_Debug.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/RValue.h"

namespace {

// Sent in the place of the size (the grid's width), so a missing container cannot be taken for an
// empty one, whose size is 0.
constexpr uint32_t kBadIndex = 0xFFFFFFFFu;

// A priority is an RValue, but the page sends it as one f64, so each numeric kind is converted
// here. Kinds that are not numbers read as 0.0, and an int64 beyond 2^53 in magnitude may be
// rounded.
double PriorityNumber(const RValue* v) {
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        return v->val;
    case VALUE_INT32:
        return v->v32;
    case VALUE_INT64:
        return double(v->v64);
    default:
        return 0.0;
    }
}

// Writes the header and returns the count; the entries are start .. start + count - 1.
int32_t WriteHeader(IBuffer* buffer, int32_t size, int32_t* start) {
    // Must come before the caller's loop: a negative start is rewritten to 0 here, and the caller
    // indexes with the rewritten value.
    const int32_t count = VMDebug_PageCount(size, start);
    VMDebug_WriteU32(buffer, uint32_t(size));
    VMDebug_WriteU32(buffer, uint32_t(count));
    return count;
}

// The collector proxies of the containers arrive with the data-structure builtins; until then a store
// into a container has no owner to report, and the value's own write barrier is all there is.
bool Store(RValue* element, const RValue* value) {
    RValue_Assign(element, value);
    return true;
}

// The upper bound is exclusive, so an empty container (size 0) rejects every position.
bool InRange(int32_t position, int32_t size) {
    return position >= 0 && position < size;
}

// The map entry at position in storage order (bucket by bucket, each chain in order), or null.
DsMapElement* MapEntryAt(CDS_Map* map, int32_t position) {
    const auto* table = map->table;
    // Counts entries across all buckets, not per bucket: with chains of 2, 0 and 3 entries,
    // position 3 is the second entry of the third bucket.
    int32_t seen = 0;
    for (int32_t b = 0; b < table->BucketCount(); ++b)
        for (auto* n = table->BucketAt(b).first; n != nullptr; n = n->next)
            if (seen++ == position) return n->value;
    return nullptr;
}

} // namespace

void VMDebug_WriteDsPoolSizes(IBuffer* buffer) {
    int32_t lists = 0, stacks = 0, maps = 0, queues = 0, priorities = 0, grids = 0;
    DsList_GetPool(&lists);
    DsStack_GetPool(&stacks);
    {
        // The scope ends the lock right after the map pool's size is read; the other pools are
        // read without it.
        DsMutexLock lock;
        DsMap_GetPool(&maps);
    }
    DsQueue_GetPool(&queues);
    DsPriority_GetPool(&priorities);
    DsGrid_GetPool(&grids);
    // The order of this list is the order on the wire, and it differs from the order in which the
    // pools are queried only in being fixed here; a reader tells the six numbers apart by position
    // alone.
    for (int32_t n : {lists, stacks, maps, queues, priorities, grids}) VMDebug_WriteU32(buffer, uint32_t(n));
}

// The flags are passed on as switches rather than skipping the calls, so the three parts are
// requested in the same order whatever the flags are. The pool sizes do not depend on them.
void VMDebug_WriteGlobals(IBuffer* buffer, uint32_t flags) {
    VMDebug_WriteGlobalVariables(buffer, (flags & VMDEBUG_GLOBALS) != 0);
    VMDebug_WriteDsPoolSizes(buffer);
    VMDebug_WriteInstanceList(buffer, (flags & VMDEBUG_INSTANCE_LIST) != 0);
}

// With size 120, start 50 gives 50 entries, start 100 gives the last 20 and start -1 gives 0,
// since the whole does not fit a page. With size 30, start -1 gives all 30.
int32_t VMDebug_PageCount(int32_t size, int32_t* start) {
    if (*start < 0) {
        *start = 0;
        return size <= VMDEBUG_PAGE_SIZE ? size : 0;
    }
    const int64_t left = int64_t(size) - *start;
    return int32_t(left < VMDEBUG_PAGE_SIZE ? left : VMDEBUG_PAGE_SIZE);
}

void VMDebug_WriteListPage(IBuffer* buffer, int32_t index, int32_t start) {
    CDS_List* list = DsList_Find(index);
    if (list == nullptr) return VMDebug_WriteU32(buffer, kBadIndex);
    const int32_t count = WriteHeader(buffer, list->Size(), &start);
    // A count of zero or less skips the loop, so the reply ends after the header.
    for (int32_t k = 0; k < count; ++k) VMDebug_WriteValue(&list->items[start + k], buffer);
}

void VMDebug_WriteStackPage(IBuffer* buffer, int32_t index, int32_t start) {
    CDS_Stack* stack = DsStack_Get(index);
    if (stack == nullptr) return VMDebug_WriteU32(buffer, kBadIndex);
    const int32_t size = stack->Size();
    // The start is counted from the top, while items holds the top at its end. With size 5 and
    // start 1, the first entry sent is items[3], the second from the top.
    const int32_t count = WriteHeader(buffer, size, &start);
    for (int32_t k = 0; k < count; ++k)
        VMDebug_WriteValue(&stack->items[size - 1 - start - k], buffer);
}

void VMDebug_WriteQueuePage(IBuffer* buffer, int32_t index, int32_t start) {
    CDS_Queue* queue = DsQueue_Get(index);
    if (queue == nullptr) return VMDebug_WriteU32(buffer, kBadIndex);
    // Size() counts the entries from head on, so head is added to every index below; items[0] need
    // not be the front.
    const int32_t count = WriteHeader(buffer, queue->Size(), &start);
    for (int32_t k = 0; k < count; ++k)
        VMDebug_WriteValue(&queue->items[queue->head + start + k], buffer);
}

void VMDebug_WritePriorityPage(IBuffer* buffer, int32_t index, int32_t start) {
    CDS_Priority* priority = DsPriority_Get(index);
    if (priority == nullptr) return VMDebug_WriteU32(buffer, kBadIndex);
    const int32_t count = WriteHeader(buffer, priority->Size(), &start);
    for (int32_t k = 0; k < count; ++k) {
        // values and priorities are parallel arrays: the same index in both makes one entry, sent
        // in storage order rather than sorted by priority.
        VMDebug_WriteValue(&priority->values[start + k], buffer);
        VMDebug_WriteF64(buffer, PriorityNumber(&priority->priorities[start + k]));
    }
}

void VMDebug_WriteMapPage(IBuffer* buffer, int32_t index, int32_t start) {
    // Held until the function returns, so the size, the header and the walk all describe the same
    // state of the map.
    DsMutexLock lock;
    CDS_Map* map = DsMap_Get(index);
    if (map == nullptr) return VMDebug_WriteU32(buffer, kBadIndex);
    const int32_t size = map->Size();
    const int32_t count = WriteHeader(buffer, size, &start);
    if (count <= 0) return;
    const auto* table = map->table;
    // A chained table has no direct index, so a page is reached by stepping over its first start
    // entries. With start 50 and count 20, the walk passes 50 entries and writes the next 20,
    // whichever buckets they fall in.
    int32_t skipped = 0;
    int32_t written = 0;
    for (int32_t b = 0; b < table->BucketCount() && written < count; ++b) {
        for (auto* n = table->BucketAt(b).first; n != nullptr && written < count; n = n->next) {
            if (skipped < start) {
                ++skipped;
                continue;
            }
            VMDebug_WriteValue(&n->value->key, buffer);
            VMDebug_WriteValue(&n->value->value, buffer);
            ++written;
        }
    }
    // The count already sent came from map->Size(). If the table's chains held fewer entries than
    // that, one line is printed for each entry not reached.
    for (; written < count; ++written)
        g_MainConsole->Output("GetDSMap ERROR: mapSize=%d startIndex=%d count=%d\n", size, start, count);
}

void VMDebug_WriteGridPage(IBuffer* buffer, int32_t index, int32_t start) {
    int32_t used = 0;
    CDS_Grid** pool = DsGrid_GetPool(&used);
    // The index is checked against the pool's slot count before the slot is read; a slot within
    // range may still be null.
    CDS_Grid* grid = index >= 0 && index < used ? pool[index] : nullptr;
    if (grid == nullptr) return VMDebug_WriteU32(buffer, kBadIndex);
    const int32_t width = grid->width;
    const int32_t height = grid->height;
    VMDebug_WriteU32(buffer, uint32_t(width));
    VMDebug_WriteU32(buffer, uint32_t(height));
    int32_t columns;
    if (start < 0) {
        start = 0;
        // The product is taken in 64 bits because two large int32 sides could overflow. A 20 by 20
        // grid has 400 cells and is sent whole; 21 by 20 has 420 and sends 0 columns.
        columns = int64_t(width) * height <= VMDEBUG_GRID_WHOLE_CELLS ? width : 0;
    } else {
        columns = start < width ? 1 : 0;
    }
    VMDebug_WriteU32(buffer, uint32_t(columns));
    // The three header numbers are already written, so a grid without cells still reports its
    // dimensions.
    if (height < 1 || grid->cells == nullptr) return;
    // Columns are sent one after another although cells is stored row by row, hence y * width in
    // the index: with width 4, column 2 and row 3 is cell 14.
    for (int32_t x = start; x < start + columns; ++x)
        for (int32_t y = 0; y < height; ++y)
            VMDebug_WriteValue(&grid->cells[int64_t(x) + int64_t(y) * width], buffer);
}

bool VMDebug_SetListValue(int32_t index, int32_t position, const RValue* value) {
    CDS_List* list = DsList_Find(index);
    if (list == nullptr || !InRange(position, list->Size())) return false;
    return Store(&list->items[position], value);
}

bool VMDebug_SetStackValue(int32_t index, int32_t position, const RValue* value) {
    CDS_Stack* stack = DsStack_Get(index);
    if (stack == nullptr || !InRange(position, stack->Size())) return false;
    // The same reversal as in VMDebug_WriteStackPage: position 0 is the top, items[Size() - 1].
    return Store(&stack->items[stack->Size() - 1 - position], value);
}

bool VMDebug_SetQueueValue(int32_t index, int32_t position, const RValue* value) {
    CDS_Queue* queue = DsQueue_Get(index);
    if (queue == nullptr || !InRange(position, queue->Size())) return false;
    // With head 3, position 2 writes items[5], the entry the queue page shows third.
    return Store(&queue->items[queue->head + position], value);
}

bool VMDebug_SetPriorityValue(int32_t index, int32_t position, const RValue* value) {
    CDS_Priority* priority = DsPriority_Get(index);
    if (priority == nullptr || !InRange(position, priority->Size())) return false;
    return Store(&priority->values[position], value);
}

bool VMDebug_SetMapValue(int32_t index, int32_t position, const RValue* value) {
    // Covers the lookup, the walk and the store, so the entry found cannot be removed by another
    // holder of the lock before it is written.
    DsMutexLock lock;
    CDS_Map* map = DsMap_Get(index);
    if (map == nullptr || !InRange(position, map->Size())) return false;
    DsMapElement* entry = MapEntryAt(map, position);
    if (entry == nullptr) return false;
    // Only the value is replaced. The key decides the bucket, so the entry stays where lookups
    // expect it.
    return Store(&entry->value, value);
}

bool VMDebug_SetGridValue(int32_t index, int32_t x, int32_t y, const RValue* value) {
    int32_t used = 0;
    CDS_Grid** pool = DsGrid_GetPool(&used);
    CDS_Grid* grid = index >= 0 && index < used ? pool[index] : nullptr;
    if (grid == nullptr || grid->cells == nullptr || !InRange(x, grid->width) || !InRange(y, grid->height))
        return false;
    // Writes through the grid's own Set, so the cell index is not worked out here; x and y were
    // checked against width and height above.
    grid->Set(x, y, value);
    return true;
}
