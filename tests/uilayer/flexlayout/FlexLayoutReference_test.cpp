// Small fixed trees, one or more for each kind of layout where our engine once parted from the
// editor's engine, with the answers the reference engine gave (yoga-layout 3.2.1, recorded with
// oracle/yoga_oracle.mjs): they run without node. Each tree is written as the oracle script reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FlexOracleTrees.h"

namespace flexlayoutreference_test {

using namespace flexoracle;

// Holds one recorded layout as plain data: a tree to lay out and the numbers it must come to. The
// suites at the end of the namespace build a list of these, gtest runs the parameterised test once
// for each, and the test parses the tree, lays it out with our engine and compares the result with
// the stored answers as text. Nothing is shared between cases, so they can run alone or in any
// order. It stays an aggregate so that a case can be written with braces in the order name, tree,
// expected; reordering the fields would break or silently change every entry, since the first two
// are both strings.
struct ReferenceCase {
    // Ends up as the last part of the test's full name, through the lambda given to each suite,
    // and is what PrintTo shows. gtest takes it only if it is not empty, is made of letters and
    // digits and is not used twice within one suite; otherwise registration stops the whole test
    // program before a test runs. The pointer is not owned. A string literal lives as long as the
    // program, so copies of the case that gtest keeps stay valid; the buffer of a temporary string
    // would not.
    const char* name;
    // "w" and "h" are the space offered to the root, with null for an undefined size, and "dir" is
    // the direction it is laid out in. In a node "s" holds the styles, "c" the children and "t"
    // the length of a measured text. The answers show 7 px a character and 10 px a line: 4
    // characters give 28 by 10, and 30 characters under a maxWidth of 50 fit 7 to a line, so 5
    // lines and 50 px. At width 0 each character still gets a line, so 4 characters are 40 px
    // high. In a raw literal the text must not contain a closing parenthesis followed by a quote,
    // which would end it early.
    const char* tree;            // one line of the oracle script's trees file
    // Four numbers for each node, a parent before its children. Left and top count from the
    // parent, even for an absolute node placed against a farther ancestor: in
    // StaticNodePassesTheContainingBlockUp the inset of 5 from the root becomes 5 - 30 = -25
    // inside the static node at 30. A node with display none keeps its place in the list, and so
    // do its children, all as zeros; leaving them out would shift every later number. The values
    // are whole pixels: in FlexPanelPreview four 40 px boxes in 230 leave 70, or 17.5 around each,
    // so the lefts 8.75, 66.25, 123.75 and 181.25 become 9, 66, 124 and 181.
    std::vector<float> expected; // left, top, width, height of every node in preorder
};

// gtest finds this overload by argument-dependent lookup when it prints a parameter, so it has to
// stay in the namespace of ReferenceCase and keep this signature. Without it gtest has no way to
// print the struct and falls back to dumping its bytes, which include pointer values that can
// change from run to run and tell a reader nothing. With it a failure in the gap case reads
// GetParam() = NegativeGap. Only the name is written, because the test itself adds the tree to its
// failure messages.
void PrintTo(const ReferenceCase& c, std::ostream* out) {
    *out << c.name;
}

// Adds nothing to the gtest base, which supplies GetParam; it exists because TEST_P needs a class
// with the name of the suite. gtest makes a new fixture object for every case, so a member added
// here would not carry over from one case to the next. Both suites below bind to this class, and
// the prefix keeps them apart: a full name is built as
// NegativeValues/FlexLayoutReference.LaysOutAsTheReferenceEngine/NegativeWidth, which is also the
// form a test filter has to match. The two prefixes must differ, while the same case name could
// appear under each of them.
class FlexLayoutReference : public testing::TestWithParam<ReferenceCase> {};

// The expected side is what the reference engine answered, not what CSS would give, so a
// surprising number is no reason to change a case. In FlexShrinkBelowOne two 200 px items overflow
// 300 by 100, and the one with a shrink factor of 0.5 gives up the whole 100, where CSS would take
// only 50. In AlignItemsSpaceBetweenInARow the items sit at the bottom, at 100 - 20 = 80 and 100 -
// 40 = 60. A new situation needs only another ReferenceCase in one of the suites, with its numbers
// taken from the oracle, and no change to this body.
TEST_P(FlexLayoutReference, LaysOutAsTheReferenceEngine) {
    // A reference is enough, since gtest owns the parameter and keeps it alive while the test
    // runs; taking it by value would copy the vector of expected numbers for every case. It is
    // const because the same object also supplies the name and must read the same if the tests are
    // repeated in one run.
    const ReferenceCase& c = GetParam();
    // Starts out empty and is filled by TreeFromJson on the next statement, so it holds nothing
    // worth laying out until that call has returned true. Being local, it is built anew for each
    // case, and no style or child can leak from one tree into the next.
    OracleTree tree;
    // This has to be an ASSERT: on failure it returns from the test at once, so the engine is not
    // run on a tree that was read only in part, and a mistake in the JSON shows up as a parse
    // failure instead of as a puzzling layout difference. The text of the tree is added because
    // the macro by itself would report only that the call returned false. ASSERT macros need a
    // function returning void, which a test body is; moving this into a helper with a return value
    // would not compile.
    ASSERT_TRUE(TreeFromJson(c.tree, tree)) << c.tree;
    // Only our engine runs here; the other side of the comparison is the stored vector. The
    // numbers can be followed by hand when a case breaks. In NegativeMarginOnAGrowingItem the free
    // width is 300 - 50 + 20 = 270, so the growing item is 270 wide from -20 and its neighbour
    // starts at 250. In NegativeFlexGrow 200 - 28 - 20 = 152 is free and the factor -1 over a sum
    // of -1 takes all of it, giving 28 + 152 = 180. Percentages differ by style: -10% as a top
    // margin is -20, from the width of 200, but as a top inset it is -10, from the height of 100.
    const Results ours = LayOutWithEngine(tree);
    // Both sides go through ResultsText, so they are formatted alike, and a mismatch prints the
    // two whole layouts rather than one unequal float, which lets a reader see whether a single
    // node moved or everything after it did. How strict the check is therefore depends on how
    // ResultsText writes a float: changing its precision would loosen or tighten every case at
    // once. The tree follows in the message in the one-line form the oracle script reads, so it
    // can be copied into a trees file to ask the reference engine again. EXPECT is enough, as
    // nothing runs after it.
    EXPECT_EQ(ResultsText(ours), ResultsText(c.expected)) << c.tree;
}

// Answers of yoga-layout 3.2.1 (npm), default configuration.
INSTANTIATE_TEST_SUITE_P(
    Yoga3_2_1, FlexLayoutReference,
    testing::
        Values(
            ReferenceCase{
                "AlignSelfSpaceEvenlyPlacesAtTheEnd",
                R"({"w":220,"h":100,"dir":"ltr","root":{"s":{"width":220},"c":[{"s":{"alignSelf":"space-evenly","height":10}}]}})",
                {0, 0, 220, 100, 220, 0, 0, 10}},
            ReferenceCase{
                "AlignItemsSpaceBetweenInARow",
                R"({"w":300,"h":100,"dir":"ltr","root":{"s":{"flexDirection":"row","alignItems":"space-between"},"c":[{"s":{"width":20,"height":20}},{"s":{"width":30,"height":40}}]}})",
                {0, 0, 300, 100, 0, 80, 20, 20, 20, 60, 30, 40}},
            ReferenceCase{
                "AlignItemsSpaceAround",
                R"({"w":200,"h":100,"dir":"ltr","root":{"s":{"alignItems":"space-around"},"c":[{"s":{"width":20,"height":20}}]}})",
                {0, 0, 200, 100, 180, 0, 20, 20}},
            ReferenceCase{
                "RelativeInsetInRightToLeft",
                R"({"w":300,"h":100,"dir":"rtl","root":{"s":{"flexDirection":"row"},"c":[{"s":{"horizontal":41.9,"width":50,"height":50}}]}})",
                {0, 0, 300, 100, 208, 0, 50, 50}},
            ReferenceCase{
                "RelativeInsetInRowReverse",
                R"({"w":300,"h":100,"dir":"ltr","root":{"s":{"flexDirection":"row-reverse"},"c":[{"s":{"left":10,"width":50,"height":50}}]}})",
                {0, 0, 300, 100, 240, 0, 50, 50}},
            ReferenceCase{
                "RelativeInsetInColumnReverse",
                R"({"w":300,"h":100,"dir":"ltr","root":{"s":{"flexDirection":"column-reverse"},"c":[{"s":{"top":10,"width":50,"height":50}}]}})",
                {0, 0, 300, 100, 0, 40, 50, 50}},
            ReferenceCase{
                "RelativeInsetInAWrappingOwner",
                R"({"w":300,"h":100,"dir":"ltr","root":{"s":{"flexDirection":"row","flexWrap":"wrap","alignItems":"flex-start"},"c":[{"s":{"top":-11,"width":50,"height":50}}]}})",
                {0, 0, 300, 100, 0, -11, 50, 50}},
            ReferenceCase{
                "RelativeInsetOfAChildThatIsRightToLeft",
                R"({"w":300,"h":100,"dir":"ltr","root":{"s":{},"c":[{"s":{"direction":"rtl","right":11,"width":50,"height":50}}]}})",
                {0, 0, 300, 100, 11, 0, 50, 50}},
            ReferenceCase{
                "PercentInsetAgainstAnIndefiniteSize",
                R"({"w":null,"h":null,"dir":"ltr","root":{"s":{},"c":[{"s":{"left":"10%","top":"20%","width":50,"height":50}}]}})",
                {0, 0, 50, 50, 0, 0, 50, 50}},
            ReferenceCase{"FlexBasisInAnUnsizedColumn",
                          R"({"w":300,"h":null,"dir":"ltr","root":{"s":{},"c":[{"s":{"flexBasis":93.4}}]}})",
                          {0, 0, 300, 0, 0, 0, 300, 0}},
            ReferenceCase{"AspectRatioOnTheRoot",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"height":186,"aspectRatio":2}}})",
                          {0, 0, 0, 186}},
            ReferenceCase{
                "AspectRatioWithGrowAndMinSize",
                R"({"w":300,"h":200,"dir":"ltr","root":{"s":{"flexDirection":"row","alignItems":"flex-start"},"c":[{"s":{"flexGrow":1,"aspectRatio":2,"minHeight":30}},{"s":{"width":100,"aspectRatio":0.5}}]}})",
                {0, 0, 300, 200, 0, 0, 200, 100, 200, 0, 100, 200}},
            ReferenceCase{
                "AspectRatioInAWrapReverseOwner",
                R"({"w":300,"h":200,"dir":"ltr","root":{"s":{"flexDirection":"row","flexWrap":"wrap-reverse"},"c":[{"s":{"width":120,"aspectRatio":1.5}},{"s":{"width":200,"aspectRatio":2}}]}})",
                {0, 0, 300, 200, 0, 200, 120, 0, 0, 200, 200, 0}},
            ReferenceCase{
                "RootWithAMaxSizeAndNoSize",
                R"({"w":300,"h":285,"dir":"ltr","root":{"s":{"maxHeight":178.9},"c":[{"s":{"height":300}}]}})",
                {0, 0, 300, 179, 0, 0, 300, 300}},
            ReferenceCase{
                "AbsoluteChildFollowsTheOwnersJustify",
                R"({"w":300,"h":240,"dir":"ltr","root":{"s":{"justifyContent":"space-around"},"c":[{"s":{"positionType":"absolute","width":20,"height":0}}]}})",
                {0, 0, 300, 240, 0, 120, 20, 0}},
            ReferenceCase{
                "AbsoluteChildWithPercentMinSizes",
                R"({"w":300,"h":240,"dir":"ltr","root":{"s":{},"c":[{"s":{"positionType":"absolute","minWidth":"30%","minHeight":"25%"}}]}})",
                {0, 0, 300, 240, 0, 0, 90, 60}},
            ReferenceCase{
                "StaticNodePassesTheContainingBlockUp",
                R"({"w":300,"h":240,"dir":"ltr","root":{"s":{"padding":10},"c":[{"s":{"positionType":"static","margin":20,"width":100,"height":100},"c":[{"s":{"positionType":"absolute","left":5,"top":5,"width":10,"height":10}}]}]}})",
                {0, 0, 300, 240, 30, 30, 100, 100, -25, -25, 10, 10}},
            ReferenceCase{"InsetsOfTheRootInRightToLeft",
                          R"({"w":300,"h":200,"dir":"rtl","root":{"s":{"left":72,"width":50,"height":50}}})",
                          {72, 0, 50, 50}},
            ReferenceCase{
                "PercentOfAnIndefiniteSizeUnderAlignSelfFlexEnd",
                R"({"w":400,"h":300,"dir":"ltr","root":{"s":{},"c":[{"s":{"alignSelf":"flex-end"},"c":[{"s":{"width":"79%","height":10}}]}]}})",
                {0, 0, 400, 300, 400, 0, 0, 10, 0, 0, 0, 10}},
            ReferenceCase{
                "CrossMarginsOfItemsInAWrappingOwner",
                R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexWrap":"wrap"},"c":[{"s":{"marginRight":13,"height":20}}]}})",
                {0, 0, 13, 20, 0, 0, 0, 33}},
            ReferenceCase{
                "WrapReverseWithPaddingAndBorderAtTheEnd",
                R"({"w":200,"h":100,"dir":"ltr","root":{"s":{"flexDirection":"row","flexWrap":"wrap-reverse","paddingEnd":7,"borderBottom":5},"c":[{"s":{"width":80,"height":20}},{"s":{"width":80,"height":30}},{"s":{"width":80,"height":10}}]}})",
                {0, 0, 200, 100, 0, 80, 80, 20, 80, 70, 80, 30, 0, 60, 80, 10}},
            ReferenceCase{
                "WrappingRowUnderAlignItemsCenter",
                R"({"w":300,"h":300,"dir":"ltr","root":{"s":{"alignItems":"center"},"c":[{"s":{"flexDirection":"row","flexWrap":"wrap"},"c":[{"s":{"width":100,"height":20}},{"s":{"width":100,"height":20}},{"s":{"width":150,"height":20}}]}]}})",
                {0, 0, 300, 300, 0, 0, 300, 40, 0, 0, 100, 20, 100, 0, 100, 20, 0, 20, 150, 20}},
            ReferenceCase{
                "RightToLeftWithLogicalAndPhysicalMargins",
                R"({"w":300,"h":100,"dir":"rtl","root":{"s":{"flexDirection":"row"},"c":[{"s":{"marginLeft":5,"marginStart":18.2,"width":50,"height":50}},{"s":{"width":20,"height":20}}]}})",
                {0, 0, 300, 100, 237, 0, 45, 50, 217, 0, 20, 20}},
            ReferenceCase{
                "FlexShrinkBelowOne",
                R"({"w":300,"h":100,"dir":"ltr","root":{"s":{"flexDirection":"row"},"c":[{"s":{"flexShrink":0.5,"width":200}},{"s":{"width":200}}]}})",
                {0, 0, 300, 100, 0, 0, 100, 100, 100, 0, 200, 100}},
            ReferenceCase{
                "NegativeMarginOnAGrowingItem",
                R"({"w":300,"h":100,"dir":"ltr","root":{"s":{"flexDirection":"row"},"c":[{"s":{"flexGrow":1,"marginLeft":-20}},{"s":{"width":50}}]}})",
                {0, 0, 300, 100, -20, 0, 270, 100, 250, 0, 50, 100}},
            ReferenceCase{
                "BaselineInRowReverse",
                R"({"w":300,"h":100,"dir":"ltr","root":{"s":{"flexDirection":"row-reverse","alignItems":"baseline"},"c":[{"s":{"width":50,"height":30}},{"s":{"width":50,"height":50},"c":[{"s":{"height":20}}]}]}})",
                {0, 0, 300, 100, 250, 0, 50, 30, 200, 10, 50, 50, 0, 0, 50, 20}},
            ReferenceCase{
                "AlignContentCenterWithOneWrappedLine",
                R"({"w":300,"h":200,"dir":"ltr","root":{"s":{"flexDirection":"row","flexWrap":"wrap","alignContent":"center"},"c":[{"s":{"width":50,"height":40}}]}})",
                {0, 0, 300, 200, 0, 80, 50, 40}},
            ReferenceCase{
                "MeasuredTextBoundedByItsMaxWidth",
                R"({"w":null,"h":null,"dir":"ltr","root":{"s":{},"c":[{"s":{"maxWidth":50},"t":30}]}})",
                {0, 0, 50, 50, 0, 0, 50, 50}},
            ReferenceCase{
                "MeasuredTextInAWrappingRow",
                R"({"w":200,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","flexWrap":"wrap"},"c":[{"s":{},"t":20},{"s":{},"t":20}]}})",
                {0, 0, 200, 20, 0, 0, 140, 10, 0, 10, 140, 10}},
            ReferenceCase{
                "AutoMarginsCentre",
                R"({"w":300,"h":200,"dir":"ltr","root":{"s":{"flexDirection":"row"},"c":[{"s":{"marginAuto":"Left","width":40,"height":40}},{"s":{"marginAuto":"Horizontal","width":40,"height":40}}]}})",
                {0, 0, 300, 200, 73, 0, 40, 40, 187, 0, 40, 40}},
            ReferenceCase{
                "GapsBetweenItemsAndLines",
                R"({"w":200,"h":200,"dir":"ltr","root":{"s":{"flexDirection":"row","flexWrap":"wrap","gap":10,"gapRow":5},"c":[{"s":{"width":60,"height":20}},{"s":{"width":60,"height":20}},{"s":{"width":60,"height":20}},{"s":{"width":60,"height":20}}]}})",
                {0, 0, 200, 200, 0, 0, 60, 20, 70, 0, 60, 20, 140, 0, 60, 20, 0, 25, 60, 20}},
            ReferenceCase{
                "DisplayNoneTakesNoSpace",
                R"({"w":200,"h":200,"dir":"ltr","root":{"s":{"flexDirection":"row"},"c":[{"s":{"display":"none","width":60,"height":20},"c":[{"s":{"width":10,"height":10}}]},{"s":{"width":60,"height":20}}]}})",
                {0, 0, 200, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 60, 20}},
            // A measured leaf remeasured for bounds that round to the same whole pixels keeps the
            // measurement made first (0.476 px high here, then 0.0000019 px): it is rounded up to 1.
            ReferenceCase{
                "TinyPercentHeightOfAMeasuredLeafKeepsItsFirstMeasurement",
                R"({"w":null,"h":238,"dir":"ltr","root":{"s":{},"c":[{"s":{},"c":[{"s":{},"c":[{"s":{"height":"0.2%"},"t":0}]}]}]}})",
                {0, 0, 0, 238, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
            ReferenceCase{
                "TinyPercentWidthOfAMeasuredLeafUnderAnAbsoluteNode",
                R"({"w":159,"h":268,"dir":"ltr","root":{"s":{},"c":[{"s":{},"c":[{"s":{"positionType":"absolute"},"c":[{"s":{"width":"0.1%"},"t":0}]}]}]}})",
                {0, 0, 159, 268, 0, 0, 159, 0, 0, 0, 0, 0, 0, 0, 1, 0}},
            // Padding and border are summed edge by edge in float: 37.6 - 27.6 leaves a hair under
            // the 10 px the text needs, so the wrapping column breaks before it.
            ReferenceCase{
                "PaddingAndBorderSumDecidesAWrap",
                R"({"w":null,"h":null,"dir":"ltr","root":{"s":{},"c":[{"s":{},"c":[{"s":{"flexWrap":"wrap-reverse","border":4.3,"padding":9.5},"c":[{"s":{},"t":0},{"s":{},"t":12}]}]}]}})",
                {0, 0, 112, 38, 0, 0, 112, 38, 0, 0, 112, 38, 97, 13, 0, 0, 13, 13, 84, 10}},
            // Align content spreads nothing in a row that does not wrap, even one aligned by
            // baselines whose percentage min height would leave room.
            ReferenceCase{
                "AlignContentInABaselineRowThatDoesNotWrap",
                R"({"w":161,"h":null,"dir":"ltr","root":{"s":{},"c":[{"s":{},"c":[{"s":{"flexDirection":"row","alignItems":"baseline","minHeight":"21.3%","alignContent":"flex-end"},"c":[{"s":{"height":5}},{"s":{"height":8,"alignSelf":"flex-end"}}]}]}]}})",
                {0, 0, 161, 8, 0, 0, 161, 8, 0, 0, 161, 8, 0, 0, 0, 5, 0, 0, 0, 8}},
            // The flex panel preview's default text: the game test that lays it out (FlexPanel_Game_test)
            // prints these places and sizes.
            ReferenceCase{
                "FlexPanelPreview",
                R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"width":250,"height":475,"padding":10},"c":[{"s":{"flex":1,"gapRow":10},"c":[{"s":{"height":60}},{"s":{"marginLeft":10,"marginRight":10,"flex":1}},{"s":{"marginLeft":10,"marginRight":10,"flex":2}},{"s":{"positionType":"absolute","bottom":0,"width":"100%","height":64,"flexDirection":"row","alignItems":"center","justifyContent":"space-around"},"c":[{"s":{"width":40,"height":40}},{"s":{"width":40,"height":40}},{"s":{"width":40,"height":40}},{"s":{"width":40,"height":40}}]}]}]}})",
                {0, 0,   250, 475, 10, 10, 230, 455, 0,  0,  230, 60, 10,  70, 210, 125, 10,  205, 210, 250,
                 0, 391, 230, 64,  9,  12, 40,  40,  66, 12, 40,  40, 124, 12, 40,  40,  181, 12,  40,  40}},
            // The UI layer of the runner's process test (UILayerProcess_test, a real game under Xvfb):
            // its panel's place and size as flexpanel_node_layout_get_position gives them there.
            ReferenceCase{
                "UiLayerPanelOfTheProcessTest",
                R"({"w":1280,"h":720,"dir":"ltr","root":{"s":{"paddingLeft":10,"paddingRight":10,"paddingTop":10,"paddingBottom":10,"flexDirection":"row","alignItems":"stretch"},"c":[{"s":{"width":"50%"}}]}})",
                {0, 0, 1280, 720, 10, 10, 630, 700}},
            // The demo's HUD layer: the score panel at the left, the lives panel at the right.
            ReferenceCase{
                "DemoHud",
                R"({"w":1280,"h":960,"dir":"ltr","root":{"s":{"flexDirection":"row","justifyContent":"space-between","paddingLeft":8,"paddingRight":8,"paddingTop":6},"c":[{"s":{"width":240,"height":20}},{"s":{"width":120,"height":20}}]}})",
                {0, 0, 1280, 960, 8, 6, 240, 20, 1152, 6, 120, 20}}),
    [](const testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

// Negative values in every style that takes a number or a length, on the first of two items of a
// row (it holds a measured text leaf of 4 characters): the reference engine keeps what it is given
// and reads a negative width or height as auto, a negative padding, border or gap as 0; a negative
// max or basis leaves the content no room, and a negative grow or shrink factor takes a share of
// what the factors sum to.
INSTANTIATE_TEST_SUITE_P(
    NegativeValues, FlexLayoutReference,
    testing::Values(
            ReferenceCase{"NegativeWidth",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"width":-10},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 28, 100, 0, 0, 28, 10, 28, 0, 20, 20}},
            ReferenceCase{"NegativeHeight",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"height":-10},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 28, 100, 0, 0, 28, 10, 28, 0, 20, 20}},
            ReferenceCase{"NegativeMinWidth",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"minWidth":-10},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 28, 100, 0, 0, 28, 10, 28, 0, 20, 20}},
            ReferenceCase{"NegativeMinHeight",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"minHeight":-10},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 28, 100, 0, 0, 28, 10, 28, 0, 20, 20}},
            ReferenceCase{"NegativeMaxWidth",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"maxWidth":-10},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 0, 100, 0, 0, 0, 40, 0, 0, 20, 20}},
            ReferenceCase{"NegativeMaxHeight",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"maxHeight":-10},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 28, 0, 0, 0, 28, 0, 28, 0, 20, 20}},
            ReferenceCase{"NegativeFlexBasis",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"flexBasis":-10},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 0, 100, 0, 0, 0, 40, 0, 0, 20, 20}},
            ReferenceCase{"NegativeFlexBasisGrow",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"flexBasis":-10,"flexGrow":1},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20,"flexGrow":1}}]}})",
                          {0, 0, 200, 100, 0, 0, 90, 100, 0, 0, 90, 10, 90, 0, 110, 20}},
            ReferenceCase{"NegativeMinWidthOverWidth",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"minWidth":-10,"width":5},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 5, 100, 0, 0, 5, 40, 5, 0, 20, 20}},
            ReferenceCase{"NegativeMaxWidthWithPadding",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"maxWidth":-10,"padding":3},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 6, 100, 3, 3, 0, 40, 6, 0, 20, 20}},
            ReferenceCase{"NegativeMarginLeft",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"marginLeft":-10,"width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, -10, 0, 50, 40, 0, 0, 50, 10, 40, 0, 20, 20}},
            ReferenceCase{"NegativeMarginTop",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"marginTop":-10,"width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, -10, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativeMarginRight",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"marginRight":-10,"width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 50, 40, 0, 0, 50, 10, 40, 0, 20, 20}},
            ReferenceCase{"NegativeMargin",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"margin":-10,"width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, -10, -10, 50, 40, 0, 0, 50, 10, 30, 0, 20, 20}},
            ReferenceCase{"NegativePaddingLeft",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"paddingLeft":-10,"width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativePaddingTop",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"paddingTop":-10,"width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativePadding",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"padding":-10,"width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativePaddingEnd",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"paddingEnd":-10,"width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativeLeft",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"left":-10,"width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, -10, 0, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativeTop",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"top":-10,"width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, -10, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativeRight",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"right":-10,"width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 10, 0, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativeBottom",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"bottom":-10,"width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 10, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativeStart",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"start":-10,"width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, -10, 0, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativeWidthPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"width":"-10%"},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 28, 100, 0, 0, 28, 10, 28, 0, 20, 20}},
            ReferenceCase{"NegativeHeightPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"height":"-10%"},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 28, 100, 0, 0, 28, 10, 28, 0, 20, 20}},
            ReferenceCase{"NegativeMinWidthPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"minWidth":"-10%"},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 28, 100, 0, 0, 28, 10, 28, 0, 20, 20}},
            ReferenceCase{"NegativeMinHeightPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"minHeight":"-10%"},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 28, 100, 0, 0, 28, 10, 28, 0, 20, 20}},
            ReferenceCase{"NegativeMaxWidthPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"maxWidth":"-10%"},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 0, 100, 0, 0, 0, 40, 0, 0, 20, 20}},
            ReferenceCase{"NegativeMaxHeightPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"maxHeight":"-10%"},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 28, 0, 0, 0, 28, 0, 28, 0, 20, 20}},
            ReferenceCase{"NegativeFlexBasisPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"flexBasis":"-10%"},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 0, 100, 0, 0, 0, 40, 0, 0, 20, 20}},
            ReferenceCase{"NegativeFlexBasisGrowPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"flexBasis":"-10%","flexGrow":1},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20,"flexGrow":1}}]}})",
                          {0, 0, 200, 100, 0, 0, 90, 100, 0, 0, 90, 10, 90, 0, 110, 20}},
            ReferenceCase{"NegativeMinWidthOverWidthPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"minWidth":"-10%","width":5},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 5, 100, 0, 0, 5, 40, 5, 0, 20, 20}},
            ReferenceCase{"NegativeMaxWidthWithPaddingPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"maxWidth":"-10%","padding":3},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 6, 100, 3, 3, 0, 40, 6, 0, 20, 20}},
            ReferenceCase{"NegativeMarginLeftPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"marginLeft":"-10%","width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, -20, 0, 50, 40, 0, 0, 50, 10, 30, 0, 20, 20}},
            ReferenceCase{"NegativeMarginTopPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"marginTop":"-10%","width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, -20, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativeMarginRightPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"marginRight":"-10%","width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 50, 40, 0, 0, 50, 10, 30, 0, 20, 20}},
            ReferenceCase{"NegativeMarginPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"margin":"-10%","width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, -20, -20, 50, 40, 0, 0, 50, 10, 10, 0, 20, 20}},
            ReferenceCase{"NegativePaddingLeftPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"paddingLeft":"-10%","width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativePaddingTopPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"paddingTop":"-10%","width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativePaddingPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"padding":"-10%","width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativePaddingEndPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"paddingEnd":"-10%","width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativeLeftPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"left":"-10%","width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, -20, 0, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativeTopPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"top":"-10%","width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, -10, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativeRightPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"right":"-10%","width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 20, 0, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativeBottomPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"bottom":"-10%","width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 10, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativeStartPercent",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"start":"-10%","width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, -20, 0, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativeBorderLeft",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"borderLeft":-10,"width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativeBorderTop",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"borderTop":-10,"width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativeBorderWidth",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"borderWidth":-10,"width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativeBorderEnd",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"borderEnd":-10,"width":50,"height":40},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 50, 40, 0, 0, 50, 10, 50, 0, 20, 20}},
            ReferenceCase{"NegativeGap",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100,"gap":-10,"flexWrap":"wrap"},"c":[{"s":{},"c":[{"s":{},"t":4}]},{"s":{"width":190,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 28, 10, 0, 0, 28, 10, 0, 10, 190, 20}},
            ReferenceCase{"NegativeGapColumn",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100,"gapColumn":-10,"flexWrap":"wrap"},"c":[{"s":{},"c":[{"s":{},"t":4}]},{"s":{"width":190,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 28, 10, 0, 0, 28, 10, 0, 10, 190, 20}},
            ReferenceCase{"NegativeGapRow",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100,"gapRow":-10,"flexWrap":"wrap"},"c":[{"s":{},"c":[{"s":{},"t":4}]},{"s":{"width":190,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 28, 10, 0, 0, 28, 10, 0, 10, 190, 20}},
            ReferenceCase{"NegativeFlexGrow",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"flexGrow":-1},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 180, 100, 0, 0, 180, 10, 180, 0, 20, 20}},
            ReferenceCase{"NegativeFlexGrowBoth",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"flexGrow":-1},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20,"flexGrow":2}}]}})",
                          {0, 0, 200, 100, 0, 0, 0, 100, 0, 0, 0, 40, 0, 0, 200, 20}},
            ReferenceCase{"NegativeFlexShrink",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"flexShrink":-1,"width":300},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 180, 100, 0, 0, 180, 10, 180, 0, 20, 20}},
            ReferenceCase{"NegativeFlexShrinkBoth",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"flexShrink":-1,"width":300},"c":[{"s":{},"t":4}]},{"s":{"width":100,"height":20,"flexShrink":1}}]}})",
                          {0, 0, 200, 100, 0, 0, 0, 100, 0, 0, 0, 40, 0, 0, 200, 20}},
            ReferenceCase{"AbsoluteStartInsetThroughAStaticNodeOfTheOtherDirection",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{},"c":[{"s":{"borderStart":7},"c":[{"s":{"position":"static","direction":"rtl"},"c":[{"s":{"start":-36.6,"positionType":"absolute"}}]}]}]}})",
                          {0, 0, 7, 0, 0, 0, 7, 0, 7, 0, 0, 0, 30, 0, 0, 0}},
            ReferenceCase{"AbsoluteEndInsetThroughAStaticNodeOfTheOtherDirection",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{},"c":[{"s":{"borderStart":7,"width":50},"c":[{"s":{"positionType":"static","direction":"rtl"},"c":[{"s":{"end":5,"width":10,"height":10,"positionType":"absolute"}}]}]}]}})",
                          {0, 0, 50, 0, 0, 0, 50, 0, 7, 0, 43, 0, -2, 0, 10, 10}},
            ReferenceCase{"AbsoluteInsetAgainstBothBordersOfAContainingBlockOfTheOtherDirection",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{},"c":[{"s":{"borderStart":7,"borderEnd":3,"width":50},"c":[{"s":{"positionType":"static","direction":"rtl"},"c":[{"s":{"start":5,"width":10,"height":10,"positionType":"absolute"}}]}]}]}})",
                          {0, 0, 50, 0, 0, 0, 50, 0, 7, 0, 40, 0, 21, 0, 10, 10}},
            ReferenceCase{"NegativeFlex",
                          R"({"w":null,"h":null,"dir":"ltr","root":{"s":{"flexDirection":"row","width":200,"height":100},"c":[{"s":{"flex":-1,"width":300},"c":[{"s":{},"t":4}]},{"s":{"width":20,"height":20}}]}})",
                          {0, 0, 200, 100, 0, 0, 180, 100, 0, 0, 180, 10, 180, 0, 20, 20}},
            ReferenceCase{"AutoMarginCountedInTheOwnersDirectionNoneFound",
                          R"({"w":227,"h":111,"dir":"rtl","root":{"s":{},"c":[{"s":{},"c":[{"s":{"direction":"ltr","justifyContent":"center","flexDirection":"row"},"c":[{"s":{"marginStart":-3.3,"marginAuto":"Right"}}]}]}]}})",
                          {0, 0, 227, 111, 0, 0, 227, 0, 0, 0, 227, 0, 112, 0, 0, 0}},
            ReferenceCase{"AutoMarginCountedInTheOwnersDirectionOneFound",
                          R"({"w":227,"h":111,"dir":"rtl","root":{"s":{},"c":[{"s":{"direction":"ltr","justifyContent":"center","flexDirection":"row"},"c":[{"s":{"marginEnd":5,"marginAuto":"Right"}}]}]}})",
                          {0, 0, 227, 111, 0, 0, 227, 0, 0, 0, 0, 0}},
            ReferenceCase{"AutoMarginCountedInTheOwnersDirectionSameDirection",
                          R"({"w":227,"h":111,"dir":"ltr","root":{"s":{},"c":[{"s":{"direction":"ltr","justifyContent":"center","flexDirection":"row"},"c":[{"s":{"marginEnd":5,"marginAuto":"Right"}}]}]}})",
                          {0, 0, 227, 111, 0, 0, 227, 0, 111, 0, 0, 0}},
            ReferenceCase{"AlignContentInAPercentWidthResolvedAgainstTheOwnersWidth",
                          R"({"w":379,"h":null,"dir":"ltr","root":{"s":{"flexWrap":"wrap"},"c":[{"s":{},"c":[{"s":{"flexWrap":"wrap","width":"8.3%","alignContent":"flex-end"},"c":[{"s":{}}]}]}]}})",
                          {0, 0, 379, 0, 0, 0, 0, 0, 0, 0, 0, 0, 31, 0, 0, 0}},
            ReferenceCase{"AlignContentInAPercentHeightResolvedAgainstTheOwnersHeight",
                          R"({"w":379,"h":150,"dir":"ltr","root":{"s":{"flexWrap":"wrap","flexDirection":"row"},"c":[{"s":{"width":100,"flexDirection":"row"},"c":[{"s":{"flexWrap":"wrap","height":"50%","flexDirection":"row","alignContent":"flex-end"},"c":[{"s":{}}]}]}]}})",
                          {0, 0, 379, 150, 0, 0, 100, 0, 0, 0, 0, 0, 0, 75, 0, 0}},
            ReferenceCase{"AlignContentInAPercentHeightBoundAgainstTheOwnersHeight",
                          R"({"w":379,"h":150,"dir":"ltr","root":{"s":{"flexWrap":"wrap","flexDirection":"row"},"c":[{"s":{"width":100,"flexDirection":"row"},"c":[{"s":{"flexWrap":"wrap","height":"50%","maxHeight":"20%","flexDirection":"row","alignContent":"flex-end"},"c":[{"s":{}}]}]}]}})",
                          {0, 0, 379, 150, 0, 0, 100, 0, 0, 0, 0, 0, 0, 30, 0, 0}},
            ReferenceCase{"AlignContentInAPercentWidthBoundAgainstTheOwnersHeight",
                          R"({"w":379,"h":150,"dir":"ltr","root":{"s":{"flexWrap":"wrap"},"c":[{"s":{"height":80},"c":[{"s":{"flexWrap":"wrap","width":"50%","maxWidth":"10%","alignContent":"flex-end"},"c":[{"s":{}}]}]}]}})",
                          {0, 0, 379, 150, 0, 0, 0, 80, 0, 0, 0, 0, 8, 0, 0, 0}},
            ReferenceCase{"AlignContentInAWidthGivenInPoints",
                          R"({"w":379,"h":null,"dir":"ltr","root":{"s":{"flexWrap":"wrap"},"c":[{"s":{},"c":[{"s":{"flexWrap":"wrap","width":30,"alignContent":"flex-end"},"c":[{"s":{}}]}]}]}})",
                          {0, 0, 379, 0, 0, 0, 30, 0, 0, 0, 30, 0, 0, 0, 0, 0}}),
    [](const testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

} // namespace flexlayoutreference_test
