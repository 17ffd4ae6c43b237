// The grids copied to and from ds_grids, and drawn as one filled rectangle per cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Files/Code/Code_Runtime.h"
#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"
#include "Files/Motion/MotionGrid.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/CScriptRef.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "support/BatchVertices.h"
#include "support/ErrorStateFixture.h"
#include "support/ScriptErrors.h"

namespace {

class GridExchangeTest : public ErrorStateFixture {
protected:
    void TearDown() override {
        // Both kinds of grid live in global tables that outlast a test, so whatever is left here
        // would shift the indices the next test gets.
        MPGrid_FreeAll();
        for (int32_t ds : m_ds) DsGrid_Destroy(ds);
        ErrorStateFixture::TearDown();
    }
    // Makes a ds_grid and notes its index for TearDown. The tests address grids by index, so the
    // handle value is not needed.
    int32_t NewDsGrid(int32_t w, int32_t h) {
        RValue handle;
        const int32_t index = DsGrid_Create(&handle, w, h);
        m_ds.push_back(index);
        return index;
    }
    // The index is not checked against the pool, so it has to name a grid that still exists.
    static CDS_Grid* Ds(int32_t index) {
        int32_t used = 0;
        return DsGrid_GetPool(&used)[index];
    }
    static void SetDs(int32_t index, int32_t x, int32_t y, const RValue& value) {
        // Set receives a pointer to the caller's value. The text test destroys its string straight
        // afterwards, so the cell has to hold a reference or copy of its own.
        Ds(index)->Set(x, y, &value);
    }
    static double DsReal(int32_t index, int32_t x, int32_t y) {
        // Cells are stored row by row: in a grid 3 wide, cell (2, 1) is at 2 + 1 * 3 = 5. Only
        // meaningful for cells that hold a real number.
        return Ds(index)->cells[x + y * Ds(index)->width].val;
    }

    std::vector<int32_t> m_ds;
};

RValue RealValue(double d) {
    RValue v;
    RValue_SetReal(&v, d);
    return v;
}

TEST_F(GridExchangeTest, CellsGoToADsGridAndComeBack) {
    const int32_t grid = MPGrid_Create(0, 0, 3, 2, 8, 8);
    MPGrid_AddCell(grid, 2, 0);
    MPGrid_AddCell(grid, 0, 1);
    const int32_t ds = NewDsGrid(3, 2);
    // A leftover value in a cell that is free in the motion grid. The copy has to overwrite it
    // with 0, not just write the forbidden cells.
    SetDs(ds, 1, 1, RealValue(7));
    MPGrid_ToDsGrid(grid, ds);
    // Indexed by row first, then column. Forbidden cells come out as -1 and free ones as 0.
    const double want[2][3] = {{0, 0, -1}, {-1, 0, 0}};
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(DsReal(ds, x, y), want[y][x]) << x << ", " << y;

    const int32_t back = MPGrid_Create(0, 0, 3, 2, 8, 8);
    // Forbidden before the copy and free in the ds_grid, so the copy has to clear it.
    MPGrid_AddCell(back, 1, 1);
    // Without a function, the cell values themselves decide.
    MotionGrid_FromDsGrid(back, ds, nullptr);
    for (int32_t j = 0; j < 2; ++j)
        for (int32_t i = 0; i < 3; ++i)
            EXPECT_EQ(MPGrid_GetCell(back, i, j), MPGrid_GetCell(grid, i, j)) << i << ", " << j;
}

TEST_F(GridExchangeTest, AnyNumberButZeroForbidsACellAndTextIsReadAsANumber) {
    const int32_t grid = MPGrid_Create(0, 0, 4, 1, 8, 8);
    const int32_t ds = NewDsGrid(4, 1);
    RValue text;
    QxCreateString(&text, "0");
    SetDs(ds, 0, 0, text);
    RValue_Destroy(&text);
    // 0.5 has to be compared with zero as it is; cut to an integer it would become 0 and leave the
    // cell free.
    SetDs(ds, 1, 0, RealValue(0.5));
    SetDs(ds, 2, 0, RealValue(-3));
    SetDs(ds, 3, 0, RealValue(0));
    // The ds_grid holds 0 here, so the fill has to open a cell that was forbidden.
    MPGrid_AddCell(grid, 3, 0);
    MotionGrid_FromDsGrid(grid, ds, nullptr);
    EXPECT_EQ(MPGrid_GetCell(grid, 0, 0), 0);
    EXPECT_EQ(MPGrid_GetCell(grid, 1, 0), -1);
    EXPECT_EQ(MPGrid_GetCell(grid, 2, 0), -1);
    EXPECT_EQ(MPGrid_GetCell(grid, 3, 0), 0);
}

TEST_F(GridExchangeTest, BadGridsAndOtherSizesRaiseAndChangeNothing) {
    const int32_t grid = MPGrid_Create(0, 0, 2, 2, 8, 8);
    MPGrid_AddCell(grid, 0, 0);
    // Each of the two mismatched grids differs from 2 by 2 in one dimension, so both width and
    // height have to be checked.
    const int32_t square = NewDsGrid(2, 2), wide = NewDsGrid(3, 2), tall = NewDsGrid(2, 3);
    SetDs(square, 1, 1, RealValue(5));
    struct Case {
        int32_t grid, ds;
        const char* to;
        const char* from;
    } cases[] = {
        {grid, wide, "Error, grid sizes do not match (mp_grid_to_ds_grid) ",
         "ds_grid_to_mp_grid :: Error, grid sizes do not match"},
        {grid, tall, "Error, grid sizes do not match (mp_grid_to_ds_grid) ",
         "ds_grid_to_mp_grid :: Error, grid sizes do not match"},
        {grid + 1, square, "Invalid source or destination grid",
         "ds_grid_to_mp_grid :: Invalid source or destination grid"},
        {-1, square, "Invalid source or destination grid",
         "ds_grid_to_mp_grid :: Invalid source or destination grid"},
        {grid, -1, "Invalid source or destination grid",
         "ds_grid_to_mp_grid :: Invalid source or destination grid"},
        {grid, 1000, "Invalid source or destination grid",
         "ds_grid_to_mp_grid :: Invalid source or destination grid"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CaptureScriptError([&] { MPGrid_ToDsGrid(c.grid, c.ds); }), std::string(c.to));
        EXPECT_EQ(CaptureScriptError([&] { MotionGrid_FromDsGrid(c.grid, c.ds, nullptr); }),
                  std::string(c.from));
    }
    // The square ds_grid has 0 at (0, 0) and 5 at (1, 1), the opposite of the motion grid, so a
    // copy in either direction would show in these three checks.
    EXPECT_EQ(MPGrid_GetCell(grid, 0, 0), -1);
    EXPECT_EQ(MPGrid_GetCell(grid, 1, 1), 0);
    EXPECT_EQ(DsReal(square, 1, 1), 5.0);
}

// The calls the function below received, and the answer it gives: cells whose value is 2 forbidden.
std::vector<std::vector<double>> g_calls;
// Once set it stays set for the rest of the fill, so a self or other passed on any call is
// noticed.
bool g_sawSelf = false;
void Chooser(RValue& result, CInstance* self, CInstance* other, int32_t argc, RValue* args) {
    g_sawSelf = g_sawSelf || self != nullptr || other != nullptr;
    std::vector<double> call;
    for (int32_t i = 0; i < argc; ++i) call.push_back(args[i].val);
    g_calls.push_back(call);
    // Only the value decides; column and row are recorded but not used.
    RValue_SetBool(&result, args[0].val == 2.0);
}

// Destroys the motion grid 0 while it is being filled.
void Destroyer(RValue& result, CInstance*, CInstance*, int32_t, RValue*) {
    // The index is fixed, so the test using this first asserts that its grid was created as number
    // 0.
    MPGrid_Destroy(0);
    RValue_SetBool(&result, true);
}

// Wraps a builtin in a script reference, the form in which MotionGrid_FromDsGrid takes its
// function.
RValue FunctionOf(BuiltinFunction f) {
    RValue function;
    RValue_NewScriptRef(&function);
    static_cast<CScriptRef*>(function.pObj)->m_pNativeFunction = f;
    return function;
}

TEST_F(GridExchangeTest, AFunctionIsCalledWithValueAndCellRowByRowAndATrueAnswerForbids) {
    const int32_t grid = MPGrid_Create(0, 0, 2, 2, 8, 8);
    const int32_t ds = NewDsGrid(2, 2);
    SetDs(ds, 1, 0, RealValue(2));
    SetDs(ds, 0, 1, RealValue(2));
    // 9 would forbid the cell without a function, but the function answers false for it, so its
    // answer replaces the rule for numbers.
    SetDs(ds, 1, 1, RealValue(9));
    MPGrid_AddCell(grid, 1, 1);
    g_calls.clear();
    g_sawSelf = false;
    const RValue function = FunctionOf(Chooser);
    MotionGrid_FromDsGrid(grid, ds, &function);
    // Each call gets the value, the column and the row. The second call is {2, 1, 0}, so the
    // column moves on before the row.
    const std::vector<std::vector<double>> want = {{0, 0, 0}, {2, 1, 0}, {2, 0, 1}, {9, 1, 1}};
    EXPECT_EQ(g_calls, want);
    EXPECT_FALSE(g_sawSelf);
    EXPECT_EQ(MPGrid_GetCell(grid, 0, 0), 0);
    EXPECT_EQ(MPGrid_GetCell(grid, 1, 0), -1);
    EXPECT_EQ(MPGrid_GetCell(grid, 0, 1), -1);
    EXPECT_EQ(MPGrid_GetCell(grid, 1, 1), 0);
}

TEST_F(GridExchangeTest, AFunctionThatDestroysTheGridStopsTheFillWithAnError) {
    ASSERT_EQ(MPGrid_Create(0, 0, 2, 2, 8, 8), 0);
    const int32_t ds = NewDsGrid(2, 2);
    const RValue function = FunctionOf(Destroyer);
    // The function answers true after destroying the grid, so the fill has to look the grid up
    // again after the call before it stores the answer.
    EXPECT_EQ(CaptureScriptError([&] { MotionGrid_FromDsGrid(0, ds, &function); }),
              std::string("ds_grid_to_mp_grid :: Invalid source or destination grid"));
    EXPECT_EQ(MPGrid_Get(0), nullptr);
}

TEST_F(GridExchangeTest, DrawingGivesEachCellAFilledRectangleRedWhenForbiddenElseGreen) {
    // The vertices are kept for inspection while this object is alive.
    KeepBatchVertices keep;
    const int32_t grid = MPGrid_Create(10, 20, 2, 2, 8, 4);
    MPGrid_AddCell(grid, 1, 0);
    MPGrid_Draw(grid);
    // Drawing only fills the batch, and the flush is what hands the vertices over.
    Graphics::FlushBatch();
    const std::vector<BatchVertex>& v = KeptBatchVertices();
    // A filled rectangle is two triangles, so each of the four cells gives six vertices.
    ASSERT_EQ(v.size(), 4u * 6u);
    // Cells are drawn column by column. The third is (1, 0), whose left edge is 10 + 8 = 18; it is
    // the forbidden one. Red is in the lowest byte of the colour.
    struct Cell {
        float left, top;
        uint32_t colour;
    } cells[] = {{10, 20, 0x008000}, {10, 24, 0x008000}, {18, 20, 0x0000FF}, {18, 24, 0x008000}};
    for (size_t k = 0; k < 4; ++k) {
        // Takes the bounds of the cell's six vertices, so the order of corners within the
        // triangles does not matter.
        float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
        for (size_t n = k * 6; n < k * 6 + 6; ++n) {
            // The mask leaves out the top byte and compares only the three colour bytes.
            EXPECT_EQ(v[n].colour & 0xFFFFFFu, cells[k].colour) << "cell " << k;
            left = std::min(left, v[n].x);
            top = std::min(top, v[n].y);
            right = std::max(right, v[n].x);
            bottom = std::max(bottom, v[n].y);
        }
        EXPECT_EQ(left, cells[k].left) << "cell " << k;
        EXPECT_EQ(top, cells[k].top) << "cell " << k;
        // Filled rectangles take their far corner one pixel further (a hair more on whole numbers).
        EXPECT_NEAR(right, cells[k].left + 9, 0.05) << "cell " << k;
        // The cells are 4 high, and the extra pixel makes 5: the first one runs from 20 to about
        // 25.
        EXPECT_NEAR(bottom, cells[k].top + 5, 0.05) << "cell " << k;
    }
}

} // namespace
