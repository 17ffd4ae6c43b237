// The profiler's run state: when the marks the virtual machine opens (Files/Code/ProfilerMarks.h) are
// recorded, and the frame totals kept beside them.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/ProfilerMarks.h"

// The profiler's run state: set up once when the main loop is entered. With a dump file the profiler
// is enabled from the start; without one it stays disabled until the debugger link enables it.
struct ProfilerRunState {
    bool initialised;
    bool enabled;
    bool paused;
    const char* dumpPath; // owned copy, null when none
    int32_t dumpFrames;   // the frame count given with the dump file
};
const ProfilerRunState& Profiler_GetRunState();
// Sets the profiler up (dump file or null, frame count): initialised, not paused, enabled when a dump
// file is given; the marks and totals start empty and the profiler is not yet active.
void Profiler_Start(const char* dumpPath, int32_t dumpFrames);
// At the start of every frame-pacing pass: once set up, the profiler records (g_ProfilerEnabled)
// while it is enabled and not paused; a recording pass notes when it started (the time since the
// last recording pass start joins the wall-time total).
void Profiler_ApplyState();
// Around the frame in frame pacing, while the profiler records: the step mark (category 6, id 21),
// whose time also joins the step-time total.
void Profiler_BeginFrame();
void Profiler_EndFrame();
// After every pass: while the profiler records, one more frame, and the time since the pass started
// joins the frame-time total.
void Profiler_RecordFrame();
struct ProfilerFrameTotals {
    int32_t frames;
    int64_t frameMicros;
    int64_t stepMicros;
    int64_t wallMicros;
};
ProfilerFrameTotals Profiler_GetFrameTotals();
// Releases the dump file name; the profiler is no longer set up.
void Profiler_Free();
