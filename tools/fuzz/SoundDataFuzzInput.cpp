#include "fuzz/SoundDataFuzzInput.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "QxAL/src/AudioAsset.h"
#include "QxAL/src/AudioGroup.h"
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

uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t value = 0;
    if (at + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

// Entry i is plain, decoded whole at load or kept compressed, by i mod 3; a decode that would pass the
// fuzzer's allocation limit is kept compressed instead (the library's own bound is 2 GiB).
int32_t StorageCodeFor(int i, const uint8_t* entry, size_t available) {
    static const int32_t kCodes[] = {0, 103, 102};
    const int32_t code = kCodes[i % 3];
    if (code != 103 || available < 4) return code;
    const uint32_t length = ReadU32(std::vector<uint8_t>(entry, entry + 4), 0);
    StreamInfo info;
    if (length > available - 4 || !Vorbis_GetInfoFromMemory(entry + 4, length, &info)) return code;
    const double decodedBytes = info.duration * info.sampleRate * info.channels * 2.0;
    return decodedBytes < static_cast<double>(kWholeDecodeBytes) ? code : 102;
}

// The input as group 1's data block: its entries bound to assets, loaded on the group's thread, then
// unloaded and handed back.
int LoadAsGroupBlock(std::vector<uint8_t>& bytes) {
    ALCcontext_struct* context = QxOpenAL::CreateContext(nullptr);
    QxOpenAL::MakeContextCurrent(context);
    int32_t group = 0;
    QxAL_GroupCreate("audiogroup_default", &group);
    QxAL_GroupCreate("audiogroup_fuzz", &group);
    const size_t most = bytes.size() >= 4 ? (bytes.size() - 4) / 4 : 0;
    const int count = static_cast<int>(std::min<size_t>({ReadU32(bytes, 0), most, 16}));
    for (int i = 0; i < count; ++i) {
        const uint32_t offset = ReadU32(bytes, 4 + 4 * static_cast<size_t>(i));
        const bool inside = offset != 0 && offset < bytes.size();
        const uint8_t* entry = inside ? bytes.data() + offset : nullptr;
        const size_t available = inside ? bytes.size() - offset : 0;
        const std::string name = "snd_" + std::to_string(i);
        QxALAssetDesc desc{name.c_str(), nullptr, StorageCodeFor(i, entry, available), 1.0f, group, i, 1.0f};
        int32_t index = 0;
        QxAL_AudioCreate(&desc, &index);
        QxAL_AudioSetData(group, i, entry, available);
    }
    int buffers = 0;
    if (QxAL_GroupLoad(group, bytes.data()) == QxAL_Success) {
        const AudioGroup* loading = Audio_Groups().FindGroup(group);
        while (loading->state.load() != AudioGroup_Loaded) Audio_Groups().UpdateGroups();
        for (int i = 0; i < count; ++i) {
            if (Audio_FindAsset(i)->coreBuffer > 0) ++buffers;
        }
        QxAL_GroupUnload(group);
        Audio_Groups().UpdateGroups();
        void* released = nullptr;
        // The block must come back: the library never frees what it was handed.
        if (QxAL_GroupPopReleasedData(&released) != QxAL_Success || released != bytes.data()) {
            __builtin_trap();
        }
    }
    Audio_FreeAllAssets();
    QxOpenAL::DestroyContext(context);
    return buffers;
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
    result.groupBuffers = LoadAsGroupBlock(bytes);
    return result;
}
