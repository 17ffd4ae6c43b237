/*
 * Turns held pointer buttons into touches, steps the gesture recognisers with them and delivers
 * the events they queue. Gesture_Update drives it all in a fixed order over three shared lists:
 * touches are sampled first, gestures then read them and append to the queue, and the queue is
 * raised before finished gestures go and new ones are looked for. Queued events and their maps
 * outlive the step that raised them and are freed at the start of the next working update. The
 * list of gestures can grow while it is being walked, because a recogniser hands over to its
 * successor through Gesture_Add. Gesture_FreeAll puts this state back for the next game, except
 * that touch ids go on counting.
 */
#include "Files/IO/Gesture.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "Files/IO/EventData.h"
#include "Files/Instance/Instance.h"
#include "Files/IO/Gesture_Kinds.h"
#include "Files/IO/IO_Events.h"
#include "Files/IO/IO_Mouse.h"
#include "Files/Object/CEvent.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Table.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/PlatformServices.h"
#include "Platform/Timing.h"

GestureSettings g_GestureSettings;

namespace {

// A queued event: its subtype, its map (with the map's identity, so that a map the script destroyed
// and a later map took the slot of is left alone) and the instances it goes to.
struct QueuedGestureEvent {
    int32_t subtype;
    int32_t map;
    const CDS_Map* mapObject;
    uint64_t mapSerial;
    std::vector<int32_t> instances;
};

std::vector<GestureTouch*> s_touches; // creation order
std::vector<CGesture*> s_gestures;    // creation order, owned
std::vector<QueuedGestureEvent> s_queue;
int32_t s_nextTouchId = 0;
int32_t s_gestureObjects = -1; // objects with gesture events; -1 not counted yet
int64_t s_lastNow = INT64_MIN; // the clock of the last update, so that it never runs backwards

// An object with several gesture events is counted once for each, so the total serves only to tell
// none from some.
int32_t CountGestureObjects() {
    int32_t total = 0;
    for (int32_t s = 0; s < kGestureEventCount; ++s) {
        int32_t count = 0;
        ObjectLists_Get(EVENT_TYPE_GESTURE, s, &count);
        total += count;
        ObjectLists_Get(EVENT_TYPE_GESTURE, s + kGestureGlobalOffset, &count);
        total += count;
    }
    return total;
}

void DestroyQueuedMap(const QueuedGestureEvent& e) {
    DsMutex_Lock();
    const CDS_Map* now = DsMap_Get(e.map);
    // The address alone is not enough, since a new map may be allocated where the old one was; the
    // serial tells them apart. The lock spans lookup and destruction so that the slot cannot
    // change hands in between.
    if (now != nullptr && now == e.mapObject && now->serial == e.mapSerial) DsMap_Destroy(e.map);
    DsMutex_Unlock();
}

void FreeQueue() {
    for (const QueuedGestureEvent& e : s_queue) DestroyQueuedMap(e);
    s_queue.clear();
}

// A touch lives one update past its release: this update marks it ended, the next deletes it.
// Deletion comes first because a leftover touch would make its device look taken when the button
// is pressed again. New touches are added after the sampling loop, so each gets exactly one sample
// in its first step.
void UpdateTouches(int64_t now) {
    for (size_t i = 0; i < s_touches.size();) {
        if (s_touches[i]->ended) {
            delete s_touches[i];
            s_touches.erase(s_touches.begin() + std::ptrdiff_t(i));
        } else {
            ++i;
        }
    }
    for (GestureTouch* t : s_touches) {
        if (Gesture_DeviceHeld(t->device)) {
            t->AddSample(now, Gesture_DeviceX(t->device), Gesture_DeviceY(t->device));
        } else {
            t->ended = true;
            t->endTime = now;
        }
    }
    for (int32_t device = 0; device < kMouseDeviceCount; ++device) {
        if (!Gesture_DeviceHeld(device) || Gesture_TouchOfDevice(device) != nullptr) continue;
        auto* t = new GestureTouch();
        t->device = device;
        t->id = s_nextTouchId++;
        t->startRawX = Gesture_DeviceX(device);
        t->startRawY = Gesture_DeviceY(device);
        // Converted just as AddSample converts, so a touch that has not moved measures exactly
        // zero from its start.
        t->startX = float(Gesture_InchesX(t->startRawX));
        t->startY = float(Gesture_InchesY(t->startRawY));
        t->AddSample(now, t->startRawX, t->startRawY);
        s_touches.push_back(t);
    }
}

// The filter RaiseQueued passes along with an event's instance list. It matches ids rather than
// pointers, so an instance that went away after it was collected simply never matches.
bool InList(CInstance* instance, void* list) {
    for (int32_t id : *static_cast<const std::vector<int32_t>*>(list))
        if (id == instance->m_id) return true;
    return false;
}

// event_data names the running event's map only while it runs, whatever the event throws.
struct EventDataReset {
    ~EventDataReset() { g_EventDataMap = -1; }
};

void RaiseQueued() {
    if (s_queue.empty()) return;
    // One pass number is shared by the instance and global forms of every queued event.
    const int64_t pass = EventPass_Next();
    EventDataReset reset;
    for (size_t i = 0; i < s_queue.size(); ++i) {
        QueuedGestureEvent& e = s_queue[i];
        g_EventDataMap = e.map;
        if (g_IOEventCalls.raiseEventInPassWhere != nullptr)
            g_IOEventCalls.raiseEventInPassWhere(pass, EVENT_TYPE_GESTURE, e.subtype, &InList, &e.instances);
        // The global form is raised with the same map and without the instance filter; a tap,
        // subtype 0, goes out here as 64.
        if (g_IOEventCalls.raiseEventInPass != nullptr)
            g_IOEventCalls.raiseEventInPass(pass, EVENT_TYPE_GESTURE, e.subtype + kGestureGlobalOffset);
        g_EventDataMap = -1;
    }
}

void RemoveFinished() {
    for (size_t i = 0; i < s_gestures.size();) {
        if (s_gestures[i]->Finished()) {
            delete s_gestures[i];
            s_gestures.erase(s_gestures.begin() + std::ptrdiff_t(i));
        } else {
            ++i;
        }
    }
}

// Two-finger gestures count as users too, so a device whose touch is in a running pinch or
// rotation gets no one-finger gesture here.
void StartNewGestures(int64_t now) {
    for (int32_t device = 0; device < kMouseDeviceCount; ++device) {
        if (!Gesture_DeviceHeld(device)) continue;
        bool used = false;
        for (const CGesture* g : s_gestures) used = used || g->UsesDevice(device);
        if (!used)
            Gesture_Add(Gesture_NewUnknown(device, Gesture_DeviceX(device), Gesture_DeviceY(device), now));
    }
}

// One shared touch is enough: while touches 1 and 2 pinch, neither 1 and 3 nor 2 and 3 can start
// another pinch. The kind must match, so a pinch and a rotation may run on the same pair.
bool PairCovered(int32_t kind, const GestureTouch* a, const GestureTouch* b) {
    for (const CGesture* g : s_gestures) {
        if (g->Finished() || g->TouchCount() != 2) continue;
        if (g->m_kind == kind && (g->UsesTouch(a->id) || g->UsesTouch(b->id))) return true;
    }
    return false;
}

// In inches. Shorter motions count as still, which also keeps them out of the divisions by length
// in LooksLikePinch.
constexpr double kBarelyMoved = 0.001;

double Cos(double degrees) {
    return std::cos(degrees * M_PI / 180.0);
}

// Whether the two touches' motions since their starts make a pinch.
bool LooksLikePinch(const GestureTouch* a, const GestureTouch* b) {
    const GestureSample& la = a->Latest();
    const GestureSample& lb = b->Latest();
    const double m1x = double(la.x) - a->startX, m1y = double(la.y) - a->startY;
    const double m2x = double(lb.x) - b->startX, m2y = double(lb.y) - b->startY;
    const double len1 = std::hypot(m1x, m1y), len2 = std::hypot(m2x, m2y);
    const GestureSettings& s = g_GestureSettings;
    if (!(len1 > s.pinchDistance || len2 > s.pinchDistance)) return false;
    const double dx = double(lb.x) - la.x, dy = double(lb.y) - la.y;
    const double apart = std::hypot(dx, dy);
    // Touches on one spot have no line between them to measure the motions against, and would
    // divide by zero below.
    if (!(apart > 0.0)) return false;
    const double ux = dx / apart, uy = dy / apart;
    const double towards = Cos(s.pinchAngleTowards), away = Cos(s.pinchAngleAway);
    const bool still1 = len1 < kBarelyMoved, still2 = len2 < kBarelyMoved;
    // Cosine of the angle between a touch's motion and the direction to the other touch: 1 is
    // straight towards it, -1 straight away. The second is negated because the unit vector points
    // from a to b.
    const double a1 = still1 ? 0.0 : (m1x * ux + m1y * uy) / len1;
    const double a2 = still2 ? 0.0 : -(m2x * ux + m2y * uy) / len2;
    auto decides = [&](double v) { return v > towards || v <= -away; };
    // With one touch still, the other decides alone. If a rests at (1, 1) and b goes from (4, 1)
    // to (3.5, 1), b moved 0.5 and a2 is 1, above cos 45 = 0.707, so it is a pinch.
    if (still1 || still2) return decides(still1 ? a2 : a1);
    const double opposite = (m1x * m2x + m1y * m2y) / (len1 * len2);
    // Both moved, so the motions must also run against each other: at 45 degrees their cosine has
    // to be below -0.707. Two fingers sliding the same way give about 1 and are turned down.
    if (!(opposite < -Cos(s.oppositeMotionAngle))) return false;
    return a1 > towards || a2 > towards || a1 < -away || a2 < -away;
}

// Whether the line between the touches turned by more than the rotate angle, one way, over at least
// the rotate time up to now.
bool LooksLikeRotation(const GestureTouch* a, const GestureTouch* b, int64_t now) {
    const GestureSettings& s = g_GestureSettings;
    // Held touches are sampled together once per update, so the same k in both rings means the
    // same step, and the shorter history sets the limit.
    const int32_t steps = a->count < b->count ? a->count : b->count;
    double total = 0.0;
    double newer = Gesture_Angle(a->Latest().x, a->Latest().y, b->Latest().x, b->Latest().y);
    int64_t oldest = now;
    for (int32_t k = 1; k < steps; ++k) {
        const GestureSample& sa = a->Back(k);
        const GestureSample& sb = b->Back(k);
        const double angle = Gesture_Angle(sa.x, sa.y, sb.x, sb.y);
        // Walks back in time adding each step's turn, wrapped so that crossing zero stays small:
        // from 358 to 2 degrees is -356 before wrapping and 4 after.
        const double next = total + Gesture_WrapAngle(newer - angle);
        // A change of direction ends the walk before that step is added. If the steady part is
        // then shorter than the rotate time, the result is false, however large the turn.
        if ((total > 0.0 && next < 0.0) || (total < 0.0 && next > 0.0)) break;
        total = next;
        newer = angle;
        oldest = sa.time < sb.time ? sa.time : sb.time;
        if (now - oldest >= s.rotateTime) break;
    }
    return now - oldest >= s.rotateTime && std::fabs(total) > s.rotateAngle;
}

// A gesture added here joins the list at once, so PairCovered already sees it for the remaining
// pairs of the same step.
void DetectPairs(int64_t now) {
    for (size_t i = 0; i < s_touches.size(); ++i) {
        for (size_t j = i + 1; j < s_touches.size(); ++j) {
            const GestureTouch* a = s_touches[i];
            const GestureTouch* b = s_touches[j];
            if (a->ended || b->ended || PairCovered(GESTURE_KIND_PINCH, a, b)) continue;
            if (LooksLikePinch(a, b)) Gesture_Add(Gesture_NewPinch(a->id, b->id, now));
        }
    }
    for (size_t i = 0; i < s_touches.size(); ++i) {
        for (size_t j = i + 1; j < s_touches.size(); ++j) {
            const GestureTouch* a = s_touches[i];
            const GestureTouch* b = s_touches[j];
            if (a->ended || b->ended || PairCovered(GESTURE_KIND_ROTATE, a, b)) continue;
            if (LooksLikeRotation(a, b, now)) Gesture_Add(Gesture_NewRotate(a->id, b->id, now));
        }
    }
}

// Guards the divisions by DPI: a zero, negative or non-finite reading gives way to the fallback.
double Dpi(float dpi) {
    return std::isfinite(dpi) && dpi > 0.0f ? double(dpi) : double(kGestureFallbackDpi);
}

} // namespace

// The velocity is measured from the previous sample and stays zero for the first one or when no
// time has passed.
void GestureTouch::AddSample(int64_t time, int32_t rawX, int32_t rawY) {
    GestureSample s = {};
    s.time = time;
    s.rawX = rawX;
    s.rawY = rawY;
    s.x = float(Gesture_InchesX(rawX));
    s.y = float(Gesture_InchesY(rawY));
    if (count > 0) {
        const GestureSample& previous = Latest();
        const double seconds = double(time - previous.time) / 1e6;
        if (seconds > 0.0) {
            s.velocityX = float((double(s.x) - previous.x) / seconds);
            s.velocityY = float((double(s.y) - previous.y) / seconds);
        }
    }
    // A full ring drops its oldest sample by moving head. With head 0, head becomes 1 and the new
    // sample lands in slot 0.
    if (count == kGestureRingSize) {
        head = (head + 1) % kGestureRingSize;
        --count;
    }
    samples[(head + count) % kGestureRingSize] = s;
    ++count;
}

// Counts back from the newest sample, which is 0. The argument must be below count, or the slot is
// not one of the kept samples.
const GestureSample& GestureTouch::Back(int32_t back) const {
    return samples[(head + count - 1 - back) % kGestureRingSize];
}

const GestureTouch* Gesture_FindTouch(int32_t id) {
    for (const GestureTouch* t : s_touches)
        if (t->id == id) return t;
    return nullptr;
}

const GestureTouch* Gesture_TouchOfDevice(int32_t device) {
    for (const GestureTouch* t : s_touches)
        if (t->device == device) return t;
    return nullptr;
}

double Gesture_InchesX(double pixels) {
    return pixels / Dpi(Display_GetDpiX());
}

double Gesture_InchesY(double pixels) {
    return pixels / Dpi(Display_GetDpiY());
}

// Each axis is scaled by its own DPI before the length is taken: at 96 by 192 DPI, a move of (96,
// 192) pixels is (1, 1) inches, about 1.41.
double Gesture_InchLength(double dx, double dy) {
    return std::hypot(Gesture_InchesX(dx), Gesture_InchesY(dy));
}

bool Gesture_DeviceHeld(int32_t device) {
    return IO_MouseButtonDown(1, device);
}

int32_t Gesture_DeviceX(int32_t device) {
    return IO_GetMouseWindowX(device);
}

int32_t Gesture_DeviceY(int32_t device) {
    return IO_GetMouseWindowY(device);
}

// Takes ownership; the gesture is deleted by RemoveFinished or Gesture_FreeAll.
void Gesture_Add(CGesture* gesture) {
    s_gestures.push_back(gesture);
}

// The queue takes over the map, so the caller must not destroy it. The instance list is copied,
// which lets the gesture collect again for a later event without changing this one.
void Gesture_QueueEvent(int32_t subtype, int32_t map, const std::vector<int32_t>& instances) {
    const CDS_Map* object = DsMap_Get(map);
    s_queue.push_back({subtype, map, object, object != nullptr ? object->serial : 0, instances});
}

void Gesture_CollectInstances(int32_t subtype, bool append, std::vector<int32_t>* list, int32_t x,
                              int32_t y) {
    if (!append) list->clear();
    const IOPointerPoints points = IO_PointerPointsAt(x, y);
    int32_t count = 0;
    const int32_t* objects = ObjectLists_Get(EVENT_TYPE_GESTURE, subtype, &count);
    for (int32_t k = 0; k < count; ++k) {
        const CObject* object = Object_Get(objects[k]);
        if (object == nullptr) continue;
        for (const CObjectInstanceNode* node = object->m_instances.m_pFirst; node != nullptr;
             node = node->m_pNext) {
            CInstance* instance = node->m_pInstance;
            if (instance == nullptr || !instance->IsActive()) continue;
            bool listed = false;
            // An object with several gesture events turns up once per subtype when a gesture
            // gathers with append, and must still get each event once.
            for (int32_t id : *list) listed = listed || id == instance->m_id;
            if (!listed && IO_InstanceUnderPointer(instance, points)) list->push_back(instance->m_id);
        }
    }
}

void Gesture_Update() {
    if (s_gestureObjects < 0) s_gestureObjects = CountGestureObjects();
    // The count is kept until Gesture_FreeAll, so the queue is never left unfreed by this early
    // return.
    if (s_gestureObjects == 0) return;
    FreeQueue();
    // A clock that went backwards (a suspended machine) reads as no time passed.
    int64_t now = Timing_NowMicros();
    if (now < s_lastNow) now = s_lastNow;
    s_lastNow = now;
    UpdateTouches(now);
    // Gestures that an update starts join the list and are updated in this same pass.
    for (size_t i = 0; i < s_gestures.size(); ++i) {
        CGesture* g = s_gestures[i];
        // Finished gestures can still be listed if a script exception left the previous step
        // before RemoveFinished ran.
        if (g->Finished()) continue;
        g->Update(now);
        // Set after the update, because gestures measure elapsed time and speed from the old
        // value.
        g->m_lastUpdate = now;
    }
    RaiseQueued();
    // Removal comes before the search for idle devices, so a held device whose gesture just
    // finished gets a fresh one in this step. Gestures added from here on get their first update
    // in the next step.
    RemoveFinished();
    StartNewGestures(now);
    DetectPairs(now);
}

void Gesture_FreeAll() {
    FreeQueue();
    for (CGesture* g : s_gestures) delete g;
    s_gestures.clear();
    for (GestureTouch* t : s_touches) delete t;
    s_touches.clear();
    // Makes the next update count again instead of trusting the last game's objects.
    s_gestureObjects = -1;
    s_lastNow = INT64_MIN;
    g_EventDataMap = -1;
    g_GestureSettings = GestureSettings{};
}

int32_t Gesture_TouchCount() {
    return int32_t(s_touches.size());
}

int32_t Gesture_Count() {
    return int32_t(s_gestures.size());
}
