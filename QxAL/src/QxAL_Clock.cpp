// The library's one steady clock, replaceable as a whole.
#include <atomic>
#include <chrono>

#include "QxAL/src/QxALInternal.h"

namespace {

int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Starts on the steady default, so QxAL_Now can call through it without a null check;
// QxAL_SetClockFunction keeps that true by turning null back into SteadyNanoseconds.
std::atomic<int64_t (*)()> g_clock{SteadyNanoseconds};

} // namespace

void QxAL_SetClockFunction(int64_t (*clock)()) {
    g_clock.store(clock != nullptr ? clock : SteadyNanoseconds);
}

int64_t QxAL_Now() {
    return g_clock.load()();
}
