// The grid table, the cell workers and the marking of instances. The route search is in
// MotionGrid_Search.cpp, the exchange with ds_grids and the drawing in MotionGrid_Exchange.cpp.
#include "Files/Motion/MotionGrid.h"

#include <algorithm>
#include <cmath>

#include "Files/Instance/Instance.h"
#include "Files/Motion/MotionGrid_Internal.h"
#include "Files/Option/GameOptions.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/MemoryManager.h"

namespace {

// The table: a slot per grid index, empty slots null.
CGrid** s_grids = nullptr;
// Shrinks only in MPGrid_FreeAll, so destroying a grid does not move the others and their indices
// stay valid.
int32_t s_slotCount = 0;

// The forbidding rectangle test for a cell, done in single precision as the boxes are.
bool MeetsCell(const CGrid& grid, CInstance* instance, int32_t i, int32_t j) {
    // The tested rectangle ends one unit before the next cell begins: with left 0 and cells 32
    // wide, column 1 is tested from 32 to 63.
    const float w = float(grid.m_cellWidth), h = float(grid.m_cellHeight);
    const float x1 = float(grid.m_left) + float(i) * w, y1 = float(grid.m_top) + float(j) * h;
    return instance->CollisionRectangle(x1, y1, x1 + w - 1.0f, y1 + h - 1.0f, true);
}

// A sprite whose mask is a rotated rectangle is tested cell by cell even without precise: its box
// covers cells the rectangle itself misses.
bool TestsEachCell(const CInstance* instance) {
    // Only the instance's own sprite can ask for this: one with a separate mask set answers false,
    // and so does one without a sprite.
    if (instance->m_maskIndex >= 0) return false;
    const CSprite* sprite = Sprite_Get(instance->m_spriteIndex);
    return sprite != nullptr && sprite->m_maskKind == SPRITE_MASK_ROTATED_RECTANGLE;
}

// The cells from trunc((low - origin) / size) to trunc((high - origin) / size), cut to 0 .. count - 1,
// in single precision as the boxes are. False when the span is empty or not finite.
bool BoxSpan(float low, float high, int32_t origin, int32_t size, int32_t count, int32_t* first,
             int32_t* last) {
    // The bounds are applied in double before the conversion to int, so a huge coordinate cannot
    // overflow it. The computed value must stay the first argument of max and min: that way a NaN
    // passes through to the test below, while swapped it would turn into the bound. With origin 0,
    // size 32 and 10 cells, 40 to 100 gives cells 1 to 3.
    const double a = std::max(double(std::trunc((low - float(origin)) / float(size))), 0.0);
    const double b = std::min(double(std::trunc((high - float(origin)) / float(size))), double(count - 1));
    if (!(a <= b)) return false; // empty, or NaN
    *first = int32_t(a);
    *last = int32_t(b);
    return true;
}

} // namespace

bool MotionGrid_Span(double a, double b, int32_t origin, int32_t size, int32_t count, int32_t* first,
                     int32_t* last) {
    // Infinities must be turned away here, since the clamping below would otherwise turn them into
    // the grid's edges.
    if (!std::isfinite(a) || !std::isfinite(b)) return false;
    // Sorts the two ends and cuts them to whole units before dividing. With origin 0 and size 32,
    // the ends 70.9 and 31.9 become 31 and 70, which gives cells 0 to 2.
    const double low = std::trunc(std::min(a, b)), high = std::trunc(std::max(a, b));
    const double from = std::max(std::trunc((low - origin) / size), 0.0);
    const double to = std::min(std::trunc((high - origin) / size), double(count - 1));
    // A span beyond the grid ends up reversed: with 10 cells of 32 from origin 0, a span from 400
    // to 500 gives 12 to 9.
    if (!(from <= to)) return false;
    *first = int32_t(from);
    *last = int32_t(to);
    return true;
}

// The cell count is multiplied in 32 bits, which relies on the caller having passed the sizes
// through MPGrid_ValidSize.
CGrid::CGrid(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight)
    : m_left(left), m_top(top), m_cellWidth(cellWidth), m_cellHeight(cellHeight), m_hcells(hcells),
      m_vcells(vcells), m_pCells(nullptr), m_cellCount(hcells * vcells) {
    // Zeroed memory is a grid of free cells only because MPGRID_FREE is 0.
    m_pCells = static_cast<int32_t*>(QX_CALLOC(uint64_t(m_cellCount) * sizeof(int32_t)));
}

CGrid::~CGrid() {
    QX_FREE(m_pCells);
}

// Both spans are worked out before a cell is written, so a rectangle that misses the grid in
// either direction changes nothing.
void CGrid::SetRectangle(double x1, double y1, double x2, double y2, int32_t value) {
    int32_t i0, i1, j0, j1;
    if (!MotionGrid_Span(x1, x2, m_left, m_cellWidth, m_hcells, &i0, &i1)) return;
    if (!MotionGrid_Span(y1, y2, m_top, m_cellHeight, m_vcells, &j0, &j1)) return;
    for (int32_t i = i0; i <= i1; ++i)
        for (int32_t j = j0; j <= j1; ++j) Cell(i, j) = value;
}

void CGrid::AddInstance(CInstance* instance, bool precise) {
    // Pulls the box in slightly, so that one ending exactly on a cell border does not claim the
    // next cell. With origin 0 and cells of 32, a right edge at 64 becomes 63.9999 and ends in
    // column 1. With whole pixels there is no such margin, and the same edge reaches column 2.
    const float epsilon = g_GameOptions.wholePixels ? 0.0f : 0.0001f;
    // Must stay ahead of the box reads and the mask tests below, which work on the instance's
    // collision data.
    instance->PrepareMaskCollision(true);
    int32_t i0, i1, j0, j1;
    if (!BoxSpan(instance->m_bboxLeft + epsilon, instance->m_bboxRight - epsilon, m_left, m_cellWidth,
                 m_hcells, &i0, &i1))
        return;
    if (!BoxSpan(instance->m_bboxTop + epsilon, instance->m_bboxBottom - epsilon, m_top, m_cellHeight,
                 m_vcells, &j0, &j1))
        return;
    const bool testEach = precise || TestsEachCell(instance);
    for (int32_t i = i0; i <= i1; ++i) {
        for (int32_t j = j0; j <= j1; ++j) {
            // Cells are only ever forbidden here, never freed, so several instances add up. When
            // testing cell by cell, one that is already forbidden skips the mask test.
            int32_t& cell = Cell(i, j);
            if (!testEach)
                cell = MPGRID_FORBIDDEN;
            else if (cell != MPGRID_FORBIDDEN && MeetsCell(*this, instance, i, j))
                cell = MPGRID_FORBIDDEN;
        }
    }
}

// ---- The table ----

bool MPGrid_ValidSize(int32_t hcells, int32_t vcells, int32_t cellWidth, int32_t cellHeight) {
    if (hcells < 1 || vcells < 1 || cellWidth < 1 || cellHeight < 1) return false;
    // Multiplied in 64 bits: 65536 by 65536 cells would wrap to 0 in 32 bits and pass the limit.
    return int64_t(hcells) * int64_t(vcells) <= MPGRID_MAX_CELLS;
}

// An index is used again after its grid is destroyed: with grids 0, 1 and 2, destroying 1 makes
// the next call return 1.
int32_t MPGrid_Create(int32_t left, int32_t top, int32_t hcells, int32_t vcells, int32_t cellWidth,
                      int32_t cellHeight) {
    int32_t slot = 0;
    while (slot < s_slotCount && s_grids[slot] != nullptr) ++slot;
    // Reached only when no slot is empty. The table then grows by one, and its new entry is not
    // set until the assignment after this block, so nothing may read the table in between.
    if (slot == s_slotCount) {
        s_grids = static_cast<CGrid**>(QX_REALLOC(s_grids, uint64_t(s_slotCount + 1) * sizeof(CGrid*)));
        ++s_slotCount;
    }
    s_grids[slot] = new CGrid(left, top, hcells, vcells, cellWidth, cellHeight);
    return slot;
}

// The one place where an index is checked; the MPGrid_ functions here that take an index go
// through it and test for null.
CGrid* MPGrid_Get(int32_t index) {
    if (index < 0 || index >= s_slotCount) return nullptr;
    return s_grids[index];
}

void MPGrid_Destroy(int32_t index) {
    CGrid* grid = MPGrid_Get(index);
    if (grid == nullptr) return;
    delete grid;
    // The slot is emptied and kept, which stops later calls with this index from reaching the
    // deleted grid.
    s_grids[index] = nullptr;
}

void MPGrid_ClearAll(int32_t index) {
    if (CGrid* grid = MPGrid_Get(index))
        std::fill(grid->m_pCells, grid->m_pCells + grid->m_cellCount, MPGRID_FREE);
}

namespace {

// A bad index or a cell outside the grid is ignored without an error.
void SetCell(int32_t index, int32_t i, int32_t j, int32_t value) {
    CGrid* grid = MPGrid_Get(index);
    if (grid != nullptr && grid->Inside(i, j)) grid->Cell(i, j) = value;
}

} // namespace

void MPGrid_ClearCell(int32_t index, int32_t i, int32_t j) {
    SetCell(index, i, j, MPGRID_FREE);
}

void MPGrid_AddCell(int32_t index, int32_t i, int32_t j) {
    SetCell(index, i, j, MPGRID_FORBIDDEN);
}

int32_t MPGrid_GetCell(int32_t index, int32_t i, int32_t j) {
    const CGrid* grid = MPGrid_Get(index);
    // Everything outside the grid reads as blocked, so a caller cannot tell a bad index from a
    // forbidden cell by this value.
    if (grid == nullptr || !grid->Inside(i, j)) return MPGRID_FORBIDDEN;
    return grid->Cell(i, j);
}

void MPGrid_ClearRectangle(int32_t index, double x1, double y1, double x2, double y2) {
    if (CGrid* grid = MPGrid_Get(index)) grid->SetRectangle(x1, y1, x2, y2, MPGRID_FREE);
}

void MPGrid_AddRectangle(int32_t index, double x1, double y1, double x2, double y2) {
    if (CGrid* grid = MPGrid_Get(index)) grid->SetRectangle(x1, y1, x2, y2, MPGRID_FORBIDDEN);
}

void MPGrid_AddInstance(int32_t index, CInstance* instance, bool precise) {
    CGrid* grid = MPGrid_Get(index);
    if (grid != nullptr && instance != nullptr) grid->AddInstance(instance, precise);
}

bool MPGrid_FindPath(int32_t index, CPath* path, double xs, double ys, double xg, double yg, bool diagonals) {
    CGrid* grid = MPGrid_Get(index);
    if (grid == nullptr || path == nullptr) return false;
    return grid->FindPath(path, xs, ys, xg, yg, diagonals);
}

// Empty slots need no test, as deleting null does nothing. Resetting the pointer and the count
// leaves a valid empty table, so a grid made afterwards gets index 0.
void MPGrid_FreeAll() {
    for (int32_t i = 0; i < s_slotCount; ++i) delete s_grids[i];
    QX_FREE(s_grids);
    s_grids = nullptr;
    s_slotCount = 0;
}

// Both pointers are written without a test and must not be null. With grids in slots 0 and 2 and
// slot 1 empty, the result is 2, the last index 2 and the slot count 3.
int32_t MPGrid_CountSlots(int32_t* lastIndex, int32_t* slotCount) {
    int32_t count = 0, last = -1;
    for (int32_t i = 0; i < s_slotCount; ++i) {
        if (s_grids[i] == nullptr) continue;
        ++count;
        last = i;
    }
    *lastIndex = last;
    *slotCount = s_slotCount;
    return count;
}

void Motion_StartHook() {}
