#include "Platform/Timing.h"
#include "Platform/TickClock.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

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

// The counter's calibration: whether it is usable, and the monotonic clock (absolute microseconds)
// at its base reading. The scale in use follows the clock primitive and the clock base.
bool s_counterUsable = false;
int64_t s_counterBaseMonotonic = 0;

void UpdateTickScale() {
    ++g_TickScale.epoch;
    g_TickScale.counter = s_counterUsable && s_clock.load(std::memory_order_relaxed) == &SystemClock;
    g_TickScale.baseMicros = s_counterBaseMonotonic - s_clockBase;
}

inline int64_t RawClock() {
    return s_clock.load(std::memory_order_relaxed)();
}
inline void RawSleep(int64_t micros) {
    s_sleep.load(std::memory_order_relaxed)(micros);
}

} // namespace

GameSpeed g_GameSpeed;
TickScale g_TickScale = {0, false, false, 0, 0, uint64_t(1) << 32};

void Timing_SetClockPrimitive(TimingClockFn clock) {
    s_clock.store(clock != nullptr ? clock : &SystemClock, std::memory_order_relaxed);
    UpdateTickScale();
}

#if defined(__x86_64__)
namespace {

bool CounterIsInvariant() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(0x80000000u, &eax, &ebx, &ecx, &edx) == 0 || eax < 0x80000007u) return false;
    if (__get_cpuid(0x80000007u, &eax, &ebx, &ecx, &edx) == 0) return false;
    return (edx & (1u << 8)) != 0;
}

// One counter reading and the monotonic clock (nanoseconds) read at the same moment: of a few
// tries, the one whose clock read the counter brackets most tightly, its counter at the middle.
void ReadTogether(int64_t* counter, int64_t* nanos) {
    uint64_t best = UINT64_MAX;
    for (int i = 0; i < 8; ++i) {
        timespec ts;
        const uint64_t before = __rdtsc();
        clock_gettime(CLOCK_MONOTONIC, &ts);
        const uint64_t after = __rdtsc();
        if (after < before || after - before >= best) continue;
        best = after - before;
        *counter = int64_t(before + (after - before) / 2);
        *nanos = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
}

} // namespace
#endif

void TickClock_Measure() {
    if (g_TickScale.measured) return;
    g_TickScale.measured = true;
#if defined(__x86_64__)
    if (!CounterIsInvariant()) return;
    // Two readings 2 ms apart: the rate is then known to a few parts in a hundred thousand.
    constexpr int64_t kSpanNanos = 2000000;
    int64_t counter0 = 0, nanos0 = 0, counter1 = 0, nanos1 = 0;
    ReadTogether(&counter0, &nanos0);
    do {
        ReadTogether(&counter1, &nanos1);
    } while (nanos1 - nanos0 < kSpanNanos && nanos1 >= nanos0);
    const int64_t ticks = counter1 - counter0;
    const int64_t nanos = nanos1 - nanos0;
    // Between 100 MHz and 20 GHz, or the counter is not believed.
    if (nanos < kSpanNanos || ticks < nanos / 10 || ticks > nanos * 20) return;
    g_TickScale.base = counter0;
    g_TickScale.microsPerTick32 = uint64_t((static_cast<unsigned __int128>(nanos) << 32) /
                                           (static_cast<unsigned __int128>(ticks) * 1000));
    s_counterBaseMonotonic = nanos0 / 1000;
    s_counterUsable = true;
    UpdateTickScale();
#endif
}

void Timing_SetSleepPrimitive(TimingSleepFn sleep) {
    s_sleep.store(sleep != nullptr ? sleep : &SystemSleep, std::memory_order_relaxed);
}

void Timing_InitBase() {
    int64_t now = RawClock();
    s_clockBase = now;
    s_startTime = now;
    UpdateTickScale();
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
