// The stack, queue, priority and grid builtins, the grid's cell accessors and the direct entry points
// of compiled code. Main thread only: none of these takes "DsMutex".
#include "Files/Base/Console.h"
#include "Files/Code/Code_Main.h"
#include "Files/Function/Function_DS_Handles.h"
#include "Files/Function/Function_Data_Structures.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

namespace {

// The old value is destroyed first because the setter is not relied on to release it. The result
// must therefore hold a valid value on entry.
void SetUndefined(RValue& result) {
    RValue_Destroy(&result);
    RValue_SetUndefined(&result);
}

// Turns a container's null answer into undefined. A stored value is copied out, so the container
// keeps its own.
void CopyOrUndefined(RValue& result, const RValue* stored) {
    if (stored == nullptr)
        SetUndefined(result);
    else
        Ds_CopyOut(&result, stored, false);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Stacks

void F_DsStackClear(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // DsArg_Stack turns argument 0 into the container and gives null when it finds none; the
    // builtin then does nothing and leaves the result as it came. The builtins below follow the
    // same pattern for their own container type.
    if (CDS_Stack* stack = DsArg_Stack(args, 0)) stack->Clear();
}

void F_DsStackCopy(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // The destination is looked up before the source, and nothing is copied until both are found,
    // so a bad source leaves the destination's contents as they were.
    CDS_Stack* destination = DsArg_Stack(args, 0);
    if (destination == nullptr) return;
    if (CDS_Stack* source = DsArg_Stack(args, 1)) destination->Copy(source);
}

void F_DsStackSize(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_Stack* stack = DsArg_Stack(args, 0)) RValue_SetReal(&result, stack->Size());
}

void F_DsStackEmpty(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_Stack* stack = DsArg_Stack(args, 0)) RValue_SetReal(&result, stack->Empty() ? 1.0 : 0.0);
}

// The last argument ends on top.
void F_DsStackPush(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CDS_Stack* stack = DsArg_Stack(args, 0);
    if (stack == nullptr) return;
    // Argument 0 is the handle, so values start at 1, and a call with the handle alone pushes
    // nothing.
    for (int32_t i = 1; i < argc; ++i) stack->Push(&args[i]);
}

// Does the work of F_DsStackPush for callers that hold an array of pointers to values instead of
// an array of values.
void DsStack_PushArgs(int32_t argc, RValue** args) {
    // args[0] is dereferenced by the lookup below, so an empty argument list has to leave here.
    if (argc < 1) return;
    // args[0] is itself a pointer to the handle value, hence index 0 within it.
    CDS_Stack* stack = DsArg_Stack(args[0], 0);
    if (stack == nullptr) return;
    for (int32_t i = 1; i < argc; ++i) stack->Push(args[i]);
}

void F_DsStackPop(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The popped value is copied to the result, unlike ds_queue_dequeue, which moves it. A null
    // from Pop gives undefined.
    if (CDS_Stack* stack = DsArg_Stack(args, 0)) CopyOrUndefined(result, stack->Pop());
}

void F_DsStackTop(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_Stack* stack = DsArg_Stack(args, 0)) CopyOrUndefined(result, stack->Top());
}

void F_DsStackWrite(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The text from Write goes straight to Ds_TakeText; nothing here keeps or frees it.
    if (CDS_Stack* stack = DsArg_Stack(args, 0)) Ds_TakeText(&result, stack->Write());
}

void F_DsStackRead(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CDS_Stack* stack = DsArg_Stack(args, 0);
    if (stack == nullptr) return;
    const char* text = QxGetString(args, 1);
    // argc goes along because the third argument may be left out, so Ds_LegacyArg has to know
    // whether args[2] exists.
    stack->Read(text, Ds_LegacyArg(argc, args, 2));
}

// ---------------------------------------------------------------------------------------------
// Queues

void F_DsQueueClear(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_Queue* queue = DsArg_Queue(args, 0)) queue->Clear();
}

void F_DsQueueCopy(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    CDS_Queue* destination = DsArg_Queue(args, 0);
    if (destination == nullptr) return;
    if (CDS_Queue* source = DsArg_Queue(args, 1)) destination->Copy(source);
}

void F_DsQueueSize(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_Queue* queue = DsArg_Queue(args, 0)) RValue_SetReal(&result, queue->Size());
}

void F_DsQueueEmpty(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_Queue* queue = DsArg_Queue(args, 0)) RValue_SetReal(&result, queue->Empty() ? 1.0 : 0.0);
}

// The last argument ends at the tail.
void F_DsQueueEnqueue(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CDS_Queue* queue = DsArg_Queue(args, 0);
    if (queue == nullptr) return;
    // Values are enqueued in argument order, so the first one passed is also the first of them to
    // be dequeued.
    for (int32_t i = 1; i < argc; ++i) queue->Enqueue(&args[i]);
}

// The dequeued value moves to the result; its slot keeps the real 0.
void F_DsQueueDequeue(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    CDS_Queue* queue = DsArg_Queue(args, 0);
    if (queue == nullptr) return;
    RValue* slot = queue->Dequeue();
    // Set before the null test so that an empty queue answers undefined. It also releases what the
    // result held, which the plain assignment below would otherwise overwrite.
    SetUndefined(result);
    if (slot == nullptr) return;
    // The assignment hands over the value itself, with no second copy made. The slot must then be
    // overwritten at once: if both went on holding the same string or array, it would be released
    // twice.
    result = *slot;
    RValue_SetReal(slot, 0.0);
}

void F_DsQueueHead(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Looks at the value that would be dequeued next without removing it; the slot is left alone,
    // so the result has to be a copy.
    if (CDS_Queue* queue = DsArg_Queue(args, 0)) CopyOrUndefined(result, queue->Head());
}

void F_DsQueueTail(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_Queue* queue = DsArg_Queue(args, 0)) CopyOrUndefined(result, queue->Tail());
}

void F_DsQueueWrite(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_Queue* queue = DsArg_Queue(args, 0)) Ds_TakeText(&result, queue->Write());
}

void F_DsQueueRead(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CDS_Queue* queue = DsArg_Queue(args, 0);
    if (queue == nullptr) return;
    const char* text = QxGetString(args, 1);
    queue->Read(text, Ds_LegacyArg(argc, args, 2));
}

// ---------------------------------------------------------------------------------------------
// Priorities

void F_DsPriorityClear(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_Priority* priority = DsArg_Priority(args, 0)) priority->Clear();
}

void F_DsPriorityCopy(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    CDS_Priority* destination = DsArg_Priority(args, 0);
    if (destination == nullptr) return;
    if (CDS_Priority* source = DsArg_Priority(args, 1)) destination->Copy(source);
}

void F_DsPrioritySize(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_Priority* priority = DsArg_Priority(args, 0)) RValue_SetReal(&result, priority->Size());
}

void F_DsPriorityEmpty(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_Priority* priority = DsArg_Priority(args, 0)) RValue_SetReal(&result, priority->Empty() ? 1.0 : 0.0);
}

void F_DsPriorityAdd(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // argc is not looked at, so the caller has to supply the value and its priority after the
    // handle.
    if (CDS_Priority* priority = DsArg_Priority(args, 0)) priority->Add(&args[1], &args[2]);
}

void F_DsPriorityChangePriority(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_Priority* priority = DsArg_Priority(args, 0)) priority->ChangePriority(&args[1], &args[2]);
}

void F_DsPriorityFindPriority(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // A null from FindPriority becomes undefined, which a script can tell apart from a real
    // priority of 0.
    if (CDS_Priority* priority = DsArg_Priority(args, 0)) CopyOrUndefined(result, priority->FindPriority(&args[1]));
}

void F_DsPriorityDeleteValue(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_Priority* priority = DsArg_Priority(args, 0)) priority->DeleteValue(&args[1]);
}

// The removed value moves to the result; the real 0 when the queue is empty.
void F_DsPriorityDeleteMin(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // DeleteMin writes the result itself, so CopyOrUndefined is not involved, and an empty queue
    // gives a different answer here than in F_DsPriorityFindMin.
    if (CDS_Priority* priority = DsArg_Priority(args, 0)) priority->DeleteMin(&result);
}

void F_DsPriorityFindMin(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Peeks without removing. A null becomes undefined, where the deleting form gives the real 0,
    // so a script cannot test both results for emptiness in the same way.
    if (CDS_Priority* priority = DsArg_Priority(args, 0)) CopyOrUndefined(result, priority->FindMin());
}

void F_DsPriorityDeleteMax(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Works like F_DsPriorityDeleteMin from the other end, including what it answers for an empty
    // queue.
    if (CDS_Priority* priority = DsArg_Priority(args, 0)) priority->DeleteMax(&result);
}

void F_DsPriorityFindMax(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_Priority* priority = DsArg_Priority(args, 0)) CopyOrUndefined(result, priority->FindMax());
}

void F_DsPriorityWrite(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_Priority* priority = DsArg_Priority(args, 0)) Ds_TakeText(&result, priority->Write());
}

// The legacy argument is a bool here, where the other families read an int32.
void F_DsPriorityRead(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CDS_Priority* priority = DsArg_Priority(args, 0);
    if (priority == nullptr) return;
    const char* text = QxGetString(args, 1);
    // The count is tested first, so args[2] is not touched when it was left out; the flag is then
    // false.
    priority->Read(text, argc > 2 && QxGetBool(args, 2));
}

// ---------------------------------------------------------------------------------------------
// Grid cells

namespace {

// What a cell write answers with: None leaves the result untouched, Written gives the new value as
// a prefix increment would, and Previous gives the old one as a postfix increment would.
enum class CellResult { None, Written, Previous };

// Both axes need their own test, since a range check on the flat index would let wrong cells
// through: in a grid 4 wide, (4, 0) would land on index 4, which is cell (0, 1). The last test
// covers a grid without cell storage.
bool InGrid(const CDS_Grid* grid, int32_t x, int32_t y) {
    return x >= 0 && x < grid->width && y >= 0 && y < grid->height && grid->cells != nullptr;
}

// Stores value in cell (x, y) under the grid's proxy (made when the value is collected). Outside the
// grid nothing changes, with the console line when report is set. The result, when asked for, gets the
// written value or the cell's previous one.
void WriteCell(CDS_Grid* grid, int32_t gridIndex, int32_t x, int32_t y, const RValue* value, RValue* result,
               CellResult form, bool report) {
    if (!InGrid(grid, x, y)) {
        if (report)
            g_MainConsole->Output("Grid %d, index out of bounds writing [%d,%d] - size is [%d,%d]\n", gridIndex, x,
                                  y, grid->width, grid->height);
        return;
    }
    // The proxy has to exist before the write scope below is built, because the scope takes
    // grid->proxy as it stands at that moment.
    if (Ds_NeedsProxy(value)) DsProxy_Ensure(&grid->proxy, DS_OWNER_GRID, grid);
    // Cells lie row by row: in a grid 10 wide, (2, 3) is cell 2 + 3 * 10 = 32. The operands are
    // widened first so that the product is worked out in 64 bits.
    RValue* cell = &grid->cells[int64_t(x) + int64_t(y) * grid->width];
    {
        // The braces limit the scope to the cell access, so it has ended before the written value
        // is copied to the result.
        DsProxyWriteScope context(grid->proxy);
        // The old value has to be copied before the store on the next line replaces it.
        if (form == CellResult::Previous) Ds_CopyOut(result, cell, false);
        Ds_StoreValue(cell, value);
    }
    // The copy comes from the value passed in rather than from the cell. For None neither copy
    // runs, so the result pointer may then be null.
    if (form == CellResult::Written) Ds_CopyOut(result, value, false);
}

// The cell's copy, or undefined outside the grid (with the console line when report is set).
void ReadCell(RValue* result, const CDS_Grid* grid, int32_t gridIndex, int32_t x, int32_t y, bool report) {
    if (!InGrid(grid, x, y)) {
        if (report)
            g_MainConsole->Output("Grid %d, index out of bounds reading [%d,%d] - size is [%d,%d]\n", gridIndex, x,
                                  y, grid->width, grid->height);
        // An out-of-range read replaces the result even when report is off; the flag decides about
        // the console line and nothing else.
        RValue_Destroy(result);
        RValue_SetUndefined(result);
        return;
    }
    // Uses the same row-by-row index as WriteCell; the two must change together.
    Ds_CopyOut(result, &grid->cells[int64_t(x) + int64_t(y) * grid->width], false);
}

void SetCell(RValue& result, RValue* args, CellResult form, bool report) {
    int32_t index = -1;
    // The lookup also gives the grid's index, which is used just to name the grid in the
    // out-of-bounds line.
    CDS_Grid* grid = DsArg_Grid(args, 0, &index);
    if (grid == nullptr) return;
    const int32_t x = QxGetInt32(args, 1);
    const int32_t y = QxGetInt32(args, 2);
    // args[3] is the value to store. The result is passed along for each form, but WriteCell
    // leaves it alone for None.
    WriteCell(grid, index, x, y, &args[3], &result, form, report);
}

void GetCell(RValue& result, RValue* args, bool report) {
    int32_t index = -1;
    CDS_Grid* grid = DsArg_Grid(args, 0, &index);
    if (grid == nullptr) return;
    const int32_t x = QxGetInt32(args, 1);
    const int32_t y = QxGetInt32(args, 2);
    ReadCell(&result, grid, index, x, y, report);
}

// The grid in that slot for the direct entry points: while checks are on a missing one raises.
CDS_Grid* DirectGrid(int32_t gridIndex) {
    // Takes a plain slot number instead of a script argument, so the range is tested here before
    // the pool is indexed. A slot may also be empty, which counts as missing too.
    int32_t used = 0;
    CDS_Grid** slots = DsGrid_GetPool(&used);
    CDS_Grid* grid = gridIndex >= 0 && gridIndex < used ? slots[gridIndex] : nullptr;
    // With checks off a missing grid is passed over in silence, so callers have to handle null.
    if (grid == nullptr && DsGrid_ChecksOn != 0) QxError("Data structure with index does not exist.");
    return grid;
}

} // namespace

void F_DsGridSet(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetCell(result, args, CellResult::None, true);
}

void F_DsGridSetPre(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Answers with the value just stored, so the write can be used inside a larger expression.
    SetCell(result, args, CellResult::Written, true);
}

void F_DsGridSetPost(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Answers with what the cell held before the write; when the cell is out of range, the result
    // stays as it came.
    SetCell(result, args, CellResult::Previous, true);
}

void F_DsGridGet(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    GetCell(result, args, true);
}

// Release mode still tests the bounds, silently: a script coordinate never reaches outside the cells.
void DsGrid_SetUnchecked(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    SetCell(result, args, CellResult::None, false);
}

void DsGrid_GetUnchecked(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    GetCell(result, args, false);
}

void DsGrid_SetDirect(int32_t gridIndex, int32_t x, int32_t y, const RValue* value) {
    CDS_Grid* grid = DirectGrid(gridIndex);
    if (grid == nullptr) return;
    // No result is wanted, and the null pointer is allowed because None never touches it. An
    // out-of-range write is reported in the console just while checks are on.
    WriteCell(grid, gridIndex, x, y, value, nullptr, CellResult::None, DsGrid_ChecksOn != 0);
}

void DsGrid_GetDirect(RValue* result, int32_t gridIndex, int32_t x, int32_t y) {
    // Undefined is set before the lookup, so a missing grid still leaves a defined answer.
    // F_DsGridGet differs: it leaves the result untouched when its handle finds no grid.
    RValue_Destroy(result);
    RValue_SetUndefined(result);
    CDS_Grid* grid = DirectGrid(gridIndex);
    if (grid == nullptr) return;
    ReadCell(result, grid, gridIndex, x, y, DsGrid_ChecksOn != 0);
}

// ---------------------------------------------------------------------------------------------
// Whole grids, regions and disks

void F_DsGridCopy(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    CDS_Grid* destination = DsArg_Grid(args, 0);
    if (destination == nullptr) return;
    if (CDS_Grid* source = DsArg_Grid(args, 1)) destination->Copy(source);
}

void F_DsGridResize(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    CDS_Grid* grid = DsArg_Grid(args, 0);
    if (grid == nullptr) return;
    const int32_t width = QxGetInt32(args, 1);
    const int32_t height = QxGetInt32(args, 2);
    grid->Resize(width, height);
}

void F_DsGridWidth(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_Grid* grid = DsArg_Grid(args, 0)) RValue_SetReal(&result, grid->width);
}

void F_DsGridHeight(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_Grid* grid = DsArg_Grid(args, 0)) RValue_SetReal(&result, grid->height);
}

void F_DsGridClear(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // args[1] is the value the grid is filled with; it is passed by address, so its type is kept.
    if (CDS_Grid* grid = DsArg_Grid(args, 0)) grid->Clear(&args[1]);
}

namespace {

// Common body of the single-cell add and multiply, with op choosing the arithmetic. Coordinates go
// on as given, along with the grid's index, and no bounds test is made here.
void CellOp(RValue* args, int32_t op) {
    int32_t index = -1;
    CDS_Grid* grid = DsArg_Grid(args, 0, &index);
    if (grid == nullptr) return;
    const int32_t x = QxGetInt32(args, 1);
    const int32_t y = QxGetInt32(args, 2);
    grid->OperateCell(op, index, x, y, &args[3]);
}

// The rectangle of arguments first .. first + 3 (x1, y1, x2, y2).
struct Rect {
    // The corners are kept as the script gave them; they are neither sorted nor clipped to the
    // grid at this point.
    int32_t x1, y1, x2, y2;
};
// first is 1 for a plain region and 2 for the grid-to-grid form, whose argument 1 is the source
// grid.
Rect ReadRect(RValue* args, int32_t first) {
    Rect r;
    // Separate statements fix the order in which the arguments are converted; inside one function
    // call C++ would leave that order open.
    r.x1 = QxGetInt32(args, first);
    r.y1 = QxGetInt32(args, first + 1);
    r.x2 = QxGetInt32(args, first + 2);
    r.y2 = QxGetInt32(args, first + 3);
    return r;
}

// The disk of arguments 1 .. 3 (centre x, centre y, radius).
struct Disk {
    // Doubles, so a disk may have a fractional centre and radius, while a rectangle is given in
    // whole cells.
    double x, y, r;
};
Disk ReadDisk(RValue* args) {
    Disk d;
    d.x = QxGetReal(args, 1);
    d.y = QxGetReal(args, 2);
    d.r = QxGetReal(args, 3);
    return d;
}

void RegionOp(RValue* args, int32_t op) {
    CDS_Grid* grid = DsArg_Grid(args, 0);
    if (grid == nullptr) return;
    const Rect r = ReadRect(args, 1);
    // The four corners take arguments 1 to 4, so the value is args[5].
    grid->OperateRegion(op, r.x1, r.y1, r.x2, r.y2, &args[5]);
}

void DiskOp(RValue* args, int32_t op) {
    CDS_Grid* grid = DsArg_Grid(args, 0);
    if (grid == nullptr) return;
    const Disk d = ReadDisk(args);
    // The disk takes three arguments, so the value is args[4]. OperateDisk wants it ahead of the
    // disk, whereas OperateRegion takes it after the rectangle.
    grid->OperateDisk(op, &args[4], d.x, d.y, d.r);
}

void GridRegionOp(RValue* args, int32_t op) {
    CDS_Grid* grid = DsArg_Grid(args, 0);
    if (grid == nullptr) return;
    // Both grids must be found before the numbers are read. The rectangle is in arguments 2 to 5
    // and the position in 6 and 7, and there is no separate value because the operands come from
    // the source grid.
    CDS_Grid* source = DsArg_Grid(args, 1);
    if (source == nullptr) return;
    const Rect r = ReadRect(args, 2);
    const int32_t x = QxGetInt32(args, 6);
    const int32_t y = QxGetInt32(args, 7);
    grid->OperateGridRegion(op, source, r.x1, r.y1, r.x2, r.y2, x, y);
}

// These four signatures let the helpers below read the arguments once and then call whichever grid
// method they are given. The methods are const, so a query cannot change the grid's own members.
// RegionSearch takes the sought value last and DiskSearch takes it first; a new method has to
// match, or it will not convert.
typedef void (CDS_Grid::*RegionStatistic)(RValue*, int32_t, int32_t, int32_t, int32_t) const;
typedef void (CDS_Grid::*DiskStatistic)(RValue*, double, double, double) const;
typedef void (CDS_Grid::*RegionSearch)(RValue*, int32_t, int32_t, int32_t, int32_t, const RValue*) const;
typedef void (CDS_Grid::*DiskSearch)(RValue*, const RValue*, double, double, double) const;

// The chosen method writes its answer through the result pointer. If the grid is missing it is not
// called, and the result stays as it was.
void RegionStat(RValue& result, RValue* args, RegionStatistic statistic) {
    CDS_Grid* grid = DsArg_Grid(args, 0);
    if (grid == nullptr) return;
    const Rect r = ReadRect(args, 1);
    (grid->*statistic)(&result, r.x1, r.y1, r.x2, r.y2);
}

void DiskStat(RValue& result, RValue* args, DiskStatistic statistic) {
    CDS_Grid* grid = DsArg_Grid(args, 0);
    if (grid == nullptr) return;
    const Disk d = ReadDisk(args);
    (grid->*statistic)(&result, d.x, d.y, d.r);
}

// The sought value follows the four corners, so it is args[5]; DiskFind finds it in args[4], after
// the three disk arguments.
void RegionFind(RValue& result, RValue* args, RegionSearch search) {
    CDS_Grid* grid = DsArg_Grid(args, 0);
    if (grid == nullptr) return;
    const Rect r = ReadRect(args, 1);
    (grid->*search)(&result, r.x1, r.y1, r.x2, r.y2, &args[5]);
}

void DiskFind(RValue& result, RValue* args, DiskSearch search) {
    CDS_Grid* grid = DsArg_Grid(args, 0);
    if (grid == nullptr) return;
    const Disk d = ReadDisk(args);
    (grid->*search)(&result, &args[4], d.x, d.y, d.r);
}

} // namespace

void F_DsGridAdd(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    CellOp(args, CDS_Grid::OP_ADD);
}
void F_DsGridMultiply(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    CellOp(args, CDS_Grid::OP_MULTIPLY);
}
void F_DsGridSetRegion(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // Setting a region goes through the same operation switch as add and multiply, but setting one
    // cell does not: that runs through SetCell, which can also answer with the new or the previous
    // value.
    RegionOp(args, CDS_Grid::OP_SET);
}
void F_DsGridAddRegion(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    RegionOp(args, CDS_Grid::OP_ADD);
}
void F_DsGridMultiplyRegion(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    RegionOp(args, CDS_Grid::OP_MULTIPLY);
}
void F_DsGridSetDisk(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    DiskOp(args, CDS_Grid::OP_SET);
}
void F_DsGridAddDisk(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    DiskOp(args, CDS_Grid::OP_ADD);
}
void F_DsGridMultiplyDisk(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    DiskOp(args, CDS_Grid::OP_MULTIPLY);
}
void F_DsGridSetGridRegion(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // The three grid-to-grid forms differ just in the operation that is applied between source and
    // destination cells.
    GridRegionOp(args, CDS_Grid::OP_SET);
}
void F_DsGridAddGridRegion(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    GridRegionOp(args, CDS_Grid::OP_ADD);
}
void F_DsGridMultiplyGridRegion(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    GridRegionOp(args, CDS_Grid::OP_MULTIPLY);
}

void F_DsGridGetSum(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The sum, maximum, minimum and mean forms read identical arguments, so the method pointer is
    // the whole difference between them.
    RegionStat(result, args, &CDS_Grid::GetSum);
}
void F_DsGridGetMax(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RegionStat(result, args, &CDS_Grid::GetMax);
}
void F_DsGridGetMin(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RegionStat(result, args, &CDS_Grid::GetMin);
}
void F_DsGridGetMean(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RegionStat(result, args, &CDS_Grid::GetMean);
}
void F_DsGridGetDiskSum(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    DiskStat(result, args, &CDS_Grid::GetDiskSum);
}
void F_DsGridGetDiskMax(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    DiskStat(result, args, &CDS_Grid::GetDiskMax);
}
void F_DsGridGetDiskMin(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    DiskStat(result, args, &CDS_Grid::GetDiskMin);
}
void F_DsGridGetDiskMean(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    DiskStat(result, args, &CDS_Grid::GetDiskMean);
}

void F_DsGridValueExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Exists, X and Y are separate searches over the same arguments, so a script that wants both
    // coordinates of a match makes two calls.
    RegionFind(result, args, &CDS_Grid::ValueExists);
}
void F_DsGridValueX(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RegionFind(result, args, &CDS_Grid::ValueX);
}
void F_DsGridValueY(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    RegionFind(result, args, &CDS_Grid::ValueY);
}
void F_DsGridValueDiskExists(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // Like the region searches, but the area is a disk, so the sought value sits one argument
    // earlier.
    DiskFind(result, args, &CDS_Grid::ValueDiskExists);
}
void F_DsGridValueDiskX(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    DiskFind(result, args, &CDS_Grid::ValueDiskX);
}
void F_DsGridValueDiskY(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    DiskFind(result, args, &CDS_Grid::ValueDiskY);
}

void F_DsGridShuffle(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_Grid* grid = DsArg_Grid(args, 0)) grid->Shuffle();
}

void F_DsGridWrite(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    if (CDS_Grid* grid = DsArg_Grid(args, 0)) Ds_TakeText(&result, grid->Write());
}

void F_DsGridRead(RValue&, CInstance*, CInstance*, int32_t argc, RValue* args) {
    CDS_Grid* grid = DsArg_Grid(args, 0);
    if (grid == nullptr) return;
    const char* text = QxGetString(args, 1);
    // As with the stack and queue, the legacy argument may be left out, so the count goes along
    // with the arguments.
    grid->Read(text, Ds_LegacyArg(argc, args, 2));
}

void F_DsGridSort(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    CDS_Grid* grid = DsArg_Grid(args, 0);
    if (grid == nullptr) return;
    const int32_t column = QxGetInt32(args, 1);
    // The script's bool becomes a direction sign for Sort: true gives 1 and false gives -1.
    grid->Sort(column, QxGetBool(args, 2) ? 1 : -1);
}
