// The script surface of the data structures: the ds_* builtins over the list, map, stack, queue,
// priority and grid pools, their handles, and the direct grid and stack entry points of compiled code.
//
// A handle argument is a reference of the kind's type, or any other number read as an index; undefined,
// structs and references of another type raise "%s argument %d incorrect type (%s) expecting a %s", and
// an index outside the pool or naming a free slot raises "%s argument %d invalid reference to (%s) -
// requested %d max is %d". When the error returns (errors suppressed) the builtin does nothing further
// and touches no slot. ds_list_destroy and ds_map_destroy check the range only, so destroying a list or
// map twice is harmless. The map builtins, ds_list_create, ds_list_clear and ds_exists hold "DsMutex";
// everything else runs on the main thread.
#pragma once

#include <cstdint>

class CInstance;
struct RValue;

// Registers the 137 builtins in their fixed order, ds_set_precision first and ds_grid_to_mp_grid last
// (a builtin's index is its place).
void Function_Data_Structures_Register();
// Binds ds_grid_set and ds_grid_get to their bounds-reporting forms (checks on) or to the silent forms
// of release mode.
void Function_Data_Structures_ReplaceGridAccessors(bool checksOn);

// Handles, creation and destruction.
void F_DsSetPrecision(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsStackCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsStackDestroy(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsQueueCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsQueueDestroy(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListDestroy(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapDestroy(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsPriorityCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsPriorityDestroy(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridCreate(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridDestroy(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Lists. Found and marked elements reach the script without their nesting marks.
void F_DsListClear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListCopy(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListSize(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListEmpty(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListAdd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListInsert(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListReplace(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListDelete(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListFindIndex(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListFindValue(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListIsMap(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListIsList(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListMarkAsList(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListMarkAsMap(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListSort(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListShuffle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListWrite(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListRead(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListSetPost(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsListSetPre(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Maps (every one under "DsMutex").
void F_DsMapClear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapCopy(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapSize(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapEmpty(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapAdd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapSetPre(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapSetPost(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapAddList(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapAddMap(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapReplace(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapReplaceList(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapReplaceMap(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapDelete(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapKeysToArray(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapValuesToArray(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapFindValue(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapIsMap(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapIsList(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapFindPrevious(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapFindNext(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapFindFirst(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapFindLast(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapWrite(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapRead(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Maps saved for this machine only (Function_SecureMap.h): ds_map_secure_save(map, name) and
// ds_map_secure_save_buffer(map, buffer) give 0 (the buffer form what the buffer write gives);
// ds_map_secure_load(name) and ds_map_secure_load_buffer(buffer), which reads from the buffer's
// position, give a new map, or the map handle -1 for a missing file, another machine's header or a
// body that is no JSON object.
void F_DsMapSecureSave(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapSecureLoad(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapSecureLoadBuffer(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsMapSecureSaveBuffer(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Stacks and queues.
void F_DsStackClear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsStackCopy(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsStackSize(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsStackEmpty(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsStackPush(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsStackPop(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsStackTop(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsStackWrite(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsStackRead(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsQueueClear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsQueueCopy(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsQueueSize(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsQueueEmpty(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsQueueEnqueue(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsQueueDequeue(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsQueueHead(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsQueueTail(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsQueueWrite(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsQueueRead(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Priorities.
void F_DsPriorityClear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsPriorityCopy(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsPrioritySize(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsPriorityEmpty(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsPriorityAdd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsPriorityChangePriority(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsPriorityFindPriority(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsPriorityDeleteValue(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsPriorityDeleteMin(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsPriorityFindMin(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsPriorityDeleteMax(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsPriorityFindMax(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsPriorityWrite(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsPriorityRead(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Grids.
void F_DsGridCopy(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridResize(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridWidth(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridHeight(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridClear(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// The cell accessors: outside the grid a write changes nothing and a read gives undefined, each with
// the console line "Grid %d, index out of bounds writing|reading [%d,%d] - size is [%d,%d]\n".
void F_DsGridSet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridSetPre(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridSetPost(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridGet(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// Release mode's ds_grid_set and ds_grid_get: the same, without the console lines.
void DsGrid_SetUnchecked(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void DsGrid_GetUnchecked(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridAdd(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridMultiply(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridSetRegion(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridAddRegion(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridMultiplyRegion(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridSetDisk(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridAddDisk(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridMultiplyDisk(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridSetGridRegion(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridAddGridRegion(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridMultiplyGridRegion(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridGetSum(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridGetMax(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridGetMin(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridGetMean(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridGetDiskSum(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridGetDiskMax(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridGetDiskMin(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridGetDiskMean(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridValueExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridValueX(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridValueY(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridValueDiskExists(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridValueDiskX(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridValueDiskY(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridShuffle(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridWrite(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridRead(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_DsGridSort(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
// (ds_grid, mp grid [, function]): MotionGrid_FromDsGrid; a ds_grid argument that is no ds_grid
// reads as a bad index and gets the worker's "Invalid source or destination grid" error.
void F_DsGridToMpGrid(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args);

// Compiled code's cell access with the grid index as a plain number. While DsGrid_ChecksOn, a grid
// index outside the pool or naming a free slot raises "Data structure with index does not exist." and
// a cell outside the grid prints the accessors' console line; in release mode both are refused
// silently. A refused read leaves undefined in result; a refused write changes nothing.
void DsGrid_SetDirect(int32_t gridIndex, int32_t x, int32_t y, const RValue* value);
void DsGrid_GetDirect(RValue* result, int32_t gridIndex, int32_t x, int32_t y);
// ds_stack_push for callers holding argument pointers: args[0] is the stack handle, the values after
// it are pushed in order.
void DsStack_PushArgs(int32_t argc, RValue** args);
