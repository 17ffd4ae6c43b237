// UI layers in the rooms of a running game (headless): the room layers each room start makes, the
// rectangles and passes the layers are laid out for, visibility, layer offsets, room changes, a room
// layer a script destroys, and the events of instances a script attaches.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Files/Value/Code_String.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Instance/Instance.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_LayerOps.h"
#include "Files/Room/Room_Layers.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Room.h"
#include "Files/Script/Script_Main.h"
#include "Platform/PlatformWindow.h"
#include "qxvm/QxVm.h"
#include "support/AssembledGameFixture.h"
#include "support/BuiltinCall.h"
#include "support/CaptureStdout.h"
#include "support/GameAssembly.h"
#include "support/ValueMakers.h"
#include "uilayer/FlexPanel.h"
#include "uilayer/UILayer.h"
#include "uilayer/UILayerElements.h"

namespace uilayer_room_test {

using mv::uilayer::g_UILayers;
using mv::uilayer::UILayerElement;
using mv::uilayer::UILayerInstance;

// Runs a game assembled from text and reads the UI layers it makes. The helpers look things up in
// g_UILayers and CurrentRoom, so a test calls Start before it uses them, and TearDown ends the
// game that Start began.
class UILayerRoomTest : public AssembledGameFixture {
protected:
    // The game is ended before the base fixture tears down, and only if Start got as far as
    // running it. After a failed assembly or load there is nothing to end.
    void TearDown() override {
        if (m_started) {
            CaptureStdout quiet;
            GameRunning = false;
            Run_EndGame();
            Run_PersistentFree();
        }
        AssembledGameFixture::TearDown();
    }
    // Loads the game and starts it in its first room, as the runner does; what it prints is kept.
    void Start(const std::string& source) {
        // The project line and a 640 x 480 window go in front of the test's source, so a source
        // lists just its resources, rooms and UI layers.
        std::string error;
        ASSERT_TRUE(qxgame::Assemble(".project \"ui\"\n.window 640 480\n" + source, &m_image, &error))
            << error;
        // Capturing starts before the load and stops after the first room has started, so m_output
        // also holds what the game's events print during room start.
        CaptureStdout out;
        ASSERT_TRUE(qxvm::Load(m_image.game.data(), uint32_t(m_image.game.size()), nullptr, 0, &error))
            << error;
        ASSERT_TRUE(Script_Prepare());
        GameRunning = true;
        // Set before the game starts, so that TearDown still ends it when the check for a current
        // room below fails.
        m_started = true;
        Run_StartGame(false);
        m_output = out.Finish();
        ASSERT_NE(CurrentRoom, nullptr) << m_output;
    }
    static UILayer* Layer(size_t i) { return g_UILayers.at(i); }
    static CLayer* RoomLayerOf(size_t i) { return Layer(i)->RoomLayer(); }
    // Goes from a UI layer element to the room element made for it, by id in the current room. The
    // lookup is repeated on each call, so after a room change it gives the new room's element. The
    // cast is unchecked: T must be the type the element really has.
    template <typename T> static T* RoomElementOf(const UILayerElement* element) {
        CLayer* layer = nullptr;
        return static_cast<T*>(Layer_FindElementByID(CurrentRoom, element->m_elementId, &layer));
    }
    // The index counts the elements lying directly on the layer. Those inside a panel are reached
    // through the panel's node, as the text test does.
    static CLayerSpriteElement* SpriteOf(size_t layer, size_t element = 0) {
        return RoomElementOf<CLayerSpriteElement>(Layer(layer)->m_elements.at(element));
    }
    // The builtin's result as DescribeResult gives it.
    static std::string Call(const char* name, std::vector<RValue> args) {
        const BuiltinFunctionEntry* entry = RegisteredEntry(name, [] {});
        EXPECT_NE(entry, nullptr) << name;
        // The check above doesn't stop the test, so an unregistered builtin gives an empty string
        // here and the test goes on.
        return entry != nullptr ? DescribeResult(CallBuiltin(entry->m_function, std::move(args))) : "";
    }
    // A member of flexpanel_node_layout_get_position of the node.
    static double PositionMember(int32_t id, const char* key) {
        // Gives -1 when the builtin is missing, the result is no object or the member isn't there.
        // A NaN result therefore means the member was found and holds NaN.
        const BuiltinFunctionEntry* entry = RegisteredEntry("flexpanel_node_layout_get_position", [] {});
        if (entry == nullptr) return -1.0;
        RValue result = CallBuiltin(entry->m_function, {Real(id)});
        // The member found below points into the result's object. Its number is copied into the
        // return value before this guard releases the result.
        RValueRelease release{&result};
        const RValue* member =
            RValue_Kind(&result) == VALUE_OBJECT ? result.pObj->FindVariable(key) : nullptr;
        return member != nullptr ? member->val : -1.0;
    }
    // Tells TearDown whether there is a running game to end.
    bool m_started = false;
};

// Sprite elements of 32 x 16 anchored bottom-right (anchor 8), one per layer.
const char* const kSprite = ".sprite s 32 16\n";

// The four layers cover display modes 1, 0 and 2, with mode 1 twice so that order among layers of
// one kind is tested too. Depths count up from 1 in the order of the source.
TEST_F(UILayerRoomTest, RoomStartMakesARoomLayerPerUILayerInChunkOrderWithItsPassMask) {
    Start(std::string(kSprite) +
          ".room r width=320 height=200\n.rooms 0\n"
          ".uilayer A mode=1 visible=1\n.uisprite - index=0 x=-3 y=-4 anchor=8\n.uiend\n"
          ".uilayer B mode=1 visible=1\n.uisprite - index=0 anchor=8\n.uiend\n"
          ".uilayer C mode=0 visible=1\n.uisprite - index=0 x=5 y=6 anchor=8\n.uiend\n"
          ".uilayer D mode=2 visible=1\n.uisprite - index=0 anchor=8\n.uiend\n");
    EXPECT_TRUE(UILayer_RoomLayersMade());
    struct Expect {
        const char* name;
        int32_t depth, kind;
    } const expected[] = {{"A", 1, LayerKind_UIGui},
                          {"B", 2, LayerKind_UIGui},
                          {"C", 3, LayerKind_Room},
                          {"D", 4, LayerKind_UIView}};
    for (size_t i = 0; i < 4; ++i) {
        const CLayer* layer = RoomLayerOf(i);
        ASSERT_NE(layer, nullptr) << i;
        EXPECT_STREQ(layer->m_pName, expected[i].name);
        EXPECT_EQ(layer->m_depth, expected[i].depth);
        EXPECT_EQ(layer->m_kind, expected[i].kind);
        EXPECT_TRUE(layer->m_visible);
        // The way back from room layer to UI layer must agree with the way there.
        EXPECT_EQ(UILayer_FindByRoomLayer(layer), Layer(i));
        const CLayerSpriteElement* sprite = SpriteOf(i);
        ASSERT_NE(sprite, nullptr) << i;
        EXPECT_EQ(sprite->m_pLayer, layer);
    }
    // The GUI layers are laid out in the GUI area, the view layer at the room's size (views are off),
    // and the layer of display mode 0 never: its element stays where it was made.
    float gui[4];
    Display_GetGUIArea(gui);
    // The element's own x and y are added to the anchored place, which is the right or bottom edge
    // minus 1. In a GUI area of 640 x 480 this gives 640 - 1 - 3 = 636 and 480 - 1 - 4 = 475.
    EXPECT_EQ(SpriteOf(0)->m_x, gui[2] - 1.0f - 3.0f);
    EXPECT_EQ(SpriteOf(0)->m_y, gui[3] - 1.0f - 4.0f);
    EXPECT_EQ(SpriteOf(2)->m_x, 5.0f);
    EXPECT_EQ(SpriteOf(2)->m_y, 6.0f);
    // The room is 320 x 200, so the bottom-right anchor gives 320 - 1 = 319 and 200 - 1 = 199.
    EXPECT_EQ(SpriteOf(3)->m_x, 319.0f);
    EXPECT_EQ(SpriteOf(3)->m_y, 199.0f);
    // A second call in the same room makes nothing more.
    const int32_t layers = Layer_GetCount(CurrentRoom);
    UILayer_CreateRoomLayers();
    EXPECT_EQ(Layer_GetCount(CurrentRoom), layers);
}

TEST_F(UILayerRoomTest, EachPassLaysOutOnlyItsOwnLayersForTheRectangleGiven) {
    Start(std::string(kSprite) + ".room r width=320 height=200\n.rooms 0\n"
                                 ".uilayer gui mode=1 visible=1\n.uisprite - index=0 anchor=8\n.uiend\n"
                                 ".uilayer view mode=2 visible=1\n.uisprite - index=0 anchor=8\n.uiend\n"
                                 ".uilayer other mode=7 visible=1\n.uisprite - index=0 anchor=8\n.uiend\n");
    // Kept from the layout at room start, to show that the view pass below doesn't touch the GUI
    // layer.
    const float guiX = SpriteOf(0)->m_x;
    UILayer_LayoutAll(tagQxRECT{0.0f, 0.0f, 100.0f, 50.0f}, LayerKind_UIView);
    EXPECT_EQ(SpriteOf(1)->m_x, 99.0f);
    EXPECT_EQ(SpriteOf(1)->m_y, 49.0f);
    EXPECT_EQ(SpriteOf(0)->m_x, guiX);
    UILayer_LayoutAll(tagQxRECT{10.0f, 20.0f, 110.0f, 60.0f}, LayerKind_UIGui);
    // The rectangle's edges count, not just its size: the right edge 110 gives 109, where the
    // width of 100 alone would give 99.
    EXPECT_EQ(SpriteOf(0)->m_x, 109.0f);
    EXPECT_EQ(SpriteOf(0)->m_y, 59.0f);
    // Still the place from the view pass above, as the GUI pass skipped this layer.
    EXPECT_EQ(SpriteOf(1)->m_x, 99.0f);
    // A mode no pass draws is never laid out.
    for (const int32_t pass : {1, 2, 4}) UILayer_LayoutAll(tagQxRECT{0.0f, 0.0f, 10.0f, 10.0f}, pass);
    // The sprite has no x in the source and stays at 0. Laid out in the 10 x 10 rectangle it would
    // be at 9.
    EXPECT_EQ(SpriteOf(2)->m_x, 0.0f);
}

TEST_F(UILayerRoomTest, TheFirstViewSizeComesFromTheCameraElseThePortElseTheRoom) {
    // Two views: the first is hidden, the second shows 200 x 100 of the room through a 400 x 300 port.
    Start(std::string(kSprite) + ".room r width=320 height=200 flags=1\n"
                                 ".view 0 0 0 50 50 0 0 50 50 0 0 -1 -1 -1\n"
                                 ".view 1 0 0 200 100 0 0 400 300 0 0 -1 -1 -1\n.rooms 0\n"
                                 ".uilayer view mode=2 visible=1\n.uisprite - index=0 anchor=8\n.uiend\n");
    // The camera's size is the 200 x 100 of the second view. The hidden first view would have
    // given 50 x 50.
    tagQxRECT size = UILayer_GetFirstViewSize();
    EXPECT_EQ(size.right, 200.0f);
    EXPECT_EQ(size.bottom, 100.0f);
    // Laid out at room start for that size.
    EXPECT_EQ(SpriteOf(0)->m_x, 199.0f);
    EXPECT_EQ(SpriteOf(0)->m_y, 99.0f);
    // Without a camera: the port.
    const int32_t camera = CurrentRoom->m_views[1].cameraId;
    // An id of -1 leaves the view without a camera, while the view stays visible and keeps its
    // port.
    CurrentRoom->m_views[1].cameraId = -1;
    size = UILayer_GetFirstViewSize();
    EXPECT_EQ(size.right, 400.0f);
    EXPECT_EQ(size.bottom, 300.0f);
    // The camera is put back first, so the next result comes from switching the views off and not
    // from the missing camera.
    CurrentRoom->m_views[1].cameraId = camera;
    // Views off: the room.
    CurrentRoom->m_viewsEnabled = false;
    size = UILayer_GetFirstViewSize();
    EXPECT_EQ(size.left, 0.0f);
    EXPECT_EQ(size.right, 320.0f);
    EXPECT_EQ(size.bottom, 200.0f);
}

// The hidden layer still gets its room layer, sprite and instance at room start. What waits for
// the layer to be shown is the layout and the instance's activation.
TEST_F(UILayerRoomTest, AHiddenLayerIsLaidOutWhenShownAndItsInstancesFollowItsVisibility) {
    Start(std::string(kSprite) + ".object thing\n.room r width=320 height=200\n.rooms 0\n"
                                 ".uilayer hud mode=1 visible=0\n.uisprite - index=0 x=7 y=8 anchor=8\n"
                                 ".uiinstance object=0 xscale=1 yscale=1\n.uiend\n");
    ASSERT_NE(RoomLayerOf(0), nullptr);
    EXPECT_FALSE(RoomLayerOf(0)->m_visible);
    EXPECT_EQ(SpriteOf(0)->m_x, 7.0f); // not laid out
    // The instance is the second element in the source, so index 1 is a UILayerInstance and the
    // cast holds.
    auto* element = static_cast<UILayerInstance*>(Layer(0)->m_elements.at(1));
    CInstance* instance = element->MadeInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_FALSE(instance->IsActive());
    EXPECT_EQ(instance->m_layerId, RoomLayerOf(0)->m_id);

    // No frame runs between this call and the checks, so showing the layer has to lay it out and
    // activate its instance at once.
    Call("layer_set_visible", {Str("hud"), Real(1)});
    EXPECT_TRUE(RoomLayerOf(0)->m_visible);
    float gui[4];
    Display_GetGUIArea(gui);
    // The x of 7 was the element's plain position while hidden and is now an offset from the
    // anchor: with a right edge of 640, 639 + 7 = 646.
    EXPECT_EQ(SpriteOf(0)->m_x, gui[2] - 1.0f + 7.0f);
    EXPECT_TRUE(instance->IsActive());
    Call("layer_set_visible", {Str("hud"), Real(0)});
    EXPECT_FALSE(instance->IsActive());
}

// The three sprites are one with anchor 4, one custom (anchor 9) and one custom that stretches in
// width. The same offset of 50 acts differently on each.
TEST_F(UILayerRoomTest, TheLayersOffsetMovesAnchoredElementsButNotUnstretchedCustomOnes) {
    Start(std::string(kSprite) +
          ".room r width=320 height=200\n.rooms 0\n"
          ".uilayer hud mode=1 visible=1\n.uisprite - index=0 anchor=4\n"
          ".uisprite - index=0 x=5 y=7 anchor=9\n.uisprite - index=0 x=5 anchor=9 stretchwidth=1\n.uiend\n");
    const float anchored = SpriteOf(0, 0)->m_x;
    Call("layer_x", {Str("hud"), Real(50)});
    EXPECT_EQ(Call("layer_get_x", {Str("hud")}), "50");
    EXPECT_EQ(SpriteOf(0, 0)->m_x, anchored); // only at the next layout
    // Lays out this one layer for its own display mode, which is when the offset set above takes
    // effect.
    UILayer_LayoutForMode(Layer(0));
    EXPECT_EQ(SpriteOf(0, 0)->m_x, anchored + 50.0f);
    // The unstretched custom element keeps the x and y from the source and ignores the offset.
    EXPECT_EQ(SpriteOf(0, 1)->m_x, 5.0f);
    EXPECT_EQ(SpriteOf(0, 1)->m_y, 7.0f);
    // Stretched, the element spans the moved rectangle.
    EXPECT_EQ(SpriteOf(0, 2)->m_x, 5.0f);
    float gui[4];
    Display_GetGUIArea(gui);
    // The offset shows in the left edge of the tiled area, while m_x stays at 5.
    EXPECT_FLOAT_EQ(SpriteOf(0, 2)->m_tiledArea[0], gui[0] + 50.0f);
}

// The first room is persistent, so its CRoom outlives the switch and can be examined while the
// second room runs.
TEST_F(UILayerRoomTest, RoomsMakeTheirOwnRoomLayersAndKeepNoneOfARoomLeft) {
    Start(
        std::string(kSprite) +
        ".object thing\n.room r1 width=320 height=200 persistent\n.room r2 width=100 height=100\n.rooms 0 1\n"
        ".uilayer hud mode=1 visible=1\n.uisprite - index=0 anchor=8\n.uiinstance object=0 id=-1 xscale=1 "
        "yscale=1\n.uiend\n");
    CRoom* first = CurrentRoom;
    // This pointer stays good across both switches, because the element belongs to the UI layer
    // and not to a room. Only the ids of what was made for the room change.
    auto* element = static_cast<UILayerInstance*>(Layer(0)->m_elements.at(1));
    // The id is kept rather than the instance, since the instance is gone after the first switch.
    const int32_t firstInstance = element->m_madeInstanceId;
    ASSERT_GE(firstInstance, 0);
    // Goes to the second room and back, so the return to a kept room is tested as well as the
    // entry to a new one.
    for (const int32_t room : {1, 0}) {
        {
            CaptureStdout quiet;
            Run_SwitchRoom(room);
        }
        ASSERT_NE(CurrentRoom, nullptr);
        // Each room shows the layer through a room layer of its own, with elements of its own.
        CLayer* layer = RoomLayerOf(0);
        ASSERT_NE(layer, nullptr) << room;
        EXPECT_EQ(Layer_FindByID(CurrentRoom, layer->m_id), layer);
        ASSERT_NE(SpriteOf(0), nullptr);
        EXPECT_EQ(SpriteOf(0)->m_pLayer, layer);
        CInstance* instance = element->MadeInstance();
        ASSERT_NE(instance, nullptr);
        EXPECT_EQ(instance->m_layerId, layer->m_id);
        // The instance made for the room left went with it.
        EXPECT_NE(element->m_madeInstanceId, firstInstance);
        EXPECT_EQ(InstanceIdMap_Find(firstInstance), nullptr);
        EXPECT_TRUE(UILayer_RoomLayersMade());
        // Checked only while the second room runs. Once the first room is current again it has its
        // UI layers back.
        if (room == 1) {
            // The kept room holds no UI-kind layer while it waits.
            for (const CLayer* l = first->m_pLayerFirst; l != nullptr; l = l->m_pNext)
                EXPECT_EQ(l->m_kind, LayerKind_Room) << l->m_pName;
        }
    }
    EXPECT_EQ(CurrentRoom, first);
}

TEST_F(UILayerRoomTest, ARoomLayerAScriptDestroysIsForgottenAndNotLaidOut) {
    Start(std::string(kSprite) + ".room r width=320 height=200\n.rooms 0\n"
                                 ".uilayer hud mode=1 visible=1\n.uisprite - index=0 anchor=8\n.uiend\n");
    // The id is read first, because the room layer can't be looked up through the UI layer once it
    // is destroyed.
    const int32_t id = RoomLayerOf(0)->m_id;
    Call("layer_destroy", {Str("hud")});
    EXPECT_EQ(Layer_FindByID(CurrentRoom, id), nullptr);
    // A layout pass must cope with the missing room layer. The checks after it find both ids at
    // -1, the mark for nothing made.
    UILayer_LayoutAll(tagQxRECT{0.0f, 0.0f, 100.0f, 100.0f}, LayerKind_UIGui);
    EXPECT_EQ(Layer(0)->m_roomLayerId, -1);
    EXPECT_EQ(Layer(0)->m_elements.at(0)->m_elementId, -1);
    // Only the room's side is gone: the UI layer itself stays and is still found by name.
    EXPECT_EQ(UILayer_FindByName("hud"), Layer(0));
}

// Stretching both ways with the aspect ratio kept makes the scales depend on the rectangle, so a
// bad size would show up there as well as in the position.
TEST_F(UILayerRoomTest, NoSizeLaysOutToZeroWithoutANaNReachingAnElement) {
    Start(std::string(kSprite) +
          ".room r width=320 height=200\n.rooms 0\n"
          ".uilayer hud mode=1 visible=1\n.uisprite - index=0 anchor=4 stretchwidth=1 stretchheight=1 "
          "keepaspect=1 xscale=1 yscale=1\n.uiend\n");
    // An empty rectangle, one with negative sizes and one whose sizes are NaN.
    const tagQxRECT rects[] = {
        {0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -40.0f, -30.0f}, {0.0f, 0.0f, NAN, NAN}};
    for (const tagQxRECT& rect : rects) {
        UILayer_LayoutAll(rect, LayerKind_UIGui);
        const CLayerSpriteElement* sprite = SpriteOf(0);
        EXPECT_TRUE(std::isfinite(sprite->m_x) && std::isfinite(sprite->m_y)) << rect.right;
        EXPECT_TRUE(std::isfinite(sprite->m_xscale) && std::isfinite(sprite->m_yscale)) << rect.right;
        // All three count as width 0. NaN equals nothing, so this check would fail on it too.
        EXPECT_EQ(YGNodeLayoutGetWidth(Layer(0)->m_node), 0.0f);
    }
}

TEST_F(UILayerRoomTest, TextsStretchByTheirScaledWidthUnlessTheyWrap) {
    // "AA" is 50 wide in the font; at x scale 2 it is 100, stretched across a 300-wide panel.
    Start(".texture 64 64\n.tpag 0 0 64 64 0 0 64 64 64 64 0\n.font fnt \"F\" 16 entry=0 lineheight=16\n"
          ".glyph 65 0 0 25 16 25 0\n.room r width=320 height=200\n.rooms 0\n"
          ".uilayer hud mode=1 visible=1\n.uipanel p width=300:1 height=50:1\n"
          ".uitext - font=0 text=\"AA\" xscale=2 yscale=1 stretchwidth=1\n"
          ".uitext - font=0 text=\"AA\" xscale=2 yscale=1 stretchwidth=1 wrap=1 framewidth=100\n"
          ".uitext - font=7 text=\"AA\" xscale=2 yscale=1 stretchwidth=1\n.uiend\n.uiend\n");
    // The panel is the first child of the layer's root node, and the texts are elements of the
    // panel rather than of the layer.
    const auto* panel = FlexPanel_GetElement(YGNodeGetChild(Layer(0)->m_node, 0));
    ASSERT_NE(panel, nullptr);
    const auto* stretched = RoomElementOf<CLayerTextElement>(panel->m_elements.at(0));
    const auto* wrapped = RoomElementOf<CLayerTextElement>(panel->m_elements.at(1));
    const auto* fontless = RoomElementOf<CLayerTextElement>(panel->m_elements.at(2));
    ASSERT_TRUE(stretched != nullptr && wrapped != nullptr && fontless != nullptr);
    // The text is 2 x 25 = 50 wide, or 100 at scale 2. Filling 300 takes a factor of 3, so the x
    // scale becomes 2 x 3 = 6. The y scale stays at 1, as only the width stretches.
    EXPECT_FLOAT_EQ(stretched->m_xscale, 6.0f);
    EXPECT_FLOAT_EQ(stretched->m_yscale, 1.0f);
    // The frame is measured before scaling: 300 / 6 = 50.
    EXPECT_FLOAT_EQ(stretched->m_frameWidth, 50.0f); // the rectangle's width at that scale
    // A wrapping text fills the width by breaking lines, so it keeps its scale of 2.
    EXPECT_FLOAT_EQ(wrapped->m_xscale, 2.0f);
    EXPECT_FLOAT_EQ(wrapped->m_yscale, 1.0f);
    // A font that names nothing measures nothing and keeps its scales.
    EXPECT_FLOAT_EQ(fontless->m_xscale, 2.0f);
    const auto* text = static_cast<const mv::uilayer::UILayerTextItem*>(panel->m_elements.at(0));
    // The text is measured at the scale from the source, 50 x 2 = 100, not at the stretched 6.
    // Otherwise the next layout would start from a size that had already been stretched.
    EXPECT_EQ(text->TextSize().width, 100.0f);
}

TEST_F(UILayerRoomTest, AttachedInstancesRunPreCreateThenCreateWhileRoomStartRunsNeither) {
    using gameasm::Push;
    using gameasm::Show;
    Start(gameasm::Code("PreCreate", Show(Push("'precreate"))) +
          gameasm::Code("Create", Show(Push("'create"))) +
          ".object thing\n.event 14 0 PreCreate\n.event 0 0 Create\n"
          ".room r width=320 height=200\n.rooms 0\n"
          ".uilayer hud mode=1 visible=1\n.uiinstance object=0 xscale=1 yscale=1\n.uiend\n");
    // "precreate" contains "create", so this one search rules out both events.
    EXPECT_EQ(m_output.find("create"), std::string::npos) << m_output;
    const std::string node = Call(
        "flexpanel_create_node",
        {Str(
            R"({"name":"late","layerElements":[{"type":"Instance","instanceObjectIndex":0,"instanceColour":-1},)"
            R"({"type":"Instance","instanceObjectIndex":0}]})")});
    ASSERT_EQ(node.rfind("ref(", 0), 0u) << node;
    // The result reads like "ref(kind,id)". The id follows the comma, and stoi stops at the
    // closing bracket.
    const int32_t id = std::stoi(node.substr(node.find(',') + 1));
    // Capturing starts after the node is created, so the text compared below comes from inserting
    // it into the layer.
    CaptureStdout out;
    Call("flexpanel_node_insert_child", {Real(FlexPanel_GetNodeId(Layer(0)->m_node)), Real(id), Real(0)});
    // Each instance runs both its events before the next one's begin; the events aren't grouped by
    // kind.
    EXPECT_EQ(out.Finish(), "precreate\ncreate\nprecreate\ncreate\n");
    const auto* element =
        static_cast<UILayerInstance*>(FlexPanel_GetElement(FlexPanel_NodeById(id))->m_elements.at(0));
    CInstance* instance = element->MadeInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->m_layerId, RoomLayerOf(0)->m_id);
    EXPECT_NE(instance->m_instanceFlags & INSTANCE_FLAG_CREATED, 0u);
    // A colour of -1 has all bits set, so its alpha is full and comes out as 1.
    EXPECT_EQ(instance->m_imageAlpha, 1.0f);
    // Without "instanceColour" the instance is fully transparent.
    const auto* uncoloured =
        static_cast<UILayerInstance*>(FlexPanel_GetElement(FlexPanel_NodeById(id))->m_elements.at(1));
    ASSERT_NE(uncoloured->MadeInstance(), nullptr);
    EXPECT_EQ(uncoloured->MadeInstance()->m_imageAlpha, 0.0f);
    // Placed by the layout the insertion asked for: the panel sits at the layer's top left.
    float gui[4];
    Display_GetGUIArea(gui);
    EXPECT_EQ(instance->m_x, gui[0]);
}

TEST_F(UILayerRoomTest, APositionQueryLaysANeverLaidOutViewLayerOutAtTheWindowsSize) {
    Start(std::string(kSprite) + ".room r width=320 height=200\n.rooms 0\n"
                                 ".uilayer view mode=2 visible=0\n.uiend\n");
    // Made while the layer is hidden, the panel has never been laid out.
    const std::string node =
        Call("flexpanel_create_node", {Str(R"({"name":"p","width":"50%","height":10})")});
    const int32_t id = std::stoi(node.substr(node.find(',') + 1));
    Call("flexpanel_node_insert_child", {Real(FlexPanel_GetNodeId(Layer(0)->m_node)), Real(id), Real(0)});
    // The precondition of this test: a NaN width means the node hasn't been laid out yet.
    ASSERT_TRUE(std::isnan(YGNodeLayoutGetWidth(FlexPanel_NodeById(id))));
    // The flag is set directly because layer_set_visible would lay the layer out itself, and here
    // the query must do it.
    RoomLayerOf(0)->m_visible = true;
    // Half of a 640 wide window is 320. The room's width of 320 would give 160, so the two sources
    // can't be confused.
    EXPECT_EQ(PositionMember(id, "width"), float(GR_Window_GetWidth()) * 0.5f);
    // A node in no UI layer reports what it holds, without failing.
    const std::string plain = Call("flexpanel_create_node", {});
    EXPECT_TRUE(std::isnan(PositionMember(std::stoi(plain.substr(plain.find(',') + 1)), "left")));
}

} // namespace uilayer_room_test
