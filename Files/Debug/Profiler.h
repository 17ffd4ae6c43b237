// The profiler's run state: when the marks (Files/Code/ProfilerMarks.h) record, the frame totals kept
// beside their call tree, the text report (-profiledump) and the tree handed to the debugger link.
//
// One profiler for the whole runner. Main thread only.
#pragma once

#include <cstdint>

#include "Files/Code/ProfilerMarks.h"

class IBuffer;

struct ProfilerRunState {
    bool initialised;
    bool enabled;
    bool paused;          // requested; a paused profiler does not record
    bool frameInProgress; // from the pass's ApplyState to its RecordFrame
    const char* dumpPath; // owned: where the report goes, null when none was given
    bool dumpPathUsable;  // false when the save-area form of the name did not fit
    int32_t dumpInterval; // seconds between periodic reports; 0: only the one at shutdown
};
const ProfilerRunState& Profiler_GetRunState();

struct ProfilerFrameTotals {
    int32_t frames;
    int64_t frameMicros; // pass start to RecordFrame, without the profiler's overhead
    int64_t stepMicros;  // BeginFrame to EndFrame
    int64_t wallMicros;  // from one recording pass start to the next
};
ProfilerFrameTotals Profiler_GetFrameTotals();

// Sets the profiler up (once per main loop): initialised, not paused, totals and tree empty, not yet
// recording. With a dump path it is enabled; a name without a directory part is placed in the save
// area, a path with one is kept as given. Without a path it stays disabled until Profiler_SetEnabled.
// interval: seconds between the periodic reports (0 or less: only at shutdown).
void Profiler_Start(const char* dumpPath, int32_t intervalSeconds);
// At the start of every frame-pacing pass: the marks record (g_ProfilerEnabled) while the profiler is
// enabled and not paused. A recording pass starts a frame: the overhead measured so far is kept as
// the last frame's, the open markers are dropped and the pass start is taken (the time since the last
// one joins the wall-time total).
void Profiler_ApplyState();
// The profiler's overhead during the last recorded frame, which frame pacing takes off the elapsed
// frame time while the marks record.
int64_t Profiler_LastFrameOverhead();
// Around the frame in frame pacing, while the marks record: the marker DoAStep, whose time also joins
// the step-time total.
void Profiler_BeginFrame();
void Profiler_EndFrame();
// After every pass: ends the frame; while recording, counts it and adds its time, and with a dump
// interval rewrites the report once more than the interval has passed since the last one (the first
// recorded frame only starts the count).
void Profiler_RecordFrame();
// Writes the report to the dump path (replacing the file), announcing it on the main console; a file
// that cannot be opened prints "...FAILED to open file" and profiling goes on.
void Profiler_Dump();
// At shutdown: the report, when set up with a dump path.
void Profiler_FinishDump();
// For the debugger link: the call tree and frame totals, then a new period starts. Only an s32 0
// (the period goes on) while a frame is in progress or before any frame was recorded. Nothing for a
// null buffer.
void Profiler_WriteToBuffer(IBuffer* buffer);
// Pausing stops the recording at once; the next pass applies either request.
void Profiler_RequestState(bool paused);
// Disabling stops the recording at once; the next pass applies either.
void Profiler_SetEnabled(bool enabled);
// Clears the frame totals and reduces the tree to its root.
void Profiler_Reset();
// One call of micros microseconds for the child (category, id) of the current node.
void Profiler_AddSample(int32_t category, int32_t id, int64_t micros);
// Releases the tree, the code names and the path; the profiler is no longer set up.
void Profiler_Free();

// The platform name for an operating-system type (6 is this runner's "Linux"), "?" outside the table.
const char* Profiler_PlatformName(int32_t osType);
