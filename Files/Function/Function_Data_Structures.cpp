/*
 * Resolves script handles to live data structures, creates, tests and destroys those structures,
 * and enters the ds_ builtins in the function table. A DsArg function fetches the pool of one
 * kind, checks the argument against it and returns the pointer the container builtins work on;
 * their values and texts go back through Ds_CopyOut and Ds_TakeText. ds_exists has a path of its
 * own that answers false where the accessors would raise an error. The pools are the shared state:
 * a create puts a structure in a slot and returns a tagged reference to it, and a destroy works on
 * the slot's index. Map slots are handled under "DsMutex".
 */
#include "Files/Function/Function_Data_Structures.h"

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_DS_Handles.h"
#include "Files/Motion/MotionGrid.h"
#include "Files/Support/DS_Values.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

// ---------------------------------------------------------------------------------------------
// Handle arguments and results

CDS_List* DsArg_List(const RValue* args, int32_t i, int32_t* index) {
    // The pool is fetched anew on each call, so a slot array is never carried over from before a
    // structure was created.
    int32_t used = 0;
    CDS_List** slots = DsList_GetPool(&used);
    const int32_t at = DsArg_Resolve(args, i, REFTYPE_DS_LIST, slots, used);
    // The index is handed out on failure too, so a caller that asked for it sees -1 together with
    // the null pointer.
    if (index != nullptr) *index = at;
    return at >= 0 ? slots[at] : nullptr;
}

// Works like DsArg_List but takes no lock itself. The returned pointer is good only while the
// caller goes on holding it, since F_DsMapDestroy takes the same lock.
CDS_Map* DsArg_Map(const RValue* args, int32_t i, int32_t* index) {
    int32_t used = 0;
    CDS_Map** slots = DsMap_GetPool(&used);
    const int32_t at = DsArg_Resolve(args, i, REFTYPE_DS_MAP, slots, used);
    if (index != nullptr) *index = at;
    return at >= 0 ? slots[at] : nullptr;
}

// A reference is checked against the stack tag, so the pointer type and the tag given here have to
// stay in step; the cast inside DsArg_Resolve would hide a mismatch from the compiler.
CDS_Stack* DsArg_Stack(const RValue* args, int32_t i) {
    int32_t used = 0;
    CDS_Stack** slots = DsStack_GetPool(&used);
    const int32_t at = DsArg_Resolve(args, i, REFTYPE_DS_STACK, slots, used);
    return at >= 0 ? slots[at] : nullptr;
}

CDS_Queue* DsArg_Queue(const RValue* args, int32_t i) {
    int32_t used = 0;
    CDS_Queue** slots = DsQueue_GetPool(&used);
    const int32_t at = DsArg_Resolve(args, i, REFTYPE_DS_QUEUE, slots, used);
    return at >= 0 ? slots[at] : nullptr;
}

CDS_Priority* DsArg_Priority(const RValue* args, int32_t i) {
    int32_t used = 0;
    CDS_Priority** slots = DsPriority_GetPool(&used);
    // The default slot check is on, so an index of 0 or more means a live entry and the slot can
    // be returned without another null test.
    const int32_t at = DsArg_Resolve(args, i, REFTYPE_DS_PRIORITY, slots, used);
    return at >= 0 ? slots[at] : nullptr;
}

// Offers the index as well as the pointer, for callers that need the grid's number.
CDS_Grid* DsArg_Grid(const RValue* args, int32_t i, int32_t* index) {
    int32_t used = 0;
    CDS_Grid** slots = DsGrid_GetPool(&used);
    const int32_t at = DsArg_Resolve(args, i, REFTYPE_DS_GRID, slots, used);
    if (index != nullptr) *index = at;
    return at >= 0 ? slots[at] : nullptr;
}

void Ds_CopyOut(RValue* result, const RValue* stored, bool clearMarks) {
    // When both are the same value, releasing the result below would also release the value that
    // is being copied, so there is nothing to do.
    if (result == stored) return;
    RValue copy = *stored;
    // The marks are removed from the local copy only, and the stored value keeps them. A kind word
    // of 0x40000002, for example, goes out as 2.
    if (clearMarks) copy.kind &= KIND_MASK;
    // The copy takes its own reference before the old result is released. In the other order, a
    // result holding the last link to the stored content could destroy it before it was copied.
    RValue_CopyPayload(&copy, stored);
    RValue_Destroy(result);
    *result = copy;
}

void Ds_TakeText(RValue* result, char* text) {
    RValue_Destroy(result);
    // A null text gives an empty string, so the script receives a string in either case. The
    // buffer is read here and therefore freed only afterwards.
    QxCreateString(result, text != nullptr ? text : "");
    if (text != nullptr) QX_FREE(text);
}

// The count is tested first, so an argument that was not passed is never read: with argc 2 and i 2
// the answer is false. A passed 1 gives true, while 0 and -1 give false.
bool Ds_LegacyArg(int32_t argc, const RValue* args, int32_t i) {
    return argc > i && QxGetInt32(args, i) > 0;
}

// ---------------------------------------------------------------------------------------------
// Precision, existence, creation and destruction

void F_DsSetPrecision(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // The precision is handed to the data-structure support code and belongs to no single
    // structure, so the call takes no handle.
    DS_SetPrecision(QxGetReal(args, 0));
}

namespace {

// The slot array and tag of a ds_exists type number; an unknown number gives none.
struct PoolView {
    // The defaults describe a pool in which nothing exists: SlotLive fails on the null array, and
    // a used count of -1 would refuse index 0 as well.
    void* const* slots = nullptr;
    int32_t used = -1;
    int32_t refType = 0;
};

// Lets one liveness test serve all six kinds. The slots are seen as plain pointers that are
// compared with null and never followed, so their real type does not matter.
template <class T> PoolView ViewOf(T** (*getPool)(int32_t*), int32_t refType) {
    PoolView view;
    view.slots = reinterpret_cast<void* const*>(getPool(&view.used));
    view.refType = refType;
    return view;
}

// The case numbers are what scripts pass as the second argument of ds_exists, so they cannot be
// reordered without changing the answers scripts get. Grid is 5 and priority is 6, which differs
// from the order of registration below.
PoolView PoolOfType(int32_t type) {
    switch (type) {
    case 1:
        return ViewOf(DsMap_GetPool, REFTYPE_DS_MAP);
    case 2:
        return ViewOf(DsList_GetPool, REFTYPE_DS_LIST);
    case 3:
        return ViewOf(DsStack_GetPool, REFTYPE_DS_STACK);
    case 4:
        return ViewOf(DsQueue_GetPool, REFTYPE_DS_QUEUE);
    case 5:
        return ViewOf(DsGrid_GetPool, REFTYPE_DS_GRID);
    case 6:
        return ViewOf(DsPriority_GetPool, REFTYPE_DS_PRIORITY);
    default:
        return PoolView();
    }
}

bool SlotLive(const PoolView& pool, int32_t index) {
    // The tests go from the array to the range to the slot, and each protects the next: a slot is
    // read only when the index is known to lie below the used count.
    return pool.slots != nullptr && index >= 0 && index < pool.used && pool.slots[index] != nullptr;
}

// A number of any numeric kind as an int32 index, without the accessors' errors; false for any other
// kind or a number beyond int32.
bool QuietIndex(const RValue* v, int32_t* out) {
    double d;
    switch (RValue_Kind(v)) {
    case VALUE_REAL:
    case VALUE_BOOL:
        d = v->val;
        break;
    case VALUE_INT32:
        d = v->v32;
        break;
    case VALUE_INT64:
        // Very large 64-bit values may be rounded here, but those lie outside the range accepted
        // below; everything within int32 converts exactly.
        d = double(v->v64);
        break;
    default:
        return false;
    }
    // The conversion cuts off the fraction, so the open bounds lie one beyond the int32 limits:
    // 2147483647.9 passes and becomes 2147483647, while 2147483648 is refused. Written as a
    // negated test, it also refuses NaN, for which both comparisons are false.
    if (!(d > -2147483649.0 && d < 2147483648.0)) return false;
    *out = int32_t(d);
    return true;
}

} // namespace

// Never raises: a value that names nothing of the type is simply not there.
void F_DsExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // False is stored first, so each early return below is already a complete answer.
    RValue_SetBool(&result, false);
    if (RValue_Kind(&args[0]) == VALUE_UNDEFINED) return;
    // Held from before the pool is fetched until the slot has been tested, so a map cannot leave
    // its slot between the two.
    DsMutexLock lock;
    int32_t type = 0;
    if (!QuietIndex(&args[1], &type)) return;
    const PoolView pool = PoolOfType(type);
    int32_t index = -1;
    if (RValue_Kind(&args[0]) == VALUE_REF) {
        // A reference must carry the tag of the type asked for. A list reference tested as a map
        // gives false even if the map pool has a live entry at the same index.
        if (RValue_RefType(&args[0]) != pool.refType) return;
        index = RValue_RefIndex(&args[0]);
    } else if (!QuietIndex(&args[0], &index)) {
        return;
    }
    // An unknown type number ends here for plain numbers: its empty view makes the test false.
    RValue_SetBool(&result, SlotLive(pool, index));
}

// The create call returns a slot index, which is packed with the stack tag so that later calls can
// tell the handle from one of another kind.
void F_DsStackCreate(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetRef(&result, REFTYPE_DS_STACK, DsStack_Create());
}

void F_DsQueueCreate(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetRef(&result, REFTYPE_DS_QUEUE, DsQueue_Create());
}

void F_DsPriorityCreate(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    RValue_SetRef(&result, REFTYPE_DS_PRIORITY, DsPriority_Create());
}

void F_DsListCreate(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The lock is taken for the creation of a list, while stacks, queues and priority queues are
    // created without it.
    DsMutexLock lock;
    RValue_SetRef(&result, REFTYPE_DS_LIST, DsList_Create());
}

// A bucket count below 1 gives a map of one bucket.
void F_DsMapCreate(RValue& result, CInstance*, CInstance*, int32_t argc, RValue* args) {
    // The argument is used only when exactly one is passed. Any other count leads to the default
    // constructor, and the 0 chosen here is then not used.
    const int32_t buckets = argc == 1 ? QxGetInt32(args, 0) : 0;
    // The map is built before the lock is taken, so reading the argument and constructing the map
    // do not keep other users of the pool waiting.
    CDS_Map* map = argc == 1 ? new CDS_Map(buckets) : new CDS_Map();
    DsMutexLock lock;
    // Finding a slot and filling it happen under one lock, so no other holder can see or take the
    // slot between the two steps.
    const int32_t index = DsMap_AllocSlot();
    int32_t used = 0;
    // The pool is fetched after the slot was allocated, so the write goes to the array as it
    // stands then. The used count is needed only because the call demands a place for it.
    DsMap_GetPool(&used)[index] = map;
    RValue_SetRef(&result, REFTYPE_DS_MAP, index);
}

void F_DsGridCreate(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Both sizes are read before the grid is created, so an error raised while reading them comes
    // before any slot is used.
    const int32_t width = QxGetInt32(args, 0);
    const int32_t height = QxGetInt32(args, 1);
    // The call writes the result itself, in contrast to the creators above, which get an index
    // back and wrap it.
    DsGrid_Create(&result, width, height);
}

// The destroy call works on an index and not on a pointer, so the argument is resolved directly
// instead of through DsArg_Stack. A failed check gives -1 and nothing is destroyed.
void F_DsStackDestroy(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t used = 0;
    CDS_Stack** slots = DsStack_GetPool(&used);
    const int32_t index = DsArg_Resolve(args, 0, REFTYPE_DS_STACK, slots, used);
    if (index >= 0) DsStack_Destroy(index);
}

void F_DsQueueDestroy(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t used = 0;
    CDS_Queue** slots = DsQueue_GetPool(&used);
    // With the slot check on, destroying the same queue twice gets the accessor's error the second
    // time, unlike lists and maps.
    const int32_t index = DsArg_Resolve(args, 0, REFTYPE_DS_QUEUE, slots, used);
    if (index >= 0) DsQueue_Destroy(index);
}

void F_DsPriorityDestroy(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t used = 0;
    CDS_Priority** slots = DsPriority_GetPool(&used);
    const int32_t index = DsArg_Resolve(args, 0, REFTYPE_DS_PRIORITY, slots, used);
    if (index >= 0) DsPriority_Destroy(index);
}

void F_DsGridDestroy(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t used = 0;
    CDS_Grid** slots = DsGrid_GetPool(&used);
    const int32_t index = DsArg_Resolve(args, 0, REFTYPE_DS_GRID, slots, used);
    // The index is 0 or more only for a live grid, so the destroy call is never given a free slot
    // from here.
    if (index >= 0) DsGrid_Destroy(index);
}

// Lists and maps are checked by range only: a free slot is left alone, so a second destroy is silent.
void F_DsListDestroy(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    int32_t used = 0;
    CDS_List** slots = DsList_GetPool(&used);
    // The last argument turns off the slot check. A negative or too large index still gets the
    // accessor's error.
    const int32_t index = DsArg_Resolve(args, 0, REFTYPE_DS_LIST, slots, used, false);
    if (index >= 0) DsList_Destroy(index);
}

void F_DsMapDestroy(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // The lock spans the range check and the destruction, so the used count that was checked still
    // holds when the slot is cleared.
    DsMutexLock lock;
    int32_t used = 0;
    CDS_Map** slots = DsMap_GetPool(&used);
    const int32_t index = DsArg_Resolve(args, 0, REFTYPE_DS_MAP, slots, used, false);
    if (index >= 0) DsMap_Destroy(index);
}

// ---------------------------------------------------------------------------------------------
// The data-structure grid into a motion-planning grid: (ds_grid, mp grid [, function]).

void F_DsGridToMpGrid(RValue&, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    // Each argument is optional here: a missing grid becomes -1 and a missing function null, and
    // the motion grid code receives these as they are.
    const int32_t ds = argc > 0 ? QxGetRefIndex(args, 0, REFTYPE_DS_GRID, true) : -1;
    const int32_t grid = argc > 1 ? QxGetInt32(args, 1) : -1;
    // The calling instances are passed along so that the function argument can be resolved in the
    // context of the script that made the call.
    const RValue* function = argc > 2 ? QxGetMethod(args, 2, self, other) : nullptr;
    // The order is turned round: scripts give the data-structure grid first, while this call takes
    // the motion-planning grid first.
    MotionGrid_FromDsGrid(grid, ds, function);
}

// ---------------------------------------------------------------------------------------------
// Registration

void Function_Data_Structures_ReplaceGridAccessors(bool checksOn) {
    // Swaps what the two names stand for, so existing scripts need no change. Passing true puts
    // back the same functions that registration enters; the _pre and _post forms are not affected.
    Function_Replace("ds_grid_set", checksOn ? F_DsGridSet : DsGrid_SetUnchecked);
    Function_Replace("ds_grid_get", checksOn ? F_DsGridGet : DsGrid_GetUnchecked);
}

// Ties each script name to its function and its argument count. A script finds a builtin by this
// name, so a new one needs an entry here as well as its function.
void Function_Data_Structures_Register() {
    Function_Add("ds_set_precision", F_DsSetPrecision, 1, true);
    Function_Add("ds_exists", F_DsExists, 2, true);

    Function_Add("ds_stack_create", F_DsStackCreate, 0, true);
    Function_Add("ds_stack_destroy", F_DsStackDestroy, 1, true);
    Function_Add("ds_stack_clear", F_DsStackClear, 1, true);
    Function_Add("ds_stack_copy", F_DsStackCopy, 2, true);
    Function_Add("ds_stack_size", F_DsStackSize, 1, true);
    Function_Add("ds_stack_empty", F_DsStackEmpty, 1, true);
    // A count of -1 stands with builtins that work out from argc how many values they were given,
    // so that one call can push several.
    Function_Add("ds_stack_push", F_DsStackPush, -1, true);
    Function_Add("ds_stack_pop", F_DsStackPop, 1, true);
    Function_Add("ds_stack_top", F_DsStackTop, 1, true);
    Function_Add("ds_stack_write", F_DsStackWrite, 1, true);
    Function_Add("ds_stack_read", F_DsStackRead, 2, true);

    Function_Add("ds_queue_create", F_DsQueueCreate, 0, true);
    Function_Add("ds_queue_destroy", F_DsQueueDestroy, 1, true);
    Function_Add("ds_queue_clear", F_DsQueueClear, 1, true);
    Function_Add("ds_queue_copy", F_DsQueueCopy, 2, true);
    Function_Add("ds_queue_size", F_DsQueueSize, 1, true);
    Function_Add("ds_queue_empty", F_DsQueueEmpty, 1, true);
    Function_Add("ds_queue_enqueue", F_DsQueueEnqueue, -1, true);
    Function_Add("ds_queue_dequeue", F_DsQueueDequeue, 1, true);
    Function_Add("ds_queue_head", F_DsQueueHead, 1, true);
    Function_Add("ds_queue_tail", F_DsQueueTail, 1, true);
    Function_Add("ds_queue_write", F_DsQueueWrite, 1, true);
    Function_Add("ds_queue_read", F_DsQueueRead, 2, true);

    Function_Add("ds_list_create", F_DsListCreate, 0, true);
    Function_Add("ds_list_destroy", F_DsListDestroy, 1, true);
    Function_Add("ds_list_clear", F_DsListClear, 1, true);
    Function_Add("ds_list_copy", F_DsListCopy, 2, true);
    Function_Add("ds_list_size", F_DsListSize, 1, true);
    Function_Add("ds_list_empty", F_DsListEmpty, 1, true);
    // F_DsListAdd loops up to argc, which is why no fixed count is given.
    Function_Add("ds_list_add", F_DsListAdd, -1, true);
    Function_Add("ds_list_insert", F_DsListInsert, 3, true);
    Function_Add("ds_list_replace", F_DsListReplace, 3, true);
    Function_Add("ds_list_delete", F_DsListDelete, 2, true);
    Function_Add("ds_list_find_index", F_DsListFindIndex, 2, true);
    Function_Add("ds_list_find_value", F_DsListFindValue, 2, true);
    Function_Add("ds_list_is_map", F_DsListIsMap, 2, true);
    Function_Add("ds_list_is_list", F_DsListIsList, 2, true);
    Function_Add("ds_list_mark_as_list", F_DsListMarkAsList, 2, true);
    Function_Add("ds_list_mark_as_map", F_DsListMarkAsMap, 2, true);
    Function_Add("ds_list_sort", F_DsListSort, 2, true);
    Function_Add("ds_list_shuffle", F_DsListShuffle, 1, true);
    Function_Add("ds_list_write", F_DsListWrite, 1, true);
    Function_Add("ds_list_read", F_DsListRead, 2, true);
    Function_Add("ds_list_set", F_DsListSet, 3, true);
    // The _pre and _post names take the same three arguments as ds_list_set; they differ in which
    // value comes back, the new one or the previous one.
    Function_Add("ds_list_set_post", F_DsListSetPost, 3, true);
    Function_Add("ds_list_set_pre", F_DsListSetPre, 3, true);

    Function_Add("ds_map_create", F_DsMapCreate, 0, true);
    Function_Add("ds_map_destroy", F_DsMapDestroy, 1, true);
    Function_Add("ds_map_clear", F_DsMapClear, 1, true);
    Function_Add("ds_map_copy", F_DsMapCopy, 2, true);
    Function_Add("ds_map_size", F_DsMapSize, 1, true);
    Function_Add("ds_map_empty", F_DsMapEmpty, 1, true);
    Function_Add("ds_map_add", F_DsMapAdd, 3, true);
    Function_Add("ds_map_set", F_DsMapSet, 3, true);
    Function_Add("ds_map_set_pre", F_DsMapSetPre, 3, true);
    Function_Add("ds_map_set_post", F_DsMapSetPost, 3, true);
    Function_Add("ds_map_add_list", F_DsMapAddList, 3, true);
    // The nested forms take a handle as their third argument where ds_map_add takes any value, so
    // the counts are equal.
    Function_Add("ds_map_add_map", F_DsMapAddMap, 3, true);
    Function_Add("ds_map_replace", F_DsMapReplace, 3, true);
    Function_Add("ds_map_replace_list", F_DsMapReplaceList, 3, true);
    Function_Add("ds_map_replace_map", F_DsMapReplaceMap, 3, true);
    Function_Add("ds_map_delete", F_DsMapDelete, 2, true);
    Function_Add("ds_map_exists", F_DsMapExists, 2, true);
    // The destination array is optional: MapToArray appends to it when argc is at least 2 and
    // creates a new array otherwise.
    Function_Add("ds_map_keys_to_array", F_DsMapKeysToArray, -1, true);
    Function_Add("ds_map_values_to_array", F_DsMapValuesToArray, -1, true);
    Function_Add("ds_map_find_value", F_DsMapFindValue, 2, true);
    Function_Add("ds_map_is_map", F_DsMapIsMap, 2, true);
    Function_Add("ds_map_is_list", F_DsMapIsList, 2, true);
    Function_Add("ds_map_find_previous", F_DsMapFindPrevious, 2, true);
    Function_Add("ds_map_find_next", F_DsMapFindNext, 2, true);
    Function_Add("ds_map_find_first", F_DsMapFindFirst, 1, true);
    Function_Add("ds_map_find_last", F_DsMapFindLast, 1, true);
    Function_Add("ds_map_write", F_DsMapWrite, 1, true);
    Function_Add("ds_map_read", F_DsMapRead, 2, true);
    Function_Add("ds_map_secure_save", F_DsMapSecureSave, 2, true);
    Function_Add("ds_map_secure_load", F_DsMapSecureLoad, 1, true);
    Function_Add("ds_map_secure_load_buffer", F_DsMapSecureLoadBuffer, 1, true);
    Function_Add("ds_map_secure_save_buffer", F_DsMapSecureSaveBuffer, 2, true);

    Function_Add("ds_priority_create", F_DsPriorityCreate, 0, true);
    Function_Add("ds_priority_destroy", F_DsPriorityDestroy, 1, true);
    Function_Add("ds_priority_clear", F_DsPriorityClear, 1, true);
    Function_Add("ds_priority_copy", F_DsPriorityCopy, 2, true);
    Function_Add("ds_priority_size", F_DsPrioritySize, 1, true);
    Function_Add("ds_priority_empty", F_DsPriorityEmpty, 1, true);
    Function_Add("ds_priority_add", F_DsPriorityAdd, 3, true);
    Function_Add("ds_priority_change_priority", F_DsPriorityChangePriority, 3, true);
    Function_Add("ds_priority_find_priority", F_DsPriorityFindPriority, 2, true);
    Function_Add("ds_priority_delete_value", F_DsPriorityDeleteValue, 2, true);
    Function_Add("ds_priority_delete_min", F_DsPriorityDeleteMin, 1, true);
    Function_Add("ds_priority_find_min", F_DsPriorityFindMin, 1, true);
    Function_Add("ds_priority_delete_max", F_DsPriorityDeleteMax, 1, true);
    Function_Add("ds_priority_find_max", F_DsPriorityFindMax, 1, true);
    Function_Add("ds_priority_write", F_DsPriorityWrite, 1, true);
    Function_Add("ds_priority_read", F_DsPriorityRead, 2, true);

    Function_Add("ds_grid_create", F_DsGridCreate, 2, true);
    Function_Add("ds_grid_destroy", F_DsGridDestroy, 1, true);
    Function_Add("ds_grid_copy", F_DsGridCopy, 2, true);
    Function_Add("ds_grid_resize", F_DsGridResize, 3, true);
    Function_Add("ds_grid_width", F_DsGridWidth, 1, true);
    Function_Add("ds_grid_height", F_DsGridHeight, 1, true);
    Function_Add("ds_grid_clear", F_DsGridClear, 2, true);
    // This entry and the one for ds_grid_get are the checked versions, and they are the two that
    // Function_Data_Structures_ReplaceGridAccessors can exchange later.
    Function_Add("ds_grid_set", F_DsGridSet, 4, true);
    Function_Add("ds_grid_set_pre", F_DsGridSetPre, 4, true);
    Function_Add("ds_grid_set_post", F_DsGridSetPost, 4, true);
    Function_Add("ds_grid_add", F_DsGridAdd, 4, true);
    Function_Add("ds_grid_multiply", F_DsGridMultiply, 4, true);
    Function_Add("ds_grid_set_region", F_DsGridSetRegion, 6, true);
    Function_Add("ds_grid_add_region", F_DsGridAddRegion, 6, true);
    Function_Add("ds_grid_multiply_region", F_DsGridMultiplyRegion, 6, true);
    // The disk forms take one argument fewer than the region forms, 5 against 6, because a centre
    // and a radius are three numbers and two corners are four.
    Function_Add("ds_grid_set_disk", F_DsGridSetDisk, 5, true);
    Function_Add("ds_grid_add_disk", F_DsGridAddDisk, 5, true);
    Function_Add("ds_grid_multiply_disk", F_DsGridMultiplyDisk, 5, true);
    Function_Add("ds_grid_set_grid_region", F_DsGridSetGridRegion, 8, true);
    Function_Add("ds_grid_add_grid_region", F_DsGridAddGridRegion, 8, true);
    Function_Add("ds_grid_multiply_grid_region", F_DsGridMultiplyGridRegion, 8, true);
    Function_Add("ds_grid_get", F_DsGridGet, 3, true);
    Function_Add("ds_grid_get_sum", F_DsGridGetSum, 5, true);
    Function_Add("ds_grid_get_max", F_DsGridGetMax, 5, true);
    Function_Add("ds_grid_get_min", F_DsGridGetMin, 5, true);
    Function_Add("ds_grid_get_mean", F_DsGridGetMean, 5, true);
    // The same difference holds for the queries: 4 arguments for a disk and 5 for a region, with
    // no value to write in either.
    Function_Add("ds_grid_get_disk_sum", F_DsGridGetDiskSum, 4, true);
    Function_Add("ds_grid_get_disk_max", F_DsGridGetDiskMax, 4, true);
    Function_Add("ds_grid_get_disk_min", F_DsGridGetDiskMin, 4, true);
    Function_Add("ds_grid_get_disk_mean", F_DsGridGetDiskMean, 4, true);
    Function_Add("ds_grid_value_exists", F_DsGridValueExists, 6, true);
    Function_Add("ds_grid_value_x", F_DsGridValueX, 6, true);
    Function_Add("ds_grid_value_y", F_DsGridValueY, 6, true);
    Function_Add("ds_grid_value_disk_exists", F_DsGridValueDiskExists, 5, true);
    Function_Add("ds_grid_value_disk_x", F_DsGridValueDiskX, 5, true);
    Function_Add("ds_grid_value_disk_y", F_DsGridValueDiskY, 5, true);
    Function_Add("ds_grid_shuffle", F_DsGridShuffle, 1, true);
    Function_Add("ds_grid_write", F_DsGridWrite, 1, true);
    Function_Add("ds_grid_read", F_DsGridRead, 2, true);
    Function_Add("ds_grid_sort", F_DsGridSort, 3, true);

    // The count is open because the third argument may be left out; F_DsGridToMpGrid tests argc
    // before it reads each one.
    Function_Add("ds_grid_to_mp_grid", F_DsGridToMpGrid, -1, true);
}
