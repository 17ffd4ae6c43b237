// The wrappers through which scripts hand the audio library memory of their own: buffer sounds and
// play-queue slices over buffers of the buffer table, and stream files from the save area or bundle.
// Their argument checks live here, before the library sees anything, because the library reads the
// samples in place for the sound's whole life.
#include <cstddef>
#include <cstdint>

#include "Files/Base/Console.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/IBuffer.h"
#include "Files/IO/LoadSave.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Audio_InterfaceState.h"
#include "Files/Value/Error.h"

namespace {

constexpr int32_t kFormatU8 = 1;  // buffer_u8
constexpr int32_t kFormatS16 = 4; // buffer_s16
constexpr int32_t kLowestRate = 8000;
constexpr int32_t kHighestRate = 48000;

bool UseFormatKnown(int32_t format) {
    return format == kFormatU8 || format == kFormatS16;
}
int32_t UseSampleSize(int32_t format) {
    return format == kFormatS16 ? 2 : 1;
}
bool UseRateKnown(int32_t rate) {
    return rate >= kLowestRate && rate <= kHighestRate;
}
bool UseLayoutKnown(int32_t channels) {
    return uint32_t(channels) < 3u;
}

// The texts of the checks both buffer sounds and queue slices make, in their builtin's words.
struct SliceTexts {
    const char* invalidBuffer;
    const char* growBuffer;
    const char* emptyBuffer;
    const char* negativeOffset;
    const char* notEnoughData;
    const char* badLength;
};

constexpr SliceTexts kBufferSoundTexts = {
    "audio_create_buffer_sound: invalid buffer id: %d\n",
    "audio_create_buffer_sound: unsupported buffer type (buffer_grow)\n",
    "audio_create_buffer_sound: buffer with index %d is empty\n",
    "audio_create_buffer_sound: offset cannot be a negative value\n",
    "audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d",
    "audio_create_buffer_sound: length must be greater than zero",
};

constexpr SliceTexts kQueueTexts = {
    "audio_queue_sound: invalid buffer id: %d\n",
    "audio_queue_sound: unsupported buffer type (buffer_grow)\n",
    "audio_queue_sound: buffer with index %d is empty\n",
    "audio_queue_sound: offset cannot be a negative value\n",
    "audio_queue_sound: not enough data in buffer to queue sound with offset %d and length %d",
    "audio_queue_sound: length must be greater than zero",
};

// The buffer the id names after the first three checks; null after raising the first that fails.
IBuffer* CheckedSliceBuffer(int32_t id, const SliceTexts& texts) {
    IBuffer* buffer = Buffer_Get(id);
    if (buffer == nullptr) {
        QxError(texts.invalidBuffer, id);
        return nullptr;
    }
    if (buffer->m_type == BUFFER_GROW) {
        QxError("%s", texts.growBuffer);
        return nullptr;
    }
    if (buffer->UsedSize() <= 0) {
        QxError(texts.emptyBuffer, id);
        return nullptr;
    }
    return buffer;
}

// The range checks, in 64 bits and without a sum that could wrap: offset >= 0 and offset + length
// within the used size. The length test comes separately, at the point each builtin makes it.
bool CheckedSliceRange(const IBuffer& buffer, int64_t offset, int64_t length, const SliceTexts& texts) {
    if (offset < 0) {
        QxError("%s", texts.negativeOffset);
        return false;
    }
    if (length > int64_t(buffer.UsedSize()) - offset) {
        QxError(texts.notEnoughData, int32_t(offset), int32_t(length));
        return false;
    }
    return true;
}

bool CheckedSliceLength(int64_t length, const SliceTexts& texts) {
    if (length > 0) return true;
    QxError("%s", texts.badLength);
    return false;
}

void UseHold(IBuffer* buffer) {
    ++buffer->m_refCount;
}

// The save-area path of the name when it is a regular file there, else its bundle path when it is
// one there; false when it is in neither.
bool StreamFilePath(const char* name, char* path, size_t size) {
    if (LoadSave_SaveFileExists(name)) return LoadSave_SavePath(path, size, name) == 0;
    if (LoadSave_BundleFileExists(name)) return LoadSave_BundlePath(path, size, name) == 0;
    return false;
}

} // namespace

int32_t Audio_BufferSoundCreate(int32_t bufferId, int32_t format, int32_t sampleRate, int32_t offset,
                                int32_t length, int32_t channels) {
    if (!Audio_EnterGuard(__func__)) return -1;
    IBuffer* buffer = CheckedSliceBuffer(bufferId, kBufferSoundTexts);
    if (buffer == nullptr) return -1;
    if (!UseFormatKnown(format)) {
        QxError("audio_create_buffer_sound: unsupported format (use buffer_u8 or buffer_s16)\n");
        return -1;
    }
    if (!UseRateKnown(sampleRate)) {
        QxError("audio_create_buffer_sound: unsupported sample rate (use a value between 8kHz and 48kHz)\n");
        return -1;
    }
    if (!CheckedSliceRange(*buffer, offset, length, kBufferSoundTexts)) return -1;
    if (!UseLayoutKnown(channels)) {
        QxError("audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    if (!CheckedSliceLength(length, kBufferSoundTexts)) return -1;
    int32_t id = -1;
    Audio_CheckError(QxAL_BufferSoundCreate(buffer->Data(), bufferId, UseSampleSize(format), sampleRate,
                                            offset, length, channels, &id));
    if (id != -1) UseHold(buffer);
    return id;
}

int32_t Audio_BufferSoundFree(int32_t id) {
    if (!Audio_EnterGuard(__func__)) return -1;
    int32_t bufferId = -1;
    if (Audio_CheckError(QxAL_BufferSoundFree(id, &bufferId)) != QxAL_Success || bufferId == -1) return -1;
    if (IBuffer* buffer = Buffer_Get(bufferId)) {
        if (--buffer->m_refCount < 0)
            g_MainConsole->Output("Decrementing buffer ref count to less than zero\n");
    }
    return bufferId;
}

int32_t Audio_QueueCreate(int32_t format, int32_t sampleRate, int32_t channels, bool report) {
    if (!Audio_EnterGuard(__func__)) return -1;
    if (!UseLayoutKnown(channels)) {
        QxError("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
        return -1;
    }
    if (!UseRateKnown(sampleRate)) {
        QxError("audio_create_play_queue: unsupported sample rate (use a value between 8kHz and 48kHz)\n");
        return -1;
    }
    if (!UseFormatKnown(format)) {
        QxError("audio_create_play_queue: unsupported format (use buffer_u8 or buffer_s16)");
        return -1;
    }
    int32_t id = -1;
    Audio_CheckError(QxAL_QueueCreate(UseSampleSize(format), sampleRate, channels, report, &id));
    return id;
}

bool Audio_QueueFree(int32_t queue) {
    if (!Audio_EnterGuard(__func__)) return false;
    if (Audio_CheckError(QxAL_QueueFree(queue)) != QxAL_Success) return false;
    Audio_GenerateQueueEvents();
    return true;
}

int32_t Audio_QueueBuffer(int32_t queue, const void* data, int32_t bufferId, int64_t offset, int64_t length) {
    if (!Audio_EnterGuard(__func__)) return -1;
    IBuffer* buffer = CheckedSliceBuffer(bufferId, kQueueTexts);
    if (buffer == nullptr) return -1;
    // A caller's block that is not the named buffer's would pass checks made against another size.
    if (data != nullptr && data != buffer->Data()) {
        QxError(kQueueTexts.invalidBuffer, bufferId);
        return -1;
    }
    if (!CheckedSliceRange(*buffer, offset, length, kQueueTexts)) return -1;
    if (!CheckedSliceLength(length, kQueueTexts)) return -1;
    int32_t instance = -1;
    Audio_CheckError(QxAL_QueueBuffer(queue, buffer->Data(), bufferId, offset, length, &instance));
    if (instance != -1) UseHold(buffer);
    return instance;
}

int32_t Audio_StreamCreate(const char* fileName) {
    if (!Audio_EnterGuard(__func__)) return -1;
    char path[1024];
    const char* name = fileName != nullptr ? fileName : "";
    if (!StreamFilePath(name, path, sizeof path)) {
        QxError("audio_create_stream: could not find file '%s'\n", name);
        return -1;
    }
    int32_t id = -1;
    Audio_CheckError(QxAL_StreamCreate(path, &id));
    if (id >= 0) Audio_AddVerifiedStream(id);
    return id;
}
