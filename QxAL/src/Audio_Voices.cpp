// The voice list, its sources, and how voices are found, started, stopped, paused and asked about.
#include "QxAL/src/Audio_Voices.h"

#include <limits>

#include "QxAL/src/AudioAsset.h"
#include "QxAL/src/AudioEmitter.h"
#include "QxAL/src/AudioEngine.h"
#include "QxAL/src/DecodeTask.h"
#include "QxAL/src/QxOpenAL/QxOpenAL.h"
#include "QxAL/src/SoundEndRegistry.h"

using namespace QxOpenAL;

namespace {

// The registry reads the source table through a pointer, so the table itself never moves.
std::vector<int> g_voiceSourceTable;
// Owned here: Audio_GetSoundSourceToPlay adds voices and Audio_DestroyVoices deletes them. In
// between, voices are reused and never removed, so a voice's place in the list equals its
// sourceIndex.
std::vector<AudioNoise*> g_voiceList;

int VoiceSourceState(int source) {
    int state = AL_INITIAL;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    QXAL_CHECK_AL_ERROR("Getting source state");
    return state;
}

int VoicePendingState(int source) {
    int state = 0;
    alGetSourcei(source, SOURCE_PENDING_STATE, &state);
    QXAL_CHECK_AL_ERROR("Getting source pending state");
    return state;
}

// Paused and waiting count as sounding, so Audio_NoiseIsPlaying is true for them and a queue in
// either state cannot be played a second time.
bool IsSoundingState(int state) {
    return state == AL_PLAYING || state == AL_PAUSED || state == SOURCE_WAITING;
}

bool VoiceHasQueuedBuffers(int source) {
    int queued = 0;
    alGetSourcei(source, AL_BUFFERS_QUEUED, &queued);
    QXAL_CHECK_AL_ERROR("Getting buffers queued");
    return queued > 0;
}

bool AssetPlaysStream(const AudioAsset& asset) {
    return asset.streamed != 0 || asset.compressed != 0;
}

// SetPlayListenerMask names no source, so the mask is set directly before the play it is meant
// for. Starting and resuming both come through here.
void PlayVoiceSource(AudioNoise* voice) {
    SetPlayListenerMask(voice->listenerMask);
    alSourcePlay(voice->source);
    QXAL_CHECK_AL_ERROR("Playing source");
}

} // namespace

bool Audio_StartVoiceDecodeTask(const AudioAsset& asset, const AudioNoise& voice) {
    AudioEngine* engine = AudioEngine_Get();
    if (engine == nullptr) return false;
    DecodeVoiceSettings settings;
    settings.source = voice.source;
    settings.soundId = voice.soundId;
    settings.loop = voice.loop;
    // The instance's raw offset goes in and may be exactly -1; the asset's own offset travels
    // separately as trackPosition.
    settings.startPosition = voice.startOffset;
    settings.loopStart = voice.loopStart;
    settings.loopEnd = voice.loopEnd;
    DecodeSoundSource sound;
    sound.fromFile = asset.streamed != 0;
    sound.path = asset.path.c_str();
    sound.data = asset.memory;
    sound.size = asset.memorySize;
    sound.trackPosition = asset.startOffset;
    sound.name = asset.name.c_str();
    DecodeTask* task = DecodeTask::Create(*engine->bufferQueues, settings, sound);
    // An accepted task is not touched again here; a refused one still belongs to this function and
    // is deleted below.
    if (AudioEngine_AddDecodeTask(task)) return true;
    // The source holds the task's queue too: stopping it lets go.
    alSourceStop(voice.source);
    QXAL_CHECK_AL_ERROR("Stopping source");
    delete task;
    return false;
}

std::vector<int>& SourceTable() {
    return g_voiceSourceTable;
}

const std::vector<AudioNoise*>& Audio_Voices() {
    return g_voiceList;
}

bool Audio_IsInstanceId(int32_t id) {
    return id >= kAudioInstanceBase;
}

bool Audio_IsQueueId(int32_t id) {
    return id >= kAudioQueueBase && id < kAudioStreamBase;
}

void Audio_CreateSources(int32_t count) {
    // A negative count is treated as 0. With an empty table Audio_GetSoundSourceToPlay can create
    // no voice.
    g_voiceSourceTable.assign(static_cast<size_t>(count > 0 ? count : 0), 0);
    if (g_voiceSourceTable.empty()) return;
    alGenSources(static_cast<int>(g_voiceSourceTable.size()), g_voiceSourceTable.data());
    QXAL_CHECK_AL_ERROR("Generating sources");
}

void Audio_DeleteSources() {
    if (!g_voiceSourceTable.empty()) {
        alDeleteSources(static_cast<int>(g_voiceSourceTable.size()), g_voiceSourceTable.data());
        QXAL_CHECK_AL_ERROR("Deleting sources");
    }
    g_voiceSourceTable.clear();
}

AudioNoise* Audio_FindLiveVoice(int32_t instanceId) {
    for (AudioNoise* voice : g_voiceList) {
        // A voice keeps its sound id after the sound ends, so the id alone is not enough. A sound
        // fading out is not found either, and property calls report it as missing.
        if (voice->soundId == instanceId && voice->inUse && !voice->stopping) return voice;
    }
    return nullptr;
}

// Tries in turn the queue's own voice, an idle voice, a new voice and the weakest voice of lower
// priority; null means the sound cannot play. The voice returned still needs AudioNoise::Start and
// then Audio_StartSoundNoise, which reads the ids set there.
AudioNoise* Audio_GetSoundSourceToPlay(int32_t assetId, float priority) {
    const AudioAsset* asset = Audio_FindAsset(assetId);
    if (asset == nullptr) return nullptr;
    if (Audio_IsQueueId(assetId)) {
        for (AudioNoise* voice : g_voiceList) {
            if (voice->assetId != assetId || voice->stopping) continue;
            if (!voice->inUse) return voice;
            if (IsSoundingState(VoiceSourceState(voice->source))) {
                QxAL_Log(QxALLog_Error, "Error: Can only play one instance of each audio queue\n");
                return nullptr;
            }
            // In use, but its source no longer sounds, so the queue gets the same voice for
            // another play.
            return voice;
        }
    }
    for (AudioNoise* voice : g_voiceList) {
        // A queue's voice with buffers still queued keeps them for its next play.
        if (Audio_IsQueueId(voice->assetId) && VoiceHasQueuedBuffers(voice->source)) continue;
        if (!voice->inUse && !voice->stopping) return voice;
    }
    const size_t limit = static_cast<size_t>(AudioEngine_GetNumVoices());
    // Both limits count: with 16 voices allowed and 32 sources, no 17th voice is made. The list
    // size is the new index, so the third voice gets table entry 2.
    if (g_voiceList.size() < limit && g_voiceList.size() < g_voiceSourceTable.size()) {
        auto* voice = new AudioNoise;
        voice->sourceIndex = static_cast<int32_t>(g_voiceList.size());
        voice->source = g_voiceSourceTable[g_voiceList.size()];
        g_voiceList.push_back(voice);
        return voice;
    }
    // A buffered sound may not take a streamed sound's voice; a streamed one may take any.
    const bool mayTakeStreamed = AssetPlaysStream(*asset);
    AudioNoise* lowest = nullptr;
    for (AudioNoise* voice : g_voiceList) {
        if (!mayTakeStreamed && voice->compressed) continue;
        // Equal priority does not displace. With voices at 1, 3 and 5, a new sound of 4 takes the
        // one at 1, and a new sound of 1 takes none. Voices fading out carry the lowest float and
        // go first.
        if (voice->priority >= priority) continue;
        if (lowest == nullptr || voice->priority < lowest->priority) lowest = voice;
    }
    if (lowest != nullptr) Audio_StopSoundNoise(lowest, true);
    return lowest;
}

bool Audio_StartSoundNoise(AudioAsset* asset, AudioNoise* voice) {
    if (Audio_IsQueueId(voice->assetId)) {
        int queued = 0;
        int processed = 0;
        alGetSourcei(voice->source, AL_BUFFERS_QUEUED, &queued);
        QXAL_CHECK_AL_ERROR("Getting buffers queued");
        alGetSourcei(voice->source, AL_BUFFERS_PROCESSED, &processed);
        QXAL_CHECK_AL_ERROR("Getting buffers processed");
        // Processed buffers stay in the queued count until they are taken off: 3 queued and 3
        // processed leave nothing to play, 3 and 1 leave two.
        if (processed >= queued) {
            QxAL_Log(QxALLog_Error, "Error: Audio queue has no queued buffers\n");
            Audio_DetachNoiseFromEmitter(voice);
            return false;
        }
        PlayVoiceSource(voice);
    } else if (AssetPlaysStream(*asset)) {
        // The task comes before the play, so a failure leaves the source unplayed. The failure
        // paths detach the voice because AudioNoise::Start has already put it on its emitter's
        // list.
        if (!Audio_StartVoiceDecodeTask(*asset, *voice)) {
            Audio_DetachNoiseFromEmitter(voice);
            return false;
        }
        PlayVoiceSource(voice);
    } else {
        if (asset->coreBuffer < 1) {
            Audio_DetachNoiseFromEmitter(voice);
            return false;
        }
        SetBufferName(asset->coreBuffer, asset->name.c_str());
        PlayVoiceSource(voice);
    }
    // Also true for streamed files. It decides later whether a stop must close a decoder and
    // whether a buffered sound may take this voice.
    voice->compressed = AssetPlaysStream(*asset);
    voice->inUse = true;
    return true;
}

// The assetId stays, which lets a queue find its voice again for the next play.
void Audio_DetachNoiseFromEmitter(AudioNoise* voice) {
    voice->inUse = false;
    voice->stopping = false;
    if (voice->emitter != nullptr) voice->emitter->RemoveInstance(voice);
    voice->emitter = nullptr;
}

void Audio_StopSoundNoise(AudioNoise* voice, bool immediate) {
    const bool queue = Audio_IsQueueId(voice->assetId);
    // A queue's voice is stopped even when it is not in use; other idle voices are left as they
    // are.
    if (!voice->inUse && !queue) return;
    if (voice->stopping && !immediate) return;
    // The end mark and the decoder's close message go out on the first stop only. A later
    // immediate stop just cuts the fade short.
    if (!voice->stopping) {
        if (!queue) {
            if (SoundEndRegistry* registry = Audio_GetSoundEndRegistry())
                registry->MarkStopped(voice->sourceIndex);
        }
        if (voice->compressed) AudioEngine_SendDecodeMessage(voice->soundId, DecodeCommand_Close, 0);
    }
    if (immediate) {
        alSourceStop(voice->source);
        QXAL_CHECK_AL_ERROR("Stopping source");
    } else {
        // A source in no state the fade knows (already stopped) counts as stopped at once.
        bool stoppedNow = true;
        SourceStopFaded(voice->source, &stoppedNow);
        QXAL_CHECK_AL_ERROR("Fading source");
        if (!stoppedNow) {
            // During the fade the voice stays in use and keeps its source and emitter, but
            // Audio_FindLiveVoice no longer returns it.
            voice->stopping = true;
            voice->priority = std::numeric_limits<float>::lowest();
            return;
        }
    }
    Audio_DetachNoiseFromEmitter(voice);
}

bool Audio_NoiseIsPlaying(const AudioNoise* voice) {
    return voice->inUse && IsSoundingState(VoiceSourceState(voice->source));
}

bool Audio_NoiseIsPaused(const AudioNoise* voice) {
    if (!voice->inUse) return false;
    const int state = VoiceSourceState(voice->source);
    // A source paused while waiting still reports the waiting state, so the pause shows only in
    // its pending state.
    return state == AL_PAUSED || (state == SOURCE_WAITING && VoicePendingState(voice->source) == AL_PAUSED);
}

void Audio_PauseSoundNoise(AudioNoise* voice) {
    alSourcePause(voice->source);
    QXAL_CHECK_AL_ERROR("Pausing source");
}

void Audio_ResumeSoundNoise(AudioNoise* voice) {
    PlayVoiceSource(voice);
}

void Audio_StopAssetVoices(int32_t assetId, bool immediate) {
    for (AudioNoise* voice : g_voiceList) {
        if (voice->assetId == assetId) Audio_StopSoundNoise(voice, immediate);
    }
}

// Voices are stopped while their sources still exist. Each fade leaves the active list before its
// voice is deleted, or the list would point into freed memory.
void Audio_DestroyVoices() {
    for (AudioNoise* voice : g_voiceList) Audio_StopSoundNoise(voice, true);
    Audio_DeleteSources();
    for (AudioNoise* voice : g_voiceList) {
        RemoveFades(voice);
        delete voice;
    }
    g_voiceList.clear();
}
