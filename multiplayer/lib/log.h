// The rollback library's diagnostic log and its fatal invariant check.
//
// The log is silent unless the environment variable ggpo_log is "true" (any case), read once at the
// first line. With ggpo_log_file also "true" (read at the first line logged while on) lines go to
// "log-<pid>.log" in the working directory, opened ("w") at that line, flushed after every line;
// otherwise, and for as long as that file cannot be opened (retried at each line), to standard output.
// Every line is prefixed with "<seconds>.<milliseconds> : " since the first line logged while on.
//
// ROLLBACK_ASSERT(expr) is the library's check of its own invariants (outside input is checked by the
// callers before it can reach one): a failure logs and writes
// "Assertion: <expr> @ <module>:<line> (pid:<pid>)" to standard error and ends the process with exit
// status kAssertionExitStatus, so that scripts and CI see a broken invariant as a failure.
#pragma once

#include <cstdarg>

namespace rollback {

// Exit status of a failed check (EX_SOFTWARE: an internal error).
constexpr int kAssertionExitStatus = 70;

// printf-style; the library's messages carry their own line ends.
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogV(const char* format, va_list args);

// Closes the log file and forgets the decided flags and start time, so that the next line reads the
// environment again: the flags are otherwise fixed for the life of the process. For tests and tools
// that switch the log within one process.
void LogReset();

// The module path of a source file: from its last "multiplayer/" on, without the extension
// ("/src/multiplayer/lib/input_queue.cpp" -> "multiplayer/lib/input_queue"); the whole name without
// extension when it holds no "multiplayer/".
const char* ModulePath(const char* file, char* buffer, unsigned capacity);

// The failure of a check; never returns.
[[noreturn]] void AssertionFailed(const char* expression, const char* file, int line);

} // namespace rollback

#define ROLLBACK_ASSERT(expr)                                                                                \
    do {                                                                                                     \
        if (!(expr)) ::rollback::AssertionFailed(#expr, __FILE__, __LINE__);                                 \
    } while (0)
