// UI layer containers at layout time: the measure function of a leaf, the rectangles and clipping a
// subtree hands down, and where sprite elements land by anchor, stretching and tiling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qxvm/QxVm.h"
#include "support/AssembledGameFixture.h"
#include "support/CaptureStdout.h"
#include "support/UILayerElementFake.h"
#include "uilayer/FlexPanel.h"
#include "uilayer/UILayer.h"
#include "uilayer/UILayerElements.h"

namespace uilayer_layout_test {

using mv::uilayer::g_UILayers;
using mv::uilayer::UILayerContainer;
using mv::uilayer::UILayerElement;
using mv::uilayer::UILayerFlexPanel;
using mv::uilayer::UILayerSpriteGraphic;

// Checks what UI-layer containers do at layout time: the size a leaf reports, the rectangles and
// clips a panel hands down, and the position, scale and tiled area that Place works out for a
// sprite. Load assembles a short source and loads it, after which the tests take their layers and
// elements from g_UILayers. The clipping test builds its panels by hand through PanelUnder, with
// elements that record what they were given. Rectangles include their right and bottom edges, so
// one from 100 to 299 is 200 wide.
class UILayerLayoutTest : public AssembledGameFixture {
protected:
    // A failed ASSERT returns from this helper alone and the calling test goes on, which is why
    // FirstSprite has to cope with an empty layer list.
    void Load(const std::string& source) {
        std::string error;
        ASSERT_TRUE(qxgame::Assemble(".project \"ui\"\n" + source, &m_image, &error)) << error;
        CaptureStdout out;
        ASSERT_TRUE(qxvm::Load(m_image.game.data(), uint32_t(m_image.game.size()), nullptr, 0, &error))
            << error;
        out.Finish();
    }
    // Gives null when there is no layer, when the first layer has no elements, or when its first
    // element is not a sprite.
    UILayerSpriteGraphic* FirstSprite() {
        return g_UILayers.empty() || g_UILayers[0]->m_elements.empty()
                   ? nullptr
                   : dynamic_cast<UILayerSpriteGraphic*>(g_UILayers[0]->m_elements[0]);
    }
};

TEST_F(UILayerLayoutTest, ALeafMeasuresItsLargestElementsWithinItsModes) {
    // The largest width and the largest height are found separately: 30 comes from the 30 by 5
    // sprite and 40 from the 10 by 40 one. Index 9 names no sprite and adds nothing to either.
    Load(".sprite tall 10 40\n.sprite wide 30 5\n.sprite square 20 20\n"
         ".uilayer a\n.uipanel leaf\n.uisprite - index=0 xscale=1 yscale=1\n.uisprite - index=1 xscale=1 "
         "yscale=1\n"
         ".uisprite - index=2 xscale=1 yscale=1\n.uisprite - index=9 xscale=1 yscale=1\n.uiend\n.uiend\n");
    YGNodeRef leaf = YGNodeGetChild(g_UILayers[0]->m_node, 0);
    g_UILayers[0]->layout_prepare();
    // Yoga accepts a measure function only on a node without children, so the panel's node has one
    // and the layer's node, its parent, has none.
    EXPECT_TRUE(YGNodeHasMeasureFunc(leaf));
    EXPECT_FALSE(YGNodeHasMeasureFunc(g_UILayers[0]->m_node));
    // With no limit the content's 30 is used. AtMost takes the smaller of content and limit, so 25
    // gives 25 and 100 gives 30. Exactly takes the given 100 although the content is narrower.
    struct Case {
        YGMeasureMode mode;
        float width;
        float expected;
    } const cases[] = {
        {YGMeasureModeUndefined, NAN, 30.0f},
        {YGMeasureModeAtMost, 25.0f, 25.0f},
        {YGMeasureModeAtMost, 100.0f, 30.0f},
        {YGMeasureModeExactly, 100.0f, 100.0f},
    };
    for (const Case& c : cases) {
        const YGSize size =
            mv::uilayer::UILayerContainer_Measure(leaf, c.width, c.mode, NAN, YGMeasureModeUndefined);
        EXPECT_EQ(size.width, c.expected) << c.mode << " " << c.width;
        // The height is left without a limit in each row, so it stays at the content's 40 whatever
        // happens to the width.
        EXPECT_EQ(size.height, 40.0f);
    }
}

TEST_F(UILayerLayoutTest, SpritesLandByAnchorAndOffset) {
    Load(".sprite s 32 16\n.uilayer a\n.uisprite - index=0 x=-10 y=-10\n.uiend\n");
    UILayerSpriteGraphic* sprite = FirstSprite();
    ASSERT_NE(sprite, nullptr);
    const tagQxRECT rect{100.0f, 100.0f, 299.0f, 199.0f};
    // The offsets of -10 are added to the anchor's point. BottomRight starts from the last
    // included edge, 299 - 10 = 289, while MiddleCentre starts from half the full width, 100 + 200
    // / 2 - 10 = 190. The sprite's own size of 32 by 16 does not enter into it.
    struct Case {
        int32_t anchor;
        float x, y;
    } const cases[] = {
        {mv::uilayer::Origin_TopLeft, 90.0f, 90.0f},
        {mv::uilayer::Origin_BottomRight, 289.0f, 189.0f},
        {mv::uilayer::Origin_MiddleCentre, 190.0f, 140.0f},
        {mv::uilayer::Origin_Custom, -10.0f, -10.0f},
        {12, -10.0f, -10.0f}, // damaged data: placed at the offsets
    };
    for (const Case& c : cases) {
        sprite->m_flex.anchor = c.anchor;
        const auto p = sprite->Place(rect, rect, false, rect, false);
        EXPECT_EQ(p.x, c.x) << c.anchor;
        EXPECT_EQ(p.y, c.y) << c.anchor;
    }
    sprite->m_offsetX = 5.0f;
    sprite->m_offsetY = 7.0f;
    sprite->m_flex.anchor = mv::uilayer::Origin_Custom;
    // The rectangle starts at (100, 200) here and the sprite still lands on its bare offsets, so
    // Custom takes nothing from the rectangle.
    const auto custom = sprite->Place(tagQxRECT{100.0f, 200.0f, 300.0f, 400.0f}, rect, false, rect, false);
    EXPECT_EQ(custom.x, 5.0f);
    EXPECT_EQ(custom.y, 7.0f);
    // An anchor number outside the known ones has no name, so whoever asks for it must be ready
    // for null.
    EXPECT_EQ(mv::uilayer::Origin_Name(12), nullptr);
}

TEST_F(UILayerLayoutTest, StretchedSpritesScaleToTheRectangleKeepingTheAspectWhenAsked) {
    Load(".sprite s 32 16\n.uilayer a\n.uisprite - index=0 xscale=1 yscale=1 stretchwidth=1 stretchheight=1\n"
         ".uisprite - index=7 xscale=1 yscale=1 stretchwidth=1\n.uiend\n");
    UILayerSpriteGraphic* sprite = FirstSprite();
    ASSERT_NE(sprite, nullptr);
    // This is 200 by 40, so a 32 by 16 sprite needs 200 / 32 = 6.25 across and 40 / 16 = 2.5 down.
    // Keeping the aspect uses the smaller factor for both, as the larger would make the sprite 100
    // high.
    const tagQxRECT rect{0.0f, 0.0f, 199.0f, 39.0f};
    sprite->m_flex.stretchKeepAspect = true;
    auto p = sprite->Place(rect, rect, false, rect, false);
    EXPECT_FLOAT_EQ(p.scaleX, 2.5f);
    EXPECT_FLOAT_EQ(p.scaleY, 2.5f);
    sprite->m_flex.stretchKeepAspect = false;
    p = sprite->Place(rect, rect, false, rect, false);
    EXPECT_FLOAT_EQ(p.scaleX, 6.25f);
    EXPECT_FLOAT_EQ(p.scaleY, 2.5f);
    // A sprite index naming nothing keeps its scales and measures nothing.
    auto* missing = dynamic_cast<UILayerSpriteGraphic*>(g_UILayers[0]->m_elements.at(1));
    ASSERT_NE(missing, nullptr);
    p = missing->Place(rect, rect, false, rect, false);
    // The element asks to be stretched in width, but without a sprite there is no width to divide
    // by, so the loaded scale of 1 stays.
    EXPECT_EQ(p.scaleX, 1.0f);
    const YGSize none = missing->measure(nullptr, 100.0f, 100.0f);
    EXPECT_EQ(none.width, 0.0f);
    EXPECT_EQ(none.height, 0.0f);
}

TEST_F(UILayerLayoutTest, TilingSetsTheTiledAreaAndNarrowsTheClipOnTheTiledAxisOnly) {
    Load(".sprite s 32 16\n.uilayer a\n.uisprite - index=0\n.uiend\n");
    UILayerSpriteGraphic* sprite = FirstSprite();
    ASSERT_NE(sprite, nullptr);
    const tagQxRECT rect{100.0f, 100.0f, 299.0f, 199.0f};
    const tagQxRECT clip{150.0f, 0.0f, 1000.0f, 150.0f};
    sprite->m_flex.tileHorizontal = true;
    auto p = sprite->Place(rect, clip, false, clip, false);
    // The tiled area keeps a position and a size in the fields of a rectangle: its right is the
    // width, 299 - 100 + 1 = 200, and not an edge.
    EXPECT_EQ(p.tiled.left, 100.0f);
    EXPECT_EQ(p.tiled.top, 100.0f);
    EXPECT_EQ(p.tiled.right, 200.0f);  // width
    EXPECT_EQ(p.tiled.bottom, 100.0f); // height
    ASSERT_TRUE(p.hasClip);
    // With clipping off, the tiled axis takes the rectangle's 100 to 299 and ignores the clip's
    // left edge of 150. The other axis keeps the clip's 0 to 150.
    EXPECT_EQ(p.clip.left, 100.0f);
    EXPECT_EQ(p.clip.right, 299.0f);
    EXPECT_EQ(p.clip.top, 0.0f);
    EXPECT_EQ(p.clip.bottom, 150.0f);
    // Clipped: the clip rectangle, narrowed to the rectangle on the tiled axis.
    p = sprite->Place(rect, clip, true, clip, false);
    // Now both limits count on the tiled axis: the left is the larger of 100 and 150, the right
    // the smaller of 299 and 1000.
    EXPECT_EQ(p.clip.left, 150.0f);
    EXPECT_EQ(p.clip.right, 299.0f);
    EXPECT_EQ(p.clip.top, 0.0f);
    EXPECT_EQ(p.clip.bottom, 150.0f);
    // Neither tiled nor clipped: whatever clip the element had stays.
    sprite->m_flex.tileHorizontal = false;
    p = sprite->Place(rect, clip, false, clip, false);
    EXPECT_FALSE(p.hasClip);
}

using RecordingElement = UILayerElementFake;

// Makes a node of fixed size with a panel that holds one recording element, and hands that element
// back through *element. A null parent leaves the node as a root, which the caller then has to
// delete.
UILayerFlexPanel* PanelUnder(YGNodeRef parent, float width, float height, bool clip,
                             RecordingElement** element) {
    YGNodeRef node = FlexPanel_CreateNode(nullptr);
    auto* panel = new UILayerFlexPanel(node, clip);
    // The panel is found from its node through this pointer, so it must be set before the tree is
    // positioned.
    FlexPanel_GetContext(node)->element = panel;
    YGNodeStyleSetWidth(node, width);
    YGNodeStyleSetHeight(node, height);
    // Added after the existing children, so siblings lie in the order of the calls.
    if (parent != nullptr) YGNodeInsertChild(parent, node, YGNodeGetChildCount(parent));
    *element = new RecordingElement();
    panel->m_elements.push_back(*element);
    return panel;
}

TEST_F(UILayerLayoutTest, AClippingPanelHandsItsChildrenTheIntersectionAndItsSiblingsTheOuterClip) {
    RecordingElement *outerElement, *innerElement, *siblingElement, *deepElement;
    UILayerFlexPanel* outer = PanelUnder(nullptr, 200.0f, 100.0f, false, &outerElement);
    UILayerFlexPanel* inner = PanelUnder(outer->m_node, 50.0f, 50.0f, true, &innerElement);
    PanelUnder(outer->m_node, 80.0f, 20.0f, false, &siblingElement);
    // Far larger than the 50 by 50 panel around it, so its rectangle reaches outside and only the
    // clip can hold it in.
    PanelUnder(inner->m_node, 500.0f, 500.0f, false, &deepElement);
    // In a row the sibling starts where the 50 wide panel ends, which gives the left edge of 50
    // checked below; Yoga's default is a column.
    YGNodeStyleSetFlexDirection(outer->m_node, YGFlexDirectionRow);
    // The positions come from the computed layout, so this has to run before position.
    YGNodeCalculateLayout(outer->m_node, NAN, NAN, YGDirectionLTR);
    const tagQxRECT screen{10.0f, 20.0f, 40.0f, 1000.0f};
    // The clip comes with false, so elements outside the clipping panel receive the rectangle
    // without being marked as clipped.
    outer->position(tagQxRECT{0.0f, 0.0f, 639.0f, 479.0f}, screen, false);
    EXPECT_FALSE(outerElement->m_clipped);
    EXPECT_FALSE(siblingElement->m_clipped);
    EXPECT_EQ(siblingElement->m_clip.right, 40.0f);
    EXPECT_EQ(siblingElement->m_rect.left, 50.0f);
    // Inner panel: (0, 0)-(49, 49), cut by the screen clip.
    for (const RecordingElement* e : {innerElement, deepElement}) {
        EXPECT_TRUE(e->m_clipped);
        // The larger of 0 and 10 on the left, of 0 and 20 at the top; the smaller of 49 and 40 on
        // the right, of 49 and 1000 at the bottom.
        EXPECT_EQ(e->m_clip.left, 10.0f);
        EXPECT_EQ(e->m_clip.top, 20.0f);
        EXPECT_EQ(e->m_clip.right, 40.0f);
        EXPECT_EQ(e->m_clip.bottom, 49.0f);
    }
    // Clipping does not shrink the rectangle itself: 500 wide from 0 still ends at 499.
    EXPECT_EQ(deepElement->m_rect.right, 499.0f);
    // This tree was built by hand and hangs on no loaded layer, so the test deletes it itself.
    FlexPanel_DeleteNode(outer->m_node, true);
}

TEST_F(UILayerLayoutTest, HighestOrderAndShiftActOnPlacementOrders) {
    Load(".uilayer a\n.uisprite - index=0\n.uisprite - index=0\n.uiend\n");
    UILayerContainer* layer = g_UILayers[0];
    EXPECT_EQ(layer->MaxElementOrder(), 20);
    // The shift is added to the loaded orders 10 and 20, giving -1 and 9, so orders may become
    // negative.
    layer->ShiftElementOrders(-11);
    EXPECT_EQ(layer->m_elements[0]->m_order, -1);
    EXPECT_EQ(layer->m_elements[1]->m_order, 9);
    // The described order stays as loaded, so a shift for placement does not show in it.
    EXPECT_EQ(layer->m_elements[1]->m_describedOrder, 20);
}

} // namespace uilayer_layout_test
