// UI layers at room start and in the frame's layout passes without any UI layer in the game: no room
// layer is made for one and the layout passes leave the room alone.
#include "uilayer/UILayer.h"
#include "uilayer/FlexPanel.h"

#include <gtest/gtest.h>

#include "Files/Room/Room.h"
#include "Files/Room/Room_LayerOps.h"
#include "support/InstanceWorld.h"

namespace {

int32_t LayerCount(const CRoom& room) {
    int32_t n = 0;
    for (const CLayer* layer = room.m_pLayerFirst; layer != nullptr; layer = layer->m_pNext) ++n;
    return n;
}

} // namespace

TEST(UILayer, RoomStartMakesNoRoomLayerWithoutUILayers) {
    InstanceWorld world;
    Layer_Create(&world.m_room, 10, "Instances", LayerKind_Room);
    ASSERT_EQ(UILayer_Count(), 0);
    UILayer_CreateRoomLayers();
    EXPECT_TRUE(UILayer_RoomLayersMade());
    UILayer_CreateRoomLayers(); // a second call in the same room: nothing
    EXPECT_TRUE(UILayer_RoomLayersMade());
    EXPECT_EQ(LayerCount(world.m_room), 1);
    // The room's end takes them away; the next start makes them again.
    UILayer_ReleaseRoomLayers(&world.m_room);
    EXPECT_FALSE(UILayer_RoomLayersMade());
    EXPECT_EQ(LayerCount(world.m_room), 1);
}

TEST(UILayer, LayoutPassesLeaveTheRoomsLayersAlone) {
    InstanceWorld world;
    CLayer* view = Layer_Create(&world.m_room, 1, "ViewUI", LayerKind_UIView);
    CLayer* gui = Layer_Create(&world.m_room, 2, "GuiUI", LayerKind_UIGui);
    for (const int32_t pass : {2, 4}) UILayer_LayoutAll(tagQxRECT{0.0f, 0.0f, 640.0f, 480.0f}, pass);
    EXPECT_EQ(LayerCount(world.m_room), 2);
    EXPECT_EQ(Layer_FindByID(&world.m_room, view->m_id), view);
    EXPECT_EQ(Layer_FindByID(&world.m_room, gui->m_id), gui);
    EXPECT_TRUE(view->m_visible);
    EXPECT_EQ(view->m_pElementFirst, nullptr);
}

// While no UI layer is made, the lookups the layer builtins make find none, even for UI-kind room
// layers named like one.
TEST(UILayer, LookupsFindNoneWithoutUILayers) {
    InstanceWorld world;
    const CLayer* gui = Layer_Create(&world.m_room, 2, "hud_gui_layer", LayerKind_UIGui);
    ASSERT_EQ(UILayer_Count(), 0);
    EXPECT_EQ(UILayer_FindByName("hud_gui_layer"), nullptr);
    EXPECT_EQ(UILayer_FindByName(nullptr), nullptr);
    EXPECT_EQ(UILayer_FindByRoomLayer(gui), nullptr);
    EXPECT_EQ(UILayer_FindByRoomLayer(nullptr), nullptr);
    EXPECT_EQ(FlexPanel_GetNodeId(nullptr), -1);
}
