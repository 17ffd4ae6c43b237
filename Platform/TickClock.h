// A clock for code that stamps times very often (the profiler's marks), on the runner clock's
// timeline and in its microseconds, but read in a few cycles.
//
// Ticks are the processor's time-stamp counter where it counts at one rate whatever the core's power
// state (the invariant-counter flag of CPUID) and the runner clock is the system's; the counter's rate
// is measured once against the monotonic clock (`TickClock_Calibrate`, a few milliseconds, once per
// process). Elsewhere (no such counter, not measured yet, or a clock primitive replaced by a test
// through Timing_SetClockPrimitive) a tick is one microsecond of Timing_NowMicros itself, so code
// under a fake clock sees exactly its times.
//
// A caller keeps ticks, adds and subtracts them, and turns a tick reading into microseconds with
// `TickClock_Micros`; two readings' microseconds differ as two runner-clock readings would (each is
// truncated to whole microseconds), so many short intervals add up to their true total. Ticks kept
// across a change of the scale (the calibration, a replaced clock primitive, a new clock base) mean
// nothing after it: a keeper notes `epoch` and drops what it kept when that has moved.
//
// Main thread for the calibration; reading is safe on any thread once it is done.
#pragma once

#include <cstdint>

#include "Platform/Timing.h"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

struct TickScale {
    uint32_t epoch;           // moves whenever the fields below may have changed
    bool measured;            // the calibration has run (whatever it found)
    bool counter;             // ticks are counter readings (else runner-clock microseconds)
    int64_t base;             // the counter reading taken at calibration
    int64_t baseMicros;       // the runner clock at that reading
    uint64_t microsPerTick32; // microseconds per tick, times 2^32
};
extern TickScale g_TickScale;

// Measures the counter's rate against the monotonic clock, once per process (later calls return at
// once). A counter that is not invariant, or whose measured rate is implausible, is never used.
void TickClock_Measure();
inline void TickClock_Calibrate() {
    if (__builtin_expect(!g_TickScale.measured, false)) TickClock_Measure();
}

inline int64_t TickClock_Now() {
#if defined(__x86_64__)
    if (__builtin_expect(g_TickScale.counter, true)) return int64_t(__rdtsc());
#endif
    return Timing_NowMicros();
}

// The runner-clock microseconds of a tick reading (or of a reading less some ticks).
inline int64_t TickClock_Micros(int64_t ticks) {
    if (!g_TickScale.counter) return ticks;
    const __int128 scaled = __int128(ticks - g_TickScale.base) * __int128(g_TickScale.microsPerTick32);
    return g_TickScale.baseMicros + int64_t(scaled >> 32);
}

// The microseconds of a length in ticks, truncated.
inline int64_t TickClock_Length(int64_t ticks) {
    if (!g_TickScale.counter) return ticks;
    return int64_t((__int128(ticks) * __int128(g_TickScale.microsPerTick32)) >> 32);
}
