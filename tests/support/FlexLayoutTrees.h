// Small flex layout trees for tests: a node is a list of style setters and its children, built into
// real nodes and freed as a whole when the tree goes out of scope.
#pragma once

#include <functional>
#include <vector>

#include "uilayer/flexlayout/FlexLayout.h"

namespace flextrees {

using StyleSet = std::function<void(YGNodeRef)>;

// One node of a tree still to be built. The type nests itself, so a whole tree is a single value
// that owns its setters and children and can be built more than once.
struct NodeSpec {
    std::vector<StyleSet> style;
    std::vector<NodeSpec> children;
};

inline NodeSpec Node(std::vector<StyleSet> style, std::vector<NodeSpec> children = {}) {
    return NodeSpec{std::move(style), std::move(children)};
}

// The rectangle of a laid-out node relative to its owner.
struct Rect {
    float left;
    float top;
    float width;
    float height;
    // Compares all four floats exactly, with no tolerance, so an expected value has to be the very
    // number the layout yields, and a NaN never matches.
    bool operator==(const Rect&) const = default;
};

inline Rect RectOf(YGNodeConstRef node) {
    return Rect{YGNodeLayoutGetLeft(node), YGNodeLayoutGetTop(node), YGNodeLayoutGetWidth(node),
                YGNodeLayoutGetHeight(node)};
}

// Works from the leaves up, since YGNodeFree releases only the one node. Each pass detaches child
// 0, which moves the next child into its place, so the loop ends at a count of zero and no freed
// child stays linked to its parent.
inline void FreeSubtree(YGNodeRef node) {
    while (YGNodeGetChildCount(node) > 0) {
        YGNodeRef child = YGNodeGetChild(node, 0);
        YGNodeRemoveChild(node, child);
        FreeSubtree(child);
    }
    YGNodeFree(node);
}

// Owns a built tree; nodes() lists it in preorder (the root first).
class Tree {
public:
    // Building runs the setters but calculates no layout; a test does that on root() before it
    // reads Rects().
    explicit Tree(const NodeSpec& spec) : m_root(Build(spec)) {}
    ~Tree() { FreeSubtree(m_root); }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    YGNodeRef root() const { return m_root; }
    const std::vector<YGNodeRef>& nodes() const { return m_nodes; }
    // Entry i belongs to nodes()[i]. Offsets of nested nodes are not summed up to the root.
    std::vector<Rect> Rects() const {
        std::vector<Rect> rects;
        for (YGNodeRef node : m_nodes) rects.push_back(RectOf(node));
        return rects;
    }

private:
    // Records the node before descending, which is what gives preorder: a root with children head
    // and tail, where head holds inner, is listed as root, head, inner, tail.
    YGNodeRef Build(const NodeSpec& spec) {
        YGNodeRef node = YGNodeNew();
        m_nodes.push_back(node);
        // Setters run in list order, so the later of two that set the same property wins.
        for (const StyleSet& set : spec.style) set(node);
        for (const NodeSpec& childSpec : spec.children) {
            YGNodeRef child = Build(childSpec);
            YGNodeInsertChild(node, child, YGNodeGetChildCount(node));
        }
        return node;
    }

    // Must stay declared before m_root: members are initialised in declaration order, and Build,
    // called to initialise m_root, already appends to this vector.
    std::vector<YGNodeRef> m_nodes;
    YGNodeRef m_root;
};

// Style setters, named like the CSS properties they set.
inline StyleSet Width(float v) {
    // The value is captured by copy, so the setter stays valid after this call has returned.
    return [=](YGNodeRef n) { YGNodeStyleSetWidth(n, v); };
}
inline StyleSet WidthPercent(float v) {
    return [=](YGNodeRef n) { YGNodeStyleSetWidthPercent(n, v); };
}
inline StyleSet Height(float v) {
    return [=](YGNodeRef n) { YGNodeStyleSetHeight(n, v); };
}
inline StyleSet HeightPercent(float v) {
    return [=](YGNodeRef n) { YGNodeStyleSetHeightPercent(n, v); };
}
inline StyleSet MinWidth(float v) {
    return [=](YGNodeRef n) { YGNodeStyleSetMinWidth(n, v); };
}
inline StyleSet MaxWidth(float v) {
    return [=](YGNodeRef n) { YGNodeStyleSetMaxWidth(n, v); };
}
inline StyleSet MinHeight(float v) {
    return [=](YGNodeRef n) { YGNodeStyleSetMinHeight(n, v); };
}
inline StyleSet MaxHeight(float v) {
    return [=](YGNodeRef n) { YGNodeStyleSetMaxHeight(n, v); };
}
inline StyleSet Direction(YGFlexDirection d) {
    return [=](YGNodeRef n) { YGNodeStyleSetFlexDirection(n, d); };
}
inline StyleSet Row() {
    return Direction(YGFlexDirectionRow);
}
inline StyleSet LayoutDirection(YGDirection d) {
    return [=](YGNodeRef n) { YGNodeStyleSetDirection(n, d); };
}
inline StyleSet Justify(YGJustify j) {
    return [=](YGNodeRef n) { YGNodeStyleSetJustifyContent(n, j); };
}
inline StyleSet AlignItems(YGAlign a) {
    return [=](YGNodeRef n) { YGNodeStyleSetAlignItems(n, a); };
}
inline StyleSet AlignSelf(YGAlign a) {
    return [=](YGNodeRef n) { YGNodeStyleSetAlignSelf(n, a); };
}
inline StyleSet Grow(float v) {
    return [=](YGNodeRef n) { YGNodeStyleSetFlexGrow(n, v); };
}
inline StyleSet Shrink(float v) {
    return [=](YGNodeRef n) { YGNodeStyleSetFlexShrink(n, v); };
}
// Yoga's shorthand number; grow, shrink and basis are derived from it only where they are not set
// on their own.
inline StyleSet Flex(float v) {
    return [=](YGNodeRef n) { YGNodeStyleSetFlex(n, v); };
}
inline StyleSet Basis(float v) {
    return [=](YGNodeRef n) { YGNodeStyleSetFlexBasis(n, v); };
}
inline StyleSet BasisPercent(float v) {
    return [=](YGNodeRef n) { YGNodeStyleSetFlexBasisPercent(n, v); };
}
// The edge may also be a group such as YGEdgeHorizontal or YGEdgeAll; a value set for a single
// edge takes precedence over its group.
inline StyleSet Margin(YGEdge e, float v) {
    return [=](YGNodeRef n) { YGNodeStyleSetMargin(n, e, v); };
}
inline StyleSet MarginPercent(YGEdge e, float v) {
    return [=](YGNodeRef n) { YGNodeStyleSetMarginPercent(n, e, v); };
}
inline StyleSet MarginAuto(YGEdge e) {
    return [=](YGNodeRef n) { YGNodeStyleSetMarginAuto(n, e); };
}
inline StyleSet Padding(YGEdge e, float v) {
    return [=](YGNodeRef n) { YGNodeStyleSetPadding(n, e, v); };
}
inline StyleSet PaddingPercent(YGEdge e, float v) {
    return [=](YGNodeRef n) { YGNodeStyleSetPaddingPercent(n, e, v); };
}
inline StyleSet Border(YGEdge e, float v) {
    return [=](YGNodeRef n) { YGNodeStyleSetBorder(n, e, v); };
}
inline StyleSet Gap(YGGutter g, float v) {
    return [=](YGNodeRef n) { YGNodeStyleSetGap(n, g, v); };
}
inline StyleSet Wrap(YGWrap w) {
    return [=](YGNodeRef n) { YGNodeStyleSetFlexWrap(n, w); };
}
inline StyleSet AlignContent(YGAlign a) {
    return [=](YGNodeRef n) { YGNodeStyleSetAlignContent(n, a); };
}
inline StyleSet AspectRatio(float v) {
    return [=](YGNodeRef n) { YGNodeStyleSetAspectRatio(n, v); };
}
inline StyleSet PositionType(YGPositionType t) {
    return [=](YGNodeRef n) { YGNodeStyleSetPositionType(n, t); };
}
inline StyleSet Absolute() {
    return PositionType(YGPositionTypeAbsolute);
}
inline StyleSet Position(YGEdge e, float v) {
    return [=](YGNodeRef n) { YGNodeStyleSetPosition(n, e, v); };
}
inline StyleSet PositionPercent(YGEdge e, float v) {
    return [=](YGNodeRef n) { YGNodeStyleSetPositionPercent(n, e, v); };
}
inline StyleSet Hidden() {
    return [](YGNodeRef n) { YGNodeStyleSetDisplay(n, YGDisplayNone); };
}

// A leaf of a fixed size, with more style if given.
inline NodeSpec Box(float w, float h, std::vector<StyleSet> more = {}) {
    // The size is appended last so that it wins over one in more: Box(10, 20, {Width(50)}) still
    // gets width 10.
    more.push_back(Width(w));
    more.push_back(Height(h));
    return Node(std::move(more));
}

// A leaf measured through its context: the answer it gives and every call it got.
struct MeasureCall {
    float width;
    YGMeasureMode widthMode;
    float height;
    YGMeasureMode heightMode;
};

// What a leaf's measure function answers and the calls it got, through the node's context.
struct Content {
    YGSize answer;
    // Grows over successive layouts, as nothing here empties it. Yoga may reuse a cached
    // measurement, so a layout need not add a call.
    std::vector<MeasureCall> calls;
};

// Returns the fixed answer whatever limits it is offered. The node's context must point to a
// Content.
inline YGSize MeasureContent(YGNodeConstRef node, float width, YGMeasureMode widthMode, float height,
                             YGMeasureMode heightMode) {
    Content* content = static_cast<Content*>(YGNodeGetContext(node));
    content->calls.push_back(MeasureCall{width, widthMode, height, heightMode});
    return content->answer;
}

// The tree does not own content, which must outlive each layout of the node. Use it on leaves
// only, since Yoga rejects children on a node with a measure function.
inline StyleSet Measured(Content* content) {
    return [content](YGNodeRef n) {
        YGNodeSetContext(n, content);
        YGNodeSetMeasureFunc(n, MeasureContent);
    };
}

} // namespace flextrees
