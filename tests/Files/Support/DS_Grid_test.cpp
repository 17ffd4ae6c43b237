// The grid container: resetting, resizing, copying and clearing, the cell operations and the region,
// disk and grid-region forms, with hostile sizes and coordinates.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Files/Base/Random.h"
#include "Files/Value/RValue.h"
#include "Files/Support/DS_Values.h"
#include "Files/Support/Support_Stream.h"
#include "Platform/MemoryManager.h"
#include "Files/Support/Support_Data_Structures.h"
#include "support/RecordingConsoles.h"
#include "support/ScriptErrors.h"
#include "support/ValueMakers.h"

namespace ds_grid_test {

namespace {

using Cell = std::pair<int32_t, int32_t>;

// A cell as text: numbers as %g, strings quoted, anything else by kind number.
std::string Show(const RValue* v) {
    char buffer[64];
    switch (RValue_Kind(v)) {
    case VALUE_REAL: std::snprintf(buffer, sizeof buffer, "%g", v->val); return buffer;
    case VALUE_STRING: {
        const char* text = RValue_StringText(v);
        // A string value with null text shows as "", so a missing text pointer and an empty string
        // look alike here.
        return "\"" + std::string(text != nullptr ? text : "") + "\"";
    }
    default: std::snprintf(buffer, sizeof buffer, "<kind %d>", RValue_Kind(v)); return buffer;
    }
}

// The whole grid, rows top to bottom separated by " / ", cells by spaces.
std::string ShowGrid(const CDS_Grid& g) {
    std::string out = std::to_string(g.width) + "x" + std::to_string(g.height) + ":";
    // A negative or zero size still prints in front of "none", which lets the tests see the stored
    // width and height of a grid without cells. Returning here also keeps the loops away from the
    // null pointer.
    if (g.cells == nullptr) return out + " none";
    for (int32_t y = 0; y < g.height; ++y) {
        out += y == 0 ? " " : " / ";
        for (int32_t x = 0; x < g.width; ++x) {
            if (x > 0) out += " ";
            // Cells lie row by row, so in a grid 3 wide the cell (1, 1) is at index 1 + 1 * 3 = 4.
            out += Show(&g.cells[x + y * g.width]);
        }
    }
    return out;
}

// Sets cell (x, y) to the real x + 10 y.
void Number(CDS_Grid* g) {
    for (int32_t y = 0; y < g->height; ++y)
        for (int32_t x = 0; x < g->width; ++x) {
            // Cell (2, 1) gets 12. The numbers are distinct as long as the grid is at most ten
            // wide, so a misplaced cell shows up in the text.
            RValue v = Real(x + 10.0 * y);
            g->Set(x, y, &v);
        }
}

// Sets cell (x, y) to a string "xy" (so resizing and freeing must release them).
void Label(CDS_Grid* g) {
    for (int32_t y = 0; y < g->height; ++y)
        for (int32_t x = 0; x < g->width; ++x) {
            std::string text = std::to_string(x) + std::to_string(y);
            RValue v = Str(text.c_str());
            g->Set(x, y, &v);
            // The local value is released right after Set, so the label survives in the grid only
            // if Set took a reference of its own.
            RValue_Destroy(&v);
        }
}

// The cells holding the real 1.
std::set<Cell> Ones(const CDS_Grid& g) {
    std::set<Cell> out;
    for (int32_t y = 0; y < g.height; ++y)
        for (int32_t x = 0; x < g.width; ++x) {
            const RValue* c = &g.cells[x + y * g.width];
            // The kind is tested before val is read, so a string or other non-real cell does not
            // count as a one.
            if (RValue_Kind(c) == VALUE_REAL && c->val == 1.0) out.insert({x, y});
        }
    return out;
}

TEST(DsGridSize, ResizeKeepsTheOverlapAndFillsNewCellsWithZero) {
    // Each case starts from 3x2 labels, "00" "10" "20" / "01" "11" "21". Going to 4x1 keeps the
    // first row, drops the second and adds one zero at the right. A zero or negative size is
    // accepted: Resize returns true, stores the size as given and leaves no cells.
    struct Case {
        int32_t w, h;
        const char* expected;
    } cases[] = {
        {2, 2, "2x2: \"00\" \"10\" / \"01\" \"11\""},
        {4, 1, "4x1: \"00\" \"10\" \"20\" 0"},
        {2, 4, "2x4: \"00\" \"10\" / \"01\" \"11\" / 0 0 / 0 0"},
        {0, 3, "0x3: none"},
        {-2, 5, "-2x5: none"},
    };
    for (const Case& c : cases) {
        CDS_Grid g(3, 2);
        Label(&g);
        EXPECT_TRUE(g.Resize(c.w, c.h));
        EXPECT_EQ(ShowGrid(g), c.expected) << c.w << "x" << c.h;
    }
    // A grid with no cells grows into zeros.
    CDS_Grid empty(0, 0);
    EXPECT_TRUE(empty.Resize(2, 1));
    EXPECT_EQ(ShowGrid(empty), "2x1: 0 0");
}

// Unlike Resize, Reset keeps no overlap: going from 4x4 labels to 3x1 gives three zeros, although
// all three positions existed before.
TEST(DsGridSize, ResetReleasesEveryCellAndZeroesTheNewSize) {
    CDS_Grid g(4, 4);
    Label(&g);
    EXPECT_TRUE(g.Reset(3, 1));
    EXPECT_EQ(ShowGrid(g), "3x1: 0 0 0");
    EXPECT_TRUE(g.Reset(0, 7));
    EXPECT_EQ(ShowGrid(g), "0x7: none");
}

// The product of width and height has to be checked in a type wider than int32. In 32 bits 100000
// * 100000 would wrap to the plausible 1410065408 and INT32_MAX * INT32_MAX to 1, while 65536 *
// 32768 is 2^31, exactly one above the largest int32.
TEST(DsGridSize, SizesBeyondInt32CellsRaiseAndKeepTheGrid) {
    struct Case {
        int32_t w, h;
    } cases[] = {{100000, 100000}, {INT32_MAX, 2}, {65536, 32768}, {INT32_MAX, INT32_MAX}};
    for (const Case& c : cases) {
        CDS_Grid g(2, 1);
        Label(&g);
        const std::string before = ShowGrid(g);
        // The refusal shows in two ways: a script error that names the function, and a false
        // return. The grid must come through both calls unchanged, so the size has to be rejected
        // before any cell is released.
        std::optional<std::string> resize = CaptureScriptError([&] { EXPECT_FALSE(g.Resize(c.w, c.h)); });
        ASSERT_TRUE(resize.has_value()) << c.w << "x" << c.h;
        EXPECT_NE(resize->find("ds_grid_resize"), std::string::npos) << *resize;
        EXPECT_NE(resize->find("too large"), std::string::npos) << *resize;
        EXPECT_EQ(ShowGrid(g), before);
        // Reset takes the function name for its message as the third argument, so an error raised
        // while reading a grid names ds_grid_read and not the resize.
        std::optional<std::string> reset = CaptureScriptError([&] { EXPECT_FALSE(g.Reset(c.w, c.h, "ds_grid_read")); });
        ASSERT_TRUE(reset.has_value());
        EXPECT_NE(reset->find("ds_grid_read"), std::string::npos) << *reset;
        EXPECT_EQ(ShowGrid(g), before);
    }
}

// The target starts larger than the source and filled with numbers, so a size or cell left over
// from before the copy would show in the text.
TEST(DsGridCopy, CopiesSizeAndCellsAndOntoItselfChangesNothing) {
    CDS_Grid source(2, 3);
    Label(&source);
    CDS_Grid target(5, 5);
    Number(&target);
    EXPECT_TRUE(target.Copy(&source));
    EXPECT_EQ(ShowGrid(target), ShowGrid(source));
    // The copy holds its own references: changing the source leaves it.
    RValue zero = Real(0.0);
    source.Clear(&zero);
    EXPECT_EQ(ShowGrid(target), "2x3: \"00\" \"10\" / \"01\" \"11\" / \"02\" \"12\"");

    const std::string before = ShowGrid(target);
    // With source and target the same grid, releasing the target's cells before reading the source
    // would destroy the data being copied.
    EXPECT_TRUE(target.Copy(&target));
    EXPECT_EQ(ShowGrid(target), before);

    CDS_Grid none(0, 4);
    // Copying a grid without cells still copies its size, so the 2x3 target becomes 0x4 and gives
    // up its strings.
    EXPECT_TRUE(target.Copy(&none));
    EXPECT_EQ(ShowGrid(target), "0x4: none");
}

TEST(DsGridCopy, ClearStoresTheValueInEveryCell) {
    CDS_Grid g(3, 2);
    Number(&g);
    RValue text = Str("z");
    g.Clear(&text);
    // The caller's reference goes before the grid is read, so all six cells have to keep the text
    // alive themselves.
    RValue_Destroy(&text);
    EXPECT_EQ(ShowGrid(g), "3x2: \"z\" \"z\" \"z\" / \"z\" \"z\" \"z\"");
}

// Add joins two strings; when just one side is a string, the value replaces the cell. Multiply
// leaves the cell alone when either side is a string. Numbers of different kinds combine into a
// real: true plus the int32 4 must show as "5", and Show prints a bare number for reals alone. An
// operation code that is not known, such as 7, changes nothing.
TEST(DsGridCells, CellOperationsFollowTheKindsOfCellAndValue) {
    struct Case {
        const char* name;
        RValue cell;
        int32_t op;
        RValue value;
        const char* expected;
    };
    std::vector<Case> cases = {
        {"string add string", Str("a"), CDS_Grid::OP_ADD, Str("b"), "\"ab\""},
        {"string add number", Str("a"), CDS_Grid::OP_ADD, Real(1), "1"},
        {"number add string", Real(4), CDS_Grid::OP_ADD, Str("b"), "\"b\""},
        {"string multiply number", Str("a"), CDS_Grid::OP_MULTIPLY, Real(2), "\"a\""},
        {"number multiply string", Real(3), CDS_Grid::OP_MULTIPLY, Str("b"), "3"},
        {"reals add", Real(2), CDS_Grid::OP_ADD, Real(3.5), "5.5"},
        {"reals multiply", Real(2), CDS_Grid::OP_MULTIPLY, Real(3.5), "7"},
        {"bool add int32", Bool(true), CDS_Grid::OP_ADD, Int32(4), "5"},
        {"int64 multiply bool", Int64(6), CDS_Grid::OP_MULTIPLY, Bool(true), "6"},
        {"set", Str("a"), CDS_Grid::OP_SET, Real(9), "9"},
        {"unknown code", Real(2), 7, Real(9), "2"},
        {"int32 add real", Int32(2), CDS_Grid::OP_ADD, Real(3), "5"},
        {"real add int32", Real(2), CDS_Grid::OP_ADD, Int32(3), "5"},
        {"bool multiply real", Bool(true), CDS_Grid::OP_MULTIPLY, Real(3), "3"},
    };
    // The one cell, a rectangle of it and a disk of radius 0 around it apply the same operation.
    const std::pair<const char*, std::function<void(CDS_Grid&, int32_t, const RValue*)>> forms[] = {
        {"cell", [](CDS_Grid& g, int32_t op, const RValue* v) { g.OperateCell(op, 0, 1, 1, v); }},
        {"region", [](CDS_Grid& g, int32_t op, const RValue* v) { g.OperateRegion(op, 1, 1, 1, 1, v); }},
        {"disk", [](CDS_Grid& g, int32_t op, const RValue* v) { g.OperateDisk(op, v, 1, 1, 0); }},
    };
    for (Case& c : cases) {
        for (const auto& [form, apply] : forms) {
            CDS_Grid g(2, 2);
            // In a 2x2 grid the cell (1, 1) is at index 1 + 1 * 2 = 3, which is the one read back
            // below. A new grid for each form keeps one result from feeding the next.
            g.Set(1, 1, &c.cell);
            apply(g, c.op, &c.value);
            EXPECT_EQ(Show(&g.cells[3]), c.expected) << c.name << ", " << form;
            // An expected text without a leading quote means a numeric result. Its flags must be
            // zero too, whatever kind the cell or the value had before.
            if (c.expected[0] != '"') {
                EXPECT_EQ(g.cells[3].flags, 0u) << c.name << ", " << form;
            }
            // The corner cell still shows the zero of a new grid, so the operation did not spill
            // outside its one cell.
            EXPECT_EQ(Show(&g.cells[0]), "0") << c.name << ", " << form;
        }
        RValue_Destroy(&c.cell);
        RValue_Destroy(&c.value);
    }
}

// The limit applies to the joined length, not to each part. 1000 and 100 bytes give 1000 a's and
// 23 b's; 1023 and 5 leave no room for a b; 2000 and 1 cut even the cell's own text.
TEST(DsGridCells, JoinedStringsAreCutAt1023Bytes) {
    struct Case {
        size_t a, b, expected;
    } cases[] = {{1000, 100, 1023}, {1023, 5, 1023}, {2000, 1, 1023}, {500, 500, 1000}, {0, 0, 0}};
    for (const Case& c : cases) {
        CDS_Grid g(1, 1);
        RValue a = Str(std::string(c.a, 'a').c_str());
        RValue b = Str(std::string(c.b, 'b').c_str());
        g.Set(0, 0, &a);
        g.OperateCell(CDS_Grid::OP_ADD, 0, 0, 0, &b);
        const char* text = RValue_StringText(&g.cells[0]);
        // Joining two empty strings may leave the cell with null text, which counts as empty here.
        const std::string joined = text != nullptr ? text : "";
        EXPECT_EQ(joined.size(), c.expected) << c.a << "+" << c.b;
        // The first part fills the result up to the limit and the second takes what is left: for
        // 1000 + 100 that is min(1000, 1023) = 1000, then 1023 - 1000 = 23.
        const size_t as = std::min(c.a, c.expected);
        EXPECT_EQ(joined, std::string(as, 'a') + std::string(c.expected - as, 'b'));
        RValue_Destroy(&a);
        RValue_Destroy(&b);
    }
}

TEST(DsGridCells, AddingACellToItselfJoinsItsOwnText) {
    CDS_Grid g(2, 1);
    RValue a = Str("ab");
    g.Set(0, 0, &a);
    RValue_Destroy(&a);
    // The value pointer aims at the very cell being written, so the joined text must be complete
    // before the cell's old string is released.
    g.OperateCell(CDS_Grid::OP_ADD, 0, 0, 0, &g.cells[0]);
    EXPECT_EQ(Show(&g.cells[0]), "\"abab\"");
}

// The second argument of OperateCell is the grid number printed in the message, here 7; it does
// not choose a grid. Column 3 and row 2 are each one past the end of a 3x2 grid, and the int32
// extremes must be rejected before an index is computed from them.
TEST(DsGridCells, OutOfGridWritesPrintTheBoundsLineAndChangeNothing) {
    struct Case {
        int32_t x, y;
        const char* line;
    } cases[] = {
        {3, 0, "Grid 7, index out of bounds writing [3,0] - size is [3,2]\n"},
        {-1, 1, "Grid 7, index out of bounds writing [-1,1] - size is [3,2]\n"},
        {0, 2, "Grid 7, index out of bounds writing [0,2] - size is [3,2]\n"},
        {INT32_MIN, INT32_MAX, "Grid 7, index out of bounds writing [-2147483648,2147483647] - size is [3,2]\n"},
    };
    for (const Case& c : cases) {
        CDS_Grid g(3, 2);
        Number(&g);
        const std::string before = ShowGrid(g);
        // The recorder is made anew for each case, so the text compared below holds the output of
        // this one call.
        RecordingSlot main(g_MainConsole);
        RValue one = Real(1);
        g.OperateCell(CDS_Grid::OP_ADD, 7, c.x, c.y, &one);
        EXPECT_EQ(main.Text(), c.line);
        EXPECT_EQ(ShowGrid(g), before);
    }
}

TEST(DsGridRegions, RectanglesTakeCornersInAnyOrderCutToTheGrid) {
    struct Case {
        int32_t x1, y1, x2, y2;
        std::set<Cell> expected;
    };
    // Corners are put in order first and then cut to 0..5. So (5,5)-(2,3) covers columns 2 to 5
    // and rows 3 to 5, and (-3,0)-(1,0) covers two cells. Rectangles wholly outside set nothing.
    // The row from INT32_MAX to INT32_MIN must come out as columns 0 to 5, which needs the cut to
    // precede the loop.
    std::vector<Case> cases = {
        {5, 5, 2, 3, {{2, 3}, {3, 3}, {4, 3}, {5, 3}, {2, 4}, {3, 4}, {4, 4}, {5, 4}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}},
        {-3, 0, 1, 0, {{0, 0}, {1, 0}}},
        {6, 0, 9, 5, {}},
        {0, -1, 5, -9, {}},
        {4, 4, 4, 4, {{4, 4}}},
        {INT32_MAX, 5, INT32_MIN, 5, {{0, 5}, {1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}},
    };
    for (const Case& c : cases) {
        CDS_Grid g(6, 6);
        RValue one = Real(1);
        g.OperateRegion(CDS_Grid::OP_SET, c.x1, c.y1, c.x2, c.y2, &one);
        EXPECT_EQ(Ones(g), c.expected) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
    }
    // Add and multiply apply the cell operation to the rectangle only.
    CDS_Grid g(3, 1);
    // The row starts as 0 1 2. Adding 2 to columns 1 and 2 gives 0 3 4, then doubling columns 0
    // and 1 gives 0 6 4.
    Number(&g);
    RValue two = Real(2);
    g.OperateRegion(CDS_Grid::OP_ADD, 1, 0, 2, 0, &two);
    EXPECT_EQ(ShowGrid(g), "3x1: 0 3 4");
    g.OperateRegion(CDS_Grid::OP_MULTIPLY, 0, 0, 1, 0, &two);
    EXPECT_EQ(ShowGrid(g), "3x1: 0 6 4");
}

TEST(DsGridRegions, DisksCoverTheCellsWithinTheRadius) {
    const double nan = std::nan("");
    struct Case {
        double xm, ym, r;
        std::set<Cell> expected;
    };
    // The edge counts as inside: radius 1 around (0, 0) takes (1, 0) but not (1, 1), which is 1.41
    // away, while radius 1.5 takes the diagonals. At (2.5, 2.5) the nearest cell is 0.71 away, so
    // radius 0 finds none. A NaN or negative radius, or a NaN centre, selects nothing. The centre
    // (1e300, 1e300) is about 1.41e300 from the grid, beyond its radius, though the squares of
    // both overflow a double.
    std::vector<Case> cases = {
        {2, 2, 0, {{2, 2}}},
        {2.5, 2.5, 0, {}},
        {0, 0, 1, {{0, 0}, {1, 0}, {0, 1}}},
        {2, 2, 1.5, {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {2, 2}, {3, 2}, {1, 3}, {2, 3}, {3, 3}}},
        {2, 2, -1, {}},
        {-10, 2, 1, {}},
        {nan, 2, 1, {}},
        {2, 2, nan, {}},
        {1e300, 1e300, 1e300, {}},
    };
    for (const Case& c : cases) {
        CDS_Grid g(4, 4);
        RValue one = Real(1);
        g.OperateDisk(CDS_Grid::OP_SET, &one, c.xm, c.ym, c.r);
        EXPECT_EQ(Ones(g), c.expected) << c.xm << "," << c.ym << " r " << c.r;
    }
    // A radius covering everything, with an infinite one, sets every cell without overflow.
    for (double r : {1e300, double(INFINITY)}) {
        CDS_Grid g(3, 3);
        RValue one = Real(1);
        // The disk's bounds have to be cut to the grid while still floating point, since neither
        // 1e300 nor infinity fits an int32.
        g.OperateDisk(CDS_Grid::OP_SET, &one, 1, 1, r);
        EXPECT_EQ(Ones(g).size(), 9u) << r;
    }
}

// Copies source's rectangle to (xpos, ypos) the slow way, from a snapshot.
std::string Expected(const CDS_Grid& g, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t xpos,
                     int32_t ypos) {
    // Reads come from the snapshot and writes go to a second list, so no copied cell can be read
    // back as a source.
    std::vector<std::string> snapshot;
    for (int32_t i = 0; i < g.width * g.height; ++i) snapshot.push_back(Show(&g.cells[i]));
    std::vector<std::string> out = snapshot;
    // The corners are ordered and cut as in a region operation. A rectangle wholly outside the
    // grid leaves the first bound above the last, and the loops below do not run.
    const int32_t sx1 = std::max(0, std::min(x1, x2)), sx2 = std::min(g.width - 1, std::max(x1, x2));
    const int32_t sy1 = std::max(0, std::min(y1, y2)), sy2 = std::min(g.height - 1, std::max(y1, y2));
    for (int32_t x = sx1; x <= sx2; ++x)
        for (int32_t y = sy1; y <= sy2; ++y) {
            // The destination is measured from the cut corner, not from the corner passed in. For
            // (-5,-5)-(99,99) at (3, 3) on a 5x5 grid, cell (0, 0) goes to (3, 3) and (1, 1) to
            // (4, 4); the rest falls outside. The sums are 64-bit because INT32_MAX + 4 would
            // overflow an int32.
            const int64_t dx = int64_t(xpos) + x - sx1, dy = int64_t(ypos) + y - sy1;
            if (dx < 0 || dy < 0 || dx >= g.width || dy >= g.height) continue;
            out[dx + dy * g.width] = snapshot[x + y * g.width];
        }
    std::string text = std::to_string(g.width) + "x" + std::to_string(g.height) + ":";
    for (int32_t y = 0; y < g.height; ++y) {
        text += y == 0 ? " " : " / ";
        for (int32_t x = 0; x < g.width; ++x) text += (x > 0 ? " " : "") + out[x + y * g.width];
    }
    return text;
}

// The rectangles overlap their destinations in several directions, so no single scan order suits
// them all. Copying (0,0)-(3,3) to (1, 1) in rising order would put "00" into (1, 1) and then
// carry that "00" on to (2, 2) in place of "11".
TEST(DsGridRegions, CopyingWithinOneGridReadsAsFromASnapshot) {
    struct Case {
        int32_t x1, y1, x2, y2, xpos, ypos;
    } cases[] = {
        {0, 0, 3, 3, 1, 1}, {1, 1, 4, 4, 0, 0}, {0, 1, 3, 4, 1, 0}, {1, 0, 4, 3, 0, 1},
        {0, 0, 4, 4, 2, -1}, {4, 4, 0, 0, -2, 3}, {1, 1, 3, 3, 1, 1}, {0, 0, 4, 0, 0, 1},
        {0, 0, 4, 4, INT32_MAX, 0}, {0, 0, 4, 4, INT32_MIN, INT32_MIN}, {-5, -5, 99, 99, 3, 3},
    };
    for (const Case& c : cases) {
        CDS_Grid g(5, 5);
        Label(&g);
        // The expected text must be worked out before the call, because the same grid is source
        // and destination.
        const std::string expected = Expected(g, c.x1, c.y1, c.x2, c.y2, c.xpos, c.ypos);
        g.OperateGridRegion(CDS_Grid::OP_SET, &g, c.x1, c.y1, c.x2, c.y2, c.xpos, c.ypos);
        EXPECT_EQ(ShowGrid(g), expected) << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2 << " at " << c.xpos
                                         << "," << c.ypos;
    }
}

TEST(DsGridRegions, GridRegionsFromAnotherGridApplyTheCellOperation) {
    CDS_Grid source(2, 2);
    Number(&source);
    CDS_Grid g(3, 3);
    Number(&g);
    // The source is 0 1 / 10 11, laid over the cells 11 12 / 21 22 of the target, which become 11
    // 13 / 31 33.
    g.OperateGridRegion(CDS_Grid::OP_ADD, &source, 0, 0, 1, 1, 1, 1);
    EXPECT_EQ(ShowGrid(g), "3x3: 0 1 2 / 10 11 13 / 20 31 33");
    // The source's right column, 1 and 11, multiplies the target's cells 0 and 10 in column 0,
    // giving 0 and 110.
    g.OperateGridRegion(CDS_Grid::OP_MULTIPLY, &source, 1, 0, 1, 1, 0, 0);
    EXPECT_EQ(ShowGrid(g), "3x3: 0 1 2 / 110 11 13 / 20 31 33");
    // Sources or destinations without cells do nothing.
    CDS_Grid none(0, 0);
    g.OperateGridRegion(CDS_Grid::OP_SET, &none, 0, 0, 5, 5, 0, 0);
    none.OperateGridRegion(CDS_Grid::OP_SET, &g, 0, 0, 5, 5, 0, 0);
    EXPECT_EQ(ShowGrid(g), "3x3: 0 1 2 / 110 11 13 / 20 31 33");
    EXPECT_EQ(ShowGrid(none), "0x0: none");
}

// A grid of one row holding the given values (strings quoted with a leading ').
void Row(CDS_Grid* g, const std::vector<std::string>& cells) {
    // A fatal assertion returns from the function it stands in, so Row must return void, and a
    // failure here leaves Row but not the calling test.
    ASSERT_TRUE(g->Reset(int32_t(cells.size()), 1));
    for (size_t i = 0; i < cells.size(); ++i) {
        // Entries must not be empty: without a leading quote the text goes to std::stod, which
        // throws when it finds no number.
        RValue v = cells[i][0] == '\'' ? Str(cells[i].c_str() + 1) : Real(std::stod(cells[i]));
        g->Set(int32_t(i), 0, &v);
        RValue_Destroy(&v);
    }
}

TEST(DsGridStatistics, RectangleAndDiskStatisticsOfARow) {
    using Stat = void (CDS_Grid::*)(RValue*, int32_t, int32_t, int32_t, int32_t) const;
    using DiskStat = void (CDS_Grid::*)(RValue*, double, double, double) const;
    struct Case {
        const char* name;
        std::vector<std::string> cells;
        Stat rect;
        DiskStat disk;
        const char* expected;
    };
    // Both forms must give the same answer over the whole row. Strings compare as text for max and
    // min. The rectangle sum turns "2" into a number, 1 + 2 + 3 = 6; that case has a null disk
    // form because disk sums pass over strings.
    std::vector<Case> cases = {
        {"sum", {"1", "2", "4.5"}, &CDS_Grid::GetSum, &CDS_Grid::GetDiskSum, "7.5"},
        {"mean", {"1", "2", "6"}, &CDS_Grid::GetMean, &CDS_Grid::GetDiskMean, "3"},
        {"max", {"1", "7", "3"}, &CDS_Grid::GetMax, &CDS_Grid::GetDiskMax, "7"},
        {"min", {"4", "-2", "3"}, &CDS_Grid::GetMin, &CDS_Grid::GetDiskMin, "-2"},
        {"max strings", {"'b", "'c", "'a"}, &CDS_Grid::GetMax, &CDS_Grid::GetDiskMax, "\"c\""},
        {"min strings", {"'b", "'c", "'a"}, &CDS_Grid::GetMin, &CDS_Grid::GetDiskMin, "\"a\""},
        {"sum of digit strings", {"1", "'2", "3"}, &CDS_Grid::GetSum, nullptr, "6"},
    };
    for (const Case& c : cases) {
        CDS_Grid g(0, 0);
        Row(&g, c.cells);
        // The result starts at -99, which none of the cases expects, so a call that writes nothing
        // is caught.
        RValue result = Real(-99);
        (g.*c.rect)(&result, 0, 0, 99, 0);
        EXPECT_EQ(Show(&result), c.expected) << c.name;
        RValue_Destroy(&result);
        if (c.disk == nullptr) continue;
        // The disk is centred on column 1 with radius 1, which takes in columns 0 to 2, the full
        // row of three.
        RValue disk = Real(-99);
        (g.*c.disk)(&disk, 1, 0, 1);
        EXPECT_EQ(Show(&disk), c.expected) << c.name << " (disk)";
        RValue_Destroy(&disk);
    }
}

TEST(DsGridStatistics, EmptyRegionsLeaveMaxAndMinAloneAndGiveZeroSums) {
    CDS_Grid g(3, 3);
    Number(&g);
    RValue result = Real(-99);
    g.GetMax(&result, 5, 5, 9, 9);
    g.GetDiskMin(&result, 1.5, 1.5, 0.1);
    EXPECT_EQ(Show(&result), "-99");
    g.GetMean(&result, 5, 5, 9, 9);
    EXPECT_EQ(Show(&result), "0");
    // The result goes back to -99 so that the zero from the rectangle mean cannot pass for the
    // disk's answer.
    RValue_SetReal(&result, -99);
    g.GetDiskMean(&result, 1.5, 1.5, 0.1);
    EXPECT_EQ(Show(&result), "0");
}

// Text such as "x" holds no number, so the rectangle forms raise a script error. The disk forms
// skip both cells, and the mean is left with a count of zero, which gives 0.
TEST(DsGridStatistics, StringCellsFailRectangleSumsButDiskSumsSkipThem) {
    CDS_Grid g(0, 0);
    Row(&g, {"'x", "'y"});
    RValue result = Real(-99);
    g.GetDiskMean(&result, 0, 0, 5);
    EXPECT_EQ(Show(&result), "0");
    g.GetDiskSum(&result, 0, 0, 5);
    EXPECT_EQ(Show(&result), "0");
    for (auto stat : {&CDS_Grid::GetMean, &CDS_Grid::GetSum}) {
        std::optional<std::string> error = CaptureScriptError([&] { (g.*stat)(&result, 0, 0, 1, 0); });
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->find("expecting a Number (QxGR)"), std::string::npos) << *error;
    }
    RValue_Destroy(&result);
}

TEST(DsGridStatistics, MixedStringsAndNumbersWarnOnceWhileChecksAreOn) {
    using Stat = void (CDS_Grid::*)(RValue*, int32_t, int32_t, int32_t, int32_t) const;
    using DiskStat = void (CDS_Grid::*)(RValue*, double, double, double) const;
    // One of the two pointers is null in each case, and the loop calls the other.
    struct Case {
        Stat rect;
        DiskStat disk;
        const char* warning;
    } cases[] = {
        {&CDS_Grid::GetMax, nullptr, "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n"},
        {nullptr, &CDS_Grid::GetDiskMax, "Warning:: ds_grid_get_max called on grid with mix of strings and numerical values\n"},
        {&CDS_Grid::GetMin, nullptr, "Warning:: ds_grid_get_min called on grid with mix of strings and numerical values\n"},
        {nullptr, &CDS_Grid::GetDiskMin,
         "Warning:: ds_grid_get_disk_min called on grid with mix of strings and numerical values\n"},
    };
    CDS_Grid g(0, 0);
    // The row changes between number and string three times, yet a single warning line is expected
    // per call.
    Row(&g, {"1", "'x", "3", "'y"});
    // DsGrid_ChecksOn is a global that other tests share, so its value is put back at the end. The
    // checks in the loop are non-fatal, so a failed one does not skip that step.
    const int32_t saved = DsGrid_ChecksOn;
    for (const Case& c : cases)
        for (int32_t checks : {1, 0}) {
            DsGrid_ChecksOn = checks;
            RecordingSlot main(g_MainConsole);
            RValue result = Real(0);
            if (c.rect != nullptr) (g.*c.rect)(&result, 0, 0, 3, 0);
            else (g.*c.disk)(&result, 1.5, 0, 2);
            // Max or min of a mixed row may be a string, so the result is released as one.
            RValue_Destroy(&result);
            EXPECT_EQ(main.Text(), checks != 0 ? c.warning : "") << c.warning;
        }
    DsGrid_ChecksOn = saved;
}

// The string sits at (3, 0) and (1, 5). Searching column by column meets (1, 5) first, so X is 1
// and Y is 5; going row by row would answer 3 and 0.
TEST(DsGridSearches, TheFirstMatchInColumnOrderAnswersEverySearch) {
    CDS_Grid g(4, 6);
    Number(&g);
    RValue seven = Str("seven");
    g.Set(3, 0, &seven);
    g.Set(1, 5, &seven);
    // The two forms order their parameters differently: the disk search takes the value before the
    // coordinates. A failed search gives 0 for existence and -1 for a position, since 0 is a valid
    // column or row.
    struct Case {
        void (CDS_Grid::*rect)(RValue*, int32_t, int32_t, int32_t, int32_t, const RValue*) const;
        void (CDS_Grid::*disk)(RValue*, const RValue*, double, double, double) const;
        const char* found;
        const char* missing;
    } cases[] = {
        {&CDS_Grid::ValueExists, &CDS_Grid::ValueDiskExists, "1", "0"},
        {&CDS_Grid::ValueX, &CDS_Grid::ValueDiskX, "1", "-1"},
        {&CDS_Grid::ValueY, &CDS_Grid::ValueDiskY, "5", "-1"},
    };
    RValue absent = Str("eight");
    for (const Case& c : cases) {
        RValue result = Real(-99);
        (g.*c.rect)(&result, 0, 0, 3, 5, &seven);
        EXPECT_EQ(Show(&result), c.found);
        (g.*c.rect)(&result, 0, 0, 3, 5, &absent);
        EXPECT_EQ(Show(&result), c.missing);
        (g.*c.disk)(&result, &seven, 1, 5, 0.5);
        EXPECT_EQ(Show(&result), c.found);
        (g.*c.disk)(&result, &seven, 0, 0, 1);
        // The disk of radius 1 around (0, 0) holds three numbered cells and neither string, so a
        // value that exists elsewhere in the grid still counts as missing.
        EXPECT_EQ(Show(&result), c.missing);
        RValue_Destroy(&result);
    }
    // Numbers match within the data-structure precision.
    RValue near = Real(21.000000001);
    RValue result = Real(0);
    // Cell (1, 2) holds 1 + 10 * 2 = 21, which differs from the sought number by 1e-9.
    g.ValueX(&result, 0, 0, 3, 5, &near);
    EXPECT_EQ(Show(&result), "1");
    RValue_Destroy(&seven);
    RValue_Destroy(&absent);
}

// Takes over a text allocated by the grid or stream: it is copied first and then freed with
// QX_FREE, so the caller must not use the pointer again. Null gives an empty string.
std::string TakeText(char* text) {
    std::string out = text != nullptr ? text : "";
    if (text != nullptr) QX_FREE(text);
    return out;
}

// The hex text of int32 words followed by values.
std::string Hex(const std::vector<int32_t>& words, const std::vector<RValue>& values) {
    Stream s;
    Stream_Init(&s, 0);
    for (int32_t w : words) Stream_WriteInt32(&s, w);
    for (const RValue& v : values) DS_ValueWrite(&s, &v);
    // ToHex returns a separate text that TakeText frees; the stream itself still needs its own
    // release below.
    std::string out = TakeText(Stream_ToHex(&s));
    Stream_Free(&s);
    return out;
}

TEST(DsGridOrder, ShuffleRepeatsAfterTheSameSeedAndKeepsTheCells) {
    CDS_Grid a(5, 4), b(5, 4);
    Label(&a);
    Label(&b);
    const std::string before = ShowGrid(a);
    // Seeding right before each shuffle gives both grids the same run of random numbers; seeding
    // once would leave the second grid with later ones.
    Random_SetSeed(1234);
    a.Shuffle();
    Random_SetSeed(1234);
    b.Shuffle();
    EXPECT_EQ(ShowGrid(a), ShowGrid(b));
    EXPECT_NE(ShowGrid(a), before);
    std::multiset<std::string> cellsBefore, cellsAfter;
    // Grid a is already shuffled, so the original cells come from a newly labelled grid. Multisets
    // ignore the order but would show a lost or doubled cell.
    CDS_Grid fresh(5, 4);
    Label(&fresh);
    for (int32_t i = 0; i < 20; ++i) {
        cellsBefore.insert(Show(&fresh.cells[i]));
        cellsAfter.insert(Show(&a.cells[i]));
    }
    EXPECT_EQ(cellsBefore, cellsAfter);
}

// Column 1 holds each row's starting position, so it shows whether whole rows moved. For 1 3 2
// sorted downwards, the row with 3 comes first and brings its 1 along. A column outside the grid,
// 2 or -1, leaves the order as it was.
TEST(DsGridOrder, SortMovesWholeRowsByOneColumn) {
    struct Case {
        std::vector<std::string> column0;
        int32_t column, direction;
        const char* expected;
    };
    std::vector<Case> cases = {
        {{"1", "3", "2"}, 0, -1, "2x3: 3 1 / 2 2 / 1 0"},
        {{"1", "3", "2"}, 0, 1, "2x3: 1 0 / 2 2 / 3 1"},
        {{"'b", "'a", "'c"}, 0, 1, "2x3: \"a\" 1 / \"b\" 0 / \"c\" 2"},
        {{"1", "3", "2"}, 2, 1, "2x3: 1 0 / 3 1 / 2 2"},
        {{"1", "3", "2"}, -1, 1, "2x3: 1 0 / 3 1 / 2 2"},
    };
    for (const Case& c : cases) {
        CDS_Grid g(2, 3);
        for (int32_t y = 0; y < 3; ++y) {
            const std::string& t = c.column0[y];
            RValue v = t[0] == '\'' ? Str(t.c_str() + 1) : Real(std::stod(t));
            RValue row = Real(y);
            g.Set(0, y, &v);
            g.Set(1, y, &row);
            RValue_Destroy(&v);
        }
        g.Sort(c.column, c.direction);
        EXPECT_EQ(ShowGrid(g), c.expected) << c.column << " " << c.direction;
    }
    // Mixed kinds, undefined cells included, still give a permutation of the rows.
    CDS_Grid g(1, 40);
    for (int32_t y = 0; y < 40; ++y) {
        // The kinds take turns, giving 14 strings, 13 reals and 13 undefined cells. The check asks
        // for the same cells before and after, not for a particular order among kinds.
        RValue v = y % 3 == 0 ? Str(std::to_string(y).c_str()) : y % 3 == 1 ? Real(y) : Undefined();
        g.Set(0, y, &v);
        RValue_Destroy(&v);
    }
    std::multiset<std::string> before, after;
    for (int32_t y = 0; y < 40; ++y) before.insert(Show(&g.cells[y]));
    g.Sort(0, 1);
    for (int32_t y = 0; y < 40; ++y) after.insert(Show(&g.cells[y]));
    EXPECT_EQ(before, after);
}

// The header is the version, the width and the height, followed by the cells with y running
// fastest: "00", "01", "10", "11". In memory the same grid is row by row, so reading has to put
// each cell back at its own index.
TEST(DsGridText, WriteListsCellsColumnByColumnAndReadsBack) {
    CDS_Grid g(2, 2);
    Label(&g);
    std::vector<RValue> order = {Str("00"), Str("01"), Str("10"), Str("11")};
    const std::string text = TakeText(g.Write());
    EXPECT_EQ(text, Hex({603, 2, 2}, order));
    for (RValue& v : order) RValue_Destroy(&v);
    for (int32_t version : {601, 602, 603}) {
        // The version is one int32, eight hex digits, so replacing the first eight characters
        // changes the version and keeps the rest.
        std::string versioned = Hex({version}, {}) + text.substr(8);
        // The receiving grid starts as 7x1, so the size must come from the text.
        CDS_Grid back(7, 1);
        EXPECT_TRUE(back.Read(versioned.c_str(), false)) << version;
        EXPECT_EQ(ShowGrid(back), ShowGrid(g)) << version;
    }
    CDS_Grid empty(0, 3);
    const std::string none = TakeText(empty.Write());
    EXPECT_EQ(none, Hex({603, 0, 3}, {}));
    CDS_Grid back(2, 2);
    EXPECT_TRUE(back.Read(none.c_str(), false));
    EXPECT_EQ(ShowGrid(back), "0x3: none");
}

TEST(DsGridText, HostileTextsFailAndKeepTheGrid) {
    const RValue one = Real(1);
    struct Case {
        const char* name;
        std::string text;
    };
    // Each text breaks off or lies at a different point. 65536 * 65536 is 2^32, which wraps to 0
    // in 32 bits and would make the missing cells look complete. INT32_MAX squared is near 2^62
    // cells, whose size in bytes goes past 64 bits. The 2x2 text with three values fails late,
    // after some cells have already been read.
    std::vector<Case> cases = {
        {"wrong version", Hex({503, 1, 1}, {one})},
        {"version 600", Hex({600, 1, 1}, {one})},
        {"size overflowing int32", Hex({603, 65536, 65536}, {one})},
        {"size overflowing 64-bit bytes", Hex({603, INT32_MAX, INT32_MAX}, {one})},
        {"count beyond the bytes", Hex({603, 100, 100}, {one, one})},
        {"cells missing", Hex({603, 2, 2}, {one, one, one})},
        {"truncated header", Hex({603, 2}, {})},
        {"empty", ""},
        {"not hex", "zz"},
    };
    for (const Case& c : cases) {
        CDS_Grid g(2, 1);
        Label(&g);
        const std::string before = ShowGrid(g);
        EXPECT_FALSE(g.Read(c.text.c_str(), false)) << c.name;
        // An unchanged grid even after a late failure means the old cells may be given up only
        // once the whole text has been accepted.
        EXPECT_EQ(ShowGrid(g), before) << c.name;
    }
    CDS_Grid g(1, 1);
    EXPECT_FALSE(g.Read(nullptr, false));
}

} // namespace

} // namespace ds_grid_test
