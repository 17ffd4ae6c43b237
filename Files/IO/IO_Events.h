// The keyboard and mouse events that the step raises from this frame's input state (IO_Input.h), on
// every instance of the objects that have them. Each run takes one event pass number for all the
// events it raises: an instance made by one of them gets none of the later ones in that step, and
// instances flagged deleted, deactivated or waiting to be destroyed get none. Main thread only.
#pragma once

#include <cstdint>

// What the input events (and the Async events of asynchronous results) reach in the runtime above
// them: the event pass that raises one event (type, subtype) on every instance the pass numbered
// `pass` takes (Run_RaiseEventInPass). The runner installs it at start-up (IOEventCalls_InstallRuntime,
// Files/Run/Run_Hooks.h); while it is null no such event is raised, as in a runner without objects.
class CInstance;
struct IOEventCalls {
    void (*raiseEventInPass)(int64_t pass, int32_t type, int32_t subtype);
    // The same on the taken instances for which take(instance, context) is true (Run_RaiseEventInPassWhere).
    void (*raiseEventInPassWhere)(int64_t pass, int32_t type, int32_t subtype, bool (*take)(CInstance*, void*),
                                  void* context);
    // Whether the point lies on the instance (CInstance::CollisionPoint, precise, which reads the mask
    // sprites above the input); while it is null no point lies on an instance.
    bool (*instanceUnderPoint)(CInstance* instance, float x, float y);
};
extern IOEventCalls g_IOEventCalls;

// The debug overlay above the input: the typed characters it takes, whether it holds the keyboard or
// the mouse (the game's events then wait), and the window-pixel drawing the virtual keys use.
// Installed at start-up; a null entry does nothing (and holds nothing).
struct InputOverlayCalls {
    void (*addCharacter)(uint32_t character);
    bool (*wantsKeyboard)();
    bool (*wantsMouse)();
    void (*beginDraw)();
    void (*endDraw)();
};
extern InputOverlayCalls g_InputOverlayCalls;

// Whether a point lies on an instance: the precise point test (box, then the mask sprite's shape) that
// IOEventCalls.instanceUnderPoint makes; false while it is not installed.
bool IO_InstanceUnderPoint(CInstance* instance, float x, float y);

// A window point in each space an instance may be tested in.
struct IOPointerPoints {
    float roomX, roomY;     // through the views (GR_Window_ScreenToRoom)
    float windowX, windowY; // window pixels
    float guiX, guiY;       // GUI space (GUI_DeviceToGUI)
};
IOPointerPoints IO_PointerPointsAt(int32_t windowX, int32_t windowY);
// Whether the point lies on the instance in the space its flags choose: its GUI point (flag
// 0x4000000), its window pixel (flag 0x2000000), else its room point. The mouse events and the
// gestures share it.
bool IO_InstanceUnderPointer(CInstance* instance, const IOPointerPoints& points);

// Nothing while the debug overlay takes the keyboard. Else, for key codes 8 to 255 in increasing
// order: Keyboard (type 5) while the key is held or went down, Key Press (9) when it went down, then
// Key Release (10) when it went up. Then Keyboard, Key Press and Key Release once each with subtype 1
// ("any key") when some key 8 to 255 raised that kind of event (or the any-key flags say so), else
// with subtype 0 ("no key"). Codes 0 to 7 raise nothing, even when held. A script exception travels
// on to the caller.
void IO_RunKeyboardEvents();

// Mouse events (type 6) of device 0; nothing while the window is hidden or the debug overlay takes
// the mouse. The gestures are updated first (Gesture_Update, Gesture.h). For the left, right and middle
// buttons in this order: pressed, the instance event (4, 5, 6) on the instances under the pointer, then the
// global one (53, 54, 55); then held or pressed, the instance event (0, 1, 2) and the global one (50, 51,
// 52), or instance event 3 when none of them is; then released, the instance event (7, 8, 9) and the global
// one (56, 57, 58). Then Mouse Enter (10) and Mouse Leave (11) (IO_RunMouseEnterLeave), then wheel up (60)
// and wheel down (61). The side buttons raise nothing. An instance is under the pointer at its GUI point
// (flag 0x4000000), its window pixel (flag 0x2000000) or else its room point. A script exception travels on
// to the caller.
void IO_RunMouseEvents();

// Refreshes the hover state (CInstance::m_mouseOverState: bits 0-1 the last relation, 1 over and 2
// not, bits 2-3 what the last test changed) of every instance of the objects with Mouse Enter or
// Leave, once each, then raises Mouse Enter on those that came over the pointer and Mouse Leave on
// those that left it. A new instance starts "not over", so its first event is an Enter.
void IO_RunMouseEnterLeave();

// Raises the instance mouse event (6, subtype) on the instances under the pointer of this step.
void IO_RaiseInstanceMouseEvent(int64_t pass, int32_t subtype);
