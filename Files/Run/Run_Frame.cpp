#include "Files/Run/Run_Frame.h"

#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics/TextureLoadManager.h"
#include "Files/Graphics_API/CommonOpenGL/RenderStateManager.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/IO_Events.h"
#include "Files/IO/IO_Input.h"
#include "Files/Instance/Instance.h"
#include "Files/Run/Run_Animation.h"
#include "Files/Networking/LiveWallpaper.h"
#include "Files/Networking/Sockets/qxSocketM.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Update.h"
#include "Files/Room/Room.h"
#include "Files/Room/Room_Draw.h"
#include "Files/Run/Run_BuiltinCalls.h"
#include "Files/Run/Run_Collision.h"
#include "Files/Run/Run_Event.h"
#include "Files/Run/Run_FramePacing.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Run/Run_Motion.h"
#include "Files/Run/Run_Passes.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/Run_SaveGame.h"
#include "Files/Run/TimeSource.h"
#include "Files/Sequence/Sequence_Evaluate.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sequence/Sequence_Manager.h"
#include "Files/Shader/EffectsManager.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/TimeLine/TimeLine_Table.h"
#include "Files/Value/GC.h"
#include "Files/Value/RunnerState.h"
#include "Platform/MemoryManager.h"
#include "Platform/Timing.h"

int32_t g_DrawnFrameCount = 0;
int64_t g_FrameTimeBase = 0;

namespace {

// Step events' subtypes.
constexpr int32_t kStepNormal = 0;
constexpr int32_t kStepBegin = 1;
constexpr int32_t kStepEnd = 2;
// The collector picks how many generations to collect.
constexpr int32_t kCollectChosenGenerations = -1;

// The overlay's timing records of the frame's phases.
constexpr uint32_t kTimingCollectorColour = 0xffff0000;
constexpr const char* kTimingCollector = "Garbage Collector";
constexpr uint32_t kTimingInputColour = 0xff00ff00;
constexpr const char* kTimingInput = "IO&Quon";
constexpr uint32_t kTimingStepColour = 0xff0000ff;
constexpr const char* kTimingStep = "Update";
constexpr uint32_t kTimingDrawColour = 0xff00ffff;
constexpr const char* kTimingDraw = "Draw";

FrameHook s_frameHook = nullptr;
void* s_frameHookContext = nullptr;
int64_t s_rollbackFrame = 0;
int64_t s_syncedFrame = 0;
bool s_rollbackActive = false;

void ForceApplyRenderStates() {
    g_RenderStateManager.ForceApplyAll();
}

// The current room's layers scroll and animate.
void UpdateRoomLayers() {
    if (CurrentRoom != nullptr) CurrentRoom->UpdateLayers();
}

// The current room's layer effects step.
void StepRoomEffects() {
    g_EffectsManager.StepAll(nullptr);
}

// Activation changes take effect in the current room.
void UpdateRoomActiveLists() {
    if (CurrentRoom != nullptr) CurrentRoom->UpdateActiveLists();
}

// An object change takes effect: the instance leaves its previous object's lists for its new one's.
void LinkInstanceToObject(CInstance* instance) {
    instance->LinkToObject();
}

// A depth change takes effect on the current room's layers.
void UpdateInstanceLayerDepth(CInstance* instance) {
    Layer_UpdateInstanceDepth(CurrentRoom, instance);
}

// A system whose depth changed gets its element on the layer of its new depth.
void MoveParticleLayer(int32_t system) {
    ParticleSystem_RecreateLayerElement(system);
}

// Destroyed instances leave the current room.
void RemoveRoomDestroyedInstances() {
    if (CurrentRoom != nullptr) CurrentRoom->RemoveDestroyedInstances(false);
}

// The live-wallpaper link's step (the frame calls it with -wallpaper only).
void ProcessWallpaperLink() {
    if (NetworkManager* manager = NetworkManager_Get()) manager->Process();
}

// The current room's sequence elements advance and evaluate.
void UpdateRoomSequences() {
    Sequence_UpdateRoom(&g_SequenceManager, CurrentRoom);
}

void ApplyQueuedLoad() {
    Run_ApplyQueuedLoad();
}

// The current room's playing sequence instances run their event functions of the step.
void CurrentRoomSequenceEvent(int32_t type, int32_t subtype) {
    Sequence_RunRoomEvent(CurrentRoom, type, subtype);
}

// The broadcast messages sprites' sequences passed during the step reach the instances, then the
// queue starts empty for the next step.
void DispatchSpriteMessages() {
    SpriteMessages_DispatchPending();
}
void ClearSpriteMessages() {
    SpriteMessages_ClearPending();
}

constexpr FrameCalls kRuntimeCalls = {
    &ForceApplyRenderStates,      //
    ApplyQueuedLoad,              //
    &IO_Update,                   //
    &Run_UpdatePauseEvent,        //
    &Instance_AdvanceAnimation,   //
    UpdateRoomLayers,             // layer scrolling and layer sequences
    CurrentRoomSequenceEvent,     // sequences' step functions
    &Run_StepPass,                //
    &Network_Poll,                //
    &Run_TimelinePass,            //
    &TimeSource_Tick,             //
    &Run_AlarmPass,               //
    &IO_RunKeyboardEvents,        //
    &TimeLine_StepHook,           //
    &IO_RunMouseEvents,           //
    StepRoomEffects,              // effects
    UpdateRoomSequences,          // sequences
    DispatchSpriteMessages,       // sprite messages
    ClearSpriteMessages,          //
    &Run_MoveInstances,           //
    &Run_BoundaryPass,            //
    &Http_ProcessCompleted,       //
    &Collision_ProcessEvents,     //
    &ParticleSystem_UpdateAll,    // particles
    ProcessWallpaperLink,         // the live-wallpaper link
    UpdateRoomActiveLists,        // deactivation
    LinkInstanceToObject,         // object changes
    UpdateInstanceLayerDepth,     // layer depth sorting
    MoveParticleLayer,            // particles
    &Audio_SubTick,               // audio
    &TextureLoadManager_Update,   // background texture loads
    RemoveRoomDestroyedInstances, // instance destruction
    &Room_Draw,                   // room drawing
    &GC_Collect,                  //
};

template <class... Args> void CallIfPresent(void (*fn)(Args...), Args... args) {
    if (fn != nullptr) fn(args...);
}


bool RoomChangePending() {
    return PendingRoom != ROOM_PENDING_NONE;
}

// A phase's closing: the removal pass, then whether a room change cuts the step short.
bool RemovalsEndStep() {
    Run_ProcessPendingRemovals();
    return RoomChangePending();
}

// Previous positions and the animation of every instance of the active list (also those flagged
// deleted or deactivated), noting what the later phases need to know.
struct StepStartNotes {
    bool anyTimelineRunning = false;
    bool anyInstanceOnPath = false;
};
StepStartNotes StartStep(const FrameCalls& calls) {
    StepStartNotes notes;
    if (CurrentRoom == nullptr) return notes;
    for (CInstance *instance = CurrentRoom->m_pActiveFirst, *next; instance != nullptr; instance = next) {
        next = instance->m_pRoomNext;
        instance->m_xprevious = instance->m_x;
        instance->m_yprevious = instance->m_y;
        if (CInstancePathTimeline* block = instance->m_pPathTimeline) {
            block->pathPositionPrevious = block->pathPosition;
            if (block->pathIndex >= 0) notes.anyInstanceOnPath = true;
        }
        if ((instance->m_instanceFlags & INSTANCE_FLAG_TIMELINE_RUNNING) != 0) notes.anyTimelineRunning = true;
        CallIfPresent(calls.advanceAnimation, instance);
    }
    return notes;
}

} // namespace

FrameCalls g_FrameCalls = kRuntimeCalls;

void Frame_ResetCalls() {
    g_FrameCalls = kRuntimeCalls;
}

void Run_ProcessPendingRemovals() {
    const FrameCalls& calls = g_FrameCalls;
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_UPDATE_ACTIVE_LISTS);
    if (g_PendingDeactivationInstances.m_count != 0) {
        CallIfPresent(calls.updateActiveLists);
        g_PendingDeactivationInstances.m_count = 0;
    }
    Instance_ApplyObjectChanges(calls.linkToObject);
    Instance_ApplyDepthChanges(calls.updateInstanceDepth);
    Instance_ApplyParticleRelayers(calls.recreateParticleLayer);
    CallIfPresent(calls.audioSubTick);
}

void Run_StepFrame() {
    const FrameCalls& calls = g_FrameCalls;
    DbgTimingScope timing(kTimingStepColour, kTimingStep);
    const StepStartNotes notes = StartStep(calls);
    CallIfPresent(calls.updateLayers);

    CallIfPresent(calls.sequenceRoomEvent, EVENT_TYPE_STEP, kStepBegin);
    CallIfPresent(calls.stepPass, kStepBegin);
    Run_ProcessPendingRemovals();
    // A room change that a game load restored is pending from here on: the loaded room has had its
    // Begin Step, and the change cuts the rest of the step short.
    Run_ReleaseLoadedRoomChange();
    if (RoomChangePending()) return;

    CallIfPresent(calls.networkPoll);
    if (RemovalsEndStep()) return;

    if (notes.anyTimelineRunning) CallIfPresent(calls.timelinePass);
    if (RemovalsEndStep()) return;

    CallIfPresent(calls.timeSourceTick);
    if (RemovalsEndStep()) return;

    CallIfPresent(calls.alarmPass);
    if (RemovalsEndStep()) return;

    CallIfPresent(calls.keyboardEvents);
    if (RemovalsEndStep()) return;

    CallIfPresent(calls.timelineStepHook);
    if (RemovalsEndStep()) return;

    CallIfPresent(calls.mouseEvents);
    if (RemovalsEndStep()) return;

    CallIfPresent(calls.effectsStep);
    CallIfPresent(calls.sequenceUpdateRoom);
    CallIfPresent(calls.sequenceRoomEvent, EVENT_TYPE_STEP, kStepNormal);
    CallIfPresent(calls.stepPass, kStepNormal);
    if (RemovalsEndStep()) return;

    CallIfPresent(calls.dispatchSpriteMessages);
    CallIfPresent(calls.clearSpriteMessages);
    const bool physicsMoved = calls.moveInstances != nullptr && calls.moveInstances(notes.anyInstanceOnPath);
    if (RemovalsEndStep()) return;

    CallIfPresent(calls.boundaryPass);
    if (RemovalsEndStep()) return;

    CallIfPresent(calls.httpCompleted);
    if (RemovalsEndStep()) return;

    // A physics world reports its own contacts.
    if (!physicsMoved) CallIfPresent(calls.collisionEvents);
    if (RemovalsEndStep()) return;

    CallIfPresent(calls.sequenceRoomEvent, EVENT_TYPE_STEP, kStepEnd);
    CallIfPresent(calls.stepPass, kStepEnd);
    if (RemovalsEndStep()) return;

    CallIfPresent(calls.particlesUpdate);
    if (g_bWallpaper) CallIfPresent(calls.wallpaperNetwork);
}

void Run_DrawFrame() {
    // A frame whose step asked for a room change draws nothing.
    if (RoomChangePending()) return;
    const FrameCalls& calls = g_FrameCalls;
    {
        DbgTimingScope timing(kTimingDrawColour, kTimingDraw);
        CallIfPresent(calls.textureLoadUpdate);
        CallIfPresent(calls.removeDestroyedInstances);
        if (g_FramePacing.drawEventsEnabled) {
            CallIfPresent(calls.roomDraw);
            Run_ProcessPendingRemovals();
        }
    }
    Run_ProcessPendingRemovals();
    ++g_DrawnFrameCount;
}

void Run_FramePrologue() {
    const int64_t now = Timing_NowMicros();
    g_GameState.deltaTime = now - g_FrameTimeBase;
    g_FrameTimeBase = now;
    // An empty record: it marks where the frame starts on the overlay's graph.
    DbgTiming_Begin(kTimingCollectorColour, kTimingCollector);
    DbgTiming_End();
    CallIfPresent(g_FrameCalls.forceApplyRenderStates);
}

void Rollback_UpdateInputAndPause() {
    DbgTimingScope timing(kTimingInputColour, kTimingInput);
    CallIfPresent(g_FrameCalls.ioUpdate);
    CallIfPresent(g_FrameCalls.updatePauseEvent);
}

void Run_FramePhaseStep() {
    Run_StepFrame();
}

void Run_DrawFrameHook() {
    Run_DrawFrame();
}

void Run_FrameEpilogue() {
    if (RoomChangePending()) return;
    DbgTimingScope timing(kTimingCollectorColour, kTimingCollector);
    CallIfPresent(g_FrameCalls.collect, kCollectChosenGenerations);
}

bool Run_ProcessRoomChangeHook() {
    return Run_ProcessRoomChange();
}

bool Run_RunFrameHook() {
    if (s_frameHook == nullptr) return false;
    s_frameHook(s_frameHookContext);
    return true;
}

void Run_Frame() {
    if (Run_RunFrameHook()) return;
    Run_FramePrologue();
    CallIfPresent(g_FrameCalls.applyQueuedLoad);
    Rollback_UpdateInputAndPause();
    Run_StepFrame();
    Run_DrawFrame();
    Run_FrameEpilogue();
}

void Run_SetFrameHook(FrameHook hook, void* context) {
    s_frameHook = hook;
    s_frameHookContext = hook != nullptr ? context : nullptr;
}

void* Run_GetFrameHookContext() {
    return s_frameHookContext;
}

void Run_SetRollbackFrame(int64_t frame) {
    s_rollbackFrame = frame;
}
int64_t Run_GetRollbackFrame() {
    return s_rollbackFrame;
}
void Run_SetSyncedFrame(int64_t frame) {
    s_syncedFrame = frame;
}
int64_t Run_GetSyncedFrame() {
    return s_syncedFrame;
}
void Run_SetRollbackActive(bool active) {
    s_rollbackActive = active;
}
bool Run_IsRollbackActive() {
    return s_rollbackActive;
}
