/*
 * Turns the input state of the current frame into events, handing each one to the runtime through
 * the function pointers in g_IOEventCalls. A mouse run updates the gestures, stores the pointer in
 * s_points and then raises instance events through RaiseWhere, whose predicate UnderPointer reads
 * that stored point. Hover uses the same passes in two stages: RefreshHover rewrites every state
 * first, and CameOver and WentAway then pick the receivers. Handlers run inside these calls, so
 * state read later in a run may already have been changed by them.
 */
#include "Files/IO/IO_Events.h"

#include <cstdint>
#include <vector>

#include "Files/Code/ProfilerMarks.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/IO/Gesture.h"
#include "Files/IO/IO_Input.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object_Lists.h"
#include "Platform/PlatformWindow.h"

namespace {

// Key event subtypes besides the key codes; codes below the first event key raise nothing.
constexpr int32_t kNoKey = 0;
constexpr int32_t kAnyKey = 1;
constexpr int32_t kFirstEventKey = 8;

// Global mouse event subtypes of the left button; the right and middle buttons follow it.
constexpr int32_t kGlobalButton = 50;
constexpr int32_t kGlobalPressed = 53;
constexpr int32_t kGlobalReleased = 56;
// These are bases too: adding b = 0, 1 or 2 selects left, right or middle, so kInstancePressed
// covers 4 to 6 and kInstanceReleased 7 to 9.
constexpr int32_t kInstanceButton = 0;
constexpr int32_t kInstanceNoButton = 3;
constexpr int32_t kInstancePressed = 4;
constexpr int32_t kInstanceReleased = 7;
constexpr int32_t kMouseEnter = 10;
constexpr int32_t kMouseLeave = 11;
constexpr int32_t kWheelUp = 60;
constexpr int32_t kWheelDown = 61;
// Buttons 1 left, 2 right, 3 middle raise events; the side buttons do not.
constexpr int32_t kEventButtonCount = 3;
constexpr int32_t kDevice = 0;

void IO_RaiseEvent(int64_t pass, int32_t type, int32_t subtype) {
    if (g_IOEventCalls.raiseEventInPass != nullptr) g_IOEventCalls.raiseEventInPass(pass, type, subtype);
}

void IO_RaiseKeyEvent(int64_t pass, int32_t type, int32_t code) {
    IO_RaiseEvent(pass, type, code);
}

void IO_RaiseGlobalMouseEvent(int64_t pass, int32_t subtype) {
    IO_RaiseEvent(pass, EVENT_TYPE_MOUSE, subtype);
}

void RaiseWhere(int64_t pass, int32_t subtype, bool (*take)(CInstance*, void*), void* context) {
    if (g_IOEventCalls.raiseEventInPassWhere != nullptr)
        g_IOEventCalls.raiseEventInPassWhere(pass, EVENT_TYPE_MOUSE, subtype, take, context);
}

IOPointerPoints s_points = {};

// Must run before any UnderPointer test of the step. The window and GUI points come from the raw
// position; the room point computed with them is replaced below.
void TakeMousePoints() {
    s_points = IO_PointerPointsAt(IO_GetRawMouseX(), IO_GetRawMouseY());
    // The room point is mouse_x and mouse_y: device 0's own position through the views.
    s_points.roomX = float(GR_Window_MouseRoomX(kDevice));
    s_points.roomY = float(GR_Window_MouseRoomY(kDevice));
}

bool UnderPointer(CInstance* instance, void*) {
    return IO_InstanceUnderPointer(instance, s_points);
}

// The two relations are separate bits, so their XOR is 3 when the relation changed and 0 when it
// stayed.
constexpr int16_t kOver = 1;
constexpr int16_t kNotOver = 2;

// Uses the event pass only to visit instances: the state is rewritten as a side effect, and
// returning false on each path means no event is raised here.
bool RefreshHover(CInstance* instance, void* skipObjects) {
    // An object with both events was refreshed in the Enter pass already.
    const auto* skip = static_cast<const std::vector<bool>*>(skipObjects);
    const int32_t object = instance->m_objectIndex;
    if (skip != nullptr && object >= 0 && size_t(object) < skip->size() && (*skip)[size_t(object)]) return false;
    const int16_t relation = UnderPointer(instance, nullptr) ? kOver : kNotOver;
    const int16_t old = instance->m_mouseOverState;
    // Coming over: old 2, relation 1 gives (3 << 2) | 1 = 13, which CameOver accepts. Leaving: old
    // 1, relation 2 gives (3 << 2) | 2 = 14, which WentAway accepts. Staying over gives 1, which
    // neither accepts.
    instance->m_mouseOverState = int16_t((((old & 3) ^ relation) << 2) | relation);
    return false;
}

// Needs bit 0 (over now) and bit 2 (that bit changed) together.
bool CameOver(CInstance* instance, void*) {
    return (instance->m_mouseOverState & 0x5) == 0x5;
}

// Needs bit 1 (not over now) and bit 3 (that bit changed) together.
bool WentAway(CInstance* instance, void*) {
    return (instance->m_mouseOverState & 0xA) == 0xA;
}

} // namespace

IOEventCalls g_IOEventCalls = {nullptr, nullptr, nullptr};
InputOverlayCalls g_InputOverlayCalls = {};

bool IO_InstanceUnderPoint(CInstance* instance, float x, float y) {
    return g_IOEventCalls.instanceUnderPoint != nullptr && g_IOEventCalls.instanceUnderPoint(instance, x, y);
}

IOPointerPoints IO_PointerPointsAt(int32_t windowX, int32_t windowY) {
    IOPointerPoints p = {};
    int32_t roomX = 0, roomY = 0;
    // The room position comes back in whole units, unlike the GUI point, which is written as
    // floats.
    GR_Window_ScreenToRoom(windowX, windowY, &roomX, &roomY);
    p.roomX = float(roomX);
    p.roomY = float(roomY);
    p.windowX = float(windowX);
    p.windowY = float(windowY);
    GUI_DeviceToGUI(p.windowX, p.windowY, &p.guiX, &p.guiY);
    return p;
}

bool IO_InstanceUnderPointer(CInstance* instance, const IOPointerPoints& points) {
    // Tested first, so an instance with both flags set is tested at its GUI point.
    if ((instance->m_instanceFlags & INSTANCE_FLAG_GUI_LAYER) != 0)
        return IO_InstanceUnderPoint(instance, points.guiX, points.guiY);
    if ((instance->m_instanceFlags & INSTANCE_FLAG_UI_LAYER) != 0)
        return IO_InstanceUnderPoint(instance, points.windowX, points.windowY);
    return IO_InstanceUnderPoint(instance, points.roomX, points.roomY);
}

// Reads the point stored by TakeMousePoints, not the live position, so every button event of a
// step tests the same spot.
void IO_RaiseInstanceMouseEvent(int64_t pass, int32_t subtype) {
    RaiseWhere(pass, subtype, &UnderPointer, nullptr);
}

// All states are settled before the first Enter handler runs, so a handler that moves instances
// does not change who gets Enter or Leave in this step.
void IO_RunMouseEnterLeave() {
    const int64_t refresh = EventPass_Next();
    RaiseWhere(refresh, kMouseEnter, &RefreshHover, nullptr);
    int32_t count = 0;
    const int32_t* enterObjects = ObjectLists_Get(EVENT_TYPE_MOUSE, kMouseEnter, &count);
    std::vector<bool> refreshed;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t object = enterObjects[k];
        // A negative index would turn into a huge size_t in the resize below.
        if (object < 0) continue;
        if (size_t(object) >= refreshed.size()) refreshed.resize(size_t(object) + 1, false);
        refreshed[size_t(object)] = true;
    }
    // Objects already visited are skipped because a second refresh would erase the change: a state
    // of 13 tested again while still over becomes 1, and its Enter would be lost.
    RaiseWhere(refresh, kMouseLeave, &RefreshHover, &refreshed);
    RaiseWhere(EventPass_Next(), kMouseEnter, &CameOver, nullptr);
    RaiseWhere(EventPass_Next(), kMouseLeave, &WentAway, nullptr);
}

void IO_RunKeyboardEvents() {
    if (g_InputOverlayCalls.wantsKeyboard != nullptr && g_InputOverlayCalls.wantsKeyboard()) return;
    const int64_t pass = EventPass_Next();
    const IOAnyKeyFlags flags = IO_GetAnyKeyFlags();
    bool pressedAny = flags.pressed;
    bool heldAny = flags.held || pressedAny;
    bool releasedAny = flags.released;
    // Each test reads the key as the events before it left it.
    for (int32_t code = kFirstEventKey; code < kKeyCodeCount; ++code) {
        // A key that went down and up again within one frame has down 0 but pressed 1, and still
        // gets its Keyboard event.
        if (IO_KeyDown(code) || IO_KeyPressed(code)) {
            IO_RaiseKeyEvent(pass, EVENT_TYPE_KEYBOARD, code);
            heldAny = true;
        }
        // If the Keyboard handler just called cleared this key with IO_ClearKey, this test and the
        // release test fail, yet heldAny stays true.
        if (IO_KeyPressed(code)) {
            IO_RaiseKeyEvent(pass, EVENT_TYPE_KEY_PRESS, code);
            pressedAny = true;
        }
        if (IO_KeyReleased(code)) {
            IO_RaiseKeyEvent(pass, EVENT_TYPE_KEY_RELEASE, code);
            releasedAny = true;
        }
    }
    IO_RaiseKeyEvent(pass, EVENT_TYPE_KEYBOARD, heldAny ? kAnyKey : kNoKey);
    IO_RaiseKeyEvent(pass, EVENT_TYPE_KEY_PRESS, pressedAny ? kAnyKey : kNoKey);
    IO_RaiseKeyEvent(pass, EVENT_TYPE_KEY_RELEASE, releasedAny ? kAnyKey : kNoKey);
}

void IO_RunMouseEvents() {
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_HANDLE_MOUSE);
    // Returning here also leaves the gestures without an update for this step.
    if (!Platform_WindowVisible() ||
        (g_InputOverlayCalls.wantsMouse != nullptr && g_InputOverlayCalls.wantsMouse()))
        return;
    Gesture_Update();
    TakeMousePoints();
    // Shared by the button and wheel events; IO_RunMouseEnterLeave takes pass numbers of its own
    // in between.
    const int64_t pass = EventPass_Next();
    // Each phase has its own loop, so the presses of all three buttons come before the first held
    // event.
    for (int32_t b = 0; b < kEventButtonCount; ++b) {
        if (!MouseCheckButtonPressed(b + 1, kDevice)) continue;
        IO_RaiseInstanceMouseEvent(pass, kInstancePressed + b);
        IO_RaiseGlobalMouseEvent(pass, kGlobalPressed + b);
    }
    bool anyHeld = false;
    for (int32_t b = 0; b < kEventButtonCount; ++b) {
        // Pressed counts as held, so a click shorter than a frame still raises the held events and
        // suppresses the no-button one.
        if (!MouseCheckButton(b + 1, kDevice) && !MouseCheckButtonPressed(b + 1, kDevice)) continue;
        anyHeld = true;
        IO_RaiseInstanceMouseEvent(pass, kInstanceButton + b);
        IO_RaiseGlobalMouseEvent(pass, kGlobalButton + b);
    }
    if (!anyHeld) IO_RaiseInstanceMouseEvent(pass, kInstanceNoButton);
    for (int32_t b = 0; b < kEventButtonCount; ++b) {
        if (!MouseCheckButtonReleased(b + 1, kDevice)) continue;
        IO_RaiseInstanceMouseEvent(pass, kInstanceReleased + b);
        IO_RaiseGlobalMouseEvent(pass, kGlobalReleased + b);
    }
    IO_RunMouseEnterLeave();
    if (IO_MouseWheelUp(kDevice)) IO_RaiseGlobalMouseEvent(pass, kWheelUp);
    if (IO_MouseWheelDown(kDevice)) IO_RaiseGlobalMouseEvent(pass, kWheelDown);
}
