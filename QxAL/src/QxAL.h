// QxAL, the runner's own audio library: the host interface.
//
// The library takes five services from its host through tables of function pointers: memory for
// sample data, file access for streamed sounds, logging, mutexes and threads. The host calls each
// setter once before the library starts (with its own table, or null for the library's defaults over
// the C library and POSIX) and does not change the tables while the library runs. The library reaches
// memory, files, logs, locks and threads only through these tables, so that it includes nothing of the
// runtime and can be run alone on the defaults or on recording tables.
//
// Every QxAL_ operation returns a QxALResult and writes its data through out-parameters. A failing
// operation leaves a text in the one last-error buffer (QxAL_GetLastError); a successful one leaves
// that buffer as it was.
//
// Threads: the tables are written before the library starts and only read afterwards, from every
// library thread, without a lock. The last-error buffer has no lock: the operations that fail with a
// text are called from the game thread; the library's own threads report through the log only.
#pragma once

#include <cstddef>
#include <cstdint>

enum QxALResult : int32_t {
    QxAL_Success = 0,
    QxAL_Failure = 1,
    QxAL_NotInitialised = 2,
    QxAL_InvalidParameter = 3, // a required pointer or host function is missing
    QxAL_InvalidOperation = 4,
    QxAL_InvalidIndex = 5,
    QxAL_InvalidInstance = 6,
    QxAL_InvalidValue = 7,
    QxAL_NoMoreData = 8, // an event or data queue is empty: no message, not an error
};

// Memory for sample data (decoded sounds, stream blocks, mixing buffers). Records of the library are
// ordinary objects and do not come from here.
struct QxALAllocatorFunctions {
    void* (*Allocate)(size_t size); // a zero-filled block
    void* (*AllocateAligned)(size_t alignment, size_t size);
    void (*Free)(void* block); // a block from either allocate entry
};

// Files of streamed sounds. The handle is opaque to the library; Close, Read, Seek and Tell have the
// shapes of the stdio calls and are handed unchanged to the Vorbis file reader's callbacks.
struct QxALFileFunctions {
    // Opens path for reading; on success returns onOpened(file, context), else onFailed(context).
    int (*Open)(const char* path, void* context, int (*onOpened)(void* file, void* context),
                int (*onFailed)(void* context));
    int (*Close)(void* file);
    size_t (*Read)(void* buffer, size_t elementSize, size_t count, void* file);
    int (*Seek)(void* file, int64_t offset, int whence); // 0 on success
    int64_t (*Tell)(void* file);
};

// Log levels the library passes (the host does not have to filter by them).
enum QxALLogLevel : int {
    QxALLog_Unsupported = 1, // a request the core interface does not support
    QxALLog_Error = 2,
    QxALLog_Warning = 3,
    QxALLog_Info = 4,
    QxALLog_Note = 5,
};

struct QxALLogFunctions {
    int (*Log)(int level, const char* format, ...); // printf-style
};

// Recursive mutexes: a thread that holds one may lock it again.
struct QxALMutexFunctions {
    void* (*Create)();
    void (*Destroy)(void* mutex);
    void (*Lock)(void* mutex);
    void (*Unlock)(void* mutex);
};

struct QxALThreadFunctions {
    // Starts a thread running function(argument) and stores its handle; 0 on success.
    int (*Create)(void** handle, void (*function)(void* argument), void* argument);
    // Asks the thread to stop, waits until it has ended and frees the handle.
    void (*Stop)(void* handle);
    void (*Sleep)(int milliseconds);  // nothing for 0 or less
    bool (*ShouldStop)(void* handle); // true once Stop asked
};

// Each setter copies the table (the host's need not outlive the call). Null installs the defaults and
// gives QxAL_Success. A table with a null entry gives QxAL_InvalidParameter with "Required allocator
// function was not supplied\n" (filesystem, logging, mutex, thread for the others) and installs
// nothing: the table installed before stays.
QxALResult QxAL_SetAllocatorFunctions(const QxALAllocatorFunctions* functions);
QxALResult QxAL_SetFileFunctions(const QxALFileFunctions* functions);
QxALResult QxAL_SetLogFunction(const QxALLogFunctions* functions);
QxALResult QxAL_SetMutexFunctions(const QxALMutexFunctions* functions);
QxALResult QxAL_SetThreadFunctions(const QxALThreadFunctions* functions);

// Empties all five tables again, as at program start, for a host that shuts the library down and a
// test that starts from nothing. The library must not run on empty tables: QxAL_HostReady says whether
// all five are installed.
void QxAL_ClearHostFunctions();
bool QxAL_HostReady();

// The steady clock the mixer and the output devices read, in nanoseconds. Null restores the library's
// own (the monotonic clock). A host or a test may install a clock it moves itself, so that start
// delays, stalls and resyncs follow that clock; QxAL_ClearHostFunctions restores the default as well.
// Set it before the library starts; it is read from the device's thread without a lock.
void QxAL_SetClockFunction(int64_t (*clock)());

// The last failure's text: the library's own 1,024-byte buffer, valid until the next failure.
const char* QxAL_GetLastError();

// The defaults the setters install for null, for a host that wants to wrap one of them.
const QxALAllocatorFunctions& QxAL_DefaultAllocatorFunctions();
const QxALFileFunctions& QxAL_DefaultFileFunctions();
const QxALLogFunctions& QxAL_DefaultLogFunction();
const QxALMutexFunctions& QxAL_DefaultMutexFunctions();
const QxALThreadFunctions& QxAL_DefaultThreadFunctions();
