// QxAL's own use of the host tables (QxAL.h): the calls every part of the library and its core make
// for memory, logs, locks and threads, the last-error writer and the core error check. Nothing here is
// for the host.
#pragma once

#include <ctime>

#include "QxAL/src/QxAL.h"

// The installed tables. Read without a lock: they are written only before the library starts.
struct QxALHostTables {
    QxALAllocatorFunctions allocator;
    QxALFileFunctions file;
    QxALLogFunctions log;
    QxALMutexFunctions mutex;
    QxALThreadFunctions thread;
};
extern QxALHostTables g_QxALHost;

// Sample memory: a zero-filled block through the host's allocate entry; QxAL_Free ignores null.
inline void* QxAL_Alloc(size_t size) {
    return g_QxALHost.allocator.Allocate(size);
}
inline void QxAL_Free(void* block) {
    if (block != nullptr) g_QxALHost.allocator.Free(block);
}

// The host log keeps the library's format and arguments, so a host may format them as it likes.
template <typename... Args> inline void QxAL_Log(int level, const char* format, Args... args) {
    g_QxALHost.log.Log(level, format, args...);
}

// The installed clock's time in nanoseconds (QxAL_SetClockFunction).
int64_t QxAL_Now();

// Formats the message into the last-error buffer (at most 1,023 characters and the terminator) and
// returns code, so that a failing path returns through it in one step.
QxALResult QxAL_SetError(QxALResult code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// After a call into the core (QxOpenAL): reads and clears the core's latched error; a nonzero code is
// logged at level 2 as "OpenAL Error: %d (%s)\n    After: %s\n    In file: %s\n    In function: %s\n
// On line: %d\n". Returns the code; the caller carries on unless it says otherwise.
int QxAL_CheckALError(const char* step, const char* file, const char* function, int line);
#define QXAL_CHECK_AL_ERROR(step) QxAL_CheckALError((step), __FILE__, __func__, __LINE__)

// Host mutexes by slot: Create stores a new handle in the slot, Destroy destroys it and empties the
// slot (an empty slot is left alone).
using QxALMutex = void*;
void QxALMutex_Create(QxALMutex* slot);
void QxALMutex_Destroy(QxALMutex* slot);
inline void QxALMutex_Lock(QxALMutex mutex) {
    g_QxALHost.mutex.Lock(mutex);
}
inline void QxALMutex_Unlock(QxALMutex mutex) {
    g_QxALHost.mutex.Unlock(mutex);
}

// Holds a host mutex for a scope.
class QxALLockGuard {
public:
    explicit QxALLockGuard(QxALMutex mutex) : m_mutex(mutex) { QxALMutex_Lock(m_mutex); }
    ~QxALLockGuard() { QxALMutex_Unlock(m_mutex); }
    QxALLockGuard(const QxALLockGuard&) = delete;
    QxALLockGuard& operator=(const QxALLockGuard&) = delete;

private:
    QxALMutex m_mutex;
};

// Host threads by slot: Start empties the slot, then creates into it (the host's result is returned);
// Join stops a thread the slot holds and empties the slot; ShouldStop is false for an empty slot.
using QxALThread = void*;
int QxALThread_Start(QxALThread* slot, void (*function)(void*), void* argument);
void QxALThread_Join(QxALThread* slot);
inline void QxALThread_Sleep(int milliseconds) {
    g_QxALHost.thread.Sleep(milliseconds);
}
bool QxALThread_ShouldStop(QxALThread thread);

// The default sleep's interval: false (no sleep) for 0 or less, else ms / 1000 seconds and
// (ms mod 1000) x 1,000,000 nanoseconds.
bool QxAL_SleepInterval(int milliseconds, timespec* interval);
