// The flexpanel style builtins: one getter and one setter per layout-style property, taking the
// layout engine's enumeration numbers, edges, gutters and units as numbers.
//
// A setter resolves its node, then reads its other arguments in the order of its signature (the
// value of a length only when its unit uses it) and makes one engine call. Enumeration numbers,
// edges and gutters outside the engine's range raise "<builtin> :: argument <n> out of range (<v>)"
// and change nothing; an unlisted unit is no error (auto for width and height, nothing otherwise).
#include <cmath>

#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Value/Error.h"
#include "Files/Value/JS_Object.h"
#include "Files/Value/QxObjectBase.h"
#include "Files/Value/RValue.h"
#include "uilayer/FlexPanel.h"
#include "uilayer/FlexPanel_Builtins.h"

namespace {

// Upper bounds for RangedArgument, each the last enumerator of its engine enumeration. The check
// from 0 to last works because these enumerations number their values from 0 without gaps; if the
// engine gains a value at the end, the bound here must follow, or scripts cannot pass it.
constexpr int32_t kLastAlign = YGAlignSpaceEvenly;
constexpr int32_t kLastJustify = YGJustifySpaceEvenly;
constexpr int32_t kLastFlexDirection = YGFlexDirectionRowReverse;
constexpr int32_t kLastWrap = YGWrapWrapReverse;
constexpr int32_t kLastDisplay = YGDisplayNone;
constexpr int32_t kLastDirection = YGDirectionRTL;
constexpr int32_t kLastPositionType = YGPositionTypeAbsolute;
// Edges cover the four sides, start and end, and the horizontal, vertical and all shorthands, so a
// script can address a shorthand as well as a single side.
constexpr int32_t kLastEdge = YGEdgeAll;
constexpr int32_t kLastGutter = YGGutterAll;

// Reads argument i as a number from 0 to last; out of range raises and gives -1.
int32_t RangedArgument(const RValue* args, int32_t i, int32_t last) {
    // The value is returned only when it lies within the range, so -1 cannot be mistaken for a
    // valid one and callers need only test for a negative result. They must make that test before
    // casting to the enumeration.
    const int32_t value = QxGetInt32(args, i);
    if (value >= 0 && value <= last) return value;
    // The message counts arguments from 1, so a bad args[1] is reported as argument 2. The name
    // comes from the builtin now running, because one template routine serves many builtins.
    QxError("%s :: argument %d out of range (%d)", Function_GetName(g_CurrentBuiltin), i + 1, value);
    return -1;
}

// {"value", "unit"}: the value NaN when undefined or auto.
void LengthStruct(RValue& result, YGValue length) {
    RValue_NewObject(&result);
    QxStruct_Init(&result);
    // Only points and percent carry a meaningful number. A width of 25% gives value 25 and unit
    // YGUnitPercent, while auto and undefined both give NaN and are told apart by the unit alone.
    const bool valued = length.unit == YGUnitPoint || length.unit == YGUnitPercent;
    result.pObj->AddReal("value", valued ? double(length.value) : double(NAN), PROPERTY_DEFAULT);
    result.pObj->AddInt("unit", int32_t(length.unit), PROPERTY_DEFAULT);
}

// ---- Getters ---------------------------------------------------------------------------------------

template <typename E, E (*Get)(YGNodeConstRef)>
void F_GetEnum(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    // The engine getter is a template argument, so each property gets a routine of its own with
    // the plain signature the table needs, and no lookup at run time. The enumeration comes back
    // as its number, the same one the matching setter accepts.
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node != nullptr) RValue_SetReal(&result, double(Get(node)));
}

// Serves the properties that are a bare number without a unit. An unset flex or aspect ratio is
// NaN in the engine and reaches the script as such.
template <float (*Get)(YGNodeConstRef)>
void F_GetNumber(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node != nullptr) RValue_SetReal(&result, double(Get(node)));
}

// Serves the lengths that have no edge: the basis, the sizes and their limits. The script gets a
// fresh struct at each call, so changing it does not change the node.
template <YGValue (*Get)(YGNodeConstRef)>
void F_GetLength(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node != nullptr) LengthStruct(result, Get(node));
}

// The value is the one stored for exactly that edge. A margin set through YGEdgeAll is read back
// with YGEdgeAll, and asking for YGEdgeLeft does not resolve the shorthand.
template <YGValue (*Get)(YGNodeConstRef, YGEdge)>
void F_GetEdgeLength(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node == nullptr) return;
    // A refused edge leaves result untouched, as does an invalid node.
    const int32_t edge = RangedArgument(args, 1, kLastEdge);
    if (edge >= 0) LengthStruct(result, Get(node, YGEdge(edge)));
}

// A border has no unit in the engine, so this returns a plain number where margin, padding and
// position return a struct.
void F_GetBorder(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node == nullptr) return;
    const int32_t edge = RangedArgument(args, 1, kLastEdge);
    if (edge >= 0) RValue_SetReal(&result, double(YGNodeStyleGetBorder(node, YGEdge(edge))));
}

// The gap is also a plain number, and its second argument is checked against the gutters and not
// the edges.
void F_GetGap(RValue& result, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node == nullptr) return;
    const int32_t gutter = RangedArgument(args, 1, kLastGutter);
    if (gutter >= 0) RValue_SetReal(&result, double(YGNodeStyleGetGap(node, YGGutter(gutter))));
}

// ---- Setters ---------------------------------------------------------------------------------------

template <typename E, bool (*Set)(YGNodeRef, E), int32_t Last>
void F_SetEnum(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    // The bound is a template argument beside the engine setter, so the table states both in one
    // place and the pair must agree. For display the bound is YGDisplayNone, which is 1: passing 1
    // hides the node, while 2 raises the range error and Set is not called.
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node == nullptr) return;
    const int32_t value = RangedArgument(args, 1, Last);
    if (value >= 0) Set(node, E(value));
}

// The bool the engine setter returns is dropped, so a script is not told whether anything changed.
// A changed style marks the node dirty without running a layout; new positions appear after the
// next calculation.
template <bool (*Set)(YGNodeRef, float)>
void F_SetNumber(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node != nullptr) Set(node, QxGetFloat(args, 1));
}

// The "other unit" action of the size limits, which have no auto.
bool LeaveUnchanged(YGNodeRef) {
    // Matches the signature of the engine's auto setters, so F_SetSize can call its third action
    // without a special case. F_SetSize ignores the returned value.
    return false;
}

// Width, height and their limits: the value (a real narrowed to a float), then the unit: 2 percent,
// 1 points, anything else auto where the property has it, else nothing.
template <bool (*Set)(YGNodeRef, float), bool (*SetPercent)(YGNodeRef, float), bool (*SetOther)(YGNodeRef)>
void F_SetSize(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node == nullptr) return;
    // The value is read before the unit is known, so the argument is converted even when the unit
    // turns out to be auto. F_SetFlexBasis and F_SetPosition read theirs only when the unit needs
    // it.
    const float value = float(QxGetReal(args, 1));
    const int32_t unit = QxGetInt32(args, 2);
    // With value 50, unit YGUnitPercent sets 50% and YGUnitPoint sets 50 points. Any other number,
    // YGUnitUndefined included, goes to SetOther: width and height become auto, and the limits
    // keep what they had.
    if (unit == YGUnitPercent)
        SetPercent(node, value);
    else if (unit == YGUnitPoint)
        Set(node, value);
    else
        SetOther(node);
}

// The unit first; the value only for points and percent.
void F_SetFlexBasis(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node == nullptr) return;
    // Reading the unit first lets a script pass anything as the value when it asks for auto.
    const int32_t unit = QxGetInt32(args, 2);
    // Auto must be named by its own unit here, unlike in F_SetSize. YGUnitUndefined or an unlisted
    // number matches no branch and leaves the basis as it is.
    if (unit == YGUnitPoint)
        YGNodeStyleSetFlexBasis(node, QxGetFloat(args, 1));
    else if (unit == YGUnitPercent)
        YGNodeStyleSetFlexBasisPercent(node, QxGetFloat(args, 1));
    else if (unit == YGUnitAuto)
        YGNodeStyleSetFlexBasisAuto(node);
}

// (node, edge, value, unit): the edge, the unit, then the value only for points and percent.
void F_SetPosition(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node == nullptr) return;
    // The edge is checked before the unit and value are read, so a bad edge raises its error
    // without those arguments being converted.
    const int32_t edge = RangedArgument(args, 1, kLastEdge);
    if (edge < 0) return;
    const int32_t unit = QxGetInt32(args, 3);
    // There is no branch for auto or undefined, so with those units the position stays as it was.
    // For example, edge YGEdgeLeft, value 10 and unit YGUnitPoint place the node 10 points from
    // the left.
    if (unit == YGUnitPercent)
        YGNodeStyleSetPositionPercent(node, YGEdge(edge), QxGetFloat(args, 2));
    else if (unit == YGUnitPoint)
        YGNodeStyleSetPosition(node, YGEdge(edge), QxGetFloat(args, 2));
}

// Serves margin, padding and border, whose builtins take no unit: the number is always in points.
// Percent margins and paddings can still be read back through F_GetEdgeLength, which reports the
// unit.
template <bool (*Set)(YGNodeRef, YGEdge, float)>
void F_SetEdge(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node == nullptr) return;
    const int32_t edge = RangedArgument(args, 1, kLastEdge);
    if (edge < 0) return;
    // Set stores the value for this edge only. A shorthand such as YGEdgeAll is kept beside the
    // single sides and applies where no more specific edge is set.
    Set(node, YGEdge(edge), QxGetFloat(args, 2));
}

void F_SetGap(RValue&, CInstance*, CInstance*, int32_t, RValue* args) {
    YGNodeRef node = FlexPanel_NodeFromArg(args, 0);
    if (node == nullptr) return;
    // The gutters are column, row and all, numbered 0 to 2, so 3 raises the range error and the
    // gap is left alone.
    const int32_t gutter = RangedArgument(args, 1, kLastGutter);
    if (gutter < 0) return;
    YGNodeStyleSetGap(node, YGGutter(gutter), QxGetFloat(args, 2));
}

// Getters come first, then setters, and the order is the one in which FlexPanel_Functions_Register
// adds them. Each count must cover the arguments its routine reads, since the routines do not test
// argc: 4 for F_SetPosition, which reads args[3], 3 where an edge, a gutter or a unit joins the
// value, 2 for a bare value. The template arguments tie a name to its engine call, so a copied row
// needs both changed. The size limits pass LeaveUnchanged where width and height pass the engine's
// auto setters.
constexpr BuiltinRoutineRow kStyleRows[kFlexPanelStyleBuiltinCount] = {
    {{"flexpanel_node_style_get_align_content", 1}, F_GetEnum<YGAlign, YGNodeStyleGetAlignContent>},
    {{"flexpanel_node_style_get_align_items", 1}, F_GetEnum<YGAlign, YGNodeStyleGetAlignItems>},
    {{"flexpanel_node_style_get_align_self", 1}, F_GetEnum<YGAlign, YGNodeStyleGetAlignSelf>},
    {{"flexpanel_node_style_get_aspect_ratio", 1}, F_GetNumber<YGNodeStyleGetAspectRatio>},
    {{"flexpanel_node_style_get_display", 1}, F_GetEnum<YGDisplay, YGNodeStyleGetDisplay>},
    {{"flexpanel_node_style_get_flex", 1}, F_GetNumber<YGNodeStyleGetFlex>},
    {{"flexpanel_node_style_get_flex_grow", 1}, F_GetNumber<YGNodeStyleGetFlexGrow>},
    {{"flexpanel_node_style_get_flex_shrink", 1}, F_GetNumber<YGNodeStyleGetFlexShrink>},
    {{"flexpanel_node_style_get_flex_basis", 1}, F_GetLength<YGNodeStyleGetFlexBasis>},
    {{"flexpanel_node_style_get_flex_direction", 1}, F_GetEnum<YGFlexDirection, YGNodeStyleGetFlexDirection>},
    {{"flexpanel_node_style_get_flex_wrap", 1}, F_GetEnum<YGWrap, YGNodeStyleGetFlexWrap>},
    {{"flexpanel_node_style_get_gap", 2}, F_GetGap},
    {{"flexpanel_node_style_get_position", 2}, F_GetEdgeLength<YGNodeStyleGetPosition>},
    {{"flexpanel_node_style_get_justify_content", 1}, F_GetEnum<YGJustify, YGNodeStyleGetJustifyContent>},
    {{"flexpanel_node_style_get_direction", 1}, F_GetEnum<YGDirection, YGNodeStyleGetDirection>},
    {{"flexpanel_node_style_get_margin", 2}, F_GetEdgeLength<YGNodeStyleGetMargin>},
    {{"flexpanel_node_style_get_padding", 2}, F_GetEdgeLength<YGNodeStyleGetPadding>},
    {{"flexpanel_node_style_get_border", 2}, F_GetBorder},
    {{"flexpanel_node_style_get_position_type", 1}, F_GetEnum<YGPositionType, YGNodeStyleGetPositionType>},
    {{"flexpanel_node_style_get_min_width", 1}, F_GetLength<YGNodeStyleGetMinWidth>},
    {{"flexpanel_node_style_get_max_width", 1}, F_GetLength<YGNodeStyleGetMaxWidth>},
    {{"flexpanel_node_style_get_min_height", 1}, F_GetLength<YGNodeStyleGetMinHeight>},
    {{"flexpanel_node_style_get_max_height", 1}, F_GetLength<YGNodeStyleGetMaxHeight>},
    {{"flexpanel_node_style_get_width", 1}, F_GetLength<YGNodeStyleGetWidth>},
    {{"flexpanel_node_style_get_height", 1}, F_GetLength<YGNodeStyleGetHeight>},
    {{"flexpanel_node_style_set_align_content", 2},
     F_SetEnum<YGAlign, YGNodeStyleSetAlignContent, kLastAlign>},
    {{"flexpanel_node_style_set_align_items", 2}, F_SetEnum<YGAlign, YGNodeStyleSetAlignItems, kLastAlign>},
    {{"flexpanel_node_style_set_align_self", 2}, F_SetEnum<YGAlign, YGNodeStyleSetAlignSelf, kLastAlign>},
    {{"flexpanel_node_style_set_aspect_ratio", 2}, F_SetNumber<YGNodeStyleSetAspectRatio>},
    {{"flexpanel_node_style_set_display", 2}, F_SetEnum<YGDisplay, YGNodeStyleSetDisplay, kLastDisplay>},
    {{"flexpanel_node_style_set_flex", 2}, F_SetNumber<YGNodeStyleSetFlex>},
    {{"flexpanel_node_style_set_flex_grow", 2}, F_SetNumber<YGNodeStyleSetFlexGrow>},
    {{"flexpanel_node_style_set_flex_shrink", 2}, F_SetNumber<YGNodeStyleSetFlexShrink>},
    {{"flexpanel_node_style_set_flex_basis", 3}, F_SetFlexBasis},
    {{"flexpanel_node_style_set_flex_direction", 2},
     F_SetEnum<YGFlexDirection, YGNodeStyleSetFlexDirection, kLastFlexDirection>},
    {{"flexpanel_node_style_set_flex_wrap", 2}, F_SetEnum<YGWrap, YGNodeStyleSetFlexWrap, kLastWrap>},
    {{"flexpanel_node_style_set_gap", 3}, F_SetGap},
    {{"flexpanel_node_style_set_position", 4}, F_SetPosition},
    {{"flexpanel_node_style_set_justify_content", 2},
     F_SetEnum<YGJustify, YGNodeStyleSetJustifyContent, kLastJustify>},
    {{"flexpanel_node_style_set_direction", 2},
     F_SetEnum<YGDirection, YGNodeStyleSetDirection, kLastDirection>},
    {{"flexpanel_node_style_set_margin", 3}, F_SetEdge<YGNodeStyleSetMargin>},
    {{"flexpanel_node_style_set_padding", 3}, F_SetEdge<YGNodeStyleSetPadding>},
    {{"flexpanel_node_style_set_border", 3}, F_SetEdge<YGNodeStyleSetBorder>},
    {{"flexpanel_node_style_set_position_type", 2},
     F_SetEnum<YGPositionType, YGNodeStyleSetPositionType, kLastPositionType>},
    {{"flexpanel_node_style_set_min_width", 3},
     F_SetSize<YGNodeStyleSetMinWidth, YGNodeStyleSetMinWidthPercent, LeaveUnchanged>},
    {{"flexpanel_node_style_set_max_width", 3},
     F_SetSize<YGNodeStyleSetMaxWidth, YGNodeStyleSetMaxWidthPercent, LeaveUnchanged>},
    {{"flexpanel_node_style_set_min_height", 3},
     F_SetSize<YGNodeStyleSetMinHeight, YGNodeStyleSetMinHeightPercent, LeaveUnchanged>},
    {{"flexpanel_node_style_set_max_height", 3},
     F_SetSize<YGNodeStyleSetMaxHeight, YGNodeStyleSetMaxHeightPercent, LeaveUnchanged>},
    {{"flexpanel_node_style_set_width", 3},
     F_SetSize<YGNodeStyleSetWidth, YGNodeStyleSetWidthPercent, YGNodeStyleSetWidthAuto>},
    {{"flexpanel_node_style_set_height", 3},
     F_SetSize<YGNodeStyleSetHeight, YGNodeStyleSetHeightPercent, YGNodeStyleSetHeightAuto>},
};

} // namespace

// Refers to the static table above without copying it, so the rows stay valid after the call.
std::span<const BuiltinRoutineRow> FlexPanel_StyleBuiltinRows() {
    return kStyleRows;
}
