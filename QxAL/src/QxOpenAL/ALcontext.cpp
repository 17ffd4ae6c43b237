// The context: creation, the current one, destruction, and the context-wide settings.
#include "QxAL/src/BufferQueue.h"
#include "QxAL/src/QxOpenAL/ALinternal.h"

namespace QxOpenAL {

// Creates and destroys contexts and holds the pointer to the current one, which ContextCall reads
// to find and lock the context a call works on. Creation does not make a context current;
// MakeContextCurrent does that separately. The settings at the end go through ContextCall and do
// nothing when no context is current, while the device accessors take the context as an argument.
std::atomic<ALCcontext_struct*> g_currentContext{nullptr};

ALCcontext_struct* CreateContext(ALCdevice_struct* device) {
    // Its lock is a host mutex: without the host's tables there is none to make.
    if (!QxAL_HostReady()) return nullptr;
    auto* context = new ALCcontext_struct;
    context->device = device;
    QxALMutex_Create(&context->lock);
    return context;
}

int MakeContextCurrent(ALCcontext_struct* context) {
    g_currentContext.store(context);
    return 1;
}

ALCcontext_struct* GetCurrentContext() {
    return g_currentContext.load();
}

void DestroyContext(ALCcontext_struct* context) {
    if (context == nullptr) return;
    ALCcontext_struct* expected = context;
    // Clears the current pointer only if it still names this context, so destroying another
    // context leaves the current one in place. A failed exchange overwrites expected, hence the
    // copy.
    g_currentContext.compare_exchange_strong(expected, nullptr);
    {
        QxALLockGuard hold(context->lock);
        // Deleted records sit only on the free list; live ones only in the source list.
        for (std::vector<ALsource*>* records : {&context->sources, &context->freeSources}) {
            for (ALsource* source : *records) {
                if (source->bufferQueue != nullptr) source->bufferQueue->Release();
                delete source;
            }
        }
        for (ALbuffer* buffer : context->buffers) DestroyBuffer(buffer);
    }
    // The guard's block has ended by here: the mutex must be unlocked before it is destroyed.
    QxALMutex_Destroy(&context->lock);
    delete context;
}

ALCdevice_struct* GetContextDevice(ALCcontext_struct* context) {
    return context != nullptr ? context->device : nullptr;
}

void SetContextDevice(ALCcontext_struct* context, ALCdevice_struct* device) {
    if (context == nullptr) return;
    QxALLockGuard hold(context->lock);
    context->device = device;
}

void SetPlayListenerMask(uint32_t mask) {
    ContextCall context;
    if (context) context->playListenerMask = mask;
}

void SetTickTime(int64_t steadyNanoseconds) {
    ContextCall context;
    if (context) context->tickTime = steadyNanoseconds;
}

void alDistanceModel(int model) {
    ContextCall context;
    if (!context) return;
    if (model != 0 && (model < AL_INVERSE_DISTANCE || model > LAST_DISTANCE_MODEL)) {
        RecordError(context.get(), AL_INVALID_VALUE);
        return;
    }
    context->distanceModel = model;
}

void TakeBufferNotifications(std::map<int, std::deque<int>>* out) {
    ContextCall context;
    if (!context || out == nullptr) return;
    out->clear();
    // The swap hands the pending notifications over without copying and leaves the context an
    // empty map.
    out->swap(context->notifications);
}

} // namespace QxOpenAL
