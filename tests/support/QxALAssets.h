// Sound data for the audio library's asset and group tests: WAV images written byte by byte, group
// data blocks in the AUDO layout (a u32 count, count u32 offsets from the block's start, each entry a
// u32 byte length and the bytes), and a fixture that starts and ends every test with empty asset
// tables and no groups.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/QxALMixer.h"

// A WAV image written byte by byte.
class WavWriter {
public:
    WavWriter& Tag(const char* tag);
    WavWriter& U16(uint16_t v);
    WavWriter& U32(uint32_t v);
    WavWriter& Bytes(size_t n, uint8_t value);
    WavWriter& Header() { return Tag("RIFF").U32(0).Tag("WAVE"); }
    // A "fmt " chunk of size bytes (16 or more: the rest is padding with 0).
    WavWriter& Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t size = 16);
    // A "data" chunk of size bytes of a fixed pattern (i x 7 + 1).
    WavWriter& Data(uint32_t size);
    // A "data" chunk of these 16-bit samples.
    WavWriter& Samples(const std::vector<int16_t>& samples);

    std::vector<uint8_t> bytes;
    size_t dataOffset = 0;
};

// A whole 16-bit PCM WAV image of the samples (interleaved by frame).
std::vector<uint8_t> WavImage16(uint16_t channels, uint32_t rate, const std::vector<int16_t>& samples);

// A block in the AUDO layout holding the entries in order.
std::vector<uint8_t> AudoBlock(const std::vector<std::vector<uint8_t>>& entries);
// Where entry i of such a block starts (its length word).
uint32_t AudoEntryOffset(const std::vector<uint8_t>& block, int i);
// The whole of an audio group file ("audiogroup<id>.dat"): a FORM header, the AUDO tag and its size,
// then the table of the entries, its offsets counted from the file's first byte.
std::vector<uint8_t> AudioGroupFileImage(const std::vector<std::vector<uint8_t>>& entries);

// The mixer fixture (recording host, current context, bus graph, hand-moved clock) with the asset
// tables and the group registry emptied before and after each test; blocks the registry released and
// the test did not take are dropped at the end.
class QxALAssetTest : public QxALMixerTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // An asset through QxAL_AudioCreate; its index, or -1 with the test failed.
    int32_t CreateAsset(const char* name, int32_t storageCode, int32_t group, int32_t indexInGroup,
                        float duration = 1.0f);
    // Binds entry i of the block to the group's asset with index in group i, for every entry.
    void BindBlock(int32_t group, std::vector<uint8_t>& block);
    // Ticks the group registry until the group is loaded, waiting for its loader between ticks; fails
    // the test when it has not loaded after a minute.
    void TickUntilLoaded(int32_t group);
};
