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
// while it is enabled and not paused.
void Profiler_ApplyState();
// Releases the dump file name; the profiler is no longer set up.
void Profiler_Free();
