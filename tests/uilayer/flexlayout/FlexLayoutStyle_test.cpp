// Style setters and getters of the flexbox engine, their checks, and measured leaves.
#include "uilayer/flexlayout/FlexLayout.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <functional>
#include <vector>

#include "support/FlexLayoutTrees.h"

namespace flexlayoutstyle_test {

using namespace flextrees;

// An auto length is stored as a NaN value with its own unit. NaN compares unequal even to itself,
// so the value goes through std::isnan and the unit through ==; comparing the value with == would
// fail for a correct result.
bool IsAuto(YGValue v) {
    return std::isnan(v.value) && v.unit == YGUnitAuto;
}
// Undefined has the same NaN value as auto, so only the unit tells the two apart. A check on the
// value alone would accept one for the other.
bool IsUndefined(YGValue v) {
    return std::isnan(v.value) && v.unit == YGUnitUndefined;
}

// The node gets an empty style list and no layout pass, so what the getters return here comes from
// construction alone.
TEST(FlexLayoutStyle, NewNodeHasTheDefaults) {
    Tree tree(Node({}));
    const YGNodeRef n = tree.root();
    // The three align defaults are compared with plain numbers, which also pins the numbering of
    // the enum: 1 is flex-start, 4 is stretch and 0 is auto, the same defaults that the refusal
    // table below names.
    EXPECT_EQ(YGNodeStyleGetAlignContent(n), 1);
    EXPECT_EQ(YGNodeStyleGetAlignItems(n), 4);
    EXPECT_EQ(YGNodeStyleGetAlignSelf(n), 0);
    EXPECT_EQ(YGNodeStyleGetJustifyContent(n), YGJustifyFlexStart);
    EXPECT_EQ(YGNodeStyleGetFlexDirection(n), YGFlexDirectionColumn);
    EXPECT_EQ(YGNodeStyleGetDirection(n), YGDirectionInherit);
    EXPECT_EQ(YGNodeStyleGetDisplay(n), YGDisplayFlex);
    EXPECT_EQ(YGNodeStyleGetFlexGrow(n), 0.0f);
    EXPECT_EQ(YGNodeStyleGetFlexShrink(n), 0.0f);
    // Unset flex reads as NaN, while unset grow and shrink read as 0, so a caller can tell "flex
    // not set" from "flex set to 0" but cannot do so for the other two.
    EXPECT_TRUE(std::isnan(YGNodeStyleGetFlex(n)));
    EXPECT_TRUE(std::isnan(YGNodeStyleGetAspectRatio(n)));
    EXPECT_EQ(YGNodeStyleGetFlexWrap(n), YGWrapNoWrap);
    EXPECT_EQ(YGNodeStyleGetPositionType(n), YGPositionTypeRelative);
    EXPECT_TRUE(IsUndefined(YGNodeStyleGetPosition(n, YGEdgeTop)));
    EXPECT_FALSE(YGNodeLayoutGetHadOverflow(n));
    // Width, height and flex basis start as auto, unlike the min and max sizes, margins, paddings
    // and positions around them, which start as undefined. The two helpers keep these kinds of
    // default from being mixed up.
    EXPECT_TRUE(IsAuto(YGNodeStyleGetWidth(n)));
    EXPECT_TRUE(IsAuto(YGNodeStyleGetHeight(n)));
    EXPECT_TRUE(IsAuto(YGNodeStyleGetFlexBasis(n)));
    EXPECT_TRUE(IsUndefined(YGNodeStyleGetMinWidth(n)));
    EXPECT_TRUE(IsUndefined(YGNodeStyleGetMaxHeight(n)));
    EXPECT_TRUE(IsUndefined(YGNodeStyleGetMargin(n, YGEdgeLeft)));
    EXPECT_TRUE(IsUndefined(YGNodeStyleGetPadding(n, YGEdgeAll)));
    // The border and gap getters return a bare float with no unit, so "not set" can only show as
    // NaN.
    EXPECT_TRUE(std::isnan(YGNodeStyleGetBorder(n, YGEdgeTop)));
    EXPECT_TRUE(std::isnan(YGNodeStyleGetGap(n, YGGutterRow)));
    EXPECT_TRUE(std::isnan(YGNodeLayoutGetWidth(n))); // never laid out
}

// A setter given a value out of its range, and the getter that must still read the default.
struct OutOfRange {
    // Also becomes the last part of the generated test name, so it must be unique in the table and
    // made of letters, digits or underscores, as GoogleTest requires.
    const char* name;
    // Passes on the setter's own return value; the test expects false, meaning refused.
    std::function<bool(YGNodeRef)> set;
    // Returns true while the getter still reports the default of a new node. It takes no expected
    // value because each row compares a different property.
    std::function<bool(YGNodeRef)> unchanged;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as the struct. Without it a failure would print the parameter as raw bytes instead of
// its name.
void PrintTo(const OutOfRange& c, std::ostream* out) {
    *out << c.name;
}

class FlexLayoutOutOfRange : public testing::TestWithParam<OutOfRange> {};

// Three things are checked for a refused value: the setter returns false, the property keeps its
// default, and the node is not marked for another layout.
TEST_P(FlexLayoutOutOfRange, IsRefusedAndChangesNothing) {
    Tree tree(Node({}));
    // The layout has to run before the setter, so that the node is clean when the bad value
    // arrives. On a tree never laid out, the dirty check at the end could not show whether the
    // refused setter had touched the flag.
    YGNodeCalculateLayout(tree.root(), 10, 10, YGDirectionLTR);
    EXPECT_FALSE(GetParam().set(tree.root()));
    EXPECT_TRUE(GetParam().unchanged(tree.root()));
    EXPECT_FALSE(YGNodeIsDirty(tree.root()));
}

// C++ has no implicit conversion from an integer to an enum, so this cast is what lets the tables
// pass numbers that have no enumerator. The target type is named at the call, as in
// Bad<YGAlign>(9).
template <typename E> E Bad(int32_t v) {
    return static_cast<E>(v);
}

// Most rows sit just outside a range: 9 for align, whose highest value is 8, 6 for justify after
// 5, 4 for flex direction after 3, or -1 below the start. After a bad edge most rows read a valid
// one, such as all or left, so a value stored in the wrong slot would show. The padding row with
// edge 1000 and the gutter row read through the same bad index instead, so the getter must also
// answer undefined or NaN for it.
INSTANTIATE_TEST_SUITE_P(
    Style, FlexLayoutOutOfRange,
    testing::Values(
        OutOfRange{"AlignItems9", [](YGNodeRef n) { return YGNodeStyleSetAlignItems(n, Bad<YGAlign>(9)); },
                   [](YGNodeRef n) { return YGNodeStyleGetAlignItems(n) == YGAlignStretch; }},
        OutOfRange{"AlignSelfNegative",
                   [](YGNodeRef n) { return YGNodeStyleSetAlignSelf(n, Bad<YGAlign>(-1)); },
                   [](YGNodeRef n) { return YGNodeStyleGetAlignSelf(n) == YGAlignAuto; }},
        OutOfRange{"AlignContent9",
                   [](YGNodeRef n) { return YGNodeStyleSetAlignContent(n, Bad<YGAlign>(9)); },
                   [](YGNodeRef n) { return YGNodeStyleGetAlignContent(n) == YGAlignFlexStart; }},
        OutOfRange{"Justify6", [](YGNodeRef n) { return YGNodeStyleSetJustifyContent(n, Bad<YGJustify>(6)); },
                   [](YGNodeRef n) { return YGNodeStyleGetJustifyContent(n) == YGJustifyFlexStart; }},
        OutOfRange{"FlexDirection4",
                   [](YGNodeRef n) { return YGNodeStyleSetFlexDirection(n, Bad<YGFlexDirection>(4)); },
                   [](YGNodeRef n) { return YGNodeStyleGetFlexDirection(n) == YGFlexDirectionColumn; }},
        OutOfRange{"Direction3", [](YGNodeRef n) { return YGNodeStyleSetDirection(n, Bad<YGDirection>(3)); },
                   [](YGNodeRef n) { return YGNodeStyleGetDirection(n) == YGDirectionInherit; }},
        OutOfRange{"Display2", [](YGNodeRef n) { return YGNodeStyleSetDisplay(n, Bad<YGDisplay>(2)); },
                   [](YGNodeRef n) { return YGNodeStyleGetDisplay(n) == YGDisplayFlex; }},
        OutOfRange{"MarginEdge9", [](YGNodeRef n) { return YGNodeStyleSetMargin(n, Bad<YGEdge>(9), 4); },
                   [](YGNodeRef n) { return IsUndefined(YGNodeStyleGetMargin(n, YGEdgeAll)); }},
        OutOfRange{"MarginAutoEdgeNegative",
                   [](YGNodeRef n) { return YGNodeStyleSetMarginAuto(n, Bad<YGEdge>(-1)); },
                   [](YGNodeRef n) { return IsUndefined(YGNodeStyleGetMargin(n, YGEdgeLeft)); }},
        OutOfRange{"PaddingPercentEdge1000",
                   [](YGNodeRef n) { return YGNodeStyleSetPaddingPercent(n, Bad<YGEdge>(1000), 4); },
                   [](YGNodeRef n) { return IsUndefined(YGNodeStyleGetPadding(n, Bad<YGEdge>(1000))); }},
        OutOfRange{"BorderEdge9", [](YGNodeRef n) { return YGNodeStyleSetBorder(n, Bad<YGEdge>(9), 4); },
                   [](YGNodeRef n) { return std::isnan(YGNodeStyleGetBorder(n, YGEdgeAll)); }},
        OutOfRange{"Wrap3", [](YGNodeRef n) { return YGNodeStyleSetFlexWrap(n, Bad<YGWrap>(3)); },
                   [](YGNodeRef n) { return YGNodeStyleGetFlexWrap(n) == YGWrapNoWrap; }},
        OutOfRange{"PositionTypeNegative",
                   [](YGNodeRef n) { return YGNodeStyleSetPositionType(n, Bad<YGPositionType>(-1)); },
                   [](YGNodeRef n) { return YGNodeStyleGetPositionType(n) == YGPositionTypeRelative; }},
        OutOfRange{"PositionEdge9", [](YGNodeRef n) { return YGNodeStyleSetPosition(n, Bad<YGEdge>(9), 4); },
                   [](YGNodeRef n) { return IsUndefined(YGNodeStyleGetPosition(n, YGEdgeAll)); }},
        OutOfRange{"PositionPercentEdgeNegative",
                   [](YGNodeRef n) { return YGNodeStyleSetPositionPercent(n, Bad<YGEdge>(-1), 4); },
                   [](YGNodeRef n) { return IsUndefined(YGNodeStyleGetPosition(n, YGEdgeLeft)); }},
        OutOfRange{"Gutter3", [](YGNodeRef n) { return YGNodeStyleSetGap(n, Bad<YGGutter>(3), 4); },
                   [](YGNodeRef n) { return std::isnan(YGNodeStyleGetGap(n, Bad<YGGutter>(3))); }}),
    [](const testing::TestParamInfo<OutOfRange>& info) { return std::string(info.param.name); });

TEST(FlexLayoutStyle, PositionsAndRatiosReadBack) {
    Tree tree(Node({}));
    const YGNodeRef n = tree.root();
    // Position is kept per edge, each with its own unit: end holds 7 points while top holds 25
    // percent. End is read back under its own name, with no layout direction needed to turn it
    // into left or right.
    EXPECT_TRUE(YGNodeStyleSetPosition(n, YGEdgeEnd, 7));
    EXPECT_TRUE(YGNodeStyleSetPositionPercent(n, YGEdgeTop, 25));
    EXPECT_EQ(YGNodeStyleGetPosition(n, YGEdgeEnd).value, 7.0f);
    EXPECT_EQ(YGNodeStyleGetPosition(n, YGEdgeEnd).unit, YGUnitPoint);
    EXPECT_EQ(YGNodeStyleGetPosition(n, YGEdgeTop).unit, YGUnitPercent);
    // NaN is accepted and clears the edge, so the setter returns true. This differs from an edge
    // outside the enum, which is refused with false and leaves the node as it was.
    EXPECT_TRUE(YGNodeStyleSetPosition(n, YGEdgeEnd, NAN));
    EXPECT_TRUE(IsUndefined(YGNodeStyleGetPosition(n, YGEdgeEnd)));
    EXPECT_TRUE(YGNodeStyleSetPosition(n, YGEdgeLeft, -5)); // insets may be negative
    EXPECT_EQ(YGNodeStyleGetPosition(n, YGEdgeLeft).value, -5.0f);
    EXPECT_TRUE(YGNodeStyleSetPositionType(n, YGPositionTypeAbsolute));
    EXPECT_TRUE(YGNodeStyleSetFlexWrap(n, YGWrapWrapReverse));
    EXPECT_EQ(YGNodeStyleGetPositionType(n), YGPositionTypeAbsolute);
    EXPECT_EQ(YGNodeStyleGetFlexWrap(n), YGWrapWrapReverse);
    // Each row holds the ratio given and the ratio expected back. Only the finite, positive 1.5
    // survives; zero, a negative number, NaN and infinity are stored as NaN, which is the unset
    // state.
    const float ratios[][2] = {{1.5f, 1.5f}, {0.0f, NAN}, {-2.0f, NAN}, {NAN, NAN}, {INFINITY, NAN}};
    for (const auto& [given, stored] : ratios) {
        // A valid ratio goes in first so that a setter which merely ignored the bad value would be
        // caught: after 0 the getter must read NaN, not the earlier 3.
        YGNodeStyleSetAspectRatio(n, 3.0f);
        EXPECT_TRUE(YGNodeStyleSetAspectRatio(n, given));
        const float got = YGNodeStyleGetAspectRatio(n);
        // Two branches are needed because NaN == NaN is false. The streamed input identifies the
        // failing row, since the loop gives no other label.
        EXPECT_TRUE(std::isnan(stored) ? std::isnan(got) : got == stored) << given;
    }
}

// Counterpart of the refusal table: the last value of a range must be accepted, so a bound that is
// one too low fails here and one that is too high fails there. The plain numbers also hold the
// enum values in place.
TEST(FlexLayoutStyle, HighestValuesOfEachRangeAreTaken) {
    Tree tree(Node({}));
    const YGNodeRef n = tree.root();
    // Align items shares its enum with align content, so the setter takes the whole range,
    // space-evenly included.
    EXPECT_TRUE(YGNodeStyleSetAlignItems(n, YGAlignSpaceEvenly));
    EXPECT_EQ(YGNodeStyleGetAlignItems(n), 8);
    EXPECT_TRUE(YGNodeStyleSetAlignContent(n, YGAlignSpaceEvenly));
    EXPECT_EQ(YGNodeStyleGetAlignContent(n), 8);
    EXPECT_TRUE(YGNodeStyleSetJustifyContent(n, YGJustifySpaceEvenly));
    EXPECT_EQ(YGNodeStyleGetJustifyContent(n), 5);
    EXPECT_TRUE(YGNodeStyleSetFlexDirection(n, YGFlexDirectionRowReverse));
    EXPECT_EQ(YGNodeStyleGetFlexDirection(n), 3);
    EXPECT_TRUE(YGNodeStyleSetDirection(n, YGDirectionRTL));
    EXPECT_EQ(YGNodeStyleGetDirection(n), 2);
    EXPECT_TRUE(YGNodeStyleSetDisplay(n, YGDisplayNone));
    EXPECT_EQ(YGNodeStyleGetDisplay(n), 1);
    // For edges and gutters the value at the end of the range is "all"; the numbers 9 and 3, tried
    // in the refusal table, lie just past it.
    EXPECT_TRUE(YGNodeStyleSetBorder(n, YGEdgeAll, 2));
    EXPECT_EQ(YGNodeStyleGetBorder(n, YGEdgeAll), 2.0f);
    EXPECT_TRUE(YGNodeStyleSetGap(n, YGGutterAll, 3));
    EXPECT_EQ(YGNodeStyleGetGap(n, YGGutterAll), 3.0f);
}

// The setters are under ASSERT_TRUE, so a refused one ends the test at once instead of letting
// later reads fail for a reason that is harder to see.
TEST(FlexLayoutStyle, LengthsReadBackWithTheirUnits) {
    Tree tree(Node({}));
    const YGNodeRef n = tree.root();
    ASSERT_TRUE(YGNodeStyleSetWidthPercent(n, 50));
    EXPECT_EQ(YGNodeStyleGetWidth(n).value, 50.0f);
    EXPECT_EQ(YGNodeStyleGetWidth(n).unit, YGUnitPercent);
    // Auto has to replace both parts of the earlier 50 percent: the number becomes NaN and the
    // unit auto.
    ASSERT_TRUE(YGNodeStyleSetWidthAuto(n));
    EXPECT_TRUE(IsAuto(YGNodeStyleGetWidth(n)));
    ASSERT_TRUE(YGNodeStyleSetMargin(n, YGEdgeAll, 5));
    EXPECT_EQ(YGNodeStyleGetMargin(n, YGEdgeAll).value, 5.0f);
    EXPECT_EQ(YGNodeStyleGetMargin(n, YGEdgeAll).unit, YGUnitPoint);
    // Top is set to auto while "all" holds 5 points. The getter returns what was stored for that
    // edge, so top reads auto; which of the two wins is decided in the layout.
    ASSERT_TRUE(YGNodeStyleSetMarginAuto(n, YGEdgeTop));
    EXPECT_TRUE(IsAuto(YGNodeStyleGetMargin(n, YGEdgeTop)));
    ASSERT_TRUE(YGNodeStyleSetFlexBasisPercent(n, 30));
    EXPECT_EQ(YGNodeStyleGetFlexBasis(n).unit, YGUnitPercent);
    ASSERT_TRUE(YGNodeStyleSetMaxHeightPercent(n, 80));
    EXPECT_EQ(YGNodeStyleGetMaxHeight(n).unit, YGUnitPercent);
    ASSERT_TRUE(YGNodeStyleSetFlex(n, 2));
    EXPECT_EQ(YGNodeStyleGetFlex(n), 2.0f);
    EXPECT_EQ(YGNodeStyleGetFlexGrow(n), 0.0f); // flex does not show through the grow getter
    ASSERT_TRUE(YGNodeStyleSetGap(n, YGGutterAll, 6));
    EXPECT_EQ(YGNodeStyleGetGap(n, YGGutterAll), 6.0f);
    // Style getters do not fall back from one gutter to another: "all" holds 6, yet row still
    // reads NaN because it was never set itself.
    EXPECT_TRUE(std::isnan(YGNodeStyleGetGap(n, YGGutterRow)));
}

// Values that are not finite make a property undefined; negative values are kept as given, as the
// reference engine's getters give them back (the layout reads them: FlexLayoutReference's NegativeValues).
struct OddValue {
    const char* name;
    // The return type is void, so whether the setter reported success is not checked in this
    // suite; only the stored result counts.
    std::function<void(YGNodeRef, float)> set;
    // Returns a full YGValue so that properties with a unit and those that are bare floats fit in
    // one table.
    std::function<YGValue(YGNodeRef)> get;
    float given;
    // A NaN here means that the result must be NaN too; any other number must match exactly.
    YGValue expected;
};

void PrintTo(const OddValue& c, std::ostream* out) {
    *out << c.name;
}

class FlexLayoutOddValue : public testing::TestWithParam<OddValue> {};

TEST_P(FlexLayoutOddValue, IsStoredSafely) {
    const OddValue& c = GetParam();
    Tree tree(Node({}));
    c.set(tree.root(), 12.0f); // something defined first
    c.set(tree.root(), c.given);
    const YGValue got = c.get(tree.root());
    // If the odd value were ignored, the earlier 12 points would remain. For width and padding the
    // unit already reveals this, since NaN must turn point into undefined; for border and gap only
    // the value can.
    EXPECT_EQ(got.unit, c.expected.unit);
    if (std::isnan(c.expected.value)) {
        EXPECT_TRUE(std::isnan(got.value));
    } else {
        EXPECT_EQ(got.value, c.expected.value);
    }
}

YGValue WidthOf(YGNodeRef n) {
    return YGNodeStyleGetWidth(n);
}
YGValue PaddingOf(YGNodeRef n) {
    return YGNodeStyleGetPadding(n, YGEdgeLeft);
}
YGValue MarginOf(YGNodeRef n) {
    return YGNodeStyleGetMargin(n, YGEdgeLeft);
}
// The border getter gives no unit, so a point unit is filled in. The unit check therefore passes
// by construction for border, and the value carries the test.
YGValue BorderOf(YGNodeRef n) {
    return YGValue{YGNodeStyleGetBorder(n, YGEdgeLeft), YGUnitPoint};
}
// Wrapped like border, which is why the infinite gap row expects NaN with the point unit rather
// than the undefined one.
YGValue GapOf(YGNodeRef n) {
    return YGValue{YGNodeStyleGetGap(n, YGGutterColumn), YGUnitPoint};
}
// These small functions give the C setters the one signature the table needs. Where there is an
// edge or gutter, setter and getter must name the same one, or the getter would read a slot that
// was never written.
void SetWidth(YGNodeRef n, float v) {
    YGNodeStyleSetWidth(n, v);
}
void SetPadding(YGNodeRef n, float v) {
    YGNodeStyleSetPadding(n, YGEdgeLeft, v);
}
void SetMargin(YGNodeRef n, float v) {
    YGNodeStyleSetMargin(n, YGEdgeLeft, v);
}
void SetBorder(YGNodeRef n, float v) {
    YGNodeStyleSetBorder(n, YGEdgeLeft, v);
}
void SetGap(YGNodeRef n, float v) {
    YGNodeStyleSetGap(n, YGGutterColumn, v);
}

// The rows show two rules: NaN and infinity of either sign become undefined, so a width of
// INFINITY reads back as NaN, while negative numbers stay as given, so -5 reads back as -5 points.
INSTANTIATE_TEST_SUITE_P(
    Style, FlexLayoutOddValue,
    testing::Values(OddValue{"WidthNaN", SetWidth, WidthOf, NAN, {NAN, YGUnitUndefined}},
                    OddValue{"WidthInfinite", SetWidth, WidthOf, INFINITY, {NAN, YGUnitUndefined}},
                    OddValue{"WidthNegativeStays", SetWidth, WidthOf, -5, {-5, YGUnitPoint}},
                    OddValue{"PaddingNegativeStays", SetPadding, PaddingOf, -5, {-5, YGUnitPoint}},
                    OddValue{"PaddingNaN", SetPadding, PaddingOf, NAN, {NAN, YGUnitUndefined}},
                    OddValue{"MarginNegativeStays", SetMargin, MarginOf, -5, {-5, YGUnitPoint}},
                    OddValue{"BorderNegativeStays", SetBorder, BorderOf, -3, {-3, YGUnitPoint}},
                    OddValue{"GapNegativeStays", SetGap, GapOf, -3, {-3, YGUnitPoint}},
                    OddValue{"GapInfinite", SetGap, GapOf, -INFINITY, {NAN, YGUnitPoint}}),
    [](const testing::TestParamInfo<OddValue>& info) { return std::string(info.param.name); });

TEST(FlexLayoutStyle, UndefinedAndHugeAreasDoNotBreakTheLayout) {
    // Infinite and negative areas: unconstrained and empty; zero grow totals and zero bases divide by
    // nothing.
    Tree tree(Node({Row()}, {Node({Grow(0)}), Node({Shrink(1), Basis(0)}), Node({Width(40), Shrink(0)})}));
    // The infinite width counts as no limit, so the root shrinks to its content: 0 + 0 + 40 = 40.
    // The height of -20 is treated as 0. The first two children have no width, which leaves the
    // third at x = 0.
    YGNodeCalculateLayout(tree.root(), INFINITY, -20, YGDirectionLTR);
    EXPECT_EQ(tree.Rects(), (std::vector<Rect>{{0, 0, 40, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 40, 0}}));
    // The same tree is laid out again with a finite area, so nothing from the unconstrained pass
    // may leak into the result.
    YGNodeCalculateLayout(tree.root(), 10, 10, YGDirectionLTR);
    // The children now need 40 in a width of 10. The third may not shrink, and the second may but
    // has a basis of 0 and so nothing to give up. The 40 stays and overflows the root by 30, while
    // the heights stretch to 10.
    EXPECT_EQ(tree.Rects(),
              (std::vector<Rect>{{0, 0, 10, 10}, {0, 0, 0, 10}, {0, 0, 0, 10}, {0, 0, 40, 10}}));
}

// The resolved margin of each edge for a style, in a 200 x 100 column: the layout getters.
struct EdgeCase {
    const char* name;
    std::vector<StyleSet> style;
    // Handed to the layout call as the owner's direction; it decides which physical side start and
    // end fall on.
    YGDirection direction;
    // Expected margins in points after resolution, by physical side. The start and end values are
    // derived from these in the test.
    float left, top, right, bottom;
};

void PrintTo(const EdgeCase& c, std::ostream* out) {
    *out << c.name;
}

class FlexLayoutEdges : public testing::TestWithParam<EdgeCase> {};

TEST_P(FlexLayoutEdges, ResolveByPrecedence) {
    const EdgeCase& c = GetParam();
    // The node under test is the only child, so it is at index 1; index 0 is the root.
    Tree tree(Node({}, {Node(c.style)}));
    YGNodeCalculateLayout(tree.root(), 200, 100, c.direction);
    const YGNodeRef n = tree.nodes()[1];
    EXPECT_EQ(YGNodeLayoutGetMargin(n, YGEdgeLeft), c.left);
    EXPECT_EQ(YGNodeLayoutGetMargin(n, YGEdgeTop), c.top);
    EXPECT_EQ(YGNodeLayoutGetMargin(n, YGEdgeRight), c.right);
    EXPECT_EQ(YGNodeLayoutGetMargin(n, YGEdgeBottom), c.bottom);
    // Start and end must agree with the physical sides. With start 4 and end 6 in right-to-left,
    // the right margin is 4 and the left 6, so asking for start has to give the right-hand value,
    // 4.
    const bool rtl = c.direction == YGDirectionRTL;
    EXPECT_EQ(YGNodeLayoutGetMargin(n, YGEdgeStart), rtl ? c.right : c.left);
    EXPECT_EQ(YGNodeLayoutGetMargin(n, YGEdgeEnd), rtl ? c.left : c.right);
    // A resolved margin belongs to a single side, so "all" has no answer and reads NaN, as does an
    // edge number outside the enum.
    EXPECT_TRUE(std::isnan(YGNodeLayoutGetMargin(n, YGEdgeAll)));
    EXPECT_TRUE(std::isnan(YGNodeLayoutGetMargin(n, Bad<YGEdge>(12))));
}

// The most specific setting wins: a single side beats horizontal or vertical, which beat all, and
// start beats left. All 5 with left 8 gives 8 on the left and 5 elsewhere. Ten percent gives 20 on
// top as well, from the width of 200 and not the height of 100. In the last row a child 100 high
// fills the column, so the auto margins have no free space to share and become 0.
INSTANTIATE_TEST_SUITE_P(
    Style, FlexLayoutEdges,
    testing::Values(
        EdgeCase{"AllThenLeft", {Margin(YGEdgeAll, 5), Margin(YGEdgeLeft, 8)}, YGDirectionLTR, 8, 5, 5, 5},
        EdgeCase{"HorizontalOverAll",
                 {Margin(YGEdgeAll, 5), Margin(YGEdgeHorizontal, 2)},
                 YGDirectionLTR,
                 2,
                 5,
                 2,
                 5},
        EdgeCase{"VerticalUnderSpecific",
                 {Margin(YGEdgeVertical, 3), Margin(YGEdgeBottom, 9)},
                 YGDirectionLTR,
                 0,
                 3,
                 0,
                 9},
        EdgeCase{
            "StartIsLeftInLtr", {Margin(YGEdgeLeft, 1), Margin(YGEdgeStart, 4)}, YGDirectionLTR, 4, 0, 0, 0},
        EdgeCase{
            "StartIsRightInRtl", {Margin(YGEdgeStart, 4), Margin(YGEdgeEnd, 6)}, YGDirectionRTL, 6, 0, 4, 0},
        // Percentages are of the owner's width, for the vertical edges too.
        EdgeCase{"PercentOfOwnerWidth", {MarginPercent(YGEdgeAll, 10)}, YGDirectionLTR, 20, 20, 20, 20},
        EdgeCase{"AutoResolvesToZeroWithoutRoom",
                 {Height(100), MarginAuto(YGEdgeVertical)},
                 YGDirectionLTR,
                 0,
                 0,
                 0,
                 0}),
    [](const testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

// Ten percent of the width of 200 is 20 points on every side, top and bottom included, although
// the height is only 100.
TEST(FlexLayoutStyle, LayoutPaddingAndRightBottomDistances) {
    Tree tree(Node({Row(), PaddingPercent(YGEdgeAll, 10)}, {Box(30, 40)}));
    YGNodeCalculateLayout(tree.root(), 200, 100, YGDirectionLTR);
    const YGNodeRef root = tree.root();
    for (YGEdge edge : {YGEdgeLeft, YGEdgeTop, YGEdgeRight, YGEdgeBottom, YGEdgeStart, YGEdgeEnd})
        EXPECT_EQ(YGNodeLayoutGetPadding(root, edge), 20.0f) << edge;
    const YGNodeRef child = tree.nodes()[1];
    // The distance runs from the child's right side to the root's outer edge, so the 20 subtracted
    // is the left padding that shifts the child. Right padding is not taken off: 200 - 20 - 30 =
    // 150, and likewise 100 - 20 - 40 = 40 below.
    EXPECT_EQ(YGNodeLayoutGetRight(child), 200.0f - 20.0f - 30.0f);
    EXPECT_EQ(YGNodeLayoutGetBottom(child), 100.0f - 20.0f - 40.0f);
    // The child sets no direction of its own and must take on the one given to the layout call.
    EXPECT_EQ(YGNodeLayoutGetDirection(child), YGDirectionLTR);
    EXPECT_EQ(YGNodeLayoutGetRight(root), 0.0f);
}

// ---- Measured leaves ----------------------------------------------------------------------------------

struct MeasureCase {
    const char* name;
    std::vector<StyleSet> container;
    std::vector<StyleSet> leaf;
    // What the measure callback replies, whatever it is asked.
    YGSize answer;
    float width, height; // the root's area
    Rect expected;       // the leaf's rectangle
    // The constraints expected in the first call to the callback. Later calls may differ and are
    // not compared.
    MeasureCall firstCall;
};

void PrintTo(const MeasureCase& c, std::ostream* out) {
    *out << c.name;
}

class FlexLayoutMeasure : public testing::TestWithParam<MeasureCase> {};

// Checks both directions of the exchange: the rectangle the engine derives from the leaf's answer,
// and the size limits it offered when asking.
TEST_P(FlexLayoutMeasure, LeafTakesItsContentSize) {
    const MeasureCase& c = GetParam();
    // Declared before the tree and so destroyed after it. The leaf is given a pointer to this
    // object, and the calls are recorded in it during layout.
    Content content{c.answer, {}};
    // The parameter is const and shared, so the style list is copied before the measure callback
    // for this run is appended.
    std::vector<StyleSet> leaf = c.leaf;
    leaf.push_back(Measured(&content));
    Tree tree(Node(c.container, {Node(leaf)}));
    YGNodeCalculateLayout(tree.root(), c.width, c.height, YGDirectionLTR);
    EXPECT_EQ(RectOf(tree.nodes()[1]), c.expected);
    // This has to be an ASSERT: front() on an empty vector is undefined behaviour, so the test
    // must stop if the leaf was never measured.
    ASSERT_FALSE(content.calls.empty());
    const MeasureCall& call = content.calls.front();
    // Lets NaN match NaN, because an axis without a limit is passed to the callback as NaN.
    const auto same = [](float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; };
    EXPECT_TRUE(same(call.width, c.firstCall.width)) << call.width;
    EXPECT_EQ(call.widthMode, c.firstCall.widthMode);
    EXPECT_TRUE(same(call.height, c.firstCall.height)) << call.height;
    EXPECT_EQ(call.heightMode, c.firstCall.heightMode);
}

// The offered limits follow from area and style. With padding 5 on both sides the leaf is offered
// 190 by 90 out of 200 by 100, and its answer of 15 becomes 25 high. In the clamped row the
// maximum of 100 already narrows the offer, while the minimum of 60 does not change the offered
// 300 and only lifts the measured 20 afterwards.
INSTANTIATE_TEST_SUITE_P(
    Measure, FlexLayoutMeasure,
    testing::Values(
        // Unconstrained on both axes: NaN with mode 0.
        MeasureCase{"UnconstrainedRoot",
                    {Row()},
                    {},
                    {40, 15},
                    NAN,
                    NAN,
                    {0, 0, 40, 15},
                    {NAN, YGMeasureModeUndefined, NAN, YGMeasureModeUndefined}},
        // A stretched cross axis of known size: exactly that size, mode 1.
        MeasureCase{"StretchedCrossIsExact",
                    {},
                    {},
                    {40, 15},
                    200,
                    100,
                    {0, 0, 200, 15},
                    {200, YGMeasureModeExactly, 100, YGMeasureModeAtMost}},
        // A cross axis that is not stretched is bounded at most by the room; so is the main axis.
        // A measured leaf's place is rounded down (42.5 gives 42).
        MeasureCase{"AlignedCrossIsAtMost",
                    {Row(), AlignItems(YGAlignCenter)},
                    {},
                    {40, 15},
                    200,
                    100,
                    {0, 42, 40, 15},
                    {200, YGMeasureModeAtMost, 100, YGMeasureModeAtMost}},
        // A definite style width wins over the measured one; the measurement is then asked exactly.
        MeasureCase{"StyleWidthWins",
                    {},
                    {Width(70)},
                    {40, 15},
                    200,
                    100,
                    {0, 0, 70, 15},
                    {70, YGMeasureModeExactly, 100, YGMeasureModeAtMost}},
        // Clamped by min and max, whatever the content says.
        MeasureCase{"ClampedByMinAndMax",
                    {Row(), AlignItems(YGAlignFlexStart)},
                    {MaxWidth(100), MinHeight(60)},
                    {500, 20},
                    300,
                    300,
                    {0, 0, 100, 60},
                    {100, YGMeasureModeAtMost, 300, YGMeasureModeAtMost}},
        // The content is measured inside padding, and the padding is added back.
        MeasureCase{"InsidePadding",
                    {},
                    {Padding(YGEdgeAll, 5)},
                    {40, 15},
                    200,
                    100,
                    {0, 0, 200, 25},
                    {190, YGMeasureModeExactly, 90, YGMeasureModeAtMost}},
        // A broken answer (NaN, negative) counts as nothing.
        MeasureCase{"BrokenAnswerIsZero",
                    {Row(), AlignItems(YGAlignFlexStart)},
                    {},
                    {NAN, -8},
                    200,
                    100,
                    {0, 0, 0, 0},
                    {200, YGMeasureModeAtMost, 100, YGMeasureModeAtMost}}),
    [](const testing::TestParamInfo<MeasureCase>& info) { return std::string(info.param.name); });

TEST(FlexLayoutMeasure, EveryLayoutMeasuresAfresh) {
    Content content{{40, 15}, {}};
    Tree tree(Node({Row()}, {Node({Measured(&content)})}));
    YGNodeCalculateLayout(tree.root(), 200, 100, YGDirectionLTR);
    // Only the count is kept, with no exact number expected, since the engine may measure a leaf
    // more than once in one layout.
    const size_t first = content.calls.size();
    ASSERT_GT(first, 0u);
    content.answer = YGSize{60, 15};
    // The new answer lives outside the node's style, where no setter can notice it, so the leaf
    // has to be marked dirty by hand before the next layout.
    YGNodeMarkDirty(tree.nodes()[1]);
    YGNodeCalculateLayout(tree.root(), 200, 100, YGDirectionLTR);
    // The area is the same 200 by 100 as before, so a result reused from the first layout would
    // leave the count unchanged and fail here.
    EXPECT_GT(content.calls.size(), first);
    // The width follows the new answer, from 40 to 60. The height is 100 and not the measured 15,
    // because the leaf is stretched across the row.
    EXPECT_EQ(RectOf(tree.nodes()[1]), (Rect{0, 0, 60, 100}));
}

} // namespace flexlayoutstyle_test
