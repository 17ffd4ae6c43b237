// UI layers as the room code and the room drawing use them: the room layers they are drawn through,
// made at the first room start, and their layout before each view and the GUI pass are drawn.
//
// The loader keeps only the chunk's root list and makes no UI layer yet, so there are no UI layers:
// no room layer is made for one and nothing is laid out. Main thread only.
#pragma once

#include <cstdint>

// A layout rectangle.
struct tagQxRECT {
    float left;
    float top;
    float right;
    float bottom;
};

// The UI layers made from the chunk, in chunk order.
int32_t UILayer_Count();
// Makes the room layers of the UI layers in the current room, once per process: a later call (a
// later room start, a restart) does nothing.
void UILayer_CreateRoomLayers();
// Whether UILayer_CreateRoomLayers has run.
bool UILayer_RoomLayersMade();
// Lays out every UI layer whose room layer is visible and drawn in that pass (2: each view, with the
// view's size; 4: the GUI pass, with the GUI area) for the rectangle.
void UILayer_LayoutAll(const tagQxRECT& rect, int32_t pass);
