// What the core's own files share: the error latch, the current context, lookups by id and the hold of
// the context lock that every call takes.
#pragma once

#include <atomic>

#include "QxAL/src/QxOpenAL/QxOpenAL.h"

namespace QxOpenAL {

extern std::atomic<int> g_errorLatch;
// Read by the device's thread, set by the game thread.
extern std::atomic<ALCcontext_struct*> g_currentContext;

// Writes the code to the context's error field and to the latch.
inline void RecordError(ALCcontext_struct* context, int code) {
    context->errorCode = code;
    g_errorLatch.store(code);
}

inline ALsource* FindSource(ALCcontext_struct* context, int id) {
    auto found = context->sourceById.find(id);
    return found == context->sourceById.end() ? nullptr : found->second;
}

inline ALbuffer* FindBuffer(ALCcontext_struct* context, int id) {
    if (id == 0) return nullptr;
    auto found = context->bufferById.find(id);
    return found == context->bufferById.end() ? nullptr : found->second;
}

// The current context, locked for the scope; false when there is none.
class ContextCall {
public:
    ContextCall() : m_context(g_currentContext.load()) {
        if (m_context != nullptr) QxALMutex_Lock(m_context->lock);
    }
    ~ContextCall() {
        if (m_context != nullptr) QxALMutex_Unlock(m_context->lock);
    }
    ContextCall(const ContextCall&) = delete;
    ContextCall& operator=(const ContextCall&) = delete;
    explicit operator bool() const { return m_context != nullptr; }
    ALCcontext_struct* operator->() const { return m_context; }
    ALCcontext_struct* get() const { return m_context; }

private:
    ALCcontext_struct* m_context;
};

// A count and list given to a batch or generation call: n below 0, or a null list for n above 0, is
// AL_INVALID_VALUE.
inline bool CheckList(ALCcontext_struct* context, int n, const void* list) {
    if (n < 0 || (n > 0 && list == nullptr)) {
        RecordError(context, AL_INVALID_VALUE);
        return false;
    }
    return true;
}

// The whole part of a frame count, held to the u32 range before it becomes an integer: NaN and
// products below 1 give 0.
inline uint32_t WholeFrames(double frames) {
    if (!(frames >= 1.0)) return 0;
    if (frames >= 4294967295.0) return UINT32_MAX;
    return static_cast<uint32_t>(frames);
}

// Frees a buffer record, and its data when it owns it.
void DestroyBuffer(ALbuffer* buffer);

} // namespace QxOpenAL
