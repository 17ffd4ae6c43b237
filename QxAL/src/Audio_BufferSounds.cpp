// Buffer sounds over host memory and the play queues built from them.
#include <algorithm>
#include <climits>
#include <deque>
#include <string>
#include <vector>

#include "QxAL/src/AudioAsset.h"
#include "QxAL/src/Audio_Pcm.h"
#include "QxAL/src/Audio_Voices.h"
#include "QxAL/src/QxOpenAL/QxOpenAL.h"

using namespace QxOpenAL;

namespace {

// Plays sample data straight from the host's memory, either as single buffer sounds or as slices
// strung on a play queue. QxAL_QueueBuffer makes a buffer sound of each slice and queues its core
// buffer on the source of the queue's voice. The core lists the slices it has finished with in the
// context's notifications; the collecting functions take them from there, free their sounds and,
// for queues that report, add an event with the host's buffer id. The host reads the events with
// QxAL_QueueEventsTake and must keep a slice's memory in place until its id comes back.
constexpr const char* kPcmNullParameter = "A given parameter was nullptr\n";
constexpr const char* kPcmNoBufferSound = "Index did not map to an existing buffer sound\n";
constexpr const char* kPcmNoQueue = "Index did not map to an existing audio queue\n";
constexpr float kQueuePriority = 10.0f;

// Oldest first. Events are added as slices are collected and stay until the host takes them, even
// when their queue has been freed.
std::deque<QxALQueueEvent> g_queueEvents;

// The first empty entry takes the record, else it is appended; its index.
int32_t PlaceRecord(std::vector<AudioAsset*>* table, AudioAsset* asset) {
    auto empty = std::find(table->begin(), table->end(), nullptr);
    if (empty != table->end()) {
        *empty = asset;
        return static_cast<int32_t>(empty - table->begin());
    }
    table->push_back(asset);
    return static_cast<int32_t>(table->size() - 1);
}

// The entry must hold a record. It is taken by reference so that the null lands in the table, and
// it is not erased, because that would shift the ids behind it.
void DropRecord(std::vector<AudioAsset*>* table, int32_t index) {
    AudioAsset*& entry = (*table)[static_cast<size_t>(index)];
    Audio_FreeAsset(entry);
    delete entry;
    entry = nullptr;
}

// The entry of table an id names from base on, or -1.
int32_t EntryOf(AudioTable table, int32_t base, int32_t id) {
    const std::vector<AudioAsset*>& entries = Audio_Table(table);
    // Each table has kAudioIdRange ids from its base on: base + 7 is entry 7, and base +
    // kAudioIdRange is already outside.
    if (id < base || id - base >= kAudioIdRange) return -1;
    const auto index = static_cast<size_t>(id - base);
    if (index >= entries.size() || entries[index] == nullptr) return -1;
    return static_cast<int32_t>(index);
}

// The core format of a sample type and layout: 0x1100 + 1 for 16-bit + 2 for stereo.
int CoreFormat(int32_t sampleType, int32_t layout) {
    // 16-bit stereo, sample type 2 and layout 1, gives 0x1100 + 1 + 2 = 0x1103. A layout other
    // than 1 counts as mono, as it does for the channel count in CreateBufferSound.
    return AL_FORMAT_MONO8 + (sampleType == 2 ? 1 : 0) + (layout == 1 ? 2 : 0);
}

// The queue's voice while it still plays the queue; a voice the library gave to another sound since
// (or destroyed when the voice count changed) is no longer the queue's.
AudioNoise* QueueVoice(AudioAsset* queue, int32_t queueId) {
    AudioNoise* voice = queue->queueVoice;
    if (voice == nullptr) return nullptr;
    const std::vector<AudioNoise*>& voices = Audio_Voices();
    // The pointer is looked up among the existing voices before it is followed, since the voice
    // may have been destroyed; the order of the two tests matters.
    if (std::find(voices.begin(), voices.end(), voice) == voices.end() || voice->assetId != queueId) {
        queue->queueVoice = nullptr;
        return nullptr;
    }
    return voice;
}

// Puts a record in the table first and then gives it a core buffer over the slice, so each failure
// after that has to drop the record again. Offset and length are in bytes, and id is written only
// on success.
QxALResult CreateBufferSound(const void* data, int32_t hostBufferId, int32_t sampleType, int32_t sampleRate,
                             int64_t offset, int64_t length, int32_t layout, int32_t* id) {
    if (id == nullptr) return QxAL_SetError(QxAL_InvalidParameter, "%s", kPcmNullParameter);
    std::vector<AudioAsset*>& table = Audio_Table(AudioTable_BufferSounds);
    const int32_t index = PlaceRecord(&table, new AudioAsset);
    AudioAsset* asset = table[static_cast<size_t>(index)];
    int coreBuffer = 0;
    alGenBuffers(1, &coreBuffer);
    if (QXAL_CHECK_AL_ERROR("Generating buffer") != AL_NO_ERROR || coreBuffer == 0) {
        DropRecord(&table, index);
        return QxAL_SetError(QxAL_Failure, "Failed to generate an audio buffer for a buffer sound\n");
    }
    asset->coreBuffer = coreBuffer;
    // The core takes an int length; the slice is checked here in 64 bits so that no part of it is
    // read from outside what the host handed over.
    const bool readable = data != nullptr && offset >= 0 && length > 0 && length <= INT_MAX &&
                          (sampleType == 1 || sampleType == 2) && sampleRate > 0;
    // Starts as an error so that a slice that fails the checks leaves by the same path as one the
    // core refuses.
    int error = AL_INVALID_VALUE;
    if (readable) {
        alBufferData(coreBuffer, CoreFormat(sampleType, layout), static_cast<const uint8_t*>(data) + offset,
                     static_cast<int>(length), sampleRate);
        error = QXAL_CHECK_AL_ERROR("Buffering data");
    }
    if (error != AL_NO_ERROR) {
        // Dropping the record also deletes the core buffer, which is already stored in it.
        DropRecord(&table, index);
        return QxAL_SetError(QxAL_Failure, "Failed to buffer the given data\n");
    }
    const int32_t channels = layout == 1 ? 2 : 1;
    asset->info.channels = channels;
    asset->info.sampleRate = sampleRate;
    // The sample type is also the number of bytes per sample. 176400 bytes of 16-bit stereo at
    // 44100 Hz are 176400 / (2 * 2) = 44100 frames, so 1 second; the integer division leaves out
    // an incomplete last frame.
    asset->info.duration = double(length / (int64_t(sampleType) * channels)) / double(sampleRate);
    asset->hostBufferId = hostBufferId;
    *id = kAudioBufferSoundBase + index;
    asset->name = "buffer sound: " + std::to_string(*id);
    return QxAL_Success;
}

// Tells whether the buffer is still on a source's queue. The context's lock is held for the
// lookup, so callers must not rely on holding it already.
bool SliceIsQueued(int coreBuffer) {
    ALCcontext_struct* context = GetCurrentContext();
    if (context == nullptr) return false;
    QxALLockGuard hold(context->lock);
    auto found = context->bufferById.find(coreBuffer);
    return found != context->bufferById.end() && found->second->queuedOn != nullptr;
}

void PushQueueEvent(int32_t queueId, int32_t bufferId, bool shutdown) {
    g_queueEvents.push_back(QxALQueueEvent{queueId, bufferId, static_cast<uint8_t>(shutdown ? 1 : 0)});
}

} // namespace

// ---- Buffer sounds ------------------------------------------------------------------------------

QxALResult QxAL_BufferSoundCreate(const void* data, int32_t hostBufferId, int32_t sampleType,
                                  int32_t sampleRate, int64_t offset, int64_t length, int32_t layout,
                                  int32_t* id) {
    return CreateBufferSound(data, hostBufferId, sampleType, sampleRate, offset, length, layout, id);
}

// Hands back the host's buffer id, after which the host may free the memory. On failure
// hostBufferId is left as it was.
QxALResult QxAL_BufferSoundFree(int32_t id, int32_t* hostBufferId) {
    if (hostBufferId == nullptr) return QxAL_SetError(QxAL_InvalidParameter, "%s", kPcmNullParameter);
    const int32_t index = EntryOf(AudioTable_BufferSounds, kAudioBufferSoundBase, id);
    if (index < 0) return QxAL_SetError(QxAL_InvalidIndex, "%s", kPcmNoBufferSound);
    std::vector<AudioAsset*>& table = Audio_Table(AudioTable_BufferSounds);
    // A play queue's slice still waiting on its source: the core would go on reading the host memory
    // that the host frees once it has its buffer id back. The queue hands it back when it is played.
    if (SliceIsQueued(table[static_cast<size_t>(index)]->coreBuffer))
        return QxAL_SetError(QxAL_InvalidOperation, "Buffer sound is still queued on an audio queue\n");
    // The voices are stopped and the host's id is read before the record goes, since both need it.
    Audio_StopAssetVoices(id, true);
    *hostBufferId = table[static_cast<size_t>(index)]->hostBufferId;
    DropRecord(&table, index);
    return QxAL_Success;
}

// ---- Play queues --------------------------------------------------------------------------------

QxALResult QxAL_QueueCreate(int32_t sampleType, int32_t sampleRate, int32_t layout, bool report,
                            int32_t* id) {
    if (id == nullptr) return QxAL_SetError(QxAL_InvalidParameter, "%s", kPcmNullParameter);
    auto* queue = new AudioAsset;
    queue->queueSampleType = sampleType;
    queue->queueLayout = layout;
    queue->isQueue = 1;
    queue->reportEvents = report ? 1 : 0;
    queue->info.sampleRate = sampleRate;
    queue->info.channels = 1;
    // A queue has no samples of its own: each slice is a buffer sound with its own core buffer.
    queue->coreBuffer = -1;
    const int32_t index = PlaceRecord(&Audio_Table(AudioTable_Queues), queue);
    *id = kAudioQueueBase + index;
    queue->name = "queue: " + std::to_string(*id);
    QxAL_Log(QxALLog_Note, "create queue %d\n", *id);
    return QxAL_Success;
}

// Makes the slice first and looks for a voice second, so that a slice that cannot be read never
// reserves one. The id returned is the voice's, not the slice's.
QxALResult QxAL_QueueBuffer(int32_t queueId, const void* data, int32_t hostBufferId, int64_t offset,
                            int64_t length, int32_t* instanceId) {
    if (instanceId == nullptr) return QxAL_SetError(QxAL_InvalidParameter, "%s", kPcmNullParameter);
    const int32_t index = EntryOf(AudioTable_Queues, kAudioQueueBase, queueId);
    if (index < 0) return QxAL_SetError(QxAL_InvalidIndex, "%s", kPcmNoQueue);
    AudioAsset* queue = Audio_Table(AudioTable_Queues)[static_cast<size_t>(index)];
    int32_t soundId = -1;
    if (CreateBufferSound(data, hostBufferId, queue->queueSampleType, queue->info.sampleRate, offset, length,
                          queue->queueLayout, &soundId) != QxAL_Success) {
        return QxAL_SetError(QxAL_Failure, "Failed to create a buffer sound from a given buffer\n");
    }
    AudioNoise* voice = QueueVoice(queue, queueId);
    // The queue's first slice needs a new voice, and so does one that arrives while the old voice
    // is stopping, as that voice would not play it.
    if (voice == nullptr || voice->stopping) {
        AudioPlayParams params;
        PlayParams_InitAsset(&params, queueId, false, kQueuePriority);
        voice = Audio_GetSoundSourceToPlay(queueId, kQueuePriority);
        if (voice == nullptr) {
            // The slice was never queued, so no event will hand it back: the host keeps it.
            int32_t ignored = -1;
            QxAL_BufferSoundFree(soundId, &ignored);
            return QxAL_SetError(QxAL_Failure, "Failed to reserve a voice for an audio queue\n");
        }
        voice->Start(params);
        queue->queueVoice = voice;
    }
    const int coreBuffer = Audio_FindAsset(soundId)->coreBuffer;
    alSourceQueueBuffers(voice->source, 1, &coreBuffer);
    QXAL_CHECK_AL_ERROR("Queueing source buffer");
    // A looping source starts its queue over again, so its slices would not come back as played.
    alSourcei(voice->source, AL_LOOPING, 0);
    QXAL_CHECK_AL_ERROR("Setting source loop state");
    *instanceId = voice->soundId;
    return QxAL_Success;
}

QxALResult QxAL_QueueFree(int32_t queueId) {
    const int32_t index = EntryOf(AudioTable_Queues, kAudioQueueBase, queueId);
    if (index < 0) return QxAL_SetError(QxAL_InvalidIndex, "%s", kPcmNoQueue);
    std::vector<AudioAsset*>& table = Audio_Table(AudioTable_Queues);
    if (AudioNoise* voice = QueueVoice(table[static_cast<size_t>(index)], queueId)) {
        // Stopping marks every queued slice processed, however far the voice got, so each goes back.
        alSourcePlay(voice->source);
        QXAL_CHECK_AL_ERROR("Playing source");
        alSourceStop(voice->source);
        QXAL_CHECK_AL_ERROR("Stopping source");
        // Must run before the record is dropped and before the voice's assetId is cleared, since
        // both are used to find out whether the queue reports events.
        Audio_CollectProcessedQueueBuffers(voice, queueId, true);
        Audio_StopSoundNoise(voice, true);
        // A later queue in this entry has the same id: it must not find this voice as its own.
        voice->assetId = -1;
    }
    DropRecord(&table, index);
    return QxAL_Success;
}

QxALResult QxAL_QueueGetNumBuffers(int32_t id, int32_t* count) {
    if (count == nullptr) return QxAL_SetError(QxAL_InvalidParameter, "%s", kPcmNullParameter);
    if (Audio_FindAsset(id) == nullptr) return QxAL_SetError(QxAL_InvalidIndex, "%s", kPcmNoQueue);
    *count = 0;
    for (const AudioNoise* voice : Audio_Voices()) {
        // A stopping voice is passed over, so a queue that is fading out or has no voice reports
        // 0.
        if (voice->assetId != id || voice->stopping) continue;
        alGetSourcei(voice->source, AL_BUFFERS_QUEUED, count);
        QXAL_CHECK_AL_ERROR("Getting source buffers queued");
        break;
    }
    return QxAL_Success;
}

QxALResult QxAL_QueueEventsGetCount(int32_t* count) {
    if (count == nullptr) return QxAL_SetError(QxAL_InvalidParameter, "%s", kPcmNullParameter);
    *count = static_cast<int32_t>(g_queueEvents.size());
    return QxAL_Success;
}

// Takes the oldest events out of the list, up to capacity, and leaves the rest for the next call:
// with 5 waiting and room for 3, the first call gives 3 and the second 2.
QxALResult QxAL_QueueEventsTake(QxALQueueEvent* events, int32_t capacity, int32_t* written) {
    if (written == nullptr || (events == nullptr && capacity > 0))
        return QxAL_SetError(QxAL_InvalidParameter, "%s", kPcmNullParameter);
    *written = 0;
    while (*written < capacity && !g_queueEvents.empty()) {
        events[(*written)++] = g_queueEvents.front();
        g_queueEvents.pop_front();
    }
    return QxAL_Success;
}

// ---- The library's steps ------------------------------------------------------------------------

void Audio_CollectProcessedQueueBuffers(AudioNoise* voice, int32_t queueId, bool shutdown) {
    if (voice == nullptr) return;
    ALCcontext_struct* context = GetCurrentContext();
    if (context == nullptr) return;
    std::deque<int> names;
    {
        QxALLockGuard hold(context->lock);
        auto found = context->notifications.find(voice->source);
        if (found == context->notifications.end()) return;
        // The names are moved out so that the lock is free again below, where QxAL_BufferSoundFree
        // takes it through SliceIsQueued. Erasing the entry makes sure that each name is handled
        // once.
        names.swap(found->second);
        context->notifications.erase(found);
    }
    // Without a queue record nothing is reported, but the slices are still freed.
    const AudioAsset* queue = Audio_IsQueueId(voice->assetId) ? Audio_FindAsset(voice->assetId) : nullptr;
    const bool report = queue != nullptr && queue->reportEvents != 0;
    const std::vector<AudioAsset*>& sounds = Audio_Table(AudioTable_BufferSounds);
    for (int name : names) {
        // Stays -1 in the event when no buffer sound has this core buffer or when freeing it is
        // refused.
        int32_t hostBufferId = -1;
        for (size_t i = 0; i < sounds.size(); ++i) {
            // The core knows only its own buffer names, so the sound is found by comparing them.
            if (sounds[i] == nullptr || sounds[i]->coreBuffer != name) continue;
            QxAL_BufferSoundFree(kAudioBufferSoundBase + static_cast<int32_t>(i), &hostBufferId);
            break;
        }
        if (report) PushQueueEvent(queueId, hostBufferId, shutdown);
    }
}

// Collects for each queue that still has its voice. Stopping voices are left out, and QueueVoice
// clears the link of a queue whose voice now plays something else.
void Audio_CollectAllQueues() {
    std::vector<AudioAsset*>& queues = Audio_Table(AudioTable_Queues);
    for (size_t i = 0; i < queues.size(); ++i) {
        if (queues[i] == nullptr) continue;
        const int32_t id = kAudioQueueBase + static_cast<int32_t>(i);
        AudioNoise* voice = QueueVoice(queues[i], id);
        if (voice != nullptr && !voice->stopping) Audio_CollectProcessedQueueBuffers(voice, id, false);
    }
}
