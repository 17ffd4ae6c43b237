// Frame pacing: one pass of the main loop. It waits so that frames start at the game speed, spends
// that wait on main-thread jobs and on giving pooled objects back before sleeping, keeps the
// per-second frame counter, and then runs one frame while holding the buffer mutex. While the
// profiler records, the time it spent on itself in the last frame is taken off that frame's elapsed
// time, so profiling does not slow the game down.
//
// Main thread only, except g_pBufferMutex, which any thread may take to keep out of a running frame.
#pragma once

#include <cstdint>

struct Mutex;

// Held for the whole locked part of every pass ("g_pBufferMutex"): buffer users and asynchronous
// completions on other threads take it and so can run only while the main thread waits.
extern Mutex* g_pBufferMutex;

// Timing methods of display_set_timing_method; 2 turns the wait off.
constexpr int32_t TIMING_METHOD_SLEEP = 0;
constexpr int32_t TIMING_METHOD_DEFAULT = 1;
constexpr int32_t TIMING_METHOD_NO_WAIT = 2;
// The wait never exceeds one second.
constexpr int64_t FRAME_WAIT_MAX_MICROS = 1000000;

struct FramePacingState {
    int64_t frameStartTime;        // when the current frame began; the wait is measured from it
    int64_t lastTickTime;          // when the last pass read the clock
    int64_t secondStart;           // start of the second the frame counter is counting
    int32_t framesThisSecond;      // frames started since secondStart
    int64_t passCount;             // passes since the main loop started
    bool frameLimiter;             // off: no wait (the debugger link turns it off)
    int32_t timingMethod;          // TIMING_METHOD_*
    bool framesSuspended;          // set: passes tick audio and the debugger but run no frame
    int32_t displayResetCountdown; // above 1: counting down; 1: reset the display this pass
    bool drawEventsEnabled;        // off: frames are not presented (draw_enable_drawevent)
};
extern FramePacingState g_FramePacing;

// Before the first pass: the frame and the counting second start now, the counters (and the `fps`
// the game reads) restart at 0. The switches get their start values: limiter on, timing method 1,
// frames not suspended, no display reset pending, draw events on.
void FramePacing_Start();

// display_set_timing_method: stores 0, 1 or 2; any other value leaves the method unchanged.
void FramePacing_SetTimingMethod(int32_t method);

// The wait before the next frame, in microseconds, for a game speed of fps frames per second when
// elapsedMicros have passed since the frame started: 1,000,000 / truncate(fps) - elapsed, reckoned in
// single precision, at least 0 and at most FRAME_WAIT_MAX_MICROS. A speed below one frame per second
// waits the whole maximum. No speed (fps 0) waits nothing.
int64_t FramePacing_WaitBudget(double fps, int64_t elapsedMicros);

// The neighbours a pass calls, in the order it calls them. Each entry starts as the runtime's own
// routine; an entry that is null names a part of the runner this build does not have yet, and the
// pass goes on without it.
struct FramePacingCalls {
    void (*addTime)(int64_t micros); // wall-clock time for the time sources
    void (*audioTick)();             // the audio interface's once-per-pass tick
    void (*displayResetTick)();      // a display reset is counting down
    bool (*displayReset)();          // the display reset itself
    bool (*startFrame)();            // opens the frame's drawing
    void (*profilerBeginFrame)();    // while the profiler runs
    void (*runFrame)();              // the frame: step and draw
    void (*profilerEndFrame)();      // while the profiler runs
    void (*drawVirtualKeys)();       // the on-screen virtual keys
    bool (*endFrame)(bool present);  // closes the frame, showing it when present is set
    bool (*processRoomChange)();     // applies a pending room change; true: the game ends
    void (*profilerRecordFrame)();   // every pass, also while frames are suspended
    void (*debuggerUpdate)();        // every pass, also while frames are suspended
};
extern FramePacingCalls g_FramePacingCalls;
// Puts every entry back to the runtime's routine.
void FramePacing_ResetCalls();

// One pass of the main loop; the caller ignores the result. A pass that may wait marks the wait for
// the debug overlay's timing graph ("TimingWait"), whether or not any time is left to wait. A script exception escaping the wait
// or the frame goes to VM_UnhandledException once the buffer mutex has been released.
void Run_FramePacing();
