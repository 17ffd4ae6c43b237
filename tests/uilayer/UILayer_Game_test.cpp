// A game whose UILR chunk holds one GUI layer with a named panel and a sprite element: its global
// code prints the layer's root node as a description, with the panel's name and style from the chunk
// and the sprite element's keys in their fixed order.
#include <gtest/gtest.h>

#include <string>

#include "qxvm/QxVm.h"
#include "support/AssembledGameFixture.h"
#include "support/CaptureStdout.h"
#include "support/TempDir.h"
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

// One GUI layer with a named panel and a sprite element; its global code prints the first layer's root
// node as a description.
std::string DescribingGame() {
    const std::string body =
        Show(Push("'uilayer")) +
        Show(CallWith("json_stringify", {CallWith("flexpanel_node_get_struct", {Push("0")})}));
    return ".project \"uilayer\"\n.sprite star 32 16\n"
           ".uilayer hud mode=1 visible=1\n"
           ".uipanel bar width=50:2 height=40:1 clip=1 flexdirection=2\n"
           ".uisprite icon index=0 x=-10 y=-10 xscale=1 yscale=1 colour=0xFF0000FF anchor=8 "
           "visible=1 stretchwidth=1\n"
           ".uiend\n.uiend\n" +
           gameasm::Code("GlobalScript_UILayer", body) + ".glob GlobalScript_UILayer\n";
}

TEST_F(UILayerGameTest, TheFirstLayersRootDescribesItsPanelAndSpriteElement) {
    EXPECT_EQ(RunGame(DescribingGame(), -1), 0) << m_output;
    EXPECT_EQ(LinesFrom(m_output, "uilayer"), TestSourceText("uilayer/golden/uilayer_root_struct.txt"))
        << m_output;
}

// The same game with the layer's child offset past the image's end: the command line reports the
// chunk's load error and exits with status 1, running nothing.
TEST_F(UILayerGameTest, AChildOffsetPastTheImageFailsTheRunWithStatusOne) {
    std::string error;
    ASSERT_TRUE(qxgame::Assemble(DescribingGame() + ".patch chunk.UILR+20 0x7FFFFFF0\n", &m_image, &error))
        << error;
    TempDir dir;
    const std::string path = dir.Path() + "/game.unx";
    ASSERT_TRUE(qxgame::WriteFile(path, m_image.game, &error)) << error;
    std::string args[] = {"qxvm", path};
    char* argv[] = {args[0].data(), args[1].data()};
    CaptureStdout out;
    const int status = qxvm::Main(2, argv);
    const std::string output = out.Finish();
    EXPECT_EQ(status, 1);
    EXPECT_NE(output.find("Error on load\nUILR chunk at "), std::string::npos) << output;
    EXPECT_NE(output.find("2147483632"), std::string::npos) << output;
    EXPECT_EQ(LinesFrom(output, "uilayer"), "") << output;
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
