#include "fuzz/SoundDataFuzzInput.h"

#include <cstring>
#include <vector>

#include "QxAL/src/CompressedAudioStream.h"
#include "QxAL/src/QxOpenAL/QxOpenAL.h"
#include "QxAL/src/WavImage.h"

namespace {

int Silent(int, const char*, ...) {
    return 0;
}

// A whole decode is tried only up to this many bytes: the guard against larger ones is the library's
// own (2 GiB), but the fuzzer's allocation limit is far below it.
constexpr int64_t kWholeDecodeBytes = int64_t{64} << 20;

double SecondsFrom(const uint8_t* data, size_t size, size_t index) {
    if (index >= size) return 0.0;
    // A quarter second per step, some of them negative or far past any sound.
    return (static_cast<int>(data[index]) - 64) * 0.25;
}

} // namespace

SoundDataFuzzResult SoundDataFuzz_OneInput(const uint8_t* data, size_t size) {
    SoundDataFuzzResult result;
    // The library's default tables, with its messages sent nowhere: a finding is the crash.
    static const QxALLogFunctions kSilent = {Silent};
    QxAL_SetAllocatorFunctions(nullptr);
    QxAL_SetFileFunctions(nullptr);
    QxAL_SetLogFunction(&kSilent);
    QxAL_SetMutexFunctions(nullptr);
    QxAL_SetThreadFunctions(nullptr);
    // The input in a block of exactly its size, so that a read past it is caught.
    std::vector<uint8_t> bytes(data, data + size);
    bytes.shrink_to_fit();

    ALCcontext_struct* context = QxOpenAL::CreateContext(nullptr);
    QxOpenAL::MakeContextCurrent(context);
    int buffer = Wav_CreateBufferFromImage(bytes.data(), bytes.size());
    if (buffer != 0) {
        result.wav = true;
        int frequency = 0;
        QxOpenAL::alGetBufferi(buffer, QxOpenAL::AL_FREQUENCY, &frequency);
        QxOpenAL::alDeleteBuffers(1, &buffer);
    }
    QxOpenAL::DestroyContext(context);

    const int64_t length = static_cast<int64_t>(bytes.size());
    StreamInfo info;
    if (Vorbis_GetInfoFromMemory(bytes.data(), length, &info)) {
        result.vorbis = true;
        const double decodedBytes = info.duration * info.sampleRate * info.channels * 2.0;
        if (decodedBytes < static_cast<double>(kWholeDecodeBytes)) {
            Vorbis_FreeDecoded(Vorbis_DecodeMemory(bytes.data(), length));
        }
    }

    VorbisMemoryStream stream(bytes.data(), length);
    stream.Open();
    if (stream.IsOpen()) {
        stream.SetLoopStart(SecondsFrom(data, size, 40));
        stream.SetLoopEnd(SecondsFrom(data, size, 41));
        stream.SetLoop(size > 42 && (data[42] & 1) != 0);
        std::vector<uint8_t> block(16384);
        StreamChunk chunk;
        chunk.Init(block.data(), static_cast<uint32_t>(block.size()), 0);
        for (int round = 0; round < 64 && stream.GetState() == Stream_Decoding; ++round) {
            chunk.Reset();
            stream.Decode(&chunk);
            const int channels = stream.GetInfo().channels;
            if (chunk.Used() % (2u * static_cast<unsigned>(channels)) != 0) __builtin_trap();
            result.frames += chunk.Used() / (2 * channels);
            if (round % 8 == 7) stream.Seek(SecondsFrom(data, size, 43 + static_cast<size_t>(round) / 8));
        }
    }
    stream.Close();
    return result;
}
