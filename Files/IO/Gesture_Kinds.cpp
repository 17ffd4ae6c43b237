#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "Files/Base/NumberCast.h"
#include "Files/Graphics_API/DisplayScaling.h"
#include "Files/IO/Gesture.h"
#include "Files/IO/Gesture_Kinds.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/PlatformWindow.h"

namespace {

int32_t s_nextGestureId = 0;

// A window point in the three spaces the event maps give: the room (through the gesture's view when
// it has one that maps the point, else through the views as the mouse does), the window and the GUI.
struct GesturePoint {
    double roomX, roomY;
    double rawX, rawY;
    double guiX, guiY;
};

GesturePoint PointAt(int32_t view, int32_t x, int32_t y) {
    GesturePoint p = {};
    int32_t roomX = 0, roomY = 0;
    if (view < 0 || !GR_Window_ScreenToRoomView(view, x, y, &roomX, &roomY))
        GR_Window_ScreenToRoom(x, y, &roomX, &roomY);
    p.roomX = roomX;
    p.roomY = roomY;
    p.rawX = x;
    p.rawY = y;
    float gx = 0.0f, gy = 0.0f;
    GUI_DeviceToGUI(float(x), float(y), &gx, &gy);
    p.guiX = gx;
    p.guiY = gy;
    return p;
}

using MapKeys = std::initializer_list<std::pair<const char*, double>>;

void AddKeys(int32_t map, MapKeys keys) {
    for (const auto& [key, value] : keys) DsMap_AddReal(map, key, value);
}

int32_t NewMap(MapKeys keys) {
    const int32_t map = DsMap_CreateFromPairs(0);
    AddKeys(map, keys);
    return map;
}

// A touch's newest window point.
struct RawPoint {
    int32_t x, y;
};

bool operator!=(RawPoint a, RawPoint b) {
    return a.x != b.x || a.y != b.y;
}

// The one-finger gestures: the device they follow and its current, previous and start points.
class CSingleFingerGesture : public CGesture {
public:
    CSingleFingerGesture(int32_t kind, int32_t device, RawPoint at, int64_t now)
        : CGesture(kind, now), m_device(device), m_current(at), m_previous(at), m_start(at) {}

    bool UsesDevice(int32_t device) const override { return device == m_device; }
    bool UsesTouch(int32_t) const override { return false; }
    int32_t TouchCount() const override { return 1; }

    // Follows the device while its button is held: the step's movement, the speed since the last
    // update (kept when no time passed) and, the first time, the view under the point.
    void Track(int64_t now) {
        if (Gesture_DeviceHeld(m_device)) {
            m_previous = m_current;
            m_current = {Gesture_DeviceX(m_device), Gesture_DeviceY(m_device)};
            m_moveX = m_current.x - m_previous.x;
            m_moveY = m_current.y - m_previous.y;
        }
        if (now > m_lastUpdate)
            m_speed = Gesture_InchLength(m_moveX, m_moveY) / (double(now - m_lastUpdate) / 1e6);
        if (m_view < 0) m_view = GR_Window_ViewAtScreen(m_current.x, m_current.y);
    }

    // The 20-key map of the point (x, y) compared with (x0, y0), with the gesture's start.
    int32_t MakeEventMap(RawPoint point, RawPoint compared) const {
        const GesturePoint p = PointAt(m_view, point.x, point.y);
        const GesturePoint c = PointAt(m_view, compared.x, compared.y);
        const GesturePoint s = PointAt(m_view, m_start.x, m_start.y);
        return NewMap({{"gesture", m_id},
                       {"touch", m_device},
                       {"posX", p.roomX},
                       {"posY", p.roomY},
                       {"rawposX", p.rawX},
                       {"rawposY", p.rawY},
                       {"guiposX", p.guiX},
                       {"guiposY", p.guiY},
                       {"diffX", p.roomX - c.roomX},
                       {"diffY", p.roomY - c.roomY},
                       {"rawdiffX", p.rawX - c.rawX},
                       {"rawdiffY", p.rawY - c.rawY},
                       {"guidiffX", p.guiX - c.guiX},
                       {"guidiffY", p.guiY - c.guiY},
                       {"rawstartposX", s.rawX},
                       {"rawstartposY", s.rawY},
                       {"guistartposX", s.guiX},
                       {"guistartposY", s.guiY},
                       {"viewstartposX", s.roomX},
                       {"viewstartposY", s.roomY}});
    }

protected:
    bool Held() const { return Gesture_DeviceHeld(m_device); }
    bool Moved() const { return Gesture_InchLength(m_moveX, m_moveY) > g_GestureSettings.dragDistance; }
    bool Long(int64_t now) const { return now - m_startTime > g_GestureSettings.dragTime; }
    void Collect(int32_t subtype, bool append, RawPoint at) {
        Gesture_CollectInstances(subtype, append, &m_instances, at.x, at.y);
    }
    // A tap event with its count for the gesture's instances as collected.
    void QueueTap(int32_t count, RawPoint at) {
        const int32_t map = MakeEventMap(at, at);
        DsMap_AddReal(map, "tapcount", count);
        Gesture_QueueEvent(GESTURE_TAP, map, m_instances);
    }

    int32_t m_device;
    int32_t m_view = -1;
    RawPoint m_current, m_previous, m_start;
    int32_t m_moveX = 0, m_moveY = 0;
    double m_speed = 0.0;
};

class CGestureDrag : public CSingleFingerGesture {
public:
    CGestureDrag(int32_t device, RawPoint start, int64_t now)
        : CSingleFingerGesture(GESTURE_KIND_DRAG, device, start, now) {}

    void Update(int64_t now) override {
        Track(now);
        if (m_state == GESTURE_STATE_NEW) {
            Collect(GESTURE_DRAG_START, false, m_start);
            for (int32_t subtype : {GESTURE_DRAGGING, GESTURE_DRAG_END, GESTURE_FLICK})
                Collect(subtype, true, m_start);
            Gesture_QueueEvent(GESTURE_DRAG_START, MakeEventMap(m_start, m_start), m_instances);
            m_state = GESTURE_STATE_RUNNING;
            return;
        }
        if (Held()) {
            if (m_current != m_previous)
                Gesture_QueueEvent(GESTURE_DRAGGING, MakeEventMap(m_current, m_previous), m_instances);
            return;
        }
        // Whole pixels per second over the last step; no time passed (or the clock went back) is no
        // speed, so nothing here divides by zero.
        double velocityX = 0.0, velocityY = 0.0;
        if (now > m_lastUpdate) {
            const double seconds = double(now - m_lastUpdate) / 1e6;
            velocityX = double(Double_TruncToInt64(m_moveX / seconds));
            velocityY = double(Double_TruncToInt64(m_moveY / seconds));
        }
        const bool flick = Gesture_InchLength(velocityX, velocityY) > g_GestureSettings.flickSpeed;
        const int32_t map = MakeEventMap(m_current, m_previous);
        DsMap_AddReal(map, "isflick", flick ? 1.0 : 0.0);
        Gesture_QueueEvent(GESTURE_DRAG_END, map, m_instances);
        if (flick) {
            Collect(GESTURE_FLICK, true, m_current);
            Gesture_QueueEvent(GESTURE_FLICK, MakeEventMap(m_current, m_previous), m_instances);
        }
        m_state = GESTURE_STATE_FINISHED;
    }
};

class CGestureDoubleTap : public CSingleFingerGesture {
public:
    CGestureDoubleTap(int32_t device, RawPoint at, int64_t now)
        : CSingleFingerGesture(GESTURE_KIND_DOUBLE_TAP, device, at, now) {}

    void Update(int64_t now) override {
        Track(now);
        if (Held()) {
            if (!Long(now) && !Moved()) return;
            // Held too long or moved: with tap counting the tap gesture goes on counting; without it
            // the second press becomes a drag after its one tap.
            if (!g_GestureSettings.tapCount) {
                Gesture_Add(new CGestureDrag(m_device, m_start, now));
                Collect(GESTURE_TAP, false, m_start);
                QueueTap(1, m_start);
            }
        } else {
            Collect(GESTURE_DOUBLE_TAP, false, m_start);
            Gesture_QueueEvent(GESTURE_DOUBLE_TAP, MakeEventMap(m_start, m_start), m_instances);
        }
        m_state = GESTURE_STATE_FINISHED;
    }
};

class CGestureTap : public CSingleFingerGesture {
public:
    CGestureTap(int32_t device, RawPoint at, int64_t now)
        : CSingleFingerGesture(GESTURE_KIND_TAP, device, at, now) {}

    void Update(int64_t now) override {
        Track(now);
        if (g_GestureSettings.tapCount)
            UpdateCounting(now);
        else
            UpdateSingle(now);
    }

private:
    bool Near() const {
        return Gesture_InchLength(m_current.x - m_start.x, m_current.y - m_start.y) <=
               g_GestureSettings.doubleTapDistance;
    }

    void TapHere() {
        Collect(GESTURE_TAP, false, m_current);
        QueueTap(m_tapCount, m_current);
    }

    void UpdateCounting(int64_t now) {
        switch (m_state) {
        case GESTURE_STATE_NEW:
            m_tapCount = 1;
            TapHere();
            m_tapTime = now;
            m_state = GESTURE_STATE_RUNNING;
            return;
        case GESTURE_STATE_RUNNING:
            if (now - m_tapTime > g_GestureSettings.doubleTapTime) {
                m_state = GESTURE_STATE_FINISHED;
            } else if (Held()) {
                if (!Near()) {
                    m_state = GESTURE_STATE_FINISHED;
                    return;
                }
                m_state = GESTURE_STATE_AGAIN;
                m_tapTime = now;
                if (m_tapCount == 1) Gesture_Add(new CGestureDoubleTap(m_device, m_current, now));
            }
            return;
        default:
            if (!Held()) {
                ++m_tapCount;
                TapHere();
                m_tapTime = now;
                m_state = GESTURE_STATE_RUNNING;
            } else if (Long(now) || Moved()) {
                Gesture_Add(new CGestureDrag(m_device, m_start, now));
                m_state = GESTURE_STATE_FINISHED;
            }
            return;
        }
    }

    // Without tap counting a second press close by in time makes a double tap and no tap; else the
    // one tap comes once the time has passed or the second press was too far away.
    void UpdateSingle(int64_t now) {
        if (now - m_startTime <= g_GestureSettings.doubleTapTime) {
            if (!Held()) return;
            if (Near()) {
                Gesture_Add(new CGestureDoubleTap(m_device, m_current, now));
                m_state = GESTURE_STATE_FINISHED;
                return;
            }
        }
        Collect(GESTURE_TAP, false, m_start);
        QueueTap(1, m_start);
        m_state = GESTURE_STATE_FINISHED;
    }

    int32_t m_tapCount = 0;
    int64_t m_tapTime = 0;
};

class CGestureUnknown : public CSingleFingerGesture {
public:
    CGestureUnknown(int32_t device, RawPoint at, int64_t now)
        : CSingleFingerGesture(GESTURE_KIND_UNKNOWN, device, at, now) {}

    void Update(int64_t now) override {
        Track(now);
        if (Held()) {
            if (!Long(now) && !Moved()) return;
            Gesture_Add(new CGestureDrag(m_device, m_start, now));
        } else {
            Gesture_Add(new CGestureTap(m_device, m_current, now));
        }
        m_state = GESTURE_STATE_FINISHED;
    }
};

// Pinch and rotate: two touches, the view under their middle, and their last known points (kept for
// the end event, whose touch may already be gone).
class CTwoFingerGesture : public CGesture {
public:
    CTwoFingerGesture(int32_t kind, int32_t endSubtype, int32_t touch1, int32_t touch2, int64_t now)
        : CGesture(kind, now), m_endSubtype(endSubtype), m_touch1(touch1), m_touch2(touch2) {}

    void Update(int64_t) final {
        const RawPoint last1 = m_point1, last2 = m_point2;
        // A touch that ended (or is gone) ends the gesture with the points and values of its last
        // step; one that never started ends silently.
        if (!ReadTouches()) {
            if (m_state != GESTURE_STATE_NEW) Queue(m_endSubtype);
            m_state = GESTURE_STATE_FINISHED;
            return;
        }
        if (m_state == GESTURE_STATE_NEW) {
            const RawPoint middle = Middle();
            m_view = GR_Window_ViewAtScreen(middle.x, middle.y);
            Start();
            m_state = GESTURE_STATE_RUNNING;
            return;
        }
        if (m_point1 != last1 || m_point2 != last2) Advance();
    }

    bool UsesDevice(int32_t device) const override {
        const GestureTouch* a = Gesture_FindTouch(m_touch1);
        const GestureTouch* b = Gesture_FindTouch(m_touch2);
        return (a != nullptr && a->device == device) || (b != nullptr && b->device == device);
    }
    bool UsesTouch(int32_t touchId) const override { return touchId == m_touch1 || touchId == m_touch2; }
    int32_t TouchCount() const override { return 2; }

protected:
    // The first step: collects the instances under the middle and queues the start event.
    virtual void Start() = 0;
    // A step in which a touch moved.
    virtual void Advance() = 0;
    virtual void Queue(int32_t subtype) = 0;

    // Reads both touches' newest points into m_point1, m_point2 (and their devices); false, with
    // nothing read, when a touch has ended or is gone.
    bool ReadTouches() {
        const GestureTouch* a = Gesture_FindTouch(m_touch1);
        const GestureTouch* b = Gesture_FindTouch(m_touch2);
        if (a == nullptr || b == nullptr || a->ended || b->ended) return false;
        m_device1 = a->device;
        m_device2 = b->device;
        m_point1 = {a->Latest().rawX, a->Latest().rawY};
        m_point2 = {b->Latest().rawX, b->Latest().rawY};
        return true;
    }
    RawPoint Middle() const { return {(m_point1.x + m_point2.x) / 2, (m_point1.y + m_point2.y) / 2}; }
    double InchDistance() const {
        return Gesture_InchLength(m_point2.x - m_point1.x, m_point2.y - m_point1.y);
    }
    double Angle() const {
        return Gesture_Angle(Gesture_InchesX(m_point1.x), Gesture_InchesY(m_point1.y),
                             Gesture_InchesX(m_point2.x), Gesture_InchesY(m_point2.y));
    }
    // The 23-key map: both touches, then the middle point under the given names, then two values.
    int32_t MakeEventMap(const char* const (&middleKeys)[6], const char* valueKey1, double value1,
                         const char* valueKey2, double value2) const {
        const GesturePoint a = PointAt(m_view, m_point1.x, m_point1.y);
        const GesturePoint b = PointAt(m_view, m_point2.x, m_point2.y);
        const RawPoint middle = Middle();
        const GesturePoint m = PointAt(m_view, middle.x, middle.y);
        return NewMap({{"gesture", m_id},        {"touch1", m_device1},    {"touch2", m_device2},
                       {"posX1", a.roomX},       {"posY1", a.roomY},       {"rawposX1", a.rawX},
                       {"rawposY1", a.rawY},     {"guiposX1", a.guiX},     {"guiposY1", a.guiY},
                       {"posX2", b.roomX},       {"posY2", b.roomY},       {"rawposX2", b.rawX},
                       {"rawposY2", b.rawY},     {"guiposX2", b.guiX},     {"guiposY2", b.guiY},
                       {middleKeys[0], m.roomX}, {middleKeys[1], m.roomY}, {middleKeys[2], m.rawX},
                       {middleKeys[3], m.rawY},  {middleKeys[4], m.guiX},  {middleKeys[5], m.guiY},
                       {valueKey1, value1},      {valueKey2, value2}});
    }
    void Collect(std::initializer_list<int32_t> subtypes) {
        const RawPoint middle = Middle();
        bool append = false;
        for (int32_t subtype : subtypes) {
            Gesture_CollectInstances(subtype, append, &m_instances, middle.x, middle.y);
            append = true;
        }
    }

    int32_t m_endSubtype;
    int32_t m_touch1, m_touch2;
    int32_t m_device1 = 0, m_device2 = 0;
    RawPoint m_point1 = {}, m_point2 = {};
    int32_t m_view = -1;
};

constexpr const char* kMidpointKeys[6] = {"midpointX",    "midpointY",    "rawmidpointX",
                                          "rawmidpointY", "guimidpointX", "guimidpointY"};
constexpr const char* kPivotKeys[6] = {"pivotX",    "pivotY",    "rawpivotX",
                                       "rawpivotY", "guipivotX", "guipivotY"};

class CGesturePinch : public CTwoFingerGesture {
public:
    CGesturePinch(int32_t touch1, int32_t touch2, int64_t now)
        : CTwoFingerGesture(GESTURE_KIND_PINCH, GESTURE_PINCH_END, touch1, touch2, now) {}

private:
    void Start() override {
        Collect({GESTURE_PINCH_IN, GESTURE_PINCH_OUT, GESTURE_PINCH_START, GESTURE_PINCH_END});
        m_initial = m_previousDistance = InchDistance();
        Queue(GESTURE_PINCH_START);
    }
    void Advance() override {
        const double distance = InchDistance();
        // Touches on one spot have no scale to compare with: the scale stays as it was.
        if (m_previousDistance > 0.0) m_relative = distance / m_previousDistance;
        if (m_initial > 0.0) m_absolute = distance / m_initial;
        const double previous = m_previousDistance;
        m_previousDistance = distance;
        if (distance < previous) Queue(GESTURE_PINCH_IN);
        if (distance > previous) Queue(GESTURE_PINCH_OUT);
    }
    void Queue(int32_t subtype) override {
        Gesture_QueueEvent(
            subtype, MakeEventMap(kMidpointKeys, "relativescale", m_relative, "absolutescale", m_absolute),
            m_instances);
    }

    double m_initial = 0.0, m_previousDistance = 0.0;
    double m_relative = 1.0, m_absolute = 1.0;
};

class CGestureRotate : public CTwoFingerGesture {
public:
    CGestureRotate(int32_t touch1, int32_t touch2, int64_t now)
        : CTwoFingerGesture(GESTURE_KIND_ROTATE, GESTURE_ROTATE_END, touch1, touch2, now) {}

private:
    void Start() override {
        Collect({GESTURE_ROTATING, GESTURE_ROTATE_START, GESTURE_ROTATE_END});
        m_previousAngle = Angle();
        Queue(GESTURE_ROTATE_START);
    }
    void Advance() override {
        const double angle = Angle();
        if (angle == m_previousAngle) return;
        m_relative = Gesture_WrapAngle(angle - m_previousAngle);
        m_total += m_relative;
        m_previousAngle = angle;
        Queue(GESTURE_ROTATING);
    }
    void Queue(int32_t subtype) override {
        Gesture_QueueEvent(subtype,
                           MakeEventMap(kPivotKeys, "relativeangle", m_relative, "absoluteangle", m_total),
                           m_instances);
    }

    double m_previousAngle = 0.0;
    double m_relative = 0.0, m_total = 0.0;
};

} // namespace

CGesture::CGesture(int32_t kind, int64_t now)
    : m_id(s_nextGestureId++), m_kind(kind), m_startTime(now), m_lastUpdate(now) {}

CGesture* Gesture_NewUnknown(int32_t device, int32_t x, int32_t y, int64_t now) {
    return new CGestureUnknown(device, {x, y}, now);
}

CGesture* Gesture_NewPinch(int32_t touch1, int32_t touch2, int64_t now) {
    return new CGesturePinch(touch1, touch2, now);
}

CGesture* Gesture_NewRotate(int32_t touch1, int32_t touch2, int64_t now) {
    return new CGestureRotate(touch1, touch2, now);
}

double Gesture_Angle(double x1, double y1, double x2, double y2) {
    double degrees = std::atan2(x2 - x1, y2 - y1) * 180.0 / M_PI;
    if (degrees < 0.0) degrees += 360.0;
    return degrees;
}

double Gesture_WrapAngle(double degrees) {
    // remainder, not a loop: a huge or infinite change ends at once.
    return std::remainder(degrees, 360.0);
}
