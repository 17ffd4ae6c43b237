// A game whose UILR chunk holds one GUI layer with a named panel and a sprite element: its global
// code prints the layer's root node as a description, with the panel's name and style from the chunk
// and the sprite element's keys in their fixed order.
#include <gtest/gtest.h>

#include <string>

#include "support/AssembledGameFixture.h"
#include "support/GameAssembly.h"
#include "support/TextChecks.h"
#include "uilayer/FlexPanelFixture.h"
#include "uilayer/UILayer.h"
#include "uilayer/UILayerElements.h"

namespace uilayer_game_test {

using gameasm::CallWith;
using gameasm::Push;
using gameasm::Show;

class UILayerGameTest : public AssembledGameFixture {};

TEST_F(UILayerGameTest, TheFirstLayersRootDescribesItsPanelAndSpriteElement) {
    const std::string body =
        Show(Push("'uilayer")) +
        Show(CallWith("json_stringify", {CallWith("flexpanel_node_get_struct", {Push("0")})}));
    const std::string game =
        ".project \"uilayer\"\n.sprite star 32 16\n"
        ".uilayer hud mode=1 visible=1\n"
        ".uipanel bar width=50:2 height=40:1 clip=1 flexdirection=2\n"
        ".uisprite icon index=0 x=-10 y=-10 xscale=1 yscale=1 colour=0xFF0000FF anchor=8 "
        "visible=1 stretchwidth=1\n"
        ".uiend\n.uiend\n" +
        gameasm::Code("GlobalScript_UILayer", body) + ".glob GlobalScript_UILayer\n";
    EXPECT_EQ(RunGame(game, -1), 0) << m_output;
    EXPECT_EQ(LinesFrom(m_output, "uilayer"), TestSourceText("uilayer/golden/uilayer_root_struct.txt"))
        << m_output;
}

TEST_F(UILayerGameTest, ANeverMadeInstanceElementDescribesNoInstanceAndNoRoomElement) {
    EXPECT_EQ(
        RunGame(".project \"ui\"\n.object thing\n.uilayer a\n.uiinstance object=0 xscale=1\n.uiend\n", -1),
        0);
    ASSERT_EQ(mv::uilayer::g_UILayers.size(), 1u);
    RValue description;
    RValue_SetUndefined(&description);
    RValueRelease release{&description};
    mv::uilayer::g_UILayers[0]->m_elements.at(0)->to_struct(&description);
    ASSERT_EQ(RValue_Kind(&description), VALUE_OBJECT);
    const RValue* id = description.pObj->FindVariable("instanceId");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(RValue_Kind(id), VALUE_REF);
    EXPECT_EQ(RValue_RefIndex(id), -1);
    EXPECT_EQ(uint32_t(uint64_t(id->v64) >> 32), uint32_t(REFTYPE_INSTANCE));
    EXPECT_EQ(flexpanel_fixture::MemberText(description.pObj, "elementId"), "-1");
    EXPECT_EQ(flexpanel_fixture::MemberText(description.pObj, "type"), "'Instance'");
    EXPECT_EQ(flexpanel_fixture::MemberText(description.pObj, "flexAnchor"), "'TopLeft'");
}

} // namespace uilayer_game_test
