#include "Files/Run/Run_Passes.h"

#include <algorithm>
#include <vector>

#include "Files/Debug/Profiler.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Motion.h"
#include "Files/TimeLine/TimeLine.h"
#include "Files/TimeLine/TimeLine_Table.h"

namespace {

constexpr int32_t kProfilerIdStepPass = 4;
constexpr int32_t kProfilerIdAlarmPass = 8;

// The objects that have the event, own or inherited, by index.
std::vector<CObject*> ObjectsWithEvent(int32_t type, int32_t subtype) {
    std::vector<CObject*> objects;
    Object_ForEach([&](CObject* object) {
        if (object != nullptr && object->FindEvent(type, subtype) != nullptr) objects.push_back(object);
    });
    std::sort(objects.begin(), objects.end(),
              [](const CObject* a, const CObject* b) { return a->m_index < b->m_index; });
    return objects;
}

// Calls visit(instance) for each instance of the object that the pass numbered s takes. The successor
// is read first: an event may add instances to the list (they are made after the pass and skipped).
template <class Visit> void ForEachTakenInstance(const CObject* object, int64_t s, Visit&& visit) {
    for (const CObjectInstanceNode *node = object->m_pInstances, *next; node != nullptr; node = next) {
        next = node->m_pNext;
        CInstance* instance = node->m_pInstance;
        if (instance == nullptr || (instance->m_instanceFlags & EVENT_PASS_SKIP_MASK) != 0 ||
            instance->CreatedAfterPass(s))
            continue;
        visit(instance);
    }
}

void Dispatch(CInstance* instance, int32_t type, int32_t subtype) {
    CInstance::PerformEvent(instance, instance, instance->m_objectIndex, type, subtype, false);
}

} // namespace

void Run_StepPass(int32_t subtype) {
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, kProfilerIdStepPass);
    const int64_t s = EventPass_Next();
    for (const CObject* object : ObjectsWithEvent(EVENT_TYPE_STEP, subtype)) {
        ForEachTakenInstance(object, s, [&](CInstance* instance) { Dispatch(instance, EVENT_TYPE_STEP, subtype); });
    }
}

void Run_AlarmPass() {
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, kProfilerIdAlarmPass);
    const int64_t s = EventPass_Next();
    for (int32_t alarm = 0; alarm < INSTANCE_ALARM_COUNT; ++alarm) {
        for (const CObject* object : ObjectsWithEvent(EVENT_TYPE_ALARM, alarm)) {
            ForEachTakenInstance(object, s, [&](CInstance* instance) {
                const int32_t value = instance->GetAlarm(alarm);
                if (value < 0) return;
                instance->SetAlarm(alarm, value - 1);
                if (value - 1 == 0) Dispatch(instance, EVENT_TYPE_ALARM, alarm);
            });
        }
    }
}

void Run_TimelinePass() {
    const int64_t s = EventPass_Next();
    if (g_CurrentRoom == nullptr) return;
    for (CInstance *instance = g_CurrentRoom->m_pActiveFirst, *next; instance != nullptr; instance = next) {
        next = instance->m_pRoomNext;
        const uint32_t flags = instance->m_instanceFlags;
        if ((flags & EVENT_PASS_SKIP_MASK) != 0 || (flags & INSTANCE_FLAG_TIMELINE_RUNNING) == 0 ||
            instance->CreatedAfterPass(s) || instance->m_pPathTimeline == nullptr)
            continue;
        const int32_t index = instance->m_pPathTimeline->timelineIndex;
        const CTimeLine* timeline = index >= 0 ? TimeLine_Get(index) : nullptr;
        if (timeline == nullptr || timeline->GetMomentCount() == 0) continue;

        const float p = instance->m_pPathTimeline->timelinePosition;
        const float v = instance->m_pPathTimeline->timelineSpeed;
        const float q = instance->m_pPathTimeline->timelinePositionPrevious;
        const float target = p + v;
        if (v >= 0.0f) {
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
        if ((instance->m_instanceFlags & INSTANCE_FLAG_TIMELINE_LOOP) != 0) {
            const float last = float(timeline->GetMomentTime(timeline->GetMomentCount() - 1));
            if (v >= 0.0f && block->timelinePosition > last) block->timelinePosition = 0.0f;
            if (v < 0.0f && block->timelinePosition < 0.0f) block->timelinePosition = last;
        }
    }
}
