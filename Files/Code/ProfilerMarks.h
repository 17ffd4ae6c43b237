// The profiler's marks: builtin and script calls and bytecode runs open a mark while the profiler is
// enabled; closing it adds its elapsed time and one call to that mark's totals. The virtual machine
// records the marks; the profiler's run state (Files/Debug/Profiler.h) decides when it records.
//
// Main thread only.
#pragma once

#include <cstdint>

// Mark categories.
constexpr int32_t PROFILER_BUILTIN = 0;
constexpr int32_t PROFILER_SCRIPT = 1;
// The phases of a frame (motion, event passes, input events, removals), each with its own id.
constexpr int32_t PROFILER_FRAME_PHASES = 6;

// Set while profiling; calls test it before opening a mark.
extern bool g_ProfilerEnabled;

// Pushes a mark {category, id, start time}.
void Profiler_Begin(int32_t category, int32_t id);
// Pops the top mark and adds its elapsed microseconds and one call to its totals. Nothing when no
// mark is open.
void Profiler_End();

// Opens a mark while the profiler records and closes it however the scope ends. Inline: the hot
// drawing paths open one per call, and while the profiler is off it costs one flag test.
class ProfilerMarkScope {
public:
    ProfilerMarkScope(int32_t category, int32_t id) : m_open(g_ProfilerEnabled) {
        if (m_open) Profiler_Begin(category, id);
    }
    ~ProfilerMarkScope() {
        if (m_open) Profiler_End();
    }
    ProfilerMarkScope(const ProfilerMarkScope&) = delete;
    ProfilerMarkScope& operator=(const ProfilerMarkScope&) = delete;

private:
    bool m_open;
};

struct ProfilerTotals {
    int64_t calls;
    int64_t micros;
};
// The totals of a mark, zero when it never closed.
ProfilerTotals Profiler_GetTotals(int32_t category, int32_t id);
// Open marks.
int32_t Profiler_Depth();
// Forgets the open marks; the totals stay.
void Profiler_DropOpenMarks();
// Forgets every mark and total.
void Profiler_Reset();
