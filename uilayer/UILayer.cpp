#include "uilayer/UILayer.h"

#include <cstring>
#include <vector>

#include "Files/Room/Room_Layers.h"

namespace {
bool s_roomLayersMade = false;
// The UI layers in chunk order. The chunk's roots are kept (UILayer_RootCount) but not yet made into
// layers, so nothing adds to it yet.
std::vector<UILayer*> s_layers;
} // namespace

void UILayer::UpdateLayout(const tagQxRECT& rect, int32_t displayTarget) {
    m_layoutRect = rect;
    m_layoutTarget = displayTarget;
}

int32_t UILayer_Count() {
    return int32_t(s_layers.size());
}

UILayer* UILayer_FindByName(const char* name) {
    if (name == nullptr) return nullptr;
    for (UILayer* layer : s_layers)
        if (layer->m_pName != nullptr && std::strcmp(layer->m_pName, name) == 0) return layer;
    return nullptr;
}

UILayer* UILayer_FindByRoomLayer(const CLayer* layer) {
    if (layer == nullptr) return nullptr;
    for (UILayer* ui : s_layers)
        if (ui->m_roomLayerId == layer->m_id) return ui;
    return nullptr;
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
