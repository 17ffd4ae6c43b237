#include "Files/Run/Run_FramePacing.h"

#include <pthread.h>

#include <cmath>

#include "Files/Code/Code_Main.h"
#include "Files/Code/Exception.h"
#include "Files/Value/RunnerState.h"
#include "Files/Debug/DebugOverlay.h"
#include "Files/Debug/DebugServer.h"
#include "Files/Debug/Profiler.h"
#include "Files/Graphics_API/CommonOpenGL/GR_D3D.h"
#include "Files/Value/ObjectPool_Trim.h"
#include "Files/Run/Run_Frame.h"
#include "Files/Run/Run_GameState.h"
#include "Files/Run/Run_Room.h"
#include "Files/Run/TimeSource.h"
#include "Files/Runner/Runner.h"
#include "Files/Sound/Audio_Interface.h"
#include "Platform/JobManager.h"
#include "Files/IO/VirtualKey.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"

namespace {

// Constant-initialised so that threads may take it before the first pass.
Mutex s_bufferMutex{nullptr, PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP};

// The overlay's timing record of the wait.
constexpr uint32_t kTimingWaitColour = 0xff804040;
constexpr const char* kTimingWait = "TimingWait";
// Above this rate a frame lasts less than a microsecond: every wait is 0 anyway, and the rate stays
// far inside float range.
constexpr double kMaxTargetRate = 10000000.0;

constexpr FramePacingCalls kPacingRuntimeCalls = {
    &TimeSource_AddWallClock, //
    &Audio_Tick,              // audio tick
    &GR_DisplayResetTick,     //
    &GR_DisplayReset,         //
    &GR_D3D_StartFrame,       //
    &Profiler_BeginFrame,     //
    &Run_Frame,               //
    &Profiler_EndFrame,       //
    &VirtualKey_DrawAll,      // virtual keys
    &GR_D3D_EndFrame,         //
    &Run_ProcessRoomChange,   //
    &Profiler_RecordFrame,    //
    &Debugger_Update,         // debugger link
};

template <class... Args> void PacingCallIfPresent(void (*fn)(Args...), Args... args) {
    if (fn != nullptr) fn(args...);
}

// Spends the budget: main-thread jobs first, then pooled objects, and sleeps what is left.
void Wait(int64_t budget) {
    DbgTimingScope timing(kTimingWaitColour, kTimingWait);
    ProfilerMarkScope mark(PROFILER_FRAME_PHASES, PROFILER_PHASE_ROOM_SPEED_SYNC);
    if (g_pJobManager != nullptr) budget = g_pJobManager->RunMainThreadJobs(budget);
    if (budget > 0) budget = ObjectPool_Trim(budget);
    Timing_SleepForward(budget, true);
}

void CountFrame(FramePacingState& s) {
    const int64_t now = Timing_NowMicros();
    s.frameStartTime = now;
    if (s.secondStart > now) s.secondStart = now;
    if (now / 1000000 > s.secondStart / 1000000) {
        g_GameState.fps = s.framesThisSecond;
        s.framesThisSecond = 0;
        s.secondStart = now;
    }
    ++s.framesThisSecond;
    ++s.passCount;
}

// The part of the pass that holds the buffer mutex.
void LockedFrame(FramePacingState& s) {
    const FramePacingCalls& calls = g_FramePacingCalls;
    MutexLock lock(g_pBufferMutex);
    PacingCallIfPresent(calls.audioTick);
    if (!s.framesSuspended) {
        if (s.displayResetCountdown > 1) {
            --s.displayResetCountdown;
            PacingCallIfPresent(calls.displayResetTick);
        } else if (s.displayResetCountdown == 1) {
            s.displayResetCountdown = 0;
            if (calls.displayReset != nullptr) calls.displayReset();
        }
        if (calls.startFrame != nullptr) calls.startFrame();
        const bool profiling = g_ProfilerEnabled;
        if (profiling) PacingCallIfPresent(calls.profilerBeginFrame);
        PacingCallIfPresent(calls.runFrame);
        if (profiling) PacingCallIfPresent(calls.profilerEndFrame);
        PacingCallIfPresent(calls.drawVirtualKeys);
        // A change to another room is not shown; ending or restarting the game is.
        if (calls.endFrame != nullptr) calls.endFrame(s.drawEventsEnabled && PendingRoom < 0);
        if (calls.processRoomChange != nullptr && calls.processRoomChange()) return;
    }
    PacingCallIfPresent(calls.profilerRecordFrame);
    PacingCallIfPresent(calls.debuggerUpdate);
}

void Pass() {
    FramePacingState& s = g_FramePacing;
    QxNurseryReset();
    Profiler_ApplyState();
    MemoryManager_CountFrame();

    const int64_t now = Timing_NowMicros();
    const int64_t passed = now - s.lastTickTime;
    s.lastTickTime = now;
    // A clock that went back starts the frame now rather than waiting for the old start again.
    if (now < s.frameStartTime) s.frameStartTime = now;
    PacingCallIfPresent(g_FramePacingCalls.addTime, passed);

    GameSpeed_AdvanceFrame();
    const double speed = g_GameSpeed.fps.load();
    // The profiler's own cost in the last frame is not the game's: the wait makes up for it.
    int64_t elapsed = s.lastTickTime - s.frameStartTime;
    if (g_ProfilerEnabled) elapsed -= Profiler_LastFrameOverhead();
    const int64_t budget = speed > 0.0 ? FramePacing_WaitBudget(GameSpeed_GetFPS(), elapsed) : 0;
    if (s.frameLimiter && s.timingMethod != TIMING_METHOD_NO_WAIT) Wait(budget);

    CountFrame(s);
    LockedFrame(s);
}

} // namespace

Mutex* g_pBufferMutex = &s_bufferMutex;
FramePacingState g_FramePacing = {0, 0, 0, 0, 0, true, TIMING_METHOD_DEFAULT, false, 0, true};
FramePacingCalls g_FramePacingCalls = kPacingRuntimeCalls;

void FramePacing_ResetCalls() {
    g_FramePacingCalls = kPacingRuntimeCalls;
}

void FramePacing_Start() {
    const int64_t now = Timing_NowMicros();
    g_FramePacing = FramePacingState{now, now, now, 0, 0, true, TIMING_METHOD_DEFAULT, false, 0, true};
    g_GameState.fps = 0;
}

void FramePacing_SetTimingMethod(int32_t method) {
    if (method >= TIMING_METHOD_SLEEP && method <= TIMING_METHOD_NO_WAIT) g_FramePacing.timingMethod = method;
}

int64_t FramePacing_WaitBudget(double fps, int64_t elapsedMicros) {
    if (!(fps > 0.0)) return 0;
    const double rate = std::trunc(fps < kMaxTargetRate ? fps : kMaxTargetRate);
    // Below one frame per second the truncated rate is 0 and the frame has no finite length: the
    // wait is the maximum. Clamping happens in floating point, before any conversion to an integer.
    float wait = rate >= 1.0 ? 1000000.0f / static_cast<float>(rate) - static_cast<float>(elapsedMicros)
                             : static_cast<float>(FRAME_WAIT_MAX_MICROS);
    if (!(wait > 0.0f)) return 0;
    if (wait > static_cast<float>(FRAME_WAIT_MAX_MICROS)) return FRAME_WAIT_MAX_MICROS;
    return static_cast<int64_t>(wait);
}

void Run_FramePacing() {
    VM_TopLevelGuard([] { Pass(); });
}
