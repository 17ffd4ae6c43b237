// The library's start, tick and shutdown, and the play, stop, pause and query operations on voices.
#include <limits>
#include <memory>

#include "QxAL/src/AudioAsset.h"
#include "QxAL/src/AudioEngine.h"
#include "QxAL/src/AudioGroup.h"
#include "QxAL/src/AudioMixer.h"
#include "QxAL/src/Audio_Emitters.h"
#include "QxAL/src/Audio_Listener.h"
#include "QxAL/src/Audio_Pcm.h"
#include "QxAL/src/Audio_Voices.h"
#include "QxAL/src/Mixer.h"
#include "QxAL/src/OutputDevice.h"
#include "QxAL/src/QxOpenAL/QxOpenAL.h"
#include "QxAL/src/SoundEndRegistry.h"

using namespace QxOpenAL;

namespace {

constexpr int32_t kLibraryInitialVoices = 128;
constexpr const char* kLibraryNoInstance = "Index did not map to an existing sound instance\n";
constexpr const char* kLibraryNullParameter = "A given parameter was nullptr\n";

// The records of a running library; all null (and the times 0) outside QxAL_Init .. QxAL_Quit.
struct LibraryState {
    ALCcontext_struct* context = nullptr;
    std::unique_ptr<AudioMixer> mixer;
    std::unique_ptr<AudioListener> listener;
    std::unique_ptr<SoundEndRegistry> registry;
    int64_t firstTick = 0;
    int64_t latestTick = 0;
};
LibraryState g_library;
Audio_OutputDeviceOpener g_deviceOpener = nullptr;

ALCdevice_struct* OpenLibraryDevice() {
    return g_deviceOpener != nullptr ? g_deviceOpener() : OpenOutputDevice();
}

AudioDeviceFormat LibraryDeviceFormat(const ALCdevice_struct* device) {
    if (device == nullptr) return {};
    return {static_cast<int32_t>(device->Frequency), static_cast<int32_t>(device->ChannelCount)};
}

// Tick step: the sound server's default output changed, so the library moves to the new one.
void SwitchLibraryDevice() {
    if (!TakeDeviceSwitchRequest() || g_library.context == nullptr) return;
    CloseOutputDevice(GetContextDevice(g_library.context));
    SetContextDevice(g_library.context, nullptr);
    ALCdevice_struct* device = OpenLibraryDevice();
    SetContextDevice(g_library.context, device);
    if (g_library.mixer) g_library.mixer->PrepareEffects(LibraryDeviceFormat(device));
}

// Tick step: a voice whose source stopped (it ran out, or its fade ended) is free again.
void ReleaseStoppedVoices() {
    for (AudioNoise* voice : Audio_Voices()) {
        if (!voice->inUse) continue;
        int state = AL_INITIAL;
        alGetSourcei(voice->source, AL_SOURCE_STATE, &state);
        QXAL_CHECK_AL_ERROR("Getting source state");
        if (state == AL_STOPPED) Audio_DetachNoiseFromEmitter(voice);
    }
}

// Tick step: a decode task that failed logs its error, and the voice it fed stops and reports as
// stopped. Every finished task is destroyed here.
void HandleFailedDecodingTasks() {
    DecodeTaskManager* decoder = AudioEngine_GetDecoder();
    if (decoder == nullptr) return;
    std::vector<DecodeTask*> finished;
    decoder->CollectFinished(&finished);
    for (DecodeTask* task : finished) {
        if (task->GetState() == DecodeTask_Failed) {
            QxAL_Log(QxALLog_Error, "Error: %s", task->GetError().c_str());
            if (AudioNoise* voice = Audio_FindLiveVoice(task->GetSoundId())) {
                if (g_library.registry) g_library.registry->MarkStopped(voice->sourceIndex);
                alSourceStop(voice->source);
                QxAL_CheckALError("Stopping source", __FILE__, "HandleFailedDecodingTask", __LINE__);
                Audio_DetachNoiseFromEmitter(voice);
            }
        }
        delete task;
    }
}

void PushSourceGains() {
    for (AudioNoise* voice : Audio_Voices()) {
        if (!voice->inUse || voice->stopping) continue;
        alSourcef(voice->source, AL_GAIN, voice->ComputeGain());
        QXAL_CHECK_AL_ERROR("Setting source gain");
    }
}

// Sync groups hold pointers to their tracks' voices: before the voices are destroyed every group lets
// go of them (a playing group is force-stopped).
void ReleaseSyncGroups() {
    const std::vector<SyncGroup*>* groups = AudioEngine_GetSyncGroups();
    if (groups == nullptr) return;
    for (SyncGroup* group : *groups) {
        if (group != nullptr) group->Release();
    }
}

QxALResult NoLiveInstance() {
    return QxAL_SetError(QxAL_InvalidInstance, "%s", kLibraryNoInstance);
}

QxALResult NullPlayParameter() {
    return QxAL_SetError(QxAL_InvalidParameter, "%s", kLibraryNullParameter);
}

} // namespace

AudioListener* Audio_GetListener() {
    return g_library.listener.get();
}

AudioMixer* Audio_GetMixer() {
    return g_library.mixer.get();
}

SoundEndRegistry* Audio_GetSoundEndRegistry() {
    return g_library.registry.get();
}

int64_t Audio_FirstTickTime() {
    return g_library.firstTick;
}

int64_t Audio_LatestTickTime() {
    return g_library.latestTick;
}

void Audio_SetOutputDeviceOpener(Audio_OutputDeviceOpener opener) {
    g_deviceOpener = opener;
}

// ---- Start, tick and shutdown -------------------------------------------------------------------

QxALResult QxAL_Init() {
    // Every step below logs, locks or allocates through the host's tables.
    if (!QxAL_HostReady()) {
        return QxAL_SetError(QxAL_NotInitialised,
                             "The host functions must be set before the library starts\n");
    }
    if (g_library.context == nullptr) {
        ALCdevice_struct* device = OpenLibraryDevice();
        g_library.context = CreateContext(device);
        if (g_library.context == nullptr) {
            CloseOutputDevice(device);
            return QxAL_SetError(QxAL_Failure, "Failed to create audio context\n");
        }
        MakeContextCurrent(g_library.context);
    }
    AudioEngine_Create();
    if (!g_library.mixer) {
        g_library.mixer = std::make_unique<AudioMixer>();
        g_library.mixer->PrepareEffects(LibraryDeviceFormat(GetContextDevice(g_library.context)));
    }
    if (!g_library.listener) g_library.listener = std::make_unique<AudioListener>();
    if (SourceTable().empty() && Audio_Voices().empty()) Audio_CreateSources(kLibraryInitialVoices);
    alDistanceModel(AL_INVERSE_DISTANCE);
    QXAL_CHECK_AL_ERROR("Setting distance model");
    g_library.listener->SetPosition(0.0f, 0.0f, 0.0f);
    g_library.listener->SetOrientation(0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
    if (AudioGroup* group = Audio_Groups().FindGroup(0)) {
        Audio_PrepareGroup(0);
        Audio_Groups().SetGroupState(group, AudioGroup_Loaded);
    }
    if (!g_library.registry) g_library.registry = std::make_unique<SoundEndRegistry>(&SourceTable());
    // The device's thread mixes into these from here on.
    Mixer_SetSoundEndRegistry(g_library.registry.get());
    Mixer_SetBusGraph(g_library.mixer.get());
    return QxAL_Success;
}

QxALResult QxAL_Quit() {
    // A group loader may have read the current context and be about to take its lock: it ends while
    // the context and its lock still exist (destroyed under it, the loader would wait on a dead lock).
    // Nothing is held here, so the loader can finish.
    Audio_Groups().JoinLoaders();
    ReleaseSyncGroups();
    for (AudioNoise* voice : Audio_Voices()) Audio_StopSoundNoise(voice, true);
    // Recording ends with the library, so no microphone stays open behind it.
    Audio_CloseAllInputs();
    if (g_library.context != nullptr) {
        // The device's thread is the only other reader of the mixer and the registry: it ends first.
        CloseOutputDevice(GetContextDevice(g_library.context));
        SetContextDevice(g_library.context, nullptr);
    }
    Mixer_SetBusGraph(nullptr);
    Mixer_SetSoundEndRegistry(nullptr);
    Audio_DestroyVoices();
    Audio_FreeEmitters();
    AudioEngine_Destroy();
    if (g_library.context != nullptr) {
        MakeContextCurrent(nullptr);
        DestroyContext(g_library.context);
        g_library.context = nullptr;
    }
    g_library.listener.reset();
    Audio_FreeAllAssets();
    g_library.mixer.reset();
    g_library.registry.reset();
    g_library.firstTick = 0;
    g_library.latestTick = 0;
    return QxAL_Success;
}

QxALResult QxAL_Tick() {
    if (AudioEngine_Get() == nullptr || AudioEngine_IsSuspended()) return QxAL_Success;
    SwitchLibraryDevice();
    if (g_library.registry) g_library.registry->PublishFinished();
    ReleaseStoppedVoices();
    AudioEngine_UpdateSyncGroups();
    const int64_t now = QxAL_Now();
    if (g_library.firstTick == 0) g_library.firstTick = now;
    g_library.latestTick = now;
    SetTickTime(now);
    Audio_Groups().UpdateGroups();
    if (g_library.listener) g_library.listener->Update();
    HandleFailedDecodingTasks();
    GainFade_UpdateActive();
    PushSourceGains();
    Audio_UpdateEmitterSources();
    Audio_CollectAllQueues();
    return QxAL_Success;
}

QxALResult QxAL_SubTick() {
    if (AudioEngine_Get() == nullptr || AudioEngine_IsSuspended()) return QxAL_Success;
    AudioEngine_GetDecoder()->StepInline();
    return QxAL_Success;
}

QxALResult QxAL_Suspend() {
    AudioEngine_Suspend();
    return QxAL_Success;
}

QxALResult QxAL_Unsuspend() {
    AudioEngine_Unsuspend();
    return QxAL_Success;
}

QxALResult QxAL_DevicePause() {
    if (g_library.context != nullptr) {
        if (ALCdevice_struct* device = GetContextDevice(g_library.context)) device->Suspend();
    }
    return QxAL_Success;
}

QxALResult QxAL_DeviceResume() {
    if (g_library.context != nullptr) {
        if (ALCdevice_struct* device = GetContextDevice(g_library.context)) device->Resume();
    }
    return QxAL_Success;
}

QxALResult QxAL_EngineSetNumVoices(int32_t count) {
    if (count < 0) count = 0;
    if (count == AudioEngine_GetNumVoices()) return QxAL_Success;
    QxAL_Log(QxALLog_Info, "Setting audio channel count to %d\n", count);
    ReleaseSyncGroups();
    for (AudioNoise* voice : Audio_Voices()) Audio_StopSoundNoise(voice, true);
    AudioEngine_SetNumVoices(count);
    Audio_DestroyVoices();
    // The plays of the old voices end here: their records go out as stopped, none is lost.
    if (g_library.registry) g_library.registry->FlushAll();
    Audio_CreateSources(count);
    return QxAL_Success;
}

// ---- Playing and stopping -----------------------------------------------------------------------

QxALResult QxAL_AudioPlay(const SoundPlayRequest* request, int32_t* instanceId) {
    if (request == nullptr || instanceId == nullptr) return NullPlayParameter();
    *instanceId = -1;
    AudioPlayParams params;
    PlayParams_FromRequest(&params, *request);
    if (PlayParams_Check(params)) return QxAL_Success;
    if (g_library.context == nullptr) return QxAL_Success;
    AudioNoise* voice = Audio_GetSoundSourceToPlay(params.assetId, params.priority);
    if (voice == nullptr) return QxAL_Success;
    voice->Start(params);
    {
        // The record is made before the mixer can see the source end, however short the sound: the
        // mixer reports finished sources under the context lock.
        QxALLockGuard hold(g_library.context->lock);
        if (!Audio_StartSoundNoise(params.asset, voice)) return QxAL_Success;
        if (!Audio_IsQueueId(params.assetId) && g_library.registry)
            g_library.registry->AddPlayRecord(voice->sourceIndex, voice->soundId, voice->assetId);
    }
    *instanceId = voice->soundId;
    return QxAL_Success;
}

QxALResult QxAL_AudioStop(int32_t id) {
    if (Audio_IsInstanceId(id)) {
        if (AudioNoise* voice = Audio_FindLiveVoice(id)) Audio_StopSoundNoise(voice, false);
    } else {
        Audio_StopAssetVoices(id, false);
    }
    return QxAL_Success;
}

QxALResult QxAL_AudioStopAll(bool immediate) {
    for (AudioNoise* voice : Audio_Voices()) Audio_StopSoundNoise(voice, immediate);
    return QxAL_Success;
}

namespace {

// Applies the step to the live voice of an instance id (6 without one) or every live voice of an
// asset id.
template <typename Step> QxALResult ForLiveVoices(int32_t id, Step step) {
    if (Audio_IsInstanceId(id)) {
        AudioNoise* voice = Audio_FindLiveVoice(id);
        if (voice == nullptr) return NoLiveInstance();
        step(voice);
        return QxAL_Success;
    }
    for (AudioNoise* voice : Audio_Voices()) {
        if (voice->assetId == id && voice->inUse && !voice->stopping) step(voice);
    }
    return QxAL_Success;
}

// Every sync group in the state takes the step (pausing or resuming all groups as one).
void ForSyncGroupsIn(int32_t state, void (SyncGroup::*step)()) {
    const std::vector<SyncGroup*>* groups = AudioEngine_GetSyncGroups();
    if (groups == nullptr) return;
    for (SyncGroup* group : *groups) {
        if (group != nullptr && group->GetState() == state) (group->*step)();
    }
}

// Whether a voice of the asset that is not fading out passes the test.
bool AnyAssetVoice(int32_t assetId, bool (*test)(const AudioNoise*)) {
    for (const AudioNoise* voice : Audio_Voices()) {
        if (voice->assetId == assetId && !voice->stopping && test(voice)) return true;
    }
    return false;
}

} // namespace

QxALResult QxAL_AudioPause(int32_t id) {
    return ForLiveVoices(id, Audio_PauseSoundNoise);
}

QxALResult QxAL_AudioResume(int32_t id) {
    return ForLiveVoices(id, Audio_ResumeSoundNoise);
}

QxALResult QxAL_AudioPauseAll() {
    ForSyncGroupsIn(SyncGroup_Playing, &SyncGroup::Pause);
    for (AudioNoise* voice : Audio_Voices()) {
        if (voice->inUse && !voice->stopping) Audio_PauseSoundNoise(voice);
    }
    return QxAL_Success;
}

QxALResult QxAL_AudioResumeAll() {
    ForSyncGroupsIn(SyncGroup_Paused, &SyncGroup::Resume);
    for (AudioNoise* voice : Audio_Voices()) {
        if (voice->inUse && !voice->stopping) Audio_ResumeSoundNoise(voice);
    }
    return QxAL_Success;
}

QxALResult QxAL_AudioIsPlaying(int32_t id, bool* playing) {
    if (playing == nullptr) return NullPlayParameter();
    *playing = false;
    if (Audio_IsInstanceId(id)) {
        const AudioNoise* voice = Audio_FindLiveVoice(id);
        *playing = voice != nullptr && Audio_NoiseIsPlaying(voice);
        return QxAL_Success;
    }
    *playing = AnyAssetVoice(id, Audio_NoiseIsPlaying);
    return QxAL_Success;
}

QxALResult QxAL_AudioIsPaused(int32_t id, bool* paused) {
    if (paused == nullptr) return NullPlayParameter();
    *paused = false;
    if (Audio_IsInstanceId(id)) {
        const AudioNoise* voice = Audio_FindLiveVoice(id);
        if (voice == nullptr) return NoLiveInstance();
        *paused = Audio_NoiseIsPaused(voice);
        return QxAL_Success;
    }
    *paused = AnyAssetVoice(id, Audio_NoiseIsPaused);
    return QxAL_Success;
}

QxALResult QxAL_AudioExists(int32_t id, bool* exists) {
    if (exists == nullptr) return NullPlayParameter();
    if (Audio_IsInstanceId(id)) {
        const AudioNoise* voice = Audio_FindLiveVoice(id);
        *exists = voice != nullptr && Audio_NoiseIsPlaying(voice);
    } else {
        *exists = Audio_FindAsset(id) != nullptr;
    }
    return QxAL_Success;
}

QxALResult QxAL_AudioGetIdFromVoice(int32_t instanceId, int32_t* assetId) {
    if (assetId == nullptr) return NullPlayParameter();
    const AudioNoise* voice = Audio_FindLiveVoice(instanceId);
    if (voice == nullptr) return NoLiveInstance();
    *assetId = voice->assetId;
    return QxAL_Success;
}

QxALResult QxAL_PopEndOfPlaybackEvent(SoundEndRecord* record) {
    if (record == nullptr) return NullPlayParameter();
    if (!g_library.registry || !g_library.registry->PopFinished(record)) return QxAL_NoMoreData;
    return QxAL_Success;
}
