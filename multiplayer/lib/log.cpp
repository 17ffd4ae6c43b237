#include "multiplayer/lib/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "multiplayer/lib/platform.h"

namespace rollback {

namespace {

struct LogState {
    std::mutex startLock; // guards the lazy decision of the flags against concurrent first lines
    std::atomic<bool> decided{false};
    bool enabled = false;
    bool toFile = false;
    uint32_t startMs = 0;
    FILE* file = nullptr;
};

LogState& State() {
    static LogState state;
    return state;
}

// Decides the flags once; true when the log is on. *first is set for the line that started it, whose
// time is the start itself (0.000), however long opening the file takes.
bool StartLog(LogState& s, bool* first) {
    *first = false;
    if (s.decided.load(std::memory_order_acquire)) return s.enabled;
    std::lock_guard<std::mutex> guard(s.startLock);
    if (!s.decided.load(std::memory_order_relaxed)) {
        s.enabled = EnvBool("ggpo_log");
        if (s.enabled) {
            s.toFile = EnvBool("ggpo_log_file");
            s.startMs = NowMs();
            *first = true;
        }
        s.decided.store(true, std::memory_order_release);
    }
    return s.enabled;
}

} // namespace

void LogV(const char* format, va_list args) {
    LogState& s = State();
    bool first = false;
    if (!StartLog(s, &first)) return;
    if (s.toFile && s.file == nullptr) {
        char name[128];
        snprintf(name, sizeof name, "log-%d.log", int(ProcessId()));
        s.file = fopen(name, "w"); // a failure is retried at the next line
    }
    const uint32_t elapsed = first ? 0 : NowMs() - s.startMs;
    FILE* out = s.file != nullptr ? s.file : stdout;
    fprintf(out, "%d.%03d : ", int(elapsed / 1000), int(elapsed % 1000));
    vfprintf(out, format, args);
    if (s.file != nullptr) fflush(s.file);
}

void Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogV(format, args);
    va_end(args);
}

void LogReset() {
    LogState& s = State();
    std::lock_guard<std::mutex> guard(s.startLock);
    if (s.file != nullptr) fclose(s.file);
    s.file = nullptr;
    s.enabled = false;
    s.toFile = false;
    s.startMs = 0;
    s.decided.store(false, std::memory_order_release);
}

const char* ModulePath(const char* file, char* buffer, unsigned capacity) {
    if (capacity == 0) return buffer;
    const char* start = file;
    for (const char* p = strstr(file, "multiplayer/"); p != nullptr; p = strstr(p + 1, "multiplayer/")) {
        start = p;
    }
    const char* slash = strrchr(start, '/');
    const char* dot = strrchr(slash != nullptr ? slash : start, '.');
    size_t length = dot != nullptr ? size_t(dot - start) : strlen(start);
    if (length >= capacity) length = capacity - 1;
    memcpy(buffer, start, length);
    buffer[length] = '\0';
    return buffer;
}

void AssertionFailed(const char* expression, const char* file, int line) {
    char module[256];
    char message[1024];
    snprintf(message, sizeof message, "Assertion: %s @ %s:%d (pid:%d)", expression,
             ModulePath(file, module, sizeof module), line, int(ProcessId()));
    Log("%s\n\n\n\n", message);
    ReportAssertion(message);
    // _exit runs no destructors of objects whose invariants may just have broken; what was written
    // is flushed first (the log file, a log on standard output, standard error).
    LogState& s = State();
    if (s.file != nullptr) fflush(s.file);
    fflush(stdout);
    fflush(stderr);
    _exit(kAssertionExitStatus);
}

} // namespace rollback
