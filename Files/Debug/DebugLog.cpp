#include "Files/Debug/DebugLog.h"

#include "Platform/Thread.h"

namespace {

// Made on first use, so that a line printed during static initialisation finds it; never destroyed,
// because a thread may still print while the process ends.
Mutex* LogMutex() {
    static Mutex* const mutex = [] {
        auto* m = new Mutex();
        Mutex_Init(m, "g_ImGuiTextMutex");
        return m;
    }();
    return mutex;
}

std::string& LogStore() {
    static std::string* const text = new std::string();
    return *text;
}

// The position just after the line end that starts at i (a CR LF or LF CR pair is one line end).
size_t AfterLineEnd(const std::string& text, size_t i) {
    const char c = text[i];
    if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n') && text[i + 1] != c) return i + 2;
    return i + 1;
}

// Drops the lines before the first line end that lies past the excess, so that what remains is
// shorter than the limit; nothing when the excess reaches into the last, unterminated line.
void Trim(std::string& text) {
    if (text.size() <= kDebugLogLimit) return;
    const size_t excess = text.size() - kDebugLogLimit;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '\n' && text[i] != '\r') {
            ++i;
            continue;
        }
        const size_t after = AfterLineEnd(text, i);
        if (after > excess) {
            text.erase(0, after);
            return;
        }
        i = after;
    }
}

} // namespace

Mutex* DebugLog_Mutex() {
    return LogMutex();
}

void DebugOverlay_LogHook(const char* text) {
    if (text == nullptr) return;
    MutexLock lock(LogMutex());
    std::string& log = LogStore();
    log += text;
    Trim(log);
}

std::string DebugLog_Text() {
    MutexLock lock(LogMutex());
    return LogStore();
}

void DebugLog_Clear() {
    MutexLock lock(LogMutex());
    std::string().swap(LogStore());
}

void DebugLog_With(void (*show)(const char* begin, const char* end, void* user), void* user) {
    MutexLock lock(LogMutex());
    const std::string& log = LogStore();
    show(log.data(), log.data() + log.size(), user);
}
