// WAV images: the RIFF chunk walk and the core buffer over the samples.
#include "QxAL/src/WavImage.h"

#include <cstring>
#include <limits>

#include "QxAL/src/QxOpenAL/QxOpenAL.h"
#include "Platform/ByteOrder.h"

namespace {

// Put together from single bytes, so the value is little-endian on each platform and p may sit at
// an odd address: bytes 0x10 0x00 give 16.
uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Returns 0 for no match, on which Wav_CreateBufferFromImage gives up before a buffer exists:
// 24-bit samples or six channels end there.
int FormatFor(uint16_t bits, uint16_t channels) {
    if (bits == 8 && channels == 1) return QxOpenAL::AL_FORMAT_MONO8;
    if (bits == 16 && channels == 1) return QxOpenAL::AL_FORMAT_MONO16;
    if (bits == 8 && channels == 2) return QxOpenAL::AL_FORMAT_STEREO8;
    if (bits == 16 && channels == 2) return QxOpenAL::AL_FORMAT_STEREO16;
    return 0;
}

int MakeBuffer(const uint8_t* samples, uint64_t bytes, int format, uint32_t rate) {
    // The core takes size and rate as int; larger values would turn negative in the casts below.
    if (bytes > static_cast<uint64_t>(std::numeric_limits<int>::max()) ||
        rate > static_cast<uint32_t>(std::numeric_limits<int>::max())) {
        return 0;
    }
    int id = 0;
    QxOpenAL::alGenBuffers(1, &id);
    if (QxOpenAL::alGetError() != QxOpenAL::AL_NO_ERROR || id == 0) return 0;
    QxOpenAL::alBufferData(id, format, samples, static_cast<int>(bytes), static_cast<int>(rate));
    if (QxOpenAL::alGetError() != QxOpenAL::AL_NO_ERROR) {
        // A buffer without data is of no use to anyone: it goes again.
        QxOpenAL::alDeleteBuffers(1, &id);
        // Reading the error also clears it, so a failed delete does not show up in a later
        // caller's check.
        QxOpenAL::alGetError();
        return 0;
    }
    return id;
}

} // namespace

int Wav_CreateBufferFromImage(const void* image, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(image);
    if (bytes == nullptr || size < 12) return 0;
    if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) return 0;

    bool haveFormat = false;
    uint16_t channels = 0;
    uint16_t bits = 0;
    uint32_t rate = 0;
    // Offsets and sizes in 64 bits: a 32-bit chunk size near 4 GiB must not wrap back into the image.
    uint64_t offset = 12;
    const uint64_t end = size;
    // offset is at most end here, so the unsigned subtraction cannot wrap. Fewer than 8 bytes left
    // cannot hold a chunk header.
    while (end - offset >= 8) {
        const uint8_t* header = bytes + offset;
        const uint64_t chunkSize = ReadLE32(header + 4);
        const uint64_t dataOffset = offset + 8;
        // Checked before the content is touched: a chunk claiming 100 bytes with 40 left fails the
        // whole image.
        if (chunkSize > end - dataOffset) return 0;
        const uint8_t* data = bytes + dataOffset;
        if (std::memcmp(header, "fmt ", 4) == 0) {
            if (chunkSize < 16) return 0;
            if (Read16(data) != 1) return 0; // PCM only
            channels = Read16(data + 2);
            rate = ReadLE32(data + 4);
            bits = Read16(data + 14);
            haveFormat = true;
        } else if (std::memcmp(header, "data", 4) == 0) {
            // The samples mean nothing without their format, so "fmt " has to come before "data".
            if (!haveFormat) return 0;
            int format = FormatFor(bits, channels);
            if (format == 0) return 0;
            return MakeBuffer(data, chunkSize, format, rate);
        }
        // Chunks start at even offsets: 5 bytes at dataOffset 20 lead to 26, past one pad byte.
        offset = dataOffset + chunkSize + (chunkSize & 1);
        if (offset > end) return 0;
    }
    return 0;
}
