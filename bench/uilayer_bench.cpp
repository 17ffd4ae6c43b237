// One frame of UI-layer layout beside the flexbox engine alone, on the same trees in the same run. A
// frame lays a view UI layer out for two views (640 x 480 and 320 x 240) and a GUI UI layer for the
// GUI area (1280 x 720): each time the measure functions are set on the leaves and marked dirty, the
// tree is laid out, and every panel and element is placed (the elements' room layer elements moved).
// The peer runs only the engine's layouts of the same trees with every leaf marked dirty.
//
// Trees: a root with 10 rows of columns, each column a leaf panel holding three 16 x 16 sprite
// elements (anchored top-left, middle and bottom-right, the last stretched across); about 100 and
// 1,000 panels ("panels" reports the count). Target: the frame within 2.5 times the peer.
#include <benchmark/benchmark.h>

#include <vector>

#include "Files/Room/Room.h"
#include "Files/Room/Room_Class.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Sprite/Sprite_Main.h"
#include "uilayer/FlexPanel.h"
#include "uilayer/UILayer.h"
#include "uilayer/UILayerElements.h"

namespace {

using mv::uilayer::g_UILayers;
using mv::uilayer::UILayerFlexPanel;
using mv::uilayer::UILayerSpriteGraphic;

constexpr tagQxRECT kViews[2] = {{0.0f, 0.0f, 640.0f, 480.0f}, {0.0f, 0.0f, 320.0f, 240.0f}};
constexpr tagQxRECT kGui = {0.0f, 0.0f, 1280.0f, 720.0f};

// A UI layer of that display mode whose tree holds about `panels` panels, in g_UILayers.
UILayer* MakeLayer(int32_t mode, int32_t panels, int32_t sprite, std::vector<YGNodeRef>* leaves) {
    auto* layer = new UILayer();
    layer->m_node = FlexPanel_CreateNode(nullptr);
    FlexPanel_GetContext(layer->m_node)->element = layer;
    layer->m_displayMode = mode;
    layer->m_visible = true;
    g_UILayers.push_back(layer);
    YGNodeStyleSetPadding(layer->m_node, YGEdgeAll, 4.0f);
    const int32_t rows = 10, columns = panels / rows - 1;
    int32_t order = 10;
    for (int32_t r = 0; r < rows; ++r) {
        YGNodeRef row = FlexPanel_CreateNode(nullptr);
        FlexPanel_GetContext(row)->element = new UILayerFlexPanel(row, false);
        YGNodeStyleSetFlexDirection(row, YGFlexDirectionRow);
        YGNodeStyleSetFlexGrow(row, 1.0f);
        YGNodeInsertChild(layer->m_node, row, YGNodeGetChildCount(layer->m_node));
        for (int32_t c = 0; c < columns; ++c) {
            YGNodeRef leaf = FlexPanel_CreateNode(nullptr);
            auto* panel = new UILayerFlexPanel(leaf, c % 4 == 0);
            FlexPanel_GetContext(leaf)->element = panel;
            YGNodeStyleSetFlexGrow(leaf, c % 2 == 0 ? 1.0f : 0.0f);
            YGNodeStyleSetMargin(leaf, YGEdgeAll, 1.0f);
            YGNodeInsertChild(row, leaf, size_t(c));
            leaves->push_back(leaf);
            for (const int32_t anchor : {mv::uilayer::Origin_TopLeft, mv::uilayer::Origin_MiddleCentre,
                                         mv::uilayer::Origin_BottomRight}) {
                auto* element = new UILayerSpriteGraphic();
                element->m_index = sprite;
                element->m_flex.anchor = anchor;
                element->m_flex.stretchWidth = anchor == mv::uilayer::Origin_BottomRight;
                element->m_order = element->m_describedOrder = order;
                order += 10;
                panel->m_elements.push_back(element);
            }
        }
    }
    return layer;
}

// A room with a 16 x 16 sprite and a view and a GUI UI layer of the size asked for, made on it.
class UIWorld {
public:
    explicit UIWorld(int32_t panels) {
        CurrentRoom = &m_room;
        m_sprite = Sprite_AddEmpty();
        CSprite* s = Sprite_Get(m_sprite);
        s->m_width = s->m_height = 16;
        s->m_frameCount = 1;
        m_view = MakeLayer(2, panels, m_sprite, &m_viewLeaves);
        m_gui = MakeLayer(1, panels, m_sprite, &m_guiLeaves);
        m_view->CreateRoomLayer(1);
        m_gui->CreateRoomLayer(2);
        // The measure functions the layouts set, so the peer measures the same leaves.
        m_view->layout_prepare();
        m_gui->layout_prepare();
    }
    ~UIWorld() {
        UILayer_FreeAll();
        m_room.Clear();
        CurrentRoom = nullptr;
        Sprite_FreeAll();
    }
    UIWorld(const UIWorld&) = delete;
    UIWorld& operator=(const UIWorld&) = delete;

    void Frame() {
        for (const tagQxRECT& view : kViews) UILayer_LayoutAll(view, LayerKind_UIView);
        UILayer_LayoutAll(kGui, LayerKind_UIGui);
    }
    void EngineFrame() {
        for (const tagQxRECT& view : kViews) Layout(m_view->m_node, m_viewLeaves, view);
        Layout(m_gui->m_node, m_guiLeaves, kGui);
    }
    // The panels of one tree: its rows and their leaves.
    int64_t Panels() const { return int64_t(m_viewLeaves.size()) + 10; }

private:
    static void Layout(YGNodeRef root, const std::vector<YGNodeRef>& leaves, const tagQxRECT& rect) {
        for (YGNodeRef leaf : leaves) YGNodeMarkDirty(leaf);
        YGNodeCalculateLayout(root, rect.right - rect.left, rect.bottom - rect.top, YGDirectionLTR);
    }

    CRoom m_room;
    int32_t m_sprite = -1;
    UILayer* m_view = nullptr;
    UILayer* m_gui = nullptr;
    std::vector<YGNodeRef> m_viewLeaves, m_guiLeaves;
};

void BM_UILayerFrame(benchmark::State& state) {
    UIWorld world(int32_t(state.range(0)));
    for (auto _ : state) world.Frame();
    state.counters["panels"] = double(world.Panels());
}
BENCHMARK(BM_UILayerFrame)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_EngineFrame(benchmark::State& state) {
    UIWorld world(int32_t(state.range(0)));
    for (auto _ : state) world.EngineFrame();
    state.counters["panels"] = double(world.Panels());
}
BENCHMARK(BM_EngineFrame)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace
