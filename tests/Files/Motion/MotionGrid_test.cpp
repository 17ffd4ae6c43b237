// The grids' cells, rectangles and table, and the route search: its failures, its routes with and
// without diagonals, its labels put back, and a queue that grows in the middle of a search.
#include "Files/Motion/MotionGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Files/Motion/MotionQueue.h"
#include "Files/Path/Path.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class GridTest : public ::testing::Test {
protected:
    void TearDown() override { MPGrid_FreeAll(); }

    // The forbidden cells of a grid as text, row by row: '#' forbidden, '.' free, anything else the
    // value itself.
    static std::string Picture(int32_t grid) {
        const CGrid* g = MPGrid_Get(grid);
        std::string s;
        for (int32_t j = 0; j < g->m_vcells; ++j) {
            for (int32_t i = 0; i < g->m_hcells; ++i) {
                const int32_t v = g->Cell(i, j);
                s += v == MPGRID_FORBIDDEN ? "#" : (v == MPGRID_FREE ? "." : std::to_string(v));
            }
            s += "\n";
        }
        return s;
    }
    static std::vector<PathPoint> Points(const CPath& path) {
        std::vector<PathPoint> points;
        for (int32_t i = 0; i < path.GetNumber(); ++i) points.push_back(path.GetPoint(i));
        return points;
    }
    static void ExpectPoints(const CPath& path, const std::vector<std::pair<float, float>>& want) {
        const std::vector<PathPoint> got = Points(path);
        ASSERT_EQ(got.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(got[k].x, want[k].first) << "point " << k;
            EXPECT_EQ(got[k].y, want[k].second) << "point " << k;
            EXPECT_EQ(got[k].speed, 100.0f) << "point " << k;
        }
    }
    static bool OnlyFreeOrForbidden(int32_t grid) {
        const CGrid* g = MPGrid_Get(grid);
        for (int32_t c = 0; c < g->m_cellCount; ++c)
            if (g->m_pCells[c] != MPGRID_FREE && g->m_pCells[c] != MPGRID_FORBIDDEN) return false;
        return true;
    }
};

TEST_F(GridTest, RectanglesTruncateTowardZeroAndAreCutToTheGrid) {
    struct Case {
        double x1, y1, x2, y2;
        const char* picture; // a 4 x 2 grid of 32 x 32 cells at (0, 0)
    } cases[] = {
        {-10, -10, -1, -1, "#...\n....\n"},   // -10 / 32 and -1 / 32 both truncate to 0
        {-40, -40, -33, -33, "....\n....\n"}, // wholly before the grid
        {40, 70, 0, 0, "##..\n##..\n"},       // corners in either order
        {31.9, 0, 32, 0, "##..\n....\n"},
        {100, 10, 10000, 10, "...#\n....\n"},
        {128, 0, 200, 60, "....\n....\n"}, // wholly after the grid
        {-1e300, -1e300, 1e300, 1e300, "####\n####\n"},
        {kNaN, 0, 40, 40, "....\n....\n"},
        {0, 0, kInf, 40, "....\n....\n"},
        {0, -kInf, 40, 40, "....\n....\n"},
    };
    for (const Case& c : cases) {
        const int32_t grid = MPGrid_Create(0, 0, 4, 2, 32, 32);
        MPGrid_AddRectangle(grid, c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(Picture(grid), c.picture) << c.x1 << ", " << c.y1 << ", " << c.x2 << ", " << c.y2;
        MPGrid_ClearRectangle(grid, c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(Picture(grid), "....\n....\n");
        MPGrid_Destroy(grid);
    }
}

TEST_F(GridTest, AnOffsetGridCountsFromItsOwnCorner) {
    const int32_t grid = MPGrid_Create(100, 50, 3, 3, 10, 20);
    MPGrid_AddRectangle(grid, 115, 75, 115, 75);
    EXPECT_EQ(Picture(grid), "...\n.#.\n...\n");
    MPGrid_ClearAll(grid);
    EXPECT_EQ(Picture(grid), "...\n...\n...\n");
}

TEST_F(GridTest, BadGridsAndCellsAreIgnoredAndReadAsForbidden) {
    const int32_t grid = MPGrid_Create(0, 0, 2, 2, 8, 8);
    struct Case {
        int32_t grid, i, j;
    } bad[] = {{grid, -1, 0}, {grid, 2, 0}, {grid, 0, -1}, {grid, 0, 2}, {-1, 0, 0}, {grid + 1, 0, 0}};
    for (const Case& c : bad) {
        MPGrid_AddCell(c.grid, c.i, c.j);
        MPGrid_ClearCell(c.grid, c.i, c.j);
        EXPECT_EQ(MPGrid_GetCell(c.grid, c.i, c.j), -1) << c.grid << ": " << c.i << ", " << c.j;
    }
    EXPECT_EQ(Picture(grid), "..\n..\n");
    MPGrid_AddCell(grid, 1, 0);
    EXPECT_EQ(MPGrid_GetCell(grid, 1, 0), -1);
    EXPECT_EQ(MPGrid_GetCell(grid, 0, 1), 0);
    MPGrid_ClearCell(grid, 1, 0);
    EXPECT_EQ(MPGrid_GetCell(grid, 1, 0), 0);
    // An emptied slot is a bad grid too, for every worker.
    MPGrid_Destroy(grid);
    MPGrid_AddRectangle(grid, 0, 0, 10, 10);
    MPGrid_ClearAll(grid);
    MPGrid_Draw(grid);
    CPath path;
    EXPECT_FALSE(MPGrid_FindPath(grid, &path, 1, 1, 2, 2, false));
    EXPECT_EQ(MPGrid_GetCell(grid, 0, 0), -1);
}

TEST_F(GridTest, TheTableFillsTheLowestEmptySlotAndCountsWhatItHolds) {
    int32_t last = 7, slots = 7;
    EXPECT_EQ(MPGrid_CountSlots(&last, &slots), 0);
    EXPECT_EQ(last, -1);
    EXPECT_EQ(slots, 0);
    EXPECT_EQ(MPGrid_Create(0, 0, 1, 1, 1, 1), 0);
    EXPECT_EQ(MPGrid_Create(0, 0, 1, 1, 1, 1), 1);
    EXPECT_EQ(MPGrid_Create(0, 0, 1, 1, 1, 1), 2);
    MPGrid_Destroy(0);
    MPGrid_Destroy(2);
    EXPECT_EQ(MPGrid_CountSlots(&last, &slots), 1);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(slots, 3);
    EXPECT_EQ(MPGrid_Create(0, 0, 1, 1, 1, 1), 0);
    EXPECT_EQ(MPGrid_Create(0, 0, 1, 1, 1, 1), 2);
    EXPECT_EQ(MPGrid_Create(0, 0, 1, 1, 1, 1), 3);
    MPGrid_FreeAll();
    EXPECT_EQ(MPGrid_CountSlots(&last, &slots), 0);
    EXPECT_EQ(slots, 0);
}

TEST_F(GridTest, SizesBelowOneOrPastTheCapAreRefusedAndTheLargestAllowedIsNot) {
    struct Case {
        int32_t h, v, w, hh;
        bool valid;
    } cases[] = {
        {1, 1, 1, 1, true},
        {0, 5, 1, 1, false},
        {5, -1, 1, 1, false},
        {5, 5, 0, 1, false},
        {5, 5, 1, 0, false},
        {1 << 14, 1 << 14, 1, 1, true},        // exactly 2^28 cells
        {(1 << 14) + 1, 1 << 14, 1, 1, false}, // one column more
        {65536, 65536, 1, 1, false},           // 2^32 cells would wrap an int32 count to 0
        {INT32_MAX, INT32_MAX, 1, 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MPGrid_ValidSize(c.h, c.v, c.w, c.hh), c.valid) << c.h << " x " << c.v;
}

// ---- Route search ----

TEST_F(GridTest, ARouteThatCannotStartOrEndFailsAndLeavesThePathAlone) {
    const int32_t grid = MPGrid_Create(0, 0, 3, 3, 32, 32);
    MPGrid_AddCell(grid, 1, 1);
    struct Case {
        double xs, ys, xg, yg;
    } cases[] = {
        {48, 48, 80, 80},   // start in the forbidden cell
        {16, 16, 40, 40},   // goal in the forbidden cell
        {-40, 16, 80, 80},  // start before the grid
        {16, 16, 96, 16},   // goal just past it
        {16, 16, 16, 1e12}, // goal far beyond it
        {kNaN, 16, 80, 80}, {16, 16, 80, kInf}, {16, -kInf, 80, 80},
    };
    for (const Case& c : cases) {
        for (bool diagonals : {false, true}) {
            CPath path;
            path.AddPoint(5, 6, 50);
            EXPECT_FALSE(MPGrid_FindPath(grid, &path, c.xs, c.ys, c.xg, c.yg, diagonals))
                << c.xs << ", " << c.ys << " to " << c.xg << ", " << c.yg;
            ASSERT_EQ(path.GetNumber(), 1);
            EXPECT_EQ(path.GetPoint(0).speed, 50.0f);
        }
    }
    EXPECT_TRUE(OnlyFreeOrForbidden(grid));
}

TEST_F(GridTest, StartAndGoalInOneCellGiveTheTwoPoints) {
    const int32_t grid = MPGrid_Create(0, 0, 3, 3, 32, 32);
    CPath path;
    path.SetKind(1);
    ASSERT_TRUE(MPGrid_FindPath(grid, &path, 33, 34, 60, 50, false));
    ExpectPoints(path, {{33, 34}, {60, 50}});
    EXPECT_EQ(path.GetKind(), 0);
    EXPECT_FALSE(path.GetClosed());
}

TEST_F(GridTest, RoutesOnAnEmptyGridPreferTheLeftNeighbourWhenTracedAndCutCornersWithDiagonals) {
    const int32_t grid = MPGrid_Create(0, 0, 3, 3, 32, 32);
    CPath path;
    ASSERT_TRUE(MPGrid_FindPath(grid, &path, 5, 6, 70, 90, false));
    ExpectPoints(path, {{5, 6}, {16, 48}, {16, 80}, {48, 80}, {70, 90}});
    EXPECT_EQ(path.GetKind(), 0);
    EXPECT_FALSE(path.GetClosed());
    EXPECT_TRUE(OnlyFreeOrForbidden(grid));
    ASSERT_TRUE(MPGrid_FindPath(grid, &path, 5, 6, 70, 90, true));
    ExpectPoints(path, {{5, 6}, {48, 48}, {70, 90}});
    EXPECT_TRUE(OnlyFreeOrForbidden(grid));
}

TEST_F(GridTest, CoordinatesAreWholeNumbersAndCellCentresHalfACell) {
    const int32_t grid = MPGrid_Create(-10, 0, 3, 1, 5, 5);
    CPath path;
    ASSERT_TRUE(MPGrid_FindPath(grid, &path, -9.75, 1.5, 4.9, 2.2, false));
    ExpectPoints(path, {{-9, 1}, {-2.5f, 2.5f}, {4, 2}});
}

TEST_F(GridTest, ARouteGoesRoundWallsAndNeverThroughTouchingCorners) {
    // Two forbidden cells that touch at a corner close the way between the other two cells.
    const int32_t corner = MPGrid_Create(0, 0, 2, 2, 10, 10);
    MPGrid_AddCell(corner, 1, 0);
    MPGrid_AddCell(corner, 0, 1);
    for (bool diagonals : {false, true}) {
        CPath path;
        EXPECT_FALSE(MPGrid_FindPath(corner, &path, 5, 5, 15, 15, diagonals)) << diagonals;
        EXPECT_FALSE(MPGrid_FindPath(corner, &path, 15, 15, 5, 5, diagonals)) << diagonals;
        EXPECT_EQ(path.GetNumber(), 0);
        EXPECT_TRUE(OnlyFreeOrForbidden(corner));
    }
    // A wall with one gap at the bottom: the route goes down, through and up again. Diagonal moves
    // do not cut past the wall's end either.
    const int32_t wall = MPGrid_Create(0, 0, 3, 3, 10, 10);
    MPGrid_AddRectangle(wall, 10, 0, 10, 10);
    for (bool diagonals : {false, true}) {
        CPath path;
        ASSERT_TRUE(MPGrid_FindPath(wall, &path, 5, 5, 25, 5, diagonals)) << diagonals;
        const std::vector<PathPoint> points = Points(path);
        bool through = false;
        for (const PathPoint& p : points) {
            EXPECT_FALSE(p.x == 15 && p.y < 20) << "the route crosses the wall at " << p.x << ", " << p.y;
            through = through || (p.x == 15 && p.y == 25);
        }
        EXPECT_TRUE(through) << diagonals;
        EXPECT_TRUE(OnlyFreeOrForbidden(wall));
    }
}

TEST_F(GridTest, AnEnclosedGoalIsNotFoundAndTheLabelsAreClearedAll) {
    const int32_t grid = MPGrid_Create(0, 0, 5, 5, 1, 1);
    MPGrid_AddRectangle(grid, 2, 0, 2, 4);
    CPath path;
    EXPECT_FALSE(MPGrid_FindPath(grid, &path, 0, 0, 4, 4, true));
    EXPECT_EQ(Picture(grid), "..#..\n..#..\n..#..\n..#..\n..#..\n");
}

TEST_F(GridTest, ASearchWhoseQueuePassesItsFirstSizeStillFindsTheRoute) {
    // From the centre of an empty 1,100 x 1,100 grid the wavefront holds far more than 4,096 cells,
    // so the queue grows while entries wrap round its end.
    const int32_t grid = MPGrid_Create(0, 0, 1100, 1100, 1, 1);
    CPath path;
    ASSERT_TRUE(MPGrid_FindPath(grid, &path, 550, 550, 0, 0, true));
    EXPECT_GT(Motion_SearchQueue().Capacity(), MotionQueue::kFirstCapacity);
    // 550 diagonal moves: the start, 549 cell centres on the diagonal and the goal.
    ASSERT_EQ(path.GetNumber(), 551);
    for (int32_t k = 1; k < 550; ++k) {
        const PathPoint p = path.GetPoint(k);
        EXPECT_EQ(p.x, 550.5f - float(k));
        EXPECT_EQ(p.y, p.x);
        if (HasFailure()) break;
    }
    EXPECT_TRUE(OnlyFreeOrForbidden(grid));
}

// ---- The queue ----

TEST(MotionQueueTest, GrowingKeepsTheOrderOfEntriesThatWrappedRoundTheEnd) {
    MotionQueue queue;
    // Move the head away from the front so that the full buffer wraps.
    for (int32_t i = 0; i < 1000; ++i) queue.Push(-1);
    for (int32_t i = 0; i < 1000; ++i) EXPECT_EQ(queue.Pop(), -1);
    for (int32_t i = 0; i < MotionQueue::kFirstCapacity; ++i) queue.Push(i);
    EXPECT_EQ(queue.Capacity(), MotionQueue::kFirstCapacity);
    queue.Push(MotionQueue::kFirstCapacity);
    EXPECT_EQ(queue.Capacity(), 2 * MotionQueue::kFirstCapacity);
    ASSERT_EQ(queue.Count(), MotionQueue::kFirstCapacity + 1);
    for (int32_t i = 0; i <= MotionQueue::kFirstCapacity; ++i) {
        ASSERT_EQ(queue.Pop(), i);
    }
    EXPECT_TRUE(queue.Empty());
}

} // namespace
