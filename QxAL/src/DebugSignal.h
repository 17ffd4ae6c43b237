// The mixed signal for the audio debug window: two sample buffers, one written by the mixer with each
// completed block and the other held by a reader. The writer switches buffers after a block only while
// no reader holds one, so the mixer never writes into the buffer a reader holds and a reader always
// sees a whole block.
//
// Threads: Write is the mixing thread's; Acquire and Release the game thread's. The indices are
// guarded by the signal's host mutex; the sample copy is done outside it, into the buffer that only
// the writer touches.
#pragma once

#include <cstdint>

#include "QxAL/src/AudioBuffer.h"
#include "QxAL/src/QxALInternal.h"

class DebugSignal {
public:
    // Both buffers empty, no reader, writing into buffer 0.
    DebugSignal();
    ~DebugSignal();
    DebugSignal(const DebugSignal&) = delete;
    DebugSignal& operator=(const DebugSignal&) = delete;

    // Copies the block into the writer's buffer (sized to the block), then switches buffers unless a
    // reader holds one.
    void Write(const AudioBuffer& block);
    // The buffer the writer is not writing: the last completed block. It stays the reader's until
    // Release.
    const AudioBuffer* Acquire();
    void Release();

    int ReaderIndex();
    int WriterIndex();

private:
    AudioBuffer m_buffers[2];
    QxALMutex m_lock = nullptr;
    int m_reader = -1;
    int m_writer = 0;
};
