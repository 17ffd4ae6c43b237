// Gestures from the devices' button and position state, step by step on a test clock: which gesture
// events reach which instances, what their maps hold, and that bad times and DPIs stay harmless.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_ImGui.h"
#include "Files/Debug/ImGuiCompat.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/IO/Gesture.h"
#include "Files/IO/Gesture_Kinds.h"
#include "Files/IO/IO_Events.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Hooks.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/PlatformServices.h"
#include "support/AsyncMapReads.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"
#include "support/TestClock.h"

namespace gesture_test {

namespace {

// One gesture event as an instance saw it: "<subtype> <id>", its map's keys and values, and the map.
struct SeenEvent {
    std::string what;
    std::map<std::string, double> keys;
    int32_t map;
};

std::vector<SeenEvent> g_seen;
std::function<void(CInstance*)> g_onEvent; // extra work an event does (make, destroy)
int64_t g_now = 0;

int64_t Clock() {
    return g_now;
}

std::map<std::string, double> Snapshot(int32_t index) {
    std::map<std::string, double> keys;
    CDS_Map* map = DsMap_Get(index);
    if (map == nullptr) return keys;
    for (RValue* k = map->FindFirst(); k != nullptr; k = map->FindNext(k)) {
        const char* name = RValue_StringText(k);
        keys[name] = AsyncMapNumber(map, name);
    }
    return keys;
}

void OnEvent(CInstance* self, CInstance*) {
    std::string what = std::to_string(g_EventContext.subtype) + " " + std::to_string(self->m_id);
    g_seen.push_back({what, Snapshot(g_EventDataMap), g_EventDataMap});
    if (g_onEvent) g_onEvent(self);
}

ScriptFunction Body(void (*f)(CInstance*, CInstance*)) {
    return reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(f));
}

constexpr int64_t kFrame = 16667; // one step at 60 steps per second
constexpr int32_t kTarget = 100001;

// "<subtype> <id>" with the count of a tap and the flag of a drag end when the map has them.
std::vector<std::string> Described(const std::vector<SeenEvent>& seen) {
    std::vector<std::string> out;
    for (const SeenEvent& e : seen) {
        std::string d = e.what;
        auto tap = e.keys.find("tapcount");
        if (tap != e.keys.end()) d += " tapcount=" + std::to_string(int(tap->second));
        auto flick = e.keys.find("isflick");
        if (flick != e.keys.end()) d += " isflick=" + std::to_string(int(flick->second));
        out.push_back(d);
    }
    return out;
}

class GestureTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        g_seen.clear();
        g_onEvent = nullptr;
        g_now = 1000000;
        TestClock_Install(&Clock);
        m_savedDpiX = Display_GetDpiX();
        m_savedDpiY = Display_GetDpiY();
        Display_SetDpi(100.0f, 100.0f);
        // The room is twice the window's size with no views: room points are twice window points, and
        // GUI points half of them.
        Window_SetClientSize(400, 300);
        m_world.m_room.m_width = 800;
        m_world.m_room.m_height = 600;
        memcpy(m_savedGUI, g_GUIInverse, sizeof m_savedGUI);
        g_GUIInverse[0] = g_GUIInverse[5] = 0.5f;
        Code_SetCompiledFunctions(m_table, 1);
        m_code = new CCode(0, 0);
        ResetDevices();
        Gesture_FreeAll();
    }
    void TearDown() override {
        Gesture_FreeAll();
        ResetDevices();
        DebugOverlay_WindowMask = 0;
        IOEventCalls_InstallRuntime();
        g_onEvent = nullptr;
        memcpy(g_GUIInverse, m_savedGUI, sizeof m_savedGUI);
        Window_SetClientSize(0, 0);
        Display_SetDpi(m_savedDpiX, m_savedDpiY);
        Sprite_FreeAll();
        delete m_code;
        Code_SetCompiledFunctions(nullptr, 0);
        TestClock_Remove();
        ErrorStateFixture::TearDown();
    }
    static void ResetDevices() {
        g_IOPendingMouse = {};
        g_MousePosX = g_MousePosY = 0;
        IO_ResetMouseDevices();
        IO_ClearCurrentInput();
        IO_Update();
    }
    void Give(CObject* object, std::initializer_list<int32_t> subtypes) {
        for (int32_t subtype : subtypes) object->SetEventCode(EVENT_TYPE_GESTURE, subtype, m_code);
        ObjectLists_Init(); // as at game start
    }
    // An instance whose box covers the window points (left, top) to (right, bottom).
    CInstance* Boxed(CObject* object, int32_t id, float left, float top, float right, float bottom) {
        CInstance* instance = m_world.AddInstance(object, id, INSTANCE_FLAG_CREATED);
        instance->m_spriteIndex = Sprite_AddEmpty();
        Sprite_Get(instance->m_spriteIndex)->m_frameCount = 1;
        Sprite_Get(instance->m_spriteIndex)->m_maskKind = SPRITE_MASK_RECTANGLE;
        instance->m_bboxLeft = 2 * left;
        instance->m_bboxTop = 2 * top;
        instance->m_bboxRight = 2 * right;
        instance->m_bboxBottom = 2 * bottom;
        return instance;
    }
    // The object with the one-finger events and one instance over the whole window.
    void OneFingerWorld() {
        CObject* object = m_world.AddObject(0, "obj_touch");
        Give(object, {0, 1, 2, 3, 4, 5});
        Boxed(object, kTarget, 0, 0, 400, 300);
    }

    // Device 0 is the window's pointer (pending state); the others are set directly, as nothing else
    // feeds them on this platform.
    static void Hold(int32_t device, int32_t x, int32_t y) {
        if (device == 0) {
            g_MousePosX = x;
            g_MousePosY = y;
            if (g_IOPendingMouse.down[0] == 0) IO_OnMouseButtonDown(1);
            return;
        }
        IOMouseDevice& d = g_IOMouseDevices[device];
        d.down[0] = 1;
        d.windowX = x;
        d.windowY = y;
    }
    static void Lift(int32_t device) {
        if (device == 0) {
            IO_OnMouseButtonUp(1);
            return;
        }
        g_IOMouseDevices[device].down[0] = 0;
    }
    // One step micros after the last: the input update, then the mouse events with the gestures.
    static void Step(int64_t micros = kFrame) {
        g_now += micros;
        IO_Update();
        IO_RunMouseEvents();
    }
    static void Steps(int32_t count) {
        for (int32_t i = 0; i < count; ++i) Step();
    }

    const CompiledFunctionRecord m_table[1] = {{"mvl_Object_obj_Gesture", Body(OnEvent), nullptr}};
    CCode* m_code = nullptr;
    InstanceWorld m_world;
    float m_savedGUI[16];
    float m_savedDpiX = 0, m_savedDpiY = 0;
};

// Input for one step of a case: what device 0 does before it, and how long after the last step it
// comes.
struct Move {
    enum Kind { STAY, PRESS, RELEASE } kind;
    int32_t x, y;
    int64_t after;
};
constexpr Move Stay(int64_t after = kFrame) {
    return {Move::STAY, 0, 0, after};
}
constexpr Move Press(int32_t x, int32_t y, int64_t after = kFrame) {
    return {Move::PRESS, x, y, after};
}
constexpr Move Release(int64_t after = kFrame) {
    return {Move::RELEASE, 0, 0, after};
}

struct OneFingerCase {
    const char* what;
    bool tapCount;
    std::vector<Move> moves;
    std::vector<std::string> expected;
};

TEST_F(GestureTest, OneFingerPressesMakeTapsDoubleTapsDragsAndFlicks) {
    OneFingerWorld();
    // Positions are window pixels at 100 DPI: 10 pixels are 0.1 inch.
    const OneFingerCase cases[] = {
        {"a click", true, {Press(100, 50), Release(), Stay(), Stay(300000)}, {"0 100001 tapcount=1"}},
        {"two quick clicks",
         true,
         {Press(100, 50), Release(), Press(102, 51), Release(), Stay(300000)},
         {"0 100001 tapcount=1", "0 100001 tapcount=2", "1 100001"}},
        {"three quick clicks count on",
         true,
         {Press(100, 50), Release(), Press(100, 50), Release(), Press(100, 50), Release(), Stay(300000)},
         {"0 100001 tapcount=1", "0 100001 tapcount=2", "1 100001", "0 100001 tapcount=3"}},
        {"a second click too far away is a tap of its own",
         true,
         {Press(100, 50), Release(), Press(130, 50), Release(), Stay(300000)},
         {"0 100001 tapcount=1", "0 100001 tapcount=1"}},
        {"a second click too late is a tap of its own",
         true,
         {Press(100, 50), Release(), Stay(150000), Press(100, 50), Release(), Stay(300000)},
         {"0 100001 tapcount=1", "0 100001 tapcount=1"}},
        {"two quick clicks without tap counting",
         false,
         {Press(100, 50), Release(), Press(101, 50), Release(), Stay(300000)},
         {"1 100001"}},
        {"one click without tap counting",
         false,
         {Press(100, 50), Release(), Stay(), Stay(300000)},
         {"0 100001 tapcount=1"}},
        {"holding still starts a drag; no motion, no dragging",
         true,
         {Press(100, 50), Stay(100000), Stay(100000), Stay(), Release()},
         {"2 100001", "4 100001 isflick=0"}},
        {"dragging only in the steps the pointer moved",
         true,
         {Press(100, 50), Stay(200000), Press(102, 50), Stay(), Press(104, 50), Stay(), Release()},
         {"2 100001", "3 100001", "3 100001", "4 100001 isflick=0"}},
        {"a fast release flicks",
         true,
         {Press(100, 50), Stay(200000), Press(110, 50), Release()},
         {"2 100001", "3 100001", "4 100001 isflick=1", "5 100001"}},
        {"a slow release does not",
         true,
         {Press(100, 50), Stay(200000), Press(101, 50), Release()},
         {"2 100001", "3 100001", "4 100001 isflick=0"}},
        {"moving at once starts a drag at the press point",
         true,
         {Press(100, 50), Press(120, 50), Press(121, 50), Release()},
         {"2 100001", "3 100001", "4 100001 isflick=0"}},
    };
    for (const OneFingerCase& c : cases) {
        Gesture_FreeAll();
        ResetDevices();
        g_GestureSettings.tapCount = c.tapCount;
        g_seen.clear();
        for (const Move& m : c.moves) {
            if (m.kind == Move::PRESS) Hold(0, m.x, m.y);
            if (m.kind == Move::RELEASE) Lift(0);
            if (m.after > 0) Step(m.after);
        }
        EXPECT_EQ(Described(g_seen), c.expected) << c.what;
    }
}

TEST_F(GestureTest, ATapsMapGivesEveryPointInTheRoomTheWindowAndTheGUIWhileItRuns) {
    OneFingerWorld();
    Hold(0, 100, 50);
    Step();
    Lift(0);
    Step();
    ASSERT_EQ(g_seen.size(), 1u);
    const SeenEvent& tap = g_seen[0];
    const std::map<std::string, double> expected = {
        {"gesture", tap.keys.at("gesture")},
        {"touch", 0},
        {"posX", 200},
        {"posY", 100},
        {"rawposX", 100},
        {"rawposY", 50},
        {"guiposX", 50},
        {"guiposY", 25},
        {"diffX", 0},
        {"diffY", 0},
        {"rawdiffX", 0},
        {"rawdiffY", 0},
        {"guidiffX", 0},
        {"guidiffY", 0},
        {"rawstartposX", 100},
        {"rawstartposY", 50},
        {"guistartposX", 50},
        {"guistartposY", 25},
        {"viewstartposX", 200},
        {"viewstartposY", 100},
        {"tapcount", 1},
    };
    EXPECT_EQ(tap.keys, expected);
    EXPECT_GE(tap.map, 0);
    // Outside the event event_data is -1; the map lives until the next update frees it.
    EXPECT_EQ(g_EventDataMap, -1);
    EXPECT_NE(DsMap_Get(tap.map), nullptr);
    Step();
    EXPECT_EQ(DsMap_Get(tap.map), nullptr);
}

TEST_F(GestureTest, ADragsMapsComparePointsWithThePreviousStepAndTheStart) {
    OneFingerWorld();
    Hold(0, 100, 50);
    Step();
    Step(200000);
    Hold(0, 104, 53);
    Step();
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].keys.at("rawposX"), 100);
    EXPECT_EQ(g_seen[0].keys.at("rawdiffX"), 0);
    const std::map<std::string, double>& dragging = g_seen[1].keys;
    EXPECT_EQ(g_seen[1].what, "3 100001");
    EXPECT_EQ(dragging.at("rawposX"), 104);
    EXPECT_EQ(dragging.at("rawposY"), 53);
    EXPECT_EQ(dragging.at("rawdiffX"), 4);
    EXPECT_EQ(dragging.at("rawdiffY"), 3);
    EXPECT_EQ(dragging.at("diffX"), 8);
    EXPECT_EQ(dragging.at("guidiffX"), 2);
    EXPECT_EQ(dragging.at("rawstartposX"), 100);
    EXPECT_EQ(dragging.at("viewstartposY"), 100);
    EXPECT_EQ(dragging.size(), 20u);
}

// Global forms reach every instance of their objects, wherever the touch is; instance forms only the
// ones under it. Instances deactivated, destroyed or made during the pass get nothing.
TEST_F(GestureTest, GlobalFormsReachEveryInstanceOfTheirObjectsAndSkipTheOnesThePassMustSkip) {
    CObject* local = m_world.AddObject(0, "obj_local");
    CObject* global = m_world.AddObject(1, "obj_global");
    Give(local, {GESTURE_TAP});
    Give(global, {GESTURE_TAP + kGestureGlobalOffset});
    Boxed(local, 100001, 90, 40, 110, 60);    // under the click
    Boxed(local, 100002, 300, 200, 320, 220); // away from it
    Boxed(global, 100003, 300, 200, 320, 220);
    Boxed(global, 100004, 0, 0, 10, 10)->m_instanceFlags |= INSTANCE_FLAG_DEACTIVATED;
    Boxed(global, 100005, 0, 0, 10, 10)->m_instanceFlags |= INSTANCE_FLAG_DELETED;
    // The first event makes an instance of the global object: it waits for the next pass.
    g_onEvent = [&](CInstance*) {
        if (g_seen.size() != 1) return;
        Boxed(global, 100900, 90, 40, 110, 60);
    };
    Hold(0, 100, 50);
    Step();
    Lift(0);
    Step();
    EXPECT_EQ(Described(g_seen), (std::vector<std::string>{"0 100001 tapcount=1", "64 100003 tapcount=1"}));
    // The next click reaches the new one too.
    g_seen.clear();
    g_onEvent = nullptr;
    Step(300000);
    Hold(0, 100, 50);
    Step();
    Lift(0);
    Step();
    EXPECT_EQ(Described(g_seen), (std::vector<std::string>{"0 100001 tapcount=1", "64 100003 tapcount=1",
                                                           "64 100900 tapcount=1"}));
}

TEST_F(GestureTest, AnInstanceDestroyedDuringADragGetsNoMoreOfItsEvents) {
    CObject* object = m_world.AddObject(0, "obj_drag");
    Give(object, {GESTURE_DRAG_START, GESTURE_DRAGGING, GESTURE_DRAG_END});
    CInstance* first = Boxed(object, 100001, 0, 0, 400, 300);
    Boxed(object, 100002, 0, 0, 400, 300);
    Hold(0, 100, 50);
    Step();
    Step(200000);
    EXPECT_EQ(Described(g_seen), (std::vector<std::string>{"2 100001", "2 100002"}));
    g_seen.clear();
    first->m_instanceFlags |= INSTANCE_FLAG_DELETED;
    Hold(0, 102, 50);
    Step();
    Lift(0);
    Step();
    EXPECT_EQ(Described(g_seen), (std::vector<std::string>{"3 100002", "4 100002 isflick=0"}));
}

TEST_F(GestureTest, WithoutGestureEventsNothingIsTrackedAndOneDeviceNeverPinchesOrRotates) {
    CObject* plain = m_world.AddObject(0, "obj_plain");
    plain->SetEventCode(EVENT_TYPE_MOUSE, 0, m_code);
    ObjectLists_Init();
    Boxed(plain, 100001, 0, 0, 400, 300);
    for (int32_t d : {0, 1}) Hold(d, 100, 50);
    Steps(3);
    EXPECT_EQ(Gesture_TouchCount(), 0);
    EXPECT_EQ(Gesture_Count(), 0);
    for (int32_t d : {0, 1}) Lift(d);
    Step();

    // One device swept in wide circles for a second: drags, never a two-finger gesture.
    m_world.AddObject(1, "obj_gestures");
    CObject* all = Object_Get(1);
    std::vector<int32_t> subtypes;
    for (int32_t s = 0; s < kGestureEventCount; ++s) subtypes.push_back(s);
    for (int32_t s : subtypes) all->SetEventCode(EVENT_TYPE_GESTURE, s, m_code);
    ObjectLists_Init();
    Gesture_FreeAll();
    Boxed(all, 100002, 0, 0, 400, 300);
    for (int32_t i = 0; i < 60; ++i) {
        Hold(0, 200 + int32_t(100 * std::cos(i * 0.3)), 150 + int32_t(100 * std::sin(i * 0.3)));
        Step();
        EXPECT_LE(Gesture_Count(), 1);
    }
    Lift(0);
    Step();
    ASSERT_FALSE(g_seen.empty());
    for (const SeenEvent& e : g_seen) EXPECT_LT(std::stoi(e.what), GESTURE_PINCH_START) << e.what;
}

// The gestures run inside the mouse events: while the debug overlay takes the mouse there is neither
// a touch nor a tap, and the next step after it closes starts from there.
TEST_F(GestureTest, TheOverlayHoldsTheGesturesBackWithTheMouseEvents) {
    OneFingerWorld();
    // Open, with the pointer over one of its windows.
    DebugOverlay_ImGuiInit();
    DebugOverlay_WindowMask |= kDebugOverlayOpen;
    ImGui::GetIO().WantCaptureMouse = true;
    Hold(0, 100, 50);
    Step();
    Lift(0);
    Step();
    EXPECT_EQ(Gesture_TouchCount(), 0);
    EXPECT_EQ(Gesture_Count(), 0);
    EXPECT_TRUE(g_seen.empty());
    DebugOverlay_WindowMask = 0;
    ImGui::GetIO().WantCaptureMouse = false;
    Hold(0, 100, 50);
    Step();
    Lift(0);
    Step();
    EXPECT_EQ(Described(g_seen), std::vector<std::string>{"0 100001 tapcount=1"});
}

TEST_F(GestureTest, TwoTouchesMovingApartPinchOutThenInAndEndWithTheirLastPoints) {
    CObject* object = m_world.AddObject(0, "obj_pinch");
    Give(object, {6, 7, 8, 9});
    Boxed(object, kTarget, 0, 0, 400, 300);
    int32_t x0 = 150, x1 = 250;
    Hold(0, x0, 100);
    Hold(1, x1, 100);
    Step();
    for (int32_t i = 0; i < 4; ++i) {
        Hold(0, x0 -= 5, 100);
        Hold(1, x1 += 5, 100);
        Step();
    }
    for (int32_t i = 0; i < 2; ++i) {
        Hold(0, x0 += 5, 100);
        Hold(1, x1 -= 5, 100);
        Step();
    }
    Lift(1);
    Step();
    Step();
    std::vector<std::string> kinds;
    for (const SeenEvent& e : g_seen) kinds.push_back(e.what.substr(0, e.what.find(' ')));
    ASSERT_GE(kinds.size(), 4u);
    EXPECT_EQ(kinds.front(), "6");
    EXPECT_EQ(kinds.back(), "9");
    const auto firstIn = std::find(kinds.begin(), kinds.end(), "7");
    EXPECT_NE(std::find(kinds.begin(), firstIn, "8"), firstIn) << "pinch out before pinch in";
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "7"), 2);
    const auto& start = g_seen.front().keys;
    EXPECT_EQ(start.at("relativescale"), 1);
    EXPECT_EQ(start.at("absolutescale"), 1);
    EXPECT_EQ(start.size(), 23u);
    for (const SeenEvent& e : g_seen) {
        if (e.what[0] == '8') {
            EXPECT_GT(e.keys.at("absolutescale"), 1) << e.what;
        }
        if (e.what[0] == '7') {
            EXPECT_LT(e.keys.at("relativescale"), 1) << e.what;
        }
    }
    // The end: the points of the last step both were held, and the scales of then.
    const auto& end = g_seen.back().keys;
    const auto& last = g_seen[g_seen.size() - 2].keys;
    EXPECT_EQ(end.at("rawposX1"), x0);
    EXPECT_EQ(end.at("rawposX2"), x1);
    EXPECT_EQ(end.at("rawmidpointX"), (x0 + x1) / 2);
    EXPECT_EQ(end.at("midpointX"), x0 + x1);
    EXPECT_EQ(end.at("absolutescale"), last.at("absolutescale"));
    EXPECT_DOUBLE_EQ(end.at("absolutescale"),
                     double(x1 - x0) / (start.at("rawposX2") - start.at("rawposX1")));
}

TEST_F(GestureTest, TwoTouchesTurningRotateWithWrappedStepsThatAddUp) {
    CObject* object = m_world.AddObject(0, "obj_rotate");
    Give(object, {10, 11, 12});
    Boxed(object, kTarget, 0, 0, 400, 300);
    // Device 1 goes round device 0 at 100 pixels, from 350 degrees (from the y axis) past 0.
    auto place = [](double degrees) {
        const double r = degrees * M_PI / 180.0;
        Hold(0, 200, 150);
        Hold(1, 200 + int32_t(std::lround(100 * std::sin(r))), 150 + int32_t(std::lround(100 * std::cos(r))));
    };
    double angle = 350;
    place(angle);
    Step();
    for (int32_t i = 0; i < 20; ++i) {
        place(angle += 1.5);
        Step();
    }
    Lift(0);
    Step();
    Step();
    ASSERT_GE(g_seen.size(), 3u);
    EXPECT_EQ(g_seen.front().what, "10 100001");
    EXPECT_EQ(g_seen.back().what, "12 100001");
    double sum = 0;
    for (size_t i = 1; i + 1 < g_seen.size(); ++i) {
        const auto& k = g_seen[i].keys;
        EXPECT_EQ(g_seen[i].what, "11 100001");
        EXPECT_GT(k.at("relativeangle"), -180);
        EXPECT_LT(k.at("relativeangle"), 180);
        // Turning towards x from y: the angle falls... or rises; one way throughout.
        EXPECT_LT(std::fabs(k.at("relativeangle")), 5) << "a step across 0 degrees is not a turn of 360";
        sum += k.at("relativeangle");
        EXPECT_NEAR(k.at("absoluteangle"), sum, 1e-9);
    }
    EXPECT_GT(std::fabs(sum), 3);
    EXPECT_EQ(g_seen.back().keys.at("absoluteangle"), sum);
    EXPECT_EQ(g_seen.back().keys.size(), 23u);
}

TEST_F(GestureTest, TwoStillTouchesStartNeitherPinchNorRotation) {
    CObject* object = m_world.AddObject(0, "obj_two");
    Give(object, {6, 7, 8, 9, 10, 11, 12});
    Boxed(object, kTarget, 0, 0, 400, 300);
    Hold(0, 150, 100);
    Hold(1, 250, 100);
    Steps(30);
    EXPECT_TRUE(g_seen.empty());
    EXPECT_EQ(Gesture_TouchCount(), 2);
}

// A release's speed comes from the last step's motion over the time since the last update. No time
// passed, a clock that went back, or a DPI of 0 must still give finite values.
TEST_F(GestureTest, ReleaseSpeedsStayFiniteWhateverTheClockAndTheDpi) {
    OneFingerWorld();
    const struct {
        const char* what;
        float dpi;
        int64_t releaseAfter;
        std::vector<std::string> expected;
    } cases[] = {
        {"a normal fast release", 100, kFrame, {"2 100001", "3 100001", "4 100001 isflick=1", "5 100001"}},
        {"no time since the last update", 100, 0, {"2 100001", "3 100001", "4 100001 isflick=0"}},
        {"the clock went back a second", 100, -1000000, {"2 100001", "3 100001", "4 100001 isflick=0"}},
        {"a display without a DPI", 0, kFrame, {"2 100001", "3 100001", "4 100001 isflick=1", "5 100001"}},
        {"a display with a negative DPI",
         -5,
         kFrame,
         {"2 100001", "3 100001", "4 100001 isflick=1", "5 100001"}},
    };
    for (const auto& c : cases) {
        Gesture_FreeAll();
        ResetDevices();
        Display_SetDpi(c.dpi, c.dpi);
        g_seen.clear();
        Hold(0, 100, 50);
        Step();
        Step(200000);
        Hold(0, 120, 50);
        Step();
        Lift(0);
        Step(c.releaseAfter);
        EXPECT_EQ(Described(g_seen), c.expected) << c.what;
        for (const SeenEvent& e : g_seen)
            for (const auto& [key, value] : e.keys) EXPECT_TRUE(std::isfinite(value)) << c.what << " " << key;
    }
}

TEST_F(GestureTest, ATouchRingKeepsTheNewestSixtyFourSamples) {
    OneFingerWorld();
    for (int32_t x = 0; x < 100; ++x) {
        Hold(0, x, 50);
        Step();
    }
    const GestureTouch* touch = Gesture_TouchOfDevice(0);
    ASSERT_NE(touch, nullptr);
    ASSERT_EQ(touch->count, kGestureRingSize);
    for (int32_t back = 0; back < kGestureRingSize; ++back) EXPECT_EQ(touch->Back(back).rawX, 99 - back);
    // One pixel per step at 100 DPI and 60 steps per second.
    EXPECT_NEAR(touch->Latest().velocityX, 0.01 / (kFrame / 1e6), 1e-3);
    EXPECT_EQ(touch->Latest().velocityY, 0.0f);
}

// The previous step's maps go at the next update, but only the ones still theirs: a map the script
// destroyed, whose slot a new map took, is the script's.
TEST_F(GestureTest, QueuedMapsAreFreedAtTheNextUpdateAndAtGameEndButNotAScriptsNewMap) {
    OneFingerWorld();
    int32_t scripts = -1;
    g_onEvent = [&](CInstance*) {
        DsMap_Destroy(g_EventDataMap);
        scripts = DsMap_CreateFromPairs(1, "mine", 1.0, nullptr);
    };
    Hold(0, 100, 50);
    Step();
    Lift(0);
    Step();
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(scripts, g_seen[0].map) << "the new map took the freed slot";
    Step();
    ASSERT_NE(DsMap_Get(scripts), nullptr);
    DsMap_Destroy(scripts);

    // Game end frees what the last step queued.
    g_onEvent = nullptr;
    g_seen.clear();
    Step(300000);
    Hold(0, 100, 50);
    Step();
    Lift(0);
    Step();
    ASSERT_EQ(g_seen.size(), 1u);
    ASSERT_NE(DsMap_Get(g_seen[0].map), nullptr);
    Gesture_FreeAll();
    EXPECT_EQ(DsMap_Get(g_seen[0].map), nullptr);
    EXPECT_EQ(Gesture_TouchCount(), 0);
    EXPECT_EQ(Gesture_Count(), 0);
}

TEST_F(GestureTest, CollectingTakesTheInstancesUnderThePointOnceInTheirOwnSpaces) {
    CObject* object = m_world.AddObject(0, "obj_collect");
    Give(object, {GESTURE_TAP, GESTURE_FLICK});
    Boxed(object, 100001, 90, 40, 110, 60);
    Boxed(object, 100002, 0, 0, 10, 10);
    CInstance* gui = m_world.AddInstance(object, 100003, INSTANCE_FLAG_CREATED);
    gui->m_instanceFlags |= INSTANCE_FLAG_GUI_LAYER; // tested at the GUI point (50, 25)
    gui->m_spriteIndex = Sprite_AddEmpty();
    Sprite_Get(gui->m_spriteIndex)->m_frameCount = 1;
    Sprite_Get(gui->m_spriteIndex)->m_maskKind = SPRITE_MASK_RECTANGLE;
    gui->m_bboxLeft = 45;
    gui->m_bboxTop = 20;
    gui->m_bboxRight = 55;
    gui->m_bboxBottom = 30;
    std::vector<int32_t> list = {7};
    Gesture_CollectInstances(GESTURE_TAP, false, &list, 100, 50);
    EXPECT_EQ(list, (std::vector<int32_t>{100001, 100003}));
    Gesture_CollectInstances(GESTURE_FLICK, true, &list, 100, 50);
    EXPECT_EQ(list, (std::vector<int32_t>{100001, 100003}));
    Gesture_CollectInstances(GESTURE_TAP, true, &list, 5, 5);
    EXPECT_EQ(list, (std::vector<int32_t>{100001, 100003, 100002}));
    Gesture_CollectInstances(GESTURE_DRAGGING, false, &list, 100, 50);
    EXPECT_TRUE(list.empty());
}

} // namespace

} // namespace gesture_test
