// The engine object and its process-wide pointer.
#include "QxAL/src/AudioEngine.h"

namespace {

AudioEngine* g_engine = nullptr;

// The slot that every invalid handle names: callers test its group for null.
SyncGroup* g_emptySyncGroupSlot = nullptr;

// An engine still there at process exit is destroyed like one the host shut down, while the host's
// tables it needs are still installed.
struct EngineAtExit {
    ~EngineAtExit() {
        if (g_engine != nullptr && QxAL_HostReady()) AudioEngine_Destroy();
    }
} g_engineAtExit;

} // namespace

AudioEngine* AudioEngine_Get() {
    return g_engine;
}

AudioEngine* AudioEngine_Create() {
    if (g_engine != nullptr) return g_engine;
    auto engine = std::make_unique<AudioEngine>();
    engine->voiceCount = 128;
    engine->bufferQueues = std::make_unique<BufferQueuePool>(BufferQueuePool::kInitialQueues);
    engine->decoder = std::make_unique<DecodeTaskManager>(1);
    engine->running.store(1);
    engine->debugSignal = std::make_unique<DebugSignal>();
    engine->debugMode = false;
    // Published only once its members are filled in, because the functions below use the decoder,
    // queues and debug signal without testing them for null.
    g_engine = engine.release();
    return g_engine;
}

void AudioEngine_Destroy() {
    AudioEngine* engine = g_engine;
    // Emptied first, so a call made through these functions during the teardown finds no engine
    // instead of a half-destroyed one.
    g_engine = nullptr;
    if (engine == nullptr) return;
    engine->debugSignal.reset();
    for (SyncGroup* group : engine->syncGroups) delete group;
    engine->syncGroups.clear();
    // The decoder goes before the queues, since its tasks can take and return them.
    engine->decoder.reset();
    engine->bufferQueues.reset();
    delete engine;
}

void AudioEngine_Suspend() {
    if (g_engine == nullptr || g_engine->running.load() == 0) return;
    // The flag drops before the workers are paused and, in AudioEngine_Unsuspend, rises after they
    // resume, so during either change the engine reads as suspended.
    g_engine->running.exchange(0);
    g_engine->decoder->Pause();
}

void AudioEngine_Unsuspend() {
    if (g_engine == nullptr || g_engine->running.load() == 1) return;
    g_engine->decoder->Resume();
    g_engine->running.exchange(1);
}

bool AudioEngine_IsSuspended() {
    return g_engine != nullptr && g_engine->running.load() == 0;
}

int32_t AudioEngine_GetNumVoices() {
    return g_engine != nullptr ? g_engine->voiceCount : 0;
}

// 20 voices get 20 queues, 48 get 32, 64 get 32 and 128 get 64, so the size does not drop as the
// voice count rises.
int32_t AudioEngine_QueuesForVoices(int32_t voices) {
    if (voices >= 64) return voices / 2;
    if (voices <= 32) return voices;
    return 32;
}

void AudioEngine_SetNumVoices(int32_t n) {
    if (g_engine == nullptr) return;
    // No task may take or return a queue while the pool changes.
    g_engine->decoder->StopWorkers();
    g_engine->bufferQueues->Resize(AudioEngine_QueuesForVoices(n));
    g_engine->decoder->StartWorkers();
    g_engine->voiceCount = n;
}

BufferQueue* AudioEngine_AcquireBufferQueue() {
    return g_engine != nullptr ? g_engine->bufferQueues->Take() : nullptr;
}

DecodeTaskManager* AudioEngine_GetDecoder() {
    return g_engine != nullptr ? g_engine->decoder.get() : nullptr;
}

bool AudioEngine_AddDecodeTask(DecodeTask* task) {
    return g_engine != nullptr && g_engine->decoder->Submit(task);
}

void AudioEngine_SendDecodeMessage(int32_t soundId, int32_t type, uint64_t value) {
    if (g_engine != nullptr) g_engine->decoder->PostMessage(soundId, type, value);
}

// The handle is the index in the table. Freed places stay as null entries rather than being
// erased, so the other handles keep their meaning: with 0, 1 and 2 made and 1 freed, the next
// group gets 1 and the one after it 3.
int32_t AudioEngine_CreateSyncGroup(bool looping) {
    if (g_engine == nullptr) return -1;
    std::vector<SyncGroup*>& groups = g_engine->syncGroups;
    for (size_t i = 0; i < groups.size(); ++i) {
        if (groups[i] != nullptr) continue;
        groups[i] = new SyncGroup(looping);
        return static_cast<int32_t>(i);
    }
    groups.push_back(new SyncGroup(looping));
    return static_cast<int32_t>(groups.size() - 1);
}

void AudioEngine_FreeSyncGroup(int32_t handle) {
    SyncGroup** slot = AudioEngine_GetSyncGroupSlot(handle);
    // The shared empty slot marks an invalid handle. A handle already freed gets past this test,
    // and deleting its null group does nothing.
    if (slot == &g_emptySyncGroupSlot) return;
    delete *slot;
    *slot = nullptr;
}

// The result points into the table's storage, so it holds only until AudioEngine_CreateSyncGroup
// appends a group, which can move the entries; look the slot up again by handle rather than
// keeping it.
SyncGroup** AudioEngine_GetSyncGroupSlot(int32_t handle) {
    if (g_engine == nullptr || handle < 0 || static_cast<size_t>(handle) >= g_engine->syncGroups.size()) {
        // Cleared on each such lookup, because callers get a writable pointer and one may have
        // stored a group there.
        g_emptySyncGroupSlot = nullptr;
        return &g_emptySyncGroupSlot;
    }
    return &g_engine->syncGroups[static_cast<size_t>(handle)];
}

void AudioEngine_UpdateSyncGroups() {
    if (g_engine == nullptr) return;
    for (SyncGroup* group : g_engine->syncGroups) {
        if (group != nullptr) group->Update();
    }
}

const std::vector<SyncGroup*>* AudioEngine_GetSyncGroups() {
    return g_engine != nullptr ? &g_engine->syncGroups : nullptr;
}

bool AudioEngine_GetDebugMode() {
    return g_engine != nullptr && g_engine->debugMode;
}

void AudioEngine_SetDebugMode(bool on) {
    if (g_engine != nullptr) g_engine->debugMode = on;
}

const AudioBuffer* AudioEngine_AcquireDebugSignal() {
    return g_engine != nullptr ? g_engine->debugSignal->Acquire() : nullptr;
}

void AudioEngine_ReleaseDebugSignal() {
    if (g_engine != nullptr) g_engine->debugSignal->Release();
}

void AudioEngine_WriteDebugSignal(const AudioBuffer& block) {
    if (g_engine != nullptr) g_engine->debugSignal->Write(block);
}
