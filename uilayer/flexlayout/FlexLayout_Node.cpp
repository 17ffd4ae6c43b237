// Nodes, trees, style setters and getters, and the layout getters of the flexbox engine.
#include "uilayer/flexlayout/FlexLayout_Node.h"

#include <algorithm>
#include <cmath>

using flexlayout::kNaN;

namespace {

// A changed node: what earlier layouts remembered of it no longer holds (its flex basis is
// computed again too).
void NodeStyle_Invalidate(YGNode* node) {
    // Only the remembered state goes: the results in node->layout stay as they are, so the layout
    // getters go on answering with the previous numbers until a new layout writes them.
    node->dirty = true;
    node->computedFlexBasis = kNaN;
}

// Marks the node and every owner above it: the layout of each depends on the node.
void NodeStyle_MarkDirty(YGNode* node) {
    // The walk goes right up to the root and does not stop at an owner that is already dirty, so
    // every computedFlexBasis on the way is dropped as well. Its cost is the depth of the node.
    for (YGNode* n = node; n != nullptr; n = n->owner) NodeStyle_Invalidate(n);
}

// Guards the edge before it is used as an index into the per-edge style arrays; an enum argument
// can hold a number outside its named values.
bool NodeStyle_ValidEdge(YGEdge edge) {
    return edge >= YGEdgeLeft && edge <= YGEdgeAll;
}
// The same guard for the index into style.gap.
bool NodeStyle_ValidGutter(YGGutter gutter) {
    return gutter >= YGGutterColumn && gutter <= YGGutterAll;
}

// Shared body of the enum setters. It returns false only when the call is refused, in which case
// the field keeps its old value; setting the value already held returns true. With bounds 0 to 8,
// for example, a 9 cast to the enum is refused.
template <typename Enum>
bool NodeStyle_SetEnum(YGNodeRef node, Enum& field, Enum value, int32_t lowest, int32_t highest) {
    // The bounds are the first and last numbers of the enum, both included, and are compared as
    // integers. An enum that gains a value needs the bound raised in its setter, or the new value
    // is refused.
    if (node == nullptr || static_cast<int32_t>(value) < lowest || static_cast<int32_t>(value) > highest)
        return false;
    // An equal value leaves the tree clean, so callers may set the same style again without
    // causing a new layout.
    if (field != value) {
        field = value;
        NodeStyle_MarkDirty(node);
    }
    return true;
}

// Stores a number; NaN or infinite makes it undefined. A negative number is kept as it is: the
// layout reads each as the editor's engine does (a negative gap as 0, a negative grow as a share
// of negative space).
bool NodeStyle_SetNumber(YGNodeRef node, float& field, float value) {
    if (node == nullptr) return false;
    // Infinity is turned into NaN here, so the field has one form for undefined and the comparison
    // below needs to know no other.
    const float stored = std::isfinite(value) ? value : kNaN;
    // NaN never equals itself, so two undefined values need their own test. Without it, setting
    // undefined over undefined would dirty the node and its owners on each call.
    const bool same = (std::isnan(stored) && std::isnan(field)) || stored == field;
    if (!same) {
        field = stored;
        NodeStyle_MarkDirty(node);
    }
    return true;
}

// Stores a point or percent length; NaN or infinite makes it undefined. A negative one is kept as
// it is, for the layout to read as the editor's engine does (a negative width as auto, a negative
// padding or border as 0, a negative max as a bound that only padding and border exceed).
bool NodeStyle_SetLength(YGNodeRef node, YGValue& field, float value, YGUnit unit) {
    if (node == nullptr) return false;
    // A number that is not finite also drops the unit passed in: NaN given as percent and NaN
    // given as points are both stored as kUndefinedValue.
    YGValue stored = flexlayout::kUndefinedValue;
    if (std::isfinite(value)) stored = YGValue{value, unit};
    // The unit counts as much as the number: going from 50 points to 50 percent is a change,
    // though both hold 50.
    const bool same = stored.unit == field.unit &&
                      ((std::isnan(stored.value) && std::isnan(field.value)) || stored.value == field.value);
    if (!same) {
        field = stored;
        NodeStyle_MarkDirty(node);
    }
    return true;
}

// Stores auto. Only the unit is compared, because the number beside an auto unit carries no
// length.
bool NodeStyle_SetAutoLength(YGNodeRef node, YGValue& field) {
    if (node == nullptr) return false;
    if (field.unit != YGUnitAuto) {
        field = flexlayout::kAutoValue;
        NodeStyle_MarkDirty(node);
    }
    return true;
}

// Picks one edge out of four resolved values. Start and End follow the direction the last layout
// stored in the node, not the style's direction, which may be inherit. With left 5 and right 10,
// Start gives 5 in a left-to-right node and 10 in a right-to-left one.
float NodeLayout_EdgeOf(const YGNode* node, const float (&values)[4], YGEdge edge) {
    if (node == nullptr) return kNaN;
    const bool rtl = node->layout.direction == YGDirectionRTL;
    switch (edge) {
    case YGEdgeLeft:
    case YGEdgeTop:
    case YGEdgeRight:
    case YGEdgeBottom:
        // The four physical edges index the array directly, so the numbers of YGEdgeLeft, Top,
        // Right and Bottom have to match the order in which the layout fills it.
        return values[edge];
    case YGEdgeStart:
        return values[rtl ? flexlayout::kRight : flexlayout::kLeft];
    case YGEdgeEnd:
        return values[rtl ? flexlayout::kLeft : flexlayout::kRight];
    default:
        // Edges that stand for several sides at once, such as YGEdgeAll, have no single result.
        return kNaN;
    }
}

} // namespace

// ---- Nodes and trees -------------------------------------------------------------------------------

uint64_t flexlayout::g_ShapeChanges = 1;

// The caller owns the new node and releases it with YGNodeFree; joining a tree does not pass that
// ownership on, as no parent here deletes its children.
YGNodeRef YGNodeNew() {
    return new YGNode();
}

// Frees this node alone. It is first taken out of its owner, which dirties the owner's chain, and
// its children become roots of their own that the caller still has to free.
void YGNodeFree(YGNodeRef node) {
    if (node == nullptr) return;
    if (node->owner != nullptr) YGNodeRemoveChild(node->owner, node);
    // Clears the back pointers before the delete, since a later change to a child would otherwise
    // walk up into freed memory.
    for (YGNode* child : node->children) child->owner = nullptr;
    if (!node->children.empty()) ++flexlayout::g_ShapeChanges;
    node->children.clear();
    delete node;
}

// The context is the caller's pointer, neither read nor freed here, and changing it does not dirty
// the node.
void YGNodeSetContext(YGNodeRef node, void* context) {
    if (node != nullptr) node->context = context;
}

void* YGNodeGetContext(YGNodeConstRef node) {
    return node != nullptr ? node->context : nullptr;
}

// Inserts before the child now at index; an index equal to the child count appends. A child that
// already has an owner is refused, so moving one means removing it first. A node with a measure
// function is refused too, because it has to stay a leaf.
bool YGNodeInsertChild(YGNodeRef node, YGNodeRef child, size_t index) {
    if (node == nullptr || child == nullptr || child->owner != nullptr || node->measureFunc != nullptr)
        return false;
    if (index > node->children.size()) return false;
    // Refuses a cycle, which would make every walk up the owners endless. As the child has no
    // owner at this point, it can match only the node itself or the root of its tree.
    for (const YGNode* n = node; n != nullptr; n = n->owner) {
        if (n == child) return false; // the child is the node or one of its ancestors
    }
    node->children.insert(node->children.begin() + static_cast<std::ptrdiff_t>(index), child);
    child->owner = node;
    ++flexlayout::g_ShapeChanges;
    // Runs after the owner is set, so a single walk from the child dirties the child, the node and
    // all owners above.
    NodeStyle_MarkDirty(child);
    return true;
}

// Detaches the child without deleting it; the remaining children keep their order. Returns false
// when child is not a direct child of node.
bool YGNodeRemoveChild(YGNodeRef node, YGNodeRef child) {
    if (node == nullptr || child == nullptr) return false;
    const auto at = std::find(node->children.begin(), node->children.end(), child);
    if (at == node->children.end()) return false;
    node->children.erase(at);
    child->owner = nullptr;
    ++flexlayout::g_ShapeChanges;
    // The link is already cut, so the child is invalidated by itself and the old owner's chain
    // separately on the next line.
    NodeStyle_Invalidate(child);
    NodeStyle_MarkDirty(node);
    return true;
}

// Detaches all children without deleting them. However many there are, the shape count moves once
// and the owners are walked once.
void YGNodeRemoveAllChildren(YGNodeRef node) {
    if (node == nullptr || node->children.empty()) return;
    for (YGNode* child : node->children) {
        child->owner = nullptr;
        NodeStyle_Invalidate(child);
    }
    node->children.clear();
    ++flexlayout::g_ShapeChanges;
    NodeStyle_MarkDirty(node);
}

// An index past the end gives null rather than a failure, so a loop may also run until null.
YGNodeRef YGNodeGetChild(YGNodeRef node, size_t index) {
    if (node == nullptr || index >= node->children.size()) return nullptr;
    return node->children[index];
}

size_t YGNodeGetChildCount(YGNodeConstRef node) {
    return node != nullptr ? node->children.size() : 0;
}

YGNodeRef YGNodeGetOwner(YGNodeRef node) {
    return node != nullptr ? node->owner : nullptr;
}

// Only a node without children may be given a measure function, the counterpart of the refusal in
// YGNodeInsertChild: between them a node has either children or a measure function, never both.
// Passing null removes the function and is accepted in any case.
bool YGNodeSetMeasureFunc(YGNodeRef node, YGMeasureFunc measureFunc) {
    if (node == nullptr) return false;
    if (measureFunc != nullptr && !node->children.empty()) return false;
    if (node->measureFunc != measureFunc) {
        node->measureFunc = measureFunc;
        NodeStyle_MarkDirty(node);
    }
    return true;
}

bool YGNodeHasMeasureFunc(YGNodeConstRef node) {
    return node != nullptr && node->measureFunc != nullptr;
}

// For changes the setters cannot notice, such as new content behind a measure function that itself
// stays the same.
void YGNodeMarkDirty(YGNodeRef node) {
    if (node != nullptr) NodeStyle_MarkDirty(node);
}

bool YGNodeIsDirty(YGNodeConstRef node) {
    return node != nullptr && node->dirty;
}

// ---- Style -------------------------------------------------------------------------------------------

bool YGNodeStyleSetDirection(YGNodeRef node, YGDirection direction) {
    // The null test has to come first, because the next argument takes a reference to a field
    // inside the node.
    return node != nullptr && NodeStyle_SetEnum(node, node->style.direction, direction, 0, 2);
}
// A null node gets a fixed answer here and in the getters below, so a caller that must tell the
// cases apart has to test the pointer itself.
YGDirection YGNodeStyleGetDirection(YGNodeConstRef node) {
    return node != nullptr ? node->style.direction : YGDirectionInherit;
}
bool YGNodeStyleSetFlexDirection(YGNodeRef node, YGFlexDirection flexDirection) {
    return node != nullptr && NodeStyle_SetEnum(node, node->style.flexDirection, flexDirection, 0, 3);
}
YGFlexDirection YGNodeStyleGetFlexDirection(YGNodeConstRef node) {
    return node != nullptr ? node->style.flexDirection : YGFlexDirectionColumn;
}
bool YGNodeStyleSetJustifyContent(YGNodeRef node, YGJustify justifyContent) {
    return node != nullptr && NodeStyle_SetEnum(node, node->style.justifyContent, justifyContent, 0, 5);
}
YGJustify YGNodeStyleGetJustifyContent(YGNodeConstRef node) {
    return node != nullptr ? node->style.justifyContent : YGJustifyFlexStart;
}
bool YGNodeStyleSetAlignContent(YGNodeRef node, YGAlign alignContent) {
    return node != nullptr && NodeStyle_SetEnum(node, node->style.alignContent, alignContent, 0, 8);
}
YGAlign YGNodeStyleGetAlignContent(YGNodeConstRef node) {
    return node != nullptr ? node->style.alignContent : YGAlignFlexStart;
}
bool YGNodeStyleSetAlignItems(YGNodeRef node, YGAlign alignItems) {
    return node != nullptr && NodeStyle_SetEnum(node, node->style.alignItems, alignItems, 0, 8);
}
YGAlign YGNodeStyleGetAlignItems(YGNodeConstRef node) {
    return node != nullptr ? node->style.alignItems : YGAlignStretch;
}
bool YGNodeStyleSetAlignSelf(YGNodeRef node, YGAlign alignSelf) {
    return node != nullptr && NodeStyle_SetEnum(node, node->style.alignSelf, alignSelf, 0, 8);
}
YGAlign YGNodeStyleGetAlignSelf(YGNodeConstRef node) {
    return node != nullptr ? node->style.alignSelf : YGAlignAuto;
}
bool YGNodeStyleSetDisplay(YGNodeRef node, YGDisplay display) {
    return node != nullptr && NodeStyle_SetEnum(node, node->style.display, display, 0, 1);
}
YGDisplay YGNodeStyleGetDisplay(YGNodeConstRef node) {
    return node != nullptr ? node->style.display : YGDisplayFlex;
}

bool YGNodeStyleSetFlex(YGNodeRef node, float flex) {
    return node != nullptr && NodeStyle_SetNumber(node, node->style.flex, flex);
}
// Undefined comes back as NaN here, unlike grow and shrink below, which report it as 0.
float YGNodeStyleGetFlex(YGNodeConstRef node) {
    return node != nullptr ? node->style.flex : kNaN;
}
bool YGNodeStyleSetFlexGrow(YGNodeRef node, float flexGrow) {
    return node != nullptr && NodeStyle_SetNumber(node, node->style.flexGrow, flexGrow);
}
// An unset grow reads as 0, so this getter cannot tell it from a grow that was set to 0.
float YGNodeStyleGetFlexGrow(YGNodeConstRef node) {
    return node != nullptr && !std::isnan(node->style.flexGrow) ? node->style.flexGrow : 0.0f;
}
bool YGNodeStyleSetFlexShrink(YGNodeRef node, float flexShrink) {
    return node != nullptr && NodeStyle_SetNumber(node, node->style.flexShrink, flexShrink);
}
float YGNodeStyleGetFlexShrink(YGNodeConstRef node) {
    return node != nullptr && !std::isnan(node->style.flexShrink) ? node->style.flexShrink : 0.0f;
}
// Points, percent and auto share the one flexBasis field, so the last of the three setters called
// wins.
bool YGNodeStyleSetFlexBasis(YGNodeRef node, float flexBasis) {
    return node != nullptr && NodeStyle_SetLength(node, node->style.flexBasis, flexBasis, YGUnitPoint);
}
bool YGNodeStyleSetFlexBasisPercent(YGNodeRef node, float flexBasis) {
    return node != nullptr &&
           NodeStyle_SetLength(node, node->style.flexBasis, flexBasis, YGUnitPercent);
}
bool YGNodeStyleSetFlexBasisAuto(YGNodeRef node) {
    return node != nullptr && NodeStyle_SetAutoLength(node, node->style.flexBasis);
}
YGValue YGNodeStyleGetFlexBasis(YGNodeConstRef node) {
    return node != nullptr ? node->style.flexBasis : flexlayout::kAutoValue;
}

// The sizes: width and height know auto, their minima and maxima only points and percent.
#define FLEXLAYOUT_SIZE_ACCESSORS(Name, field)                                                               \
    bool YGNodeStyleSet##Name(YGNodeRef node, float value) {                                                 \
        return node != nullptr && NodeStyle_SetLength(node, node->style.field, value, YGUnitPoint);          \
    }                                                                                                        \
    bool YGNodeStyleSet##Name##Percent(YGNodeRef node, float value) {                                        \
        return node != nullptr && NodeStyle_SetLength(node, node->style.field, value, YGUnitPercent);        \
    }                                                                                                        \
    YGValue YGNodeStyleGet##Name(YGNodeConstRef node) {                                                      \
        return node != nullptr ? node->style.field : flexlayout::Style{}.field;                              \
    }
// Each line defines a point setter, a percent setter and a getter over one style field. For a null
// node the getter answers with the field of a default-built Style, so that answer follows the
// defaults if they change.
FLEXLAYOUT_SIZE_ACCESSORS(Width, width)
FLEXLAYOUT_SIZE_ACCESSORS(Height, height)
FLEXLAYOUT_SIZE_ACCESSORS(MinWidth, minWidth)
FLEXLAYOUT_SIZE_ACCESSORS(MinHeight, minHeight)
FLEXLAYOUT_SIZE_ACCESSORS(MaxWidth, maxWidth)
FLEXLAYOUT_SIZE_ACCESSORS(MaxHeight, maxHeight)
#undef FLEXLAYOUT_SIZE_ACCESSORS

bool YGNodeStyleSetWidthAuto(YGNodeRef node) {
    return node != nullptr && NodeStyle_SetAutoLength(node, node->style.width);
}
bool YGNodeStyleSetHeightAuto(YGNodeRef node) {
    return node != nullptr && NodeStyle_SetAutoLength(node, node->style.height);
}

// Each edge has its own slot, stored as given and not spread to others: setting YGEdgeAll to 10
// leaves the YGEdgeLeft slot untouched.
bool YGNodeStyleSetMargin(YGNodeRef node, YGEdge edge, float margin) {
    return node != nullptr && NodeStyle_ValidEdge(edge) &&
           NodeStyle_SetLength(node, node->style.margin[edge], margin, YGUnitPoint);
}
bool YGNodeStyleSetMarginPercent(YGNodeRef node, YGEdge edge, float margin) {
    return node != nullptr && NodeStyle_ValidEdge(edge) &&
           NodeStyle_SetLength(node, node->style.margin[edge], margin, YGUnitPercent);
}
bool YGNodeStyleSetMarginAuto(YGNodeRef node, YGEdge edge) {
    return node != nullptr && NodeStyle_ValidEdge(edge) &&
           NodeStyle_SetAutoLength(node, node->style.margin[edge]);
}
// Returns the slot of exactly this edge. After only YGEdgeAll was set, asking for YGEdgeLeft does
// not give that margin; the resolved value comes from YGNodeLayoutGetMargin after a layout.
YGValue YGNodeStyleGetMargin(YGNodeConstRef node, YGEdge edge) {
    return node != nullptr && NodeStyle_ValidEdge(edge) ? node->style.margin[edge]
                                                        : flexlayout::kUndefinedValue;
}
bool YGNodeStyleSetPadding(YGNodeRef node, YGEdge edge, float padding) {
    return node != nullptr && NodeStyle_ValidEdge(edge) &&
           NodeStyle_SetLength(node, node->style.padding[edge], padding, YGUnitPoint);
}
bool YGNodeStyleSetPaddingPercent(YGNodeRef node, YGEdge edge, float padding) {
    return node != nullptr && NodeStyle_ValidEdge(edge) &&
           NodeStyle_SetLength(node, node->style.padding[edge], padding, YGUnitPercent);
}
YGValue YGNodeStyleGetPadding(YGNodeConstRef node, YGEdge edge) {
    return node != nullptr && NodeStyle_ValidEdge(edge) ? node->style.padding[edge]
                                                        : flexlayout::kUndefinedValue;
}
// Borders have only this point setter, which is why the getter can return a bare number without a
// unit.
bool YGNodeStyleSetBorder(YGNodeRef node, YGEdge edge, float border) {
    return node != nullptr && NodeStyle_ValidEdge(edge) &&
           NodeStyle_SetLength(node, node->style.border[edge], border, YGUnitPoint);
}
float YGNodeStyleGetBorder(YGNodeConstRef node, YGEdge edge) {
    return node != nullptr && NodeStyle_ValidEdge(edge) ? node->style.border[edge].value : kNaN;
}
// Gaps are plain numbers without a unit, one slot per gutter, and the getter returns a negative
// one just as it was set.
bool YGNodeStyleSetGap(YGNodeRef node, YGGutter gutter, float gapLength) {
    return node != nullptr && NodeStyle_ValidGutter(gutter) &&
           NodeStyle_SetNumber(node, node->style.gap[gutter], gapLength);
}
float YGNodeStyleGetGap(YGNodeConstRef node, YGGutter gutter) {
    return node != nullptr && NodeStyle_ValidGutter(gutter) ? node->style.gap[gutter] : kNaN;
}
bool YGNodeStyleSetAspectRatio(YGNodeRef node, float aspectRatio) {
    // A ratio of 0 or below has no size to give, so it is undefined like NaN.
    if (std::isfinite(aspectRatio) && aspectRatio <= 0.0f) aspectRatio = kNaN;
    return NodeStyle_SetNumber(node, node->style.aspectRatio, aspectRatio);
}
// A ratio set through the setter above reads back as a positive number or as NaN.
float YGNodeStyleGetAspectRatio(YGNodeConstRef node) {
    return node != nullptr ? node->style.aspectRatio : kNaN;
}
bool YGNodeStyleSetFlexWrap(YGNodeRef node, YGWrap flexWrap) {
    return node != nullptr && NodeStyle_SetEnum(node, node->style.flexWrap, flexWrap, 0, 2);
}
YGWrap YGNodeStyleGetFlexWrap(YGNodeConstRef node) {
    return node != nullptr ? node->style.flexWrap : YGWrapNoWrap;
}
bool YGNodeStyleSetPositionType(YGNodeRef node, YGPositionType positionType) {
    return node != nullptr && NodeStyle_SetEnum(node, node->style.positionType, positionType, 0, 2);
}
YGPositionType YGNodeStyleGetPositionType(YGNodeConstRef node) {
    return node != nullptr ? node->style.positionType : YGPositionTypeRelative;
}
// Offsets use the same per-edge slots as margins, in points or percent, with no setter for auto.
bool YGNodeStyleSetPosition(YGNodeRef node, YGEdge edge, float position) {
    return node != nullptr && NodeStyle_ValidEdge(edge) &&
           NodeStyle_SetLength(node, node->style.position[edge], position, YGUnitPoint);
}
bool YGNodeStyleSetPositionPercent(YGNodeRef node, YGEdge edge, float position) {
    return node != nullptr && NodeStyle_ValidEdge(edge) &&
           NodeStyle_SetLength(node, node->style.position[edge], position, YGUnitPercent);
}
YGValue YGNodeStyleGetPosition(YGNodeConstRef node, YGEdge edge) {
    if (node == nullptr || !NodeStyle_ValidEdge(edge)) return flexlayout::kUndefinedValue;
    return node->style.position[edge];
}

// ---- Layout results ------------------------------------------------------------------------------------

float YGNodeLayoutGetLeft(YGNodeConstRef node) {
    // The getters from here on read what the last layout stored and compute nothing. After a style
    // change they still return the old numbers; YGNodeIsDirty tells whether the node has changed
    // since.
    return node != nullptr ? node->layout.left : kNaN;
}
float YGNodeLayoutGetTop(YGNodeConstRef node) {
    return node != nullptr ? node->layout.top : kNaN;
}
float YGNodeLayoutGetRight(YGNodeConstRef node) {
    return node != nullptr ? node->layout.right : kNaN;
}
float YGNodeLayoutGetBottom(YGNodeConstRef node) {
    return node != nullptr ? node->layout.bottom : kNaN;
}
float YGNodeLayoutGetWidth(YGNodeConstRef node) {
    return node != nullptr ? node->layout.width : kNaN;
}
float YGNodeLayoutGetHeight(YGNodeConstRef node) {
    return node != nullptr ? node->layout.height : kNaN;
}
bool YGNodeLayoutGetHadOverflow(YGNodeConstRef node) {
    return node != nullptr && node->layout.hadOverflow;
}
// The direction the layout stored, which may differ from the style's own, for instance when that
// is inherit.
YGDirection YGNodeLayoutGetDirection(YGNodeConstRef node) {
    return node != nullptr ? node->layout.direction : YGDirectionInherit;
}
// Unlike the style getter, this takes Start and End by the node's resolved direction and gives NaN
// for edges that cover several sides; padding and border below work the same way.
float YGNodeLayoutGetMargin(YGNodeConstRef node, YGEdge edge) {
    return node != nullptr ? NodeLayout_EdgeOf(node, node->layout.margin, edge) : kNaN;
}
float YGNodeLayoutGetPadding(YGNodeConstRef node, YGEdge edge) {
    return node != nullptr ? NodeLayout_EdgeOf(node, node->layout.padding, edge) : kNaN;
}
float YGNodeLayoutGetBorder(YGNodeConstRef node, YGEdge edge) {
    return node != nullptr ? NodeLayout_EdgeOf(node, node->layout.border, edge) : kNaN;
}
