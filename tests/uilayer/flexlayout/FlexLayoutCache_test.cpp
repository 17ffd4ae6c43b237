// Relayouts that reuse what did not change: measure calls counted per leaf, and random trees laid
// out with the reuse on and off, which must give the same rectangles.
#include "uilayer/flexlayout/FlexLayout.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "support/FlexLayoutTrees.h"
#include "uilayer/flexlayout/FlexLayout_Node.h"

namespace flexlayoutcache_test {

using namespace flextrees;

// Turns the reuse across calls off for one scope and puts it back on, whatever the test's order.
class CacheOff {
public:
    CacheOff() { flexlayout::SetLayoutCacheEnabled(false); }
    ~CacheOff() { flexlayout::SetLayoutCacheEnabled(true); }
    CacheOff(const CacheOff&) = delete;
    CacheOff& operator=(const CacheOff&) = delete;
};

// Ten rows of ten measured leaves in a column; leaf i answers 10 + i % 7 wide.
class HundredLeaves : public testing::Test {
protected:
    HundredLeaves() : m_contents(100) {
        std::vector<NodeSpec> rows;
        for (int row = 0; row < 10; ++row) {
            std::vector<NodeSpec> leaves;
            for (int i = 0; i < 10; ++i) {
                Content& content = m_contents[static_cast<size_t>(row * 10 + i)];
                content.answer = YGSize{static_cast<float>(10 + (row * 10 + i) % 7), 8.0f};
                leaves.push_back(Node({Measured(&content), Grow(i % 2 == 0 ? 1.0f : 0.0f)}));
            }
            rows.push_back(Node({Row(), Wrap(YGWrapWrap), Padding(YGEdgeAll, 2)}, std::move(leaves)));
        }
        m_tree = std::make_unique<Tree>(Node({AlignItems(YGAlignCenter)}, std::move(rows)));
    }

    void Layout() { YGNodeCalculateLayout(m_tree->root(), 120, NAN, YGDirectionLTR); }
    void ClearCalls() {
        for (Content& content : m_contents) content.calls.clear();
    }
    YGNodeRef Leaf(int index) {
        return YGNodeGetChild(YGNodeGetChild(m_tree->root(), index / 10), index % 10);
    }

    std::vector<Content> m_contents;
    std::unique_ptr<Tree> m_tree;
};

TEST_F(HundredLeaves, UnchangedRelayoutMeasuresNothing) {
    Layout();
    const std::vector<Rect> first = m_tree->Rects();
    ClearCalls();
    Layout();
    for (const Content& content : m_contents) EXPECT_TRUE(content.calls.empty());
    EXPECT_EQ(m_tree->Rects(), first);
}

TEST_F(HundredLeaves, OnlyTheDirtyLeafIsMeasuredAgain) {
    Layout();
    const std::vector<Rect> first = m_tree->Rects();
    ClearCalls();
    YGNodeMarkDirty(Leaf(37));
    Layout();
    for (size_t i = 0; i < m_contents.size(); ++i)
        EXPECT_EQ(m_contents[i].calls.empty(), i != 37) << "leaf " << i;
    EXPECT_EQ(m_tree->Rects(), first);
}

// A leaf that grows changes the room of its own row's leaves, which are measured again; the other
// rows keep their results.
TEST_F(HundredLeaves, AGrownLeafLeavesTheOtherRowsAlone) {
    Layout();
    ClearCalls();
    m_contents[37].answer = YGSize{30.0f, 8.0f};
    YGNodeMarkDirty(Leaf(37));
    Layout();
    EXPECT_FALSE(m_contents[37].calls.empty());
    for (size_t i = 0; i < m_contents.size(); ++i) {
        if (i / 10 != 3) {
            EXPECT_TRUE(m_contents[i].calls.empty()) << "leaf " << i;
        }
    }
    const std::vector<Rect> cached = m_tree->Rects();
    CacheOff off;
    Layout();
    EXPECT_EQ(m_tree->Rects(), cached);
}

TEST_F(HundredLeaves, WithTheCacheOffEveryLayoutMeasuresAgain) {
    CacheOff off;
    Layout();
    ClearCalls();
    Layout();
    for (const Content& content : m_contents) EXPECT_FALSE(content.calls.empty());
}

TEST_F(HundredLeaves, ANewAreaIsLaidOutAgain) {
    Layout();
    YGNodeCalculateLayout(m_tree->root(), 60, NAN, YGDirectionLTR);
    const std::vector<Rect> narrow = m_tree->Rects();
    EXPECT_EQ(YGNodeLayoutGetWidth(m_tree->root()), 60.0f);
    CacheOff off;
    YGNodeCalculateLayout(m_tree->root(), 60, NAN, YGDirectionLTR);
    EXPECT_EQ(m_tree->Rects(), narrow);
}

// A subtree that keeps its size but moves by half a pixel is not laid out again, yet its whole-pixel
// edges follow the new place.
TEST(FlexLayoutCache, AMovedSubtreeIsRoundedAgain) {
    Tree tree(Node({Row()}, {Node({Width(49), Row()}, {Node({Grow(1)}), Node({Grow(1)})})}));
    const YGNodeRef half = tree.nodes()[2];
    const float paddings[] = {0.5f, 0.0f, 0.5f};
    YGNodeCalculateLayout(tree.root(), 100, 10, YGDirectionLTR);
    for (float padding : paddings) {
        YGNodeStyleSetPadding(tree.root(), YGEdgeLeft, padding);
        YGNodeCalculateLayout(tree.root(), 100, 10, YGDirectionLTR);
        const std::vector<Rect> cached = tree.Rects();
        {
            CacheOff off;
            YGNodeCalculateLayout(tree.root(), 100, 10, YGDirectionLTR);
        }
        EXPECT_EQ(tree.Rects(), cached) << padding;
    }
    // At 0.5 the halves of 24.5 span 1 to 25 and 25 to 50 once rounded.
    EXPECT_EQ(RectOf(half), (Rect{0, 0, 24, 10}));
}

// A layout started at a child places it as a root; the next layout of the whole tree puts it back.
TEST(FlexLayoutCache, ALayoutBelowTheRootIsUndoneByTheNextWholeLayout) {
    // The root's margin and padding cancel out: the child is at the same absolute place either way.
    Tree tree(Node({Margin(YGEdgeLeft, -2), Padding(YGEdgeLeft, 2)}, {Box(10, 10, {Margin(YGEdgeLeft, 1)})}));
    const YGNodeRef child = tree.nodes()[1];
    YGNodeCalculateLayout(tree.root(), 100, 100, YGDirectionLTR);
    EXPECT_EQ(RectOf(child), (Rect{3, 0, 10, 10}));
    YGNodeCalculateLayout(child, 100, 100, YGDirectionLTR);
    EXPECT_EQ(RectOf(child), (Rect{1, 0, 10, 10}));
    YGNodeCalculateLayout(tree.root(), 100, 100, YGDirectionLTR);
    EXPECT_EQ(RectOf(child), (Rect{3, 0, 10, 10}));
}

// A random tree of up to 24 nodes with styles drawn from most of the engine's features.
class RandomTree {
public:
    explicit RandomTree(uint32_t seed) : m_random(seed) {
        m_root = YGNodeNew();
        m_nodes.push_back(m_root);
        Style(m_root);
        const int count = Pick(4, 24);
        for (int i = 1; i < count; ++i) {
            YGNodeRef owner = m_nodes[static_cast<size_t>(Pick(0, static_cast<int>(m_nodes.size()) - 1))];
            if (YGNodeHasMeasureFunc(owner)) continue;
            YGNodeRef node = YGNodeNew();
            Style(node);
            YGNodeInsertChild(owner, node, YGNodeGetChildCount(owner));
            m_nodes.push_back(node);
        }
        // Some childless nodes become measured leaves.
        m_contents.reserve(m_nodes.size());
        for (YGNodeRef node : m_nodes) {
            if (node == m_root || YGNodeGetChildCount(node) > 0 || Pick(0, 2) != 0) continue;
            m_contents.push_back(
                Content{YGSize{static_cast<float>(Pick(0, 80)), static_cast<float>(Pick(0, 40))}, {}});
            Measured (&m_contents.back())(node);
            m_measured.push_back(node);
        }
    }
    ~RandomTree() { FreeSubtree(m_root); }
    RandomTree(const RandomTree&) = delete;
    RandomTree& operator=(const RandomTree&) = delete;

    YGNodeRef root() const { return m_root; }
    std::vector<Rect> Rects() const {
        std::vector<Rect> rects;
        for (YGNodeRef node : m_nodes) rects.push_back(RectOf(node));
        return rects;
    }
    // One style change on one node, as the UI does between frames.
    void Change() { Style(m_nodes[static_cast<size_t>(Pick(0, static_cast<int>(m_nodes.size()) - 1))]); }
    // One measured leaf answers one of a few sizes (often the one it had, or one it had before) and
    // is marked dirty, as a label whose text is set is.
    void ChangeContent() {
        if (m_measured.empty()) return;
        const size_t leaf = static_cast<size_t>(Pick(0, static_cast<int>(m_measured.size()) - 1));
        m_contents[leaf].answer =
            YGSize{static_cast<float>(5 + 20 * Pick(0, 2)), static_cast<float>(5 + 10 * Pick(0, 1))};
        YGNodeMarkDirty(m_measured[leaf]);
    }

private:
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }

    void Style(YGNodeRef n) {
        switch (Pick(0, 16)) {
        case 0:
            YGNodeStyleSetFlexDirection(n, static_cast<YGFlexDirection>(Pick(0, 3)));
            break;
        case 1:
            YGNodeStyleSetFlexWrap(n, static_cast<YGWrap>(Pick(0, 2)));
            break;
        case 2:
            YGNodeStyleSetJustifyContent(n, static_cast<YGJustify>(Pick(0, 5)));
            break;
        case 3:
            YGNodeStyleSetAlignItems(n, static_cast<YGAlign>(Pick(1, 5)));
            break;
        case 4:
            YGNodeStyleSetAlignContent(n, static_cast<YGAlign>(Pick(1, 8)));
            break;
        case 5:
            YGNodeStyleSetFlexGrow(n, static_cast<float>(Pick(0, 3)));
            break;
        case 6:
            YGNodeStyleSetFlexShrink(n, static_cast<float>(Pick(0, 2)));
            break;
        case 7:
            YGNodeStyleSetWidth(n, static_cast<float>(Pick(0, 150)));
            break;
        case 8:
            YGNodeStyleSetHeightPercent(n, static_cast<float>(Pick(10, 100)));
            break;
        case 9:
            YGNodeStyleSetMargin(n, static_cast<YGEdge>(Pick(0, 8)), static_cast<float>(Pick(-5, 10)));
            break;
        case 10:
            YGNodeStyleSetPadding(n, static_cast<YGEdge>(Pick(0, 8)), static_cast<float>(Pick(0, 10)));
            break;
        case 11:
            YGNodeStyleSetGap(n, static_cast<YGGutter>(Pick(0, 2)), static_cast<float>(Pick(0, 10)));
            break;
        case 12:
            YGNodeStyleSetPositionType(n, static_cast<YGPositionType>(Pick(0, 2)));
            YGNodeStyleSetPosition(n, static_cast<YGEdge>(Pick(0, 5)), static_cast<float>(Pick(-10, 30)));
            break;
        case 13:
            YGNodeStyleSetAspectRatio(n, static_cast<float>(Pick(1, 4)) / 2.0f);
            break;
        case 14:
            YGNodeStyleSetMaxWidth(n, static_cast<float>(Pick(20, 120)));
            break;
        case 15:
            YGNodeStyleSetDisplay(n, static_cast<YGDisplay>(Pick(0, 1)));
            break;
        default:
            YGNodeStyleSetDirection(n, static_cast<YGDirection>(Pick(0, 2)));
            break;
        }
    }

    std::mt19937 m_random;
    YGNodeRef m_root = nullptr;
    std::vector<YGNodeRef> m_nodes;
    std::vector<Content> m_contents;
    std::vector<YGNodeRef> m_measured;
};

TEST(FlexLayoutCache, RandomTreesLayOutTheSameWithTheCacheOnAndOff) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        RandomTree tree(seed);
        YGNodeCalculateLayout(tree.root(), 200, 150, YGDirectionLTR);
        for (int change = 0; change < 3; ++change) {
            tree.Change();
            YGNodeCalculateLayout(tree.root(), 200, 150, YGDirectionLTR);
            const std::vector<Rect> cached = tree.Rects();
            {
                CacheOff off;
                YGNodeCalculateLayout(tree.root(), 200, 150, YGDirectionLTR);
            }
            ASSERT_EQ(tree.Rects(), cached) << "seed " << seed << ", change " << change;
        }
    }
}

// Leaves whose answers change, or come back the same, between cached layouts: each layout equals
// that of a twin tree laid out afresh every time. Several cached layouts run in a row, so a
// measurement remembered from before a change would show.
TEST(FlexLayoutCache, MarkedLeavesLayOutTheSameWithTheCacheOnAndOff) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        RandomTree cached(seed);
        RandomTree fresh(seed);
        YGNodeCalculateLayout(cached.root(), 200, 150, YGDirectionLTR);
        for (int change = 0; change < 8; ++change) {
            cached.ChangeContent();
            fresh.ChangeContent();
            if (change % 3 == 2) {
                cached.ChangeContent();
                fresh.ChangeContent();
            }
            YGNodeCalculateLayout(cached.root(), 200, 150, YGDirectionLTR);
            {
                CacheOff off;
                YGNodeCalculateLayout(fresh.root(), 200, 150, YGDirectionLTR);
            }
            ASSERT_EQ(cached.Rects(), fresh.Rects()) << "seed " << seed << ", change " << change;
            ASSERT_FALSE(YGNodeIsDirty(cached.root()));
        }
    }
}

// Every leaf marked while none changed: the layout measures each again and keeps everything else.
TEST_F(HundredLeaves, MarkedLeavesThatMeasureTheSameKeepTheLayout) {
    Layout();
    const std::vector<Rect> first = m_tree->Rects();
    for (int i = 0; i < 100; ++i) YGNodeMarkDirty(Leaf(i));
    EXPECT_TRUE(YGNodeIsDirty(m_tree->root()));
    ClearCalls();
    Layout();
    EXPECT_FALSE(YGNodeIsDirty(m_tree->root()));
    EXPECT_EQ(m_tree->Rects(), first);
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(YGNodeIsDirty(Leaf(i))) << "leaf " << i;
    // A later change still reaches the layout: the leaves were not left with stale measurements.
    m_contents[5].answer = YGSize{40.0f, 8.0f};
    YGNodeMarkDirty(Leaf(5));
    Layout();
    const std::vector<Rect> changed = m_tree->Rects();
    EXPECT_NE(changed, first);
    CacheOff off;
    Layout();
    EXPECT_EQ(m_tree->Rects(), changed);
}

// A leaf changed and laid out while the reuse is off: once it is on again, the measurements the leaf
// remembered from before the change must not answer.
TEST_F(HundredLeaves, AChangeLaidOutWithTheCacheOffHoldsWhenItIsOnAgain) {
    Layout();
    m_contents[37].answer = YGSize{30.0f, 8.0f};
    YGNodeMarkDirty(Leaf(37));
    std::vector<Rect> expected;
    {
        CacheOff off;
        Layout();
        expected = m_tree->Rects();
    }
    YGNodeCalculateLayout(m_tree->root(), 60, NAN, YGDirectionLTR);
    Layout();
    EXPECT_EQ(m_tree->Rects(), expected);
}

} // namespace flexlayoutcache_test
