/*
 * Swaps the process-wide timing primitives; both functions call Timing_InitBase last, so the new
 * base comes from the clock just set.
 */
#include "support/TestClock.h"

#include "Files/Value/GC.h"

void TestClock_Install(TimingClockFn clock, TimingSleepFn sleep) {
    GC_StopThread();
    Timing_SetClockPrimitive(clock);
    Timing_SetSleepPrimitive(sleep);
    Timing_InitBase();
}

void TestClock_Remove() {
    Timing_SetClockPrimitive(nullptr);
    Timing_SetSleepPrimitive(nullptr);
    Timing_InitBase();
}
