// The runner's clock: microseconds of the monotonic clock counted from runner initialisation,
// sleeping (coarse, or precise to within a clock tick), and the game-speed object that frame pacing
// advances once per frame.
#pragma once

#include <atomic>
#include <cstdint>

// Reads the monotonic clock and makes that reading time 0. Called once per runner initialisation,
// before other threads start; each in-process restart starts a new base.
void Timing_InitBase();
// Microseconds since Timing_InitBase. Any thread.
int64_t Timing_NowMicros();
// The raw monotonic reading taken by Timing_InitBase, for code that needs an absolute value.
int64_t Timing_GetStartTime();

// Sleeps for micros (at most 3,000,000; zero or less returns at once). Coarse: one system sleep.
// Precise: sleeps in 1 ms steps while more than 1 ms remains, then spins on the clock for the rest,
// returning within a clock tick of the request. Any thread.
void Timing_Sleep(int64_t micros, bool precise);
// Forwards to Timing_Sleep unchanged (frame pacing and the collector thread call this one).
void Timing_SleepForward(int64_t micros, bool precise);

// The two primitives under the clock and sleeping, replaceable so that tests need not wait:
// a raw monotonic reading in microseconds, and a sleep of a number of microseconds.
typedef int64_t (*TimingClockFn)();
typedef void (*TimingSleepFn)(int64_t micros);
// Null puts the system primitive back.
void Timing_SetClockPrimitive(TimingClockFn clock);
void Timing_SetSleepPrimitive(TimingSleepFn sleep);

// The game speed: the frames-per-second setting and the deadline of the next frame. Every field is a
// 64-bit atomic, read and written whole, because other threads (the collector thread among them)
// read the speed; the setter and the advance run on the main thread.
struct GameSpeed {
    std::atomic<int64_t> totalElapsed{0};  // frame steps added since the speed was last set, not while paused
    std::atomic<int64_t> frameDeadline{0}; // when the current frame was due, on the runner clock
    std::atomic<int64_t> paused{0};        // nonzero: frame steps are not added to totalElapsed
    std::atomic<double> fps{0.0};          // 0: no speed set (never negative, NaN or infinite)
    std::atomic<int64_t> lastFrameStep{0}; // distance between the last two deadlines
};
static_assert(sizeof(std::atomic<double>) == 8 && std::atomic<double>::is_always_lock_free,
              "game speed readers on other threads need whole 64-bit values");

// The process's one game speed.
extern GameSpeed g_GameSpeed;

// Deadline = now when a speed is set, else 0; last frame step = 0.
void GameSpeed_Reset(GameSpeed* speed);
// Once per frame: with a speed set the deadline moves on by one whole frame length
// (truncate(1 / fps x 1,000,000) microseconds) whenever the frame really ran; without one it
// becomes now. The step is the distance moved and is added to the total unless paused.
void GameSpeed_AdvanceFrame(GameSpeed* speed);
// Stores fps and restarts the timing: total 0, not paused, last step 0, deadline now (speed set)
// or 0 (none). NaN, infinity and values of 0 or less all mean "no fixed speed" and store 0, so no
// reader ever converts a non-finite rate to an integer.
void GameSpeed_SetFPS(GameSpeed* speed, double fps);
// The speed when set; else 1,000,000 / last frame step when that is positive; else 30.
double GameSpeed_GetFPS(const GameSpeed* speed);

inline void GameSpeed_Reset() {
    GameSpeed_Reset(&g_GameSpeed);
}
inline void GameSpeed_AdvanceFrame() {
    GameSpeed_AdvanceFrame(&g_GameSpeed);
}
inline void GameSpeed_SetFPS(double fps) {
    GameSpeed_SetFPS(&g_GameSpeed, fps);
}
inline double GameSpeed_GetFPS() {
    return GameSpeed_GetFPS(&g_GameSpeed);
}
