/*
 * Puts the library's system calls behind small functions: clock, process id, environment,
 * directories, trap and reports. Time comes from a replaceable reader and counts from a base that
 * the first NowMs call sets.
 */
#include "multiplayer/lib/platform.h"

#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace rollback {

namespace {

void ReadMonotonic(timespec* out) {
    clock_gettime(CLOCK_MONOTONIC, out);
}

ClockReadFn g_clockRead = ReadMonotonic;
bool g_haveBase = false;
timespec g_base{};

} // namespace

// With a base of 10.9 s, a reading of 12.1 s gives 2000 - 800 = 1200.
uint32_t NowMs() {
    timespec now{};
    g_clockRead(&now);
    if (!g_haveBase) {
        g_base = now;
        g_haveBase = true;
        return 0;
    }
    // Computed in 64 bits and then wrapped: the count is a u32 that rolls over after 49 days.
    const int64_t ms = (int64_t(now.tv_sec) - int64_t(g_base.tv_sec)) * 1000 +
                       (int64_t(now.tv_nsec) - int64_t(g_base.tv_nsec)) / 1000000;
    return uint32_t(ms);
}

void SetClockReader(ClockReadFn read) {
    g_clockRead = read != nullptr ? read : ReadMonotonic;
    // The next NowMs call rebases on the new reader and returns 0, so earlier timestamps no longer
    // compare.
    g_haveBase = false;
}

int32_t ProcessId() {
    return int32_t(getpid());
}

int32_t EnvInt(const char* name) {
    const char* value = getenv(name);
    // Unset, "0" and "abc" all give 0.
    return value != nullptr ? atoi(value) : 0;
}

bool EnvBool(const char* name) {
    const char* value = getenv(name);
    // Case is ignored, but "1" counts as false.
    return value != nullptr && strcasecmp(value, "true") == 0;
}

void SeedRandom() {
    // If this is the first clock read, the seed is the process id alone.
    srand(unsigned(NowMs() + uint32_t(ProcessId())));
}

int MakeDirectory(const char* path) {
    return mkdir(path, 0755);
}

void DebugTrap() {
    raise(SIGTRAP);
}

void ReportToStandardError(const char* text) {
    fprintf(stderr, "%s\n", text);
    fflush(stderr);
}

void ReportToStandardOutput(const char* text) {
    fprintf(stdout, "%s\n", text);
    fflush(stdout);
}

void ReportAssertion(const char* text) {
    ReportToStandardError(text);
}

} // namespace rollback
