// Sources: generation and deletion, the state machine (play, pause, stop, faded stop), queues, sync
// groups, and the step through which waiting sources start on data.
#include "QxAL/src/BufferQueue.h"
#include "QxAL/src/QxOpenAL/ALinternal.h"

namespace QxOpenAL {

namespace {

// A (re)start: the context's play mask, the latest tick as the start reference, a fresh first render.
void StartReference(ALCcontext_struct* context, ALsource* source) {
    source->listenerMask = context->playListenerMask;
    source->startTime = context->tickTime;
    source->restart = true;
    source->renderedFrames = 0;
}

// A new or stopped source does not sound at once: it waits until BufferNewData finds it with a
// current buffer, and TakePendingState then makes it playing and active. A paused source goes
// straight back to the active set; a playing or fading one is left as it is.
void Play(ALCcontext_struct* context, ALsource* source) {
    switch (source->state) {
    case AL_INITIAL:
    case AL_STOPPED:
        source->state = SOURCE_WAITING;
        source->pendingState = AL_PLAYING;
        StartReference(context, source);
        break;
    case AL_PAUSED:
        source->state = AL_PLAYING;
        StartReference(context, source);
        context->active.insert(source);
        break;
    case SOURCE_WAITING:
        source->pendingState = AL_PLAYING;
        break;
    default:
        break;
    }
}

void Pause(ALCcontext_struct* context, ALsource* source) {
    context->active.erase(source);
    if (source->state == AL_PLAYING) {
        source->state = AL_PAUSED;
    } else if (source->state == SOURCE_WAITING) {
        // A source still waiting has nothing to halt, so it goes on waiting and comes up paused
        // when its data arrives.
        source->pendingState = AL_PAUSED;
    }
}

// A fade under way is cut short here. A source already stopped is passed over, so stopping twice
// does not put its id on the finished list twice.
void Stop(ALCcontext_struct* context, ALsource* source) {
    context->active.erase(source);
    switch (source->state) {
    case AL_PLAYING:
    case AL_PAUSED:
    case SOURCE_WAITING:
    case SOURCE_STOPPING:
        StopSource(context, source);
        break;
    default:
        break;
    }
}

// 1 when the source stopped at once, 0 when it began fading, -1 when its state does neither.
int StopFaded(ALCcontext_struct* context, ALsource* source) {
    if (source->state == AL_PLAYING && source->currentGain != 0.0f) {
        // The source stays in the active set, since the mixer has to go on rendering it while the
        // gain comes down.
        source->state = SOURCE_STOPPING;
        source->targetGain = 0.0f;
        return 0;
    }
    if (source->state == AL_PLAYING || source->state == AL_PAUSED || source->state == SOURCE_WAITING) {
        StopSource(context, source);
        return 1;
    }
    return -1;
}

// One source call, or its batch form over n ids in one hold of the lock; missing ids are skipped.
template <typename Action> void ForSources(int n, const int* ids, Action action) {
    ContextCall context;
    if (!context || !CheckList(context.get(), n, ids)) return;
    for (int i = 0; i < n; ++i) {
        // The index goes along so that an action can fill a result list in step with ids: for ids
        // 5, 99, 7 with 99 missing, it runs with i = 0 and i = 2.
        if (ALsource* source = FindSource(context.get(), ids[i])) action(context.get(), source, i);
    }
}

void TakePendingState(ALCcontext_struct* context, ALsource* source) {
    source->state = source->pendingState;
    source->pendingState = 0;
    // A source whose pending state is paused stays out of the active set until Play puts it in.
    if (source->state == AL_PLAYING) context->active.insert(source);
}

bool WaitsWithData(const ALsource* source) {
    return source->state == SOURCE_WAITING && source->currentBuffer != nullptr;
}

void QueueBuffers(ALCcontext_struct* context, ALsource* source, int n, const int* bufferIds) {
    for (int i = 0; i < n; ++i) {
        ALbuffer* buffer = FindBuffer(context, bufferIds[i]);
        if (buffer == nullptr) continue;
        // A buffer links into one queue only: queueing it twice would tie its queue into a ring.
        if (buffer->queuedOn != nullptr) {
            RecordError(context, AL_INVALID_OPERATION);
            continue;
        }
        // Set before the next id is looked at, so an id listed twice in one call is refused the
        // second time: for 3, 3 the count grows by one and AL_INVALID_OPERATION is recorded.
        buffer->queuedOn = source;
        buffer->queuePrev = source->queueTail;
        buffer->queueNext = nullptr;
        if (source->queueTail != nullptr) {
            source->queueTail->queueNext = buffer;
        } else {
            source->queueHead = buffer;
        }
        source->queueTail = buffer;
        ++source->queuedCount;
    }
    // Limited to a source with no current buffer, so that queueing does not move a source off the
    // buffer it is reading.
    if (source->currentBuffer == nullptr) source->currentBuffer = source->queueHead;
}

} // namespace

void alGenSources(int n, int* ids) {
    ContextCall context;
    if (!context || !CheckList(context.get(), n, ids)) return;
    for (int i = 0; i < n; ++i) {
        ALsource* source;
        if (!context->freeSources.empty()) {
            source = context->freeSources.back();
            context->freeSources.pop_back();
        } else {
            source = new ALsource;
            source->id = context->nextSourceId++;
        }
        context->sources.push_back(source);
        context->sourceById[source->id] = source;
        ids[i] = source->id;
    }
}

void alDeleteSources(int n, const int* ids) {
    ForSources(n, ids, [](ALCcontext_struct* context, ALsource* source, int) {
        context->sourceById.erase(source->id);
        std::erase(context->sources, source);
        context->freeSources.push_back(source);
    });
}

void alSourcePlay(int id) {
    alSourcePlayv(1, &id);
}
void alSourcePlayv(int n, const int* ids) {
    ForSources(n, ids, [](ALCcontext_struct* context, ALsource* source, int) { Play(context, source); });
}

void alSourcePause(int id) {
    alSourcePausev(1, &id);
}
void alSourcePausev(int n, const int* ids) {
    ForSources(n, ids, [](ALCcontext_struct* context, ALsource* source, int) { Pause(context, source); });
}

void alSourceStop(int id) {
    alSourceStopv(1, &id);
}
void alSourceStopv(int n, const int* ids) {
    ForSources(n, ids, [](ALCcontext_struct* context, ALsource* source, int) { Stop(context, source); });
}

void SourceStopFaded(int id, bool* stopped) {
    ContextCall context;
    if (!context) return;
    if (stopped == nullptr) {
        RecordError(context.get(), AL_INVALID_VALUE);
        return;
    }
    ALsource* source = FindSource(context.get(), id);
    if (source == nullptr) return;
    int result = StopFaded(context.get(), source);
    // A source that neither stops nor fades leaves the caller's value as it was, so the caller
    // should set it beforehand.
    if (result >= 0) *stopped = result == 1;
}

void SourceStopFadedv(int n, const int* ids, uint8_t* stopped) {
    if (n > 0 && stopped == nullptr) {
        ContextCall context;
        if (context) RecordError(context.get(), AL_INVALID_VALUE);
        return;
    }
    ForSources(n, ids, [stopped](ALCcontext_struct* context, ALsource* source, int i) {
        int result = StopFaded(context, source);
        if (result >= 0) stopped[i] = static_cast<uint8_t>(result);
    });
}

void SetSourceListenerMask(int id, uint32_t mask) {
    // Lasts until the next start: StartReference overwrites it with the context's play mask, so a
    // mask of the source's own has to be set after play.
    ForSources(1, &id, [mask](ALCcontext_struct*, ALsource* source, int) { source->listenerMask = mask; });
}

void alSourceQueueBuffers(int id, int n, const int* bufferIds) {
    ContextCall context;
    if (!context) return;
    ALsource* source = FindSource(context.get(), id);
    if (source == nullptr || !CheckList(context.get(), n, bufferIds)) return;
    QueueBuffers(context.get(), source, n, bufferIds);
}

void SourceRestartStream(int id) {
    ContextCall context;
    if (!context) return;
    ALsource* source = FindSource(context.get(), id);
    if (source == nullptr) {
        RecordError(context.get(), AL_INVALID_NAME);
        return;
    }
    // Chunks decoded before the jump have to go, or BufferNewData would queue them as the new
    // data.
    if (source->bufferQueue != nullptr) source->bufferQueue->DropFilled();
    // Counting all queued buffers as processed makes UnqueueProcessed empty the whole queue and
    // clear a current buffer that sat in it; the source then has no data until a new chunk comes.
    source->processedCount = source->queuedCount;
    UnqueueProcessed(context.get(), source);
    source->readPosition = 0;
    source->fraction = 0;
    // A source already waiting keeps its pending state, which would otherwise be overwritten with
    // SOURCE_WAITING. A playing one now waits with AL_PLAYING pending and resumes with the next
    // data.
    if (source->state != SOURCE_WAITING) {
        context->active.erase(source);
        source->pendingState = source->state;
        source->state = SOURCE_WAITING;
    }
}

void StopSource(ALCcontext_struct* context, ALsource* source) {
    if (source->sourceType == AL_STREAMING) {
        // The buffers go back through the chunk queue, so they must be unqueued before the
        // reference to it is released.
        source->processedCount = source->queuedCount;
        UnqueueProcessed(context, source);
        if (source->bufferQueue != nullptr) {
            source->bufferQueue->Release();
            source->bufferQueue = nullptr;
        }
    }
    source->currentBuffer = nullptr;
    source->state = AL_STOPPED;
    source->pendingState = 0;
    source->readPosition = 0;
    source->fraction = 0;
    source->sourceType = AL_UNDETERMINED;
    source->bus = nullptr;
    // The source also leaves its master's group: a follower stopped before the group started (a failed
    // decode) would otherwise keep the master, and every other follower, waiting for ever.
    SetSyncMaster(source, nullptr);
    // The links are cleared directly because SetSyncMaster would erase from the set this loop is
    // walking.
    for (ALsource* follower : source->followers) follower->syncMaster = nullptr;
    source->followers.clear();
    context->active.erase(source);
    context->finished.push_back(source->id);
}

// Takes buffers off the head until the processed count is used up: with three queued and two
// processed, the third becomes the head, one stays queued and none processed.
void UnqueueProcessed(ALCcontext_struct* context, ALsource* source) {
    while (source->processedCount > 0 && source->queueHead != nullptr) {
        ALbuffer* head = source->queueHead;
        source->queueHead = head->queueNext;
        if (source->queueHead != nullptr) {
            source->queueHead->queuePrev = nullptr;
        } else {
            source->queueTail = nullptr;
        }
        head->queueNext = nullptr;
        head->queuePrev = nullptr;
        head->queuedOn = nullptr;
        if (source->currentBuffer == head) source->currentBuffer = nullptr;
        --source->queuedCount;
        --source->processedCount;
        if (source->bufferQueue != nullptr) source->bufferQueue->ReturnById(head->id);
        if (source->bufferNotify) context->notifications[source->id].push_back(head->id);
    }
    // More processed than queued cannot be unqueued; the count follows the queue.
    if (source->queueHead == nullptr) source->processedCount = 0;
}

// Keeps both sides in step: a source sits in the followers of the master it points to and of no
// other. The old group is left first, so a null master or the source itself just ends the
// membership.
void SetSyncMaster(ALsource* source, ALsource* master) {
    if (source->syncMaster != nullptr) {
        source->syncMaster->followers.erase(source);
        source->syncMaster = nullptr;
    }
    if (master == nullptr || master == source) return;
    source->syncMaster = master;
    master->followers.insert(source);
}

float GetSecOffset(const ALsource* source) {
    const ALbuffer* buffer = source->currentBuffer;
    if (buffer == nullptr || buffer->frequency <= 0 || source->state == AL_INITIAL ||
        source->state == AL_STOPPED || source->state == SOURCE_STOPPING) {
        return 0.0f;
    }
    const float frequency = static_cast<float>(buffer->frequency);
    if (source->sourceType != AL_STATIC && buffer->positionMap != nullptr) {
        const std::pair<int64_t, int64_t>* entry = nullptr;
        // The last entry at or before the read position wins, which relies on entries in ascending
        // buffer frames. With (0, 90000) and (600, 0) at read position 24600 the second is taken:
        // 0 + 24600 - 600 = 24000 stream frames, or 0.5 s at 48000 Hz.
        for (const auto& pair : *buffer->positionMap) {
            if (pair.first <= static_cast<int64_t>(source->readPosition)) entry = &pair;
        }
        if (entry != nullptr) {
            int64_t streamFrame = entry->second + static_cast<int64_t>(source->readPosition) - entry->first;
            return static_cast<float>(streamFrame) / frequency;
        }
    }
    return static_cast<float>(source->readPosition) / frequency;
}

void BufferNewData(ALCcontext_struct* context, ALsource* source) {
    if (source->bufferQueue != nullptr) {
        // Drains the filled chunks, each into the audio buffer whose id it carries, before the
        // source is tested for data, so a waiting source can start in the same step.
        while (StreamChunk* chunk = source->bufferQueue->TakeFilled()) {
            BufferDataFromChunk(*chunk);
            QxAL_CheckALError("Buffering data", "/QxAL/src/QxOpenAL/ALsource.cpp", "BufferNewData", __LINE__);
            int id = chunk->BufferId();
            QueueBuffers(context, source, 1, &id);
            QxAL_CheckALError("Queueing buffer", "/QxAL/src/QxOpenAL/ALsource.cpp", "BufferNewData",
                              __LINE__);
        }
    }
    if (source->syncMaster == nullptr && source->followers.empty()) {
        if (WaitsWithData(source)) TakePendingState(context, source);
    } else if (WaitsWithData(source) && source->syncMaster != nullptr) {
        // A follower's step tries the group; a master that has no master of its own does not start
        // it from its own step.
        TryStartSyncGroup(context, source->syncMaster);
    }
}

void TryStartSyncGroup(ALCcontext_struct* context, ALsource* master) {
    // All members are tested before one is changed, so a group does not start in part.
    if (!WaitsWithData(master)) return;
    for (const ALsource* follower : master->followers) {
        if (!WaitsWithData(follower)) return;
    }
    TakePendingState(context, master);
    // Each member takes its own pending state, so one paused while waiting comes up paused while
    // the others play.
    for (ALsource* follower : master->followers) TakePendingState(context, follower);
}

} // namespace QxOpenAL
