// Motion-planning grids: a rectangle of the room cut into equal cells, each free (0) or forbidden
// (-1), that scripts mark by hand, by rectangles or by instances, exchange with ds_grids, draw, and
// search for the shortest route (in moves) between two points. The route is written into a path that
// an instance can follow.
//
// The grid table owns its grids (lowest empty slot first); MPGrid_FreeAll at shutdown deletes them.
// Every worker that takes a grid index does nothing, answering its failure value, for an index that
// is negative, past the table or names an empty slot; cells outside the grid are ignored the same way.
// Coordinates that are NaN or infinite never reach an integer conversion: rectangles with them mark
// nothing and routes with them are not found. Main thread only: every search shares one queue.
#pragma once

#include <cstdint>

class CInstance;
class CPath;
struct RValue;

// The cell values outside a search. During a search free cells hold positive wavefront labels, which
// are put back to 0 before the search returns.
constexpr int32_t MPGRID_FREE = 0;
constexpr int32_t MPGRID_FORBIDDEN = -1;
// The most cells one grid may have (a gibibyte of cells); mp_grid_create refuses more.
constexpr int64_t MPGRID_MAX_CELLS = int64_t(1) << 28;

class CGrid {
public:
    // All cells free. The caller has checked that the counts and sizes are at least 1 and that
    // hcells x vcells is at most MPGRID_MAX_CELLS.
    CGrid(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight);
    virtual ~CGrid();
    CGrid(const CGrid&) = delete;
    CGrid& operator=(const CGrid&) = delete;

    // Cell (i, j) lives at i * vcells + j (column by column).
    bool Inside(int64_t i, int64_t j) const { return i >= 0 && i < m_hcells && j >= 0 && j < m_vcells; }
    int32_t& Cell(int32_t i, int32_t j) { return m_pCells[int64_t(i) * m_vcells + j]; }
    int32_t Cell(int32_t i, int32_t j) const { return m_pCells[int64_t(i) * m_vcells + j]; }

    // Sets every cell of the rectangle with corners (x1, y1), (x2, y2) (any order, whole units
    // truncated toward zero) to value; the covered columns and rows are cut to the grid.
    void SetRectangle(double x1, double y1, double x2, double y2, int32_t value);
    // Forbids the cells the instance covers; with precise only those its mask meets.
    void AddInstance(CInstance* instance, bool precise);
    // The breadth-first route from (xs, ys) to (xg, yg), diagonal moves allowed or not. On success
    // the path becomes straight and open with the start point, the centres of the cells between and
    // the goal point, each with speed 100. False, the path untouched, when either point is outside
    // the grid, in a forbidden cell or not finite, or no route exists.
    bool FindPath(CPath* path, double xs, double ys, double xg, double yg, bool diagonals);

    int32_t m_left;
    int32_t m_top;
    int32_t m_cellWidth;
    int32_t m_cellHeight;
    int32_t m_hcells;
    int32_t m_vcells;
    int32_t* m_pCells; // owned, m_cellCount entries
    int32_t m_cellCount;

private:
    // The labelled cells back to free.
    void ClearLabels();
    // Walks back from the goal cell along falling labels, writing the route into path.
    void TraceRoute(CPath* path, int32_t start, int32_t goal, double xs, double ys, double xg, double yg,
                    bool diagonals) const;
};

// ---- The grid table ----

// A new grid in the lowest empty slot (or a new slot); its index. The caller has checked the sizes
// (see CGrid).
int32_t MPGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth,
                      int32_t cellHeight);
// True when counts and cell sizes are at least 1 and the cells number at most MPGRID_MAX_CELLS.
bool MPGrid_ValidSize(int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight);
// The grid in that slot, or null.
CGrid* MPGrid_Get(int32_t index);
// Deletes the grid and empties its slot.
void MPGrid_Destroy(int32_t index);
// Every cell free.
void MPGrid_ClearAll(int32_t index);
// Cell (i, j) free or forbidden.
void MPGrid_ClearCell(int32_t index, int32_t i, int32_t j);
void MPGrid_AddCell(int32_t index, int32_t i, int32_t j);
// The value of cell (i, j); -1 for a bad grid or cell.
int32_t MPGrid_GetCell(int32_t index, int32_t i, int32_t j);
// CGrid::SetRectangle with 0 or -1.
void MPGrid_ClearRectangle(int32_t index, double x1, double y1, double x2, double y2);
void MPGrid_AddRectangle(int32_t index, double x1, double y1, double x2, double y2);
// CGrid::AddInstance.
void MPGrid_AddInstance(int32_t index, CInstance* instance, bool precise);
// CGrid::FindPath; false for a bad grid or a null path.
bool MPGrid_FindPath(int32_t index, CPath* path, double xs, double ys, double xg, double yg, bool diagonals);
// A filled rectangle per cell through the batch: red 0x0000FF for a forbidden cell, green 0x008000
// for any other.
void MPGrid_Draw(int32_t index);
// Copies the cells into ds_grid dsIndex as reals 0 or -1. A bad index of either raises "Invalid source
// or destination grid", other dimensions "Error, grid sizes do not match (mp_grid_to_ds_grid) ".
void MPGrid_ToDsGrid(int32_t index, int32_t dsIndex);
// Sets the cells from ds_grid dsIndex, row by row: without a function a value that reads as a number
// other than 0 forbids the cell; with one, the function is called with (value, i, j) and no self, and
// a result that reads true forbids it. The checks and messages of MPGrid_ToDsGrid, prefixed
// "ds_grid_to_mp_grid :: " (sizes: "ds_grid_to_mp_grid :: Error, grid sizes do not match").
void MotionGrid_FromDsGrid(int32_t index, int32_t dsIndex, const RValue* function);
// Deletes every grid and frees the table (at shutdown).
void MPGrid_FreeAll();
// The number of grids; *lastIndex receives the last occupied slot (-1 when none) and *slotCount the
// slots the table holds.
int32_t MPGrid_CountSlots(int32_t* lastIndex, int32_t* slotCount);
// The grids keep nothing that needs starting; main calls this at start-up all the same.
void Motion_StartHook();
