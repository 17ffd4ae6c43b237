#include "Files/Debug/Profiler.h"

#include "Files/Code/Code_String.h"
#include "Platform/Timing.h"

namespace {
ProfilerRunState s_runState = {false, false, false, nullptr, 0};
ProfilerFrameTotals s_frameTotals = {0, 0, 0, 0};
bool s_passStarted = false; // a recording pass has started since the profiler was set up
int64_t s_passStart = 0;
int64_t s_frameStart = 0;
constexpr int32_t kFrameCategory = 6;
constexpr int32_t kStepId = 21;
} // namespace

const ProfilerRunState& Profiler_GetRunState() {
    return s_runState;
}

void Profiler_Start(const char* dumpPath, int32_t dumpFrames) {
    Profiler_Free();
    Profiler_Reset();
    s_runState.initialised = true;
    s_runState.paused = false;
    s_runState.enabled = dumpPath != nullptr;
    s_runState.dumpPath = dumpPath != nullptr ? QxStrDup(dumpPath) : nullptr;
    s_runState.dumpFrames = dumpFrames;
    s_frameTotals = ProfilerFrameTotals{0, 0, 0, 0};
    s_passStarted = false;
    g_ProfilerEnabled = false;
}

void Profiler_ApplyState() {
    // Until it is set up the flag stays as it is (the tests of the marks set it directly).
    if (!s_runState.initialised) return;
    g_ProfilerEnabled = s_runState.enabled && !s_runState.paused;
    if (!g_ProfilerEnabled) {
        s_passStarted = false;
        return;
    }
    Profiler_DropOpenMarks();
    const int64_t now = Timing_NowMicros();
    if (s_passStarted) s_frameTotals.wallMicros += now - s_passStart;
    s_passStart = now;
    s_passStarted = true;
}

void Profiler_BeginFrame() {
    s_frameStart = Timing_NowMicros();
    Profiler_Begin(kFrameCategory, kStepId);
}

void Profiler_EndFrame() {
    Profiler_End();
    s_frameTotals.stepMicros += Timing_NowMicros() - s_frameStart;
}

void Profiler_RecordFrame() {
    if (!g_ProfilerEnabled) return;
    ++s_frameTotals.frames;
    s_frameTotals.frameMicros += Timing_NowMicros() - s_passStart;
}

ProfilerFrameTotals Profiler_GetFrameTotals() {
    return s_frameTotals;
}

void Profiler_Free() {
    QxFree(const_cast<char*>(s_runState.dumpPath));
    s_runState = ProfilerRunState{false, false, false, nullptr, 0};
    g_ProfilerEnabled = false;
}
