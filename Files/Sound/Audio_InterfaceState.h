// What the audio interface's own files share: the state word, the guard every wrapper enters, the
// verified-stream set, the tick's queue-event pass and an owner for memory-manager blocks. Not for
// use outside Files/Sound/.
#pragma once

#include <cstdint>

#include "Platform/MemoryManager.h"

extern int32_t g_AudioState;

// Disabled: false, silently. Not running: the warning naming the wrapper, false. Else true.
bool Audio_EnterGuard(const char* wrapper);

// Streamed sounds whose file was found, and streams made by Audio_StreamCreate.
bool Audio_IsVerifiedStream(int32_t id);
void Audio_AddVerifiedStream(int32_t id);
void Audio_ForgetVerifiedStream(int32_t id);
void Audio_ForgetVerifiedStreams();

// The tick's play-queue pass: every queue event becomes an async event 74, its buffer's pending
// count lowered.
void Audio_GenerateQueueEvents();
// Frees the pending group files and their images.
void Audio_FreePendingGroupFiles();

// Owns one memory-manager block until released, so that a script error unwinding through a wrapper
// frees it.
template <typename T> class QxBlock {
public:
    explicit QxBlock(T* block) : m_block(block) {}
    ~QxBlock() { QX_FREE(m_block); }
    QxBlock(const QxBlock&) = delete;
    QxBlock& operator=(const QxBlock&) = delete;
    T* get() const { return m_block; }
    T* release() {
        T* block = m_block;
        m_block = nullptr;
        return block;
    }

private:
    T* m_block;
};
