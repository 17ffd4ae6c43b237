// The software mixer: the per-format mix routines, the cursor they read with, the gain ramp into the
// bus inputs, and the block render and advance that the output devices call.
#include "QxAL/src/Mixer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "QxAL/src/AudioEngine.h"
#include "QxAL/src/AudioMixer.h"
#include "QxAL/src/BufferQueue.h"
#include "QxAL/src/QxOpenAL/ALinternal.h"
#include "QxAL/src/SoundEndRegistry.h"

namespace {

std::atomic<AudioMixer*> g_busGraph{nullptr};
std::atomic<SoundEndRegistry*> g_registry{nullptr};
// Written and read by the rendering thread only; atomic so that a device change on another thread
// reads a whole value.
std::atomic<int64_t> g_lastMixTime{0};

// A stored sample as a float in [-1, 1).
inline float SampleValue(uint8_t value) {
    return (static_cast<float>(value) - 128.0f) * 0.0078125f;
}
inline float SampleValue(int16_t value) {
    return static_cast<float>(value) * 0.000030517578125f;
}
inline float SampleValue(float value) {
    return value;
}

// A buffer the cursor can read: it has data and frames.
inline bool Readable(const ALbuffer* buffer) {
    return buffer != nullptr && buffer->data != nullptr && buffer->frameCount > 0;
}

// A queued buffer the routine reading from can go on into: it has data in the same format, so it is
// read with the routine's sample width (another format waits for the next block's routine).
inline bool Continues(const ALbuffer* from, const ALbuffer* next) {
    return Readable(next) && next->format == from->format;
}

// Moves a cursor that lies at or past its buffer's end into the following queued buffers; false when
// no buffer holds its frame.
bool SettleInQueue(MixCursor* cursor) {
    while (cursor->frame >= cursor->buffer->frameCount) {
        const ALbuffer* next = cursor->buffer->queueNext;
        if (!Continues(cursor->buffer, next)) return false;
        cursor->frame -= cursor->buffer->frameCount;
        cursor->buffer = next;
    }
    return true;
}

// The frame below which the cursor's following frame is simply the next one of its own buffer: the
// loop end of a looping source that has not passed it, else the end of the data.
inline uint64_t PlainLimit(const MixCursor& cursor, const ALsource* source) {
    const ALbuffer* buffer = cursor.buffer;
    if (source->looping && buffer->loopEnd > buffer->loopStart && cursor.frame < buffer->loopEnd)
        return std::min(buffer->loopEnd, buffer->frameCount);
    return buffer->frameCount;
}

template <typename Sample, int Channels>
uint32_t MixFormat(float* scratch, uint32_t n, const ALbuffer* buffer, const ALsource* source,
                   const ALCdevice_struct* device) {
    if (!Readable(buffer) || n == 0) return 0;
    const uint32_t step = MixStep(source, buffer, device);
    MixCursor cursor = {buffer, source->readPosition, source->fraction & (kMixFractionOne - 1)};
    if (!SettleInQueue(&cursor)) return 0;
    const Sample* data = static_cast<const Sample*>(cursor.buffer->data);
    uint64_t limit = PlainLimit(cursor, source);
    for (uint32_t i = 0; i < n; ++i) {
        const Sample* current = data + cursor.frame * Channels;
        const Sample* following;
        if (cursor.frame + 1 < limit) {
            following = current + Channels;
        } else {
            const ALbuffer* followingBuffer = nullptr;
            uint64_t followingFrame = 0;
            FollowingFrame(cursor, source, &followingBuffer, &followingFrame);
            following = static_cast<const Sample*>(followingBuffer->data) + followingFrame * Channels;
        }
        const float f = static_cast<float>(cursor.fraction) * (1.0f / kMixFractionOne);
        for (int c = 0; c < Channels; ++c) {
            scratch[i * Channels + c] = SampleValue(following[c]) * f + SampleValue(current[c]) * (1.0f - f);
        }
        // Within the plain stretch the step is a plain addition; at its end StepCursor wraps at the
        // loop end or moves into the next queued buffer.
        const uint64_t t = uint64_t(cursor.fraction) + step;
        const uint64_t next = cursor.frame + (t >> kMixFractionBits);
        if (next < limit) {
            cursor.fraction = uint32_t(t & (kMixFractionOne - 1));
            cursor.frame = next;
            continue;
        }
        if (StepCursor(&cursor, source, step)) return i + 1;
        data = static_cast<const Sample*>(cursor.buffer->data);
        limit = PlainLimit(cursor, source);
    }
    return n;
}

// Rows: source channels 0 to 2; columns: bytes per sample 0 to 4.
constexpr MixRoutine kMixRoutines[3][5] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, Mix_Mono8, Mix_Mono16, nullptr, Mix_MonoFloat},
    {nullptr, Mix_Stereo8, Mix_Stereo16, nullptr, Mix_StereoFloat},
};

// Delay, in frames of the buffer's rate, between the last block's end and the tick in which the
// source was played; 0 when it is not ahead of the last block or the values make no sense.
uint32_t StartDelay(const ALsource* source, const ALbuffer* buffer, int64_t lastMixTime) {
    if (source->readPosition != 0 || lastMixTime <= 0) return 0;
    double frames = double(buffer->frequency) * double(source->startTime - lastMixTime) / 1000000000.0;
    return QxOpenAL::WholeFrames(frames);
}

void WriteDeviceBuffer(void* out, const float* mixed, int bytes, size_t samples) {
    if (bytes == 4) {
        std::memcpy(out, mixed, samples * sizeof(float));
    } else if (bytes == 2) {
        auto* target = static_cast<int16_t*>(out);
        for (size_t i = 0; i < samples; ++i) {
            float value = mixed[i] * 32768.0f;
            // NaN fails both comparisons and would be undefined as an integer; it is silence.
            if (!(value > -32768.0f)) value = value < 0.0f ? -32768.0f : 0.0f;
            if (value > 32767.0f) value = 32767.0f;
            target[i] = static_cast<int16_t>(value);
        }
    }
}

// Renders one source into its bus; the caller holds both locks.
void MixSource(ALCcontext_struct* context, ALCdevice_struct* device, AudioMixer* mixer, ALsource* source,
               uint32_t frames, int outputChannels, bool rampGains) {
    if (source->bus == nullptr) source->bus = &mixer->GetMainBus();
    AudioBuffer& input = static_cast<AudioBus*>(source->bus)->GetBuffer();
    const ALbuffer* buffer = source->currentBuffer;
    if (buffer == nullptr) return;
    if (input.GetData() == nullptr || input.GetWidth() < outputChannels ||
        uint32_t(input.GetHeight()) < frames)
        return;
    float* destination = input.GetData();
    const int channels = QxOpenAL::FormatChannels(buffer->format);
    const int bytes = QxOpenAL::FormatBytes(buffer->format);

    uint32_t n = frames;
    const uint32_t delay = StartDelay(source, buffer, g_lastMixTime.load());
    if (delay > 0 && delay < frames) {
        destination += size_t(delay) * size_t(outputChannels);
        n = frames - delay;
        source->renderedFrames = n;
    } else {
        source->renderedFrames = 0;
    }

    uint32_t rampLength = n;
    if (source->restart) {
        source->currentGain = source->targetGain;
        SourceGains fresh;
        QxOpenAL::CalcSourceGains(source, context, device, &fresh, true, source->targetGain);
        std::copy(fresh.channels, fresh.channels + 8, source->storedGains);
        source->storedPitchFactor = fresh.pitchFactor;
        source->restart = false;
        rampLength = 0;
    }
    SourceGains gains;
    QxOpenAL::CalcSourceGains(source, context, device, &gains, true, source->targetGain);

    const MixRoutine routine = LookupMixRoutine(channels, bytes);
    if (routine == nullptr) {
        QxAL_Log(QxALLog_Error, "no mixing function for %d source channels %d source bytes\n", channels,
                 bytes);
        return;
    }
    AudioBuffer& work = mixer->GetBuffer();
    if (work.GetData() == nullptr || work.GetWidth() < channels || uint32_t(work.GetHeight()) < n) return;

    source->pitchFactor = gains.pitchFactor;
    const uint32_t produced = std::min(routine(work.GetData(), n, buffer, source, device), n);
    MixVoiceIntoBus(device, channels, work.GetData(), outputChannels, destination,
                    rampGains ? source->storedGains : gains.channels, gains.channels, rampLength, 0,
                    produced);
    std::copy(gains.channels, gains.channels + 8, source->storedGains);
    source->storedPitchFactor = gains.pitchFactor;
    source->currentGain = source->targetGain;
}

// Moves a playing source on by its part of the block; the caller holds the context lock.
void AdvanceSource(ALCcontext_struct* context, ALCdevice_struct* device, ALsource* source, uint32_t frames) {
    const ALbuffer* buffer = source->currentBuffer;
    const uint32_t n = source->renderedFrames >= 1 ? source->renderedFrames : frames;
    const uint64_t a = uint64_t(MixStep(source, buffer, device)) * n + source->fraction;
    const uint64_t advance = a >> kMixFractionBits;
    uint64_t position = uint64_t(source->readPosition) + advance;
    source->fraction = uint32_t(a & (kMixFractionOne - 1));
    for (;;) {
        if (source->looping && buffer->loopEnd > buffer->loopStart && buffer->loopEnd <= position &&
            position - advance < buffer->loopEnd) {
            position =
                (position - buffer->loopEnd) % (buffer->loopEnd - buffer->loopStart) + buffer->loopStart;
        }
        if (position < buffer->frameCount) {
            source->readPosition = uint32_t(position);
            return;
        }
        if (source->sourceType != QxOpenAL::AL_STREAMING) {
            QxOpenAL::StopSource(context, source);
            return;
        }
        if (buffer->queueNext == nullptr) {
            // A decoder that only fell behind: the source keeps playing at the end of what it has,
            // silent, and goes on into the next chunk when it is queued. It stops once the stream has
            // ended and every chunk is played (a queue filled by hand has no decoder to wait for).
            if (source->bufferQueue != nullptr && source->bufferQueue->MoreToCome()) {
                source->readPosition = buffer->frameCount;
                source->fraction = 0;
                return;
            }
            QxOpenAL::StopSource(context, source);
            return;
        }
        position -= buffer->frameCount;
        buffer = buffer->queueNext;
        source->currentBuffer = const_cast<ALbuffer*>(buffer);
        source->processedCount += 1;
        QxOpenAL::UnqueueProcessed(context, source);
    }
}

} // namespace

void Mixer_SetBusGraph(AudioMixer* mixer) {
    g_busGraph.store(mixer);
}

AudioMixer* Mixer_GetBusGraph() {
    return g_busGraph.load();
}

void Mixer_SetSoundEndRegistry(SoundEndRegistry* registry) {
    g_registry.store(registry);
}

int64_t Mixer_GetLastMixTime() {
    return g_lastMixTime.load();
}

void Mixer_ResetLastMixTime() {
    g_lastMixTime.store(0);
}

uint32_t MixStep(const ALsource* source, const ALbuffer* buffer, const ALCdevice_struct* device) {
    if (buffer == nullptr || device->Frequency == 0) return 0;
    const float step = source->pitchFactor * source->pitch * static_cast<float>(buffer->frequency) /
                       static_cast<float>(device->Frequency) * static_cast<float>(kMixFractionOne);
    if (!(step >= 0.0f)) return 0;
    if (step >= 2147483647.0f) return 2147483647u;
    return static_cast<uint32_t>(step);
}

MixRoutine LookupMixRoutine(int channels, int bytes) {
    if (channels < 0 || channels > 2 || bytes < 0 || bytes > 4) return nullptr;
    return kMixRoutines[channels][bytes];
}

uint32_t Mix_Mono8(float* s, uint32_t n, const ALbuffer* b, const ALsource* src, const ALCdevice_struct* d) {
    return MixFormat<uint8_t, 1>(s, n, b, src, d);
}
uint32_t Mix_Mono16(float* s, uint32_t n, const ALbuffer* b, const ALsource* src, const ALCdevice_struct* d) {
    return MixFormat<int16_t, 1>(s, n, b, src, d);
}
uint32_t Mix_MonoFloat(float* s, uint32_t n, const ALbuffer* b, const ALsource* src,
                       const ALCdevice_struct* d) {
    return MixFormat<float, 1>(s, n, b, src, d);
}
uint32_t Mix_Stereo8(float* s, uint32_t n, const ALbuffer* b, const ALsource* src,
                     const ALCdevice_struct* d) {
    return MixFormat<uint8_t, 2>(s, n, b, src, d);
}
uint32_t Mix_Stereo16(float* s, uint32_t n, const ALbuffer* b, const ALsource* src,
                      const ALCdevice_struct* d) {
    return MixFormat<int16_t, 2>(s, n, b, src, d);
}
uint32_t Mix_StereoFloat(float* s, uint32_t n, const ALbuffer* b, const ALsource* src,
                         const ALCdevice_struct* d) {
    return MixFormat<float, 2>(s, n, b, src, d);
}

void FollowingFrame(const MixCursor& cursor, const ALsource* source, const ALbuffer** buffer,
                    uint64_t* frame) {
    const ALbuffer* current = cursor.buffer;
    uint64_t next = cursor.frame + 1;
    if (source->looping && current->loopEnd > current->loopStart && cursor.frame < current->loopEnd &&
        next >= current->loopEnd) {
        next = current->loopStart + (next - current->loopEnd);
    }
    if (next < current->frameCount) {
        *buffer = current;
        *frame = next;
        return;
    }
    const ALbuffer* queued = current->queueNext;
    if (Continues(current, queued) && next - current->frameCount < queued->frameCount) {
        *buffer = queued;
        *frame = next - current->frameCount;
        return;
    }
    *buffer = current;
    *frame = cursor.frame;
}

bool StepCursor(MixCursor* cursor, const ALsource* source, uint32_t step) {
    const uint64_t t = uint64_t(cursor->fraction) + step;
    cursor->fraction = uint32_t(t & (kMixFractionOne - 1));
    const uint64_t previous = cursor->frame;
    cursor->frame += t >> kMixFractionBits;
    const ALbuffer* buffer = cursor->buffer;
    if (source->looping && buffer->loopEnd > buffer->loopStart && cursor->frame >= buffer->loopEnd &&
        previous < buffer->loopEnd) {
        cursor->frame =
            (cursor->frame - buffer->loopEnd) % (buffer->loopEnd - buffer->loopStart) + buffer->loopStart;
    }
    return !SettleInQueue(cursor);
}

void MixVoiceIntoBus(const ALCdevice_struct* device, int sourceChannels, const float* scratch,
                     int outputChannels, float* destination, const float* startGains,
                     const float* targetGains, uint32_t rampLength, uint32_t offset, uint32_t frames) {
    const float k = rampLength >= 1 ? 1.0f / static_cast<float>(rampLength) : 0.0f;
    const size_t out = size_t(outputChannels);
    const size_t in = size_t(sourceChannels);
    destination += size_t(offset) * out;
    for (int s = 0; s < sourceChannels; ++s) {
        for (int j = 0; j < outputChannels && j < 8; ++j) {
            const float w = sourceChannels == 1 ? 1.0f : StereoChannelWeight(device, outputChannels, s, j);
            // A source channel that does not feed this output adds nothing.
            if (w == 0.0f) continue;
            float g = startGains[j] * w;
            const float d = (targetGains[j] * w - g) * k;
            uint32_t i = 0;
            if (std::fabs(d) > kMixRampEpsilon) {
                const uint32_t ramp = std::min(frames, rampLength);
                for (; i < ramp; ++i) {
                    destination[i * out + size_t(j)] += g * scratch[i * in + size_t(s)];
                    g += d;
                }
                if (i == rampLength) g = targetGains[j] * w;
            }
            for (; i < frames; ++i) destination[i * out + size_t(j)] += g * scratch[i * in + size_t(s)];
        }
    }
}

float StereoChannelWeight(const ALCdevice_struct* device, int outputChannels, int sourceChannel,
                          int outputChannel) {
    const int32_t k = device->SpeakerOrder[outputChannel];
    const bool left = sourceChannel == 0;
    const bool ownSide = left ? (k == Speaker_FrontLeft || k == Speaker_BackLeft)
                              : (k == Speaker_FrontRight || k == Speaker_BackRight);
    switch (outputChannels) {
    case 1:
        return 0.707f;
    case 2:
        return (left && k == Speaker_FrontLeft) || (!left && k == Speaker_FrontRight) ? 1.0f : 0.0f;
    case 4:
        return ownSide ? 1.0f : 0.0f;
    case 6:
        if (ownSide) return 1.0f;
        return k == Speaker_FrontCentre ? 0.707f : 0.0f;
    case 7:
        if (ownSide) return 1.0f;
        return k == Speaker_FrontCentre || k == Speaker_BackCentre ? 0.707f : 0.0f;
    case 8:
        if (ownSide) return 1.0f;
        if (k == Speaker_FrontCentre) return 0.707f;
        return (left && k == Speaker_SideLeft) || (!left && k == Speaker_SideRight) ? 0.5f : 0.0f;
    default:
        return 0.0f;
    }
}

void MixData(ALCdevice_struct* device, void* out, uint32_t frames, bool rampGains) {
    ALCcontext_struct* context = QxOpenAL::GetCurrentContext();
    AudioMixer* mixer = g_busGraph.load();
    if (context == nullptr || mixer == nullptr || frames == 0 || device == nullptr) return;
    const int outputChannels = QxOpenAL::FormatChannels(int(device->Format));
    const int outputBytes = QxOpenAL::FormatBytes(int(device->Format));
    // Blocks are sized in ints by the bus graph; a device format outside 1 to 8 channels has none.
    if (outputChannels < 1 || outputChannels > 8 || frames > uint32_t(INT32_MAX) / 8) return;

    QxALLockGuard graph(mixer->GetLock());
    {
        QxALLockGuard hold(context->lock);
        for (ALsource* source : context->sources) {
            if (source->state != QxOpenAL::AL_INITIAL && source->state != QxOpenAL::AL_STOPPED)
                QxOpenAL::BufferNewData(context, source);
        }
        int largest = 0;
        for (const ALsource* source : context->active) {
            if ((source->listenerMask & device->ListenerMask) != 0 && source->currentBuffer != nullptr)
                largest = std::max(largest, QxOpenAL::FormatChannels(source->currentBuffer->format));
        }
        mixer->PrepareBuffers(std::max(largest, 1), outputChannels, int32_t(frames));
        for (ALsource* source : context->active) {
            if ((source->listenerMask & device->ListenerMask) != 0)
                MixSource(context, device, mixer, source, frames, outputChannels, rampGains);
        }
    }
    AudioBuffer& work = mixer->GetBuffer();
    work.Resize(outputChannels, int32_t(frames));
    mixer->Mix(work.GetData(), outputChannels, int32_t(frames));
    if (AudioEngine_GetDebugMode()) AudioEngine_WriteDebugSignal(work);
    if (work.GetData() != nullptr && out != nullptr)
        WriteDeviceBuffer(out, work.GetData(), outputBytes, size_t(outputChannels) * frames);
    g_lastMixTime.store(QxAL_Now());
    SetResyncTimeBase(g_lastMixTime.load(), frames, device->Frequency);
}

void AdvanceSources(ALCdevice_struct* device, uint32_t frames) {
    ALCcontext_struct* context = QxOpenAL::GetCurrentContext();
    if (context == nullptr || device == nullptr) return;
    QxALLockGuard hold(context->lock);
    // Stopping a source takes it out of the active set, not out of the list walked here.
    for (ALsource* source : context->sources) {
        if (source->state == QxOpenAL::SOURCE_STOPPING) {
            if (source->currentGain == 0.0f) QxOpenAL::StopSource(context, source);
        } else if (source->state == QxOpenAL::AL_PLAYING && source->currentBuffer != nullptr) {
            AdvanceSource(context, device, source, frames);
        }
    }
    if (!context->finished.empty()) {
        if (SoundEndRegistry* registry = g_registry.load()) {
            registry->AddFinishedSources(&context->finished);
        }
        context->finished.clear();
    }
}
