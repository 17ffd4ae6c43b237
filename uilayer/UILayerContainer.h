// The part of a UI-layer object that a flex panel node carries as its element: the UI layer itself
// for a layer's root node, a flex panel for a panel's node. The node owns its element and destroys it
// through this base when the node is deleted.
#pragma once

namespace mv::uilayer {

class UILayerContainer {
public:
    virtual ~UILayerContainer() = default;
    // True for a UI layer (the root of its tree), false for a panel inside one.
    virtual bool is_root() const = 0;

protected:
    UILayerContainer() = default;
    UILayerContainer(const UILayerContainer&) = default;
    UILayerContainer& operator=(const UILayerContainer&) = default;
};

} // namespace mv::uilayer
