// The inside of the gestures (Gesture.h), shared by the update (Gesture.cpp) and the recognisers
// (Gesture_Kinds.cpp): touches with their sample rings, the gesture classes, and the queue the
// recognisers put their events in. Nothing outside Files/IO includes it. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

constexpr int32_t kGestureRingSize = 64;

// One sample of a touch: when, where in window pixels and in inches, and the velocity from the
// sample before it (inches per second; 0 when no time passed between them).
struct GestureSample {
    int64_t time;
    int32_t rawX, rawY;
    float x, y;
    float velocityX, velocityY;
};

// A held device's track from its press until the update after its release. When the ring is full a
// new sample drops the oldest.
struct GestureTouch {
    int32_t device;
    int32_t id;
    int32_t startRawX, startRawY;
    float startX, startY;
    GestureSample samples[kGestureRingSize];
    int32_t head = 0;  // the oldest sample
    int32_t count = 0; // samples held, at most kGestureRingSize
    bool ended = false;
    int64_t endTime = 0;

    void AddSample(int64_t time, int32_t rawX, int32_t rawY);
    // Sample `back` steps before the newest (0 the newest); back must be below count.
    const GestureSample& Back(int32_t back) const;
    const GestureSample& Latest() const { return Back(0); }
};

// The live touch with that id, or of that device (ended or not), or null.
const GestureTouch* Gesture_FindTouch(int32_t id);
const GestureTouch* Gesture_TouchOfDevice(int32_t device);

// Pixels to inches through the display's DPI; a DPI that is not a positive finite number counts as
// kGestureFallbackDpi, so no distance or speed is ever infinite or NaN.
constexpr float kGestureFallbackDpi = 96.0f;
double Gesture_InchesX(double pixels);
double Gesture_InchesY(double pixels);
// The length in inches of a pixel vector.
double Gesture_InchLength(double dx, double dy);

// Button 1 of the device is held this frame.
bool Gesture_DeviceHeld(int32_t device);
// The device's window position.
int32_t Gesture_DeviceX(int32_t device);
int32_t Gesture_DeviceY(int32_t device);

enum GestureKind : int32_t {
    GESTURE_KIND_UNKNOWN = 0,
    GESTURE_KIND_TAP = 1,
    GESTURE_KIND_DOUBLE_TAP = 2,
    GESTURE_KIND_DRAG = 3,
    GESTURE_KIND_PINCH = 4,
    GESTURE_KIND_ROTATE = 5,
};

enum GestureState : int32_t {
    GESTURE_STATE_NEW = 0,
    GESTURE_STATE_RUNNING = 1,
    GESTURE_STATE_AGAIN = 2, // a tap whose button went down again
    GESTURE_STATE_FINISHED = -1,
};

class CGesture {
public:
    CGesture(int32_t kind, int64_t now);
    virtual ~CGesture() = default;
    CGesture(const CGesture&) = delete;
    CGesture& operator=(const CGesture&) = delete;

    virtual void Update(int64_t now) = 0;
    virtual bool UsesDevice(int32_t device) const = 0;
    virtual bool UsesTouch(int32_t touchId) const = 0;
    virtual int32_t TouchCount() const = 0;

    bool Finished() const { return m_state == GESTURE_STATE_FINISHED; }

    int32_t m_id;
    int32_t m_kind;
    std::vector<int32_t> m_instances; // the ids its events go to
    int32_t m_state = GESTURE_STATE_NEW;
    int64_t m_startTime;
    int64_t m_lastUpdate; // the last update's clock (the creation time before the first)
};

// Appends a gesture to the list (which owns it). One made during the list's update is updated in the
// same pass, after the gestures before it.
void Gesture_Add(CGesture* gesture);
// Queues an event (subtype 0..12) with its map (owned by the queue from here on) for the gesture's
// instances as they are now.
void Gesture_QueueEvent(int32_t subtype, int32_t map, const std::vector<int32_t>& instances);

// The one-finger gesture that waits to know what it is, at a device's window point.
CGesture* Gesture_NewUnknown(int32_t device, int32_t x, int32_t y, int64_t now);
// The two-finger gestures over two touches (by id).
CGesture* Gesture_NewPinch(int32_t touch1, int32_t touch2, int64_t now);
CGesture* Gesture_NewRotate(int32_t touch1, int32_t touch2, int64_t now);

// The angle in degrees (0..360, from the y axis) of the vector from one point to another, in inches.
double Gesture_Angle(double x1, double y1, double x2, double y2);
// An angle change wrapped into -180..180.
double Gesture_WrapAngle(double degrees);
