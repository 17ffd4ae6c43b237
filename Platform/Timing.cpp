#include "Platform/Timing.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>

namespace {

constexpr int64_t kMaxSleepMicros = 3000000;
constexpr int64_t kPreciseStepMicros = 1000;
// One frame at the slowest speed the timing keeps exactly: about 31 years.
constexpr int64_t kMaxFrameMicros = INT64_C(1000000000000000);

int64_t SystemClock() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void SystemSleep(int64_t micros) {
    timespec req{static_cast<time_t>(micros / 1000000), static_cast<long>(micros % 1000000) * 1000};
    timespec rem;
    while (nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

std::atomic<TimingClockFn> s_clock{&SystemClock};
std::atomic<TimingSleepFn> s_sleep{&SystemSleep};

// Written once per runner initialisation, before other threads start.
int64_t s_clockBase = 0;
int64_t s_startTime = 0;

inline int64_t RawClock() {
    return s_clock.load(std::memory_order_relaxed)();
}
inline void RawSleep(int64_t micros) {
    s_sleep.load(std::memory_order_relaxed)(micros);
}

} // namespace

GameSpeed g_GameSpeed;

void Timing_SetClockPrimitive(TimingClockFn clock) {
    s_clock.store(clock != nullptr ? clock : &SystemClock, std::memory_order_relaxed);
}

void Timing_SetSleepPrimitive(TimingSleepFn sleep) {
    s_sleep.store(sleep != nullptr ? sleep : &SystemSleep, std::memory_order_relaxed);
}

void Timing_InitBase() {
    int64_t now = RawClock();
    s_clockBase = now;
    s_startTime = now;
}

int64_t Timing_NowMicros() {
    return RawClock() - s_clockBase;
}

int64_t Timing_GetStartTime() {
    return s_startTime;
}

void Timing_Sleep(int64_t micros, bool precise) {
    if (micros <= 0) return;
    if (micros > kMaxSleepMicros) micros = kMaxSleepMicros;
    if (!precise) {
        RawSleep(micros);
        return;
    }
    // The scheduler may oversleep each step; only the time that really passed is subtracted, and
    // the last millisecond is spun so the wake-up does not depend on its granularity.
    int64_t remaining = micros;
    int64_t previous = RawClock();
    while (remaining > kPreciseStepMicros) {
        RawSleep(kPreciseStepMicros);
        int64_t now = RawClock();
        remaining -= now - previous;
        previous = now;
    }
    while (remaining > 0) {
        int64_t now = RawClock();
        remaining -= now - previous;
        previous = now;
    }
}

void Timing_SleepForward(int64_t micros, bool precise) {
    Timing_Sleep(micros, precise);
}

void GameSpeed_Reset(GameSpeed* speed) {
    speed->frameDeadline.exchange(speed->fps.load() > 0.0 ? Timing_NowMicros() : 0);
    speed->lastFrameStep.exchange(0);
}

void GameSpeed_AdvanceFrame(GameSpeed* speed) {
    double fps = speed->fps.load();
    int64_t old = speed->frameDeadline.load();
    int64_t next;
    if (fps > 0.0) {
        // A speed set from script can be tiny; keep the frame length and the deadline inside int64.
        double frameLength = 1.0 / fps * 1000000.0;
        int64_t length = frameLength < kMaxFrameMicros ? static_cast<int64_t>(frameLength) : kMaxFrameMicros;
        next = old <= INT64_MAX - length ? old + length : INT64_MAX;
    } else {
        next = Timing_NowMicros();
    }
    int64_t step = next - old;
    speed->lastFrameStep.exchange(step);
    if (speed->paused.load() == 0) speed->totalElapsed.fetch_add(step);
    speed->frameDeadline.exchange(next);
}

void GameSpeed_SetFPS(GameSpeed* speed, double fps) {
    if (!(std::isfinite(fps) && fps > 0.0)) fps = 0.0;
    speed->fps.exchange(fps);
    speed->totalElapsed.exchange(0);
    speed->frameDeadline.exchange(fps > 0.0 ? Timing_NowMicros() : 0);
    speed->lastFrameStep.exchange(0);
    speed->paused.exchange(0);
}

double GameSpeed_GetFPS(const GameSpeed* speed) {
    double fps = speed->fps.load();
    if (fps > 0.0) return fps;
    int64_t step = speed->lastFrameStep.load();
    if (step > 0) return 1000000.0 / static_cast<double>(step);
    return 30.0;
}
