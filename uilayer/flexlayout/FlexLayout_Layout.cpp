// The layout pass of the flexbox engine. It follows the editor's layout engine step by step, quirks
// included, since a UI designed there must come out the same here: flex base sizes, the breaking
// into lines, the flexible lengths in two passes, main-axis justification and auto margins, the
// cross size of each line, cross-axis alignment, the spreading of lines, the node's own size, then
// the absolute children in their containing block and, at the end, the rounding of the whole tree
// to whole pixels.
//
// Sizes inside the pass are border-box sizes; what a node is asked for includes its margins. An axis
// is asked for in one of three modes: unbounded (YGMeasureModeUndefined), exactly the size
// (YGMeasureModeExactly) or at most the size (YGMeasureModeAtMost). Positions are kept per physical
// edge: a node is placed from the flex-start edge of its owner's axes, and on a reversed axis the
// opposite edge is worked out at the end.
//
// A node remembers what it was asked and what it gave: one full layout and a few measurements. A
// node that is not dirty (or was already visited in this call) and is asked the same again gives
// the remembered size without laying itself out again; a dirty node forgets it all at its first
// visit of a call.
#include "uilayer/flexlayout/FlexLayout_Node.h"

#include <pthread.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

using namespace flexlayout;

namespace {

// Flex directions as the layout uses them (numbered like YGFlexDirection).
using Axis = YGFlexDirection;
// These index measured, dimension and resolvedDimension of a node; DimensionOf turns an axis into
// one of them.
constexpr int kWidth = 0;
constexpr int kHeight = 1;

// Goes up by one at the start of each CalculateLayout. Nodes, cache entries and flex bases are
// stamped with it, and comparing the stamp tells whether a value was made in the running call or
// in an earlier one.
uint32_t g_FlexLayoutGeneration = 0;
// When false, each node counts as dirty and forgets its remembered sizes at its first visit of a
// call. Answers made later in that same call are still reused.
bool g_FlexLayoutCache = true;

// NaN stands for "no value" throughout the pass: an unbounded axis, an unset length, a percentage
// of an unknown size. Comparisons with NaN are false, so code that must tell the cases apart asks
// here first.
bool Defined(float value) {
    return !std::isnan(value);
}

// Float comparisons that tolerate the error of a few float operations.
bool InexactEquals(float a, float b) {
    // Two undefined values count as equal, which a plain == would deny. The caches depend on it: a
    // second unbounded request arrives with NaN again and has to match the entry made for the
    // first.
    if (Defined(a) && Defined(b)) return std::fabs(a - b) < 0.0001f;
    return !Defined(a) && !Defined(b);
}

// The double form serves the rounding at the end, where absolute positions are summed in double.
bool InexactEqualsDouble(double a, double b) {
    if (!std::isnan(a) && !std::isnan(b)) return std::fabs(a - b) < 0.0001;
    return std::isnan(a) && std::isnan(b);
}

// The larger (smaller) of two values, or the defined one of them.
float MaxOrDefined(float a, float b) {
    // std::max with a NaN gives a result that depends on the argument order, so the undefined
    // cases are settled first. PaddingAt and BorderAt use this with 0 as the second value: NaN
    // becomes 0 and -5 becomes 0 as well.
    if (Defined(a) && Defined(b)) return std::max(a, b);
    return Defined(a) ? a : b;
}

float MinOrDefined(float a, float b) {
    if (Defined(a) && Defined(b)) return std::min(a, b);
    return Defined(a) ? a : b;
}

// 25 percent of 200 gives 50. A percentage of an undefined reference gives NaN, so in an unbounded
// owner it acts like a length that was not set; auto and undefined give NaN too, whatever their
// value holds.
float Resolve(const YGValue& value, float reference) {
    if (value.unit == YGUnitPoint) return value.value;
    if (value.unit == YGUnitPercent) return value.value * reference * 0.01f;
    return kNaN;
}

bool IsRow(Axis axis) {
    return axis == YGFlexDirectionRow || axis == YGFlexDirectionRowReverse;
}

bool IsColumn(Axis axis) {
    return !IsRow(axis);
}

bool IsReversed(Axis axis) {
    return axis == YGFlexDirectionRowReverse || axis == YGFlexDirectionColumnReverse;
}

int DimensionOf(Axis axis) {
    return IsRow(axis) ? kWidth : kHeight;
}

// Right-to-left layout swaps the two row axes and leaves columns alone. Once an axis has gone
// through here, it alone tells which physical edge items start from, so FlexStartEdge and
// FlexEndEdge need no direction.
Axis ResolveAxis(Axis axis, YGDirection direction) {
    if (direction == YGDirectionRTL) {
        if (axis == YGFlexDirectionRow) return YGFlexDirectionRowReverse;
        if (axis == YGFlexDirectionRowReverse) return YGFlexDirectionRow;
    }
    return axis;
}

Axis CrossAxisOf(Axis mainAxis, YGDirection direction) {
    // The cross axis of a row container is a plain column even when lines wrap in reverse;
    // LayoutImpl handles wrap-reverse by mirroring the finished cross positions near its end.
    return IsColumn(mainAxis) ? ResolveAxis(YGFlexDirectionRow, direction) : YGFlexDirectionColumn;
}

// The physical edge from which items are placed one after another. The axis must already be
// resolved for the direction: a plain row in right-to-left layout has to arrive as row-reverse to
// give the right edge.
int FlexStartEdge(Axis axis) {
    switch (axis) {
    case YGFlexDirectionColumn:
        return kTop;
    case YGFlexDirectionColumnReverse:
        return kBottom;
    case YGFlexDirectionRow:
        return kLeft;
    default:
        return kRight;
    }
}

int FlexEndEdge(Axis axis) {
    switch (axis) {
    case YGFlexDirectionColumn:
        return kBottom;
    case YGFlexDirectionColumnReverse:
        return kTop;
    case YGFlexDirectionRow:
        return kRight;
    default:
        return kLeft;
    }
}

// Depends on the text direction alone and ignores whether the axis is reversed. For a row-reverse
// axis in left-to-right layout this gives the left edge while FlexStartEdge gives the right one;
// code that mixes the two has to convert between them, as PositionAbsoluteChild does.
int InlineStartEdge(Axis axis, YGDirection direction) {
    if (IsRow(axis)) return direction == YGDirectionRTL ? kRight : kLeft;
    return kTop;
}

int InlineEndEdge(Axis axis, YGDirection direction) {
    if (IsRow(axis)) return direction == YGDirectionRTL ? kLeft : kRight;
    return kBottom;
}

// The style value that applies to a physical edge: a logical edge first (start is the left in
// left-to-right layout), then the physical one, then the axis shorthand, then All.
const YGValue& EdgeValue(const YGValue (&edges)[kEdgeCount], int physical, YGDirection direction) {
    // With Start = 4 and All = 10, the left edge gets 4 and the right edge 10 in left-to-right
    // layout; in right-to-left layout it is the other way round. When nothing is set the All entry
    // comes back with an undefined unit, and callers test for that.
    const bool rtl = direction == YGDirectionRTL;
    switch (physical) {
    case kLeft:
        if (!rtl && edges[YGEdgeStart].unit != YGUnitUndefined) return edges[YGEdgeStart];
        if (rtl && edges[YGEdgeEnd].unit != YGUnitUndefined) return edges[YGEdgeEnd];
        if (edges[YGEdgeLeft].unit != YGUnitUndefined) return edges[YGEdgeLeft];
        if (edges[YGEdgeHorizontal].unit != YGUnitUndefined) return edges[YGEdgeHorizontal];
        return edges[YGEdgeAll];
    case kRight:
        if (!rtl && edges[YGEdgeEnd].unit != YGUnitUndefined) return edges[YGEdgeEnd];
        if (rtl && edges[YGEdgeStart].unit != YGUnitUndefined) return edges[YGEdgeStart];
        if (edges[YGEdgeRight].unit != YGUnitUndefined) return edges[YGEdgeRight];
        if (edges[YGEdgeHorizontal].unit != YGUnitUndefined) return edges[YGEdgeHorizontal];
        return edges[YGEdgeAll];
    default:
        // Top and bottom have no logical counterpart, so Start and End are not looked at here. The
        // physical edge serves directly as the index into the style array.
        if (edges[physical].unit != YGUnitUndefined) return edges[physical];
        if (edges[YGEdgeVertical].unit != YGUnitUndefined) return edges[YGEdgeVertical];
        return edges[YGEdgeAll];
    }
}

float OrZero(float value) {
    return Defined(value) ? value : 0.0f;
}

// An auto margin counts as 0 here. Its share of the free space is added later, by JustifyMainAxis
// on the main axis and by the alignment step of LayoutImpl on the cross axis. Negative margins
// pass through, and the reference is a width for top and bottom too.
float MarginAt(const YGNode* node, int edge, YGDirection direction, float widthSize) {
    return OrZero(Resolve(EdgeValue(node->style.margin, edge, direction), widthSize));
}

float PaddingAt(const YGNode* node, int edge, YGDirection direction, float widthSize) {
    return MaxOrDefined(Resolve(EdgeValue(node->style.padding, edge, direction), widthSize), 0.0f);
}

// Borders are points: the NaN reference makes a percentage resolve to nothing, and nothing becomes
// 0.
float BorderAt(const YGNode* node, int edge, YGDirection direction) {
    return MaxOrDefined(Resolve(EdgeValue(node->style.border, edge, direction), kNaN), 0.0f);
}

bool MarginIsAuto(const YGNode* node, int edge, YGDirection direction) {
    return EdgeValue(node->style.margin, edge, direction).unit == YGUnitAuto;
}

// Looks at the unit, not at the resolved number. An inset in percent of an undefined size
// therefore counts as set, although PositionAt then gives 0 for it.
bool PositionDefined(const YGNode* node, int edge, YGDirection direction) {
    return EdgeValue(node->style.position, edge, direction).unit != YGUnitUndefined;
}

float PositionAt(const YGNode* node, int edge, YGDirection direction, float axisSize) {
    return OrZero(Resolve(EdgeValue(node->style.position, edge, direction), axisSize));
}

// The margins of an axis, both edges, resolved as in left-to-right layout.
float MarginForAxis(const YGNode* node, Axis axis, float widthSize) {
    // Reading both edges as left-to-right matters when logical and physical margins are mixed.
    // With Start = 10 and Right = 5 the sum here is 15; read right-to-left, Start would replace
    // Right and the sum would be 10.
    return MarginAt(node, InlineStartEdge(axis, YGDirectionLTR), YGDirectionLTR, widthSize) +
           MarginAt(node, InlineEndEdge(axis, YGDirectionLTR), YGDirectionLTR, widthSize);
}

// The borders of an axis, both edges, resolved as in left-to-right layout.
float BorderForAxis(const YGNode* node, Axis axis) {
    return BorderAt(node, InlineStartEdge(axis, YGDirectionLTR), YGDirectionLTR) +
           BorderAt(node, InlineEndEdge(axis, YGDirectionLTR), YGDirectionLTR);
}

float PaddingAndBorderForAxis(const YGNode* node, Axis axis, YGDirection direction, float widthSize) {
    const int start = InlineStartEdge(axis, direction);
    const int end = InlineEndEdge(axis, direction);
    // Summed edge by edge, in float as the editor's engine sums them: a sum taken in another order
    // can differ in the last bit, which decides where a wrapping line breaks.
    const float startEdge = PaddingAt(node, start, direction, widthSize) + BorderAt(node, start, direction);
    const float endEdge = PaddingAt(node, end, direction, widthSize) + BorderAt(node, end, direction);
    return startEdge + endEdge;
}

float GapForAxis(const YGNode* node, Axis axis) {
    // Items of a row are separated by the column gutter, lines of a row container by the row
    // gutter. The caller picks by passing the main or the cross axis.
    const YGGutter gutter = IsRow(axis) ? YGGutterColumn : YGGutterRow;
    // The gutter's own value wins over All as soon as it is defined, even when negative: a column
    // gap of -3 beside an All of 8 gives 0, not 8.
    const float gap =
        Defined(node->style.gap[gutter]) ? node->style.gap[gutter] : node->style.gap[YGGutterAll];
    return MaxOrDefined(gap, 0.0f);
}

// The result is left-to-right or right-to-left, not inherit, so later code needs to compare only
// with YGDirectionRTL.
YGDirection ResolveDirection(const YGNode* node, YGDirection ownerDirection) {
    if (node->style.direction != YGDirectionInherit) return node->style.direction;
    return ownerDirection != YGDirectionInherit ? ownerDirection : YGDirectionLTR;
}

const YGValue& MinDimensionStyle(const YGNode* node, int dimension) {
    return dimension == kWidth ? node->style.minWidth : node->style.minHeight;
}

const YGValue& MaxDimensionStyle(const YGNode* node, int dimension) {
    return dimension == kWidth ? node->style.maxWidth : node->style.maxHeight;
}

float MinDimension(const YGNode* node, int dimension, float reference) {
    return Resolve(MinDimensionStyle(node, dimension), reference);
}

float MaxDimension(const YGNode* node, int dimension, float reference) {
    return Resolve(MaxDimensionStyle(node, dimension), reference);
}

// Auto and undefined lengths match by unit alone. Point and percent lengths must share the unit as
// well: 50 points and 50 percent differ even where they would resolve to the same size.
bool SameLength(const YGValue& a, const YGValue& b) {
    if (a.unit != b.unit) return false;
    if (a.unit == YGUnitUndefined || a.unit == YGUnitAuto) return true;
    return InexactEquals(a.value, b.value);
}

// A max size equal to the min size stands for the size.
void ProcessDimensions(YGNode* node) {
    // With min and max width both 80 points and a width of 200, the resolved width is 80 and
    // definite, so no content has to be measured for it. This has to run before HasDefiniteLength
    // or ResolvedDimension is asked about the node: CalculateLayout does it for the root,
    // ComputeFlexBasisForChildren for children.
    for (int dimension = kWidth; dimension <= kHeight; ++dimension) {
        const YGValue& maxSize = MaxDimensionStyle(node, dimension);
        if (maxSize.unit != YGUnitUndefined && SameLength(maxSize, MinDimensionStyle(node, dimension))) {
            node->resolvedDimension[dimension] = maxSize;
        } else {
            node->resolvedDimension[dimension] = dimension == kWidth ? node->style.width : node->style.height;
        }
    }
}

float ResolvedDimension(const YGNode* node, int dimension, float reference) {
    return Resolve(node->resolvedDimension[dimension], reference);
}

// A negative size fails the test and is handled as auto. So is a percentage whose owner size is
// undefined, since it resolves to NaN.
bool HasDefiniteLength(const YGNode* node, int dimension, float ownerSize) {
    const float used = ResolvedDimension(node, dimension, ownerSize);
    return Defined(used) && used >= 0.0f;
}

// Clamps by the node's max, then min (a negative bound counts as none).
float BoundWithinMinAndMax(const YGNode* node, Axis axis, float value, float axisSize) {
    // A NaN value fails both comparisons and comes back as NaN; BoundAxis then falls back to
    // padding and border alone.
    const int dimension = DimensionOf(axis);
    const float minSize = MinDimension(node, dimension, axisSize);
    const float maxSize = MaxDimension(node, dimension, axisSize);
    if (Defined(maxSize) && maxSize >= 0.0f && value > maxSize) return maxSize;
    if (Defined(minSize) && minSize >= 0.0f && value < minSize) return minSize;
    return value;
}

// Clamped by min and max, and never below the node's padding and border.
float BoundAxis(const YGNode* node, Axis axis, YGDirection direction, float value, float axisSize,
                float widthSize) {
    // Padding and border win even over a max: with a max of 30 and 20 of padding on each side the
    // result is 40. The padding is resolved against widthSize, while min and max use axisSize, the
    // size on their own axis.
    return MaxOrDefined(BoundWithinMinAndMax(node, axis, value, axisSize),
                        PaddingAndBorderForAxis(node, axis, direction, widthSize));
}

// A node without an owner does not flex. CalculateLayout clears the owner of the node it starts
// from, so this also holds for a subtree that is laid out on its own. An explicit grow, 0
// included, wins over flex: grow 0 with flex 2 gives 0.
float FlexGrowOf(const YGNode* node) {
    if (node->owner == nullptr) return 0.0f;
    if (Defined(node->style.flexGrow)) return node->style.flexGrow;
    if (Defined(node->style.flex) && node->style.flex > 0.0f) return node->style.flex;
    return 0.0f;
}

// A flex of -3 gives a shrink of 3, unless an explicit shrink is set.
float FlexShrinkOf(const YGNode* node) {
    if (node->owner == nullptr) return 0.0f;
    if (Defined(node->style.flexShrink)) return node->style.flexShrink;
    if (Defined(node->style.flex) && node->style.flex < 0.0f) return -node->style.flex;
    return 0.0f;
}

// A flex of 2 with no basis gives a basis of 0 points, so the item's size comes from its share of
// the free space and not from its content. With flex 0, negative or unset, the basis stays auto.
YGValue FlexBasisOf(const YGNode* node) {
    const YGValue& basis = node->style.flexBasis;
    if (basis.unit != YGUnitAuto && basis.unit != YGUnitUndefined) return basis;
    if (Defined(node->style.flex) && node->style.flex > 0.0f) return YGValue{0.0f, YGUnitPoint};
    return kAutoValue;
}

// Display none is not looked at here. The search for a single flexible child in
// ComputeFlexBasisForChildren sees hidden children through this, while CalculateFlexLine has
// passed them over before it asks.
bool IsFlexible(const YGNode* node) {
    return node->style.positionType != YGPositionTypeAbsolute &&
           (FlexGrowOf(node) != 0.0f || FlexShrinkOf(node) != 0.0f);
}

// Baselines make sense only side by side, so in a column baseline turns into flex-start. The
// result can still be auto when align-items itself is auto; such an item takes the default or last
// branch of the code that switches on the alignment.
YGAlign ChildAlignment(const YGNode* node, const YGNode* child) {
    const YGAlign align =
        child->style.alignSelf == YGAlignAuto ? node->style.alignItems : child->style.alignSelf;
    if (align == YGAlignBaseline && IsColumn(node->style.flexDirection)) return YGAlignFlexStart;
    return align;
}

// Static and relative children are both in the flow. Children that are not remain inside the index
// range of a line, so loops over such a range have to call this again for each child.
bool InFlow(const YGNode* child) {
    return child->style.display != YGDisplayNone && child->style.positionType != YGPositionTypeAbsolute;
}

// A single child that asks for baseline is enough to change how the whole row works:
// JustifyMainAxis then sizes lines from ascents and descents, and LayoutImpl runs its line
// spreading step even without wrapping.
bool IsBaselineLayout(const YGNode* node) {
    if (IsColumn(node->style.flexDirection)) return false;
    if (node->style.alignItems == YGAlignBaseline) return true;
    for (const YGNode* child : node->children) {
        if (child->style.positionType != YGPositionTypeAbsolute && child->style.alignSelf == YGAlignBaseline)
            return true;
    }
    return false;
}

// Valid only once the node has been measured or laid out in the current pass, since it reads
// measured.
float DimensionWithMargin(const YGNode* node, Axis axis, float widthSize) {
    return node->measured[DimensionOf(axis)] + MarginForAxis(node, axis, widthSize);
}

// How far a relative node moves on an axis: its inline-start inset, else minus its inline-end one.
float RelativePosition(const YGNode* node, Axis axis, YGDirection direction, float axisSize) {
    if (node->style.positionType == YGPositionTypeStatic) return 0.0f;
    const int start = InlineStartEdge(axis, direction);
    // A left inset of 10 moves the node by 10, a right inset of 10 alone by -10, and with both set
    // the left one decides (in left-to-right layout). A static node has left this function before,
    // with 0.
    if (PositionDefined(node, start, direction)) return PositionAt(node, start, direction, axisSize);
    return -PositionAt(node, InlineEndEdge(axis, direction), direction, axisSize);
}

// Each physical edge starts as the node's margin there plus its relative move on that axis; the
// owner adds the node's place in the flow to its flex-start edges.
void SetPosition(YGNode* node, YGDirection direction, float ownerWidth, float ownerHeight) {
    // The node's own flex direction decides which axis is called main here. That does not change
    // the outcome: both edges of both axes are written, each with the margin of that edge and the
    // move of its own axis.
    const YGDirection used = node->owner != nullptr ? direction : YGDirectionLTR;
    const Axis mainAxis = ResolveAxis(node->style.flexDirection, used);
    const Axis crossAxis = CrossAxisOf(mainAxis, used);
    const float mainSize = IsRow(mainAxis) ? ownerWidth : ownerHeight;
    const float crossSize = IsRow(mainAxis) ? ownerHeight : ownerWidth;
    const float relativeMain = RelativePosition(node, mainAxis, used, mainSize);
    const float relativeCross = RelativePosition(node, crossAxis, used, crossSize);
    // Assigns instead of adding, which clears what an earlier pass left. It must run before
    // JustifyMainAxis and the cross alignment, which add the flow position with +=. A left margin
    // of 5 and a left inset of 10 start the left edge at 15.
    node->position[FlexStartEdge(mainAxis)] =
        MarginAt(node, FlexStartEdge(mainAxis), direction, ownerWidth) + relativeMain;
    node->position[FlexEndEdge(mainAxis)] =
        MarginAt(node, FlexEndEdge(mainAxis), direction, ownerWidth) + relativeMain;
    node->position[FlexStartEdge(crossAxis)] =
        MarginAt(node, FlexStartEdge(crossAxis), direction, ownerWidth) + relativeCross;
    node->position[FlexEndEdge(crossAxis)] =
        MarginAt(node, FlexEndEdge(crossAxis), direction, ownerWidth) + relativeCross;
}

// Works out the far edge from the flex-start one: in a node 100 wide, a child 30 wide placed 10
// from the right gets a left of 60. Both measured sizes must be final, so LayoutImpl calls this
// after setting the node's own size. RoundTree reads left and top only.
void SetChildTrailingPosition(const YGNode* node, YGNode* child, Axis axis) {
    const int dimension = DimensionOf(axis);
    child->position[FlexEndEdge(axis)] =
        node->measured[dimension] - child->measured[dimension] - child->position[FlexStartEdge(axis)];
}

// A node with display none and everything under it: a 0 x 0 rectangle at 0, 0.
void ZeroOutLayout(YGNode* node) {
    for (float& p : node->position) p = 0.0f;
    // The measured size becomes undefined while the reported dimension is 0. A baseline taken from
    // a hidden child is therefore NaN, and not a 0 that would count as a real baseline.
    node->measured[kWidth] = node->measured[kHeight] = kNaN;
    node->lineIndex = 0;
    node->dimension[kWidth] = node->dimension[kHeight] = 0.0f;
    for (int edge = kLeft; edge <= kBottom; ++edge) {
        node->layout.margin[edge] = node->layout.padding[edge] = node->layout.border[edge] = 0.0f;
    }
    node->layout.hadOverflow = false;
    // What the node remembered is dropped, so a node that is shown again cannot answer with a size
    // from before it was hidden. Setting newLayout makes RoundTree write the zeros into the
    // results.
    node->cachedLayout = CacheEntry{};
    node->nextCachedMeasurement = 0;
    node->computedFlexBasis = kNaN;
    node->dirty = false;
    node->newLayout = true;
    for (YGNode* child : node->children) ZeroOutLayout(child);
}

// Lowers an asked size to the node's max size (with margins); an unbounded axis becomes bounded by it.
void ConstrainMaxSizeForMode(const YGNode* node, Axis axis, float ownerAxisSize, float ownerWidth,
                             YGMeasureMode* mode, float* size) {
    // An unset max stays NaN after the margins are added, and then nothing is limited. With a max
    // of 100 and margins of 10 in sum, an exact request of 150 becomes 110, because requests
    // include margins.
    const float maxSize =
        MaxDimension(node, DimensionOf(axis), ownerAxisSize) + MarginForAxis(node, axis, ownerWidth);
    switch (*mode) {
    case YGMeasureModeExactly:
    case YGMeasureModeAtMost:
        // Written as a negation so that a NaN size also takes the max; a plain size >= maxSize
        // would let it through.
        if (Defined(maxSize) && !(*size < maxSize)) *size = maxSize;
        break;
    default:
        if (Defined(maxSize)) {
            *mode = YGMeasureModeAtMost;
            *size = maxSize;
        }
        break;
    }
}

// A call with performLayout false leaves its answer in measured. A call with true also settles the
// positions of the children and copies the size to dimension, which RoundTree reads. The owner
// sizes serve as the reference for percentages only, while the available sizes are what the node
// may fill.
bool LayoutInternal(YGNode* node, float availableWidth, float availableHeight, YGDirection ownerDirection,
                    YGMeasureMode widthMode, YGMeasureMode heightMode, float ownerWidth, float ownerHeight,
                    bool performLayout, int depth);

// The distance from the node's top border edge to its first line's baseline.
float Baseline(const YGNode* node) {
    // Takes the first child on the first line that is aligned to the baseline, else the first
    // child that is not absolute, and follows it down, adding each top on the way. A node without
    // such a child has its baseline at its bottom edge: a leaf 20 high at top 5 gives 25.
    const YGNode* baselineChild = nullptr;
    // A hidden child counts too: its baseline is undefined, which the callers pass over.
    for (const YGNode* child : node->children) {
        if (child->lineIndex > 0) break;
        if (child->style.positionType == YGPositionTypeAbsolute) continue;
        if (ChildAlignment(node, child) == YGAlignBaseline) {
            baselineChild = child;
            break;
        }
        if (baselineChild == nullptr) baselineChild = child;
    }
    if (baselineChild == nullptr) return node->measured[kHeight];
    return Baseline(baselineChild) + baselineChild->position[kTop];
}

// Applied before padding and border are added back, so a measure function that returns NaN leaves
// a leaf as large as its padding and border.
float SaneMeasure(float value) {
    return std::isfinite(value) && value > 0.0f ? value : 0.0f;
}

void MeasureWithMeasureFunc(YGNode* node, YGDirection direction, float availableWidth, float availableHeight,
                            YGMeasureMode widthMode, YGMeasureMode heightMode, float ownerWidth,
                            float ownerHeight) {
    // An axis can come in unbounded with a number still beside it: the stretch step of LayoutImpl
    // does that in a wrapping container. The number is cleared so that the measure function sees
    // NaN there.
    if (widthMode == YGMeasureModeUndefined) availableWidth = kNaN;
    if (heightMode == YGMeasureModeUndefined) availableHeight = kNaN;
    // Padding and border are read from the layout results, which LayoutImpl has filled in just
    // before it calls this.
    const float paddingRow = node->layout.padding[kLeft] + node->layout.padding[kRight] +
                             node->layout.border[kLeft] + node->layout.border[kRight];
    const float paddingColumn = node->layout.padding[kTop] + node->layout.padding[kBottom] +
                                node->layout.border[kTop] + node->layout.border[kBottom];
    // The measure function sees the room for content: 100 available with 10 of padding on both
    // sides gives 80, and a node smaller than its own padding gives 0, not a negative bound.
    const float innerWidth =
        Defined(availableWidth) ? std::max(0.0f, availableWidth - paddingRow) : availableWidth;
    const float innerHeight =
        Defined(availableHeight) ? std::max(0.0f, availableHeight - paddingColumn) : availableHeight;
    // With both sizes given exactly the content cannot change the answer, so the measure function
    // is not called.
    if (widthMode == YGMeasureModeExactly && heightMode == YGMeasureModeExactly) {
        node->measured[kWidth] =
            BoundAxis(node, YGFlexDirectionRow, direction, availableWidth, ownerWidth, ownerWidth);
        node->measured[kHeight] =
            BoundAxis(node, YGFlexDirectionColumn, direction, availableHeight, ownerHeight, ownerWidth);
        return;
    }
    const YGSize size = node->measureFunc(node, innerWidth, widthMode, innerHeight, heightMode);
    // The axes are decided separately: an exact width stays as given while a free height follows
    // the measured content. BoundAxis then applies min and max to either.
    node->measured[kWidth] =
        BoundAxis(node, YGFlexDirectionRow, direction,
                  widthMode != YGMeasureModeExactly ? SaneMeasure(size.width) + paddingRow : availableWidth,
                  ownerWidth, ownerWidth);
    node->measured[kHeight] = BoundAxis(
        node, YGFlexDirectionColumn, direction,
        heightMode != YGMeasureModeExactly ? SaneMeasure(size.height) + paddingColumn : availableHeight,
        ownerHeight, ownerWidth);
}

// A leaf without content is as small as its padding and border unless the size is exact: at most
// 100 with 5 of padding around gives 10, not 100. A min size can still enlarge it through
// BoundAxis.
void MeasureWithoutChildren(YGNode* node, YGDirection direction, float availableWidth, float availableHeight,
                            YGMeasureMode widthMode, YGMeasureMode heightMode, float ownerWidth,
                            float ownerHeight) {
    float width = availableWidth;
    if (widthMode != YGMeasureModeExactly) {
        width = node->layout.padding[kLeft] + node->layout.padding[kRight] + node->layout.border[kLeft] +
                node->layout.border[kRight];
    }
    float height = availableHeight;
    if (heightMode != YGMeasureModeExactly) {
        height = node->layout.padding[kTop] + node->layout.padding[kBottom] + node->layout.border[kTop] +
                 node->layout.border[kBottom];
    }
    node->measured[kWidth] = BoundAxis(node, YGFlexDirectionRow, direction, width, ownerWidth, ownerWidth);
    node->measured[kHeight] =
        BoundAxis(node, YGFlexDirectionColumn, direction, height, ownerHeight, ownerWidth);
}

// Answers a measurement without looking at the children when the size is settled anyway: both axes
// exact, or one axis with no room at all. It returns false when the children have to be consulted.
// LayoutImpl skips it in a layout pass, because there the children still have to be placed.
bool MeasureWithFixedSize(YGNode* node, YGDirection direction, float availableWidth, float availableHeight,
                          YGMeasureMode widthMode, YGMeasureMode heightMode, float ownerWidth,
                          float ownerHeight) {
    if ((Defined(availableWidth) && widthMode == YGMeasureModeAtMost && availableWidth <= 0.0f) ||
        (Defined(availableHeight) && heightMode == YGMeasureModeAtMost && availableHeight <= 0.0f) ||
        (widthMode == YGMeasureModeExactly && heightMode == YGMeasureModeExactly)) {
        // When one axis has no room, the other takes the whole size offered: at most 0 wide and at
        // most 50 high gives 0 x 50 before min and max. An undefined size counts as 0 here.
        const float width =
            !Defined(availableWidth) || (widthMode == YGMeasureModeAtMost && availableWidth < 0.0f)
                ? 0.0f
                : availableWidth;
        const float height =
            !Defined(availableHeight) || (heightMode == YGMeasureModeAtMost && availableHeight < 0.0f)
                ? 0.0f
                : availableHeight;
        node->measured[kWidth] =
            BoundAxis(node, YGFlexDirectionRow, direction, width, ownerWidth, ownerWidth);
        node->measured[kHeight] =
            BoundAxis(node, YGFlexDirectionColumn, direction, height, ownerHeight, ownerWidth);
        return true;
    }
    return false;
}

float AvailableInnerDimension(const YGNode* node, int dimension, float availableDim, float paddingAndBorder,
                              float ownerDim) {
    // An undefined size stays undefined, so the children remain unbounded even when the node has a
    // min or max. Otherwise the bounds are moved inside padding and border: 200 available with 20
    // of padding and a max of 150 gives 130, the smaller of 180 and 130.
    float inner = availableDim - paddingAndBorder;
    if (Defined(inner)) {
        const float minSize = MinDimension(node, dimension, ownerDim);
        const float minInner = Defined(minSize) ? minSize - paddingAndBorder : 0.0f;
        const float maxSize = MaxDimension(node, dimension, ownerDim);
        const float maxInner = Defined(maxSize) ? maxSize - paddingAndBorder : FLT_MAX;
        // The min is applied last and so wins over the max. Without a min the lower limit is 0,
        // which keeps large padding from making the inner size negative.
        inner = MaxOrDefined(MinOrDefined(inner, maxInner), minInner);
    }
    return inner;
}

void ComputeFlexBasisForChild(const YGNode* node, YGNode* child, float width, YGMeasureMode widthMode,
                              float height, float ownerWidth, float ownerHeight, YGMeasureMode heightMode,
                              YGDirection direction, int depth) {
    // Settles the size from which a child grows or shrinks, in order of preference: its flex
    // basis, its definite size on the main axis, else the size its content takes in a measurement.
    // The first two cost no layout call. The result excludes margins and is not below the child's
    // padding and border.
    const Axis mainAxis = ResolveAxis(node->style.flexDirection, direction);
    const bool isMainAxisRow = IsRow(mainAxis);
    const float mainAxisOwnerSize = isMainAxisRow ? ownerWidth : ownerHeight;
    const float resolvedBasis = Resolve(FlexBasisOf(child), mainAxisOwnerSize);
    const bool isRowStyleDimDefined = HasDefiniteLength(child, kWidth, ownerWidth);
    const bool isColumnStyleDimDefined = HasDefiniteLength(child, kHeight, ownerHeight);
    const float mainAxisSize = isMainAxisRow ? width : height;

    // The basis is used only when the owner's size on the main axis is known. In an unbounded
    // owner even a basis in points is passed over, and the child's own size or content decides.
    if (Defined(resolvedBasis) && Defined(mainAxisSize)) {
        // A basis worked out earlier in this call is kept; one from an earlier call is computed
        // again, since the stamp no longer matches the generation.
        if (!Defined(child->computedFlexBasis) ||
            child->computedFlexBasisGeneration != g_FlexLayoutGeneration) {
            child->computedFlexBasis =
                MaxOrDefined(resolvedBasis, PaddingAndBorderForAxis(child, mainAxis, direction, ownerWidth));
        }
    } else if (isMainAxisRow && isRowStyleDimDefined) {
        child->computedFlexBasis =
            MaxOrDefined(ResolvedDimension(child, kWidth, ownerWidth),
                         PaddingAndBorderForAxis(child, YGFlexDirectionRow, direction, ownerWidth));
    } else if (!isMainAxisRow && isColumnStyleDimDefined) {
        child->computedFlexBasis =
            MaxOrDefined(ResolvedDimension(child, kHeight, ownerHeight),
                         PaddingAndBorderForAxis(child, YGFlexDirectionColumn, direction, ownerWidth));
    } else {
        float childWidth = kNaN;
        float childHeight = kNaN;
        YGMeasureMode childWidthMode = YGMeasureModeUndefined;
        YGMeasureMode childHeightMode = YGMeasureModeUndefined;
        // The sizes passed to LayoutInternal include margins, so they are added to the style sizes
        // here. Percentage margins use the width for top and bottom too.
        const float marginRow = MarginForAxis(child, YGFlexDirectionRow, ownerWidth);
        const float marginColumn = MarginForAxis(child, YGFlexDirectionColumn, ownerWidth);
        if (isRowStyleDimDefined) {
            childWidth = ResolvedDimension(child, kWidth, ownerWidth) + marginRow;
            childWidthMode = YGMeasureModeExactly;
        }
        if (isColumnStyleDimDefined) {
            childHeight = ResolvedDimension(child, kHeight, ownerHeight) + marginColumn;
            childHeightMode = YGMeasureModeExactly;
        }
        // On an axis without a size of its own the child may use up to the owner's inner size.
        // When that is undefined as well, the axis stays unbounded.
        if (!Defined(childWidth) && Defined(width)) {
            childWidth = width;
            childWidthMode = YGMeasureModeAtMost;
        }
        if (!Defined(childHeight) && Defined(height)) {
            childHeight = height;
            childHeightMode = YGMeasureModeAtMost;
        }
        const float ratio = child->style.aspectRatio;
        // An exact cross size gives the main size through the ratio: in a column, a child 100 wide
        // with ratio 2 is asked to be exactly 50 high. Margins are taken off before the division
        // and the other axis's margins are added after it.
        if (Defined(ratio)) {
            if (!isMainAxisRow && childWidthMode == YGMeasureModeExactly) {
                childHeight = marginColumn + (childWidth - marginRow) / ratio;
                childHeightMode = YGMeasureModeExactly;
            } else if (isMainAxisRow && childHeightMode == YGMeasureModeExactly) {
                childWidth = marginRow + (childHeight - marginColumn) * ratio;
                childWidthMode = YGMeasureModeExactly;
            }
        }
        // An item stretched on the cross axis is measured at the owner's exact cross size.
        const bool stretched = ChildAlignment(node, child) == YGAlignStretch;
        const bool hasExactWidth = Defined(width) && widthMode == YGMeasureModeExactly;
        if (!isMainAxisRow && !isRowStyleDimDefined && hasExactWidth && stretched &&
            childWidthMode != YGMeasureModeExactly) {
            childWidth = width;
            childWidthMode = YGMeasureModeExactly;
            if (Defined(ratio)) {
                childHeight = (childWidth - marginRow) / ratio;
                childHeightMode = YGMeasureModeExactly;
            }
        }
        const bool hasExactHeight = Defined(height) && heightMode == YGMeasureModeExactly;
        if (isMainAxisRow && !isColumnStyleDimDefined && hasExactHeight && stretched &&
            childHeightMode != YGMeasureModeExactly) {
            childHeight = height;
            childHeightMode = YGMeasureModeExactly;
            if (Defined(ratio)) {
                childWidth = (childHeight - marginColumn) * ratio;
                childWidthMode = YGMeasureModeExactly;
            }
        }
        // This comes after the stretch and ratio steps so that a max limits sizes derived there
        // too, and before the measurement so that the content wraps at the max.
        ConstrainMaxSizeForMode(child, YGFlexDirectionRow, ownerWidth, ownerWidth, &childWidthMode,
                                &childWidth);
        ConstrainMaxSizeForMode(child, YGFlexDirectionColumn, ownerHeight, ownerWidth, &childHeightMode,
                                &childHeight);
        // A measurement is enough here. The final main size is known only after the free space has
        // been shared out, and the second pass then asks the child again with that size.
        LayoutInternal(child, childWidth, childHeight, direction, childWidthMode, childHeightMode, ownerWidth,
                       ownerHeight, false, depth);
        child->computedFlexBasis =
            MaxOrDefined(child->measured[DimensionOf(mainAxis)],
                         PaddingAndBorderForAxis(child, mainAxis, direction, ownerWidth));
    }
    // Stamped for each of the ways above, so that a later pass over the same child in this call
    // can recognise the basis as current.
    child->computedFlexBasisGeneration = g_FlexLayoutGeneration;
}

float ComputeFlexBasisForChildren(YGNode* node, float availableInnerWidth, float availableInnerHeight,
                                  YGMeasureMode widthMode, YGMeasureMode heightMode, YGDirection direction,
                                  Axis mainAxis, bool performLayout, int depth) {
    // The sum returned covers the bases and margins of the children in the flow. The gaps are not
    // in it; LayoutImpl adds them before it tests for overflow.
    float totalOuterFlexBasis = 0.0f;
    YGNode* singleFlexChild = nullptr;
    const YGMeasureMode mainMode = IsRow(mainAxis) ? widthMode : heightMode;
    // The only flexible child of an exactly sized line takes the free space from a basis of 0.
    if (mainMode == YGMeasureModeExactly) {
        // A hidden child counts here, as in the editor's engine.
        for (YGNode* child : node->children) {
            if (!IsFlexible(child)) continue;
            // The shortcut needs exactly one flexible child, and that child must both grow and
            // shrink. In a row of exactly 300 with a fixed item of 100 and one item with grow 1
            // and shrink 1, the latter starts from 0 and receives the remaining 200 without being
            // measured first. A second flexible child cancels it.
            if (singleFlexChild != nullptr || FlexGrowOf(child) == 0.0f || FlexShrinkOf(child) == 0.0f) {
                singleFlexChild = nullptr;
                break;
            }
            singleFlexChild = child;
        }
    }
    for (YGNode* child : node->children) {
        // Runs before the tests below that skip a child: LayoutAbsoluteChild reads the resolved
        // sizes of absolute children later and relies on this having been done.
        ProcessDimensions(child);
        if (child->style.display == YGDisplayNone) {
            ZeroOutLayout(child);
            continue;
        }
        // Starting positions are written in a layout pass only, since a measurement must not
        // disturb the places that the last layout gave. Absolute children get theirs too, before
        // they are passed over for the basis.
        if (performLayout) {
            SetPosition(child, ResolveDirection(child, direction), availableInnerWidth, availableInnerHeight);
        }
        if (child->style.positionType == YGPositionTypeAbsolute) continue;
        if (child == singleFlexChild) {
            child->computedFlexBasisGeneration = g_FlexLayoutGeneration;
            child->computedFlexBasis = 0.0f;
        } else {
            ComputeFlexBasisForChild(node, child, availableInnerWidth, widthMode, availableInnerHeight,
                                     availableInnerWidth, availableInnerHeight, heightMode, direction, depth);
        }
        totalOuterFlexBasis += child->computedFlexBasis + MarginForAxis(child, mainAxis, availableInnerWidth);
    }
    return totalOuterFlexBasis;
}

// What is known of one line while it is built, resolved and justified. CalculateFlexLine fills in
// the items, the consumed size and the factors; LayoutImpl sets the free space; JustifyMainAxis
// sets the final extents. LayoutImpl reuses one object for the lines of a node.
struct FlexLine {
    std::vector<YGNode*> items;
    // One past the last child of the line, counted in node->children and not in items: hidden and
    // absolute children in between belong to the range.
    size_t endOfLineIndex = 0;
    // Clamped bases, margins and the gaps between the items, without the padding and border of the
    // container.
    float sizeConsumed = 0.0f;
    int autoMargins = 0;
    float totalFlexGrowFactors = 0.0f;
    // A sum of negative terms for items with positive shrink: shrink 2 and basis 100 add -200.
    // Dividing a negative free space by it gives a positive ratio, and the passes multiply that by
    // the item's own negative term.
    float totalFlexShrinkScaledFactors = 0.0f;
    // Negative when the items need more than the line has; the sign decides whether items shrink
    // or grow.
    float remainingFreeSpace = 0.0f;
    // Used as a running position while items are justified. At the end it is the outer size of the
    // line, with the container's padding and border included.
    float mainDim = 0.0f;
    float crossDim = 0.0f;
};

void CalculateFlexLine(YGNode* node, YGDirection ownerDirection, Axis mainAxis, float mainAxisOwnerSize,
                       float availableInnerWidth, float availableInnerMainDim, size_t startOfLineIndex,
                       uint32_t lineCount, FlexLine& line) {
    // Resets the fields but hands the vector over, so its storage is used again for the next line.
    // endOfLineIndex returns to 0 here, which is why the caller must have copied it to
    // startOfLineIndex before.
    line = FlexLine{std::move(line.items)};
    line.items.clear();
    const bool wraps = node->style.flexWrap != YGWrapNoWrap;
    const float gap = GapForAxis(node, mainAxis);
    float sizeConsumedIncludingMin = 0.0f;
    size_t index = startOfLineIndex;
    for (; index < node->children.size(); ++index) {
        YGNode* child = node->children[index];
        if (!InFlow(child)) continue;
        const bool first = line.items.empty();
        // Counted before the line is found full: the auto margins of the item that starts the next
        // line count in this one too, as in the editor's engine. Its engine also reads the logical
        // edges here in the direction the container was given by its owner, not in the container's
        // own: where the two differ, the count can disagree with the margins that justification
        // then finds auto (a count of none stops justify-content; a margin found auto beside a
        // count of none takes an infinite share, as there).
        if (MarginIsAuto(child, FlexStartEdge(mainAxis), ownerDirection)) ++line.autoMargins;
        if (MarginIsAuto(child, FlexEndEdge(mainAxis), ownerDirection)) ++line.autoMargins;
        const float childMargin = MarginForAxis(child, mainAxis, availableInnerWidth);
        const float leadingGap = first ? 0.0f : gap;
        // The line is filled with bases clamped by min and max, while computedFlexBasis itself
        // stays unclamped for the shrink factors below.
        const float basis =
            BoundWithinMinAndMax(child, mainAxis, child->computedFlexBasis, mainAxisOwnerSize);
        // With 100 of room, a gap of 10 and items of 60, 30 and 20, the second item ends at
        // exactly 100 and stays; the third would reach 130 and starts the next line. The first
        // item is accepted whatever its size, so a line cannot stay empty for lack of room. An
        // undefined room makes the comparison false and keeps everything on one line.
        if (sizeConsumedIncludingMin + basis + childMargin + leadingGap > availableInnerMainDim && wraps &&
            !first) {
            break;
        }
        child->lineIndex = lineCount;
        sizeConsumedIncludingMin += basis + childMargin + leadingGap;
        line.sizeConsumed += basis + childMargin + leadingGap;
        if (IsFlexible(child)) {
            line.totalFlexGrowFactors += FlexGrowOf(child);
            line.totalFlexShrinkScaledFactors += -FlexShrinkOf(child) * child->computedFlexBasis;
        }
        line.items.push_back(child);
    }
    // Factors that add up to less than 1 leave part of the space free: a lone item with grow 0.5
    // takes half of it. Dividing by 0.5 would hand it all of the space.
    if (line.totalFlexGrowFactors > 0.0f && line.totalFlexGrowFactors < 1.0f)
        line.totalFlexGrowFactors = 1.0f;
    if (line.totalFlexShrinkScaledFactors > 0.0f && line.totalFlexShrinkScaledFactors < 1.0f)
        line.totalFlexShrinkScaledFactors = 1.0f;
    line.endOfLineIndex = index;
}

// The first pass freezes the items that a min or max keeps from their share; the free space they
// leave is handed to the others by the second pass.
void DistributeFreeSpaceFirstPass(FlexLine& line, YGDirection direction, Axis mainAxis,
                                  float mainAxisOwnerSize, float availableInnerMainDim,
                                  float availableInnerWidth) {
    // Two items with basis 100 and grow 1 share 100 of free space, and the first has a max of 120.
    // Its share would take it to 150, so 20 goes into the delta and its factor leaves the sum.
    // Afterwards 80 remains for a factor of 1, and the second pass brings the other item to 180.
    float deltaFreeSpace = 0.0f;
    for (YGNode* child : line.items) {
        const float basis =
            BoundWithinMinAndMax(child, mainAxis, child->computedFlexBasis, mainAxisOwnerSize);
        if (line.remainingFreeSpace < 0.0f) {
            const float scaledShrink = -FlexShrinkOf(child) * basis;
            if (Defined(scaledShrink) && scaledShrink != 0.0f) {
                // With -60 of free space and two items of basis 100 and shrink 1, the factor sum
                // is -200 and the item's own term -100: 100 + (-60 / -200) * -100 = 70. Larger
                // bases give up more, in proportion.
                const float base =
                    basis + line.remainingFreeSpace / line.totalFlexShrinkScaledFactors * scaledShrink;
                const float bound =
                    BoundAxis(child, mainAxis, direction, base, availableInnerMainDim, availableInnerWidth);
                // A difference between the share and its bounded size means that min, max or
                // padding stopped the item. It is then counted as fixed at that bound.
                if (Defined(base) && Defined(bound) && base != bound) {
                    deltaFreeSpace += bound - basis;
                    // Takes away the term that CalculateFlexLine added, so it has to use the same
                    // unclamped basis.
                    line.totalFlexShrinkScaledFactors -= -FlexShrinkOf(child) * child->computedFlexBasis;
                }
            }
        } else if (Defined(line.remainingFreeSpace) && line.remainingFreeSpace > 0.0f) {
            const float grow = FlexGrowOf(child);
            if (Defined(grow) && grow != 0.0f) {
                const float base = basis + line.remainingFreeSpace / line.totalFlexGrowFactors * grow;
                const float bound =
                    BoundAxis(child, mainAxis, direction, base, availableInnerMainDim, availableInnerWidth);
                if (Defined(base) && Defined(bound) && base != bound) {
                    deltaFreeSpace += bound - basis;
                    line.totalFlexGrowFactors -= grow;
                }
            }
        }
    }
    // Subtracted once after the loop, so the items above were tested against the same free space.
    line.remainingFreeSpace -= deltaFreeSpace;
}

float DistributeFreeSpaceSecondPass(FlexLine& line, YGNode* node, Axis mainAxis, Axis crossAxis,
                                    YGDirection direction, float mainAxisOwnerSize,
                                    float availableInnerMainDim, float availableInnerCrossDim,
                                    float availableInnerWidth, float availableInnerHeight,
                                    bool mainAxisOverflows, YGMeasureMode crossMode, bool performLayout,
                                    int depth) {
    // Gives the items their final main size from the space and factors that the first pass left,
    // then asks each child for its cross size at that main size. Items that were stopped in the
    // first pass reach their bound again through BoundAxis. The sum of the changes is returned so
    // that the caller can tell what is left over.
    float deltaFreeSpace = 0.0f;
    const bool isMainAxisRow = IsRow(mainAxis);
    const bool wraps = node->style.flexWrap != YGWrapNoWrap;
    const int crossDimension = DimensionOf(crossAxis);
    for (YGNode* child : line.items) {
        const float basis =
            BoundWithinMinAndMax(child, mainAxis, child->computedFlexBasis, mainAxisOwnerSize);
        float updatedMainSize = basis;
        if (Defined(line.remainingFreeSpace) && line.remainingFreeSpace < 0.0f) {
            const float scaledShrink = -FlexShrinkOf(child) * basis;
            if (scaledShrink != 0.0f) {
                float childSize;
                // Once the shrinking items have been taken out of the sum by the first pass,
                // dividing by it is impossible. The item is asked to give up its basis times its
                // shrink, with shrink 1 down to 0, and BoundAxis raises it to its min or padding.
                if (Defined(line.totalFlexShrinkScaledFactors) && line.totalFlexShrinkScaledFactors == 0.0f) {
                    childSize = basis + scaledShrink;
                } else {
                    childSize =
                        basis + (line.remainingFreeSpace / line.totalFlexShrinkScaledFactors) * scaledShrink;
                }
                updatedMainSize = BoundAxis(child, mainAxis, direction, childSize, availableInnerMainDim,
                                            availableInnerWidth);
            }
        } else if (Defined(line.remainingFreeSpace) && line.remainingFreeSpace > 0.0f) {
            const float grow = FlexGrowOf(child);
            if (!std::isnan(grow) && grow != 0.0f) {
                updatedMainSize =
                    BoundAxis(child, mainAxis, direction,
                              basis + line.remainingFreeSpace / line.totalFlexGrowFactors * grow,
                              availableInnerMainDim, availableInnerWidth);
            }
        }
        deltaFreeSpace += updatedMainSize - basis;

        const float marginMain = MarginForAxis(child, mainAxis, availableInnerWidth);
        const float marginCross = MarginForAxis(child, crossAxis, availableInnerWidth);
        float childCrossSize;
        float childMainSize = updatedMainSize + marginMain;
        YGMeasureMode childCrossMode;
        YGMeasureMode childMainMode = YGMeasureModeExactly;
        const bool autoCross = MarginIsAuto(child, FlexStartEdge(crossAxis), direction) ||
                               MarginIsAuto(child, FlexEndEdge(crossAxis), direction);
        const bool definiteCross = HasDefiniteLength(child, crossDimension, availableInnerCrossDim);
        const float ratio = child->style.aspectRatio;
        // The ratio decides the cross size before any style size on that axis is considered: a row
        // item 120 wide with ratio 2 is asked to be exactly 60 high, plus its cross margins.
        if (Defined(ratio)) {
            childCrossSize =
                isMainAxisRow ? (childMainSize - marginMain) / ratio : (childMainSize - marginMain) * ratio;
            childCrossMode = YGMeasureModeExactly;
            childCrossSize += marginCross;
        } else if (!std::isnan(availableInnerCrossDim) && !definiteCross &&
                   crossMode == YGMeasureModeExactly && !(wraps && mainAxisOverflows) &&
                   ChildAlignment(node, child) == YGAlignStretch && !autoCross) {
            // A stretched item can take the full cross size at once when that size is exact and
            // the container keeps one line. In a wrapping container that overflows, the height of
            // the item's line is not known yet, so the item is asked with an upper bound instead.
            childCrossSize = availableInnerCrossDim;
            childCrossMode = YGMeasureModeExactly;
        } else if (!definiteCross) {
            childCrossSize = availableInnerCrossDim;
            childCrossMode = Defined(childCrossSize) ? YGMeasureModeAtMost : YGMeasureModeUndefined;
        } else {
            childCrossSize = ResolvedDimension(child, crossDimension, availableInnerCrossDim) + marginCross;
            // A percentage refers to a cross size that the container has not settled unless its
            // cross mode is exact. The item is then measured unbounded instead of being held to
            // the percentage.
            const bool loosePercent = child->resolvedDimension[crossDimension].unit == YGUnitPercent &&
                                      crossMode != YGMeasureModeExactly;
            childCrossMode =
                !Defined(childCrossSize) || loosePercent ? YGMeasureModeUndefined : YGMeasureModeExactly;
        }
        // Both sizes include margins at this point, which is what ConstrainMaxSizeForMode expects.
        // An exact main size stays exact and is only lowered.
        ConstrainMaxSizeForMode(child, mainAxis, availableInnerMainDim, availableInnerWidth, &childMainMode,
                                &childMainSize);
        ConstrainMaxSizeForMode(child, crossAxis, availableInnerCrossDim, availableInnerWidth,
                                &childCrossMode, &childCrossSize);
        // A stretched item without a cross size of its own is only measured here, even in a layout
        // pass: its cross size depends on the tallest item of the line. LayoutImpl lays it out in
        // the alignment step, once the line's cross size is known.
        const bool requiresStretchLayout =
            !definiteCross && ChildAlignment(node, child) == YGAlignStretch && !autoCross;
        const float childWidth = isMainAxisRow ? childMainSize : childCrossSize;
        const float childHeight = isMainAxisRow ? childCrossSize : childMainSize;
        const YGMeasureMode childWidthMode = isMainAxisRow ? childMainMode : childCrossMode;
        const YGMeasureMode childHeightMode = isMainAxisRow ? childCrossMode : childMainMode;
        const bool isLayoutPass = performLayout && !requiresStretchLayout;
        LayoutInternal(child, childWidth, childHeight, node->layout.direction, childWidthMode,
                       childHeightMode, availableInnerWidth, availableInnerHeight, isLayoutPass, depth);
        // An overflow inside a child marks the node as well, so the flag travels up with the
        // calls.
        node->layout.hadOverflow = node->layout.hadOverflow || child->layout.hadOverflow;
    }
    return deltaFreeSpace;
}

void ResolveFlexibleLength(YGNode* node, FlexLine& line, Axis mainAxis, Axis crossAxis, YGDirection direction,
                           float mainAxisOwnerSize, float availableInnerMainDim, float availableInnerCrossDim,
                           float availableInnerWidth, float availableInnerHeight, bool mainAxisOverflows,
                           YGMeasureMode crossMode, bool performLayout, int depth) {
    // Kept because the first pass lowers remainingFreeSpace. What remains for justification is the
    // original space minus what the items really took: with 100 free and two growing items that
    // both stop after 20, 60 is left.
    const float originalFreeSpace = line.remainingFreeSpace;
    DistributeFreeSpaceFirstPass(line, direction, mainAxis, mainAxisOwnerSize, availableInnerMainDim,
                                 availableInnerWidth);
    const float distributed = DistributeFreeSpaceSecondPass(
        line, node, mainAxis, crossAxis, direction, mainAxisOwnerSize, availableInnerMainDim,
        availableInnerCrossDim, availableInnerWidth, availableInnerHeight, mainAxisOverflows, crossMode,
        performLayout, depth);
    line.remainingFreeSpace = originalFreeSpace - distributed;
}

// Space left over where there is none to spread falls back to the start.
YGJustify FallbackJustify(YGJustify justify) {
    switch (justify) {
    case YGJustifySpaceBetween:
    case YGJustifySpaceAround:
    case YGJustifySpaceEvenly:
        return YGJustifyFlexStart;
    // Center and flex-end are kept even for an overflowing line: with -40 of free space, center
    // starts 20 before the content edge and the line spills out on both sides.
    default:
        return justify;
    }
}

// Used for align-content when the lines together are larger than the node. Stretch is on the list
// too, since a negative remainder would otherwise make each line thinner.
YGAlign FallbackAlign(YGAlign align) {
    switch (align) {
    case YGAlignSpaceBetween:
    case YGAlignSpaceAround:
    case YGAlignSpaceEvenly:
    case YGAlignStretch:
        return YGAlignFlexStart;
    default:
        return align;
    }
}

void JustifyMainAxis(YGNode* node, FlexLine& line, size_t startOfLineIndex, Axis mainAxis, Axis crossAxis,
                     YGDirection direction, YGMeasureMode mainMode, YGMeasureMode crossMode,
                     float mainAxisOwnerSize, float ownerWidth, float availableInnerMainDim,
                     float availableInnerCrossDim, float availableInnerWidth, bool performLayout) {
    // Places the items of one line along the main axis and gives the line its outer main size and
    // its cross size. It runs in measurements too, because both sizes are needed then; positions
    // are written in a layout pass only.
    const int startEdge = FlexStartEdge(mainAxis);
    const int endEdge = FlexEndEdge(mainAxis);
    const float leadingPaddingAndBorder =
        PaddingAt(node, startEdge, direction, ownerWidth) + BorderAt(node, startEdge, direction);
    const float trailingPaddingAndBorder =
        PaddingAt(node, endEdge, direction, ownerWidth) + BorderAt(node, endEdge, direction);
    const float gap = GapForAxis(node, mainAxis);
    const int mainDimension = DimensionOf(mainAxis);
    // A container sized "at most" shrinks around its content, so unused room is not free space to
    // spread. Only a min size can leave some: with 300 offered, 240 of it free and a min of 100,
    // the items occupy 60 and 40 remains to justify.
    if (mainMode == YGMeasureModeAtMost && line.remainingFreeSpace > 0.0f) {
        const float minSize = MinDimension(node, mainDimension, mainAxisOwnerSize);
        if (MinDimensionStyle(node, mainDimension).unit != YGUnitUndefined && Defined(minSize)) {
            const float minAvailable = minSize - leadingPaddingAndBorder - trailingPaddingAndBorder;
            const float occupied = availableInnerMainDim - line.remainingFreeSpace;
            line.remainingFreeSpace = MaxOrDefined(0.0f, minAvailable - occupied);
        } else {
            line.remainingFreeSpace = 0.0f;
        }
    }
    float leadingMainDim = 0.0f;
    float betweenMainDim = gap;
    const YGJustify justify = line.remainingFreeSpace >= 0.0f ? node->style.justifyContent
                                                              : FallbackJustify(node->style.justifyContent);
    const float free = line.remainingFreeSpace;
    const float count = static_cast<float>(line.items.size());
    // Auto margins take the free space before justify-content does, so a line with any of them
    // keeps a leading offset of 0 and the plain gap.
    if (line.autoMargins == 0) {
        // With 60 free and three items: center starts at 30 and flex-end at 60; space-between puts
        // 30 between items; space-evenly starts at 15 with 15 between; space-around starts at 10
        // with 20 between. The spacing comes on top of the gap.
        switch (justify) {
        case YGJustifyCenter:
            leadingMainDim = free / 2.0f;
            break;
        case YGJustifyFlexEnd:
            leadingMainDim = free;
            break;
        case YGJustifySpaceBetween:
            // A lone item would divide by 0; it stays at the start instead.
            if (line.items.size() > 1) betweenMainDim += free / (count - 1.0f);
            break;
        case YGJustifySpaceEvenly:
            leadingMainDim = free / (count + 1.0f);
            betweenMainDim += leadingMainDim;
            break;
        case YGJustifySpaceAround:
            leadingMainDim = 0.5f * free / count;
            betweenMainDim += leadingMainDim * 2.0f;
            break;
        default:
            break;
        }
    }
    line.mainDim = leadingPaddingAndBorder + leadingMainDim;
    line.crossDim = 0.0f;
    float maxAscent = 0.0f;
    float maxDescent = 0.0f;
    const bool baselineLayout = IsBaselineLayout(node);
    // The last item in the flow, which need not be the last child in the range: an absolute child
    // behind it must not cause a trailing gap.
    const YGNode* last = line.items.empty() ? nullptr : line.items.back();
    for (size_t i = startOfLineIndex; i < line.endOfLineIndex; ++i) {
        YGNode* child = node->children[i];
        if (!InFlow(child)) continue;
        // The margins share the space equally: 60 free and two auto margins give 30 to each. The
        // test for positive space leaves auto margins at 0 in an overflowing line.
        if (MarginIsAuto(child, startEdge, direction) && line.remainingFreeSpace > 0.0f)
            line.mainDim += line.remainingFreeSpace / static_cast<float>(line.autoMargins);
        // Added to the margin and inset that SetPosition stored, so mainDim holds only the flow
        // position. With padding 10, a gap of 5 and items of 50 and 30, the items go to 10 and 65,
        // and the line ends at 95 plus the trailing padding.
        if (performLayout) child->position[startEdge] += line.mainDim;
        if (child != last) line.mainDim += betweenMainDim;
        if (MarginIsAuto(child, endEdge, direction) && line.remainingFreeSpace > 0.0f)
            line.mainDim += line.remainingFreeSpace / static_cast<float>(line.autoMargins);
        // In this case LayoutImpl has skipped the flexible lengths, so the children were not asked
        // for their final sizes and measured may be out of date. The flex basis stands in for the
        // main size, and the cross size is already given.
        const bool canSkipFlex = !performLayout && crossMode == YGMeasureModeExactly;
        if (canSkipFlex) {
            line.mainDim += MarginForAxis(child, mainAxis, availableInnerWidth) + child->computedFlexBasis;
            line.crossDim = availableInnerCrossDim;
        } else {
            line.mainDim += DimensionWithMargin(child, mainAxis, availableInnerWidth);
            // An item of height 20 with a bottom margin of 5 has its baseline at 20 and 5 below
            // it; one of height 40 has 40 and 0. Aligned on their baselines they need 45, more
            // than the larger of them, so ascent and descent are tracked separately.
            if (baselineLayout) {
                const float ascent = Baseline(child) + MarginAt(child, kTop, direction, availableInnerWidth);
                const float descent = child->measured[kHeight] +
                                      MarginForAxis(child, YGFlexDirectionColumn, availableInnerWidth) -
                                      ascent;
                // std::max keeps its first argument when the second is NaN, so the undefined
                // baseline of a hidden grandchild does not spoil the line. The accumulated value
                // must stay in first place.
                maxAscent = std::max(maxAscent, ascent);
                maxDescent = std::max(maxDescent, descent);
            } else {
                line.crossDim =
                    std::max(line.crossDim, DimensionWithMargin(child, crossAxis, availableInnerWidth));
            }
        }
    }
    line.mainDim += trailingPaddingAndBorder;
    if (baselineLayout) line.crossDim = maxAscent + maxDescent;
}

// Positions an absolute child on one axis of its parent: by its insets against the containing
// block when it has them, else where the parent's justify (main axis) or alignment (cross axis)
// would put it.
void PlaceAbsoluteOnFlexStart(const YGNode* parent, YGNode* child, YGDirection direction, Axis axis,
                              float containingBlockWidth) {
    // Measures from the parent's edge through border and padding, as an in-flow child at the start
    // would be.
    const int start = FlexStartEdge(axis);
    child->position[start] = MarginAt(child, start, direction, containingBlockWidth) +
                             parent->layout.border[start] + parent->layout.padding[start];
}

void PlaceAbsoluteOnFlexEnd(const YGNode* parent, YGNode* child, YGDirection direction, Axis axis,
                            float containingBlockWidth) {
    // The distance is known from the far edge but stored for the start edge, so it is converted:
    // parent 200, child 50, padding 10 and margin 5 give 135. The child must have been laid out
    // before.
    const int end = FlexEndEdge(axis);
    const int dimension = DimensionOf(axis);
    const float endPosition = parent->layout.border[end] +
                              MarginAt(child, end, direction, containingBlockWidth) +
                              parent->layout.padding[end];
    child->position[FlexStartEdge(axis)] =
        parent->measured[dimension] - child->measured[dimension] - endPosition;
}

void PlaceAbsoluteCentered(const YGNode* parent, YGNode* child, YGDirection direction, Axis axis,
                           float containingBlockWidth) {
    const int start = FlexStartEdge(axis);
    const int end = FlexEndEdge(axis);
    const int dimension = DimensionOf(axis);
    // Centers the child with its margins in the content box and then steps back out to the
    // parent's edge: parent 200 with 10 of padding on both sides and a child of 50 give (180 - 50)
    // / 2 + 10 = 75.
    const float contentBox = parent->measured[dimension] - parent->layout.border[start] -
                             parent->layout.border[end] - parent->layout.padding[start] -
                             parent->layout.padding[end];
    const float childOuter = child->measured[dimension] + MarginForAxis(child, axis, containingBlockWidth);
    child->position[start] = (contentBox - childOuter) / 2.0f + parent->layout.border[start] +
                             MarginAt(child, start, direction, containingBlockWidth) +
                             parent->layout.padding[start];
}

void JustifyAbsoluteChild(const YGNode* parent, YGNode* child, YGDirection direction, Axis mainAxis,
                          float containingBlockWidth) {
    // An absolute child is treated as if it were alone on its line: space-around and space-evenly
    // center a single item, and space-between puts it at the start.
    switch (parent->style.justifyContent) {
    case YGJustifyFlexEnd:
        PlaceAbsoluteOnFlexEnd(parent, child, direction, mainAxis, containingBlockWidth);
        break;
    case YGJustifyCenter:
    case YGJustifySpaceAround:
    case YGJustifySpaceEvenly:
        PlaceAbsoluteCentered(parent, child, direction, mainAxis, containingBlockWidth);
        break;
    default:
        PlaceAbsoluteOnFlexStart(parent, child, direction, mainAxis, containingBlockWidth);
        break;
    }
}

void AlignAbsoluteChild(const YGNode* parent, YGNode* child, YGDirection direction, Axis crossAxis,
                        float containingBlockWidth) {
    YGAlign align = ChildAlignment(parent, child);
    // Wrap-reverse turns the cross axis around, so start and end change places and center stays.
    // Stretch lands at the end as well, like the start it would otherwise take. LayoutImpl's own
    // mirroring step passes over absolute children, so it has to happen here.
    if (parent->style.flexWrap == YGWrapWrapReverse) {
        if (align == YGAlignFlexEnd) {
            align = YGAlignFlexStart;
        } else if (align != YGAlignCenter) {
            align = YGAlignFlexEnd;
        }
    }
    switch (align) {
    case YGAlignFlexEnd:
        PlaceAbsoluteOnFlexEnd(parent, child, direction, crossAxis, containingBlockWidth);
        break;
    case YGAlignCenter:
        PlaceAbsoluteCentered(parent, child, direction, crossAxis, containingBlockWidth);
        break;
    default:
        PlaceAbsoluteOnFlexStart(parent, child, direction, crossAxis, containingBlockWidth);
        break;
    }
}

// Places an absolute child on one axis of its parent, as an offset from the parent's physical
// left or top edge: by its insets in the containing block when it has them (moved by the parent's
// offset in the containing block), else where the parent's justify (main axis) or alignment (cross
// axis) would put it.
void PositionAbsoluteChild(const YGNode* containing, const YGNode* parent, YGNode* child,
                           YGDirection direction, Axis axis, bool isMainAxis, float containingBlockWidth,
                           float containingBlockHeight, float parentOffset) {
    // The child must already have its final size, since positions from the far edge need it. The
    // function works in three frames: the inline-start edge for insets, the flex-start edge for
    // the parent's alignment, and the physical left or top edge for the stored result.
    const float containingBlockSize = IsRow(axis) ? containingBlockWidth : containingBlockHeight;
    const int inlineStart = InlineStartEdge(axis, direction);
    const int inlineEnd = InlineEndEdge(axis, direction);
    const int dimension = DimensionOf(axis);
    const int physicalStart = IsRow(axis) ? kLeft : kTop;
    float physical;
    if (PositionDefined(child, inlineStart, direction) || PositionDefined(child, inlineEnd, direction)) {
        float fromInlineStart;
        if (PositionDefined(child, inlineStart, direction)) {
            // The inset starts inside the containing block's border, and the margin adds to it:
            // border 2, margin 3 and inset 10 give 15. This branch comes first, so the start inset
            // wins when both are set.
            fromInlineStart = PositionAt(child, inlineStart, direction, containingBlockSize) +
                              BorderAt(containing, inlineStart, direction) +
                              MarginAt(child, inlineStart, direction, containingBlockSize);
        } else {
            // The same distances from the other side: in a block of 200, a child of 50 with border
            // 2, margin 3 and an end inset of 10 starts at 135.
            fromInlineStart = containing->measured[dimension] - child->measured[dimension] -
                              BorderAt(containing, inlineEnd, direction) -
                              MarginAt(child, inlineEnd, direction, containingBlockSize) -
                              PositionAt(child, inlineEnd, direction, containingBlockSize);
        }
        // The two steps turn the inline-start distance into one from the physical left or top. A
        // right-to-left row in a block of 200 with a child of 50 and a start inset of 10 skips the
        // first flip and takes the second: 140 from the left. A reversed row in left-to-right
        // layout takes both, and they cancel out.
        float fromFlexStart = fromInlineStart;
        if (inlineStart != FlexStartEdge(axis))
            fromFlexStart = containing->measured[dimension] - child->measured[dimension] - fromInlineStart;
        physical = IsReversed(axis)
                       ? containing->measured[dimension] - child->measured[dimension] - fromFlexStart
                       : fromFlexStart;
        // Stored positions are relative to the parent, which need not be the containing block.
        // With the inset at 15 in the block and a static parent at 40, the child gets -25.
        physical -= parentOffset;
    } else {
        if (isMainAxis) {
            JustifyAbsoluteChild(parent, child, direction, axis, containingBlockWidth);
        } else {
            AlignAbsoluteChild(parent, child, direction, axis, containingBlockWidth);
        }
        // The helpers above leave the flex-start edge filled in, measured against the parent. No
        // offset is subtracted here because the containing block plays no part in this case.
        const float fromFlexStart = child->position[FlexStartEdge(axis)];
        physical = IsReversed(axis) ? parent->measured[dimension] - child->measured[dimension] - fromFlexStart
                                    : fromFlexStart;
    }
    child->position[physicalStart] = physical;
}

void LayoutAbsoluteChild(const YGNode* containing, const YGNode* parent, YGNode* child,
                         float containingBlockWidth, float containingBlockHeight, YGMeasureMode widthMode,
                         YGDirection direction, int depth, float parentLeft, float parentTop) {
    // The axes come from the parent, because its justify and align place the child when insets are
    // missing. The sizes and percentages come from the containing block, which may be further up.
    // The child is measured only if a size is still open, then laid out at exact sizes, then
    // positioned.
    const Axis mainAxis = ResolveAxis(parent->style.flexDirection, direction);
    const Axis crossAxis = CrossAxisOf(mainAxis, direction);
    const bool isMainAxisRow = IsRow(mainAxis);
    float childWidth = kNaN;
    float childHeight = kNaN;
    const float marginRow = MarginForAxis(child, YGFlexDirectionRow, containingBlockWidth);
    const float marginColumn = MarginForAxis(child, YGFlexDirectionColumn, containingBlockWidth);
    if (HasDefiniteLength(child, kWidth, containingBlockWidth)) {
        childWidth = ResolvedDimension(child, kWidth, containingBlockWidth) + marginRow;
    } else if (PositionDefined(child, kLeft, direction) && PositionDefined(child, kRight, direction)) {
        // Two opposite insets define the width: a block of 300 without a border and insets of 10
        // and 20 give 270. Margins are not added, because the value is an outer size from which
        // LayoutImpl takes the margins off.
        childWidth = containing->measured[kWidth] -
                     (containing->layout.border[kLeft] + containing->layout.border[kRight]) -
                     (PositionAt(child, kLeft, direction, containingBlockWidth) +
                      PositionAt(child, kRight, direction, containingBlockWidth));
        childWidth = BoundAxis(child, YGFlexDirectionRow, direction, childWidth, containingBlockWidth,
                               containingBlockWidth);
    }
    if (HasDefiniteLength(child, kHeight, containingBlockHeight)) {
        childHeight = ResolvedDimension(child, kHeight, containingBlockHeight) + marginColumn;
    } else if (PositionDefined(child, kTop, direction) && PositionDefined(child, kBottom, direction)) {
        childHeight = containing->measured[kHeight] -
                      (containing->layout.border[kTop] + containing->layout.border[kBottom]) -
                      (PositionAt(child, kTop, direction, containingBlockHeight) +
                       PositionAt(child, kBottom, direction, containingBlockHeight));
        childHeight = BoundAxis(child, YGFlexDirectionColumn, direction, childHeight, containingBlockHeight,
                                containingBlockWidth);
    }
    const float ratio = child->style.aspectRatio;
    // True when just one of the two sizes is known; the ratio then supplies the other. With both
    // known the ratio is not used here.
    if (Defined(childWidth) != Defined(childHeight) && Defined(ratio)) {
        if (!Defined(childWidth)) {
            childWidth = marginRow + (childHeight - marginColumn) * ratio;
        } else {
            childHeight = marginColumn + (childWidth - marginRow) / ratio;
        }
    }
    if (!Defined(childWidth) || !Defined(childHeight)) {
        YGMeasureMode childWidthMode = Defined(childWidth) ? YGMeasureModeExactly : YGMeasureModeUndefined;
        const YGMeasureMode childHeightMode =
            Defined(childHeight) ? YGMeasureModeExactly : YGMeasureModeUndefined;
        // Content of an absolute child wraps at the containing block's width.
        if (!isMainAxisRow && !Defined(childWidth) && widthMode != YGMeasureModeUndefined &&
            Defined(containingBlockWidth) && containingBlockWidth > 0.0f) {
            childWidth = containingBlockWidth;
            childWidthMode = YGMeasureModeAtMost;
        }
        LayoutInternal(child, childWidth, childHeight, direction, childWidthMode, childHeightMode,
                       containingBlockWidth, containingBlockHeight, false, depth);
        // The measured size excludes margins and the request below includes them, so they are
        // added back.
        childWidth = child->measured[kWidth] + marginRow;
        childHeight = child->measured[kHeight] + marginColumn;
    }
    // Even when the size was just measured, this second call is needed: the first one did not
    // place the child's own children.
    LayoutInternal(child, childWidth, childHeight, direction, YGMeasureModeExactly, YGMeasureModeExactly,
                   containingBlockWidth, containingBlockHeight, true, depth);
    PositionAbsoluteChild(containing, parent, child, direction, mainAxis, true, containingBlockWidth,
                          containingBlockHeight, isMainAxisRow ? parentLeft : parentTop);
    PositionAbsoluteChild(containing, parent, child, direction, crossAxis, false, containingBlockWidth,
                          containingBlockHeight, isMainAxisRow ? parentTop : parentLeft);
}

// Lays out the absolute children of current and, through its static children, theirs: a static node
// passes the containing block on to its children. The offsets are current's place in containing.
void LayoutAbsoluteDescendants(const YGNode* containing, YGNode* current, YGMeasureMode widthMode,
                               YGDirection currentDirection, int depth, float currentLeft, float currentTop,
                               float containingBlockWidth, float containingBlockHeight) {
    for (YGNode* child : current->children) {
        // Relative children are passed over: each is the containing block for absolute nodes below
        // it and has handled them at the end of its own LayoutImpl. A static child has not, so the
        // walk goes on into it.
        if (child->style.display == YGDisplayNone) continue;
        if (child->style.positionType == YGPositionTypeAbsolute) {
            LayoutAbsoluteChild(containing, current, child, containingBlockWidth, containingBlockHeight,
                                widthMode, currentDirection, depth, currentLeft, currentTop);
        } else if (child->style.positionType == YGPositionTypeStatic) {
            // The offsets add up along the static nodes, so that PositionAbsoluteChild can turn a
            // place in the containing block into one relative to the direct parent. The child
            // positions read here must be final, which is why LayoutImpl starts this walk after
            // its reversal step.
            LayoutAbsoluteDescendants(containing, child, widthMode, ResolveDirection(child, currentDirection),
                                      depth, currentLeft + child->position[kLeft],
                                      currentTop + child->position[kTop], containingBlockWidth,
                                      containingBlockHeight);
        }
    }
}

void LayoutImpl(YGNode* node, float availableWidth, float availableHeight, YGDirection ownerDirection,
                YGMeasureMode widthMode, YGMeasureMode heightMode, float ownerWidth, float ownerHeight,
                bool performLayout, int depth) {
    // Settles one node for the given request: resolved edges first, then the short ways out for
    // leaves and settled sizes, then the full flex algorithm. It does not look at the caches;
    // calls go through LayoutInternal, which decides whether this work is needed at all.
    const YGDirection direction = ResolveDirection(node, ownerDirection);
    // Stored before the children are visited, because the second pass hands this field to them as
    // their owner's direction.
    node->layout.direction = direction;
    const Axis rowAxis = ResolveAxis(YGFlexDirectionRow, direction);
    const Axis columnAxis = ResolveAxis(YGFlexDirectionColumn, direction);
    const int startEdge = direction == YGDirectionRTL ? kRight : kLeft;
    const int endEdge = direction == YGDirectionRTL ? kLeft : kRight;
    const int rowStart = InlineStartEdge(rowAxis, direction);
    const int rowEnd = InlineEndEdge(rowAxis, direction);
    // Margins, borders and paddings are resolved before the early returns below, so leaves have
    // them too. The leaf measurements subtract them, and the public getters report them after the
    // layout.
    node->layout.margin[startEdge] = MarginAt(node, rowStart, direction, ownerWidth);
    node->layout.margin[endEdge] = MarginAt(node, rowEnd, direction, ownerWidth);
    node->layout.margin[kTop] = MarginAt(node, InlineStartEdge(columnAxis, direction), direction, ownerWidth);
    node->layout.margin[kBottom] =
        MarginAt(node, InlineEndEdge(columnAxis, direction), direction, ownerWidth);
    const float marginAxisRow = node->layout.margin[startEdge] + node->layout.margin[endEdge];
    const float marginAxisColumn = node->layout.margin[kTop] + node->layout.margin[kBottom];
    node->layout.border[startEdge] = BorderAt(node, rowStart, direction);
    node->layout.border[endEdge] = BorderAt(node, rowEnd, direction);
    node->layout.border[kTop] = BorderAt(node, kTop, direction);
    node->layout.border[kBottom] = BorderAt(node, kBottom, direction);
    node->layout.padding[startEdge] = PaddingAt(node, rowStart, direction, ownerWidth);
    node->layout.padding[endEdge] = PaddingAt(node, rowEnd, direction, ownerWidth);
    node->layout.padding[kTop] = PaddingAt(node, kTop, direction, ownerWidth);
    node->layout.padding[kBottom] = PaddingAt(node, kBottom, direction, ownerWidth);

    // A node with a measure function has no children (the tree operations refuse the combination),
    // so there is nothing further to lay out.
    if (node->measureFunc != nullptr) {
        MeasureWithMeasureFunc(node, direction, availableWidth - marginAxisRow,
                               availableHeight - marginAxisColumn, widthMode, heightMode, ownerWidth,
                               ownerHeight);
        return;
    }
    if (node->children.empty()) {
        MeasureWithoutChildren(node, direction, availableWidth - marginAxisRow,
                               availableHeight - marginAxisColumn, widthMode, heightMode, ownerWidth,
                               ownerHeight);
        return;
    }
    // Only a measurement may stop here. In a layout pass the children still need their places even
    // when the node's own size is certain.
    if (!performLayout && MeasureWithFixedSize(node, direction, availableWidth - marginAxisRow,
                                               availableHeight - marginAxisColumn, widthMode, heightMode,
                                               ownerWidth, ownerHeight)) {
        return;
    }
    // Cleared before the children are visited, since the steps below only ever turn it on.
    node->layout.hadOverflow = false;

    // The axes and the room inside padding and border.
    const Axis mainAxis = ResolveAxis(node->style.flexDirection, direction);
    const Axis crossAxis = CrossAxisOf(mainAxis, direction);
    const bool isMainAxisRow = IsRow(mainAxis);
    const bool wraps = node->style.flexWrap != YGWrapNoWrap;
    const float mainAxisOwnerSize = isMainAxisRow ? ownerWidth : ownerHeight;
    const float crossAxisOwnerSize = isMainAxisRow ? ownerHeight : ownerWidth;
    const float paddingAndBorderMain = PaddingAndBorderForAxis(node, mainAxis, direction, ownerWidth);
    const float paddingAndBorderCross = PaddingAndBorderForAxis(node, crossAxis, direction, ownerWidth);
    const int crossStart = FlexStartEdge(crossAxis);
    const float leadingPaddingAndBorderCross =
        PaddingAt(node, crossStart, direction, ownerWidth) + BorderAt(node, crossStart, direction);
    // Not const: a wrapping node that overflows changes from "at most" to exact further down. The
    // cross mode stays as asked.
    YGMeasureMode mainMode = isMainAxisRow ? widthMode : heightMode;
    const YGMeasureMode crossMode = isMainAxisRow ? heightMode : widthMode;
    const float paddingAndBorderRow = isMainAxisRow ? paddingAndBorderMain : paddingAndBorderCross;
    const float paddingAndBorderColumn = isMainAxisRow ? paddingAndBorderCross : paddingAndBorderMain;
    const float availableInnerWidth = AvailableInnerDimension(node, kWidth, availableWidth - marginAxisRow,
                                                              paddingAndBorderRow, ownerWidth);
    const float availableInnerHeight = AvailableInnerDimension(
        node, kHeight, availableHeight - marginAxisColumn, paddingAndBorderColumn, ownerHeight);
    // The line loop replaces this with the content size, or with the min or max, when the main
    // size is not exact.
    float availableInnerMainDim = isMainAxisRow ? availableInnerWidth : availableInnerHeight;
    const float availableInnerCrossDim = isMainAxisRow ? availableInnerHeight : availableInnerWidth;

    // Flex base sizes.
    float totalMainDim =
        ComputeFlexBasisForChildren(node, availableInnerWidth, availableInnerHeight, widthMode, heightMode,
                                    direction, mainAxis, performLayout, depth);
    if (node->children.size() > 1)
        totalMainDim += GapForAxis(node, mainAxis) * static_cast<float>(node->children.size() - 1);
    const bool mainAxisOverflows = mainMode != YGMeasureModeUndefined && totalMainDim > availableInnerMainDim;
    // Once lines have to break, the node takes the whole width it was offered instead of shrinking
    // around its longest line: offered at most 300 with items of 450 in sum, it becomes 300 wide
    // even if no line is longer than 280.
    if (wraps && mainAxisOverflows && mainMode == YGMeasureModeAtMost) mainMode = YGMeasureModeExactly;

    // The lines, each resolved, justified and aligned.
    size_t startOfLineIndex = 0;
    uint32_t lineCount = 0;
    float totalLineCrossDim = 0.0f;
    const float crossAxisGap = GapForAxis(node, crossAxis);
    float maxLineMainDim = 0.0f;
    FlexLine line;
    // The loop step copies endOfLineIndex into startOfLineIndex before CalculateFlexLine resets
    // it. Each round takes at least one child from the list, so the loop ends; the list is not
    // empty at this point.
    for (; line.endOfLineIndex < node->children.size(); ++lineCount, startOfLineIndex = line.endOfLineIndex) {
        CalculateFlexLine(node, ownerDirection, mainAxis, mainAxisOwnerSize, availableInnerWidth,
                          availableInnerMainDim, startOfLineIndex, lineCount, line);
        // For a measurement with the cross size given, only the main size is in question, and the
        // flex bases are enough for that. This saves a layout call for each child of the line.
        const bool canSkipFlex = !performLayout && crossMode == YGMeasureModeExactly;

        bool sizeBasedOnContent = false;
        if (mainMode != YGMeasureModeExactly) {
            const int mainDimension = DimensionOf(mainAxis);
            const float paddingAndBorder = isMainAxisRow ? paddingAndBorderRow : paddingAndBorderColumn;
            const float minInnerMain =
                MinDimension(node, mainDimension, mainAxisOwnerSize) - paddingAndBorder;
            const float maxInnerMain =
                MaxDimension(node, mainDimension, mainAxisOwnerSize) - paddingAndBorder;
            // A size that is not exact follows the content within min and max. With items of 60
            // and an inner min of 100, the line is 100 long and 40 can be shared out; with items
            // of 500 and an inner max of 300 they have to shrink by 200.
            if (Defined(minInnerMain) && line.sizeConsumed < minInnerMain) {
                availableInnerMainDim = minInnerMain;
            } else if (Defined(maxInnerMain) && line.sizeConsumed > maxInnerMain) {
                availableInnerMainDim = maxInnerMain;
            } else {
                if (line.totalFlexGrowFactors == 0.0f || FlexGrowOf(node) == 0.0f)
                    availableInnerMainDim = line.sizeConsumed;
                // Within the bounds the line is as long as its content. No free space is computed
                // then, and it stays at the 0 that CalculateFlexLine left.
                sizeBasedOnContent = true;
            }
        }
        if (!sizeBasedOnContent && Defined(availableInnerMainDim)) {
            line.remainingFreeSpace = availableInnerMainDim - line.sizeConsumed;
        } else if (line.sizeConsumed < 0.0f) {
            line.remainingFreeSpace = -line.sizeConsumed;
        }
        if (!canSkipFlex) {
            ResolveFlexibleLength(node, line, mainAxis, crossAxis, direction, mainAxisOwnerSize,
                                  availableInnerMainDim, availableInnerCrossDim, availableInnerWidth,
                                  availableInnerHeight, mainAxisOverflows, crossMode, performLayout, depth);
        }
        // Taken after the flexible lengths, so it reports only what is left after shrinking: items
        // that could shrink enough do not count as an overflow.
        node->layout.hadOverflow = node->layout.hadOverflow || line.remainingFreeSpace < 0.0f;

        JustifyMainAxis(node, line, startOfLineIndex, mainAxis, crossAxis, direction, mainMode, crossMode,
                        mainAxisOwnerSize, ownerWidth, availableInnerMainDim, availableInnerCrossDim,
                        availableInnerWidth, performLayout);

        // The room in which items are aligned across the line. With an exact cross size it is the
        // inner size, otherwise the line's own cross size as far as the node's min and max allow.
        float containerCrossAxis = availableInnerCrossDim;
        if (crossMode != YGMeasureModeExactly) {
            containerCrossAxis = BoundAxis(node, crossAxis, direction, line.crossDim + paddingAndBorderCross,
                                           crossAxisOwnerSize, ownerWidth) -
                                 paddingAndBorderCross;
        }
        if (!wraps && crossMode == YGMeasureModeExactly) line.crossDim = availableInnerCrossDim;
        // A single line that cannot wrap fills the node: with an inner height of 100 and a tallest
        // item of 40, the line is 100. Padding and border are added for BoundAxis, which compares
        // border-box sizes, and removed again: a line of 40 with 20 of padding and a min of 80
        // becomes 60.
        if (!wraps) {
            line.crossDim = BoundAxis(node, crossAxis, direction, line.crossDim + paddingAndBorderCross,
                                      crossAxisOwnerSize, ownerWidth) -
                            paddingAndBorderCross;
        }

        // Cross-axis alignment within the line.
        if (performLayout) {
            for (size_t i = startOfLineIndex; i < line.endOfLineIndex; ++i) {
                YGNode* child = node->children[i];
                if (!InFlow(child)) continue;
                float leadingCrossDim = leadingPaddingAndBorderCross;
                const YGAlign align = ChildAlignment(node, child);
                const bool autoStart = MarginIsAuto(child, FlexStartEdge(crossAxis), direction);
                const bool autoEnd = MarginIsAuto(child, FlexEndEdge(crossAxis), direction);
                // Now that the line's cross size is known, the items that the second pass only
                // measured are laid out at that size. Auto margins on the cross axis rule out
                // stretching, as they need the free space for themselves.
                if (align == YGAlignStretch && !autoStart && !autoEnd) {
                    if (!HasDefiniteLength(child, DimensionOf(crossAxis), availableInnerCrossDim)) {
                        float childMainSize = child->measured[DimensionOf(mainAxis)];
                        const float ratio = child->style.aspectRatio;
                        float childCrossSize =
                            Defined(ratio)
                                ? MarginForAxis(child, crossAxis, availableInnerWidth) +
                                      (isMainAxisRow ? childMainSize / ratio : childMainSize * ratio)
                                : line.crossDim;
                        // measured has no margins while requests do. The ratio above is applied
                        // first because it relates the sizes without margins.
                        childMainSize += MarginForAxis(child, mainAxis, availableInnerWidth);
                        YGMeasureMode childMainMode = YGMeasureModeExactly;
                        YGMeasureMode childCrossMode = YGMeasureModeExactly;
                        ConstrainMaxSizeForMode(child, mainAxis, availableInnerMainDim, availableInnerWidth,
                                                &childMainMode, &childMainSize);
                        ConstrainMaxSizeForMode(child, crossAxis, availableInnerCrossDim, availableInnerWidth,
                                                &childCrossMode, &childCrossSize);
                        const float childWidth = isMainAxisRow ? childMainSize : childCrossSize;
                        const float childHeight = isMainAxisRow ? childCrossSize : childMainSize;
                        // In a wrapping container whose lines do not stretch, the cross axis is
                        // passed as unbounded, so the item keeps its content size there and is not
                        // forced to the line's.
                        const bool crossAxisDoesNotGrow = node->style.alignContent != YGAlignStretch && wraps;
                        const YGMeasureMode childWidthMode =
                            !Defined(childWidth) || (!isMainAxisRow && crossAxisDoesNotGrow)
                                ? YGMeasureModeUndefined
                                : YGMeasureModeExactly;
                        const YGMeasureMode childHeightMode =
                            !Defined(childHeight) || (isMainAxisRow && crossAxisDoesNotGrow)
                                ? YGMeasureModeUndefined
                                : YGMeasureModeExactly;
                        LayoutInternal(child, childWidth, childHeight, direction, childWidthMode,
                                       childHeightMode, availableInnerWidth, availableInnerHeight, true,
                                       depth);
                    }
                } else {
                    // In a line of 100, an item of 30 leaves 70: center moves it by 35, flex-end
                    // by 70. Two auto margins also give 35, but they do not go below 0, whereas a
                    // centered item larger than the line moves out on both sides.
                    const float remaining =
                        containerCrossAxis - DimensionWithMargin(child, crossAxis, availableInnerWidth);
                    if (autoStart && autoEnd) {
                        leadingCrossDim += std::max(0.0f, remaining / 2.0f);
                    } else if (autoEnd) {
                    } else if (autoStart) {
                        leadingCrossDim += std::max(0.0f, remaining);
                    } else if (align == YGAlignFlexStart) {
                    } else if (align == YGAlignCenter) {
                        leadingCrossDim += remaining / 2.0f;
                    } else {
                        leadingCrossDim += remaining;
                    }
                }
                // Added to the margin and inset from SetPosition, like the main position.
                // totalLineCrossDim still excludes the current line here, as it is raised only
                // after the loop.
                child->position[crossStart] += totalLineCrossDim + leadingCrossDim;
            }
        }
        // The gap is counted from the second line on, so three lines have two gaps.
        totalLineCrossDim += line.crossDim + (lineCount != 0 ? crossAxisGap : 0.0f);
        maxLineMainDim = std::max(maxLineMainDim, line.mainDim);
    }

    // Several lines (or baselines): spread the lines by align content and align within each.
    if (performLayout && (wraps || IsBaselineLayout(node))) {
        // The lines were placed one after another above. This step moves them according to
        // align-content and writes the cross position of the common alignments anew, with =
        // instead of +=, so what the line step stored is replaced and not added to.
        float crossDimLead = 0.0f;
        float currentLead = leadingPaddingAndBorderCross;
        float extraSpacePerLine = 0.0f;
        const int crossDimension = DimensionOf(crossAxis);
        // A node whose cross size was not given exactly still has its own cross length here when
        // that length is definite against the owner's size on the cross axis (a percentage too).
        // The editor's engine then bounds it by min and max resolved against the owner's height,
        // whatever the axis; so do we, to place the lines where it does.
        const float unclampedCrossDim = crossMode == YGMeasureModeExactly
                                            ? availableInnerCrossDim + paddingAndBorderCross
                                        : HasDefiniteLength(node, crossDimension, crossAxisOwnerSize)
                                            ? ResolvedDimension(node, crossDimension, crossAxisOwnerSize)
                                            : totalLineCrossDim + paddingAndBorderCross;
        const float innerCrossDim =
            BoundAxis(node, crossAxis, direction, unclampedCrossDim, ownerHeight, ownerWidth) -
            paddingAndBorderCross;
        // A single line that does not wrap already fills the node's cross size as the line step
        // bounded it: the editor's engine spreads nothing more there.
        const float remainingAlignContentDim = wraps ? innerCrossDim - totalLineCrossDim : 0.0f;
        // With a negative remainder the spreading values fall back to the start, while center and
        // flex-end keep their meaning and push lines beyond the node's edge.
        const YGAlign alignContent = remainingAlignContentDim >= 0.0f
                                         ? node->style.alignContent
                                         : FallbackAlign(node->style.alignContent);
        const float lines = static_cast<float>(lineCount);
        switch (alignContent) {
        case YGAlignFlexEnd:
            currentLead += remainingAlignContentDim;
            break;
        case YGAlignCenter:
            currentLead += remainingAlignContentDim / 2.0f;
            break;
        case YGAlignStretch:
            extraSpacePerLine = remainingAlignContentDim / lines;
            break;
        case YGAlignSpaceAround:
            currentLead += remainingAlignContentDim / (2.0f * lines);
            crossDimLead = remainingAlignContentDim / lines;
            break;
        case YGAlignSpaceEvenly:
            currentLead += remainingAlignContentDim / (lines + 1.0f);
            crossDimLead = remainingAlignContentDim / (lines + 1.0f);
            break;
        case YGAlignSpaceBetween:
            if (lineCount > 1) crossDimLead = remainingAlignContentDim / (lines - 1.0f);
            break;
        default:
            break;
        }
        size_t endIndex = 0;
        // The line objects are gone by now, so the lines are found again from lineIndex, which
        // CalculateFlexLine stored in the children. Their cross sizes are built up from measured,
        // as stretched items were laid out after the line was first sized.
        for (uint32_t i = 0; i < lineCount; ++i) {
            const size_t startIndex = endIndex;
            size_t ii = startIndex;
            float lineHeight = 0.0f;
            float maxAscent = 0.0f;
            float maxDescent = 0.0f;
            for (; ii < node->children.size(); ++ii) {
                const YGNode* child = node->children[ii];
                // Children outside the flow have no valid lineIndex for this line and are passed
                // over before it is compared.
                if (!InFlow(child)) continue;
                if (child->lineIndex != i) break;
                if (Defined(child->measured[crossDimension])) {
                    lineHeight =
                        std::max(lineHeight, child->measured[crossDimension] +
                                                 MarginForAxis(child, crossAxis, availableInnerWidth));
                }
                if (ChildAlignment(node, child) == YGAlignBaseline) {
                    const float ascent =
                        Baseline(child) + MarginAt(child, kTop, direction, availableInnerWidth);
                    const float descent = child->measured[kHeight] +
                                          MarginForAxis(child, YGFlexDirectionColumn, availableInnerWidth) -
                                          ascent;
                    maxAscent = std::max(maxAscent, ascent);
                    maxDescent = std::max(maxDescent, descent);
                    lineHeight = std::max(lineHeight, maxAscent + maxDescent);
                }
            }
            endIndex = ii;
            currentLead += i != 0 ? crossAxisGap : 0.0f;
            lineHeight += extraSpacePerLine;
            for (ii = startIndex; ii < endIndex; ++ii) {
                YGNode* child = node->children[ii];
                if (!InFlow(child)) continue;
                switch (ChildAlignment(node, child)) {
                case YGAlignFlexStart:
                    // The inset, not the margin, as the editor's engine has it.
                    child->position[crossStart] =
                        currentLead + PositionAt(child, crossStart, direction, availableInnerWidth);
                    break;
                case YGAlignFlexEnd:
                    // Measured back from the line's end: a line of 50 at 0 with an item of 30 and
                    // an end margin of 5 puts the item at 15.
                    child->position[crossStart] =
                        currentLead + lineHeight -
                        MarginAt(child, FlexEndEdge(crossAxis), direction, availableInnerWidth) -
                        child->measured[crossDimension];
                    break;
                case YGAlignCenter:
                    child->position[crossStart] =
                        currentLead + (lineHeight - child->measured[crossDimension]) / 2.0f;
                    break;
                case YGAlignStretch: {
                    child->position[crossStart] =
                        currentLead + MarginAt(child, crossStart, direction, availableInnerWidth);
                    if (!HasDefiniteLength(child, crossDimension, availableInnerCrossDim)) {
                        // A stretched item also takes the space that align content puts after its line.
                        const float childWidth = isMainAxisRow
                                                     ? child->measured[kWidth] +
                                                           MarginForAxis(child, mainAxis, availableInnerWidth)
                                                     : crossDimLead + lineHeight;
                        const float childHeight =
                            !isMainAxisRow ? child->measured[kHeight] +
                                                 MarginForAxis(child, crossAxis, availableInnerWidth)
                                           : crossDimLead + lineHeight;
                        // A further layout is made only when stretching changes the size;
                        // otherwise the result from the line step stands.
                        if (!(InexactEquals(childWidth, child->measured[kWidth]) &&
                              InexactEquals(childHeight, child->measured[kHeight]))) {
                            LayoutInternal(child, childWidth, childHeight, direction, YGMeasureModeExactly,
                                           YGMeasureModeExactly, availableInnerWidth, availableInnerHeight,
                                           true, depth);
                        }
                    }
                    break;
                }
                case YGAlignBaseline:
                    // Items hang from the common baseline: with a largest ascent of 40, an item
                    // whose own baseline is at 20 starts 20 below the line's lead. The top inset
                    // has to be added again because the assignment drops what SetPosition stored.
                    child->position[kTop] = currentLead + maxAscent - Baseline(child) +
                                            PositionAt(child, kTop, direction, availableInnerCrossDim);
                    break;
                // Items with the remaining alignments keep the place from the line step.
                default:
                    break;
                }
            }
            // lineHeight already includes the extra thickness of align-content stretch, and
            // crossDimLead is the space between lines. Moving on by both gives the start of the
            // next line, to which the gap is added at the top of the loop.
            currentLead += crossDimLead + lineHeight;
        }
    }

    // The node's own size.
    node->measured[kWidth] = BoundAxis(node, YGFlexDirectionRow, direction, availableWidth - marginAxisRow,
                                       ownerWidth, ownerWidth);
    // Both axes first take the size that was asked for. The two steps below replace it on an axis
    // that was not exact, where the content decides and where the asked size may be NaN.
    node->measured[kHeight] = BoundAxis(node, YGFlexDirectionColumn, direction,
                                        availableHeight - marginAxisColumn, ownerHeight, ownerWidth);
    if (mainMode != YGMeasureModeExactly) {
        node->measured[DimensionOf(mainAxis)] =
            BoundAxis(node, mainAxis, direction, maxLineMainDim, mainAxisOwnerSize, ownerWidth);
    }
    // The padding is added here but not for the main axis: mainDim already runs from the leading
    // to the trailing padding, while the sum of the lines covers their content only.
    if (crossMode != YGMeasureModeExactly) {
        node->measured[DimensionOf(crossAxis)] =
            BoundAxis(node, crossAxis, direction, totalLineCrossDim + paddingAndBorderCross,
                      crossAxisOwnerSize, ownerWidth);
    }

    // Turns the finished cross positions around inside the node: in a node 100 high, an item of 30
    // at 10 moves to 60. It has to wait for the node's measured size, which may follow from the
    // lines themselves.
    if (performLayout && node->style.flexWrap == YGWrapWrapReverse) {
        const int crossDimension = DimensionOf(crossAxis);
        for (YGNode* child : node->children) {
            if (!InFlow(child)) continue;
            child->position[crossStart] = node->measured[crossDimension] - child->position[crossStart] -
                                          child->measured[crossDimension];
        }
    }

    if (performLayout) {
        // On a reversed axis the flex-start edge is the right or bottom one: place from the other.
        const bool mainReversed = IsReversed(mainAxis);
        const bool crossReversed = IsReversed(crossAxis);
        if (mainReversed || crossReversed) {
            for (YGNode* child : node->children) {
                if (child->style.display == YGDisplayNone) continue;
                if (mainReversed) SetChildTrailingPosition(node, child, mainAxis);
                if (crossReversed) SetChildTrailingPosition(node, child, crossAxis);
            }
        }
        // A static node leaves its absolute descendants to the nearest owner that is not static.
        // The exception is the node the layout started from, at depth 1, as no owner above it
        // takes part in the call. The sizes passed on are the padding box: the measured size
        // without borders.
        if (node->style.positionType != YGPositionTypeStatic || depth == 1) {
            LayoutAbsoluteDescendants(node, node, isMainAxisRow ? mainMode : crossMode, direction, depth,
                                      0.0f, 0.0f,
                                      node->measured[kWidth] - BorderForAxis(node, YGFlexDirectionRow),
                                      node->measured[kHeight] - BorderForAxis(node, YGFlexDirectionColumn));
        }
    }
}

float RoundToPixelGrid(double value, bool forceCeil, bool forceFloor);

// A leaf that came out 80 wide before answers a request for exactly 80, whatever bound led to that
// size.
bool CachedSizeFits(YGMeasureMode mode, float size, float lastComputed) {
    return mode == YGMeasureModeExactly && InexactEquals(size, lastComputed);
}

// Content that was 80 wide without any bound is still 80 when it may use up to 100, since the
// bound does not touch it.
bool OldSizeIsUnspecifiedAndStillFits(YGMeasureMode mode, float size, YGMeasureMode lastMode,
                                      float lastComputed) {
    return mode == YGMeasureModeAtMost && lastMode == YGMeasureModeUndefined &&
           (size >= lastComputed || InexactEquals(size, lastComputed));
}

// A tighter bound changes nothing as long as the old result fits: measured as 80 under at most
// 200, the leaf is still 80 under at most 100. Under at most 60 it has to be measured again.
bool NewSizeIsStricterAndStillValid(YGMeasureMode mode, float size, YGMeasureMode lastMode, float lastSize,
                                    float lastComputed) {
    return lastMode == YGMeasureModeAtMost && mode == YGMeasureModeAtMost && Defined(lastSize) &&
           Defined(size) && Defined(lastComputed) && lastSize > size &&
           (lastComputed <= size || InexactEquals(size, lastComputed));
}

// Whether a measured leaf's earlier measurement answers these bounds as well.
bool CanUseCachedMeasurement(YGMeasureMode widthMode, float availableWidth, YGMeasureMode heightMode,
                             float availableHeight, const CacheEntry& entry, float marginRow,
                             float marginColumn) {
    if ((Defined(entry.computedHeight) && entry.computedHeight < 0.0f) ||
        (Defined(entry.computedWidth) && entry.computedWidth < 0.0f))
        return false;
    // Within one layout call, bounds are the same once rounded to whole pixels, as the editor's
    // engine has it: a measurement made for 0.4 px answers for 0.0001 px too (which shows when a
    // percentage of a tiny size bounds a leaf). Across calls they must be the same unrounded, so
    // that a relayout gives what a fresh layout gives.
    const bool rounded = entry.generation == g_FlexLayoutGeneration;
    const auto same = [rounded](float a, float b) {
        return rounded ? InexactEquals(RoundToPixelGrid(a, false, false), RoundToPixelGrid(b, false, false))
                       : InexactEquals(a, b);
    };
    const bool hasSameWidth = entry.widthMode == widthMode && same(entry.availableWidth, availableWidth);
    const bool hasSameHeight = entry.heightMode == heightMode && same(entry.availableHeight, availableHeight);
    // Each axis may be answered by a different rule, but one entry has to satisfy both. Combining
    // the width of one entry with the height of another would pair sizes that do not belong
    // together, as text height depends on width. The margins come off first because computed sizes
    // do not include them.
    const bool widthCompatible =
        hasSameWidth || CachedSizeFits(widthMode, availableWidth - marginRow, entry.computedWidth) ||
        OldSizeIsUnspecifiedAndStillFits(widthMode, availableWidth - marginRow, entry.widthMode,
                                         entry.computedWidth) ||
        NewSizeIsStricterAndStillValid(widthMode, availableWidth - marginRow, entry.widthMode,
                                       entry.availableWidth, entry.computedWidth);
    const bool heightCompatible =
        hasSameHeight || CachedSizeFits(heightMode, availableHeight - marginColumn, entry.computedHeight) ||
        OldSizeIsUnspecifiedAndStillFits(heightMode, availableHeight - marginColumn, entry.heightMode,
                                         entry.computedHeight) ||
        NewSizeIsStricterAndStillValid(heightMode, availableHeight - marginColumn, entry.heightMode,
                                       entry.availableHeight, entry.computedHeight);
    return widthCompatible && heightCompatible;
}

// Nodes with children accept only the same request again. The looser rules for measured leaves do
// not carry over, because a different bound can change how children wrap and flex even if the
// outer size matched.
bool SameRequest(const CacheEntry& entry, float availableWidth, float availableHeight,
                 YGMeasureMode widthMode, YGMeasureMode heightMode) {
    return InexactEquals(entry.availableWidth, availableWidth) &&
           InexactEquals(entry.availableHeight, availableHeight) && entry.widthMode == widthMode &&
           entry.heightMode == heightMode;
}

// The gate in front of LayoutImpl: it drops outdated answers, looks for a remembered one and runs
// the layout only when there is none. Callers read the outcome from measured, which is set either
// way.
bool LayoutInternal(YGNode* node, float availableWidth, float availableHeight, YGDirection ownerDirection,
                    YGMeasureMode widthMode, YGMeasureMode heightMode, float ownerWidth, float ownerHeight,
                    bool performLayout, int depth) {
    ++depth;
    const bool dirty = node->dirty || !g_FlexLayoutCache;
    // The generation test limits the clearing to the first visit of a call, so a dirty node that
    // is measured several times keeps the answers it gave since. A changed owner direction also
    // clears them, because the entries do not record the direction they were made for.
    const bool needToVisit =
        (dirty && node->generation != g_FlexLayoutGeneration) || node->lastOwnerDirection != ownerDirection;
    if (needToVisit) {
        node->nextCachedMeasurement = 0;
        node->cachedLayout = CacheEntry{};
        for (CacheEntry& entry : node->cachedMeasurements) entry = CacheEntry{};
    }
    CacheEntry* cached = nullptr;
    if (node->measureFunc != nullptr) {
        const float marginRow = MarginForAxis(node, YGFlexDirectionRow, ownerWidth);
        const float marginColumn = MarginForAxis(node, YGFlexDirectionColumn, ownerWidth);
        // The size of a leaf is its whole result, so an entry from a full layout can answer a
        // measurement and the reverse. Both kinds are searched.
        if (CanUseCachedMeasurement(widthMode, availableWidth, heightMode, availableHeight,
                                    node->cachedLayout, marginRow, marginColumn)) {
            cached = &node->cachedLayout;
        } else {
            for (int i = 0; i < node->nextCachedMeasurement; ++i) {
                if (CanUseCachedMeasurement(widthMode, availableWidth, heightMode, availableHeight,
                                            node->cachedMeasurements[i], marginRow, marginColumn)) {
                    cached = &node->cachedMeasurements[i];
                    break;
                }
            }
        }
    } else if (performLayout) {
        if (SameRequest(node->cachedLayout, availableWidth, availableHeight, widthMode, heightMode))
            cached = &node->cachedLayout;
    } else {
        for (int i = 0; i < node->nextCachedMeasurement; ++i) {
            if (SameRequest(node->cachedMeasurements[i], availableWidth, availableHeight, widthMode,
                            heightMode)) {
                cached = &node->cachedMeasurements[i];
                break;
            }
        }
    }

    // On a hit the subtree is not visited; its positions and dimensions stand from the last
    // layout.
    if (!needToVisit && cached != nullptr) {
        // The new stamp marks the entry as belonging to this call, and CanUseCachedMeasurement
        // then compares bounds rounded to whole pixels for it.
        cached->generation = g_FlexLayoutGeneration;
        node->measured[kWidth] = cached->computedWidth;
        node->measured[kHeight] = cached->computedHeight;
    } else {
        LayoutImpl(node, availableWidth, availableHeight, ownerDirection, widthMode, heightMode, ownerWidth,
                   ownerHeight, performLayout, depth);
        node->lastOwnerDirection = ownerDirection;
        if (cached == nullptr) {
            // When the table is full, writing begins again at slot 0. Searches run up to this
            // counter, so entries behind it are out of reach until the counter passes them again,
            // and by then they have been overwritten.
            if (node->nextCachedMeasurement == kCachedMeasurementCount) node->nextCachedMeasurement = 0;
            CacheEntry* entry = performLayout ? &node->cachedLayout
                                              : &node->cachedMeasurements[node->nextCachedMeasurement++];
            entry->availableWidth = availableWidth;
            entry->availableHeight = availableHeight;
            entry->widthMode = widthMode;
            entry->heightMode = heightMode;
            entry->computedWidth = node->measured[kWidth];
            entry->computedHeight = node->measured[kHeight];
            entry->generation = g_FlexLayoutGeneration;
        }
    }
    // dimension is copied in a layout pass only, so that later measurements with other bounds
    // cannot alter the reported size. A node that was merely measured stays dirty, as its children
    // may not have their places yet.
    if (performLayout) {
        node->newLayout = true;
        node->dimension[kWidth] = node->measured[kWidth];
        node->dimension[kHeight] = node->measured[kHeight];
        node->dirty = false;
    }
    // Set for measurements too; together with the test at the top this keeps the next visit in the
    // same call from clearing the entries just made.
    node->generation = g_FlexLayoutGeneration;
    return needToVisit || cached == nullptr;
}

// Rounds a value to the pixel grid: to the nearest whole number (.5 up), or down or up when asked,
// with values within a ten-thousandth of a whole number taken as that number. The result is a
// float, as the editor's engine has it (which shows far from the origin).
float RoundToPixelGrid(double value, bool forceCeil, bool forceFloor) {
    double scaled = value;
    double fraction = std::fmod(scaled, 1.0);
    // fmod keeps the sign of its input, so negative values are shifted: -2.3 has the fraction 0.7,
    // its floor is -3, and rounding up from there gives -2. Without the shift, negative positions
    // would round differently from positive ones.
    if (fraction < 0.0) fraction += 1.0;
    if (InexactEqualsDouble(fraction, 0.0)) {
        scaled = scaled - fraction;
    } else if (InexactEqualsDouble(fraction, 1.0)) {
        // Comes before the forced directions on purpose: 2.99995 counts as 3 even when rounding
        // down, and so a small float error does not cost a whole pixel.
        scaled = scaled - fraction + 1.0;
    } else if (forceCeil) {
        scaled = scaled - fraction + 1.0;
    } else if (forceFloor) {
        scaled = scaled - fraction;
    } else {
        // 2.5 becomes 3 and 2.4 becomes 2. A NaN takes this branch too and stays NaN, which Finite
        // then turns into 0.
        scaled =
            scaled - fraction +
            (!std::isnan(fraction) && (fraction > 0.5 || InexactEqualsDouble(fraction, 0.5)) ? 1.0 : 0.0);
    }
    return static_cast<float>(scaled);
}

// A finite result, else 0: no script ever sees NaN or an infinity.
float Finite(double value) {
    return std::isfinite(value) ? static_cast<float>(value) : 0.0f;
}

// Rounds the tree's results: positions relative to the owner, sizes from the rounded absolute edges
// (a measured leaf's position rounded down and its size up when fractional). Iterative, so that a
// deep tree cannot run out of stack.
void RoundTree(YGNode* root) {
    // The absolute position is carried unrounded and in double, so rounding errors of the owners
    // do not add up in deeper levels.
    struct Frame {
        YGNode* node;
        const YGNode* owner;
        double absoluteLeft;
        double absoluteTop;
    };
    std::vector<Frame> stack{{root, nullptr, 0.0, 0.0}};
    while (!stack.empty()) {
        const Frame frame = stack.back();
        stack.pop_back();
        YGNode* node = frame.node;
        const double left = node->position[kLeft];
        const double top = node->position[kTop];
        const double absoluteLeft = frame.absoluteLeft + left;
        const double absoluteTop = frame.absoluteTop + top;
        // A node needs rounding when it was laid out or when its absolute place moved: the same
        // fractional size can round to a different number of pixels at another place.
        const bool fresh =
            node->newLayout || node->roundedLeft != absoluteLeft || node->roundedTop != absoluteTop;
        if (fresh) {
            node->newLayout = false;
            node->roundedLeft = absoluteLeft;
            node->roundedTop = absoluteTop;
            const double width = node->dimension[kWidth];
            const double height = node->dimension[kHeight];
            // A measure function marks the node as content such as text, which is rounded by the
            // rules that keep it from getting less room than it measured.
            const bool text = node->measureFunc != nullptr;
            node->layout.left = Finite(RoundToPixelGrid(left, false, text));
            node->layout.top = Finite(RoundToPixelGrid(top, false, text));
            const double widthFraction = std::fmod(width, 1.0);
            const double heightFraction = std::fmod(height, 1.0);
            const bool fractionalWidth =
                !InexactEqualsDouble(widthFraction, 0.0) && !InexactEqualsDouble(widthFraction, 1.0);
            const bool fractionalHeight =
                !InexactEqualsDouble(heightFraction, 0.0) && !InexactEqualsDouble(heightFraction, 1.0);
            // A box at 10.4 with a width of 20.4 runs from 10 to 31, since 30.8 rounds up, and is
            // 21 wide; its neighbour at 30.8 also starts at 31, without a gap. A measured leaf of
            // whole width 20 at 10.4 goes from 10 to 30 and keeps its 20.
            node->layout.width = Finite(
                RoundToPixelGrid(absoluteLeft + width, text && fractionalWidth, text && !fractionalWidth) -
                RoundToPixelGrid(absoluteLeft, false, text));
            node->layout.height = Finite(
                RoundToPixelGrid(absoluteTop + height, text && fractionalHeight, text && !fractionalHeight) -
                RoundToPixelGrid(absoluteTop, false, text));
        }
        // Right and bottom: the distances to the owner's edges, from the rounded results.
        if (frame.owner != nullptr) {
            node->layout.right = frame.owner->layout.width - node->layout.left - node->layout.width;
            node->layout.bottom = frame.owner->layout.height - node->layout.top - node->layout.height;
        }
        // An unchanged node at an unchanged place has an unchanged subtree, so the walk stops
        // here. When a node moves, the absolute places of its children move with it and they
        // become fresh in turn.
        if (!fresh) continue;
        for (YGNode* child : node->children) stack.push_back(Frame{child, node, absoluteLeft, absoluteTop});
    }
}

} // namespace

void flexlayout::SetLayoutCacheEnabled(bool enabled) {
    g_FlexLayoutCache = enabled;
}

bool flexlayout::LayoutCacheEnabled() {
    return g_FlexLayoutCache;
}

namespace {

// The layout recurses a few calls deep for each level of the tree. Trees up to this many levels
// are laid out on the caller's stack; a deeper one on a thread of its own, with a stack of
// kStackPerLevel bytes a level (what a level takes in the sanitizer build, with room to spare).
constexpr size_t kLevelsOnCallerStack = 1024;
constexpr size_t kStackPerLevel = 64 * 1024;
// The base comes on top of the levels: a tree of 2000 levels gets 1 MiB + 2000 * 64 KiB = 126 MiB.
constexpr size_t kStackBase = 1024 * 1024;

// Levels of the tree under root (a leaf is 1), counted without recursion.
size_t TreeHeight(const YGNode* root) {
    size_t height = 0;
    // Each entry pairs a node with its level, so no way back up is needed; the largest level seen
    // is the height.
    std::vector<std::pair<const YGNode*, size_t>> stack{{root, 1}};
    while (!stack.empty()) {
        const auto [node, level] = stack.back();
        stack.pop_back();
        height = std::max(height, level);
        for (const YGNode* child : node->children) stack.emplace_back(child, level + 1);
    }
    return height;
}

void CalculateLayout(YGNode* node, float ownerWidth, float ownerHeight, YGDirection ownerDirection);

// Bundles the arguments for the thread, which accepts a single pointer. The object lives on the
// caller's stack, which holds because the caller waits for the thread to end.
struct LayoutCall {
    YGNode* node;
    float ownerWidth;
    float ownerHeight;
    YGDirection ownerDirection;
};

void* CalculateLayoutOnThread(void* argument) {
    const LayoutCall* call = static_cast<const LayoutCall*>(argument);
    CalculateLayout(call->node, call->ownerWidth, call->ownerHeight, call->ownerDirection);
    return nullptr;
}

} // namespace

// A deep tree is laid out on a thread with a stack big enough for it while the caller waits, so
// the results (and the measure functions' calls) are those of a layout on the caller's stack. When
// no such thread can be made the layout is skipped and the tree keeps its last results.
void YGNodeCalculateLayout(YGNodeRef node, float ownerWidth, float ownerHeight, YGDirection ownerDirection) {
    if (node == nullptr) return;
    // Counting visits the whole tree, so the height is kept with the value of g_ShapeChanges at
    // that time and counted again only when the two differ.
    if (node->treeHeightShape != g_ShapeChanges) {
        node->treeHeight = TreeHeight(node);
        node->treeHeightShape = g_ShapeChanges;
    }
    const size_t height = node->treeHeight;
    if (height <= kLevelsOnCallerStack) {
        CalculateLayout(node, ownerWidth, ownerHeight, ownerDirection);
        return;
    }
    LayoutCall call{node, ownerWidth, ownerHeight, ownerDirection};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return;
    pthread_t thread;
    // The thread is created only if the stack size was accepted; on the default stack a deep tree
    // could run out of room. The caller blocks until the end, so the globals of this file are used
    // by one thread at a time.
    const bool started = pthread_attr_setstacksize(&attributes, kStackBase + height * kStackPerLevel) == 0 &&
                         pthread_create(&thread, &attributes, CalculateLayoutOnThread, &call) == 0;
    pthread_attr_destroy(&attributes);
    // Joining is allowed only for a thread that was created; otherwise the handle holds nothing
    // usable.
    if (started) pthread_join(thread, nullptr);
}

namespace {

void CalculateLayout(YGNode* node, float ownerWidth, float ownerHeight, YGDirection ownerDirection) {
    // The new number makes stamps from earlier calls outdated at once, without a walk over the
    // tree. It must come before any node is visited.
    ++g_FlexLayoutGeneration;
    // A layout of a subtree places its first node as a root, so the owners above no longer hold
    // what they remembered of it.
    for (YGNode* owner = node->owner; owner != nullptr; owner = owner->owner) {
        owner->dirty = true;
    }
    YGNode* const savedOwner = node->owner;
    // Without an owner the node counts as a root: it has no grow or shrink and is placed with
    // left-to-right axes. The link is put back below, after SetPosition, which still relies on it
    // being null.
    node->owner = nullptr;
    // Setting an infinite size to NaN leaves the single marker for "unbounded" that the rest of
    // the pass tests for.
    if (!std::isfinite(ownerWidth)) ownerWidth = kNaN;
    if (!std::isfinite(ownerHeight)) ownerHeight = kNaN;
    if (ownerDirection != YGDirectionLTR && ownerDirection != YGDirectionRTL) ownerDirection = YGDirectionLTR;
    // Children get this from their owner's flex basis step; the first node has no owner to do it.
    ProcessDimensions(node);
    float width;
    YGMeasureMode widthMode;
    // The node's own size comes first, then its max as an upper bound, then the area given. In an
    // area 800 wide, a width of 50 percent asks for exactly 400, a max of 600 alone for at most
    // 600, and neither for exactly 800.
    if (HasDefiniteLength(node, kWidth, ownerWidth)) {
        width =
            ResolvedDimension(node, kWidth, ownerWidth) + MarginForAxis(node, YGFlexDirectionRow, ownerWidth);
        widthMode = YGMeasureModeExactly;
    } else if (Defined(MaxDimension(node, kWidth, ownerWidth))) {
        width = MaxDimension(node, kWidth, ownerWidth);
        widthMode = YGMeasureModeAtMost;
    } else {
        width = ownerWidth;
        widthMode = Defined(width) ? YGMeasureModeExactly : YGMeasureModeUndefined;
    }
    float height;
    YGMeasureMode heightMode;
    // Works like the width, except that margins are still resolved against the owner's width, as
    // percentage margins are on both axes.
    if (HasDefiniteLength(node, kHeight, ownerHeight)) {
        height = ResolvedDimension(node, kHeight, ownerHeight) +
                 MarginForAxis(node, YGFlexDirectionColumn, ownerWidth);
        heightMode = YGMeasureModeExactly;
    } else if (Defined(MaxDimension(node, kHeight, ownerHeight))) {
        height = MaxDimension(node, kHeight, ownerHeight);
        heightMode = YGMeasureModeAtMost;
    } else {
        height = ownerHeight;
        heightMode = Defined(height) ? YGMeasureModeExactly : YGMeasureModeUndefined;
    }
    // A root lays out even with display none: only an owner hides its children.
    LayoutInternal(node, width, height, ownerDirection, widthMode, heightMode, ownerWidth, ownerHeight, true,
                   0);
    // Needs the direction that the layout just resolved. No owner adds a place in the flow, so
    // left and top end up as the node's margin plus its relative inset.
    SetPosition(node, node->layout.direction, ownerWidth, ownerHeight);
    node->owner = savedOwner;
    RoundTree(node);
    // RoundTree leaves right and bottom of its first node alone, as it has no owner frame to
    // measure against; they are filled in from the margins here.
    node->layout.right = node->layout.margin[kRight];
    node->layout.bottom = node->layout.margin[kBottom];
}

} // namespace
