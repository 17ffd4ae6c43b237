// The part of a UI-layer object that a flex panel node carries as its element: the UI layer itself
// for a layer's root node, a flex panel for a panel's node. The node owns its element and destroys it
// through this base when the node is deleted (a UI layer's root node is never deleted by scripts).
//
// A container owns its elements (UILayerElement, uilayer/UILayerElements.h) and destroys them with
// itself. Child panels are not in the element list: they are reached through the node's children,
// whose context records carry them. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "uilayer/flexlayout/FlexLayout.h"

class CLayer;
struct RValue;

// A layout rectangle: right and bottom inclusive.
struct tagQxRECT {
    float left;
    float top;
    float right;
    float bottom;
};

namespace mv::uilayer {

class UILayerElement;

class UILayerContainer {
public:
    virtual ~UILayerContainer();
    // True for a UI layer (the root of its tree), false for a panel inside one.
    virtual bool is_root() const = 0;

    // Makes the room objects of the subtree's elements on the room layer: child panels' first, in
    // child order, then the own elements in list order (with runEvents instances run their Pre-Create
    // and Create events).
    void create_elements(CLayer* layer, bool runEvents);
    // Each leaf of the subtree gets the measure function that sizes it by its elements; a node with
    // panel children has none (the engine refuses children under a measured node).
    void layout_prepare();
    // Places the subtree after a layout: rect is the parent's rectangle (right and bottom inclusive),
    // clip the clip rectangle handed down and clipped whether any container above clips.
    void position(const tagQxRECT& rect, const tagQxRECT& clip, bool clipped);
    // The highest placement order among the own elements; 0 when there are none.
    int32_t MaxElementOrder() const;
    // Adds delta to the placement order of every own element.
    void ShiftElementOrders(int32_t delta);
    // A new array of the own elements' descriptions, in list order (empty when there are none).
    void ElementsToArray(RValue* out) const;

    std::vector<UILayerElement*> m_elements; // owned, in load order
    YGNodeRef m_node = nullptr;              // registered flex panel node; not owned here
    bool m_clipContent = false;

protected:
    UILayerContainer() = default;
    UILayerContainer(const UILayerContainer&) = delete;
    UILayerContainer& operator=(const UILayerContainer&) = delete;
};

// The measure function of a leaf: the largest width and height its elements ask for, bounded by the
// modes the engine gives.
YGSize UILayerContainer_Measure(YGNodeConstRef node, float width, YGMeasureMode widthMode, float height,
                                YGMeasureMode heightMode);

} // namespace mv::uilayer
