// UI layers as the room code and the room drawing use them: the room layers they are drawn through,
// made at the first room start, and their layout before each view and the GUI pass are drawn.
//
// The loader keeps only the chunk's root list and makes no UI layer yet, so there are no UI layers:
// no room layer is made for one, nothing is laid out, and every lookup answers none. Main thread only.
#pragma once

#include <cstdint>

#include "uilayer/flexlayout/FlexLayout.h"

// A layout rectangle.
struct tagQxRECT {
    float left;
    float top;
    float right;
    float bottom;
};

class CLayer;

// One UI layer: its name, the room layer it is drawn through, its offsets, its flex-panel tree and
// the area it was last laid out in.
class UILayer {
public:
    float GetX() const { return m_x; }
    void SetX(float x) { m_x = x; }
    float GetY() const { return m_y; }
    void SetY(float y) { m_y = y; }
    // Lays the layer out in the rectangle (the GUI area for display target 4, the first view's size
    // for 2); the rectangle and target are kept as the last layout.
    void UpdateLayout(const tagQxRECT& rect, int32_t displayTarget);
    // The root of its flex-panel tree; null when it has none.
    YGNodeRef GetRootNode() const { return m_pRoot; }

    const char* m_pName = nullptr; // owned by the UI layer table
    int32_t m_roomLayerId = -1;    // the room layer it is drawn through, -1 before it is made
    float m_x = 0.0f;
    float m_y = 0.0f;
    YGNodeRef m_pRoot = nullptr; // registered flex panel node (uilayer/FlexPanel.h)
    tagQxRECT m_layoutRect = {0.0f, 0.0f, 0.0f, 0.0f};
    int32_t m_layoutTarget = 0;
};

// The UI layers made from the chunk, in chunk order.
int32_t UILayer_Count();
// The first UI layer with exactly that name; null when none (always, while no UI layer is made).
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
