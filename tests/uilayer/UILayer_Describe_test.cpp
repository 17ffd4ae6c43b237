// UI-layer panels from node descriptions: "layerElements" makes the node a panel whose elements are
// read from structs, with the reader's messages for unknown kinds and keys, missing required keys and
// anchor names that name nothing; the description written back carries them again.
#include <gtest/gtest.h>

#include <string>

#include "Files/Sprite/Sprite_Main.h"
#include "uilayer/FlexPanelFixture.h"
#include "uilayer/UILayer.h"
#include "uilayer/UILayerElements.h"

namespace uilayer_describe_test {

// Makes nodes from JSON through flexpanel_create_node and checks either the panel built from their
// "layerElements" or the message raised. CreateError works out which node the call made from the
// node count, so a test can look at the panel even when the call ended in an error. Every test
// starts with a sprite table that holds one empty sprite, the one the descriptions name by index.
// One test also turns the node back into a struct and reads the elements' keys from it.
class UILayerDescribeTest : public flexpanel_fixture::FlexPanelTest {
protected:
    void SetUp() override {
        FlexPanelTest::SetUp();
        Sprite_ResetTable();
        // The descriptions use spriteIndex 0, so the empty sprite has to land at exactly that
        // index.
        ASSERT_EQ(Sprite_AddEmpty(), 0);
    }
    void TearDown() override {
        FlexPanelTest::TearDown();
        Sprite_ResetTable();
    }
    // The message flexpanel_create_node raises for the JSON description, "" when none; the node's
    // panel (null when none) in *panel.
    static std::string CreateError(const std::string& json,
                                   const mv::uilayer::UILayerContainer** panel = nullptr) {
        // Node ids follow the count, so the count before the call is the id the new node will get.
        const int32_t before = g_FlexPanelNodeCount;
        const std::string error = ErrorOf("flexpanel_create_node", {Str(json.c_str())});
        // The count is compared rather than the error text, because a call can raise a message and
        // still have made its node. If no node was made, there is nothing at that id to look up.
        if (panel != nullptr)
            *panel = g_FlexPanelNodeCount > before ? FlexPanel_GetElement(NodeOf(before)) : nullptr;
        return error;
    }
};

TEST_F(UILayerDescribeTest, ReaderMessagesNameTheKindKeyOrConstant) {
    struct Case {
        const char* elements;
        const char* message;
        // Elements the panel must hold afterwards; with 0 the panel is not looked at. The row with
        // the unknown property has both a message and a 1, as its element stays in the panel.
        size_t made;
    } const cases[] = {
        {R"([{"type":"Sprite","spriteIndex":0}])", "", 1},
        {R"([{"type":"Bogus"}])", "Unknown layer element type 'Bogus' in flexpanel element data", 0},
        {R"([{"type":"Sprite","spriteIndex":0,"instanceObjectIndex":3}])",
         "Unknown property 'instanceObjectIndex' in flexpanel element data", 1},
        {R"([{"spriteIndex":0}])", "Required key 'type' missing in flexpanel struct", 0},
        {R"([{"type":"Sprite","spriteIndex":0,"flexAnchor":"middlecentre"}])",
         "Invalid enum constant 'middlecentre' in flexpanel struct", 0},
        {R"([1])", "flexpanel element data must be a struct", 0},
    };
    for (const Case& c : cases) {
        const mv::uilayer::UILayerContainer* panel = nullptr;
        EXPECT_EQ(CreateError(std::string(R"({"layerElements":)") + c.elements + "}", &panel), c.message)
            << c.elements;
        // The error leaves the node registered; a panel made before the message keeps its elements.
        if (c.made > 0) {
            ASSERT_NE(panel, nullptr) << c.elements;
            EXPECT_EQ(panel->m_elements.size(), c.made) << c.elements;
        }
    }
}

TEST_F(UILayerDescribeTest, LayerElementsRoundTripWithClipContent) {
    const mv::uilayer::UILayerContainer* panel = nullptr;
    ASSERT_EQ(CreateError(R"({"name":"p","clipContent":true,"layerElements":[)"
                          R"({"type":"Sprite","spriteIndex":0,"flexAnchor":"BottomRight","elementOrder":40,)"
                          R"("spriteScaleX":2}]})",
                          &panel),
              "");
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->m_clipContent);
    EXPECT_FALSE(panel->is_root());
    ASSERT_EQ(panel->m_elements.size(), 1u);
    // The order given in the JSON is taken as it is, not replaced by a counted one.
    EXPECT_EQ(panel->m_elements[0]->m_order, 40);
    RValue description = Call("flexpanel_node_get_struct", {Handle(0)});
    // Releases the description when the test ends, also when one of the ASSERT lines below returns
    // early.
    RValueRelease release{&description};
    // The members are read through pObj, which may be used only when the value is an object.
    ASSERT_EQ(RValue_Kind(&description), VALUE_OBJECT);
    EXPECT_EQ(flexpanel_fixture::MemberText(description.pObj, "clipContent"), "true");
    RValue* elements = description.pObj->FindVariable("layerElements");
    ASSERT_NE(elements, nullptr);
    ASSERT_EQ(RValue_ArrayLength(elements), 1);
    QxObjectBase* sprite = Array_GetElement(elements->pArray, 0)->pObj;
    EXPECT_EQ(flexpanel_fixture::MemberText(sprite, "type"), "'Sprite'");
    EXPECT_EQ(flexpanel_fixture::MemberText(sprite, "flexAnchor"), "'BottomRight'");
    EXPECT_EQ(flexpanel_fixture::MemberText(sprite, "elementOrder"), "40");
    EXPECT_EQ(flexpanel_fixture::MemberText(sprite, "spriteScaleX"), "2");
    // Neither spriteColour nor elementId was in the JSON, so these two lines show that the
    // description also writes keys that were left at their defaults.
    EXPECT_EQ(flexpanel_fixture::MemberText(sprite, "spriteColour"), "0");
    EXPECT_EQ(flexpanel_fixture::MemberText(sprite, "elementId"), "-1");
}

TEST_F(UILayerDescribeTest, LayerElementsThatAreNotAnArrayAreRefused) {
    const mv::uilayer::UILayerContainer* panel = nullptr;
    EXPECT_EQ(CreateError(R"({"layerElements":3})", &panel),
              "'layerElements' property in flexpanel data must be an array");
    // A wrong type for the whole property leaves no panel at all, while an unknown key inside an
    // element leaves the panel with that element.
    EXPECT_EQ(panel, nullptr);
}

} // namespace uilayer_describe_test
