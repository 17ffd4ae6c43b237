// The flexbox engine's relayouts beside the same engine with the reuse across calls turned off (the
// straight recomputation), on the same trees in the same run. A tree has three levels under its
// root: wrapping rows that grow, columns of percentage widths, and measured leaves; the fan-out is
// chosen so that the trees hold about 100, 1,000 and 10,000 nodes ("nodes" reports the count).
// Scenarios: 0 a full layout (the area takes one of 97 widths in turn, more than a node remembers,
// so nothing earlier applies), 1 a relayout
// with nothing changed, 2 a relayout after one leaf is marked dirty, 3 a relayout after every leaf
// is marked dirty, as the UI layers do every frame, 4 a relayout after one leaf's width changed
// (the leaf taken in turn): beside scenario 0 without the reuse, what the reuse saves.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "uilayer/flexlayout/FlexLayout.h"
#include "uilayer/flexlayout/FlexLayout_Node.h"

namespace {

YGSize MeasureText(YGNodeConstRef node, float width, YGMeasureMode widthMode, float, YGMeasureMode) {
    const float length = static_cast<float>(reinterpret_cast<uintptr_t>(YGNodeGetContext(node)) % 40 + 10);
    if (widthMode != YGMeasureModeUndefined && width < length) return YGSize{width, 2.0f * 12.0f};
    return YGSize{length, 12.0f};
}

class BenchTree {
public:
    explicit BenchTree(int fanOut) {
        m_root = YGNodeNew();
        YGNodeStyleSetPadding(m_root, YGEdgeAll, 4);
        uintptr_t text = 0;
        for (int r = 0; r < fanOut; ++r) {
            YGNodeRef row = Add(m_root);
            YGNodeStyleSetFlexDirection(row, YGFlexDirectionRow);
            YGNodeStyleSetFlexWrap(row, YGWrapWrap);
            YGNodeStyleSetFlexGrow(row, 1);
            YGNodeStyleSetGap(row, YGGutterAll, 2);
            for (int c = 0; c < fanOut; ++c) {
                YGNodeRef column = Add(row);
                YGNodeStyleSetWidthPercent(column, 100.0f / static_cast<float>(fanOut / 2 + 1));
                YGNodeStyleSetPadding(column, YGEdgeAll, 1);
                for (int l = 0; l < fanOut; ++l) {
                    YGNodeRef leaf = Add(column);
                    YGNodeSetContext(leaf, reinterpret_cast<void*>(++text));
                    YGNodeSetMeasureFunc(leaf, MeasureText);
                    YGNodeStyleSetFlexGrow(leaf, l % 2 == 0 ? 1.0f : 0.0f);
                    m_leaves.push_back(leaf);
                }
            }
        }
    }
    ~BenchTree() {
        for (auto it = m_nodes.rbegin(); it != m_nodes.rend(); ++it) YGNodeFree(*it);
        YGNodeFree(m_root);
    }
    BenchTree(const BenchTree&) = delete;
    BenchTree& operator=(const BenchTree&) = delete;

    YGNodeRef root() const { return m_root; }
    const std::vector<YGNodeRef>& leaves() const { return m_leaves; }
    size_t size() const { return m_nodes.size() + 1; }

private:
    YGNodeRef Add(YGNodeRef owner) {
        YGNodeRef node = YGNodeNew();
        YGNodeInsertChild(owner, node, YGNodeGetChildCount(owner));
        m_nodes.push_back(node);
        return node;
    }

    YGNodeRef m_root;
    std::vector<YGNodeRef> m_nodes;
    std::vector<YGNodeRef> m_leaves;
};

// range(0): fan-out, range(1): scenario, range(2): 1 with the cache, 0 the peer without.
void BM_FlexLayout(benchmark::State& state) {
    flexlayout::SetLayoutCacheEnabled(state.range(2) != 0);
    BenchTree tree(static_cast<int>(state.range(0)));
    const int scenario = static_cast<int>(state.range(1));
    YGNodeCalculateLayout(tree.root(), 800, NAN, YGDirectionLTR);
    float width = 800;
    int step = 0;
    size_t next = 0;
    for (auto _ : state) {
        switch (scenario) {
        case 0:
            step = (step + 1) % 97;
            width = 800.0f + static_cast<float>(step);
            break;
        case 2:
            YGNodeMarkDirty(tree.leaves()[next]);
            next = (next + 1) % tree.leaves().size();
            break;
        case 3:
            for (YGNodeRef leaf : tree.leaves()) YGNodeMarkDirty(leaf);
            break;
        case 4:
            YGNodeStyleSetWidth(tree.leaves()[next], static_cast<float>(step % 2 == 0 ? 20 : 30));
            next = (next + 1) % tree.leaves().size();
            if (next == 0) ++step;
            break;
        default:
            break;
        }
        YGNodeCalculateLayout(tree.root(), width, NAN, YGDirectionLTR);
        benchmark::DoNotOptimize(YGNodeLayoutGetHeight(tree.root()));
    }
    state.counters["nodes"] = static_cast<double>(tree.size());
    flexlayout::SetLayoutCacheEnabled(true);
}

void Arguments(benchmark::internal::Benchmark* b) {
    for (int64_t fanOut : {4, 10, 21})
        for (int64_t scenario = 0; scenario < 5; ++scenario)
            for (int64_t cache : {1, 0}) b->Args({fanOut, scenario, cache});
}
BENCHMARK(BM_FlexLayout)->Apply(Arguments)->Unit(benchmark::kMicrosecond);

} // namespace
