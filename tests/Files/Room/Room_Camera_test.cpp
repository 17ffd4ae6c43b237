// The running room's views each frame: their cameras' update, the view-to-window mapping and the view
// scale, the window size a room asks for, and window points taken back into the room.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/Graphics/Graphics_Support.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/Room/Room_Camera.h"
#include "Files/Script/Script_Main.h"
#include "Linux/WindowControl.h"
#include "Platform/PlatformServices.h"
#include "support/InstanceWorld.h"

namespace {

// Shared by the script callback and the test that reads it, so it has to be cleared before each
// use.
std::vector<int32_t> s_viewCurrentSeen;

// Stands in for a compiled script: it notes g_ViewCurrent at the moment a camera calls it, which
// could not be seen after the update has finished.
RValue& RecordViewCurrent(CInstance*, CInstance*, RValue& result, int32_t, RValue**) {
    s_viewCurrentSeen.push_back(g_ViewCurrent);
    RValue_SetReal(&result, 1);
    return result;
}

// A current room with views enabled, a 640 x 480 window and application surface, and a 4000 x 4000
// display; all of it put back afterwards.
class RoomViewsTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_CameraManager.Clear();
        // TearDown reads these values back by position, so the order here and the indices there
        // have to change together.
        m_saved = {g_DeviceWidth, g_DeviceHeight, g_WindowControl.displayWidth, g_WindowControl.displayHeight,
                   GR_Window_GetWidth(), GR_Window_GetHeight(), Window_GetClientWidth(), Window_GetClientHeight()};
        m_appSurface = g_AppSurface;
        g_AppSurface = AppSurfaceState{};
        g_AppSurface.width = 640;
        g_AppSurface.height = 480;
        // The display is far larger than the ports used in these tests, so its limit takes effect
        // only where a case lowers it or asks for more than 4000.
        g_WindowControl.displayWidth = 4000;
        g_WindowControl.displayHeight = 4000;
        Window_SetDeviceSize(640, 480);
        Window_SetClientSize(640, 480);
        Display_ResetScaling();
        // The mappings are global and outlive a test, so they are cleared both before and after
        // each one.
        for (int32_t v = 0; v < kWindowViewMappingCount; ++v) GR_Window_ClearViewMapping(v);
        m_world.m_room.m_viewsEnabled = true;
        m_world.m_room.m_width = 2000;
        m_world.m_room.m_height = 1000;
        for (RoomView& view : m_world.m_room.m_views) view = RoomView{};
    }
    void TearDown() override {
        g_CameraManager.EndRoom();
        g_CameraManager.Clear();
        // Also removes scripts left behind by a test that stopped early.
        Script_Free();
        g_DeviceWidth = m_saved[0];
        g_DeviceHeight = m_saved[1];
        g_WindowControl.displayWidth = m_saved[2];
        g_WindowControl.displayHeight = m_saved[3];
        Window_SetDeviceSize(m_saved[4], m_saved[5]);
        Window_SetClientSize(m_saved[6], m_saved[7]);
        g_AppSurface = m_appSurface;
        Display_ResetScaling();
        for (int32_t v = 0; v < kWindowViewMappingCount; ++v) GR_Window_ClearViewMapping(v);
    }
    // View v shows (x, y, w, h) of the room through its own camera in the port given.
    CCamera* ShowView(int32_t v, float x, float y, float w, float h, int32_t px, int32_t py, int32_t pw, int32_t ph) {
        RoomView& view = m_world.m_room.m_views[v];
        view.visible = true;
        view.areaX = x;
        view.areaY = y;
        view.areaWidth = w;
        view.areaHeight = h;
        view.portX = px;
        view.portY = py;
        view.portWidth = pw;
        view.portHeight = ph;
        // The camera is built from the view's area, so the area fields must be set before this
        // call.
        CCamera* camera = g_CameraManager.CreateCameraFromView(&view);
        // The view refers to its camera by id. The returned pointer still belongs to the camera
        // manager, which TearDown clears, so callers must not delete it.
        view.cameraId = camera->GetID();
        return camera;
    }

    InstanceWorld m_world;
    std::vector<int32_t> m_saved;
    AppSurfaceState m_appSurface;
};

TEST_F(RoomViewsTest, EachVisibleViewsCameraUpdatesWithViewCurrentSet) {
    Script_Free();
    auto* script = new CScript("record_view");
    // The script keeps a pointer to this local record, so Script_Free has to run before the test
    // returns.
    CompiledFunctionRecord record = {"record_view", RecordViewCurrent, nullptr};
    script->m_pCompiledFunction = &record;
    const int32_t index = Script_Add(script);
    g_CameraManager.BeginRoom();
    RValue value;
    RValue_SetReal(&value, index);
    for (int32_t v : {1, 4, 6}) ShowView(v, 0, 0, 100, 100, 0, 0, 100, 100)->SetUpdateScript(&value);
    // View 4 has a camera and an update script but is hidden, so its absence from the record comes
    // from visibility alone.
    m_world.m_room.m_views[4].visible = false;
    s_viewCurrentSeen.clear();
    // Starts from a value that is neither a recorded view nor 0, which shows that the update ends
    // by setting 0 and does not put the old value back.
    g_ViewCurrent = 5;
    Room_UpdateViews();
    EXPECT_EQ(s_viewCurrentSeen, (std::vector<int32_t>{1, 6}));
    EXPECT_EQ(g_ViewCurrent, 0);
    Script_Free();
}

TEST_F(RoomViewsTest, VisibleViewsAreMappedAndScaleTheWindow) {
    struct Port {
        int32_t x, y, w, h;
    };
    struct Case {
        const char* what;
        std::vector<Port> ports; // views 0, 1, ... in order
        float scaleX, scaleY;
    };
    // The scale is 640 x 480 divided by the rectangle that encloses the visible ports. Two 320 x
    // 240 ports side by side span 640 x 240, giving 1 and 2. The small port gives 640 / 160 = 4,
    // measured from its own left edge at 100 and not from 0. An axis with no extent keeps scale 1.
    const Case cases[] = {
        {"one port filling the surface", {{0, 0, 640, 480}}, 1, 1},
        {"two ports side by side", {{0, 0, 320, 240}, {320, 0, 320, 240}}, 1, 2},
        {"a small port", {{100, 100, 160, 120}}, 4, 4},
        {"a port of no width keeps scale 1", {{50, 0, 0, 240}}, 1, 2},
        {"no visible view keeps scale 1", {}, 1, 1},
    };
    for (const Case& k : cases) {
        for (RoomView& view : m_world.m_room.m_views) view = RoomView{};
        // Clears the scale left by the previous case, so that a case cannot pass on an old value.
        g_WindowMapping = WindowMapping{};
        int32_t v = 0;
        for (const Port& p : k.ports) ShowView(v++, 0, 0, 320, 240, p.x, p.y, p.w, p.h);
        GR_Window_SetViewMapping(7, -1, -1, 0, 0, 1, 1, 0, 0, 1, 1, 0); // a stale entry
        Room_UpdateViews();
        EXPECT_FLOAT_EQ(g_WindowMapping.scaleX, k.scaleX) << k.what;
        EXPECT_FLOAT_EQ(g_WindowMapping.scaleY, k.scaleY) << k.what;
        for (int32_t i = 0; i < ROOM_VIEW_COUNT; ++i) {
            const WindowViewMapping* m = GR_Window_GetViewMapping(i);
            // Entries past the listed ports must be invalid, which includes the stale entry 7 set
            // above.
            EXPECT_EQ(m->valid, i < int32_t(k.ports.size())) << k.what << " view " << i;
            if (i < int32_t(k.ports.size())) {
                EXPECT_EQ(m->portX, k.ports[i].x) << k.what;
                EXPECT_EQ(m->portW, k.ports[i].w) << k.what;
                EXPECT_EQ(m->cameraId, m_world.m_room.m_views[i].cameraId) << k.what;
                EXPECT_EQ(m->viewW, 320.0f) << k.what;
            }
        }
    }
}

TEST_F(RoomViewsTest, ViewsDisabledOnlyClearTheMappings) {
    ShowView(0, 0, 0, 320, 240, 0, 0, 640, 480);
    GR_Window_SetViewMapping(0, -1, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0);
    m_world.m_room.m_viewsEnabled = false;
    // A value the update would not arrive at by itself, so finding it afterwards proves that the
    // scale was left alone.
    g_WindowMapping.scaleX = 3;
    Room_UpdateViews();
    EXPECT_FALSE(GR_Window_GetViewMapping(0)->valid);
    EXPECT_EQ(g_WindowMapping.scaleX, 3.0f);
}

TEST_F(RoomViewsTest, TheWindowTakesTheSizeTheRoomAsksFor) {
    struct Case {
        const char* what;
        bool viewsEnabled;
        std::vector<std::array<int32_t, 4>> ports;
        int32_t displayW, displayH;
        int32_t w, h;
    };
    // Each axis takes the furthest port corner on its own: 10 + 300 = 310 from the first port and
    // 0 + 400 = 400 from the second. With no visible port the size is 8 x 8, but the display limit
    // is applied last, so a display 6 wide gives 6. In the last case 2000000000 + 2000000000
    // exceeds a 32-bit int, and the result must still clamp to 4000.
    const Case cases[] = {
        {"views enabled and none visible", true, {}, 4000, 4000, 8, 8},
        {"the same clamped to a tiny display", true, {}, 6, 4000, 6, 8},
        {"the largest port corner", true, {{10, 20, 300, 200}, {0, 0, 100, 400}}, 4000, 4000, 310, 400},
        {"views disabled take the room", false, {{10, 20, 300, 200}}, 4000, 4000, 2000, 1000},
        {"clamped to the display", false, {}, 1024, 768, 1024, 768},
        {"ports far out do not overflow", true, {{2000000000, 2000000000, 2000000000, 2000000000}}, 4000, 4000, 4000, 4000},
    };
    for (const Case& k : cases) {
        // Views from the previous case would otherwise stay visible and could widen the result.
        for (RoomView& view : m_world.m_room.m_views) view = RoomView{};
        m_world.m_room.m_viewsEnabled = k.viewsEnabled;
        int32_t v = 0;
        for (const auto& p : k.ports) ShowView(v++, 0, 0, 10, 10, p[0], p[1], p[2], p[3]);
        g_WindowControl.displayWidth = k.displayW;
        g_WindowControl.displayHeight = k.displayH;
        Room_UpdateWindowSize();
        EXPECT_EQ(g_DeviceWidth, k.w) << k.what;
        EXPECT_EQ(g_DeviceHeight, k.h) << k.what;
    }
}

TEST_F(RoomViewsTest, WindowPointsGoBackIntoTheRoom) {
    ShowView(0, 0, 0, 320, 240, 0, 0, 640, 480);
    // This port covers the right half of view 0's port, so points there lie in both views.
    CCamera* right = ShowView(1, 1000, 500, 100, 100, 320, 0, 320, 480);
    Room_UpdateViews();
    struct Case {
        const char* what;
        int32_t mx, my, rx, ry;
    };
    // View 0 shows the room at double size, so (160, 240) halves to (80, 120). In view 1, x = 480
    // is halfway across the port, giving 1000 + 50, and y = 240 is halfway down, giving 500 + 50.
    const Case cases[] = {
        {"the centre of view 0", 160, 240, 80, 120},
        {"the top-left corner", 0, 0, 0, 0},
        {"view 1 lies on top on the right", 480, 240, 1050, 550},
    };
    for (const Case& k : cases) {
        int32_t rx = -1, ry = -1;
        GR_Window_ScreenToRoom(k.mx, k.my, &rx, &ry);
        EXPECT_EQ(rx, k.rx) << k.what;
        EXPECT_EQ(ry, k.ry) << k.what;
    }
    // Where ports overlap the higher view index wins.
    EXPECT_EQ(GR_Window_ViewAtScreen(480, 240), 1);
    EXPECT_EQ(GR_Window_ViewAtScreen(100, 240), 0);
    (void)right;
    // No view mapped: the room is stretched over the window.
    m_world.m_room.m_viewsEnabled = false;
    // This update clears the mappings made above. The 2000 x 1000 room then spans the 640 x 480
    // window, so its centre (320, 240) becomes (1000, 500).
    Room_UpdateViews();
    int32_t rx = -1, ry = -1;
    GR_Window_ScreenToRoom(320, 240, &rx, &ry);
    EXPECT_EQ(rx, 1000);
    EXPECT_EQ(ry, 500);
}

// Two ports side by side with a gap: a point in the right port goes through the right view, a point in
// the gap through view 0 (the last one tried).
TEST_F(RoomViewsTest, SideBySidePortsMapThroughTheViewUnderThePoint) {
    // The ports cover x from 0 to 200 and from 440 to 640, and both views are shown at 1:1, so
    // room offsets equal window offsets.
    ShowView(0, 0, 0, 200, 480, 0, 0, 200, 480);
    ShowView(1, 1000, 0, 200, 480, 440, 0, 200, 480);
    Room_UpdateViews();
    struct Case {
        const char* what;
        int32_t mx, my;
        int32_t view; // under the point, -1 none
        int32_t rx, ry;
    };
    // In the right port, 540 - 440 + 1000 = 1100. The gap point belongs to no view, yet it still
    // converts: view 0's mapping is carried on past its 200-pixel width and gives 320. A caller
    // that needs to know whether a view was hit has to ask GR_Window_ViewAtScreen.
    const Case cases[] = {
        {"inside the left port", 100, 240, 0, 100, 240},
        {"inside the right port", 540, 240, 1, 1100, 240},
        {"the right port's left edge is inside", 440, 10, 1, 1000, 10},
        {"between the ports", 320, 240, -1, 320, 240},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(GR_Window_ViewAtScreen(c.mx, c.my), c.view);
        int32_t rx = -1, ry = -1;
        GR_Window_ScreenToRoom(c.mx, c.my, &rx, &ry);
        EXPECT_EQ(rx, c.rx);
        EXPECT_EQ(ry, c.ry);
    }
}

// A room point to port pixels: only a valid entry with a view size and a camera projects; anything
// else gives the room point rounded.
TEST_F(RoomViewsTest, RoomPointsProjectIntoTheViewsPort) {
    ShowView(0, 0, 0, 320, 240, 0, 0, 640, 480);
    ShowView(1, 100, 100, 200, 100, 320, 240, 320, 240);
    Room_UpdateViews();
    // Entries 2 and 3 are set by hand after the update, because the update clears the mapping of a
    // view that is not visible.
    GR_Window_SetViewMapping(2, -1, 0, 0, 0, 640, 480, 0, 0, 0, 240, 0);      // no view width
    GR_Window_SetViewMapping(3, -1, 987654, 0, 0, 640, 480, 0, 0, 320, 240, 0); // no such camera
    struct Case {
        const char* what;
        int32_t view;
        float rx, ry;
        int32_t px, py;
    };
    // View 1 scales by 320 / 200 = 1.6 across and 240 / 100 = 2.4 down. Its centre case gives 320
    // + 100.25 * 1.6 = 480.4 and 240 + 50.25 * 2.4 = 360.6, which truncate to 480 and 360. The
    // fallback rounds instead, with halves going to the even number: 12.5 gives 12 and 13.5 gives
    // 14.
    const Case cases[] = {
        {"view 0's centre", 0, 160.0f, 120.0f, 320, 240},
        {"view 0's corner", 0, 0.0f, 0.0f, 0, 0},
        {"view 0 doubles", 0, 80.0f, 60.0f, 160, 120},
        // A quarter of a room pixel in: the projection truncates, and float matrices land a hair
        // either side of an exact pixel.
        {"view 1's centre, in its port", 1, 200.25f, 150.25f, 480, 360},
        {"view 1's corner", 1, 100.25f, 100.25f, 320, 240},
        {"an unmapped view", 5, 12.4f, 7.6f, 12, 8},
        {"an index below the table", -1, 12.5f, 13.5f, 12, 14},
        {"an index past the table", 32, 1.0f, 2.0f, 1, 2},
        {"a view without a width", 2, 3.0f, 4.0f, 3, 4},
        {"no camera", 3, 5.5f, 6.0f, 6, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No case expects -1, so an output that was never written fails the comparison.
        int32_t px = -1, py = -1;
        GR_Window_RoomToScreenView(c.view, c.rx, c.ry, &px, &py);
        EXPECT_EQ(px, c.px);
        EXPECT_EQ(py, c.py);
    }
}

// The mouse through one view, the mouse's window position, and devices outside 0..9.
TEST_F(RoomViewsTest, TheMouseThroughAViewAndOutsideTheDevices) {
    ShowView(0, 0, 0, 320, 240, 0, 0, 640, 480);
    Room_UpdateViews();
    // TearDown does not restore the mouse devices, so this test puts device 0 back itself. It uses
    // only EXPECT checks, so a failed one does not skip the restore at the end.
    const IOMouseDevice saved = g_IOMouseDevices[0];
    g_IOMouseDevices[0].windowX = 320;
    g_IOMouseDevices[0].windowY = 240;
    EXPECT_EQ(GR_Window_MouseWindowX(), 320);
    EXPECT_EQ(GR_Window_MouseWindowY(), 240);
    // View 0 shows 320 x 240 in a 640 x 480 port, so the window position is halved on both axes.
    EXPECT_EQ(GR_Window_ViewMouseX(0), 160);
    EXPECT_EQ(GR_Window_ViewMouseY(0), 120);
    // View 1 exists but has no mapping, while -1 and 32 lie outside the table. They give 0, which
    // is also a real room position, so the result alone does not report failure.
    for (int32_t view : {-1, 1, 32}) {
        EXPECT_EQ(GR_Window_ViewMouseX(view), 0) << view;
        EXPECT_EQ(GR_Window_ViewMouseY(view), 0) << view;
    }
    EXPECT_EQ(GR_Window_MouseRoomX(0), 160);
    // The nearest indices on either side of the valid devices; both give 0 instead of reading
    // outside the array.
    for (int32_t device : {-1, 10}) {
        EXPECT_EQ(GR_Window_MouseRoomX(device), 0) << device;
        EXPECT_EQ(GR_Window_MouseRoomY(device), 0) << device;
    }
    g_IOMouseDevices[0] = saved;
}

} // namespace
