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

// One remembered result of laying out or measuring a node: the bounds it was asked for and the
// border-box size it gave.
struct CacheEntry {
    float availableWidth = -1.0f;
    float availableHeight = -1.0f;
    YGMeasureMode widthMode = YGMeasureModeUndefined;
    YGMeasureMode heightMode = YGMeasureModeUndefined;
    float computedWidth = -1.0f;
    float computedHeight = -1.0f;
    // The layout call that made or last used the entry.
    uint32_t generation = 0;
};
constexpr int kCachedMeasurementCount = 8;

// Turns the reuse of results across layout calls on (the default) or off; with it off every call
// recomputes the whole tree, which is what the cache is checked and measured against. Measurements
// are still shared within one call either way.
void SetLayoutCacheEnabled(bool enabled);
bool LayoutCacheEnabled();

// Counts the changes of any tree's shape (children inserted or removed), so that a layout can tell
// whether the depth it found for a tree the last time still holds.
extern uint64_t g_ShapeChanges;

} // namespace flexlayout

struct YGNode {
    flexlayout::Style style;
    flexlayout::Layout layout;
    void* context = nullptr;
    YGMeasureFunc measureFunc = nullptr;
    YGNode* owner = nullptr;
    std::vector<YGNode*> children;
    bool dirty = true;

    // Work of the layout in progress: unrounded positions per physical edge (left, top, right,
    // bottom) relative to the owner's border box, the border-box size measured last and the one of
    // the last full layout.
    float position[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float measured[2] = {flexlayout::kNaN, flexlayout::kNaN};
    float dimension[2] = {flexlayout::kNaN, flexlayout::kNaN};
    // Width and height as the layout reads them: a max equal to the min stands for the size.
    YGValue resolvedDimension[2] = {flexlayout::kAutoValue, flexlayout::kAutoValue};
    float computedFlexBasis = flexlayout::kNaN;
    uint32_t computedFlexBasisGeneration = 0;
    uint32_t lineIndex = 0;
    uint32_t generation = 0;
    YGDirection lastOwnerDirection = YGDirectionInherit;
    flexlayout::CacheEntry cachedLayout;
    flexlayout::CacheEntry cachedMeasurements[flexlayout::kCachedMeasurementCount];
    int32_t nextCachedMeasurement = 0;
    // Whether the layout in progress placed or sized the node, and the absolute unrounded place its
    // rounded results were made for (NaN before the first rounding): a subtree not laid out again,
    // at the same place, keeps its rounded results.
    bool newLayout = true;
    double roundedLeft = std::numeric_limits<double>::quiet_NaN();
    double roundedTop = std::numeric_limits<double>::quiet_NaN();
    // The levels of the tree under the node as a layout started at it found them, and the count of
    // shape changes then (0: never found).
    size_t treeHeight = 0;
    uint64_t treeHeightShape = 0;
};
