#include "Files/Run/Run_Passes.h"

#include <algorithm>
#include <vector>

#include "Files/Debug/Profiler.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Object/Object_Table.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_Motion.h"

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
