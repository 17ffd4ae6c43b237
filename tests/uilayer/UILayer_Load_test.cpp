// UI layers loaded from assembled games: names, display modes, visibility and element orders from
// the UILR chunk, panel properties on their nodes, and damaged chunks that fail the load with a
// message naming the offset instead of reading past the game data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "qxvm/QxVm.h"
#include "support/AssembledGameFixture.h"
#include "support/CaptureStdout.h"
#include "uilayer/FlexPanel.h"
#include "uilayer/UILayer.h"
#include "uilayer/UILayerElements.h"
#include "uilayer/UILayer_Load.h"

namespace uilayer_load_test {

using mv::uilayer::g_UILayers;
using mv::uilayer::UILayerContainer;
using mv::uilayer::UILayerElement;

// Loads small assembled games and looks at the layers, panels and elements they leave in
// g_UILayers, or at the error text when the load fails. LoadError assembles, loads, keeps the
// printed output in m_output and returns the message; Load is the short form for sources that must
// succeed. Many sources end in .patch lines, which overwrite a word at a byte offset in the
// finished chunk and so produce data the assembler would not write by itself. Orders reads a
// container's own elements, and ChildPanel goes through the nodes to reach a nested panel.
class UILayerLoadTest : public AssembledGameFixture {
protected:
    // Assembles and loads only; the load's error text, "" when it loaded.
    std::string LoadError(const std::string& source) {
        std::string error;
        // GoogleTest's ASSERT macros need a function returning void, so a source that does not
        // assemble is reported with EXPECT here.
        EXPECT_TRUE(qxgame::Assemble(".project \"ui\"\n" + source, &m_image, &error)) << error;
        // Capturing starts before the load because the loader prints some of its messages, and
        // tests search for them in m_output.
        CaptureStdout out;
        const bool loaded =
            qxvm::Load(m_image.game.data(), uint32_t(m_image.game.size()), nullptr, 0, &error);
        m_output = out.Finish();
        return loaded ? "" : error;
    }
    void Load(const std::string& source) { ASSERT_EQ(LoadError(source), ""); }

    // The placement orders of the container's own elements.
    static std::vector<int32_t> Orders(const UILayerContainer* container) {
        std::vector<int32_t> orders;
        for (const UILayerElement* element : container->m_elements) orders.push_back(element->m_order);
        return orders;
    }
    // The index counts child nodes, not elements, which are kept in m_elements. The result is null
    // for a node that carries no element.
    static UILayerContainer* ChildPanel(const UILayerContainer* container, size_t index) {
        return FlexPanel_GetElement(YGNodeGetChild(container->m_node, index));
    }
};

TEST_F(UILayerLoadTest, NamesModesAndVisibilityLoadAndNamesMatchExactly) {
    Load(".uilayer hud mode=1 visible=1\n.uiend\n.uilayer Menu mode=2\n.uiend\n");
    ASSERT_EQ(UILayer_Count(), 2);
    EXPECT_STREQ(g_UILayers[0]->m_pName, "hud");
    EXPECT_EQ(g_UILayers[0]->m_displayMode, 1);
    EXPECT_TRUE(g_UILayers[0]->m_visible);
    EXPECT_EQ(g_UILayers[1]->m_displayMode, 2);
    // The source of Menu gives no visible field, and that loads as not visible.
    EXPECT_FALSE(g_UILayers[1]->m_visible);
    EXPECT_EQ(UILayer_FindByName("hud"), g_UILayers[0]);
    EXPECT_EQ(UILayer_FindByName("HUD"), nullptr);
    EXPECT_EQ(UILayer_FindByName("Menu"), g_UILayers[1]);
    // The root node carries the layer and its name.
    YGNodeRef root = g_UILayers[0]->GetRootNode();
    EXPECT_EQ(FlexPanel_GetElement(root), g_UILayers[0]);
    EXPECT_TRUE(FlexPanel_GetElement(root)->is_root());
    EXPECT_STREQ(FlexPanel_GetContext(root)->name, "hud");
}

TEST_F(UILayerLoadTest, ElementOrdersCountDepthFirstAndStartAgainForEachLayer) {
    Load(".uilayer a\n.uisprite - index=0\n.uisprite - index=0\n.uisprite - index=0\n.uiend\n"
         ".uilayer b\n.uipanel p\n.uisprite - index=0\n.uitext - text=\"x\"\n.uiend\n.uisprite - "
         "index=0\n.uiend\n"
         ".uilayer c\n.uisprite - index=0\n.uisprite - index=0\n.uiend\n");
    ASSERT_EQ(UILayer_Count(), 3);
    EXPECT_EQ(Orders(g_UILayers[0]), (std::vector<int32_t>{10, 20, 30}));
    const UILayerContainer* panel = ChildPanel(g_UILayers[1], 0);
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(panel->is_root());
    EXPECT_EQ(Orders(panel), (std::vector<int32_t>{10, 20}));
    // The panel comes first in the source, so its two elements take 10 and 20 and the layer's own
    // sprite after it takes 30.
    EXPECT_EQ(Orders(g_UILayers[1]), (std::vector<int32_t>{30}));
    // The first order is 10 again although the layer before ended at 30, so the counter is not
    // carried from one layer to the next.
    EXPECT_EQ(Orders(g_UILayers[2]), (std::vector<int32_t>{10, 20}));
}

// Layer node at chunk + 8: {type, record, count 2, child, child}, the 19-word record after it, then
// the children: the first child's offset is at chunk + 20 and its node at chunk + 104.
TEST_F(UILayerLoadTest, AChildOffsetOfZeroIsSkippedWithoutUsingAnOrder) {
    Load(".uilayer a\n.uisprite - index=0\n.uisprite - index=0\n.uiend\n.patch chunk.UILR+20 0\n");
    ASSERT_EQ(UILayer_Count(), 1);
    // The remaining sprite is the second in the source and still gets 10, where it would have had
    // 20 if the skipped child had used up an order.
    EXPECT_EQ(Orders(g_UILayers[0]), (std::vector<int32_t>{10}));
}

TEST_F(UILayerLoadTest, IntegerOffsetsBecomeRealOffsets) {
    Load(".uilayer a\n.uitext label x=-3 y=7 text=\"hi\" xscale=2\n.uiend\n");
    ASSERT_EQ(g_UILayers.size(), 1u);
    const auto* text = dynamic_cast<const mv::uilayer::UILayerTextItem*>(g_UILayers[0]->m_elements.at(0));
    ASSERT_NE(text, nullptr);
    // The source holds x as an integer, so it has to be converted: the bits of a 32-bit -3 read as
    // a float would be NaN.
    EXPECT_EQ(text->m_offsetX, -3.0f);
    EXPECT_EQ(text->m_offsetY, 7.0f);
    EXPECT_EQ(text->m_scaleX, 2.0f);
    EXPECT_STREQ(text->m_pName, "label");
    EXPECT_STREQ(text->m_pText, "hi");
}

TEST_F(UILayerLoadTest, RootsThatAreNotLayersAndCountZeroMakeNoLayerSilently) {
    Load(".chunk UILR 0\n");
    EXPECT_EQ(UILayer_Count(), 0);
    // The word at chunk + 8 is the root node's type, and with 1 there the root is passed over.
    Load(".uilayer a\n.uiend\n.patch chunk.UILR+8 1\n");
    EXPECT_EQ(UILayer_Count(), 0);
    // A root of another type is no reason for a message, whereas a child of an unexpected type is
    // reported.
    EXPECT_EQ(m_output.find("Unexpected"), std::string::npos) << m_output;
}

TEST_F(UILayerLoadTest, ChildrenOfLayerOrUnknownTypeAreReportedAndLoadingGoesOn) {
    for (const uint32_t type : {0u, 2u}) {
        // The first child's type is the word at chunk + 104: the layer node starts at 8 and has
        // five words, and its record has 19, so 8 + 20 + 76 = 104.
        Load(".uilayer a\n.uisprite - index=0\n.uisprite - index=0\n.uiend\n.patch chunk.UILR+104 " +
             std::to_string(type) + "\n");
        ASSERT_EQ(UILayer_Count(), 1);
        // The sprite that is left gets the first order, so a rejected child uses none up, just
        // like one whose offset is zero.
        EXPECT_EQ(Orders(g_UILayers[0]), (std::vector<int32_t>{10}));
        EXPECT_NE(m_output.find("Unexpected node type " + std::to_string(type) + " in UILR chunk\n"),
                  std::string::npos)
            << m_output;
    }
}

TEST_F(UILayerLoadTest, InstanceCodeIdsBecomeCodeTableEntries) {
    Load(".code make\nexit.i\n.uilayer a\n.uiinstance object=0 code=make\n.uiinstance object=0\n.uiend\n");
    ASSERT_EQ(g_UILayers[0]->m_elements.size(), 2u);
    const auto* made = dynamic_cast<const mv::uilayer::UILayerInstance*>(g_UILayers[0]->m_elements[0]);
    const auto* plain = dynamic_cast<const mv::uilayer::UILayerInstance*>(g_UILayers[0]->m_elements[1]);
    ASSERT_TRUE(made != nullptr && plain != nullptr);
    ASSERT_GE(made->m_createCode, 0);
    EXPECT_NE(Code_Get(made->m_createCode), nullptr);
    // Having no code is not marked by a negative index. The index is still 0 or more, and it is
    // the lookup through Code_Get that gives null, so code using it must test the looked-up entry.
    ASSERT_GE(plain->m_createCode, 0);
    EXPECT_EQ(Code_Get(plain->m_createCode), nullptr);
    EXPECT_EQ(Code_Get(plain->m_preCreateCode), nullptr);
}

// One length field as the source writes it, with the Yoga getter that must show it and the unit
// and value expected there.
struct PanelLengthCase {
    const char* field;
    YGValue (*get)(YGNodeConstRef);
    YGUnit unit;
    float value; // NaN: none
};

// The table's getters take the node alone, so the edge that Yoga's margin getter also needs is
// fixed here.
YGValue MarginLeft(YGNodeConstRef node) {
    return YGNodeStyleGetMargin(node, YGEdgeLeft);
}

TEST_F(UILayerLoadTest, PanelLengthsReachTheNodeByUnit) {
    // A field is written as value:unit, so 50:2 is 50 percent and 12:1 is 12 points. Unit 3 gives
    // auto for a width or a margin but undefined for a minimum width, since Yoga has no auto
    // there.
    const PanelLengthCase cases[] = {
        {"width=50:2", YGNodeStyleGetWidth, YGUnitPercent, 50.0f},
        {"width=0:0", YGNodeStyleGetWidth, YGUnitAuto, NAN}, // left as a new node has it
        {"width=7:3", YGNodeStyleGetWidth, YGUnitAuto, NAN},
        {"width=12:1", YGNodeStyleGetWidth, YGUnitPoint, 12.0f},
        {"minwidth=7:3", YGNodeStyleGetMinWidth, YGUnitUndefined, NAN},
        {"marginleft=0:3", MarginLeft, YGUnitAuto, NAN},
    };
    for (const PanelLengthCase& c : cases) {
        Load(std::string(".uilayer a\n.uipanel p ") + c.field + "\n.uiend\n.uiend\n");
        // The count is 1 on every turn of the loop, so each load replaces the layers of the one
        // before it.
        ASSERT_EQ(UILayer_Count(), 1) << c.field;
        const YGValue v = c.get(YGNodeGetChild(g_UILayers[0]->m_node, 0));
        EXPECT_EQ(v.unit, c.unit) << c.field;
        // NaN never compares equal, not even to itself, so rows without a number are checked by
        // their unit alone.
        if (!std::isnan(c.value)) {
            EXPECT_EQ(v.value, c.value) << c.field;
        }
    }
}

TEST_F(UILayerLoadTest, PanelNamesClipAndContainerWordsReachThePanel) {
    Load(".uilayer a flexdirection=2 rowgap=4\n.uipanel box clip=1 grow=2 paddingtop=3:1\n.uiend\n.uiend\n");
    YGNodeRef layerNode = g_UILayers[0]->m_node;
    // The number in the source is Yoga's own enum value, and 2 is the row direction.
    EXPECT_EQ(YGNodeStyleGetFlexDirection(layerNode), YGFlexDirection(2));
    EXPECT_EQ(YGNodeStyleGetGap(layerNode, YGGutterRow), 4.0f);
    YGNodeRef panelNode = YGNodeGetChild(layerNode, 0);
    const UILayerContainer* panel = FlexPanel_GetElement(panelNode);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->m_clipContent);
    // The clip word was given to the panel only, and the layer around it must not pick it up.
    EXPECT_FALSE(g_UILayers[0]->m_clipContent);
    EXPECT_STREQ(FlexPanel_GetContext(panelNode)->name, "box");
    EXPECT_EQ(YGNodeStyleGetFlexGrow(panelNode), 2.0f);
    EXPECT_EQ(YGNodeStyleGetPadding(panelNode, YGEdgeTop).value, 3.0f);
}

// Each fault fails the load with the chunk's message, beside a valid chunk of the same shape that
// must still load (the first case).
struct DamageCase {
    const char* what;
    const char* source;
    // Added to the end of the source; empty for the two shapes that must load.
    const char* patch;
    const char* message; // "" : loads
};

TEST_F(UILayerLoadTest, DamagedTreesFailTheLoadNamingTheOffset) {
    // With one child the layer node has its type at chunk + 8, the record's offset at + 12, the
    // child count at + 16 and the child's offset at + 20. The record follows at + 24 and begins
    // with the name's offset. Each patch to this source damages one of these words.
    const char* const flat = ".uilayer a\n.uisprite - index=0\n.uiend\n";
    // The panel's node is at chunk + 100, its child offset at chunk + 112.
    const char* const panel = ".uilayer a\n.uipanel p\n.uisprite - index=0\n.uiend\n.uiend\n";
    // A count of 0x40000000 at four bytes per child comes to 2^32, which is 0 in 32-bit
    // arithmetic, so that row also covers a size check that wraps. In the ancestor row the panel's
    // child offset points at the panel's own node, which would lead the walk back to where it is.
    const DamageCase cases[] = {
        {"valid", flat, "", ""},
        {"valid panel", panel, "", ""},
        {"child past the end", flat, ".patch chunk.UILR+20 0x7FFFFFF0\n", "lies outside the game data"},
        {"record past the end", flat, ".patch chunk.UILR+12 0x7FFFFFF0\n", "properties record at"},
        {"child count too large", flat, ".patch chunk.UILR+16 0x40000000\n", "does not fit"},
        {"own ancestor", panel, ".patch chunk.UILR+112 chunk.UILR+100\n", "is its own ancestor"},
        {"name past the end", flat, ".patch chunk.UILR+24 0x7FFFFFF0\n", "layer name at"},
    };
    for (const DamageCase& c : cases) {
        const std::string error = LoadError(std::string(c.source) + c.patch);
        if (c.message[0] == '\0') {
            EXPECT_EQ(error, "") << c.what;
            continue;
        }
        // With a start position of 0, rfind can match only at the beginning, so this checks that
        // the message starts with the text.
        EXPECT_EQ(error.rfind("Error on load\nUILR chunk at ", 0), 0u) << c.what << ": " << error;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
        // Some damage is met only after the layer's node has been read, as with the panel that
        // contains itself, and even then no layer may remain.
        EXPECT_EQ(UILayer_Count(), 0) << c.what;
    }
}

TEST_F(UILayerLoadTest, NestingDeeperThan128PanelsFailsTheLoad) {
    auto nested = [](int panels) {
        std::string s = ".uilayer a\n";
        for (int i = 0; i < panels; ++i) s += ".uipanel -\n";
        // Runs once more than the loop above, because the layer needs its own .uiend after those
        // of the panels.
        for (int i = 0; i <= panels; ++i) s += ".uiend\n";
        return s;
    };
    // The layer takes up a level too: with 127 panels the tree has 128 levels and loads, and one
    // more panel is refused.
    EXPECT_EQ(LoadError(nested(127)), "");
    EXPECT_NE(LoadError(nested(128)).find("deeper than 128"), std::string::npos);
}

TEST_F(UILayerLoadTest, ZeroNameAndTextOffsetsReadAsEmpty) {
    // The layer has one child, so its record starts at chunk + 24 with the name's offset, and the
    // child's node follows 19 words later at chunk + 100. The second patch falls inside that
    // child's data.
    Load(".uilayer a\n.uitext - text=\"t\"\n.uiend\n.patch chunk.UILR+24 0\n.patch chunk.UILR+152 0\n");
    ASSERT_EQ(UILayer_Count(), 1);
    // An offset of 0 means there is no string and gives an empty one, not null, while an offset
    // past the data fails the load.
    EXPECT_STREQ(g_UILayers[0]->m_pName, "");
}

} // namespace uilayer_load_test
