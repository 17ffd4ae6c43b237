// The keyboard and mouse events that the step raises from the input a frame took over: which events,
// in which order, for which instances, and that the runtime's frame raises them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Files/Code/CCode.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugOverlay_ImGui.h"
#include "Files/Debug/ImGuiCompat.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/IO/IO_Events.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Main.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Hooks.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Platform/PlatformServices.h"
#include "support/ErrorStateFixture.h"
#include "support/InstanceWorld.h"

namespace io_events_test {

namespace {

using Strings = std::vector<std::string>;

Strings g_events;                  // "<type>/<subtype> <id>", in dispatch order
bool g_otherWasSelf = true;        // every event so far ran with other the same as self
InstanceWorld* g_world = nullptr;  // where events make instances
CObject* g_makeOf = nullptr;       // the Keyboard event of g_makeOnKey makes one instance of this object
int32_t g_makeOnKey = -1;

void OnEvent(CInstance* self, CInstance* other) {
    g_otherWasSelf = g_otherWasSelf && other == self;
    g_events.push_back(std::to_string(g_EventContext.type) + "/" + std::to_string(g_EventContext.subtype) + " " +
                       std::to_string(self->m_id));
    if (g_makeOf != nullptr && g_EventContext.type == EVENT_TYPE_KEYBOARD && g_EventContext.subtype == g_makeOnKey) {
        g_world->AddInstance(g_makeOf, 100900, INSTANCE_FLAG_CREATED);
        g_makeOf = nullptr;
    }
}

ScriptFunction Body(void (*f)(CInstance*, CInstance*)) {
    return reinterpret_cast<ScriptFunction>(reinterpret_cast<void (*)()>(f));
}

// Events of one instance: each "<type>/<subtype>" with the id appended.
Strings Of(int32_t id, const Strings& events) {
    Strings out;
    for (const std::string& e : events) out.push_back(e + " " + std::to_string(id));
    return out;
}

constexpr int32_t kA = 65;
constexpr int32_t kB = 66;
// Mouse buttons as the window layer passes them: 1 left, 2 right, 3 middle, 4 and 5 the wheel, 8 and
// 9 the side buttons.
constexpr int32_t kLeft = 1, kRight = 2, kMiddle = 3, kWheelUp = 4, kWheelDown = 5, kSide1 = 8, kSide2 = 9;

// Input before a frame and input between it and the next, and the events expected from the latter.
struct InputCase {
    const char* what;
    void (*before)();
    void (*events)();
    Strings expected;
};

void ResetInput() {
    IO_ResetKeyboard();
    g_IOPendingMouse = {};
    IO_ResetMouseDevices();
    IO_ClearCurrentInput();
    IO_Update();
}

class InputEventsTest : public ErrorStateFixture {
protected:
    void SetUp() override {
        ErrorStateFixture::SetUp();
        g_events.clear();
        g_otherWasSelf = true;
        g_world = &m_world;
        g_makeOf = nullptr;
        g_makeOnKey = -1;
        Code_SetCompiledFunctions(m_table, 1);
        m_code = new CCode(0, 0);
        ResetInput();
    }
    void TearDown() override {
        IOEventCalls_InstallRuntime();
        Frame_ResetCalls();
        ResetInput();
        delete m_code;
        Code_SetCompiledFunctions(nullptr, 0);
        g_world = nullptr;
        ErrorStateFixture::TearDown();
    }
    void Give(CObject* object, int32_t type, std::initializer_list<int32_t> subtypes) {
        for (int32_t subtype : subtypes) object->SetEventCode(type, subtype, m_code);
        ObjectLists_Init(); // as at game start
    }
    // From no input: a frame that takes over the events before, then the frame that takes over the
    // events; the input of that frame is what the events are raised from.
    static void FrameAfter(void (*before)(), void (*events)()) {
        ResetInput();
        before();
        IO_Update();
        events();
        IO_Update();
    }
    static Strings Run(void (*run)()) {
        g_events.clear();
        run();
        return g_events;
    }
    // Each case's input, then the events that the run raises on instance 100001, self and other
    // both the instance.
    template <size_t N> static void ExpectEvents(const InputCase (&cases)[N], void (*run)()) {
        for (const InputCase& c : cases) {
            FrameAfter(c.before, c.events);
            EXPECT_EQ(Run(run), Of(100001, c.expected)) << c.what;
        }
        EXPECT_TRUE(g_otherWasSelf);
    }

    const CompiledFunctionRecord m_table[1] = {{"mvl_Object_obj_Input", Body(OnEvent), nullptr}};
    CCode* m_code = nullptr;
    InstanceWorld m_world;
};

void Nothing() {}

TEST_F(InputEventsTest, KeyEventsGoByKeyCodeThenTheAnyOrNoKeyEventOfEachKind) {
    CObject* keys = m_world.AddObject(0, "obj_keys");
    for (int32_t type : {EVENT_TYPE_KEYBOARD, EVENT_TYPE_KEY_PRESS, EVENT_TYPE_KEY_RELEASE})
        Give(keys, type, {0, 1, 7, kA, kB});
    m_world.AddInstance(keys, 100001, INSTANCE_FLAG_CREATED);

    const InputCase cases[] = {
        {"no key", Nothing, Nothing, {"5/0", "9/0", "10/0"}},
        {"A goes down", Nothing, [] { IO_KeyDownCode(kA); }, {"5/65", "9/65", "5/1", "9/1", "10/0"}},
        {"A stays held", [] { IO_KeyDownCode(kA); }, Nothing, {"5/65", "5/1", "9/0", "10/0"}},
        {"A goes up", [] { IO_KeyDownCode(kA); }, [] { IO_KeyUpCode(kA); }, {"10/65", "5/0", "9/0", "10/1"}},
        {"B and A go down",
         Nothing,
         [] {
             IO_KeyDownCode(kB);
             IO_KeyDownCode(kA);
         },
         {"5/65", "9/65", "5/66", "9/66", "5/1", "9/1", "10/0"}},
        {"keys 0 and 7 go down",
         Nothing,
         [] {
             IO_KeyDownCode(0);
             IO_KeyDownCode(7);
         },
         {"5/0", "9/0", "10/0"}},
        {"7 goes up while A is held",
         [] {
             IO_KeyDownCode(7);
             IO_KeyDownCode(kA);
         },
         [] { IO_KeyUpCode(7); },
         {"5/65", "5/1", "9/0", "10/0"}},
    };
    ExpectEvents(cases, IO_RunKeyboardEvents);
}

TEST_F(InputEventsTest, AnInstanceMadeByAKeyEventGetsNoLaterKeyEventOfThatStep) {
    CObject* maker = m_world.AddObject(0, "obj_maker");
    CObject* late = m_world.AddObject(1, "obj_late");
    Give(maker, EVENT_TYPE_KEYBOARD, {kA});
    Give(late, EVENT_TYPE_KEYBOARD, {kB, 1});
    Give(late, EVENT_TYPE_KEY_PRESS, {kB});
    m_world.AddInstance(maker, 100001, INSTANCE_FLAG_CREATED);
    m_world.AddInstance(late, 100002, INSTANCE_FLAG_CREATED);
    g_makeOf = late;
    g_makeOnKey = kA;
    FrameAfter(Nothing, [] {
        IO_KeyDownCode(kA);
        IO_KeyDownCode(kB);
    });
    const Strings first = {"5/65 100001", "5/66 100002", "9/66 100002", "5/1 100002"};
    EXPECT_EQ(Run(IO_RunKeyboardEvents), first);
    // The next step, both keys still held, has it.
    IO_Update();
    const Strings next = {"5/65 100001", "5/66 100002", "5/66 100900", "5/1 100002", "5/1 100900"};
    EXPECT_EQ(Run(IO_RunKeyboardEvents), next);
}

TEST_F(InputEventsTest, GlobalMouseEventsGoPressesThenHeldButtonsThenReleasesThenTheWheel) {
    CObject* mouse = m_world.AddObject(0, "obj_mouse");
    Give(mouse, EVENT_TYPE_MOUSE, {50, 51, 52, 53, 54, 55, 56, 57, 58, 60, 61});
    m_world.AddInstance(mouse, 100001, INSTANCE_FLAG_CREATED);
    m_world.AddInstance(mouse, 100002, INSTANCE_FLAG_CREATED | INSTANCE_FLAG_DEACTIVATED);

    const InputCase cases[] = {
        {"no button", Nothing, Nothing, {}},
        {"left goes down", Nothing, [] { IO_OnMouseButtonDown(kLeft); }, {"6/53", "6/50"}},
        {"left stays held", [] { IO_OnMouseButtonDown(kLeft); }, Nothing, {"6/50"}},
        {"left goes up", [] { IO_OnMouseButtonDown(kLeft); }, [] { IO_OnMouseButtonUp(kLeft); }, {"6/56"}},
        {"right and left go down",
         Nothing,
         [] {
             IO_OnMouseButtonDown(kRight);
             IO_OnMouseButtonDown(kLeft);
         },
         {"6/53", "6/54", "6/50", "6/51"}},
        {"middle goes up", [] { IO_OnMouseButtonDown(kMiddle); }, [] { IO_OnMouseButtonUp(kMiddle); }, {"6/58"}},
        {"right goes up while middle goes down",
         [] { IO_OnMouseButtonDown(kRight); },
         [] {
             IO_OnMouseButtonUp(kRight);
             IO_OnMouseButtonDown(kMiddle);
         },
         {"6/55", "6/52", "6/57"}},
        {"side buttons go down",
         Nothing,
         [] {
             IO_OnMouseButtonDown(kSide1);
             IO_OnMouseButtonDown(kSide2);
         },
         {}},
        {"wheel turns up", Nothing, [] { IO_OnMouseButtonDown(kWheelUp); }, {"6/60"}},
        {"wheel turns down", Nothing, [] { IO_OnMouseButtonDown(kWheelDown); }, {"6/61"}},
        {"wheel turns both ways with left held",
         [] { IO_OnMouseButtonDown(kLeft); },
         [] {
             IO_OnMouseButtonDown(kWheelDown);
             IO_OnMouseButtonDown(kWheelUp);
         },
         {"6/50", "6/60", "6/61"}},
    };
    ExpectEvents(cases, IO_RunMouseEvents);
}

// The runtime's frame raises the key and mouse events of the input that arrived before it, keyboard
// first.
TEST_F(InputEventsTest, TheFrameRaisesTheKeyThenTheMouseEventsOfTheInputBeforeIt) {
    CObject* object = m_world.AddObject(0, "obj_player");
    Give(object, EVENT_TYPE_KEYBOARD, {0, 1, kA});
    Give(object, EVENT_TYPE_KEY_PRESS, {0, 1, kA});
    Give(object, EVENT_TYPE_KEY_RELEASE, {0, 1});
    Give(object, EVENT_TYPE_MOUSE, {50, 53});
    m_world.AddInstance(object, 100001, INSTANCE_FLAG_CREATED);
    // Only the input update and the two event phases run; everything else of the frame is left out.
    Frame_ResetCalls();
    const FrameCalls runtime = g_FrameCalls;
    g_FrameCalls = FrameCalls{};
    g_FrameCalls.ioUpdate = runtime.ioUpdate;
    g_FrameCalls.keyboardEvents = runtime.keyboardEvents;
    g_FrameCalls.mouseEvents = runtime.mouseEvents;

    IO_OnKeyDown('a', 38);
    IO_OnMouseButtonDown(kLeft);
    g_events.clear();
    Run_Frame();
    EXPECT_EQ(g_events, Of(100001, {"5/65", "9/65", "5/1", "9/1", "10/0", "6/53", "6/50"}));

    IO_OnKeyUp('a', 38);
    g_events.clear();
    Run_Frame();
    EXPECT_EQ(g_events, Of(100001, {"5/0", "9/0", "10/1", "6/50"}));
}

// What the input hands to the runtime's event pass: one pass number for every event of a run, a new
// one for the next run; nothing at all while no event pass is installed.
struct RaisedEvent {
    int64_t pass;
    int32_t type, subtype;
};
std::vector<RaisedEvent> g_raised;

void RecordRaise(int64_t pass, int32_t type, int32_t subtype) {
    g_raised.push_back({pass, type, subtype});
}

TEST_F(InputEventsTest, TheInputRaisesItsEventsThroughTheInstalledEventPass) {
    CObject* object = m_world.AddObject(0, "obj_player");
    Give(object, EVENT_TYPE_KEYBOARD, {0, 1, kA});
    Give(object, EVENT_TYPE_KEY_PRESS, {0, 1, kA});
    Give(object, EVENT_TYPE_KEY_RELEASE, {0, 1});
    Give(object, EVENT_TYPE_MOUSE, {50, 53});
    m_world.AddInstance(object, 100001, INSTANCE_FLAG_CREATED);
    const struct {
        void (*run)();
        std::vector<std::pair<int32_t, int32_t>> expected; // (type, subtype) in order
    } cases[] = {
        {IO_RunKeyboardEvents, {{5, kA}, {9, kA}, {5, 1}, {9, 1}, {10, 0}}},
        {IO_RunMouseEvents, {{6, 53}, {6, 50}}},
    };
    FrameAfter(Nothing, [] {
        IO_OnKeyDown('a', 38);
        IO_OnMouseButtonDown(kLeft);
    });

    g_IOEventCalls = {&RecordRaise};
    int64_t previousPass = -1;
    for (const auto& c : cases) {
        g_raised.clear();
        g_events.clear();
        c.run();
        std::vector<std::pair<int32_t, int32_t>> got;
        for (const RaisedEvent& r : g_raised) got.emplace_back(r.type, r.subtype);
        EXPECT_EQ(got, c.expected);
        ASSERT_FALSE(g_raised.empty());
        for (const RaisedEvent& r : g_raised) EXPECT_EQ(r.pass, g_raised.front().pass);
        EXPECT_NE(g_raised.front().pass, previousPass);
        previousPass = g_raised.front().pass;
        // The recorder stands in for the runtime: no event ran.
        EXPECT_TRUE(g_events.empty());
    }

    g_IOEventCalls = {};
    for (const auto& c : cases) {
        g_events.clear();
        c.run();
        EXPECT_TRUE(g_events.empty());
    }

    IOEventCalls_InstallRuntime();
    g_events.clear();
    IO_RunKeyboardEvents();
    EXPECT_EQ(g_events, Of(100001, {"5/65", "9/65", "5/1", "9/1", "10/0"}));
}

// An instance of object whose box is (left, top) to (right, bottom).
CInstance* BoxedInstance(InstanceWorld& world, CObject* object, int32_t id, float left, float top, float right,
                         float bottom, uint32_t flags = 0) {
    CInstance* instance = world.AddInstance(object, id, INSTANCE_FLAG_CREATED);
    instance->m_instanceFlags |= flags; // after the room placed it
    // A rectangle mask: the point test is the box's (near edges in, far edges out).
    instance->m_spriteIndex = Sprite_AddEmpty();
    Sprite_Get(instance->m_spriteIndex)->m_frameCount = 1;
    Sprite_Get(instance->m_spriteIndex)->m_maskKind = SPRITE_MASK_RECTANGLE;
    instance->m_bboxLeft = left;
    instance->m_bboxTop = top;
    instance->m_bboxRight = right;
    instance->m_bboxBottom = bottom;
    return instance;
}

// The pointer at window pixel (x, y) for the frame.
void PointAt(int32_t x, int32_t y) {
    g_MousePosX = x;
    g_MousePosY = y;
}

class InstanceMouseEventsTest : public InputEventsTest {
protected:
    void SetUp() override {
        InputEventsTest::SetUp();
        // The room is twice the window's size and has no views: room points are twice window points.
        Window_SetClientSize(400, 300);
        m_world.m_room.m_width = 800;
        m_world.m_room.m_height = 600;
        memcpy(m_savedGUI, g_GUIInverse, sizeof m_savedGUI);
    }
    void TearDown() override {
        memcpy(g_GUIInverse, m_savedGUI, sizeof m_savedGUI);
        Window_SetClientSize(0, 0);
        DebugOverlay_WindowMask = 0;
        PointAt(0, 0);
        Sprite_FreeAll();
        InputEventsTest::TearDown();
    }
    float m_savedGUI[16];
};

TEST_F(InstanceMouseEventsTest, ButtonsRaiseTheInstanceEventUnderThePointerBeforeTheGlobalOne) {
    CObject* mouse = m_world.AddObject(0, "obj_mouse");
    Give(mouse, EVENT_TYPE_MOUSE, {0, 1, 3, 4, 5, 7, 50, 53, 56});
    BoxedInstance(m_world, mouse, 100001, 190, 90, 210, 110); // room point of window (100, 50)
    BoxedInstance(m_world, mouse, 100002, 0, 0, 10, 10);
    struct Case {
        const char* what;
        void (*before)();
        void (*events)();
        Strings expected;
    } cases[] = {
        {"nothing held", [] { PointAt(100, 50); }, [] {}, {"6/3 100001"}},
        {"left goes down",
         [] { PointAt(100, 50); },
         [] { IO_OnMouseButtonDown(kLeft); },
         {"6/4 100001", "6/53 100001", "6/53 100002", "6/0 100001", "6/50 100001", "6/50 100002"}},
        {"left goes up",
         [] {
             PointAt(100, 50);
             IO_OnMouseButtonDown(kLeft);
         },
         [] { IO_OnMouseButtonUp(kLeft); },
         {"6/3 100001", "6/7 100001", "6/56 100001", "6/56 100002"}},
        {"right held on the box's near corner", [] { PointAt(95, 45); }, [] { IO_OnMouseButtonDown(kRight); },
         {"6/5 100001", "6/1 100001"}},
        {"left goes down beside the box",
         [] { PointAt(106, 50); },
         [] { IO_OnMouseButtonDown(kLeft); },
         {"6/53 100001", "6/53 100002", "6/50 100001", "6/50 100002"}},
    };
    for (const Case& c : cases) {
        FrameAfter(c.before, c.events);
        EXPECT_EQ(Run(IO_RunMouseEvents), c.expected) << c.what;
    }
}

TEST_F(InstanceMouseEventsTest, AnInstanceIsTestedAtItsGUIPointItsWindowPixelOrItsRoomPoint) {
    // Window points to GUI points at half size.
    g_GUIInverse[0] = g_GUIInverse[5] = 0.5f;
    CObject* mouse = m_world.AddObject(0, "obj_mouse");
    Give(mouse, EVENT_TYPE_MOUSE, {0});
    BoxedInstance(m_world, mouse, 100001, 45, 20, 55, 30, INSTANCE_FLAG_GUI_LAYER);  // GUI (50, 25)
    BoxedInstance(m_world, mouse, 100002, 95, 45, 105, 55, INSTANCE_FLAG_UI_LAYER);  // window (100, 50)
    BoxedInstance(m_world, mouse, 100003, 195, 95, 205, 105);                        // room (200, 100)
    BoxedInstance(m_world, mouse, 100004, 95, 45, 105, 55);                          // window box, room test
    BoxedInstance(m_world, mouse, 100005, 195, 95, 205, 105, INSTANCE_FLAG_GUI_LAYER); // room box, GUI test
    FrameAfter([] { PointAt(100, 50); }, [] { IO_OnMouseButtonDown(kLeft); });
    EXPECT_EQ(Run(IO_RunMouseEvents), (Strings{"6/0 100001", "6/0 100002", "6/0 100003"}));
}

TEST_F(InstanceMouseEventsTest, EnterComesTheStepThePointerArrivesAndLeaveTheStepItGoes) {
    CObject* hover = m_world.AddObject(0, "obj_hover");
    CObject* leaveOnly = m_world.AddObject(1, "obj_leave_only");
    Give(hover, EVENT_TYPE_MOUSE, {10, 11});
    Give(leaveOnly, EVENT_TYPE_MOUSE, {11});
    BoxedInstance(m_world, hover, 100001, 190, 90, 210, 110);
    BoxedInstance(m_world, leaveOnly, 100002, 190, 90, 210, 110);
    const struct {
        const char* what;
        int32_t x, y;
        Strings expected;
    } walk[] = {
        {"outside from the start: no leave", 0, 0, {}},
        {"arrives", 100, 50, {"6/10 100001"}},
        {"stays", 101, 51, {}},
        {"goes", 150, 50, {"6/11 100001", "6/11 100002"}},
        {"stays away", 160, 50, {}},
        {"comes back", 100, 50, {"6/10 100001"}},
    };
    for (const auto& w : walk) {
        PointAt(w.x, w.y);
        IO_Update();
        EXPECT_EQ(Run(IO_RunMouseEvents), w.expected) << w.what;
    }
    // A new instance under the pointer: Enter in its first step, no Leave before it.
    BoxedInstance(m_world, hover, 100003, 190, 90, 210, 110);
    IO_Update();
    EXPECT_EQ(Run(IO_RunMouseEvents), (Strings{"6/10 100003"}));
    EXPECT_EQ(m_world.AddInstance(leaveOnly, 100004, INSTANCE_FLAG_CREATED)->m_mouseOverState, 2);
}

TEST_F(InstanceMouseEventsTest, TheOverlayOrAHiddenWindowHoldsTheEventsBack) {
    CObject* object = m_world.AddObject(0, "obj_all");
    Give(object, EVENT_TYPE_KEYBOARD, {0, 1, kA});
    Give(object, EVENT_TYPE_MOUSE, {0, 3, 50, 53});
    BoxedInstance(m_world, object, 100001, 0, 0, 1000, 1000);
    FrameAfter(Nothing, [] {
        IO_KeyDownCode(kA);
        IO_OnMouseButtonDown(kLeft);
    });
    // The overlay holds back what ImGui wants while it is open: an overlay window under the pointer
    // takes the mouse, a focused text field the keys. Open but not wanted, or wanted but closed,
    // the game keeps them.
    DebugOverlay_ImGuiInit();
    ImGuiIO& io = ImGui::GetIO();
    const Strings keys = {"5/65 100001", "5/1 100001"}, mouse = {"6/53 100001", "6/0 100001", "6/50 100001"};
    const struct {
        uint32_t mask;
        bool wantsKeys, wantsMouse;
        Strings keys, mouse;
    } cases[] = {
        {kDebugOverlayOpen, true, false, {}, mouse},
        {kDebugOverlayOpen, false, true, keys, {}},
        {kDebugOverlayOpen, false, false, keys, mouse},
        {0, true, true, keys, mouse},
    };
    for (const auto& c : cases) {
        DebugOverlay_WindowMask = c.mask;
        io.WantCaptureKeyboard = c.wantsKeys;
        io.WantCaptureMouse = c.wantsMouse;
        EXPECT_EQ(Run(IO_RunKeyboardEvents), c.keys) << c.mask << c.wantsKeys;
        EXPECT_EQ(Run(IO_RunMouseEvents), c.mouse) << c.mask << c.wantsMouse;
    }
    io.WantCaptureKeyboard = io.WantCaptureMouse = false;
    DebugOverlay_WindowMask = 0;
}

} // namespace

} // namespace io_events_test
