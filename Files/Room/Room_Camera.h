// The views of the running room each frame: their cameras' update with the view-to-window mapping the
// mouse goes through, and the window size a room asks for. Main thread only.
#pragma once

// Per frame, before the views are drawn. Nothing without a current room; with views disabled only the
// mappings of views 0..7 are cleared. Otherwise each visible view's camera is updated with
// view_current holding the view's index, the mappings of the visible views are recorded, and the view
// scale becomes the application surface's size over the extent of the visible ports (1 on an axis
// whose extent is 0 or less).
void Room_UpdateViews();
// At room start: the window takes the size the room asks for (the largest port corner of the visible
// views, each at least 8, with views enabled; else the room's size), clamped to the display.
void Room_UpdateWindowSize();
