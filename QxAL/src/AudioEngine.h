// The audio library's engine object: one per library, from QxAL_Init to QxAL_Quit, reached through a
// process-wide pointer. It holds the voice count, the pool of chunk queues that streamed voices use,
// the decoder that runs decode tasks on its worker threads, the table of sync groups by handle, the
// suspend flag and the debug signal that the audio debug window reads.
//
// Every call below does nothing (and returns 0, false or null) while no engine exists.
//
// Threads: the engine is made, suspended, resized and destroyed on the game thread; the running flag is
// read with plain loads and changed only by atomic exchanges; the sync-group table is the game
// thread's alone; the debug signal is written by the mixing thread (DebugSignal.h). Creation and
// destruction make and delete the queues' audio buffers in the current context, so the context is made
// first and destroyed last, and no source may hold a queue when the engine goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "QxAL/src/BufferQueue.h"
#include "QxAL/src/DebugSignal.h"
#include "QxAL/src/DecodeTask.h"
#include "QxAL/src/SyncGroup.h"

struct AudioEngine {
    int32_t voiceCount = 128;
    std::unique_ptr<BufferQueuePool> bufferQueues;
    std::unique_ptr<DecodeTaskManager> decoder;
    std::vector<SyncGroup*> syncGroups; // owned; a freed handle leaves null
    std::atomic<int32_t> running{1};
    std::unique_ptr<DebugSignal> debugSignal;
    bool debugMode = false;
};

// The engine, or null.
AudioEngine* AudioEngine_Get();
// Makes the engine (queues, then the decoder with its workers, then the rest) unless one exists, which
// is returned untouched.
AudioEngine* AudioEngine_Create();
// Takes the pointer, empties it, and destroys the engine: debug signal, sync groups, decoder, queues.
void AudioEngine_Destroy();

// Suspending pauses the decoder's workers and returns once they wait; only the first of several does.
// Unsuspending resumes them; an engine that runs is left alone.
void AudioEngine_Suspend();
void AudioEngine_Unsuspend();
bool AudioEngine_IsSuspended();

int32_t AudioEngine_GetNumVoices();
// Resizes the queue pool between stopping and starting the decode workers: n / 2 queues for n of 64 or
// more, n for n up to 32, 32 in between.
void AudioEngine_SetNumVoices(int32_t n);
// The pool size for a voice count.
int32_t AudioEngine_QueuesForVoices(int32_t voices);

BufferQueue* AudioEngine_AcquireBufferQueue();
DecodeTaskManager* AudioEngine_GetDecoder();
// The task goes to the least-loaded worker; false (the task still the caller's) without an engine or
// workers.
bool AudioEngine_AddDecodeTask(DecodeTask* task);
void AudioEngine_SendDecodeMessage(int32_t soundId, int32_t type, uint64_t value);

// Sync groups by handle: a new group takes the first free handle, else the next one; a freed handle is
// reused. The slot of an invalid handle is a permanently empty one (its group is null).
int32_t AudioEngine_CreateSyncGroup(bool looping);
void AudioEngine_FreeSyncGroup(int32_t handle);
SyncGroup** AudioEngine_GetSyncGroupSlot(int32_t handle);
void AudioEngine_UpdateSyncGroups();
const std::vector<SyncGroup*>* AudioEngine_GetSyncGroups();

bool AudioEngine_GetDebugMode();
void AudioEngine_SetDebugMode(bool on);
// The buffer of the last block the mixer completed, held until released.
const AudioBuffer* AudioEngine_AcquireDebugSignal();
void AudioEngine_ReleaseDebugSignal();
void AudioEngine_WriteDebugSignal(const AudioBuffer& block);
