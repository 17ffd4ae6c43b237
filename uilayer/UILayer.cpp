#include "uilayer/UILayer.h"

#include <cstring>

#include "Files/Room/Room_Layers.h"
#include "Files/Code/Code_String.h"
#include "uilayer/FlexPanel.h"
#include "uilayer/UILayerElements.h"
#include "uilayer/UILayer_Load.h"

namespace mv::uilayer {

std::vector<UILayer*> g_UILayers;

UILayerContainer::~UILayerContainer() {
    for (UILayerElement* element : m_elements) delete element;
}

UILayer::~UILayer() {
    QxFree(m_pName);
}

void UILayer::UpdateLayout(const tagQxRECT& rect, int32_t displayTarget) {
    m_layoutRect = rect;
    m_layoutTarget = displayTarget;
}

UILayerFlexPanel::UILayerFlexPanel(YGNodeRef node, bool clipContent) {
    m_node = node;
    m_clipContent = clipContent;
}

} // namespace mv::uilayer

using mv::uilayer::g_UILayers;

namespace {
bool s_roomLayersMade = false;
} // namespace

int32_t UILayer_Count() {
    return int32_t(g_UILayers.size());
}

UILayer* UILayer_FindByName(const char* name) {
    if (name == nullptr) return nullptr;
    for (UILayer* layer : g_UILayers)
        if (layer->m_pName != nullptr && std::strcmp(layer->m_pName, name) == 0) return layer;
    return nullptr;
}

UILayer* UILayer_FindByRoomLayer(const CLayer* layer) {
    if (layer == nullptr) return nullptr;
    for (UILayer* ui : g_UILayers)
        if (ui->m_roomLayerId >= 0 && ui->m_roomLayerId == layer->m_id) return ui;
    return nullptr;
}

void UILayer_CreateRoomLayers() {
    if (s_roomLayersMade) return;
    // The room layers of the UI layers are made by the room-layer code once it arrives; until then the
    // layers stay without one and are neither laid out nor drawn.
    s_roomLayersMade = true;
}

bool UILayer_RoomLayersMade() {
    return s_roomLayersMade;
}

void UILayer_LayoutAll(const tagQxRECT& /*rect*/, int32_t /*pass*/) {
    // Only layers with a room layer are laid out, and none has one yet (UILayer_CreateRoomLayers).
}

void UILayer_FreeAll() {
    for (UILayer* layer : g_UILayers) {
        // The layer owns itself through g_UILayers: its root node must not destroy it again.
        YGNodeRef root = layer->m_node;
        if (FlexPanelNodeContext* context = FlexPanel_GetContext(root)) context->element = nullptr;
        FlexPanel_DeleteNode(root, true);
        layer->m_node = nullptr;
        delete layer;
    }
    g_UILayers.clear();
    g_UILayers.shrink_to_fit();
    UILayer_ForgetChunk();
}
