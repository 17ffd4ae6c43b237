// The library's side of buffer sounds, play queues and recording inputs (the host's is QxAL_Audio.h):
// the steps the tick and the shutdown run on them.
//
// Threads: the game thread's alone; the core's mixing side fills the processed-buffer lists that the
// collection reads under the context lock.
#pragma once

#include <cstdint>

class AudioNoise;

// Takes the buffers the voice's source has played to the end, oldest first: each frees its buffer
// sound and, when the voice plays a reporting queue, yields an event (queue id, host buffer id,
// shutdown). Nothing for a null voice.
void Audio_CollectProcessedQueueBuffers(AudioNoise* voice, int32_t queueId, bool shutdown);
// The tick's step: the collection for the voice of every play queue that is not fading out.
void Audio_CollectAllQueues();

// Asks the core for the capture device names and replaces the cached list when it differs; the
// number of cached names.
int32_t Audio_RefreshInputDevices();
// Stops and closes every input and forgets them, the paused list and the device names; handles start
// again at 0.
void Audio_CloseAllInputs();
