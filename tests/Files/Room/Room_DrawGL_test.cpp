// The room draw on a real GL context (Xvfb, llvmpipe): its passes in order with their clears, the
// application surface, the surface stack check, background fills and tile sets read back with
// glReadPixels, and the layer scripts.
#include <cmath>
#include <limits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../Graphics_API/CommonOpenGL/GraphicsFixture.h"
#include "Files/Background/Background_Main.h"
#include "Files/Code/CCode.h"
#include "Files/Code/Code_Runtime.h"
#include "Files/Value/Error.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics/Surface.h"
#include "Files/Graphics/TextureDraw.h"
#include "Files/Graphics/TextureTable.h"
#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "Files/Graphics_API/CommonOpenGL/GLStates.h"
#include "Files/Graphics_API/CommonOpenGL/GLTarget.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Colour.h"
#include "Files/Graphics_API/CommonOpenGL/GR_Draw.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Calls.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_Event.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Variable/Variable_Global.h"
#include "Platform/PlatformWindow.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/ScriptErrors.h"
#include "BackgroundOnLayer.h"

namespace {

// The device, the window, the room and most pass rectangles share this one size, so with views off
// one room unit is one pixel and a test can use room coordinates as pixel coordinates.
constexpr int kSide = 64;

// One record for each type 8 event the room code performs. The clear count is a running total, so
// tests subtract a value taken before the pass instead of expecting absolute numbers.
struct Seen {
    int32_t id, subtype;
    int32_t clears; // g_Batch.clears when the event ran
};
// The list is a static behind a function because the event hook captures nothing and needs
// somewhere global to write. SetUp empties it, and a test that runs a second pass clears it in
// between.
std::vector<Seen>& Seens() {
    static std::vector<Seen> seen;
    return seen;
}
// Set by a test: what a Draw event does besides being recorded.
void (*g_drawEventAction)(CInstance*) = nullptr;

// Red, green, blue and alpha of target pixel (x, y) (rows from the top).
std::vector<uint32_t> Pixel(int x, int y) {
    // Drawing is collected in a batch. Without this flush the read would return the pixels as they
    // were before the pending vertices reached GL.
    Graphics::FlushBatch();
    uint8_t p[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
    return {p[0], p[1], p[2], p[3]};
}

// Fixture that swaps the room code's outward calls for recorders and puts them back afterwards. A
// test may therefore install its own performEvent without restoring it.
class RoomDrawGLTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        // Returning here, or failing the assertion below, leaves m_errors empty. TearDown reads
        // that as a sign that nothing was saved and nothing needs to be undone.
        if (HasFatalFailure() || !Ready()) return;
        ASSERT_TRUE(StartDevice(kSide, kSide));
        Window_SetDeviceSize(kSide, kSide);
        // From this point TearDown does its full clean-up, so whatever it restores has to be saved
        // further down in this method, with no early return in between.
        m_errors.emplace();
        Seens().clear();
        g_drawEventAction = nullptr;
        m_savedRoomCalls = g_RoomCalls;
        m_savedDrawCalls = g_RoomDrawCalls;
        // The draw hooks are emptied completely, while in g_RoomCalls just performEvent is
        // replaced. A test that needs a cursor or an event context has to install those hooks
        // itself.
        g_RoomDrawCalls = {};
        g_RoomCalls.performEvent = [](CInstance* i, int32_t type, int32_t subtype) {
            if (type != 8) return;
            // The record is added before the test's action runs, so the clear count is the one the
            // event found on entry, even if the action clears something itself.
            Seens().push_back({i->m_id, subtype, g_Batch.clears});
            if (g_drawEventAction != nullptr && subtype == 0) g_drawEventAction(i);
        };
        // One code object stands in for every event of the test's object. It marks the event as
        // present; the hook above records the event and does not run the code.
        m_code = new CCode(0, 0);
        g_AppSurface = AppSurfaceState{};
        Graphics::FlushBatch();
    }
    void TearDown() override {
        // The steps below use the members that SetUp filled last, so they are skipped when the
        // device was not ready or failed to start.
        if (m_errors) {
            g_RoomCalls = m_savedRoomCalls;
            g_RoomDrawCalls = m_savedDrawCalls;
            // The layer script instance is ended while the room world still exists. The code
            // object is deleted after the world, because the world's objects were given a pointer
            // to it.
            Layer_EndScriptInstance();
            delete m_world;
            m_world = nullptr;
            delete m_code;
            GR_Surface_FreeAll();
            g_AppSurface = AppSurfaceState{};
            g_CameraManager.Clear();
            m_errors->TearDownState();
            m_errors.reset();
        }
        GraphicsTest::TearDown();
    }
    // The error state of ErrorStateFixture, kept beside the GL fixture.
    struct Errors : ErrorStateFixture {
        // The test framework calls SetUp and TearDown on the running fixture alone, not on a
        // fixture held as a member, so the constructor and TearDownState call them by hand.
        Errors() { SetUp(); }
        void TearDownState() { TearDown(); }
        // TestBody is pure virtual in the framework's base class. Without this empty body the
        // struct could not be instantiated.
        void TestBody() override {}
    };

    // A room of the window's size with one room layer at depth 100 holding instances of an object
    // that has the given draw events.
    void MakeRoom(const std::vector<int32_t>& subtypes, int32_t instances, bool clearDisplay = true) {
        // Call this once per test: TearDown deletes the one world m_world points to, so a second
        // call would lose the first world.
        m_world = new InstanceWorld();
        CRoom& room = m_world->m_room;
        room.m_width = room.m_height = kSide;
        room.m_clearDisplayBuffer = clearDisplay;
        CObject* object = m_world->AddObject(0, "obj");
        // With an empty subtype list the object gets no draw events at all, which suits the tests
        // that draw just background and sprite elements.
        for (int32_t s : subtypes) object->SetEventCode(8, s, m_code);
        ObjectLists_Init();
        m_layer = Layer_Create(&room, 100, "Instances", LayerKind_Room);
        for (int32_t i = 0; i < instances; ++i) {
            // Ids count up from 100001. A test that adds more instances later must choose ids
            // beyond those used here, as the single instance test does with 100002.
            CInstance* instance = m_world->AddInstance(object, 100001 + i, INSTANCE_FLAG_CREATED | INSTANCE_FLAG_VISIBLE);
            Place(instance, m_layer);
        }
    }
    // Moves the instance from the layer the room gave it to this one.
    void Place(CInstance* instance, CLayer* layer) {
        // Removal comes first so that the instance does not end up on two layers, where a pass
        // over the layers would reach it twice.
        Layer_RemoveInstance(&m_world->m_room, instance);
        Layer_AddInstance(&m_world->m_room, layer, instance, 0);
        // A failed assertion here leaves this helper but not the calling test, which carries on
        // with the instance on the wrong layer and the failure already reported.
        ASSERT_EQ(instance->m_layerId, layer->m_id);
    }

    // Besides holding the error state, being engaged is the mark that SetUp got past the device
    // start.
    std::optional<Errors> m_errors;
    InstanceWorld* m_world = nullptr;
    CLayer* m_layer = nullptr;
    CCode* m_code = nullptr;
    RoomCalls m_savedRoomCalls;
    RoomDrawCalls m_savedDrawCalls;
};

// ---- Passes ----

TEST_F(RoomDrawGLTest, ThePreDrawClearComesRightBeforeTheFirstPreDrawEventAndNotWithoutOne) {
    if (!Ready()) return;
    MakeRoom({76}, 2);
    const float rect[4] = {0, 0, kSide, kSide};
    // The batch's counter keeps running across passes, so each expectation is relative to this
    // starting value.
    const int32_t before = g_Batch.clears;
    EXPECT_TRUE(Room_DrawPreDrawPass(rect, 8, 76, true));
    ASSERT_EQ(Seens().size(), 2u);
    // The first event already sees one more clear than the start, which proves the clear came
    // before it. The second sees the same number, so no further clear happened between the two.
    EXPECT_EQ(Seens()[0].clears, before + 1);
    EXPECT_EQ(Seens()[1].clears, before + 1) << "one clear per pass";
    EXPECT_EQ(g_Batch.clears, before + 1);
    // No instance has the event: no clear, nothing drawn.
    Seens().clear();
    // The object has a handler for subtype 76 but none for 77, so the pass reports false and must
    // not clear even though it is called with the same arguments otherwise.
    EXPECT_FALSE(Room_DrawPreDrawPass(rect, 8, 77, true));
    EXPECT_TRUE(Seens().empty());
    EXPECT_EQ(g_Batch.clears, before + 1);
}

TEST_F(RoomDrawGLTest, TheRoomClearComesAtOnceWithoutTheApplicationSurfaceAndAfterTheViewsWithIt) {
    if (!Ready()) return;
    MakeRoom({72, 77}, 1);
    // The case without the surface runs first, before this test has had a surface made, so the
    // existence check below can expect none for it.
    for (bool surface : {false, true}) {
        SCOPED_TRACE(surface ? "application surface on" : "off");
        g_AppSurface.enabled = surface;
        Seens().clear();
        const int32_t before = g_Batch.clears;
        // The whole frame is drawn here, so the order of the two events shows where the view part
        // ends and the window part begins: 72 comes from the view, 77 after the views.
        Room_Draw();
        ASSERT_EQ(Seens().size(), 2u);
        EXPECT_EQ(Seens()[0].subtype, 72);
        EXPECT_EQ(Seens()[1].subtype, 77);
        // The view clears depth and stencil (one clear); the window clear comes before it without
        // the surface and after the views with it.
        EXPECT_EQ(Seens()[0].clears - before, surface ? 1 : 2);
        EXPECT_EQ(Seens()[1].clears - before, 2);
        EXPECT_EQ(GR_Surface_Exists(g_AppSurface.id), surface);
        // A finished frame must leave no surface pushed and the GUI flag down, or the next turn of
        // this loop would start from a wrong target.
        EXPECT_EQ(GR_Surface_StackDepth(), 0);
        EXPECT_FALSE(g_RoomDraw.inGUI);
    }
}

TEST_F(RoomDrawGLTest, ASingleDrawInstanceTakesTheSingleInstancePathWithoutItsLayersScripts) {
    if (!Ready()) return;
    MakeRoom({0}, 1);
    RValue script;
    RValue_SetReal(&script, 0);
    // The test watches g_LayerScriptInstance rather than a recorded call: the pointer stays null
    // until a pass makes the instance for a layer script.
    m_layer->SetBeginScript(&script);
    const float rect[4] = {0, 0, kSide, kSide};
    Room_DrawEventPass(rect, 8, 0, LAYER_MASK_VIEWS);
    ASSERT_EQ(Seens().size(), 1u);
    EXPECT_EQ(g_LayerScriptInstance, nullptr) << "no layer script ran";
    // A second instance: the full pass, which runs layer scripts only once their instance exists.
    CInstance* second = m_world->AddInstance(Object_Get(0), 100002, INSTANCE_FLAG_CREATED | INSTANCE_FLAG_VISIBLE);
    // With two instances the pass can no longer take the single instance path, so the same call
    // now goes through the layers.
    Place(second, m_layer);
    Seens().clear();
    Room_DrawEventPass(rect, 8, 0, LAYER_MASK_VIEWS);
    EXPECT_EQ(Seens().size(), 2u);
    EXPECT_EQ(g_LayerScriptInstance, nullptr);
    // The pre-draw pass runs them always (making the instance).
    Room_DrawPreDrawPass(rect, 8, 0, false);
    EXPECT_NE(g_LayerScriptInstance, nullptr);
}

TEST_F(RoomDrawGLTest, ViewsEnabledWithNoneVisibleDrawNoLayersButThePostDrawAndGUIPassesRun) {
    if (!Ready()) return;
    MakeRoom({0, 64, 77}, 1);
    // No view is marked visible, so there is nothing for the layers to be drawn into, although
    // views are on.
    m_world->m_room.m_viewsEnabled = true;
    Room_Draw();
    std::vector<int32_t> subtypes;
    for (const Seen& s : Seens()) subtypes.push_back(s.subtype);
    // The missing 0 shows that the layers were skipped, and the order shows that the 77 pass runs
    // before the GUI pass 64.
    EXPECT_EQ(subtypes, (std::vector<int32_t>{77, 64}));
}

TEST_F(RoomDrawGLTest, ADrawEventThatLeavesASurfacePushedEndsTheFrameBeforeTheGUI) {
    if (!Ready()) return;
    MakeRoom({0, 64}, 1);
    g_AppSurface.enabled = false;
    // Static so that the action, a lambda without captures, can reach the surface id.
    static int32_t s_surface = -1;
    s_surface = GR_Surface_Create(16, 16, -1, 6);
    ASSERT_GE(s_surface, 0);
    // The target is set without a matching reset. The fixture runs this action for subtype 0
    // alone, so a GUI event would not push a second surface.
    g_drawEventAction = [](CInstance*) { GR_Surface_SetTarget(0, s_surface, -1); };
    // The world matrix is copied before the frame and compared byte for byte afterwards, because a
    // frame that ends with an error must still put it back.
    float world[16];
    Graphics::GetMatrix(MATRIX_WORLD, world);
    // Room_Draw leaves by raising a script error, which this helper catches and returns as text.
    // All the checks below therefore look at the state after an interrupted frame.
    const std::optional<std::string> error = CaptureScriptError([] { Room_Draw(); });
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("Unbalanced surface stack. You MUST use surface_reset_target() for each set. {1}\n"),
              std::string::npos)
        << *error;
    std::vector<int32_t> subtypes;
    for (const Seen& s : Seens()) subtypes.push_back(s.subtype);
    EXPECT_EQ(subtypes, (std::vector<int32_t>{0})) << "no GUI pass";
    // From here on the checks cover clean-up: the leftover surface is popped and the target, GUI
    // flags and current view are back at their resting values, so the next frame can start
    // normally.
    EXPECT_EQ(GR_Surface_StackDepth(), 0);
    EXPECT_EQ(g_GLTarget.orientation, 1);
    EXPECT_FALSE(g_RoomDraw.inGUI);
    EXPECT_FALSE(g_GuiSettings.applyView);
    EXPECT_EQ(g_ViewCurrent, 0);
    float after[16];
    Graphics::GetMatrix(MATRIX_WORLD, after);
    EXPECT_EQ(0, memcmp(world, after, sizeof world));
}

TEST_F(RoomDrawGLTest, TheHighestDepthIsDrawnFirstAndAForcedDepthAppliesToEveryLayer) {
    if (!Ready()) return;
    // No instances are made here, so the fixture's own layer at depth 100 stays empty and adds no
    // entry to the recorded depths.
    MakeRoom({0}, 0);
    CRoom& room = m_world->m_room;
    static std::vector<float> s_depths;
    s_depths.clear();
    CObject* object = Object_Get(0);
    // The layers are created in neither rising nor falling depth order. The expected 300, 50, -20
    // can then come from sorting by depth and not from creation order.
    for (int32_t depth : {50, 300, -20}) {
        CLayer* layer = Layer_Create(&room, depth, nullptr, LayerKind_Room);
        CInstance* i = m_world->AddInstance(object, 100100 + depth, INSTANCE_FLAG_CREATED | INSTANCE_FLAG_VISIBLE);
        Place(i, layer);
    }
    // The depth is read inside the event, since it changes from layer to layer and is gone once
    // the pass is over. This replaces the fixture's recorder, so Seens stays empty.
    g_RoomCalls.performEvent = [](CInstance*, int32_t, int32_t) { s_depths.push_back(GR_GetDepth()); };
    const float rect[4] = {0, 0, kSide, kSide};
    Room_DrawLayers(rect, LAYER_MASK_VIEWS);
    EXPECT_EQ(s_depths, (std::vector<float>{300, 50, -20}));
    s_depths.clear();
    // TearDown in this fixture does not touch g_RoomDraw, so the forced depth is switched off
    // again right after the pass and before the check.
    g_RoomDraw.forceDepth = true;
    g_RoomDraw.forcedDepth = 7;
    Room_DrawLayers(rect, LAYER_MASK_VIEWS);
    g_RoomDraw.forceDepth = false;
    EXPECT_EQ(s_depths, (std::vector<float>{7, 7, 7}));
}

TEST_F(RoomDrawGLTest, AClipRectangleSetsTheScissorAndTheRememberedOneComesBack) {
    if (!Ready()) return;
    MakeRoom({0}, 0);
    CRoom& room = m_world->m_room;
    CLayer* layer = Layer_Create(&room, 10, nullptr, LayerKind_Room);
    static std::vector<std::vector<int32_t>> s_scissors;
    s_scissors.clear();
    CObject* object = Object_Get(0);
    // The instances are placed one after another, and the test relies on the layer's element list
    // and the draw following that same order.
    for (int32_t k = 0; k < 3; ++k) {
        CInstance* i = m_world->AddInstance(object, 100200 + k, INSTANCE_FLAG_CREATED | INSTANCE_FLAG_VISIBLE);
        Place(i, layer);
    }
    // The elements in order: clipped, clipped by the same rectangle, unclipped.
    CLayerElement* e = layer->m_pElementFirst;
    float* clip = static_cast<float*>(QX_MALLOC(4 * sizeof(float)));
    const float rectangle[4] = {4, 6, 13, 25};
    std::memcpy(clip, rectangle, sizeof rectangle);
    e->m_pClipRect = clip;
    // The second rectangle has its own allocation with equal contents, so the two elements match
    // by value and not by pointer.
    float* same = static_cast<float*>(QX_MALLOC(4 * sizeof(float)));
    std::memcpy(same, rectangle, sizeof rectangle);
    e->m_pNext->m_pClipRect = same;
    g_RoomCalls.performEvent = [](CInstance*, int32_t, int32_t) {
        s_scissors.push_back({g_GLTarget.scissor[0], g_GLTarget.scissor[1], g_GLTarget.scissor[2],
                              g_GLTarget.scissor[3]});
    };
    // This sets the whole target as the scissor. It is the value the unclipped third element has
    // to see, and the one that must be in force after the pass.
    Graphics::SetViewport(0, 0, kSide, kSide);
    const float rect[4] = {0, 0, kSide, kSide};
    Room_DrawLayers(rect, LAYER_MASK_VIEWS);
    // The right and bottom edges are inclusive: corners 4 and 13 give a width of 13 - 4 + 1 = 10,
    // and 6 and 25 give a height of 25 - 6 + 1 = 20.
    const std::vector<std::vector<int32_t>> expected = {{4, 6, 10, 20}, {4, 6, 10, 20}, {0, 0, kSide, kSide}};
    EXPECT_EQ(s_scissors, expected);
    EXPECT_EQ(g_GLTarget.scissor[2], kSide);
    // Non-finite corners reach the scissor as clamped whole numbers, and the scissor comes back.
    const float wild[4] = {std::nanf(""), -std::numeric_limits<float>::infinity(), 1e30f, 8};
    // The buffers already attached to the elements are overwritten in place, so no new allocation
    // or assignment is needed for the second pass.
    std::memcpy(clip, wild, sizeof wild);
    std::memcpy(same, wild, sizeof wild);
    s_scissors.clear();
    Room_DrawLayers(rect, LAYER_MASK_VIEWS);
    ASSERT_EQ(s_scissors.size(), 3u);
    // A left edge that is not a number becomes 0, and a top edge of minus infinity becomes the
    // smallest 32-bit integer. The width and height of such a rectangle are not pinned down here.
    EXPECT_EQ(s_scissors[0][0], 0);
    EXPECT_EQ(s_scissors[0][1], INT32_MIN);
    EXPECT_EQ(s_scissors[2], (std::vector<int32_t>{0, 0, kSide, kSide}));
    EXPECT_EQ(g_GLTarget.scissor[2], kSide);
}

TEST_F(RoomDrawGLTest, AViewWhoseSurfaceDoesNotExistDrawsIntoItsPort) {
    if (!Ready()) return;
    MakeRoom({72}, 1);
    g_AppSurface.enabled = false;
    CRoom& room = m_world->m_room;
    room.m_viewsEnabled = true;
    RoomView& view = room.m_views[2];
    view.visible = true;
    // No surface with this id was made, so the view must fall back to its port and must not leave
    // anything on the surface stack.
    view.surfaceId = 9;
    view.portX = 4;
    view.portY = 8;
    view.portWidth = 20;
    view.portHeight = 30;
    static std::vector<int32_t> s_viewport;
    g_RoomCalls.performEvent = [](CInstance*, int32_t, int32_t subtype) {
        // The viewport and view index are copied during the event because the frame resets them;
        // the index is 0 again by the time Room_Draw returns.
        if (subtype == 72) s_viewport = {g_Viewport[0], g_Viewport[1], g_Viewport[2], g_Viewport[3], g_ViewCurrent};
    };
    Room_Draw();
    // The view scale is the window over the ports' extent: 64 / 20 and 64 / 30.
    const float sx = 64.0f / 20.0f, sy = 64.0f / 30.0f;
    // The conversion to whole numbers truncates: 4 * 3.2 = 12.8 gives 12, and 8 * 2.133 = 17.07
    // gives 17. The last value, 2, is the index of the visible view.
    EXPECT_EQ(s_viewport, (std::vector<int32_t>{int32_t(4 * sx), int32_t(8 * sy), int32_t(20 * sx), int32_t(30 * sy), 2}));
    EXPECT_EQ(g_ViewCurrent, 0);
    EXPECT_EQ(GR_Surface_StackDepth(), 0);
}

TEST_F(RoomDrawGLTest, AViewSpaceLayerInView3UsesItsPortAndACameraAtTheOrigin) {
    if (!Ready()) return;
    MakeRoom({0}, 0);
    CRoom& room = m_world->m_room;
    room.m_viewsEnabled = true;
    RoomView& view = room.m_views[3];
    view.visible = true;
    view.portX = 8;
    view.portY = 16;
    view.portWidth = 32;
    view.portHeight = 24;
    CCamera* camera = g_CameraManager.CreateCamera();
    // The camera starts away from the origin and has a size different from the port, so a moved
    // position, a changed size and a mixed-up rectangle can be told apart below.
    CCamera::SetViewRect(camera, 100, 200, 48, 36, 0);
    g_CameraManager.SetActiveCamera(camera->GetID());
    g_ViewCurrent = 3;
    // With a scale of 1 the port's numbers reach the viewport unchanged.
    g_WindowMapping.scaleX = g_WindowMapping.scaleY = 1.0f;
    CLayer* layer = Layer_Create(&room, 10, nullptr, LayerKind_UIView);
    Graphics::SetViewport(0, 0, kSide, kSide);
    GR_D3D_SetViewPort(0, 0, kSide, kSide);
    // Begin changes the viewport and the active camera, and End puts both back, so the two calls
    // must be paired for the same layer.
    Layer_BeginViewSpace(layer);
    EXPECT_EQ(g_Viewport[0], 8);
    EXPECT_EQ(g_Viewport[1], 16);
    EXPECT_EQ(g_Viewport[2], 32);
    EXPECT_EQ(g_Viewport[3], 24);
    EXPECT_EQ(camera->m_viewX, 0.0f);
    EXPECT_EQ(camera->m_viewY, 0.0f);
    // The camera's position moves to the origin, but its size stays 48 x 36. The size comes from
    // the camera and not from the 32 x 24 port.
    EXPECT_EQ(camera->m_viewWidth, 48.0f);
    EXPECT_EQ(camera->m_viewHeight, 36.0f);
    Layer_EndViewSpace(layer);
    EXPECT_EQ(g_Viewport[2], kSide);
    EXPECT_EQ(camera->m_viewX, 100.0f);
    EXPECT_EQ(camera->m_viewY, 200.0f);
    // The current view is not reset by this fixture's TearDown, so it is done here. The camera is
    // deactivated before TearDown clears the camera manager.
    g_ViewCurrent = 0;
    g_CameraManager.SetActiveCamera(-1);
}

TEST_F(RoomDrawGLTest, TheCursorSpriteShowsAtTheMouseOverTheGUIWithTheFrameCountAsItsImage) {
    if (!Ready()) return;
    GR_D3D_ResetStates();
    MakeRoom({64}, 1);
    g_AppSurface.enabled = false;
    // A two-frame 8 x 8 sprite on a 16 x 8 page: frame 0 green, frame 1 red.
    std::vector<uint8_t> pixels(16 * 8 * 4, 255);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* p = &pixels[size_t(y * 16 + x) * 4];
            p[0] = x < 8 ? 0 : 255;
            p[1] = x < 8 ? 255 : 0;
            // Alpha is left alone and keeps the 255 the vector was filled with, so the sprite is
            // opaque.
            p[2] = 0;
        }
    const int32_t texture = GR_Texture_CreateFromPixels(16, 8, pixels.data(), uint32_t(pixels.size()), 6, 0);
    ASSERT_GE(texture, 0);
    // Static storage keeps the entries in place while the sprite's frame pointers refer to them.
    static int16_t s_entries[2][11];
    for (int16_t f = 0; f < 2; ++f) {
        // The numbers are the place and size on the page, the offset and size inside the sprite's
        // box, the box itself, and the texture. Frame 1 differs from frame 0 just in starting at x
        // = 8.
        const int16_t e[11] = {int16_t(8 * f), 0, 8, 8, 0, 0, 8, 8, 8, 8, int16_t(texture)};
        std::memcpy(s_entries[f], e, sizeof e);
    }
    static int32_t s_sprite = -1, s_frame = 0;
    const int32_t spriteIndex = Sprite_AddEmpty();
    CSprite* sprite = Sprite_Get(spriteIndex);
    sprite->m_width = sprite->m_height = 8;
    sprite->m_frameCount = 2;
    // The array of pointers is allocated and handed to the sprite, while the entries it points to
    // remain the test's own.
    sprite->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(2 * sizeof(uint8_t*)));
    sprite->m_ownsFrameArray = true;
    for (int f = 0; f < 2; ++f) sprite->m_ppFrames[f] = reinterpret_cast<uint8_t*>(s_entries[f]);
    sprite->ComputeRadius();
    g_RoomDrawCalls.cursorSprite = [] { return s_sprite; };
    g_RoomDrawCalls.cursorFrame = [] { return s_frame; };
    // The sprite is 8 x 8 with no offset, so a mouse at (21, 13) makes it cover x from 21 to 28
    // and y from 13 to 20.
    g_RoomDrawCalls.mousePosition = [](float* x, float* y) { *x = 21.0f, *y = 13.0f; };
    // The GUI event clears the window to blue: a cursor drawn before it would be gone.
    g_RoomCalls.performEvent = [](CInstance*, int32_t, int32_t subtype) {
        // Colours are packed with red in the lowest byte, so 0xFFFF0000 is opaque blue.
        if (subtype == 64) GR_Draw_Clear(0xFFFF0000u);
    };
    struct Case {
        const char* what;
        int32_t sprite, frame;
        std::vector<uint32_t> atMouse; // the pixel inside the cursor's square
    };
    const std::vector<uint32_t> red = {255, 0, 0}, green = {0, 255, 0}, blue = {0, 0, 255};
    const Case cases[] = {{"frame 1", spriteIndex, 1, red}, {"frame 2 wraps to 0", spriteIndex, 2, green},
                          {"no cursor sprite", -1, 1, blue}, {"no such sprite", 40, 1, blue}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s_sprite = c.sprite;
        s_frame = c.frame;
        ASSERT_TRUE(GR_D3D_StartFrame());
        Room_Draw();
        int32_t kind = 0;
        // The picture is read before the frame ends. The returned buffer belongs to the caller and
        // is copied and freed at once, so a failing check later cannot leak it.
        uint8_t* back = Graphics::ReadBackBufferRect(0, 0, kSide, kSide, &kind);
        ASSERT_NE(back, nullptr);
        std::vector<uint8_t> picture(back, back + kSide * kSide * 4);
        QX_FREE(back);
        GR_D3D_EndFrame(false);
        auto at = [&](int x, int y) {
            const uint8_t* p = &picture[size_t(y * kSide + x) * 4];
            return std::vector<uint32_t>{p[0], p[1], p[2]};
        };
        // Offset 4 lies in the middle of the cursor and offset 7 is its last row and column. The
        // checks after these use -1 and 8, the nearest pixels outside, so a shift by one pixel is
        // noticed.
        EXPECT_EQ(at(21 + 4, 13 + 4), c.atMouse);
        EXPECT_EQ(at(21 + 7, 13 + 7), c.atMouse);
        // Just outside the square, the GUI's blue.
        EXPECT_EQ(at(21 - 1, 13 + 4), blue);
        EXPECT_EQ(at(21 + 4, 13 + 8), blue);
        EXPECT_EQ(at(0, 0), blue);
    }
    // The frame pointers lead to static storage and not to allocated blocks, so they are taken out
    // before the table is reset.
    for (int f = 0; f < 2; ++f) sprite->m_ppFrames[f] = nullptr;
    Sprite_ResetTable();
}

// ---- Pixels ----

class RoomDrawPixelsTest : public RoomDrawGLTest {
protected:
    // Prepares drawing straight into the screen texture without a running frame, so these tests
    // can call a single draw function and read its pixels directly.
    void SetUp() override {
        RoomDrawGLTest::SetUp();
        if (HasFatalFailure() || !Ready()) return;
        // The framebuffer is bound by a direct GL call, which g_GLTarget does not learn of by
        // itself. The assignments below bring its fields into line with what is bound.
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(g_GraphicsDevice.screenTexture->framebuffer));
        g_GLTarget.framebuffer = g_GraphicsDevice.screenTexture->framebuffer;
        g_GLTarget.width = g_GLTarget.height = kSide;
        g_GLTarget.orientation = -1;
        Graphics::SetViewport(0, 0, kSide, kSide);
        static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        Graphics::SetMatrix(MATRIX_WORLD, kIdentity);
        GR_D3D_SetViewArea(0, 0, kSide, kSide, 0);
        GR_Draw_ResetState();
        g_RenderStateManager.SetRenderState(12, 1); // blending
        // An opaque black start makes blending easy to predict: a colour at half alpha comes out
        // at half its value.
        GR_Draw_Clear(0xFF000000u);
    }
};

TEST_F(RoomDrawPixelsTest, ABackgroundWithoutASpriteFillsTheWholeTargetWhateverTheView) {
    if (!Ready()) return;
    // If the fill went through this view it would miss the target entirely, so coloured corners
    // prove that it does not depend on the view.
    GR_D3D_SetViewArea(1000, 1000, 16, 16, 30); // far from the target and turned
    BackgroundOnLayer b(0x3366CC, 0.5f);
    const float rect[4] = {0, 0, kSide, kSide};
    float view[16];
    // Kept for the byte comparison at the end: the fill may replace the view matrix while drawing
    // but has to restore it.
    Graphics::GetMatrix(MATRIX_VIEW, view);
    b.Draw(rect);
    // The four corners and the centre are enough to show that the fill reaches every edge of the
    // target.
    for (const auto& at : {std::pair{0, 0}, {kSide - 1, 0}, {0, kSide - 1}, {kSide - 1, kSide - 1}, {32, 32}}) {
        const std::vector<uint32_t> p = Pixel(at.first, at.second);
        // Half of 0xCC, 0x66, 0x33 over black.
        const uint32_t want[3] = {0x66, 0x33, 0x19};
        // The channels are unsigned, so the smaller is subtracted from the larger to avoid
        // wrapping. One step of tolerance is needed because half of 0x33 is 25.5 and may be
        // rounded either way.
        for (int c = 0; c < 3; ++c)
            EXPECT_LE(p[c] > want[c] ? p[c] - want[c] : want[c] - p[c], 1u)
                << at.first << "," << at.second << " channel " << c << " is " << p[c];
    }
    float after[16];
    Graphics::GetMatrix(MATRIX_VIEW, after);
    EXPECT_EQ(0, memcmp(view, after, sizeof view));
}

TEST_F(RoomDrawPixelsTest, ATrimmedTileSetPutsTheSameTilesAtTheSamePixelsAsAnUntrimmedOne) {
    if (!Ready()) return;
    // A 48 x 16 page of three 16 x 16 tiles: tile 0 transparent, tile 1 red with a green pixel row,
    // tile 2 blue with a white column.
    std::vector<uint8_t> pixels(48 * 16 * 4, 0);
    // The loop over x starts at 16, so tile 0 keeps its zero bytes and stays fully transparent.
    for (int y = 0; y < 16; ++y)
        for (int x = 16; x < 48; ++x) {
            uint8_t* p = &pixels[(y * 48 + x) * 4];
            // The marks lie off centre: row 3 would mirror to row 12, and column 8 of the third
            // tile to column 7. A tile that is turned over or shifted therefore gives a different
            // picture.
            const bool mark = x < 32 ? y == 3 : x == 40;
            p[0] = x < 32 && !mark ? 255 : mark ? 255 : 0;
            p[1] = mark ? 255 : 0;
            p[2] = x >= 32 ? 255 : 0;
            p[3] = 255;
        }
    const int32_t texture = GR_Texture_CreateFromPixels(48, 16, pixels.data(), uint32_t(pixels.size()), 6, 0);
    ASSERT_GE(texture, 0);
    // Untrimmed: the whole image; trimmed: the empty tile 0 cut away (offset 16 in a 48-wide box).
    const int16_t whole[11] = {0, 0, 48, 16, 0, 0, 48, 16, 48, 16, int16_t(texture)};
    // Tile 1 starts at x = 16 of the box. Less the offset of 16 that is column 0 of the trimmed
    // image, which starts at page column 16, the same pixel as in the untrimmed page.
    const int16_t trimmed[11] = {16, 0, 32, 16, 16, 0, 32, 16, 48, 16, int16_t(texture)};
    int32_t table[3] = {0, 1, 2};
    // Nine cells for a 3 x 3 map. Three of them carry high bits beside the tile number, so drawing
    // with those bits is compared between the two entries as well.
    std::vector<uint32_t> cells = {1, 2, 2 | 0x10000000, 1 | 0x20000000, 2 | 0x40000000, 0, 1, 2, 1};
    std::vector<std::vector<uint32_t>> frames;
    for (const int16_t* entry : {whole, trimmed}) {
        CBackground tileset;
        tileset.m_width = 48;
        tileset.m_height = 16;
        tileset.m_pEntry = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(entry));
        tileset.m_tileWidth = tileset.m_tileHeight = 16;
        tileset.m_columns = 3;
        tileset.m_tileCount = 3;
        tileset.m_tileAnimationLength = 1;
        tileset.m_pTiles = table;
        CBackground* items[1] = {&tileset};
        // The table points at local variables, so it is emptied again before this turn of the loop
        // ends.
        g_Backgrounds = BackgroundTable{1, items};
        // The untrimmed entry is reported as fast and the trimmed one is not, so the comparison
        // below sets two ways of drawing against each other.
        EXPECT_EQ(Tileset_GetDrawInfo(&tileset).fast, entry == whole);
        CLayerTilemapElement map;
        map.m_tilesetIndex = 0;
        map.m_width = 3;
        map.m_height = 3;
        map.m_pCells = cells.data();
        GR_Draw_Clear(0xFF000000u);
        const float rect[4] = {0, 0, kSide, kSide};
        // At offset (8, 4) the map of 48 x 48 pixels covers x from 8 to 55 and y from 4 to 51,
        // which lies wholly inside the target.
        Tilemap_Draw(rect, &map, 8.0f, 4.0f, 0.0f);
        // The cells, entry and tile table belong to this test, so the pointers are cleared before
        // the objects holding them are destroyed.
        map.m_pCells = nullptr;
        tileset.m_pEntry = nullptr;
        tileset.m_pTiles = nullptr;
        g_Backgrounds = BackgroundTable{0, nullptr};
        Graphics::FlushBatch();
        std::vector<uint32_t> frame(kSide * kSide);
        glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
        frames.push_back(frame);
    }
    // The sample at (9, 7) guards against two equally empty frames: it lies in cell 0, which holds
    // tile 1, at column 1 of the marked row 3.
    ASSERT_EQ(frames.size(), 2u);
    // Something was drawn, and both frames are the same pixel for pixel.
    EXPECT_NE(frames[0][(4 + 3) * kSide + 8 + 1] & 0xFFFFFFu, 0u);
    for (int i = 0; i < kSide * kSide; ++i)
        ASSERT_EQ(frames[0][size_t(i)], frames[1][size_t(i)]) << "pixel " << i % kSide << "," << i / kSide;
}

TEST_F(RoomDrawGLTest, TheSameRoomDrawsTheSamePictureWithAndWithoutTheApplicationSurface) {
    if (!Ready()) return;
    GR_D3D_ResetStates(); // the runner's start states, and its identity world matrix
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Graphics::SetMatrix(MATRIX_WORLD, kIdentity);
    MakeRoom({}, 0);
    CRoom& room = m_world->m_room;
    // A 16 x 16 page: red, green / blue, yellow quadrants of 8 x 8.
    std::vector<uint8_t> pixels(16 * 16 * 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            uint8_t* p = &pixels[size_t(y * 16 + x) * 4];
            p[0] = y < 8 ? (x < 8 ? 255 : 0) : (x < 8 ? 0 : 255);
            p[1] = y < 8 ? (x < 8 ? 0 : 255) : (x < 8 ? 0 : 255);
            p[2] = y >= 8 && x < 8 ? 255 : 0;
            p[3] = 255;
        }
    const int32_t texture = GR_Texture_CreateFromPixels(16, 16, pixels.data(), uint32_t(pixels.size()), 6, 0);
    ASSERT_GE(texture, 0);
    const int16_t entry[11] = {0, 0, 16, 16, 0, 0, 16, 16, 16, 16, int16_t(texture)};
    const int32_t spriteIndex = Sprite_AddEmpty();
    CSprite* sprite = Sprite_Get(spriteIndex);
    sprite->m_width = sprite->m_height = 16;
    sprite->m_frameCount = 1;
    sprite->m_ppFrames = static_cast<uint8_t**>(QX_CALLOC(sizeof(uint8_t*)));
    sprite->m_ownsFrameArray = true;
    sprite->m_ppFrames[0] = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(entry));
    sprite->ComputeRadius();
    // The fill at depth 300 is drawn before the sprite at depth 200, so the sprite ends up on top
    // of it.
    CLayer* background = Layer_Create(&room, 300, nullptr, LayerKind_Room);
    auto* fill = Layer_AllocBackgroundElement();
    fill->m_pBackground = new BackgroundLayerData();
    fill->m_pBackground->blend = 0x3366CC;
    Layer_AddElement(&room, background, fill);
    CLayer* assets = Layer_Create(&room, 200, nullptr, LayerKind_Room);
    auto* element = Layer_AllocSpriteElement();
    element->m_spriteIndex = spriteIndex;
    // The 16 x 16 sprite covers 10 to 25 in both directions, which leaves background visible on
    // all sides in the 32 x 32 area read back.
    element->m_x = element->m_y = 10.0f;
    Layer_AddElement(&room, assets, element);
    std::vector<std::vector<uint8_t>> pictures;
    for (bool surface : {true, false}) {
        g_AppSurface.enabled = surface;
        // Each variant gets a complete frame of its own, and its picture is taken before the frame
        // is ended.
        ASSERT_TRUE(GR_D3D_StartFrame());
        Room_Draw();
        int32_t kind = 0;
        uint8_t* back = Graphics::ReadBackBufferRect(0, 0, 32, 32, &kind);
        ASSERT_NE(back, nullptr);
        pictures.emplace_back(back, back + 32 * 32 * 4);
        QX_FREE(back);
        GR_D3D_EndFrame(false);
    }
    // The entry is a local array, so the sprite must let go of it before the table is reset.
    sprite->m_ppFrames[0] = nullptr;
    Sprite_ResetTable();
    // The background at the corner, the sprite's red quadrant at (12, 12), its yellow one at (22, 22).
    const uint8_t* on = pictures[0].data();
    auto at = [&](int x, int y) { return std::vector<uint32_t>{on[(y * 32 + x) * 4], on[(y * 32 + x) * 4 + 1], on[(y * 32 + x) * 4 + 2]}; };
    EXPECT_EQ(at(0, 0), (std::vector<uint32_t>{0xCC, 0x66, 0x33}));
    // Pixel (12, 12) is the sprite's pixel (2, 2) in the red quadrant, and (22, 22) is its pixel
    // (12, 12) in the yellow one.
    EXPECT_EQ(at(12, 12), (std::vector<uint32_t>{255, 0, 0}));
    EXPECT_EQ(at(22, 22), (std::vector<uint32_t>{255, 255, 0}));
    EXPECT_EQ(pictures[0], pictures[1]);
}

// The window shows the colours the game drew: the runner draws the application surface to it without
// blending, with and without the scaling option, so a translucent fill over an opaque one reads the
// same in the window as on the surface (blended, the window would show them darker, the surface's
// alpha of 0.75 multiplied in). The game's own blending is in force again afterwards.
TEST_F(RoomDrawGLTest, TheWindowShowsTheApplicationSurfacesColoursAsTheGameDrewThem) {
    if (!Ready()) return;
    GR_D3D_ResetStates(); // the runner's start states: blending on
    static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    Graphics::SetMatrix(MATRIX_WORLD, kIdentity);
    MakeRoom({}, 0);
    CRoom& room = m_world->m_room;
    const struct {
        int32_t depth;
        uint32_t blend;
        float alpha;
    } fills[] = {{300, 0x402010, 1.0f}, {200, 0xFFFFFF, 0.5f}}; // dark blue, then white at half alpha
    for (const auto& f : fills) {
        CLayer* layer = Layer_Create(&room, f.depth, nullptr, LayerKind_Room);
        auto* fill = Layer_AllocBackgroundElement();
        fill->m_pBackground = new BackgroundLayerData();
        fill->m_pBackground->blend = f.blend;
        fill->m_pBackground->alpha = f.alpha;
        Layer_AddElement(&room, layer, fill);
    }
    // The check after each frame is meaningful just because blending is known to be on before the
    // first one.
    ASSERT_EQ(g_RenderStateManager.GetRenderState(RS_BLEND_ENABLE), 1u);
    g_AppSurface.enabled = true;
    for (bool scaling : {false, true}) {
        SCOPED_TRACE(scaling ? "through the scaling option's draw" : "stretched");
        g_RoomDraw.scalingOption = scaling;
        ASSERT_TRUE(GR_D3D_StartFrame());
        Room_Draw();
        Graphics::FlushBatch();
        int32_t kind = 0;
        uint8_t* window = Graphics::ReadBackBufferRect(0, 0, kSide, kSide, &kind);
        // Window and surface are read within the same frame, so the two pictures show the same
        // drawing.
        uint8_t* surface = GR_Surface_ReadBack(g_AppSurface.id, false);
        GR_D3D_EndFrame(false);
        // The assertions wait until the frame has ended, so a failed read does not leave a frame
        // open.
        ASSERT_NE(window, nullptr);
        ASSERT_NE(surface, nullptr);
        const std::vector<uint8_t> seen(window, window + kSide * kSide * 4);
        const std::vector<uint8_t> drawn(surface, surface + kSide * kSide * 4);
        QX_FREE(window);
        QX_FREE(surface);
        // The surface holds the half-and-half blend, itself translucent.
        EXPECT_NEAR(drawn[0], 136, 1);
        // Half white over the dark fill gives (16 + 255) / 2 = 135.5 for red, 143.5 for green and
        // 159.5 for blue. Alpha is 0.5 * 0.5 + 1 * 0.5 = 0.75, or about 191.
        EXPECT_NEAR(drawn[1], 144, 1);
        EXPECT_NEAR(drawn[2], 160, 1);
        EXPECT_NEAR(drawn[3], 191, 1);
        // Three bytes per pixel are compared exactly. Alpha is left out, since the claim is about
        // the colours shown.
        for (int i = 0; i < kSide * kSide; ++i) {
            const size_t at = size_t(i) * 4;
            ASSERT_EQ((std::vector<uint8_t>(seen.begin() + long(at), seen.begin() + long(at) + 3)),
                      (std::vector<uint8_t>(drawn.begin() + long(at), drawn.begin() + long(at) + 3)))
                << "pixel " << i % kSide << "," << i / kSide;
        }
        EXPECT_EQ(g_RenderStateManager.GetRenderState(RS_BLEND_ENABLE), 1u) << "the game's blending again";
        // The applied value is checked beside the requested one, so a request that was recorded
        // but did not take effect would be noticed.
        EXPECT_EQ(g_RenderStateManager.GetAppliedRenderState(RS_BLEND_ENABLE), 1u);
    }
    // The option lives in g_RoomDraw, which this fixture's TearDown does not restore.
    g_RoomDraw.scalingOption = false;
}

// ---- The application surface's letterbox ----

TEST(RoomAppSurfaceRectTest, KeepAspectLetterboxesTheSurfaceAndOtherwiseItFillsTheWindow) {
    struct Case {
        float sw, sh, width, height;
        bool keep;
        float out[4];
    };
    const Case cases[] = {
        {640, 480, 800, 480, true, {80, 0, 640, 480}},
        {640, 480, 800, 480, false, {0, 0, 800, 480}},
        {640, 480, 640, 600, true, {0, 60, 640, 480}},
        {640, 480, 1280, 960, true, {0, 0, 1280, 960}},
        {0, 480, 800, 480, true, {0, 0, 800, 480}},
    };
    for (const Case& c : cases) {
        float out[4];
        // For 640 x 480 in 800 x 480 the smaller ratio is 1, so the size is kept and (800 - 640) /
        // 2 = 80 is left at each side. In 640 x 600 the margin is 60 above and below, and 1280 x
        // 960 is filled at ratio 2. A surface of width 0 has no usable aspect, so the window is
        // filled.
        Room_AppSurfaceRect(c.sw, c.sh, 0, 0, c.width, c.height, c.keep, out);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.out[i]) << c.width << "x" << c.height << " " << i;
    }
}

// ---- Layer scripts ----

struct ScriptCall {
    // The pointer is kept for comparison. Flags and layer are copied during the call because
    // Layer_RunScript resets them on the instance before it returns.
    CInstance* self;
    uint32_t flags;
    int32_t layer;
    int32_t objectIndex, type, subtype;
};
std::vector<ScriptCall>& ScriptCalls() {
    static std::vector<ScriptCall> calls;
    return calls;
}
// Makes LayerScript fail after it has recorded its call. SetUp resets it, so one test's choice
// does not carry over to the next.
bool g_scriptThrows = false;

RValue& LayerScript(CInstance* self, CInstance*, RValue& result, int32_t, RValue**) {
    // A method's self is the global object, which is no instance: only the layer scripts' instance is
    // read as one.
    const bool instance = self != nullptr && self == g_LayerScriptInstance;
    // For a self that is not the script instance the layer is recorded as -2, which cannot be
    // confused with -1, the value the instance has when idle.
    ScriptCalls().push_back({self, instance ? self->m_instanceFlags : 0, instance ? self->m_layerId : -2,
                             g_EventContext.objectIndex, g_EventContext.type, g_EventContext.subtype});
    if (g_scriptThrows) QxError("layer script failed");
    return result;
}

// These tests call the layer script code directly and need no graphics device, so they stand on
// the error state fixture alone.
class LayerScriptTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        ScriptCalls().clear();
        g_scriptThrows = false;
        // The four scripts share one function record, so a recorded call shows that a script ran,
        // but not which of the four it was.
        for (int i = 0; i < 4; ++i) {
            auto* script = new CScript("layer_script");
            script->m_pCompiledFunction = &m_record;
            Script_Add(script);
        }
        // These values differ from the ones the tests pass to Layer_RunScript, so a context that
        // was not restored is noticed.
        g_EventContext.objectIndex = 5;
        g_EventContext.type = 3;
        g_EventContext.subtype = 1;
        m_savedDrawCalls = g_RoomDrawCalls;
        // The two hooks join the layer script code to g_EventContext. Through them it saves the
        // context, sets its own for the call and puts the old one back.
        g_RoomDrawCalls.getEventContext = [](int32_t* o, int32_t* t, int32_t* s) {
            *o = g_EventContext.objectIndex;
            *t = g_EventContext.type;
            *s = g_EventContext.subtype;
        };
        g_RoomDrawCalls.setEventContext = [](int32_t o, int32_t t, int32_t s) {
            g_EventContext.objectIndex = o;
            g_EventContext.type = t;
            g_EventContext.subtype = s;
        };
    }
    void TearDown() override {
        g_RoomDrawCalls = m_savedDrawCalls;
        Layer_EndScriptInstance();
        {
            // The inner block limits the capture of standard output to the freeing of the scripts.
            CaptureStdout quiet;
            Script_Free();
        }
        ErrorStateFixture::TearDown();
    }
    InstanceWorld m_world;
    // The scripts hold a pointer to this record, so it has to outlive them. As a member it lasts
    // until after TearDown, which frees the scripts.
    CompiledFunctionRecord m_record = {"layer_script", LayerScript, nullptr};
    RoomDrawCalls m_savedDrawCalls;
};

TEST_F(LayerScriptTest, AScriptIndexRunsOnTheLayerScriptInstanceFlaggedAndOnItsLayer) {
    // The same script may be given as a plain index or with 100000 added; both forms must lead to
    // exactly one call.
    for (double value : {3.0, 100003.0}) {
        ScriptCalls().clear();
        RValue script;
        RValue_SetReal(&script, value);
        Layer_RunScript(42, &script, 8, 72);
        ASSERT_EQ(ScriptCalls().size(), 1u) << value;
        const ScriptCall& c = ScriptCalls()[0];
        EXPECT_EQ(c.self, g_LayerScriptInstance);
        // The flag is set while the script runs and cleared again afterwards, as the later check
        // on the same instance shows.
        EXPECT_NE(c.flags & 0x400u, 0u);
        EXPECT_EQ(c.layer, 42);
        EXPECT_EQ(c.objectIndex, 42);
        EXPECT_EQ(c.type, 8);
        EXPECT_EQ(c.subtype, 72);
        ASSERT_NE(g_LayerScriptInstance, nullptr);
        EXPECT_EQ(g_LayerScriptInstance->m_instanceFlags & 0x400u, 0u);
        EXPECT_EQ(g_LayerScriptInstance->m_layerId, -1);
        EXPECT_EQ(g_EventContext.objectIndex, 5);
    }
    RValue none;
    // A value of -1 stands for no script, so nothing must be called.
    RValue_SetReal(&none, -1);
    ScriptCalls().clear();
    Layer_RunScript(42, &none, 8, 0);
    EXPECT_TRUE(ScriptCalls().empty());
}

TEST_F(LayerScriptTest, AMethodRunsWithTheGlobalObjectAsSelf) {
    RValue global;
    RValue_NewObject(&global);
    QxObjectBase* saved = g_GlobalObject;
    // The global object is exchanged for one the test can recognise, so the self passed to the
    // method can be compared by address.
    g_GlobalObject = global.pObj;
    RValue method;
    Method_FromScriptFunction(&method, LayerScript, nullptr);
    Layer_RunScript(7, &method, 8, 0);
    // The old global object is put back before the first assertion, so a failing check cannot
    // leave the global pointing at this test's object.
    g_GlobalObject = saved;
    ASSERT_EQ(ScriptCalls().size(), 1u);
    // The recorded self is not an instance here. It is cast back to the base type and compared,
    // and its instance fields are not read.
    EXPECT_EQ(static_cast<QxObjectBase*>(ScriptCalls()[0].self), global.pObj);
    EXPECT_EQ(ScriptCalls()[0].objectIndex, 7);
    QxObjectBase::FreeToPool(method.pObj, false);
    QxObjectBase::FreeToPool(global.pObj, false);
}

TEST_F(LayerScriptTest, TheEventContextAndTheFlagComeBackAfterAThrow) {
    g_scriptThrows = true;
    RValue script;
    RValue_SetReal(&script, 2);
    // The script raises its error inside Layer_RunScript, so the checks below pass just if the
    // clean-up also runs when the call is left by an error.
    const std::optional<std::string> error = CaptureScriptError([&] { Layer_RunScript(9, &script, 8, 73); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(g_EventContext.objectIndex, 5);
    EXPECT_EQ(g_EventContext.type, 3);
    EXPECT_EQ(g_EventContext.subtype, 1);
    // The script instance itself survives the error and can be used again; its flag and layer are
    // what must return to the idle state.
    ASSERT_NE(g_LayerScriptInstance, nullptr);
    EXPECT_EQ(g_LayerScriptInstance->m_instanceFlags & 0x400u, 0u);
    EXPECT_EQ(g_LayerScriptInstance->m_layerId, -1);
}

} // namespace
