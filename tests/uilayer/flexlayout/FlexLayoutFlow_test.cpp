// Resolved directions, the overflow flag and freeing laid-out nodes.
#include "uilayer/flexlayout/FlexLayout.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "support/FlexLayoutTrees.h"

namespace flexlayoutflow_test {

using namespace flextrees;

// The child sets no direction of its own, so it must report whatever the root resolved to.
// Checking both nodes against one expected value covers the root's choice and its handing down.
TEST(FlexLayoutDirection, InheritTakesTheOwnersDirection) {
    struct Case {
        YGDirection rootStyle;
        YGDirection calculateWith;
        YGDirection expected;
    };
    const Case cases[] = {
        {YGDirectionRTL, YGDirectionLTR, YGDirectionRTL},         // the root's own wins over the argument
        {YGDirectionInherit, YGDirectionRTL, YGDirectionRTL},     // the argument reaches the child
        {YGDirectionInherit, YGDirectionInherit, YGDirectionLTR}, // inherit at the root means ltr
        {YGDirectionLTR, YGDirectionRTL, YGDirectionLTR},
    };
    // Each case builds a new tree, so no direction resolved by an earlier case can carry over.
    for (const Case& c : cases) {
        Tree tree(Node({LayoutDirection(c.rootStyle)}, {Node({})}));
        YGNodeCalculateLayout(tree.root(), 100, 100, c.calculateWith);
        EXPECT_EQ(YGNodeLayoutGetDirection(tree.root()), c.expected) << c.rootStyle << "/" << c.calculateWith;
        EXPECT_EQ(YGNodeLayoutGetDirection(tree.nodes()[1]), c.expected)
            << c.rootStyle << "/" << c.calculateWith;
    }
}

// In right-to-left a row runs from the right edge, so the start margin lies on the right: 200 - 10
// - 50 puts the child's left at 140.
TEST(FlexLayoutDirection, StartMarginIsTheRightMarginInRightToLeft) {
    Tree tree(Node({Row()}, {Box(50, 10, {Margin(YGEdgeStart, 10)})}));
    YGNodeCalculateLayout(tree.root(), 200, 10, YGDirectionRTL);
    const YGNodeRef child = tree.nodes()[1];
    EXPECT_EQ(YGNodeLayoutGetMargin(child, YGEdgeRight), 10.0f);
    EXPECT_EQ(YGNodeLayoutGetMargin(child, YGEdgeLeft), 0.0f);
    EXPECT_EQ(RectOf(child), (Rect{140, 0, 50, 10})); // the first child sits at the right edge
}

// The name serves both as the test's suffix and as its printed form, so it must be unique and hold
// only letters, digits or underscores.
struct OverflowCase {
    const char* name;
    NodeSpec tree;
    bool expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OverflowCase; otherwise a failure would print the raw bytes of the struct.
void PrintTo(const OverflowCase& c, std::ostream* out) {
    *out << c.name;
}

class FlexLayoutOverflow : public testing::TestWithParam<OverflowCase> {};

TEST_P(FlexLayoutOverflow, FlagsChildrenThatDoNotFit) {
    const OverflowCase& c = GetParam();
    Tree tree(c.tree);
    YGNodeCalculateLayout(tree.root(), 200, 200, YGDirectionLTR);
    EXPECT_EQ(YGNodeLayoutGetHadOverflow(tree.root()), c.expected);
    // Starts at 1 because node 0 is the root: the flag belongs to the container whose children do
    // not fit, not to the children.
    for (size_t i = 1; i < tree.nodes().size(); ++i)
        EXPECT_FALSE(YGNodeLayoutGetHadOverflow(tree.nodes()[i]));
}

// Three 100 wide boxes need 300 in a root of 200. With shrink 1 each gives up a third of the
// missing 100; with shrink 0 they stick out unless the style wraps them, two on the first line and
// one on the second.
NodeSpec ThreeWide(float shrink, std::vector<StyleSet> style = {}) {
    style.push_back(Row());
    return Node(std::move(style), {Box(100, 10, {Shrink(shrink)}), Box(100, 10, {Shrink(shrink)}),
                                   Box(100, 10, {Shrink(shrink)})});
}

INSTANTIATE_TEST_SUITE_P(
    Overflow, FlexLayoutOverflow,
    testing::Values(OverflowCase{"RowThatCannotShrink", ThreeWide(0), true},
                    OverflowCase{"RowThatShrinks", ThreeWide(1), false},
                    OverflowCase{"RowThatWraps", ThreeWide(0, {Wrap(YGWrapWrap)}), false},
                    OverflowCase{"ExactFit", Node({Row()}, {Box(100, 10), Box(100, 10)}), false},
                    OverflowCase{"TallColumn", Node({}, {Box(10, 150), Box(10, 150)}), true},
                    OverflowCase{"AbsoluteChildDoesNotCount", Node({}, {Box(10, 500, {Absolute()})}), false}),
    [](const testing::TestParamInfo<OverflowCase>& info) { return std::string(info.param.name); });

// The nodes are made by hand because the test frees one in the middle of the tree and must then
// free the rest itself.
TEST(FlexLayoutFree, FreeingALaidOutMiddleNodeLeavesItsOwnerDirty) {
    YGNodeRef root = YGNodeNew();
    YGNodeRef middle = YGNodeNew();
    YGNodeRef first = YGNodeNew();
    YGNodeRef second = YGNodeNew();
    YGNodeStyleSetHeight(first, 20);
    YGNodeStyleSetHeight(second, 30);
    ASSERT_TRUE(YGNodeInsertChild(root, middle, 0));
    ASSERT_TRUE(YGNodeInsertChild(middle, first, 0));
    ASSERT_TRUE(YGNodeInsertChild(middle, second, 1));
    // The height is left undefined, so the root takes that of its content, 20 + 30.
    YGNodeCalculateLayout(root, 100, NAN, YGDirectionLTR);
    ASSERT_EQ(YGNodeLayoutGetHeight(root), 50.0f);
    // The flag must be clear here, or finding it set after the free would prove nothing.
    ASSERT_FALSE(YGNodeIsDirty(root));

    // Frees this node alone: it leaves its owner's child list and its children lose their owner
    // but stay alive.
    YGNodeFree(middle);
    EXPECT_TRUE(YGNodeIsDirty(root));
    EXPECT_EQ(YGNodeGetChildCount(root), 0u);
    YGNodeCalculateLayout(root, 100, NAN, YGDirectionLTR);
    EXPECT_EQ(YGNodeLayoutGetHeight(root), 0.0f); // nothing left to hold it open

    // The orphans are roots now and lay out on their own.
    for (YGNodeRef orphan : {first, second}) {
        EXPECT_EQ(YGNodeGetOwner(orphan), nullptr);
        YGNodeCalculateLayout(orphan, 40, NAN, YGDirectionLTR);
        EXPECT_EQ(YGNodeLayoutGetLeft(orphan), 0.0f);
        EXPECT_EQ(YGNodeLayoutGetTop(orphan), 0.0f);
        EXPECT_EQ(YGNodeLayoutGetWidth(orphan), 40.0f);
    }
    EXPECT_EQ(YGNodeLayoutGetHeight(first), 20.0f);
    EXPECT_EQ(YGNodeLayoutGetHeight(second), 30.0f);
    // Freeing the root no longer reaches these two, so each is freed once on its own.
    YGNodeFree(first);
    YGNodeFree(second);
    YGNodeFree(root);
}

} // namespace flexlayoutflow_test
