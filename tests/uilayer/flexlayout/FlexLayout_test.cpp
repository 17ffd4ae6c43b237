// Layouts worked out by hand with the CSS flexbox rules: each row is a small tree, the area it is laid
// out in, and the rectangle every node must get (preorder, the root first; left and top relative to
// the owner).
#include "uilayer/flexlayout/FlexLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "support/FlexLayoutTrees.h"

namespace flexlayout_test {

using namespace flextrees;

// NaN compares unequal to everything, itself included, so this value can't be recognised with ==;
// use std::isnan. Given as the area's width or height it leaves that axis to the content:
// RootWrapsContent passes it for both and gets 80 x 50, the widest child by the sum of the
// heights.
constexpr float kFree = NAN; // an unconstrained axis

// One row of the tables below. It is an aggregate filled by position, so reordering or inserting
// members shifts the values of the rows that follow this order.
struct LayoutCase {
    // Becomes the last part of the test's name through the lambda at the end of each
    // instantiation. GoogleTest requires such names to be non-empty, made of letters, digits or
    // underscores, and unique within one instantiation; FlexStart can appear under Justify, Align
    // and Wrap because their prefixes differ.
    const char* name;
    // Only a description of the tree. The test turns it into nodes when it runs, so building the
    // tables lays nothing out.
    NodeSpec tree;
    // The width and height are those of the area offered, which need not be the root's size:
    // RootMargins offers 100 x 50 and the root gets 80 x 30, and a root with Width(0) stays 0 wide
    // in an area of 200.
    float width;
    float height;
    // Needs one rectangle for each node of the tree, hidden and absolute ones included. Since left
    // and top are relative to the owner, a grandchild's entry doesn't include its parent's offset:
    // in NestedRowsRoundAbsoluteEdges the first inner item is at 0 although its owner is at 1.
    std::vector<Rect> expected;
    // Stays last with a default so that left-to-right rows can leave it out; a row for
    // right-to-left adds it after the rectangles.
    YGDirection direction = YGDirectionLTR;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LayoutCase. Without it a failing row would be shown as a dump of the object's bytes instead of
// its name.
void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

// Writes the members in the order the tables use, left, top, width, height, so a printed rectangle
// reads like a table entry.
std::ostream& operator<<(std::ostream& out, const Rect& r) {
    return out << "{" << r.left << ", " << r.top << ", " << r.width << ", " << r.height << "}";
}

// Three 50 x 50 children in a 310 x 100 row justified as given.
NodeSpec JustifiedRow(YGJustify justify) {
    // The children take 150 of the 310, which leaves 160 to distribute. Center puts 80 in front,
    // flex-end 160, space-between 80 in each of the two gaps (0, 130, 260) and space-evenly 40 in
    // each of four places (40, 130, 220). The fixed heights keep the children at 50 in a row 100
    // high, so only the left edges differ between the cases.
    return Node({Row(), Justify(justify)}, {Box(50, 50), Box(50, 50), Box(50, 50)});
}

// A 50 x 20 child in a 200 x 100 row whose items align as given.
NodeSpec AlignedRow(YGAlign align, std::vector<StyleSet> child = {}) {
    // The list is taken by value, so the fixed size can be appended to the caller's styles and the
    // whole moved into the node without touching the caller's copy. With a height of 20 in a row
    // of 100 there are 80 left over: center gives a top of 40, flex-end one of 80.
    child.push_back(Width(50));
    child.push_back(Height(20));
    return Node({Row(), AlignItems(align)}, {Node(std::move(child))});
}

// Holds no state, because everything a case needs is in its parameter. One fixture and one test
// body serve all the instantiations below, which are told apart by their prefix; a new group of
// rows needs a prefix of its own.
class FlexLayoutTable : public testing::TestWithParam<LayoutCase> {};

// Builds the described tree, lays it out once and compares every node with its row. The comparison
// is for equality, without a tolerance, so a row must hold the rounded result: an edge worked out
// as 26.67 is written as 27.
TEST_P(FlexLayoutTable, NodesGetTheirRectangles) {
    const LayoutCase& c = GetParam();
    // Each case makes a tree of its own, so sizes remembered from another row's layout can't
    // affect it and the rows can run in any order or alone.
    Tree tree(c.tree);
    // The direction given here is the one the root starts from and its descendants inherit, until
    // a node sets its own, as in OwnDirectionWinsOverInherited.
    YGNodeCalculateLayout(tree.root(), c.width, c.height, c.direction);
    // Collected only after the layout, in the same preorder as the expected list: a node's whole
    // subtree comes before its next sibling.
    const std::vector<Rect> got = tree.Rects();
    // This has to stop the test rather than just record a failure: the loop below runs to the size
    // of got and would read past the end of a shorter expected list.
    ASSERT_EQ(got.size(), c.expected.size());
    // EXPECT lets the loop go on, so one run reports every node that is off. That helps to find
    // the cause, since one wrong size often moves the siblings after it. Node 0 is the root, so
    // node 1 is its first child.
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.expected[i]) << "node " << i << " (preorder)";
}

// Offsets are summed before they are rounded. In SpaceAround the second item starts at 26.67 + 50
// + 53.33 = 130 and the third at 233.33, hence 233; adding up rounded gaps would drift. In
// CenterOverflowing the free space is 100 - 160 = -60, and half of it puts the first item at -30
// and the second at 50. ColumnCenter has 100 - 50 = 50 left, so its items start at 25 and 45.
INSTANTIATE_TEST_SUITE_P(
    Justify, FlexLayoutTable,
    testing::Values(
        LayoutCase{"FlexStart",
                   JustifiedRow(YGJustifyFlexStart),
                   310,
                   100,
                   {{0, 0, 310, 100}, {0, 0, 50, 50}, {50, 0, 50, 50}, {100, 0, 50, 50}}},
        LayoutCase{"Center",
                   JustifiedRow(YGJustifyCenter),
                   310,
                   100,
                   {{0, 0, 310, 100}, {80, 0, 50, 50}, {130, 0, 50, 50}, {180, 0, 50, 50}}},
        LayoutCase{"FlexEnd",
                   JustifiedRow(YGJustifyFlexEnd),
                   310,
                   100,
                   {{0, 0, 310, 100}, {160, 0, 50, 50}, {210, 0, 50, 50}, {260, 0, 50, 50}}},
        LayoutCase{"SpaceBetween",
                   JustifiedRow(YGJustifySpaceBetween),
                   310,
                   100,
                   {{0, 0, 310, 100}, {0, 0, 50, 50}, {130, 0, 50, 50}, {260, 0, 50, 50}}},
        // 160 free: 53.33 around each item, half of it before the first (26.67 rounds to 27).
        LayoutCase{"SpaceAround",
                   JustifiedRow(YGJustifySpaceAround),
                   310,
                   100,
                   {{0, 0, 310, 100}, {27, 0, 50, 50}, {130, 0, 50, 50}, {233, 0, 50, 50}}},
        LayoutCase{"SpaceEvenly",
                   JustifiedRow(YGJustifySpaceEvenly),
                   310,
                   100,
                   {{0, 0, 310, 100}, {40, 0, 50, 50}, {130, 0, 50, 50}, {220, 0, 50, 50}}},
        // Overflowing items are not spread: space-between starts at the start, center overflows both ends.
        LayoutCase{"SpaceBetweenOverflowing",
                   Node({Row(), Justify(YGJustifySpaceBetween)}, {Box(80, 10), Box(80, 10)}),
                   100,
                   10,
                   {{0, 0, 100, 10}, {0, 0, 80, 10}, {80, 0, 80, 10}}},
        LayoutCase{"CenterOverflowing",
                   Node({Row(), Justify(YGJustifyCenter)}, {Box(80, 10), Box(80, 10)}),
                   100,
                   10,
                   {{0, 0, 100, 10}, {-30, 0, 80, 10}, {50, 0, 80, 10}}},
        LayoutCase{"ColumnCenter",
                   Node({Justify(YGJustifyCenter)}, {Box(10, 20), Box(10, 30)}),
                   40,
                   100,
                   {{0, 0, 40, 100}, {0, 25, 10, 20}, {0, 45, 10, 30}}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Sizes come from rounded edges, not from rounding the size itself. In RoundingTilesWithoutGaps
// the middle item runs from 33 to 67 and is 34 wide although its share is 33.33, so the three
// still add up to 100. MaxClampHandsSpaceOn needs a second round of sharing: after the first item
// stops at 80 the other gets 300 - 80 = 220, not its first share of 150. In
// BasisPercentOfInnerMain the padding leaves 200, so 25% is 50, and the growing item takes the
// remaining 150.
INSTANTIATE_TEST_SUITE_P(
    GrowAndShrink, FlexLayoutTable,
    testing::Values(
        // 200 free split 1:2 -> 116.67 and 183.33.
        LayoutCase{"GrowByFactor",
                   Node({Row()}, {Node({Width(50), Grow(1)}), Node({Width(50), Grow(2)})}),
                   300,
                   100,
                   {{0, 0, 300, 100}, {0, 0, 117, 100}, {117, 0, 183, 100}}},
        // 100 too much, shrunk in proportion to shrink x basis: 150 and 450 -> 25 and 75 taken.
        LayoutCase{"ShrinkScaledByBasis",
                   Node({Row()}, {Node({Width(150), Shrink(1)}), Node({Width(150), Shrink(3)})}),
                   200,
                   100,
                   {{0, 0, 200, 100}, {0, 0, 125, 100}, {125, 0, 75, 100}}},
        // Unequal bases: 100 too much taken as 200 : 100 -> 133.33 and 66.67.
        LayoutCase{"ShrinkWeighsTheBasis",
                   Node({Row()}, {Node({Width(200), Shrink(1)}), Node({Width(100), Shrink(1)})}),
                   200,
                   10,
                   {{0, 0, 200, 10}, {0, 0, 133, 10}, {133, 0, 67, 10}}},
        LayoutCase{"NoShrinkByDefault",
                   Node({Row()}, {Node({Width(150)}), Node({Width(150)})}),
                   200,
                   100,
                   {{0, 0, 200, 100}, {0, 0, 150, 100}, {150, 0, 150, 100}}},
        // 150 each would break the max of 80: it is frozen there and the rest goes to the other.
        LayoutCase{"MaxClampHandsSpaceOn",
                   Node({Row()}, {Node({Grow(1), MaxWidth(80)}), Node({Grow(1)})}),
                   300,
                   100,
                   {{0, 0, 300, 100}, {0, 0, 80, 100}, {80, 0, 220, 100}}},
        // 50 off each would take the first below its min of 120: it keeps 120, the other takes the rest.
        LayoutCase{
            "MinClampKeepsMinimum",
            Node({Row()}, {Node({Width(150), Shrink(1), MinWidth(120)}), Node({Width(150), Shrink(1)})}),
            200,
            100,
            {{0, 0, 200, 100}, {0, 0, 120, 100}, {120, 0, 80, 100}}},
        // 100 / 3 each: edges at 33.33 and 66.67 round to 33 and 67.
        LayoutCase{"RoundingTilesWithoutGaps",
                   Node({Row()}, {Node({Grow(1)}), Node({Grow(1)}), Node({Grow(1)})}),
                   100,
                   10,
                   {{0, 0, 100, 10}, {0, 0, 33, 10}, {33, 0, 34, 10}, {67, 0, 33, 10}}},
        // flex > 0 is grow with a basis of 0: 455 - 60 - 2 x 10 = 375 split 1:2.
        LayoutCase{"FlexShorthandWithRowGap",
                   Node({Gap(YGGutterRow, 10)},
                        {Node({Height(60)}), Node({Height(60), Flex(1)}), Node({Height(60), Flex(2)})}),
                   100,
                   455,
                   {{0, 0, 100, 455}, {0, 0, 100, 60}, {0, 70, 100, 125}, {0, 205, 100, 250}}},
        // A negative flex shrinks: 100 too much, 200 x 1 against 200 x 0 -> the first takes it all.
        LayoutCase{"NegativeFlexShrinks",
                   Node({Row()}, {Node({Width(200), Flex(-1)}), Node({Width(200)})}),
                   300,
                   10,
                   {{0, 0, 300, 10}, {0, 0, 100, 10}, {100, 0, 200, 10}}},
        // Grow factors below 1 hand out only their share of the free space (0.25 + 0.25 of 200).
        LayoutCase{"FractionalGrowTakesItsShare",
                   Node({Row()}, {Node({Width(50), Grow(0.25f)}), Node({Width(50), Grow(0.25f)})}),
                   300,
                   10,
                   {{0, 0, 300, 10}, {0, 0, 100, 10}, {100, 0, 100, 10}}},
        LayoutCase{
            "BasisPercentOfInnerMain",
            Node({Row(), Padding(YGEdgeAll, 10)}, {Node({BasisPercent(25)}), Node({Basis(30), Grow(1)})}),
            220,
            40,
            {{0, 0, 220, 40}, {10, 10, 50, 20}, {60, 10, 150, 20}}},
        // The basis wins over the width along the main axis.
        LayoutCase{"BasisWinsOverWidth",
                   Node({Row()}, {Node({Basis(70), Width(20)})}),
                   200,
                   10,
                   {{0, 0, 200, 10}, {0, 0, 70, 10}}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Rows that set no AlignItems rely on stretch being the default, as StretchFillsWithoutHeight
// does. Stretching only fills a size left open: a set height of 20 stays. With vertical margins of
// 5 the stretched height is 100 - 10 = 90 at a top of 5. In BaselineLinesUpBottoms the taller box
// puts the baseline at 40, so the box of 20 starts at 40 - 20 = 20. In the column version the top
// of 40 is just the height of the box before it.
INSTANTIATE_TEST_SUITE_P(
    Align, FlexLayoutTable,
    testing::Values(
        LayoutCase{"FlexStart", AlignedRow(YGAlignFlexStart), 200, 100, {{0, 0, 200, 100}, {0, 0, 50, 20}}},
        LayoutCase{"Center", AlignedRow(YGAlignCenter), 200, 100, {{0, 0, 200, 100}, {0, 40, 50, 20}}},
        LayoutCase{"FlexEnd", AlignedRow(YGAlignFlexEnd), 200, 100, {{0, 0, 200, 100}, {0, 80, 50, 20}}},
        LayoutCase{"StretchFillsWithoutHeight",
                   Node({Row()}, {Node({Width(50)})}),
                   200,
                   100,
                   {{0, 0, 200, 100}, {0, 0, 50, 100}}},
        LayoutCase{"StretchKeepsFixedHeight",
                   AlignedRow(YGAlignStretch),
                   200,
                   100,
                   {{0, 0, 200, 100}, {0, 0, 50, 20}}},
        LayoutCase{"SelfOverridesItems",
                   AlignedRow(YGAlignCenter, {AlignSelf(YGAlignFlexEnd)}),
                   200,
                   100,
                   {{0, 0, 200, 100}, {0, 80, 50, 20}}},
        // Stretching respects the item's max and its cross margins.
        LayoutCase{
            "StretchClampedByMax",
            Node({Row()}, {Node({Width(50), MaxHeight(30)}), Node({Width(50), Margin(YGEdgeVertical, 5)})}),
            200,
            100,
            {{0, 0, 200, 100}, {0, 0, 50, 30}, {50, 5, 50, 90}}},
        // Baselines of boxes without children are their bottoms: the taller one sets the line.
        LayoutCase{"BaselineLinesUpBottoms",
                   Node({Row(), AlignItems(YGAlignBaseline)}, {Box(50, 40), Box(50, 20)}),
                   200,
                   100,
                   {{0, 0, 200, 100}, {0, 0, 50, 40}, {50, 20, 50, 20}}},
        // In a column, baseline is flex-start.
        LayoutCase{"BaselineInColumnIsStart",
                   Node({AlignItems(YGAlignBaseline)}, {Box(50, 40), Box(30, 20)}),
                   200,
                   100,
                   {{0, 0, 200, 100}, {0, 0, 50, 40}, {0, 40, 30, 20}}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Two auto margins on one axis share the free space: 300 - 100 = 200 gives 100 on each side. In
// AutoMarginBeatsJustify the single auto margin takes all 200, so the second box is at 250; had
// justify-content centred the pair, the first would be at 100 instead of 0. A named edge wins over
// All, so AllThenLeft has 8 on the left and 5 on the right, leaving 87. In MainMarginsAndPercent
// the second box starts at 50 + 10 + 20 = 80, the 20 being 10% of 200.
INSTANTIATE_TEST_SUITE_P(
    Margins, FlexLayoutTable,
    testing::Values(LayoutCase{"AutoMainMarginsCentre",
                               Node({Row()},
                                    {Node({Width(100), MarginAuto(YGEdgeLeft), MarginAuto(YGEdgeRight)})}),
                               300,
                               100,
                               {{0, 0, 300, 100}, {100, 0, 100, 100}}},
                    // An auto margin takes the free space before justify-content sees it.
                    LayoutCase{"AutoMarginBeatsJustify",
                               Node({Row(), Justify(YGJustifyCenter)},
                                    {Box(50, 10), Box(50, 10, {MarginAuto(YGEdgeLeft)})}),
                               300,
                               10,
                               {{0, 0, 300, 10}, {0, 0, 50, 10}, {250, 0, 50, 10}}},
                    LayoutCase{"AutoCrossMarginsCentre",
                               Node({}, {Box(100, 10, {MarginAuto(YGEdgeHorizontal)})}),
                               300,
                               100,
                               {{0, 0, 300, 100}, {100, 0, 100, 10}}},
                    LayoutCase{"HorizontalMarginOnStretched",
                               Node({}, {Node({Height(20), Margin(YGEdgeHorizontal, 10)})}),
                               230,
                               100,
                               {{0, 0, 230, 100}, {10, 0, 210, 20}}},
                    LayoutCase{"AllThenLeft",
                               Node({}, {Node({Height(20), Margin(YGEdgeAll, 5), Margin(YGEdgeLeft, 8)})}),
                               100,
                               100,
                               {{0, 0, 100, 100}, {8, 5, 87, 20}}},
                    // Margins add up along the main axis; percentages are of the owner's inner width.
                    LayoutCase{"MainMarginsAndPercent",
                               Node({Row()}, {Box(50, 10, {Margin(YGEdgeRight, 10)}),
                                              Box(50, 10, {MarginPercent(YGEdgeLeft, 10)})}),
                               200,
                               10,
                               {{0, 0, 200, 10}, {0, 0, 50, 10}, {80, 0, 50, 10}}},
                    // A root's own margins place it inside the area and take from its size.
                    LayoutCase{"RootMargins", Node({Margin(YGEdgeAll, 10)}), 100, 50, {{10, 10, 80, 30}}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Percentages use the owner's inner size: with padding of 10 in 200 the child's 50% is 90, not
// 100. Vertical padding also goes by the width, so PaddingPercentOfWidth gives a top of 20 where
// 10% of the height would give 10. The padded child in ChildPaddingPercentOfOwnerWidth is 20 + 10
// + 20 = 50 high. Which gutter separates items depends on the main axis: the column gutter in a
// row, the row gutter in a column.
INSTANTIATE_TEST_SUITE_P(
    PercentPaddingBorderGap, FlexLayoutTable,
    testing::Values(
        LayoutCase{"WidthPercentOfInnerWidth",
                   Node({Padding(YGEdgeAll, 10)}, {Node({WidthPercent(50), Height(20)})}),
                   200,
                   100,
                   {{0, 0, 200, 100}, {10, 10, 90, 20}}},
        // 10% of the owner's width on every edge, the vertical ones too.
        LayoutCase{"PaddingPercentOfWidth",
                   Node({PaddingPercent(YGEdgeAll, 10)}, {Node({Height(20)})}),
                   200,
                   100,
                   {{0, 0, 200, 100}, {20, 20, 160, 20}}},
        LayoutCase{"ChildPaddingPercentOfOwnerWidth",
                   Node({}, {Node({PaddingPercent(YGEdgeAll, 10)}, {Node({Height(10)})})}),
                   200,
                   300,
                   {{0, 0, 200, 300}, {0, 0, 200, 50}, {20, 20, 160, 10}}},
        LayoutCase{"BorderInsetsContent",
                   Node({Row(), Border(YGEdgeLeft, 4), Border(YGEdgeTop, 6)}, {Node({Width(10)})}),
                   100,
                   50,
                   {{0, 0, 100, 50}, {4, 6, 10, 44}}},
        // A percentage of an unconstrained owner is auto.
        LayoutCase{"PercentOfUnconstrainedIsAuto",
                   Node({Row()}, {Node({WidthPercent(50)}, {Box(30, 10)})}),
                   kFree,
                   kFree,
                   {{0, 0, 30, 10}, {0, 0, 30, 10}, {0, 0, 30, 10}}},
        LayoutCase{"ColumnGapBetweenColumns",
                   Node({Row(), Gap(YGGutterColumn, 10)}, {Box(50, 10), Box(50, 10), Box(50, 10)}),
                   300,
                   10,
                   {{0, 0, 300, 10}, {0, 0, 50, 10}, {60, 0, 50, 10}, {120, 0, 50, 10}}},
        // A row's row gap is between lines, not items.
        LayoutCase{"RowGapDoesNotSpaceARow",
                   Node({Row(), Gap(YGGutterRow, 10)}, {Box(50, 10), Box(50, 10)}),
                   300,
                   10,
                   {{0, 0, 300, 10}, {0, 0, 50, 10}, {50, 0, 50, 10}}},
        LayoutCase{"AllGapInRow",
                   Node({Row(), Gap(YGGutterAll, 10)}, {Box(50, 10), Box(50, 10)}),
                   300,
                   10,
                   {{0, 0, 300, 10}, {0, 0, 50, 10}, {60, 0, 50, 10}}},
        LayoutCase{"AllGapInColumn",
                   Node({Gap(YGGutterAll, 10)}, {Box(50, 50), Box(50, 50)}),
                   100,
                   300,
                   {{0, 0, 100, 300}, {0, 0, 50, 50}, {0, 60, 50, 50}}},
        // A specific gutter wins over All.
        LayoutCase{"GutterWinsOverAll",
                   Node({Row(), Gap(YGGutterAll, 10), Gap(YGGutterColumn, 3)}, {Box(50, 10), Box(50, 10)}),
                   300,
                   10,
                   {{0, 0, 300, 10}, {0, 0, 50, 10}, {53, 0, 50, 10}}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// A hidden node and its descendants still have entries, all zero, so the list keeps its length.
// Reversed rows place items back from the far edge: 300 - 50 = 250, then 250 - 60 = 190.
// RootMinAndMax clamps only the root; its child overflows at 100. In NestedRowsRoundAbsoluteEdges
// the inner 99 splits into 49.5 each, so the first container runs from 1 to 50.5, rounded to 51,
// and is 50 wide, while the second is 49. Its inner edge at 25.75 rounds to 26, which is 25 from
// its owner.
INSTANTIATE_TEST_SUITE_P(
    DisplayDirectionAndContent, FlexLayoutTable,
    testing::Values(
        LayoutCase{"DisplayNoneTakesNoSpace",
                   Node({Row()}, {Box(50, 10), Node({Width(50), Hidden()}, {Box(20, 20)}), Box(50, 10)}),
                   300,
                   10,
                   {{0, 0, 300, 10}, {0, 0, 50, 10}, {0, 0, 0, 0}, {0, 0, 0, 0}, {50, 0, 50, 10}}},
        LayoutCase{"RowReverse",
                   Node({Direction(YGFlexDirectionRowReverse)}, {Box(50, 10), Box(60, 10)}),
                   300,
                   10,
                   {{0, 0, 300, 10}, {250, 0, 50, 10}, {190, 0, 60, 10}}},
        LayoutCase{"ColumnReverseWithPadding",
                   Node({Direction(YGFlexDirectionColumnReverse), Padding(YGEdgeBottom, 5)},
                        {Box(10, 50), Box(10, 40)}),
                   100,
                   200,
                   {{0, 0, 100, 200}, {0, 145, 10, 50}, {0, 105, 10, 40}}},
        // Right to left: rows run from the right and Start is the right edge.
        LayoutCase{"RightToLeftRow",
                   Node({Row()}, {Box(50, 10, {Margin(YGEdgeStart, 10)}), Box(60, 10)}),
                   300,
                   10,
                   {{0, 0, 300, 10}, {240, 0, 50, 10}, {180, 0, 60, 10}},
                   YGDirectionRTL},
        LayoutCase{"RightToLeftColumnAlignsRight",
                   Node({AlignItems(YGAlignFlexStart)}, {Box(50, 10)}),
                   300,
                   100,
                   {{0, 0, 300, 100}, {250, 0, 50, 10}},
                   YGDirectionRTL},
        LayoutCase{"OwnDirectionWinsOverInherited",
                   Node({Row()}, {Node({Width(100), Row(), LayoutDirection(YGDirectionRTL)}, {Box(30, 10)})}),
                   300,
                   10,
                   {{0, 0, 300, 10}, {0, 0, 100, 10}, {70, 0, 30, 10}}},
        // An unconstrained root wraps its content; stretched children take the widest.
        LayoutCase{"RootWrapsContent",
                   Node({}, {Box(50, 20), Node({Width(80), Height(20)}), Node({Height(10)})}),
                   kFree,
                   kFree,
                   {{0, 0, 80, 50}, {0, 0, 50, 20}, {0, 20, 80, 20}, {0, 40, 80, 10}}},
        LayoutCase{"RootMinAndMax",
                   Node({MinHeight(30), MaxWidth(60)}, {Box(100, 10)}),
                   kFree,
                   kFree,
                   {{0, 0, 60, 30}, {0, 0, 100, 10}}},
        // Nested containers: positions stay relative to the owner, sizes tile across levels.
        LayoutCase{"NestedRowsRoundAbsoluteEdges",
                   Node({Row(), Padding(YGEdgeLeft, 1)},
                        {Node({Grow(1), Row()}, {Node({Grow(1)}), Node({Grow(1)})}), Node({Grow(1)})}),
                   100,
                   10,
                   {{0, 0, 100, 10}, {1, 0, 50, 10}, {0, 0, 25, 10}, {25, 0, 25, 10}, {51, 0, 49, 10}}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// The flex panel preview's default layout: a padded root holding one column that grows, with a fixed
// node, two flexible ones with side margins, and an absolute bar along its bottom.
NodeSpec PreviewLayout() {
    // Collected in a vector first so that they can be moved into the bar as its list of children.
    std::vector<NodeSpec> icons;
    // Four icons of 40 leave 230 - 160 = 70 of the bar's width. Each takes 40 + 17.5, so they
    // start at 8.75, 66.25, 123.75 and 181.25, which round to 9, 66, 124 and 181.
    for (int i = 0; i < 4; ++i) icons.push_back(Box(40, 40));
    // Absolute keeps the bar out of the column's flow: it takes no height from the flexible nodes
    // and adds no gap. Its width is 100% of the column's 230, and the bottom inset of 0 puts its
    // top at 455 - 64 = 391. Centring the icons leaves (64 - 40) / 2 = 12 above them.
    NodeSpec bar = Node({Absolute(), WidthPercent(100), Position(YGEdgeBottom, 0), Height(64), Row(),
                         AlignItems(YGAlignCenter), Justify(YGJustifySpaceAround)},
                        std::move(icons));
    // The root has a fixed size, so the case can be laid out in an unconstrained area. Padding
    // leaves 230 x 455 for the column. Its three nodes in the flow have two gaps between them: 455
    // - 60 - 20 = 375, split 1:2 into 125 and 250, at tops of 70 and 205. The side margins cut
    // their width to 210. The bar comes last, so its icons end the preorder list.
    return Node({Width(250), Height(475), Padding(YGEdgeAll, 10)},
                {Node({Flex(1), Gap(YGGutterRow, 10)},
                      {Node({Height(60)}), Node({Flex(1), Margin(YGEdgeHorizontal, 10)}),
                       Node({Flex(2), Margin(YGEdgeHorizontal, 10)}), std::move(bar)})});
}

// Insets of absolute nodes are measured from the padding box, so the owner's padding doesn't
// count: AbsoluteByRightAndBottom gives 200 - 10 - 50 = 140 and 100 - 5 - 20 = 75. An axis without
// insets falls back to justify or align inside the padding, hence the top of 10 in
// AbsoluteStretchedBetweenInsets. The percentage case adds the border to half of the padding box:
// 5 + 95 = 100 and 5 + 45 = 50. In right-to-left End is the left edge. A relative inset is applied
// after the flow is settled, so the sibling stays at 50.
INSTANTIATE_TEST_SUITE_P(
    Position, FlexLayoutTable,
    testing::Values(
        // 160 free in the bar: 17.5 around each icon, 8.75 before the first.
        LayoutCase{"PanelPreview",
                   PreviewLayout(),
                   kFree,
                   kFree,
                   {{0, 0, 250, 475},
                    {10, 10, 230, 455},
                    {0, 0, 230, 60},
                    {10, 70, 210, 125},
                    {10, 205, 210, 250},
                    {0, 391, 230, 64},
                    {9, 12, 40, 40},
                    {66, 12, 40, 40},
                    {124, 12, 40, 40},
                    {181, 12, 40, 40}}},
        LayoutCase{"AbsoluteByRightAndBottom",
                   Node({Padding(YGEdgeAll, 10)},
                        {Box(50, 20, {Absolute(), Position(YGEdgeRight, 10), Position(YGEdgeBottom, 5)})}),
                   200,
                   100,
                   {{0, 0, 200, 100}, {140, 75, 50, 20}}},
        // Both horizontal insets and no width: the padding box's width; no vertical inset: justify.
        LayoutCase{"AbsoluteStretchedBetweenInsets",
                   Node({Padding(YGEdgeAll, 10)},
                        {Node({Absolute(), Position(YGEdgeLeft, 0), Position(YGEdgeRight, 0), Height(20)})}),
                   200,
                   100,
                   {{0, 0, 200, 100}, {0, 10, 200, 20}}},
        LayoutCase{"AbsoluteTakesNoRoom",
                   Node({Row()}, {Box(50, 10), Box(30, 30, {Absolute()}), Box(50, 10)}),
                   300,
                   10,
                   {{0, 0, 300, 10}, {0, 0, 50, 10}, {0, 0, 30, 30}, {50, 0, 50, 10}}},
        LayoutCase{"AbsoluteFallsBackToJustifyAndAlign",
                   Node({Justify(YGJustifyCenter), AlignItems(YGAlignCenter)}, {Box(40, 20, {Absolute()})}),
                   200,
                   100,
                   {{0, 0, 200, 100}, {80, 40, 40, 20}}},
        // Percentages of the padding box (190 x 90 inside a border of 5), placed from the border.
        LayoutCase{"AbsolutePercentInsetsInsideBorder",
                   Node({Border(YGEdgeAll, 5), Padding(YGEdgeAll, 20)},
                        {Box(20, 20,
                             {Absolute(), PositionPercent(YGEdgeLeft, 50), PositionPercent(YGEdgeTop, 50)})}),
                   200,
                   100,
                   {{0, 0, 200, 100}, {100, 50, 20, 20}}},
        LayoutCase{"AbsoluteEndInsetInRightToLeft",
                   Node({}, {Box(20, 20, {Absolute(), Position(YGEdgeEnd, 10)})}),
                   200,
                   100,
                   {{0, 0, 200, 100}, {10, 0, 20, 20}},
                   YGDirectionRTL},
        LayoutCase{"StaticIgnoresInsets",
                   Node({}, {Box(50, 10, {PositionType(YGPositionTypeStatic), Position(YGEdgeTop, 50)}),
                             Box(50, 10)}),
                   200,
                   100,
                   {{0, 0, 200, 100}, {0, 0, 50, 10}, {0, 10, 50, 10}}},
        LayoutCase{"RelativeMovesWithoutItsSiblings",
                   Node({Row()}, {Box(50, 10, {Position(YGEdgeLeft, 20)}), Box(50, 10)}),
                   200,
                   10,
                   {{0, 0, 200, 10}, {20, 0, 50, 10}, {50, 0, 50, 10}}},
        LayoutCase{"RelativeTrailingInsetsMoveBack",
                   Node({Row()}, {Box(50, 10, {Position(YGEdgeRight, 5), Position(YGEdgeBottom, 3)})}),
                   200,
                   10,
                   {{0, 0, 200, 10}, {-5, -3, 50, 10}}},
        // The root's size is its content's, so a percentage inset has nothing to be a percentage of.
        LayoutCase{"PercentInsetOfAnUndefinedSizeMovesNothing",
                   Node({}, {Box(10, 10, {PositionPercent(YGEdgeTop, 50), PositionPercent(YGEdgeLeft, 50)})}),
                   kFree,
                   kFree,
                   {{0, 0, 10, 10}, {0, 0, 10, 10}}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Five 60 x 30 children in a wrapping row 200 wide: lines of three and two.
NodeSpec WrappedRow(std::vector<StyleSet> more, float childHeight = 30) {
    // The base styles come first and the caller's after them, and this order matters: the
    // wrap-reverse case passes a second Wrap that has to replace the one set here.
    std::vector<StyleSet> style{Row(), Wrap(YGWrapWrap)};
    style.insert(style.end(), more.begin(), more.end());
    std::vector<NodeSpec> children;
    // A childHeight of 0 means that no height is set, not a height of zero. Only then can a child
    // stretch to fill its line; Box(60, 0) would fix it at nothing.
    for (int i = 0; i < 5; ++i)
        children.push_back(childHeight > 0 ? Box(60, childHeight) : Node({Width(60)}));
    // Three children take 180 of the 200 and a fourth would need 240, so the line breaks after the
    // third. A column gap of 10 still keeps three on the line, since 180 + 20 is exactly 200; a
    // wider gap would move the third down and no longer match WrappedRects.
    return Node(std::move(style), std::move(children));
}

// The rectangles of WrappedRow's nodes with its lines at the given tops and items of the height given.
std::vector<Rect> WrappedRects(float first, float second, float height = 30, float columnGap = 0) {
    // The root's rectangle is fixed here, so this fits only rows laid out in 200 x 200. The split
    // into three and two items is fixed as well; only the tops, the common height and the gap
    // vary. With a gap of 10 the items of the first line start at 0, 70 and 140.
    return {{0, 0, 200, 200},
            {0, first, 60, height},
            {60 + columnGap, first, 60, height},
            {120 + 2 * columnGap, first, 60, height},
            {0, second, 60, height},
            {60 + columnGap, second, 60, height}};
}

// Two lines of 30 leave 140 of the 200: center starts at 70, flex-end at 140, and space-around
// puts 35 before the first line and 70 between them, so the second is at 135. Cases without
// AlignContent rely on the lines being packed at the start, or at the bottom when reversed.
// WrappedColumn breaks because 60 + 60 exceeds 100, then fits 60 + 30 in its second column. A line
// breaks only when an item would exceed the limit, so a total of 0 in a width of 0 stays on one
// line.
INSTANTIATE_TEST_SUITE_P(
    Wrap, FlexLayoutTable,
    testing::Values(
        LayoutCase{"FlexStart", WrappedRow({AlignContent(YGAlignFlexStart)}), 200, 200, WrappedRects(0, 30)},
        LayoutCase{"Center", WrappedRow({AlignContent(YGAlignCenter)}), 200, 200, WrappedRects(70, 100)},
        LayoutCase{"FlexEnd", WrappedRow({AlignContent(YGAlignFlexEnd)}), 200, 200, WrappedRects(140, 170)},
        LayoutCase{"SpaceBetween", WrappedRow({AlignContent(YGAlignSpaceBetween)}), 200, 200,
                   WrappedRects(0, 170)},
        LayoutCase{"SpaceAround", WrappedRow({AlignContent(YGAlignSpaceAround)}), 200, 200,
                   WrappedRects(35, 135)},
        // 140 free in three equal parts: 46.67 and 123.33.
        LayoutCase{"SpaceEvenly", WrappedRow({AlignContent(YGAlignSpaceEvenly)}), 200, 200,
                   WrappedRects(47, 123)},
        // Stretch hands each line half of the free space; fixed heights stay, the others fill the line.
        LayoutCase{"StretchKeepsFixedHeights", WrappedRow({AlignContent(YGAlignStretch)}), 200, 200,
                   WrappedRects(0, 100)},
        LayoutCase{"StretchFillsTheLines", WrappedRow({AlignContent(YGAlignStretch)}, 0), 200, 200,
                   WrappedRects(0, 100, 100)},
        LayoutCase{"WrapReverseStartsAtTheBottom", WrappedRow({Wrap(YGWrapWrapReverse)}), 200, 200,
                   WrappedRects(170, 140)},
        LayoutCase{"RowGapBetweenLines", WrappedRow({Gap(YGGutterRow, 10)}), 200, 200, WrappedRects(0, 40)},
        LayoutCase{"ColumnGapBetweenItems", WrappedRow({Gap(YGGutterColumn, 10)}), 200, 200,
                   WrappedRects(0, 30, 30, 10)},
        LayoutCase{"WrappedColumn",
                   Node({Wrap(YGWrapWrap), Height(100)}, {Box(20, 60), Box(20, 60), Box(20, 30)}),
                   200,
                   kFree,
                   {{0, 0, 200, 100}, {0, 0, 20, 60}, {20, 0, 20, 60}, {20, 60, 20, 30}}},
        LayoutCase{
            "ItemWiderThanTheLineGetsALineOfItsOwn",
            Node({Row(), Wrap(YGWrapWrap), AlignItems(YGAlignFlexStart)}, {Box(300, 10), Box(300, 10)}),
            200,
            100,
            {{0, 0, 200, 100}, {0, 0, 300, 10}, {0, 10, 300, 10}}},
        LayoutCase{"ZeroWidthItemsInAZeroWidthRowShareALine",
                   Node({Row(), Wrap(YGWrapWrap), Width(0), AlignItems(YGAlignFlexStart)},
                        {Box(0, 10), Box(0, 10), Box(0, 10)}),
                   200,
                   100,
                   {{0, 0, 0, 100}, {0, 0, 0, 10}, {0, 0, 0, 10}, {0, 0, 0, 10}}},
        LayoutCase{"UnboundedRowNeverWraps",
                   Node({Row(), Wrap(YGWrapWrap)}, {Box(300, 10), Box(300, 10)}),
                   kFree,
                   kFree,
                   {{0, 0, 600, 10}, {0, 0, 300, 10}, {300, 0, 300, 10}}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// The ratio is width divided by height: 100 / 2 = 50 one way, 40 x 2 = 80 the other. It replaces
// stretching, as HeightGivesWidth shows with 80 instead of the full 200. A bound on one axis
// carries over to the other: a maximum height of 30 brings the width down to 60 although 100 was
// set. In GrownWidthGivesHeight the width is settled by growing first, and 200 / 4 = 50 follows.
// Zero, negative and NaN ratios count as unset, so those nodes stretch to 200 again.
INSTANTIATE_TEST_SUITE_P(
    AspectRatio, FlexLayoutTable,
    testing::Values(LayoutCase{"WidthGivesHeight",
                               Node({}, {Node({Width(100), AspectRatio(2)})}),
                               200,
                               200,
                               {{0, 0, 200, 200}, {0, 0, 100, 50}}},
                    LayoutCase{"HeightGivesWidth",
                               Node({}, {Node({Height(40), AspectRatio(2)})}),
                               200,
                               200,
                               {{0, 0, 200, 200}, {0, 0, 80, 40}}},
                    LayoutCase{"MaxHeightBoundsTheHeightGiven",
                               Node({}, {Node({Width(100), MaxHeight(30), AspectRatio(2)})}),
                               200,
                               200,
                               {{0, 0, 200, 200}, {0, 0, 60, 30}}},
                    LayoutCase{"GrownWidthGivesHeight",
                               Node({Row(), AlignItems(YGAlignFlexStart)},
                                    {Node({Grow(1), Basis(0), AspectRatio(4)})}),
                               200,
                               100,
                               {{0, 0, 200, 100}, {0, 0, 200, 50}}},
                    LayoutCase{"ZeroIsUndefined",
                               Node({}, {Node({Height(40), AspectRatio(0)})}),
                               200,
                               200,
                               {{0, 0, 200, 200}, {0, 0, 200, 40}}},
                    LayoutCase{"NegativeIsUndefined",
                               Node({}, {Node({Height(40), AspectRatio(-2)})}),
                               200,
                               200,
                               {{0, 0, 200, 200}, {0, 0, 200, 40}}},
                    LayoutCase{"NaNIsUndefined",
                               Node({}, {Node({Height(40), AspectRatio(NAN)})}),
                               200,
                               200,
                               {{0, 0, 200, 200}, {0, 0, 200, 40}}}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

} // namespace flexlayout_test
