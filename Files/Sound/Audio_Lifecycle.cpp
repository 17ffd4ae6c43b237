// The audio library's start, end and per-frame pump, and the host services the runner hands it.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/IBuffer.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/Option/CommandLineOptions.h"
#include "Files/Sound/AudioStructs.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Audio_InterfaceState.h"
#include "Files/Support/AssetNameIndex.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"
#include "Platform/Thread.h"

namespace {

// ---- Host services ---------------------------------------------------------------------------------

void* Audio_HostAlloc(size_t size) {
    return MemoryManager::Alloc(size, "Files/Sound/../Instance/../Base/../../Platform/MemoryManager.h", 0,
                                true);
}

void* Audio_HostAllocAligned(size_t alignment, size_t size) {
    // The library passes the alignment first and the memory manager wants the size first, so the
    // two are swapped here.
    return MemoryManager::AllocAligned(size, int32_t(alignment), __FILE__, __LINE__);
}

void Audio_HostFree(void* block) {
    MemoryManager::Free(block);
}

// The result is whatever the chosen callback returns, so success and failure are told apart by the
// callbacks alone. A null path takes the failure route without reaching fopen.
int Audio_FileOpen(const char* path, void* user, int (*onOpened)(void* file, void* user),
                   int (*onFailed)(void* user)) {
    FILE* file = path != nullptr ? std::fopen(path, "r") : nullptr;
    return file != nullptr ? onOpened(file, user) : onFailed(user);
}

int Audio_FileClose(void* file) {
    return std::fclose(static_cast<FILE*>(file));
}

size_t Audio_FileRead(void* buffer, size_t size, size_t count, void* file) {
    // Counts whole elements, not bytes: with size 4, count 10 and 18 bytes left, it returns 4.
    return std::fread(buffer, size, count, static_cast<FILE*>(file));
}

int Audio_FileSeek(void* file, int64_t offset, int whence) {
    return fseeko(static_cast<FILE*>(file), off_t(offset), whence);
}

int64_t Audio_FileTell(void* file) {
    return int64_t(ftello(static_cast<FILE*>(file)));
}

int Audio_HostLog(int /*level*/, const char* format, ...) {
    char text[1024] = {};
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length of the full message even when it was cut. A message of 1500
    // characters prints its first 1023 and returns 1500.
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Passed through "%s" so that percent signs in the finished text are not taken as formats
    // again.
    g_MainConsole->Output("%s", text);
    return n;
}

void* Audio_HostMutexCreate() {
    auto* mutex = new Mutex;
    Mutex_Init(mutex, "");
    return mutex;
}

void Audio_HostMutexDestroy(void* mutex) {
    if (mutex == nullptr) return;
    Mutex_Destroy(static_cast<Mutex*>(mutex));
    delete static_cast<Mutex*>(mutex);
}

void Audio_HostMutexLock(void* mutex) {
    Mutex_Lock(static_cast<Mutex*>(mutex));
}

void Audio_HostMutexUnlock(void* mutex) {
    Mutex_Unlock(static_cast<Mutex*>(mutex));
}

// What a library thread runs, handed to the runner thread and freed by it before the entry runs.
struct HostThreadStart {
    void (*entry)(void*);
    void* argument;
};

void* HostThreadBody(void* data) {
    // Copied to the stack first, so the heap block can go before the entry runs, however long that
    // lasts.
    const HostThreadStart start = *static_cast<HostThreadStart*>(data);
    delete static_cast<HostThreadStart*>(data);
    start.entry(start.argument);
    return nullptr;
}

// Call only when the thread has ended or never started: the mutex freed here is the one
// Audio_HostThreadShouldStop locks. The mutex goes before the thread because it is reached through
// it.
void DeleteHostThread(Thread* thread) {
    Thread_Cleanup(thread);
    Mutex_Destroy(thread->terminateMutex);
    delete thread->terminateMutex;
    delete thread;
}

int Audio_HostThreadCreate(void** outThread, void (*entry)(void*), void* argument) {
    // On the heap because the new thread may read it after this call has returned.
    auto* start = new HostThreadStart{entry, argument};
    auto* thread = new Thread();
    thread->terminateMutex = new Mutex;
    Mutex_Init(thread->terminateMutex, "TermMutex");
    // After a failed start the body never runs to free the start block, so it is freed here. After
    // a successful one it belongs to the new thread.
    if (!Thread_Start(thread, HostThreadBody, start, "")) {
        delete start;
        DeleteHostThread(thread);
        *outThread = nullptr;
        return 1;
    }
    *outThread = thread;
    return 0;
}

void Audio_HostThreadJoin(void* handle) {
    auto* thread = static_cast<Thread*>(handle);
    if (thread == nullptr) return;
    Thread_Wake(thread);
    {
        // The inner scope releases the mutex before the join. Held any longer, it would block a
        // thread asking Audio_HostThreadShouldStop, and the join would wait forever.
        MutexLock lock(thread->terminateMutex);
        thread->stopRequested = 1;
    }
    // The join comes before the delete, since the entry may read the stop flag and its mutex until
    // it returns.
    Thread_Join(thread);
    DeleteHostThread(thread);
}

void Audio_HostSleep(int milliseconds) {
    if (milliseconds > 0) Thread_SleepMs(milliseconds);
}

// Stopping is cooperative: the join only raises the flag, and the thread ends when its entry sees
// it here and returns.
bool Audio_HostThreadShouldStop(void* handle) {
    auto* thread = static_cast<Thread*>(handle);
    MutexLock lock(thread->terminateMutex);
    return thread->stopRequested != 0;
}

// These tables have static storage, so the pointers Audio_Init hands to the library stay valid
// after it returns.
const QxALAllocatorFunctions kAllocator = {Audio_HostAlloc, Audio_HostAllocAligned, Audio_HostFree};
const QxALLogFunctions kLog = {Audio_HostLog};
const QxALMutexFunctions kMutexes = {Audio_HostMutexCreate, Audio_HostMutexDestroy, Audio_HostMutexLock,
                                     Audio_HostMutexUnlock};
const QxALThreadFunctions kThreads = {Audio_HostThreadCreate, Audio_HostThreadJoin, Audio_HostSleep,
                                      Audio_HostThreadShouldStop};

QxALFileFunctions Audio_InitFileFunctions() {
    return QxALFileFunctions{Audio_FileOpen, Audio_FileClose, Audio_FileRead, Audio_FileSeek, Audio_FileTell};
}

// ---- The verified streams --------------------------------------------------------------------------

std::unordered_set<int32_t>& VerifiedStreams() {
    // Built on first use, so it does not depend on the order in which global objects are
    // constructed.
    static std::unordered_set<int32_t> streams;
    return streams;
}

// ---- The tick's passes -----------------------------------------------------------------------------

void Audio_GenerateEndOfPlaybackEvents() {
    if (!Audio_EnterGuard(__func__)) return;
    SoundEndRecord record{};
    // Drains every waiting record in one tick; any status other than success ends the loop.
    while (QxAL_PopEndOfPlaybackEvent(&record) == QxAL_Success) {
        // Each entry is a name, a number and a string, with null for the string where the number
        // counts. Sound 5 of asset 3, stopped by hand, gives sound_id 5, asset_id 3 and
        // was_stopped 1.
        const int32_t map = DsMap_CreateFromPairs(3, "sound_id", double(record.soundId), nullptr, "asset_id",
                                                  double(record.assetId), nullptr, "was_stopped",
                                                  record.wasStopped ? 1.0 : 0.0, nullptr);
        CreateAsyncEventWithDSMap(map, ASYNC_EVENT_AUDIO_PLAYBACK_ENDED);
    }
}

void Audio_TickGroups() {
    if (!Audio_EnterGuard(__func__)) return;
    // Runs before the pops, so a load event it brings about is reported in the same tick.
    Audio_ProcessGroupFiles();
    int32_t group = -1;
    while (QxAL_GroupPopLoadedEvent(&group) == QxAL_Success) {
        const int32_t map =
            DsMap_CreateFromPairs(2, "type", 0.0, "audiogroup_load", "group_id", double(group), nullptr);
        CreateAsyncEventWithDSMap(map, ASYNC_EVENT_AUDIOGROUP_LOAD);
    }
    // Popping a released block makes this side its owner, so each one is freed here.
    void* released = nullptr;
    while (QxAL_GroupPopReleasedData(&released) == QxAL_Success) QX_FREE(released);
}

void Audio_TickInputs() {
    if (!Audio_EnterGuard(__func__)) return;
    int32_t handles = 0;
    if (QxAL_InputGetHandleCount(&handles) != QxAL_Success) return;
    for (int32_t i = 0; i < handles; ++i) {
        int32_t bytes = 0;
        // A handle that fails the query or has nothing recorded is passed over, and the later ones
        // still get their turn.
        if (QxAL_InputGetAvailableBytes(i, &bytes) != QxAL_Success || bytes <= 0) continue;
        const int32_t id = Buffer_Create(bytes, BUFFER_FAST, 1);
        IBuffer* buffer = Buffer_Get(id);
        if (buffer == nullptr) return;
        if (QxAL_InputRead(i, buffer->Data(), bytes) != QxAL_Success) {
            g_MainConsole->Output("Error: Failed to fetch data for audio input handle %d\n", i);
            // No event will carry this buffer, so it has to be freed here.
            Buffer_Free(id);
            return; // the later handles wait for the next frame
        }
        // The data was written straight into the buffer's memory, so the used size must be set by
        // hand. It is capped at the buffer's own size.
        buffer->m_usedSize = bytes < buffer->Size() ? bytes : buffer->Size();
        const int32_t map = DsMap_CreateFromPairs(3, "buffer_id", double(id), nullptr, "channel_index",
                                                  double(i), nullptr, "data_len", double(bytes), nullptr);
        // The buffer is not freed here: its id travels with the event for the script to read.
        CreateAsyncEventWithDSMapAndBuffer(map, id, ASYNC_EVENT_AUDIO_RECORDING);
    }
}

} // namespace

bool Audio_IsVerifiedStream(int32_t id) {
    return VerifiedStreams().count(id) != 0;
}

void Audio_AddVerifiedStream(int32_t id) {
    // Adding an id twice leaves one entry, so a single Audio_ForgetVerifiedStream removes it.
    VerifiedStreams().insert(id);
}

void Audio_ForgetVerifiedStream(int32_t id) {
    VerifiedStreams().erase(id);
}

void Audio_ForgetVerifiedStreams() {
    VerifiedStreams().clear();
}

void Audio_GenerateQueueEvents() {
    if (!Audio_EnterGuard(__func__)) return;
    int32_t count = 0;
    if (QxAL_QueueEventsGetCount(&count) != QxAL_Success || count <= 0) return;
    // The owner frees the array on every way out, including the early return below and an error
    // thrown while events are made.
    QxBlock<QxALQueueEvent> events(
        static_cast<QxALQueueEvent*>(QX_CALLOC(uint64_t(count) * sizeof(QxALQueueEvent))));
    int32_t written = 0;
    if (Audio_CheckError(QxAL_QueueEventsTake(events.get(), count, &written)) != QxAL_Success) return;
    // Bounded by both numbers: with room for 4 and 3 written, three are read, and a larger written
    // count still stops at the end of the array.
    for (int32_t i = 0; i < written && i < count; ++i) {
        const QxALQueueEvent& event = events.get()[i];
        // The buffer may be gone by now; the event is posted all the same.
        if (IBuffer* buffer = Buffer_Get(event.bufferId)) {
            // Going from 1 to 0 is silent, while going from 0 to -1 logs the message and still
            // posts the event.
            if (--buffer->m_refCount < 0)
                g_MainConsole->Output("Decrementing buffer ref count to less than zero\n");
        }
        const int32_t map = DsMap_CreateFromPairs(3, "queue_id", double(event.queueId), nullptr, "buffer_id",
                                                  double(event.bufferId), nullptr, "queue_shutdown",
                                                  event.shutdown != 0 ? 1.0 : 0.0, nullptr);
        CreateAsyncEventWithDSMap(map, ASYNC_EVENT_AUDIO_PLAYBACK);
    }
}

void Audio_Init() {
    if (g_bAudioDisabled) return;
    // The host functions are set before QxAL_Init, so that the memory, files, locks and threads it
    // asks for come from the runner.
    Audio_CheckError(QxAL_SetAllocatorFunctions(&kAllocator));
    const QxALFileFunctions files = Audio_InitFileFunctions();
    Audio_CheckError(QxAL_SetFileFunctions(&files));
    Audio_CheckError(QxAL_SetLogFunction(&kLog));
    Audio_CheckError(QxAL_SetMutexFunctions(&kMutexes));
    Audio_CheckError(QxAL_SetThreadFunctions(&kThreads));
    Audio_CheckError(QxAL_Init());
    // Set before the main bus is made, because Audio_EnterGuard turns wrappers away in any other
    // state.
    g_AudioState = AUDIO_STATE_RUNNING;
    // Sounds are found by name only while the library runs.
    AssetNameIndex::NoteChange();
    AudioBus_CreateMainStruct();
}

void Audio_Quit() {
    if (!Audio_EnterGuard(__func__)) return;
    // The bus structs stay with the collector; their library buses go with the library.
    AudioBus_ForgetAll();
    // Runs while the state is still running; a second Audio_Quit is then stopped by the guard. The
    // pending group files are freed only after the library has ended.
    Audio_CheckError(QxAL_Quit());
    g_AudioState = AUDIO_STATE_QUIT;
    AssetNameIndex::NoteChange();
    Audio_FreePendingGroupFiles();
    Audio_ForgetVerifiedStreams();
}

void Audio_Tick() {
    if (!Audio_EnterGuard(__func__)) return;
    // The library advances first, so that the passes below pick up what it raised in this frame.
    // Their order is also the order in which the frame's events are created.
    Audio_CheckError(QxAL_Tick());
    Audio_GenerateEndOfPlaybackEvents();
    Audio_GenerateQueueEvents();
    Audio_TickGroups();
    Audio_TickInputs();
}

// Does not enter the guard, so a disabled or stopped system still gets its event, without a
// warning.
void Audio_PostSystemStatus() {
    bool available = false;
    if (!g_bAudioDisabled) available = Audio_EngineIsAvailable();
    const int32_t map = DsMap_CreateFromPairs(2, "event_type", 0.0, "audio_system_status", "status", 0.0,
                                              available ? "available" : "unavailable");
    CreateAsyncEventWithDSMap(map, ASYNC_EVENT_SYSTEM);
}

void Audio_FreeGameSounds() {
    if (g_bAudioDisabled) return;
    // After an earlier Audio_Quit the state matches neither branch, so the library is not ended
    // twice.
    if (g_AudioState == AUDIO_STATE_RUNNING)
        Audio_Quit();
    else if (g_AudioState == AUDIO_STATE_UNINITIALISED)
        QxAL_Quit(); // frees what the chunks registered
    AssetNameIndex::NoteChange();
}

// Resets only this side's records, in any state and without calling QxAL_Quit.
void Audio_ResetForTest() {
    AudioBus_ForgetAll();
    Audio_FreePendingGroupFiles();
    Audio_ForgetVerifiedStreams();
    g_AudioState = AUDIO_STATE_UNINITIALISED;
    AssetNameIndex::NoteChange();
}
