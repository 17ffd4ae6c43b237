// UI layers: screen-space user interfaces from the game data's "UILR" chunk, each a tree whose root is
// the UI layer itself and whose inner nodes are flex panels, every node with a flex panel node of the
// one node registry (uilayer/FlexPanel.h) and a list of elements (uilayer/UILayerElements.h).
//
// The loader (uilayer/UILayer_Load.h) builds the layers into g_UILayers, which owns them; they live
// until the game is freed (UILayer_FreeAll, before the node registry goes), so a relaunched game
// starts with none while a game restart keeps them. A panel belongs to its node: deleting the node
// destroys the panel with its elements. The room code and the room drawing reach the layers through
// the functions below. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "uilayer/UILayerContainer.h"
#include "uilayer/flexlayout/FlexLayout.h"

class CLayer;
struct RValue;

namespace mv::uilayer {

class UILayerBase {};

class UILayerChild : public UILayerBase {};

// What the room drawing asks of a layout root.
class UILayerRoot : public UILayerBase {
public:
    virtual ~UILayerRoot() = default;
    virtual void UpdateLayout(const tagQxRECT& rect, int32_t displayTarget) = 0;
};

// The 16 container words shared by UI layers and panels: align items, flex direction, flex wrap,
// align content, row gap, column gap, padding left/right/top/bottom (a {value, unit} pair each),
// justify content and layout direction.
struct ContainerFlexProperties {
    uint32_t words[16] = {};
};

// Applies the container words to a node in their stored order. Lengths of unit 0 (and any unit but
// point and percent) leave the property as it was.
void apply_flex_properties_to_node(const ContainerFlexProperties& properties, YGNodeRef node);
// Applies the 50-word panel properties record (its words 34-49 are the container words, applied
// first; then the panel's own properties in their stored order).
void apply_panel_properties_to_node(const uint32_t* record, YGNodeRef node);

class UILayer : public UILayerRoot, public UILayerContainer, public ContainerFlexProperties {
public:
    ~UILayer() override;
    bool is_root() const override { return true; }

    float GetX() const { return m_x; }
    void SetX(float x) { m_x = x; }
    float GetY() const { return m_y; }
    void SetY(float y) { m_y = y; }
    // Lays the layer out in the rectangle (the GUI area for display target 4, the first view's size
    // for 2); the rectangle and target are kept as the last layout.
    void UpdateLayout(const tagQxRECT& rect, int32_t displayTarget) override;
    // The root of its flex-panel tree.
    YGNodeRef GetRootNode() const { return m_node; }

    char* m_pName = nullptr;   // owned; "" when the chunk names none
    int32_t m_displayMode = 0; // 1 the GUI pass, 2 every view; other values are kept as loaded
    bool m_visible = false;
    int32_t m_roomLayerId = -1; // the room layer it is drawn through, -1 before it is made
    float m_x = 0.0f;
    float m_y = 0.0f;
    tagQxRECT m_layoutRect = {0.0f, 0.0f, 0.0f, 0.0f};
    int32_t m_layoutTarget = 0;
};

// A panel of a UI layer tree. Made by the loader (linked under its parent's node) or for a node that
// already exists (a description's "layerElements", or a plain node inserted into a UI layer's tree).
class UILayerFlexPanel : public UILayerChild, public UILayerContainer {
public:
    // Takes the given node as its own; neither makes a node nor links one into a tree.
    UILayerFlexPanel(YGNodeRef node, bool clipContent);
    // The same, with an element made from each struct of the descriptions array (an item that is
    // not a struct, or one whose reading fails, raises its error and makes no element).
    UILayerFlexPanel(YGNodeRef node, const RValue* descriptions, bool clipContent);
    // Appends an element for each struct of the descriptions array, as the constructor above does.
    void AddDescribedElements(const RValue* descriptions);
    bool is_root() const override { return false; }
};

// The UI layers in chunk order, owned.
extern std::vector<UILayer*> g_UILayers;

} // namespace mv::uilayer

// The room code and the builtins use the UI layer by its plain name.
using mv::uilayer::UILayer;

// The UI layers made from the chunk, in chunk order.
int32_t UILayer_Count();
// The first UI layer whose name equals name exactly (case-sensitive); null when none or for null.
UILayer* UILayer_FindByName(const char* name);
// The UI layer drawn through that room layer; null when none owns it.
UILayer* UILayer_FindByRoomLayer(const CLayer* layer);
// Makes the room layers of the UI layers in the current room, once per process: a later call (a
// later room start, a restart) does nothing.
void UILayer_CreateRoomLayers();
// Whether UILayer_CreateRoomLayers has run.
bool UILayer_RoomLayersMade();
// Lays out every UI layer whose room layer is visible and drawn in that pass (2: each view, with the
// view's size; 4: the GUI pass, with the GUI area) for the rectangle.
void UILayer_LayoutAll(const tagQxRECT& rect, int32_t pass);
// Destroys every UI layer with its tree (panels and elements) and forgets the chunk: the end of a
// game pass, before the node registry is freed.
void UILayer_FreeAll();
