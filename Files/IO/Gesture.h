// Gestures: presses of the primary button of the ten pointing devices become tap, double tap, drag,
// flick, pinch and rotate events (event type 13) for the instances under the touch, and for every
// instance of the objects that want an event's global form (subtype + 64). The window feeds device 0
// only, so the one-finger gestures come from the left mouse button; pinch and rotate need two
// devices. While a gesture event runs, event_data (g_EventDataMap) names its ds_map; -1 otherwise.
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

// Gesture event subtypes; the global form of subtype s is s + kGestureGlobalOffset.
enum GestureEvent : int32_t {
    GESTURE_TAP = 0,
    GESTURE_DOUBLE_TAP = 1,
    GESTURE_DRAG_START = 2,
    GESTURE_DRAGGING = 3,
    GESTURE_DRAG_END = 4,
    GESTURE_FLICK = 5,
    GESTURE_PINCH_START = 6,
    GESTURE_PINCH_IN = 7,
    GESTURE_PINCH_OUT = 8,
    GESTURE_PINCH_END = 9,
    GESTURE_ROTATE_START = 10,
    GESTURE_ROTATING = 11,
    GESTURE_ROTATE_END = 12,
};
constexpr int32_t kGestureEventCount = 13;
constexpr int32_t kGestureGlobalOffset = 64;

// The recognisers' tuning, which the gesture builtins set and read. Times in microseconds, distances
// in inches (pixels over the display's DPI), speeds in inches per second, angles in degrees.
struct GestureSettings {
    int64_t dragTime = 160000;
    double dragDistance = 0.1;
    double flickSpeed = 2.0;
    int64_t doubleTapTime = 100000;
    double doubleTapDistance = 0.1;
    double pinchDistance = 0.1;
    double pinchAngleTowards = 45.0;
    double pinchAngleAway = 45.0;
    double oppositeMotionAngle = 45.0; // no builtin sets it
    int64_t rotateTime = 160000;
    double rotateAngle = 5.0;
    bool tapCount = true; // taps count up and each raises a Tap; off: a double tap raises no Tap
};
extern GestureSettings g_GestureSettings;

// The step's gesture work, run by IO_RunMouseEvents before the mouse events (so the hidden-window and
// overlay checks cover it too). Nothing at all happens while no object has a gesture event. Else:
// frees the events (and maps) of the previous step, samples every device whose button 1 is held as a
// touch, advances every gesture, raises the queued events through
// g_IOEventCalls (one event pass for all of them), drops finished gestures, gives each held device no
// gesture uses a new one, and looks for pinches and rotations between pairs of touches. The clock
// going backwards counts as no time passed. A script exception travels on to the caller; event_data
// is -1 again all the same.
void Gesture_Update();

// Game end: frees every touch, gesture and queued event (with its map), forgets the count of objects
// with gesture events (the next game counts its own) and puts the settings back to their defaults.
void Gesture_FreeAll();

// The ids of the instances under the window point (x, y) among the objects that have the gesture
// event (13, subtype), tested as the instance mouse events test (IO_InstanceUnderPointer). Without
// append the list is emptied first; with it, ids already there are not added again.
void Gesture_CollectInstances(int32_t subtype, bool append, std::vector<int32_t>* list, int32_t x, int32_t y);

// What the update keeps: live touches (ended ones included until the next update) and gestures.
int32_t Gesture_TouchCount();
int32_t Gesture_Count();
