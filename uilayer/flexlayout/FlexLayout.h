// The flexbox layout engine of the UI layers and the flexpanel builtins: a tree of nodes, each with a
// layout style (CSS flexbox properties), laid out into rectangles by YGNodeCalculateLayout, with the
// results the editor's layout engine gives (UIs are designed there), its departures from CSS
// included: insets of a relative node are read from the inline start (left in left-to-right layout)
// and applied from the owner's flex-start edge, so they mirror in reversed owners; items of a
// wrapping owner aligned to the start take their inset, not their margin; margins and borders summed
// over an axis are read as in left-to-right layout; align-items values that spread lines place an
// item at the end. It is a
// library of its own: it includes nothing of the runtime, allocates through the replaced operator
// new, and its whole interface is this header. The names, the enumeration numbers and the defaults
// below are a contract that the flexpanel builtins, the node descriptions and the UI layers are
// written against; do not renumber them.
//
// Defaults of a new node: column direction, justify flex-start, align-items stretch, align-content
// flex-start, align-self auto, grow 0, shrink 0, basis auto, width and height auto, display flex,
// direction inherit. `flex` > 0 lays a node out as grow = flex with a basis of 0 points; a negative
// `flex` means shrink = -flex; an explicit grow, shrink or basis wins over what `flex` implies.
//
// Lengths: percentages resolve against the owner's inner size on their own axis, and percentage
// margins and paddings against the owner's inner width (the width given to YGNodeCalculateLayout for
// the root). NaN or infinite values given to setters mean undefined. Negative values are kept (a
// getter gives them back) and laid out as the editor's engine lays them out: a negative width or
// height as auto, a negative padding, border or gap as 0, a negative min as none; a negative max or
// basis leaves no room for content; margins and insets may be negative.
//
// Edges: a physical edge takes its own value, else Horizontal or Vertical, else All; Start and End
// stand for Left and Right in left-to-right layout (Start wins over Left), for Right and Left in
// right-to-left layout.
//
// Results are rounded to whole pixels: a position to the nearest whole number (.5 up), a size to the
// rounded absolute far edge minus the rounded absolute near edge, so that siblings tile without gaps;
// a measured leaf's position is rounded down and a fractional size of it up. Results are always
// finite (0 where the layout found none).
//
// Position types: relative (the default) lays a node out in the flow and then moves it by its insets
// (the start inset wins over the end one, top over bottom) without moving its siblings; static
// ignores the insets and passes its absolute children on to the nearest owner that is not static
// (the root always takes them); absolute takes the node out of the flow and places it in that
// owner's padding box by its insets (percentages of that box), falling back to its parent's justify
// and align on an axis with none.
//
// A relayout recomputes only what changed: a node that is not dirty and is asked for the same size
// as last time keeps its results, its measure function is not called again, and its subtree is not
// rounded again while its place stays.
//
// Failures: a setter given an enumeration value, edge, gutter or unit outside its range changes
// nothing and returns false; so does a tree operation that is refused. A null node is refused by
// every function (setters and tree operations return false, getters return the default or NaN).
//
// Main thread only; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>

enum YGAlign : int32_t {
    YGAlignAuto = 0,
    YGAlignFlexStart = 1,
    YGAlignCenter = 2,
    YGAlignFlexEnd = 3,
    YGAlignStretch = 4,
    YGAlignBaseline = 5,
    YGAlignSpaceBetween = 6,
    YGAlignSpaceAround = 7,
    YGAlignSpaceEvenly = 8,
};

enum YGJustify : int32_t {
    YGJustifyFlexStart = 0,
    YGJustifyCenter = 1,
    YGJustifyFlexEnd = 2,
    YGJustifySpaceBetween = 3,
    YGJustifySpaceAround = 4,
    YGJustifySpaceEvenly = 5,
};

enum YGFlexDirection : int32_t {
    YGFlexDirectionColumn = 0,
    YGFlexDirectionColumnReverse = 1,
    YGFlexDirectionRow = 2,
    YGFlexDirectionRowReverse = 3,
};

enum YGWrap : int32_t {
    YGWrapNoWrap = 0,
    YGWrapWrap = 1,
    YGWrapWrapReverse = 2,
};

enum YGDisplay : int32_t {
    YGDisplayFlex = 0,
    YGDisplayNone = 1,
};

enum YGDirection : int32_t {
    YGDirectionInherit = 0,
    YGDirectionLTR = 1,
    YGDirectionRTL = 2,
};

enum YGPositionType : int32_t {
    YGPositionTypeStatic = 0,
    YGPositionTypeRelative = 1,
    YGPositionTypeAbsolute = 2,
};

enum YGEdge : int32_t {
    YGEdgeLeft = 0,
    YGEdgeTop = 1,
    YGEdgeRight = 2,
    YGEdgeBottom = 3,
    YGEdgeStart = 4,
    YGEdgeEnd = 5,
    YGEdgeHorizontal = 6,
    YGEdgeVertical = 7,
    YGEdgeAll = 8,
};

// Column is the gap between columns (the main axis of a row), Row the gap between rows.
enum YGGutter : int32_t {
    YGGutterColumn = 0,
    YGGutterRow = 1,
    YGGutterAll = 2,
};

enum YGUnit : int32_t {
    YGUnitUndefined = 0,
    YGUnitPoint = 1,
    YGUnitPercent = 2,
    YGUnitAuto = 3,
};

// How a measure function's size on one axis is bounded: not at all (the size given is NaN), exactly
// the size given, or at most the size given.
enum YGMeasureMode : int32_t {
    YGMeasureModeUndefined = 0,
    YGMeasureModeExactly = 1,
    YGMeasureModeAtMost = 2,
};

// A style length. Undefined lengths read {NaN, YGUnitUndefined}, auto lengths {NaN, YGUnitAuto}.
struct YGValue {
    float value;
    YGUnit unit;
};

struct YGSize {
    float width;
    float height;
};

typedef struct YGNode* YGNodeRef;
typedef const struct YGNode* YGNodeConstRef;

// Measures a leaf's content (its size inside padding and border) for the given bounds. A result
// that is negative or not finite counts as 0.
typedef YGSize (*YGMeasureFunc)(YGNodeConstRef node, float width, YGMeasureMode widthMode, float height,
                                YGMeasureMode heightMode);

// ---- Nodes and trees -----------------------------------------------------------------------------
// A new node with the default style, no owner, no children, no context and no measure function.
YGNodeRef YGNodeNew();
// Detaches the node from its owner (which is left dirty, to be laid out again), leaves its children
// ownerless roots that lay out on their own (they are not freed) and frees it. A null node does
// nothing.
void YGNodeFree(YGNodeRef node);

void YGNodeSetContext(YGNodeRef node, void* context);
void* YGNodeGetContext(YGNodeConstRef node);

// Inserts child at index (0 to the child count; the count appends). Refused (false, nothing changed):
// a null node, a child that has an owner, a child that is the node or one of its ancestors, a node
// with a measure function or an index past the count. A tree may be of any depth.
bool YGNodeInsertChild(YGNodeRef node, YGNodeRef child, size_t index);
// Removes child from node's children and makes it ownerless; false when it is not a child of node.
bool YGNodeRemoveChild(YGNodeRef node, YGNodeRef child);
// Makes every child ownerless and empties the list.
void YGNodeRemoveAllChildren(YGNodeRef node);
// The child at index, null past the end.
YGNodeRef YGNodeGetChild(YGNodeRef node, size_t index);
size_t YGNodeGetChildCount(YGNodeConstRef node);
// The node whose child this is, null for a root.
YGNodeRef YGNodeGetOwner(YGNodeRef node);

// Gives a leaf a measure function (null removes it). Refused (false) for a node with children.
bool YGNodeSetMeasureFunc(YGNodeRef node, YGMeasureFunc measureFunc);
bool YGNodeHasMeasureFunc(YGNodeConstRef node);
// Marks the node and its owners as needing layout; style and tree changes do this themselves. A
// measured leaf is measured again by the next layout.
void YGNodeMarkDirty(YGNodeRef node);
// Whether the node changed since it was last laid out (a new node is dirty).
bool YGNodeIsDirty(YGNodeConstRef node);

// Lays out the tree under node (whose owner is ignored) in an area of ownerWidth x ownerHeight; NaN
// leaves an axis unconstrained. ownerDirection is what a root whose direction is inherit takes
// (inherit itself means left to right). A tree of any depth lays out: one deeper than a thousand
// levels on a thread of its own with a stack big enough for it, while the caller waits.
void YGNodeCalculateLayout(YGNodeRef node, float ownerWidth, float ownerHeight, YGDirection ownerDirection);

// ---- Style ---------------------------------------------------------------------------------------
bool YGNodeStyleSetDirection(YGNodeRef node, YGDirection direction);
YGDirection YGNodeStyleGetDirection(YGNodeConstRef node);
bool YGNodeStyleSetFlexDirection(YGNodeRef node, YGFlexDirection flexDirection);
YGFlexDirection YGNodeStyleGetFlexDirection(YGNodeConstRef node);
bool YGNodeStyleSetJustifyContent(YGNodeRef node, YGJustify justifyContent);
YGJustify YGNodeStyleGetJustifyContent(YGNodeConstRef node);
bool YGNodeStyleSetAlignContent(YGNodeRef node, YGAlign alignContent);
YGAlign YGNodeStyleGetAlignContent(YGNodeConstRef node);
// Items and self take every YGAlign; the values that only distribute lines place an item at the end
// (an absolute item at the start).
bool YGNodeStyleSetAlignItems(YGNodeRef node, YGAlign alignItems);
YGAlign YGNodeStyleGetAlignItems(YGNodeConstRef node);
bool YGNodeStyleSetAlignSelf(YGNodeRef node, YGAlign alignSelf);
YGAlign YGNodeStyleGetAlignSelf(YGNodeConstRef node);
bool YGNodeStyleSetDisplay(YGNodeRef node, YGDisplay display);
YGDisplay YGNodeStyleGetDisplay(YGNodeConstRef node);

// Flex, grow and shrink: NaN or infinite makes them undefined again. The getters of grow and shrink
// give the stored value or 0; the flex getter gives NaN while undefined.
bool YGNodeStyleSetFlex(YGNodeRef node, float flex);
float YGNodeStyleGetFlex(YGNodeConstRef node);
bool YGNodeStyleSetFlexGrow(YGNodeRef node, float flexGrow);
float YGNodeStyleGetFlexGrow(YGNodeConstRef node);
bool YGNodeStyleSetFlexShrink(YGNodeRef node, float flexShrink);
float YGNodeStyleGetFlexShrink(YGNodeConstRef node);
bool YGNodeStyleSetFlexBasis(YGNodeRef node, float flexBasis);
bool YGNodeStyleSetFlexBasisPercent(YGNodeRef node, float flexBasis);
bool YGNodeStyleSetFlexBasisAuto(YGNodeRef node);
YGValue YGNodeStyleGetFlexBasis(YGNodeConstRef node);

bool YGNodeStyleSetWidth(YGNodeRef node, float width);
bool YGNodeStyleSetWidthPercent(YGNodeRef node, float width);
bool YGNodeStyleSetWidthAuto(YGNodeRef node);
YGValue YGNodeStyleGetWidth(YGNodeConstRef node);
bool YGNodeStyleSetHeight(YGNodeRef node, float height);
bool YGNodeStyleSetHeightPercent(YGNodeRef node, float height);
bool YGNodeStyleSetHeightAuto(YGNodeRef node);
YGValue YGNodeStyleGetHeight(YGNodeConstRef node);
bool YGNodeStyleSetMinWidth(YGNodeRef node, float minWidth);
bool YGNodeStyleSetMinWidthPercent(YGNodeRef node, float minWidth);
YGValue YGNodeStyleGetMinWidth(YGNodeConstRef node);
bool YGNodeStyleSetMinHeight(YGNodeRef node, float minHeight);
bool YGNodeStyleSetMinHeightPercent(YGNodeRef node, float minHeight);
YGValue YGNodeStyleGetMinHeight(YGNodeConstRef node);
bool YGNodeStyleSetMaxWidth(YGNodeRef node, float maxWidth);
bool YGNodeStyleSetMaxWidthPercent(YGNodeRef node, float maxWidth);
YGValue YGNodeStyleGetMaxWidth(YGNodeConstRef node);
bool YGNodeStyleSetMaxHeight(YGNodeRef node, float maxHeight);
bool YGNodeStyleSetMaxHeightPercent(YGNodeRef node, float maxHeight);
YGValue YGNodeStyleGetMaxHeight(YGNodeConstRef node);

bool YGNodeStyleSetMargin(YGNodeRef node, YGEdge edge, float margin);
bool YGNodeStyleSetMarginPercent(YGNodeRef node, YGEdge edge, float margin);
bool YGNodeStyleSetMarginAuto(YGNodeRef node, YGEdge edge);
YGValue YGNodeStyleGetMargin(YGNodeConstRef node, YGEdge edge);
bool YGNodeStyleSetPadding(YGNodeRef node, YGEdge edge, float padding);
bool YGNodeStyleSetPaddingPercent(YGNodeRef node, YGEdge edge, float padding);
YGValue YGNodeStyleGetPadding(YGNodeConstRef node, YGEdge edge);
// Borders are points; the getter gives NaN for an edge never set (and for an edge out of range).
bool YGNodeStyleSetBorder(YGNodeRef node, YGEdge edge, float border);
float YGNodeStyleGetBorder(YGNodeConstRef node, YGEdge edge);
// Gaps are points; the getter gives NaN for a gutter never set (and for a gutter out of range).
bool YGNodeStyleSetGap(YGNodeRef node, YGGutter gutter, float gapLength);
float YGNodeStyleGetGap(YGNodeConstRef node, YGGutter gutter);
// Width over height: one definite size gives the other, under min and max. 0, a negative, NaN or an
// infinite ratio means undefined (the getter gives NaN).
bool YGNodeStyleSetAspectRatio(YGNodeRef node, float aspectRatio);
float YGNodeStyleGetAspectRatio(YGNodeConstRef node);
// No wrap keeps every item on one line; wrap breaks lines where the next item would not fit, and
// wrap-reverse stacks the lines from the cross end. Align content spreads the lines.
bool YGNodeStyleSetFlexWrap(YGNodeRef node, YGWrap flexWrap);
YGWrap YGNodeStyleGetFlexWrap(YGNodeConstRef node);
bool YGNodeStyleSetPositionType(YGNodeRef node, YGPositionType positionType);
YGPositionType YGNodeStyleGetPositionType(YGNodeConstRef node);
// Insets per edge (Start and End map like margins); NaN or infinite makes an edge undefined again.
bool YGNodeStyleSetPosition(YGNodeRef node, YGEdge edge, float position);
bool YGNodeStyleSetPositionPercent(YGNodeRef node, YGEdge edge, float position);
YGValue YGNodeStyleGetPosition(YGNodeConstRef node, YGEdge edge);

// ---- Layout results (of the last YGNodeCalculateLayout over the node's tree) ----------------------
// Left and top are relative to the owner's border box; right and bottom are the distances from the
// node's right and bottom edges to the owner's (for the root: its right and bottom margins). All
// read NaN before the first layout; a node with display none lays out as 0 x 0 at 0, 0.
float YGNodeLayoutGetLeft(YGNodeConstRef node);
float YGNodeLayoutGetTop(YGNodeConstRef node);
float YGNodeLayoutGetRight(YGNodeConstRef node);
float YGNodeLayoutGetBottom(YGNodeConstRef node);
float YGNodeLayoutGetWidth(YGNodeConstRef node);
float YGNodeLayoutGetHeight(YGNodeConstRef node);
// The resolved direction (left to right or right to left); inherit before the first layout.
YGDirection YGNodeLayoutGetDirection(YGNodeConstRef node);
// Resolved margins, paddings and borders of Left, Top, Right, Bottom, Start or End; NaN for the
// shorthand edges (Horizontal, Vertical, All) and for an edge out of range.
float YGNodeLayoutGetMargin(YGNodeConstRef node, YGEdge edge);
float YGNodeLayoutGetPadding(YGNodeConstRef node, YGEdge edge);
float YGNodeLayoutGetBorder(YGNodeConstRef node, YGEdge edge);
// Whether the in-flow children of a line needed more main-axis room than the node's inner size.
bool YGNodeLayoutGetHadOverflow(YGNodeConstRef node);
