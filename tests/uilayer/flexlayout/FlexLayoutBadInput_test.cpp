// Values a game can hand the engine that make no sense (NaN, infinities, negative sizes, huge
// percentages, owners of no size) and trees that are very deep or very wide: the layout never
// crashes, never runs out of stack and never gives a script a place or size that is not finite.
#include "uilayer/flexlayout/FlexLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/FlexLayoutTrees.h"

namespace flexlayoutbadinput_test {

using namespace flextrees;

constexpr float kInf = std::numeric_limits<float>::infinity();

bool FiniteRects(const std::vector<Rect>& rects) {
    for (const Rect& r : rects) {
        if (!std::isfinite(r.left) || !std::isfinite(r.top) || !std::isfinite(r.width) ||
            !std::isfinite(r.height))
            return false;
    }
    return true;
}

TEST(FlexLayoutBadInput, EveryStyleTakesNonsenseAndTheLayoutStaysFinite) {
    using Setter = std::function<void(YGNodeRef, float)>;
    const std::vector<std::pair<const char*, Setter>> setters = {
        {"width", [](YGNodeRef n, float v) { YGNodeStyleSetWidth(n, v); }},
        {"width%", [](YGNodeRef n, float v) { YGNodeStyleSetWidthPercent(n, v); }},
        {"height", [](YGNodeRef n, float v) { YGNodeStyleSetHeight(n, v); }},
        {"height%", [](YGNodeRef n, float v) { YGNodeStyleSetHeightPercent(n, v); }},
        {"minWidth", [](YGNodeRef n, float v) { YGNodeStyleSetMinWidth(n, v); }},
        {"maxHeight%", [](YGNodeRef n, float v) { YGNodeStyleSetMaxHeightPercent(n, v); }},
        {"flex", [](YGNodeRef n, float v) { YGNodeStyleSetFlex(n, v); }},
        {"flexGrow", [](YGNodeRef n, float v) { YGNodeStyleSetFlexGrow(n, v); }},
        {"flexShrink", [](YGNodeRef n, float v) { YGNodeStyleSetFlexShrink(n, v); }},
        {"flexBasis", [](YGNodeRef n, float v) { YGNodeStyleSetFlexBasis(n, v); }},
        {"flexBasis%", [](YGNodeRef n, float v) { YGNodeStyleSetFlexBasisPercent(n, v); }},
        {"margin", [](YGNodeRef n, float v) { YGNodeStyleSetMargin(n, YGEdgeAll, v); }},
        {"margin%", [](YGNodeRef n, float v) { YGNodeStyleSetMarginPercent(n, YGEdgeStart, v); }},
        {"padding", [](YGNodeRef n, float v) { YGNodeStyleSetPadding(n, YGEdgeHorizontal, v); }},
        {"padding%", [](YGNodeRef n, float v) { YGNodeStyleSetPaddingPercent(n, YGEdgeTop, v); }},
        {"border", [](YGNodeRef n, float v) { YGNodeStyleSetBorder(n, YGEdgeEnd, v); }},
        {"gap", [](YGNodeRef n, float v) { YGNodeStyleSetGap(n, YGGutterAll, v); }},
        {"aspectRatio", [](YGNodeRef n, float v) { YGNodeStyleSetAspectRatio(n, v); }},
        {"left", [](YGNodeRef n, float v) { YGNodeStyleSetPosition(n, YGEdgeLeft, v); }},
        {"bottom%", [](YGNodeRef n, float v) { YGNodeStyleSetPositionPercent(n, YGEdgeBottom, v); }},
    };
    const float values[] = {NAN, kInf, -kInf, -5.0f, 0.0f, 5000.0f, 1e30f, -1e30f};
    const float owners[][2] = {{0, 0}, {100, 80}, {NAN, NAN}, {NAN, 0}};
    for (const auto& [name, set] : setters) {
        for (float value : values) {
            for (const auto& owner : owners) {
                // The value on a child of a wrapping row, a measured text leaf beside it and an
                // absolute sibling, so that every pass of the layout meets it.
                Tree tree(Node({Row(), Wrap(YGWrapWrap)},
                               {Node({[&, set = set](YGNodeRef n) { set(n, value); }}, {Box(10, 10)}),
                                Box(20, 20, {Grow(1)}),
                                Node({Absolute(), [&, set = set](YGNodeRef n) { set(n, value); }})}));
                YGNodeCalculateLayout(tree.root(), owner[0], owner[1], YGDirectionRTL);
                EXPECT_TRUE(FiniteRects(tree.Rects()))
                    << name << " " << value << " in " << owner[0] << "x" << owner[1];
            }
        }
    }
}

TEST(FlexLayoutBadInput, ZeroSizedOwnerGivesZeroSizes) {
    Tree tree(Node({}, {Node({Grow(1)}), Node({WidthPercent(50), HeightPercent(50)})}));
    YGNodeCalculateLayout(tree.root(), 0, 0, YGDirectionLTR);
    for (const Rect& r : tree.Rects()) EXPECT_EQ(r, (Rect{0, 0, 0, 0}));
}

// A chain 5,000 levels deep (with an absolute node and a measured leaf at the bottom) inserts level
// by level and lays out, without running out of stack; it is laid out first when 1,000 levels deep,
// so the layout must notice that it grew.
TEST(FlexLayoutBadInput, AVeryDeepTreeLaysOutWithoutRunningOutOfStack) {
    std::vector<YGNodeRef> chain{YGNodeNew()};
    YGNodeStyleSetPadding(chain[0], YGEdgeAll, 0.5f);
    for (int i = 1; i < 5000; ++i) {
        YGNodeRef node = YGNodeNew();
        YGNodeStyleSetFlexDirection(node, i % 2 == 0 ? YGFlexDirectionRow : YGFlexDirectionColumn);
        YGNodeStyleSetFlexGrow(node, 1);
        ASSERT_TRUE(YGNodeInsertChild(chain.back(), node, 0)) << i;
        chain.push_back(node);
        if (i == 1000) {
            YGNodeCalculateLayout(chain[0], 4000, 3000, YGDirectionLTR);
            EXPECT_EQ(RectOf(node), (Rect{0, 0, 3999, 2999}));
        }
    }
    YGNodeCalculateLayout(chain[0], 4000, 3000, YGDirectionLTR);
    EXPECT_EQ(RectOf(chain.back()), (Rect{0, 0, 3999, 2999}));
    for (YGNodeRef node : chain) EXPECT_TRUE(std::isfinite(YGNodeLayoutGetLeft(node)));

    YGNodeRef absolute = YGNodeNew();
    YGNodeStyleSetPositionType(absolute, YGPositionTypeAbsolute);
    YGNodeStyleSetPosition(absolute, YGEdgeRight, 10);
    YGNodeRef leaf = YGNodeNew();
    YGNodeSetMeasureFunc(leaf, [](YGNodeConstRef, float, YGMeasureMode, float, YGMeasureMode) {
        return YGSize{30.0f, 20.0f};
    });
    ASSERT_TRUE(YGNodeInsertChild(absolute, leaf, 0));
    ASSERT_TRUE(YGNodeInsertChild(chain.back(), absolute, 0));
    YGNodeCalculateLayout(chain[0], 4000, 3000, YGDirectionLTR);
    EXPECT_EQ(RectOf(absolute), (Rect{3959, 0, 30, 20}));
    EXPECT_EQ(RectOf(leaf), (Rect{0, 0, 30, 20}));
    YGNodeFree(leaf);
    YGNodeFree(absolute);
    while (chain.size() > 1) {
        YGNodeRef last = chain.back();
        chain.pop_back();
        YGNodeFree(last);
    }
    YGNodeFree(chain[0]);
}

TEST(FlexLayoutBadInput, TenThousandChildrenLayOut) {
    YGNodeRef root = YGNodeNew();
    YGNodeStyleSetFlexDirection(root, YGFlexDirectionRow);
    YGNodeStyleSetFlexWrap(root, YGWrapWrap);
    std::vector<YGNodeRef> children;
    for (int i = 0; i < 10000; ++i) {
        YGNodeRef child = YGNodeNew();
        YGNodeStyleSetWidth(child, 10);
        YGNodeStyleSetHeight(child, 10);
        ASSERT_TRUE(YGNodeInsertChild(root, child, static_cast<size_t>(i)));
        children.push_back(child);
    }
    YGNodeCalculateLayout(root, 1000, NAN, YGDirectionLTR);
    // 100 a row, 100 rows.
    EXPECT_EQ(YGNodeLayoutGetHeight(root), 1000.0f);
    EXPECT_EQ(RectOf(children.back()), (Rect{990, 990, 10, 10}));
    for (YGNodeRef child : children) YGNodeFree(child);
    YGNodeFree(root);
}

} // namespace flexlayoutbadinput_test
