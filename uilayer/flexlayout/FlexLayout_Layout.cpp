// The layout pass of the flexbox engine: flex base sizes, the breaking into flex lines, the
// resolution of flexible lengths with min/max freezing, main-axis justification and auto margins,
// the spreading of lines (align content), cross-axis alignment and stretching, absolute and relative
// placement, then the rounding of the whole tree to whole pixels.
//
// Sizes inside the pass are border-box sizes, margins excluded; an axis is asked for in one of three
// modes (unbounded, exactly, at most). A node is measured several times in one pass (for its flex
// base size, its cross size, its final place), so each node remembers its last few measurements for
// the pass: without that a deep tree would be measured a number of times exponential in its depth.
// While the cache is on those measurements, and the bounds of a node's last full layout, outlive the
// call: a node that is not dirty and is asked again for the same bounds keeps what it had, and a
// change to a node forgets what was remembered of it and its owners.
#include "uilayer/flexlayout/FlexLayout_Node.h"

#include <algorithm>
#include <cmath>
#include <span>

using namespace flexlayout;

namespace {

constexpr int kHorizontal = 0;
constexpr int kVertical = 1;

// The current pass: remembered measurements of an earlier call are taken only while the cache is on
// and the node has not changed since.
uint64_t g_FlexLayoutPass = 0;
bool g_FlexLayoutCache = true;

bool Defined(float value) {
    return !std::isnan(value);
}

bool SameFloat(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

float Resolve(const YGValue& value, float reference) {
    if (value.unit == YGUnitPoint) return value.value;
    if (value.unit == YGUnitPercent) return Defined(reference) ? value.value * reference / 100.0f : kNaN;
    return kNaN;
}

// The style value that applies to a physical edge (kLeft..kBottom).
const YGValue& EdgeValue(const YGValue (&edges)[kEdgeCount], int physical, YGDirection direction) {
    if (physical == kLeft || physical == kRight) {
        const bool startIsLeft = direction != YGDirectionRTL;
        const int logical = (physical == kLeft) == startIsLeft ? YGEdgeStart : YGEdgeEnd;
        if (edges[logical].unit != YGUnitUndefined) return edges[logical];
        if (edges[physical].unit != YGUnitUndefined) return edges[physical];
        if (edges[YGEdgeHorizontal].unit != YGUnitUndefined) return edges[YGEdgeHorizontal];
    } else {
        if (edges[physical].unit != YGUnitUndefined) return edges[physical];
        if (edges[YGEdgeVertical].unit != YGUnitUndefined) return edges[YGEdgeVertical];
    }
    return edges[YGEdgeAll];
}

bool AutoMargin(const YGNode* node, int physical) {
    return EdgeValue(node->style.margin, physical, node->layout.direction).unit == YGUnitAuto;
}

int LeadingEdge(int axis, bool reversed) {
    if (axis == kHorizontal) return reversed ? kRight : kLeft;
    return reversed ? kBottom : kTop;
}

int TrailingEdge(int axis, bool reversed) {
    return LeadingEdge(axis, !reversed);
}

YGDirection ResolveDirection(const YGNode* node, YGDirection ownerDirection) {
    return node->style.direction == YGDirectionInherit ? ownerDirection : node->style.direction;
}

// Resolves the node's margins, paddings and borders for its direction; percentages against the
// owner's inner width.
void ResolveBoxes(YGNode* node, float ownerWidth, YGDirection direction) {
    node->layout.direction = direction;
    for (int edge = kLeft; edge <= kBottom; ++edge) {
        const float margin = Resolve(EdgeValue(node->style.margin, edge, direction), ownerWidth);
        node->layout.margin[edge] = Defined(margin) ? margin : 0.0f;
        const float padding = Resolve(EdgeValue(node->style.padding, edge, direction), ownerWidth);
        node->layout.padding[edge] = Defined(padding) ? std::max(padding, 0.0f) : 0.0f;
        const float border = Resolve(EdgeValue(node->style.border, edge, direction), ownerWidth);
        node->layout.border[edge] = Defined(border) ? std::max(border, 0.0f) : 0.0f;
    }
}

float PaddingBorder(const YGNode* node, int axis) {
    const int lead = axis == kHorizontal ? kLeft : kTop;
    const int trail = axis == kHorizontal ? kRight : kBottom;
    return node->layout.padding[lead] + node->layout.padding[trail] + node->layout.border[lead] +
           node->layout.border[trail];
}

float LeadingPaddingBorder(const YGNode* node, int edge) {
    return node->layout.padding[edge] + node->layout.border[edge];
}

float MarginSum(const YGNode* node, int axis) {
    return axis == kHorizontal ? node->layout.margin[kLeft] + node->layout.margin[kRight]
                               : node->layout.margin[kTop] + node->layout.margin[kBottom];
}

float StyleSize(const YGNode* node, int axis, float ownerSize) {
    return Resolve(axis == kHorizontal ? node->style.width : node->style.height, ownerSize);
}

// The style size of an axis, else the one the aspect ratio gives from the other axis's style size.
float RatioStyleSize(const YGNode* node, int axis, const float (&ownerSize)[2]) {
    const float own = StyleSize(node, axis, ownerSize[axis]);
    const float ratio = node->style.aspectRatio;
    if (Defined(own) || !Defined(ratio)) return own;
    const float other = StyleSize(node, 1 - axis, ownerSize[1 - axis]);
    if (!Defined(other)) return kNaN;
    return axis == kHorizontal ? other * ratio : other / ratio;
}

float GapOf(const Style& style, YGGutter gutter) {
    const float gap = Defined(style.gap[gutter]) ? style.gap[gutter] : style.gap[YGGutterAll];
    return Defined(gap) ? gap : 0.0f;
}

// How far a relative node moves from its place on an axis: the leading inset, else minus the
// trailing one. Percentages of an undefined size are undefined and move nothing.
float RelativeOffset(const YGNode* node, int axis, float ownerSize) {
    const int lead = axis == kHorizontal ? kLeft : kTop;
    const int trail = axis == kHorizontal ? kRight : kBottom;
    const float leading = Resolve(EdgeValue(node->style.position, lead, node->layout.direction), ownerSize);
    if (Defined(leading)) return leading;
    const float trailing = Resolve(EdgeValue(node->style.position, trail, node->layout.direction), ownerSize);
    return Defined(trailing) ? -trailing : 0.0f;
}

float MinSize(const YGNode* node, int axis, float ownerSize) {
    return Resolve(axis == kHorizontal ? node->style.minWidth : node->style.minHeight, ownerSize);
}

float MaxSize(const YGNode* node, int axis, float ownerSize) {
    return Resolve(axis == kHorizontal ? node->style.maxWidth : node->style.maxHeight, ownerSize);
}

// Clamps a border-box size by the node's min and max (min wins) and keeps room for its padding and
// border.
float Bound(const YGNode* node, int axis, float value, float ownerSize) {
    const float maxSize = MaxSize(node, axis, ownerSize);
    const float minSize = MinSize(node, axis, ownerSize);
    if (Defined(maxSize) && value > maxSize) value = maxSize;
    if (Defined(minSize) && value < minSize) value = minSize;
    return std::max(value, PaddingBorder(node, axis));
}

float FlexGrowOf(const YGNode* node) {
    const Style& style = node->style;
    if (Defined(style.flexGrow)) return std::max(style.flexGrow, 0.0f);
    return Defined(style.flex) && style.flex > 0.0f ? style.flex : 0.0f;
}

float FlexShrinkOf(const YGNode* node) {
    const Style& style = node->style;
    if (Defined(style.flexShrink)) return std::max(style.flexShrink, 0.0f);
    return Defined(style.flex) && style.flex < 0.0f ? -style.flex : 0.0f;
}

// A node with display none and everything under it: no space, a 0 x 0 rectangle at 0, 0.
void HideSubtree(YGNode* node, YGDirection direction) {
    node->computedLeft = node->computedTop = node->computedWidth = node->computedHeight = 0.0f;
    node->layout.direction = direction;
    node->layout.hadOverflow = false;
    node->hasPerformed = false; // its children no longer hold that layout's results
    node->freshLayout = true;
    for (int edge = kLeft; edge <= kBottom; ++edge) {
        node->layout.margin[edge] = node->layout.padding[edge] = node->layout.border[edge] = 0.0f;
    }
    for (YGNode* child : node->children) HideSubtree(child, direction);
}

YGSize LayoutNode(YGNode* node, float width, YGMeasureMode widthMode, float height, YGMeasureMode heightMode,
                  float ownerWidth, float ownerHeight, bool perform);

// The size of a leaf with a measure function: its content measured inside padding and border.
YGSize MeasureLeaf(YGNode* node, float width, YGMeasureMode widthMode, float height, YGMeasureMode heightMode,
                   float ownerWidth, float ownerHeight) {
    if (widthMode == YGMeasureModeExactly && heightMode == YGMeasureModeExactly) return YGSize{width, height};
    const float paddingWidth = PaddingBorder(node, kHorizontal);
    const float paddingHeight = PaddingBorder(node, kVertical);
    const float innerWidth =
        widthMode == YGMeasureModeUndefined ? kNaN : std::max(width - paddingWidth, 0.0f);
    const float innerHeight =
        heightMode == YGMeasureModeUndefined ? kNaN : std::max(height - paddingHeight, 0.0f);
    const YGSize content = node->measureFunc(node, innerWidth, widthMode, innerHeight, heightMode);
    const auto sane = [](float value) { return std::isfinite(value) && value > 0.0f ? value : 0.0f; };
    YGSize size;
    size.width = widthMode == YGMeasureModeExactly
                     ? width
                     : Bound(node, kHorizontal, sane(content.width) + paddingWidth, ownerWidth);
    size.height = heightMode == YGMeasureModeExactly
                      ? height
                      : Bound(node, kVertical, sane(content.height) + paddingHeight, ownerHeight);
    return size;
}

// One in-flow child of the container being laid out, along the container's axes.
struct FlexItem {
    YGNode* node = nullptr;
    YGAlign align = YGAlignStretch;
    bool autoCross = false;  // a cross margin is auto: no stretch, the margins place it
    float crossStyle = kNaN; // a definite cross size from the style, bounded
    float basis = 0.0f;      // flex base size
    float hypothetical = 0.0f;
    float target = 0.0f; // the main size
    float unclamped = 0.0f;
    bool frozen = false;
    float cross = 0.0f;
    float marginMain = 0.0f;
    float marginCross = 0.0f;
    float baseline = 0.0f;
    float mainPos = 0.0f; // from the main-start border edge, margin included
    float crossPos = 0.0f;
};

// The distance from a laid-out node's top border edge to its first line's baseline: its first
// in-flow child's (one aligned to the baseline first), else its bottom edge.
float Baseline(const YGNode* node) {
    if (node->measureFunc == nullptr) {
        const YGNode* first = nullptr;
        for (const YGNode* child : node->children) {
            if (child->style.display == YGDisplayNone || child->style.positionType == YGPositionTypeAbsolute)
                continue;
            const YGAlign align =
                child->style.alignSelf == YGAlignAuto ? node->style.alignItems : child->style.alignSelf;
            if (align == YGAlignBaseline) {
                first = child;
                break;
            }
            if (first == nullptr) first = child;
        }
        if (first != nullptr) return Baseline(first) + first->computedTop;
    }
    return node->computedHeight;
}

// The flexible lengths of one line (CSS flexbox, resolving flexible lengths): every item's target
// main size, with items that hit a min or max frozen and the free space handed out again.
void ResolveFlexibleLengths(std::span<FlexItem> items, int mainAxis, float innerMain, float ownerMain,
                            float gaps) {
    if (!Defined(innerMain)) {
        for (FlexItem& item : items) item.target = item.hypothetical;
        return;
    }
    float hypotheticalSum = gaps;
    for (const FlexItem& item : items) hypotheticalSum += item.hypothetical + item.marginMain;
    const bool growing = hypotheticalSum < innerMain;
    for (FlexItem& item : items) {
        const float factor = growing ? FlexGrowOf(item.node) : FlexShrinkOf(item.node);
        item.frozen = factor == 0.0f || (growing && item.basis > item.hypothetical) ||
                      (!growing && item.basis < item.hypothetical);
        item.target = item.frozen ? item.hypothetical : item.basis;
    }
    const auto freeSpace = [&]() {
        float used = gaps;
        for (const FlexItem& item : items) used += (item.frozen ? item.target : item.basis) + item.marginMain;
        return innerMain - used;
    };
    const float initialFree = freeSpace();
    // Each round freezes at least one item, so there are at most as many rounds as items.
    for (size_t round = 0; round <= items.size(); ++round) {
        float factors = 0.0f;
        float scaledShrink = 0.0f;
        for (const FlexItem& item : items) {
            if (item.frozen) continue;
            factors += growing ? FlexGrowOf(item.node) : FlexShrinkOf(item.node);
            scaledShrink += FlexShrinkOf(item.node) * item.basis;
        }
        if (factors == 0.0f) break; // every item is frozen
        float free = freeSpace();
        if (factors < 1.0f && std::fabs(initialFree * factors) < std::fabs(free))
            free = initialFree * factors;
        float violation = 0.0f;
        for (FlexItem& item : items) {
            if (item.frozen) continue;
            item.unclamped = item.basis;
            if (growing) {
                item.unclamped += free * FlexGrowOf(item.node) / factors;
            } else if (scaledShrink > 0.0f) {
                item.unclamped += free * FlexShrinkOf(item.node) * item.basis / scaledShrink;
            }
            item.target = Bound(item.node, mainAxis, item.unclamped, ownerMain);
            violation += item.target - item.unclamped;
        }
        // No violation freezes every item; else the items clamped the way the total went are frozen.
        const bool settled = std::fabs(violation) < 1e-4f;
        for (FlexItem& item : items) {
            if (item.frozen) continue;
            const float clamp = item.target - item.unclamped;
            if (settled || (violation > 0.0f && clamp > 0.0f) || (violation < 0.0f && clamp < 0.0f))
                item.frozen = true;
        }
        if (settled) break;
    }
}

// How free space is spread over a run of things (items of a line, or lines): before the first and
// between each two. Only start, center and end move things by a negative (overflowing) space.
enum class SpreadKind { kStart, kCenter, kEnd, kBetween, kAround, kEvenly };

struct Spread {
    float leading = 0.0f;
    float between = 0.0f;
};

Spread SpreadSpace(SpreadKind kind, float free, size_t count) {
    const float room = std::max(free, 0.0f);
    const float n = static_cast<float>(count);
    Spread spread;
    switch (kind) {
    case SpreadKind::kCenter:
        spread.leading = free / 2.0f;
        break;
    case SpreadKind::kEnd:
        spread.leading = free;
        break;
    case SpreadKind::kBetween:
        if (count > 1) spread.between = room / (n - 1.0f);
        break;
    case SpreadKind::kAround:
        spread.leading = room / n / 2.0f;
        spread.between = room / n;
        break;
    case SpreadKind::kEvenly:
        spread.leading = room / (n + 1.0f);
        spread.between = spread.leading;
        break;
    case SpreadKind::kStart:
        break;
    }
    return spread;
}

SpreadKind JustifySpread(YGJustify justify) {
    switch (justify) {
    case YGJustifyCenter:
        return SpreadKind::kCenter;
    case YGJustifyFlexEnd:
        return SpreadKind::kEnd;
    case YGJustifySpaceBetween:
        return SpreadKind::kBetween;
    case YGJustifySpaceAround:
        return SpreadKind::kAround;
    case YGJustifySpaceEvenly:
        return SpreadKind::kEvenly;
    case YGJustifyFlexStart:
        break;
    }
    return SpreadKind::kStart;
}

// Align content other than stretch; auto and baseline pack the lines at the start.
SpreadKind ContentSpread(YGAlign align) {
    switch (align) {
    case YGAlignCenter:
        return SpreadKind::kCenter;
    case YGAlignFlexEnd:
        return SpreadKind::kEnd;
    case YGAlignSpaceBetween:
        return SpreadKind::kBetween;
    case YGAlignSpaceAround:
        return SpreadKind::kAround;
    case YGAlignSpaceEvenly:
        return SpreadKind::kEvenly;
    default:
        break;
    }
    return SpreadKind::kStart;
}

// One flex line: its items (a range of the container's), the main size they use and leave, and its
// cross size.
struct FlexLine {
    size_t begin = 0;
    size_t end = 0;
    float used = 0.0f;
    float free = 0.0f;
    float cross = 0.0f;
    float maxAscent = 0.0f;
};

// One axis of a container as its absolute children fall back to it: its physical edges, whether it
// runs reversed, and whether it is the main axis (justify) or the cross axis (align).
struct AxisPlan {
    int axis;
    int lead;
    int trail;
    bool reversed;
    bool main;
};

// Lays out an absolute child in the container's padding box (the container is sized): insets on an
// axis place it, both insets without a size stretch it between them, and an axis without insets
// takes the container's justify or align.
void LayoutAbsolute(YGNode* node, YGNode* child, const float (&size)[2], const AxisPlan (&plans)[2]) {
    const float box[2] = {size[kHorizontal] - node->layout.border[kLeft] - node->layout.border[kRight],
                          size[kVertical] - node->layout.border[kTop] - node->layout.border[kBottom]};
    ResolveBoxes(child, box[kHorizontal], ResolveDirection(child, node->layout.direction));
    float inset[2][2];
    float childSize[2];
    YGMeasureMode childMode[2];
    for (int axis = 0; axis < 2; ++axis) {
        const int lead = axis == kHorizontal ? kLeft : kTop;
        const int trail = axis == kHorizontal ? kRight : kBottom;
        inset[axis][0] = Resolve(EdgeValue(child->style.position, lead, child->layout.direction), box[axis]);
        inset[axis][1] = Resolve(EdgeValue(child->style.position, trail, child->layout.direction), box[axis]);
        const float styled = RatioStyleSize(child, axis, box);
        childSize[axis] = kNaN;
        childMode[axis] = YGMeasureModeUndefined;
        if (Defined(styled)) {
            childSize[axis] = Bound(child, axis, styled, box[axis]);
            childMode[axis] = YGMeasureModeExactly;
        } else if (Defined(inset[axis][0]) && Defined(inset[axis][1]) && Defined(box[axis])) {
            const float between = box[axis] - inset[axis][0] - inset[axis][1] - MarginSum(child, axis);
            childSize[axis] = Bound(child, axis, std::max(between, 0.0f), box[axis]);
            childMode[axis] = YGMeasureModeExactly;
        }
    }
    const YGSize laid =
        LayoutNode(child, childSize[kHorizontal], childMode[kHorizontal], childSize[kVertical],
                   childMode[kVertical], box[kHorizontal], box[kVertical], true);
    const float got[2] = {laid.width, laid.height};
    float place[2];
    for (const AxisPlan& plan : plans) {
        const int axis = plan.axis;
        const int lead = axis == kHorizontal ? kLeft : kTop;
        const int trail = axis == kHorizontal ? kRight : kBottom;
        if (Defined(inset[axis][0])) {
            place[axis] = node->layout.border[lead] + inset[axis][0] + child->layout.margin[lead];
        } else if (Defined(inset[axis][1])) {
            place[axis] = size[axis] - node->layout.border[trail] - inset[axis][1] -
                          child->layout.margin[trail] - got[axis];
        } else {
            const float room = size[axis] - PaddingBorder(node, axis) - got[axis] - MarginSum(child, axis);
            float offset = 0.0f;
            if (plan.main) {
                if (node->style.justifyContent == YGJustifyCenter) offset = room / 2.0f;
                if (node->style.justifyContent == YGJustifyFlexEnd) offset = room;
            } else {
                const YGAlign align =
                    child->style.alignSelf == YGAlignAuto ? node->style.alignItems : child->style.alignSelf;
                if (align == YGAlignCenter) offset = room / 2.0f;
                if (align == YGAlignFlexEnd) offset = room;
            }
            const float fromLead =
                LeadingPaddingBorder(node, plan.lead) + child->layout.margin[plan.lead] + offset;
            place[axis] = plan.reversed ? size[axis] - fromLead - got[axis] : fromLead;
        }
    }
    child->computedLeft = place[kHorizontal];
    child->computedTop = place[kVertical];
}

YGSize LayoutContainer(YGNode* node, const float (&avail)[2], const YGMeasureMode (&mode)[2],
                       const float (&owner)[2], bool perform) {
    const Style& style = node->style;
    const YGDirection direction = node->layout.direction;
    const bool isRow =
        style.flexDirection == YGFlexDirectionRow || style.flexDirection == YGFlexDirectionRowReverse;
    const bool reverse = style.flexDirection == YGFlexDirectionRowReverse ||
                         style.flexDirection == YGFlexDirectionColumnReverse;
    const bool rtl = direction == YGDirectionRTL;
    const int mainAxis = isRow ? kHorizontal : kVertical;
    const int crossAxis = 1 - mainAxis;
    const bool mainReversed = reverse != (isRow && rtl);
    // Wrap-reverse swaps the cross start and end: lines stack from the far side.
    const bool crossReversed = (!isRow && rtl) != (style.flexWrap == YGWrapWrapReverse);
    const int mainLead = LeadingEdge(mainAxis, mainReversed);
    const int mainTrail = TrailingEdge(mainAxis, mainReversed);
    const int crossLead = LeadingEdge(crossAxis, crossReversed);
    const int crossTrail = TrailingEdge(crossAxis, crossReversed);

    float paddingBorder[2] = {PaddingBorder(node, kHorizontal), PaddingBorder(node, kVertical)};
    float inner[2];
    float minInner[2];
    float maxInner[2];
    for (int axis = 0; axis < 2; ++axis) {
        minInner[axis] = MinSize(node, axis, owner[axis]) - paddingBorder[axis];
        maxInner[axis] = MaxSize(node, axis, owner[axis]) - paddingBorder[axis];
        inner[axis] = kNaN;
        if (mode[axis] != YGMeasureModeUndefined) {
            inner[axis] = std::max(avail[axis] - paddingBorder[axis], 0.0f);
            if (mode[axis] == YGMeasureModeAtMost) {
                if (Defined(maxInner[axis])) inner[axis] = std::min(inner[axis], maxInner[axis]);
                if (Defined(minInner[axis])) inner[axis] = std::max(inner[axis], minInner[axis]);
                inner[axis] = std::max(inner[axis], 0.0f);
            }
        }
    }

    // Items with their flex base sizes.
    std::vector<FlexItem> items;
    std::vector<YGNode*> absolutes;
    items.reserve(node->children.size());
    for (YGNode* child : node->children) {
        if (child->style.display == YGDisplayNone) {
            if (perform) HideSubtree(child, direction);
            continue;
        }
        if (child->style.positionType == YGPositionTypeAbsolute) {
            absolutes.push_back(child);
            continue;
        }
        FlexItem item;
        item.node = child;
        ResolveBoxes(child, inner[kHorizontal], ResolveDirection(child, direction));
        item.marginMain = child->layout.margin[mainLead] + child->layout.margin[mainTrail];
        item.marginCross = child->layout.margin[crossLead] + child->layout.margin[crossTrail];
        item.align = child->style.alignSelf == YGAlignAuto ? style.alignItems : child->style.alignSelf;
        if (item.align == YGAlignBaseline && !isRow) item.align = YGAlignFlexStart;
        item.autoCross = AutoMargin(child, crossLead) || AutoMargin(child, crossTrail);
        const float crossStyle = RatioStyleSize(child, crossAxis, inner);
        if (Defined(crossStyle)) item.crossStyle = Bound(child, crossAxis, crossStyle, inner[crossAxis]);

        float basis = kNaN;
        const YGValue& flexBasis = child->style.flexBasis;
        if (flexBasis.unit == YGUnitPoint || flexBasis.unit == YGUnitPercent) {
            basis = Resolve(flexBasis, inner[mainAxis]);
        } else if (Defined(child->style.flex) && child->style.flex > 0.0f) {
            basis = 0.0f;
        }
        if (!Defined(basis)) basis = RatioStyleSize(child, mainAxis, inner);
        if (Defined(basis)) {
            basis = std::max(basis, PaddingBorder(child, mainAxis));
        } else {
            // The content decides: unbounded along the main axis, the cross axis as the item will get it.
            float size[2];
            YGMeasureMode sizeMode[2];
            size[mainAxis] = kNaN;
            sizeMode[mainAxis] = YGMeasureModeUndefined;
            const float crossRoom = std::max(inner[crossAxis] - item.marginCross, 0.0f);
            if (Defined(item.crossStyle)) {
                size[crossAxis] = item.crossStyle;
                sizeMode[crossAxis] = YGMeasureModeExactly;
            } else if (Defined(inner[crossAxis]) && mode[crossAxis] == YGMeasureModeExactly &&
                       item.align == YGAlignStretch && !item.autoCross) {
                size[crossAxis] = Bound(child, crossAxis, crossRoom, inner[crossAxis]);
                sizeMode[crossAxis] = YGMeasureModeExactly;
            } else if (Defined(inner[crossAxis])) {
                size[crossAxis] = crossRoom;
                sizeMode[crossAxis] = YGMeasureModeAtMost;
            } else {
                size[crossAxis] = kNaN;
                sizeMode[crossAxis] = YGMeasureModeUndefined;
            }
            const YGSize measured =
                LayoutNode(child, size[kHorizontal], sizeMode[kHorizontal], size[kVertical],
                           sizeMode[kVertical], inner[kHorizontal], inner[kVertical], false);
            basis = mainAxis == kHorizontal ? measured.width : measured.height;
        }
        item.basis = basis;
        item.hypothetical = Bound(child, mainAxis, basis, inner[mainAxis]);
        items.push_back(item);
    }

    // Lines: an item starts a new line where it would not fit in the inner main size.
    const YGGutter mainGutter = isRow ? YGGutterColumn : YGGutterRow;
    const YGGutter crossGutter = isRow ? YGGutterRow : YGGutterColumn;
    const float gap = GapOf(style, mainGutter);
    const float crossGap = GapOf(style, crossGutter);
    const bool wrap = style.flexWrap != YGWrapNoWrap;
    std::vector<FlexLine> lines;
    for (size_t start = 0; start < items.size();) {
        size_t end = start;
        float sum = 0.0f;
        // end moves at least once per line, so this ends even on NaN or zero sizes.
        while (end < items.size()) {
            const float add = items[end].hypothetical + items[end].marginMain + (end > start ? gap : 0.0f);
            if (wrap && end > start && Defined(inner[mainAxis]) && sum + add > inner[mainAxis] + 1e-3f) break;
            sum += add;
            ++end;
        }
        FlexLine line;
        line.begin = start;
        line.end = end;
        lines.push_back(line);
        start = end;
    }

    float mainExtent = 0.0f;
    float crossExtent = 0.0f;
    for (FlexLine& line : lines) {
        const std::span<FlexItem> lineItems(items.data() + line.begin, line.end - line.begin);
        const float gaps = gap * static_cast<float>(lineItems.size() - 1);
        float consumed = gaps;
        float totalGrow = 0.0f;
        for (const FlexItem& item : lineItems) {
            consumed += item.hypothetical + item.marginMain;
            totalGrow += FlexGrowOf(item.node);
        }
        float innerMain = inner[mainAxis];
        if (mode[mainAxis] != YGMeasureModeExactly) {
            if (Defined(minInner[mainAxis]) && consumed < minInner[mainAxis]) {
                innerMain = minInner[mainAxis];
            } else if (Defined(maxInner[mainAxis]) && consumed > maxInner[mainAxis]) {
                innerMain = maxInner[mainAxis];
            } else if (totalGrow == 0.0f || FlexGrowOf(node) == 0.0f) {
                innerMain = consumed; // nothing grows into the room, so the content is the size
            }
        }
        ResolveFlexibleLengths(lineItems, mainAxis, innerMain, inner[mainAxis], gaps);
        line.used = gaps;
        for (const FlexItem& item : lineItems) line.used += item.target + item.marginMain;
        line.free = Defined(innerMain) ? innerMain - line.used : 0.0f;
        if (mode[mainAxis] == YGMeasureModeAtMost && line.free > 0.0f)
            line.free = Defined(minInner[mainAxis]) ? std::max(minInner[mainAxis] - line.used, 0.0f) : 0.0f;
        mainExtent = std::max(mainExtent, line.used + line.free);

        // Cross sizes; stretched items wait for the line's cross size unless the container's is
        // known and there is only the one line.
        for (FlexItem& item : lineItems) {
            YGNode* child = item.node;
            const float crossRoom = std::max(inner[crossAxis] - item.marginCross, 0.0f);
            const float ratio = child->style.aspectRatio;
            if (Defined(item.crossStyle)) {
                item.cross = item.crossStyle;
            } else if (Defined(ratio)) {
                const float fromMain = mainAxis == kHorizontal ? item.target / ratio : item.target * ratio;
                item.cross = Bound(child, crossAxis, fromMain, inner[crossAxis]);
            } else if (!wrap && Defined(inner[crossAxis]) && mode[crossAxis] == YGMeasureModeExactly &&
                       item.align == YGAlignStretch && !item.autoCross) {
                item.cross = Bound(child, crossAxis, crossRoom, inner[crossAxis]);
            } else {
                float size[2];
                YGMeasureMode sizeMode[2];
                size[mainAxis] = item.target;
                sizeMode[mainAxis] = YGMeasureModeExactly;
                size[crossAxis] = Defined(inner[crossAxis]) ? crossRoom : kNaN;
                sizeMode[crossAxis] =
                    Defined(inner[crossAxis]) ? YGMeasureModeAtMost : YGMeasureModeUndefined;
                const YGSize measured =
                    LayoutNode(child, size[kHorizontal], sizeMode[kHorizontal], size[kVertical],
                               sizeMode[kVertical], inner[kHorizontal], inner[kVertical], false);
                item.cross = crossAxis == kHorizontal ? measured.width : measured.height;
            }
        }
        line.cross = 0.0f;
        for (const FlexItem& item : lineItems)
            line.cross = std::max(line.cross, item.cross + item.marginCross);

        // Baselines: the items are laid out to find them, and the line must hold the tallest ascent
        // and the deepest descent together.
        bool anyBaseline = false;
        for (FlexItem& item : lineItems) {
            if (item.align != YGAlignBaseline) continue;
            anyBaseline = true;
            float size[2];
            size[mainAxis] = item.target;
            size[crossAxis] = item.cross;
            LayoutNode(item.node, size[kHorizontal], YGMeasureModeExactly, size[kVertical],
                       YGMeasureModeExactly, inner[kHorizontal], inner[kVertical], true);
            item.baseline = Baseline(item.node);
            line.maxAscent = std::max(line.maxAscent, item.node->layout.margin[kTop] + item.baseline);
        }
        if (anyBaseline) {
            // The children were laid out for a measurement, not for this node's own last layout.
            if (!perform) node->hasPerformed = false;
            float maxDescent = 0.0f;
            for (const FlexItem& item : lineItems) {
                if (item.align != YGAlignBaseline) continue;
                maxDescent = std::max(maxDescent, item.cross + item.marginCross -
                                                      item.node->layout.margin[kTop] - item.baseline);
            }
            line.cross = std::max(line.cross, line.maxAscent + maxDescent);
        }
        crossExtent += line.cross;
    }
    if (lines.size() > 1) crossExtent += crossGap * static_cast<float>(lines.size() - 1);

    YGSize result;
    float size[2];
    size[mainAxis] = mode[mainAxis] == YGMeasureModeExactly
                         ? avail[mainAxis]
                         : Bound(node, mainAxis, mainExtent + paddingBorder[mainAxis], owner[mainAxis]);
    size[crossAxis] = mode[crossAxis] == YGMeasureModeExactly
                          ? avail[crossAxis]
                          : Bound(node, crossAxis, crossExtent + paddingBorder[crossAxis], owner[crossAxis]);
    result.width = size[kHorizontal];
    result.height = size[kVertical];
    if (!perform) return result;

    // Align content: where the lines sit in the cross size, and how much each gets. A single line
    // that does not wrap always fills the container.
    const float innerCross = size[crossAxis] - paddingBorder[crossAxis];
    const float finalInnerMain = size[mainAxis] - paddingBorder[mainAxis];
    float lineLeading = 0.0f;
    float lineBetween = crossGap;
    if (!wrap) {
        if (!lines.empty()) lines.front().cross = innerCross;
    } else if (!lines.empty()) {
        const float freeCross = innerCross - crossExtent;
        if (style.alignContent == YGAlignStretch) {
            const float share = std::max(freeCross, 0.0f) / static_cast<float>(lines.size());
            for (FlexLine& line : lines) line.cross += share;
        } else {
            const Spread spread = SpreadSpace(ContentSpread(style.alignContent), freeCross, lines.size());
            lineLeading = spread.leading;
            lineBetween += spread.between;
        }
    }

    bool overflow = false;
    float lineStart = LeadingPaddingBorder(node, crossLead) + lineLeading;
    for (FlexLine& line : lines) {
        const std::span<FlexItem> lineItems(items.data() + line.begin, line.end - line.begin);
        overflow = overflow || line.used > finalInnerMain + 1e-3f;
        for (FlexItem& item : lineItems) {
            if (Defined(item.crossStyle) || Defined(item.node->style.aspectRatio) ||
                item.align != YGAlignStretch || item.autoCross)
                continue;
            item.cross =
                Bound(item.node, crossAxis, std::max(line.cross - item.marginCross, 0.0f), inner[crossAxis]);
        }

        // Main axis: auto margins take the free space first, else justify-content spreads it.
        int autoMargins = 0;
        for (const FlexItem& item : lineItems) {
            autoMargins += AutoMargin(item.node, mainLead) ? 1 : 0;
            autoMargins += AutoMargin(item.node, mainTrail) ? 1 : 0;
        }
        const float free = line.free;
        float leading = 0.0f;
        float between = gap;
        float autoShare = 0.0f;
        if (autoMargins > 0) {
            autoShare = std::max(free, 0.0f) / static_cast<float>(autoMargins);
        } else {
            const Spread spread = SpreadSpace(JustifySpread(style.justifyContent), free, lineItems.size());
            leading = spread.leading;
            between += spread.between;
        }
        float position = LeadingPaddingBorder(node, mainLead) + leading;
        for (FlexItem& item : lineItems) {
            const YGNode* child = item.node;
            position += AutoMargin(child, mainLead) ? autoShare : child->layout.margin[mainLead];
            item.mainPos = position;
            position += item.target +
                        (AutoMargin(child, mainTrail) ? autoShare : child->layout.margin[mainTrail]) +
                        between;
        }

        // Cross axis: auto margins, else the item's alignment within the line.
        for (FlexItem& item : lineItems) {
            const YGNode* child = item.node;
            const float room = line.cross - item.cross - item.marginCross;
            float offset = 0.0f;
            const bool autoLead = AutoMargin(child, crossLead);
            const bool autoTrail = AutoMargin(child, crossTrail);
            if (autoLead && autoTrail) {
                offset = std::max(room, 0.0f) / 2.0f;
            } else if (autoLead) {
                offset = std::max(room, 0.0f);
            } else if (autoTrail) {
                offset = 0.0f;
            } else if (item.align == YGAlignCenter) {
                offset = room / 2.0f;
            } else if (item.align == YGAlignFlexEnd) {
                offset = room;
            } else if (item.align == YGAlignBaseline) {
                offset = line.maxAscent - item.baseline - child->layout.margin[kTop];
            }
            item.crossPos = lineStart + child->layout.margin[crossLead] + offset;
        }
        lineStart += line.cross + lineBetween;
    }
    node->layout.hadOverflow = overflow;

    // Final layouts and places, in physical coordinates; relative items then move by their insets.
    for (FlexItem& item : items) {
        YGNode* child = item.node;
        float childSize[2];
        childSize[mainAxis] = item.target;
        childSize[crossAxis] = item.cross;
        LayoutNode(child, childSize[kHorizontal], YGMeasureModeExactly, childSize[kVertical],
                   YGMeasureModeExactly, inner[kHorizontal], inner[kVertical], true);
        float place[2];
        place[mainAxis] = mainReversed ? size[mainAxis] - item.mainPos - item.target : item.mainPos;
        place[crossAxis] = crossReversed ? size[crossAxis] - item.crossPos - item.cross : item.crossPos;
        if (child->style.positionType == YGPositionTypeRelative) {
            place[kHorizontal] += RelativeOffset(child, kHorizontal, inner[kHorizontal]);
            place[kVertical] += RelativeOffset(child, kVertical, inner[kVertical]);
        }
        child->computedLeft = place[kHorizontal];
        child->computedTop = place[kVertical];
    }

    // Absolute children, in the padding box of the size just found.
    const AxisPlan plans[2] = {{mainAxis, mainLead, mainTrail, mainReversed, true},
                               {crossAxis, crossLead, crossTrail, crossReversed, false}};
    for (YGNode* child : absolutes) LayoutAbsolute(node, child, size, plans);
    return result;
}

// Whether a remembered result answers these bounds: one of this call, or (with the cache on) one of
// an earlier call for a node that has not changed since.
bool MemoMatches(const YGNode* node, const MeasureMemo& memo, float width, YGMeasureMode widthMode,
                 float height, YGMeasureMode heightMode, float ownerWidth, float ownerHeight,
                 YGDirection direction) {
    const bool current =
        memo.pass == g_FlexLayoutPass || (g_FlexLayoutCache && memo.pass != 0 && !node->dirty);
    return current && memo.widthMode == widthMode && memo.heightMode == heightMode &&
           memo.direction == direction && SameFloat(memo.width, width) && SameFloat(memo.height, height) &&
           SameFloat(memo.ownerWidth, ownerWidth) && SameFloat(memo.ownerHeight, ownerHeight);
}

// Lays out (perform) or only measures a node whose boxes are resolved, for a border box bounded as
// the modes say; gives its border-box size.
YGSize LayoutNode(YGNode* node, float width, YGMeasureMode widthMode, float height, YGMeasureMode heightMode,
                  float ownerWidth, float ownerHeight, bool perform) {
    // A marked leaf (or an owner of one) that the check before the layout did not find unchanged:
    // what it remembers from earlier calls must not answer once it is clean again.
    if (node->contentDirty) ForgetMeasurements(node);
    if (!Defined(width)) widthMode = YGMeasureModeUndefined;
    if (!Defined(height)) heightMode = YGMeasureModeUndefined;
    if (widthMode == YGMeasureModeUndefined) width = kNaN;
    if (heightMode == YGMeasureModeUndefined) height = kNaN;
    width = Defined(width) ? std::max(width, 0.0f) : width;
    height = Defined(height) ? std::max(height, 0.0f) : height;
    const YGDirection direction = node->layout.direction;
    const float ratio = node->style.aspectRatio;
    if (Defined(ratio)) {
        if (widthMode == YGMeasureModeExactly && heightMode != YGMeasureModeExactly) {
            height = Bound(node, kVertical, width / ratio, ownerHeight);
            heightMode = YGMeasureModeExactly;
        } else if (heightMode == YGMeasureModeExactly && widthMode != YGMeasureModeExactly) {
            width = Bound(node, kHorizontal, height * ratio, ownerWidth);
            widthMode = YGMeasureModeExactly;
        }
    }

    // An unchanged subtree laid out for the same bounds as last time still holds its results.
    if (perform && node->hasPerformed &&
        MemoMatches(node, node->performed, width, widthMode, height, heightMode, ownerWidth, ownerHeight,
                    direction) &&
        (g_FlexLayoutCache || node->performed.pass == g_FlexLayoutPass) && !node->dirty) {
        node->computedWidth = node->performed.resultWidth;
        node->computedHeight = node->performed.resultHeight;
        node->dirty = false;
        return YGSize{node->computedWidth, node->computedHeight};
    }

    YGSize size{0.0f, 0.0f};
    bool known = false;
    if (!perform || node->measureFunc != nullptr) {
        for (const MeasureMemo& memo : node->memo) {
            if (MemoMatches(node, memo, width, widthMode, height, heightMode, ownerWidth, ownerHeight,
                            direction)) {
                size = YGSize{memo.resultWidth, memo.resultHeight};
                known = true;
                break;
            }
        }
    }
    if (!known) {
        if (node->measureFunc != nullptr) {
            size = MeasureLeaf(node, width, widthMode, height, heightMode, ownerWidth, ownerHeight);
        } else {
            const float avail[2] = {width, height};
            const YGMeasureMode mode[2] = {widthMode, heightMode};
            const float owner[2] = {ownerWidth, ownerHeight};
            size = LayoutContainer(node, avail, mode, owner, perform);
        }
        MeasureMemo& memo = node->memo[node->nextMemo];
        node->nextMemo = (node->nextMemo + 1) % kMeasureMemoCount;
        memo = MeasureMemo{g_FlexLayoutPass, width,      height,    ownerWidth, ownerHeight,
                           widthMode,        heightMode, direction, size.width, size.height};
    }
    if (perform) {
        node->freshLayout = true;
        node->computedWidth = size.width;
        node->computedHeight = size.height;
        if (node->measureFunc != nullptr) node->layout.hadOverflow = false;
        node->performed = MeasureMemo{g_FlexLayoutPass, width,      height,    ownerWidth, ownerHeight,
                                      widthMode,        heightMode, direction, size.width, size.height};
        node->hasPerformed = true;
    }
    return size;
}

// Nearest whole number, .5 up; a value within a ten-thousandth of .5 counts as .5, so that float
// sums such as 26.666 + 53.333 do not tip the other way.
float RoundHalfUp(double value) {
    const double whole = std::floor(value);
    return static_cast<float>(value - whole >= 0.5 - 1e-4 ? whole + 1.0 : whole);
}

// Rounds the tree's results: positions relative to the owner, sizes from the rounded absolute edges.
// ownerLeft and ownerTop are the owner's unrounded absolute position.
// A subtree this call did not lay out again, at the same absolute place, keeps its rounded results.
void RoundTree(YGNode* node, double ownerLeft, double ownerTop) {
    const double left = ownerLeft + node->computedLeft;
    const double top = ownerTop + node->computedTop;
    // The place relative to the owner may differ at the same absolute place (a layout started below
    // the root puts its first node at its margins), so it is rounded every time.
    node->layout.left = RoundHalfUp(node->computedLeft);
    node->layout.top = RoundHalfUp(node->computedTop);
    if (!node->freshLayout && node->roundedLeft == left && node->roundedTop == top) return;
    node->freshLayout = false;
    node->roundedLeft = left;
    node->roundedTop = top;
    node->layout.width = RoundHalfUp(left + node->computedWidth) - RoundHalfUp(left);
    node->layout.height = RoundHalfUp(top + node->computedHeight) - RoundHalfUp(top);
    if (node->contentDirty) ForgetMeasurements(node); // hidden, so never laid out again
    node->dirty = false;
    for (YGNode* child : node->children) {
        RoundTree(child, left, top);
        child->layout.right = node->layout.width - child->layout.left - child->layout.width;
        child->layout.bottom = node->layout.height - child->layout.top - child->layout.height;
    }
}

// Before a layout with the cache on: measures the marked leaves under node again for every bound
// they remember, and makes clean each node whose marked leaves all measure as before, so that the
// layout reuses its results. A node found changed loses what it remembered and is laid out again.
// Gives whether node is clean.
bool RecheckMarkedLeaves(YGNode* node) {
    if (!node->dirty) return true;
    if (!node->contentDirty) return false;
    bool same = true;
    if (node->measureFunc != nullptr) {
        int checked = 0;
        for (const MeasureMemo& memo : node->memo) {
            if (memo.pass == 0) continue;
            ++checked;
            const YGSize size = MeasureLeaf(node, memo.width, memo.widthMode, memo.height, memo.heightMode,
                                            memo.ownerWidth, memo.ownerHeight);
            if (!SameFloat(size.width, memo.resultWidth) || !SameFloat(size.height, memo.resultHeight)) {
                same = false;
                break;
            }
        }
        // The bounds of its last placement may have left the ring of remembered measurements.
        const MeasureMemo& placed = node->performed;
        if (same && node->hasPerformed) {
            const YGSize size = MeasureLeaf(node, placed.width, placed.widthMode, placed.height,
                                            placed.heightMode, placed.ownerWidth, placed.ownerHeight);
            same = SameFloat(size.width, placed.resultWidth) && SameFloat(size.height, placed.resultHeight);
        }
        same = same && checked > 0;
    } else {
        // Every child is checked, so that unchanged siblings of a changed one keep their results.
        for (YGNode* child : node->children) {
            if (!RecheckMarkedLeaves(child)) same = false;
        }
    }
    if (same) {
        node->dirty = false;
        node->contentDirty = false;
    } else {
        ForgetMeasurements(node);
    }
    return same;
}

} // namespace

void flexlayout::SetLayoutCacheEnabled(bool enabled) {
    g_FlexLayoutCache = enabled;
}

bool flexlayout::LayoutCacheEnabled() {
    return g_FlexLayoutCache;
}

void YGNodeCalculateLayout(YGNodeRef node, float ownerWidth, float ownerHeight, YGDirection ownerDirection) {
    if (node == nullptr) return;
    ++g_FlexLayoutPass;
    if (g_FlexLayoutCache) RecheckMarkedLeaves(node);
    // A layout of a subtree places its first node as a root: the owners above no longer hold the
    // places their last layout gave it.
    for (YGNode* owner = node->owner; owner != nullptr; owner = owner->owner) owner->hasPerformed = false;
    const float owner[2] = {std::isfinite(ownerWidth) ? std::max(ownerWidth, 0.0f) : kNaN,
                            std::isfinite(ownerHeight) ? std::max(ownerHeight, 0.0f) : kNaN};
    const YGDirection inherited = ownerDirection == YGDirectionRTL ? YGDirectionRTL : YGDirectionLTR;
    const YGDirection direction = ResolveDirection(node, inherited);
    ResolveBoxes(node, owner[kHorizontal], direction);
    if (node->style.display == YGDisplayNone) {
        HideSubtree(node, direction);
    } else {
        float size[2];
        YGMeasureMode mode[2];
        for (int axis = 0; axis < 2; ++axis) {
            const float styled = RatioStyleSize(node, axis, owner);
            const float maxSize = MaxSize(node, axis, owner[axis]);
            if (Defined(styled)) {
                size[axis] = Bound(node, axis, styled, owner[axis]);
                mode[axis] = YGMeasureModeExactly;
            } else if (Defined(owner[axis])) {
                size[axis] =
                    Bound(node, axis, std::max(owner[axis] - MarginSum(node, axis), 0.0f), owner[axis]);
                mode[axis] = YGMeasureModeExactly;
            } else if (Defined(maxSize)) {
                size[axis] = maxSize;
                mode[axis] = YGMeasureModeAtMost;
            } else {
                size[axis] = kNaN;
                mode[axis] = YGMeasureModeUndefined;
            }
        }
        LayoutNode(node, size[kHorizontal], mode[kHorizontal], size[kVertical], mode[kVertical],
                   owner[kHorizontal], owner[kVertical], true);
        node->computedLeft = node->layout.margin[kLeft];
        node->computedTop = node->layout.margin[kTop];
    }
    RoundTree(node, 0.0, 0.0);
    node->layout.right = node->layout.margin[kRight];
    node->layout.bottom = node->layout.margin[kBottom];
}
