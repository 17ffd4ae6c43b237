// The route search: a breadth-first wavefront from the start cell, labels growing by one per move,
// then a walk back from the goal along falling labels.
#include <cmath>
#include <vector>

#include "Files/Motion/MotionGrid.h"
#include "Files/Motion/MotionGrid_Internal.h"
#include "Files/Motion/MotionQueue.h"
#include "Files/Path/Path.h"

namespace {

// Given to the points of a route, the two ends included.
constexpr float kRouteSpeed = 100.0f;

// The cell of coordinate v (a whole number after truncation): trunc((v - origin) / size), -1 when
// outside 0 .. count - 1 or not finite.
int32_t CellOf(double v, int32_t origin, int32_t size, int32_t count) {
    // Passing v as both ends makes a span of one cell, so first is the answer. With origin 0 and
    // size 32, 70.9 truncates to 70 and lands in cell 2.
    int32_t first, last;
    return MotionGrid_Span(v, v, origin, size, count, &first, &last) ? first : -1;
}

} // namespace

// Search labels are positive, so the test resets them and keeps forbidden cells. This holds only
// while MPGRID_FORBIDDEN is not a positive number.
void CGrid::ClearLabels() {
    for (int32_t c = 0; c < m_cellCount; ++c)
        if (m_pCells[c] > 0) m_pCells[c] = MPGRID_FREE;
}

bool CGrid::FindPath(CPath* path, double xs, double ys, double xg, double yg, bool diagonals) {
    const int32_t i0 = CellOf(xs, m_left, m_cellWidth, m_hcells),
                  j0 = CellOf(ys, m_top, m_cellHeight, m_vcells);
    const int32_t i1 = CellOf(xg, m_left, m_cellWidth, m_hcells),
                  j1 = CellOf(yg, m_top, m_cellHeight, m_vcells);
    // These early returns come before the path or a cell is touched, so a failed call leaves the
    // path as it was.
    if (i0 < 0 || j0 < 0 || i1 < 0 || j1 < 0) return false;
    if (Cell(i0, j0) == MPGRID_FORBIDDEN || Cell(i1, j1) == MPGRID_FORBIDDEN) return false;

    // Cells are numbered column by column: left and right are v apart, up and down are 1 apart.
    // With 10 rows, cell (3, 2) is 32, its left neighbour 22 and the one below it 33.
    const int32_t v = m_vcells, lastColumn = (m_hcells - 1) * v;
    const int32_t start = i0 * v + j0, goal = i1 * v + j1;
    int32_t* cells = m_pCells;
    MotionQueue& queue = Motion_SearchQueue();
    // A search that stopped at its goal leaves entries in the shared queue, so it is emptied
    // first.
    queue.Clear();
    // The start gets 1 because 0 marks a cell that is free and not yet reached.
    cells[start] = 1;
    queue.Push(start);
    bool found = false;
    while (!queue.Empty()) {
        // First in, first out: cells leave the queue in order of label, so the goal is reached by
        // the fewest moves this search allows.
        const int32_t c = queue.Pop();
        if (c == goal) {
            found = true;
            break;
        }
        // The row tests matter because c - 1 at the top of a column is the bottom cell of the
        // column before it.
        const int32_t j = c % v, next = cells[c] + 1;
        const bool left = c >= v && cells[c - v] == 0;
        const bool right = c < lastColumn && cells[c + v] == 0;
        const bool up = j > 0 && cells[c - 1] == 0;
        const bool down = j < v - 1 && cells[c + 1] == 0;
        bool leftDown = false, leftUp = false, rightDown = false, rightUp = false;
        if (diagonals) {
            // A diagonal move needs both cells beside it to be free and still unlabelled, so the
            // route does not cut the corner of a forbidden cell.
            leftDown = left && down && cells[c - v + 1] == 0;
            leftUp = left && up && cells[c - v - 1] == 0;
            rightDown = right && down && cells[c + v + 1] == 0;
            rightUp = right && up && cells[c + v - 1] == 0;
        }
        // Labelling at the push, not at the pop, puts a cell into the queue at most once per
        // search.
        const auto open = [&](bool is, int32_t n) {
            if (!is) return;
            cells[n] = next;
            queue.Push(n);
        };
        open(left, c - v);
        open(right, c + v);
        open(up, c - 1);
        open(down, c + 1);
        open(leftDown, c - v + 1);
        open(leftUp, c - v - 1);
        open(rightDown, c + v + 1);
        open(rightUp, c + v - 1);
    }
    // The route is read from the labels, so this must run before ClearLabels.
    if (found)
        TraceRoute(path, start, goal, std::trunc(xs), std::trunc(ys), std::trunc(xg), std::trunc(yg),
                   diagonals);
    // Needed after a failed search too: leftover labels would look like blocked cells to the next
    // one.
    ClearLabels();
    return found;
}

void CGrid::TraceRoute(CPath* path, int32_t start, int32_t goal, double xs, double ys, double xg, double yg,
                       bool diagonals) const {
    // Gathered from the goal back, then handed to the path start first in one change.
    std::vector<PathPoint> back;
    // The route ends at the truncated goal itself, not at its cell's centre.
    back.push_back(PathPoint{float(xg), float(yg), kRouteSpeed});
    const int32_t v = m_vcells, lastColumn = (m_hcells - 1) * v;
    const float w = float(m_cellWidth), h = float(m_cellHeight);
    int32_t c = goal;
    while (c != start) {
        const int32_t j = c % v, want = m_pCells[c] - 1;
        const bool hasLeft = c >= v, hasRight = c<lastColumn, hasUp = j> 0, hasDown = j < v - 1;
        const auto is = [&](bool inside, int32_t n) { return inside && m_pCells[n] == want; };
        const auto passable = [&](bool inside, int32_t n) {
            return inside && m_pCells[n] != MPGRID_FORBIDDEN;
        };
        int32_t previous = -1;
        // Straight neighbours are tried first, so a diagonal step is taken only when no straight
        // one carries the wanted label.
        if (is(hasLeft, c - v))
            previous = c - v;
        else if (is(hasRight, c + v))
            previous = c + v;
        else if (is(hasUp, c - 1))
            previous = c - 1;
        else if (is(hasDown, c + 1))
            previous = c + 1;
        else if (diagonals) {
            // Here the cells beside a diagonal may carry a label, as the wave has usually passed
            // over them by now; they just must not be forbidden.
            const bool left = passable(hasLeft, c - v), right = passable(hasRight, c + v);
            const bool up = passable(hasUp, c - 1), down = passable(hasDown, c + 1);
            if (left && down && is(true, c - v + 1))
                previous = c - v + 1;
            else if (right && down && is(true, c + v + 1))
                previous = c + v + 1;
            else if (left && up && is(true, c - v - 1))
                previous = c - v - 1;
            else if (right && up && is(true, c + v - 1))
                previous = c + v - 1;
        }
        // Every labelled cell but the start has a neighbour one label lower; the guard only keeps a
        // broken grid from looping.
        if (previous < 0) break;
        c = previous;
        if (c == start) break;
        const int32_t i = c / v, row = c % v;
        // A cell's centre: with left 0 and width 32, column 2 gives 0 + 64 + 16 = 80.
        back.push_back(PathPoint{float(m_left) + float(i) * w + w / 2.0f,
                                 float(m_top) + float(row) * h + h / 2.0f, kRouteSpeed});
    }
    // When start and goal share a cell the loop never runs, and the route is just these two end
    // points.
    back.push_back(PathPoint{float(xs), float(ys), kRouteSpeed});
    path->Clear();
    path->SetKind(0);
    path->SetClosed(false);
    path->SetPoints(back.data(), int32_t(back.size()));
    // The points went in goal first; this makes the path run from start to goal.
    path->Reverse();
}
