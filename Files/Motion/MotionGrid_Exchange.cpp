// The grids seen from outside the search: copied to and from ds_grids, and drawn for debugging.
#include "Files/Code/JS_Function.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Motion/MotionGrid.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/Error.h"
#include "Files/Value/RValue.h"

namespace {

constexpr uint32_t kForbiddenColour = 0x0000FF; // red in the low byte
// Green is the second byte, 0x80 or 128 of 255.
constexpr uint32_t kFreeColour = 0x008000;

// The pool call fills in used, the bound for index, so a negative or too large index gives null
// here and never reads past the array. Resolve turns that null into its error.
CDS_Grid* DsGridAt(int32_t index) {
    int32_t used = 0;
    CDS_Grid** pool = DsGrid_GetPool(&used);
    if (index < 0 || index >= used) return nullptr;
    return pool[index];
}

// Both copy loops take their bounds from the motion grid, so a ds_grid of another size would be
// indexed outside its cells.
bool SameSize(const CGrid* grid, const CDS_Grid* ds) {
    return ds->width == grid->m_hcells && ds->height == grid->m_vcells;
}

// Both grids, or null after the error naming what is wrong.
bool Resolve(int32_t index, int32_t dsIndex, const char* invalid, const char* mismatch, CGrid** grid,
             CDS_Grid** ds) {
    *grid = MPGrid_Get(index);
    *ds = DsGridAt(dsIndex);
    // This has to come before the size test, which reads through both pointers.
    if (*grid == nullptr || *ds == nullptr) {
        QxError("%s", invalid);
        return false;
    }
    if (!SameSize(*grid, *ds)) {
        QxError("%s", mismatch);
        return false;
    }
    return true;
}

// A real is read directly and other kinds are converted first. 0.5 and -2 count as nonzero, and so
// does NaN, because NaN != 0.0 is true.
bool NonZero(const RValue* value) {
    const double number = (value->kind & KIND_MASK) == VALUE_REAL ? value->val : RValue_ToReal(value);
    return number != 0.0;
}

} // namespace

void MPGrid_ToDsGrid(int32_t index, int32_t dsIndex) {
    CGrid* grid;
    CDS_Grid* ds;
    if (!Resolve(index, dsIndex, "Invalid source or destination grid",
                 "Error, grid sizes do not match (mp_grid_to_ds_grid) ", &grid, &ds))
        return;
    RValue value;
    for (int32_t i = 0; i < grid->m_hcells; ++i) {
        for (int32_t j = 0; j < grid->m_vcells; ++j) {
            // The raw cell number is stored. FindPath clears its labels before it returns, so none
            // of them show up here.
            RValue_SetReal(&value, double(grid->Cell(i, j)));
            ds->Set(i, j, &value);
        }
    }
}

void MotionGrid_FromDsGrid(int32_t index, int32_t dsIndex, const RValue* function) {
    static const char kInvalid[] = "ds_grid_to_mp_grid :: Invalid source or destination grid";
    static const char kMismatch[] = "ds_grid_to_mp_grid :: Error, grid sizes do not match";
    CGrid* grid;
    CDS_Grid* ds;
    if (!Resolve(index, dsIndex, kInvalid, kMismatch, &grid, &ds)) return;
    const int32_t width = grid->m_hcells, height = grid->m_vcells;
    for (int32_t j = 0; j < height; ++j) {
        for (int32_t i = 0; i < width; ++i) {
            if (function == nullptr) {
                // The ds_grid's cells lie row by row: at width 10, cell (3, 2) is element 3 + 2 *
                // 10 = 23. Using the motion grid's width is right because Resolve has just found
                // the sizes equal.
                grid->Cell(i, j) = NonZero(&ds->cells[i + j * width]) ? MPGRID_FORBIDDEN : MPGRID_FREE;
                continue;
            }
            // The function is handed copies: it may change, resize or destroy either grid, which are
            // looked up again before its answer is stored.
            RValue cell = ds->cells[i + j * width];
            RValue_CopyPayload(&cell, &ds->cells[i + j * width]);
            RValueRelease releaseCell(&cell);
            RValue x, y, result;
            RValue_SetReal(&x, double(i));
            RValue_SetReal(&y, double(j));
            RValue_SetReal(&result, 0.0);
            RValueRelease releaseResult(&result);
            RValue* args[] = {&cell, &x, &y};
            // An unwinding call ends the copy at once. Cells stored before it keep their new state
            // and the rest keep their old one.
            if (Method_Call(nullptr, nullptr, &result, function, 3, args) == METHOD_UNWINDING) return;
            if (!Resolve(index, dsIndex, kInvalid, kMismatch, &grid, &ds)) return;
            grid->Cell(i, j) = RValue_ToBool(&result) ? MPGRID_FORBIDDEN : MPGRID_FREE;
        }
    }
}

void MPGrid_Draw(int32_t index) {
    const CGrid* grid = MPGrid_Get(index);
    if (grid == nullptr) return;
    const float w = float(grid->m_cellWidth), h = float(grid->m_cellHeight);
    for (int32_t i = 0; i < grid->m_hcells; ++i) {
        const float x1 = float(grid->m_left) + float(i) * w;
        for (int32_t j = 0; j < grid->m_vcells; ++j) {
            const float y1 = float(grid->m_top) + float(j) * h;
            // Whatever is not MPGRID_FORBIDDEN is drawn as free.
            const uint32_t c = grid->Cell(i, j) == MPGRID_FORBIDDEN ? kForbiddenColour : kFreeColour;
            // Passing one colour for the four corners gives a flat fill. With left 32 and cell
            // width 16, column 3 spans x 80 to 96.
            GR_Draw_RectangleColour(c, c, c, c, false, x1, y1, x1 + w, y1 + h);
        }
    }
}
