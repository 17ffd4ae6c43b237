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

class CInstance;
class CLayer;
class CRoom;
class QxObjectBase;
struct RValue;

// What UI layers reach above them: the events of an instance element that a script attached to a UI
// layer's tree. Installed at start-up; a null entry runs nothing.
struct UILayerCalls {
    // The event (Pre-Create 14 or Create 0, subtype 0) of the instance's object on the instance as
    // self and other, forced through a pending room change as instance creation is.
    void (*performEvent)(CInstance* instance, int32_t type);
    // Copies the struct's variables into the instance, as instance creation with a struct does.
    void (*copyCreateStruct)(CInstance* instance, QxObjectBase* variables);
};
extern UILayerCalls g_UILayerCalls;

namespace mv::uilayer {

class UILayerBase {};

class UILayerChild : public UILayerBase {};

// What the room start and the room drawing ask of a layout root.
class UILayerRoot : public UILayerBase {
public:
    virtual ~UILayerRoot() = default;
    virtual void CreateRoomLayer(int32_t depth) = 0;
    virtual void UpdateLayout(const tagQxRECT& rect, int32_t pass) = 0;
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
    // Makes its room layer in the current room at the depth (pass mask from the display mode, its
    // name and visibility) and every element of the tree on it, without running events.
    void CreateRoomLayer(int32_t depth) override;
    // Lays the tree out for the rectangle and places every element: nothing without a room layer,
    // while that is hidden, or when its pass mask is not pass (2 each view, 4 the GUI pass).
    void UpdateLayout(const tagQxRECT& rect, int32_t pass) override;
    // The root of its flex-panel tree.
    YGNodeRef GetRootNode() const { return m_node; }
    // Its room layer in the current room; null when it has none or a script destroyed it (the layer
    // then forgets it until the next room start).
    CLayer* RoomLayer();
    // Takes its room layer out of the room: its instances leave without events, as the instances of
    // a room that is not kept do, its other elements go back to their pools, and every element
    // forgets the ids it held.
    void ReleaseRoomLayer(CRoom* room);
    // Forgets the room layer and every id its elements held, touching no room.
    void ForgetRoomLayer();

    char* m_pName = nullptr;   // owned; "" when the chunk names none
    int32_t m_displayMode = 0; // 1 the GUI pass, 2 every view; other values are kept as loaded
    bool m_visible = false;
    int32_t m_roomLayerId = -1; // the room layer it is drawn through, -1 while it has none
    float m_x = 0.0f;
    float m_y = 0.0f;
};

// The pass mask of a display mode: 4 (the GUI pass) for 1, 2 (each view) for 2, and 1, like an
// ordinary room layer, for any other mode, which no layout pass lays out.
int32_t UILayer_PassMask(int32_t displayMode);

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
// Room start: makes the room layers of the UI layers in the current room (depths 1, 2, 3 ... in chunk
// order), with their elements and no events, and lays out those of display mode 1 in the GUI area and
// those of mode 2 at the first view size. Once per room start: a second call in the same room does
// nothing.
void UILayer_CreateRoomLayers();
// Room end: every UI layer's room layer leaves the room (UILayer::ReleaseRoomLayer), so a room kept
// for later holds no copy and the next room start makes them again.
void UILayer_ReleaseRoomLayers(CRoom* room);
// Whether the current room holds the UI layers' room layers.
bool UILayer_RoomLayersMade();
// Lays out every UI layer whose room layer is visible and drawn in that pass (2: each view, with the
// view's size; 4: the GUI pass, with the GUI area) for the rectangle.
void UILayer_LayoutAll(const tagQxRECT& rect, int32_t pass);
// The rectangle (0, 0, w, h) that display-mode-2 layers are laid out in outside the view drawing: the
// first visible view's camera view size, else its surface's size, else its port size; the room's size
// with views off or none visible. Zero without a room.
tagQxRECT UILayer_GetFirstViewSize();
// Lays the UI layer out for its display mode outside the frame's passes: mode 1 in the GUI area with
// pass 4, mode 2 at the first view size with pass 2, any other mode not at all.
void UILayer_LayoutForMode(UILayer* layer);
// The UI layer whose tree holds the node: the first node up the owners whose element is a UI layer;
// null when a node without an element comes first or none is one.
UILayer* UILayer_FindByNode(YGNodeConstRef node);
// Destroys every UI layer with its tree (panels and elements) and forgets the chunk: the end of a
// game pass, before the node registry is freed.
void UILayer_FreeAll();
