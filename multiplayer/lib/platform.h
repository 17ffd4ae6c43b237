// The rollback session library's platform services: its millisecond clock, the process id,
// configuration from environment variables, a random seed, directory creation, a debugger stop and
// the standard-error line of a failed check. The rest of the library reaches the operating system
// only through these (and through its UDP socket), so that it builds and runs without the runner.
#pragma once

#include <cstdint>
#include <ctime>

namespace rollback {

// Milliseconds of the library's own clock: 0 at the first call, counting from there on the monotonic
// clock, wrapping as an unsigned 32-bit count. Since the first reading is 0, a stored time of 0 means
// "never" throughout the library. Used from the polling thread only (the base is set without a lock).
uint32_t NowMs();

// The reading behind NowMs: fills a time of the monotonic clock. Tests install their own so that
// timers run without sleeping.
using ClockReadFn = void (*)(timespec* out);
// Installs a reader (null puts back the monotonic clock) and forgets the base, so that the next NowMs
// is 0 again.
void SetClockReader(ClockReadFn read);

// The process id.
int32_t ProcessId();

// The variable's value read by atoi: 0 when it is unset or not a number.
int32_t EnvInt(const char* name);

// True when the variable is set and equals "true" in any case ("1" is false).
bool EnvBool(const char* name);

// Seeds the C library's random generator with NowMs() + the process id. Nothing in the library calls
// it: its random numbers come from rand, and a run that must repeat seeds with srand itself.
void SeedRandom();

// mkdir with mode 0755; its result (0, or -1 with errno set).
int MakeDirectory(const char* path);

// Raises SIGTRAP: a stop for an attached debugger (without one the process ends).
void DebugTrap();

// Writes the text and a line end to standard error and flushes it.
void ReportAssertion(const char* text);

// The same for the sync test's mismatch reports, which belong on standard error as well.
void ReportToStandardError(const char* text);

// Writes the text and a line end to standard output and flushes it: the messages a caller must see
// whether the log is on or not (a refused relay user token).
void ReportToStandardOutput(const char* text);

} // namespace rollback
