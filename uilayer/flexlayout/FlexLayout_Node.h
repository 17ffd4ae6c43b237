// The node record behind YGNodeRef, shared by the node and style functions and the layout pass. Not
// part of the interface: callers use FlexLayout.h only.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "uilayer/flexlayout/FlexLayout.h"

namespace flexlayout {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

constexpr int kEdgeCount = 9;
constexpr int kGutterCount = 3;

// Physical edges as the layout resolves them, numbered like YGEdgeLeft..YGEdgeBottom.
constexpr int kLeft = 0;
constexpr int kTop = 1;
constexpr int kRight = 2;
constexpr int kBottom = 3;

constexpr YGValue kUndefinedValue{kNaN, YGUnitUndefined};
constexpr YGValue kAutoValue{kNaN, YGUnitAuto};

struct Style {
    YGDirection direction = YGDirectionInherit;
    YGFlexDirection flexDirection = YGFlexDirectionColumn;
    YGJustify justifyContent = YGJustifyFlexStart;
    YGAlign alignContent = YGAlignFlexStart;
    YGAlign alignItems = YGAlignStretch;
    YGAlign alignSelf = YGAlignAuto;
    YGDisplay display = YGDisplayFlex;
    YGWrap flexWrap = YGWrapNoWrap;
    YGPositionType positionType = YGPositionTypeRelative;
    float aspectRatio = kNaN;
    YGValue position[kEdgeCount] = {kUndefinedValue, kUndefinedValue, kUndefinedValue,
                                    kUndefinedValue, kUndefinedValue, kUndefinedValue,
                                    kUndefinedValue, kUndefinedValue, kUndefinedValue};
    float flex = kNaN;
    float flexGrow = kNaN;
    float flexShrink = kNaN;
    YGValue flexBasis = kAutoValue;
    YGValue margin[kEdgeCount] = {kUndefinedValue, kUndefinedValue, kUndefinedValue,
                                  kUndefinedValue, kUndefinedValue, kUndefinedValue,
                                  kUndefinedValue, kUndefinedValue, kUndefinedValue};
    YGValue padding[kEdgeCount] = {kUndefinedValue, kUndefinedValue, kUndefinedValue,
                                   kUndefinedValue, kUndefinedValue, kUndefinedValue,
                                   kUndefinedValue, kUndefinedValue, kUndefinedValue};
    YGValue border[kEdgeCount] = {kUndefinedValue, kUndefinedValue, kUndefinedValue,
                                  kUndefinedValue, kUndefinedValue, kUndefinedValue,
                                  kUndefinedValue, kUndefinedValue, kUndefinedValue};
    float gap[kGutterCount] = {kNaN, kNaN, kNaN};
    YGValue width = kAutoValue;
    YGValue height = kAutoValue;
    YGValue minWidth = kUndefinedValue;
    YGValue minHeight = kUndefinedValue;
    YGValue maxWidth = kUndefinedValue;
    YGValue maxHeight = kUndefinedValue;
};

// What the last layout gave the node (rounded) and the resolved boxes it used.
struct Layout {
    float left = kNaN;
    float top = kNaN;
    float right = kNaN;
    float bottom = kNaN;
    float width = kNaN;
    float height = kNaN;
    YGDirection direction = YGDirectionInherit;
    float margin[4] = {kNaN, kNaN, kNaN, kNaN};
    float padding[4] = {kNaN, kNaN, kNaN, kNaN};
    float border[4] = {kNaN, kNaN, kNaN, kNaN};
    bool hadOverflow = false;
};

// One remembered measurement of a node within one layout call: the bounds it was asked for and the
// border-box size it gave.
struct MeasureMemo {
    uint64_t pass = 0;
    float width = 0.0f;
    float height = 0.0f;
    float ownerWidth = 0.0f;
    float ownerHeight = 0.0f;
    YGMeasureMode widthMode = YGMeasureModeUndefined;
    YGMeasureMode heightMode = YGMeasureModeUndefined;
    YGDirection direction = YGDirectionInherit;
    float resultWidth = 0.0f;
    float resultHeight = 0.0f;
};
constexpr int kMeasureMemoCount = 8;

// Turns the reuse of results across layout calls on (the default) or off; with it off every call
// recomputes the whole tree, which is what the cache is checked and measured against. Measurements
// are still shared within one call either way.
void SetLayoutCacheEnabled(bool enabled);
bool LayoutCacheEnabled();

} // namespace flexlayout

struct YGNode {
    flexlayout::Style style;
    flexlayout::Layout layout;
    void* context = nullptr;
    YGMeasureFunc measureFunc = nullptr;
    YGNode* owner = nullptr;
    std::vector<YGNode*> children;
    bool dirty = true;
    // Dirty only because a measured leaf at or below it was marked (its content may have changed):
    // what earlier layouts remembered is kept until the next layout checks the leaf's measurements
    // again, and the layout reuses all of it when they come back the same.
    bool contentDirty = false;

    // Work of the layout in progress (unrounded, relative to the owner's border box).
    float computedLeft = 0.0f;
    float computedTop = 0.0f;
    float computedWidth = 0.0f;
    float computedHeight = 0.0f;
    flexlayout::MeasureMemo memo[flexlayout::kMeasureMemoCount];
    int32_t nextMemo = 0;
    // The bounds of the last full layout of the node, which its subtree's results still hold.
    flexlayout::MeasureMemo performed;
    bool hasPerformed = false;
    // Whether the layout in progress placed or sized the node, and the absolute unrounded place its
    // rounded results were made for (NaN before the first rounding).
    bool freshLayout = true;
    double roundedLeft = std::numeric_limits<double>::quiet_NaN();
    double roundedTop = std::numeric_limits<double>::quiet_NaN();
};

namespace flexlayout {

// What earlier layouts remembered of the node no longer holds.
inline void ForgetMeasurements(YGNode* node) {
    node->hasPerformed = false;
    node->contentDirty = false;
    for (MeasureMemo& memo : node->memo) memo.pass = 0;
}

} // namespace flexlayout
