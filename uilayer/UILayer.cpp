#include "uilayer/UILayer.h"

namespace {
bool s_roomLayersMade = false;
}

int32_t UILayer_Count() {
    // The chunk's roots are kept (UILayer_RootCount) but not yet made into layers.
    return 0;
}

void UILayer_CreateRoomLayers() {
    if (s_roomLayersMade) return;
    // Each UI layer would make its room layer here, at depths 1, 2, ... in chunk order; there are none.
    s_roomLayersMade = true;
}

bool UILayer_RoomLayersMade() {
    return s_roomLayersMade;
}

void UILayer_LayoutAll(const tagQxRECT& /*rect*/, int32_t /*pass*/) {
    // Every UI layer is laid out in turn; with no UI layers there is nothing to lay out.
}
