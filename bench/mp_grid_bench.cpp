// The motion-planning grid's route search beside its peer, a textbook breadth-first search
// (std::vector<int32_t> labels made for each search, std::deque as the queue, the route traced back
// into a vector of cell centres), in the same run: corner to corner on a 1000 x 1000 grid with 20 %
// of its cells walled at random (the same cells for both), orthogonal moves only.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "Files/Motion/MotionGrid.h"
#include "Files/Path/Path.h"

namespace {

constexpr int32_t kSide = 1000;
constexpr int32_t kCell = 16;

// 1 for a walled cell, column by column as the grid keeps them; the corners are always open.
const std::vector<uint8_t>& Walls() {
    static const std::vector<uint8_t> walls = [] {
        std::vector<uint8_t> w(size_t(kSide) * kSide);
        uint64_t x = 88172645463325252ull;
        for (uint8_t& cell : w) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            cell = x % 100 < 20 ? 1 : 0;
        }
        w.front() = 0;
        w.back() = 0;
        return w;
    }();
    return walls;
}

constexpr float kFrom = kCell / 2.0f, kTo = kSide * kCell - kCell / 2.0f;

void BM_MPGrid_FindPath(benchmark::State& state) {
    const int32_t grid = MPGrid_Create(0, 0, kSide, kSide, kCell, kCell);
    CGrid* g = MPGrid_Get(grid);
    const std::vector<uint8_t>& walls = Walls();
    for (size_t c = 0; c < walls.size(); ++c) g->m_pCells[c] = walls[c] ? MPGRID_FORBIDDEN : MPGRID_FREE;
    CPath path;
    int64_t points = 0;
    for (auto _ : state) {
        if (!MPGrid_FindPath(grid, &path, kFrom, kFrom, kTo, kTo, false)) state.SkipWithError("no route");
        points += path.GetNumber();
    }
    state.counters["points"] = double(points) / double(state.iterations());
    MPGrid_FreeAll();
}
BENCHMARK(BM_MPGrid_FindPath)->Unit(benchmark::kMillisecond);

// The peer: labels from 0 at the start, -1 unvisited.
bool TextbookRoute(const std::vector<uint8_t>& walls, int32_t start, int32_t goal,
                   std::vector<std::pair<float, float>>* route) {
    std::vector<int32_t> label(walls.size(), -1);
    std::deque<int32_t> queue;
    label[size_t(start)] = 0;
    queue.push_back(start);
    while (!queue.empty()) {
        const int32_t c = queue.front();
        queue.pop_front();
        if (c == goal) break;
        const int32_t i = c / kSide, j = c % kSide;
        const int32_t next[4][3] = {
            {i - 1, j, c - kSide}, {i + 1, j, c + kSide}, {i, j - 1, c - 1}, {i, j + 1, c + 1}};
        for (const auto& n : next) {
            if (n[0] < 0 || n[0] >= kSide || n[1] < 0 || n[1] >= kSide) continue;
            if (walls[size_t(n[2])] || label[size_t(n[2])] >= 0) continue;
            label[size_t(n[2])] = label[size_t(c)] + 1;
            queue.push_back(n[2]);
        }
    }
    if (label[size_t(goal)] < 0) return false;
    route->clear();
    for (int32_t c = goal; c != start;) {
        const int32_t i = c / kSide, j = c % kSide;
        route->emplace_back(float(i * kCell + kCell / 2), float(j * kCell + kCell / 2));
        const int32_t want = label[size_t(c)] - 1;
        if (i > 0 && label[size_t(c - kSide)] == want)
            c -= kSide;
        else if (i < kSide - 1 && label[size_t(c + kSide)] == want)
            c += kSide;
        else if (j > 0 && label[size_t(c - 1)] == want)
            c -= 1;
        else
            c += 1;
    }
    return true;
}

void BM_TextbookBFS_Route(benchmark::State& state) {
    const std::vector<uint8_t>& walls = Walls();
    std::vector<std::pair<float, float>> route;
    int64_t points = 0;
    for (auto _ : state) {
        if (!TextbookRoute(walls, 0, kSide * kSide - 1, &route)) state.SkipWithError("no route");
        points += int64_t(route.size()) + 1;
    }
    state.counters["points"] = double(points) / double(state.iterations());
}
BENCHMARK(BM_TextbookBFS_Route)->Unit(benchmark::kMillisecond);

} // namespace
