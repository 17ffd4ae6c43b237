#include "Files/Run/Run_Motion.h"

#include "Files/Debug/Profiler.h"
#include "Files/Instance/Instance.h"
#include "Files/Physics/Physics_Main.h"
#include "Files/Room/Room.h"
#include "Files/Run/Run_Event.h"
#include "Platform/Timing.h"

bool Run_MoveInstances(bool anyInstanceOnPath) {
    CRoom* room = CurrentRoom;
    if (room == nullptr) return false;
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_INSTANCE_MOVEMENT);
    // The physics world moves the bodies of its room and the instances on paths with them.
    if (room->m_pPhysicsWorld != nullptr) {
        ProfilerMarkScope worldMark(PROFILER_FRAME_PHASES, PROFILER_PHASE_PHYSICS_WORLD_UPDATE);
        const double fps = GameSpeed_GetFPS();
        const int32_t roomSpeed = fps > 0.0 && fps < 2147483647.0 ? int32_t(fps) : 0;
        room->m_pPhysicsWorld->Update(roomSpeed, anyInstanceOnPath);
        return true;
    }

    const int64_t pass = EventPass_Next();
    for (CInstance *instance = room->m_pActiveFirst, *next; instance != nullptr; instance = next) {
        // The successor is read first: an event may flag instances or queue list changes, and those
        // wait for the next removal pass, so both stay valid.
        next = instance->m_pRoomNext;
        if ((instance->m_instanceFlags & INSTANCE_INACTIVE_MASK) != 0) continue;
        instance->ApplyFrictionAndGravity();
        if (instance->AdvancePath() && !instance->CreatedAfterPass(pass))
            CInstance::PerformEvent(instance, instance, instance->m_objectIndex, EVENT_TYPE_OTHER,
                                    EVENT_OTHER_END_OF_PATH, false);
        instance->SetPosition(instance->m_x + instance->m_hspeed, instance->m_y + instance->m_vspeed);
    }
    return false;
}
