// Audio buffers: generation, data, queries, loop points and deletion.
#include <algorithm>
#include <cstring>

#include "QxAL/src/QxOpenAL/ALinternal.h"

namespace QxOpenAL {

namespace {

// The formats whose data a buffer takes: mono and stereo with 1, 2, 4 and 8 bytes; 0 for any other.
int FrameBytes(int format) {
    switch (format) {
    case AL_FORMAT_MONO8:
    case AL_FORMAT_MONO16:
    case AL_FORMAT_STEREO8:
    case AL_FORMAT_STEREO16:
    case AL_FORMAT_MONO_FLOAT32:
    case AL_FORMAT_STEREO_FLOAT32:
    case AL_FORMAT_MONO_DOUBLE_EXT:
    case AL_FORMAT_STEREO_DOUBLE_EXT:
        return FormatChannels(format) * FormatBytes(format);
    default:
        return 0;
    }
}

// Takes the data if the format and size fit; records the error and leaves the buffer alone if not.
ALbuffer* TakeData(ALCcontext_struct* context, int id, int format, const void* data, int size,
                   int frequency) {
    int frameBytes = FrameBytes(format);
    if (frameBytes == 0) {
        RecordError(context, AL_INVALID_ENUM);
        return nullptr;
    }
    ALbuffer* buffer = FindBuffer(context, id);
    if (buffer == nullptr || size <= 0 || size % frameBytes != 0) {
        RecordError(context, AL_INVALID_VALUE);
        return nullptr;
    }
    // Data the buffer owned is replaced, not handed back to anyone: free it here or it is lost.
    // The same block handed in again stays the buffer's own.
    if (buffer->data != data) {
        if (buffer->ownsData) QxAL_Free(buffer->data);
        buffer->ownsData = false;
    }
    buffer->data = const_cast<void*>(data);
    buffer->format = format;
    buffer->size = size;
    buffer->frequency = frequency;
    buffer->frameCount = static_cast<uint32_t>(size / frameBytes);
    buffer->loopStart = 0;
    buffer->loopEnd = buffer->frameCount;
    buffer->positionMap = nullptr;
    return buffer;
}

// A buffer that a source plays or holds in its queue: freeing it would leave the source reading freed
// memory.
bool BufferInUse(const ALCcontext_struct* context, const ALbuffer* buffer) {
    if (buffer->queuedOn != nullptr) return true;
    for (const ALsource* source : context->sources) {
        if (source->currentBuffer == buffer) return true;
    }
    return false;
}

} // namespace

void DestroyBuffer(ALbuffer* buffer) {
    if (buffer->ownsData) QxAL_Free(buffer->data);
    delete buffer;
}

void alGenBuffers(int n, int* ids) {
    ContextCall context;
    if (!context || !CheckList(context.get(), n, ids)) return;
    for (int i = 0; i < n; ++i) {
        auto* buffer = new ALbuffer;
        buffer->id = context->nextBufferId++;
        context->buffers.push_back(buffer);
        context->bufferById[buffer->id] = buffer;
        ids[i] = buffer->id;
    }
}

void alDeleteBuffers(int n, const int* ids) {
    ContextCall context;
    if (!context || !CheckList(context.get(), n, ids)) return;
    // All or none: one buffer still in use refuses the whole call, and every buffer stays.
    for (int i = 0; i < n; ++i) {
        const ALbuffer* buffer = FindBuffer(context.get(), ids[i]);
        if (buffer != nullptr && BufferInUse(context.get(), buffer)) {
            RecordError(context.get(), AL_INVALID_OPERATION);
            return;
        }
    }
    for (int i = 0; i < n; ++i) {
        ALbuffer* buffer = FindBuffer(context.get(), ids[i]);
        if (buffer == nullptr) continue;
        context->bufferById.erase(buffer->id);
        std::erase(context->buffers, buffer);
        DestroyBuffer(buffer);
    }
}

void alBufferData(int id, int format, const void* data, int size, int frequency) {
    ContextCall context;
    if (context) TakeData(context.get(), id, format, data, size, frequency);
}

void BufferDataFromChunk(const StreamChunk& chunk) {
    ContextCall context;
    if (!context) return;
    int used = chunk.Used() > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(chunk.Used());
    ALbuffer* buffer =
        TakeData(context.get(), chunk.BufferId(), chunk.Format(), chunk.Data(), used, chunk.Frequency());
    if (buffer != nullptr) buffer->positionMap = &chunk.PositionMap();
}

void SetBufferOwnsData(int id) {
    ContextCall context;
    if (!context) return;
    if (ALbuffer* buffer = FindBuffer(context.get(), id)) buffer->ownsData = true;
}

void SetBufferName(int id, const char* name) {
    ContextCall context;
    if (!context) return;
    ALbuffer* buffer = FindBuffer(context.get(), id);
    if (buffer == nullptr) return;
    buffer->name.clear();
    if (name != nullptr) buffer->name.assign(name, name + strlen(name) + 1);
}

void alGetBufferi(int id, int parameter, int* out) {
    ContextCall context;
    if (!context) return;
    if (out == nullptr) {
        RecordError(context.get(), AL_INVALID_VALUE);
        return;
    }
    ALbuffer* buffer = FindBuffer(context.get(), id);
    if (buffer == nullptr) {
        RecordError(context.get(), AL_INVALID_NAME);
        return;
    }
    switch (parameter) {
    case AL_FREQUENCY:
        *out = buffer->frequency;
        break;
    case AL_BITS:
        *out = FormatBytes(buffer->format) * 8;
        break;
    case AL_CHANNELS:
        *out = FormatChannels(buffer->format);
        break;
    case AL_SIZE:
        *out = buffer->size;
        break;
    default:
        RecordError(context.get(), AL_INVALID_ENUM);
        break;
    }
}

int alIsBuffer(int id) {
    ContextCall context;
    return context && FindBuffer(context.get(), id) != nullptr ? 1 : 0;
}

void SetLoopStartSeconds(ALbuffer* buffer, double seconds) {
    uint32_t end = buffer->loopEnd != 0 ? buffer->loopEnd : buffer->frameCount;
    uint32_t start = WholeFrames(static_cast<double>(buffer->frequency) * seconds);
    buffer->loopStart = end < 2 ? 0 : std::min(start, end - 1);
}

void SetLoopEndSeconds(ALbuffer* buffer, double seconds) {
    uint32_t frames = buffer->frameCount;
    uint32_t end = WholeFrames(static_cast<double>(buffer->frequency) * seconds);
    if (end == 0) end = frames;
    buffer->loopEnd = std::min(frames, std::max(std::min(frames, buffer->loopStart + 1), end));
}

uint32_t LoopLength(const ALbuffer* buffer) {
    return buffer->loopEnd - buffer->loopStart;
}

} // namespace QxOpenAL
