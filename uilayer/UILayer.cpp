#include "uilayer/UILayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Files/Value/Code_String.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Surface.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Platform/PlatformWindow.h"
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

namespace {

// Every container of the subtree under node, the node's own first.
template <typename Visit> void ForEachContainer(YGNodeRef node, Visit&& visit) {
    if (UILayerContainer* container = FlexPanel_GetElement(node)) visit(*container);
    const size_t count = YGNodeGetChildCount(node);
    for (size_t i = 0; i < count; ++i) ForEachContainer(YGNodeGetChild(node, i), visit);
}

// A size the layout can take: a negative, infinite or NaN extent (a view or GUI area of no size)
// lays out to zero, so no element is placed from a NaN.
float LayoutExtent(float extent) {
    return std::isfinite(extent) && extent > 0.0f ? extent : 0.0f;
}

} // namespace

void UILayer::ForgetRoomLayer() {
    m_roomLayerId = -1;
    ForEachContainer(m_node, [](UILayerContainer& c) {
        for (UILayerElement* element : c.m_elements) element->ForgetRoomObjects();
    });
}

CLayer* UILayer::RoomLayer() {
    if (m_roomLayerId < 0) return nullptr;
    CLayer* layer = CurrentRoom != nullptr ? Layer_FindByID(CurrentRoom, m_roomLayerId) : nullptr;
    // Destroyed by a script: the ids of its elements name nothing any more either.
    if (layer == nullptr) ForgetRoomLayer();
    return layer;
}

void UILayer::CreateRoomLayer(int32_t depth) {
    if (CurrentRoom == nullptr) return;
    CLayer* layer = Layer_Create(CurrentRoom, depth, m_pName, UILayer_PassMask(m_displayMode));
    if (layer == nullptr) return;
    layer->m_visible = m_visible;
    m_roomLayerId = layer->m_id;
    create_elements(layer, false);
}

void UILayer::UpdateLayout(const tagQxRECT& rect, int32_t pass) {
    // Only the view and GUI passes lay UI layers out; a layer drawn like a room layer keeps its places.
    if (pass != LayerKind_UIView && pass != LayerKind_UIGui) return;
    const CLayer* layer = RoomLayer();
    if (layer == nullptr || !layer->m_visible || layer->m_kind != pass) return;
    layout_prepare();
    const float width = LayoutExtent(rect.right - rect.left);
    const float height = LayoutExtent(rect.bottom - rect.top);
    YGNodeCalculateLayout(m_node, width, height, YGDirection(words[15]));
    const float left = std::isfinite(rect.left) ? rect.left : 0.0f;
    const float top = std::isfinite(rect.top) ? rect.top : 0.0f;
    const tagQxRECT placed{left + m_x, top + m_y, left + width + m_x, top + height + m_y};
    position(placed, placed, false);
}

void UILayer::ReleaseRoomLayer(CRoom* room) {
    const int32_t id = m_roomLayerId;
    m_roomLayerId = -1;
    std::vector<int32_t> instances;
    ForEachContainer(m_node, [&instances](UILayerContainer& c) {
        for (UILayerElement* element : c.m_elements) {
            if (auto* instance = dynamic_cast<UILayerInstance*>(element))
                if (instance->m_madeInstanceId >= 0) instances.push_back(instance->m_madeInstanceId);
            element->ForgetRoomObjects();
        }
    });
    if (room == nullptr || id < 0) return;
    CLayer* layer = Layer_FindByID(room, id);
    if (layer == nullptr) return;
    // Its instances go as those of a room that is not kept: no Destroy event, off every list.
    for (const int32_t instanceId : instances) {
        CInstance* instance = InstanceIdMap_Find(instanceId);
        if (instance != nullptr && instance->m_layerId == id)
            room->RemoveInstance(instance, true, true, false);
    }
    // What is left (sprites, sequences, texts, and instances the element no longer follows) goes with
    // the layer; an instance still there would be destroyed with its event, so none is left.
    for (CLayerElement* e = layer->m_pElementFirst; e != nullptr;) {
        CLayerElement* next = e->m_pNext;
        if (e->m_type == LayerElementKind_Instance) {
            auto* ie = static_cast<CLayerInstanceElement*>(e);
            if (CInstance* instance = InstanceIdMap_Find(ie->m_instanceId))
                room->RemoveInstance(instance, true, true, false);
        }
        e = next;
    }
    Layer_Delete(room, id);
}

UILayerFlexPanel::UILayerFlexPanel(YGNodeRef node, bool clipContent) {
    m_node = node;
    m_clipContent = clipContent;
}

} // namespace mv::uilayer

using mv::uilayer::g_UILayers;

UILayerCalls g_UILayerCalls = {};

namespace {
// The room holding the UI layers' room layers; null between a room's end and the next start.
const CRoom* s_roomLayersRoom = nullptr;
} // namespace

int32_t mv::uilayer::UILayer_PassMask(int32_t displayMode) {
    switch (displayMode) {
    case 1:
        return LayerKind_UIGui;
    case 2:
        return LayerKind_UIView;
    default:
        return LayerKind_Room;
    }
}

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

UILayer* UILayer_FindByNode(YGNodeConstRef node) {
    for (YGNodeConstRef n = node; n != nullptr; n = YGNodeGetOwner(const_cast<YGNodeRef>(n))) {
        mv::uilayer::UILayerContainer* container = FlexPanel_GetElement(n);
        if (container == nullptr) return nullptr;
        if (container->is_root()) return static_cast<UILayer*>(container);
    }
    return nullptr;
}

tagQxRECT UILayer_GetFirstViewSize() {
    const CRoom* room = CurrentRoom;
    if (room == nullptr) return {0.0f, 0.0f, 0.0f, 0.0f};
    if (room->m_viewsEnabled) {
        for (const RoomView& view : room->m_views) {
            if (!view.visible) continue;
            if (const CCamera* camera = g_CameraManager.GetCamera(view.cameraId))
                return {0.0f, 0.0f, camera->m_viewWidth, camera->m_viewHeight};
            if (view.surfaceId >= 0 && GR_Surface_Exists(view.surfaceId))
                return {0.0f, 0.0f, float(GR_Surface_GetWidth(view.surfaceId)),
                        float(GR_Surface_GetHeight(view.surfaceId))};
            return {0.0f, 0.0f, float(view.portWidth), float(view.portHeight)};
        }
    }
    return {0.0f, 0.0f, float(room->m_width), float(room->m_height)};
}

namespace {
tagQxRECT GuiArea() {
    float area[4];
    Display_GetGUIArea(area);
    return {area[0], area[1], area[2], area[3]};
}
} // namespace

void UILayer_LayoutForMode(UILayer* layer) {
    if (layer == nullptr) return;
    if (layer->m_displayMode == 1)
        layer->UpdateLayout(GuiArea(), LayerKind_UIGui);
    else if (layer->m_displayMode == 2)
        layer->UpdateLayout(UILayer_GetFirstViewSize(), LayerKind_UIView);
}

void UILayer_CreateRoomLayers() {
    if (CurrentRoom == nullptr || s_roomLayersRoom == CurrentRoom) return;
    // Layers a room left behind without its end (a failed start) are not this room's: their elements
    // are made anew here.
    for (UILayer* layer : g_UILayers)
        if (layer->m_roomLayerId >= 0) layer->ForgetRoomLayer();
    s_roomLayersRoom = CurrentRoom;
    const tagQxRECT gui = GuiArea();
    const tagQxRECT firstView = UILayer_GetFirstViewSize();
    int32_t depth = 1;
    for (UILayer* layer : g_UILayers) {
        layer->CreateRoomLayer(depth++);
        if (layer->m_displayMode == 2)
            layer->UpdateLayout(firstView, LayerKind_UIView);
        else if (layer->m_displayMode == 1)
            layer->UpdateLayout(gui, LayerKind_UIGui);
    }
}

void UILayer_ReleaseRoomLayers(CRoom* room) {
    for (UILayer* layer : g_UILayers) layer->ReleaseRoomLayer(room);
    if (s_roomLayersRoom == room) s_roomLayersRoom = nullptr;
}

bool UILayer_RoomLayersMade() {
    return s_roomLayersRoom != nullptr && s_roomLayersRoom == CurrentRoom;
}

void UILayer_LayoutAll(const tagQxRECT& rect, int32_t pass) {
    for (UILayer* layer : g_UILayers) layer->UpdateLayout(rect, pass);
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
    s_roomLayersRoom = nullptr;
    UILayer_ForgetChunk();
}
