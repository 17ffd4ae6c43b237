/*
 * Turns the state of the frame into events on instances: steps, alarms, time line moments and the
 * crossing of room and view borders. The step, alarm and boundary passes take a number from
 * EventPass_Next, gather the objects listed for an event, walk each object's instances and end in
 * Dispatch; the time line pass walks the room's active list instead and runs moments. Scripts run
 * in the middle of these walks, so successors are read before an event and flags are tested again
 * at each instance. Alarm counts, time line positions and the outside-room flag live on the
 * instance and carry over between frames.
 */
#include "Files/Run/Run_Passes.h"

#include <vector>

#include "Files/Debug/Profiler.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Lists.h"
#include "Files/Object/Object_Table.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Camera.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Run/Run_Motion.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/TimeLine/TimeLine_Table.h"

namespace {

constexpr int32_t kOtherOutsideRoom = 0;
constexpr int32_t kOtherIntersectBoundary = 1;
// Subtypes for view 0; the view number is added, so view 2 uses 42 and 52.
constexpr int32_t kOtherOutsideView0 = 40;
constexpr int32_t kOtherBoundaryView0 = 50;

// The objects listed for the event when the game started (those whose event, own or inherited, has
// code; for alarms any event), by index; none for an event outside the lists.
std::vector<CObject*> ObjectsWithEvent(int32_t type, int32_t subtype) {
    // The object pointers are gathered before the caller raises its first event, so the walk does
    // not read the list's index array while scripts run.
    std::vector<CObject*> objects;
    int32_t count = 0;
    const int32_t* indices = ObjectLists_Get(type, subtype, &count);
    objects.reserve(size_t(count));
    // With count 0 the loop never reads indices, and an index that finds no object is left out: 3,
    // 7, 9 without an object 7 gives objects 3 and 9.
    for (int32_t k = 0; k < count; ++k) {
        if (CObject* object = Object_Get(indices[k])) objects.push_back(object);
    }
    return objects;
}

// Calls visit(instance) for each instance of the object that the pass numbered s takes. The successor
// is read first: an event may add instances to the list (they are made after the pass and skipped).
template <class Visit> void ForEachTakenInstance(const CObject* object, int64_t s, Visit&& visit) {
    for (const CObjectInstanceNode *node = object->m_instances.m_pFirst, *next; node != nullptr; node = next) {
        next = node->m_pNext;
        CInstance* instance = node->m_pInstance;
        // The flags are read when the walk reaches the instance, so one that an earlier event of
        // the same pass deleted or deactivated gets nothing.
        if (instance == nullptr || (instance->m_instanceFlags & INSTANCE_INACTIVE_MASK) != 0 ||
            instance->CreatedAfterPass(s))
            continue;
        visit(instance);
    }
}

// The object index is read from the instance at this moment, not taken from the object whose list
// is being walked.
void Dispatch(CInstance* instance, int32_t type, int32_t subtype) {
    CInstance::PerformEvent(instance, instance, instance->m_objectIndex, type, subtype, false);
}

} // namespace

// The caller supplies the number, so several calls can share one. Each call gathers its own list
// of objects and finishes one object's instances before it starts the next.
void Run_RaiseEventInPass(int64_t pass, int32_t type, int32_t subtype) {
    for (const CObject* object : ObjectsWithEvent(type, subtype)) {
        ForEachTakenInstance(object, pass, [&](CInstance* instance) { Dispatch(instance, type, subtype); });
    }
}

// take is asked right before each possible dispatch, not in a sweep beforehand, so its answer can
// reflect what the events of earlier instances changed.
void Run_RaiseEventInPassWhere(int64_t pass, int32_t type, int32_t subtype, bool (*take)(CInstance*, void*),
                               void* context) {
    for (const CObject* object : ObjectsWithEvent(type, subtype)) {
        ForEachTakenInstance(object, pass, [&](CInstance* instance) {
            if (take(instance, context)) Dispatch(instance, type, subtype);
        });
    }
}

void Run_StepPass(int32_t subtype) {
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_HANDLE_STEP);
    Run_RaiseEventInPass(EventPass_Next(), EVENT_TYPE_STEP, subtype);
}

// All alarm numbers share one pass number, so an instance made by alarm 0's event is not counted
// down for the later alarms either. The numbers run upwards: if alarm 0's event sets alarm 3 to 1
// on an instance whose object has that event, alarm 3 fires in the same pass, while an alarm 0 set
// by alarm 3's event waits for the next.
void Run_AlarmPass() {
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_HANDLE_ALARM);
    const int64_t s = EventPass_Next();
    for (int32_t alarm = 0; alarm < INSTANCE_ALARM_COUNT; ++alarm) {
        for (const CObject* object : ObjectsWithEvent(EVENT_TYPE_ALARM, alarm)) {
            ForEachTakenInstance(object, s, [&](CInstance* instance) {
                const int32_t value = instance->GetAlarm(alarm);
                if (value < 0) return;
                // Stored before the event runs, so an event that sets its own alarm again keeps
                // the new count. A value of 1 becomes 0 and fires; 0 becomes -1 silently, and the
                // test above then leaves it alone.
                instance->SetAlarm(alarm, value - 1);
                if (value - 1 == 0) Dispatch(instance, EVENT_TYPE_ALARM, alarm);
            });
        }
    }
}

void Run_TimelinePass() {
    const int64_t s = EventPass_Next();
    if (CurrentRoom == nullptr) return;
    for (CInstance *instance = CurrentRoom->m_pActiveFirst, *next; instance != nullptr; instance = next) {
        next = instance->m_pRoomNext;
        const uint32_t flags = instance->m_instanceFlags;
        if ((flags & INSTANCE_INACTIVE_MASK) != 0 || (flags & INSTANCE_FLAG_TIMELINE_RUNNING) == 0 ||
            instance->CreatedAfterPass(s) || instance->m_pPathTimeline == nullptr)
            continue;
        const int32_t index = instance->m_pPathTimeline->timelineIndex;
        const CTimeLine* timeline = index >= 0 ? TimeLine_Get(index) : nullptr;
        // At least one moment is needed further down, where looping reads the last moment by count
        // minus 1.
        if (timeline == nullptr || timeline->GetMomentCount() == 0) continue;

        // Copied before any moment runs, so a moment that changes them does not alter which
        // moments run in this step.
        const float p = instance->m_pPathTimeline->timelinePosition;
        const float v = instance->m_pPathTimeline->timelineSpeed;
        const float q = instance->m_pPathTimeline->timelinePositionPrevious;
        const float target = p + v;
        if (v >= 0.0f) {
            // The range includes its start and excludes its end, so a moment where two steps meet
            // runs once. With moments at 0, 5 and 10, p = 4 and v = 2 run the one at 5, and the
            // next step starts from 6. With v = 0, a script's move from 2 to 6 also runs the one
            // at 5; q then becomes 6 and the range is empty.
            const int32_t from = timeline->FindFirstMomentAtOrAfter(v == 0.0f ? q : p);
            const int32_t to = timeline->FindFirstMomentAtOrAfter(v == 0.0f ? p : target);
            for (int32_t m = from; m < to; ++m) TimeLine_ExecuteMoment(instance, instance, index, m);
        } else {
            const int32_t stop = timeline->FindFirstMomentAtOrAfter(target);
            for (int32_t m = timeline->FindLastMomentAtOrBefore(p); m > stop; --m)
                TimeLine_ExecuteMoment(instance, instance, index, m);
        }
        // The moments may have moved the position, or even removed the block (a fresh one holds the
        // values then).
        CInstancePathTimeline* block = instance->PathTimeline();
        if (block->timelinePosition == p) block->timelinePosition = target;
        block->timelinePositionPrevious = p;
        // The loop flag is read from the instance again, since a moment may have switched it.
        if ((instance->m_instanceFlags & INSTANCE_FLAG_TIMELINE_LOOP) != 0) {
            const float last = float(timeline->GetMomentTime(timeline->GetMomentCount() - 1));
            // Strict, so that a position exactly on the last moment stays there for the next step
            // to run it. With the last moment at 10 and v = 2, 8 becomes 10 and stays; the next
            // step runs that moment and turns 12 into 0. The excess is dropped, not carried over.
            if (v >= 0.0f && block->timelinePosition > last) block->timelinePosition = 0.0f;
            if (v < 0.0f && block->timelinePosition < 0.0f) block->timelinePosition = last;
        }
    }
}

namespace {

struct Box {
    float left, top, right, bottom;
};

// The instance's bounding box when it has a shape (its sprite or mask exists); false otherwise.
bool ShapeBox(CInstance* instance, Box* box) {
    // On false the box is left unfilled, so a caller must use the position or give up before
    // reading it.
    if (!Sprite_Exists(instance->m_spriteIndex) && !Sprite_Exists(instance->m_maskIndex)) return false;
    if ((instance->m_instanceFlags & INSTANCE_FLAG_BBOX_DIRTY) != 0) instance->ComputeBoundingBox(true);
    *box = Box{instance->m_bboxLeft, instance->m_bboxTop, instance->m_bboxRight, instance->m_bboxBottom};
    return true;
}

// Calls visit(instance) for each instance of the objects that have Other event `subtype` that the
// pass numbered s takes, passing over instances flagged 0x2100003 as well.
template <class Visit> void ForEachBoundaryInstance(int64_t s, int32_t subtype, Visit&& visit) {
    for (const CObject* object : ObjectsWithEvent(EVENT_TYPE_OTHER, subtype)) {
        ForEachTakenInstance(object, s, [&](CInstance* instance) {
            // A skipped instance also keeps its outside-room flag as it was.
            if ((instance->m_instanceFlags & EVENT_PASS_BOUNDARY_SKIP_MASK) == 0) visit(instance);
        });
    }
}

} // namespace

// The four kinds of event run in turn, each under its own number, so an instance made by an
// Outside Room event can already be taken for Intersect Boundary in the same call.
void Run_BoundaryPass() {
    CRoom* room = CurrentRoom;
    if (room == nullptr) return;
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_HANDLE_OTHER);
    const float width = float(room->m_width);
    const float height = float(room->m_height);

    ForEachBoundaryInstance(EventPass_Next(), kOtherOutsideRoom, [&](CInstance* instance) {
        Box b;
        // Touching an edge still counts as inside: in a room 640 wide, a box whose left is 640 has
        // not left on that side, one at 641 has.
        const bool inside = ShapeBox(instance, &b)
                                ? !(0.0f > b.right) && !(b.left > width) && !(0.0f > b.bottom) && !(b.top > height)
                                : instance->m_x >= 0.0f && instance->m_x <= width && instance->m_y >= 0.0f &&
                                      instance->m_y <= height;
        if (inside) {
            instance->m_instanceFlags &= ~INSTANCE_FLAG_OUTSIDE_ROOM;
        } else if ((instance->m_instanceFlags & INSTANCE_FLAG_OUTSIDE_ROOM) == 0) {
            Dispatch(instance, EVENT_TYPE_OTHER, kOtherOutsideRoom);
            // Set after the event, so it stays clear when a script exception leaves through
            // Dispatch. It is set even if the event moved the instance back inside; the next pass
            // that finds it there clears it.
            instance->m_instanceFlags |= INSTANCE_FLAG_OUTSIDE_ROOM;
        }
    });

    ForEachBoundaryInstance(EventPass_Next(), kOtherIntersectBoundary, [&](CInstance* instance) {
        Box b;
        // A box wholly outside counts as well. A flush edge does not: right = 640 in a room 640
        // wide is no crossing, 641 is.
        const bool crosses = ShapeBox(instance, &b)
                                 ? 0.0f > b.left || b.right > width || 0.0f > b.top || b.bottom > height
                                 : instance->m_x < 0.0f || instance->m_x > width || instance->m_y < 0.0f ||
                                       instance->m_y > height;
        if (crosses) Dispatch(instance, EVENT_TYPE_OTHER, kOtherIntersectBoundary);
    });

    if (!room->m_viewsEnabled) return;
    // Each visible view's area once for the pass: the box, and with a camera its quad for the precise
    // tests. One pass number serves all eight views of each kind.
    RoomViewArea areas[ROOM_VIEW_COUNT];
    for (int32_t v = 0; v < ROOM_VIEW_COUNT; ++v)
        if (room->m_views[v].visible) Room_GetViewArea(room->m_views[v], &areas[v]);

    const int64_t outsidePass = EventPass_Next();
    for (int32_t v = 0; v < ROOM_VIEW_COUNT; ++v) {
        if (!room->m_views[v].visible) continue;
        const RoomViewArea& view = areas[v];
        ForEachBoundaryInstance(outsidePass, kOtherOutsideView0 + v, [&](CInstance* instance) {
            Box b;
            bool outside;
            if (ShapeBox(instance, &b)) {
                outside = view.left > b.right || b.left > view.right || view.top > b.bottom || b.top > view.bottom;
                if (!outside) {
                    const float xs[4] = {b.left, b.right, b.right, b.left};
                    const float ys[4] = {b.top, b.top, b.bottom, b.bottom};
                    // A turned view does not fill the upright box around it, so overlapping boxes
                    // do not prove that the instance is in view. All four corners must lie beyond
                    // the same edge; corners beyond different edges are not enough, since the
                    // instance may then span the view.
                    outside = view.AllOutsideOneEdge(xs, ys, 4);
                }
            } else {
                const float x = instance->m_x, y = instance->m_y;
                outside = x < view.left || x > view.right || y < view.top || y > view.bottom ||
                          view.AnyOutside(&x, &y, 1);
            }
            if (outside) Dispatch(instance, EVENT_TYPE_OTHER, kOtherOutsideView0 + v);
        });
    }
    const int64_t boundaryPass = EventPass_Next();
    for (int32_t v = 0; v < ROOM_VIEW_COUNT; ++v) {
        if (!room->m_views[v].visible) continue;
        const RoomViewArea& view = areas[v];
        ForEachBoundaryInstance(boundaryPass, kOtherBoundaryView0 + v, [&](CInstance* instance) {
            Box b;
            // A bare position has no extent that could straddle a border.
            if (!ShapeBox(instance, &b)) return;
            const bool overlaps =
                !(view.left > b.right || b.left > view.right || view.top > b.bottom || b.top > view.bottom);
            // Needed before the tests below: a box wholly outside a view without a quad would fail
            // the containment test and pass for a crossing.
            if (!overlaps) return;
            bool crosses;
            if (view.hasQuad) {
                const float xs[4] = {b.left, b.right, b.right, b.left};
                const float ys[4] = {b.top, b.top, b.bottom, b.bottom};
                crosses = view.EveryEdgeReached(xs, ys, 4) && view.AnyOutside(xs, ys, 4);
            } else {
                // Strict on all sides, so unlike at the room's border a flush box counts: with a
                // view from 0 to 320, a box whose left is 0 crosses. A box that covers the whole
                // view counts too.
                crosses = !(view.right > b.right && view.left < b.left && view.bottom > b.bottom && view.top < b.top);
            }
            if (crosses) Dispatch(instance, EVENT_TYPE_OTHER, kOtherBoundaryView0 + v);
        });
    }
}
