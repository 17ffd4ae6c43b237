// Subtrees inserted into a UI layer's tree by flexpanel_node_insert_child: every node gets a panel,
// the leaves get their measure functions, and the child's own elements are ordered just below the
// elements above them.
#include <gtest/gtest.h>

#include <vector>

#include "support/UILayerElementFake.h"
#include "uilayer/FlexPanelFixture.h"
#include "uilayer/UILayer.h"
#include "uilayer/UILayerElements.h"

namespace uilayer_insert_test {

using mv::uilayer::UILayerContainer;
using mv::uilayer::UILayerFlexPanel;

class UILayerInsertTest : public flexpanel_fixture::FlexPanelTest {
protected:
    void SetUp() override {
        FlexPanelTest::SetUp();
        m_layer = new UILayer();
        m_layer->m_node = FlexPanel_CreateNode(nullptr);
        FlexPanel_GetContext(m_layer->m_node)->element = m_layer;
        mv::uilayer::g_UILayers.push_back(m_layer);
    }
    void TearDown() override {
        UILayer_FreeAll();
        FlexPanelTest::TearDown();
    }
    // A panel with elements of those orders on a new node; its id.
    static int32_t PanelWith(std::vector<int32_t> orders) {
        const int32_t id = Create();
        auto* panel = new UILayerFlexPanel(NodeOf(id), false);
        FlexPanel_GetContext(NodeOf(id))->element = panel;
        for (const int32_t order : orders) panel->m_elements.push_back(new UILayerElementFake(order));
        return id;
    }
    static std::vector<int32_t> Orders(int32_t id) {
        std::vector<int32_t> orders;
        for (const auto* element : FlexPanel_GetElement(NodeOf(id))->m_elements)
            orders.push_back(element->m_order);
        return orders;
    }
    UILayer* m_layer = nullptr;
};

TEST_F(UILayerInsertTest, PlainNodesInsertedUnderAUILayersPanelGetPanels) {
    const int32_t layerId = FlexPanel_GetNodeId(m_layer->m_node);
    const int32_t child = Create(), grandchild = Create();
    ASSERT_EQ(Insert(child, grandchild, 0), "");
    ASSERT_EQ(FlexPanel_GetElement(NodeOf(child)), nullptr);
    ASSERT_EQ(Insert(layerId, child, 0), "");
    for (const int32_t id : {child, grandchild}) {
        const UILayerContainer* element = FlexPanel_GetElement(NodeOf(id));
        ASSERT_NE(element, nullptr) << id;
        EXPECT_FALSE(element->is_root());
        EXPECT_FALSE(element->m_clipContent);
    }
    // Only the new leaf measures its elements; the nodes above it have children.
    EXPECT_TRUE(YGNodeHasMeasureFunc(NodeOf(grandchild)));
    EXPECT_FALSE(YGNodeHasMeasureFunc(NodeOf(child)));
    EXPECT_FALSE(YGNodeHasMeasureFunc(m_layer->m_node));
}

TEST_F(UILayerInsertTest, AnInsertedSubtreeIsOrderedJustBelowTheElementsAboveIt) {
    // A panel of the layer as loaded, whose highest order is 30.
    const int32_t parent = PanelWith({10, 30});
    YGNodeInsertChild(m_layer->m_node, NodeOf(parent), 0);
    const int32_t child = PanelWith({10, 20});
    ASSERT_EQ(Insert(parent, child, 0), "");
    EXPECT_EQ(Orders(child), (std::vector<int32_t>{19, 29}));
    EXPECT_EQ(Orders(parent), (std::vector<int32_t>{10, 30}));
}

TEST_F(UILayerInsertTest, NodesOutsideAUILayerTreeGetNoPanels) {
    const int32_t parent = Create(), child = Create();
    ASSERT_EQ(Insert(parent, child, 0), "");
    EXPECT_EQ(FlexPanel_GetElement(NodeOf(child)), nullptr);
}

} // namespace uilayer_insert_test
