// The host tables, their setters and defaults, the last-error buffer and the library's mutex and
// thread slots.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "QxAL/src/QxALInternal.h"

// Routes the library's memory, file, log, mutex and thread work through five replaceable tables,
// with defaults built on the C library and pthreads. The tables start empty: each setter has to
// run once, with null for the defaults, before QxAL_HostReady turns true and the wrappers at the
// end may call through the entries. Those wrappers work on slots, which they set to null once the
// object behind them is gone. A setter that refuses a table leaves its message in the shared
// last-error buffer.
QxALHostTables g_QxALHost = {};

namespace {

// Holds one message for the whole library. A later failure overwrites it and a success does not
// clear it, so the text only means something right after a failing result.
char g_lastError[1024] = "";

// ---- Allocator ----------------------------------------------------------------------------------
void* DefaultAllocate(size_t size) {
    return calloc(1, size);
}
// The library never asks for alignment itself; the default only keeps the entry's contract of a
// zero-filled block.
void* DefaultAllocateAligned(size_t, size_t size) {
    return calloc(1, size);
}
void DefaultFree(void* block) {
    free(block);
}

// ---- Files --------------------------------------------------------------------------------------
int DefaultOpen(const char* path, void* context, int (*onOpened)(void*, void*), int (*onFailed)(void*)) {
    // The outcome travels through the callbacks: one of the two runs before this returns, and its
    // result becomes the return value. A null path counts as a failed open, since fopen must not
    // be given one. The opened FILE passes to onOpened, and DefaultClose is what ends it.
    FILE* file = path != nullptr ? fopen(path, "rb") : nullptr;
    if (file == nullptr) return onFailed(context);
    return onOpened(file, context);
}
int DefaultClose(void* file) {
    return fclose(static_cast<FILE*>(file));
}
size_t DefaultRead(void* buffer, size_t elementSize, size_t count, void* file) {
    // Counts whole elements, not bytes: with an elementSize of 4 and 10 bytes left in the file,
    // the result is at most 2.
    return fread(buffer, elementSize, count, static_cast<FILE*>(file));
}
int DefaultSeek(void* file, int64_t offset, int whence) {
    // fseeko takes an off_t where fseek takes a long, which is only 32 bits wide on some
    // platforms.
    return fseeko(static_cast<FILE*>(file), static_cast<off_t>(offset), whence);
}
int64_t DefaultTell(void* file) {
    return static_cast<int64_t>(ftello(static_cast<FILE*>(file)));
}

// ---- Log ----------------------------------------------------------------------------------------
int DefaultLog(int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int written = vprintf(format, args);
    va_end(args);
    return written;
}

// ---- Mutexes ------------------------------------------------------------------------------------
void* DefaultMutexCreate() {
    auto* mutex = new pthread_mutex_t;
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    // A thread that already holds the mutex can lock it again without deadlocking, but must unlock
    // it as many times before another thread gets in.
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    return mutex;
}
void DefaultMutexDestroy(void* mutex) {
    if (mutex == nullptr) return;
    pthread_mutex_destroy(static_cast<pthread_mutex_t*>(mutex));
    delete static_cast<pthread_mutex_t*>(mutex);
}
void DefaultMutexLock(void* mutex) {
    int failure = pthread_mutex_lock(static_cast<pthread_mutex_t*>(mutex));
    // Throwing keeps the caller from running on into the guarded code without holding the lock.
    if (failure != 0) throw std::system_error(failure, std::generic_category(), "QxAL mutex lock");
}
void DefaultMutexUnlock(void* mutex) {
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex));
}

// ---- Threads ------------------------------------------------------------------------------------
struct DefaultThreadRecord {
    pthread_t thread{};
    // Atomic because the stopping thread sets it while the running thread polls it through
    // DefaultThreadShouldStop.
    std::atomic<bool> stop{false};
    bool joinable = false;
    void (*function)(void*) = nullptr;
    void* argument = nullptr;
};

void* DefaultThreadMain(void* record) {
    auto* self = static_cast<DefaultThreadRecord*>(record);
    self->function(self->argument);
    return nullptr;
}

// The record is stored even when no thread starts (no function, or the system refused one), so that
// the caller's stop frees it like any other; such a record is not joined.
int DefaultThreadCreate(void** handle, void (*function)(void*), void* argument) {
    // Without a place to store the record nothing is allocated, as the caller could never free it.
    if (handle == nullptr) return EINVAL;
    auto* record = new DefaultThreadRecord;
    record->function = function;
    record->argument = argument;
    *handle = record;
    if (function == nullptr) return EINVAL;
    // The handle is stored before the thread starts, so the new thread can already find it in the
    // caller's slot and ask whether to stop.
    int failure = pthread_create(&record->thread, nullptr, DefaultThreadMain, record);
    record->joinable = failure == 0;
    return failure;
}

void DefaultThreadStop(void* handle) {
    auto* record = static_cast<DefaultThreadRecord*>(handle);
    if (record == nullptr) return;
    if (record->joinable) {
        // Stopping is cooperative: the flag only asks, and the join waits until the thread's
        // function returns. A function that never polls the flag and never ends by itself blocks
        // the caller here.
        record->stop.exchange(true);
        pthread_join(record->thread, nullptr);
    }
    // Freed only after the join, because the thread reads the record until its function returns.
    delete record;
}

void DefaultThreadSleep(int milliseconds) {
    timespec interval;
    if (!QxAL_SleepInterval(milliseconds, &interval)) return;
    // A signal cuts the sleep short; the rest is slept on.
    while (nanosleep(&interval, &interval) != 0 && errno == EINTR) {
    }
}

bool DefaultThreadShouldStop(void* handle) {
    auto* record = static_cast<DefaultThreadRecord*>(handle);
    return record != nullptr && record->stop.load();
}

const QxALAllocatorFunctions kDefaultAllocator = {DefaultAllocate, DefaultAllocateAligned, DefaultFree};
const QxALFileFunctions kDefaultFile = {DefaultOpen, DefaultClose, DefaultRead, DefaultSeek, DefaultTell};
const QxALLogFunctions kDefaultLog = {DefaultLog};
const QxALMutexFunctions kDefaultMutex = {DefaultMutexCreate, DefaultMutexDestroy, DefaultMutexLock,
                                          DefaultMutexUnlock};
const QxALThreadFunctions kDefaultThread = {DefaultThreadCreate, DefaultThreadStop, DefaultThreadSleep,
                                            DefaultThreadShouldStop};

// One setter for the five tables: null installs the defaults; a table with a null entry installs
// nothing and fails with the table's own message.
template <typename Table, typename... Entries>
QxALResult Install(Table* installed, const Table* given, const Table& defaults, const char* missing,
                   Entries... entries) {
    if (given == nullptr) {
        *installed = defaults;
        return QxAL_Success;
    }
    // The fold tests the listed entries, and a single null one rejects the whole table: a file
    // table without Tell leaves the earlier file table in place. Only entries named by the setter
    // are tested, so an entry added to a table must be added to its setter's list too.
    if (((given->*entries == nullptr) || ...)) return QxAL_SetError(QxAL_InvalidParameter, "%s", missing);
    *installed = *given;
    return QxAL_Success;
}

} // namespace

QxALResult QxAL_SetAllocatorFunctions(const QxALAllocatorFunctions* functions) {
    return Install(&g_QxALHost.allocator, functions, kDefaultAllocator,
                   "Required allocator function was not supplied\n", &QxALAllocatorFunctions::Allocate,
                   &QxALAllocatorFunctions::AllocateAligned, &QxALAllocatorFunctions::Free);
}

QxALResult QxAL_SetFileFunctions(const QxALFileFunctions* functions) {
    return Install(&g_QxALHost.file, functions, kDefaultFile,
                   "Required filesystem function was not supplied\n", &QxALFileFunctions::Open,
                   &QxALFileFunctions::Close, &QxALFileFunctions::Read, &QxALFileFunctions::Seek,
                   &QxALFileFunctions::Tell);
}

QxALResult QxAL_SetLogFunction(const QxALLogFunctions* functions) {
    return Install(&g_QxALHost.log, functions, kDefaultLog, "Required logging function was not supplied\n",
                   &QxALLogFunctions::Log);
}

QxALResult QxAL_SetMutexFunctions(const QxALMutexFunctions* functions) {
    return Install(&g_QxALHost.mutex, functions, kDefaultMutex, "Required mutex function was not supplied\n",
                   &QxALMutexFunctions::Create, &QxALMutexFunctions::Destroy, &QxALMutexFunctions::Lock,
                   &QxALMutexFunctions::Unlock);
}

QxALResult QxAL_SetThreadFunctions(const QxALThreadFunctions* functions) {
    return Install(&g_QxALHost.thread, functions, kDefaultThread,
                   "Required thread function was not supplied\n", &QxALThreadFunctions::Create,
                   &QxALThreadFunctions::Stop, &QxALThreadFunctions::Sleep, &QxALThreadFunctions::ShouldStop);
}

void QxAL_ClearHostFunctions() {
    // Mutexes and threads made through the tables must be gone by now, since their wrappers would
    // call through null entries afterwards.
    g_QxALHost = {};
    QxAL_SetClockFunction(nullptr);
}

bool QxAL_HostReady() {
    // Each setter installs whole tables only, so one entry per table tells whether it is installed.
    return g_QxALHost.allocator.Allocate != nullptr && g_QxALHost.file.Open != nullptr &&
           g_QxALHost.log.Log != nullptr && g_QxALHost.mutex.Create != nullptr &&
           g_QxALHost.thread.Create != nullptr;
}

const QxALAllocatorFunctions& QxAL_DefaultAllocatorFunctions() {
    return kDefaultAllocator;
}
const QxALFileFunctions& QxAL_DefaultFileFunctions() {
    return kDefaultFile;
}
const QxALLogFunctions& QxAL_DefaultLogFunction() {
    return kDefaultLog;
}
const QxALMutexFunctions& QxAL_DefaultMutexFunctions() {
    return kDefaultMutex;
}
const QxALThreadFunctions& QxAL_DefaultThreadFunctions() {
    return kDefaultThread;
}

const char* QxAL_GetLastError() {
    return g_lastError;
}

QxALResult QxAL_SetError(QxALResult code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 characters plus the terminator. The arguments must not point into
    // g_lastError itself, as source and target would overlap.
    vsnprintf(g_lastError, sizeof(g_lastError), format, args);
    va_end(args);
    return code;
}

void QxALMutex_Create(QxALMutex* slot) {
    *slot = g_QxALHost.mutex.Create();
}

void QxALMutex_Destroy(QxALMutex* slot) {
    if (*slot == nullptr) return;
    // Goes to the table installed now, so the mutex table must not be swapped while a mutex made
    // by the earlier one is alive.
    g_QxALHost.mutex.Destroy(*slot);
    *slot = nullptr;
}

int QxALThread_Start(QxALThread* slot, void (*function)(void*), void* argument) {
    *slot = nullptr;
    // The slot is cleared first, so a Create that fails without storing a handle leaves
    // QxALThread_Join nothing to do. The default Create does store one on failure, so the join is
    // still needed then.
    return g_QxALHost.thread.Create(slot, function, argument);
}

void QxALThread_Join(QxALThread* slot) {
    if (*slot == nullptr) return;
    // The slot keeps its handle until Stop returns: a thread that reads the slot to ask
    // QxALThread_ShouldStop would get false from a null one and might never end.
    g_QxALHost.thread.Stop(*slot);
    *slot = nullptr;
}

bool QxALThread_ShouldStop(QxALThread thread) {
    return thread != nullptr && g_QxALHost.thread.ShouldStop(thread);
}

bool QxAL_SleepInterval(int milliseconds, timespec* interval) {
    // On false the interval is left unwritten, so the caller must not use it.
    if (milliseconds <= 0) return false;
    interval->tv_sec = milliseconds / 1000;
    // 1500 ms gives 1 s and 500000000 ns. The remainder is at most 999 ms, which keeps tv_nsec
    // below the one billion that nanosleep rejects.
    interval->tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    return true;
}
