// How the stored layout words of UI layers and panels reach their flex panel nodes.
#include <cstring>

#include "uilayer/UILayer.h"

namespace mv::uilayer {
namespace {

// The stored words carry the bits of a float, so they are copied byte for byte; a cast would
// convert the integer instead. 0x3F800000 comes back as 1.0, not as 1065353216.
float WordFloat(uint32_t word) {
    float value;
    std::memcpy(&value, &word, sizeof value);
    return value;
}

// A length {value, unit} through the setter of its unit; units without a setter leave the property.
struct LengthSetters {
    bool (*point)(YGNodeRef, float);
    bool (*percent)(YGNodeRef, float);
    bool (*automatic)(YGNodeRef);
};
// Reads pair[0] as the float value and pair[1] as a YGUnit. {0x42480000, 2} on a width ends as
// YGNodeStyleSetWidthPercent(node, 50).
void ApplyLength(YGNodeRef node, const uint32_t* pair, const LengthSetters& setters) {
    const float value = WordFloat(pair[0]);
    switch (int32_t(pair[1])) {
    case YGUnitPoint:
        setters.point(node, value);
        break;
    case YGUnitPercent:
        setters.percent(node, value);
        break;
    case YGUnitAuto:
        // Properties without an auto form (padding, insets, min and max sizes) pass null here, and
        // unit 3 then leaves them as they were.
        if (setters.automatic != nullptr) setters.automatic(node);
        break;
    default:
        break;
    }
}

// The same for a property of one edge.
struct EdgeSetters {
    bool (*point)(YGNodeRef, YGEdge, float);
    bool (*percent)(YGNodeRef, YGEdge, float);
    bool (*automatic)(YGNodeRef, YGEdge);
};
void ApplyEdgeLength(YGNodeRef node, YGEdge edge, const uint32_t* pair, const EdgeSetters& setters) {
    const float value = WordFloat(pair[0]);
    switch (int32_t(pair[1])) {
    case YGUnitPoint:
        setters.point(node, edge, value);
        break;
    case YGUnitPercent:
        setters.percent(node, edge, value);
        break;
    case YGUnitAuto:
        if (setters.automatic != nullptr) setters.automatic(node, edge);
        break;
    default:
        break;
    }
}

// The records store edges as left, right, top, bottom, while YGEdge counts left, top, right,
// bottom; casting the loop index would swap right and top.
constexpr YGEdge kEdges[4] = {YGEdgeLeft, YGEdgeRight, YGEdgeTop, YGEdgeBottom};

} // namespace

// Words 0 to 5 are single values, 6 to 13 four {value, unit} pairs, 14 and 15 single again. The
// enum casts are unchecked here: a setter refuses a number out of its range, its result is ignored
// and the remaining words still apply.
void apply_flex_properties_to_node(const ContainerFlexProperties& properties, YGNodeRef node) {
    const uint32_t* w = properties.words;
    YGNodeStyleSetAlignItems(node, YGAlign(w[0]));
    YGNodeStyleSetFlexDirection(node, YGFlexDirection(w[1]));
    YGNodeStyleSetFlexWrap(node, YGWrap(w[2]));
    YGNodeStyleSetAlignContent(node, YGAlign(w[3]));
    YGNodeStyleSetGap(node, YGGutterRow, WordFloat(w[4]));
    YGNodeStyleSetGap(node, YGGutterColumn, WordFloat(w[5]));
    const EdgeSetters padding{YGNodeStyleSetPadding, YGNodeStyleSetPaddingPercent, nullptr};
    // Edge i has its pair at w[6 + 2 * i]: the top edge, i = 2, reads w[10] and w[11].
    for (int i = 0; i < 4; ++i) ApplyEdgeLength(node, kEdges[i], w + 6 + 2 * i, padding);
    YGNodeStyleSetJustifyContent(node, YGJustify(w[14]));
    YGNodeStyleSetDirection(node, YGDirection(w[15]));
}

// The record must hold at least 34 words; r[0] and r[21] are not read here.
void apply_panel_properties_to_node(const uint32_t* r, YGNodeRef node) {
    ApplyLength(node, r + 1, {YGNodeStyleSetWidth, YGNodeStyleSetWidthPercent, YGNodeStyleSetWidthAuto});
    ApplyLength(node, r + 3, {YGNodeStyleSetHeight, YGNodeStyleSetHeightPercent, YGNodeStyleSetHeightAuto});
    ApplyLength(node, r + 5, {YGNodeStyleSetMinWidth, YGNodeStyleSetMinWidthPercent, nullptr});
    ApplyLength(node, r + 7, {YGNodeStyleSetMinHeight, YGNodeStyleSetMinHeightPercent, nullptr});
    ApplyLength(node, r + 9, {YGNodeStyleSetMaxWidth, YGNodeStyleSetMaxWidthPercent, nullptr});
    ApplyLength(node, r + 11, {YGNodeStyleSetMaxHeight, YGNodeStyleSetMaxHeightPercent, nullptr});
    const EdgeSetters position{YGNodeStyleSetPosition, YGNodeStyleSetPositionPercent, nullptr};
    for (int i = 0; i < 4; ++i) ApplyEdgeLength(node, kEdges[i], r + 13 + 2 * i, position);
    YGNodeStyleSetPositionType(node, YGPositionType(r[22]));
    YGNodeStyleSetAlignSelf(node, YGAlign(r[23]));
    const EdgeSetters margin{YGNodeStyleSetMargin, YGNodeStyleSetMarginPercent, YGNodeStyleSetMarginAuto};
    for (int i = 0; i < 4; ++i) ApplyEdgeLength(node, kEdges[i], r + 24 + 2 * i, margin);
    YGNodeStyleSetFlexGrow(node, WordFloat(r[32]));
    YGNodeStyleSetFlexShrink(node, WordFloat(r[33]));
}

} // namespace mv::uilayer
