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
