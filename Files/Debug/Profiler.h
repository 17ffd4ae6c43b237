// The profiler's marks: builtin and script calls and bytecode runs open a mark while the profiler is
// enabled; closing it adds its elapsed time and one call to that mark's totals.
//
// Main thread only.
#pragma once

#include <cstdint>

// Mark categories.
constexpr int32_t PROFILER_BUILTIN = 0;
constexpr int32_t PROFILER_SCRIPT = 1;

// Set while profiling; calls test it before opening a mark.
extern bool g_ProfilerEnabled;

// Opens a mark while the profiler records and closes it however the scope ends.
class ProfilerMarkScope {
public:
    ProfilerMarkScope(int32_t category, int32_t id);
    ~ProfilerMarkScope();
    ProfilerMarkScope(const ProfilerMarkScope&) = delete;
    ProfilerMarkScope& operator=(const ProfilerMarkScope&) = delete;

private:
    bool m_open;
};

// Pushes a mark {category, id, start time}.
void Profiler_Begin(int32_t category, int32_t id);
// Pops the top mark and adds its elapsed microseconds and one call to its totals. Nothing when no
// mark is open.
void Profiler_End();

struct ProfilerTotals {
    int64_t calls;
    int64_t micros;
};
// The totals of a mark, zero when it never closed.
ProfilerTotals Profiler_GetTotals(int32_t category, int32_t id);
// Open marks.
int32_t Profiler_Depth();
// Forgets every mark and total.
void Profiler_Reset();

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
