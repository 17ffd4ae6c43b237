// The debugger's views of the data structures: the pool sizes its globals reply carries, a page of at
// most 50 entries of a list, stack, queue, priority, map or grid, and the setters that change one
// element. They read the ds_* pools (Files/Support), so they sit here above the virtual machine's
// writers (Files/Code/VM_Debug.h), which they use for the values.
//
// A container index that is negative, beyond its pool or names an empty slot writes only u32
// 0xFFFFFFFF; setters check the container and the position before touching anything.
// Only the map page and map setter take "DsMutex"; the rest run on the main thread or on the
// debugger's thread while the main thread is blocked.
#pragma once

#include <cstdint>

class IBuffer;
struct RValue;

// Six u32: the slot counts of the list, stack, map, queue, priority and grid pools.
void VMDebug_WriteDsPoolSizes(IBuffer* buffer);
// The global variable block (VMDEBUG_GLOBALS), the pool sizes, the instance list (VMDEBUG_INSTANCE_LIST).
void VMDebug_WriteGlobals(IBuffer* buffer, uint32_t flags);

constexpr int32_t VMDEBUG_PAGE_SIZE = 50;
// A negative start asks for the whole container, sent only up to this many grid cells.
constexpr int32_t VMDEBUG_GRID_WHOLE_CELLS = 400;

// The entry count of a page over size elements. A negative start becomes 0 and gives size when size
// is at most a page, else 0; any other start gives min(size - start, a page), negative when start
// exceeds size.
int32_t VMDebug_PageCount(int32_t size, int32_t* start);

// u32 size, u32 count, then the entries (values; a priority entry is its value and f64 priority; a
// map entry its key and value). A stack is paged from its top, a queue from its front.
void VMDebug_WriteListPage(IBuffer* buffer, int32_t index, int32_t start);
void VMDebug_WriteStackPage(IBuffer* buffer, int32_t index, int32_t start);
void VMDebug_WriteQueuePage(IBuffer* buffer, int32_t index, int32_t start);
void VMDebug_WritePriorityPage(IBuffer* buffer, int32_t index, int32_t start);
void VMDebug_WriteMapPage(IBuffer* buffer, int32_t index, int32_t start);
// u32 width, u32 height, u32 columns, then column by column each cell's value. A negative start
// sends every column when the grid has at most VMDEBUG_GRID_WHOLE_CELLS cells, else none; a start
// inside the grid sends that column.
void VMDebug_WriteGridPage(IBuffer* buffer, int32_t index, int32_t start);

// Store a copy of value at the position (a stack's from its top, a queue's from its front, a map's
// the position-th entry, keeping its key; a priority's keeps its priority). False, changing nothing,
// when the container or position does not exist.
bool VMDebug_SetListValue(int32_t index, int32_t position, const RValue* value);
bool VMDebug_SetStackValue(int32_t index, int32_t position, const RValue* value);
bool VMDebug_SetQueueValue(int32_t index, int32_t position, const RValue* value);
bool VMDebug_SetPriorityValue(int32_t index, int32_t position, const RValue* value);
bool VMDebug_SetMapValue(int32_t index, int32_t position, const RValue* value);
bool VMDebug_SetGridValue(int32_t index, int32_t x, int32_t y, const RValue* value);
